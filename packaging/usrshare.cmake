# Runs in cpack between the install into the staging folder and the packing:
# what the install put under <prefix>/share moves to /usr/share, where menus,
# man and Debian's documentation rules look for it. The program folder stays
# where the prefix put it.
set(_from "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share")
set(_to "${CPACK_TEMPORARY_DIRECTORY}/usr/share")
if(EXISTS "${_from}" AND NOT _from STREQUAL _to)
  file(MAKE_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/usr")
  file(RENAME "${_from}" "${_to}")
endif()
