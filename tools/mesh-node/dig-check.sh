#!/bin/sh
# Asks a running mesh node for its records with an independent DNS client
# (dig, plain unicast DNS to port 5353), inside a private network namespace.
# Passes when dig parses a PTR for the service type whose SRV and A records
# point back at the node. Each question is asked again until it is answered:
# a loaded machine only makes the run longer, and LIMIT seconds only end a
# run whose node never answers. Exits 77 (skipped) without dig or namespaces.
#   dig-check.sh MESH_NODE [LIMIT=120]
node=$1; limit=${2:-120}
[ -x "$node" ] || { echo "usage: dig-check.sh MESH_NODE [LIMIT]" >&2; exit 2; }
command -v dig >/dev/null || { echo "dig-check: dig is not installed" >&2; exit 77; }
unshare -rn true 2>/dev/null || { echo "dig-check: unprivileged network namespaces are not available" >&2; exit 77; }
exec unshare -rn sh -c '
  ip link set lo up && ip link set lo multicast on || exit 1
  limit=$2
  # The node also ends by itself a little past the deadline, should this shell be gone.
  "$1" --interfaces lo --seconds $((limit + 30)) > /dev/null 2>&1 &
  nodePid=$!
  deadline=$(($(date +%s) + limit))
  type=_marlivenwt._tcp.local
  # ask NAME TYPE: the answer, asked again until there is one (nothing past the deadline).
  ask() {
    until answer=$(dig +time=1 +tries=1 +short @127.0.0.1 -p 5353 "$@") && [ -n "$answer" ]; do
      [ "$(date +%s)" -lt "$deadline" ] || { echo "no $2 answer for $1" >&2; return 1; }
      sleep 0.2
    done
    echo "$answer"
  }
  instance=$(ask "$type" PTR); echo "PTR $type -> $instance"
  srv=$(ask "$instance" SRV); echo "SRV -> $srv"
  host=${srv##* }
  address=$(ask "$host" A); echo "A $host -> $address"
  kill "$nodePid" 2>/dev/null; wait
  case "$instance" in *."$type".) ;; *) exit 1 ;; esac
  [ -n "$srv" ] && [ "$address" = 127.0.0.1 ]' dig-check "$node" "$limit"
