#!/bin/sh
# make-test-authority.sh DIR
#
# Makes a certificate authority for one test run and a certificate of the
# API host (api.vk.com) signed by it, with the openssl command, in DIR:
#   ca.crt          the authority, for the downloader to trust (wgetrc: ca_certificate)
#   api.vk.com.crt  the host's certificate, for fake_site --tls-cert
#   api.vk.com.key  its private key, for fake_site --tls-key
# Both are valid for two days. The authority's own key is deleted once it
# has signed, so nothing else can ever be signed by it.
set -eu
dir=${1:?usage: make-test-authority.sh DIR}
mkdir -p "$dir"
cd "$dir"
openssl=${OPENSSL:-openssl}
curve="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
# shellcheck disable=SC2086
"$openssl" req -x509 $curve -keyout ca.key -out ca.crt -days 2 \
  -subj "/CN=Kessamont Test Authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
# shellcheck disable=SC2086
"$openssl" req $curve -keyout api.vk.com.key -out api.vk.com.csr -subj "/CN=api.vk.com" 2>/dev/null
printf 'subjectAltName=DNS:api.vk.com\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
  > api.vk.com.ext
"$openssl" x509 -req -in api.vk.com.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
  -extfile api.vk.com.ext -out api.vk.com.crt 2>/dev/null
rm -f ca.key ca.srl api.vk.com.csr api.vk.com.ext
