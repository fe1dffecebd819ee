#!/bin/sh
# Fakes that answer the greeting, and an impostor under a live friend's name,
# watched from this machine only: inside a private user and network
# namespace, three namespaces (node, friend, flood) share a bridge, the flood
# host with four addresses. The node starts; the flood host announces FAKES
# fake devices from each of its addresses, all pointing at its own mesh port,
# which greets every connection back as the device dialed and then says
# nothing. The talking friend joins FRIEND_AT seconds in; once both are
# published, the flood host also opens a connection to the node every 0.2 s
# greeting under the friend's name and sending a command signed with it.
# After SECONDS it checks the logs: the node heard the friend and the friend
# the node, the friend's audio reached the node (each packet once), the
# node's connection to the friend never ended, the impostor's command was
# never taken and nothing was sent to it. Prints the node's log lines per minute.
#   answering-fakes.sh MESH_NODE MDNS_FLOOD MESH_IMPOSTOR [FAKES=16] [SECONDS=40] [FRIEND_AT=10]
# Exits 77 where unprivileged namespaces are not available, 1 when a check fails.
node=$1; flood=$2; impostor=$3; fakes=${4:-16}; seconds=${5:-40}; friendAt=${6:-10}
[ -x "$node" ] && [ -x "$flood" ] && [ -x "$impostor" ] && [ "$friendAt" -lt "$seconds" ] || {
  echo "usage: answering-fakes.sh MESH_NODE MDNS_FLOOD MESH_IMPOSTOR [FAKES] [SECONDS] [FRIEND_AT]" >&2; exit 2; }
unshare -rnm true 2>/dev/null || { echo "answering-fakes.sh: unprivileged namespaces are not available" >&2; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
here="$here" unshare -rnm sh -c '
  set -e
  node=$1; flood=$2; impostor=$3; fakes=$4; seconds=$5; friendAt=$6; out=$7
  . "$here/three-hosts.sh"
  threeHosts 10.79.0
  for a in 4 5 6; do ip -n flood addr add 10.79.0.$a/24 dev vflood; done
  export WT_IN_NETNS=1
  ip netns exec node unshare -u sh -c "hostname node && exec \"\$0\" \"\$@\"" \
    "$node" --interfaces vnode --seconds "$seconds" > "$out/node.log" 2>&1 &
  ip netns exec flood "$impostor" --answer 7000 --seconds "$seconds" > "$out/answer.log" 2>&1 &
  k=0
  for a in 3 4 5 6; do
    ip netns exec flood "$flood" --interface vflood --address 10.79.0.$a --fakes "$fakes" --first $((k * fakes)) \
      --junk 0 --rate 200 --seconds "$seconds" --dead-address 10.79.0.3 --port 7000 > "$out/flood-$a.log" 2>&1 &
    k=$((k + 1))
  done
  sleep "$friendAt"
  ip netns exec friend unshare -u sh -c "hostname friend && exec \"\$0\" \"\$@\"" \
    "$node" --interfaces vfriend --talk --seconds $((seconds - friendAt)) > "$out/friend.log" 2>&1 &
  published() { sed -n "s/.*\] published as //p" "$1" | head -n 1; }
  port() { sed -n "s/.*\] listening on port //p" "$1" | head -n 1; }
  rounds=50
  while [ "$rounds" -gt 0 ] && { [ -z "$(published "$out/node.log")" ] || [ -z "$(published "$out/friend.log")" ]; }; do
    sleep 0.2; rounds=$((rounds - 1))
  done
  left=$((seconds - friendAt - 12))
  [ "$left" -gt 0 ] && ip netns exec flood "$impostor" --impostor "10.79.0.1:$(port "$out/node.log")" \
    --as "$(published "$out/friend.log")" --to "$(published "$out/node.log")" --every 0.2 --seconds "$left" \
    > "$out/impostor.log" 2>&1 &
  wait' answering-fakes "$node" "$flood" "$impostor" "$fakes" "$seconds" "$friendAt" "$out" || exit 1

cat "$out"/answer.log "$out"/impostor.log 2>/dev/null
nodeName=$(sed -n 's/.*\] published as //p' "$out/node.log" | head -n 1)
friendName=$(sed -n 's/.*\] published as //p' "$out/friend.log" | head -n 1)
status=0
fail() { echo "!! $1" >&2; status=1; }
[ -n "$nodeName" ] && [ -n "$friendName" ] || fail "a device did not publish"
grep -q "greeted back" "$out/answer.log" && ! grep -q " 0 greeted back" "$out/answer.log" || fail "no fake answered a greeting"
grep -q "command CMD_HANDSHAKE from $friendName" "$out/node.log" || fail "the node never heard the friend"
grep -q "command CMD_HANDSHAKE from $nodeName" "$out/friend.log" || fail "the friend never heard the node"
! grep -q "command CMD_PEER_WILL_START_AUDIO" "$out/node.log" || fail "the impostor's command was taken as the friend's"
grep -q ", 0 bytes received" "$out/impostor.log" || fail "the node sent something to the impostor"
! grep -q "connection ended: $friendName" "$out/node.log" || fail "the node's connection to the friend ended"
received=$(sed -n 's/.*audio received ([^)]*), \([0-9]*\) bytes played/\1/p' "$out/node.log" | awk '{ s += $1 } END { print s + 0 }')
sent=$(( (seconds - friendAt + 1) * 8000 ))
echo "node: $received bytes of audio played, the friend sent at most $sent"
[ "$received" -gt 0 ] || fail "no audio reached the node"
[ "$received" -le "$sent" ] || fail "more audio played than the friend sent: packets arrived more than once"
lines=$(grep -c '' "$out/node.log")
echo "node: $lines log lines in $seconds s ($(( lines * 60 / seconds )) a minute)"
[ "$status" -eq 0 ] || { echo "== node.log"; tail -n 60 "$out/node.log"; echo "== friend.log"; tail -n 20 "$out/friend.log"; }
exit $status
