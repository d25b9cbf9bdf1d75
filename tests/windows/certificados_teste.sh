#!/bin/sh
# The A1 files the Windows signature suite opens, made on the build machine with its openssl
# tool: a current PKCS#12 and one with the legacy encryption old A1 files still carry.
set -eu
pasta=$1
rm -rf "$pasta"
mkdir -p "$pasta"
cd "$pasta"
printf 'senha do teste\n' >senha.txt
openssl req -x509 -newkey rsa:2048 -nodes -keyout chave.pem -out cert.pem -days 30 \
  -subj "/CN=EMPRESA TESTE LTDA:11222333000181" -addext "keyUsage=digitalSignature,nonRepudiation" \
  2>/dev/null
openssl pkcs12 -export -inkey chave.pem -in cert.pem -out atual.pfx -passout file:senha.txt
openssl pkcs12 -export -legacy -inkey chave.pem -in cert.pem -out legado.pfx \
  -passout file:senha.txt
