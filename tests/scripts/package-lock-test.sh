#!/usr/bin/env bash
# scripts/setup's wait for the package system's locks, run against a stand-in lock file that this
# test holds with flock (never the real ones; apt is not run):
#   - a lock released while the wait goes on: the wait says who holds it, then ends once it is free;
#   - a lock held past the wait: it gives up, saying what still holds it;
#   - no lock held: it returns at once and says nothing.
# The stand-in holder keeps the lock until the test lets it go, not for a set time: on a busy
# machine a timed holder may end before the wait has read its name.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvandrum-lock.XXXXXX")
holder=""
waiter=""
cleanup() {
    [ -n "$holder" ] && release
    # A wait still under way ends at its next look, the lock being free now.
    [ -n "$waiter" ] && wait "$waiter"
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "package-lock-test: FAILED: $*" >&2
    [ -s "$work/out" ] && sed 's/^/  | /' "$work/out" >&2
    exit 1
}
# Waits until the command given succeeds, for at most about 60 s (a guard: the events come first).
wait_until() {
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ "$tries" -gt 600 ] && return 1
        sleep 0.1
    done
}

export KELVANDRUM_PACKAGE_LOCKS="$work/lock-frontend $work/absent"
touch "$work/lock-frontend"
# shellcheck source=scripts/package-lock.sh
. "$root/scripts/package-lock.sh"

# Every look at the locks leaves a line in $work/looks, so the test knows how often the wait looked.
eval "looked_$(declare -f package_lock_holders)"
package_lock_holders() {
    echo >>"$work/looks"
    looked_package_lock_holders
}
looks() { [ -f "$work/looks" ] && wc -l <"$work/looks" || echo 0; }

# Holds the stand-in lock in a process of its own until release() (at most 100 s, should the test
# be killed); waits until it is held. The holder waits for a line on a pipe that the test keeps
# open read-write, so that neither end ever blocks on opening it.
mkfifo "$work/release"
exec 3<>"$work/release"
lock_held() { [ -n "$(looked_package_lock_holders)" ]; }
hold() {
    flock -o "$work/lock-frontend" bash -c 'read -r -t 100 _ <&3' &
    holder=$!
    wait_until lock_held || fail "the stand-in lock was never held"
}
release() {
    echo >&3
    wait "$holder"
    holder=""
}

# Free: back at once, silent.
KELVANDRUM_PACKAGE_LOCK_WAIT=60 wait_for_package_locks >"$work/out" 2>&1 || fail "a free lock was not taken as free"
[ -s "$work/out" ] && fail "it spoke about a free lock"

# Released while it waits: names the holder, still waits after a few more looks, ends once it is
# free.
hold
: >"$work/looks"
(
    status=0
    KELVANDRUM_PACKAGE_LOCK_WAIT=120 wait_for_package_locks || status=$?
    echo "$status" >"$work/status"
) >"$work/out" 2>&1 &
waiter=$!
looked_again_or_ended() { [ -f "$work/status" ] || [ "$(looks)" -ge 4 ]; }
wait_until looked_again_or_ended || fail "the wait neither looked again nor ended"
[ -f "$work/status" ] && fail "it returned while the lock was still held"
held_by=$holder
release
wait_until test -f "$work/status" || fail "it did not end once the lock was free"
wait "$waiter"
waiter=""
[ "$(cat "$work/status")" = 0 ] || fail "it gave up on a lock released while it waited"
grep -q "waiting up to 120 s" "$work/out" || fail "it did not say that it waits"
grep -qF "flock (process $held_by) holds $work/lock-frontend" "$work/out" || fail "it did not say what holds the lock"

# Held past the wait: gives up with what still holds it.
hold
status=0
KELVANDRUM_PACKAGE_LOCK_WAIT=1 wait_for_package_locks >"$work/out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "it ended with status $status on a lock held past the wait, not 1"
grep -q "gave up after 1 s" "$work/out" || fail "it did not say that it gave up"
[ "$(grep -cF "flock (process $holder) holds $work/lock-frontend" "$work/out")" = 2 ] ||
    fail "it did not name the holder when it began and when it gave up"
release
exit 0
