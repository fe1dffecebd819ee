# Sourced by the namespace scenarios: what they read in the logs of mesh-node
# and mesh-impostor, and how they wait for it. They wait for events, never
# for a set time: a loaded machine only makes a run longer, up to the one
# deadline that ends a run that hangs. How soon something must happen is held
# by the suites that run on the virtual clock, not here.

# The name a node published, and the port it listens on ("" before it has).
published() { sed -n 's/.*\] published as //p' "$1" 2>/dev/null | head -n 1; }
port() { sed -n 's/.*\] listening on port //p' "$1" 2>/dev/null | head -n 1; }

# heard LOG NAME: the node whose log this is was greeted by NAME.
heard() { [ -n "$2" ] && grep -q "command CMD_HANDSHAKE from $2" "$1"; }

# The bytes of audio the node whose log this is played.
played() {
  sed -n 's/.*audio received ([^)]*), \([0-9]*\) bytes played/\1/p' "$1" 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'
}

# The whole seconds, rounded up, a node ran: the time on its log's last line.
lived() {
  tail -n 1 "$1" 2>/dev/null | awk '{ t = $2; sub(/^\+/, "", t); sub(/s\]$/, "", t); t += 0; n = int(t); print n + (t > n) }
                                   END { if (NR == 0) print 0 }'
}

# waitFor DEADLINE COMMAND...: runs COMMAND five times a second until it
# succeeds (0), or until the clock (seconds since the epoch) passes DEADLINE (1).
waitFor() {
  waitDeadline=$1; shift
  until "$@"; do
    [ "$(date +%s)" -lt "$waitDeadline" ] || return 1
    sleep 0.2
  done
}
