#!/usr/bin/env bash
# Two real copies of the program, each in a private network namespace of its own (joined by a veth
# pair; /run, the D-Bus system bus and the mDNS daemon made by in-namespace.sh) and a host name of
# its own, with its own desktop: an X server, trayer as the tray host, a private session bus with a
# Secret Service (gnome-keyring), a notification server (dunst) and the accessibility bus, and a
# throwaway home. Nothing is paired beforehand. Each copy runs at the installed path (bound there
# in its own mount namespace only), as the installed copy is the one that shows notices. Then:
#   0. on both sides the tray menu's "Pair with a computer…" line is chosen with the pointer and the
#      keyboard; A's window shows a code, read as a screen reader reads it; on B the "Enter a code"
#      tab is chosen; with B's settings folder read-only (a read-only bind mount in the mount
#      namespace of B's program) the right code is typed: B's window says this computer can't save
#      a pairing, A's still shows its code and waits, and neither side is paired; with the folder
#      writable again a wrong code typed with real key presses is refused with the window's text;
#      then the right code is typed, and both windows say they are paired;
#   1. on side A the screenshot shortcut is pressed and a region dragged: side B has the picture
#      byte for byte in its received folder and as image/png on its clipboard, and shows a notice;
#      A keeps it on its clipboard and in its history only;
#   2. B's program is ended with SIGTERM and A sends again: A shows the "isn't answering" notice
#      and keeps the picture in its received folder.
#
#   run-apps.sh PROGRAM PRESET NOISE INSTALLED_PATH
#
# PRESET is the e2e_AppPreset program, NOISE the e2e_NoiseWindow program (a fresh picture under the
# dragged region for every screenshot); INSTALLED_PATH is where the program counts as installed.
# Waits end on the event they wait for; their limits are guards. Exits 77 (skipped) when not root
# or when network namespaces or the tools are not available.
set -euo pipefail

self=$(readlink -f "$0")

# Polls a command every 0.1 s for at most GUARD seconds.
wait_for() {
    local guard=$1 tries=0
    shift
    until "$@" >/dev/null 2>&1; do
        tries=$((tries + 1))
        ((tries <= guard * 10)) || return 1
        sleep 0.1
    done
}

if [[ ${1:-} == --session ]]; then
    # On the side's private session bus, with DISPLAY set: the desktop's services, then the program.
    dir=$E2E_DIR
    printf '%s' "throwaway-test-password" |
        gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.log" 2>&1 &
    wait_for 60 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"' ||
        { echo "the keyring daemon did not come up" >&2; exit 1; }
    # The accessibility bus, up before the program so that its windows are read from the start.
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null ||
        { echo "the accessibility bus did not come up" >&2; exit 1; }
    dunst >"$dir/dunst.log" 2>&1 &
    wait_for 60 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q "boolean true"' ||
        { echo "the notification server did not come up" >&2; exit 1; }
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
        --transparent false --tint 0xd8d8d8 >"$dir/trayer.log" 2>&1 &
    wait_for 60 sh -c 'xwininfo -root -tree | grep -q "\"panel\": (\"panel\" \"trayer\")"' ||
        { echo "trayer's panel did not appear" >&2; exit 1; }

    "$E2E_PRESET" >"$dir/preset.log" 2>&1 || { echo "the preset failed" >&2; cat "$dir/preset.log" >&2; exit 1; }

    # What the outer script needs to act in this session.
    for name in DISPLAY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS HOME XDG_CONFIG_HOME XDG_DATA_HOME \
        XDG_CACHE_HOME XDG_RUNTIME_DIR; do
        printf 'export %s=%q\n' "$name" "${!name}"
    done >"$dir/session.env.part"
    echo "export QT_QPA_PLATFORM=xcb" >>"$dir/session.env.part"
    mv "$dir/session.env.part" "$dir/session.env"

    # The program logs to stderr only when that is a terminal: script(1) gives it one and keeps
    # what it printed. The shell execs the program, so app.pid is the program's own id.
    status=0
    SHELL=/bin/sh QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        script -qfec "echo \$\$ >'$dir/app.pid'; exec '$E2E_INSTALLED'" "$dir/app.out" \
        </dev/null >/dev/null 2>&1 || status=$?
    echo "$status" >"$dir/app.status"
    # The desktop stays for the checks that follow; the outer script ends it.
    while :; do sleep 1; done
fi

