// Certificates, stores and chain checks over OpenSSL's X.509 objects: see certificate.h.
#include "qiv/oss/sec/certificate/certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <climits>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/oss/sec/asn1/openssl_internal.h"
#include "qiv/oss/sec/certificate/names_internal.h"
#include "qiv/oss/sec/digest/digest.h"

namespace QivOssSec {
namespace {

AnsiStr BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? AnsiStr(data, static_cast<unsigned>(length)) : AnsiStr();
}

// The certificate of DER bytes that hold it whole.
X509* ReadDer(const SecretBytes& bytes) {
  const unsigned char* at = bytes.Data();
  if (bytes.Size() > static_cast<size_t>(LONG_MAX)) return nullptr;
  X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(bytes.Size()));
  if (certificate != nullptr && at != bytes.Data() + bytes.Size()) {
    X509_free(certificate);
    ERR_raise_data(ERR_LIB_ASN1, ERR_R_PASSED_INVALID_ARGUMENT, "bytes after the certificate");
    return nullptr;
  }
  return certificate;
}

// Whether the last PEM read ended only because no further block was there.
bool NoFurtherBlock() {
  const unsigned long code = ERR_peek_last_error();
  if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
    ERR_clear_error();
    return true;
  }
  return false;
}

}  // namespace

bool NameText(const X509_NAME* name, AnsiStr& text) {
  text = AnsiStr();
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return FailOpenSsl("BIO_new");
  const int printed = X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  if (printed < 0) {
    BIO_free(bio);
    return FailOpenSsl("X509_NAME_print_ex");
  }
  text = BioText(bio);
  BIO_free(bio);
  return true;
}

bool SerialText(const ASN1_INTEGER* serial, AnsiStr& text) {
  text = AnsiStr();
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return FailOpenSsl("BIO_new");
  if (serial == nullptr || i2a_ASN1_INTEGER(bio, serial) <= 0) {
    BIO_free(bio);
    return FailOpenSsl("i2a_ASN1_INTEGER");
  }
  text = BioText(bio);
  BIO_free(bio);
  return true;
}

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

bool Certificate::Load(const AnsiStr& text, int32_t encoding) {
  ERR_clear_error();
  bool pem = false;
  SecretBytes bytes;
  if (!DecodeText(text, encoding, "Certificate::Load", pem, bytes)) return false;
  X509* loaded = nullptr;
  if (pem) {
    BIO* bio = BIO_new_mem_buf(bytes.Data(), static_cast<int>(bytes.Size() > INT_MAX ? INT_MAX : bytes.Size()));
    loaded = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
  } else {
    loaded = ReadDer(bytes);
  }
  if (loaded == nullptr) return FailOpenSsl("Certificate::Load");
  Clear();
  certificate_ = loaded;
  return true;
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

bool Certificate::GetSubject(AnsiStr& text) const {
  text = AnsiStr();
  if (certificate_ == nullptr) return Fail(AnsiStr("Certificate::GetSubject: no certificate"));
  return NameText(X509_get_subject_name(certificate_), text);
}

bool Certificate::GetDigest(int32_t kind, int32_t encoding, AnsiStr& text) const {
  text = AnsiStr();
  if (certificate_ == nullptr) return Fail(AnsiStr("Certificate::GetDigest: no certificate"));
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate_, &der);
  if (length <= 0) return FailOpenSsl("i2d_X509");
  text = CreateDigest(der, static_cast<size_t>(length), kind, encoding);
  OPENSSL_free(der);
  return text.GetLen() != 0;
}

