"""Control tool of the simulated UPS cable.

Sets the inputs (CTS, DCD, DSR, RI) of a simulated port, makes it absent,
busy or failing its status reads, and shows the outputs (RTS, DTR, break) the
program under test drives, with the moment of every change. The state lives in
$KAL_SIMCABLE_DIR/COMn.state, shared with the LD_PRELOAD library
libkal_simcable.so; every change is appended to $KAL_SIMCABLE_DIR/COMn.log.
"""

import argparse
import fcntl
import os
import re
import sys
import time

FIRST_PORT, LAST_PORT = 2, 8

# (CTS, DCD) the UPS shows for each condition, per operating mode.
UPS_LINES = {
    1: {"normal": (1, 1), "mains-failure": (1, 0), "low-capacity": (0, 1), "both": (0, 0), "cable-pulled": (0, 0)},
    2: {"normal": (0, 0), "mains-failure": (1, 0), "low-capacity": (0, 1), "both": (1, 1), "cable-pulled": (1, 1)},
}

PORT_SWITCHES = {
    "absent": ("present", 0), "present": ("present", 1),
    "busy": ("busy", 1), "free": ("busy", 0),
    "status-fail": ("status_fail", 1), "status-ok": ("status_fail", 0),
}

DEFAULT_STATE = {
    "present": 1, "busy": 0, "status_fail": 0, "cts": 0, "dcd": 0, "dsr": 0, "ri": 0,
    "dtr": 0, "rts": 0, "brk": 0, "hupcl": 1, "excl": 0, "trace_reads": 0,
    "last_read_ms": 0, "reads": 0, "shim_cpu_ns": 0, "openers": "",
}

LINE_RE = re.compile(r"^(?P<t>\d+\.\d{3}) (?P<when>\S+ \S+) (?P<port>COM\d) (?P<what>.*) by (?P<prog>.*)\[(?P<pid>\d+)\]$")
OUTPUT_RE = re.compile(r"^(?P<line>RTS|DTR|BRK) (?P<old>[01])->(?P<new>[01]) via (?P<cause>.*)$")


class CableError(Exception):
    pass


def port_number(name):
    m = re.fullmatch(r"(?i)com(\d)", name.strip())
    if not m:
        raise CableError(f"{name!r} is not a port name; use COM2 .. COM8")
    n = int(m.group(1))
    if n == 1:
        raise CableError("COM1 is /dev/ttyS0, this machine's console: it is never simulated; use COM2 .. COM8")
    if not FIRST_PORT <= n <= LAST_PORT:
        raise CableError(f"COM{n} cannot be simulated; use COM2 .. COM8")
    return n


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def _stamp(t=None):
    t = time.time() if t is None else t
    ms = int(round(t * 1000))
    return f"{ms // 1000}.{ms % 1000:03d} {time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(ms // 1000))}.{ms % 1000:03d}"


class Event:
    """One line of the event log."""

    def __init__(self, t, port, what, prog, pid):
        self.t, self.port, self.what, self.prog, self.pid = t, port, what, prog, pid
        m = OUTPUT_RE.match(what)
        self.line = m.group("line") if m else None
        self.old = int(m.group("old")) if m else None
        self.new = int(m.group("new")) if m else None
        self.cause = m.group("cause") if m else None

    def __repr__(self):
        return f"Event({self.t:.3f}, {self.port}, {self.what!r}, {self.prog}[{self.pid}])"


