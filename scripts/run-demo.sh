#!/usr/bin/env bash
# The walkie-talkie's main job on this machine, with no set-up: two devices
# (two headless processes of the application) in a private network namespace
# whose only interface is loopback, so nothing leaves the machine. They find
# each other by multicast DNS, greet each other, and device A, whose
# microphone is a sentence spoken by espeak-ng, holds the talk button for the
# sentence; device B plays it to its speaker file. Both start through their
# root screen (headless), skip the intro, turn the dial to the friends channel,
# keep their interface sounds silent (B's speaker file holds A's voice alone)
# and save a picture of their screen when they leave. With WT_DEMO_COLLECT=FILE
# both devices send their analytics to a collector in the same namespace,
# which logs every hit it receives to FILE (one JSON line per request).
#   scripts/run-demo.sh [BUILD_DIR=build/debug]
set -euo pipefail
build=${1:-build/debug}
app=$build/app/walkie-talkie
correlate=$build/tools/wave-correlate/wave-correlate
out=$build/demo
sentence=$out/sentence.wav
text="Hello from device A. Can you hear me? The walkie talkie works."
[ -x "$app" ] || { echo "run-demo: $app is not built" >&2; exit 1; }
mkdir -p "$out"
if [ ! -s "$sentence" ]; then
  espeak-ng -v en -s 150 -w "$sentence" "$text"
fi
if ! unshare -rn true 2>/dev/null; then
  echo "run-demo: this machine does not allow private network namespaces (unshare -rn)," >&2
  echo "run-demo: and discovery must not reach the real network; nothing was run." >&2
  exit 1
fi
seconds=$(soxi -D "$sentence" | awk '{ printf "%.2f", $1 }')
talk_for=$(awk -v s="$seconds" 'BEGIN { printf "%.2f", s + 0.3 }')
rm -rf "$out/A" "$out/B"
mkdir -p "$out/A" "$out/B"

cat <<TEXT
Two walkie-talkies on this machine, in a private network namespace (loopback only).
Device A's microphone says: "$text" ($seconds s, $sentence)
A holds the talk button for ${talk_for} s once B is in its channel; B plays what it hears into its speaker file.

TEXT

collect=${WT_DEMO_COLLECT:-}
[ -n "$collect" ] && collect=$(realpath -m "$collect")
collector=$(cd "$(dirname "$0")/../tests/servers/collector" && pwd)/collector.py
timeout 90 unshare -rn bash -c '
  ip link set lo up && ip link set lo multicast on || exit 1
  app=$1; out=$2; sentence=$3; talk_for=$4; collect=$5; collector=$6
  if [ -n "$collect" ]; then
    rm -f "$out/collector.in" "$out/collector.port"; mkfifo "$out/collector.in"
    python3 "$collector" "$collect" < "$out/collector.in" > "$out/collector.port" &
    exec 9> "$out/collector.in"
    for _ in $(seq 100); do [ -s "$out/collector.port" ] && break; sleep 0.05; done
    export WT_CONFIG_AnalyticsCollectorURL="http://127.0.0.1:$(cut -d" " -f2 "$out/collector.port")"
  fi
  "$app" --name A --interfaces lo --home "$out/A" --mic "$sentence" --log "$out/A/system.log" \
         --skip-intro --channel friends --mute-sounds --screenshot "$out/A/screen.png" \
         --talk-after 0.5 --talk-for "$talk_for" --exit-when-done --exit-after 60 &
  a=$!
  "$app" --name B --interfaces lo --home "$out/B" --speaker "$out/B/speaker.wav" --log "$out/B/system.log" \
         --skip-intro --channel friends --mute-sounds --screenshot "$out/B/screen.png" \
         --exit-when-done --exit-after 60 &
  b=$!
  wait $a $b
  # The collector ends when its input closes.
  exec 9>&-
  wait' run-demo "$app" "$out" "$sentence" "$talk_for" "$collect" "$collector"

echo
if [ ! -s "$out/B/speaker.wav" ]; then
  echo "B recorded nothing; see $out/A/system.log and $out/B/system.log" >&2
  exit 1
fi
echo "B's recording: $out/B/speaker.wav ($(soxi -D "$out/B/speaker.wav" | awk '{ printf "%.2f", $1 }') s at $(soxi -r "$out/B/speaker.wav") Hz)"
if [ -x "$correlate" ]; then
  sox "$sentence" -r 4000 -c 1 -b 16 "$out/sentence-4000.wav"
  read -r score _ < <("$correlate" "$out/sentence-4000.wav" "$out/B/speaker.wav")
  echo "It matches A's sentence (resampled to 4000 Hz) with a correlation of $score; 1 would be identical."
fi
echo "System logs: $out/A/system.log, $out/B/system.log"
for device in A B; do
  [ -s "$out/$device/screen.png" ] && echo "$device's screen at the end: $out/$device/screen.png"
done
if [ -n "$collect" ]; then echo "Analytics hits the collector received: $collect"; fi
echo "Listen to it with: play $out/B/speaker.wav"
