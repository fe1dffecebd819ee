#!/usr/bin/env bash
# After a run of the application, nothing under its home may be read by another
# local user: the home, the directories the application made on the way to it
# and every directory in it 0700, every file 0600 (its stores and their
# journals included). The application is started with the permissive umask 022
# and makes its home itself, two levels deep; device A reports to a collector
# so that its analytics stores are written.
#   private-home.sh APP OUT_DIR
# Prints the mode table of the home. Exits 77 (skipped) where unprivileged
# network namespaces are not allowed.
set -uo pipefail
app=$1; out=$2
unshare -rn true 2>/dev/null || { echo "private-home: unprivileged network namespaces are not available" >&2; exit 77; }
rm -rf "$out"; mkdir -p "$out"
made=$out/made
home=$made/by/app
collector=$(cd "$(dirname "$0")/../servers/collector" && pwd)/collector.py

umask 022
# A safety limit only: on a busy machine loading the application alone can take tens of seconds.
timeout -k 5 180 unshare -rn bash -c '
  ip link set lo up || exit 1
  app=$1; out=$2; home=$3; collector=$4
  # The collector lives as long as this shell holds its standard input open.
  mkfifo "$out/collector.in"
  python3 "$collector" < "$out/collector.in" > "$out/collector.port" 2>&1 &
  collector_pid=$!
  exec 9> "$out/collector.in"
  # Until it tells its port (or ends): its start-up takes what the machine gives it.
  until [ -s "$out/collector.port" ]; do kill -0 "$collector_pid" 2>/dev/null || exit 1; sleep 0.05; done
  WT_CONFIG_AnalyticsCollectorURL="http://127.0.0.1:$(cut -d" " -f2 "$out/collector.port")" \
    "$app" --name A --interfaces lo --home "$home" --headless --skip-intro --channel friends --mute-sounds \
      --log "$home/system.log" --exit-after 3 > "$out/story.txt" 2>&1' \
  private-home "$app" "$out" "$home" "$collector"
status=$?
failures=0
fail() { echo "!! $*"; failures=$((failures + 1)); }
[ $status -eq 0 ] || { cat "$out/story.txt"; fail "the application failed or did not leave in time (status $status)"; }

echo "mode  path under $home"
while IFS= read -r -d '' entry; do
  mode=$(stat -c %a "$entry")
  printf '%4s  %s\n' "$mode" "${entry#"$home"}"
  [ $((8#$mode & 8#077)) -eq 0 ] || fail "another user may open ${entry#"$home"} (mode $mode)"
done < <(find "$home" -print0 | sort -z)

# What a run must have made, with its mode: the way to the home, the home, and the stores.
while read -r mode path; do
  [ -e "$path" ] || { fail "$path was not made"; continue; }
  [ "$(stat -c %a "$path")" = "$mode" ] || fail "$path has mode $(stat -c %a "$path"), not $mode"
done <<TABLE
700 $made
700 $made/by
700 $home
700 $home/Library
600 $home/Library/analytics-v3.sql
600 $home/Library/analytics-v2.sql
600 $home/system.log
TABLE

[ $failures -eq 0 ] && echo "private-home: nothing under the home is open to other users"
exit $((failures > 0))
