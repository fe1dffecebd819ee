#!/bin/bash
# Known answers of sign_request.sh: each signature below was computed apart,
# from the published signing rules, by a few lines over a general-purpose
# HMAC library; none came from this script, the local server or the client.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf voice > "$scratch/voice.bin"
secret=cldTestSecretKey/000000000000000000000000
date=20261212T101530Z

# arguments (one string, split at "|") and the Authorization line expected
cases=(
    "GET|https://storage.cloud.test/zeblo/k.bin"
    "CLD4-HMAC-SHA256 Credential=AK/20261212/us-east-1/storage/cld4_request, SignedHeaders=host;x-cld-content-sha256;x-cld-date, Signature=dce9498be5de2d4ccc994a3e05cf5a1a589e9003f13ddc8d706ddb47abbb4a6e"

    # a body file, a header, an escaped path, a bare name and a duplicate
    "-f|$scratch/voice.bin|-H|Content-Type: binary/octet-stream|PUT|https://storage.cloud.test/zeblo/a%20b/%7e%c3%a9+x.bin?uploads&partNumber=2&a=2&a=1"
    "CLD4-HMAC-SHA256 Credential=AK/20261212/us-east-1/storage/cld4_request, SignedHeaders=content-type;host;x-cld-content-sha256;x-cld-date, Signature=53b69b42938240d7e328b37f6ed8035de800870fde8d8c652ef29e54cf0db2c5"

    # a region, a payload marker, a token, white space in a value, a virtual host with a port
    "-r|eu-west-2|-p|UNSIGNED-PAYLOAD|-t|tok/en+=|-H|x-cld-meta-colour:  dark   red|POST|https://zeblo.storage.cloud.test:8443/v.wav?uploads"
    "CLD4-HMAC-SHA256 Credential=AK/20261212/eu-west-2/storage/cld4_request, SignedHeaders=host;x-cld-content-sha256;x-cld-date;x-cld-meta-colour;x-cld-security-token, Signature=70644348cc756a6b9ff31824234d3459e7820ae6867c52686951303892d02a14"

    # a value padded at its end; a query written by hand: lower-case escapes, "+", a second "="
    "-H|x-cld-meta-a: 1 |GET|https://storage.cloud.test/zeblo/k.bin?tag=a%2fb&x=y=z&s=a+b&e=%7e"
    "CLD4-HMAC-SHA256 Credential=AK/20261212/us-east-1/storage/cld4_request, SignedHeaders=host;x-cld-content-sha256;x-cld-date;x-cld-meta-a, Signature=f4f16c55ca601fbed393503d972efffa3d05c65d265e69b0b3687ace27386315"
)

failures=0
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    IFS='|' read -r -a arguments <<< "${cases[i]}"
    expected="Authorization: ${cases[i + 1]}"
    actual=$("$here/sign_request.sh" -d "$date" "${arguments[@]}" AK "$secret" | grep '^Authorization: ')
    if [ "$actual" != "$expected" ]; then
        printf 'case %d (%s)\n  expected %s\n  got      %s\n' $((i / 2)) "${cases[i]}" "$expected" "$actual" >&2
        failures=$((failures + 1))
    fi
done
if "$here/sign_request.sh" -d "yesterday" GET https://storage.cloud.test/ AK "$secret" 2>/dev/null; then
    echo "a malformed date was accepted" >&2
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "sign_request.sh: $((${#cases[@]} / 2)) known answers"
exit "$failures"
