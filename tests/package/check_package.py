"""The Debian package that cpack built (fixture package.build): what it holds,
with which owners and modes, what it depends on, and what its maintainer
scripts do. Run by /usr/bin/python3 with KAL_PACKAGE_DIR and KAL_VERSION set.

The maintainer scripts run here against a stand-in for dpkg-statoverride and a
scratch folder; nothing touches this machine's dpkg database or /opt."""

import glob
import gzip
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

PROGRAM_DIR = "/opt/rudu/kal"
DOC_DIR = "/usr/share/doc/ruduzezava"
PROGRAMS = ["kal_con", "kal_ini", "kal_cabletest"]
REQUIRED = [f"{PROGRAM_DIR}/{p}" for p in PROGRAMS] + [f"/usr/share/man/man1/{p}.1.gz" for p in PROGRAMS] + [
    "/usr/share/applications/kal_ini.desktop",
    f"{DOC_DIR}/copyright", f"{DOC_DIR}/changelog.gz",
    f"{DOC_DIR}/examples/99-usv.rules", f"{DOC_DIR}/examples/50-usv.rules",
]
# Where the package may put anything at all.
ROOTS = [PROGRAM_DIR + "/", "/usr/share/applications/", "/usr/share/man/man1/", DOC_DIR + "/"]
# Parents dpkg needs as entries of the archive.
PARENTS = ["/opt", "/opt/rudu", PROGRAM_DIR, "/usr", "/usr/share", "/usr/share/applications", "/usr/share/man",
           "/usr/share/man/man1", "/usr/share/doc", DOC_DIR]

