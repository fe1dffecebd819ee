#!/bin/sh
# Starts N mesh nodes in a private network namespace (loopback only, so no
# packet leaves the machine) for S seconds and shows what each one logs.
#   demo.sh [--check] MESH_NODE [N=3] [S=6]
# With --check it exits non-zero unless every node connected to every other
# and received a command from each (used as a test; exits 77 where unprivileged
# namespaces are not available). There S is an upper bound: the nodes are
# stopped as soon as every one has heard every other, so a slow machine only
# takes longer, up to S seconds, and does not fail for its speed.

# heard LOG N: the node whose log this is connected to the N-1 others, had a
# command from each and received audio.
heard() {
  ready=$(grep -c "connection ready" "$1")
  commands=$(grep "command CMD_HANDSHAKE from" "$1" | sort -u | wc -l)
  audio=$(grep -c "audio received" "$1")
  [ "$ready" -ge $(($2 - 1)) ] && [ "$commands" -ge $(($2 - 1)) ] && [ "$audio" -ge 1 ]
}
if [ "$1" = "--heard" ]; then heard "$2" "$3"; exit; fi

check=0
if [ "$1" = "--check" ]; then check=1; shift; fi
node=$1; count=${2:-3}; seconds=${3:-6}
[ -x "$node" ] || { echo "usage: demo.sh [--check] MESH_NODE [N] [SECONDS]" >&2; exit 2; }
unshare -rn true 2>/dev/null || { echo "demo.sh: unprivileged network namespaces are not available" >&2; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
unshare -rn sh -c '
  ip link set lo up && ip link set lo multicast on || exit 1
  script=$1; node=$2; count=$3; seconds=$4; out=$5; check=$6; i=1; nodes=""
  while [ $i -le $count ]; do
    "$node" --interfaces lo --seconds "$seconds" --talk > "$out/node$i.log" 2>&1 &
    nodes="$nodes $!"
    i=$((i + 1))
  done
  if [ "$check" -eq 1 ]; then
    # Looked at five times a second, at most for the nodes own bound.
    rounds=$(awk "BEGIN { print int($seconds * 5) }")
    while [ "$rounds" -gt 0 ]; do
      all=1
      for log in "$out"/node*.log; do sh "$script" --heard "$log" "$count" || { all=0; break; }; done
      [ $all -eq 1 ] && { kill -TERM $nodes 2>/dev/null; break; }
      sleep 0.2
      rounds=$((rounds - 1))
    done
  fi
  wait' demo "$0" "$node" "$count" "$seconds" "$out" "$check" || exit 1
status=0
for log in "$out"/node*.log; do
  echo "== $(basename "$log")"
  cat "$log"
  if [ $check -eq 1 ] && ! heard "$log" "$count"; then
    echo "!! $(basename "$log"): $ready connections ready, commands from $commands peers, $audio audio packets" >&2
    status=1
  fi
done
exit $status
