"""kal_ini end to end through its windows: the expert settings behind a long
press on the apply button, and the program run on mains failure."""

import os
import struct
import subprocess
import time
import unittest

from harness import RECORD, Scenario, settings_bytes, wait_until

# Rectangles in the main form (x, y, width, height), from their positions in twips.
APPLY_BUTTON = (4020 // 15, 4320 // 15, 1215 // 15, 495 // 15)
NETZ_DATEI_BUTTON = (4500 // 15, 900 // 15, 735 // 15, 495 // 15)

# The hold countdown is 20 ticks of 200 ms and acts on its 19th tick.
EXPERT_AFTER = (3.6, 3.8)
HOLD = 4.5
TOL = 0.3
# Timer ticks are precise and the look is polled every few ms: a tick too
# many (200 ms) should not hide in the allowance.
CAPTION_TOL = 0.1


def centre(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


def record(data, n):
    return data[(n - 1) * RECORD:n * RECORD]


def int_record(value):
    return struct.pack("<h", value) + bytes(RECORD - 2)


def string_record(text):
    raw = text.encode("cp1252")
    return struct.pack("<H", len(raw)) + raw + bytes(RECORD - 2 - len(raw))


class ConfigScenario(Scenario):
    def open_config(self):
        proc, window = super().open_config()
        self.world.xdotool("windowfocus", str(window))
        return proc, window

    def ini_bytes(self):
        with open(os.path.join(self.world.prog_dir, "ZOZE.INI"), "rb") as f:
            return f.read()

    def grab(self, window, rect):
        """The pixels of a rectangle of a window, as the user sees them."""
        x, y, w, h = rect
        env = dict(self.world._plain_env(), DISPLAY=self.world.display)
        r = subprocess.run(["import", "-window", str(window), "-crop", f"{w}x{h}+{x}+{y}", "rgb:-"], env=env,
                           capture_output=True, timeout=10)
        if r.returncode != 0 or not r.stdout:
            raise AssertionError(f"could not grab the window: {r.stderr.decode(errors='replace').strip()}")
        return r.stdout

    def wait_look(self, window, rect, changed_from=None, equal_to=None, timeout=6.0):
        """Polls the rectangle until it differs from or equals a picture.
        Returns the picture and the interval in which the change happened."""
        end = time.time() + timeout
        before = time.time()
        while True:
            start = time.time()
            pixels = self.grab(window, rect)
            done = time.time()
            if (changed_from is not None and pixels != changed_from) or (equal_to is not None and pixels == equal_to):
                return pixels, before, done
            if done > end:
                raise AssertionError(f"the look of {rect} did not change within {timeout:.1f} s")
            before = start
            time.sleep(0.01)

    def hover_apply(self, window):
        self.world.xdotool("mousemove", "--window", str(window), *map(str, centre(APPLY_BUTTON)))
        time.sleep(0.2)

    def long_press_apply(self, window):
        """Holds the left button on "Übernehmen" for HOLD seconds and checks
        that its caption changes 3.6 to 3.8 s after the press. Returns the
        moments just before and just after the release."""
        self.hover_apply(window)
        idle = self.grab(window, APPLY_BUTTON)
        t_before = time.time()
        self.world.xdotool("mousedown", "1")
        t_after = time.time()
        pressed, _, _ = self.wait_look(window, APPLY_BUTTON, changed_from=idle, timeout=2)
        _, earliest, latest = self.wait_look(window, APPLY_BUTTON, changed_from=pressed, timeout=HOLD)
        # A slow grab stretches the interval; only an impossible moment fails.
        self.assertGreaterEqual(latest - t_before, EXPERT_AFTER[0] - 0.02, "caption changed too early")
        self.assertLessEqual(earliest - t_after, EXPERT_AFTER[1] + CAPTION_TOL, "caption changed too late")
        time.sleep(max(0.0, t_before + HOLD - time.time()))
        up_before = time.time()
        self.world.xdotool("mouseup", "1")
        return up_before, time.time()

    def short_click_apply(self, window):
        self.hover_apply(window)
        applied = time.time()
        self.world.xdotool("mousedown", "1")
        time.sleep(0.5)
        self.world.xdotool("mouseup", "1")
        return applied

    def wait_window(self, name, since, proc):
        found = wait_until(lambda: self.world.ui("window", since, name=name, pid=proc.pid), 3,
                           what=f"the window {name}")
        return found[0]["window"]

    def wait_value(self, event, name, value, since, timeout=2.0):
        key = "value" if event == "text" else "checked"
        wait_until(lambda: any(e[key] == value for e in self.world.ui(event, since, name=name)), timeout,
                   what=f"{name} to become {value!r}")

    def haupt_enabled(self, since):
        """Enabled state changes of the main form, seen on its delay box."""
        return [e["enabled"] for e in self.world.ui("enabled", since, name="txtNetz_verz")]

    def opened(self, cable, since):
        return [e for e in cable.events(since) if e.what.startswith("open (")]


class ExpertAccess(ConfigScenario):
    def test_code_after_a_long_press_opens_the_expert_form_and_its_settings_reach_file_and_monitor(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        old = self.start_monitor("COM3")
        self.expect_levels(cable, rts=0, dtr=1, brk=0)
        before = self.ini_bytes()
        ini, window = self.open_config()

        _, released = self.long_press_apply(window)
        self.world.press(window, "3", "9", "1", "7")
        expert = self.wait_window("Expert", released, ini)
        self.assertEqual(self.world.ui("window", released, name="Expert")[0]["title"], "Expert.")
        wait_until(lambda: False in self.haupt_enabled(released), 2, what="the main form to be disabled")
        self.assertIsNone(ini.poll(), "the long press applied the settings")
        # The form shows what the file holds.
        for name, checked in (("chkForce_Shut", False), ("chkInvert_Shut", False), ("chkBetrieb1", True),
                              ("chkBetrieb2", False)):
            self.assertEqual(self.world.ui("check", released, name=name)[-1]["checked"], checked, name)
        self.assertEqual(self.world.texts("txtShut_Puls", released)[-1][1], "3")

        # "Übernehmen" has the focus; the tab order leads through the form.
        t = time.time()
        self.world.press(expert, "Tab", "Tab", "Tab", "space")
        self.wait_value("check", "chkForce_Shut", True, t)
        self.world.press(expert, "Tab", "space")
        self.wait_value("check", "chkInvert_Shut", True, t)
        self.world.press(expert, "Tab", "ctrl+a", "4")
        self.wait_value("text", "txtShut_Puls", "4", t)
        self.world.press(expert, "Tab", "Tab", "space")
        self.wait_value("check", "chkBetrieb2", True, t)
        self.assertFalse(self.world.ui("check", t, name="chkBetrieb1")[-1]["checked"])
        self.world.press(expert, "Tab", "space")
        wait_until(lambda: self.world.ui("window-hidden", t, name="Expert"), 2, what="the expert form to close")
        wait_until(lambda: self.haupt_enabled(t)[-1:] == [True], 2, what="the main form to be enabled again")
        self.assertEqual(self.ini_bytes(), before, "accepting the expert form wrote the file")

        applied = self.short_click_apply(window)
        self.assertEqual(old.wait(5), 0)
        # The new monitor is started a second after the apply; the UPS now idles as on a 1:1 cable.
        cable.set_condition(2, "normal")
        changed_cable = time.time()
        self.assertEqual(ini.wait(5), 0)
        opened = wait_until(lambda: self.opened(cable, applied), 5, what="the new monitor to open COM3")
        self.assertGreater(opened[0].t, changed_cable, "the new monitor opened before the cable was switched")
        self.assertNotEqual(opened[0].pid, old.pid)

        data = self.ini_bytes()
        self.assertEqual(len(data), 3072)
        for n, value in ((21, 1), (22, 1), (23, 4), (24, 2)):
            self.assertEqual(record(data, n), int_record(value), f"record {n}")
        self.assertEqual(data, settings_bytes(intForce_Shut=1, intInvert_Shut=1, intShut_Puls=4, intBetrieb=2))

        # Mode 2 inverted: RTS on, the signal line DTR idles off; no condition is seen.
        wait_until(lambda: (lambda s: (s["rts"], s["dtr"]) == (1, 0))(cable.state()), 2,
                   what="the idle levels of mode 2 inverted")
        settled = time.time()
        time.sleep(1.2)
        self.expect_levels(cable, rts=1, dtr=0, brk=0)
        self.assertEqual(cable.output_changes(since=settled), [])
        self.assertEqual(self.countdown(opened[0].t), [])

    def test_a_short_click_applies_and_a_wrong_code_opens_nothing(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        # Written by an earlier installation: ends after record 24, expert settings never confirmed.
        self.world.write_settings(intShut_Puls=0, intBetrieb=0)
        with open(os.path.join(self.world.prog_dir, "ZOZE.INI"), "r+b") as f:
            f.truncate(23 * RECORD + 2)
        ini, window = self.open_config()
        t0 = time.time()
        # Keyboard focus on "Übernehmen" first, so its normal look can be compared later.
        self.world.press(window, "shift+Tab", "shift+Tab")
        self.hover_apply(window)
        normal = self.grab(window, APPLY_BUTTON)

        up_before, up_after = self.long_press_apply(window)
        self.world.press(window, "3", "9", "1", "8")
        self.world.press(window, "3", "9", "1", "7")
        time.sleep(0.5)
        self.assertEqual(self.world.ui("window", t0, name="Expert"), [], "a wrong code opened the expert form")
        _, earliest, latest = self.wait_look(window, APPLY_BUTTON, equal_to=normal, timeout=5)
        self.assertGreaterEqual(latest - up_before, EXPERT_AFTER[0] - 0.02, "caption came back too early")
        self.assertLessEqual(earliest - up_after, EXPERT_AFTER[1] + CAPTION_TOL, "caption came back too late")
        # After the entry window the right code does nothing either.
        self.world.press(window, "3", "9", "1", "7")
        time.sleep(0.5)
        self.assertEqual(self.world.ui("window", t0, name="Expert"), [])
        self.assertNotIn(False, self.haupt_enabled(t0))
        self.assertIsNone(ini.poll(), "the long press applied the settings")
        self.assertEqual(os.path.getsize(os.path.join(self.world.prog_dir, "ZOZE.INI")), 23 * RECORD + 2)

        applied = self.short_click_apply(window)
        self.assertEqual(ini.wait(5), 0)
        wait_until(lambda: self.opened(cable, applied), 5, what="the monitor to open COM3")
        self.assertEqual(self.world.ui("window", t0, name="Expert"), [])
        self.assertEqual(self.ini_bytes(), settings_bytes(intShut_Puls=0, intBetrieb=0))


class ProgramSelection(ConfigScenario):
    def make_program(self, folder, name):
        os.makedirs(folder)
        runs = os.path.join(self.world.root, "program-ran.txt")
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s|%s\\n' \"$(pwd)\" \"$(date +%s.%N)\" >> '{runs}'\n")
        os.chmod(path, 0o755)
        # A second file, so that choosing is a choice.
        with open(os.path.join(folder, "liesmich.txt"), "w") as f:
            f.write("nicht ausführen\n")
        return runs

    def runs(self, path):
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [(line.split("|")[0], float(line.split("|")[1])) for line in f.read().splitlines()]

    def test_chosen_program_is_stored_and_run_once_in_its_folder_after_its_delay(self):
        # Named to come last among the scratch folders, beside the program folder.
        folder = os.path.join(self.world.root, "Zusatzprogramme Ü")
        name = "melde ausfall.sh"
        ran = self.make_program(folder, name)
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        # The program delay may be at most the shutdown delay less 5.
        self.world.write_settings(intNetz_verz=7)
        before = self.ini_bytes()
        ini, window = self.open_config()

        t = time.time()
        self.world.click(window, *centre(NETZ_DATEI_BUTTON))
        form = self.wait_window("Netz_Datei", t, ini)
        wait_until(lambda: False in self.haupt_enabled(t), 2, what="the main form to be disabled")
        self.world.press(form, "space")
        self.wait_value("check", "chkNetz_datei", True, t)
        self.world.press(form, "Tab", "ctrl+a", "2")
        self.wait_value("text", "txtStart_Netz_Prg", "2", t)
        # Past the drive list into the folder list, which stands on the program folder: up one, open.
        self.world.press(form, "Tab", "Tab", "Up", "Return")
        self.wait_value("text", "txtPath", self.world.root + "/", t)
        self.world.press(form, "End", "Return")
        self.wait_value("text", "txtPath", folder + "/", t)
        self.world.press(form, "Tab", "m")
        self.wait_value("text", "txtPath", os.path.join(folder, name), t)
        self.world.press(form, "Tab", "Tab", "space")
        wait_until(lambda: self.world.ui("window-hidden", t, name="Netz_Datei"), 2, what="the form to close")
        wait_until(lambda: self.haupt_enabled(t)[-1:] == [True], 2, what="the main form to be enabled again")
        self.assertEqual(self.ini_bytes(), before, "accepting the selection wrote the file")

        applied = self.short_click_apply(window)
        self.assertEqual(ini.wait(5), 0)
        opened = wait_until(lambda: self.opened(cable, applied), 5, what="the monitor to open COM3")
        monitor = opened[0].pid

        data = self.ini_bytes()
        self.assertEqual(record(data, 11), string_record(folder))
        # Ü is one byte in Windows-1252, two in UTF-8.
        self.assertEqual(record(data, 11)[:2], struct.pack("<H", len(folder.encode("utf-8")) - 1))
        self.assertEqual(record(data, 12), string_record(name))
        self.assertEqual(record(data, 13), int_record(1))
        self.assertEqual(record(data, 14), int_record(2))
        self.assertEqual(data, settings_bytes(intNetz_verz=7, strNetz_Path=folder, strNetz_File=name,
                                              intNetz_Datei=1, intStart_Netz_Prg=2))

        time.sleep(0.3)
        t0 = time.time()
        cable.set_condition(1, "mains-failure")
        wait_until(lambda: self.runs(ran), 5, what="the program to run")
        first_tick = self.countdown(t0, pid=monitor)[0][0]
        (cwd, ran_at), = self.runs(ran)
        self.assertEqual(cwd, folder)
        self.assertAbout(ran_at - first_tick, 2, TOL, "program start after the first tick that saw the failure")
        # Two more ticks, still once.
        wait_until(lambda: "2" in [v for _, v in self.countdown(t0, pid=monitor)], 4, what="the count to reach 2")
        self.assertEqual(len(self.runs(ran)), 1)


if __name__ == "__main__":
    unittest.main()
