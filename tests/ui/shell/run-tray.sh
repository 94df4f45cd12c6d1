#!/bin/sh
# Runs a test program against a real tray host: a private X server on a display number it picks
# itself from the free ones, a private session bus (no StatusNotifier host on it, so Qt docks its
# icon the XEmbed way) and trayer. The user's display and bus are never reached.
#
#   run-tray.sh PROGRAM [ARGUMENTS...]
#
# Exits 77 (skipped) only when the X server or the tray host cannot run here, and then 1 instead
# under scripts/test.
set -u

case " $* " in
*" --gtest_list_tests"*) exec env QT_QPA_PLATFORM=offscreen "$@" ;;
esac

# Under scripts/test (KELVANDRUM_REQUIRE_DESKTOP=1) everything is installed: a skip fails the run.
skip() {
    echo "run-tray: skipped: $*" >&2
    [ "${KELVANDRUM_REQUIRE_DESKTOP:-0}" = 1 ] && exit 1
    exit 77
}

if [ "${1-}" = "--inside-bus" ]; then
    shift
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
        --transparent false --tint 0xd8d8d8 >"$KELVANDRUM_TRAY_WORK/trayer.log" 2>&1 &
    tray=$!
    # Ready once its panel is mapped; until then Qt would find no tray to dock in. The count is a
    # guard, not the check.
    tries=0
    until xwininfo -root -tree 2>/dev/null | grep -q '"panel": ("panel" "trayer")'; do
        tries=$((tries + 1))
        if ! kill -0 "$tray" 2>/dev/null; then
            cat "$KELVANDRUM_TRAY_WORK/trayer.log" >&2
            skip "trayer ended"
        fi
        if [ "$tries" -gt 600 ]; then
            kill "$tray" 2>/dev/null
            skip "trayer's panel did not appear"
        fi
        sleep 0.05
    done
    status=0
    "$@" || status=$?
    kill "$tray" 2>/dev/null || true
    wait "$tray" 2>/dev/null || true
    exit "$status"
fi

for tool in Xvfb trayer dbus-run-session xwininfo xdotool; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvandrum-tray.XXXXXX")
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
mkdir -m 700 "$work/run"

# -displayfd makes the server take the first free display number and write it once it accepts
# clients; reading the pipe waits for exactly that (or for its end, when the server dies).
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
display=$(timeout 60 head -n 1 "$work/display")
if [ -z "$display" ]; then
    cat "$work/xvfb.log" >&2
    skip "the X server did not start"
fi

unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORMTHEME
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run" KELVANDRUM_TRAY_WORK="$work"
status=0
dbus-run-session -- sh "$0" --inside-bus "$@" || status=$?
exit "$status"