if [[ ${1:-} == --side ]]; then
    # Inside one namespace, after in-namespace.sh made /run, the system bus and avahi.
    dir=$E2E_DIR
    # The computer's name each side shows the other, in this side's own UTS namespace.
    hostname "$E2E_NAME"
    # The program counts as installed only at the installed path, and is bound there in this mount
    # namespace only. Where nothing is at that path yet, a writable layer over the nearest folder
    # that exists makes a file to bind onto, so the real file system stays untouched.
    if [[ ! -f $E2E_INSTALLED ]]; then
        lower=$(dirname "$E2E_INSTALLED")
        while [[ ! -d $lower ]]; do lower=$(dirname "$lower"); done
        [[ $lower != / ]] || { echo "no folder to lay the installed path over" >&2; exit 1; }
        mkdir -p "$dir/install"
        mount -t tmpfs -o mode=0755 tmpfs "$dir/install"
        mkdir "$dir/install/upper" "$dir/install/work"
        mount -t overlay overlay -o "lowerdir=$lower,upperdir=$dir/install/upper,workdir=$dir/install/work" "$lower"
        mkdir -p "$(dirname "$E2E_INSTALLED")"
        : >"$E2E_INSTALLED"
    fi
    mount --bind "$E2E_PROGRAM" "$E2E_INSTALLED"

    # Display numbers are chosen by the outer script, distinct for the two sides: the abstract
    # socket of an X server is per network namespace, its socket file in /tmp/.X11-unix is not.
    xvfb=""
    for display in $E2E_DISPLAYS; do
        [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]] && continue
        : >"$dir/display"
        Xvfb ":$display" -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset \
            3>"$dir/display" 2>>"$dir/xvfb.log" &
        xvfb=$!
        echo "$xvfb" >"$dir/xvfb.pid"
        if wait_for 60 sh -c "grep -q . '$dir/display' || ! kill -0 $xvfb" && grep -q . "$dir/display"; then
            break
        fi
        xvfb=""
    done
    [[ -n $xvfb ]] || { echo "no X server could start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
    DISPLAY=":$(head -n 1 "$dir/display")"
    export DISPLAY
    # A test built on this one may change this mount namespace further (see run-apps-text.sh).
    if [[ -n ${E2E_SIDE_SETUP:-} ]]; then
        source "$E2E_SIDE_SETUP"
    fi
    unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XAUTHORITY QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME \
        GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
    exec dbus-run-session -- "$self" --session
fi

program=$1
preset=$2
noise=$3
installed=$4
source "$(dirname "$self")/namespaces.sh"

ns_require ip mount umount nsenter unshare hostname dbus-daemon dbus-send dbus-run-session avahi-daemon avahi-browse \
    Xvfb trayer dunst dunstctl gnome-keyring-daemon xdotool xclip xwininfo script python3 /usr/bin/maim /usr/bin/python3 \
    /usr/libexec/at-spi-bus-launcher
/usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null || { echo "python3-gi is not installed"; exit 77; }
reader="$(dirname "$self")/read-accessible.py"

tag="ka$$"
nsA="${tag}-a"
nsB="${tag}-b"
work=$(mktemp -d /tmp/kelvandrum-e2e-apps.XXXXXX)
cleanup() {
    # A second signal must not cut the clean-up short.
    trap '' INT TERM HUP
    # The X servers remove their lock and socket files when they end on SIGTERM: give them time.
    ns_remove_all 30
    # Files of an X server of ours that did not end in time.
    local file display
    for file in "$work"/*/display; do
        [[ -s $file ]] || continue
        display=$(head -n 1 "$file")
        [[ -e /tmp/.X$display-lock ]] || continue
        if [[ $(tr -d ' \n' <"/tmp/.X$display-lock") == "$(cat "${file%/display}/xvfb.pid")" ]]; then
            rm -f "/tmp/.X$display-lock" "/tmp/.X11-unix/X$display"
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

ns_add "$nsA"
ns_add "$nsB"
ns_link "$tag" "$nsA" "$nsB" 10.216.0

idA=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
idB=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
nameA="side-a"
nameB="side-b"
# Far above the numbers that servers picking the first free one take; A tries even, B odd ones.
base=$((400 + ($$ % 200) * 2))
displaysA="$base $((base + 2)) $((base + 4))"
displaysB="$((base + 1)) $((base + 3)) $((base + 5))"
# Ctrl+Shift+F5: F5's key code is 96, control is 1 and shift 4.
shortcut="96,5"

# Starts one side: $1 namespace, $2 folder, $3 interface, $4 mDNS host name, then NAME=VALUE pairs.
start_side() {
    local ns=$1 dir=$2 iface=$3 host=$4
    shift 4
    mkdir -p "$dir/home" "$dir/config" "$dir/data" "$dir/cache" "$dir/run"
    chmod 700 "$dir/run"
    ip netns exec "$ns" unshare --uts -- "$(dirname "$self")/in-namespace.sh" "$dir" "$iface" "$host" \
        env "E2E_DIR=$dir" "E2E_PROGRAM=$program" "E2E_PRESET=$preset" "E2E_INSTALLED=$installed" \
        "HOME=$dir/home" "XDG_CONFIG_HOME=$dir/config" "XDG_DATA_HOME=$dir/data" \
        "XDG_CACHE_HOME=$dir/cache" "XDG_RUNTIME_DIR=$dir/run" "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}" "$@" \
        "$self" --side >"$dir/side.log" 2>&1 &
    echo $! >"$dir/side.pid"
}

# Whether side folder $1's desktop is up, or its set-up has ended without it.
side_settled() {
    [[ -s $1/session.env ]] || ! kill -0 "$(cat "$1/side.pid")"
}

A=$work/a
B=$work/b
# B keeps its pictures where the user's folder settings say, not in the default folder.
mkdir -p "$B/config" "$B/home/Bilder"
# shellcheck disable=SC2016 # the file names $HOME itself
echo 'XDG_PICTURES_DIR="$HOME/Bilder"' >"$B/config/user-dirs.dirs"
start_side "$nsA" "$A" "${tag}a" kelvandrum-e2e-a "E2E_OWN_ID=$idA" "E2E_NAME=$nameA" "E2E_SHORTCUT=$shortcut" \
    "E2E_DISPLAYS=$displaysA"
start_side "$nsB" "$B" "${tag}b" kelvandrum-e2e-b "E2E_OWN_ID=$idB" "E2E_NAME=$nameB" "E2E_DISPLAYS=$displaysB"
receivedA=$A/home/Pictures/Kelvandrum
takenA=$receivedA/Taken
receivedB=$B/home/Bilder/Kelvandrum

fail() {
    local file
    echo "FAILED: $*"
    for file in "$A"/*.log "$A"/app.out "$B"/*.log "$B"/app.out "$work"/noise.log; do
        [[ -s $file ]] || continue
        echo "----- ${file#"$work"/}"
        tr -d '\r' <"$file"
    done
    exit 1
}

# Runs a command in a side's namespace and desktop session: $1 is A or B.
in_side() {
    local ns=$nsA dir=$A
    [[ $1 == B ]] && ns=$nsB dir=$B
    shift
    # shellcheck disable=SC2016 # expanded by the inner shell
    ip netns exec "$ns" bash -c 'source "$0"; exec "$@"' "$dir/session.env" "$@"
}

# Whether the program of folder $1 logged LINE ($2) exactly, or a line containing it ($3 = part).
logged() {
    if [[ ${3:-} == part ]]; then
        tr -d '\r' <"$1/app.out" 2>/dev/null | grep -q -F -- "$2"
    else
        tr -d '\r' <"$1/app.out" 2>/dev/null | grep -qxF -- "$2"
    fi
}

# The tray icon window of side $1's program.
icon_window() {
    local id
    for id in $(in_side "$1" xwininfo -root -tree | awk '
        { match($0, /^ */); indent = RLENGTH }
        /\("panel" "trayer"\)/ { panel = indent; next }
        panel && indent <= panel { panel = 0 }
        panel && /\("kelvandrum" / { print $1 }'); do
        in_side "$1" xwininfo -id "$id" | grep -q "Map State: IsViewable" && { echo "$id"; return 0; }
    done
    return 1
}

