#!/usr/bin/env bash
# Makes the code-signing certificates of the package-signature tests in DIR (created when missing):
#   ca.pem/.key         a test root authority "CN=ISSUER" (default "Qiv Test Code Signing CA"; openssl req,
#                       self-signed)
#   rogue-ca.pem/.key   a second root "CN=Qiv Test Other CA"
#   signer.pem/.key     code signing, O = PUBLISHER, issued by ca
#   revoked.pem/.key    code signing, O = PUBLISHER, issued by ca and revoked
#   ou.pem/.key         code signing, O = "Other Maker", OU = PUBLISHER, issued by ca
#   other.pem/.key      code signing, O = "Other Maker", issued by ca
#   rogue.pem/.key      code signing, O = PUBLISHER, issued by rogue-ca
#   noeku.pem/.key      O = PUBLISHER, for server authentication only, issued by ca
#   crls/ca.crl, crls/rogue-ca.crl  the two roots' CRLs (DER); the first names revoked.pem
# Every key is a fresh P-256 key; nothing here is meant for any use outside the tests.
# Usage: gen_package_signing_certs.sh DIR PUBLISHER [ISSUER]
set -euo pipefail
out=${1:?usage}
publisher=${2:?usage}
issuer=${3:-Qiv Test Code Signing CA}
mkdir -p "$out/crls"
cd "$out"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
for ca in ca rogue-ca; do
  rm -rf "$ca.db"
  mkdir -p "$ca.db/issued"
  : > "$ca.db/index.txt"
  echo 3000 > "$ca.db/serial"
  echo 01 > "$ca.db/crlnumber"
  cat > "$ca.db/ca.cnf" <<CNF
[ ca ]
default_ca = sign_ca
[ sign_ca ]
dir = $out/$ca.db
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
organizationName = optional
organizationalUnitName = optional
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = placeholder
[ root ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ codesign ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[ serveronly ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
CNF
done
key ca.key
openssl req -new -x509 -key ca.key -subj "/CN=$issuer/O=Qiv Test Authority" -days 3650 \
  -config ca.db/ca.cnf -extensions root -out ca.pem
key rogue-ca.key
openssl req -new -x509 -key rogue-ca.key -subj "/CN=Qiv Test Other CA/O=Qiv Test Authority" -days 3650 \
  -config rogue-ca.db/ca.cnf -extensions root -out rogue-ca.pem
issue() {  # name ca subject extensions
  key "$1.key"
  openssl req -new -key "$1.key" -subj "$3" -config "$2.db/ca.cnf" -out "$1.csr"
  openssl ca -batch -config "$2.db/ca.cnf" -keyfile "$2.key" -cert "$2.pem" -extensions "$4" -in "$1.csr" \
    -out "$1.pem" -notext -days 3650 -preserveDN 2>/dev/null
  rm -f "$1.csr"
}
issue signer ca "/CN=Update Signer/O=$publisher" codesign
issue revoked ca "/CN=Revoked Signer/O=$publisher" codesign
issue ou ca "/CN=Unit Signer/O=Other Maker/OU=$publisher" codesign
issue other ca "/CN=Other Signer/O=Other Maker" codesign
issue rogue rogue-ca "/CN=Rogue Signer/O=$publisher" codesign
issue noeku ca "/CN=Server Only/O=$publisher" serveronly
openssl ca -config ca.db/ca.cnf -keyfile ca.key -cert ca.pem -revoke revoked.pem 2>/dev/null
for ca in ca rogue-ca; do
  openssl ca -gencrl -config "$ca.db/ca.cnf" -keyfile "$ca.key" -cert "$ca.pem" -out "$ca.crl.pem" 2>/dev/null
  openssl crl -in "$ca.crl.pem" -outform DER -out "crls/$ca.crl"
  rm -rf "$ca.crl.pem" "$ca.db"
done
