"""kal_con's close channel end to end: the real monitor (and kal_ini) under
Xvfb on the simulated cable. A close request or a signal ends the monitor at
any moment, a restarted monitor takes the channel over, other users' folders
and listeners are never trusted, and silent connections cannot take the
channel down."""

import os
import resource
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from harness import Scenario, wait_until

NOBODY = 65534

# Centre of "Übernehmen" (cmdUeber) in kal_ini's main form, from its position in twips.
APPLY_BUTTON = ((4020 + 1215 // 2) // 15, (4320 + 495 // 2) // 15)

# A listener that is no monitor: says "ready", then logs every connection
# and every byte that arrives, for as long as it runs.
FOREIGN_LISTENER = r"""
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
s.listen(16)
s.settimeout(0.1)
print("ready", flush=True)
conns = []
while True:
    try:
        c, _ = s.accept()
        c.setblocking(False)
        conns.append(c)
        print("connection", flush=True)
    except socket.timeout:
        pass
    for c in list(conns):
        try:
            data = c.recv(100)
        except BlockingIOError:
            continue
        if data:
            print("received " + data.hex(), flush=True)
        else:
            conns.remove(c)
            c.close()
"""


def listener_pid(path):
    """PID of the process listening at path, or None when nobody answers."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(0.5)
    try:
        s.connect(path)
        pid, _, _ = struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")))
        return pid
    except OSError:
        return None
    finally:
        s.close()


class ChannelScenario(Scenario):
    def socket_path(self):
        return os.path.join(self.world.runtime_dir, "kal_con.sock")

    def start_quiet_monitor(self, env=None, preexec_fn=None):
        """kal_con on COM3 in mode 1, all well, its port open."""
        cable = self.world.cable("COM3")
        cable.set_condition(1, "normal")
        self.world.write_settings(intCom=3)
        t0 = time.time()
        proc = self.world.start("kal_con", env=env, preexec_fn=preexec_fn)
        wait_until(lambda: [e for e in cable.events(t0) if e.what.startswith("open (") and e.pid == proc.pid], 10,
                   what="kal_con to open COM3")
        return proc

    def apply_in_kal_ini(self, env=None):
        """Applies kal_ini's settings unchanged: it closes the monitor and starts a new one."""
        ini = self.world.start("kal_ini", env=env)
        win = wait_until(lambda: self.world.ui("window", name="Haupt", pid=ini.pid), 10, what="kal_ini's form")[0]
        time.sleep(0.3)
        self.world.click(win["window"], *APPLY_BUTTON)
        self.assertEqual(ini.wait(5), 0)

    def restarted_monitor(self, old_pid=None):
        return wait_until(lambda: [p for p in self.world.programs_running("kal_con") if p != old_pid], 5,
                          what="the restarted kal_con")[0]

    def wait_gone(self, pid):
        wait_until(lambda: pid not in self.world.programs_running("kal_con"), 5, what=f"kal_con {pid} to end")

    def need_another_user(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run a listener as another user")
        if not shutil.which("setpriv"):
            self.skipTest("setpriv (util-linux) is missing")

    def other_users_folder(self):
        """A private folder of user nobody, outside the world (whose root nobody cannot enter)."""
        folder = tempfile.mkdtemp(prefix="kal-e2e-other-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.chown(folder, NOBODY, NOBODY)
        os.chmod(folder, 0o700)
        return folder

    def foreign_listener(self, folder):
        """Another user's listener at folder/kal_con.sock; returns its path and the log of what it got."""
        path = os.path.join(folder, "kal_con.sock")
        log = os.path.join(self.world.root, f"foreign-listener-{len(os.listdir(self.world.root))}.log")
        with open(log, "wb") as out:
            proc = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                                     "/usr/bin/python3", "-c", FOREIGN_LISTENER, path],
                                    stdout=out, stderr=subprocess.STDOUT)

        def end():
            proc.kill()
            proc.wait(5)
        self.addCleanup(end)
        wait_until(lambda: "ready" in self.read(log), 5, what="the other user's listener")
        return path, log

    def private_tmpdir(self):
        """A temporary folder of the world's own, for the monitor's fallback folder."""
        path = os.path.join(self.world.root, "tmp")
        os.makedirs(path, exist_ok=True)
        return path

    @staticmethod
    def read(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()


class ClosedDuringTheStartUpBox(ChannelScenario):
    def test_a_close_request_or_sigterm_while_the_settings_box_is_open_ends_the_monitor(self):
        # Unreadable settings: Form_Load shows a box before the main loop runs.
        os.mkdir(os.path.join(self.world.prog_dir, "ZOZE.INI"))
        for how in ("close request", "SIGTERM"):
            with self.subTest(closed_by=how):
                t0 = time.time()
                proc = self.world.start("kal_con")
                box = self.world.wait_box(since=t0, pid=proc.pid, timeout=5)
                self.assertEqual(box["title"], "kal_con")
                wait_until(lambda: listener_pid(self.socket_path()) == proc.pid, 3, what="the close channel")
                if how == "SIGTERM":
                    proc.send_signal(signal.SIGTERM)
                else:
                    self.world.request_close()
                self.assertEqual(proc.wait(5), 0)
                # It ended without showing its form, and took its socket along.
                self.assertEqual(self.world.ui("window", t0, pid=proc.pid), [])
                self.assertFalse(os.path.exists(self.socket_path()))


class RestartWhileClosing(ChannelScenario):
    def test_a_monitor_started_while_the_old_one_still_closes_takes_the_channel_over(self):
        old = self.start_quiet_monitor()
        # The old monitor is slow to close: frozen, it still holds the socket
        # when kal_ini starts the new one a second after the request.
        os.kill(old.pid, signal.SIGSTOP)
        self.addCleanup(lambda: old.poll() is None and os.kill(old.pid, signal.SIGCONT))
        self.world.request_close()
        time.sleep(1.0)
        t0 = time.time()
        new = self.world.start("kal_con")
        time.sleep(0.5)
        self.assertEqual(listener_pid(self.socket_path()), old.pid)
        os.kill(old.pid, signal.SIGCONT)
        self.assertEqual(old.wait(5), 0)

        wait_until(lambda: listener_pid(self.socket_path()) == new.pid, 5, what="the new monitor to take the channel")
        cable = self.world.cable("COM3")
        wait_until(lambda: [e for e in cable.events(t0) if e.what.startswith("open (") and e.pid == new.pid], 5,
                   what="the new monitor to open COM3")
        # The next apply closes it.
        self.world.request_close()
        self.assertEqual(new.wait(5), 0)


class ChannelTrust(ChannelScenario):
    def test_a_runtime_folder_of_another_user_is_not_used(self):
        self.need_another_user()
        other = self.other_users_folder()
        _, log = self.foreign_listener(other)
        env = dict(XDG_RUNTIME_DIR=other, TMPDIR=self.private_tmpdir())
        own = os.path.join(env["TMPDIR"], "kal_con-0", "kal_con.sock")

        old = self.start_quiet_monitor(env=env)
        wait_until(lambda: listener_pid(own) == old.pid, 5, what="the monitor to listen in its own private folder")
        self.apply_in_kal_ini(env)
        self.assertEqual(old.wait(5), 0)
        new = self.restarted_monitor(old.pid)
        wait_until(lambda: listener_pid(own) == new, 5, what="the restarted monitor to listen")
        # Neither program went near the other user's listener.
        self.assertEqual(self.read(log).split(), ["ready"])

    def test_a_listener_of_another_user_is_told_nothing_and_loses_the_name(self):
        self.need_another_user()
        path, log = self.foreign_listener(self.other_users_folder())
        # Only root can put it there: into the user's own runtime folder.
        os.rename(path, self.socket_path())
        self.world.cable("COM3").set_condition(1, "normal")
        self.world.write_settings(intCom=3)

        self.apply_in_kal_ini()
        new = self.restarted_monitor()
        wait_until(lambda: listener_pid(self.socket_path()) == new, 5, what="the new monitor to take the name")
        heard = self.read(log)
        self.assertIn("connection", heard)  # kal_ini looked who listens ...
        self.assertNotIn("received", heard)  # ... and sent nothing
        self.world.request_close()
        self.wait_gone(new)

    def test_a_monitor_that_cannot_set_up_its_channel_says_so_and_keeps_watching(self):
        self.need_another_user()
        tmp = self.private_tmpdir()
        squatted = os.path.join(tmp, "kal_con-0")
        os.mkdir(squatted, 0o777)
        os.chown(squatted, NOBODY, NOBODY)
        env = dict(XDG_RUNTIME_DIR=self.other_users_folder(), TMPDIR=tmp)

        t0 = time.time()
        proc = self.start_quiet_monitor(env=env)
        box = self.world.wait_box(since=t0, pid=proc.pid, timeout=5)
        first = f'kal_ini kann diesen Monitor nicht beenden: Ordner "{squatted}" gehört einem anderen Benutzer.'
        self.assertEqual((box["title"], box["buttons"]), ("kal_con", ["OK"]))
        self.assertTrue(box["text"].startswith(first + "\n"), box["text"])
        self.assertIn(f"kal_con: {first} ", self.read(proc.output))
        self.assertEqual(self.world.answer(box, "Return"), "OK")

        # Monitoring goes on, and the session's signal still ends it.
        cable = self.world.cable("COM3")
        t1 = time.time()
        cable.set_condition(1, "mains-failure")
        wait_until(lambda: self.world.ui("check", t1, name="chkNetz", checked=True, pid=proc.pid), 3,
                   what="the mains failure to be seen")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(5), 0)
        self.assertEqual(len(self.world.ui("box", t0, pid=proc.pid)), 1)


class SilentConnections(ChannelScenario):
    def test_more_silent_connections_than_it_has_descriptors_do_not_stop_a_later_close_request(self):
        count = 1100
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard < 2 * count:
            self.skipTest(f"the test itself needs more than {count} descriptors")

        def desktop_limit():  # the usual soft limit of a desktop session
            resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))
        proc = self.start_quiet_monitor(preexec_fn=desktop_limit)

        conns = []
        self.addCleanup(lambda: [c.close() for c in conns])
        end = time.time() + 30
        while len(conns) < count and time.time() < end:
            c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            c.setblocking(False)
            try:
                c.connect(self.socket_path())
                conns.append(c)
            except BlockingIOError:  # its queue is full for a moment
                c.close()
                time.sleep(0.002)
            except OSError as e:
                c.close()
                self.fail(f"the close channel went away after {len(conns)} connections: {e}")
        self.assertEqual(len(conns), count)

        time.sleep(0.5)
        self.world.request_close()
        self.assertEqual(proc.wait(5), 0)


if __name__ == "__main__":
    unittest.main()
