"""World of one end-to-end scenario: an Xvfb display, a private system bus
with a mock logind, a simulated UPS cable and a scratch program folder with
ZOZE.INI, in which the real kal_con and kal_ini run.

Everything started here is ended here, by PID. Nothing touches the real
system bus, the real serial ports or the user's own folders.
"""

import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BUILD_DIR = os.path.abspath(os.environ.get("KAL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build")))
SIMCABLE_DIR = os.path.join(BUILD_DIR, "simcable")
sys.path.insert(0, SIMCABLE_DIR)
import simcable  # noqa: E402  (copied into the build next to the library)

SHIM = os.path.join(SIMCABLE_DIR, "libkal_simcable.so")
PROBES = os.path.join(BUILD_DIR, "tests", "e2e")
TITLE = "RUDUzezava"

# ----------------------------------------------------------------- ZOZE.INI

# The 24 records in file order; "i" a 16-bit signed integer, "s" a string.
FIELDS = [
    ("intNetz_verz", "i"), ("intBatt_verz", "i"), ("intNetz", "i"), ("intBatt", "i"), ("intShutdown", "i"),
    ("intN_Meldung", "i"), ("intB_Meldung", "i"), ("intHintergrund", "i"), ("intCom", "i"), ("intSignal", "i"),
    ("strNetz_Path", "s"), ("strNetz_File", "s"), ("intNetz_Datei", "i"), ("intStart_Netz_Prg", "i"),
    ("strBatt_Path", "s"), ("strBatt_File", "s"), ("intBatt_Datei", "i"), ("intBatt_Netz_Datei", "i"),
    ("intStart_Batt_Prg", "i"), ("intAuto_Verk", "i"), ("intForce_Shut", "i"), ("intInvert_Shut", "i"),
    ("intShut_Puls", "i"), ("intBetrieb", "i"),
]
RECORD = 128

# A quiet monitor on COM3 in mode 1: both conditions evaluated, shutdown on,
# no notices, no beep, no programs, shortest pulse.
BASELINE = dict(
    intNetz_verz=60, intBatt_verz=15, intNetz=1, intBatt=1, intShutdown=1, intN_Meldung=0, intB_Meldung=0,
    intHintergrund=0, intCom=3, intSignal=0, strNetz_Path="", strNetz_File="", intNetz_Datei=0,
    intStart_Netz_Prg=0, strBatt_Path="", strBatt_File="", intBatt_Datei=0, intBatt_Netz_Datei=0,
    intStart_Batt_Prg=0, intAuto_Verk=0, intForce_Shut=0, intInvert_Shut=0, intShut_Puls=3, intBetrieb=1,
)


def settings_bytes(**values):
    unknown = set(values) - {name for name, _ in FIELDS}
    if unknown:
        raise KeyError(f"not a settings field: {', '.join(sorted(unknown))}")
    merged = dict(BASELINE, **values)
    out = bytearray()
    for name, kind in FIELDS:
        if kind == "i":
            rec = struct.pack("<h", merged[name])
        else:
            text = merged[name].encode("cp1252")
            rec = struct.pack("<H", len(text)) + text
        assert len(rec) <= RECORD
        out += rec + bytes(RECORD - len(rec))
    return bytes(out)


def read_settings(path):
    with open(path, "rb") as f:
        data = f.read()
    values = {}
    for n, (name, kind) in enumerate(FIELDS):
        rec = data[n * RECORD:(n + 1) * RECORD].ljust(2, b"\0")
        if kind == "i":
            values[name] = struct.unpack("<h", rec[:2])[0]
        else:
            length = struct.unpack("<H", rec[:2])[0]
            values[name] = rec[2:2 + length].decode("cp1252")
    return values


# ------------------------------------------------------------------ helpers

def initial_state(hints):
    """'Iconic' or 'Normal' from xprop's WM_HINTS: what the window asks a
    window manager for when it is mapped (no state hint means normal)."""
    if not hints.startswith("WM_HINTS(WM_HINTS):"):
        raise AssertionError(f"no WM_HINTS: {hints!r}")
    for line in hints.splitlines():
        if "Initial state is" in line:
            return line.split("Initial state is", 1)[1].strip().split()[0]
    return "Normal"


def wait_until(predicate, timeout, interval=0.02, what="condition"):
    end = time.time() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.time() > end:
            raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


def _end_process(proc, grace=3.0):
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


