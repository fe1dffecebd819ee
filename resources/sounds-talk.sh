#!/usr/bin/env bash
# The talk-to-me characters' voices, spoken by espeak-ng into resources/bundle:
# four invitations to talk per character ("boy_sound_talk_to_me1..4.mp3",
# "girl_sound_talk_to_me1..4.mp3") and five gibberish answers each
# ("boy_gibberish_01..05.mp3", "female_gibberish_01..05.mp3"). Gibberish is
# nonsense syllables, each at its own pitch. 22,050 Hz mono MP3.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/bundle"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$out"

boy_voice=(-v en-us+m3 -s 165)
girl_voice=(-v en-us+f4 -s 170)

# speak FILE PITCH TEXT...: one invitation.
speak() {
    local file="$1" pitch="$2" voice="$3"
    shift 3
    local -n args="$voice"
    espeak-ng "${args[@]}" -p "$pitch" -w "$work/say.wav" "$*"
    sox -q "$work/say.wav" -r 22050 -c 1 "$file" norm -1 fade 0.01 0 0.05
}

# babble FILE VOICE BASE_PITCH SYLLABLE:PITCH_OFFSET...: gibberish, one
# syllable at a time, each at its own pitch, joined without gaps.
babble() {
    local file="$1" voice="$2" base="$3"
    shift 3
    local -n args="$voice"
    local parts=() n=0
    for token in "$@"; do
        local syllable="${token%%:*}" offset="${token##*:}"
        espeak-ng "${args[@]}" -s 210 -p $((base + offset)) -w "$work/part$n.wav" "$syllable"
        # espeak-ng pads each word with silence: keep only the voiced part
        sox -q "$work/part$n.wav" "$work/trim$n.wav" silence 1 0.01 1% reverse silence 1 0.01 1% reverse
        parts+=("$work/trim$n.wav")
        n=$((n + 1))
    done
    sox -q "${parts[@]}" -r 22050 -c 1 "$file" norm -1 fade 0.01 0 0.05
}

speak boy_sound_talk_to_me1.mp3 70 boy_voice "Hey! Talk to me!"
speak boy_sound_talk_to_me2.mp3 75 boy_voice "Press the button and say something!"
speak boy_sound_talk_to_me3.mp3 72 boy_voice "I'm listening. Say hello!"
speak boy_sound_talk_to_me4.mp3 78 boy_voice "Come on, talk to me!"
speak girl_sound_talk_to_me1.mp3 85 girl_voice "Hi! Talk to me!"
speak girl_sound_talk_to_me2.mp3 88 girl_voice "Say something to me!"
speak girl_sound_talk_to_me3.mp3 82 girl_voice "Hold the button and talk!"
speak girl_sound_talk_to_me4.mp3 90 girl_voice "I want to hear you!"

babble boy_gibberish_01.mp3 boy_voice 55 ba:0 da:20 bing:35 woo:-10 pa:15
babble boy_gibberish_02.mp3 boy_voice 55 zib:10 zab:30 loo:-5 ka:25 doo:0 ma:40
babble boy_gibberish_03.mp3 boy_voice 55 wuppa:0 lolo:25 bee:40 dop:5
babble boy_gibberish_04.mp3 boy_voice 55 gaga:15 noo:-5 pik:35 tak:20 bloo:0
babble boy_gibberish_05.mp3 boy_voice 55 hubba:5 dib:30 zoo:10 wak:40 la:-10 mo:15
babble female_gibberish_01.mp3 girl_voice 70 lala:0 bee:25 moo:10 tika:30 la:-5
babble female_gibberish_02.mp3 girl_voice 70 fizz:15 pop:30 nana:0 ree:25 bo:5
babble female_gibberish_03.mp3 girl_voice 70 yoo:5 hoo:25 piki:30 tee:10 la:-5 mi:20
babble female_gibberish_04.mp3 girl_voice 70 dada:0 zee:30 boop:15 wee:25
babble female_gibberish_05.mp3 girl_voice 70 mimi:10 kaa:-5 lulu:25 peep:30 na:5

ls -l boy_sound_talk_to_me?.mp3 girl_sound_talk_to_me?.mp3 boy_gibberish_0?.mp3 female_gibberish_0?.mp3
