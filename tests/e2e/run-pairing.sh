#!/usr/bin/env bash
# Two computers pair with a six-digit code and then move a screenshot with the key they derived.
# Each is a private network namespace joined to the other by a veth pair, with its own /run, D-Bus
# system bus and mDNS daemon (set up by in-namespace.sh), so no multicast reaches a real
# network. One namespace hosts and shows the code; the other finds it, joins with that code and
# sends a PNG through the screenshot link. The link carries IPv4 and IPv6 (link-local addresses,
# published by both mDNS daemons), so the host is found at two addresses.
#
# Runs: "plain"; "wrong-codes", where two wrong codes are typed before the right one (the host
# allows three tries, each typed code must cost one, not one per address); and
# "ipv6-tcp-dropped", where the host drops IPv6 TCP and a wrong code is still told at once, not
# after the other address timed out, and the picture goes over IPv4.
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

# One run: $1 names it; $2 is the number of wrong codes typed first; $3 the IP version (4 or 6)
# whose TCP the host drops, or none.
scenario() {
    local name=$1 wrongCodes=$2 drop=$3
    local dir="$work/$name"
    ns_add "$nsH"
    ns_add "$nsJ"
    ns_link "$tag" "$nsH" "$nsJ" 10.215.0
    if [[ $drop != none ]]; then
        # No route for TCP of that IP version: the SYN comes in, the answer goes nowhere. mDNS (UDP)
        # goes on, so the address is still published.
        ip -n "$nsH" "-$drop" rule add pref 100 ipproto tcp blackhole
    fi

    mkdir -p "$dir/host" "$dir/joiner" "$dir/shared"
    local hostID joinerID
    hostID=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
    joinerID=$(tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid)
    local -a common=(env "E2E_WORK=$dir/shared" "E2E_WRONG_CODES=$wrongCodes" QT_QPA_PLATFORM=offscreen
        "ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}")

    ip netns exec "$nsH" "$here/in-namespace.sh" "$dir/host" "${tag}a" kelvandrum-e2e-host \
        "${common[@]}" "E2E_OWN_ID=$hostID" "HOME=$dir/host" "XDG_CONFIG_HOME=$dir/host/config" \
        "$host" >"$dir/host/program.log" 2>&1 &
    local hostPid=$!
    ip netns exec "$nsJ" "$here/in-namespace.sh" "$dir/joiner" "${tag}b" kelvandrum-e2e-join \
        "${common[@]}" "E2E_OWN_ID=$joinerID" "HOME=$dir/joiner" "XDG_CONFIG_HOME=$dir/joiner/config" \
        "$joiner" >"$dir/joiner/program.log" 2>&1 &
    local joinerPid=$!
    local joinerStatus=0
    wait "$joinerPid" || joinerStatus=$?
    local hostStatus=0
    wait "$hostPid" || hostStatus=$?

    local -a problems=()
    [[ $joinerStatus -eq 0 ]] || problems+=("the joiner ended with $joinerStatus")
    [[ $hostStatus -eq 0 ]] || problems+=("the host ended with $hostStatus")
    local hostKey joinerKey tries
    hostKey=$(cat "$dir/shared/host.key" 2>/dev/null || true)
    joinerKey=$(cat "$dir/shared/joiner.key" 2>/dev/null || true)
    [[ ${#hostKey} -eq 64 && $hostKey == "$joinerKey" ]] || problems+=("the two sides hold different keys")
    [[ $(cat "$dir/shared/host.peer" 2>/dev/null) == "$joinerID" ]] || problems+=("the host is not paired with the joiner")
    [[ $(cat "$dir/shared/joiner.peer" 2>/dev/null) == "$hostID" ]] || problems+=("the joiner is not paired with the host")
    tries=$(grep -c "a Mac tried a wrong code" "$dir/host/program.log" || true)
    [[ $tries -eq $wrongCodes ]] || problems+=("$wrongCodes wrong codes typed cost the host $tries tries")

    if ((${#problems[@]})); then
        printf "FAILED: $name: %s\n" "${problems[@]}"
        ns_show_logs "$work" "$dir"/host/program.log "$dir"/joiner/program.log "$dir"/host/avahi.log "$dir"/joiner/avahi.log
        return 1
    fi
    grep -h -E "^(host|joiner): " "$dir/host/program.log" "$dir/joiner/program.log" | sed "s/^/$name: /"
    echo "passed: $name: paired, same key on both sides, a screenshot went across with it"
    ns_remove_all
}

scenario plain 0 none
scenario wrong-codes 2 none
scenario ipv6-tcp-dropped 1 6