int Certificate::Compare(const Certificate& a, const Certificate& b) {
  if (a.certificate_ == nullptr || b.certificate_ == nullptr)
    return a.certificate_ == b.certificate_ ? 0 : (a.certificate_ == nullptr ? -1 : 1);
  const int order = X509_cmp(a.certificate_, b.certificate_);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

CertVerifyResult Certificate::VerifyChain(const CertStore& store, QivGuiBase::PtrContainerQueue<Certificate>* chain,
                                          bool strict, bool partialChain, const datetime& time,
                                          bool checkSelfSigned) const {
  ERR_clear_error();
  if (certificate_ == nullptr) return CertVerifyResult(-1, AnsiStr("no certificate"));
  const int64_t seconds = QivGuiBase::IsValidDateTime(time) ? QivGuiBase::DateTime2SimpleTime(time) : 0;
  if (seconds <= 0)
    return CertVerifyResult(-1, QivGuiBase::FmtArgs("invalid time %04d-%02d-%02d %02d:%02d:%02d", time.year,
                                                    time.month, time.day, time.hour, time.minute, time.second));
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  if (context == nullptr || X509_STORE_CTX_init(context, store.GetStore(), certificate_, nullptr) != 1) {
    X509_STORE_CTX_free(context);
    return CertVerifyResult(-1, OpenSslReason("X509_STORE_CTX_init"));
  }
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
  unsigned long flags = X509_V_FLAG_USE_CHECK_TIME;
  if (strict) flags |= X509_V_FLAG_X509_STRICT;
  if (partialChain) flags |= X509_V_FLAG_PARTIAL_CHAIN;
  if (checkSelfSigned) flags |= X509_V_FLAG_CHECK_SS_SIGNATURE;
  X509_VERIFY_PARAM_set_flags(parameters, flags);
  X509_VERIFY_PARAM_set_time(parameters, static_cast<time_t>(seconds));
  const int verified = X509_verify_cert(context);
  CertVerifyResult result;
  if (verified == 1) {
    result = CertVerifyResult(0, AnsiStr("ok"));
    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context);
    for (int i = 0; chain != nullptr && built != nullptr && i < sk_X509_num(built); ++i) {
      auto* entry = new Certificate(sk_X509_value(built, i));
      if (!chain->Append(entry)) {
        delete entry;
        result = CertVerifyResult(-1, AnsiStr("no memory for the chain"));
        break;
      }
    }
  } else {
    const int code = X509_STORE_CTX_get_error(context);
    result = code != X509_V_OK ? CertVerifyResult(code, AnsiStr(X509_verify_cert_error_string(code)))
                               : CertVerifyResult(-1, OpenSslReason("X509_verify_cert"));
  }
  ERR_clear_error();
  X509_STORE_CTX_free(context);
  return result;
}

CertStore::CertStore() : store_(X509_STORE_new()) {}

CertStore::~CertStore() { X509_STORE_free(store_); }

void CertStore::Clear() {
  X509_STORE_free(store_);
  store_ = X509_STORE_new();
}

bool CertStore::Add(const Certificate& certificate) {
  if (store_ == nullptr) return Fail(AnsiStr("CertStore::Add: no store"));
  if (certificate.IsEmpty()) return Fail(AnsiStr("CertStore::Add: no certificate"));
  ERR_clear_error();
  if (X509_STORE_add_cert(store_, certificate.GetX509()) != 1) return FailOpenSsl("X509_STORE_add_cert");
  return true;
}

bool CertStore::Load(const AnsiStr& text, unsigned* count) {
  if (count != nullptr) *count = 0;
  if (store_ == nullptr) return Fail(AnsiStr("CertStore::Load: no store"));
  bool blank = true;
  for (unsigned i = 0; i < text.GetLen() && blank; ++i) {
    const char c = text.GetStr()[i];
    blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
  }
  if (blank) return true;
  ERR_clear_error();
  bool pem = false;
  SecretBytes bytes;
  if (!DecodeText(text, ASN1::EncodingAny, "CertStore::Load", pem, bytes)) return false;
  std::vector<X509*> read;
  bool ok = true;
  if (pem) {
    BIO* bio = BIO_new_mem_buf(bytes.Data(), static_cast<int>(bytes.Size() > INT_MAX ? INT_MAX : bytes.Size()));
    ok = bio != nullptr;
    while (ok) {
      X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      if (certificate == nullptr) {
        ok = NoFurtherBlock();
        break;
      }
      read.push_back(certificate);
    }
    BIO_free(bio);
    if (ok && read.empty()) {
      ERR_raise_data(ERR_LIB_PEM, PEM_R_NO_START_LINE, "no certificate in the text");
      ok = false;
    }
  } else {
    X509* certificate = ReadDer(bytes);
    ok = certificate != nullptr;
    if (ok) read.push_back(certificate);
  }
  // All or nothing: a broken block adds none of those before it.
  for (size_t i = 0; ok && i < read.size(); ++i) ok = X509_STORE_add_cert(store_, read[i]) == 1;
  for (X509* certificate : read) X509_free(certificate);
  if (!ok) return FailOpenSsl("CertStore::Load");
  if (count != nullptr) *count = static_cast<unsigned>(read.size());
  return true;
}

bool CertStore::Contains(const Certificate& certificate) const {
  if (store_ == nullptr || certificate.IsEmpty()) return false;
  STACK_OF(X509)* all = X509_STORE_get1_all_certs(store_);
  bool found = false;
  for (int i = 0; all != nullptr && i < sk_X509_num(all) && !found; ++i)
    found = X509_cmp(sk_X509_value(all, i), certificate.GetX509()) == 0;
  sk_X509_pop_free(all, X509_free);
  return found;
}

unsigned CertStore::GetCount() const {
  if (store_ == nullptr) return 0;
  STACK_OF(X509)* all = X509_STORE_get1_all_certs(store_);
  const unsigned count = all != nullptr ? static_cast<unsigned>(sk_X509_num(all)) : 0;
  sk_X509_pop_free(all, X509_free);
  return count;
}

}  // namespace QivOssSec