# Whether the accessible objects of side $1's program hold one named exactly $2.
shows() {
    in_side "$1" /usr/bin/python3 "$reader" "$2" | grep -qxF -- "$2"
}

# The code side $1's pairing window shows, as a screen reader reads it ("Pairing code 1 2 3 4 5 6").
shown_code() {
    in_side "$1" /usr/bin/python3 "$reader" "Pairing code " | head -n 1 | sed 's/^Pairing code //; s/ //g'
}

# Clicks side $1's tray icon and chooses "Pair with a computer…", the sixth line that can be chosen
# (Take screenshot, Get text, Open received folder, Show clipboard image, Screenshot history, Pair
# with a computer…), with the arrow keys and Return, as a person may. A menu that has not come up
# yet when the keys arrive lets them pass, so the choice is made again until the window opens.
opened_count() {
    tr -d '\r' <"$1/app.out" | grep -cxF "[app] pair window opened" || true
}
opened_since() {
    (($(opened_count "$1") > $2))
}
open_pair_window() {
    local side=$1 dir=$A id x y tries=0 before
    [[ $side == B ]] && dir=$B
    before=$(opened_count "$dir")
    id=$(icon_window "$side") || fail "side $side's tray icon is not there"
    eval "$(in_side "$side" xwininfo -id "$id" |
        awk '/Absolute upper-left X/ {print "x=" $4} /Absolute upper-left Y/ {print "y=" $4}')"
    until opened_since "$dir" "$before"; do
        tries=$((tries + 1))
        ((tries <= 10)) || fail "side $side's pairing window did not open from the menu"
        in_side "$side" xdotool key Escape
        in_side "$side" xdotool mousemove $((x + 5)) $((y + 5)) click 1
        sleep 0.5
        in_side "$side" xdotool key Down Down Down Down Down Down Return
        wait_for 3 opened_since "$dir" "$before" || true
    done
}

