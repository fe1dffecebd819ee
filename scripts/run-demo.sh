#!/usr/bin/env bash
# The walkie-talkie's story on this machine, with no set-up, inside a private
# user and network namespace (nothing leaves the machine). Every device is a
# headless process of the application that starts through its root screen,
# skips the intro, turns the dial to its channel, keeps its interface sounds
# silent, sends its analytics to a collector of its own and saves a picture of
# its screen. The microphone of every device is a sentence spoken by espeak-ng.
#
#   Talk to me  the boy, then the girl, listens to the sentence, replays it
#               raised and answers with its gibberish; the replay's pitch is
#               measured against the sentence (tools/pitch-shift).
#   Friends     two devices, each in a network namespace of its own, joined
#               by a veth pair with link-local addresses: they find each other
#               by multicast DNS, greet each other, A holds the talk button for
#               the sentence and B plays it to its speaker file, which is
#               compared with the sentence (tools/wave-correlate).
#   Analytics   every device's hits, counted by hit number: how many it made
#               and how many its collector received.
#
# Every wait is for an event (a file, a line, a screen state, a process's end)
# with a bound; a step that fails ends the demo with "run-demo: FAILED: ..."
# and a non-zero status.
#   scripts/run-demo.sh [BUILD_DIR=build/debug]
set -euo pipefail
build=$(realpath -m "${1:-build/debug}")
root=$(cd "$(dirname "$0")/.." && pwd)
app=$build/app/walkie-talkie
correlate=$build/tools/wave-correlate/wave-correlate
pitch=$build/tools/pitch-shift/pitch-shift
out=$build/demo
sentence=$out/sentence.wav
text="Hello from device A. Can you hear me? The walkie talkie works."
collector=$root/tests/servers/collector/collector.py
limit=150

fail() {
  echo "run-demo: FAILED: $*" >&2
  exit 1
}

if [ -z "${WT_DEMO_INSIDE:-}" ]; then
  [ -x "$app" ] || fail "$app is not built"
  for tool in "$correlate" "$pitch"; do [ -x "$tool" ] || fail "$tool is not built"; done
  for tool in espeak-ng sox soxi python3 unshare nsenter ip; do
    command -v "$tool" > /dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
  done
  if ! unshare -rn true 2> /dev/null; then
    fail "this machine does not allow private network namespaces (unshare -rn), and nothing may reach the real network; nothing was run"
  fi
  status=0
  WT_DEMO_INSIDE=1 timeout "$limit" unshare -rn bash "$0" "$build" || status=$?
  [ "$status" = 124 ] && fail "the demo did not end within $limit s"
  exit "$status"
fi

# ---- inside the private namespace ----

ip link set lo up
ip link set lo multicast on
started=$SECONDS
summary=()
analytics=()
holders=()
readers=()
server_fds=()
server_pids=()
cleanup() {
  for pid in "${holders[@]}"; do kill "$pid" 2> /dev/null || true; done
}
trap cleanup EXIT

note() { summary+=("$*"); }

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

# in_namespace PID COMMAND...: COMMAND in the network namespace of PID (this one when PID is empty).
in_namespace() {
  local pid=$1
  shift
  if [ -n "$pid" ]; then nsenter -t "$pid" -n -- "$@"; else "$@"; fi
}

