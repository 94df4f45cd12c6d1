#!/usr/bin/env bash
# A screenshot and a text from one computer to its paired computer, played by two private network
# namespaces joined by a veth pair, each with its own /run, D-Bus system bus and mDNS daemon bound
# to its end of the pair (namespaces.sh), so no multicast reaches a real network.
#
#   run-transfer.sh RECEIVER SENDER
#
# Two runs: "slowed", with the sender's side of the link slowed to 10 Mbit/s so that a refused
# 20 MiB payload is still on its way when the receiver answers; and "timed", at full speed, with a
# text at the app's 50 MiB limit and 20 more pictures of about 2 MB timed from the send to the
# other clipboard. Exits 77 (skipped)
# when not root or when network namespaces or the tools are not available.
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
# row; $4 is the number of timed sends; $5 the receiver's limit (a text of that size is sent too).
scenario() {
    local name=$1 slow=$2 refusal=$3 sends=$4 limit=$5
    local dir="$work/$name"
    mkdir -p "$dir/rcv/config" "$dir/snd/config" "$dir/shared"
    ns_add "$nsA"
    ns_add "$nsB"
    ns_link "$tag" "$nsA" "$nsB" 10.214.0
    if [[ $slow == yes ]]; then
        ip netns exec "$nsB" tc qdisc add dev "${tag}b" root tbf rate 10mbit burst 32kbit latency 50ms
    fi

    local key receiverID senderID
    key=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
    receiverID=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
    senderID=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
    local -a common=(env "E2E_KEY_HEX=$key" "E2E_WORK=$dir/shared" "E2E_LIMIT=$limit" "E2E_REFUSAL=$refusal"
        "E2E_SENDS=$sends" QT_QPA_PLATFORM=offscreen "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}")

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
    grep -h -E "^(sender|receiver): " "$dir/snd/program.log" "$dir/rcv/program.log" | sed "s/^/$name: /"
    echo "passed: $name"
    ns_remove_all
}

started=$SECONDS
# At 10 Mbit/s a text at the app's limit (50 MiB) would not fit in the 30 s of a send: the slowed run
# holds a 4 MiB limit, the timed run the app's own.
scenario slowed yes yes 0 4194304
scenario timed no no "${E2E_TIMED_SENDS:-20}" 52428800
echo "all passed in $((SECONDS - started)) s"