# Whether a window of the program is mapped inside trayer's panel on side $1.
docked() {
    icon_window "$1" >/dev/null
}

# Whether side A's mDNS daemon resolves B's screenshot service.
a_sees_b() {
    in_side A avahi-browse -ptr _kelvandrum._tcp | grep -q "^=.*;kelvandrum-e2e-b\.local;"
}

# Whether side $1 has shown a notice with this summary ($2) and body ($3). Closing shown notices
# moves them into the history, where the control tool lists them.
noticed() {
    in_side "$1" dunstctl close-all
    in_side "$1" dunstctl history | python3 -c '
import json, sys
summary, body = sys.argv[1], sys.argv[2]
shown = json.load(sys.stdin)["data"][0]
sys.exit(0 if any(n["summary"]["data"] == summary and n["body"]["data"] == body for n in shown) else 1)
' "$2" "$3"
}

# The PNG files directly in folder $1, one a line, oldest first.
pictures() {
    find "$1" -maxdepth 1 -type f -name '[!.]*.png' -printf '%T@ %p\n' 2>/dev/null | sort -n | cut -d' ' -f2-
}

count() {
    pictures "$1" | grep -c . || true
}

# Whether folder $1 holds $2 PNG files.
holds() {
    [[ $(count "$1") -eq $2 ]]
}

# Whether maim runs in side $1's namespace.
tool_runs() {
    local ns=$nsA pid
    [[ $1 == B ]] && ns=$nsB
    for pid in $(ip netns pids "$ns"); do
        [[ $(cat "/proc/$pid/comm" 2>/dev/null) == maim ]] && return 0
    done
    return 1
}

# How often A's program saw its shortcut pressed.
presses() {
    tr -d '\r' <"$A/app.out" | grep -cxF "[shortcut] pressed takeScreenshot" || true
}

pressed_since() {
    (($(presses) > $1))
}

# Drags a region over the noise window while A's screenshot tool runs.
drag_region() {
    local tries=0
    while tool_runs A; do
        tries=$((tries + 1))
        ((tries <= 60)) || fail "the screenshot tool did not take the dragged region"
        in_side A xdotool mousemove 100 120 mousedown 1 sleep 0.1 mousemove 200 200 sleep 0.1 \
            mousemove 340 290 sleep 0.1 mouseup 1 || true
        sleep 0.4
    done
}

# Presses the shortcut on side A and drags a region for the screenshot tool it starts, over a
# window of fresh noise. A drag that comes before the tool has taken the pointer is a click on that
# window, which ignores it, so the drag is made again while the tool runs.
noisePid=""
take_screenshot() {
    [[ -z $noisePid ]] || { kill -TERM "$noisePid"; wait "$noisePid" || true; }
    rm -f "$work/noise.ready"
    in_side A "$noise" 60 80 340 260 "$work/noise.ready" >>"$work/noise.log" 2>&1 &
    noisePid=$!
    wait_for 30 test -s "$work/noise.ready" || fail "the noise window did not show on A"
    local presses
    presses=$(presses)
    in_side A xdotool key ctrl+shift+F5
    wait_for 30 pressed_since "$presses" || fail "A's program did not see the shortcut"
    wait_for 30 tool_runs A || fail "the screenshot tool did not start on A"
    drag_region
}

