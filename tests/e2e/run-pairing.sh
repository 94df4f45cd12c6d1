#!/usr/bin/env bash
# Two computers pair with a six-digit code and then move a screenshot with the key they derived.
# Each is a private network namespace joined to the other by a veth pair, with its own /run, D-Bus
# system bus and mDNS daemon (set up by run-transfer.sh --inside), so no multicast reaches a real
# network. One namespace hosts and shows the code; the other finds it, joins with that code and
# sends a PNG through the screenshot link.
#
#   run-pairing.sh HOST JOINER
#
# Exits 77 (skipped) when not root or when network namespaces or the tools are not available.
set -euo pipefail

host=$1
joiner=$2
inside="$(dirname "$(readlink -f "$0")")/run-transfer.sh"

if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: needs root for network namespaces"
    exit 77
fi
for tool in ip mount dbus-daemon dbus-send avahi-daemon; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done

tag="kp$$"
nsH="${tag}-host"
nsJ="${tag}-join"
work=$(mktemp -d /tmp/kelvandrum-e2e-pairing.XXXXXX)
made=()
cleanup() {
    local ns pid
    for ns in "${made[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
    done
    sleep 0.2
    for ns in "${made[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
        ip netns del "$ns" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

for ns in "$nsH" "$nsJ"; do
    if ! ip netns add "$ns" 2>/dev/null; then
        echo "skipped: network namespaces are not available"
        exit 77
    fi
    made+=("$ns")
done
ip link add "${tag}h" type veth peer name "${tag}j"
ip link set "${tag}h" netns "$nsH"
ip link set "${tag}j" netns "$nsJ"
for side in h j; do
    ns=$nsH address=10.215.0.1/24
    [[ $side == j ]] && ns=$nsJ address=10.215.0.2/24
    ip netns exec "$ns" sysctl -qw "net.ipv6.conf.${tag}${side}.accept_dad=0"
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$address" dev "${tag}${side}"
    ip -n "$ns" link set "${tag}${side}" multicast on up
done

mkdir -p "$work/host" "$work/joiner" "$work/shared"
hostID=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
joinerID=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
common=(env "E2E_WORK=$work/shared" QT_QPA_PLATFORM=offscreen "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}")

ip netns exec "$nsH" "$inside" --inside "$work/host" "${tag}h" kelvandrum-e2e-host \
    "${common[@]}" "E2E_OWN_ID=$hostID" "HOME=$work/host" "XDG_CONFIG_HOME=$work/host/config" \
    "$host" >"$work/host/program.log" 2>&1 &
hostPid=$!
ip netns exec "$nsJ" "$inside" --inside "$work/joiner" "${tag}j" kelvandrum-e2e-join \
    "${common[@]}" "E2E_OWN_ID=$joinerID" "HOME=$work/joiner" "XDG_CONFIG_HOME=$work/joiner/config" \
    "$joiner" >"$work/joiner/program.log" 2>&1 &
joinerPid=$!
joinerStatus=0
wait "$joinerPid" || joinerStatus=$?
hostStatus=0
wait "$hostPid" || hostStatus=$?

problems=()
[[ $joinerStatus -eq 0 ]] || problems+=("the joiner ended with $joinerStatus")
[[ $hostStatus -eq 0 ]] || problems+=("the host ended with $hostStatus")
hostKey=$(cat "$work/shared/host.key" 2>/dev/null || true)
joinerKey=$(cat "$work/shared/joiner.key" 2>/dev/null || true)
[[ ${#hostKey} -eq 64 && $hostKey == "$joinerKey" ]] || problems+=("the two sides hold different keys")
[[ $(cat "$work/shared/host.peer" 2>/dev/null) == "$joinerID" ]] || problems+=("the host is not paired with the joiner")
[[ $(cat "$work/shared/joiner.peer" 2>/dev/null) == "$hostID" ]] || problems+=("the joiner is not paired with the host")

if ((${#problems[@]})); then
    printf 'FAILED: %s\n' "${problems[@]}"
    for file in "$work"/host/program.log "$work"/joiner/program.log "$work"/host/avahi.log "$work"/joiner/avahi.log; do
        [[ -s $file ]] && { echo "----- ${file#"$work"/}"; cat "$file"; }
    done
    exit 1
fi
grep -h -E "^(host|joiner): " "$work/host/program.log" "$work/joiner/program.log"
echo "passed: paired, same key on both sides, a screenshot went across with it"
