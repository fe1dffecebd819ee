#!/usr/bin/env bash
# The application started a second time with the same home, as the README
# says: the second start prints that it is already running, names the first
# one's process, and leaves with status 3 at once, touching nothing; the
# first goes on. Once the first has been killed, a start with that home runs.
#   second-start.sh APP OUT_DIR
# Exits 77 (skipped) where unprivileged network namespaces are not allowed.
set -uo pipefail
app=$1; out=$2
unshare -rn true 2>/dev/null || { echo "second-start: unprivileged network namespaces are not available" >&2; exit 77; }
rm -rf "$out"; mkdir -p "$out"
home=$out/home

# A safety limit only: on a busy machine loading the application alone can take tens of seconds.
timeout -k 5 400 unshare -rn bash -c '
  ip link set lo up || exit 1
  app=$1; out=$2; home=$3
  run() { exec "$app" --name A --interfaces lo --home "$home" --headless --skip-intro --mute-sounds "$@"; }
  # Each start in a subshell of its own that becomes the application (its process id is the one named).
  # The first is killed once the second has left: its own limit only has to
  # outlast the second start, however long loading takes.
  (run --exit-after 360) > "$out/first.txt" 2>&1 &
  first=$!
  lock=$home/Library/walkie-talkie.lock
  # Until the first holds the home (or ends).
  until [ -s "$lock" ]; do kill -0 "$first" 2>/dev/null || { echo "the first start ended"; exit 1; }; sleep 0.05; done
  (run --exit-after 60) > "$out/second.txt" 2>&1
  second=$?
  echo "second start: status $second"
  cat "$out/second.txt"
  [ $second -eq 3 ] || exit 1
  grep -q "already running with the home $home (in use by process $first); leaving" "$out/second.txt" || exit 1
  kill -0 "$first" 2>/dev/null || { echo "the first start did not go on"; exit 1; }
  kill -KILL "$first"; wait "$first" 2>/dev/null
  # The lock went with the killed process: this start runs and leaves by itself.
  (run --exit-after 1) > "$out/third.txt" 2>&1
  third=$?
  echo "start after the kill: status $third"
  [ $third -eq 0 ] || { cat "$out/third.txt"; exit 1; }' \
  second-start "$app" "$out" "$home"
status=$?
[ $status -eq 0 ] && echo "second-start: a second start leaves with status 3, a start after a kill runs"
exit $((status != 0))
