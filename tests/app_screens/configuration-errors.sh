#!/usr/bin/env bash
# A routing of the services that cannot be followed stops the application
# before it starts: for each malformed value, status 2 and one line naming the
# key and what is wrong, and nothing else run. Inside a private network
# namespace, so that a start that went ahead would reach nothing.
#   configuration-errors.sh APP OUT_DIR
# Exits 77 (skipped) where unprivileged network namespaces are not allowed.
set -uo pipefail
app=$1; out=$2
unshare -rn true 2>/dev/null || { echo "configuration-errors: unprivileged network namespaces are not available" >&2; exit 77; }
rm -rf "$out"; mkdir -p "$out"
printf 'not a certificate\n' > "$out/not-a-certificate.pem"
failures=0
while IFS='|' read -r key value expected; do
  # The limit only ends a start that went ahead; on a busy machine loading the
  # application alone can take tens of seconds.
  errors=$(env WT_HOME="$out/home" "WT_CONFIG_$key=$value" timeout -k 5 120 unshare -rn \
    "$app" --headless --interfaces none --mute-sounds --exit-after 5 2>&1 > /dev/null)
  status=$?
  if [ "$status" != 2 ] || [ "$errors" != "walkie-talkie: configuration: $key: $expected" ]; then
    echo "!! $key=$value: status $status, said: $errors"
    failures=$((failures + 1))
  else
    echo "ok  $key=$value: $errors"
  fi
done <<TABLE
CloudConnectTo|storage.cloud.walkietalkie.example:443|entry "storage.cloud.walkietalkie.example:443" is not host:port=address:port
CloudConnectTo|storage.cloud.walkietalkie.example:443=127.0.0.1:0|"127.0.0.1:0" is not host:port
WebAPIConnectTo|api.walkietalkie.example:443=127.0.0.1:9443,|entry "" is not host:port=address:port
WebAPIConnectTo|api.walkietalkie.example=127.0.0.1:9443|"api.walkietalkie.example" is not host:port
CloudTrustedCAFile|$out/absent.pem|"$out/absent.pem" is no file
WebAPITrustedCAFile|$out/not-a-certificate.pem|"$out/not-a-certificate.pem" holds no PEM certificate
TABLE
[ $failures -eq 0 ] && echo "configuration-errors: every malformed routing stopped the start with its reason"
exit $((failures > 0))
