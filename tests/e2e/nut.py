"""Network UPS Tools for the end-to-end tests, never installed.

Debian's packages are fetched once with `apt-get download` into a cache
($KAL_NUT_CACHE, else $XDG_CACHE_HOME/kal-e2e-nut) and unpacked there with
`dpkg-deb -x`. dummy-ups, upsd and one upsmon secondary then run from the
cache with every path (configuration, sockets, PID files) in a scratch folder
on tmpfs and upsd on loopback. Tests run as root here and in CI, where the
programs would want the user "nut" that does not exist: they run as "nobody"
through setpriv instead, with "-u nobody" so they do not look for "nut".
No NUT program is ever started with -k or -K; shutdown and notify commands
are scripts that only log.
"""

import fcntl
import glob
import grp
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import unittest

from harness import wait_until

PACKAGES = ["nut-server", "nut-client"]
VERSION = "2.8.0"
UPS = "kal"

# The configuration examples the README walks a user through, used as they stand
# except for paths, the address and the timers below.
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "nut")
EXAMPLE_STATE_FILE = "/run/kal-nut/kal.dev"
EXAMPLE_SERVER = "192.168.1.10"
NOTIFY_TYPES = ["ONLINE", "ONBATT", "LOWBATT", "FSD", "COMMOK", "COMMBAD", "SHUTDOWN", "NOCOMM"]
FINALDELAY = 5


def cache_dir():
    explicit = os.environ.get("KAL_NUT_CACHE")
    if explicit:
        return explicit
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "kal-e2e-nut")


def _skip(why):
    raise unittest.SkipTest(f"Network UPS Tools {VERSION} not available, test skipped: {why}")


def _installed(names):
    q = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${db:Status-Status}\n", *names],
                       capture_output=True, text=True)
    return {line.split()[0] for line in q.stdout.splitlines() if line.endswith(" installed")}


