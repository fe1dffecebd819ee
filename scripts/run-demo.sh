#!/usr/bin/env bash
# The walkie-talkie's four modes, told on this machine with no set-up, inside a
# private user and network namespace (nothing leaves the machine). Every device
# is a headless process of the application that starts through its root
# screen, skips the intro, turns the dial to its channel, keeps its interface
# sounds silent, sends its analytics to a collector of its own and saves a
# picture of its screen. The microphone of every device is a sentence spoken
# by espeak-ng.
#
#   Talk to me     the boy, then the girl, listens to the sentence, replays it
#                  raised and answers with its gibberish; the replay's pitch is
#                  measured against the sentence (tools/pitch-shift).
#   Voice message  scripts/demo/voice-message.sh, when the checkout has it: a
#                  message recorded and sent to local storage and web API
#                  servers; skipped otherwise.
#   Friends        two devices, each in a network namespace of its own, joined
#                  by a veth pair with link-local addresses: they find each
#                  other by multicast DNS, greet each other, A holds the talk
#                  button for the sentence and B plays it to its speaker file,
#                  which is compared with the sentence (tools/wave-correlate).
#   Analytics      every device's hits, counted by hit number: how many it made
#                  and how many its collector received.
#
# Every wait is for an event (a file, a line, a screen state, a process's end)
# with a bound, and every process started is stopped when the demo ends; a
# step that fails ends the demo with one line
# 'run-demo: FAILED in step "<step>": ...' and a non-zero status.
#   scripts/run-demo.sh [BUILD_DIR=build/debug]
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
build=$(realpath -m "${1:-build/debug}")
root=$(cd "$(dirname "$0")/.." && pwd)
app=$build/app/walkie-talkie
correlate=$build/tools/wave-correlate/wave-correlate
pitch=$build/tools/pitch-shift/pitch-shift
out=$build/demo
sentence=$out/sentence.wav
text="Hello from device A. Can you hear me? The walkie talkie works."
voice_message=$root/scripts/demo/voice-message.sh
limit=240

if [ -z "${WT_DEMO_INSIDE:-}" ]; then
  refuse() {
    echo "run-demo: FAILED before starting: $*" >&2
    exit 1
  }
  [ -x "$app" ] || refuse "$app is not built"
  for tool in "$correlate" "$pitch"; do [ -x "$tool" ] || refuse "$tool is not built"; done
  for tool in espeak-ng sox soxi python3 unshare nsenter ip; do
    command -v "$tool" > /dev/null || refuse "$tool is not installed (scripts/install-deps.sh installs it)"
  done
  unshare -rn true 2> /dev/null ||
    refuse "this machine does not allow private network namespaces (unshare -rn), and nothing may reach the real network; nothing was run"
  mkdir -p "$out"
  rm -f "$out/step"
  status=0
  WT_DEMO_INSIDE=1 timeout -k 5 "$limit" unshare -rn bash "$0" "$build" || status=$?
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    echo "run-demo: FAILED in step \"$(cat "$out/step" 2> /dev/null)\": the demo did not end within $limit s" >&2
  fi
  exit "$status"
fi

# ---- inside the private namespace ----

# shellcheck source=demo/lib.sh
source "$root/scripts/demo/lib.sh"
# shellcheck source=demo/talk-to-me.sh
source "$root/scripts/demo/talk-to-me.sh"
# shellcheck source=demo/friends.sh
source "$root/scripts/demo/friends.sh"

# voice_message: the step another script tells (it starts its own servers and
# device, prints what was stored and sent and saves its picture).
voice_message() {
  begin_step "voice message"
  echo
  if [ ! -f "$voice_message" ]; then
    echo "== Voice message: skipped (this checkout has no scripts/demo/voice-message.sh)"
    note "$(printf '%-14s' 'Voice message')skipped: this checkout has no scripts/demo/voice-message.sh"
    return
  fi
  echo "== Voice message: the child records the sentence for a parent and holds the send button"
  rm -f "$out/voice-message.png"
  WT_DEMO_SENTENCE=$sentence bash "$voice_message" "$build" "$out" 2>&1 | tee "$out/voice-message.txt" ||
    fail "scripts/demo/voice-message.sh failed (what it said: $out/voice-message.txt)"
  [ -s "$out/voice-message.png" ] || fail "the voice message saved no picture of its screen ($out/voice-message.png)"
  note "$(printf '%-14s' 'Voice message')stored and its e-mail request sent (what the servers received: $out/voice-message.txt)"
  picture "the voice message" "$out/voice-message.png"
}

ip link set lo up
ip link set lo multicast on
started=$SECONDS

begin_step "the sentence"
[ -s "$sentence" ] || espeak-ng -v en -s 150 -w "$sentence" "$text" || fail "espeak-ng could not speak the sentence"
sentence_seconds=$(seconds_of "$sentence")
echo "Every device's microphone says: \"$text\" ($sentence_seconds s, $sentence)"

talk_to_me boy 6
talk_to_me girl 11
voice_message
friends
analytics
begin_step "summary"

echo
echo "== What was measured (in $((SECONDS - started)) s)"
printf '%s\n' "${summary[@]}"
echo "Analytics     hits each device made (numbered from 0) and its collector received, by hit number:"
printf '              %s\n' "${analytics[@]}"
echo "Pictures      each mode's screen:"
printf '              %s\n' "${pictures[@]}"
echo "Time          per step:"
printf '              %s\n' "${timings[@]}"
