#!/bin/sh
# Fake devices that point at real devices' ports, watched from this machine
# only: inside a private user and network namespace, three namespaces (node,
# friend, flood) share a bridge. The node and a talking friend (mesh-node
# --talk, one second of audio each second) start; once both listen, the
# flooder announces FAKES fake devices pointing at the friend's mesh port and
# FAKES at the node's own. Once the node has heard the friend greet and has
# played PACKETS of its talk with the fakes announced all along, everything
# is stopped and the node's log is checked: it greeted the friend and never
# itself, every command came from the friend, and the audio it received is
# at most what the friend sent (each packet arrived once). Prints the node's
# log lines per minute.
# The run waits for those events, never for a set time: LIMIT seconds only
# end a run that hangs.
#   fakes-at-ports.sh MESH_NODE MDNS_FLOOD [FAKES=16] [LIMIT=240] [PACKETS=15]
# Exits 77 where unprivileged namespaces are not available, 1 when a check fails.
node=$1; flood=$2; fakes=${3:-16}; limit=${4:-240}; packets=${5:-15}
[ -x "$node" ] && [ -x "$flood" ] && [ "$packets" -gt 0 ] || {
  echo "usage: fakes-at-ports.sh MESH_NODE MDNS_FLOOD [FAKES] [LIMIT] [PACKETS]" >&2; exit 2; }
unshare -rnm true 2>/dev/null || { echo "fakes-at-ports.sh: unprivileged namespaces are not available" >&2; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/log-events.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
here="$here" unshare -rnm sh -c '
  set -e
  node=$1; flood=$2; fakes=$3; limit=$4; packets=$5; out=$6
  . "$here/three-hosts.sh"
  . "$here/log-events.sh"
  threeHosts 10.78.0
  set +e
  deadline=$(($(date +%s) + limit))
  # Each process also ends by itself a little past the deadline, should this shell be gone.
  life=$((limit + 30))
  export WT_IN_NETNS=1
  ip netns exec node unshare -u sh -c "hostname node && exec \"\$0\" \"\$@\"" \
    "$node" --interfaces vnode --seconds "$life" > "$out/node.log" 2>&1 &
  nodePid=$!
  ip netns exec friend unshare -u sh -c "hostname friend && exec \"\$0\" \"\$@\"" \
    "$node" --interfaces vfriend --talk --seconds "$life" > "$out/friend.log" 2>&1 &
  friendPid=$!
  bothListen() { [ -n "$(port "$out/node.log")" ] && [ -n "$(port "$out/friend.log")" ]; }
  talking() { heard "$out/node.log" "$(published "$out/friend.log")" && [ "$(played "$out/node.log")" -ge $((packets * 8000)) ]; }
  floods=
  if waitFor "$deadline" bothListen; then
    ip netns exec flood "$flood" --interface vflood --fakes "$fakes" --junk 0 --rate 200 --seconds "$life" \
      --dead-address 10.78.0.2 --port "$(port "$out/friend.log")" > "$out/flood-friend.log" 2>&1 &
    floods=$!
    ip netns exec flood "$flood" --interface vflood --fakes "$fakes" --junk 0 --rate 200 --seconds "$life" \
      --dead-address 10.78.0.1 --port "$(port "$out/node.log")" --first "$fakes" > "$out/flood-node.log" 2>&1 &
    floods="$floods $!"
    waitFor "$deadline" talking
  fi
  kill -TERM $floods $nodePid $friendPid 2>/dev/null
  wait' fakes-at-ports "$node" "$flood" "$fakes" "$limit" "$packets" "$out" || exit 1

cat "$out"/flood-*.log 2>/dev/null
nodeName=$(published "$out/node.log")
friendName=$(published "$out/friend.log")
status=0
fail() { echo "!! $1" >&2; status=1; }
[ -n "$nodeName" ] && [ -n "$friendName" ] || fail "a device did not publish"
heard "$out/node.log" "$friendName" || fail "the node never heard the friend greet"
others=$(grep "\] command " "$out/node.log" | grep -v "from $friendName\$" | wc -l)
[ "$others" -eq 0 ] || fail "$others commands from another sender than the friend (itself, or a fake)"
received=$(played "$out/node.log")
# The friend sends the node at most one packet a second, from a second after it started.
sent=$(( ($(lived "$out/friend.log") + 1) * 8000 ))
echo "node: $received bytes of audio played, the friend sent at most $sent"
[ "$received" -gt 0 ] || fail "no audio reached the node"
[ "$received" -le "$sent" ] || fail "more audio played than the friend sent: packets arrived more than once"
lines=$(grep -c '' "$out/node.log")
ran=$(lived "$out/node.log")
echo "node: $lines log lines in $ran s ($(( lines * 60 / (ran + (ran == 0)) )) a minute)"
[ "$status" -eq 0 ] || { echo "== node.log"; tail -n 60 "$out/node.log"; }
exit $status
