#!/usr/bin/env bash
# Generates the certificates of a local control plane into DIR: a CA, the API server's serving
# certificate for 127.0.0.1/localhost, client certificates for the admin (system:masters) and
# the controller manager and the scheduler, and the service-account signing key pair.
set -euo pipefail
dir=${1:?usage: pki.sh DIR}
cd "$dir"
umask 077

openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=kelp-ctrl-local-ca" \
  -keyout ca.key -out ca.crt

sign() {  # sign <name> <subject> <extensions>
  openssl req -newkey rsa:2048 -nodes -subj "$2" -keyout "$1.key" -out "$1.csr"
  printf '%s\n' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 3650 \
    -extfile "$1.ext" -out "$1.crt"
  rm -f "$1.csr" "$1.ext"
}
sign apiserver "/CN=kube-apiserver" \
  "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:kubernetes,DNS:kubernetes.default,DNS:kubernetes.default.svc,DNS:kubernetes.default.svc.cluster.local,IP:10.0.0.1
extendedKeyUsage=serverAuth
keyUsage=digitalSignature,keyEncipherment"
sign admin "/O=system:masters/CN=kubernetes-admin" "extendedKeyUsage=clientAuth
keyUsage=digitalSignature,keyEncipherment"
sign controller-manager "/CN=system:kube-controller-manager" "extendedKeyUsage=clientAuth
keyUsage=digitalSignature,keyEncipherment"
sign scheduler "/CN=system:kube-scheduler" "extendedKeyUsage=clientAuth
keyUsage=digitalSignature,keyEncipherment"

openssl genrsa -out sa.key 2048
openssl rsa -in sa.key -pubout -out sa.pub
chmod 644 ca.crt
