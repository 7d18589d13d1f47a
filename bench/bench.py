"""Benchmarks of kal_con on the simulated cable with a mock logind on a
private bus. Prints figures and a table with targets; not a test.

Usage: /usr/bin/python3 bench/bench.py BUILD_DIR [--quick] [--idle-only]
           [--idle-seconds S] [--also NAME=COMMAND ...] [--nut]
--also measures one more program in the idle comparison, side by side with the
hidden monitor and the bare Qt program: COMMAND (split like a shell, no shell)
runs with the same display and private system bus, and everything it starts
that stays its descendant counts (run daemons in the foreground). It finds the
simulated cable's folder in KAL_SIMCABLE_DIR, the cable's library in
KAL_SIMCABLE_LIB and a port of its own, set to mode 1 normal, in
KAL_BENCH_PORT (COM8 = /dev/ttyS7 for the first, then COM7, COM6); its reads
there are told apart like the monitor's. --nut adds Network UPS Tools'
contact-closure driver on the same cable (bench/nutref.py) as one of them.
Everything started here is ended here, by PID.
"""

import argparse
import json
import os
import shlex
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import idle

ARGS = argparse.ArgumentParser(description="Benchmarks of kal_con; not a test.")
ARGS.add_argument("build", nargs="?")
ARGS.add_argument("--quick", action="store_true", help="fewer runs, shorter delays and idle window")
ARGS.add_argument("--idle-only", action="store_true", help="only the side-by-side idle comparison")
ARGS.add_argument("--idle-seconds", type=int, help="idle window (default 120, quick 30)")
ARGS.add_argument("--also", action="append", default=[], metavar="NAME=COMMAND",
                  help="one more program in the idle comparison")
ARGS.add_argument("--nut", action="store_true",
                  help="Network UPS Tools' contact-closure driver on the same cable in the idle comparison "
                       "(bench/nutref.py)")
OPTS = ARGS.parse_args()
BUILD = os.path.abspath(OPTS.build) if OPTS.build else None
QUICK = OPTS.quick
sys.path.insert(0, os.path.join(BUILD or ".", "simcable"))
import simcable  # noqa: E402

SHIM = os.path.join(BUILD or ".", "simcable", "libkal_simcable.so")
UISPY_DIR = os.path.join(BUILD or ".", "tests", "e2e", "plugins")
KAL_CON = os.path.join(BUILD or ".", "bin", "kal_con")
BARE_QT = os.path.join(BUILD or ".", "bench", "kal_bench_bareqt")
SLICE_S = 10
# The monitor idles on COM4; the bare program reading like it on COM5; the
# --also programs get one port each.
CHECK_PORT = "COM5"
ALSO_PORTS = ["COM8", "COM7", "COM6"]
# Status reads of one idle tmrSek tick in mode 1 with both conditions evaluated.
IDLE_READS_PER_TICK = 2
# Idle targets: against the bare Qt program, and the absolute ones from before.
CPU_OVER_BARE = 0.10
MEMORY_OVER_BARE_MB = 3.0

FIELDS = ["intNetz_verz", "intBatt_verz", "intNetz", "intBatt", "intShutdown", "intN_Meldung", "intB_Meldung",
          "intHintergrund", "intCom", "intSignal", "strNetz_Path", "strNetz_File", "intNetz_Datei",
          "intStart_Netz_Prg", "strBatt_Path", "strBatt_File", "intBatt_Datei", "intBatt_Netz_Datei",
          "intStart_Batt_Prg", "intAuto_Verk", "intForce_Shut", "intInvert_Shut", "intShut_Puls", "intBetrieb"]
