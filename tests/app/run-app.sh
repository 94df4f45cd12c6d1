#!/bin/sh
# Runs the real program in a private desktop session and checks what a user sees of its start and
# end: an X server on a display number it picks itself from the free ones (never the user's), a
# private session bus with a Secret Service on it, a throwaway home, and trayer as the tray host.
#
#   run-app.sh PROGRAM CASE [BUILD_FOLDER INSTALLED_BINDIR]
#
# CASE is one of:
#   tray        the tray is there first: the item docks, a second copy refuses to start,
#               SIGTERM ends the program the normal way with status 0, and a copy started after
#               one was killed runs
#   late-tray   the tray host starts after the program: it says once that it waits, and docks
#               and says so once the tray comes
#   no-display  without DISPLAY the program says what it needs in one line and fails
#   installed   BUILD_FOLDER installed into a staging folder (DESTDIR) and run from INSTALLED_BINDIR,
#               where a private mount namespace shows the staged copy: as the installed copy it
#               turns start at login on with an entry that starts that path
#   uninstall   the same staged installed copy, with both of its keys in the keyring beside another
#               app's key: its menu's uninstall line and the window's Uninstall and Quit, all by
#               real input (XTEST), leave no settings file, autostart entry or keyring item of
#               its own, and the other app's key and the program files in place
#               (run-app.sh PROGRAM uninstall BUILD_FOLDER INSTALLED_BINDIR KEYRING_SEED)
#
# The program's log lines reach stderr only when that is a terminal, so it runs under script(1),
# which gives it one and keeps what it printed. Waits end on the event they wait for; their counts
# are guards. Exits 77 (skipped) only when the tools cannot run here.
set -u

fail() {
    echo "run-app: FAILED: $*" >&2
    for log in "$KELVANDRUM_APP_WORK"/*.out "$KELVANDRUM_APP_WORK"/*.err "$KELVANDRUM_APP_WORK"/*.log; do
        [ -s "$log" ] || continue
        echo "--- $log" >&2
        tr -d '\r' <"$log" >&2
    done
    exit 1
}

skip() {
    echo "run-app: skipped: $*" >&2
    exit 77
}

# Polls a condition every 0.1 s for at most GUARD seconds.
wait_for() {
    guard=$1
    shift
    tries=0
    until "$@" >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -gt $((guard * 10)) ] && return 1
        sleep 0.1
    done
}

# Whether the program logged LINE (under its category) on the terminal script(1) gave it.
logged() {
    tr -d '\r' <"$1" | grep -qxF "$2"
}

# Whether a window of the program sits inside trayer's panel and is mapped there.
docked() {
    xwininfo -root -tree | awk '
        { match($0, /^ */); indent = RLENGTH }
        /\("panel" "trayer"\)/ { panel = indent; next }
        panel && indent <= panel { panel = 0 }
        panel && /\("kelvandrum" / { print $1 }
    ' >"$KELVANDRUM_APP_WORK/docked.ids"
    while read -r id; do
        xwininfo -id "$id" | grep -q "Map State: IsViewable" && return 0
    done <"$KELVANDRUM_APP_WORK/docked.ids"
    return 1
}

trayer_ready() {
    xwininfo -root -tree | grep -q '"panel": ("panel" "trayer")'
}

start_trayer() {
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
        --transparent false --tint 0xd8d8d8 >"$KELVANDRUM_APP_WORK/trayer.log" 2>&1 &
    tray=$!
    wait_for 60 trayer_ready || fail "trayer's panel did not appear"
}

# How many keyring items the Secret Service holds for a service.
keyring_items() {
    gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
        --method org.freedesktop.Secret.Service.SearchItems "{'service': '$1'}" |
        grep -o "/org/freedesktop/secrets/collection/" | wc -l
}

seed_key() {
    "$KELVANDRUM_APP_SEED" "$1" "$2" || fail "could not put a key of $1 in the keyring"
    [ "$(keyring_items "$1")" = 1 ] || fail "the keyring does not show the key of $1"
}

