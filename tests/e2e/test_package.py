"""The monitor as the Debian package installs it: taken from an unpacked copy
of the package that package.build made, run on the simulated cable."""

import glob
import os
import shutil
import subprocess
import tempfile
import time

from harness import Scenario, World


class PackagedMonitor(Scenario):
    def setUp(self):
        folder = os.environ.get("KAL_PACKAGE_DIR", "")
        debs = glob.glob(os.path.join(folder, "*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one package in {folder!r} (ctest runs package.build first), found {debs}")
        unpacked = tempfile.mkdtemp(prefix="kal-deb-")
        self.addCleanup(shutil.rmtree, unpacked, True)
        subprocess.run(["dpkg-deb", "-x", debs[0], unpacked], check=True)
        self.version = subprocess.run(["dpkg-deb", "-f", debs[0], "Version"], check=True, capture_output=True,
                                      text=True).stdout.strip()
        self.world = World(self, programs_from=os.path.join(unpacked, "opt", "rudu", "kal"))

    def test_opens_the_port_sets_the_idle_levels_and_ends_on_a_close_request(self):
        run = subprocess.run([os.path.join(self.world.prog_dir, "kal_con"), "--version"], capture_output=True,
                             text=True, timeout=20, env=self.world.env())
        self.assertEqual(run.stdout.splitlines()[0], f"kal_con {self.version}")

        for port, mode, levels in (("COM3", 1, dict(rts=0, dtr=1, brk=0)), ("COM4", 2, dict(rts=1, dtr=1, brk=0))):
            with self.subTest(mode=mode):
                cable = self.world.cable(port)
                cable.set_condition(mode, "normal")
                proc = self.start_monitor(port, intBetrieb=mode)
                self.expect_levels(cable, **levels)
                closed_at = time.time()
                self.world.request_close()
                self.assertEqual(proc.wait(10), 0)
                self.assertTrue(any(e.what.startswith("close") for e in cable.events(closed_at)))
