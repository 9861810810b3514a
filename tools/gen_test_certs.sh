#!/usr/bin/env bash
# Makes the certificates of the TLS tests in the directory given (created when missing):
#   root.pem         a test root authority (openssl req, self-signed)
#   inter.pem        an intermediate authority signed by the root (openssl ca)
#   server.pem/.key  a server certificate for localhost and 127.0.0.1 signed by the intermediate
#   direct.pem/.key  a server certificate signed by the root itself
#   expired.pem/.key a server certificate signed by the root, valid only in 2020
#   self.pem/.key    a self-signed server certificate
#   chain.pem        server.pem followed by inter.pem, as a server sends them
#   clientca.pem     an authority of client certificates signed by the root
#   client-rsa, client-dsa, client-ec .pem/.key
#                    client certificates (client authentication, digital signature) of an RSA 2048,
#                    a DSA 1024/160 and a P-256 key, signed by clientca
#   client-noeku, client-serveronly, client-nodigsig, client-expired .pem/.key
#                    RSA client certificates by clientca without extended key usage, for server
#                    authentication only, without the digital-signature key usage, valid only in 2020
#   client-cas.pem   clientca followed by root, the authorities a server asks client certificates of
#   rsa-root, rsa-inter, rsa-issuer, rsa-leaf .pem/.key
#                    a chain of four RSA 2048 certificates (openssl req and openssl ca): a root, an
#                    intermediate it signed, an issuing authority the intermediate signed and a leaf
#                    for signing and key transport the issuer signed, valid 2024-01-01 to 2034-12-31
#   rsa-bundle.pem   the four, leaf first
#   rsa-inner .pem/.key  an authority that both signs and issues ("key servers' inner signing"),
#                    signed by rsa-issuer
#   rsa-room.pem/.key    a leaf "CN=R1-ch" the inner signing authority issued
#   rsa-issuer2 .pem/.key, rsa-room-other.pem/.key
#                    a second issuing authority the intermediate signed, and a leaf "CN=R1-ch" it
#                    issued
# Every server key is a fresh P-256 key; nothing here is meant for any use outside the tests.
set -euo pipefail
out=${1:?usage: gen_test_certs.sh DIR}
mkdir -p "$out"
cd "$out"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

cat > ca.cnf <<'CNF'
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = .
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
default_md = sha256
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
[ v3_root ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ v3_ca ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_server ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_client ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_client_noeku ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
[ v3_client_serveronly ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
[ v3_inner ]
basicConstraints = critical, CA:true
keyUsage = critical, digitalSignature, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_rsa_leaf ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, keyEncipherment, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_client_nodigsig ]
basicConstraints = critical, CA:false
keyUsage = critical, keyEncipherment
extendedKeyUsage = clientAuth
CNF

fresh_db() { rm -rf issued index.txt serial; mkdir -p issued; : > index.txt; echo 1000 > serial; }
# sign CSR CAKEY CACERT EXT OUT [extra ca args...]
sign() {
  local csr=$1 cakey=$2 cacert=$3 ext=$4 result=$5
  shift 5
  fresh_db
  openssl ca -batch -config ca.cnf -keyfile "$cakey" -cert "$cacert" -extensions "$ext" -in "$csr" \
    -out "$result" -notext "$@" 2>/dev/null
}

# The authorities are valid from 2019, so that a wall clock set back into 2020 still trusts them.
valid=(-startdate 20190101000000Z -enddate 20391231000000Z)
key root.key
openssl req -new -key root.key -subj "/CN=QIV Test Root" -config ca.cnf -out root.csr
fresh_db
openssl ca -batch -selfsign -config ca.cnf -keyfile root.key -extensions v3_root -in root.csr -out root.pem \
  -notext "${valid[@]}" 2>/dev/null

key inter.key
openssl req -new -key inter.key -subj "/CN=QIV Test Intermediate" -config ca.cnf -out inter.csr
sign inter.csr root.key root.pem v3_ca inter.pem "${valid[@]}"

for name in server direct expired; do
  key $name.key
  openssl req -new -key $name.key -subj "/CN=localhost" -config ca.cnf -out $name.csr
done
sign server.csr inter.key inter.pem v3_server server.pem -days 3650
sign direct.csr root.key root.pem v3_server direct.pem -days 3650
sign expired.csr root.key root.pem v3_server expired.pem -startdate 20200101000000Z -enddate 20201231000000Z

key self.key
openssl req -x509 -new -key self.key -subj "/CN=localhost" -days 3650 -config ca.cnf -extensions v3_server \
  -out self.pem

cat server.pem inter.pem > chain.pem

# Client certificates.
key clientca.key
openssl req -new -key clientca.key -subj "/CN=QIV Test Client CA" -config ca.cnf -out clientca.csr
sign clientca.csr root.key root.pem v3_ca clientca.pem "${valid[@]}"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out client-rsa.key 2>/dev/null
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160 \
  -out dsa.params 2>/dev/null
openssl genpkey -paramfile dsa.params -out client-dsa.key 2>/dev/null
key client-ec.key
for name in noeku serveronly nodigsig expired; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out client-$name.key 2>/dev/null
done
for name in rsa dsa ec noeku serveronly nodigsig expired; do
  openssl req -new -key client-$name.key -subj "/CN=QIV Client $name" -config ca.cnf -out client-$name.csr
done
for name in rsa dsa ec; do sign client-$name.csr clientca.key clientca.pem v3_client client-$name.pem -days 3650; done
for name in noeku serveronly nodigsig; do
  sign client-$name.csr clientca.key clientca.pem v3_client_$name client-$name.pem -days 3650
done
sign client-expired.csr clientca.key clientca.pem v3_client client-expired.pem -startdate 20200101000000Z \
  -enddate 20201231000000Z
cat clientca.pem root.pem > client-cas.pem

# The RSA chain of four, for key transport and signatures.
rsa_key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }
rsa_key rsa-root.key
openssl req -new -key rsa-root.key -subj "/CN=QIV RSA Root" -config ca.cnf -out rsa-root.csr
fresh_db
openssl ca -batch -selfsign -config ca.cnf -keyfile rsa-root.key -extensions v3_root -in rsa-root.csr \
  -out rsa-root.pem -notext "${valid[@]}" 2>/dev/null
