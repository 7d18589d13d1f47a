# Install-time script: writes the menu entry of kal_ini with the installed
# program's full path. Expects KAL_INSTALL_DIR, KAL_DESKTOP_TEMPLATE and
# KAL_DESKTOP_STAGING from the install code that includes it.

# One program path as an Exec value: quoted as a whole with " ` $ \ escaped,
# then the string escapes of the file format, and % doubled for field codes.
# GLib looks for the first word of Exec before it turns %% into %, so a path
# with % is run through /bin/sh, which always exists.
function(kal_desktop_exec path out)
  set(s "${path}")
  string(REPLACE "\\" "\\\\" s "${s}")
  string(REPLACE "\"" "\\\"" s "${s}")
  string(REPLACE "`" "\\`" s "${s}")
  string(REPLACE "$" "\\$" s "${s}")
  set(s "\"${s}\"")
  if(path MATCHES "%")
    set(sh [==[/bin/sh -c "exec \"\$0\"" ]==])
    set(s "${sh}${s}")
  endif()
  string(REPLACE "\\" "\\\\" s "${s}")
  string(REPLACE "\n" "\\n" s "${s}")
  string(REPLACE "\t" "\\t" s "${s}")
  string(REPLACE "\r" "\\r" s "${s}")
  string(REPLACE "%" "%%" s "${s}")
  set(${out} "${s}" PARENT_SCOPE)
endfunction()

if(IS_ABSOLUTE "${KAL_INSTALL_DIR}")
  set(_kal_program_dir "${KAL_INSTALL_DIR}")
else()
  set(_kal_program_dir "${CMAKE_INSTALL_PREFIX}/${KAL_INSTALL_DIR}")
endif()
kal_desktop_exec("${_kal_program_dir}/kal_ini" KAL_DESKTOP_EXEC)
configure_file("${KAL_DESKTOP_TEMPLATE}" "${KAL_DESKTOP_STAGING}/kal_ini.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${KAL_DESKTOP_STAGING}/kal_ini.desktop")
