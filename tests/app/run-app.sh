#!/bin/sh
# Runs the real program in a private desktop session and checks what a user sees of its start and
# end: an X server on a display number it picks itself from the free ones (never the user's), a
# private session bus with a Secret Service on it, a throwaway home, and trayer as the tray host.
#
#   run-app.sh PROGRAM CASE [BUILD_FOLDER INSTALLED_BINDIR | GRAB_CHECK]
#
# GRAB_CHECK is the program that tries to grab the pointer and keyboard as another client; the
# cases that use the tray menu need it, to know the open menu holds the keys.
#
# CASE is one of:
#   tray        the tray is there first: the item docks, a second copy refuses to start,
#               SIGTERM ends the program the normal way with status 0, and a copy started after
#               one was killed runs
#   late-tray   the tray host starts after the program: it says once that it waits, and docks
#               and says so once the tray comes
#   no-display  without DISPLAY the program says what it needs in one line and fails
#   capture-quit  Take screenshot chosen from the tray menu with the keyboard puts the capture
#               tool's crosshair up (it holds the pointer and keyboard); SIGTERM then ends the
#               program and the tool with it, the grab goes, and no picture is left in the scratch
#               folder. Again with SIGKILL, where the program runs no code of its own at the end.
#               (run-app.sh PROGRAM capture-quit GRAB_CHECK)
#   settings    a key and a shortcut entered in the settings window as a user does: the key lands
#               in the keyring only, the shortcut fires a capture (run-app.sh PROGRAM settings GRAB_CHECK)
#   settings-folder  a file stands where the settings folder must be: the program still docks
#               and says so in one line naming the folder, beside the lines of missing services
#   installed   BUILD_FOLDER installed into a staging folder (DESTDIR) and run from INSTALLED_BINDIR,
#               where a private mount namespace shows the staged copy: as the installed copy it
#               turns start at login on with an entry that starts that path, and a second copy
#               started the same way shows "Kelvandrum is already running." as a notice
#   uninstall   the same staged installed copy, with both of its keys in the keyring beside another
#               app's key: its menu's uninstall line and the window's Uninstall and Quit, all by
#               real input (XTEST), leave no settings file, autostart entry or keyring item of
#               its own, and the other app's key and the program files in place
#               (run-app.sh PROGRAM uninstall BUILD_FOLDER INSTALLED_BINDIR KEYRING_SEED GRAB_CHECK)
#   silent-keyring  a copy paired earlier (PRESET, the third argument, writes the pairing through
#               the app's own stores) whose Secret Service takes the key read and never answers:
#               SIGTERM still ends it, with status 0, through the last-resort exit that says the
#               key-store pool is still busy
#
# The program's log lines reach stderr only when that is a terminal, so it runs under script(1),
# which gives it one and keeps what it printed. Waits end on the event they wait for; their counts
# are guards. Exits 77 (skipped) only when the tools cannot run here (1 instead under scripts/test)
# or, for the installed case, without root.
set -u

# The steps a user's session takes with the program: start it, find its item, open its menu.
. "$(dirname "$0")/app-steps.sh"

# Under scripts/test (KELVANDRUM_REQUIRE_DESKTOP=1) every tool is installed: a skip for want of
# one, or of the X server, fails the run. The installed case's want of root (and of the folder it
# stands in for) stays a skip.
skip() {
    echo "run-app: skipped: $*" >&2
    [ "${KELVANDRUM_REQUIRE_DESKTOP:-0}" = 1 ] && exit 1
    exit 77
}
skip_always() {
    echo "run-app: skipped: $*" >&2
    exit 77
}

# Whether the capture tool has ended (a zombie that nobody has reaped yet has).
tool_gone() {
    state=$(ps -o stat= -p "$tool" 2>/dev/null) || return 0
    [ -z "$state" ] || [ "${state#Z}" != "$state" ]
}

# The capture tool the program runs, once there is one.
capture_tool() {
    pgrep -P "$app" -x maim >"$KELVANDRUM_APP_WORK/tool.pid"
}

# Opens the tray menu and chooses Take screenshot, its first enabled line, with the keyboard;
# waits until the capture tool runs and its crosshair holds the pointer and keyboard.
start_capture() {
    open_menu
    xdotool key Down Return || fail "xdotool could not choose the line"
    wait_for 60 capture_tool || fail "the capture tool did not start"
    tool=$(head -n 1 "$KELVANDRUM_APP_WORK/tool.pid")
    wait_for 60 grabs_held || fail "the capture tool's crosshair did not take the pointer and keyboard"
}

