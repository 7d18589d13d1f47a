"""kal_con end to end: the real monitor under Xvfb on the simulated cable,
with the mock logind on a private bus."""

import os
import signal
import time
import unittest

from harness import Scenario, wait_until

# Polling is once per second; the moments below may be off by this much.
TOL = 0.3


def signal_line(mode, invert):
    """(line, idle level, signal level, the other output line)."""
    if mode == 1:
        return ("RTS", 1 if invert else 0, 0 if invert else 1, "DTR")
    return ("DTR", 0 if invert else 1, 1 if invert else 0, "RTS")


class IdleLevels(Scenario):
    def test_without_an_operating_mode_the_lines_stay_as_the_driver_opened_them(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        self.start_monitor(intBetrieb=0, intNetz_verz=1)
        t0 = time.time()
        cable.set_condition(1, "both")
        time.sleep(2.5)
        self.expect_levels(cable, rts=1, dtr=1, brk=0)
        self.assertEqual(cable.output_changes(since=t0), [])
        self.assertEqual(self.world.ui("check", t0), [])

    def test_idle_levels_are_set_at_open_and_kept_when_the_monitor_closes(self):
        # mode, inverted, how the monitor is closed
        rows = [(1, 0, "close request"), (1, 1, "SIGTERM"), (2, 0, "SIGTERM"), (2, 1, "close request")]
        for n, (mode, invert, how) in enumerate(rows):
            port = f"COM{3 + n}"
            with self.subTest(mode=mode, inverted=invert, closed_by=how):
                cable = self.world.cable(port)
                cable.set_condition(mode, "normal")
                proc = self.start_monitor(port, intBetrieb=mode, intInvert_Shut=invert)
                line, idle, _, other = signal_line(mode, invert)
                self.expect_levels(cable, **{line.lower(): idle, other.lower(): 1, "brk": 0})
                time.sleep(1.2)  # a few ticks: idle lines mean no condition, nothing moves
                self.expect_levels(cable, **{line.lower(): idle, other.lower(): 1, "brk": 0})

                closed_at = time.time()
                if how == "SIGTERM":
                    proc.send_signal(signal.SIGTERM)
                else:
                    self.world.request_close()
                self.assertEqual(proc.wait(10), 0)
                self.assertTrue(any(e.what.startswith("close") for e in cable.events(closed_at)),
                                "the port was not closed")
                # A hang-up on the last close would drop both lines here.
                self.expect_levels(cable, **{line.lower(): idle, other.lower(): 1, "brk": 0})
                self.assertEqual(cable.output_changes(since=closed_at), [])


class MainsFailure(Scenario):
    def run_until_poweroff(self, mode, invert, force, delay_in_file, delay, pulse, block=False):
        cable = self.world.cable("COM3")
        cable.set_condition(mode, "normal")
        self.start_monitor(intBetrieb=mode, intInvert_Shut=invert, intForce_Shut=force, intNetz_verz=delay_in_file,
                           intShut_Puls=pulse, intN_Meldung=1)
        if block:
            self.addCleanup(self.world.block_shutdown())
        line, idle, level, other = signal_line(mode, invert)

        t0 = time.time()
        cable.set_condition(mode, "mains-failure")
        if delay > 1:
            box = self.world.wait_box(since=t0)
            self.assertEqual(box["text"], f"Netzausfall: Shutdown in {delay - 1} Sek.")
            self.assertEqual(box["title"], "RUDUzezava")
            self.assertEqual(self.world.answer(box, "Return"), "OK")

        changed = self.wait_output(cable, line, level, t0, delay + 3)
        counted = self.countdown(t0)
        self.assertEqual([v for _, v in counted], [str(v) for v in range(delay - 1, -1, -1)])
        first_tick = counted[0][0]
        self.assertLess(first_tick - t0, 1.0 + TOL, "the first tick came late")
        for (t, _), (t_next, _) in zip(counted, counted[1:]):
            self.assertAbout(t_next - t, 1.0, TOL, "one counted second")
        self.assertAbout(changed.t - first_tick, delay - 1, TOL, "signal after the first counted tick")
        self.assertEqual(changed.old, idle)
        # Nothing else moves: the other output stays on, no break.
        self.assertEqual([(e.line, e.new) for e in cable.output_changes(since=t0)], [(line, level)])
        self.expect_levels(cable, **{other.lower(): 1, "brk": 0})
        if delay == 1:
            # The signal stops the notices in the very tick that saw the failure.
            time.sleep(0.6)
            self.assertEqual(self.world.ui("box", t0), [])
        return cable, changed

    def check_poweroff_requests(self, changed, pulse):
        first, second = self.wait_calls("PowerOff", 2, 2 * pulse + 3)[:2]
        self.assertAbout(first[0] - changed.t, pulse, TOL, "PowerOff after the signal")
        self.assertAbout(second[0] - first[0], pulse, TOL, "repeated PowerOff")
        self.assertEqual((first[2], second[2]), ("False", "False"))  # never interactive

    def test_mode_1_ordinary(self):
        _, changed = self.run_until_poweroff(mode=1, invert=0, force=0, delay_in_file=3, delay=3, pulse=3)
        self.check_poweroff_requests(changed, 3)

    def test_mode_2_forced_despite_a_block_lock_with_the_delay_raised_to_10(self):
        _, changed = self.run_until_poweroff(mode=2, invert=0, force=1, delay_in_file=1, delay=10, pulse=3,
                                             block=True)
        self.check_poweroff_requests(changed, 3)

    def test_ordinary_request_respects_a_block_lock_and_is_repeated(self):
        release = self.world.block_shutdown()
        self.addCleanup(lambda: release and release())
        _, changed = self.run_until_poweroff(mode=1, invert=1, force=0, delay_in_file=1, delay=1, pulse=3)
        asked = self.wait_calls("ListInhibitors", 1, 3 + 2)
        self.assertAbout(asked[0][0] - changed.t, 3, TOL, "first request")
        time.sleep(0.5)
        self.assertEqual(self.world.logind_calls("PowerOff"), [])
        release()
        release = None
        calls = self.wait_calls("PowerOff", 1, 3 + 2)
        self.assertAbout(calls[0][0] - changed.t, 6, TOL, "the repeated request after the lock went")


class ClosedMidway(Scenario):
    def test_closed_during_the_pulse_no_shutdown_is_requested_and_the_signal_stays(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        proc = self.start_monitor(intNetz_verz=1, intShut_Puls=3)
        t0 = time.time()
        cable.set_condition(1, "mains-failure")
        changed = self.wait_output(cable, "RTS", 1, t0, 3)
        time.sleep(1.0)
        self.world.request_close()
        self.assertEqual(proc.wait(5), 0)
        time.sleep(changed.t + 3 + 1 - time.time())
        self.assertEqual(self.world.logind_calls("PowerOff"), [])
        self.expect_levels(cable, rts=1, dtr=1, brk=0)

    def test_closed_while_a_prompt_waits_the_monitor_still_ends(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "cable-pulled")
        t0 = time.time()
        proc = self.start_monitor(settle=False, intNetz_verz=30)
        box = self.world.wait_box(since=t0)
        self.world.request_close()
        self.assertEqual(proc.wait(5), 0)
        self.assertEqual(self.world.logind_calls("PowerOff"), [])
        self.assertEqual(cable.output_changes("RTS", since=box["t"]), [])


class MainsReturns(Scenario):
    def test_the_mains_returning_mid_count_calls_the_shutdown_off_and_reloads_the_delay(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        self.start_monitor(intNetz_verz=4, intN_Meldung=1)

        t0 = time.time()
        cable.set_condition(1, "mains-failure")
        self.assertEqual(self.world.answer(self.world.wait_box(since=t0), "Return"), "OK")
        wait_until(lambda: ("2" in [v for _, v in self.countdown(t0)]), 4, what="the count to reach 2")
        t1 = time.time()
        cable.set_condition(1, "normal")
        box = self.world.wait_box(since=t1)
        self.assertEqual(box["text"], "Netzbetrieb")
        self.world.answer(box, "Return")
        time.sleep(4.5)  # longer than the whole delay
        self.assertEqual([v for _, v in self.countdown(t1)], [""])
        self.assertEqual(cable.output_changes(since=t0), [])

        # A new failure counts the full delay again.
        t2 = time.time()
        cable.set_condition(1, "mains-failure")
        self.world.answer(self.world.wait_box(since=t2), "Return")
        changed = self.wait_output(cable, "RTS", 1, t2, 4 + 3)
        counted = self.countdown(t2)
        self.assertEqual([v for _, v in counted], ["3", "2", "1", "0"])
        self.assertAbout(changed.t - counted[0][0], 3, TOL, "signal after the first counted tick")


class LowCapacity(Scenario):
    def test_low_capacity_during_a_mains_failure_shortens_the_count(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        self.start_monitor(intNetz_verz=20, intBatt_verz=3)
        t0 = time.time()
        cable.set_condition(1, "mains-failure")
        wait_until(lambda: [v for _, v in self.countdown(t0)][:2] == ["19", "18"], 3.5, what="two counted seconds")
        t1 = time.time()
        cable.set_condition(1, "both")
        changed = self.wait_output(cable, "RTS", 1, t1, 3 + 2)
        after = self.countdown(t1)
        self.assertEqual([v for _, v in after], ["2", "1", "0"])
        self.assertAbout(changed.t - after[0][0], 2, TOL, "signal after the shortened count began")

    def test_low_capacity_alone_counts_nothing_and_shortens_a_later_failure_from_its_start(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        self.start_monitor(intNetz_verz=20, intBatt_verz=3)
        t0 = time.time()
        cable.set_condition(1, "low-capacity")
        wait_until(lambda: self.world.ui("check", t0, name="chkBatt", checked=True), 2, what="chkBatt")
        time.sleep(2.5)
        self.assertEqual(self.countdown(t0), [])
        self.assertEqual(self.world.ui("check", t0, name="chkNetz"), [])
        self.assertEqual(cable.output_changes(since=t0), [])

        t1 = time.time()
        cable.set_condition(1, "both")
        changed = self.wait_output(cable, "RTS", 1, t1, 3 + 2)
        counted = self.countdown(t1)
        self.assertEqual([v for _, v in counted], ["2", "1", "0"])
        self.assertAbout(changed.t - counted[0][0], 2, TOL, "signal after the first counted tick")


class UserProgram(Scenario):
    def make_program(self, folder, name):
        os.makedirs(folder, exist_ok=True)
        record = os.path.join(self.world.root, "program-ran.txt")
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s|%s\\n' \"$(pwd)\" \"$(date +%s.%N)\" >> '{record}'\n")
        os.chmod(path, 0o755)
        return record

    def runs(self, record):
        if not os.path.exists(record):
            return []
        with open(record) as f:
            return [(line.split("|")[0], float(line.split("|")[1])) for line in f.read().splitlines()]

    def test_program_runs_once_in_its_folder_after_its_delay_and_then_the_shutdown_goes_on(self):
        folder = os.path.join(self.world.root, "Notfall Programme Ü")
        record = self.make_program(folder, "melde ausfall.sh")
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        self.start_monitor(intNetz_verz=6, intNetz_Datei=1, strNetz_Path=folder, strNetz_File="melde ausfall.sh",
                           intStart_Netz_Prg=2)
        t0 = time.time()
        cable.set_condition(1, "mains-failure")
        wait_until(lambda: self.runs(record), 5, what="the program to run")
        first_tick = self.countdown(t0)[0][0]
        (cwd, ran_at), = self.runs(record)
        self.assertEqual(cwd, folder)
        self.assertAbout(ran_at - first_tick, 2, TOL, "program start after the first tick")

        # Once the program has run, the mains returning no longer stops the shutdown.
        cable.set_condition(1, "normal")
        changed = self.wait_output(cable, "RTS", 1, t0, 6 + 2)
        self.assertAbout(changed.t - first_tick, 5, TOL, "signal after the first counted tick")
        self.assertEqual(len(self.runs(record)), 1)
        self.assertEqual(self.world.open_boxes(), [])

    def test_a_missing_program_is_reported_once(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        self.start_monitor(intNetz_verz=60, intNetz_Datei=1, strNetz_Path=os.path.join(self.world.root, "fehlt"),
                           strNetz_File="prog.sh", intStart_Netz_Prg=0)
        t0 = time.time()
        cable.set_condition(1, "mains-failure")
        box = self.world.wait_box(since=t0, timeout=4)
        self.assertEqual((box["title"], box["text"], box["buttons"]), ("RUDUzezava", "Datei nicht gefunden!", ["OK"]))
        self.world.answer(box, "Return")
        cable.set_condition(1, "normal")
        time.sleep(1.5)
        cable.set_condition(1, "mains-failure")
        time.sleep(2.5)
        self.assertEqual(len(self.world.ui("box", t0)), 1)


class CablePulled(Scenario):
    PULLED = "Überprüfen Sie die Verbindung VOLTANO - PC\nSystem-Shutdown durchführen ?"
    BACK = "Verbindung VOLTANO - PC o.k.\nSystem-Shutdown freigeben ?"

    def test_nein_switches_the_shutdown_off_until_the_cable_is_back_and_ja_is_given(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "cable-pulled")
        t0 = time.time()
        proc = self.start_monitor(settle=False, intNetz_verz=2, intHintergrund=1)
        box = self.world.wait_box(since=t0)
        self.assertEqual((box["title"], box["text"], box["buttons"]), ("RUDUzezava", self.PULLED, ["Ja", "Nein"]))
        self.assertEqual(self.world.answer(box, "alt+n"), "Nein")
        # Hidden monitor: the prompt came without any window of its own.
        self.assertEqual(self.world.ui("window", pid=proc.pid), [])

        time.sleep(3.5)  # both conditions read present, but the shutdown is off
        self.assertEqual(cable.output_changes("RTS", since=t0 + 0.5), [])
        self.assertEqual(self.world.open_boxes(), [])

        t1 = time.time()
        cable.set_condition(1, "normal")
        box = self.world.wait_box(since=t1)
        self.assertEqual(box["text"], self.BACK)
        self.assertEqual(self.world.answer(box, "alt+j"), "Ja")

        t2 = time.time()
        cable.set_condition(1, "mains-failure")
        changed = self.wait_output(cable, "RTS", 1, t2, 2 + 2)
        self.assertLessEqual(changed.t - t2, 2 + TOL)
        self.assertGreaterEqual(changed.t - t2, 1 - TOL)

    def test_ja_keeps_the_shutdown_on_and_a_pulled_cable_counts_as_mains_failure(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "cable-pulled")
        t0 = time.time()
        self.start_monitor(settle=False, intNetz_verz=2)
        box = self.world.wait_box(since=t0)
        self.assertEqual(box["text"], self.PULLED)
        self.assertEqual(self.world.answer(box, "Return"), "Ja")
        self.wait_output(cable, "RTS", 1, t0 + 0.2, 4)
        self.assertEqual(len(self.world.ui("box", t0)), 1)

    def test_failing_status_reads_look_like_a_pulled_cable_in_mode_1(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        cable.switch("status-fail")
        t0 = time.time()
        self.start_monitor(settle=False, intNetz_verz=2)
        box = self.world.wait_box(since=t0)
        self.assertEqual(box["text"], self.PULLED)
        self.assertEqual(self.world.answer(box, "alt+n"), "Nein")
        t1 = time.time()
        cable.switch("status-ok")
        self.assertEqual(self.world.wait_box(since=t1)["text"], self.BACK)


class ComInterfaceError(Scenario):
    def test_five_failed_opens_end_the_monitor_after_the_message(self):
        # port in the settings, what is wrong with it (None: no port chosen, COM0)
        for port, fault in (("COM3", "absent"), ("COM3", "busy"), ("COM0", None)):
            with self.subTest(port=port, fault=fault):
                cable = self.world.cable("COM3")
                cable.set_condition(1, "normal")
                if fault:
                    cable.switch(fault)
                t0 = time.time()
                proc = self.start_monitor(port, settle=False)
                box = self.world.wait_box(since=t0, timeout=6, pid=proc.pid)
                self.assertEqual((box["title"], box["text"], box["buttons"]), ("kal_con", "COM Interface Error", ["OK"]))
                self.assertAbout(box["t"] - t0, 2.1, 0.6, "message after five attempts")
                if fault:
                    refused = [e for e in cable.events(t0) if e.what.startswith("open refused")]
                    self.assertGreaterEqual(len(refused), 5)
                self.assertEqual(self.world.answer(box, "Return"), "OK")
                self.assertEqual(proc.wait(5), 0)
                self.assertFalse(any(e.what.startswith("open (") for e in cable.events(t0)))
                if fault:
                    cable.switch("present" if fault == "absent" else "free")

    def test_a_port_that_appears_at_the_third_attempt_is_monitored_without_a_message(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        cable.switch("absent")
        t0 = time.time()
        proc = self.start_monitor(settle=False)
        wait_until(lambda: len([e for e in cable.events() if e.what.startswith("open refused")]) >= 2, 3,
                   what="two failed attempts")
        cable.switch("present")
        opened = wait_until(lambda: [e for e in cable.events() if e.what.startswith("open (")], 2, what="the open")
        self.assertAbout(opened[0].t - t0, 1.1, 0.5, "open at the third attempt")
        time.sleep(2.5)
        self.assertEqual(self.world.ui("box", t0), [])
        self.assertIsNone(proc.poll())
        self.expect_levels(cable, rts=0, dtr=1, brk=0)


if __name__ == "__main__":
    unittest.main()
