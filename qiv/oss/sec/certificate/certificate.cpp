// The names of a certificate over OpenSSL's X.509 objects: see certificate.h.
#include "qiv/oss/sec/certificate/certificate.h"

#include <openssl/objects.h>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/format.h"

namespace QivOssSec {

Certificate::Certificate(X509* certificate) {
  if (certificate != nullptr && X509_up_ref(certificate) == 1) certificate_ = certificate;
}

Certificate::Certificate(const Certificate& other) : Certificate(other.certificate_) {}

Certificate& Certificate::operator=(const Certificate& other) {
  if (this == &other) return *this;
  X509* taken = other.certificate_;
  if (taken != nullptr && X509_up_ref(taken) != 1) taken = nullptr;
  Clear();
  certificate_ = taken;
  return *this;
}

Certificate::~Certificate() { Clear(); }

void Certificate::Clear() {
  if (certificate_ != nullptr) X509_free(certificate_);
  certificate_ = nullptr;
}

bool Certificate::GetIssuer(std::vector<AnsiStr>& names) const {
  names.clear();
  if (certificate_ == nullptr) {
    QivGuiBase::SetErrorMessage(AnsiStr("Certificate::GetIssuer: no certificate"));
    return false;
  }
  const X509_NAME* issuer = X509_get_issuer_name(certificate_);
  if (issuer == nullptr) {
    QivGuiBase::SetErrorMessage(AnsiStr("Certificate::GetIssuer: the certificate has no issuer name"));
    return false;
  }
  for (int at = X509_NAME_get_index_by_NID(issuer, NID_commonName, -1); at >= 0;
       at = X509_NAME_get_index_by_NID(issuer, NID_commonName, at)) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(issuer, at);
    const ASN1_STRING* value = entry != nullptr ? X509_NAME_ENTRY_get_data(entry) : nullptr;
    unsigned char* text = nullptr;
    const int length = value != nullptr ? ASN1_STRING_to_UTF8(&text, value) : -1;
    if (length < 0) {
      names.clear();
      QivGuiBase::SetErrorMessage(
          QivGuiBase::FmtArgs("Certificate::GetIssuer: common name %d of the issuer cannot be read", at));
      return false;
    }
    names.emplace_back(reinterpret_cast<const char*>(text), static_cast<unsigned>(length));
    OPENSSL_free(text);
  }
  return true;
}

}  // namespace QivOssSec
