"""The simulated cable itself: what a program sees through the preloaded
library, and what the control tool sets and shows."""

import os
import subprocess
import tempfile
import unittest

from harness import BUILD_DIR, PROBES, SHIM, simcable

GUARD = os.path.join(PROBES, "libkal_consoleguard.so")
TOOL = os.path.join(BUILD_DIR, "simcable", "simcable")


class CableCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="kal-cable-")
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.cable = simcable.Cable(self.dir, "COM3")
        self.cable.set_condition(1, "normal")

    def run_probe(self, *steps, probe="kal_lineprobe", dir_set=True, extra_env=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LD_PRELOAD": f"{SHIM} {GUARD}",
               "KAL_CONSOLEGUARD_LOG": os.path.join(self.dir, "guard.log")}
        if dir_set:
            env["KAL_SIMCABLE_DIR"] = self.dir
        env.update(extra_env or {})
        r = subprocess.run([os.path.join(PROBES, probe), *steps], env=env, capture_output=True, text=True,
                           timeout=30)
        return r.stdout

    def tool(self, *args):
        env = dict(os.environ, KAL_SIMCABLE_DIR=self.dir)
        return subprocess.run([TOOL, *args], env=env, capture_output=True, text=True, timeout=30)

    def step(self, out, name):
        """What the probe printed for one step: 'ok' or the error text."""
        for line in reversed(out.splitlines()):
            if line.startswith(name + " "):
                return line[len(name) + 1:]
        self.fail(f"no step {name!r} in {out!r}")

    def levels(self):
        s = self.cable.state()
        return {k: s[k] for k in ("dtr", "rts", "brk")}


class ConsoleIsNeverOpened(CableCase):
    def test_the_console_port_is_refused_by_name_and_by_device(self):
        link = os.path.join(self.dir, "looks-harmless")
        os.symlink("/dev/ttyS0", link)  # a link the cable must refuse like the name
        for dir_set in (True, False):
            with self.subTest(simulation_folder_set=dir_set):
                out = self.run_probe("open:/dev/ttyS0", f"open:{link}", dir_set=dir_set)  # both refused
                self.assertEqual(self.step(out, "open:/dev/ttyS0"), "Permission denied")  # refused, not opened
                self.assertEqual(self.step(out, f"open:{link}"), "Permission denied")
        # The guard behind the cable saw nothing: the refusal came first.
        self.assertFalse(os.path.exists(os.path.join(self.dir, "guard.log")))

    def test_the_tool_refuses_com1_and_ports_it_cannot_simulate(self):
        for port in ("COM1", "com1", "COM9", "COM0", "LPT2"):
            with self.subTest(port=port):
                r = self.tool(port, "--mode", "1", "normal")
                self.assertEqual(r.returncode, 2)
                self.assertIn("COM2 .. COM8", r.stderr)
        self.assertIn("console", self.tool("COM1", "show").stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "COM1.state")))


class UpsLanguage(CableCase):
    # mode, condition, CTS, DCD
    ROWS = [
        (1, "normal", 1, 1), (1, "mains-failure", 1, 0), (1, "low-capacity", 0, 1), (1, "both", 0, 0),
        (1, "cable-pulled", 0, 0),
        (2, "normal", 0, 0), (2, "mains-failure", 1, 0), (2, "low-capacity", 0, 1), (2, "both", 1, 1),
        (2, "cable-pulled", 1, 1),
    ]

    def test_each_condition_reaches_the_program_as_line_levels(self):
        for mode, condition, cts, dcd in self.ROWS:
            with self.subTest(mode=mode, condition=condition):
                r = self.tool("COM3", "--mode", str(mode), condition)
                self.assertEqual(r.returncode, 0, r.stderr)
                out = self.run_probe("open:/dev/ttyS2", "get", "close")
                self.assertIn(f"get CTS={cts} DCD={dcd} DSR=0 RI=0", out)

    def test_raw_lines_including_dsr_and_ri(self):
        self.assertEqual(self.tool("COM3", "set", "cts=0", "dcd=1", "dsr=1", "ri=1").returncode, 0)
        self.assertIn("get CTS=0 DCD=1 DSR=1 RI=1", self.run_probe("open:/dev/ttyS2", "get"))
        bad = self.tool("COM3", "set", "cts=2")
        self.assertEqual(bad.returncode, 2)


