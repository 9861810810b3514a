// The client-certificate objects: the chosen certificate with its OpenSSL key, and the desktop
// client's choice from the user's personal store.
#include "clients/common/http/request/certs/clientcert.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <new>
#include <string>
#include <vector>

#include "clients/common/http/request/auth/credentialprompt.h"
#include "clients/common/http/request/headers/challenges.h"
#include "clients/common/http/request/session/clientmessages.h"
#include "clients/scope/kt/scope.h"
#include "plat/cryptui.h"
#include "plat/error.h"
#include "plat/icon.h"
#include "plat/module.h"
#include "plat/resource.h"
#include "plat/ncrypt.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/uri.h"
#include "qiv/gui/gui/module/dllcontext.h"

namespace CXHttp {

namespace {

constexpr int32_t kSelectText = 457;
constexpr DWORD kClientCertPromptAction = 0x1A04;  // URLACTION_CLIENT_CERT_PROMPT
constexpr int kMaxIssuerLevels = 10;

std::string Std(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
void Trace(const char* text) { QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, text); }

std::mutex g_servicesLock;
ClientCertificateServices g_services;

ClientCertificateServices Services() {
  std::lock_guard<std::mutex> hold(g_servicesLock);
  return g_services;
}

// The host, and ":" with the port when it is not the scheme's own.
AnsiStr HostText(const AnsiStr& url) {
  const QivGuiBase::UriReference uri(url);
  std::string host = Std(uri.GetHost());
  std::string authority = Std(uri.GetAuthority());
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  const size_t colon = authority.rfind(':');
  const size_t bracket = authority.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    const std::string port = authority.substr(colon + 1);
    const std::string scheme = Std(uri.GetScheme());
    const bool standard = (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
    if (!port.empty() && !standard) host += ":" + port;
  }
  return AnsiStr(host.c_str(), static_cast<unsigned>(host.size()));
}

HCERTSTORE OpenUserStore(const char16_t* name) { return CertOpenSystemStoreW(0, name); }

bool NameInList(X509* issuer, const std::vector<AnsiStr>& issuers) {
  for (const AnsiStr& listed : issuers) {
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(listed.GetStr());
    X509_NAME* name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(listed.GetLen()));
    const bool equal = name != nullptr && X509_NAME_cmp(name, X509_get_subject_name(issuer)) == 0;
    X509_NAME_free(name);
    if (equal) return true;
  }
  return false;
}

X509* Decode(PCCERT_CONTEXT certificate) {
  const unsigned char* cursor = certificate->pbCertEncoded;
  return d2i_X509(nullptr, &cursor, static_cast<long>(certificate->cbCertEncoded));
}

}  // namespace

bool IsClientCertificateCandidate(PCCERT_CONTEXT certificate, const HttpAuthenticationInputData& input) {
  // a
  if (CertificateNameText(certificate->dwCertEncodingType, &certificate->pCertInfo->Subject).empty() ||
      (certificate->dwCertEncodingType & X509_ASN_ENCODING) == 0) {
    return false;
  }
  // b
  X509* decoded = Decode(certificate);
  ERR_clear_error();
  if (decoded == nullptr) return false;
  X509_free(decoded);
  // c, d
  if (!IsIssuerAcceptable(certificate, input.acceptableIssuers)) return false;
  if (CertVerifyTimeValidity(nullptr, certificate->pCertInfo) != 0) return false;
  // e
  BYTE usage[2] = {};
  if (CertGetIntendedKeyUsage(X509_ASN_ENCODING, certificate->pCertInfo, usage, sizeof(usage)) && (usage[0] & 0x80) == 0) {
    return false;
  }
  // f
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(certificate, 0, nullptr, &size) || size == 0) return false;
  std::vector<BYTE> buffer(size);
  auto* enhanced = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  if (!CertGetEnhancedKeyUsage(certificate, 0, enhanced, &size)) return false;
  if (enhanced->cUsageIdentifier != 0) {
    bool client = false;
    for (DWORD i = 0; i < enhanced->cUsageIdentifier; ++i) {
      client = client || std::string(enhanced->rgpszUsageIdentifier[i]) == "1.3.6.1.5.5.7.3.2";
    }
    if (!client) return false;
  }
  // g
  size = 0;
  return CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) != FALSE;
}

