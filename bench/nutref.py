"""A reference UPS daemon for the idle comparison: Network UPS Tools'
contact-closure driver polling the same simulated cable once a second, wired
like the monitor's mode 1 (DTR powers the cable, DCD on = mains, CTS off = low
capacity, RTS = shutdown). bench.py starts it through --nut as one of its
--also programs and finds it in KAL_BENCH_PORT, KAL_SIMCABLE_DIR and
KAL_SIMCABLE_LIB.

    nutref.py NUT_ROOT
NUT_ROOT is Debian's NUT 2.8.0 packages unpacked (never installed): bench.py
fetches them into the end-to-end tests' cache before the measurement, so the
fetching is not measured. The driver runs in the foreground and only reads
the lines; it is never started with -k. This script replaces itself with the
driver, so only the driver is measured.
"""

import os
import sys

UPS_CONF = """[ref]
    driver = genericups
    port = {device}
    upstype = 0
    CP = DTR
    OL = DCD
    LB = -CTS
    SD = RTS
    pollinterval = 1
"""


def main():
    root = sys.argv[1]
    port = os.environ["KAL_BENCH_PORT"]
    folder = os.path.join(os.environ["HOME"], f"nutref-{port}")
    os.makedirs(os.path.join(folder, "state"), exist_ok=True)
    with open(os.path.join(folder, "ups.conf"), "w") as f:
        f.write(UPS_CONF.format(device=f"/dev/ttyS{int(port[3:]) - 1}"))
    libs = [os.path.join(root, d) for d in ("lib/x86_64-linux-gnu", "usr/lib/x86_64-linux-gnu")]
    env = dict(os.environ, NUT_CONFPATH=folder, NUT_STATEPATH=os.path.join(folder, "state"),
               LD_LIBRARY_PATH=":".join(libs), LD_PRELOAD=os.environ["KAL_SIMCABLE_LIB"])
    driver = os.path.join(root, "lib", "nut", "genericups")
    # -F: foreground; -u: stay this user (the cable's files are this user's).
    user = "root" if os.geteuid() == 0 else os.environ.get("USER", "nobody")
    os.execve(driver, [driver, "-a", "ref", "-F", "-u", user], env)


if __name__ == "__main__":
    main()
