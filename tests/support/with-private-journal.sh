#!/bin/sh
# Runs a command with a journal socket of its own: inside a private mount namespace /run is a fresh
# tmpfs, so the command may listen on /run/systemd/journal/socket itself and nothing it logs reaches
# the machine's journal. Needs root (or user namespaces); without them the command runs as it is and
# KELVANDRUM_PRIVATE_JOURNAL stays unset, so a test can skip.
#
#   with-private-journal.sh COMMAND [ARGUMENTS...]
set -eu

if [ "${1-}" = "--inside" ]; then
    shift
    mount -t tmpfs kelvandrum-run /run
    mkdir -p /run/systemd/journal
    KELVANDRUM_PRIVATE_JOURNAL=1 exec "$@"
fi

if unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private sh "$0" --inside "$@"
fi
exec "$@"