void SetClientCertificateServices(const ClientCertificateServices& services) {
  std::lock_guard<std::mutex> hold(g_servicesLock);
  g_services = services;
}

HttpAuthenticationClientCertificate::HttpAuthenticationClientCertificate()
    : HttpAuthentication(HttpAuthenticationKindClientCertificate), link_(new HttpKeyOwnerLink(this)) {}

HttpAuthenticationClientCertificate::~HttpAuthenticationClientCertificate() {
  link_->Cut();
  link_->Release();
  EVP_PKEY_free(key_);
  OPENSSL_cleanse(certificate_.data(), certificate_.size());
}

AnsiStr HttpAuthenticationClientCertificate::GetDisplayName() {
  std::lock_guard<std::mutex> hold(dataLock_);
  return displayName_;
}

AnsiStr HttpAuthenticationClientCertificate::GetCertificateIdentity() {
  std::lock_guard<std::mutex> hold(dataLock_);
  if (certificate_.empty()) return AnsiStr();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(certificate_.data(), certificate_.size(), digest, &size, EVP_sha256(), nullptr) != 1) return AnsiStr();
  static const char kHex[] = "0123456789abcdef";
  char text[2 * EVP_MAX_MD_SIZE + 1];
  for (unsigned int i = 0; i < size; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  text[2 * size] = '\0';
  return AnsiStr(text);
}

std::vector<BYTE> HttpAuthenticationClientCertificate::GetCertificate() {
  std::lock_guard<std::mutex> hold(dataLock_);
  return certificate_;
}

EVP_PKEY* HttpAuthenticationClientCertificate::GetPrivateKey() {
  std::lock_guard<std::mutex> hold(dataLock_);
  if (key_ == nullptr || EVP_PKEY_up_ref(key_) != 1) return nullptr;
  return key_;
}

void HttpAuthenticationClientCertificate::ReportKeyFailure(const AnsiStr& text) {
  HRESULT code = GetErrorCode();
  if (code > 0) code = HRESULT_FROM_WIN32(static_cast<DWORD>(code));
  if (!FAILED(code)) code = E_FAIL;
  SetError(code, text);
}

void HttpAuthenticationClientCertificate::ReportKeyOutOfMemory() { SetError(E_OUTOFMEMORY, GetErrorText()); }

void HttpAuthenticationClientCertificate::SetErrorText(const AnsiStr& text) { SetError(GetErrorCode(), text); }

void HttpAuthenticationClientCertificate::Keep(const AnsiStr& displayName, const BYTE* der, DWORD size) {
  std::lock_guard<std::mutex> hold(dataLock_);
  displayName_ = displayName;
  certificate_.assign(der, der + size);
}

void HttpAuthenticationClientCertificate::KeepKey(EVP_PKEY* key) {
  std::lock_guard<std::mutex> hold(dataLock_);
  EVP_PKEY_free(key_);
  key_ = key;
}

HttpAuthentication* CreateHttpClientCertificateAuthentication() {
  return new (std::nothrow) HttpAuthenticationClientCertificateSystray();
}

HttpAuthenticationClientCertificateSystray::HttpAuthenticationClientCertificateSystray() {
  InitializeCriticalSection(&promptLock_);
}

HttpAuthenticationClientCertificateSystray::~HttpAuthenticationClientCertificateSystray() {
  DeleteCriticalSection(&promptLock_);
}

void HttpAuthenticationClientCertificateSystray::Activate(const HttpAuthenticationInputData&) {
  QivGuiGui::GuiApp::ActivateWindow();
}

