#!/usr/bin/env bash
# The voice-message step of the demonstration: a child records a message for a
# parent and holds the send button. The application runs headless with its
# production configuration, except that its cloud storage and web API hosts
# are routed to local servers (CloudConnectTo, WebAPIConnectTo) and trusted by
# a throw-away CA (CloudTrustedCAFile, WebAPITrustedCAFile): URLs, Host, TLS
# server names and request signatures stay those of production, the bytes go
# to 127.0.0.1. The storage server checks every signature strictly.
#
# The application is driven through its control socket only (tools/walkie-ctl):
# the dial to the voice message, the talk button held while the microphone
# says the sentence, the form filled in, the send button held for 3 s. Then it
# prints the object the storage service stored (key, size, SHA-256, and
# whether it is the processed recording the application kept in its
# Documents), the e-mail request the web API received, and saves the screen
# with its "sent" picture as OUT_DIR/voice-message.png.
#
#   scripts/demo/voice-message.sh BUILD_DIR OUT_DIR
#
# The microphone says $WT_DEMO_SENTENCE (a WAVE file) when set, else a sentence
# spoken here by espeak-ng. Runs in a private network namespace of its own
# (made inside the caller's, when the caller has one); every wait is bounded;
# a failed step ends it with one "voice-message: FAILED: ..." line and status 1.
set -euo pipefail

fail() {
  echo "voice-message: FAILED: $*" >&2
  exit 1
}

