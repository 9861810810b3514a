// What the certificate, store, chain and key parts of the layer share: the body behind a context, the
// properties of a certificate, the stores, and the revocation check.
#pragma once

#include <openssl/x509.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plat/wincrypt.h"

namespace QivPlatCert {

// The key-provider information of a certificate (texts in UTF-8).
struct KeyProvInfo {
  std::string container, provider;
  DWORD type = 0, flags = 0, keySpec = 0;
};

// The properties of one certificate, shared by its store entry and every context of it; a certificate
// of a system store has its file (the sidecar is "<file>.keyprov").
struct Properties {
  std::atomic<int> references{1};
  std::mutex lock;
  std::string file;
  bool hasKeyProv = false;
  KeyProvInfo keyProv;
  std::map<DWORD, std::vector<BYTE>> others;
};
Properties* NewProperties();
void AddRef(Properties* properties);
void Release(Properties* properties);

// Behind every context: the context first, so that a context pointer is the body's.
struct CertBody {
  CERT_CONTEXT context;
  CERT_INFO info;
  X509* certificate;
  std::atomic<int> references;
  Properties* properties;
  size_t storeIndex;  // the entry's place in its store, for enumeration
};
inline CertBody* BodyOf(PCCERT_CONTEXT context) {
  return reinterpret_cast<CertBody*>(const_cast<CERT_CONTEXT*>(context));
}

// Reads the sidecar's text; false for a text that is no key-provider information. The text is at most
// kMaxSidecar bytes.
constexpr size_t kMaxSidecar = 16 * 1024;
bool ParseKeyProv(const std::string& text, KeyProvInfo* info);
std::string FormatKeyProv(const KeyProvInfo& info);

// The revocation state of certificate (issued by issuer): its trust error bits (0,
// CERT_TRUST_IS_REVOKED, CERT_TRUST_REVOCATION_STATUS_UNKNOWN with or without
// CERT_TRUST_IS_OFFLINE_REVOCATION). budgetMs is what is left of the retrieval time; each URL gets at
// most perUrlMs of it, and the time used is taken off.
DWORD CheckRevocation(X509* certificate, X509* issuer, X509_STORE* roots, DWORD perUrlMs, int64_t* budgetMs);

// A new store of the roots the layer trusts (see plat/wincrypt.h), the caller's to free; null when
// out of memory. The layer's TLS peers are checked against it too.
X509_STORE* NewTrustedRootStore();

}  // namespace QivPlatCert
