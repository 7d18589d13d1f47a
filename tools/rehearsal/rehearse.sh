#!/usr/bin/env bash
# Rehearsal of a power failure without a UPS and without shutting anything down.
#
#   tools/rehearsal/rehearse.sh [options] [build dir]     (default build dir: ./build)
#
# Copies kal_con and kal_ini from <build>/bin into a scratch program folder,
# starts a private system bus with a mock logind (PowerOff is only logged),
# puts the simulated UPS cable (COM2..COM8) in front of the programs and starts
# kal_ini there. Applying the settings in kal_ini starts kal_con in the same
# environment. Drive the UPS lines with the printed simcable commands.
# Ending the rehearsal (Enter, Ctrl+C) ends everything it started, by PID.
#
# Options:
#   --monitor        start kal_con right away instead of kal_ini
#   --settings FILE  use this ZOZE.INI instead of the rehearsal defaults
#   --headless       run on a private Xvfb display (for scripts; no windows to see)
#   --duration SEC   end by itself after SEC seconds instead of waiting for Enter
#   --keep           keep the scratch folder (logs) afterwards
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=
start_program=kal_ini
settings=
headless=0
duration=
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
    --monitor) start_program=kal_con ;;
    --settings) settings=$(realpath "$2"); shift ;;
    --headless) headless=1 ;;
    --duration) duration=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "rehearse: unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
    esac
    shift
done
build=$(realpath "${build:-$repo/build}")

python=/usr/bin/python3
shim=$build/simcable/libkal_simcable.so
tool=$build/simcable/simcable
for f in "$build/bin/kal_con" "$build/bin/kal_ini" "$shim" "$tool"; do
    [ -e "$f" ] || { echo "rehearse: $f is missing; build first (cmake --build $build)" >&2; exit 1; }
done
for cmd in dbus-daemon "$python"; do
    command -v "$cmd" >/dev/null || { echo "rehearse: $cmd is not installed" >&2; exit 1; }
done
"$python" -c 'import dbusmock' 2>/dev/null || { echo "rehearse: python3-dbusmock is not installed" >&2; exit 1; }
if [ $headless = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "rehearse: no display; run it in a desktop session or pass --headless" >&2
    exit 1
fi

scratch=$(mktemp -d /tmp/kal-rehearsal.XXXXXX)
prog=$scratch/RUDUzezava
mkdir -p "$prog" "$scratch/cable" "$scratch/config" "$scratch/run"
chmod 700 "$scratch/run"
cp "$build/bin/kal_con" "$build/bin/kal_ini" "$prog/"

pids=()
cleanup() {
    trap - EXIT INT TERM
    echo
    echo "== ending the rehearsal"
    # Monitors started by kal_ini are ours when they run from the scratch folder.
    local p exe
    for p in /proc/[0-9]*; do
        exe=$(readlink "$p/exe" 2>/dev/null || true)
        if [ "$exe" = "$prog/kal_con" ] || [ "$exe" = "$prog/kal_ini" ]; then
            kill -TERM "${p#/proc/}" 2>/dev/null || true
        fi
    done
    sleep 0.5
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    echo "== what the UPS saw (output lines) and what was asked of logind"
    for port in 2 3 4 5 6 7 8; do
        [ -s "$scratch/cable/COM$port.log" ] && grep -q " open " "$scratch/cable/COM$port.log" &&
            "$tool" --dir "$scratch/cable" "COM$port" log --outputs | sed "s/^/COM$port /"
    done
    "$python" - "$scratch/logind-calls.log" <<'EOF'
import sys, time
calls = []
try:
    for line in open(sys.argv[1]):
        t, _, what = line.rstrip("\n").partition(" ")
        if what.split(" ")[0] in ("PowerOff", "Reboot", "Halt", "Suspend", "Hibernate"):
            calls.append(time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(float(t))) + t[t.find("."):] + " logind " + what)
except OSError:
    pass
print("\n".join(calls) or "(no PowerOff request)")
EOF
    if [ $keep = 1 ]; then
        echo "== kept: $scratch"
    else
        rm -rf "$scratch"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ $headless = 1 ]; then
    Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$scratch/display" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
    export DISPLAY=:$(cat "$scratch/display")
fi

