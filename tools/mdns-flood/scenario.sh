#!/bin/sh
# A hostile host on the same network, watched from this machine only: inside
# a private user and network namespace, three namespaces (node, friend,
# flood) share a bridge. The flooder announces fake devices and junk names
# for the whole run; the node runs from the start; a real friend (mesh-node
# --talk) joins FRIEND_AT seconds in. Prints how long each side took to find
# and connect to the other, the node's processor time and its log lines.
#   scenario.sh MESH_NODE MDNS_FLOOD [FAKES=10000] [SECONDS=70] [FRIEND_AT=30] [RATE=3000]
# A scenario to watch, not a timed test: it exits 0 whatever the times.
# Exits 77 where unprivileged namespaces are not available.
node=$1; flood=$2; fakes=${3:-10000}; seconds=${4:-70}; friendAt=${5:-30}; rate=${6:-3000}
[ -x "$node" ] && [ -x "$flood" ] || {
  echo "usage: scenario.sh MESH_NODE MDNS_FLOOD [FAKES] [SECONDS] [FRIEND_AT] [RATE]" >&2; exit 2; }
[ "$friendAt" -lt "$seconds" ] || { echo "scenario.sh: the friend must join before the end" >&2; exit 2; }
unshare -rnm true 2>/dev/null || { echo "scenario.sh: unprivileged namespaces are not available" >&2; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
here="$here" unshare -rnm sh -c '
  set -e
  node=$1; flood=$2; fakes=$3; seconds=$4; friendAt=$5; rate=$6; out=$7
  . "$here/three-hosts.sh"
  threeHosts 10.77.0
  export WT_IN_NETNS=1
  ip netns exec flood "$flood" --interface vflood --fakes "$fakes" --junk 10000 --rate "$rate" \
    --seconds "$seconds" > "$out/flood.log" 2>&1 &
  # Each device with a host name of its own, as separate machines have.
  ip netns exec node unshare -u sh -c "hostname node && exec \"\$0\" \"\$@\"" \
    "$node" --interfaces vnode --seconds "$seconds" > "$out/node.log" 2>&1 &
  sleep "$friendAt"
  ip netns exec friend unshare -u sh -c "hostname friend && exec \"\$0\" \"\$@\"" \
    "$node" --interfaces vfriend --talk --seconds $((seconds - friendAt)) > "$out/friend.log" 2>&1 &
  wait
  # Datagrams the kernel dropped for want of room in a socket (the multicast DNS ones above all).
  for ns in node friend; do
    ip netns exec $ns awk "/^Udp:/ && ++n == 2 { print \$6 }" /proc/net/snmp > "$out/$ns.drops"
  done' scenario "$node" "$flood" "$fakes" "$seconds" "$friendAt" "$rate" "$out" || exit 1

# The seconds of the first line holding $2 in log $1 ("-" when none).
firstAt() { awk -v text="$2" 'index($0, text) { sub(/^\[[0-9]+ \+/, ""); sub(/s\].*/, ""); print; found = 1; exit }
                               END { if (!found) print "-" }' "$1"; }
cat "$out/flood.log"
if [ -n "$SCENARIO_LOGS" ]; then mkdir -p "$SCENARIO_LOGS" && cp "$out"/*.log "$SCENARIO_LOGS"/; fi
nodeReady=$(awk -v at="$friendAt" '/\] connection ready$/ { t = $2; sub(/^\+/, "", t); sub(/s\]$/, "", t);
                                    if (t + 0 >= at) { printf "%.3f", t - at; found = 1; exit } }
                                    END { if (!found) print "-" }' "$out/node.log")
# When a log first names the other side as found (its name as the other published it).
nameOf() { sed -n 's/.*\] published as //p' "$1" | head -n 1; }
foundAt() { name=$(nameOf "$2"); [ -n "$name" ] && firstAt "$1" "peer found in network: $name" || echo -; }
nodeFound=$(foundAt "$out/node.log" "$out/friend.log")
[ "$nodeFound" = - ] || nodeFound=$(echo "$nodeFound $friendAt" | awk '{ printf "%.3f", $1 - $2 }')
echo "node found the friend: ${nodeFound} s after the friend started"
echo "node found and connected to the friend: ${nodeReady} s after the friend started"
echo "friend found the node: $(foundAt "$out/friend.log" "$out/node.log") s after it started"
echo "friend found and connected to the node: $(firstAt "$out/friend.log" "] connection ready") s after it started"
echo "datagrams dropped for want of socket room: node $(cat "$out/node.drops"), friend $(cat "$out/friend.drops")"
echo "node: $(grep -c '' "$out/node.log") log lines, $(grep -c 'Fake friend' "$out/node.log") naming a fake friend"
grep -h "cpu used" "$out/node.log" | sed 's/^\[[^]]*\] /node: /'
echo "node: its last line at $(tail -n 1 "$out/node.log" | sed 's/^\[[0-9]* +\([0-9.]*\)s\].*/\1/') s (its limit: $seconds s)"
echo "friend: $(grep -c '' "$out/friend.log") log lines"
grep -h "cpu used" "$out/friend.log" | sed 's/^\[[^]]*\] /friend: /'
