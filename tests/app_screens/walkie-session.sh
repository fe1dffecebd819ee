#!/usr/bin/env bash
# End-to-end sessions of the walkie-talkie application: several headless
# devices in a private network namespace (loopback only), device A talks with
# a spoken sentence as its microphone, and the logs, the reports and the
# listeners' speaker files are checked. In the "analytics" variant (two
# devices) device A reports to a collector server in the same namespace, and
# its talk reports are checked there.
#   walkie-session.sh two|three|leaver|analytics APP WAVE_CORRELATE SENTENCE.wav OUT_DIR
# Exits 77 (skipped) where unprivileged network namespaces are not allowed.
# Every device leaves on an event of the session (its talk heard out, a
# friend's talk played, or, for the leaver, the friend's voice starting to
# play), never after a set time: a busy machine only makes the run longer.
# One generous safety limit ends a run that hangs.
set -uo pipefail
variant=$1; app=$2; correlate=$3; sentence=$4; out=$5
unshare -rn true 2>/dev/null || { echo "walkie-session: unprivileged network namespaces are not available" >&2; exit 77; }
[ -s "$sentence" ] || { echo "walkie-session: no sentence at $sentence (espeak-ng missing?)" >&2; exit 1; }
rm -rf "$out"; mkdir -p "$out"
talk_for=$(awk -v s="$(soxi -D "$sentence")" 'BEGIN { printf "%.2f", s + 0.3 }')
sox "$sentence" -r 4000 -c 1 -b 16 "$out/sentence-4000.wav" || exit 1

collector=""
case $variant in
  two)    listeners=(B);    friends=1; extra_C="" ;;
  analytics) listeners=(B); friends=1; extra_C=""
          collector=$(cd "$(dirname "$0")/../servers/collector" && pwd)/collector.py ;;
  three)  listeners=(B C);  friends=2; extra_C="--exit-when-done" ;;
  leaver) listeners=(B C);  friends=2; extra_C="--leave-after-listening 0" ;;
  *) echo "walkie-session: unknown variant $variant" >&2; exit 2 ;;
esac
a_exit="--exit-when-done"
# Seconds after which a device leaves whatever happens, and the whole run is
# stopped a little later: only a session that hangs comes near them.
safety=180

timeout -k 5 $((safety + 30)) unshare -rn bash -c '
  ip link set lo up && ip link set lo multicast on || exit 1
  app=$1; out=$2; sentence=$3; talk_for=$4; friends=$5; a_exit=$6; extra_C=$7; collector=$8; safety=$9; shift 9
  pids=()
  a_env=()
  if [ -n "$collector" ]; then
    # The collector lives as long as this shell holds its standard input open.
    mkfifo "$out/collector.in"
    python3 "$collector" "$out/collector.jsonl" < "$out/collector.in" > "$out/collector.port" 2>&1 &
    collector_pid=$!
    exec 9> "$out/collector.in"
    # Until it tells its port (or ends): its start-up takes what the machine gives it.
    until [ -s "$out/collector.port" ]; do kill -0 "$collector_pid" 2>/dev/null || exit 1; sleep 0.05; done
    a_env=(env "WT_CONFIG_AnalyticsCollectorURL=http://127.0.0.1:$(cut -d" " -f2 "$out/collector.port")")
  fi
  device() { name=$1; shift; mkdir -p "$out/$name"
    launcher=(); [ "$name" = A ] && launcher=("${a_env[@]}")
    "${launcher[@]}" "$app" --name "$name" --interfaces lo --home "$out/$name" --log "$out/$name/system.log" --exit-after "$safety" \
      --skip-intro --channel friends --mute-sounds --screenshot "$out/$name/screen.png" "$@" \
      > "$out/$name/story.txt" 2>&1 &
    pids+=($!); }
  device A --mic "$sentence" --talk-after 0.3 --talk-for "$talk_for" --friends "$friends" $a_exit
  for listener in "$@"; do
    extra="--exit-when-done"; [ "$listener" = C ] && extra=$extra_C
    device "$listener" --speaker "$out/$listener/speaker.wav" $extra
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  exit $failed' session "$app" "$out" "$sentence" "$talk_for" "$friends" "$a_exit" "$extra_C" "$collector" "$safety" \
  "${listeners[@]}"
status=$?
failures=0
fail() { echo "!! $*"; failures=$((failures + 1)); }
[ $status -eq 0 ] || fail "a device failed, or the session did not end in time (status $status)"
count() { grep -cF -- "$1" "$2"; }
commands() { grep -o 'commandKey = [A-Z_]*' "$1" | sed 's/commandKey = //'; }

for device in A "${listeners[@]}"; do
  echo "== $device"; cat "$out/$device/story.txt"
  own=$(sed -n 's/.*is on the network as \([0-9A-F-]*\).*/\1/p' "$out/$device/story.txt" | head -1)
  # The picture of its screen when it left: a PNG of the phone's 640 x 1136 pixels.
  [ "$(head -c 8 "$out/$device/screen.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] &&
    [ "$(od -An -tx1 -j16 -N8 "$out/$device/screen.png" | tr -d ' \n')" = 0000028000000470 ] ||
    fail "$device saved no picture of its screen"
  [ -n "$own" ] || fail "$device never published"
  [ -n "$own" ] && grep -qF "connecting to: $own" "$out/$device/system.log" && fail "$device connected to itself"
