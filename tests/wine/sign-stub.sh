#!/usr/bin/env bash
# Signs a copy of the stand-in tool with a throwaway self-signed code-signing
# certificate: $1 the program, $2 the folder for the signed copy (kolvari_signed.exe),
# the certificate (kolvari_signer.der) and the signer's name (kolvari_signer.txt).
set -euo pipefail
program="$1" out="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name="Kolvari Test Signer"
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$name/O=Kolvari Tests" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 -n "Kolvari stand-in" \
  -in "$program" -out "$work/signed.exe" >/dev/null
openssl x509 -in "$work/cert.pem" -outform DER -out "$work/signer.der"
mv "$work/signed.exe" "$out/kolvari_signed.exe"
mv "$work/signer.der" "$out/kolvari_signer.der"
printf '%s' "$name" > "$out/kolvari_signer.txt"
