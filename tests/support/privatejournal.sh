#!/bin/bash
# Runs a command against a private systemd-journald. A mount namespace lays
# empty tmpfs over /run and /var/log/journal, so libsystemd's fixed socket
# path reaches that journald and the machine's own journal is neither read
# nor written; journalctl inside the command reads only the private one.
#   privatejournal.sh COMMAND [ARGS...]
# The command finds the journald's PID in KAL_TEST_JOURNALD_PID.
# Exit 77 (skipped) where no mount namespace can be made or journald is missing.
set -u
journald=/lib/systemd/systemd-journald

if [ ! -x "$journald" ]; then
    echo "SKIP: $journald is not installed"
    exit 77
fi
if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: no private mount namespace here (needs root or CAP_SYS_ADMIN): nothing is checked against a private journald"
    exit 77
fi

exec unshare --mount --propagation private /bin/bash -c '
    set -u
    journald_bin=$1
    shift
    for d in /run /var/log/journal; do
        [ -d "$d" ] || continue
        mount -t tmpfs -o mode=0755 kal-journal-test "$d" || exit 1
    done
    mkdir -p /run/systemd/journal
    # Its own messages to this output, not to the kernel log.
    SYSTEMD_LOG_TARGET=console "$journald_bin" &
    journald=$!
    # Never leave it stopped or running behind.
    trap "kill -CONT $journald 2>/dev/null; kill $journald 2>/dev/null" EXIT
    for _ in $(seq 100); do
        [ -S /run/systemd/journal/socket ] && break
        sleep 0.1
    done
    if [ ! -S /run/systemd/journal/socket ]; then
        echo "FAIL: the private journald did not open its socket"
        exit 1
    fi
    KAL_TEST_JOURNALD_PID=$journald "$@"
    rc=$?
    kill -CONT "$journald" 2>/dev/null
    kill "$journald"
    wait "$journald"
    trap - EXIT
    exit $rc
' privatejournal "$journald" "$@"
