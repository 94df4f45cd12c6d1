#!/bin/sh
# Opens and closes every window of the tray menu of the real program five times, as a user does,
# and prints its resident memory (VmRSS) idle and after each round, beside the goals: after the
# first round it grows at most 2 MB a round, and after five rounds it is at most the first round's
# figure + 5 MB. The program runs in a private X session with a window manager (openbox) and a tray
# (trayer), a private Secret Service and a throwaway home holding 40 screenshots in its history,
# with a 1920x1080 picture on the clipboard (xclip serves it). Each window is chosen in the menu by
# keys (XTEST) and closed with Alt+F4. Build the program in Release.
#
#   bench/memory.sh PROGRAM GRAB_CHECK
#
# PROGRAM is a file named kelvandrum (its tray item is found by that name); GRAB_CHECK tells when
# the menu holds the keyboard (build-bench/bench/bench_grab_check).
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
rounds=5
# The windows the menu opens in a build folder's copy (the update and uninstall lines are the
# installed copy's), each by how many Downs reach its line (Take screenshot and Get text come
# first), as it names itself in the log.
windows="4:clipboard 5:history 6:pair 7:settings"
title_of() {
    case $1 in
    clipboard) echo "Clipboard image" ;;
    history) echo "Screenshot history" ;;
    pair) echo "Pair with a computer" ;;
    settings) echo "Settings" ;;
    esac
}

case ${1-} in
--keyring)
    # The Secret Service's bus is the program's session bus.
    export MEMORY_KEYRING_BUS="$DBUS_SESSION_BUS_ADDRESS"
    exec "$root/tests/support/with-x-session.sh" --wm -- sh "$here/memory.sh" --session "$2" "$3"
    ;;
--session) ;;
*)
    [ $# = 2 ] && [ "$(basename "$1")" = kelvandrum ] || { echo "usage: bench/memory.sh .../kelvandrum GRAB_CHECK" >&2; exit 2; }
    for tool in xdotool xclip trayer xwininfo script python3; do
        command -v "$tool" >/dev/null 2>&1 || { echo "memory: $tool is not installed" >&2; exit 1; }
    done
    exec "$root/tests/support/with-secret-service.sh" sh "$here/memory.sh" --keyring \
        "$(readlink -f "$1")" "$(readlink -f "$2")"
    ;;
esac

program=$2
KELVANDRUM_GRAB_CHECK=$3
KELVANDRUM_APP_WORK=$KELVANDRUM_SESSION_DIR
export DBUS_SESSION_BUS_ADDRESS="$MEMORY_KEYRING_BUS"
. "$root/tests/app/app-steps.sh"

tray=""
clipboard=""
terminal=""
cleanup() {
    [ -n "$terminal" ] && { kill -KILL "$app" 2>/dev/null; wait "$terminal"; }
    for pid in $clipboard $tray; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT

# Screenshots as the app names them, an hour apart, and the clipboard's picture: 1920x1080 with
# flat panels and a noisy band, PNGs of a screenshot's usual size.
history="$HOME/Pictures/Kelvandrum/Taken"
mkdir -p "$history"
python3 - "$history" "$KELVANDRUM_APP_WORK/clipboard.png" <<'EOF' || fail "could not write the pictures"
import datetime, os, random, struct, sys, zlib

def png(seed):
    rng = random.Random(seed)
    rows = []
    for y in range(1080):
        if 300 < y < 420:
            row = rng.randbytes(1920 * 3)
        else:
            row = b"".join(bytes(((x // 240) * 30, (y // 135) * 30, 200)) * 240 for x in range(0, 1920, 240))
        rows.append(b"\0" + row)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", 1920, 1080, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")

pictures = [png(seed) for seed in range(4)]
now = datetime.datetime.now().replace(microsecond=0)
for i in range(40):
    taken = now - datetime.timedelta(hours=i)
    path = os.path.join(sys.argv[1], taken.strftime("Screenshot %Y-%m-%d at %H.%M.%S.png"))
    with open(path, "wb") as f:
        f.write(pictures[i % 4])
    os.utime(path, (taken.timestamp(), taken.timestamp()))
with open(sys.argv[2], "wb") as f:
    f.write(png(99))
EOF
# -quiet keeps xclip in the foreground, serving the picture until it is stopped.
xclip -quiet -selection clipboard -target image/png -in "$KELVANDRUM_APP_WORK/clipboard.png" \
    >"$KELVANDRUM_APP_WORK/xclip.log" 2>&1 &
clipboard=$!
wait_for 60 sh -c 'xclip -selection clipboard -target TARGETS -out | grep -q image/png' ||
    fail "the picture is not on the clipboard"

# Resident memory in kB, once two readings half a second apart differ by less than 128 kB (the
# closed window's deletion and what follows it have settled).
settled_rss() {
    last=-1
    tries=0
    while :; do
        now=$(awk '/^VmRSS:/ { print $2 }' "/proc/$app/status" 2>/dev/null)
        [ -n "$now" ] || fail "the program is gone"
        [ "$last" -ge 0 ] && [ $((now - last)) -lt 128 ] && [ $((last - now)) -lt 128 ] && break
        tries=$((tries + 1))
        [ "$tries" -gt 120 ] && break
        last=$now
        sleep 0.5
    done
    echo "$now"
}

# Whether the program has logged the window's closing at least N times.
closed_times() {
    [ "$(tr -d '\r' <"$KELVANDRUM_APP_WORK/app.out" | grep -cxF "[app] $1 window closed")" -ge "$2" ]
}

active_is() {
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]
}

mb() {
    awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'
}

start_trayer
start_app
wait_for 60 logged "$KELVANDRUM_APP_WORK/app.out" "[app] launched" || fail "no \"launched\" line"
wait_for 60 docked || fail "the tray item did not dock"
idle=$(settled_rss) || exit 1
echo "idle: $(mb "$idle") MB"

round=1
first=0
previous=0
worst=0
while [ "$round" -le "$rounds" ]; do
    for entry in $windows; do
        downs=${entry%%:*}
        name=${entry#*:}
        title=$(title_of "$name")
        open_menu
        keys=""
        i=0
        while [ "$i" -lt "$downs" ]; do keys="$keys Down"; i=$((i + 1)); done
        # shellcheck disable=SC2086
        xdotool key $keys Return || fail "xdotool could not choose the line"
        wait_for 60 window_named "$title" || fail "the $name window did not open (round $round)"
        window=$(window_named "$title")
        wait_for 60 active_is "$window" || fail "the $name window did not take the focus (round $round)"
        xdotool key alt+F4
        wait_for 60 closed_times "$name" "$round" || fail "Alt+F4 did not close the $name window (round $round)"
    done
    rss=$(settled_rss) || exit 1
    if [ "$round" = 1 ]; then
        first=$rss
        echo "round 1: $(mb "$rss") MB"
    else
        echo "round $round: $(mb "$rss") MB ($(mb $((rss - previous))) MB more)"
        [ $((rss - previous)) -gt "$worst" ] && worst=$((rss - previous))
    fi
    previous=$rss
    round=$((round + 1))
done
quit_app

met() { [ "$1" -le "$2" ] && echo met || echo MISSED; }
echo "largest growth of a round after the first: $(mb "$worst") MB (goal: at most 2 MB) $(met "$worst" 2048)"
echo "after $rounds rounds: $(mb "$previous") MB, the first round's + $(mb $((previous - first))) MB" \
    "(goal: at most + 5 MB) $(met $((previous - first)) 5120)"
