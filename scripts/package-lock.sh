# shellcheck shell=sh
# Sourced by scripts/setup (not run): waits while another package installation (an unattended
# upgrade at boot, a software centre) holds the package system's locks, then says what holds them.
#
#   KELVANDRUM_PACKAGE_LOCKS      the lock files to watch (default: dpkg's and apt's own)
#   KELVANDRUM_PACKAGE_LOCK_WAIT  how many seconds to wait at most (default 300)

package_locks=${KELVANDRUM_PACKAGE_LOCKS:-/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock \
/var/lib/apt/lists/lock /var/cache/apt/archives/lock}

# Prints "COMMAND (process PID) holds FILE" for each lock held now. Reads /proc/locks, which lists
# every process's locks (dpkg's fcntl locks and flock's alike) by device and inode, also to users
# who may not look into that process.
package_lock_holders() {
    for file in $package_locks; do
        [ -e "$file" ] || continue
        # /proc/locks writes the device as hexadecimal major:minor.
        key=$(printf '%02x:%02x:%s' "$(stat -c %Hd "$file")" "$(stat -c %Ld "$file")" "$(stat -c %i "$file")")
        awk -v key="$key" '$1 != "->" && $6 == key { print $5 }' /proc/locks | sort -u | while read -r pid; do
            name=$(cat "/proc/$pid/comm" 2>/dev/null || echo "an ended process")
            echo "$name (process $pid) holds $file"
        done
    done
}

# Returns 0 once no lock is held; 1 (after saying what holds them) when they are still held after
# the wait. Says once that it waits, and what for.
wait_for_package_locks() {
    limit=${KELVANDRUM_PACKAGE_LOCK_WAIT:-300}
    start=$(date +%s)
    said=""
    while :; do
        holders=$(package_lock_holders)
        [ -z "$holders" ] && return 0
        if [ -z "$said" ]; then
            echo "setup: another package installation is running; waiting up to $limit s for it to end:" >&2
            echo "$holders" | sed 's/^/setup:   /' >&2
            said=1
        fi
        if [ $(($(date +%s) - start)) -ge "$limit" ]; then
            echo "setup: gave up after $limit s; the package system is still in use:" >&2
            echo "$holders" | sed 's/^/setup:   /' >&2
            echo "setup: let that installation finish (or end it), then run this again." >&2
            return 1
        fi
        sleep 1
    done
}