void HttpAuthenticationClientCertificateSystray::Cancel() {
  EnterCriticalSection(&promptLock_);
  cancelledByRequest_ = true;
  if (promptWindow_ != nullptr) {
    struct Search {
      HWND owner, found;
    } search{promptWindow_, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          if (GetWindow(window, GW_OWNER) != s->owner) return TRUE;
          s->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) PostMessageW(search.found, WM_CLOSE, 0, 0);
    PostMessageW(promptWindow_, WM_CLOSE, 0, 0);
    promptWindow_ = nullptr;
  }
  LeaveCriticalSection(&promptLock_);
}

void HttpAuthenticationClientCertificateSystray::Fail() {
  HRESULT code = GetErrorCode();
  if (code == 0) code = E_FAIL;
  if (code > 0) code = HRESULT_FROM_WIN32(static_cast<DWORD>(code));
  AnsiStr text = GetErrorText();
  if (code != E_FAIL && text.GetLen() == 0) text = QivGuiBase::GetErrorMessage(static_cast<DWORD>(code));
  SetError(code, text);
}

bool HttpAuthenticationClientCertificateSystray::TakeKey(PCCERT_CONTEXT certificate) {
  // CNG first.
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
  DWORD keySpec = 0;
  BOOL callerFree = FALSE;
  if (CryptAcquireCertificatePrivateKey(certificate, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &handle, &keySpec,
                                        &callerFree)) {
    if (keySpec == CERT_NCRYPT_KEY_SPEC) {
      EVP_PKEY* key = HttpRequest_CNG_GetPKEY(handle, Link());
      if (key != nullptr) {
        KeepKey(key);
        return true;
      }
    }
    if (keySpec == CERT_NCRYPT_KEY_SPEC) NCryptFreeObject(handle);
  }
  // CryptoAPI.
  HCRYPTPROV probe = 0;
  const bool aes = CryptAcquireContextW(&probe, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) != FALSE;
  if (probe != 0) CryptReleaseContext(probe, 0);
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    SetError(HRESULT_FROM_WIN32(GetLastError()), GetErrorText());
    return false;
  }
  std::vector<BYTE> buffer(size);
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
  if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, info, &size)) {
    SetError(HRESULT_FROM_WIN32(GetLastError()), GetErrorText());
    return false;
  }
  Trace("HttpAuthenticationClientCertificateSystray: CryptAcquireContext ...");
  HCRYPTPROV provider = 0;
  bool opened = false;
  if (info->dwProvType == PROV_RSA_FULL && aes) {
    opened = CryptAcquireContextW(&provider, info->pwszContainerName, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0) != FALSE;
  }
  if (!opened) {
    opened = CryptAcquireContextW(&provider, info->pwszContainerName, info->pwszProvName, info->dwProvType, 0) != FALSE;
    if (!opened) {
      if (!FAILED(GetErrorCode())) SetError(E_FAIL, GetErrorText());
      return false;
    }
  }
  HCRYPTKEY userKey = 0;
  if (!CryptGetUserKey(provider, info->dwKeySpec, &userKey)) {
    SetError(HRESULT_FROM_WIN32(GetLastError()), GetErrorText());
    CryptReleaseContext(provider, 0);
    return false;
  }
  DWORD blobSize = 0;
  std::vector<BYTE> blob;
  bool exported = CryptExportKey(userKey, 0, PUBLICKEYBLOB, 0, nullptr, &blobSize) != FALSE;
  if (exported) {
    blob.resize(blobSize);
    exported = CryptExportKey(userKey, 0, PUBLICKEYBLOB, 0, blob.data(), &blobSize) != FALSE;
  }
  if (!exported) SetError(HRESULT_FROM_WIN32(GetLastError()), GetErrorText());
  CryptDestroyKey(userKey);
  EVP_PKEY* key = exported ? HttpRequest_CAPI_GetPKEY(blob.data(), blobSize, provider, info->dwKeySpec, Link()) : nullptr;
  if (key == nullptr) {
    CryptReleaseContext(provider, 0);
    return false;
  }
  KeepKey(key);
  return true;
}