# The program's window docked in the tray (the first viewable one docked() found).
docked_icon() {
    while read -r id; do
        xwininfo -id "$id" | grep -q "Map State: IsViewable" && { echo "$id"; return 0; }
    done <"$KELVANDRUM_APP_WORK/docked.ids"
    return 1
}

app_windows() {
    xdotool search --onlyvisible --classname kelvandrum 2>/dev/null
}

more_app_windows() {
    [ "$(app_windows | wc -l)" -gt "$1" ]
}

# The program's visible window with exactly this title.
window_named() {
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 | grep .
}

# A click 35 by 32 pixels in from the bottom right corner of a window: on its last button there.
click_bottom_right() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove --window "$1" $((WIDTH - 35)) $((HEIGHT - 32)) click 1
}

# Starts the program on a terminal of its own; its process id lands in app.pid (the shell execs it).
start_app() {
    rm -f "$KELVANDRUM_APP_WORK/app.pid"
    SHELL=/bin/sh script -qfec "echo \$\$ >'$KELVANDRUM_APP_WORK/app.pid'; exec ${KELVANDRUM_APP_LAUNCH:-'$program'}" \
        "$KELVANDRUM_APP_WORK/app.out" </dev/null >/dev/null 2>&1 &
    terminal=$!
    wait_for 60 test -s "$KELVANDRUM_APP_WORK/app.pid" || fail "the program did not start"
    app=$(cat "$KELVANDRUM_APP_WORK/app.pid")
}

# SIGTERM takes the menu's Quit road: the program logs "quitting" and ends with status 0.
quit_app() {
    kill -TERM "$app" || fail "the program was gone before SIGTERM"
    status=0
    wait "$terminal" || status=$?
    terminal=""
    [ "$status" = 0 ] || fail "the program ended with status $status after SIGTERM"
    logged "$KELVANDRUM_APP_WORK/app.out" "[app] quitting" || fail "no \"quitting\" line"
}