class PortFaults(CableCase):
    def test_absent_busy_and_failing_status_reads(self):
        # switch, result of open, result of the status read
        rows = [
            ("absent", "No such file or directory", None),
            ("busy", "Device or resource busy", None),
            ("status-fail", "ok", "Input/output error"),
        ]
        undo = {"absent": "present", "busy": "free", "status-fail": "status-ok"}
        for switch, open_result, read_result in rows:
            with self.subTest(switch=switch):
                self.assertEqual(self.tool("COM3", switch).returncode, 0)
                out = self.run_probe("open:/dev/ttyS2", "get")
                self.assertEqual(self.step(out, "open:/dev/ttyS2"), open_result)
                if read_result:
                    self.assertEqual(self.step(out, "get"), read_result)
                self.tool("COM3", undo[switch])
                out = self.run_probe("open:/dev/ttyS2", "get")
                self.assertEqual(self.step(out, "get"), "ok")

    def test_a_port_never_set_up_does_not_exist(self):
        out = self.run_probe("open:/dev/ttyS5")
        self.assertEqual(self.step(out, "open:/dev/ttyS5"), "No such file or directory")

    def test_exclusive_open_keeps_a_second_opener_out(self):
        first = subprocess.Popen([os.path.join(PROBES, "kal_lineprobe"), "open:/dev/ttyS2", "excl", "sleep:1500"],
                                 env={"LD_PRELOAD": SHIM, "KAL_SIMCABLE_DIR": self.dir}, stdout=subprocess.PIPE,
                                 text=True)
        self.addCleanup(first.stdout.close)
        self.addCleanup(first.wait)
        self.assertEqual(first.stdout.readline().strip(), "open:/dev/ttyS2 ok")
        self.assertEqual(first.stdout.readline().strip(), "excl ok")
        out = self.run_probe("open:/dev/ttyS2")
        self.assertEqual(self.step(out, "open:/dev/ttyS2"), "Device or resource busy")
        first.wait(10)
        self.assertEqual(self.step(self.run_probe("open:/dev/ttyS2"), "open:/dev/ttyS2"), "ok")


class OutputLines(CableCase):
    def test_every_output_change_is_logged_once_with_its_moment(self):
        out = self.run_probe("open:/dev/ttyS2", "bic:dtr,rts", "bis:rts", "bis:rts", "break:1", "break:0",
                             "mset:dtr", "hupcl:0", "close")
        self.assertNotIn("Error", out)
        changes = [(e.line, e.old, e.new, e.cause) for e in self.cable.output_changes()]
        self.assertEqual(changes, [
            ("DTR", 0, 1, "open"), ("RTS", 0, 1, "open"),  # the driver raises both on the first open
            ("DTR", 1, 0, "TIOCMBIC"), ("RTS", 1, 0, "TIOCMBIC"),
            ("RTS", 0, 1, "TIOCMBIS"),
            ("BRK", 0, 1, "TIOCSBRK"), ("BRK", 1, 0, "TIOCCBRK"),
            ("DTR", 0, 1, "TIOCMSET"), ("RTS", 1, 0, "TIOCMSET"),
        ])
        times = [e.t for e in self.cable.output_changes()]
        self.assertEqual(times, sorted(times))
        log = self.tool("COM3", "log", "--outputs").stdout.splitlines()
        self.assertEqual(len(log), len(changes))
        self.assertRegex(log[-1], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} >> RTS 1->0 via TIOCMSET")


