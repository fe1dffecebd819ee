#!/usr/bin/env bash
# The home's lock cannot be stepped around. Something at
# <home>/Library/walkie-talkie.lock that is no lock file (a directory, a
# symbolic link, a FIFO however it may be opened) stops the start at once with
# status 4, saying what is there and to remove it, and is left as it is. On a
# read-only home (Library mounted read-only, holding the lock file an earlier,
# ended start wrote its process id in) the application still runs and holds
# the lock, and a second start is told the process that holds it, never the
# one that ended.
#   lock-path.sh APP OUT_DIR
# Exits 77 (skipped) where unprivileged user, network and mount namespaces are not allowed.
set -uo pipefail
app=$1; out=$2
unshare -rnm true 2>/dev/null || { echo "lock-path: unprivileged namespaces are not available" >&2; exit 77; }
rm -rf "$out"; mkdir -p "$out"

# A safety limit only: a start that waits on the lock path would otherwise never end.
timeout -k 5 400 unshare -rnm bash -c '
  ip link set lo up || exit 1
  app=$1; out=$2
  failures=0
  fail() { echo "!! $*"; failures=$((failures + 1)); }
  run() { "$app" --name A --interfaces lo --home "$1" --headless --skip-intro --mute-sounds "${@:2}"; }
  for thing in directory link dangling fifo fifo-readonly; do
    home=$out/$thing; lock=$home/Library/walkie-talkie.lock
    mkdir -p "$home/Library"
    case $thing in
      directory) mkdir "$lock"; what="a directory" ;;
      link) echo keep > "$out/$thing.target"; ln -s "$out/$thing.target" "$lock"; what="a symbolic link" ;;
      dangling) ln -s "$out/$thing.absent" "$lock"; what="a symbolic link" ;;
      fifo) mkfifo -m 0600 "$lock"; what="a FIFO" ;;
      fifo-readonly) mkfifo -m 0444 "$lock"; what="a FIFO" ;;
    esac
    before=$(stat -c "%F %a" "$lock")
    # A refused start leaves at once; one that went ahead is ended by the limit
    # (before it could leave by itself), which only a start that went ahead
    # reaches: on a busy machine loading the application alone can take tens of seconds.
    timeout -k 5 120 "$app" --name A --interfaces lo --home "$home" --headless --skip-intro --mute-sounds --exit-after 150 \
      > "$out/$thing.txt" 2>&1
    status=$?
    echo "$thing: status $status"
    [ $status -eq 4 ] || { cat "$out/$thing.txt"; fail "$thing: status $status, not 4"; }
    grep -qF "walkie-talkie: cannot hold the home $home: the lock file $lock is $what, not a lock file: refused, left as it is; remove it to start" \
      "$out/$thing.txt" || { cat "$out/$thing.txt"; fail "$thing: no message naming $what and what to remove"; }
    [ "$(stat -c "%F %a" "$lock")" = "$before" ] || fail "$thing: the lock path was changed"
    [ ! -e "$out/$thing.absent" ] || fail "$thing: the link was followed"
    [ "$(cat "$out/$thing.target" 2>/dev/null || echo keep)" = keep ] || fail "$thing: the link target was written"
  done

  # A read-only home: the lock file names a start that has ended.
  home=$out/readonly; lock=$home/Library/walkie-talkie.lock
  run "$home" --exit-after 1 > "$out/readonly-first.txt" 2>&1 || { cat "$out/readonly-first.txt"; fail "the first start failed"; }
  gone=$(tr -d "\n" < "$lock")
  mount --bind "$home/Library" "$home/Library" && mount -o remount,bind,ro "$home/Library" || fail "cannot mount the Library read-only"
  # It is killed once the second start has been told about it: its own limit
  # only has to outlast that start, however long loading takes.
  (exec "$app" --name A --interfaces lo --home "$home" --headless --skip-intro --mute-sounds --exit-after 360) \
    > "$out/readonly-holder.txt" 2>&1 &
  holder=$!
  # Until the kernel lists its lock on the file (or it ends).
  inode=$(stat -c %i "$lock")
  until grep -q "FLOCK .* $holder [0-9a-f]*:[0-9a-f]*:$inode " /proc/locks; do
    kill -0 "$holder" 2>/dev/null || { cat "$out/readonly-holder.txt"; fail "the start on the read-only home ended"; break; }
    sleep 0.05
  done
  run "$home" --exit-after 60 > "$out/readonly-second.txt" 2>&1
  status=$?
  echo "read-only home, second start: status $status"
  cat "$out/readonly-second.txt"
  [ $status -eq 3 ] || fail "the second start on the read-only home: status $status, not 3"
  grep -q "already running with the home $home (in use by process $holder); leaving" "$out/readonly-second.txt" ||
    fail "the second start does not name the process holding the lock ($holder)"
  grep -q "process $gone)" "$out/readonly-second.txt" && fail "the second start names the ended process $gone"
  kill -KILL "$holder" 2>/dev/null; wait "$holder" 2>/dev/null
  [ $failures -eq 0 ]' \
  lock-path "$app" "$out"
status=$?
[ $status -eq 0 ] && echo "lock-path: odd things at the lock path are refused, a read-only home names its live holder"
exit $((status != 0))
