"""The journal of a power failure as an administrator reads it the next
morning: the real kal_con on the simulated cable, the mock logind, and a
private systemd-journald (the scenario runs under tests/support/privatejournal.sh,
which lays its own /run over the machine's)."""

import json
import os
import subprocess
import time
import unittest

from harness import Scenario, wait_until


def journal(*args):
    r = subprocess.run(["journalctl", "--no-pager", *args], capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        raise AssertionError(f"journalctl {' '.join(args)} failed: {r.stderr.strip()}")
    return r.stdout


def entries(identifier):
    return [json.loads(line) for line in journal("-t", identifier, "-o", "json").splitlines() if line.strip()]


def catalog():
    """Short name of each kind by MESSAGE_ID, from the README's table."""
    readme = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
    names = {}
    with open(readme, encoding="utf-8") as f:
        for line in f:
            cells = [c.strip().strip("`") for c in line.split("|")]
            if len(cells) > 3 and len(cells[2]) == 32 and all(c in "0123456789abcdef" for c in cells[2]):
                names[cells[2]] = cells[1]
    return names


@unittest.skipUnless(os.environ.get("KAL_TEST_JOURNALD_PID"), "needs the private journald of privatejournal.sh")
class PowerFailureStory(Scenario):
    def test_a_power_failure_leaves_its_story_in_the_journal(self):
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        # Notices off: nobody answers boxes at night.
        proc = self.start_monitor(intBetrieb=1, intNetz_verz=8, intBatt_verz=3, intShut_Puls=2,
                                  intN_Meldung=0, intB_Meldung=0)
        time.sleep(1.2)
        cable.set_condition(1, "mains-failure")
        time.sleep(2.2)
        cable.set_condition(1, "both")
        self.wait_calls("PowerOff", 1, 12)
        time.sleep(0.5)
        self.world.request_close()
        wait_until(lambda: proc.poll() is not None, 10, what="kal_con to end")

        names = catalog()
        # The journal writes asynchronously; the end is the last entry.
        story = wait_until(lambda: (lambda e: e if e and names.get(e[-1]["MESSAGE_ID"]) == "monitor-ended" else None)(
            entries("kal_con")), 10, what="the monitor's entries in the journal")
        kinds = [names.get(e["MESSAGE_ID"], e["MESSAGE_ID"]) for e in story]
        self.assertEqual(kinds, ["monitor-started", "port-opened", "connection-ok", "mains-failure-began",
                                 "countdown-started", "low-capacity-began", "countdown-shortened",
                                 "shutdown-signal-raised", "poweroff-sent", "poweroff-accepted",
                                 "close-requested", "monitor-ended"])
        by_kind = dict(zip(kinds, story))
        self.assertEqual(by_kind["monitor-started"]["PORT"], "COM3")
        self.assertEqual(by_kind["monitor-started"]["INTNETZ_VERZ"], "8")
        self.assertEqual(by_kind["mains-failure-began"]["PRIORITY"], "4")
        self.assertEqual(by_kind["countdown-started"]["SECONDS_LEFT"], "7")
        self.assertEqual(by_kind["shutdown-signal-raised"]["LINE"], "RTS")
        self.assertEqual(by_kind["shutdown-signal-raised"]["PRIORITY"], "2")
        self.assertEqual(by_kind["poweroff-sent"]["FORCED"], "0")
        self.assertTrue(all(e["SYSLOG_IDENTIFIER"] == "kal_con" for e in story))
        self.assertEqual({e["_PID"] for e in story}, {str(proc.pid)})
        # What the README shows.
        print("\n$ journalctl -t kal_con\n" + journal("-t", "kal_con", "-o", "short-precise"))


if __name__ == "__main__":
    unittest.main()