# The stand-in records each call and keeps the overrides in a file, like dpkg.
FAKE_STATOVERRIDE = """#!/bin/sh
echo "$*" >> "$KAL_FAKE_LOG"
case "$1" in
--list) grep -q " $2\\$" "$KAL_FAKE_DB" 2>/dev/null ;;
--update) shift; shift; echo "$1 $2 $3 $4" >> "$KAL_FAKE_DB" ;;
--remove) grep -v " $2\\$" "$KAL_FAKE_DB" > "$KAL_FAKE_DB.new"; mv "$KAL_FAKE_DB.new" "$KAL_FAKE_DB" ;;
*) exit 2 ;;
esac
"""


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def run(*argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw).stdout


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        debs = glob.glob(os.path.join(os.environ["KAL_PACKAGE_DIR"], "*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one package in {os.environ['KAL_PACKAGE_DIR']}, found {debs}")
        cls.deb = debs[0]
        cls.work = tempfile.mkdtemp(prefix="kal-package-")
        cls.tree = os.path.join(cls.work, "tree")
        cls.control = os.path.join(cls.work, "control")
        run("dpkg-deb", "-x", cls.deb, cls.tree)
        run("dpkg-deb", "-e", cls.deb, cls.control)
        cls.entries = {}
        # dpkg-deb -c: mode owner/group size date time ./path
        for line in run("dpkg-deb", "-c", cls.deb).splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            cls.entries["/" + path.lstrip("./").rstrip("/")] = (mode, owner)
        cls.fields = {k: run("dpkg-deb", "-f", cls.deb, k).strip()
                      for k in ("Package", "Version", "Architecture", "Depends", "Maintainer", "Description")}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_control_fields(self):
        f = self.fields
        self.assertEqual(f["Package"], "ruduzezava")
        self.assertEqual(f["Version"], os.environ["KAL_VERSION"])
        self.assertEqual(f["Architecture"], run("dpkg", "--print-architecture").strip())
        self.assertRegex(f["Maintainer"], r"^.+ <[^ >]+@[^ >]+>$")
        self.assertTrue(f["Description"].startswith("Shutdown-Software für DC-USV\n"), f["Description"])

    def test_dependencies_come_from_the_binaries(self):
        depends = {}
        for item in self.fields["Depends"].split(","):
            m = re.match(r"^\s*([a-z0-9.+-]+)(?:\s*\((.+)\))?\s*$", item)
            self.assertIsNotNone(m, f"not a plain dependency: {item!r}")
            depends[m.group(1)] = m.group(2)
        # dpkg-shlibdeps names the libraries the programs link, with versions.
        for lib in ("libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6",
                    "libqt6dbus6", "libqt6network6"):
            self.assertIn(lib, depends)
            self.assertTrue(depends[lib] and depends[lib].startswith(">= "), f"{lib}: {depends[lib]}")
        # Every name is a real package (installed here, where the programs were built).
        for name in depends:
            status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", name], capture_output=True, text=True)
            self.assertIn("install ok installed", status.stdout, name)

    def test_files_owners_and_modes(self):
        files = {p: e for p, e in self.entries.items() if not e[0].startswith("d")}
        for path in REQUIRED:
            self.assertIn(path, files)
        for path, (mode, owner) in sorted(self.entries.items()):
            with self.subTest(path=path):
                self.assertEqual(owner, "root/root")
                if mode.startswith("d"):
                    self.assertTrue(path in PARENTS or any((path + "/").startswith(r) for r in ROOTS), path)
                    # Group and setgid come from dpkg-statoverride at configure time.
                    self.assertEqual(mode, "drwxr-xr-x")
                    continue
                self.assertTrue(any(path.startswith(r) for r in ROOTS), f"{path} lies outside the package's folders")
                self.assertEqual(mode, "-rwxr-xr-x" if path.startswith(PROGRAM_DIR + "/") else "-rw-r--r--")
        for parent in PARENTS:
            self.assertIn(parent, self.entries)
        # No debugging information shipped, no settings file shipped over the users' own.
        self.assertNotIn(PROGRAM_DIR + "/ZOZE.INI", self.entries)
        for program in PROGRAMS:
            sections = run("readelf", "-S", "-W", os.path.join(self.tree, PROGRAM_DIR[1:], program))
            self.assertNotIn(".debug_info", sections, program)

    def test_menu_entry_starts_the_packaged_kal_ini(self):
        kf = GLib.KeyFile()
        kf.load_from_file(os.path.join(self.tree, "usr/share/applications/kal_ini.desktop"), GLib.KeyFileFlags.NONE)
        self.assertEqual(kf.get_string("Desktop Entry", "Name"), "RUDUzezava Initialisierung")
        _, argv = GLib.shell_parse_argv(kf.get_string("Desktop Entry", "Exec").replace("%%", "%"))
        self.assertEqual(argv, [PROGRAM_DIR + "/kal_ini"])

    def test_man_pages_render_without_warnings(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                with gzip.open(os.path.join(self.tree, f"usr/share/man/man1/{program}.1.gz"), "rt") as f:
                    source = f.read()
                self.assertTrue(source.startswith(f".TH {program.upper()} 1 "), source[:40])
                r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-K", "utf8"], input=source.encode(),
                                   capture_output=True)
                self.assertEqual(r.stderr.decode(), "")
                text = re.sub(r".\x08", "", r.stdout.decode())
                self.assertIn(f"{program} -", text.replace("\u2010", "-").replace("\u2212", "-"))
                self.assertIn("ÜBERSICHT", text)

    def test_changelog_names_this_version(self):
        with gzip.open(os.path.join(self.tree, DOC_DIR[1:], "changelog.gz"), "rt") as f:
            first = f.readline()
        self.assertEqual(first.split()[:2], ["ruduzezava", f"({self.fields['Version']})"])

    def test_nothing_is_started_at_install(self):
        scripts = sorted(n for n in os.listdir(self.control) if n in ("preinst", "postinst", "prerm", "postrm"))
        self.assertEqual(scripts, ["postinst", "postrm"])
        for name in scripts:
            path = os.path.join(self.control, name)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o755, name)
            run("sh", "-n", path)
            text = read(path)
            for word in ("systemctl", "invoke-rc.d", "deb-systemd", "autostart", "kal_con", "kal_ini", "runuser",
                         "sudo"):
                self.assertNotIn(word, text, f"{name} mentions {word}")

    def _script(self, name, folder):
        """The maintainer script with its program folder moved into the scratch folder."""
        text = read(os.path.join(self.control, name))
        self.assertIn(f"\nfolder={PROGRAM_DIR}\n", text)
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(text.replace(f"\nfolder={PROGRAM_DIR}\n", f"\nfolder={folder}\n"))
        return path

    def test_maintainer_scripts_set_and_remove_the_folder_override(self):
        fake_bin = os.path.join(self.work, "bin")
        os.makedirs(fake_bin, exist_ok=True)
        with open(os.path.join(fake_bin, "dpkg-statoverride"), "w") as f:
            f.write(FAKE_STATOVERRIDE)
        os.chmod(os.path.join(fake_bin, "dpkg-statoverride"), 0o755)
        log, db = os.path.join(self.work, "calls"), os.path.join(self.work, "overrides")
        env = dict(os.environ, PATH=fake_bin + ":" + os.environ["PATH"], KAL_FAKE_LOG=log, KAL_FAKE_DB=db)
        folder = os.path.join(self.work, "opt", "rudu", "kal")
        os.makedirs(folder)
        postinst, postrm = self._script("postinst", folder), self._script("postrm", folder)

        def calls(*args, script):
            if os.path.exists(log):
                os.remove(log)
            subprocess.run(["sh", "-e", script, *args], check=True, env=env)
            return read(log).splitlines() if os.path.exists(log) else []

        add = f"--update --add root dialout 2775 {folder}"
        self.assertEqual(calls("configure", "", script=postinst), [f"--list {folder}", add])
        # An upgrade (or an administrator's own override) keeps what is there.
        self.assertEqual(calls("configure", "1.0.0", script=postinst), [f"--list {folder}"])
        self.assertEqual(read(db).split(), ["root", "dialout", "2775", folder])
        # remove keeps the users' settings; purge takes them and the override.
        open(os.path.join(folder, "ZOZE.INI"), "wb").close()
        self.assertEqual(calls("remove", script=postrm), [])
        self.assertTrue(os.path.exists(os.path.join(folder, "ZOZE.INI")))
        self.assertEqual(calls("purge", script=postrm), [f"--list {folder}", f"--remove {folder}"])
        self.assertFalse(os.path.exists(os.path.dirname(folder)))
        self.assertEqual(read(db), "")


if __name__ == "__main__":
    unittest.main()
