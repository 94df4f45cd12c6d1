#!/usr/bin/env bash
# Discovery and the secure link between two computers, played by two private network namespaces
# joined by a veth pair. Each namespace gets its own /run, its own D-Bus system bus and its own
# mDNS daemon bound to its end of the pair, so no multicast ever reaches a real network.
#
#   run-discovery.sh ADVERTISER FINDER
#
# Runs once over IPv4 and IPv6 together and once over IPv6 link-local addresses alone. Exits 77
# (skipped) when not root or when network namespaces are not available.
set -euo pipefail

if [[ ${1:-} == --inside ]]; then
    # Inside one namespace: private /run, bus and daemon, then the test program.
    shift
    source "$(dirname "$(readlink -f "$0")")/namespaces.sh"
    ns_private_services "$1" "$2" "$3" "$4"
    restartFile=$5
    shift 5
    if [[ $restartFile == - ]]; then
        exec "$@"
    fi
    # This side's daemon is stopped once a program asks for it (by creating the file), and
    # started again a moment later, while the program goes on advertising or watching through it.
    "$@" &
    program=$!
    while kill -0 "$program" 2>/dev/null && [[ ! -e $restartFile ]]; do sleep 0.05; done
    if [[ -e $restartFile ]]; then
        kill -TERM "$ns_mdns_pid"
        wait "$ns_mdns_pid" || true
        sleep 1
        ns_start_mdns
    fi
    wait "$program"
    exit $?
fi

advertiser=$1
finder=$2
self=$(readlink -f "$0")
source "$(dirname "$self")/namespaces.sh"

ns_require ip mount dbus-daemon dbus-send avahi-daemon

tag="kv$$"
nsA="${tag}-adv"
nsB="${tag}-find"
work=$(mktemp -d /tmp/kelvandrum-e2e.XXXXXX)
trap 'ns_remove_all; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

# One run: $1 names it, $2 is yes when the pair also has IPv4 addresses.
scenario() {
    local name=$1 ipv4=$2
    local dir="$work/$name"
    mkdir -p "$dir/adv" "$dir/find"
    ns_add "$nsA"
    ns_add "$nsB"
    local prefix=""
    [[ $ipv4 == yes ]] && prefix=10.213.0
    ns_link "$tag" "$nsA" "$nsB" $prefix
    for _ in $(seq 60); do
        if ip -n "$nsA" -6 addr show dev "${tag}a" scope link | grep -q inet6 &&
            ip -n "$nsB" -6 addr show dev "${tag}b" scope link | grep -q inet6; then
            break
        fi
        sleep 0.05
    done

    # Where the finder may reach the advertiser: its IPv4 address when the pair has IPv4, and its
    # link-local IPv6 address on the finder's interface.
    local linkLocal addresses
    linkLocal=$(ip -n "$nsA" -6 addr show dev "${tag}a" scope link | awk '/inet6/ { sub("/.*", "", $2); print $2; exit }')
    addresses="$linkLocal%${tag}b"
    [[ $ipv4 == yes ]] && addresses="10.213.0.1 $addresses"

    local key id
    key=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
    id=$(cat /proc/sys/kernel/random/uuid | tr '[:lower:]' '[:upper:]')
    local -a common=(env "E2E_KEY_HEX=$key" "E2E_PEER_ID=$id" "E2E_PEER_NAME=Desk in $name"
        "E2E_SERVICE_TYPE=_kelvandrum._tcp" "E2E_GO_FILE=$dir/go" "E2E_RESTART_FILE=$dir/restart"
        "E2E_OWN_RESTART_FILE=$dir/restart-find" "E2E_PEER_ADDRESSES=$addresses"
        QT_QPA_PLATFORM=offscreen "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}")

    ip netns exec "$nsA" "$self" --inside "$dir/adv" "${tag}a" kelvandrum-e2e-adv "$ipv4" "$dir/restart" \
        "${common[@]}" "$advertiser" >"$dir/adv/program.log" 2>&1 &
    local advertiserPid=$!
    # Both in the background: a signal to this script is handled during `wait`, not after.
    ip netns exec "$nsB" "$self" --inside "$dir/find" "${tag}b" kelvandrum-e2e-find "$ipv4" "$dir/restart-find" \
        "${common[@]}" "$finder" >"$dir/find/program.log" 2>&1 &
    local finderPid=$!
    local finderStatus=0
    wait "$finderPid" || finderStatus=$?
    local advertiserStatus=0
    wait "$advertiserPid" || advertiserStatus=$?

    if [[ $finderStatus -ne 0 || $advertiserStatus -ne 0 ]]; then
        echo "FAILED: $name (finder $finderStatus, advertiser $advertiserStatus)"
        ns_show_logs "$work" "$dir/find/program.log" "$dir/adv/program.log" "$dir/find/avahi.log" "$dir/adv/avahi.log" \
            "$dir/find/bus.log" "$dir/adv/bus.log"
        return 1
    fi
    echo "passed: $name"
    ns_remove_all
}

started=$SECONDS
scenario dual-stack yes
scenario ipv6-link-local no
echo "all passed in $((SECONDS - started)) s"
