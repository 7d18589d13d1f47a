"""Two users of the group dialout save ZOZE.INI in turn, in a program folder
as the package leaves it: root:dialout, mode 2775. Each save goes through the
settings code both programs link (robust_settingsprobe). As root (CI), the
users are two uids without an account, in the group dialout, through setpriv;
nothing is written outside a scratch folder.

Run by /usr/bin/python3 with KAL_SETTINGS_PROBE set."""

import grp
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

USERS = (64101, 64102)


class TwoUsersOfTheGroup(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to act as two users through setpriv")
        if not shutil.which("setpriv"):
            self.skipTest("setpriv (util-linux) is missing")
        self.dialout = grp.getgrnam("dialout").gr_gid
        work = tempfile.mkdtemp(prefix="kal-two-users-")
        self.addCleanup(shutil.rmtree, work, True)
        os.chmod(work, 0o755)
        self.folder = os.path.join(work, "kal")
        os.mkdir(self.folder)
        os.chown(self.folder, 0, self.dialout)
        os.chmod(self.folder, 0o2775)

    def probe(self, uid, verb):
        r = subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", f"--groups={self.dialout}",
                            "--inh-caps=-all", "--", os.environ["KAL_SETTINGS_PROBE"], verb, self.folder],
                           capture_output=True, text=True, timeout=20, env={"PATH": os.environ["PATH"]})
        self.assertEqual(r.returncode, 0, r.stderr)
        return dict(line.split("=", 1) for line in r.stdout.splitlines())

    def test_each_user_of_the_group_can_save_after_the_other(self):
        first, second = USERS
        for uid in (first, second, first):
            with self.subTest(uid=uid):
                self.assertEqual(self.probe(uid, "save"), {"ok": "1", "error": ""})
                st = os.stat(os.path.join(self.folder, "ZOZE.INI"))
                self.assertEqual(st.st_gid, self.dialout, "the setgid folder hands its group on")
                self.assertEqual(stat.S_IMODE(st.st_mode) & 0o060, 0o060, "group members may write")
                loaded = self.probe(uid, "load")
                self.assertEqual((loaded["ok"], loaded["readOnly"]), ("1", "0"))


if __name__ == "__main__":
    unittest.main()