if [ "${1-}" = "--inside-bus" ]; then
    program=$2
    case_name=$3
    tray=""
    terminal=""
    keyring=""
    cleanup() {
        [ -n "$terminal" ] && { kill -KILL "$(cat "$KELVANDRUM_APP_WORK/app.pid" 2>/dev/null)" 2>/dev/null; wait "$terminal"; }
        for pid in $tray $keyring; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    }
    trap cleanup EXIT

    # The login keyring, made and unlocked with a throwaway password, is the program's Secret Service.
    printf '%s' "throwaway-test-password" |
        gnome-keyring-daemon --foreground --unlock --components=secrets >"$KELVANDRUM_APP_WORK/keyring.log" 2>&1 &
    keyring=$!
    wait_for 60 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"' ||
        fail "the keyring daemon did not come up"

    case "$case_name" in
    tray)
        start_trayer
        start_app
        wait_for 60 logged "$KELVANDRUM_APP_WORK/app.out" "[app] launched" || fail "no \"launched\" line"
        wait_for 60 docked || fail "the tray item did not dock in trayer's panel"
        logged "$KELVANDRUM_APP_WORK/app.out" "[app] waiting for a system tray" &&
            fail "it waited for a tray that was there"

        # A second copy for the same user ends at once with status 2 and says why.
        status=0
        timeout 60 "$program" >"$KELVANDRUM_APP_WORK/second.out" 2>"$KELVANDRUM_APP_WORK/second.err" || status=$?
        [ "$status" = 2 ] || fail "the second copy ended with status $status, not 2"
        grep -qxF "Kelvandrum is already running." "$KELVANDRUM_APP_WORK/second.err" ||
            fail "the second copy did not say the first one runs"
        kill -0 "$app" || fail "the first copy ended when the second started"
        docked || fail "the first copy's item left the tray when the second started"

        quit_app
        # A copy run from a build folder leaves start at login alone.
        [ ! -e "$XDG_CONFIG_HOME/autostart/com.ostravelmund.kelvandrum.desktop" ] ||
            fail "a build folder's copy wrote an autostart entry"

        # A copy that was killed leaves a lock behind that must not keep the next one out.
        start_app
        wait_for 60 logged "$KELVANDRUM_APP_WORK/app.out" "[app] launched" || fail "no \"launched\" line"
        kill -KILL "$app"
        wait "$terminal"
        terminal=""
        start_app
        wait_for 60 logged "$KELVANDRUM_APP_WORK/app.out" "[app] launched" ||
            fail "no \"launched\" line after a copy was killed"
        wait_for 60 docked || fail "the tray item did not dock after a copy was killed"
        quit_app
        ;;
    late-tray)
        start_app
        wait_for 60 logged "$KELVANDRUM_APP_WORK/app.out" "[app] launched" || fail "no \"launched\" line"
        wait_for 60 logged "$KELVANDRUM_APP_WORK/app.out" "[app] waiting for a system tray" ||
            fail "no \"waiting for a system tray\" line"
        start_trayer
        wait_for 60 docked || fail "the tray item did not dock once the tray came"
        wait_for 60 logged "$KELVANDRUM_APP_WORK/app.out" "[app] system tray found" ||
            fail "no \"system tray found\" line once the tray came"
        [ "$(tr -d '\r' <"$KELVANDRUM_APP_WORK/app.out" | grep -cxF "[app] waiting for a system tray")" = 1 ] ||
            fail "\"waiting for a system tray\" was logged more than once"
        quit_app
        ;;
    installed)
        start_trayer
        start_app
        wait_for 60 logged "$KELVANDRUM_APP_WORK/app.out" "[app] start at login is now on" ||
            fail "the installed copy did not turn start at login on"
        grep -qxF "Exec=\"$KELVANDRUM_APP_BINDIR/kelvandrum\"" \
            "$XDG_CONFIG_HOME/autostart/com.ostravelmund.kelvandrum.desktop" ||
            fail "the autostart entry does not start $KELVANDRUM_APP_BINDIR/kelvandrum"
        wait_for 60 docked || fail "the installed copy's item did not dock"
        quit_app
        ;;
    uninstall)
        seed_key com.ostravelmund.kelvandrum.pairing ABCD-1
        seed_key com.ostravelmund.kelvandrum.ai openai
        seed_key org.example.other ABCD-1
        start_trayer
        start_app
        wait_for 60 logged "$KELVANDRUM_APP_WORK/app.out" "[app] start at login is now on" ||
            fail "the installed copy did not turn start at login on"
        settings="$XDG_CONFIG_HOME/com.ostravelmund.kelvandrum.ini"
        autostart="$XDG_CONFIG_HOME/autostart/com.ostravelmund.kelvandrum.desktop"
        wait_for 60 test -s "$settings" || fail "no settings file to uninstall"
        wait_for 60 docked || fail "the installed copy's item did not dock"

        # The menu opens on a click on the icon; Up selects its last line (Quit), Up again the one
        # above it, the uninstall line.
        icon=$(docked_icon)
        windows_before=$(app_windows | wc -l)
        xdotool mousemove --window "$icon" 8 8 click 1
        wait_for 60 more_app_windows "$windows_before" || fail "the menu did not open"
        xdotool key Up Up Return
        wait_for 60 window_named "Uninstall Kelvandrum" || fail "the uninstall window did not open"
        logged "$KELVANDRUM_APP_WORK/app.out" "[app] uninstall window opened" || fail "no \"uninstall window opened\" line"

        # Uninstall, and later Quit, sit at the bottom right of the window, inside its 20-point inset.
        window=$(window_named "Uninstall Kelvandrum")
        click_bottom_right "$window"
        wait_for 120 logged "$KELVANDRUM_APP_WORK/app.out" "[uninstall] uninstall finished, 3 removed, 2 failed" ||
            fail "the uninstall did not finish as expected"
        wait_for 60 window_named "Kelvandrum is uninstalled" || fail "the window did not show the report"
        window=$(window_named "Kelvandrum is uninstalled")
        click_bottom_right "$window"
        status=0
        wait "$terminal" || status=$?
        terminal=""
        [ "$status" = 0 ] || fail "Quit ended the program with status $status"
        logged "$KELVANDRUM_APP_WORK/app.out" "[uninstall] settings wiped" || fail "no \"settings wiped\" line"

        [ ! -e "$settings" ] || fail "the settings file is still there"
        [ ! -e "$autostart" ] && [ ! -L "$autostart" ] || fail "the autostart entry is still there"
        for service in com.ostravelmund.kelvandrum.pairing com.ostravelmund.kelvandrum.ai; do
            [ "$(keyring_items "$service")" = 0 ] || fail "the keyring still holds an item of $service"
        done
        [ "$(keyring_items org.example.other)" = 1 ] || fail "another app's key went too"
        [ -x "$KELVANDRUM_APP_WORK/dest$KELVANDRUM_APP_BINDIR/kelvandrum" ] || fail "the program files went"
        ;;
    *)
        fail "unknown case $case_name"
        ;;
    esac
    exit 0
