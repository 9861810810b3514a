// Certificates, certificate lists and private keys as texts from servers and settings: PEM, DER or
// Base64 of DER, told apart by their content. Whatever the text, loading answers without a crash or
// a leak, a store counts no more certificates than it holds, and the DER that a loaded certificate
// writes loads here exactly when OpenSSL's own reader takes it (OpenSSL accepts some odd elements,
// such as a constructed end mark for a NULL, that it then writes in a form it refuses), and then as
// the same certificate.
#include <openssl/x509.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/oss/sec/certificate/certificate.h"
#include "qiv/oss/sec/certificate/key.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const AnsiStr text(QivGuiBase::AnsiSubStr(reinterpret_cast<const char*>(data) + 1, static_cast<unsigned>(size - 1)));
  switch (data[0] % 3) {
    case 0: {
      QivOssSec::Certificate certificate;
      if (!certificate.Load(text)) {
        FUZZ_CHECK(certificate.IsEmpty());
        break;
      }
      AnsiStr subject, digest;
      certificate.GetSubject(subject);
      FUZZ_CHECK(certificate.GetDigest(QivOssSec::SecDigestSha256, QivOssSec::SecEncodingHex, digest));
      unsigned char* der = nullptr;
      const int length = i2d_X509(certificate.GetX509(), &der);
      FUZZ_CHECK(length > 0);
      const unsigned char* at = der;
      X509* direct = d2i_X509(nullptr, &at, length);
      const bool whole = direct != nullptr && at == der + length;
      X509_free(direct);
      QivOssSec::Certificate again;
      const bool loaded =
          again.Load(AnsiStr(QivGuiBase::AnsiSubStr(reinterpret_cast<const char*>(der), static_cast<unsigned>(length))));
      OPENSSL_free(der);
      FUZZ_CHECK(loaded == whole);
      if (loaded) FUZZ_CHECK(QivOssSec::Certificate::Compare(certificate, again) == 0);
      break;
    }
    case 1: {
      QivOssSec::CertStore store;
      unsigned count = 0;
      if (store.Load(text, &count)) FUZZ_CHECK(store.GetCount() <= count);
      else FUZZ_CHECK(store.GetCount() == 0 && count == 0);
      break;
    }
    default: {
      QivOssSec::PrivateKey key;
      if (!key.Load(text)) FUZZ_CHECK(key.IsEmpty());
      break;
    }
  }
  return 0;
}