class HangupOnClose(CableCase):
    """The driver drops DTR and RTS on the last close when HUPCL is set."""

    def test_last_close_with_and_without_hupcl(self):
        # steps after open with both outputs raised, expected DTR/RTS afterwards
        rows = [
            ("close with HUPCL set", ["hupcl:1", "close"], 0),
            ("close with HUPCL cleared", ["hupcl:0", "close"], 1),
            ("process ends without closing, HUPCL set", ["hupcl:1", "exit"], 0),
            ("process ends without closing, HUPCL cleared", ["hupcl:0", "exit"], 1),
            ("a duplicate outlives the close that sets HUPCL back", ["hupcl:1", "dup", "close", "swap", "hupcl:0",
                                                                    "close"], 1),
            ("the last duplicate closes it", ["hupcl:1", "dup", "close", "swap", "close"], 0),
        ]
        for name, steps, level in rows:
            with self.subTest(name):
                out = self.run_probe("open:/dev/ttyS2", "bis:dtr,rts", *steps)
                self.assertNotIn("Error", out)
                self.assertEqual(self.levels(), {"dtr": level, "rts": level, "brk": 0})

    def test_hupcl_is_kept_between_opens_like_a_real_port(self):
        self.run_probe("open:/dev/ttyS2", "hupcl:0", "close")
        self.assertIn("termios HUPCL=0", self.run_probe("open:/dev/ttyS2", "termios", "close"))
        self.run_probe("open:/dev/ttyS2", "hupcl:1", "close")
        self.assertIn("termios HUPCL=1", self.run_probe("open:/dev/ttyS2", "termios", "close"))

    def test_a_killed_program_is_noticed_at_the_next_look(self):
        self.run_probe("open:/dev/ttyS2", "bis:dtr,rts", "hupcl:1", "kill")
        shown = self.tool("COM3", "show").stdout
        self.assertIn("RTS=0 DTR=0", shown)
        self.assertIn("open by: nobody", shown)

    def test_qt_puts_hupcl_back_when_it_closes_the_port(self):
        # Why the monitor must do more than clear HUPCL after opening.
        out = self.run_probe("open:/dev/ttyS2", "dtr:1", "rts:1", "hupcl:0", "close", probe="kal_qserialprobe")
        self.assertEqual(self.step(out, "open:/dev/ttyS2"), "ok")
        self.assertEqual(self.levels(), {"dtr": 0, "rts": 0, "brk": 0})


class QtSerialPortOnTheCable(CableCase):
    def test_lock_files_live_in_the_simulation_folder(self):
        holder = subprocess.Popen([os.path.join(PROBES, "kal_qserialprobe"), "open:/dev/ttyS2", "sleep:1500", "close"],
                                  env={"LD_PRELOAD": SHIM, "KAL_SIMCABLE_DIR": self.dir}, stdout=subprocess.PIPE,
                                  text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.assertEqual(holder.stdout.readline().strip(), "open:/dev/ttyS2 ok")
        self.assertTrue(os.path.exists(os.path.join(self.dir, "locks", "LCK..ttyS2")))
        self.assertFalse(os.path.exists("/var/lock/LCK..ttyS2"))
        out = self.run_probe("open:/dev/ttyS2", probe="kal_qserialprobe")
        self.assertNotEqual(self.step(out, "open:/dev/ttyS2"), "ok")
        holder.wait(10)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "locks", "LCK..ttyS2")))

    def test_modem_lines_through_the_qt_api(self):
        self.cable.set_condition(2, "mains-failure")
        out = self.run_probe("open:/dev/ttyS2", "dtr:0", "rts:1", "break:1", "get", "break:0",
                             probe="kal_qserialprobe")
        self.assertIn("get CTS=1 DCD=0 DSR=0 RI=0 DTR=0 RTS=1", out)
        self.assertEqual([(e.line, e.new, e.cause) for e in self.cable.output_changes() if e.cause != "open"],
                         [("DTR", 0, "TIOCMBIC"), ("BRK", 1, "TIOCSBRK"), ("BRK", 0, "TIOCCBRK"),
                          ("RTS", 0, "last close with HUPCL")])


if __name__ == "__main__":
    unittest.main()
