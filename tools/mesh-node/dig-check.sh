#!/bin/sh
# Asks a running mesh node for its records with an independent DNS client
# (dig, plain unicast DNS to port 5353), inside a private network namespace.
# Passes when dig parses a PTR for the service type whose SRV and A records
# point back at the node. Exits 77 (skipped) without dig or namespaces.
node=$1
[ -x "$node" ] || { echo "usage: dig-check.sh MESH_NODE" >&2; exit 2; }
command -v dig >/dev/null || { echo "dig-check: dig is not installed" >&2; exit 77; }
unshare -rn true 2>/dev/null || { echo "dig-check: unprivileged network namespaces are not available" >&2; exit 77; }
exec unshare -rn sh -c '
  ip link set lo up && ip link set lo multicast on || exit 1
  "$1" --interfaces lo --seconds 8 > /dev/null 2>&1 &
  type=_marlivenwt._tcp.local
  ask() { dig +time=1 +tries=1 +short @127.0.0.1 -p 5353 "$@"; }
  tries=0
  until instance=$(ask "$type" PTR) && [ -n "$instance" ]; do
    tries=$((tries + 1)); [ $tries -lt 40 ] || { echo "no PTR answer" >&2; kill $!; exit 1; }
    sleep 0.2
  done
  echo "PTR $type -> $instance"
  srv=$(ask "$instance" SRV); echo "SRV -> $srv"
  host=${srv##* }
  address=$(ask "$host" A); echo "A $host -> $address"
  kill $! 2>/dev/null; wait
  case "$instance" in *."$type".) ;; *) exit 1 ;; esac
  [ -n "$srv" ] && [ "$address" = 127.0.0.1 ]' dig-check "$node"