done

expected_listeners=${#listeners[@]}
[ "$variant" = leaver ] && expected_listeners=1
heard_by=()
for device in "${listeners[@]}"; do
  [ "$variant" = leaver ] && [ "$device" = C ] && continue
  heard_by+=("$device")
done

for device in A "${heard_by[@]}"; do
  [ "$(count 'got handshake ACK, we are all set :)' "$out/$device/system.log")" -ge 1 ] ||
    fail "$device never logged the handshake ACK"
done
[ "$(count "I 'M THE SENDER!!!" "$out/A/system.log")" -eq "${#listeners[@]}" ] ||
  fail "A logged \"I 'M THE SENDER!!!\" $(count "I 'M THE SENDER!!!" "$out/A/system.log") times, expected ${#listeners[@]}"
[ "$(count 'a friend finished playing my voice' "$out/A/story.txt")" -eq "$expected_listeners" ] ||
  fail "A got $(count 'a friend finished playing my voice' "$out/A/story.txt") finish reports, expected $expected_listeners"

for device in "${heard_by[@]}"; do
  got=$(commands "$out/$device/system.log" | tr '\n' ' ')
  # Every device greets each of the others once. An answer is skipped when the greeted device has no
  # connection back yet; its own greeting then puts both in each other's channel.
  peers=${#listeners[@]}
  acks=$(commands "$out/$device/system.log" | grep -cx CMD_HANDSHAKE_ACK)
  [ "$(commands "$out/$device/system.log" | grep -cx CMD_HANDSHAKE)" -eq "$peers" ] && [ "$acks" -ge 1 ] && [ "$acks" -le "$peers" ] ||
    fail "$device: not one greeting from each of $peers devices (all: $got)"
  talk=$(commands "$out/$device/system.log" | grep '^CMD_PEER_' | tr '\n' ' ')
  [ "$talk" = "CMD_PEER_WILL_START_AUDIO CMD_PEER_WILL_FINISH_AUDIO " ] || fail "$device: talk commands $talk (all: $got)"
  first_talk=$(commands "$out/$device/system.log" | grep -n '^CMD_PEER_WILL_START_AUDIO' | cut -d: -f1)
  [ "$(commands "$out/$device/system.log" | head -n "$first_talk" | grep -c HANDSHAKE)" -ge 1 ] ||
    fail "$device: the talk came before any greeting (all: $got)"
  [ "$(count "I 'M THE SENDER!!!" "$out/$device/system.log")" -eq 0 ] || fail "$device claimed another talker's reports"
  [ "$(count "playing the friend's voice to the speaker" "$out/$device/story.txt")" -eq 1 ] || fail "$device did not start playing exactly once"
  [ "$(count "finished playing the friend's voice" "$out/$device/story.txt")" -eq 1 ] || fail "$device did not finish playing exactly once"
  if [ -s "$out/$device/speaker.wav" ]; then
    read -r score shift < <("$correlate" "$out/sentence-4000.wav" "$out/$device/speaker.wav")
    echo "$device's speaker matches A's sentence: correlation $score at $shift s"
    awk -v s="$score" 'BEGIN { exit !(s > 0.9) }' || fail "$device's speaker correlates only $score with A's sentence"
  else
    fail "$device played nothing"
  fi
done
if [ "$variant" = leaver ]; then
  grep -qF "leaves in the middle of the talk" "$out/C/story.txt" || fail "C did not leave mid-talk"
  grep -qF "a device left" "$out/A/story.txt" || fail "A did not notice C leaving"
fi
if [ -n "$collector" ]; then
  # A's talk reports, as the collector decoded them: the talk event and its duration.
  python3 - "$out/collector.jsonl" <<'PY' || fail "A's talk reports did not reach the collector"
import json, sys
hits = [dict(h) for line in open(sys.argv[1]) for h in json.loads(line)["hits"]]
talk = [h for h in hits if h.get("t") == "event" and h.get("ec") == "walkie talkie multi" and h.get("ea") == "talk"]
timing = [h for h in hits if h.get("t") == "timing" and h.get("utc") == "walkie talkie multi"
          and h.get("utv") == "talk duration in seconds"]
print("collector: %d hit(s), talk events %d, talk durations %s" % (len(hits), len(talk), [h.get("utt") for h in timing]))
ok = len(talk) == 1 and len(timing) == 1 and float(timing[0]["utt"]) > 0
ok = ok and all(h.get("tid") == "UA-58314072-1" and h.get("cid") and h.get("v") == "1" for h in talk + timing)
sys.exit(0 if ok else 1)
PY
fi
[ $failures -eq 0 ] && echo "walkie-session $variant: passed"
exit $((failures > 0))