# Mode 1, both conditions evaluated, shutdown on, no notices, beep or programs.
BASE = dict(intNetz_verz=60, intBatt_verz=20, intNetz=1, intBatt=1, intShutdown=1, intN_Meldung=0, intB_Meldung=0,
            intHintergrund=1, intCom=3, intSignal=0, intShut_Puls=5, intBetrieb=1)

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path={sock}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/></policy></busconfig>
"""


def settings_bytes(**values):
    merged = dict(BASE, **values)
    out = b""
    for name in FIELDS:
        v = merged.get(name, "" if name.startswith("str") else 0)
        rec = struct.pack("<H", len(v.encode("cp1252"))) + v.encode("cp1252") if name.startswith("str") \
            else struct.pack("<h", v)
        out += rec + bytes(128 - len(rec))
    return out


def wait_until(pred, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(0.01)
    raise RuntimeError(f"timed out after {timeout} s waiting for {what}")


class World:
    """Display, private bus, mock logind and cable folder; monitors started in it."""

    def __init__(self):
        # On tmpfs the simulated cable's state file costs little and steadily;
        # on a disk its cost follows whatever else the disk is doing.
        shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
        self.root = tempfile.mkdtemp(prefix="kal-bench-", dir=shm)
        self.procs = []
        self.cable_dir = os.path.join(self.root, "cable")
        os.makedirs(self.cable_dir)
        self.display = self._xvfb()
        sock = os.path.join(self.root, "bus")
        with open(os.path.join(self.root, "bus.conf"), "w") as f:
            f.write(BUS_CONFIG.format(sock=sock))
        self._spawn(["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={self.root}/bus.conf"])
        wait_until(lambda: os.path.exists(sock), 10, "the private bus")
        self.bus = f"unix:path={sock}"
        self.logind_log = os.path.join(self.root, "logind.log")
        self._spawn(["/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "-l", self.logind_log],
                    env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.bus))
        probe = ["/usr/bin/python3", "-c", "import dbus,sys; b=dbus.bus.BusConnection(sys.argv[1]); "
                 "sys.exit(0 if b.name_has_owner('org.freedesktop.login1') else 1)", self.bus]
        wait_until(lambda: subprocess.run(probe).returncode == 0, 15, "the mock logind")

    def _spawn(self, argv, **kw):
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def _xvfb(self):
        if not shutil.which("Xvfb"):
            return None
        r, w = os.pipe()
        p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                             pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        os.close(w)
        number = b""
        end = time.time() + 15
        while not number.endswith(b"\n") and time.time() < end:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        return ":" + number.decode().strip() if number.strip() else None

    def environment(self, run):
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "TZ")}
        env.update(HOME=self.root, XDG_RUNTIME_DIR=run, DBUS_SYSTEM_BUS_ADDRESS=self.bus,
                   DBUS_SESSION_BUS_ADDRESS="disabled:", KAL_SIMCABLE_DIR=self.cable_dir,
                   QT_ACCESSIBILITY="0", NO_AT_BRIDGE="1")
        if self.display:
            env.update(DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        else:
            env.update(QT_QPA_PLATFORM="offscreen")
        return env

    def program(self, argv, **extra_env):
        """Any other program, in the same environment as the monitor but
        without the simulated cable's library."""
        run = os.path.join(self.root, f"run-{len(self.procs)}")
        os.makedirs(run, mode=0o700)
        p = subprocess.Popen(argv, cwd=self.root, env=dict(self.environment(run), **extra_env),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def monitor(self, port, spy=False, **settings):
        """A program folder with kal_con and ZOZE.INI; started at once. Returns
        (process, moment just before the start, ui log path)."""
        name = f"prog-{port}-{len(self.procs)}"
        folder = os.path.join(self.root, name)
        run = os.path.join(self.root, name + "-run")
        os.makedirs(folder)
        os.makedirs(run, mode=0o700)
        shutil.copy2(KAL_CON, folder)
        with open(os.path.join(folder, "ZOZE.INI"), "wb") as f:
            f.write(settings_bytes(intCom=int(port[3:]), **settings))
        ui_log = os.path.join(self.root, name + "-ui.jsonl")
        env = dict(self.environment(run), LD_PRELOAD=SHIM)
        if spy:
            env.update(QT_PLUGIN_PATH=UISPY_DIR, QT_QPA_GENERIC_PLUGINS="kal_uispy", KAL_E2E_UI_LOG=ui_log)
        t0 = time.time()
        p = subprocess.Popen([os.path.join(folder, "kal_con")], cwd=self.root, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p, t0, ui_log

    def cable(self, port):
        c = simcable.Cable(self.cable_dir, port)
        c.reset()
        c.set_condition(1, "normal")
        return c

    def logind_calls(self, method):
        calls = []
        if os.path.exists(self.logind_log):
            with open(self.logind_log) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) >= 2 and parts[1] == method:
                        calls.append(float(parts[0]))
        return calls

    def end(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(5)

    def close(self):
        for p in reversed(self.procs):
            self.end(p)
        shutil.rmtree(self.root, ignore_errors=True)


def ui_events(path, event, name):
    out = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                try:
                    e = json.loads(line)
                except ValueError:
                    continue
                if e.get("event") == event and e.get("name") == name:
                    out.append(e)
    return out


def idle_levels_reached(cable, since, rts, dtr):
    """Moment of the last output change once RTS/DTR hold their idle levels."""
    s = cable.state()
    if (s["rts"], s["dtr"]) != (rts, dtr):
        return None
    changes = cable.output_changes(since=since)
    return changes[-1].t if changes else None


def bench_startup(world, runs):
    times, opens = [], []
    for i in range(runs):
        cable = world.cable("COM3")
        p, t0, _ = world.monitor("COM3")
        t_idle = wait_until(lambda: idle_levels_reached(cable, t0 - 1, 0, 1), 10, "the idle levels")
        t_open = [e.t for e in cable.events() if e.what.startswith("open (")][0]
        times.append((t_idle - t0) * 1000)
        opens.append((t_open - t0) * 1000)
        world.end(p)
    return times, opens


def tick_phase_ms(cable):
    """Where in each 500 ms the monitor wakes: its ticks read the lines."""
    first = cable.state()["last_read_ms"]
    return wait_until(lambda: (lambda t: t if t != first else None)(cable.state()["last_read_ms"]), 5,
                      "a status read") % 500


def bench_idle(world, seconds, also):
    """The hidden monitor on the simulated cable, the bare Qt program and the
    --also programs, all idling at the same time. The bare programs wake
    between the monitor's ticks: a process woken right after another one that
    ran the same Qt code finds it in the caches and pays less, so programs
    woken together would flatter each other."""
    cable = world.cable("COM4")
    p, t0, _ = world.monitor("COM4", intHintergrund=1)
    wait_until(lambda: idle_levels_reached(cable, t0 - 1, 0, 1), 10, "the idle levels")
    phase = tick_phase_ms(cable)
    subjects = [idle.Subject("kal_con", p, cable=cable),
                idle.Subject("bare Qt", world.program([BARE_QT, "--phase", str(phase + 167)]))]
    # The check of the cable's account: the bare program making the monitor's
    # reads through the cable, without the cable's share, against the bare one.
    check_cable = world.cable(CHECK_PORT)
    check = world.program([BARE_QT, "--phase", str(phase + 333), f"/dev/ttyS{int(CHECK_PORT[3:]) - 1}",
                           str(IDLE_READS_PER_TICK)], LD_PRELOAD=SHIM)
    subjects.append(idle.Subject("bare Qt + reads", check, cable=check_cable))
    for (name, command), port in zip(also, ALSO_PORTS):
        ref_cable = world.cable(port)
        proc = world.program(shlex.split(command.replace("{phase}", str(phase))), KAL_SIMCABLE_LIB=SHIM,
                             KAL_BENCH_PORT=port)
        subjects.append(idle.Subject(name, proc, cable=ref_cable, tree=True))
    time.sleep(3)  # start-up work is not idling
    try:
        return idle.measure(subjects, seconds, SLICE_S)
    finally:
        for s in subjects:
            s.end()


def idle_rows(results):
    """Target rows: the monitor's figures without the simulated cable's share
    against the bare Qt program's; the figures with the share for information."""
    mon, bare = results[0], results[1]
    rows = []
    for label, own, total, ref in (("whole window", "own", "cpu", "cpu"),
                                   (f"median of {SLICE_S} s slices", "own_median", "median", "median")):
        limit = bare[ref] * (1 + CPU_OVER_BARE)
        rows.append((f"idle CPU/min, {label}: kal_con w/o cable vs bare Qt",
                     f"{mon[own]:.1f} vs {bare[ref]:.1f} ms ({(mon[own] / bare[ref] - 1) * 100:+.0f} %)"
                     if bare[ref] else f"{mon[own]:.1f} vs 0 ms", f"<= {limit:.1f} ms (bare +10 %)",
                     mon[own] <= limit))
        rows.append(("  with the simulated cable's share (not judged)", f"{mon[total]:.1f} ms", "-", None))
    check = results[2]
    rows.append((f"  check: bare Qt + {check['reads_s']:.0f} reads/s w/o cable vs bare Qt",
                 f"{check['own_median']:.1f} vs {bare['median']:.1f} ms", "about equal", None))
    rows.append(("peak memory VmHWM: kal_con - bare Qt",
                 f"{mon['peak_mb'] - bare['peak_mb']:+.1f} MB", f"<= {MEMORY_OVER_BARE_MB:.0f} MB",
                 mon["peak_mb"] - bare["peak_mb"] <= MEMORY_OVER_BARE_MB))
    rows.append((f"idle CPU/min, kal_con w/o cable, median of {SLICE_S} s slices", f"{mon['own_median']:.1f} ms",
                 "<= 20 ms", mon["own_median"] <= 20))
    rows.append(("peak resident memory of kal_con (VmHWM)", f"{mon['peak_mb']:.1f} MB", "<= 30 MB",
                 mon["peak_mb"] <= 30))
    return rows


def bench_indicator(world, runs):
    """Mains failure (DCD drops) to chkNetz checked, on a visible monitor."""
    cable = world.cable("COM5")
    cable.trace_reads(True)
    p, t0, ui = world.monitor("COM5", spy=True, intHintergrund=0, intNetz_verz=600)
    wait_until(lambda: idle_levels_reached(cable, t0 - 1, 0, 1), 10, "the idle levels")
    wait_until(lambda: ui_events(ui, "check", "chkNetz"), 10, "the window")
    totals, processing = [], []
    for i in range(runs):
        time.sleep(0.5 + 0.37 * i % 1.0)  # a different phase against the poll each time
        before = len([e for e in ui_events(ui, "check", "chkNetz") if e["checked"]])
        cable.set_condition(1, "mains-failure")
        t_line = [e.t for e in cable.events() if "mains-failure" in e.what][-1]
        e = wait_until(lambda: (lambda c: c[before] if len(c) > before else None)(
            [x for x in ui_events(ui, "check", "chkNetz") if x["checked"]]), 5, "chkNetz")
        # The tick that checks chkNetz reads the lines just before.
        tick_read = max(t for t, cts, dcd in cable.reads() if t <= e["t"] and dcd == 0)
        totals.append((e["t"] - t_line) * 1000)
        processing.append((e["t"] - tick_read) * 1000)
        cable.set_condition(1, "normal")
        wait_until(lambda: not ui_events(ui, "check", "chkNetz")[-1]["checked"], 5, "chkNetz cleared")
    world.end(p)
    return totals, processing


def bench_countdown(runs):
    """runs: [(port, delay, pulse)], all at once, each in a world of its own so
    that every PowerOff in a mock's log belongs to one monitor."""
    started = []
    try:
        for port, delay, pulse in runs:
            world = World()
            cable = world.cable(port)
            p, t0, ui = world.monitor(port, spy=True, intHintergrund=0, intNetz_verz=delay, intShut_Puls=pulse)
            started.append((world, port, delay, pulse, cable, p, t0, ui))
        for world, port, delay, pulse, cable, p, t0, ui in started:
            wait_until(lambda: idle_levels_reached(cable, t0 - 1, 0, 1), 10, "the idle levels")
            wait_until(lambda: ui_events(ui, "text", "txtVerz"), 10, "the window")
        time.sleep(0.4)
        for world, port, delay, pulse, cable, p, t0, ui in started:
            cable.set_condition(1, "mains-failure")
        results = []
        for world, port, delay, pulse, cable, p, t0, ui in started:
            t_line = [e.t for e in cable.events() if "mains-failure" in e.what][-1]
            sig = wait_until(lambda: [e for e in cable.output_changes("RTS", t_line) if e.new == 1], delay + 10,
                             f"the signal on {port}")[0]
            # Counted ticks, from txtVerz showing delay-1 down to 1: tick k shows delay-1-k.
            ticks = [(delay - 1 - int(e["value"]), e["t"]) for e in ui_events(ui, "text", "txtVerz")
                     if e["t"] >= t_line and e["value"].isdigit() and 0 < int(e["value"]) < delay]
            results.append(dict(port=port, delay=delay, pulse=pulse, t_line=t_line, ticks=ticks, t_signal=sig.t))
        for r, (world, port, delay, pulse, cable, p, t0, ui) in zip(results, started):
            # The request is repeated every pulse on the same schedule; a few of
            # them show how much of a single lateness is the machine's jitter.
            want = 3 if pulse <= 10 else 2
            calls = wait_until(lambda: (lambda c: c if len(c) >= want else None)(world.logind_calls("PowerOff")),
                               want * pulse + 10, "PowerOff")
            world.end(p)
            asked = world.logind_calls("ListInhibitors")
            r["t_poweroff"] = calls[0]
            r["t_asked"] = asked[0]
            r["pulse_errors_ms"] = [((t - r["t_signal"]) - (k + 1) * pulse) * 1000 for k, t in enumerate(calls[:want])]
            ks = [k for k, _ in r["ticks"]]
            ts = [t for _, t in r["ticks"]]
            # Where the first counted tick lies on the 1 s grid the ticks keep, and
            # how far the grid itself runs fast or slow.
            r["t_first"] = statistics.mean(t - k for k, t in r["ticks"])
            r["jitter_ms"] = max(abs(t - r["t_first"] - k) for k, t in r["ticks"]) * 1000
            if len(ks) > 1:
                slope = statistics.linear_regression(ks, ts).slope
                r["drift_ms_per_min"] = (slope - 1.0) * 60 * 1000
            else:
                r["drift_ms_per_min"] = 0.0
            r["countdown_error_ms"] = ((r["t_signal"] - r["t_first"]) - (delay - 1)) * 1000
            r["line_to_signal_s"] = r["t_signal"] - r["t_line"]
            r["pulse_error_ms"] = ((r["t_poweroff"] - r["t_signal"]) - pulse) * 1000
            r["timer_error_ms"] = ((r["t_asked"] - r["t_signal"]) - pulse) * 1000
        return results
    finally:
        for world, *_ in started:
            world.close()


def nut_reference():
    """The --also entry of --nut; the packages are fetched here, before anything is measured."""
    if not OPTS.nut:
        return []
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
    os.environ.setdefault("KAL_BUILD_DIR", BUILD)
    import unittest
    import nut
    try:
        root = nut.fetch()
    except unittest.SkipTest as e:
        print(f"--nut left out: {e}", flush=True)
        return []
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "nutref.py")
    return [f"NUT genericups=/usr/bin/python3 {shlex.quote(script)} {shlex.quote(root)}"]


def parse_also(items):
    out = []
    for item in items:
        name, sep, command = item.partition("=")
        if not sep or not name or not command.strip():
            ARGS.error(f"--also expects NAME=COMMAND, not {item!r}")
        out.append((name, command))
    if len(out) > len(ALSO_PORTS):
        ARGS.error(f"at most {len(ALSO_PORTS)} --also programs")
    return out


def print_rows(rows):
    w = max(len(r[0]) for r in rows)
    print(f"{'figure':<{w}}  {'measured':>28}  {'target':<26} result")
    for name, value, target, ok in rows:
        result = "info" if ok is None else "pass" if ok else "FAIL"
        print(f"{name:<{w}}  {value:>28}  {target:<26} {result}")


def main():
    if not BUILD:
        ARGS.print_help()
        return 2
    also = parse_also(OPTS.also + nut_reference())
    runs = 3 if QUICK else 5
    idle_s = OPTS.idle_seconds or (30 if QUICK else 120)
    delays = [("COM6", 10, 3), ("COM7", 20 if QUICK else 60, 10 if QUICK else 30)]
    rows = []
    world = World()
    try:
        print(f"display: {'Xvfb ' + world.display if world.display else 'offscreen'}; "
              f"cable: simulated (LD_PRELOAD); logind: mock on a private bus; {'quick' if QUICK else 'full'} run; "
              f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs", flush=True)
        if not OPTS.idle_only:
            start_ms, open_ms = bench_startup(world, runs)
            print(f"start -> idle levels set, ms: {', '.join(f'{v:.0f}' for v in start_ms)} "
                  f"(port open at {', '.join(f'{v:.0f}' for v in open_ms)})", flush=True)
        print(f"idle, hidden monitor on the simulated cable beside a bare Qt Widgets program (timers 1000 and "
              f"500 ms, precise){' and ' + ', '.join(n for n, _ in also) if also else ''}, all at once for "
              f"{idle_s} s:", flush=True)
        idle_results = bench_idle(world, idle_s, also)
        idle.print_side_by_side(idle_results, SLICE_S)
        rows += idle_rows(idle_results)
        if not OPTS.idle_only:
            totals, processing = bench_indicator(world, runs)
            print(f"DCD drop -> chkNetz checked, ms: {', '.join(f'{v:.0f}' for v in totals)}; "
                  f"of which after the poll that saw it: {', '.join(f'{v:.1f}' for v in processing)}", flush=True)
            cd = bench_countdown(delays)
            for r in cd:
                print(f"delay {r['delay']} s: line -> signal {r['line_to_signal_s']:.3f} s; {len(r['ticks'])} "
                      f"counted ticks, tick jitter {r['jitter_ms']:.1f} ms, tick drift "
                      f"{r['drift_ms_per_min']:+.2f} ms/min; first counted tick -> signal "
                      f"{r['t_signal'] - r['t_first']:.3f} s (ideal {r['delay'] - 1}), error "
                      f"{r['countdown_error_ms']:+.1f} ms", flush=True)
                print(f"pulse {r['pulse']} s: signal -> PowerOff {r['t_poweroff'] - r['t_signal']:.3f} s, error "
                      f"{r['pulse_error_ms']:+.1f} ms (of which the monitor's timer {r['timer_error_ms']:+.1f} ms, "
                      f"the rest the mock's answer to ListInhibitors); repeated requests late by "
                      f"{', '.join(f'{v:+.0f}' for v in r['pulse_errors_ms'])} ms against signal + k x pulse",
                      flush=True)
    finally:
        world.close()

    if not OPTS.idle_only:
        rows += [
            (f"start -> port open, idle levels set (median of {runs})", f"{statistics.median(start_ms):.0f} ms",
             "<= 250 ms", statistics.median(start_ms) <= 250),
            (f"start -> port open, idle levels set (max of {runs})", f"{max(start_ms):.0f} ms", "<= 250 ms",
             max(start_ms) <= 250),
            (f"DCD drop -> chkNetz checked (max of {runs})", f"{max(totals):.0f} ms", "<= 1020 ms (1 poll + 20)",
             max(totals) <= 1020),
            ("  of which after the poll that saw it (max)", f"{max(processing):.1f} ms", "<= 20 ms",
             max(processing) <= 20),
        ]
        for r in cd:
            rows.append((f"countdown error, delay {r['delay']} s", f"{r['countdown_error_ms']:+.1f} ms",
                         "|e| <= 20 ms", abs(r["countdown_error_ms"]) <= 20))
        for r in cd:
            rows.append((f"pulse error, intShut_Puls {r['pulse']} s (first request)",
                         f"{r['pulse_error_ms']:+.1f} ms", "|e| <= 20 ms", abs(r["pulse_error_ms"]) <= 20))
            med = statistics.median(r["pulse_errors_ms"])
            rows.append((f"  median of {len(r['pulse_errors_ms'])} requests", f"{med:+.1f} ms", "|e| <= 20 ms",
                         abs(med) <= 20))
        growth = cd[1]["countdown_error_ms"] - cd[0]["countdown_error_ms"]
        rows.append((f"countdown error growth {cd[0]['delay']} -> {cd[1]['delay']} s", f"{growth:+.1f} ms",
                     "|g| <= 20 ms", abs(growth) <= 20))

    print()
    print_rows(rows)
    print("\n(idle: the simulated cable's library counts the CPU time of every status read it answers; "
          "\"w/o cable\" subtracts that, far more than a real port's read costs. The targets are judged on it: "
          "the bare Qt program reads no port, and the bare program with the same reads minus the same share "
          "shows what the share leaves out. CPU from /proc/<pid>/task/*/schedstat, sampled for all "
          "programs at the same moments; wake-ups are voluntary context switches of all threads)")
    if not OPTS.idle_only:
        print(f"(countdown error: signal-line change minus the first counted tick, minus delay-1 s; the first "
              f"counted tick is where txtVerz showed delay-1, placed on the 1 s grid fitted through every "
              f"counted tick; growth over {cd[1]['delay'] - cd[0]['delay']} s of extra delay; timestamps have "
              f"1 ms resolution)")
    return 0 if all(r[3] is not False for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