def _missing_libraries():
    """The library packages the NUT programs load that this machine lacks,
    following library dependencies only (no tools, no init scripts)."""
    missing, seen, todo = [], set(PACKAGES), list(PACKAGES)
    while todo:
        r = subprocess.run(["apt-cache", "depends", "--no-recommends", "--no-suggests", "--no-conflicts",
                            "--no-breaks", "--no-replaces", "--no-enhances", *todo],
                           capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            _skip(f"apt-cache depends failed: {' '.join(r.stderr.strip().splitlines()[-1:])}")
        libs = {line.split(":", 1)[1].strip() for line in r.stdout.splitlines()
                if line.strip().startswith(("Depends:", "PreDepends:"))}
        libs = {n for n in libs if n.startswith("lib") and n not in seen}
        seen |= libs
        todo = sorted(libs - _installed(libs))
        missing += todo
    return missing


def fetch():
    """The folder the packages are unpacked into; skips the test when they
    cannot be fetched."""
    cache = cache_dir()
    root = os.path.join(cache, "root")
    done = os.path.join(cache, "complete")
    try:
        os.makedirs(cache, exist_ok=True)
    except OSError as e:
        _skip(f"cache folder {cache}: {e}")
    if not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
        _skip("apt-get or dpkg-deb is missing")
    with open(os.path.join(cache, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(done):
            debs = os.path.join(cache, "debs")
            shutil.rmtree(debs, ignore_errors=True)
            os.makedirs(debs)
            wanted = PACKAGES + _missing_libraries()
            try:
                r = subprocess.run(["apt-get", "download", *wanted], cwd=debs, capture_output=True, text=True,
                                   timeout=300)
            except subprocess.TimeoutExpired:
                _skip("apt-get download took more than 5 minutes")
            if r.returncode != 0:
                lines = [ln for ln in r.stderr.splitlines() if ln.startswith("E:")] or r.stderr.splitlines()[-1:]
                _skip(f"apt-get download {' '.join(wanted)} failed: {' '.join(lines)}")
            unpacked = root + ".new"
            shutil.rmtree(unpacked, ignore_errors=True)
            for deb in sorted(glob.glob(os.path.join(debs, "*.deb"))):
                subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True, timeout=120)
            shutil.rmtree(root, ignore_errors=True)
            os.rename(unpacked, root)
            with open(done, "w") as f:
                f.write(" ".join(wanted) + "\n")
    return root


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nut:
    """dummy-ups reading the state file kal_con writes, upsd serving it on
    loopback, and one upsmon secondary following it, in a folder on tmpfs."""

    def __init__(self, world):
        self.world = world
        self.as_root = os.geteuid() == 0
        # kal_con writes the state file only into memory.
        if not os.access("/dev/shm", os.W_OK):
            _skip("no writable tmpfs at /dev/shm for the state file")
        self.root = tempfile.mkdtemp(prefix="kal-e2e-nut-", dir="/dev/shm")
        os.chmod(self.root, 0o755)
        world.test.addCleanup(shutil.rmtree, self.root, True)
        self.dist = self._copy_programs(fetch())
        self.env = self._env()
        version = self._run([self._prog("upsd"), "-V"]).stdout
        if VERSION not in version:
            _skip(f"the packages hold another version: {version.strip()}")
        for prog in ("upsd", "upsmon", "dummy-ups"):
            ldd = subprocess.run(["ldd", self._prog(prog)], env=self.env, capture_output=True, text=True)
            if "not found" in ldd.stdout:
                _skip(f"{prog} lacks libraries: {ldd.stdout.strip()}")

        if self.as_root:
            if not shutil.which("setpriv"):
                raise AssertionError("setpriv (util-linux) is needed to run NUT as nobody")
            self.user, self.group = "nobody", "nogroup"
        else:
            self.user = pwd.getpwuid(os.getuid()).pw_name
            self.group = grp.getgrgid(os.getgid()).gr_name
        self.uid = pwd.getpwnam(self.user).pw_uid
        self.gid = grp.getgrnam(self.group).gr_gid
        self.conf = self._mkdir("conf", 0o755)
        self.sockets = self._mkdir("state", 0o700, owner=self.uid)
        self.bin = self._mkdir("bin", 0o755)
        self.log = os.path.join(self._mkdir("log", 0o777), "upsmon.log")
        # What the tmpfiles.d line makes on the monitor's PC: the desktop
        # user's folder, in the driver's group, set-group-ID.
        self.data = self._mkdir("data", 0o2750, group=self.gid)
        self.state_file = os.path.join(self.data, "kal.dev")
        self.port = _free_port()
        self.server = f"127.0.0.1:{self.port}"
        self._write_config()

    # -- set-up

    def _copy_programs(self, unpacked):
        """The programs and libraries, where nobody may read them (a cache
        under root's home is closed to it)."""
        dist = os.path.join(self.root, "dist")
        for folder in ("lib/x86_64-linux-gnu", "usr/lib/x86_64-linux-gnu"):
            if os.path.isdir(os.path.join(unpacked, folder)):
                shutil.copytree(os.path.join(unpacked, folder), os.path.join(dist, folder), symlinks=True)
        for prog in ("lib/nut/dummy-ups", "lib/nut/upsd", "lib/nut/upsmon", "bin/upsc"):
            os.makedirs(os.path.dirname(os.path.join(dist, prog)), exist_ok=True)
            shutil.copy2(os.path.join(unpacked, prog), os.path.join(dist, prog))
        subprocess.run(["chmod", "-R", "a+rX", dist], check=True)
        return dist

    def _prog(self, name):
        for folder in ("lib/nut", "bin", "sbin"):
            path = os.path.join(self.dist, folder, name)
            if os.path.isfile(path) and os.access(path, os.X_OK):
                return path
        raise AssertionError(f"{name} not in the unpacked packages")

    def _env(self):
        libs = [os.path.join(self.dist, d) for d in ("lib/x86_64-linux-gnu", "usr/lib/x86_64-linux-gnu")]
        return {"PATH": os.path.join(self.dist, "bin") + ":/usr/bin:/bin", "LD_LIBRARY_PATH": ":".join(libs),
                "LANG": "C.UTF-8"}

    def _mkdir(self, name, mode, owner=None, group=None):
        path = os.path.join(self.root, name)
        os.mkdir(path)
        if self.as_root and (owner is not None or group is not None):
            os.chown(path, -1 if owner is None else owner, -1 if group is None else group)
        os.chmod(path, mode)
        return path

    def _write(self, path, text, mode=0o644):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)

    def _example(self, name):
        with open(os.path.join(EXAMPLES, name)) as f:
            return f.read()

    def _write_config(self):
        self._write(os.path.join(self.conf, "ups.conf"),
                    self._example("monitor-pc/ups.conf").replace(EXAMPLE_STATE_FILE, self.state_file))
        self._write(os.path.join(self.conf, "upsd.users"), self._example("monitor-pc/upsd.users"))
        self._write(os.path.join(self.conf, "upsd.conf"), f"LISTEN 127.0.0.1 {self.port}\n")
        # upsmon asks every second instead of every 5 s: it only sees changes
        # sooner. Its own wait before the shutdown command (FINALDELAY) and its
        # DEADTIME and HOSTSYNC keep their defaults.
        lines = []
        for line in self._example("other-machine/upsmon.conf").splitlines():
            if line.startswith("MONITOR "):
                line = line.replace(EXAMPLE_SERVER, self.server)
            elif line.startswith("SHUTDOWNCMD "):
                line = f'SHUTDOWNCMD "{self.bin}/shutdown-cmd"'
            elif line.startswith(("POLLFREQ ", "POLLFREQALERT ")):
                line = line.split()[0] + " 1"
            elif line.startswith("FINALDELAY "):
                assert int(line.split()[1]) == FINALDELAY
            lines.append(line)
        lines += [f'NOTIFYCMD "{self.bin}/notify-cmd"', f"POWERDOWNFLAG {self.root}/killpower"]
        lines += [f"NOTIFYFLAG {t} SYSLOG+EXEC" for t in NOTIFY_TYPES]
        self._write(os.path.join(self.conf, "upsmon.conf"), "\n".join(lines) + "\n")
        self._write(os.path.join(self.bin, "notify-cmd"),
                    f'#!/bin/sh\necho "$(date +%s.%N) $NOTIFYTYPE $*" >> {self.log}\n', 0o755)
        self._write(os.path.join(self.bin, "shutdown-cmd"),
                    f'#!/bin/sh\necho "$(date +%s.%N) SHUTDOWNCMD" >> {self.log}\n', 0o755)

    def write_nut_ini(self, lead, state_file=None):
        """NUT.INI beside ZOZE.INI in the world's program folder."""
        with open(os.path.join(self.world.prog_dir, "NUT.INI"), "w") as f:
            f.write(f"[Bridge]\nStateFile={state_file or self.state_file}\nLeadSeconds={lead}\n")

    # -- running

    def _run(self, argv, **kw):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=20, **kw)

    def _start(self, name, *args):
        argv = [self._prog(name), "-F", "-u", self.user, *args]
        if self.as_root:
            argv = ["setpriv", f"--reuid={self.user}", f"--regid={self.group}", "--clear-groups", *argv]
        env = dict(self.env, NUT_CONFPATH=self.conf, NUT_STATEPATH=self.sockets, NUT_ALTPIDPATH=self.sockets)
        out = open(os.path.join(self.root, f"{name}.out"), "ab")
        proc = self.world._spawn(argv, env=env, stdout=out, stderr=subprocess.STDOUT, cwd=self.root)
        out.close()
        return proc

    def start_driver(self):
        return self._start("dummy-ups", "-a", UPS)

    def start_server(self):
        """upsd, serving whatever the driver says (or that it is not connected)."""
        self._start("upsd")
        wait_until(lambda: self.status() not in (None, "WAIT"), 10, what="upsd to answer")

    def start(self):
        """The driver, upsd and the secondary; returns once the secondary is logged in."""
        self.start_driver()
        wait_until(lambda: glob.glob(os.path.join(self.sockets, "dummy-ups-*")), 10, what="the driver's socket")
        self.start_server()
        wait_until(lambda: self.file() == f"ups.status: {self.status()}\n", 10, interval=0.1,
                   what="upsd to serve the state file")
        self._start("upsmon", "-p")
        wait_until(lambda: self.upsc("-c", f"{UPS}@{self.server}")[1].strip(), 15,
                   what="the upsmon secondary to log in")

    def upsc(self, *args):
        r = self._run(["upsc", *args])
        return r.returncode, r.stdout, r.stderr

    def status(self):
        """ups.status as upsd serves it, or upsc's error ("Driver not connected")."""
        rc, out, err = self.upsc(f"{UPS}@{self.server}", "ups.status")
        if rc == 0:
            return out.strip()
        errors = [ln[7:] for ln in err.splitlines() if ln.startswith("Error: ")]
        return errors[0] if errors else None

    def file(self):
        try:
            with open(self.state_file) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def events(self, since=0.0):
        """(moment, kind, text) of what the secondary's notify and shutdown commands logged."""
        out = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                for line in f:
                    parts = line.rstrip("\n").split(" ", 2)
                    if len(parts) >= 2 and float(parts[0]) >= since:
                        out.append((float(parts[0]), parts[1], parts[2] if len(parts) > 2 else ""))
        return sorted(out)

    def wait_event(self, kind, since, timeout):
        return wait_until(lambda: next((e for e in self.events(since) if e[1] == kind), None), timeout,
                          what=f"the secondary's {kind}")

    def run_check(self, *args):
        """kal_nutcheck from the program folder, as the desktop user runs it."""
        env = dict(self.env, XDG_RUNTIME_DIR=self.world.runtime_dir, HOME=self.world.home)
        r = subprocess.run([os.path.join(self.world.prog_dir, "kal_nutcheck"), "--server", self.server,
                            "--benutzer", self.user, *args], env=env, capture_output=True, text=True, timeout=60)
        return r.returncode, r.stdout + r.stderr
