#!/bin/sh
# Runs a command inside a private X session: an Xvfb server on a display number of its own (never
# the user's), a private session bus, throwaway home and XDG folders, and on request a window
# manager and a notification server on that display and bus.
#
#   with-x-session.sh [--wm] [--notices] [--] COMMAND [ARGUMENTS...]
#
# Exits 77 (skipped) only when a needed tool is not installed, and then 1 instead when
# KELVANDRUM_REQUIRE_DESKTOP=1 (set by scripts/test). Listing the tests of a GoogleTest
# binary needs none of this and runs the command as it is.
set -eu

wm=0
notices=0
while [ $# -gt 0 ]; do
    case "$1" in
        --wm) wm=1; shift ;;
        --notices) notices=1; shift ;;
        --) shift; break ;;
        *) break ;;
    esac
done

for arg in "$@"; do
    if [ "$arg" = "--gtest_list_tests" ]; then
        QT_QPA_PLATFORM=offscreen exec "$@"
    fi
done

# Polls a condition every 0.1 s; gives up after about 10 s. Prints what it waited for on failure.
wait_for() {
    what=$1
    shift
    tries=0
    until "$@" >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            echo "with-x-session: $what did not come up" >&2
            return 1
        fi
        sleep 0.1
    done
}

if [ "${1-}" = "--inside-bus" ]; then
    shift
    pids=""
    cleanup() {
        for pid in $pids; do kill "$pid" 2>/dev/null || true; done
        for pid in $pids; do wait "$pid" 2>/dev/null || true; done
    }
    trap cleanup EXIT
    if [ "$wm" = 1 ]; then
        openbox --sm-disable >"$KELVANDRUM_SESSION_DIR/openbox.log" 2>&1 &
        pids="$pids $!"
        wait_for "the window manager" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
            { cat "$KELVANDRUM_SESSION_DIR/openbox.log" >&2; exit 1; }
    fi
    if [ "$notices" = 1 ]; then
        dunst >"$KELVANDRUM_SESSION_DIR/dunst.log" 2>&1 &
        pids="$pids $!"
        wait_for "the notification server" sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus \
            /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications |
            grep -q "boolean true"' || { cat "$KELVANDRUM_SESSION_DIR/dunst.log" >&2; exit 1; }
    fi
    status=0
    "$@" || status=$?
    exit "$status"
fi

need="Xvfb dbus-run-session dbus-send xprop"
[ "$wm" = 1 ] && need="$need openbox"
[ "$notices" = 1 ] && need="$need dunst dunstctl"
for tool in $need; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-x-session: $tool is not installed" >&2
        # Under scripts/test every tool is installed: a missing one fails the run.
        [ "${KELVANDRUM_REQUIRE_DESKTOP:-0}" = 1 ] && exit 1
        exit 77
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvandrum-xsession.XXXXXX")
xvfb=""
finish() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap finish EXIT
mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/run"
chmod 700 "$work/run"

# -displayfd: the server picks a free display number and writes it once it takes clients.
# -noreset: the server would otherwise reset whenever its last client leaves.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XAUTHORITY
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
wait_for "Xvfb" grep -q . "$work/display" || { cat "$work/xvfb.log" >&2; exit 1; }
# The number is complete once its line ends.
wait_for "Xvfb's display number" sh -c "[ \"\$(wc -l <'$work/display')\" -ge 1 ]" || exit 1

export DISPLAY=":$(head -n 1 "$work/display")"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" KELVANDRUM_SESSION_DIR="$work"
flags=""
[ "$wm" = 1 ] && flags="$flags --wm"
[ "$notices" = 1 ] && flags="$flags --notices"
status=0
# shellcheck disable=SC2086
dbus-run-session -- sh "$0" $flags --inside-bus "$@" || status=$?
exit "$status"