# Private system bus; the programs never see the real one.
cat >"$scratch/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$scratch/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --nofork --nopidfile --config-file="$scratch/system-bus.conf" >"$scratch/dbus-daemon.log" 2>&1 &
pids+=($!)
bus=unix:path=$scratch/system_bus_socket
for _ in $(seq 100); do [ -S "$scratch/system_bus_socket" ] && break; sleep 0.05; done
DBUS_SYSTEM_BUS_ADDRESS=$bus "$python" -m dbusmock --template logind -l "$scratch/logind-calls.log" \
    >"$scratch/logind-mock.out" 2>&1 &
pids+=($!)
"$python" - "$bus" <<'EOF'
import sys, time, dbus.bus
bus = dbus.bus.BusConnection(sys.argv[1])
for _ in range(300):
    if bus.name_has_owner("org.freedesktop.login1"):
        sys.exit(0)
    time.sleep(0.05)
sys.exit("rehearse: the mock logind did not start")
EOF

# Settings: short delays so a rehearsal takes seconds, not minutes.
if [ -n "$settings" ]; then
    cp "$settings" "$prog/ZOZE.INI"
else
    "$python" - "$prog/ZOZE.INI" <<'EOF'
import struct, sys
values = [20, 10, 1, 1, 1, 1, 1, 0, 2, 1, "", "", 0, 0, "", "", 0, 0, 0, 0, 0, 0, 5, 1]
with open(sys.argv[1], "wb") as f:
    for v in values:
        rec = struct.pack("<h", v) if isinstance(v, int) else struct.pack("<H", len(v)) + v.encode("cp1252")
        f.write(rec.ljust(128, b"\0"))
EOF
fi
mode=$("$python" -c 'import struct,sys; d=open(sys.argv[1],"rb").read(); print(struct.unpack("<h",d[2944:2946])[0] if len(d)>=2946 else 0)' "$prog/ZOZE.INI")
[ "$mode" = 2 ] || mode=1

# Every simulated port starts with the UPS idle and all well.
for port in 2 3 4 5 6 7 8; do
    "$tool" --dir "$scratch/cable" "COM$port" --mode "$mode" normal >/dev/null
done
cat >"$scratch/simcable" <<EOF
#!/bin/sh
exec "$tool" --dir "$scratch/cable" "\$@"
EOF
chmod +x "$scratch/simcable"

export DBUS_SYSTEM_BUS_ADDRESS=$bus
export LD_PRELOAD=$shim${LD_PRELOAD:+ $LD_PRELOAD}
export KAL_SIMCABLE_DIR=$scratch/cable
# The close channel and the autostart entry stay inside the scratch folder.
export XDG_RUNTIME_DIR=$scratch/run
export XDG_CONFIG_HOME=$scratch/config

(cd "$prog" && exec "./$start_program") >"$scratch/$start_program.out" 2>&1 &
pids+=($!)

c=$scratch/simcable
cat <<EOF
== rehearsal running in $scratch
   program folder   $prog (ZOZE.INI: mode $mode, COM2, mains delay 20 s, pulse 5 s unless you change it)
   started          $start_program; "Übernehmen" in kal_ini saves and (re)starts kal_con here
   simulated ports  COM2 .. COM8, all idle (COM1 is this machine's console and never simulated)
   PowerOff         only logged, in $scratch/logind-calls.log
                    (tail -f it in another terminal)

== drive the UPS (another terminal), for the port chosen in kal_ini:
   $c COM2 --mode $mode mains-failure    # mains fails
   $c COM2 --mode $mode normal           # mains is back
   $c COM2 --mode $mode low-capacity     # battery low
   $c COM2 --mode $mode both             # mains failed and battery low
   $c COM2 --mode $mode cable-pulled     # cable unplugged (start kal_con with this to get the prompt)
   $c COM2 absent | present | busy | free | status-fail | status-ok
   $c COM2 show                          # levels now
   $c COM2 watch                         # RTS/DTR/break changes with their moment
EOF

if [ -n "$duration" ]; then
    echo "== ending by itself after $duration s"
    sleep "$duration"
elif [ -t 0 ]; then
    read -r -p "== press Enter to end the rehearsal " _ || true
else
    echo "== Ctrl+C ends the rehearsal"
    while true; do sleep 1; done
fi