[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
build=$(realpath -m "$1")
out=$(realpath -m "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
limit=180

if [ -z "${WT_VOICE_MESSAGE_INSIDE:-}" ]; then
  for tool in "$build/app/walkie-talkie" "$build/tools/walkie-ctl/walkie-ctl"; do
    [ -x "$tool" ] || fail "$tool is not built"
  done
  for tool in python3 openssl curl jq sha256sum soxi espeak-ng unshare ip; do
    command -v "$tool" > /dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
  done
  unshare -rn true 2> /dev/null ||
    fail "this machine does not allow private network namespaces (unshare -rn); nothing was run"
  status=0
  WT_VOICE_MESSAGE_INSIDE=1 timeout -k 5 "$limit" unshare -rn bash "$0" "$build" "$out" || status=$?
  [ "$status" = 124 ] && fail "the step did not end within $limit s"
  exit "$status"
fi

# ---- inside the private network namespace ----

app=$build/app/walkie-talkie
ctl=$build/tools/walkie-ctl/walkie-ctl
work=$out/voice-message
picture=$out/voice-message.png
name="Anna"
address="parent@example.org"
text="Hello mum, this is my voice message. See you tonight!"

ip link set lo up
# The application sends only when it sees a network: a default route over a
# veth pair whose two ends both stay in this namespace, with nothing answering
# at the gateway, so that nothing can go anywhere by it.
ip link add wt-route type veth peer name wt-route-end
ip addr add 10.213.0.1/30 dev wt-route
ip link set wt-route up
ip link set wt-route-end up
ip route add default via 10.213.0.2 dev wt-route
rm -rf "$work" "$picture"
mkdir -p "$work/home"

pids=()
input_fds=()
cleanup() {
  local fd pid
  for fd in "${input_fds[@]}"; do exec {fd}>&-; done
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
}
trap cleanup EXIT
trap 'exit 1' TERM INT

# wait_for WHAT SECONDS COMMAND...: until COMMAND succeeds, at most SECONDS of real time.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  local deadline=$((${EPOCHREALTIME/./} + seconds * 1000000))
  until "$@"; do
    [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || fail "$what did not happen within $seconds s"
    sleep 0.05
  done
}

# start_server NAME COMMAND...: a local server that prints "PORT <n>" once
# ready and ends when this script closes its input; sets `port`.
start_server() {
  local name=$1 fd
  shift
  mkfifo "$work/$name.in"
  "$@" < "$work/$name.in" > "$work/$name.out" 2>&1 &
  pids+=($!)
  exec {fd}> "$work/$name.in"
  input_fds+=("$fd")
  wait_for "the $name server starting" 60 grep -q '^PORT ' "$work/$name.out"
  port=$(sed -n 's/^PORT \([0-9]*\).*/\1/p' "$work/$name.out" | head -1)
}

# The production values the application ships with.
setting() {
  python3 -c 'import plistlib, sys; print(plistlib.load(open(sys.argv[1], "rb"))[sys.argv[2]])' \
    "$root/resources/bundle/AppConfiguration.plist" "$1"
}
domain=$(setting CloudServiceDomain)
bucket=$(setting VoiceMailBucket)
access_key=$(setting CloudAccessKey)
secret_key=$(setting CloudSecretKey)
web_api=$(setting WebAPIBaseURL)
web_host=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.urlsplit(sys.argv[1]).hostname)' "$web_api")
storage_host=storage.$domain

# A throw-away CA and one certificate for the production hosts, made for this run only.
make_pki() {
  local pki=$work/pki
  mkdir -p "$pki"
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$pki/ca.key" \
    -subj "/CN=Voice message demo CA" -days 1 -out "$pki/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2> /dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$pki/server.key" \
    -subj "/CN=$storage_host" -out "$pki/server.csr" 2> /dev/null
  printf 'subjectAltName=DNS:%s,DNS:*.%s,DNS:%s\nextendedKeyUsage=serverAuth\n' \
    "$storage_host" "$storage_host" "$web_host" > "$pki/server.ext"
  openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 1 \
    -extfile "$pki/server.ext" -out "$pki/server.pem" 2> /dev/null
}
make_pki || fail "openssl could not make the throw-away CA"
ca=$work/pki/ca.pem

sentence=${WT_DEMO_SENTENCE:-}
if [ -z "$sentence" ]; then
  sentence=$work/sentence.wav
  espeak-ng -v en -s 150 -w "$sentence" "$text" || fail "espeak-ng could not speak the sentence"
fi
[ -s "$sentence" ] || fail "no sentence at $sentence"
talk_for=$(soxi -D "$sentence" | awk '{ printf "%.2f", $1 + 0.4 }')

start_server storage python3 "$root/tests/servers/storage/storage_server.py" --tls "$work/pki/server.pem" \
  "$work/pki/server.key" --domain "$domain" --key "$access_key=$secret_key" --idle "$limit"
storage_port=$port
start_server webapi python3 "$root/tests/servers/webapi/webapi_server.py" --tls "$work/pki/server.pem" \
  "$work/pki/server.key"
web_port=$port

# curl_local PORT URL [ARGS...]: a request to a local server under its production name.
curl_local() {
  local port=$1 url=$2 host
  shift 2
  host=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.urlsplit(sys.argv[1]).hostname)' "$url")
  curl -sS --fail --max-time 10 --cacert "$ca" --connect-to "$host:443:127.0.0.1:$port" "$@" "$url"
}

socket=$work/control.sock
WT_CONFIG_CloudConnectTo="$storage_host:443=127.0.0.1:$storage_port,$bucket.$storage_host:443=127.0.0.1:$storage_port" \
WT_CONFIG_CloudTrustedCAFile=$ca \
WT_CONFIG_WebAPIConnectTo="$web_host:443=127.0.0.1:$web_port" \
WT_CONFIG_WebAPITrustedCAFile=$ca \
  "$app" --headless --interfaces none --mute-sounds --mic "$sentence" --home "$work/home" \
  --log "$work/system.log" --control-socket "$socket" --name child > "$work/story.txt" 2>&1 &
app_pid=$!
pids+=("$app_pid")

app_alive() { kill -0 "$app_pid" 2> /dev/null || fail "the application ended early (log: $work/system.log)"; }
ctl() {
  app_alive
  "$ctl" --socket "$socket" "$@" > "$work/ctl.out" 2>&1 || fail "walkie-ctl $* was refused: $(cat "$work/ctl.out")"
}
# logged LINE: the application's log has a line that ends with LINE.
logged() {
  app_alive
  grep -q -F -x -e "$1" < <(sed 's/^[^]]*\] //' "$work/system.log" 2> /dev/null)
}
socket_ready() { app_alive; [ -S "$socket" ]; }
processed=$work/home/Documents/output-0-0.wav
recorded() { app_alive; [ -s "$processed" ]; }