def _end_pid(pid, grace=3.0):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    end = time.time() + grace
    while time.time() < end:
        if not _pid_alive(pid):
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except FileNotFoundError:
        return False


DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


class World:
    """Xvfb, private bus with mock logind, cable folder and program folder."""

    def __init__(self, test, programs_from=None, program_folder="RUDUzezava"):
        """programs_from: the folder kal_con and kal_ini are copied from
        (default: the build's program folder). program_folder: the name of the
        folder they run from; a str with surrogate escapes stands for a name
        that is not UTF-8."""
        self.test = test
        self.root = tempfile.mkdtemp(prefix="kal-e2e-")
        test.addCleanup(self._remove_root)
        self.procs = []
        test.addCleanup(self._end_all)
        self.prog_dir = self._mkdir(program_folder)
        self.cable_dir = self._mkdir("cable")
        self.runtime_dir = self._mkdir("run", 0o700)
        self.config_home = self._mkdir("config")
        self.home = self._mkdir("home")
        # Without the cable library the programs would open real ports.
        for needed in (SHIM, os.path.join(PROBES, "plugins", "generic", "libkal_uispy.so")):
            if not os.path.exists(needed):
                raise AssertionError(f"{needed} is missing: build the project first")
        for program in ("kal_con", "kal_ini"):
            src = os.path.join(programs_from or os.path.join(BUILD_DIR, "bin"), program)
            if not os.path.exists(src):
                raise AssertionError(f"{src} is missing: build kal_con and kal_ini first")
            shutil.copy2(src, self.prog_dir)
        self.display = self._start_xvfb()
        self.bus_address = self._start_bus()
        self.mock_log = os.path.join(self.root, "logind-calls.log")
        self.ui_log = os.path.join(self.root, "ui.jsonl")
        self._start_logind()

    # -- set-up

    def _mkdir(self, name, mode=0o755):
        path = os.path.join(self.root, name)
        os.makedirs(path, mode=mode)
        os.chmod(path, mode)
        return path

    def _remove_root(self):
        if os.environ.get("KAL_E2E_KEEP"):
            print(f"\nkept {self.root}", file=sys.stderr)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def _spawn(self, argv, **kw):
        proc = subprocess.Popen(argv, **kw)
        self.procs.append(proc)
        return proc

    def _start_xvfb(self):
        if not shutil.which("Xvfb"):
            raise AssertionError("Xvfb is not installed (Debian package xvfb)")
        if not shutil.which("xdotool"):
            raise AssertionError("xdotool is not installed (Debian package xdotool)")
        r, w = os.pipe()
        proc = self._spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                            "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env=self._plain_env())
        os.close(w)
        number = b""
        end = time.time() + 15
        while not number.endswith(b"\n") and time.time() < end:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise AssertionError("Xvfb did not start")
        return ":" + number.decode().strip()

    def _plain_env(self):
        keep = ("PATH", "LANG", "LC_ALL", "TZ")
        env = {k: v for k, v in os.environ.items() if k in keep}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime_dir, XDG_CONFIG_HOME=self.config_home)
        return env

    def _start_bus(self):
        sock = os.path.join(self.root, "system_bus_socket")
        conf = os.path.join(self.root, "system-bus.conf")
        with open(conf, "w") as f:
            f.write(DBUS_CONFIG.format(socket=sock))
        with open(os.path.join(self.root, "dbus-daemon.log"), "wb") as log:
            self._spawn(["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={conf}"],
                        stdout=log, stderr=subprocess.STDOUT, env=self._plain_env())
        wait_until(lambda: os.path.exists(sock), 10, what="the private bus socket")
        return f"unix:path={sock}"

    def _start_logind(self):
        try:
            import dbus  # noqa: F401
            import dbusmock  # noqa: F401
        except ImportError as e:
            raise AssertionError(f"python3-dbusmock is needed for /usr/bin/python3: {e}")
        env = self._plain_env()
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus_address
        self._spawn(["/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "-l", self.mock_log],
                    stdout=subprocess.DEVNULL, env=env)
        bus = self.bus()
        wait_until(lambda: bus.name_has_owner("org.freedesktop.login1"), 15, what="the mock logind")

    def bus(self):
        import dbus
        import dbus.bus
        if not hasattr(self, "_bus"):
            self._bus = dbus.bus.BusConnection(self.bus_address)
        return self._bus

    def env(self):
        env = self._plain_env()
        env.update(DISPLAY=self.display, QT_QPA_PLATFORM="xcb", DBUS_SYSTEM_BUS_ADDRESS=self.bus_address,
                   DBUS_SESSION_BUS_ADDRESS="disabled:", QT_ACCESSIBILITY="0", NO_AT_BRIDGE="1",
                   LD_PRELOAD=SHIM, KAL_SIMCABLE_DIR=self.cable_dir,
                   QT_PLUGIN_PATH=os.path.join(PROBES, "plugins"), QT_QPA_GENERIC_PLUGINS="kal_uispy",
                   KAL_E2E_UI_LOG=self.ui_log)
        return env

    # -- the pieces a scenario uses

    def cable(self, port="COM3"):
        return simcable.Cable(self.cable_dir, port)

    def write_settings(self, **values):
        with open(os.path.join(self.prog_dir, "ZOZE.INI"), "wb") as f:
            f.write(settings_bytes(**values))

    def settings(self):
        return read_settings(os.path.join(self.prog_dir, "ZOZE.INI"))

    def start(self, program, *args, env=None, preexec_fn=None):
        """Starts a program of the scratch folder; env entries replace the
        world's ones; proc.output names the file that collects its stdout and
        stderr."""
        output = os.path.join(self.root, f"{program}-{len(self.procs)}.out")
        with open(output, "wb") as out:
            proc = self._spawn([os.path.join(self.prog_dir, program), *args], cwd=self.home,
                               env=dict(self.env(), **(env or {})), stdout=out, stderr=subprocess.STDOUT,
                               preexec_fn=preexec_fn)
        proc.output = output
        return proc

    def window_property(self, window, name):
        """The X property of a window as xprop prints it, e.g. WM_HINTS."""
        env = dict(self._plain_env(), DISPLAY=self.display)
        r = subprocess.run(["xprop", "-id", str(window), name], env=env, capture_output=True, text=True, timeout=20)
        if r.returncode != 0:
            raise AssertionError(f"xprop -id {window} {name} failed: {r.stderr.strip()}")
        return r.stdout

    def programs_running(self, program="kal_con"):
        """PIDs of processes running this program from the scratch folder,
        whoever started them (kal_ini restarts kal_con)."""
        target = os.path.join(self.prog_dir, program)
        pids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink(f"/proc/{entry}/exe") == target and _pid_alive(int(entry)):
                        pids.append(int(entry))
                except OSError:
                    pass
        return pids

    def request_close(self):
        """What kal_ini does to a running monitor: one close request on its socket."""
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(os.path.join(self.runtime_dir, "kal_con.sock"))
            s.sendall(b"close\n")
        finally:
            s.close()

    def _end_all(self):
        if hasattr(self, "prog_dir"):
            for pid in self.programs_running("kal_ini") + self.programs_running("kal_con"):
                _end_pid(pid)
        for proc in reversed(self.procs):
            _end_process(proc)
        if hasattr(self, "_bus"):
            self._bus.close()

    # -- logind mock

    def logind_calls(self, method=None):
        """(time, method, args text) of every call the mock logind logged."""
        calls = []
        if os.path.exists(self.mock_log):
            with open(self.mock_log) as f:
                for line in f:
                    m = re.match(r"^(\d+\.\d+) (\w+)(?: (.*))?$", line.rstrip("\n"))
                    if m and (method is None or m.group(2) == method):
                        calls.append((float(m.group(1)), m.group(2), m.group(3) or ""))
        return calls

    def block_shutdown(self):
        """Takes a block lock on shutdown at the mock, held until released."""
        import dbus
        mgr = dbus.Interface(self.bus().get_object("org.freedesktop.login1", "/org/freedesktop/login1"),
                             "org.freedesktop.login1.Manager")
        fd = mgr.Inhibit("shutdown", "e2e test", "holding the shutdown", "block").take()
        return lambda: os.close(fd)

    # -- what the programs show (written by the kal_uispy plugin)

    def ui(self, event=None, since=0.0, **match):
        out = []
        if os.path.exists(self.ui_log):
            with open(self.ui_log) as f:
                for line in f:
                    try:
                        e = json.loads(line)
                    except ValueError:
                        continue
                    # The plugin logs whole milliseconds.
                    if (event is None or e["event"] == event) and e["t"] > since - 0.001 and \
                            all(e.get(k) == v for k, v in match.items()):
                        out.append(e)
        return out

    def texts(self, name, since=0.0, pid=None):
        """(moment, value) of every value the named line edit showed."""
        match = {"name": name} if pid is None else {"name": name, "pid": pid}
        return [(e["t"], e["value"]) for e in self.ui("text", since, **match)]

    def open_boxes(self):
        closed = {e["window"] for e in self.ui("box-closed")}
        return [e for e in self.ui("box") if e["window"] not in closed]

    def wait_box(self, timeout=5.0, since=0.0, **match):
        """The next message box that opened after `since` (and is still open)."""
        def find():
            closed = {e["window"] for e in self.ui("box-closed", since)}
            for e in self.ui("box", since, **match):
                if e["window"] not in closed:
                    return e
            return None
        return wait_until(find, timeout, interval=0.05, what=f"a message box {match or ''}")

    def xdotool(self, *args, check=True):
        env = dict(self._plain_env(), DISPLAY=self.display)
        r = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=20)
        if check and r.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(args)} failed: {r.stderr.strip()}")
        return r.stdout

    def press(self, window, *keys):
        """Keys as a user types them, into this window."""
        self.xdotool("windowfocus", str(window))
        time.sleep(0.1)
        self.xdotool("key", "--clearmodifiers", *keys)

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", str(window), str(x), str(y))
        time.sleep(0.05)
        self.xdotool("click", "1")

    def answer(self, box, keys, timeout=3.0):
        """Presses keys on a box, waits until it has closed and returns the
        text of the button that closed it."""
        self.press(box["window"], *keys.split())
        closed = wait_until(lambda: self.ui("box-closed", window=box["window"]), timeout, what="the box to close")
        return closed[0]["clicked"]

    def screenshot(self, path):
        env = dict(self._plain_env(), DISPLAY=self.display)
        subprocess.run(["import", "-window", "root", path], env=env, timeout=20)


