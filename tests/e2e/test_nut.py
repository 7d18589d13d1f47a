"""kal_con as a source for Network UPS Tools, end to end: the real monitor on
the simulated cable writes the state file, the real dummy-ups, upsd and one
upsmon secondary of NUT 2.8.0 follow it (see nut.py for how they run)."""

import os
import shutil
import signal
import stat
import time
import unittest

from harness import BUILD_DIR, Scenario, wait_until
from nut import FINALDELAY, Nut


class NutScenario(Scenario):
    def setUp(self):
        super().setUp()
        self.nut = Nut(self.world)
        shutil.copy2(os.path.join(BUILD_DIR, "bin", "kal_nutcheck"), self.world.prog_dir)
        self.cable = self.world.cable("COM3")
        self.cable.set_condition(1, "normal")

    def start_bridged_monitor(self, lead, **settings):
        self.nut.write_nut_ini(lead)
        proc = self.start_monitor(**settings)
        wait_until(lambda: self.nut.file() == "ups.status: OL\n", 3, what="kal_con's first state file")
        return proc

    def wait_status(self, status, timeout):
        return wait_until(lambda: self.nut.status() == status, timeout, interval=0.1, what=f"upsd to serve {status}")


class SecondaryFollows(NutScenario):
    def test_mains_failure_and_return_reach_the_secondary_and_the_countdown_shuts_it_down_first(self):
        lead, delay, low_delay, pulse = 8, 16, 12, 3
        self.start_bridged_monitor(lead, intNetz_verz=delay, intBatt_verz=low_delay, intShut_Puls=pulse)
        st = os.stat(self.nut.state_file)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
        self.assertEqual(st.st_gid, self.nut.gid, "the file takes the driver's group from its folder")
        self.nut.start()
        self.assertEqual(self.nut.status(), "OL")

        # A short mains failure: a notice on the secondary, nothing more.
        t0 = time.time()
        self.cable.set_condition(1, "mains-failure")
        onbatt = self.nut.wait_event("ONBATT", t0, 4)
        self.assertEqual(self.nut.file(), "ups.status: OB\n")
        self.cable.set_condition(1, "normal")
        self.nut.wait_event("ONLINE", onbatt[0], 4)

        # Low capacity while the mains is there: told, but no reason to go down.
        self.cable.set_condition(1, "low-capacity")
        self.nut.wait_event("LOWBATT", t0, 4)
        self.wait_status("OL LB", 4)
        self.cable.set_condition(1, "normal")
        self.wait_status("OL", 4)
        t2 = time.time()
        self.assertEqual([kind for _, kind, _ in self.nut.events(t0)], ["ONBATT", "ONLINE", "LOWBATT"])

        # A mains failure that lasts, and low capacity joins it: the countdown
        # drops to the low-capacity delay, and the others are told to go down
        # `lead` seconds before this PC raises its signal.
        self.cable.set_condition(1, "mains-failure")
        self.wait_status("OB", 4)
        self.cable.set_condition(1, "both")
        self.wait_status("OB LB", 4)
        fsd_seen = wait_until(lambda: "FSD" in (self.nut.file() or "") and time.time(), low_delay, interval=0.02,
                              what="FSD in the state file")
        self.assertEqual(self.nut.file(), "ups.status: FSD OB LB\n")
        command = self.nut.wait_event("SHUTDOWNCMD", t2, FINALDELAY + 5)
        signal_on = self.wait_output(self.cable, "RTS", 1, t2, lead + 2)
        poweroff = self.wait_calls("PowerOff", 1, pulse + 3)[0]

        events = [kind for _, kind, _ in self.nut.events(t2)]
        self.assertIn("ONBATT", events)
        # upsmon runs its notify commands side by side: FSD and SHUTDOWN come in either order.
        self.assertEqual((sorted(events[-3:-1]), events[-1]), (["FSD", "SHUTDOWN"], "SHUTDOWNCMD"),
                         self.nut.events(t0))
        self.assertNotIn("COMMBAD", events)
        self.assertAbout(signal_on.t - fsd_seen, lead, 0.4, "FSD written ahead of this PC's signal")
        self.assertAbout(poweroff[0] - signal_on.t, pulse, 0.4, "pulse before this PC's PowerOff request")
        self.assertLess(command[0], poweroff[0], "the secondary's shutdown command comes before this PC's PowerOff")
        # The secondary needs up to a second each for the driver and upsmon to
        # see FSD, then waits its FINALDELAY; the rest of the lead time is its own.
        self.assertLessEqual(command[0] - fsd_seen, FINALDELAY + 2 + 0.5)
        print(f"\nFSD -> secondary's shutdown command {command[0] - fsd_seen:.2f} s, "
              f"-> this PC's signal {signal_on.t - fsd_seen:.2f} s, -> PowerOff {poweroff[0] - fsd_seen:.2f} s")
        # This PC is going down: the file keeps saying FSD when the session ends.
        for pid in self.world.programs_running("kal_con"):
            os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not self.world.programs_running("kal_con"), 5, what="kal_con to end")
        self.assertEqual(self.nut.file(), "ups.status: FSD OB LB\n")


