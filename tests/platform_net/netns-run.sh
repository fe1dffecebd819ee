#!/bin/sh
# Runs a command inside a private network namespace whose only interface is
# loopback, up and multicast-capable, so discovery traffic never leaves it.
# Exits 77 (skipped) where unprivileged namespaces are not allowed.
unshare -rn true 2>/dev/null || { echo "netns-run: unprivileged network namespaces are not available" >&2; exit 77; }
exec unshare -rn sh -c 'ip link set lo up && ip link set lo multicast on && WT_MDNS_INTERFACES=lo WT_IN_NETNS=1 exec "$@"' netns-run "$@"