# Centre of "Übernehmen" (cmdUeber) in kal_ini's main form, from its position in twips.
APPLY_BUTTON = ((4020 + 1215 // 2) // 15, (4320 + 495 // 2) // 15)


class Scenario(unittest.TestCase):
    """Base class: self.world is a fresh world for every test."""

    PROGRAM_FOLDER = "RUDUzezava"

    def setUp(self):
        self.world = World(self, program_folder=self.PROGRAM_FOLDER)

    def start_monitor(self, port="COM3", settle=True, args=(), **settings):
        self.world.write_settings(intCom=int(port[3:]), **settings)
        start = time.time()
        proc = self.world.start("kal_con", *args)
        if settle:
            cable = self.world.cable(port)
            wait_until(lambda: any(e.what.startswith("open (") for e in cable.events(start)), 10,
                       what=f"kal_con to open {port}")
            time.sleep(0.3)
        return proc

    def open_config(self):
        """kal_ini started and its main form shown: (process, window)."""
        proc = self.world.start("kal_ini")
        win = wait_until(lambda: self.world.ui("window", name="Haupt", pid=proc.pid), 10, what="kal_ini's form")[0]
        time.sleep(0.3)
        return proc, win["window"]

    def apply_config(self, window):
        """A click on "Übernehmen"; returns its moment."""
        t = time.time()
        self.world.click(window, *APPLY_BUTTON)
        return t

    def wait_output(self, cable, line, new, since, timeout):
        """The first change of an output line to `new` after `since`."""
        def find():
            changes = [e for e in cable.output_changes(line, since) if e.new == new]
            return changes[0] if changes else None
        return wait_until(find, timeout, what=f"{line} to become {new} on {cable.name}")

    def wait_calls(self, method, count, timeout):
        return wait_until(lambda: (lambda c: c if len(c) >= count else None)(self.world.logind_calls(method)),
                          timeout, what=f"{count} call(s) of {method} at the mock logind")

    def countdown(self, since, pid=None):
        """(moment, value) of txtVerz after `since`."""
        return self.world.texts("txtVerz", since, pid)

    def assertAbout(self, measured, expected, tolerance, what):
        self.assertLessEqual(abs(measured - expected), tolerance,
                             f"{what}: {measured:.3f} s, expected {expected:.3f} s +- {tolerance:.3f} s")

    def expect_levels(self, cable, **levels):
        s = cable.state()
        got = {k: s[k] for k in levels}
        self.assertEqual(got, levels, f"levels of {cable.name}")