started=$SECONDS
for side in A B; do
    dir=$A
    [[ $side == B ]] && dir=$B
    wait_for 90 side_settled "$dir" || true
    [[ -s $dir/session.env ]] || fail "side $side's desktop did not come up"
    wait_for 60 logged "$dir" "[app] launched" || fail "side $side's program did not launch"
    wait_for 60 docked "$side" || fail "side $side's tray item did not dock"
done
logged "$A" "[shortcut] registered takeScreenshot" || fail "A's program did not register the shortcut"
echo "both programs run and docked, not paired ($((SECONDS - started)) s)"

# The pairing lines side $1's program logged so far.
pairing_lines() {
    local dir=$A
    [[ $1 == B ]] && dir=$B
    tr -d '\r' <"$dir/app.out" | grep -F "[pairing] " || true
}

# Binds B's settings folder read-only ("on") in the mount namespace of B's program, or takes the
# bind away ("off").
settings_read_only() {
    local pid
    pid=$(cat "$B/app.pid")
    if [[ $1 == on ]]; then
        nsenter -t "$pid" -m mount --bind "$B/config" "$B/config" || fail "B's settings folder could not be bound"
        nsenter -t "$pid" -m mount -o remount,bind,ro "$B/config" || fail "B's settings folder could not be made read-only"
    else
        nsenter -t "$pid" -m umount "$B/config" || fail "B's settings folder could not be made writable again"
    fi
}

