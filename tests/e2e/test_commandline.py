"""The command lines of kal_con and kal_ini, end to end: the window state a
start option asks for, help without a display, and wrong calls."""

import os
import subprocess
import time

from harness import BUILD_DIR, Scenario, initial_state, wait_until


class CommandLineScenario(Scenario):
    def start_monitor(self, port="COM3", **kw):
        self.world.cable(port).set_condition(1, "normal")
        return super().start_monitor(port, **kw)


class StartMinimized(CommandLineScenario):
    def monitor_window(self, proc, since):
        return wait_until(lambda: next((e for e in self.world.ui("window", since, name="Form1", pid=proc.pid)), None),
                          5, what="the monitor's window")

    def test_minimiert_asks_for_an_iconic_window_a_plain_start_for_a_normal_one(self):
        for args, expected in (((), "Normal"), (("--minimiert",), "Iconic")):
            with self.subTest(args=args):
                since = time.time()
                proc = self.start_monitor(args=args)
                window = self.monitor_window(proc, since)
                self.assertEqual(initial_state(self.world.window_property(window["window"], "WM_HINTS")), expected)
                # Minimized or not, it monitors: the idle levels of mode 1 are set.
                self.expect_levels(self.world.cable("COM3"), rts=0, dtr=1, brk=0)
                self.world.request_close()
                self.assertEqual(proc.wait(10), 0)

    def test_hintergrund_shows_no_window_even_with_minimiert(self):
        since = time.time()
        proc = self.start_monitor(args=("--minimiert",), intHintergrund=1)
        time.sleep(1.0)
        self.assertIsNone(proc.poll())
        self.assertEqual(self.world.ui("window", since, pid=proc.pid), [])


class Calls(CommandLineScenario):
    def test_kal_con_reports_an_unknown_option_and_protects_the_machine_all_the_same(self):
        proc = self.start_monitor(args=("--gibtsnicht",))
        self.expect_levels(self.world.cable("COM3"), rts=0, dtr=1, brk=0)
        self.assertIsNone(proc.poll())
        with open(proc.output, encoding="utf-8") as f:
            output = f.read()
        self.assertIn("kal_con: Unbekannte Option „--gibtsnicht“.\n", output)
        self.assertIn("kal_con: startet trotzdem", output)

    def test_kal_ini_refuses_a_stray_argument_with_exit_code_2_and_opens_no_window(self):
        since = time.time()
        # Qt's own options (-style) belong to the application and are no fault.
        proc = self.world.start("kal_ini", "-style", "Fusion", "ZOZE.INI")
        self.assertEqual(proc.wait(10), 2)
        with open(proc.output, encoding="utf-8") as f:
            self.assertEqual(f.read(), "kal_ini: Unerwartetes Argument „ZOZE.INI“.\nHilfe: kal_ini --help\n")
        self.assertEqual(self.world.ui("window", since), [])

    def test_help_and_version_need_no_display(self):
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "HOME")}
        for program, arg, expected in (("kal_con", "--help", "Aufruf: kal_con [Optionen]\n"),
                                       ("kal_ini", "-h", "Aufruf: kal_ini [Optionen]\n"),
                                       ("kal_con", "--version", "kal_con "),
                                       ("kal_ini", "--version", "kal_ini ")):
            with self.subTest(program=program, arg=arg):
                r = subprocess.run([os.path.join(BUILD_DIR, "bin", program), arg], env=env, capture_output=True,
                                   text=True, timeout=20)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(r.stdout.startswith(expected), r.stdout)