bool HttpAuthenticationClientCertificateSystray::Run(DWORD attempt, DWORD supplied, const HttpAuthenticationInputData& input,
                                                     bool& cancelled, bool& suppliedWithoutAsking) {
  (void)supplied;
  cancelled = suppliedWithoutAsking = false;
  // 1
  const AnsiStr host = HostText(input.url);
  const AnsiStr message = GetClientMessages().GetUserText(
      kSelectText, AnsiStr("Select a certificate to authenticate yourself to %1$s."), host);
  const std::u16string text = CertWide(Std(message));
  const std::u16string caption = CertWide(scope_dispname_full);
  // 2
  HCERTSTORE personal = OpenUserStore(u"MY");
  HCERTSTORE candidates = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
  if (personal == nullptr || candidates == nullptr) {
    CertCloseStore(personal, 0);
    CertCloseStore(candidates, 0);
    return false;
  }
  // 3
  int count = 0;
  PCCERT_CONTEXT last = nullptr;
  for (PCCERT_CONTEXT at = CertEnumCertificatesInStore(personal, nullptr); at != nullptr;
       at = CertEnumCertificatesInStore(personal, at)) {
    if (!IsClientCertificateCandidate(at, input)) continue;
    PCCERT_CONTEXT added = nullptr;
    if (!CertAddCertificateContextToStore(candidates, at, CERT_STORE_ADD_ALWAYS, &added)) continue;
    ++count;
    CertFreeCertificateContext(last);
    last = added;
  }
  // 4
  PCCERT_CONTEXT chosen = nullptr;
  if (count == 1 && attempt == 1) {
    ClientCertificateServices services = Services();
    DWORD policy = 1;
    const bool read = services.zonePolicy
                          ? services.zonePolicy(input.url, &policy)
                          : ReadUrlActionPolicy(input.url, kClientCertPromptAction, nullptr, &policy);
    if (read && policy == 0) {
      chosen = CertDuplicateCertificateContext(last);
      suppliedWithoutAsking = true;
    }
  }
  CertFreeCertificateContext(last);
  bool result = false;
  // 5
  if (chosen == nullptr && count > 0 && input.interactive) {
    // 6
    ClientCertificateServices services = Services();
    if (services.allowActivate) services.allowActivate();
    EnterCriticalSection(&promptLock_);
    const bool stopped = cancelledByRequest_;
    HWND parent = nullptr;
    if (!stopped) {
      const std::u16string className = u"HttpAuthenticationClientCertificateSystray" + CertWide(scope_techname);
      parent = services.createPromptWindow ? services.createPromptWindow(className) : CreateHttpPromptWindow(className.c_str());
      promptWindow_ = parent;
    }
    LeaveCriticalSection(&promptLock_);
    if (stopped) {
      cancelled = true;
    } else {
      chosen = CryptUIDlgSelectCertificateFromStore(candidates, parent, caption.c_str(), text.c_str(), 0, 0, nullptr);
      if (chosen == nullptr) cancelled = true;
      // A window Cancel closed is gone already.
      EnterCriticalSection(&promptLock_);
      if (promptWindow_ != nullptr) {
        if (services.destroyPromptWindow) {
          services.destroyPromptWindow(promptWindow_);
        } else {
          DestroyWindow(promptWindow_);
        }
      }
      promptWindow_ = nullptr;
      LeaveCriticalSection(&promptLock_);
      // A window Cancel closed was forgotten there; it is destroyed here, on its own thread.
      if (parent != nullptr && IsWindow(parent) && !services.destroyPromptWindow) DestroyWindow(parent);
    }
  }
  // 7
  if (chosen != nullptr) {
    const AnsiStr name = CertificateDisplayName(chosen);
    if (name.GetLen() == 0) {
      Fail();
    } else if ((chosen->dwCertEncodingType & X509_ASN_ENCODING) == 0) {
      SetError(E_FAIL, QivGuiBase::FmtArgs("Certificate uses unsupported encoding type %llu (expected X509_ASN_ENCODING)",
                                           static_cast<unsigned long long>(chosen->dwCertEncodingType)));
      Fail();
    } else {
      Keep(name, chosen->pbCertEncoded, chosen->cbCertEncoded);
      result = TakeKey(chosen);
      if (!result) Fail();
    }
    CertFreeCertificateContext(chosen);
  }
  // 9
  CertCloseStore(candidates, 0);
  CertCloseStore(personal, 0);
  return result;
}