fi

usage() {
    echo "usage: run-app.sh PROGRAM tray|late-tray|no-display" >&2
    echo "       run-app.sh PROGRAM installed BUILD_FOLDER INSTALLED_BINDIR" >&2
    echo "       run-app.sh PROGRAM uninstall BUILD_FOLDER INSTALLED_BINDIR KEYRING_SEED" >&2
    exit 2
}
[ $# -ge 2 ] || usage
program=$1
case_name=$2
[ -x "$program" ] || { echo "run-app: $program is not a program" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvandrum-app.XXXXXX")
export KELVANDRUM_APP_WORK="$work"
xvfb=""
finish() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
    fi
    rm -rf "$work"
}
trap finish EXIT
mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/run"
chmod 700 "$work/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XAUTHORITY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME \
    GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"

if [ "$case_name" = no-display ]; then
    status=0
    timeout 60 "$program" >"$work/app.out" 2>"$work/app.err" || status=$?
    [ "$status" != 0 ] && [ "$status" != 124 ] || fail "without DISPLAY it ended with status $status"
    [ "$(wc -l <"$work/app.err")" = 1 ] || fail "without DISPLAY it did not print exactly one line"
    grep -q "X11" "$work/app.err" || fail "without DISPLAY it did not say it needs an X11 session"
    [ ! -e "$work/run/kelvandrum.lock" ] || fail "without DISPLAY it still took the lock"
    exit 0
fi

if [ "$case_name" = uninstall ]; then
    [ $# = 5 ] || usage
    export KELVANDRUM_APP_SEED="$5"
fi
if [ "$case_name" = installed ] || [ "$case_name" = uninstall ]; then
    [ $# -ge 4 ] || usage
    build=$3
    bindir=$4
    [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null || skip "a private mount namespace needs root"
    [ -d "$bindir" ] || skip "$bindir is not there for the staged copy to stand in"
    DESTDIR="$work/dest" "${CMAKE:-cmake}" --install "$build" >"$work/install.log" 2>&1 || fail "cmake --install failed"
    staged="$work/dest$bindir"
    [ -x "$staged/kelvandrum" ] || fail "nothing was installed in $bindir"
    find "$work/dest" -path "*/share/applications/com.ostravelmund.kelvandrum.desktop" | grep -q . ||
        fail "no desktop entry was installed"
    find "$work/dest" -path "*/share/icons/hicolor/scalable/apps/com.ostravelmund.kelvandrum.svg" | grep -q . ||
        fail "no icon was installed"
    # Only this program sees the staged copy at the installed path; the mount ends with it.
    export KELVANDRUM_APP_BINDIR="$bindir" \
        KELVANDRUM_APP_LAUNCH="unshare -m sh -c 'mount --bind \"$staged\" \"$bindir\" && exec \"$bindir/kelvandrum\"'"
fi

for tool in Xvfb trayer dbus-run-session dbus-send xwininfo gnome-keyring-daemon script timeout $(
    [ "$case_name" = uninstall ] && echo xdotool gdbus); do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

# -displayfd: the server takes the first free display number and writes it once it accepts clients;
# reading the pipe waits for exactly that (or for its end, when the server dies).
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
display=$(timeout 60 head -n 1 "$work/display")
[ -n "$display" ] || { cat "$work/xvfb.log" >&2; skip "the X server did not start"; }
export DISPLAY=":$display"

status=0
dbus-run-session -- sh "$0" --inside-bus "$program" "$case_name" || status=$?
exit "$status"
