# Shared by the namespace tests (sourced, not run): private network namespaces joined by veth
# pairs, each with its own /run, D-Bus system bus and mDNS daemon bound to its end of the pair, so
# no multicast ever reaches a real network. Skips (exit 77) where namespaces cannot be made.

# ns_require TOOL...: exits 77 unless running as root with every tool installed.
ns_require() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "skipped: needs root for network namespaces"
        exit 77
    fi
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
    done
}

ns_made=()

# ns_add NAME: a new network namespace, removed again by ns_remove_all.
ns_add() {
    if ! ip netns add "$1" 2>/dev/null; then
        echo "skipped: network namespaces are not available"
        exit 77
    fi
    ns_made+=("$1")
}

# ns_remove_all [TENTHS]: ends the processes of the namespaces made here (and only those: the
# buses, the daemons and the programs), giving them up to TENTHS tenths of a second (default 2)
# after SIGTERM, then deletes the namespaces.
ns_remove_all() {
    local tenths=${1:-2} ns pid left
    for ns in "${ns_made[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -TERM "$pid" 2>/dev/null || true; done
    done
    for _ in $(seq "$tenths"); do
        left=0
        for ns in "${ns_made[@]}"; do [[ -z $(ip netns pids "$ns" 2>/dev/null) ]] || left=1; done
        ((left)) || break
        sleep 0.1
    done
    for ns in "${ns_made[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
        ip netns del "$ns" 2>/dev/null || true
    done
    ns_made=()
}

# ns_link TAG NS_A NS_B [PREFIX]: a veth pair, TAGa in NS_A and TAGb in NS_B, up with multicast;
# with an IPv4 PREFIX such as 10.214.0 the two ends get PREFIX.1/24 and PREFIX.2/24.
ns_link() {
    local tag=$1 nsA=$2 nsB=$3 prefix=${4:-} side ns
    ip link add "${tag}a" type veth peer name "${tag}b"
    ip link set "${tag}a" netns "$nsA"
    ip link set "${tag}b" netns "$nsB"
    for side in a b; do
        ns=$nsA
        [[ $side == b ]] && ns=$nsB
        ip netns exec "$ns" sysctl -qw "net.ipv6.conf.${tag}${side}.accept_dad=0"
        ip -n "$ns" link set lo up
        if [[ -n $prefix ]]; then
            local host=1
            [[ $side == b ]] && host=2
            ip -n "$ns" addr add "$prefix.$host/24" dev "${tag}${side}"
        fi
        ip -n "$ns" link set "${tag}${side}" multicast on up
    done
}

# ns_show_logs WORK FILE...: every non-empty file, named relative to WORK.
ns_show_logs() {
    local work=$1 file
    shift
    for file in "$@"; do
        [[ -s $file ]] || continue
        echo "----- ${file#"$work"/}"
        cat "$file"
    done
}

# ns_private_services DIR IFACE HOSTNAME [IPV4]: run inside one namespace (under `ip netns exec`,
# which gives a mount namespace of its own). Mounts a private /run and starts a system bus whose
# socket lies in DIR, not at the default path (the daemon and the programs find it only through
# DBUS_SYSTEM_BUS_ADDRESS, which proves that they use this namespace's bus), and an mDNS daemon
# bound to IFACE (IPv4 too unless IPV4 is no). Returns once the daemon runs. ns_start_mdns starts
# the daemon again after it was stopped; its process is ns_mdns_pid.
ns_private_services() {
    ns_dir=$1 ns_iface=$2 ns_hostname=$3
    local ipv4=${4:-yes}
    mount -t tmpfs -o mode=0755 tmpfs /run
    mkdir -p /run/dbus /run/avahi-daemon
    cat >"$ns_dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$ns_dir/bus.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
    cat >"$ns_dir/avahi.conf" <<CONF
[server]
host-name=$ns_hostname
use-ipv4=$ipv4
use-ipv6=yes
allow-interfaces=$ns_iface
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
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$ns_dir/bus.socket"
    dbus-daemon --config-file="$ns_dir/bus.conf" --nofork --nopidfile >"$ns_dir/bus.log" 2>&1 &
    for _ in $(seq 100); do [[ -S $ns_dir/bus.socket ]] && break; sleep 0.05; done
    ns_start_mdns
}

ns_start_mdns() {
    avahi-daemon -f "$ns_dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title >>"$ns_dir/avahi.log" 2>&1 &
    ns_mdns_pid=$!
    # Running (state 2) once the daemon has claimed its host name.
    for _ in $(seq 200); do
        if dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState \
            2>/dev/null | grep -q 'int32 2'; then
            return 0
        fi
        sleep 0.05
    done
    echo "the mDNS daemon of $ns_hostname did not start" >&2
    exit 1
}