rsa_key rsa-inter.key
openssl req -new -key rsa-inter.key -subj "/CN=QIV RSA Intermediate" -config ca.cnf -out rsa-inter.csr
sign rsa-inter.csr rsa-root.key rsa-root.pem v3_ca rsa-inter.pem "${valid[@]}"
rsa_key rsa-issuer.key
openssl req -new -key rsa-issuer.key -subj "/CN=QIV RSA Issuer" -config ca.cnf -out rsa-issuer.csr
sign rsa-issuer.csr rsa-inter.key rsa-inter.pem v3_ca rsa-issuer.pem "${valid[@]}"
rsa_key rsa-leaf.key
openssl req -new -key rsa-leaf.key -subj "/CN=QIV RSA Leaf" -config ca.cnf -out rsa-leaf.csr
sign rsa-leaf.csr rsa-issuer.key rsa-issuer.pem v3_rsa_leaf rsa-leaf.pem -startdate 20240101000000Z \
  -enddate 20341231000000Z
cat rsa-leaf.pem rsa-issuer.pem rsa-inter.pem rsa-root.pem > rsa-bundle.pem
rsa_key rsa-inner.key
openssl req -new -key rsa-inner.key -subj "/CN=QIV RSA Inner Signing" -config ca.cnf -out rsa-inner.csr
sign rsa-inner.csr rsa-issuer.key rsa-issuer.pem v3_inner rsa-inner.pem "${valid[@]}"
rsa_key rsa-room.key
openssl req -new -key rsa-room.key -subj "/CN=R1-ch" -config ca.cnf -out rsa-room.csr
sign rsa-room.csr rsa-inner.key rsa-inner.pem v3_rsa_leaf rsa-room.pem "${valid[@]}"
rsa_key rsa-issuer2.key
openssl req -new -key rsa-issuer2.key -subj "/CN=QIV RSA Issuer 2" -config ca.cnf -out rsa-issuer2.csr
sign rsa-issuer2.csr rsa-inter.key rsa-inter.pem v3_ca rsa-issuer2.pem "${valid[@]}"
rsa_key rsa-room-other.key
openssl req -new -key rsa-room-other.key -subj "/CN=R1-ch" -config ca.cnf -out rsa-room-other.csr
sign rsa-room-other.csr rsa-issuer2.key rsa-issuer2.pem v3_rsa_leaf rsa-room-other.pem "${valid[@]}"
rm -f dsa.params
rm -rf issued index.txt* serial* ./*.csr
