#!/bin/sh
# A desktop test that finds no display, bus or tool skips; under scripts/test, which sets
# KELVANDRUM_REQUIRE_DESKTOP=1, the same want fails it. Checks both ways for the session wrapper
# (no Xvfb on the path) and for a test program's own check (a session bus that is not there).
#
#   desktop-skips.sh WITH_X_SESSION NOTICES_TEST_PROGRAM
set -u
wrapper=$1
program=$2
failed=0

expect() {
    what=$1 wanted=$2 got=$3
    if [ "$got" != "$wanted" ]; then
        echo "desktop-skips: $what ended with status $got, not $wanted" >&2
        failed=1
    fi
}

for required in 0 1; do
    status=0
    env PATH=/nonexistent KELVANDRUM_REQUIRE_DESKTOP=$required /bin/sh "$wrapper" true 2>/dev/null || status=$?
    [ "$required" = 1 ] && wanted=1 || wanted=77
    expect "the session wrapper without Xvfb (required=$required)" "$wanted" "$status"

    status=0
    env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus QT_QPA_PLATFORM=offscreen \
        KELVANDRUM_REQUIRE_DESKTOP=$required "$program" \
        --gtest_filter='SystemNoticesTest.askingForPermissionReportsWhetherAServerIsThere' >"${TMPDIR:-/tmp}/desktop-skips.$$" 2>&1 ||
        status=$?
    [ "$required" = 1 ] && wanted=1 || wanted=0
    expect "a notices test without a bus (required=$required)" "$wanted" "$status"
    if [ "$required" = 0 ] && ! grep -q "SKIPPED" "${TMPDIR:-/tmp}/desktop-skips.$$"; then
        echo "desktop-skips: the notices test without a bus did not skip" >&2
        failed=1
    fi
    rm -f "${TMPDIR:-/tmp}/desktop-skips.$$"
done
exit "$failed"
