#!/bin/sh
# Derives a pairing's long-term key with the openssl command-line tool alone, as a second opinion
# on the library code: X25519 of a raw private key with a raw peer key, then HKDF-SHA256 salted with
# the code and with info = prefix + the two ids in byte order joined by "|".
# Arguments: own private key (hex), peer public key (hex), code, own id, peer id, info prefix.
set -eu
own=$1 peer=$2 code=$3 ownid=$4 peerid=$5 prefix=$6
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# PKCS#8 and SubjectPublicKeyInfo wrappers of raw X25519 keys (RFC 8410).
printf '302e020100300506032b656e04220420%s' "$own" | xxd -r -p > "$dir/own.der"
printf '302a300506032b656e032100%s' "$peer" | xxd -r -p > "$dir/peer.der"
openssl pkey -inform DER -in "$dir/own.der" -out "$dir/own.pem"
openssl pkey -pubin -inform DER -in "$dir/peer.der" -out "$dir/peer.pem"
openssl pkeyutl -derive -inkey "$dir/own.pem" -peerkey "$dir/peer.pem" -out "$dir/secret"

if [ "$(printf '%s\n%s\n' "$ownid" "$peerid" | LC_ALL=C sort | head -n 1)" = "$ownid" ]; then
  first=$ownid second=$peerid
else
  first=$peerid second=$ownid
fi
tohex() { printf '%s' "$1" | xxd -p | tr -d '\n'; }
secret=$(xxd -p "$dir/secret" | tr -d '\n')
openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt "hexkey:$secret" -kdfopt "hexsalt:$(tohex "$code")" \
  -kdfopt "hexinfo:$(tohex "$prefix$first|$second")" HKDF | tr -d ':\n'
echo
