#!/usr/bin/env bash
# A screenshot and a text from one computer to its paired computer, played by two private network
# namespaces joined by a veth pair, each with its own /run, D-Bus system bus and mDNS daemon bound
# to its end of the pair (the set-up of run-discovery.sh), so no multicast reaches a real network.
#
#   run-transfer.sh RECEIVER SENDER
#
# Two runs: "slowed", with the sender's side of the link slowed to 10 Mbit/s so that a refused
# 20 MiB payload is still on its way when the receiver answers; and "timed", at full speed, with a
# text at the app's 50 MiB limit and 20 more pictures of about 2 MB timed from the send to the
# other clipboard. Exits 77 (skipped)
# when not root or when network namespaces or the tools are not available.
set -euo pipefail

skip=77

if [[ ${1:-} == --inside ]]; then
    # Inside one namespace (under `ip netns exec`, which gives a mount namespace of its own).
    shift
    dir=$1 iface=$2 hostname=$3
    shift 3
    mount -t tmpfs -o mode=0755 tmpfs /run
    mkdir -p /run/dbus /run/avahi-daemon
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
use-ipv4=yes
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
    avahi-daemon -f "$dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title >>"$dir/avahi.log" 2>&1 &
    for _ in $(seq 200); do
        if dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState \
            2>/dev/null | grep -q 'int32 2'; then
            exec "$@"
        fi
        sleep 0.05
    done
    echo "the mDNS daemon of $hostname did not start" >&2
    exit 1
fi

receiver=$1
sender=$2
self=$(readlink -f "$0")

if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: needs root for network namespaces"
    exit $skip
fi
for tool in ip tc mount dbus-daemon dbus-send avahi-daemon; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is missing"
        exit $skip
    fi
done

tag="kt$$"
nsA="${tag}-rcv"
nsB="${tag}-snd"
work=$(mktemp -d /tmp/kelvandrum-e2e-transfer.XXXXXX)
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

# One run: $1 names it; $2 is yes to slow the sender's side of the link; $3 is yes for the refusal
# row; $4 is the number of timed sends; $5 the receiver's limit (a text of that size is sent too).
scenario() {
    local name=$1 slow=$2 refusal=$3 sends=$4 limit=$5
    local dir="$work/$name"
    mkdir -p "$dir/rcv/config" "$dir/snd/config" "$dir/shared"
    [[ ${#made[@]} -gt 0 ]] || { ip netns add "$nsA"; made+=("$nsA"); }
    ip netns add "$nsB"
    made+=("$nsB")
    ip link add "${tag}a" type veth peer name "${tag}b"
    ip link set "${tag}a" netns "$nsA"
    ip link set "${tag}b" netns "$nsB"
    local ns iface address
    for ns in "$nsA" "$nsB"; do
        if [[ $ns == "$nsA" ]]; then iface="${tag}a" address=10.214.0.1/24; else iface="${tag}b" address=10.214.0.2/24; fi
        ip netns exec "$ns" sysctl -qw "net.ipv6.conf.$iface.accept_dad=0"
        ip -n "$ns" link set lo up
        ip -n "$ns" addr add "$address" dev "$iface"
        ip -n "$ns" link set "$iface" multicast on up
    done
    if [[ $slow == yes ]]; then
        ip netns exec "$nsB" tc qdisc add dev "${tag}b" root tbf rate 10mbit burst 32kbit latency 50ms
    fi

    local key receiverID senderID
    key=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
    receiverID=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
    senderID=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
    local -a common=(env "E2E_KEY_HEX=$key" "E2E_WORK=$dir/shared" "E2E_LIMIT=$limit" "E2E_REFUSAL=$refusal"
        "E2E_SENDS=$sends" QT_QPA_PLATFORM=offscreen "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}")

    ip netns exec "$nsA" "$self" --inside "$dir/rcv" "${tag}a" kelvandrum-e2e-rcv \
        "${common[@]}" "E2E_OWN_ID=$receiverID" "E2E_PEER_ID=$senderID" "HOME=$dir/rcv" "XDG_CONFIG_HOME=$dir/rcv/config" \
        "$receiver" >"$dir/rcv/program.log" 2>&1 &
    local receiverPid=$!
    ip netns exec "$nsB" "$self" --inside "$dir/snd" "${tag}b" kelvandrum-e2e-snd \
        "${common[@]}" "E2E_OWN_ID=$senderID" "E2E_PEER_ID=$receiverID" "HOME=$dir/snd" "XDG_CONFIG_HOME=$dir/snd/config" \
        "$sender" >"$dir/snd/program.log" 2>&1 &
    local senderPid=$!
    local senderStatus=0
    wait "$senderPid" || senderStatus=$?
    local receiverStatus=0
    wait "$receiverPid" || receiverStatus=$?

    if [[ $senderStatus -ne 0 || $receiverStatus -ne 0 ]]; then
        echo "FAILED: $name (sender $senderStatus, receiver $receiverStatus)"
        show_logs "$dir/snd/program.log" "$dir/rcv/program.log" "$dir/snd/avahi.log" "$dir/rcv/avahi.log"
        return 1
    fi
    grep -h -E "^(sender|receiver): " "$dir/snd/program.log" "$dir/rcv/program.log" | sed "s/^/$name: /"
    echo "passed: $name"
    cleanup
}

started=$SECONDS
# At 10 Mbit/s a text at the app's limit (50 MiB) would not fit in the 30 s of a send: the slowed run
# holds a 4 MiB limit, the timed run the app's own.
scenario slowed yes yes 0 4194304
scenario timed no no "${E2E_TIMED_SENDS:-20}" 52428800
echo "all passed in $((SECONDS - started)) s"
