"""Idle cost of programs measured side by side: CPU time, wake-ups and peak
memory from /proc, sampled at the same moments for every program, so that
whatever the machine does meanwhile hits all of them alike.

A program may read the simulated cable; the CPU time the cable's library
spends in its status reads (the port's shim_cpu_ns, counted by the library
itself) is then told apart from the program's own.
"""

import os
import signal
import statistics
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")


def _children_map():
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    return children


def process_tree(pid):
    """pid and all its descendants alive now."""
    children = _children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def _alive(pid):
    """True while pid runs (a zombie counts as ended)."""
    state = _read(f"/proc/{pid}/stat").rsplit(")", 1)[-1].split()[:1]
    return bool(state) and state[0] not in ("Z", "X")


def _threads(pid):
    try:
        return os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def cpu_ns(pid):
    """CPU time of all threads, from the scheduler's own nanosecond account."""
    total = 0
    for tid in _threads(pid):
        text = _read(f"/proc/{pid}/task/{tid}/schedstat")
        if text:
            total += int(text.split()[0])
    return total


def status_kb(pid, key, text=None):
    for line in (text if text is not None else _read(f"/proc/{pid}/status")).splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def wakeups(pid):
    """Voluntary context switches of all threads: each is a sleep, so each is
    followed by one wake-up."""
    return sum(status_kb(pid, "voluntary_ctxt_switches", _read(f"/proc/{pid}/task/{tid}/status"))
               for tid in _threads(pid))


def cpu_ticks(pid):
    """utime + stime from /proc/<pid>/stat, in clock ticks."""
    fields = _read(f"/proc/{pid}/stat").rsplit(")", 1)[-1].split()
    return int(fields[11]) + int(fields[12]) if len(fields) > 12 else 0


class Subject:
    """One program measured while idle: a process, or with tree=True the
    process and all its descendants (for a reference made of several daemons
    started in the foreground by one command). cable: a simcable.Cable whose
    status reads this program makes."""

    def __init__(self, name, proc, cable=None, tree=False):
        self.name, self.proc, self.cable, self.tree = name, proc, cable, tree

    def pids(self):
        return process_tree(self.proc.pid) if self.tree else [self.proc.pid]

    def alive(self):
        return self.proc.poll() is None

    def sample(self):
        pids = self.pids()
        s = dict(t=time.monotonic(), cpu_ns=sum(cpu_ns(p) for p in pids), wakeups=sum(wakeups(p) for p in pids),
                 ticks=sum(cpu_ticks(p) for p in pids), cable_ns=0, reads=0)
        if self.cable is not None:
            st = self.cable.state()
            s.update(cable_ns=st["shim_cpu_ns"], reads=st["reads"])
        return s

    def end(self, timeout=5):
        """SIGTERM to the process and, for a group, to every descendant found
        now (by PID); SIGKILL to whatever is left after the timeout."""
        pids = self.pids() if self.alive() else []
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            end = time.monotonic() + timeout
            while time.monotonic() < end and any(_alive(p) for p in pids):
                self.proc.poll()
                time.sleep(0.05)
            pids = [p for p in pids if _alive(p)]
            if not pids:
                break
        self.proc.poll()

    def peak_kb(self):
        """VmHWM; for a group the sum of its processes' peaks."""
        return sum(status_kb(p, "VmHWM") for p in self.pids())


def measure(subjects, seconds, slice_s=10):
    """Samples every subject at the start and after each slice; returns one
    result dict per subject (CPU as ms per minute)."""
    n = max(1, int(seconds // slice_s))
    samples = {s.name: [s.sample()] for s in subjects}
    t0 = time.monotonic()
    for i in range(1, n + 1):
        time.sleep(max(0.0, t0 + i * slice_s - time.monotonic()))
        for s in subjects:
            samples[s.name].append(s.sample())
    def per_min(a, b, key):
        return (b[key] - a[key]) / 1e6 * 60 / (b["t"] - a["t"])

    results = []
    for s in subjects:
        xs = samples[s.name]
        slices = [per_min(a, b, "cpu_ns") for a, b in zip(xs, xs[1:])]
        cable = [per_min(a, b, "cable_ns") for a, b in zip(xs, xs[1:])]
        own = [c - k for c, k in zip(slices, cable)]
        first, last = xs[0], xs[-1]
        span = last["t"] - first["t"]
        reads = last["reads"] - first["reads"]
        results.append(dict(
            name=s.name, span_s=span, slices=slices, own_slices=own,
            cpu=per_min(first, last, "cpu_ns"), median=statistics.median(slices),
            own=per_min(first, last, "cpu_ns") - per_min(first, last, "cable_ns"), own_median=statistics.median(own),
            ticks_ms=(last["ticks"] - first["ticks"]) * 1000 / CLK_TCK * 60 / span,
            wakeups_s=(last["wakeups"] - first["wakeups"]) / span, reads_s=reads / span,
            read_us=(last["cable_ns"] - first["cable_ns"]) / reads / 1000 if reads else 0.0,
            has_cable=s.cable is not None, peak_mb=s.peak_kb() / 1024, alive=s.alive()))
    return results


def print_side_by_side(results, slice_s):
    """One column per program; a program on the simulated cable gets a second
    column without the cable's share."""
    cols = []
    for r in results:
        cols.append((r["name"], r, False))
        if r["has_cable"]:
            cols.append((r["name"] + " w/o cable", r, True))
    rows = [
        ("CPU ms/min, whole window (schedstat)", lambda r, own: r["own"] if own else r["cpu"], "{:.1f}"),
        (f"CPU ms/min, median of {slice_s} s slices", lambda r, own: r["own_median"] if own else r["median"],
         "{:.1f}"),
        ("CPU ms/min, whole window (/proc stat ticks)", lambda r, own: None if own else r["ticks_ms"], "{:.0f}"),
        ("wake-ups per second", lambda r, own: None if own else r["wakeups_s"], "{:.2f}"),
        ("peak memory VmHWM, MB", lambda r, own: None if own else r["peak_mb"], "{:.1f}"),
        ("status reads per second", lambda r, own: None if own else r["reads_s"], "{:.1f}"),
        ("  CPU of one simulated read, us", lambda r, own: None if own or not r["reads_s"] else r["read_us"],
         "{:.1f}"),
    ]
    w = max(len(r[0]) for r in rows)
    cw = max(12, max(len(c[0]) for c in cols))
    print(f"{'':<{w}}  " + "  ".join(f"{c[0]:>{cw}}" for c in cols))
    for label, get, fmt in rows:
        cells = []
        for _, r, own in cols:
            v = get(r, own)
            cells.append(f"{'' if v is None else fmt.format(v):>{cw}}")
        print(f"{label:<{w}}  " + "  ".join(cells))
    for name, r, own in cols:
        vals = r["own_slices"] if own else r["slices"]
        print(f"  {slice_s} s slices, {name}: {' '.join(f'{v:.1f}' for v in vals)}")
    for r in results:
        if not r["alive"]:
            print(f"  note: {r['name']} ended during the window")
