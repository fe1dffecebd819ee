# shellcheck shell=bash
# The friends step (sourced by scripts/run-demo.sh, with scripts/demo/lib.sh).

# wifi_reachable DIR: the device's last word on its local link was that it is there.
wifi_reachable() { [ "$(grep -o 'wifi connected: [01]' "$1/system.log" | tail -1)" = "wifi connected: 1" ]; }

# friends: devices A and B, each in a network namespace of its own, joined by
# a veth pair with link-local addresses and multicast on, as two machines on
# one Wi-Fi network: they find each other by multicast DNS, greet each other,
# A holds the talk button for the sentence and B plays it to its speaker
# file, which is compared with the sentence.
friends() {
  local dir=$out/friends a b na nb score talk_for label
  begin_step "friends"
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
  talk_for=$(talk_seconds)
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
  for label in A B; do
    wifi_reachable "$dir/$label" ||
      fail "$label did not see its local link as reachable (its screen shows the no-Wi-Fi banner; log: $dir/$label/system.log)"
  done
  [ -s "$dir/B/speaker.wav" ] || fail "B recorded nothing (logs: $dir/A/system.log, $dir/B/system.log)"
  sox "$sentence" -r 4000 -c 1 -b 16 "$dir/sentence-4000.wav"
  read -r score _ < <("$correlate" "$dir/sentence-4000.wav" "$dir/B/speaker.wav")
  awk -v s="$score" 'BEGIN { exit !(s >= 0.5) }' ||
    fail "B's recording matches A's sentence with a correlation of only $score ($dir/B/speaker.wav)"
  note "$(printf '%-14s' Friends)B's recording ($dir/B/speaker.wav, $(seconds_of "$dir/B/speaker.wav") s at 4000 Hz) matches A's sentence with a correlation of $score (1 would be identical)"
  note "              both saw their link as a local Wi-Fi network (no no-Wi-Fi banner)"
  picture "friends, B" "$dir/B/screen.png"
  picture "friends, A" "$dir/A/screen.png"
  count_hits "friends A" "$dir/A"
  count_hits "friends B" "$dir/B"
}
