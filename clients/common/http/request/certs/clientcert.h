// Client certificates: the authentication object of kind 1 holds the chosen certificate (DER) and an
// OpenSSL key over its Windows-held private key; the desktop client's object chooses it from the
// user's personal store, by itself when the zone policy allows and one certificate fits, else with
// the certificate picker.
//
// A CryptoAPI-style key cannot do the raw RSA operation, so it cannot sign a TLS 1.3 handshake: a
// request with such a key goes out on TLS 1.2 at most (engine/tlscallbacks.cpp).
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "clients/common/http/request/auth/authpool.h"
#include "clients/common/http/request/certs/keymethods.h"
#include "clients/common/http/request/export.h"
#include "clients/common/http/request/session/connectionpool.h"
#include "plat/nls.h"
#include "plat/sync.h"
#include "plat/wincrypt.h"
#include "plat/winuser.h"

namespace CXHttp {

class CXHTTPREQUEST_API HttpAuthenticationClientCertificate : public HttpAuthentication,
                                                              public HttpKeyOwner,
                                                              public HttpAuthenticationCertificateIdentity {
 public:
  HttpAuthenticationClientCertificate();

  // The hexadecimal SHA-256 of the chosen certificate's DER bytes; empty before one is chosen.
  AnsiStr GetCertificateIdentity() override;

  AnsiStr GetDisplayName();
  bool NeedsLegacyTls() const override { return legacyTls_.load(std::memory_order_acquire); }
  std::vector<BYTE> GetCertificate();
  // A new reference, or null.
  EVP_PKEY* GetPrivateKey();

  void ReportKeyFailure(const AnsiStr& text) override;
  void ReportKeyOutOfMemory() override;
  void SetLegacyTlsNeeded() override { legacyTls_.store(true, std::memory_order_release); }

  // Replaces the error text, keeps the code.
  void SetErrorText(const AnsiStr& text);

 protected:
  ~HttpAuthenticationClientCertificate() override;
  // The chosen certificate: its name, DER bytes and key (owned from now on).
  void Keep(const AnsiStr& displayName, const BYTE* der, DWORD size);
  void KeepKey(EVP_PKEY* key);
  HttpKeyOwnerLink* Link() const { return link_; }

 private:
  std::mutex dataLock_;
  AnsiStr displayName_;
  std::atomic<bool> legacyTls_{false};
  std::vector<BYTE> certificate_;
  EVP_PKEY* key_ = nullptr;
  HttpKeyOwnerLink* link_;
};

// What the certificate choice may take from the desktop client: the zone policy of client-certificate
// prompts for a URL (unset: the URL's security zone is read), and the prompt window the picker is
// shown over (unset: the choice makes its own, a popup of no size titled with the product's name).
struct CXHTTPREQUEST_API ClientCertificateServices {
  // The URL action 0x1A04's policy for the URL's zone; false when it cannot be read. Tests set it.
  std::function<bool(const AnsiStr& url, DWORD* policy)> zonePolicy;
  // The prompt window made with the class name given (null: none), and its end.
  std::function<HWND(const std::u16string& className)> createPromptWindow;
  std::function<void(HWND window)> destroyPromptWindow;
  // The allow-activate helper started before a picker shows.
  std::function<void()> allowActivate;
};
CXHTTPREQUEST_API void SetClientCertificateServices(const ClientCertificateServices& services);

// The desktop client's object of kind 1, which the area lends the pool as its maker (authpool.h).
CXHTTPREQUEST_API HttpAuthentication* CreateHttpClientCertificateAuthentication();

class CXHTTPREQUEST_API HttpAuthenticationClientCertificateSystray final : public HttpAuthenticationClientCertificate {
 public:
  HttpAuthenticationClientCertificateSystray();
  bool Run(DWORD attempt, DWORD supplied, const HttpAuthenticationInputData& input, bool& cancelled,
           bool& suppliedWithoutAsking) override;
  void Activate(const HttpAuthenticationInputData& input) override;
  void Cancel() override;

 private:
  ~HttpAuthenticationClientCertificateSystray() override;
  bool TakeKey(PCCERT_CONTEXT certificate);
  void Fail();

  CRITICAL_SECTION promptLock_;
  HWND promptWindow_ = nullptr;
  bool cancelledByRequest_ = false;
};

// Whether the certificate's issuer chain, walked upwards through the user's stores "CA", "ROOT" and
// "SPC", meets one of the names (DER X.500 names); an empty list accepts every certificate. The walk
// stops at a self-issued certificate and after 10 levels.
CXHTTPREQUEST_API bool IsIssuerAcceptable(PCCERT_CONTEXT certificate, const std::vector<AnsiStr>& issuers);
// Whether a certificate of the personal store is offered: simple name, X.509, decodable, an
// acceptable issuer, valid now, digital signature when it has a key usage, client authentication or
// any purpose, and a private-key reference.
CXHTTPREQUEST_API bool IsClientCertificateCandidate(PCCERT_CONTEXT certificate, const HttpAuthenticationInputData& input);
// The standard base64 text of the certificate's DER encoding, empty when it cannot be encoded.
CXHTTPREQUEST_API AnsiStr CertificateToBase64(X509* certificate);
// The simple display name, empty on failure.
CXHTTPREQUEST_API AnsiStr CertificateDisplayName(PCCERT_CONTEXT certificate);
// The name as simple name text, empty on failure.
CXHTTPREQUEST_API std::u16string CertificateNameText(DWORD encodingType, const CERT_NAME_BLOB* name);

// UTF-8 and UTF-16 texts of the certificate parts.
inline std::u16string CertWide(const std::string& text) {
  if (text.empty()) return std::u16string();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}
inline std::string CertNarrow(const std::u16string& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace CXHttp
