"""kal_ini end to end: applying settings to a running kal_con on the
simulated cable, and the autostart entry."""

import os
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio  # noqa: E402

from harness import APPLY_BUTTON, BASELINE, Scenario, initial_state, wait_until  # noqa: E402

# The text part of the port box (cboCom), left of its arrow.
PORT_BOX = ((1800 + 300) // 15, (180 + 315 // 2) // 15)


class ConfigScenario(Scenario):
    def opened(self, cable, since):
        return [e for e in cable.events(since) if e.what.startswith("open (")]

    def window_state(self, pid):
        window = wait_until(lambda: self.world.ui("window", name="Form1", pid=pid), 5, what="the monitor's window")[0]
        return initial_state(self.world.window_property(window["window"], "WM_HINTS"))

    def autostart_entry(self):
        return os.path.join(self.world.config_home, "autostart", "DODAra.desktop")


class ApplySettings(ConfigScenario):
    def test_apply_restarts_the_running_monitor_which_then_uses_the_new_settings(self):
        com3, com4 = self.world.cable("COM3"), self.world.cable("COM4")
        com3.set_condition(1, "normal")
        com4.set_condition(1, "normal")
        old = self.start_monitor("COM3", intAuto_Verk=1)
        # Started by hand, it shows its window (read now: X reuses the id of a closed window).
        self.assertEqual(self.window_state(old.pid), "Normal")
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
        # Restarted by kal_ini, the monitor comes up minimized.
        self.assertEqual(self.window_state(opened[0].pid), "Iconic")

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


class SecondApply(ConfigScenario):
    def test_a_second_apply_within_the_second_is_saved_and_one_monitor_restarts_with_it(self):
        cables = {n: self.world.cable(f"COM{n}") for n in (3, 4, 5)}
        for cable in cables.values():
            cable.set_condition(1, "normal")
        old = self.start_monitor("COM3")
        ini, window = self.open_config()
        self.world.press(window, "ctrl+a")
        self.world.xdotool("type", "--delay", "20", "Com4")

        # Apply Com4, then at once choose Com5 and apply again, as a user who
        # notices a mistake right after the click.
        w = str(window)
        first = time.time()
        self.world.xdotool("mousemove", "--window", w, *map(str, APPLY_BUTTON), "click", "1",
                           "mousemove", "--window", w, *map(str, PORT_BOX), "click", "1", "key", "ctrl+a")
        self.world.xdotool("type", "--delay", "10", "Com5")
        self.world.xdotool("mousemove", "--window", w, *map(str, APPLY_BUTTON), "click", "1")
        second = time.time()
        self.assertLess(second - first, 0.9, "the second apply came too late to test it")

        self.assertEqual(ini.wait(5), 0)
        self.assertEqual(old.wait(5), 0)
        self.assertEqual(self.world.settings(), dict(BASELINE, intCom=5))
        opened = wait_until(lambda: self.opened(cables[5], first), 5, what="the new monitor to open COM5")
        self.assertAbout(opened[0].t - second, 1.0, 0.6, "restart one second after the second apply")
        time.sleep(1.0)
        self.assertEqual(self.world.programs_running("kal_con"), [opened[0].pid])
        self.assertEqual(len(self.opened(cables[5], first)), 1)
        self.assertEqual(self.opened(cables[4], first), [])
        self.assertEqual(self.opened(cables[3], first), [])


class ProgramFolderName(ConfigScenario):
    """kal_con and kal_ini in a folder whose name a Desktop Entry or a text
    conversion could spoil: both still find ZOZE.INI."""

    def monitor_finds_its_settings_and_kal_ini_restarts_it(self, **settings):
        com3 = self.world.cable("COM3")
        com3.set_condition(1, "normal")
        # Started from elsewhere, kal_con opens the port named in its ZOZE.INI.
        old = self.start_monitor("COM3", **settings)
        ini, window = self.open_config()
        # kal_ini shows what it read, not the values of an empty file.
        wait_until(lambda: ("45" in [v for _, v in self.world.texts("txtNetz_verz", pid=ini.pid)]), 3,
                   what="kal_ini to show the stored delay")
        applied = self.apply_config(window)
        self.assertEqual(old.wait(5), 0)
        return com3, ini, applied

    def restarted(self, com3, since):
        opened = wait_until(lambda: self.opened(com3, since), 5, what="the restarted monitor to open COM3")
        self.assertEqual(self.world.programs_running("kal_con"), [opened[0].pid])
        return opened[0].pid


class ProgramFolderWithPercent(ProgramFolderName):
    PROGRAM_FOLDER = "USV 100% $x"

    def test_the_autostart_entry_loads_in_glib_and_starts_exactly_this_kal_con(self):
        com3, ini, applied = self.monitor_finds_its_settings_and_kal_ini_restarts_it(intAuto_Verk=1, intNetz_verz=45)
        self.assertEqual(ini.wait(5), 0)
        restarted = self.restarted(com3, applied)
        self.assertEqual(self.world.settings(), dict(BASELINE, intAuto_Verk=1, intNetz_verz=45))

        # What a GLib desktop does at the next login.
        try:
            entry = Gio.DesktopAppInfo.new_from_filename(self.autostart_entry())
        except TypeError:  # the constructor returned NULL
            entry = None
        self.assertIsNotNone(entry, "GLib does not load the autostart entry")
        self.world.request_close()
        wait_until(lambda: not self.world.programs_running("kal_con"), 5, what=f"kal_con {restarted} to end")
        context = Gio.AppLaunchContext()
        for name, value in self.world.env().items():
            context.setenv(name, value)
        login = time.time()
        self.assertTrue(entry.launch([], context))
        started = self.restarted(com3, login)
        self.assertNotEqual(started, restarted)


class ProgramFolderNotUtf8(ProgramFolderName):
    PROGRAM_FOLDER = "USV-\udcff\udcfe"  # the bytes ff fe: no UTF-8

    def test_both_programs_find_zoze_ini_and_the_entry_is_refused_with_a_message(self):
        com3, ini, applied = self.monitor_finds_its_settings_and_kal_ini_restarts_it(intAuto_Verk=1, intNetz_verz=45)
        # A Desktop Entry is UTF-8: no entry, the failure is said, the monitor still starts.
        box = self.world.wait_box(5, since=applied, pid=ini.pid)
        self.assertEqual((box["title"], box["text"]), ("Fehler", "Verknüpfung konnte nicht erstellt werden."))
        self.assertFalse(self.opened(com3, applied))
        self.world.answer(box, "Return")
        self.assertEqual(ini.wait(5), 0)
        self.restarted(com3, applied)
        self.assertEqual(self.world.settings(), dict(BASELINE, intAuto_Verk=1, intNetz_verz=45))
        self.assertFalse(os.path.exists(self.autostart_entry()))


if __name__ == "__main__":
    unittest.main()
