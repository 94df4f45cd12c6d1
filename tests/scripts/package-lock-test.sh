#!/usr/bin/env bash
# scripts/setup's wait for the package system's locks, run against a stand-in lock file that this
# test holds with flock (never the real ones; apt is not run):
#   - a lock released after a few seconds: the wait says who holds it, then ends once it is free;
#   - a lock held past the wait: it gives up, saying what still holds it;
#   - no lock held: it returns at once and says nothing.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvandrum-lock.XXXXXX")
holder=""
cleanup() {
    if [ -n "$holder" ]; then
        # The holder's sleep first, then the holder.
        pkill -P "$holder" 2>/dev/null
        kill "$holder" 2>/dev/null
        wait "$holder" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "package-lock-test: FAILED: $*" >&2
    [ -s "$work/out" ] && sed 's/^/  | /' "$work/out" >&2
    exit 1
}

export KELVANDRUM_PACKAGE_LOCKS="$work/lock-frontend $work/absent"
touch "$work/lock-frontend"
# shellcheck source=scripts/package-lock.sh
. "$root/scripts/package-lock.sh"

# Holds the stand-in lock for $1 seconds in a process of its own; waits until it is held.
hold() {
    flock -o "$work/lock-frontend" sleep "$1" &
    holder=$!
    tries=0
    until [ -n "$(package_lock_holders)" ]; do
        tries=$((tries + 1))
        [ "$tries" -gt 100 ] && fail "the stand-in lock was never held"
        sleep 0.1
    done
}

# Free: back at once, silent.
KELVANDRUM_PACKAGE_LOCK_WAIT=60 wait_for_package_locks >"$work/out" 2>&1 || fail "a free lock was not taken as free"
[ -s "$work/out" ] && fail "it spoke about a free lock"

# Released after a few seconds: waits, names the holder, ends once it is free.
hold 3
KELVANDRUM_PACKAGE_LOCK_WAIT=120 wait_for_package_locks >"$work/out" 2>&1 || fail "it gave up on a lock released after 3 s"
kill -0 "$holder" 2>/dev/null && fail "it returned while the lock was still held"
grep -q "waiting up to 120 s" "$work/out" || fail "it did not say that it waits"
grep -qF "flock (process $holder) holds $work/lock-frontend" "$work/out" || fail "it did not say what holds the lock"
wait "$holder"
holder=""

# Held past the wait: gives up with what still holds it.
hold 60
status=0
KELVANDRUM_PACKAGE_LOCK_WAIT=1 wait_for_package_locks >"$work/out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "it ended with status $status on a lock held past the wait, not 1"
grep -q "gave up after 1 s" "$work/out" || fail "it did not say that it gave up"
[ "$(grep -cF "flock (process $holder) holds $work/lock-frontend" "$work/out")" = 2 ] ||
    fail "it did not name the holder when it began and when it gave up"
exit 0
