#!/usr/bin/env bash
# The libraries opened on first use are not among those the loader maps and
# binds before the application starts: libcurl (with the TLS, LDAP and
# Kerberos libraries behind it) and SDL (with the display and sound servers'
# clients). The loader names every object it maps (LD_DEBUG=files), those of
# the start before the line that hands control to the program; the run must
# still draw its first frame. A headless run draws it without ever opening SDL.
#   first-frame-libraries.sh APP OUT_DIR
# Exits 77 (skipped) where unprivileged network namespaces are not allowed.
set -uo pipefail
app=$1; out=$2
unshare -rn true 2>/dev/null || { echo "first-frame-libraries: unprivileged network namespaces are not available" >&2; exit 77; }
rm -rf "$out"; mkdir -p "$out"
# A safety limit only: on a busy machine loading the application alone can take tens of seconds.
timeout -k 5 180 unshare -rn bash -c 'ip link set lo up && LD_DEBUG=files exec "$@"' first-frame-libraries \
  "$app" --headless --exit-after-first-frame --home "$out/home" > "$out/output.txt" 2>&1
status=$?
sed -n '1,/transferring control/p' "$out/output.txt" | grep -o 'file=[^ ]*' | sort -u > "$out/at-start.txt"
failures=0
fail() { echo "!! $*"; failures=$((failures + 1)); }
[ $status -eq 0 ] || fail "the application failed (status $status)"
grep -q "First frame drawn" "$out/output.txt" || fail "no first frame was drawn"
grep -q "file=libc.so.6" "$out/at-start.txt" || fail "the loader named no objects at start: LD_DEBUG had no effect"
grep -q "transferring control" "$out/output.txt" || fail "the loader never handed control to the program"
if grep -q "file=libcurl.so" "$out/at-start.txt"; then fail "libcurl was loaded with the program"; fi
if grep -q "file=libSDL2" "$out/output.txt"; then fail "SDL was loaded by a headless run"; fi
((failures == 0)) || { cat "$out/at-start.txt"; exit 1; }
echo "started with $(wc -l < "$out/at-start.txt") objects, none of them libcurl or SDL; first frame drawn"