class Cable:
    """One simulated port in one simulation folder."""

    def __init__(self, directory, port):
        self.dir = os.path.abspath(directory)
        self.num = port_number(port) if isinstance(port, str) else port
        if not FIRST_PORT <= self.num <= LAST_PORT:
            raise CableError(f"COM{self.num} cannot be simulated; use COM2 .. COM8")
        self.name = f"COM{self.num}"
        self.state_path = os.path.join(self.dir, f"{self.name}.state")
        self.log_path = os.path.join(self.dir, f"{self.name}.log")
        self.reads_path = os.path.join(self.dir, f"{self.name}.reads")

    # -- state file (the library holds the same lock while it reads or writes it)

    def _locked(self, change=None):
        os.makedirs(self.dir, exist_ok=True)
        fd = os.open(self.state_path, os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            raw = os.pread(fd, 65536, 0).decode()
            state = dict(DEFAULT_STATE)
            for line in raw.splitlines():
                key, _, value = line.partition("=")
                if key in state:
                    state[key] = value if key == "openers" else int(value or 0)
            if change is not None or not raw:
                if change is not None:
                    change(state)
                text = "".join(f"{k}={v}\n" for k, v in state.items()).encode()
                os.pwrite(fd, text, 0)
                os.ftruncate(fd, len(text))
            return state
        finally:
            fcntl.flock(fd, fcntl.LOCK_UN)
            os.close(fd)

    def state(self):
        if not self.exists():
            return dict(DEFAULT_STATE, present=0)  # never set up: the port does not exist
        return self._locked()

    def reap(self):
        """What the kernel does for a program that ended without closing the
        port (killed): the last close drops DTR and RTS when HUPCL is set."""
        def apply(s):
            pids = [int(p) for p in str(s["openers"]).split(",") if p.strip()]
            alive = [p for p in pids if _alive(p)]
            if len(alive) == len(pids):
                return
            for p in set(pids) - set(alive):
                self.log(f"opener {p} gone without closing (noticed now)")
            s["openers"] = ",".join(map(str, alive))
            if not alive:
                lines = (("dtr", "rts") if s["hupcl"] else ()) + ("brk",)
                for k in lines:
                    if s[k]:
                        why = "last close with HUPCL" if k != "brk" else "last close"
                        self.log(f"{k.upper()} 1->0 via {why}")
                        s[k] = 0
                s["excl"] = 0
        if self.exists():
            self._locked(apply)

    def exists(self):
        return os.path.exists(self.state_path)

    def log(self, what):
        with open(self.log_path, "a") as f:
            f.write(f"{_stamp()} {self.name} {what} by simcable[{os.getpid()}]\n")

    def set_inputs(self, note="", **levels):
        bad = set(levels) - {"cts", "dcd", "dsr", "ri"}
        if bad:
            raise CableError(f"unknown input(s) {', '.join(sorted(bad))}; inputs are cts, dcd, dsr, ri")
        changed = []

        def apply(s):
            for k, v in levels.items():
                v = 1 if int(v) else 0
                if s[k] != v:
                    changed.append(f"{k.upper()} {s[k]}->{v}")
                s[k] = v
            levels_now = " ".join(f"{k.upper()}={s[k]}" for k in ("cts", "dcd", "dsr", "ri"))
            self.log(f"inputs {levels_now}{' (' + note + ')' if note else ''}")

        self._locked(apply)
        return changed

    def set_condition(self, mode, condition):
        if mode not in UPS_LINES:
            raise CableError("the operating mode is 1 or 2")
        if condition not in UPS_LINES[mode]:
            raise CableError(f"unknown condition {condition!r}; one of {', '.join(UPS_LINES[mode])}")
        cts, dcd = UPS_LINES[mode][condition]
        return self.set_inputs(note=f"mode {mode}: {condition}", cts=cts, dcd=dcd)

    def switch(self, what):
        key, value = PORT_SWITCHES[what]
        self._locked(lambda s: s.__setitem__(key, value))
        self.log(f"port {what}")

    def trace_reads(self, on):
        if on and os.path.exists(self.reads_path):
            os.unlink(self.reads_path)
        self._locked(lambda s: s.__setitem__("trace_reads", 1 if on else 0))

    def reset(self):
        for p in (self.state_path, self.log_path, self.reads_path):
            if os.path.exists(p):
                os.unlink(p)
        self._locked()

    # -- what happened

    def events(self, since=0.0):
        """Logged events from `since` on (the log keeps whole milliseconds)."""
        if not os.path.exists(self.log_path):
            return []
        out = []
        with open(self.log_path) as f:
            for line in f:
                m = LINE_RE.match(line.rstrip("\n"))
                if m:
                    out.append(Event(float(m.group("t")), m.group("port"), m.group("what"), m.group("prog"),
                                     int(m.group("pid"))))
        return [e for e in out if e.t > since - 0.001]

    def output_changes(self, line=None, since=0.0):
        return [e for e in self.events(since) if e.line and (line is None or e.line == line)]

    def reads(self):
        """Traced status reads: (time in s, cts, dcd) or (time, None, None) for a failed read."""
        if not os.path.exists(self.reads_path):
            return []
        out = []
        with open(self.reads_path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2 and parts[1] == "failed":
                    out.append((int(parts[0]) / 1000.0, None, None))
                elif len(parts) == 3:
                    out.append((int(parts[0]) / 1000.0, int(parts[1][4:]), int(parts[2][4:])))
        return out


def describe(cable):
    cable.reap()
    s = cable.state()
    if not cable.exists():
        return f"{cable.name} (simulated /dev/ttyS{cable.num - 1}): not set up, so it does not exist; " \
               f"set it up with: simcable {cable.name} --mode 1 normal"
    flags = ["present" if s["present"] else "ABSENT (open fails: no such device)"]
    if s["busy"]:
        flags.append("BUSY (open fails: device busy)")
    if s["status_fail"]:
        flags.append("STATUS READS FAIL")
    meanings = []
    for mode, table in UPS_LINES.items():
        names = [c for c, lv in table.items() if lv == (s["cts"], s["dcd"]) and c != "cable-pulled"]
        meanings.append(f"mode {mode}: {names[0] if names else '?'}")
    openers = s["openers"] or "nobody"
    return (f"{cable.name} (simulated /dev/ttyS{cable.num - 1}): {', '.join(flags)}\n"
            f"  inputs : CTS={s['cts']} DCD={s['dcd']} DSR={s['dsr']} RI={s['ri']}   ({'; '.join(meanings)})\n"
            f"  outputs: RTS={s['rts']} DTR={s['dtr']} BRK={s['brk']}\n"
            f"  open by: {openers}{' (exclusive)' if s['excl'] else ''}; HUPCL {'set' if s['hupcl'] else 'clear'}")


def _print_log(cable, outputs_only, start=0, follow=False):
    pos = start
    try:
        while True:
            if os.path.exists(cable.log_path):
                with open(cable.log_path) as f:
                    f.seek(pos)
                    chunk = f.read()
                    pos = f.tell()
                for line in chunk.splitlines():
                    m = LINE_RE.match(line)
                    if not m:
                        continue
                    what = m.group("what")
                    if outputs_only and not OUTPUT_RE.match(what):
                        continue
                    marker = ">>" if OUTPUT_RE.match(what) else "  "
                    print(f"{m.group('when')} {marker} {what}   [{m.group('prog')} {m.group('pid')}]", flush=True)
            if not follow:
                return
            time.sleep(0.1)
    except KeyboardInterrupt:
        pass


def shim_path():
    here = os.path.dirname(os.path.realpath(__file__))
    return os.path.join(here, "libkal_simcable.so")


def main(argv=None):
    p = argparse.ArgumentParser(
        prog="simcable",
        description="Simulated UPS cable on COM2..COM8 (/dev/ttyS1..7) for programs started with "
                    "LD_PRELOAD=libkal_simcable.so and KAL_SIMCABLE_DIR set.",
        epilog="examples:\n"
               "  simcable COM3 --mode 1 mains-failure     # UPS: mains failed (mode 1: DCD off)\n"
               "  simcable COM3 --mode 1 normal            # UPS: all well again\n"
               "  simcable COM3 set cts=1 dcd=0            # raw input levels\n"
               "  simcable COM3 absent | present | busy | free | status-fail | status-ok\n"
               "  simcable COM3 show                       # current levels\n"
               "  simcable COM3 log | watch                # changes with their moment (watch follows)\n"
               "  eval \"$(simcable env)\"                   # LD_PRELOAD and KAL_SIMCABLE_DIR for this shell",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--dir", default=os.environ.get("KAL_SIMCABLE_DIR"),
                   help="simulation folder (default: $KAL_SIMCABLE_DIR)")
    p.add_argument("port", help="COM2 .. COM8, or 'env'")
    p.add_argument("--mode", type=int, choices=(1, 2), help="operating mode for a UPS condition")
    p.add_argument("--outputs", action="store_true", help="log/watch: only the output lines")
    p.add_argument("command", nargs="*",
                   help="normal | mains-failure | low-capacity | both | cable-pulled (with --mode); "
                        "set LINE=0|1 ...; absent | present | busy | free | status-fail | status-ok; "
                        "show; log; watch; trace-reads on|off; reset")
    args = p.parse_intermixed_args(argv)
    try:
        if not args.dir:
            raise CableError("no simulation folder: set KAL_SIMCABLE_DIR or pass --dir")
        if args.port == "env":
            print(f"export KAL_SIMCABLE_DIR={os.path.abspath(args.dir)}")
            print(f"export LD_PRELOAD={shim_path()}")
            return 0
        cable = Cable(args.dir, args.port)
        cmd = args.command
        if args.mode is not None:
            if len(cmd) != 1:
                raise CableError("--mode takes one condition: " + " | ".join(UPS_LINES[args.mode]))
            changed = cable.set_condition(args.mode, cmd[0])
            print(f"{cable.name}: {cmd[0]} (mode {args.mode}): {', '.join(changed) or 'no change'}")
            return 0
        if not cmd:
            cmd = ["show"]
        verb, rest = cmd[0], cmd[1:]
        if verb == "set":
            levels = {}
            for item in rest:
                k, sep, v = item.partition("=")
                if not sep or v not in ("0", "1"):
                    raise CableError(f"{item!r}: write LINE=0 or LINE=1")
                levels[k.lower()] = int(v)
            if not levels:
                raise CableError("set needs LINE=0|1, e.g. set cts=1 dcd=0")
            changed = cable.set_inputs(**levels)
            print(f"{cable.name}: {', '.join(changed) or 'no change'}")
        elif verb in PORT_SWITCHES:
            cable.switch(verb)
            print(f"{cable.name}: {verb}")
        elif verb == "show":
            print(describe(cable))
        elif verb in ("log", "watch"):
            outputs_only = args.outputs
            if verb == "watch":
                print(describe(cable), flush=True)
                start = os.path.getsize(cable.log_path) if os.path.exists(cable.log_path) else 0
                print("-- following changes (Ctrl+C ends) --", flush=True)
                _print_log(cable, outputs_only, start, follow=True)
            else:
                _print_log(cable, outputs_only)
        elif verb == "trace-reads" and rest in (["on"], ["off"]):
            cable.trace_reads(rest[0] == "on")
        elif verb == "reset":
            cable.reset()
        else:
            raise CableError(f"unknown command {' '.join(cmd)!r}; see simcable --help")
    except CableError as e:
        print(f"simcable: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
