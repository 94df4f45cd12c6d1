#!/bin/sh
# Runs a command in a mount namespace of its own, so a test may mount small file systems (a tmpfs of
# a few pages) that nothing outside sees and that go with the process. Needs root (or user
# namespaces); without them the command runs as it is and KELVANDRUM_PRIVATE_MOUNTS stays unset, so
# a test that mounts can skip.
#
#   with-private-mounts.sh COMMAND [ARGUMENTS...]
set -eu

if unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private env KELVANDRUM_PRIVATE_MOUNTS=1 "$@"
fi
exec "$@"
