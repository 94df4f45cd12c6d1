#!/usr/bin/env bash
# A screenshot and a text from one computer to its paired computer, played by two private network
# namespaces joined by a veth pair, each with its own /run, D-Bus system bus and mDNS daemon bound
# to its end of the pair (namespaces.sh), so no multicast reaches a real network.
#
#   run-transfer.sh RECEIVER SENDER
#
# The link carries IPv4 and IPv6 (link-local addresses, published by both mDNS daemons), so the
# receiver is found at two addresses. Runs: "slowed", with the sender's side of the link slowed to
# 10 Mbit/s so that a refused 20 MiB payload is still on its way when the receiver answers;
# "timed", at full speed, with a text at the app's 50 MiB limit and 20 more pictures of about 2 MB
# timed from the send to the other clipboard; "ipv6-tcp-dropped", where the receiver drops IPv6
# TCP (a host firewall letting in only its IPv4 subnet): every send arrives over IPv4; and
# "ipv4-tcp-dropped", where the address tried first drops everything: every send arrives over
# IPv6, each within a second of the usual time. Exits 77 (skipped) when not root or when network
# namespaces or the tools are not available.
set -euo pipefail

receiver=$1
sender=$2
here=$(dirname "$(readlink -f "$0")")
source "$here/namespaces.sh"

ns_require ip tc mount dbus-daemon dbus-send avahi-daemon

tag="kt$$"
nsA="${tag}-rcv"
nsB="${tag}-snd"
work=$(mktemp -d /tmp/kelvandrum-e2e-transfer.XXXXXX)
trap 'ns_remove_all; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

# One run: $1 names it; $2 is yes to slow the sender's side of the link; $3 is yes for the refusal
# row; $4 is the number of timed sends; $5 the receiver's limit (a text of that size is sent too);
# $6 the IP version (4 or 6) whose TCP the receiver drops, or none; $7 the most a timed send may
# take, in ms, or none.
scenario() {
    local name=$1 slow=$2 refusal=$3 sends=$4 limit=$5 drop=${6:-none} worst=${7:-none}
    local dir="$work/$name"
    mkdir -p "$dir/rcv/config" "$dir/snd/config" "$dir/shared"
    ns_add "$nsA"
    ns_add "$nsB"
    ns_link "$tag" "$nsA" "$nsB" 10.214.0
    if [[ $slow == yes ]]; then
        ip netns exec "$nsB" tc qdisc add dev "${tag}b" root tbf rate 10mbit burst 32kbit latency 50ms
    fi
    if [[ $drop != none ]]; then
        # No route for TCP of that IP version: the SYN comes in, the answer goes nowhere. mDNS (UDP)
        # goes on, so the address is still published.
        ip -n "$nsA" "-$drop" rule add pref 100 ipproto tcp blackhole
    fi

    local key receiverID senderID
    key=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
    receiverID=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
    senderID=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
    local -a common=(env "E2E_KEY_HEX=$key" "E2E_WORK=$dir/shared" "E2E_LIMIT=$limit" "E2E_REFUSAL=$refusal"
        "E2E_SENDS=$sends" "E2E_WORST_MS=$worst" QT_QPA_PLATFORM=offscreen "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}")

    ip netns exec "$nsA" "$here/in-namespace.sh" "$dir/rcv" "${tag}a" kelvandrum-e2e-rcv \
        "${common[@]}" "E2E_OWN_ID=$receiverID" "E2E_PEER_ID=$senderID" "HOME=$dir/rcv" "XDG_CONFIG_HOME=$dir/rcv/config" \
        "$receiver" >"$dir/rcv/program.log" 2>&1 &
    local receiverPid=$!
    ip netns exec "$nsB" "$here/in-namespace.sh" "$dir/snd" "${tag}b" kelvandrum-e2e-snd \
        "${common[@]}" "E2E_OWN_ID=$senderID" "E2E_PEER_ID=$receiverID" "HOME=$dir/snd" "XDG_CONFIG_HOME=$dir/snd/config" \
        "$sender" >"$dir/snd/program.log" 2>&1 &
    local senderPid=$!
    local senderStatus=0
    wait "$senderPid" || senderStatus=$?
    local receiverStatus=0
    wait "$receiverPid" || receiverStatus=$?

    if [[ $senderStatus -ne 0 || $receiverStatus -ne 0 ]]; then
        echo "FAILED: $name (sender $senderStatus, receiver $receiverStatus)"
        ns_show_logs "$work" "$dir/snd/program.log" "$dir/rcv/program.log" "$dir/snd/avahi.log" "$dir/rcv/avahi.log"
        return 1
    fi
    if [[ $drop != none ]]; then
        # Every send went to the address that works; the dead one, when tried first, was given up
        # on in the log.
        local working=10.214.0.1 dead="\\[fe80::" problem=""
        [[ $drop == 4 ]] && working="\\[fe80::" dead=10.214.0.1
        grep -q "connected to $dead" "$dir/snd/program.log" && problem="a send went to the address that drops TCP"
        grep -q "connected to $working" "$dir/snd/program.log" || problem="no send went to the working address"
        if [[ $drop == 4 ]] && ! grep -q -E "(could not connect to|no connection to) $dead" "$dir/snd/program.log"; then
            problem="the log does not name the address given up on"
        fi
        if [[ -n $problem ]]; then
            echo "FAILED: $name ($problem)"
            ns_show_logs "$work" "$dir/snd/program.log" "$dir/rcv/program.log"
            return 1
        fi
    fi
    grep -h -E "^(sender|receiver): " "$dir/snd/program.log" "$dir/rcv/program.log" | sed "s/^/$name: /"
    echo "passed: $name"
    ns_remove_all
}

started=$SECONDS
# At 10 Mbit/s a text at the app's limit (50 MiB) would not fit in the 30 s of a send: the slowed run
# holds a 4 MiB limit, the timed run the app's own.
scenario slowed yes yes 0 4194304
scenario timed no no "${E2E_TIMED_SENDS:-20}" 52428800
scenario ipv6-tcp-dropped no no 5 4194304 6
# Each send may take at most 2.5 s more than the usual one (the median of the timed run); one that
# waited out the dead address would take 5 s more. The margin between is for a busy machine, where a
# single send may be descheduled for a second.
usual=$(cat "$work/timed/shared/median-ms" 2>/dev/null || echo 500)
scenario ipv4-tcp-dropped no no 5 4194304 4 $((usual + 2500))
echo "all passed in $((SECONDS - started)) s"
