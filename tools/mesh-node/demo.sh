#!/bin/sh
# Starts N mesh nodes in a private network namespace (loopback only, so no
# packet leaves the machine) for S seconds and shows what each one logs.
#   demo.sh [--check] MESH_NODE [N=3] [S=6]
# With --check it exits non-zero unless every node connected to every other
# and received a command from each (used as a test; exits 77 where unprivileged
# namespaces are not available).
check=0
if [ "$1" = "--check" ]; then check=1; shift; fi
node=$1; count=${2:-3}; seconds=${3:-6}
[ -x "$node" ] || { echo "usage: demo.sh [--check] MESH_NODE [N] [SECONDS]" >&2; exit 2; }
unshare -rn true 2>/dev/null || { echo "demo.sh: unprivileged network namespaces are not available" >&2; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
unshare -rn sh -c '
  ip link set lo up && ip link set lo multicast on || exit 1
  node=$1; count=$2; seconds=$3; out=$4; i=1
  while [ $i -le $count ]; do
    "$node" --interfaces lo --seconds "$seconds" --talk > "$out/node$i.log" 2>&1 &
    i=$((i + 1))
  done
  wait' demo "$node" "$count" "$seconds" "$out" || exit 1
status=0
for log in "$out"/node*.log; do
  echo "== $(basename "$log")"
  cat "$log"
  if [ $check -eq 1 ]; then
    ready=$(grep -c "connection ready" "$log")
    commands=$(grep "command CMD_HANDSHAKE from" "$log" | sort -u | wc -l)
    audio=$(grep -c "audio received" "$log")
    if [ "$ready" -lt $((count - 1)) ] || [ "$commands" -lt $((count - 1)) ] || [ "$audio" -lt 1 ]; then
      echo "!! $(basename "$log"): $ready connections ready, commands from $commands peers, $audio audio packets" >&2
      status=1
    fi
  fi
done
exit $status
