#!/bin/sh
# Fakes that answer the greeting, and an impostor under a live friend's name,
# watched from this machine only: inside a private user and network
# namespace, three namespaces (node, friend, flood) share a bridge, the flood
# host with four addresses. The node starts; the flood host announces FAKES
# fake devices from each of its addresses, all pointing at its own mesh port,
# which greets every connection back as the device dialed and then says
# nothing. The talking friend joins FRIEND_AT seconds in, once the node holds
# a fake's connection; once the friend has greeted the node (its name then
# has a live holder: on a loaded machine publishing comes well before the
# greeting), the flood host also opens a connection to the node every 0.2 s
# greeting under the friend's name and sending a command signed with it.
# Once the node and the friend have heard
# each other and the node has played PACKETS of the friend's talk (the
# impostor at work all along), everything is stopped and the logs are
# checked: the node heard the friend and the friend the node, the friend's
# audio reached the node (each packet once), the node's connection to the
# friend never ended, the impostor's command was never taken and nothing was
# sent to it. Prints the node's log lines per minute.
# The run waits for those events, never for a set time: LIMIT seconds only
# end a run that hangs. How soon the friend gets in among the fakes is the
# scheduler suite's to hold, on its virtual clock.
#   answering-fakes.sh MESH_NODE MDNS_FLOOD MESH_IMPOSTOR [FAKES=16] [LIMIT=240] [FRIEND_AT=10] [PACKETS=15]
# Exits 77 where unprivileged namespaces are not available, 1 when a check fails.
node=$1; flood=$2; impostor=$3; fakes=${4:-16}; limit=${5:-240}; friendAt=${6:-10}; packets=${7:-15}
[ -x "$node" ] && [ -x "$flood" ] && [ -x "$impostor" ] && [ "$friendAt" -lt "$limit" ] && [ "$packets" -gt 0 ] || {
  echo "usage: answering-fakes.sh MESH_NODE MDNS_FLOOD MESH_IMPOSTOR [FAKES] [LIMIT] [FRIEND_AT] [PACKETS]" >&2; exit 2; }
unshare -rnm true 2>/dev/null || { echo "answering-fakes.sh: unprivileged namespaces are not available" >&2; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/log-events.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
here="$here" unshare -rnm sh -c '
  set -e
  node=$1; flood=$2; impostor=$3; fakes=$4; limit=$5; friendAt=$6; packets=$7; out=$8
  . "$here/three-hosts.sh"
  . "$here/log-events.sh"
  threeHosts 10.79.0
  for a in 4 5 6; do ip -n flood addr add 10.79.0.$a/24 dev vflood; done
  set +e
  deadline=$(($(date +%s) + limit))
  # Each process also ends by itself a little past the deadline, should this shell be gone.
  life=$((limit + 30))
  export WT_IN_NETNS=1
  ip netns exec node unshare -u sh -c "hostname node && exec \"\$0\" \"\$@\"" \
    "$node" --interfaces vnode --seconds "$life" > "$out/node.log" 2>&1 &
  nodePid=$!
  ip netns exec flood "$impostor" --answer 7000 --seconds "$life" > "$out/answer.log" 2>&1 &
  hosts=$!
  k=0
  for a in 3 4 5 6; do
    ip netns exec flood "$flood" --interface vflood --address 10.79.0.$a --fakes "$fakes" --first $((k * fakes)) \
      --junk 0 --rate 200 --seconds "$life" --dead-address 10.79.0.3 --port 7000 > "$out/flood-$a.log" 2>&1 &
    hosts="$hosts $!"
    k=$((k + 1))
  done
  bothPublished() { [ -n "$(published "$out/node.log")" ] && [ -n "$(published "$out/friend.log")" ]; }
  friendGreeted() { bothPublished && heard "$out/node.log" "$(published "$out/friend.log")"; }
  talking() {
    heard "$out/node.log" "$(published "$out/friend.log")" && heard "$out/friend.log" "$(published "$out/node.log")" &&
      [ "$(played "$out/node.log")" -ge $((packets * 8000)) ]
  }
  sleep "$friendAt"
  friendPid=; impostorPid=
  if waitFor "$deadline" grep -q "a first connection greeted back" "$out/answer.log"; then
    ip netns exec friend unshare -u sh -c "hostname friend && exec \"\$0\" \"\$@\"" \
      "$node" --interfaces vfriend --talk --seconds "$life" > "$out/friend.log" 2>&1 &
    friendPid=$!
    if waitFor "$deadline" friendGreeted; then
      ip netns exec flood "$impostor" --impostor "10.79.0.1:$(port "$out/node.log")" \
        --as "$(published "$out/friend.log")" --to "$(published "$out/node.log")" --every 0.2 --seconds "$life" \
        > "$out/impostor.log" 2>&1 &
      impostorPid=$!
      waitFor "$deadline" talking
    fi
  fi
  # The impostor first, then the node: its connection to the friend must not end before it leaves.
  for pid in $impostorPid $nodePid; do kill -TERM "$pid" 2>/dev/null; wait "$pid"; done
  kill -TERM $friendPid $hosts 2>/dev/null
  wait' answering-fakes "$node" "$flood" "$impostor" "$fakes" "$limit" "$friendAt" "$packets" "$out" || exit 1

cat "$out"/answer.log "$out"/impostor.log 2>/dev/null
nodeName=$(published "$out/node.log")
friendName=$(published "$out/friend.log")
status=0
fail() { echo "!! $1" >&2; status=1; }
[ -n "$nodeName" ] && [ -n "$friendName" ] || fail "a device did not publish"
grep -q "greeted back" "$out/answer.log" && ! grep -q " 0 greeted back" "$out/answer.log" || fail "no fake answered a greeting"
heard "$out/node.log" "$friendName" || fail "the node never heard the friend"
heard "$out/friend.log" "$nodeName" || fail "the friend never heard the node"
! grep -q "command CMD_PEER_WILL_START_AUDIO" "$out/node.log" || fail "the impostor's command was taken as the friend's"
grep -q ", 0 bytes received" "$out/impostor.log" || fail "the node sent something to the impostor"
! grep -q "connection ended: $friendName" "$out/node.log" || fail "the node's connection to the friend ended"
received=$(played "$out/node.log")
# The friend sends the node at most one packet a second, from a second after it started.
sent=$(( ($(lived "$out/friend.log") + 1) * 8000 ))
echo "node: $received bytes of audio played, the friend sent at most $sent"
[ "$received" -gt 0 ] || fail "no audio reached the node"
[ "$received" -le "$sent" ] || fail "more audio played than the friend sent: packets arrived more than once"
lines=$(grep -c '' "$out/node.log")
ran=$(lived "$out/node.log")
echo "node: $lines log lines in $ran s ($(( lines * 60 / (ran + (ran == 0)) )) a minute)"
[ "$status" -eq 0 ] || { echo "== node.log"; tail -n 60 "$out/node.log"; echo "== friend.log"; tail -n 20 "$out/friend.log"; }
exit $status
