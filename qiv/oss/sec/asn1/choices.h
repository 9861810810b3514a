// The one table of the security library's numbers and text forms: every caller, every stored
// message and every peer relies on them, so they are fixed here for good and nowhere else.
//
//   SecDigest       0  SHA-1, 2 SHA-256 (digest/digest.h; no other number is taken)
//   SecEncoding     1  lower-case hexadecimal, 3 Base64 with padding (digest/digest.h)
//   ASN1::Encoding  0  told apart by the content: PEM armour ("-----BEGIN"), else DER (the text
//                      begins with a SEQUENCE, 0x30), else Base64 of DER without armour (line
//                      ends and blanks between the groups allowed). No other number is taken.
//   CipherAlgorithm 3  AES-256-CBC with a random IV per message, as RFC 3565 names it
//   Format          0  binary BER/DER: the streamed content and the elements around it have
//                      indefinite lengths, everything else is DER; openssl reads it as DER
//   Content keys    SetContentKey takes the content-encryption key as Base64 text (SecEncoding 3)
//   Names           a name as text is RFC 2253 in UTF-8, most specific part first, special characters
//                   escaped and other characters left as they are ("CN=Leaf,O=Quendrix"): what
//                   `openssl x509 -subject -nameopt RFC2253,-esc_msb` prints after "subject="
//   Serial numbers  upper-case hexadecimal, an even number of digits, as `openssl x509 -serial`
//                   prints after "serial="
//   Certificate digests  GetDigest takes the SecDigest and SecEncoding numbers above over the DER
//                   form: SHA-256 in hexadecimal is `openssl x509 -fingerprint -sha256` without colons,
//                   in lower case
//   Attribute values as text  UTF8String, PrintableString, IA5String, BMPString and the other string
//                   types as UTF-8; an object identifier in dotted digits; a time as
//                   YYYYMMDDHHMMSSZ; an OCTET STRING, and every other type, as lower-case hexadecimal
//                   of its DER (for an OCTET STRING of its content bytes)
//   Chain flags     VerifyChain's three flags, in their order:
//                   1  strict checks of the certificates' encoding and extensions (X509_V_FLAG_X509_STRICT)
//                   2  the chain may end at a store certificate that is not self-signed
//                      (X509_V_FLAG_PARTIAL_CHAIN)
//                   3  the signature of the self-signed end of the chain is checked too
//                      (X509_V_FLAG_CHECK_SS_SIGNATURE)
//                   The check runs at the time given, never at the clock's; an invalid time fails.
//   Chain lists     the certificate first, then its issuers upwards: entry 1 counted from 0 (the
//                   queue's Get(2)) is the direct issuer
//   Signing         SHA-512; PKCS #1 v1.5 through ISignHash, which gets the 64 digest bytes and
//                   answers the signature; signed attributes: content type, signing time (UTCTime
//                   up to 2049, GeneralizedTime after), message digest and the caller's attributes
//                   as UTF8String; the signer's certificate is carried in the message
#pragma once

#include <cstdint>

#include "qiv/oss/sec/digest/digest.h"

namespace QivOssSec {

namespace ASN1 {
enum Encoding : int32_t {
  EncodingAny = 0,
};
}  // namespace ASN1

enum CipherAlgorithm : int32_t {
  CipherAes256Cbc = 3,
};

enum Format : int32_t {
  FormatBinary = 0,
};

}  // namespace QivOssSec
