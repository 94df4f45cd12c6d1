#!/usr/bin/env bash
# Runs a program inside one test namespace, after giving it a private /run, system bus and mDNS
# daemon (see namespaces.sh).
#
#   ip netns exec NS in-namespace.sh DIR IFACE HOSTNAME PROGRAM [ARGUMENTS...]
set -euo pipefail
source "$(dirname "$(readlink -f "$0")")/namespaces.sh"
ns_private_services "$1" "$2" "$3"
shift 3
exec "$@"
