#!/usr/bin/env bash
# Makes the application's sounds with sox into resources/bundle, under the
# file names the code plays. Run it again after changing a sound; the results
# are committed so the build never runs it.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/bundle"
mkdir -p "$out"
cd "$out"
rate=22050
s() { case "$1" in *.mp3) sox -q -n -r "$rate" -c 1 "$@" ;; *) sox -q -n -r "$rate" -c 1 -b 16 "$@" ;; esac; }

# The dial clicks into its next channel: two short clicks.
s dial_tapped.aif synth 0.015 square 1800 vol 0.5 pad 0 0.03 : synth 0.012 square 2400 vol 0.4 fade 0 0.012 0.006
# The talk button: a rising two-tone chirp, then the microphone opens.
s wt_speak.aif synth 0.09 sine 880 vol 0.5 fade 0 0.09 0.02 : synth 0.12 sine 1320 vol 0.5 fade 0.005 0.12 0.04
# A friend joins: three rising notes; a friend leaves: two falling ones.
s user_connected.aif synth 0.08 sine 660 vol 0.5 fade 0 0.08 0.02 : synth 0.08 sine 880 vol 0.5 fade 0 0.08 0.02 : synth 0.14 sine 1320 vol 0.5 fade 0 0.14 0.06
s user_disconnected.aif synth 0.1 sine 880 vol 0.5 fade 0 0.1 0.03 : synth 0.18 sine 520 vol 0.5 fade 0 0.18 0.08
# Intro screen: bubbles popping, a sliding door, the mascot's babble.
s pop1.mp3 synth 0.08 sine 300-1200 vol 0.6 fade 0 0.08 0.04
s pop2.mp3 synth 0.08 sine 500-1600 vol 0.6 fade 0 0.08 0.04
s open_sliding_door.mp3 synth 1.2 brownnoise vol 0.5 lowpass 900 fade 0.2 1.2 0.5
s zeblo_talk.mp3 synth 0.12 square 420 vol 0.3 : synth 0.1 square 560 vol 0.3 : synth 0.14 square 380 vol 0.3 : synth 0.12 square 640 vol 0.3 fade 0 0.12 0.05
# Background music: a four-note mallet loop.
s dufus_cartoon_mallet_melody_3_to_14_loop.mp3 \
  synth 0.25 pluck C5 : synth 0.25 pluck E5 : synth 0.25 pluck G5 : synth 0.25 pluck E5
ls -l dial_tapped.aif wt_speak.aif user_connected.aif user_disconnected.aif pop1.mp3 pop2.mp3 \
  open_sliding_door.mp3 zeblo_talk.mp3 dufus_cartoon_mallet_melody_3_to_14_loop.mp3
"$out/../sounds-talk.sh"
