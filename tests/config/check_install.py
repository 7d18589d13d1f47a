"""Installs the configuration program into a prefix full of awkward characters
and reads its menu entry back the way GLib starts it: key-file unescaping,
field codes, then the quoting rules of the Exec key; the installed entry is
loaded and launched by GLib itself."""
import os
import shutil
import subprocess
import sys
import tempfile

import time

import gi

gi.require_version("GLib", "2.0")
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def install(cmake, build, prefix, env=None):
    subprocess.run([cmake, "--install", build, "--component", "config", "--prefix", prefix],
                   check=True, stdout=subprocess.DEVNULL, env=env)


def entry_argv(path):
    kf = GLib.KeyFile()
    kf.load_from_file(path, GLib.KeyFileFlags.NONE)
    get = lambda key: kf.get_string("Desktop Entry", key)
    assert get("Type") == "Application", get("Type")
    assert get("Name") == "RUDUzezava Initialisierung", get("Name")
    assert get("Comment") == "Shutdown-Software für DC-USV", get("Comment")
    exec_value = get("Exec")
    _, argv = GLib.shell_parse_argv(exec_value.replace("%%", "%"))
    return exec_value, argv


def launched_by_glib(entry, program, work):
    """Loads the entry as a GLib desktop does and launches it, with the
    installed program replaced by a script that records how it was started."""
    marker = os.path.join(work, "launched")
    with open(program, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > '{marker}'\n")
    os.chmod(program, 0o755)
    try:
        info = Gio.DesktopAppInfo.new_from_filename(entry)
    except TypeError:  # the constructor returned NULL: GLib refuses the entry
        info = None
    assert info is not None, f"GLib does not load {entry}"
    assert info.launch([], None)
    end = time.time() + 10
    while not (os.path.exists(marker) and os.path.getsize(marker) > 0):
        assert time.time() < end, "the launched entry ran nothing"
        time.sleep(0.05)
    with open(marker) as f:
        return f.read().splitlines()


def main():
    cmake, build = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kal install ")
    try:
        # A prefix with blanks, quotes, $, % and backquotes (CMake turns a
        # backslash in a prefix into a slash; the script is tried with one below).
        prefix = os.path.join(work, "pre fix", '$HOME "q" 50% `b`')
        install(cmake, build, prefix)
        program = os.path.join(prefix, "kal", "kal_ini")
        assert os.path.isfile(program) and os.access(program, os.X_OK), program
        entry = os.path.join(prefix, "share", "applications", "kal_ini.desktop")
        assert launched_by_glib(entry, program, work) == [program, "0"]
        # A path with % runs through /bin/sh: GLib looks for the first word before it expands %%.
        exec_value, argv = entry_argv(entry)
        assert argv == ["/bin/sh", "-c", 'exec "$0"', program], (exec_value, argv)

        # A staged install: the file goes below DESTDIR, the entry names the final path.
        stage = os.path.join(work, "stage")
        install(cmake, build, "/opt/rudu test", dict(os.environ, DESTDIR=stage))
        exec_value, argv = entry_argv(os.path.join(stage, "opt/rudu test/share/applications/kal_ini.desktop"))
        assert argv == ["/opt/rudu test/kal/kal_ini"], (exec_value, argv)
        assert os.path.isfile(os.path.join(stage, "opt/rudu test/kal/kal_ini"))

        # The entry script alone, for a program folder with a backslash in its name.
        folder = '/opt/a\\b "c"'
        out = os.path.join(work, "script")
        source = os.path.dirname(os.path.abspath(__file__))
        subprocess.run([cmake, "-DKAL_INSTALL_DIR=" + folder, "-DCMAKE_INSTALL_PREFIX=" + out,
                        "-DKAL_DESKTOP_TEMPLATE=" + os.path.join(source, "../../config/kal_ini.desktop.in"),
                        "-DKAL_DESKTOP_STAGING=" + os.path.join(work, "staging"),
                        "-P", os.path.join(source, "../../config/installdesktopentry.cmake")],
                       check=True, stdout=subprocess.DEVNULL)
        exec_value, argv = entry_argv(os.path.join(out, "share/applications/kal_ini.desktop"))
        assert argv == [folder + "/kal_ini"], (exec_value, argv)
    finally:
        shutil.rmtree(work)
    print("install layout and menu entry ok")


if __name__ == "__main__":
    main()
