# shellcheck shell=bash
# What every step of the demo shares (sourced by scripts/run-demo.sh inside
# its private namespace): the step being run, bounded waits, processes that
# are all stopped when the demo ends, local servers, headless devices and the
# summary's lines.
#
# Expects: root (the checkout), build (the build tree), out (the demo's
# output directory), app (the application), limit (the demo's bound, s).

step=starting
summary=()
analytics=()
pictures=()
hit_counts=()
timings=()
readers=()
server_fds=()
server_pids=()

# begin_step NAME: what a failure from now on is named after; the outer shell
# reads it from $out/step when the whole demo runs out of time.
begin_step() {
  [ -z "${step_started:-}" ] || timings+=("$step $((SECONDS - step_started)) s")
  step=$1
  step_started=$SECONDS
  echo "$step" > "$out/step"
}

fail() {
  echo "run-demo: FAILED in step \"$step\": $*" >&2
  exit 1
}

note() { summary+=("$*"); }

# picture LABEL FILE: a picture of a mode's screen, named in the summary.
picture() { pictures+=("$(printf '%-18s %s' "$1:" "$2")"); }

# Every process the demo started (each a job of this shell) ends with it,
# whichever way it ends.
stop_everything() {
  local fd running
  for fd in "${server_fds[@]}"; do exec {fd}>&-; done
  running=$(jobs -p)
  [ -z "$running" ] || kill $running 2> /dev/null || true
  wait 2> /dev/null || true
}
trap stop_everything EXIT
trap 'exit 143' TERM INT HUP

# wait_for WHAT SECONDS COMMAND...: until COMMAND succeeds, at most SECONDS.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  local tries=$((seconds * 20))
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "$what did not happen within $seconds s"
    sleep 0.05
  done
}

# spawn PID IN OUT COMMAND...: COMMAND in the background with its input from IN
# and its output (both streams) to OUT (this shell's own output when OUT is
# "-": shared, not opened again, so that lines written at once by several
# processes all land whole), in the network namespace of PID (this one when
# PID is empty), without the write ends of the servers' inputs, so that each
# server ends as soon as this shell closes its input; sets `spawned`.
spawn() {
  local pid=$1 in=$2 to=$3
  shift 3
  (
    for fd in "${server_fds[@]}"; do exec {fd}>&-; done
    exec < "$in"
    if [ "$to" = - ]; then exec 2>&1; else exec > "$to" 2>&1; fi
    if [ -n "$pid" ]; then exec nsenter -t "$pid" -n -- "$@"; else exec "$@"; fi
  ) &
  spawned=$!
}

has_own_network_namespace() { [ "$(readlink "/proc/$1/ns/net")" != "$(readlink /proc/self/ns/net)" ]; }

# new_network_namespace: starts a process that holds a network namespace of
# its own and sets `namespace` to its id once the namespace exists.
new_network_namespace() {
  spawn "" /dev/null /dev/null unshare -n sleep "$limit"
  namespace=$spawned
  wait_for "a new network namespace" 60 has_own_network_namespace "$namespace"
  nsenter -t "$namespace" -n ip link set lo up
}

# start_server DIR NAME NAMESPACE COMMAND...: a local server that prints
# "PORT <n>" once ready and ends when stop_servers closes its input; sets
# `server_port`.
start_server() {
  local dir=$1 name=$2 pid=$3 fd
  shift 3
  rm -f "$dir/$name.in" "$dir/$name.out"
  mkfifo "$dir/$name.in"
  spawn "$pid" "$dir/$name.in" "$dir/$name.out" "$@"
  server_pids+=("$spawned")
  exec {fd}> "$dir/$name.in"
  server_fds+=("$fd")
  wait_for "the $name server starting" 60 grep -q '^PORT ' "$dir/$name.out"
  server_port=$(sed -n 's/^PORT \([0-9]*\).*/\1/p' "$dir/$name.out" | head -1)
}

stop_servers() {
  local fd pid
  for fd in "${server_fds[@]}"; do exec {fd}>&-; done
  for pid in "${server_pids[@]}"; do wait "$pid" || true; done
  server_fds=()
  server_pids=()
}

# count_hits LABEL DIR: the device's hits are counted in the analytics step.
count_hits() { hit_counts+=("$1" "$2/home/Library" "$2/hits.jsonl"); }

# analytics: every device's hits, by hit number, into the summary (one
# counting for all devices: the interpreter's start is the slow part).
analytics() {
  local lines status=0
  begin_step "analytics"
  lines=$(python3 "$root/scripts/demo/hits.py" "${hit_counts[@]}") || status=$?
  mapfile -t analytics <<< "$lines"
  [ "$status" = 0 ] || fail "a device's hits did not all arrive once: $(printf '%s; ' "${analytics[@]}")(collector logs: $out/*/hits.jsonl, $out/friends/*/hits.jsonl)"
}

# device DIR NAMESPACE ARGS...: one headless device with its home, log,
# collector and picture under DIR, in the background; sets `device_pid`.
device() {
  local dir=$1 pid=$2
  shift 2
  mkdir -p "$dir/home"
  start_server "$dir" collector "$pid" python3 "$root/tests/servers/collector/collector.py" "$dir/hits.jsonl"
  : > "$dir/story.txt"
  spawn "$pid" /dev/null "$dir/story.txt" env "WT_CONFIG_AnalyticsCollectorURL=http://127.0.0.1:$server_port" \
    "$app" --home "$dir/home" --log "$dir/system.log" --skip-intro --mute-sounds --screenshot "$dir/screen.png" "$@"
  device_pid=$spawned
  # What it says, as it says it; the reader ends once the device has left and all is read.
  spawn "" /dev/null - tail -s 0.1 -n +1 -f --pid="$device_pid" "$dir/story.txt"
  readers+=("$spawned")
}

# finish LABEL DIR PID: waits for the device and checks that it left well and saved its picture.
finish() {
  local label=$1 dir=$2 pid=$3 status=0 reader
  wait "$pid" || status=$?
  for reader in "${readers[@]}"; do wait "$reader" || true; done
  readers=()
  [ "$status" = 0 ] || fail "$label ended with status $status (log: $dir/system.log)"
  [ -s "$dir/screen.png" ] || fail "$label saved no picture of its screen (log: $dir/system.log)"
}

seconds_of() { soxi -D "$1" | awk '{ printf "%.2f", $1 }'; }

# talk_seconds: how long a child holds the talk button to say the sentence.
talk_seconds() { awk -v s="$sentence_seconds" 'BEGIN { printf "%.2f", s + 0.3 }'; }
