#!/usr/bin/env bash
# Signs the release version file with the project's Ed25519 key, using only the openssl
# command-line tool (OpenSSL 3). The private key never belongs in the repository.
#
#   release-signing.sh keygen  PRIVATE.pem            new key pair; prints the public key
#   release-signing.sh pubkey  PRIVATE.pem            prints the public key of a private key
#   release-signing.sh sign    PRIVATE.pem latest.json   writes latest.json.sig next to it
#
# The public key is printed as the 44-character base64 text that the build takes in
# -DZORTA_RELEASE_PUBLIC_KEYS=... . The signature file is the base64 text of the 64-byte
# signature of the exact bytes of latest.json, followed by a line feed: publish both files
# unchanged, since any re-formatting of latest.json breaks the signature.
set -euo pipefail

usage() {
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

pubkey() {
    # The DER form of an Ed25519 public key ends with the 32 raw key bytes.
    openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w0
    echo
}

[ $# -ge 2 ] || usage
command=$1
key=$2
case "$command" in
keygen)
    [ $# -eq 2 ] || usage
    if [ -e "$key" ]; then
        echo "$key exists already; not overwriting a signing key" >&2
        exit 1
    fi
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$key")
    pubkey "$key"
    ;;
pubkey)
    [ $# -eq 2 ] || usage
    pubkey "$key"
    ;;
sign)
    [ $# -eq 3 ] || usage
    manifest=$3
    signature=$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$manifest" | base64 -w0)
    printf '%s\n' "$signature" >"$manifest.sig"
    echo "wrote $manifest.sig"
    ;;
*)
    usage
    ;;
esac
