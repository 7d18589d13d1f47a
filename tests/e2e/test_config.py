"""kal_ini end to end: applying settings to a running kal_con on the
simulated cable, and the autostart entry."""

import os
import time
import unittest

from harness import BASELINE, Scenario, wait_until

class ApplySettings(Scenario):
    def opened(self, cable, since):
        return [e for e in cable.events(since) if e.what.startswith("open (")]

    def autostart_entry(self):
        return os.path.join(self.world.config_home, "autostart", "DODAra.desktop")

    def test_apply_restarts_the_running_monitor_which_then_uses_the_new_settings(self):
        com3, com4 = self.world.cable("COM3"), self.world.cable("COM4")
        com3.set_condition(1, "normal")
        com4.set_condition(1, "normal")
        old = self.start_monitor("COM3", intAuto_Verk=1)
        ini, window = self.open_config()

        # The port box has the focus; the mains delay is two fields further on.
        self.world.press(window, "ctrl+a")
        self.world.xdotool("type", "--delay", "20", "Com4")
        self.world.press(window, "Tab", "Tab", "ctrl+a")
        self.world.xdotool("type", "--delay", "20", "2")
        wait_until(lambda: self.world.texts("txtNetz_verz", pid=ini.pid)[-1][1] == "2", 2, what="the typed delay")
        applied = self.apply_config(window)

        self.assertEqual(old.wait(5), 0)
        closed = [e for e in com3.events(applied) if e.what.startswith("close")]
        self.assertTrue(closed, "the old monitor did not close its port")
        self.assertLess(closed[0].t - applied, 0.8)
        self.assertEqual(com3.output_changes(since=applied), [])  # lines left as they were
        self.assertEqual(ini.wait(5), 0)

        opened = wait_until(lambda: self.opened(com4, applied), 5, what="the new monitor to open COM4")
        self.assertAbout(opened[0].t - applied, 1.0, 0.6, "restart one second after the apply")
        self.assertNotEqual(opened[0].pid, old.pid)
        self.assertEqual(self.opened(com3, applied), [])
        self.assertEqual(self.world.programs_running("kal_con"), [opened[0].pid])

        self.assertEqual(os.path.getsize(os.path.join(self.world.prog_dir, "ZOZE.INI")), 3072)
        self.assertEqual(self.world.settings(), dict(BASELINE, intCom=4, intNetz_verz=2, intAuto_Verk=1))
        with open(self.autostart_entry()) as f:
            entry = f.read().splitlines()
        self.assertIn("Name=DODAra", entry)
        self.assertIn(f"Exec={os.path.join(self.world.prog_dir, 'kal_con')}", entry)

        # The restarted monitor counts the new delay on the new port.
        t0 = time.time()
        com4.set_condition(1, "mains-failure")
        changed = self.wait_output(com4, "RTS", 1, t0, 2 + 2)
        counted = self.countdown(t0, pid=opened[0].pid)
        self.assertEqual([v for _, v in counted], ["1", "0"])
        self.assertAbout(changed.t - counted[0][0], 1, 0.3, "signal after the first counted tick")

    def test_apply_without_a_running_monitor_starts_one_and_makes_no_autostart_entry(self):
        com3 = self.world.cable("COM3")
        com3.set_condition(2, "normal")
        self.world.write_settings(intAuto_Verk=0, intBetrieb=2, intInvert_Shut=1)
        ini, window = self.open_config()
        applied = self.apply_config(window)
        self.assertEqual(ini.wait(5), 0)
        opened = wait_until(lambda: self.opened(com3, applied), 5, what="the monitor to open COM3")
        self.assertAbout(opened[0].t - applied, 1.0, 0.6, "start one second after the apply")
        time.sleep(0.3)
        self.expect_levels(com3, rts=1, dtr=0, brk=0)
        self.assertFalse(os.path.exists(self.autostart_entry()))
        self.assertEqual(self.world.settings(), dict(BASELINE, intAuto_Verk=0, intBetrieb=2, intInvert_Shut=1))


if __name__ == "__main__":
    unittest.main()
