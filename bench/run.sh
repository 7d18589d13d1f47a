#!/usr/bin/env bash
# Benchmarks of kal_con on the simulated cable, with a mock logind on a
# private bus: idle CPU, wake-ups and memory side by side with a bare Qt
# Widgets program, start-up to the port open, line change to the indicator,
# countdown and pulse accuracy. Prints figures and a table with targets; the
# exit code is 0 when every target is met, 1 when one is missed.
#   bench/run.sh [build dir] [--quick] [--idle-only] [--idle-seconds S] [--also NAME=COMMAND ...] [--nut]
# The build dir (default <repo>/build) must be configured; the script builds
# kal_con, the simulated cable, the UI probe and the bare Qt program it needs.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build
opts=()
while [ $# -gt 0 ]; do
    case $1 in
    --also|--idle-seconds) opts+=("$1" "${2:?$1 needs a value}"); shift ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    -*) opts+=("$1") ;;
    *) build=$1 ;;
    esac
    shift
done
[ -f "$build/CMakeCache.txt" ] || cmake -S "$repo" -B "$build" -G Ninja >/dev/null
if ! log=$(cmake --build "$build" --target kal_con kal_simcable kal_uispy kal_bench_bareqt -j2 2>&1); then
    echo "$log" >&2
    exit 1
fi
exec /usr/bin/python3 "$repo/bench/bench.py" "$build" "${opts[@]}"