# The tool and its grab are gone with the program, and it left no picture.
capture_ended() {
    wait_for 60 tool_gone || fail "the capture tool outlived the program ($1)"
    wait_for 60 grabs_free || fail "the pointer or keyboard stayed grabbed after the program ended ($1)"
    [ -z "$(ls -A "$XDG_RUNTIME_DIR/Kelvandrum" 2>/dev/null)" ] ||
        fail "a picture was left in the scratch folder ($1): $(ls -A "$XDG_RUNTIME_DIR/Kelvandrum")"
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

# The installed copy's first start offers its first-run steps once the permission check and the
# key read have answered: the first step's window then comes forward. True once the program said
# how many steps it offers and, when there are any, the first one's window is up.
first_run_window_up() {
    steps=$(tr -d '\r' <"$KELVANDRUM_APP_WORK/app.out" |
        sed -n 's/^\[app\] setup: .* \([0-9][0-9]*\) step(s) to offer$/\1/p')
    [ -n "$steps" ] || return 1
    [ "$steps" = 0 ] ||
        tr -d '\r' <"$KELVANDRUM_APP_WORK/app.out" | grep -qxE '\[app\] (permission|settings|pair) window opened'
}

# True once the first-run steps are offered and, when there are any, the first one's window has
# the keyboard on the X server. The program logs the opening before the server maps the window,
# and asks for the focus only once it is mapped: a menu opened in between closes when it comes.
first_run_window_focused() {
    first_run_window_up || return 1
    [ "$steps" = 0 ] && return 0
    case "$(tr -d '\r' <"$KELVANDRUM_APP_WORK/app.out" | sed -n 's/^\[app\] \([a-z]*\) window opened$/\1/p' | head -n 1)" in
    permission) title="Kelvandrum setup" ;;
    settings) title="Settings" ;;
    pair) title="Pair with a computer" ;;
    *) return 1 ;;
    esac
    shown=$(window_named "$title") || return 1
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$shown" ]
}

# A click 35 by 32 pixels in from the bottom right corner of a window: on its last button there.
click_bottom_right() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove --window "$1" $((WIDTH - 35)) $((HEIGHT - 32)) click 1
}