# 0. Pairing from the windows: A shows a code, B types it. The first round types a wrong code first;
# E2E_PAIRING_RUNS rounds in all (default 1), each timed from Return on B until both windows say
# they are paired, as each side's screen reader would first read it.
closed_count() {
    tr -d '\r' <"$1/app.out" | grep -cxF "[app] pair window closed" || true
}
closed_since() {
    (($(closed_count "$1") > $2))
}
pair_round() {
    local round=$1 code="" closedA closedB seenA seenB before wrong heard cannot
    open_pair_window A
    for _ in $(seq 600); do
        code=$(shown_code A)
        [[ $code =~ ^[0-9]{6}$ ]] && break
        sleep 0.1
    done
    [[ $code =~ ^[0-9]{6}$ ]] || fail "A's pairing window shows no code"
    open_pair_window B
    # The tab bar has the focus in a new window: Right picks "Enter a code", Tab goes to the field.
    in_side B xdotool key Right
    wait_for 10 shows B "On your other computer, choose Pair with a computer…, then Show a code." ||
        fail "B's window did not switch to Enter a code"
    in_side B xdotool key Tab
    if ((round == 1)); then
        # B's settings folder read-only for B's program only: B says why and sends nothing, so A
        # counts no try, saves nothing and still shows its code.
        settings_read_only on
        heard=$(pairing_lines A)
        in_side B xdotool type --delay 60 "${code:0:3} ${code:3:3}"
        in_side B xdotool key Return
        cannot="This computer can't save a pairing. Check that its settings folder can be written and its"
        wait_for 60 shows B "$cannot keyring is running." || fail "B's window did not say it can't save a pairing"
        wait_for 30 logged "$B" "[pairing] join: not started, the settings folder $B/config cannot be written " part ||
            fail "B did not log why it did not join"
        shows A "Waiting…" || fail "A's window no longer waits"
        [[ $(shown_code A) == "$code" ]] || fail "A's window no longer shows its code"
        ! grep -q pairedMac "$A/config/com.ostravelmund.kelvandrum.ini" "$B/config/com.ostravelmund.kelvandrum.ini" ||
            fail "a side recorded a pairing"
        [[ $(pairing_lines A) == "$heard" ]] || fail "A heard from B: $(pairing_lines A)"
        settings_read_only off
        echo "passed: with B's settings folder read-only neither side pairs, and both windows say why ($((SECONDS - started)) s)"
        in_side B xdotool key ctrl+a
        wrong=$(printf '%06d' $(((10#$code + 1) % 1000000)))
        in_side B xdotool type --delay 60 "${wrong:0:3} ${wrong:3:3}"
        in_side B xdotool key Return
        wait_for 60 shows B "That code didn't match. Check it and try again." ||
            fail "B's window did not refuse the wrong code"
        echo "passed: a wrong code is refused ($((SECONDS - started)) s)"
        in_side B xdotool key ctrl+a
    fi
    in_side B xdotool type --delay 60 "${code:0:3} ${code:3:3}"
    in_side A /usr/bin/python3 "$reader" --wait "Paired with $nameB." >"$work/seenA" 2>&1 &
    seenA=$!
    in_side B /usr/bin/python3 "$reader" --wait "Paired with $nameA." >"$work/seenB" 2>&1 &
    seenB=$!
    before=$(date +%s.%N)
    in_side B xdotool key Return
    wait "$seenA" || fail "A's window does not say it is paired"
    wait "$seenB" || fail "B's window does not say it is paired"
    python3 -c "import sys; print('%.3f' % (max(float(open(f).read()) for f in sys.argv[2:]) - float(sys.argv[1])))" \
        "$before" "$work/seenA" "$work/seenB" >>"$work/pairing-times"
    closedA=$(closed_count "$A")
    closedB=$(closed_count "$B")
    for side in A B; do
        # Return presses Done, which closes the window.
        in_side "$side" xdotool key Return
    done
    wait_for 30 closed_since "$A" "$closedA" || fail "A's pairing window did not close on Done"
    wait_for 30 closed_since "$B" "$closedB" || fail "B's pairing window did not close on Done"
}
for round in $(seq "${E2E_PAIRING_RUNS:-1}"); do
    pair_round "$round"
done
echo "pairing: $(python3 -c "import sys, statistics; t = [float(l) for l in open(sys.argv[1])]; \
print('median %.2f s of %d, from Return on B to both windows saying paired' % (statistics.median(t), len(t)))" \
    "$work/pairing-times")"
wait_for 60 logged "$B" "[receive] listening for screenshots from " part || fail "B is not listening after pairing"
wait_for 60 a_sees_b || fail "A does not see B's service over mDNS"
echo "passed: paired from the windows ($((SECONDS - started)) s)"

# Whether side $1's clipboard holds file $2 as image/png.
clipboard_holds() {
    in_side "$1" xclip -selection clipboard -t image/png -o >"$work/clipboard.png" &&
        cmp -s "$work/clipboard.png" "$2"
}

# A test that sources this script goes on from here with two paired, running programs.
if [[ -n ${E2E_APPS_PAIRED_ONLY:-} ]]; then
    return 0
fi

# 1. A screenshot from A arrives on B.
take_screenshot
wait_for 60 holds "$takenA" 1 || fail "A's history did not keep the screenshot"
wait_for 60 holds "$receivedB" 1 || fail "B did not keep a received picture"
sent=$(pictures "$takenA")
arrived=$(pictures "$receivedB")
cmp -s "$sent" "$arrived" || fail "B's picture differs from the one A took"
wait_for 30 logged "$A" "[send] send done in " part || fail "A did not log the send as done"
[[ $(count "$receivedA") -eq 0 ]] || fail "A kept a file of a screenshot it sent"
wait_for 30 clipboard_holds B "$sent" || fail "B's clipboard does not hold the picture as image/png"
wait_for 30 clipboard_holds A "$sent" || fail "A's clipboard does not hold the picture it sent"
wait_for 30 noticed B "Screenshot from $nameA" "It's on your clipboard." || fail "B showed no notice of the arrival"
echo "passed: a screenshot from A is on B's clipboard, in its received folder and announced ($((SECONDS - started)) s)"

# 2. B's program stops; A's next screenshot stays on A.
kill -TERM "$(cat "$B/app.pid")"
wait_for 30 test -s "$B/app.status" || fail "B's program did not end on SIGTERM"
[[ $(cat "$B/app.status") == 0 ]] || fail "B's program ended with status $(cat "$B/app.status") on SIGTERM"
logged "$B" "[app] quitting" || fail "B's program did not log that it quits"
take_screenshot
wait_for 60 holds "$takenA" 2 || fail "A's history did not keep the second screenshot"
! cmp -s "$sent" "$(pictures "$takenA" | tail -n 1)" || fail "the two screenshots are the same picture"
wait_for 60 holds "$receivedA" 1 || fail "A did not keep the unsent screenshot in its received folder"
cmp -s "$(pictures "$takenA" | tail -n 1)" "$(pictures "$receivedA")" ||
    fail "the picture A kept differs from the one it took"
wait_for 30 noticed A "Couldn't send" "$nameB isn't answering. Your screenshot is saved on this computer." ||
    fail "A showed no \"isn't answering\" notice"
[[ $(count "$receivedB") -eq 1 ]] || fail "B received a picture while its program was stopped"
echo "passed: with B's program stopped, A keeps the screenshot and says B isn't answering"
echo "all passed in $((SECONDS - started)) s"