bool IsIssuerAcceptable(PCCERT_CONTEXT certificate, const std::vector<AnsiStr>& issuers) {
  if (issuers.empty()) return true;
  HCERTSTORE stores[] = {OpenUserStore(u"CA"), OpenUserStore(u"ROOT"), OpenUserStore(u"SPC")};
  bool accepted = false;
  if (stores[0] != nullptr || stores[1] != nullptr || stores[2] != nullptr) {
    PCCERT_CONTEXT current = CertDuplicateCertificateContext(certificate);
    // A self-signed root is its own issuer: the walk ends there, and after a bounded number of levels.
    for (int level = 0; level < kMaxIssuerLevels && current != nullptr && !accepted; ++level) {
      PCCERT_CONTEXT issuer = nullptr;
      for (HCERTSTORE store : stores) {
        if (store == nullptr || issuer != nullptr) continue;
        DWORD flags = CERT_STORE_SIGNATURE_FLAG;
        issuer = CertGetIssuerCertificateFromStore(store, current, nullptr, &flags);
        if (issuer != nullptr && flags != 0) {
          CertFreeCertificateContext(issuer);
          issuer = nullptr;
        }
      }
      X509* decoded = issuer != nullptr ? Decode(issuer) : nullptr;
      const bool selfIssued = decoded != nullptr && X509_check_issued(decoded, decoded) == X509_V_OK;
      if (decoded != nullptr && NameInList(decoded, issuers)) accepted = true;
      X509_free(decoded);
      ERR_clear_error();
      CertFreeCertificateContext(current);
      current = selfIssued ? nullptr : issuer;
      if (selfIssued) CertFreeCertificateContext(issuer);
    }
    CertFreeCertificateContext(current);
  }
  for (HCERTSTORE store : stores) CertCloseStore(store, 0);
  return accepted;
}

AnsiStr CertificateToBase64(X509* certificate) {
  if (certificate == nullptr) return AnsiStr();
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  if (length <= 0) {
    ERR_clear_error();
    return AnsiStr();
  }
  std::string text(static_cast<size_t>(4 * ((length + 2) / 3)) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der, length);
  OPENSSL_free(der);
  text.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return AnsiStr(text.c_str(), static_cast<unsigned>(text.size()));
}

AnsiStr CertificateDisplayName(PCCERT_CONTEXT certificate) {
  if (certificate == nullptr) return AnsiStr();
  char name[512];
  const DWORD size = CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof(name));
  return size > 1 ? AnsiStr(name) : AnsiStr();
}

std::u16string CertificateNameText(DWORD encodingType, const CERT_NAME_BLOB* name) {
  CERT_NAME_BLOB copy = name != nullptr ? *name : CERT_NAME_BLOB{};
  const DWORD size = CertNameToStrW(encodingType, &copy, CERT_SIMPLE_NAME_STR, nullptr, 0);
  if (size <= 1) return std::u16string();
  std::u16string text(size, u'\0');
  CertNameToStrW(encodingType, &copy, CERT_SIMPLE_NAME_STR, text.data(), size);
  text.resize(size - 1);
  return text;
}

}  // namespace CXHttp
