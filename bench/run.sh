#!/usr/bin/env bash
# Benchmarks of kal_con on the simulated cable, with a mock logind on a
# private bus: idle CPU and memory, start-up to the port open, line change to
# the indicator, countdown and pulse accuracy. Prints figures and a table.
#   bench/run.sh [build dir] [--quick]
# The build dir (default <repo>/build) must be configured; the script builds
# kal_con, the simulated cable and the UI probe it needs.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build
quick=()
for a in "$@"; do
    case $a in
    --quick) quick=(--quick) ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    *) build=$a ;;
    esac
done
[ -f "$build/CMakeCache.txt" ] || cmake -S "$repo" -B "$build" -G Ninja >/dev/null
if ! log=$(cmake --build "$build" --target kal_con kal_simcable kal_uispy kal_bench_readcost -j2 2>&1); then
    echo "$log" >&2
    exit 1
fi
exec /usr/bin/python3 "$repo/bench/bench.py" "$build" "${quick[@]}"