# spawn PID IN OUT COMMAND...: COMMAND in the background with its input from IN
# and its output (both streams) to OUT, in the network namespace of PID (this
# one when PID is empty), without the write ends of the servers' inputs, so
# that each server ends as soon as this shell closes its input; sets `spawned`.
spawn() {
  local pid=$1 in=$2 to=$3
  shift 3
  (
    for fd in "${server_fds[@]}"; do exec {fd}>&-; done
    exec < "$in" > "$to" 2>&1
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
  holders+=("$namespace")
  wait_for "a new network namespace" 5 has_own_network_namespace "$namespace"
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
  wait_for "the $name server starting" 10 grep -q '^PORT ' "$dir/$name.out"
  server_port=$(sed -n 's/^PORT \([0-9]*\).*/\1/p' "$dir/$name.out" | head -1)
}

stop_servers() {
  local fd pid
  for fd in "${server_fds[@]}"; do exec {fd}>&-; done
  for pid in "${server_pids[@]}"; do wait "$pid" || true; done
  server_fds=()
  server_pids=()
}

# count_hits LABEL DIR: the device's hits by hit number, into the summary.
count_hits() {
  local label=$1 dir=$2 line
  line=$(python3 "$root/scripts/demo-hits.py" "$dir/home/Library" "$dir/hits.jsonl") ||
    fail "analytics of $label: $line (collector log: $dir/hits.jsonl)"
  analytics+=("$(printf '%-18s %s' "$label:" "$line")")
}

# device DIR NAMESPACE ARGS...: one headless device with its home, log,
# collector and picture under DIR, in the background; sets `device_pid`.
device() {
  local dir=$1 pid=$2
  shift 2
  mkdir -p "$dir/home"
  start_server "$dir" collector "$pid" python3 "$collector" "$dir/hits.jsonl"
  : > "$dir/story.txt"
  spawn "$pid" /dev/null "$dir/story.txt" env "WT_CONFIG_AnalyticsCollectorURL=http://127.0.0.1:$server_port" \
    "$app" --home "$dir/home" --log "$dir/system.log" --skip-intro --mute-sounds --screenshot "$dir/screen.png" "$@"
  device_pid=$spawned
  # What it says, as it says it; the reader ends once the device has left and all is read.
  spawn "" /dev/null /dev/stdout tail -s 0.1 -n +1 -f --pid="$device_pid" "$dir/story.txt"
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

mkdir -p "$out"
[ -s "$sentence" ] || espeak-ng -v en -s 150 -w "$sentence" "$text"
sentence_seconds=$(seconds_of "$sentence")
echo "Every device's microphone says: \"$text\" ($sentence_seconds s, $sentence)"

step_friends() {
  local dir=$out/friends a b na nb score
  rm -rf "$dir"
  mkdir -p "$dir/A" "$dir/B"
  new_network_namespace
  na=$namespace
  new_network_namespace
  nb=$namespace
  ip link add wt-a type veth peer name wt-b
  ip link set wt-a netns "$na"
  ip link set wt-b netns "$nb"
  nsenter -t "$na" -n sh -c 'ip addr add 169.254.77.1/16 dev wt-a && ip link set wt-a multicast on up'
  nsenter -t "$nb" -n sh -c 'ip addr add 169.254.77.2/16 dev wt-b && ip link set wt-b multicast on up'
  local talk_for
  talk_for=$(awk -v s="$sentence_seconds" 'BEGIN { printf "%.2f", s + 0.3 }')
  cat << TEXT

== Friends: two devices, each in a network namespace of its own, on one link (veth, 169.254.77.1 and .2)
A holds the talk button for ${talk_for} s once B is in its channel; B plays what it hears into its speaker file.

TEXT
  device "$dir/A" "$na" --name A --interfaces wt-a --mic "$sentence" --channel friends \
    --talk-after 0.5 --talk-for "$talk_for" --exit-when-done --exit-after 60
  a=$device_pid
  device "$dir/B" "$nb" --name B --interfaces wt-b --speaker "$dir/B/speaker.wav" --channel friends \
    --exit-when-done --exit-after 60
  b=$device_pid
  finish A "$dir/A" "$a"
  finish B "$dir/B" "$b"
  stop_servers
  [ -s "$dir/B/speaker.wav" ] || fail "friends: B recorded nothing (logs: $dir/A/system.log, $dir/B/system.log)"
  sox "$sentence" -r 4000 -c 1 -b 16 "$dir/sentence-4000.wav"
  read -r score _ < <("$correlate" "$dir/sentence-4000.wav" "$dir/B/speaker.wav")
  awk -v s="$score" 'BEGIN { exit !(s >= 0.5) }' ||
    fail "friends: B's recording matches A's sentence with a correlation of only $score ($dir/B/speaker.wav)"
  note "Friends    B's recording ($dir/B/speaker.wav, $(seconds_of "$dir/B/speaker.wav") s at 4000 Hz) matches A's sentence with a correlation of $score (1 would be identical)"
  note "           screens: $dir/A/screen.png, $dir/B/screen.png"
  count_hits "friends A" "$dir/A"
  count_hits "friends B" "$dir/B"
}

# character LABEL EXPECTED_SEMITONES: the boy or the girl listens to the
# sentence, replays it raised and answers. The replay is pitched by OpenAL,
# whose wave back end writes what it plays to replay.wav; the answer and the
# interface go to the simulated speaker (speaker.wav). The replay's pitch is
# measured against the sentence.
character() {
  local label=$1 expected=$2 dir=$out/$1 pid shift reference replay talk_for
  rm -rf "$dir"
  mkdir -p "$dir"
  talk_for=$(awk -v s="$sentence_seconds" 'BEGIN { printf "%.2f", s + 0.3 }')
  printf '[general]\ndrivers=wave\nfrequency=44100\nchannels=mono\n[wave]\nfile=%s\n' "$dir/openal.wav" > "$dir/openal.conf"
  echo
  echo "== Talk to me: the child holds the talk button for ${talk_for} s on the $label's channel"
  ALSOFT_CONF=$dir/openal.conf ALSOFT_DRIVERS=wave \
    device "$dir" "" --name "$label" --mic "$sentence" --speaker "$dir/speaker.wav" \
    --channel "$label" --talk-after 0.5 --talk-for "$talk_for" --exit-when-done --exit-after 40
  pid=$device_pid
  finish "the $label" "$dir" "$pid"
  stop_servers
  grep -q "the character replays the voice" "$dir/story.txt" && grep -q "the character has answered" "$dir/story.txt" ||
    fail "the $label did not replay and answer (log: $dir/system.log)"
  [ -s "$dir/openal.wav" ] || fail "the $label's replay was not heard (no $dir/openal.wav)"
  sox "$dir/openal.wav" -b 16 -c 1 -r 16000 "$dir/replay.wav" ||
    fail "the $label's replay cannot be read ($dir/openal.wav)"
  read -r shift reference replay < <("$pitch" "$sentence" "$dir/replay.wav") ||
    fail "the $label's replay has no voice to measure ($dir/replay.wav)"
  awk -v s="$shift" -v e="$expected" 'BEGIN { exit !(s > e - 1.5 && s < e + 1.5) }' ||
    fail "the $label's replay is $shift semitones from the sentence, not about +$expected"
  note "Talk to me the $label replays the sentence $shift semitones up (about +$expected meant; the sentence's voice at $reference Hz, the replay's at $replay Hz)"
  note "           replay: $dir/replay.wav; answer and sounds: $dir/speaker.wav; screen: $dir/screen.png"
  count_hits "the $label" "$dir"
}

character boy 6
character girl 11
step_friends

echo
echo "== What was measured (in $((SECONDS - started)) s)"
printf '%s\n' "${summary[@]}"
echo "Analytics  hits each device made (numbered from 0) and its collector received, by hit number:"
printf '           %s\n' "${analytics[@]}"
