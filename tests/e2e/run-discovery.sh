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

skip=77

if [[ ${1:-} == --inside ]]; then
    # Inside one namespace (under `ip netns exec`, which already gives a mount namespace of its
    # own): private /run, bus and daemon, then the test program.
    shift
    dir=$1 iface=$2 hostname=$3 ipv4=$4 restartFile=$5
    shift 5
    mount -t tmpfs -o mode=0755 tmpfs /run
    mkdir -p /run/dbus /run/avahi-daemon
    # The bus socket is deliberately not at the default path: the daemon and the programs only
    # find it through DBUS_SYSTEM_BUS_ADDRESS, which proves that they use this namespace's bus.
    cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
    cat >"$dir/avahi.conf" <<CONF
[server]
host-name=$hostname
use-ipv4=$ipv4
use-ipv6=yes
allow-interfaces=$iface
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
[reflector]
enable-reflector=no
[rlimits]
CONF
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus.socket"
    dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >"$dir/bus.log" 2>&1 &
    for _ in $(seq 100); do [[ -S $dir/bus.socket ]] && break; sleep 0.05; done
    daemon=
    start_daemon() {
        avahi-daemon -f "$dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title >>"$dir/avahi.log" 2>&1 &
        daemon=$!
        # Running (state 2) once the daemon has claimed its host name.
        for _ in $(seq 200); do
            if dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState \
                2>/dev/null | grep -q 'int32 2'; then
                return 0
            fi
            sleep 0.05
        done
        echo "the mDNS daemon of $hostname did not start" >&2
        exit 1
    }
    start_daemon
    if [[ $restartFile == - ]]; then
        exec "$@"
    fi
    # This side's daemon is restarted once the other side asks for it (by creating the file),
    # while the program goes on advertising through it.
    "$@" &
    program=$!
    while kill -0 "$program" 2>/dev/null && [[ ! -e $restartFile ]]; do sleep 0.05; done
    if [[ -e $restartFile ]]; then
        kill -TERM "$daemon"
        wait "$daemon" || true
        start_daemon
    fi
    wait "$program"
    exit $?
fi

advertiser=$1
finder=$2
self=$(readlink -f "$0")

if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: needs root for network namespaces"
    exit $skip
fi
for tool in ip mount dbus-daemon dbus-send avahi-daemon; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is missing"
        exit $skip
    fi
done

tag="kv$$"
nsA="${tag}-adv"
nsB="${tag}-find"
work=$(mktemp -d /tmp/kelvandrum-e2e.XXXXXX)
made=()

cleanup() {
    local ns pid
    for ns in "${made[@]}"; do
        # Only processes of the namespaces made here: the buses, the daemons and the programs.
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
    done
    sleep 0.2
    for ns in "${made[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
        ip netns del "$ns" 2>/dev/null || true
    done
    made=()
}
trap 'cleanup; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

if ! ip netns add "$nsA" 2>/dev/null; then
    echo "skipped: network namespaces are not available"
    exit $skip
fi
made+=("$nsA")

show_logs() {
    local file
    for file in "$@"; do
        [[ -s $file ]] || continue
        echo "----- ${file#"$work"/}"
        cat "$file"
    done
}

# One run: $1 names it, $2 is yes when the pair also has IPv4 addresses.
scenario() {
    local name=$1 ipv4=$2
    local dir="$work/$name"
    mkdir -p "$dir/adv" "$dir/find"
    [[ ${#made[@]} -gt 0 ]] || { ip netns add "$nsA"; made+=("$nsA"); }
    ip netns add "$nsB"
    made+=("$nsB")
    ip link add "${tag}a" type veth peer name "${tag}b"
    ip link set "${tag}a" netns "$nsA"
    ip link set "${tag}b" netns "$nsB"
    local ns iface address
    for ns in "$nsA" "$nsB"; do
        if [[ $ns == "$nsA" ]]; then iface="${tag}a" address=10.213.0.1/24; else iface="${tag}b" address=10.213.0.2/24; fi
        ip netns exec "$ns" sysctl -qw "net.ipv6.conf.$iface.accept_dad=0"
        ip -n "$ns" link set lo up
        [[ $ipv4 == yes ]] && ip -n "$ns" addr add "$address" dev "$iface"
        ip -n "$ns" link set "$iface" multicast on up
    done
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
        "E2E_SERVICE_TYPE=_kelvandrum._tcp" "E2E_GO_FILE=$dir/go" "E2E_RESTART_FILE=$dir/restart" "E2E_PEER_ADDRESSES=$addresses"
        QT_QPA_PLATFORM=offscreen "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}")

    ip netns exec "$nsA" "$self" --inside "$dir/adv" "${tag}a" kelvandrum-e2e-adv "$ipv4" "$dir/restart" \
        "${common[@]}" "$advertiser" >"$dir/adv/program.log" 2>&1 &
    local advertiserPid=$!
    # Both in the background: a signal to this script is handled during `wait`, not after.
    ip netns exec "$nsB" "$self" --inside "$dir/find" "${tag}b" kelvandrum-e2e-find "$ipv4" - \
        "${common[@]}" "$finder" >"$dir/find/program.log" 2>&1 &
    local finderPid=$!
    local finderStatus=0
    wait "$finderPid" || finderStatus=$?
    local advertiserStatus=0
    wait "$advertiserPid" || advertiserStatus=$?

    if [[ $finderStatus -ne 0 || $advertiserStatus -ne 0 ]]; then
        echo "FAILED: $name (finder $finderStatus, advertiser $advertiserStatus)"
        show_logs "$dir/find/program.log" "$dir/adv/program.log" "$dir/find/avahi.log" "$dir/adv/avahi.log" \
            "$dir/find/bus.log" "$dir/adv/bus.log"
        return 1
    fi
    echo "passed: $name"
    cleanup
}

started=$SECONDS
scenario dual-stack yes
scenario ipv6-link-local no
echo "all passed in $((SECONDS - started)) s"
