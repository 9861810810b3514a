// A certificate held for what its names tell. It is built from an OpenSSL certificate, of which it
// keeps a reference of its own.
//
// The issuer's names are the common names (CN) of the certificate's issuer name, in the order the
// certificate lists them, each as UTF-8 text. A configured issuer entry (the Base64 of each name's
// bytes, joined by ";") is written from this same list, so the order and form are fixed for good.
#pragma once

#include <openssl/x509.h>

#include <vector>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/oss/sec/export.h"

namespace QivOssSec {

using QivGuiBase::AnsiStr;

class QIVSEC_API Certificate {
 public:
  Certificate() = default;
  // Takes a reference of its own on the certificate (null builds an empty object).
  explicit Certificate(X509* certificate);
  Certificate(const Certificate& other);
  Certificate& operator=(const Certificate& other);
  ~Certificate();

  // The issuer's common names; false (names emptied, the reason as the thread's error text) for an
  // empty object or a name that cannot be read.
  bool GetIssuer(std::vector<AnsiStr>& names) const;
  void Clear();
  bool IsEmpty() const { return certificate_ == nullptr; }

 private:
  X509* certificate_ = nullptr;
};

}  // namespace QivOssSec
