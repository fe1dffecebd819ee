#!/bin/bash
# Signs one header-authenticated storage request and prints the headers to
# send with it, one "Name: value" line each, for a plain HTTP client such as
# curl. Written from the published signing rules with nothing but the openssl
# command for the digests and the HMAC chain, so that it shares no code with
# the local storage server or the project's client: a second, independent
# signer.
#
#   sign_request.sh [-f BODY_FILE | -p PAYLOAD_HASH] [-H 'Name: value']... [-t TOKEN]
#                   [-d yyyymmddThhmmssZ] [-r REGION] METHOD URL ACCESS_KEY SECRET_KEY
#
#   -f  the body is this file; its SHA-256 (taken here) is the payload hash
#   -p  the payload hash as given (default: the SHA-256 of an empty body)
#   -H  one more header to send and sign (repeatable)
#   -t  a session token, sent and signed as X-Cld-Security-Token
#   -d  the signing time (default: now)
#   -r  the region of the credential scope (default us-east-1)
#
# The request signed: Host (the URL's authority), every -H header, the token,
# x-cld-content-sha256 and X-Cld-Date; the path decoded once and encoded again
# ("/" kept); every query piece, a bare name as "name=", its name and value
# decoded once and encoded again, sorted by name, then by value.
set -euo pipefail
export LC_ALL=C

usage() { sed -n '9,10p' "$0" >&2; exit 2; }

body_file="" payload="" token="" date="" region="us-east-1"
extra=()
while getopts "f:p:H:t:d:r:" option; do
    case "$option" in
        f) body_file=$OPTARG ;;
        p) payload=$OPTARG ;;
        H) extra+=("$OPTARG") ;;
        t) token=$OPTARG ;;
        d) date=$OPTARG ;;
        r) region=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 4 ] || usage
method=$1 url=$2 access=$3 secret=$4

sha256_hex() { openssl dgst -sha256 "$@" | awk '{ print $NF }'; }
# HMAC-SHA256 of standard input under a key given in hex; hex out.
hmac_hex() { openssl dgst -sha256 -mac HMAC -macopt "hexkey:$1" | awk '{ print $NF }'; }
text_hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }

if [ -n "$body_file" ]; then
    payload=$(sha256_hex "$body_file")
elif [ -z "$payload" ]; then
    payload=$(printf '' | sha256_hex)
fi
[ -n "$date" ] || date=$(date -u +%Y%m%dT%H%M%SZ)
[[ "$date" =~ ^[0-9]{8}T[0-9]{6}Z$ ]] || { echo "sign_request.sh: the date is not yyyymmddThhmmssZ" >&2; exit 2; }
day=${date:0:8}

# scheme://authority/path?query
rest=${url#*://}
host=${rest%%/*}
target=/${rest#"$host"}
target=${target#/}
[ "${target:0:1}" = / ] || target=/$target
path=${target%%\?*}
query=""
[ "$path" = "$target" ] || query=${target#*\?}

unreserved='^[A-Za-z0-9._~-]$'
# Each byte of $1, percent escapes decoded first, as itself when it is
# unreserved (or "/" when $2 is "/"), else as "%XX" with upper-case digits.
escape() {
    local text=$1 keep=$2 out="" c hex byte i
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        if [ "$c" = % ] && [[ "${text:i+1:2}" =~ ^[0-9A-Fa-f]{2}$ ]]; then
            hex=${text:i+1:2}
            i=$((i + 2))
            printf -v c "\\x$hex"
        fi
        if [[ "$c" =~ $unreserved ]] || { [ -n "$keep" ] && [ "$c" = "$keep" ]; }; then
            out+=$c
        else
            printf -v byte '%%%02X' "'$c"
            out+=$byte
        fi
    done
    printf '%s' "$out"
}
canonical_path=$(escape "$path" /)

canonical_query=$(
    IFS='&' read -r -a pieces <<< "$query"
    for piece in ${pieces[@]+"${pieces[@]}"}; do
        [ -n "$piece" ] || continue
        name=${piece%%=*}
        value=""
        [ "$name" = "$piece" ] || value=${piece#*=}
        printf '%s\t%s\n' "$(escape "$name" "")" "$(escape "$value" "")"
    done | sort -t "$(printf '\t')" -k1,1 -k2,2 | awk -F '\t' '{ printf "%s%s=%s", (NR > 1 ? "&" : ""), $1, $2 }'
)

# name<TAB>value lines: names lower-cased, values trimmed, inner runs of white space as one space.
headers=$(
    {
        printf 'host\t%s\n' "$host"
        for header in ${extra[@]+"${extra[@]}"}; do
            printf '%s\t%s\n' "$(printf '%s' "${header%%:*}" | tr 'A-Z' 'a-z')" "${header#*:}"
        done
        [ -z "$token" ] || printf 'x-cld-security-token\t%s\n' "$token"
        printf 'x-cld-content-sha256\t%s\n' "$payload"
        printf 'x-cld-date\t%s\n' "$date"
    } | awk -F '\t' '{ value = $2; gsub(/[ \t]+/, " ", value); sub(/^ /, "", value); sub(/ $/, "", value); print $1 "\t" value }' |
        sort -t "$(printf '\t')" -k1,1
)
canonical_headers=$(printf '%s\n' "$headers" | awk -F '\t' '{ print $1 ":" $2 }')
signed_headers=$(printf '%s\n' "$headers" | awk -F '\t' '{ printf "%s%s", (NR > 1 ? ";" : ""), $1 }')

canonical_request=$(printf '%s\n%s\n%s\n%s\n\n%s\n%s' "$method" "$canonical_path" "$canonical_query" "$canonical_headers" \
    "$signed_headers" "$payload")
scope="$day/$region/storage/cld4_request"
string_to_sign=$(printf 'CLD4-HMAC-SHA256\n%s\n%s\n%s' "$date" "$scope" "$(printf '%s' "$canonical_request" | sha256_hex)")

key=$(text_hex "CLD4$secret")
for message in "$day" "$region" storage cld4_request; do
    key=$(printf '%s' "$message" | hmac_hex "$key")
done
signature=$(printf '%s' "$string_to_sign" | hmac_hex "$key")

for header in ${extra[@]+"${extra[@]}"}; do printf '%s\n' "$header"; done
[ -z "$token" ] || printf 'X-Cld-Security-Token: %s\n' "$token"
printf 'x-cld-content-sha256: %s\n' "$payload"
printf 'X-Cld-Date: %s\n' "$date"
printf 'Authorization: CLD4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s\n' "$access" "$scope" "$signed_headers" "$signature"
