#!/usr/bin/env bash
# Runs bench_soak where it finds what it needs and touches nothing of the machine's: a private
# network namespace holding one veth pair whose both ends it keeps (nothing leaves it), with its own /run, system bus
# and mDNS daemon bound to that interface, and inside it a private X session with a window manager
# and a tray. Needs root (for the namespace).
#
#   bench/soak.sh BENCH_SOAK [CYCLES] [--unpaired]
#
# With SOAK_BEFORE=<another bench_soak> (a build of the bench at an older commit) that one runs
# first in the same namespace, so the two figures come from the same run.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
root=$(dirname "$here")

if [[ ${1:-} == --inside ]]; then
    shift
    source "$root/tests/e2e/namespaces.sh"
    ns_private_services "$1" soak0 kelvandrum-soak yes
    shift
    # The tray the icon docks in, then the bench; both inside the X session.
    exec "$root/tests/support/with-x-session.sh" --wm -- sh -c '
        trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
            --transparent false >/dev/null 2>&1 &
        tray=$!
        status=0
        for bench in ${SOAK_BEFORE:-} "$@"; do
            case $bench in
            /*) ;;
            *) continue ;;
            esac
            if [ -n "${SOAK_BEFORE:-}" ]; then
                if [ "$bench" = "$SOAK_BEFORE" ]; then echo "== before: $bench"; else echo "== after: $bench"; fi
            fi
            "$bench" $SOAK_ARGS --listen 10.219.0.1 || status=$?
            [ -n "${SOAK_BEFORE:-}" ] || break
        done
        kill $tray 2>/dev/null || true
        exit $status' soak "$@"
fi

source "$root/tests/e2e/namespaces.sh"
ns_require ip mount dbus-daemon dbus-send avahi-daemon Xvfb openbox trayer
bench=$(readlink -f "$1")
shift
export SOAK_ARGS="$*"
[[ -n ${SOAK_BEFORE:-} ]] && export SOAK_BEFORE=$(readlink -f "$SOAK_BEFORE")

ns="kvsoak$$"
work=$(mktemp -d /tmp/kelvandrum-soak.XXXXXX)
trap 'ns_remove_all; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
ns_add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" link add soak0 type veth peer name soak1
ip -n "$ns" link set soak1 up
ip netns exec "$ns" sysctl -qw net.ipv6.conf.soak0.disable_ipv6=1
ip -n "$ns" addr add 10.219.0.1/24 dev soak0
ip -n "$ns" link set soak0 multicast on up
ip netns exec "$ns" "$here/soak.sh" --inside "$work" "$bench"
