#!/bin/sh
# Runs a command against a private Secret Service: a session bus of its own and a keyring daemon
# whose home, data and runtime folders are throwaway folders, its login keyring made and unlocked
# with a known password. The user's real bus and keyring are never reached. Works without a
# display and as root.
#
#   with-secret-service.sh [--no-activation] COMMAND [ARGUMENTS...]
#
# --no-activation: the bus starts no service on demand, so a test that stops the keyring daemon
# (its process id is in KELVANDRUM_KEYRING_PID) sees the Secret Service gone until it starts one.
set -eu

if [ "${1-}" = "--inside-bus" ]; then
    shift
    # --unlock makes the login keyring (the default collection) with this password, or unlocks it.
    printf '%s' "throwaway-test-password" |
        gnome-keyring-daemon --foreground --unlock --components=secrets >"$KELVANDRUM_KEYRING_LOG" 2>&1 &
    daemon=$!
    export KELVANDRUM_KEYRING_PID="$daemon"
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q "boolean true"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$daemon" 2>/dev/null; then
            echo "with-secret-service: the keyring daemon did not come up" >&2
            cat "$KELVANDRUM_KEYRING_LOG" >&2
            kill "$daemon" 2>/dev/null || true
            exit 1
        fi
        sleep 0.1
    done
    status=0
    "$@" || status=$?
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
    exit "$status"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvandrum-keyring.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The bus's configuration: the system's own, or one that starts no service on demand.
bus_config=""
if [ "${1-}" = "--no-activation" ]; then
    shift
    bus_config="$(cd "$(dirname "$0")" && pwd)/bus-without-services.conf"
fi
mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/run"
chmod 700 "$work/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" KELVANDRUM_KEYRING_LOG="$work/daemon.log"
status=0
if [ -n "$bus_config" ]; then
    dbus-run-session --config-file="$bus_config" -- sh "$0" --inside-bus "$@" || status=$?
else
    dbus-run-session -- sh "$0" --inside-bus "$@" || status=$?
fi
exit "$status"
