#!/usr/bin/env bash
# Set-up for a fresh Debian 12 machine.
#   tools/setup.sh run   install what is missing, build, start kal_ini from the program folder
#   tools/setup.sh test  install what is missing, build, run every test with ctest
#                        (which also builds the Debian package into build/package)
#   tools/setup.sh package  install what is missing, build, build the Debian package
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KAL_BUILD_DIR:-$here/build}
mode=${1:-}

packages=(
    build-essential cmake ninja-build pkg-config libsystemd-dev systemd
    qt6-base-dev qt6-base-dev-tools libqt6serialport6-dev
    dbus-daemon python3 python3-dbusmock
    python3-gi gir1.2-glib-2.0 libglib2.0-bin
    xvfb xdotool x11-utils xauth imagemagick
    clang libclang-rt-14-dev
    dpkg-dev file groff-base
)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    local dir=$1
    shift
    cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$dir" -j"$(nproc)"
}

case "$mode" in
run)
    install_missing
    configure_and_build "$build"
    cd "$build/bin"
    exec ./kal_ini
    ;;
test)
    install_missing
    configure_and_build "$build"
    ctest --test-dir "$build" --output-on-failure -j2 --timeout 300
    # The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
    # End-to-end tests preload the simulated cable, which cannot sit in front of
    # a sanitizer runtime, so they run in the plain build only.
    configure_and_build "$build-asan" -DKAL_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        LSAN_OPTIONS=suppressions="$here/tools/lsan.supp" \
        ctest --test-dir "$build-asan" --output-on-failure -j2 --timeout 300 -LE e2e
    ;;
package)
    install_missing
    configure_and_build "$build"
    rm -rf "$build/package"
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/package"
    deb=$(ls "$build"/package/*.deb)
    echo "Install with: sudo apt install $deb"
    ;;
*)
    echo "usage: $0 run|test|package" >&2
    exit 2
    ;;
esac
