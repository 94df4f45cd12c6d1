#!/usr/bin/env bash
# Runs bench_soak where it finds what it needs and touches nothing of the machine's: a private
# network namespace holding one veth pair (nothing leaves it), with its own /run, system bus and
# mDNS daemon bound to one end; inside it a private Secret Service and a private X session with a
# window manager and a tray. Needs root (for the namespace).
#
#   bench/soak.sh BENCH_SOAK [CYCLES] [--unpaired] [--keyring]
#
# With SOAK_BEFORE=<another bench_soak> (the bench built at an older commit) that one runs first,
# in the same namespace and session, so that both figures come from one run.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
root=$(dirname "$here")
address=10.219.0.1

case ${1:-} in
--inside)
    # In the namespace: its bus and mDNS daemon, then the keyring, then the X session.
    source "$root/tests/e2e/namespaces.sh"
    ns_private_services "$2" soak0 kelvandrum-soak yes
    exec "$root/tests/support/with-secret-service.sh" "$here/soak.sh" --keyring
    ;;
--keyring)
    # The keyring's session bus is the one the bench's key store talks to.
    export SOAK_KEYRING_BUS=$DBUS_SESSION_BUS_ADDRESS
    exec "$root/tests/support/with-x-session.sh" --wm -- "$here/soak.sh" --session
    ;;
--session)
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true --transparent false \
        >/dev/null 2>&1 &
    tray=$!
    status=0
    for bench in ${SOAK_BEFORE:-} "$SOAK_BENCH"; do
        [[ -n ${SOAK_BEFORE:-} ]] && echo "== $([[ $bench == "$SOAK_BEFORE" ]] && echo before || echo after): $bench"
        # shellcheck disable=SC2086
        DBUS_SESSION_BUS_ADDRESS=$SOAK_KEYRING_BUS "$bench" $SOAK_ARGS --listen "$address" || status=$?
    done
    kill "$tray" 2>/dev/null || true
    exit "$status"
    ;;
esac

source "$root/tests/e2e/namespaces.sh"
ns_require ip mount dbus-daemon dbus-send avahi-daemon gnome-keyring-daemon Xvfb openbox trayer
SOAK_BENCH=$(readlink -f "$1")
shift
export SOAK_BENCH SOAK_ARGS="$*"
[[ -n ${SOAK_BEFORE:-} ]] && export SOAK_BEFORE=$(readlink -f "$SOAK_BEFORE")

ns="kvsoak$$"
work=$(mktemp -d /tmp/kelvandrum-soak.XXXXXX)
trap 'ns_remove_all; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
ns_add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" link add soak0 type veth peer name soak1
ip netns exec "$ns" sysctl -qw net.ipv6.conf.soak0.disable_ipv6=1
ip -n "$ns" addr add "$address/24" dev soak0
ip -n "$ns" link set soak1 up
ip -n "$ns" link set soak0 multicast on up
ip netns exec "$ns" "$here/soak.sh" --inside "$work"
