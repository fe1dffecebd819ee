#!/usr/bin/env bash
# Makes a small certificate hierarchy for the TLS tests in the directory given:
#   root.pem        self-signed test root CA
#   intermediate.pem  CA signed by the root
#   leaf.pem/leaf.key   "localhost" and 127.0.0.1, signed by the intermediate
#   chain.pem       leaf then intermediate (what a server presents)
#   wronghost.pem/.key  "wrong.invalid", signed by the intermediate
#   selfsigned.pem/.key "localhost", self-signed
#   attacker.pem/.key   "localhost", self-signed with a fresh key; attacker-chain.pem adds the genuine leaf
#   cloud.pem/.key      the cloud service hosts under "cloud.test", signed by the intermediate;
#                       cloud-chain.pem adds the intermediate
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
[[ -f done ]] && exit 0

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
ext() { printf '%s\n' "$@" > ext.cnf; }

key root.key
openssl req -x509 -new -key root.key -subj "/CN=Walkie Test Root" -days 30 -out root.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

key intermediate.key
openssl req -new -key intermediate.key -subj "/CN=Walkie Test Intermediate" -out intermediate.csr 2>/dev/null
ext "basicConstraints=critical,CA:TRUE,pathlen:0" "keyUsage=critical,keyCertSign,cRLSign"
openssl x509 -req -in intermediate.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 \
  -extfile ext.cnf -out intermediate.pem 2>/dev/null

leaf() { # name, common name, san, signer (or "self")
  key "$1.key"
  if [[ $4 == self ]]; then
    openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 30 -out "$1.pem" \
      -addext "subjectAltName=$3" -addext "extendedKeyUsage=serverAuth" 2>/dev/null
  else
    openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr" 2>/dev/null
    ext "subjectAltName=$3" "extendedKeyUsage=serverAuth" "basicConstraints=CA:FALSE"
    openssl x509 -req -in "$1.csr" -CA "$4.pem" -CAkey "$4.key" -CAcreateserial -days 30 \
      -extfile ext.cnf -out "$1.pem" 2>/dev/null
  fi
}
leaf leaf localhost "DNS:localhost,IP:127.0.0.1" intermediate
leaf wronghost wrong.invalid "DNS:wrong.invalid" intermediate
leaf selfsigned localhost "DNS:localhost,IP:127.0.0.1" self
leaf attacker localhost "DNS:localhost,IP:127.0.0.1" self
leaf cloud storage.cloud.test \
  "DNS:storage.cloud.test,DNS:*.storage.cloud.test,DNS:*.cloud.test,DNS:sts.cloud.test,DNS:persona-identity.us-east-1.cloud.test" \
  intermediate

cat leaf.pem intermediate.pem > chain.pem
cat wronghost.pem intermediate.pem > wronghost-chain.pem
cat attacker.pem leaf.pem intermediate.pem > attacker-chain.pem
cat cloud.pem intermediate.pem > cloud-chain.pem
for name in root intermediate leaf selfsigned attacker; do openssl x509 -in $name.pem -outform DER -out $name.der; done
rm -f ./*.csr ext.cnf ./*.srl
touch done
