#!/usr/bin/env bash
# Makes the certificates of the revocation tests in DIR, signed by the test root of CERTS (made by
# gen_test_certs.sh), for localhost and 127.0.0.1; the URLs are where the test serves the answers:
#   crl-good.pem, crl-revoked.pem   with the distribution point CRL_URL; the second is revoked
#   crl-offline.pem                 with the distribution point OFFLINE_URL (nobody answers there)
#   ocsp-good.pem, ocsp-revoked.pem with the OCSP responder OCSP_URL; the second is revoked
#   ocsp-offline.pem                with the OCSP responder OFFLINE_URL
#   none.pem                        with neither
#   root.crl                        the root's CRL (DER), naming the two revoked certificates
#   index.txt                       the root's database, for `openssl ocsp -index`
#   rev.key                         the key of all of them
# Usage: gen_revocation_certs.sh DIR CERTS CRL_URL OCSP_URL OFFLINE_URL
set -euo pipefail
out=${1:?usage}
certs=${2:?usage}
crl_url=${3:?usage}
ocsp_url=${4:?usage}
offline_url=${5:?usage}
mkdir -p "$out"
cd "$out"
rm -rf issued index.txt* serial* crlnumber*
mkdir -p issued
: > index.txt
echo 2000 > serial
echo 01 > crlnumber
cat > rev.cnf <<CNF
[ ca ]
default_ca = rev_ca
[ rev_ca ]
dir = .
database = \$dir/index.txt
new_certs_dir = \$dir/issued
serial = \$dir/serial
crlnumber = \$dir/crlnumber
default_md = sha256
default_crl_days = 30
policy = anything
unique_subject = no
copy_extensions = none
[ anything ]
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = placeholder
[ base ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
[ crl_online ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
crlDistributionPoints = URI:$crl_url
[ crl_offline ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
crlDistributionPoints = URI:$offline_url
[ ocsp_online ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
authorityInfoAccess = OCSP;URI:$ocsp_url
[ ocsp_offline ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
authorityInfoAccess = OCSP;URI:$offline_url
CNF
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out rev.key 2>/dev/null
openssl req -new -key rev.key -subj "/CN=localhost" -config rev.cnf -out rev.csr
make() {
  openssl ca -batch -config rev.cnf -keyfile "$certs/root.key" -cert "$certs/root.pem" -extensions "$2" -in rev.csr \
    -out "$1.pem" -notext -days 3650 2>/dev/null
}
make crl-good crl_online
make crl-revoked crl_online
make crl-offline crl_offline
make ocsp-good ocsp_online
make ocsp-revoked ocsp_online
make ocsp-offline ocsp_offline
make none base
for name in crl-revoked ocsp-revoked; do
  openssl ca -config rev.cnf -keyfile "$certs/root.key" -cert "$certs/root.pem" -revoke $name.pem 2>/dev/null
done
openssl ca -gencrl -config rev.cnf -keyfile "$certs/root.key" -cert "$certs/root.pem" -out root.crl.pem 2>/dev/null
openssl crl -in root.crl.pem -outform DER -out root.crl
rm -rf issued rev.csr root.crl.pem ./*.old
