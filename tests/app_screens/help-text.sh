#!/usr/bin/env bash
# The application's --help names every key of its configuration that an
# environment variable can override, as WT_CONFIG_<key>.
#   help-text.sh APP CONFIGURATION_PLIST
set -uo pipefail
app=$1; plist=$2
help=$("$app" --help) || { echo "!! --help failed"; exit 1; }
grep -q 'WT_CONFIG_<key>' <<<"$help" || { echo "!! --help does not name WT_CONFIG_<key>"; exit 1; }
keys=$(sed -n 's|.*<key>\([A-Za-z0-9]*\)</key>.*|\1|p' "$plist")
[ -n "$keys" ] || { echo "!! no keys in $plist"; exit 1; }
missing=0
for key in $keys; do
  if grep -qw "$key" <<<"$help"; then echo "ok  $key"; else echo "!! $key is not in --help"; missing=$((missing + 1)); fi
done
echo "$(($(wc -w <<<"$keys") - missing)) passed, $missing failed"
[ "$missing" = 0 ]
