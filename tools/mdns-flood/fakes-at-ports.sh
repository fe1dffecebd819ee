#!/bin/sh
# Fake devices that point at real devices' ports, watched from this machine
# only: inside a private user and network namespace, three namespaces (node,
# friend, flood) share a bridge. The node and a talking friend (mesh-node
# --talk, one second of audio each second) start; once both listen, the
# flooder announces FAKES fake devices pointing at the friend's mesh port and
# FAKES at the node's own. After SECONDS it checks the node's log: it greeted
# the friend and never itself, every command came from the friend, and the
# audio it received is at most what the friend sent (each packet arrived
# once). Prints the node's log lines per minute.
#   fakes-at-ports.sh MESH_NODE MDNS_FLOOD [FAKES=16] [SECONDS=20]
# Exits 77 where unprivileged namespaces are not available, 1 when a check fails.
node=$1; flood=$2; fakes=${3:-16}; seconds=${4:-20}
[ -x "$node" ] && [ -x "$flood" ] || { echo "usage: fakes-at-ports.sh MESH_NODE MDNS_FLOOD [FAKES] [SECONDS]" >&2; exit 2; }
unshare -rnm true 2>/dev/null || { echo "fakes-at-ports.sh: unprivileged namespaces are not available" >&2; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
here="$here" unshare -rnm sh -c '
  set -e
  node=$1; flood=$2; fakes=$3; seconds=$4; out=$5
  . "$here/three-hosts.sh"
  threeHosts 10.78.0
  export WT_IN_NETNS=1
  ip netns exec node unshare -u sh -c "hostname node && exec \"\$0\" \"\$@\"" \
    "$node" --interfaces vnode --seconds "$seconds" > "$out/node.log" 2>&1 &
  ip netns exec friend unshare -u sh -c "hostname friend && exec \"\$0\" \"\$@\"" \
    "$node" --interfaces vfriend --talk --seconds "$seconds" > "$out/friend.log" 2>&1 &
  # The ports, once both listen (at most ten seconds).
  port() { sed -n "s/.*\] listening on port //p" "$1" | head -n 1; }
  rounds=50
  while [ "$rounds" -gt 0 ] && { [ -z "$(port "$out/node.log")" ] || [ -z "$(port "$out/friend.log")" ]; }; do
    sleep 0.2; rounds=$((rounds - 1))
  done
  ip netns exec flood "$flood" --interface vflood --fakes "$fakes" --junk 0 --rate 200 --seconds "$seconds" \
    --dead-address 10.78.0.2 --port "$(port "$out/friend.log")" > "$out/flood-friend.log" 2>&1 &
  ip netns exec flood "$flood" --interface vflood --fakes "$fakes" --junk 0 --rate 200 --seconds "$seconds" \
    --dead-address 10.78.0.1 --port "$(port "$out/node.log")" --first "$fakes" > "$out/flood-node.log" 2>&1 &
  wait' fakes-at-ports "$node" "$flood" "$fakes" "$seconds" "$out" || exit 1

cat "$out"/flood-*.log
nodeName=$(sed -n 's/.*\] published as //p' "$out/node.log" | head -n 1)
friendName=$(sed -n 's/.*\] published as //p' "$out/friend.log" | head -n 1)
status=0
fail() { echo "!! $1" >&2; status=1; }
[ -n "$nodeName" ] && [ -n "$friendName" ] || fail "a device did not publish"
grep -q "command CMD_HANDSHAKE from $friendName" "$out/node.log" || fail "the node never heard the friend greet"
others=$(grep "\] command " "$out/node.log" | grep -v "from $friendName\$" | wc -l)
[ "$others" -eq 0 ] || fail "$others commands from another sender than the friend (itself, or a fake)"
received=$(sed -n 's/.*audio received ([^)]*), \([0-9]*\) bytes played/\1/p' "$out/node.log" | awk '{ s += $1 } END { print s + 0 }')
sent=$(( (seconds + 1) * 8000 ))
echo "node: $received bytes of audio played, the friend sent at most $sent"
[ "$received" -gt 0 ] || fail "no audio reached the node"
[ "$received" -le "$sent" ] || fail "more audio played than the friend sent: packets arrived more than once"
lines=$(grep -c '' "$out/node.log")
echo "node: $lines log lines in $seconds s ($(( lines * 60 / seconds )) a minute)"
[ "$status" -eq 0 ] || { echo "== node.log"; tail -n 60 "$out/node.log"; }
exit $status
