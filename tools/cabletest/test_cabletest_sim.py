"""kal_cabletest on the simulated cable (COM5, COM6) with a mock logind on a
private bus. Run by /usr/bin/python3 with KAL_BUILD_DIR set; everything
started here is ended here by PID."""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BUILD = os.environ["KAL_BUILD_DIR"]
sys.path.insert(0, os.path.join(BUILD, "simcable"))
import simcable  # noqa: E402

TOOL = os.path.join(BUILD, "bin", "kal_cabletest")
SHIM = os.path.join(BUILD, "simcable", "libkal_simcable.so")

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path={sock}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/></policy></busconfig>
"""


def wait_until(pred, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        if pred():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def end(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)


class CableTestOnSimulatedCable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kal-cabletest-")
        sock = os.path.join(cls.root, "bus")
        conf = os.path.join(cls.root, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONFIG.format(sock=sock))
        cls.bus = subprocess.Popen(["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={conf}"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(sock), 10, "the private bus")
        cls.address = f"unix:path={sock}"
        cls.logind = None

    @classmethod
    def tearDownClass(cls):
        if cls.logind:
            end(cls.logind)
        end(cls.bus)
        shutil.rmtree(cls.root, ignore_errors=True)

    @classmethod
    def start_logind(cls, can_power_off):
        if cls.logind:
            end(cls.logind)
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=cls.address)
        cls.logind = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "-p",
             '{"CanPowerOff": "%s"}' % can_power_off], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        probe = ["/usr/bin/python3", "-c",
                 "import dbus,sys; b=dbus.bus.BusConnection(sys.argv[1]); "
                 "sys.exit(0 if b.name_has_owner('org.freedesktop.login1') else 1)", cls.address]
        wait_until(lambda: subprocess.run(probe).returncode == 0, 15, "the mock logind")

    def setUp(self):
        self.cable_dir = tempfile.mkdtemp(prefix="cable-", dir=self.root)
        self.cable = simcable.Cable(self.cable_dir, "COM5")
        self.cable.reset()
        self.cable.set_condition(1, "normal")

    def run_tool(self, *args, stdin=None, bus=None, during=None, timeout=30):
        env = dict(os.environ, LD_PRELOAD=SHIM, KAL_SIMCABLE_DIR=self.cable_dir,
                   DBUS_SYSTEM_BUS_ADDRESS=bus or self.address, NO_COLOR="1", LANG="C.UTF-8")
        proc = subprocess.Popen([TOOL, *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        worker = threading.Thread(target=during) if during else None
        if worker:
            worker.start()
        try:
            out, _ = proc.communicate(stdin.encode() if stdin else b"", timeout=timeout)
        finally:
            end(proc)
            if worker:
                worker.join()
        return proc.returncode, out.decode()

    def tool_output_changes(self):
        return [(e.line, e.new, e.cause) for e in self.cable.output_changes() if e.prog == "kal_cabletest"]

    def test_readings_follow_the_ups_and_the_outputs_stay_untouched(self):
        self.start_logind("yes")
        start = time.time()

        def ups():
            wait_until(lambda: any(e.what.startswith("open") for e in self.cable.events()), 10, "the open")
            for condition in ("mains-failure", "low-capacity", "cable-pulled"):
                time.sleep(0.5)
                self.cable.set_condition(1, condition)

        rc, out = self.run_tool("Com5", "--anzahl", "9", "--intervall-ms", "250", during=ups)
        self.assertEqual(rc, 0, out)
        self.assertIn('Ausschalten:      "yes"', out)
        self.assertIn("Zugriff:          ja", out)
        readings = [line for line in out.splitlines() if "| Betriebsart 1:" in line]
        self.assertEqual(len(readings), 9, out)
        seen = [line.split("| Betriebsart 1: ")[1].split(" |")[0] for line in readings]
        for meaning in ("normal (Netzbetrieb, Ladezustand o.k.)", "Netzausfall", "Geringe Restkapazität",
                        "Netzausfall + Geringe Restkapazität (Kabel gezogen?)"):
            self.assertIn(meaning, seen, out)
        self.assertTrue(any("DCD aus*" in line for line in readings), out)
        # Only the driver's raise at the open; never set by the tool, never dropped at the close.
        self.assertEqual(self.tool_output_changes(), [("DTR", 1, "open"), ("RTS", 1, "open")])
        state = self.cable.state()
        self.assertEqual((state["dtr"], state["rts"]), (1, 1))
        self.assertGreater(time.time() - start, 2.0)

    def test_can_power_off_answers(self):
        for answer, text in (("yes", '"yes": der Monitor darf den PC ohne Passwort ausschalten'),
                             ("challenge", '"challenge": nur mit Passwort'),
                             ("no", '"no": dieser Benutzer darf den PC nicht ausschalten'),
                             ("na", '"na": Ausschalten wird auf diesem System nicht unterstützt')):
            with self.subTest(answer=answer):
                self.start_logind(answer)
                rc, out = self.run_tool("Com5", "--anzahl", "1")
                self.assertEqual(rc, 0, out)
                self.assertIn(text, out)
        rc, out = self.run_tool("Com5", "--anzahl", "1", bus=f"unix:path={self.root}/no-bus")
        self.assertIn("unbekannt: logind ist über den Systembus nicht erreichbar", out)

    def test_confirmed_pulse_raises_and_restores_the_line(self):
        self.start_logind("yes")
        rc, out = self.run_tool("Com5", "--ruhepegel", "1", "--puls", "rts", "--pegel", "an", "--sekunden", "1",
                                "--intervall-ms", "250", stdin="ja\n")
        self.assertEqual(rc, 0, out)
        self.assertIn("Für Betriebsart 1 ist das das Shutdown-Signal", out)
        changes = [e for e in self.cable.output_changes("RTS") if e.prog == "kal_cabletest"]
        # Raised by the open, idle level of mode 1, the pulse, and back.
        self.assertEqual(changes[0].cause, "open")
        self.assertEqual([e.new for e in changes], [1, 0, 1, 0])
        self.assertAlmostEqual(changes[3].t - changes[2].t, 1.0, delta=0.15)
        self.assertEqual(self.cable.state()["dtr"], 1)

    def test_unconfirmed_pulse_moves_nothing(self):
        self.start_logind("yes")
        for answer in ("nein\n", "", "j\n", "ja bitte\n"):
            with self.subTest(answer=answer):
                rc, out = self.run_tool("Com5", "--puls", "dtr", "--pegel", "aus", "--sekunden", "2", stdin=answer)
                self.assertEqual(rc, 3, out)
                self.assertIn("Abgebrochen", out)
                self.assertTrue(all(cause == "open" for _, _, cause in self.tool_output_changes()),
                                self.tool_output_changes())
                self.assertEqual(self.cable.state()["dtr"], 1)

    def test_idle_levels_of_mode_2_inverted(self):
        self.start_logind("yes")
        rc, out = self.run_tool("Com5", "--ruhepegel", "2", "--invertiert", "--anzahl", "1")
        self.assertEqual(rc, 0, out)
        self.assertIn("Ruhepegel:        Betriebsart 2 invertiert gesetzt: RTS an, DTR aus", out)
        state = self.cable.state()
        self.assertEqual((state["rts"], state["dtr"], state["brk"]), (1, 0, 0))

    def test_unusable_ports(self):
        self.start_logind("yes")
        for setup in ("absent", "busy"):
            with self.subTest(port=setup):
                self.cable.switch(setup)
                rc, out = self.run_tool("Com5", "--anzahl", "1")
                self.assertEqual(rc, 1, out)
                self.assertIn("Der Kabeltest ist nicht möglich.", out)
                self.assertEqual(self.tool_output_changes(), [])
                self.cable.switch("present" if setup == "absent" else "free")


if __name__ == "__main__":
    unittest.main()
