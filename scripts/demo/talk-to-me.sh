# shellcheck shell=bash
# The talk-to-me step (sourced by scripts/run-demo.sh, with scripts/demo/lib.sh).

# talk_to_me CHARACTER EXPECTED_SEMITONES: the boy or the girl listens to the
# sentence, replays it raised and answers with its gibberish. The replay is
# pitched by OpenAL, whose wave back end writes what it plays to openal.wav;
# the answer and the interface go to the simulated speaker (speaker.wav). The
# replay's pitch is measured against the sentence's.
talk_to_me() {
  local character=$1 expected=$2 dir=$out/$1 pid shift reference replay median_shift talk_for
  begin_step "talk to me: the $character"
  rm -rf "$dir"
  mkdir -p "$dir"
  talk_for=$(talk_seconds)
  printf '[general]\ndrivers=wave\nfrequency=44100\nchannels=mono\n[wave]\nfile=%s\n' "$dir/openal.wav" > "$dir/openal.conf"
  echo
  echo "== Talk to me: the child holds the talk button for ${talk_for} s on the $character's channel"
  ALSOFT_CONF=$dir/openal.conf ALSOFT_DRIVERS=wave \
    device "$dir" "" --name "$character" --mic "$sentence" --speaker "$dir/speaker.wav" \
    --channel "$character" --talk-after 0.5 --talk-for "$talk_for" --exit-when-done --exit-after 40
  pid=$device_pid
  finish "the $character" "$dir" "$pid"
  stop_servers
  grep -q "the character replays the voice" "$dir/story.txt" && grep -q "the character has answered" "$dir/story.txt" ||
    fail "the $character did not replay and answer (log: $dir/system.log)"
  [ -s "$dir/openal.wav" ] || fail "the $character's replay was not heard (no $dir/openal.wav)"
  sox -V1 "$dir/openal.wav" -b 16 -c 1 -r 16000 "$dir/replay.wav" ||
    fail "the $character's replay cannot be read ($dir/openal.wav)"
  read -r shift reference replay < <("$pitch" "$sentence" "$dir/replay.wav") ||
    fail "the $character's replay has no voice to measure ($dir/replay.wav)"
  awk -v s="$shift" -v e="$expected" 'BEGIN { exit !(s > e - 1.5 && s < e + 1.5) }' ||
    fail "the $character's replay is $shift semitones from the sentence, not about +$expected"
  # Two measures, said apart: the shift lays the replay's whole melody over
  # the sentence's; the Hz are each voice's median pitch, whose own distance
  # leans on how the voiced frames fall, so it is printed beside them.
  median_shift=$(awk -v a="$reference" -v b="$replay" 'BEGIN { printf "%+.1f", 12 * log(b / a) / log(2) }')
  note "$(printf '%-14s' "Talk to me")the $character replays the sentence $shift semitones up (about +$expected meant), the shift that lays its melody over the sentence's; their median pitches, $reference Hz and $replay Hz, are $median_shift semitones apart"
  note "              replay: $dir/replay.wav; answer and sounds: $dir/speaker.wav"
  picture "the $character" "$dir/screen.png"
  count_hits "the $character" "$dir"
}
