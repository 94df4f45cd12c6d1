#!/usr/bin/env bash
# Two computers pair with a six-digit code and then move a screenshot with the key they derived.
# Each is a private network namespace joined to the other by a veth pair, with its own /run, D-Bus
# system bus and mDNS daemon (set up by in-namespace.sh), so no multicast reaches a real
# network. One namespace hosts and shows the code; the other finds it, joins with that code and
# sends a PNG through the screenshot link.
#
#   run-pairing.sh HOST JOINER
#
# Exits 77 (skipped) when not root or when network namespaces or the tools are not available.
set -euo pipefail

host=$1
joiner=$2
here=$(dirname "$(readlink -f "$0")")
source "$here/namespaces.sh"

ns_require ip mount dbus-daemon dbus-send avahi-daemon

tag="kp$$"
nsH="${tag}-host"
nsJ="${tag}-join"
work=$(mktemp -d /tmp/kelvandrum-e2e-pairing.XXXXXX)
trap 'ns_remove_all; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

ns_add "$nsH"
ns_add "$nsJ"
ns_link "$tag" "$nsH" "$nsJ" 10.215.0

mkdir -p "$work/host" "$work/joiner" "$work/shared"
hostID=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
joinerID=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
common=(env "E2E_WORK=$work/shared" QT_QPA_PLATFORM=offscreen "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}")

ip netns exec "$nsH" "$here/in-namespace.sh" "$work/host" "${tag}a" kelvandrum-e2e-host \
    "${common[@]}" "E2E_OWN_ID=$hostID" "HOME=$work/host" "XDG_CONFIG_HOME=$work/host/config" \
    "$host" >"$work/host/program.log" 2>&1 &
hostPid=$!
ip netns exec "$nsJ" "$here/in-namespace.sh" "$work/joiner" "${tag}b" kelvandrum-e2e-join \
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
    ns_show_logs "$work" "$work"/host/program.log "$work"/joiner/program.log "$work"/host/avahi.log "$work"/joiner/avahi.log
    exit 1
fi
grep -h -E "^(host|joiner): " "$work/host/program.log" "$work/joiner/program.log"
echo "passed: paired, same key on both sides, a screenshot went across with it"