class RestartAndEnd(NutScenario):
    def test_restart_by_kal_ini_keeps_the_source_and_an_orderly_end_removes_it(self):
        self.start_bridged_monitor(10, intNetz_verz=60)
        self.nut.start()
        rc, out = self.nut.run_check()
        self.assertEqual(rc, 0, out)
        self.assertIn("In Ordnung: upsd sieht den Zustand dieses Rechners als kal@", out)

        self.cable.set_condition(1, "mains-failure")
        self.wait_status("OB", 4)

        # kal_ini applies its settings: it closes the monitor and starts a new
        # one a second later. upsd keeps serving OB all the while.
        t0 = time.time()
        ini, window = self.open_config()
        old = self.world.programs_running("kal_con")
        self.apply_config(window)
        seen = set()
        end = time.time() + 6
        while time.time() < end:
            seen.add(self.nut.status())
            self.assertIsNotNone(self.nut.file(), "the state file vanished during the restart")
            time.sleep(0.1)
        self.assertEqual(ini.wait(5), 0)
        new = self.world.programs_running("kal_con")
        self.assertEqual(len(new), 1)
        self.assertNotEqual(new, old, "kal_ini did not restart the monitor")
        self.assertEqual(seen, {"OB"})
        self.assertEqual([e for e in self.nut.events(t0) if e[1] != "ONBATT"], [])

        # The mains returns, then the desktop session ends (SIGTERM): nothing
        # is under way, so the file goes and NUT reports the source as gone.
        self.cable.set_condition(1, "normal")
        self.wait_status("OL", 4)
        t1 = time.time()
        os.kill(new[0], signal.SIGTERM)
        wait_until(lambda: self.nut.file() is None, 5, what="the state file to be removed")
        self.wait_status("Driver not connected", 5)
        self.nut.wait_event("COMMBAD", t1, 5)
        rc, out = self.nut.run_check()
        self.assertEqual(rc, 1, out)
        self.assertIn("Wahrscheinliche Ursache: kal_con läuft nicht.", out)

    def test_a_folder_the_driver_cannot_enter_is_named_by_the_check(self):
        if not self.nut.as_root:
            self.skipTest("NUT runs as this very user here, so no folder of the user shuts it out")
        # A private folder instead of the tmpfiles.d example's 2750 in group nogroup.
        os.chmod(self.nut.data, 0o700)
        self.start_bridged_monitor(10)
        driver = self.nut.start_driver()
        self.assertNotEqual(driver.wait(5), 0, "the driver read a file in a folder it cannot enter")
        self.nut.start_server()
        self.wait_status("Driver not connected", 5)
        rc, out = self.nut.run_check()
        self.assertEqual(rc, 1, out)
        self.assertIn(f"Wahrscheinliche Ursache: Der Ordner {self.nut.data} (Rechte 0700, root:nogroup) lässt den "
                      f"Benutzer nobody nicht hinein.", out)

        # The folder put right; the file written before still has the wrong group.
        os.chmod(self.nut.data, 0o2750)
        os.chown(self.nut.data, -1, self.nut.gid)
        rc, out = self.nut.run_check()
        self.assertEqual(rc, 1, out)
        self.assertIn(f"Wahrscheinliche Ursache: Die Datei {self.nut.state_file} (Rechte 0640, root:root) ist für "
                      f"den Benutzer nobody nicht lesbar.", out)

        # A restart as kal_ini does it writes the file anew, in the folder's group.
        old = self.world.programs_running("kal_con")[0]
        self.world.request_close()
        wait_until(lambda: old not in self.world.programs_running("kal_con"), 5, what="the old monitor to end")
        self.assertIsNotNone(self.nut.file(), "a close request removed the state file")
        self.world.start("kal_con")
        wait_until(lambda: os.stat(self.nut.state_file).st_gid == self.nut.gid, 5, what="the file to be written anew")
        self.nut.start_driver()
        self.wait_status("OL", 5)
        rc, out = self.nut.run_check()
        self.assertEqual(rc, 0, out)

if __name__ == "__main__":
    unittest.main()