if [ "${1-}" = "--inside-bus" ]; then
    program=$2
    case_name=$3
    tray=""
    terminal=""
    keyring=""
    notices=""
    cleanup() {
        [ -n "$terminal" ] && { kill -KILL "$(cat "$KELVANDRUM_APP_WORK/app.pid" 2>/dev/null)" 2>/dev/null; wait "$terminal"; }
        for pid in $tray $keyring $notices; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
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
    settings-folder)
        rm -rf "$XDG_CONFIG_HOME"
        echo "not a folder" >"$XDG_CONFIG_HOME"
        start_trayer
        start_app
        wait_for 60 logged "$KELVANDRUM_APP_WORK/app.out" "[app] launched" || fail "no \"launched\" line"
        wait_for 60 docked || fail "the tray item did not dock"
        logged "$KELVANDRUM_APP_WORK/app.out" "[app] the settings folder $XDG_CONFIG_HOME cannot be written \
(the folder cannot be made): settings, shortcuts and pairings changed from now on are lost when the app quits" ||
            fail "no line naming the settings folder"
        [ "$(tr -d '\r' <"$KELVANDRUM_APP_WORK/app.out" | grep -c "the settings folder")" = 1 ] ||
            fail "the settings folder was named more than once"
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
    capture-quit)
        start_trayer
        start_app
        wait_for 60 logged "$KELVANDRUM_APP_WORK/app.out" "[app] launched" || fail "no \"launched\" line"
        start_capture
        quit_app
        capture_ended SIGTERM

        start_app
        wait_for 60 logged "$KELVANDRUM_APP_WORK/app.out" "[app] launched" || fail "no \"launched\" line"
        start_capture
        kill -KILL "$app"
        wait "$terminal"
        terminal=""
        capture_ended SIGKILL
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

        # A second copy, as a desktop menu starts it: no terminal to read, so it shows a notice.
        dunst >"$KELVANDRUM_APP_WORK/dunst.log" 2>&1 &
        notices=$!
        wait_for 60 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q "boolean true"' ||
            fail "the notification server did not come up"
        status=0
        timeout 60 sh -c "$KELVANDRUM_APP_LAUNCH" </dev/null >"$KELVANDRUM_APP_WORK/second.out" 2>&1 || status=$?
        [ "$status" = 2 ] || fail "the second installed copy ended with status $status, not 2"
        # Shown notices reach the history once closed.
        dunstctl close-all
        dunstctl history | grep -qF '"Kelvandrum is already running."' ||
            fail "the second installed copy showed no notice: $(dunstctl history)"
        quit_app
        ;;
    settings)
        # As a user: Get text from the menu without a key opens the settings window on Get text;
        # there they type a key, go to Shortcuts, record Ctrl+Alt+S for Take screenshot and save
        # with Return. The key is then in the keyring, and nowhere in the settings or the log; the
        # new shortcut, pressed, starts a capture.
        for tool in xdotool secret-tool openbox maim; do
            command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
        done
        openbox >"$KELVANDRUM_APP_WORK/openbox.log" 2>&1 &
        wm=$!
        start_trayer
        start_app
        open_menu
        # The menu's enabled lines start with Take screenshot and Get text.
        xdotool key Down Down Return
        # Polled: one search can fail when a window (the closing menu) goes while it looks.
        wait_for 30 window_named Settings || fail "Get text without a key did not open the settings window"
        settings=$(window_named Settings)
        wait_for 30 sh -c "[ \"\$(xdotool getactivewindow)\" = $settings ]" ||
            fail "the settings window did not take the focus"
        key="sk-real-app-$(date +%s)-0123456789"
        xdotool type --delay 10 "$key"
        # Shift+Tab reaches the tab bar, Left its Shortcuts tab, Tab the first box, Space records.
        xdotool key shift+Tab Left Tab space
        wait_for 30 logged "$KELVANDRUM_APP_WORK/app.out" "[shortcut] paused" || fail "recording did not pause the shortcuts"
        xdotool key ctrl+alt+s
        wait_for 30 logged "$KELVANDRUM_APP_WORK/app.out" "[shortcut] resumed" || fail "the shortcut was not recorded"
        xdotool key Return
        wait_for 30 logged "$KELVANDRUM_APP_WORK/app.out" "[app] settings window closed" ||
            fail "Save did not close the settings window"

        [ "$(secret-tool lookup service com.ostravelmund.kelvandrum.ai account openai)" = "$key" ] ||
            fail "the key is not in the keyring"
        grep -rqF "$key" "$XDG_CONFIG_HOME" && fail "the key was written into the settings"
        grep -qF "$key" "$KELVANDRUM_APP_WORK/app.out" && fail "the key was logged"
        grep -q "^shortcut.takeScreenshot=" "$XDG_CONFIG_HOME/com.ostravelmund.kelvandrum.ini" ||
            fail "the recorded shortcut was not stored"

        # The recorded shortcut starts the screenshot tool (the program's child); a drag picks the
        # region, or Escape ends the tool when its selection does not take the drag.
        xdotool key ctrl+alt+s
        wait_for 30 logged "$KELVANDRUM_APP_WORK/app.out" "[shortcut] pressed takeScreenshot" ||
            fail "the recorded shortcut did not fire"
        wait_for 30 pgrep -P "$app" -x maim || fail "the recorded shortcut did not start the screenshot tool"
        tries=0
        until tr -d '\r' <"$KELVANDRUM_APP_WORK/app.out" | grep -q "^\[capture\] capture \(done\|cancelled\)"; do
            tries=$((tries + 1))
            [ "$tries" -gt 60 ] && fail "the screenshot tool did not end"
            if [ "$tries" -le 20 ]; then
                xdotool mousemove 100 100 mousedown 1 mousemove 200 150 mousemove 300 200 mouseup 1
            else
                xdotool key Escape
            fi
            sleep 0.5
        done
        quit_app
        kill "$wm" 2>/dev/null
        wait "$wm" 2>/dev/null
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
        # A first-run window coming forward later would close the menu and take the keys meant for it.
        wait_for 60 first_run_window_focused ||
            fail "the first-run steps did not open their first window, or it did not take the keyboard"

        # Up selects the menu's last line (Quit), Up again the one above it, the uninstall line.
        open_menu
        xdotool key Up Up Return
        wait_for 60 window_named "Uninstall Kelvandrum" || fail "the uninstall window did not open"
        logged "$KELVANDRUM_APP_WORK/app.out" "[app] uninstall window opened" || fail "no \"uninstall window opened\" line"

        # Uninstall, and later Quit, sit at the bottom right of the window, inside its 20-point inset.
        window=$(window_named "Uninstall Kelvandrum")
        click_bottom_right "$window"
        wait_for 120 logged "$KELVANDRUM_APP_WORK/app.out" "[uninstall] uninstall finished, 3 removed, 0 failed" ||
            fail "the uninstall did not finish as expected"
        # No permission to reset here, and the program is no app bundle: neither step is a failure.
        for item in permissions app; do
            logged "$KELVANDRUM_APP_WORK/app.out" "[uninstall] $item not needed here" || fail "no \"$item not needed here\" line"
        done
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
    silent-keyring)
        # A pairing made earlier: the paired computer in the settings, its key in the keyring.
        E2E_OWN_ID=SILENT-1 E2E_PEER_ID=OTHER-1 E2E_PEER_NAME=Other E2E_KEY_HEX="$(printf '%064d' 7)" \
            "$KELVANDRUM_APP_PRESET" >"$KELVANDRUM_APP_WORK/preset.log" 2>&1 || fail "could not preset the pairing"
        # Then the keyring gives way to a Secret Service that takes every call and never answers.
        kill "$keyring"
        wait "$keyring" 2>/dev/null
        keyring=""
        wait_for 60 sh -c '! dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"' ||
            fail "the keyring daemon did not go"
        /usr/bin/python3 "$(dirname "$0")/silent-secret-service.py" "$KELVANDRUM_APP_WORK/swallowed.log" \
            2>"$KELVANDRUM_APP_WORK/silent.log" &
        keyring=$!
        wait_for 60 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"' ||
            fail "the silent Secret Service did not come up"

        start_trayer
        start_app
        wait_for 60 logged "$KELVANDRUM_APP_WORK/app.out" "[app] launched" || fail "no \"launched\" line"
        # The receiver's key read now waits on the key-store pool for an answer that never comes.
        wait_for 60 test -s "$KELVANDRUM_APP_WORK/swallowed.log" || fail "nothing asked the Secret Service for the key"
        wait_for 60 docked || fail "the tray item did not dock while the key read waited"

        terminate_app
        logged "$KELVANDRUM_APP_WORK/app.out" \
            "[app] quitting without destroying the stores: work still runs on the key-store pool" ||
            fail "no line saying the key-store pool was still busy"
        ;;
    *)
        fail "unknown case $case_name"
        ;;
    esac
    exit 0