started=$SECONDS
wait_for "the application's control socket" 60 socket_ready
echo "voice-message: the application runs with its production storage ($storage_host) and web API ($web_host)"

# The intro's Play button grows in after the intro's animation, and the intro
# leaves once its doors have opened: tapped until it is gone (a faded button
# takes no touches).
intro_gone() {
  app_alive
  if "$ctl" --socket "$socket" tap playButton > "$work/ctl.out" 2>&1; then
    sleep 0.5
    return 1
  fi
  grep -q 'no view named' "$work/ctl.out" || fail "walkie-ctl tap playButton was refused: $(cat "$work/ctl.out")"
}
wait_for "the walkie-talkie after the intro" 60 intro_gone
ctl tap btnChannelEmail
wait_for "the dial on the voice message" 60 logged "index clicked: 2"
echo "voice-message: turned the dial to the voice message; holds the talk button for $talk_for s"
ctl hold speakButton "$talk_for"
wait_for "the recording and its processed copy" 60 recorded
ctl tap nameField
ctl type "$name"
ctl tap emailField
ctl type "$address"
echo "voice-message: filled in the form ($name, $address); holds the send button for 3 s"
ctl hold btSend 3
sent() {
  ! logged "Your message can't be sent at this moment. Please try again later." ||
    fail "the application could not send the message (log: $work/system.log)"
  logged "success"
}
wait_for "the message sent" 60 sent
# The "sent" picture fades in and stays for two seconds.
sleep 0.4
ctl screenshot "$picture"
elapsed=$((SECONDS - started))

# What the web API received: the one e-mail request.
requests=$(curl_local "$web_port" "$web_api/_requests") || fail "the web API server did not answer"
[ "$(jq 'length' <<< "$requests")" = 1 ] || fail "the web API received $(jq 'length' <<< "$requests") requests, not one"
message_id=$(jq -r '.[0].json.payload.voicemessageid' <<< "$requests")
key=$message_id.wav

# What the storage service stored under that key, and the recording the application sent.
stored=$(curl_local "$storage_port" "https://$storage_host/__admin/objects/$bucket/$key") ||
  fail "the storage service holds no object $bucket/$key"
[ -s "$processed" ] || fail "the application kept no processed recording at $processed"
local_sha=$(sha256sum "$processed" | cut -d' ' -f1)
stored_sha=$(jq -r .sha256 <<< "$stored")
storage_log=$(curl_local "$storage_port" "https://$storage_host/__admin/log") || fail "the storage service gave no log"

ctl quit
wait "$app_pid" || fail "the application ended with status $? (log: $work/system.log)"

echo
echo "The application's start-up log:"
sed -n 's/^.*\] \(CloudSetup | storage .*\|AppDelegate | web API .*\)$/  \1/p' "$work/system.log"
echo "Stored by the storage service ($storage_host, bucket $bucket):"
jq -r '.[] | "  \(.method) \(.path)  Host: \(.host)  signature checked, answered \(.status)"' <<< "$storage_log"
printf '  key      %s\n  size     %s bytes\n  sha256   %s\n' "$key" "$(jq -r .size <<< "$stored")" "$stored_sha"
if [ "$stored_sha" = "$local_sha" ]; then
  echo "  = the processed recording the application sent ($processed, $(stat -c %s "$processed") bytes)"
else
  fail "the stored object is not the processed recording ($processed has sha256 $local_sha)"
fi
echo "E-mail request received by the web API ($web_host):"
jq -r '.[0] | "  \(.method) \(.path)  Host: \(.headers.Host)  TLS server name: \(.serverName)",
              (.json.payload | to_entries[] | "  \(.key) = \(.value)")' <<< "$requests"
echo "Screen with the \"sent\" picture: $picture (the step took $elapsed s)"
