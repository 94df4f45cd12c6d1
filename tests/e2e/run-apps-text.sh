#!/usr/bin/env bash
# Get text between two real copies of the program, set up and paired as run-apps.sh does (its
# machinery is sourced, up to the pairing). The program has no switch for the AI service: inside
# side A's own mount namespace the service's host name resolves to A's own address through a
# private /etc/hosts, where a stand-in HTTPS server (ai-stand-in.py) answers with a certificate of
# a test CA that is the only CA of that namespace (see ai-stand-in-side.sh). Nothing leaves the
# machine. Then, on A, as a person does it:
#   1. Get text is chosen in the tray menu; without a key it opens the settings window, where a key
#      is typed with real key presses and saved with Return;
#   2. Get text is chosen again and a region dragged: the stand-in gets the typed key, B has the
#      stand-in's text on its clipboard and shows the arrival notice;
#   3. the stand-in answers garbage: A shows the failed-read notice and has the picture on its
#      clipboard, and nothing reaches B;
#   4. the stand-in stalls: after the request's time limit A says the service didn't answer and
#      has the picture on its clipboard.
#
#   run-apps-text.sh PROGRAM PRESET NOISE INSTALLED_PATH
#
# Exits 77 (skipped) where run-apps.sh would, or without openssl.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR

here=$(dirname "$(readlink -f "$0")")
command -v openssl >/dev/null || { echo "skipped: openssl is missing"; exit 77; }

export E2E_SIDE_SETUP=$here/ai-stand-in-side.sh
export E2E_TEXT_SIDE=side-a
export E2E_TEXT_HOST=api.openai.com
# Side A's end of the veth pair that run-apps.sh makes.
export E2E_TEXT_ADDRESS=10.216.0.1
# shellcheck disable=SC2034 # read by run-apps.sh
E2E_APPS_PAIRED_ONLY=1
# Both sides started, docked and paired; also the inner runs of this script (--side, --session)
# go through run-apps.sh, which never returns from them.
# shellcheck source=run-apps.sh
source "$here/run-apps.sh"

text="Kelvandrum reads 42 lines"
key="sk-e2e-text-$$-0123456789abcdef"
mode=$work/stand-in.mode
requests=$work/stand-in.requests
echo text >"$mode"
: >"$requests"
ip netns exec "$nsA" /usr/bin/python3 "$here/ai-stand-in.py" "$E2E_TEXT_ADDRESS" 443 "$A/tls/server.crt" \
    "$A/tls/server.key" "$mode" "$requests" "$work/stand-in.ready" >"$work/stand-in.log" 2>&1 &
wait_for 30 test -s "$work/stand-in.ready" || fail "the stand-in server did not start: $(cat "$work/stand-in.log")"

window_count() {
    tr -d '\r' <"$A/app.out" | grep -cxF "[app] $1" || true
}
more_than() {
    (($(window_count "$1") > $2))
}

# Chooses Get text, the second line of A's tray menu, with the pointer and the keyboard until
# the command ($@) says it was taken (a menu not up yet lets the keys pass).
choose_get_text() {
    local id x y tries=0
    id=$(icon_window A) || fail "A's tray icon is not there"
    eval "$(in_side A xwininfo -id "$id" |
        awk '/Absolute upper-left X/ {print "x=" $4} /Absolute upper-left Y/ {print "y=" $4}')"
    until "$@"; do
        tries=$((tries + 1))
        ((tries <= 10)) || fail "Get text was not taken from A's menu"
        in_side A xdotool key Escape
        in_side A xdotool mousemove $((x + 5)) $((y + 5)) click 1
        sleep 0.5
        in_side A xdotool key Down Down Return
        wait_for 3 "$@" || true
    done
}

in_side A "$noise" 60 80 340 260 "$work/noise.ready" >>"$work/noise.log" 2>&1 &
wait_for 30 test -s "$work/noise.ready" || fail "the noise window did not show on A"

# Whether side $1's clipboard holds text $2.
clipboard_text() {
    [[ $(in_side "$1" xclip -selection clipboard -o 2>/dev/null) == "$2" ]]
}
# Whether side A's clipboard holds a PNG picture.
clipboard_picture() {
    in_side A xclip -selection clipboard -t image/png -o >"$work/clipboard.png" 2>/dev/null &&
        [[ $(head -c 8 "$work/clipboard.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]]
}
requests_made() {
    (($(grep -c . "$requests" || true) > $1))
}

# 1. The key, typed into the settings window that Get text opens without one.
opened=$(window_count "settings window opened")
closed=$(window_count "settings window closed")
choose_get_text more_than "settings window opened" "$opened"
settings_focused() {
    local id
    id=$(in_side A xdotool search --onlyvisible --name '^Settings$' | head -n 1)
    [[ -n $id && $(in_side A xdotool getactivewindow 2>/dev/null || in_side A xdotool getwindowfocus) == "$id" ]]
}
wait_for 30 settings_focused || fail "A's settings window did not take the focus"
in_side A xdotool type --delay 30 "$key"
in_side A xdotool key Return
wait_for 30 more_than "settings window closed" "$closed" || fail "Save did not close A's settings window"
grep -rqF "$key" "$A/config" "$A/app.out" && fail "the key was written into the settings or the log"
echo "passed: the key typed into the settings window ($((SECONDS - started)) s)"

# 2. Get text with a good answer: the text goes to B.
choose_get_text tool_runs A
drag_region
wait_for 120 requests_made 0 || fail "the stand-in got no request"
grep -q "^text /v1/responses Bearer $key [1-9]" "$requests" ||
    fail "the stand-in's request was not the typed key's: $(cat "$requests")"
wait_for 60 clipboard_text B "$text" || fail "B's clipboard does not hold the text"
wait_for 30 noticed B "Text from $nameA" "It's on your clipboard." || fail "B showed no notice of the text"
echo "passed: the text read on A is on B's clipboard and announced ($((SECONDS - started)) s)"

# 3. A reply that is not one: A keeps the picture and says so; B gets nothing.
echo garbage >"$mode"
choose_get_text tool_runs A
drag_region
wait_for 120 requests_made 1 || fail "the stand-in got no second request"
wait_for 60 noticed A "Couldn't get the text" \
    "OpenAI sent a reply Kelvandrum couldn't read. The screenshot is on your clipboard." ||
    fail "A showed no notice of the unreadable reply"
wait_for 30 clipboard_picture || fail "A's clipboard does not hold the picture after the unreadable reply"
clipboard_text B "$text" || fail "B's clipboard changed after a failed read"
echo "passed: an unreadable reply leaves the picture on A's clipboard with a notice ($((SECONDS - started)) s)"

# 4. A stand-in that never answers: the request's time limit ends it.
echo stall >"$mode"
in_side A xclip -selection clipboard -i </dev/null
choose_get_text tool_runs A
drag_region
wait_for 120 requests_made 2 || fail "the stand-in got no third request"
wait_for 150 noticed A "Couldn't get the text" "OpenAI didn't answer. The screenshot is on your clipboard." ||
    fail "A showed no notice of the stalled service"
wait_for 30 clipboard_picture || fail "A's clipboard does not hold the picture after the stall"
clipboard_text B "$text" || fail "B's clipboard changed after a failed read"
echo "passed: a stalled service leaves the picture on A's clipboard with a notice ($((SECONDS - started)) s)"
echo "all passed in $((SECONDS - started)) s"