fi

usage() {
    echo "usage: run-app.sh PROGRAM tray|late-tray|no-display|settings-folder" >&2
    echo "       run-app.sh PROGRAM capture-quit|settings GRAB_CHECK" >&2
    echo "       run-app.sh PROGRAM installed BUILD_FOLDER INSTALLED_BINDIR" >&2
    echo "       run-app.sh PROGRAM uninstall BUILD_FOLDER INSTALLED_BINDIR KEYRING_SEED GRAB_CHECK" >&2
    echo "       run-app.sh PROGRAM silent-keyring PRESET" >&2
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
    [ $# = 6 ] || usage
    export KELVANDRUM_APP_SEED="$5" KELVANDRUM_GRAB_CHECK="$6"
fi
if [ "$case_name" = silent-keyring ]; then
    [ $# = 3 ] || usage
    export KELVANDRUM_APP_PRESET="$3"
    /usr/bin/python3 -c "from gi.repository import Gio" 2>/dev/null || skip "python3-gi is not installed"
fi
if [ "$case_name" = installed ] || [ "$case_name" = uninstall ]; then
    [ $# -ge 4 ] || usage
    build=$3
    bindir=$4
    [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null || skip_always "a private mount namespace needs root"
    [ -d "$bindir" ] || skip_always "$bindir is not there for the staged copy to stand in"
    for tool in dunst dunstctl; do
        command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
    done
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

if [ "$case_name" = settings ]; then
    [ $# = 3 ] || usage
    export KELVANDRUM_GRAB_CHECK="$3"
fi
if [ "$case_name" = capture-quit ]; then
    [ $# = 3 ] || usage
    export KELVANDRUM_GRAB_CHECK="$3"
    for tool in xdotool pgrep /usr/bin/maim; do
        command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
    done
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
