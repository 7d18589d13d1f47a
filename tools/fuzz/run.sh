#!/usr/bin/env bash
# Bounded libFuzzer runs of the settings-file reader and the input-box number
# parsing. Builds the targets itself with clang++ (ASan + UBSan + libFuzzer).
#   tools/fuzz/run.sh [seconds per target, default 60]
# Environment: KAL_FUZZ_DIR (work folder, default <repo>/build-fuzz),
#              KAL_FUZZ_TARGETS (default "settingsfile numberinput").
# Exit status 0 when no target found a fault; a reproducer is left in
# $KAL_FUZZ_DIR/artifacts and can be replayed with: <target binary> <file>.
set -euo pipefail

seconds=${1:-60}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: $0 [seconds per target]" >&2; exit 2; }
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=${KAL_FUZZ_DIR:-$repo/build-fuzz}
targets=${KAL_FUZZ_TARGETS:-"settingsfile numberinput"}
cxx=${CXX_FUZZ:-clang++}
mkdir -p "$work/bin" "$work/artifacts"

flags=(-std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$repo/common" -I"$repo/settings")
qt_cflags=$(pkg-config --cflags Qt6Core)
qt_libs=$(pkg-config --libs Qt6Core)

build() {
    local name=$1
    local out="$work/bin/fuzz_$name"
    case $name in
    settingsfile)
        # shellcheck disable=SC2086
        "$cxx" "${flags[@]}" -o "$out" "$repo/tools/fuzz/fuzz_settingsfile.cpp" \
            "$repo/settings/settingsfile.cpp" "$repo/settings/settingsrecord.cpp" \
            "$repo/settings/trustedlink.cpp" "$repo/settings/safewrite.cpp" "$repo/common/windows1252.cpp"
        ;;
    numberinput)
        # shellcheck disable=SC2086
        "$cxx" "${flags[@]}" $qt_cflags -o "$out" "$repo/tools/fuzz/fuzz_numberinput.cpp" \
            "$repo/common/numberinput.cpp" $qt_libs
        ;;
    *)
        echo "unknown target $name" >&2
        return 2
        ;;
    esac
}

# Starting points: real file shapes, and texts the boxes see.
seed() {
    local name=$1 dir="$work/corpus/$1"
    mkdir -p "$dir"
    [ -n "$(ls -A "$dir")" ] && return 0
    case $name in
    settingsfile)
        /usr/bin/python3 - "$dir" <<'PY'
import os, struct, sys
d = sys.argv[1]
def rec(v):
    b = struct.pack('<h', v) if isinstance(v, int) else struct.pack('<H', len(v)) + v
    return b + bytes(128 - len(b))
typical = [600, 120, 1, 1, 1, 1, 1, 1, 3, 1, b'C:\\Tools', b'sichern.bat', 1, 30,
           b'/opt/\xdcbung', b'notfall \x80', 1, 1, 5, 1, 1, 0, 6, 2]
full = b''.join(rec(v) for v in typical)
open(os.path.join(d, 'full'), 'wb').write(full)
open(os.path.join(d, 'old-2946'), 'wb').write(full[:2946])
open(os.path.join(d, 'empty'), 'wb').write(b'')
bad = bytearray(full)
bad[1280:1282] = struct.pack('<H', 127)
bad[1408:1410] = struct.pack('<H', 0xFFFF)
open(os.path.join(d, 'long-lengths'), 'wb').write(bytes(bad))
open(os.path.join(d, 'ends-in-string'), 'wb').write(full[:1290])
PY
        ;;
    numberinput)
        local i=0 t sel
        for t in "600" "2,5" "3.5" "-0,5" "1.000" "1e3" "  12 " "abc" "" "1,5e1" "32768" "-40000"; do
            for sel in '\x00' '\x01' '\x12' '\x33' '\x54'; do
                printf "$sel%s" "$t" >"$dir/seed$((i++))"
            done
        done
        ;;
    esac
}

status=0
summary=()
for t in $targets; do
    echo "== building fuzz_$t"
    build "$t"
    seed "$t"
    extra=()
    [ "$t" = numberinput ] && extra=(-dict="$repo/tools/fuzz/numberinput.dict" -max_len=64)
    [ "$t" = settingsfile ] && extra=(-max_len=3300)
    echo "== fuzz_$t for $seconds s"
    set +e
    "$work/bin/fuzz_$t" "${extra[@]}" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=1024 \
        -artifact_prefix="$work/artifacts/$t-" -print_final_stats=1 "$work/corpus/$t" \
        >"$work/fuzz_$t.log" 2>&1
    rc=$?
    set -e
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/fuzz_$t.log" | grep -o '[0-9]*$' || true)
    cov=$(grep -o 'cov: [0-9]*' "$work/fuzz_$t.log" | tail -1 | grep -o '[0-9]*' || true)
    if [ $rc -eq 0 ]; then
        summary+=("fuzz_$t: ok, ${runs:-?} inputs, coverage ${cov:-?} edges")
    else
        status=1
        summary+=("fuzz_$t: FAULT (exit $rc), see $work/fuzz_$t.log and $work/artifacts/")
        tail -40 "$work/fuzz_$t.log"
    fi
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
