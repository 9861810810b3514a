// Certificates, the stores they are checked against, and the result of a chain check. A
// Certificate is built from an OpenSSL certificate, of which it keeps a reference of its own, or
// loaded from a text; the numbers and text forms it takes and gives are those of asn1/choices.h.
//
// The issuer's names are the common names (CN) of the certificate's issuer name, in the order the
// certificate lists them, each as UTF-8 text. A configured issuer entry (the Base64 of each name's
// bytes, joined by ";") is written from this same list, so the order and form are fixed for good.
//
// Every call that answers bool gives the reason of a false as the calling thread's error text
// (QivGuiBase::SetErrorMessage), with the text of OpenSSL's error queue where OpenSSL failed.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <vector>

#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/time/datetypes.h"
#include "qiv/oss/sec/asn1/choices.h"
#include "qiv/oss/sec/export.h"

namespace QivOssSec {

using QivGuiBase::AnsiStr;

class CertStore;
class CertVerifyResult;

class QIVSEC_API Certificate {
 public:
  Certificate() = default;
  // Takes a reference of its own on the certificate (null builds an empty object).
  explicit Certificate(X509* certificate);
  Certificate(const Certificate& other);
  Certificate& operator=(const Certificate& other);
  ~Certificate();

  // The first certificate of the text (encoding 0: PEM, DER or Base64 of DER); the object stays as
  // it was on failure.
  bool Load(const AnsiStr& text, int32_t encoding = ASN1::EncodingAny);
  // The issuer's common names; false (names emptied, the reason as the thread's error text) for an
  // empty object or a name that cannot be read.
  bool GetIssuer(std::vector<AnsiStr>& names) const;
  // The subject as one text (RFC 2253, UTF-8).
  bool GetSubject(AnsiStr& text) const;
  // The digest of the DER form in the kinds and encodings of digest.h.
  bool GetDigest(int32_t kind, int32_t encoding, AnsiStr& text) const;
  // Checks the chain from this certificate to a certificate of the store at the given time (never
  // the clock's). The flags are choices.h's chain flags 1, 2 and 3. When valid and chain is given,
  // the chain is appended to it: this certificate first, then its issuers upwards.
  CertVerifyResult VerifyChain(const CertStore& store, QivGuiBase::PtrContainerQueue<Certificate>* chain,
                               bool strict, bool partialChain, const datetime& time, bool checkSelfSigned) const;

  // 0 when both hold the same certificate (or both are empty), otherwise -1 or 1, an empty one first.
  static int Compare(const Certificate& a, const Certificate& b);

  void Clear();
  bool IsEmpty() const { return certificate_ == nullptr; }
  // The certificate itself; the object keeps its reference.
  X509* GetX509() const { return certificate_; }

 private:
  X509* certificate_ = nullptr;
};

// The outcome of a chain check: result 0 when valid, otherwise OpenSSL's verification error number
// (or -1 when the check could not run), with its reason as text.
class QIVSEC_API CertVerifyResult {
 public:
  CertVerifyResult() = default;
  CertVerifyResult(int32_t code, const AnsiStr& reason) : result(code), reason_(reason) {}
  bool IsValid() const { return result == 0; }
  const AnsiStr& GetResultString() const { return reason_; }

  int32_t result = -1;

 private:
  AnsiStr reason_;
};

// Certificates that chains are checked against. Adding a certificate the store holds already keeps
// one copy.
class QIVSEC_API CertStore {
 public:
  CertStore();
  CertStore(const CertStore&) = delete;
  CertStore& operator=(const CertStore&) = delete;
  ~CertStore();

  // Adds every certificate of the text: PEM blocks (other text between them is passed over), or
  // one certificate in DER or Base64 of DER. count, when given, gets the number the text held. An
  // empty text adds nothing and is true; a text with a broken block adds nothing and is false.
  bool Load(const AnsiStr& text, unsigned* count);
  bool Add(const Certificate& certificate);
  bool Contains(const Certificate& certificate) const;
  unsigned GetCount() const;
  void Clear();

  X509_STORE* GetStore() const { return store_; }

 private:
  X509_STORE* store_ = nullptr;
};

}  // namespace QivOssSec
