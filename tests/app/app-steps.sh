# Steps with the real program in a private desktop session, for the scripts that drive it as a
# user does (sourced; POSIX sh). They read KELVANDRUM_APP_WORK (the work folder, where the
# program's terminal output lands in app.out), `program` (the program to start, or
# KELVANDRUM_APP_LAUNCH, a command line that starts it) and KELVANDRUM_GRAB_CHECK (the program
# that tries the pointer and keyboard grabs as another client), and set `app` (the program's
# process id) and `terminal` (the script(1) that runs it).

fail() {
    echo "$(basename "$0" .sh): FAILED: $*" >&2
    for log in "$KELVANDRUM_APP_WORK"/*.out "$KELVANDRUM_APP_WORK"/*.err "$KELVANDRUM_APP_WORK"/*.log; do
        [ -s "$log" ] || continue
        echo "--- $log" >&2
        tr -d '\r' <"$log" >&2
    done
    exit 1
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

# The program's window docked in the tray (the first viewable one docked() found).
docked_icon() {
    while read -r id; do
        xwininfo -id "$id" | grep -q "Map State: IsViewable" && { echo "$id"; return 0; }
    done <"$KELVANDRUM_APP_WORK/docked.ids"
    return 1
}

# Another client can grab the pointer and the keyboard (exit 1 means one of them is held).
grabs_free() {
    "$KELVANDRUM_GRAB_CHECK" >>"$KELVANDRUM_APP_WORK/grab.log" 2>&1
}
grabs_held() {
    status=0
    "$KELVANDRUM_GRAB_CHECK" >>"$KELVANDRUM_APP_WORK/grab.log" 2>&1 || status=$?
    [ "$status" = 1 ]
}

# Opens the tray menu with a click on the item and waits until the menu holds the pointer and
# keyboard, as it does while open: keys sent before then reach whichever window has the focus. A
# window that comes forward closes the menu, so none may be on its way (see first_run_window_up in
# run-app.sh).
open_menu() {
    wait_for 60 docked || fail "the tray item did not dock in trayer's panel"
    icon=$(docked_icon) || fail "the tray item is not viewable"
    xdotool mousemove --window "$icon" 8 8 click 1 || fail "xdotool could not click the item"
    wait_for 60 grabs_held || fail "the menu did not open"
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

# The program's visible window with exactly this title.
window_named() {
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 | grep .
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
terminate_app() {
    kill -TERM "$app" || fail "the program was gone before SIGTERM"
    status=0
    wait "$terminal" || status=$?
    terminal=""
    [ "$status" = 0 ] || fail "the program ended with status $status after SIGTERM"
    logged "$KELVANDRUM_APP_WORK/app.out" "[app] quitting" || fail "no \"quitting\" line"
}

# As terminate_app, with the program's work done before the stores go (no last-resort exit).
quit_app() {
    terminate_app
    ! grep -q "quitting without destroying the stores" "$KELVANDRUM_APP_WORK/app.out" ||
        fail "the program ended without destroying its stores"
}
