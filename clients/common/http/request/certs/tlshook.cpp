// The TLS-context hook of the request engine and its two callbacks: the client certificate comes from
// the provider, and the server's chain is judged by the platform's chain engine and SSL policy for the
// request's host, with revocation checked over the whole chain.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

#include "clients/common/http/request/certs/clientcert.h"
#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/session/session.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/uri.h"

namespace CXHttp {

namespace {

constexpr HRESULT kCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

void Trace(const AnsiStr& text) { QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, text.GetStr()); }
std::string Std(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
AnsiStr Ansi(const std::string& text) { return AnsiStr(text.c_str(), static_cast<unsigned>(text.size())); }

uint64_t Now() {
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return static_cast<uint64_t>(value.QuadPart);
}

uint64_t ElapsedMsRoundedUp(uint64_t began) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const uint64_t ticks = Now() - began;
  const uint64_t perSecond = frequency.QuadPart > 0 ? static_cast<uint64_t>(frequency.QuadPart) : 1;
  return (ticks * 1000 + perSecond - 1) / perSecond;
}

// The policy codes after which the chain is judged again without revocation checking.
bool IsRevocationOnly(HRESULT code) {
  return code == CRYPT_E_NO_REVOCATION_CHECK || code == CRYPT_E_REVOCATION_OFFLINE || code == CERT_E_REVOCATION_FAILURE;
}

std::string NameText(const CERT_NAME_BLOB& blob) {
  return CertNarrow(CertificateNameText(X509_ASN_ENCODING, &blob));
}

// The chain described for the error text.
std::string DescribeChain(PCCERT_CONTEXT leaf, PCCERT_CHAIN_CONTEXT chain) {
  std::string text = "Subject Certificate: " + NameText(leaf->pCertInfo->Subject);
  text += "\nSubject Issuer: " + NameText(leaf->pCertInfo->Issuer);
  text += Std(QivGuiBase::FmtArgs("\nChain validation status: 0x%08X/0x%08X\n",
                                  static_cast<unsigned>(chain->TrustStatus.dwErrorStatus),
                                  static_cast<unsigned>(chain->TrustStatus.dwInfoStatus)));
  for (DWORD i = 0; i < chain->cChain; ++i) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[i];
    text += Std(QivGuiBase::FmtArgs("Chain status: 0x%08X/0x%08X\n", static_cast<unsigned>(simple->TrustStatus.dwErrorStatus),
                                    static_cast<unsigned>(simple->TrustStatus.dwInfoStatus)));
    for (DWORD j = 0; j < simple->cElement; ++j) {
      const CERT_CHAIN_ELEMENT* element = simple->rgpElement[j];
      text += std::string(j, ' ') + NameText(element->pCertContext->pCertInfo->Subject);
      text += Std(QivGuiBase::FmtArgs(" (Certificate status: 0x%08X/0x%08X)\n",
                                      static_cast<unsigned>(element->TrustStatus.dwErrorStatus),
                                      static_cast<unsigned>(element->TrustStatus.dwInfoStatus)));
    }
  }
  return text;
}

int VerifyWrapper(X509_STORE_CTX* context, void*) {
  if (context == nullptr) return 0;
  HttpRequestCURL* request = GetCurrentRequest();
  if (request == nullptr) {
    X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  const int accepted = request->VerifyCert(context);
  if (accepted == 0 && X509_STORE_CTX_get_error(context) == X509_V_OK) {
    X509_STORE_CTX_set_error(context, X509_V_ERR_APPLICATION_VERIFICATION);
  }
  return accepted;
}

// The four usages of a server certificate the chain is asked for.
const char* kServerUsages[] = {"1.3.6.1.5.5.7.3.1", "1.3.6.1.4.1.311.10.3.3", "2.16.840.1.113730.4.1"};

bool BuildChain(PCCERT_CONTEXT leaf, HCERTSTORE store, DWORD flags, PCCERT_CHAIN_CONTEXT* chain) {
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof(parameters);
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 3;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = const_cast<LPSTR*>(kServerUsages);
  parameters.dwUrlRetrievalTimeout = 10000;
  return CertGetCertificateChain(HCCE_CURRENT_USER, leaf, nullptr, store, &parameters, flags, nullptr, chain) != FALSE;
}

bool CheckPolicy(PCCERT_CHAIN_CONTEXT chain, const std::u16string& host, HRESULT* error) {
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
  extra.cbSize = sizeof(extra);
  extra.dwAuthType = AUTHTYPE_SERVER;
  extra.fdwChecks = 0;
  extra.pwszServerName = const_cast<WCHAR*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.pvExtraPolicyPara = &extra;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) return false;
  *error = static_cast<HRESULT>(status.dwError);
  return true;
}

}  // namespace

void HttpRequestCURL::EndInteraction(uint64_t beganTicks, bool* timeoutSet) {
  interactionMs_ += ElapsedMsRoundedUp(beganTicks);
  const uint64_t own = connectMs_ != 0 ? connectMs_ : 300000;
  const uint64_t timeout = interactionMs_ + own;
  *timeoutSet = easy_ != nullptr &&
                curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout > 0x7FFFFFFF ? 0x7FFFFFFF : timeout)) ==
                    CURLE_OK;
}

CURLcode HttpRequestCURL::SslContextCallback(CURL*, void* sslContext, void* data) {
  HttpRequestCURL* request = static_cast<HttpRequestCURL*>(data);
  SSL_CTX* context = static_cast<SSL_CTX*>(sslContext);
  if (request == nullptr || context == nullptr) return CURLE_OK;
  if (request->certificateAuth_ && NeedsLegacyTls(request->certificateAuth_.Get())) {
    // A key that cannot do the raw private operation: TLS 1.2 at most, and only signatures that go
    // through the key's sign operation (RSA PKCS#1).
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set1_client_sigalgs_list(context, "RSA+SHA256:RSA+SHA384:RSA+SHA512");
    request->tlsLimited_ = true;
  }
  SSL_CTX_set_client_cert_cb(context, &HttpRequestCURL::CURLopenssl_clientcertcb);
  SSL_CTX_set_cert_verify_callback(context, &VerifyWrapper, nullptr);
  return CURLE_OK;
}

int HttpRequestCURL::CURLopenssl_clientcertcb(SSL* ssl, X509** certificate, EVP_PKEY** key) {
  HttpRequestCURL* request = GetCurrentRequest();
  if (request == nullptr) return 0;
  request->certificateAsked_ = true;
  const uint64_t began = Now();
  if (request->easy_ != nullptr) curl_easy_setopt(request->easy_, CURLOPT_CONNECTTIMEOUT_MS, 0L);
  int answer = 0;
  HRESULT code = S_OK;
  if (certificate != nullptr && key != nullptr && request->provider_ && request->certificateRetrySwitch_) {
    if (!request->certificateAuth_) {
      std::vector<AnsiStr> issuers;
      STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(ssl);
      for (int i = 0; i < sk_X509_NAME_num(names); ++i) {
        unsigned char* der = nullptr;
        int length = i2d_X509_NAME(sk_X509_NAME_value(names, i), &der);
        if (length > 0) issuers.emplace_back(reinterpret_cast<const char*>(der), length);
        OPENSSL_free(der);
      }
      bool cancelled = false, withoutAsking = false;
      AnsiStr text;
      HttpAuthentication* object = request->provider_->GetClientCertificate(
          request, static_cast<DWORD>(request->certificateAttempts_), request->certificateSupplied_,
          request->certificatePrompt_, issuers, &cancelled, &withoutAsking, &code, &text);
      if (object == nullptr) {
        if (cancelled) {
          code = kCancelled;
          answer = 0;
        } else if (FAILED(code)) {
          if (text.GetLen() > 0)
            request->AddErrorText(Std(text));
          else if (code != E_FAIL)
            request->AddErrorText(Std(QivGuiBase::GetErrorMessage(static_cast<DWORD>(code))));
          answer = -1;
        }
      } else {
        request->certificateAuth_ = RefPtr<HttpAuthentication>::Adopt(object);
        if (withoutAsking) ++request->certificateSupplied_;
      }
    }
    if (request->certificateAuth_) {
      auto* held = dynamic_cast<HttpAuthenticationClientCertificate*>(request->certificateAuth_.Get());
      std::vector<BYTE> der = held != nullptr ? held->GetCertificate() : std::vector<BYTE>();
      const unsigned char* cursor = der.data();
      X509* decoded = !der.empty() && der.size() <= 2147483647u ? d2i_X509(nullptr, &cursor, static_cast<long>(der.size()))
                                                                 : nullptr;
      EVP_PKEY* privateKey = held != nullptr ? held->GetPrivateKey() : nullptr;
      if (decoded == nullptr) {
        Trace("HttpRequestCURL::CURLopenssl_clientcertcb: Request client cert auth: convert PCCERT_CONTEXT to X509* FAILED");
        code = E_FAIL;
        answer = -1;
        EVP_PKEY_free(privateKey);
      } else if (privateKey == nullptr) {
        Trace("HttpRequestCURL::CURLopenssl_clientcertcb: No EVP_PKEY available");
        X509_free(decoded);
        answer = -1;
      } else {
        *certificate = decoded;
        *key = privateKey;
        answer = 1;
      }
      ERR_clear_error();
    }
  }
  bool timeoutSet = false;
  request->EndInteraction(began, &timeoutSet);
  if (SUCCEEDED(request->result_) && FAILED(code)) request->result_ = code;
  return answer;
}

PCCERT_CONTEXT HttpRequestCURL::CreateCertContextWithChain(X509_STORE_CTX* context, X509** leaf, HCERTSTORE* store) {
  *leaf = nullptr;
  *store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
  if (*store == nullptr) {
    Trace("HttpRequestCURL:CreateCertContextWithChain: failed creating context store");
    return nullptr;
  }
  X509* certificate = X509_STORE_CTX_get0_cert(context);
  *leaf = certificate;
  PCCERT_CONTEXT result = nullptr;
  unsigned char* der = nullptr;
  int length = certificate != nullptr ? i2d_X509(certificate, &der) : -1;
  if (length > 0) {
    CertAddEncodedCertificateToStore(*store, X509_ASN_ENCODING, der, static_cast<DWORD>(length), CERT_STORE_ADD_ALWAYS,
                                     &result);
  }
  OPENSSL_free(der);
  if (result != nullptr) {
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context);
    for (int i = 0; i < sk_X509_num(sent); ++i) {
      unsigned char* bytes = nullptr;
      int size = i2d_X509(sk_X509_value(sent, i), &bytes);
      if (size <= 0 || !CertAddEncodedCertificateToStore(*store, X509_ASN_ENCODING, bytes, static_cast<DWORD>(size),
                                                         CERT_STORE_ADD_ALWAYS, nullptr)) {
        Trace("HttpRequestCURL:CreateCertContextWithChain: failed parsing intermediate certificate");
      }
      OPENSSL_free(bytes);
    }
  }
  ERR_clear_error();
  return result;
}

int HttpRequestCURL::VerifyCert(X509_STORE_CTX* context) {
  const uint64_t began = Now();
  bool timeoutCleared = easy_ != nullptr && curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, 0L) == CURLE_OK;
  X509* leafX509 = nullptr;
  HCERTSTORE store = nullptr;
  PCCERT_CONTEXT leaf = CreateCertContextWithChain(context, &leafX509, &store);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  bool accepted = false;
  HRESULT policyError = S_OK;
  const QivGuiBase::UriReference uri(Ansi(attemptUrl_.empty() ? Std(url_) : attemptUrl_));
  std::string hostName = Std(uri.GetHost());
  if (hostName.size() > 2 && hostName.front() == '[' && hostName.back() == ']') hostName = hostName.substr(1, hostName.size() - 2);
  const std::u16string host = CertWide(hostName);
  const AnsiStr hostKey = Ansi(BuildHostPortKey(url_));
  auto setState = [&](LONG state) {
    if (!provider_ || !hostStatusSwitch_) return;
    RefPtr<HttpRequestHostStatusCache> cache = RefPtr<HttpRequestHostStatusCache>::Adopt(provider_->GetHostStatusCache());
    if (cache) cache->SetSecurityState(hostKey, state);
  };
  if (leaf != nullptr) {
    const DWORD withRevocation = CERT_CHAIN_REVOCATION_CHECK_CHAIN | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT |
                                 CERT_CHAIN_CACHE_END_CERT;
    if (!BuildChain(leaf, store, withRevocation, &chain)) {
      Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Failed creating certificate chain (with revocation check) 0x%08lX",
                                static_cast<unsigned long>(GetLastError())));
    } else if (!CheckPolicy(chain, host, &policyError)) {
      Trace("HttpRequestCURL::VerifyCert: Failed validating certificate chain (with revociation check)");
    } else if (policyError == S_OK) {
      accepted = true;
      setState(1);
    } else {
      Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Certificate validation policy state (with revocation check) failed, error 0x%08lX",
                                static_cast<unsigned long>(policyError)));
      bool again = IsRevocationOnly(policyError);
      if (!again) {
        Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Certificate validation policy state (with revocation check) failed, chain trust status 0x%08lX/0x%08lX",
                                  static_cast<unsigned long>(chain->TrustStatus.dwErrorStatus),
                                  static_cast<unsigned long>(chain->TrustStatus.dwInfoStatus)));
        again = (chain->TrustStatus.dwErrorStatus &
                 (CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION)) != 0;
      }
      if (again) {
        const HRESULT first = policyError;
        CertFreeCertificateChain(chain);
        chain = nullptr;
        if (!BuildChain(leaf, store, CERT_CHAIN_CACHE_END_CERT, &chain)) {
          Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Failed creating certificate chain (without revocation check) 0x%08lX",
                                    static_cast<unsigned long>(GetLastError())));
          policyError = S_OK;
        } else if (!CheckPolicy(chain, host, &policyError)) {
          Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Failed validating certificate chain (without revociation check) 0x%08lX",
                                    static_cast<unsigned long>(GetLastError())));
          policyError = S_OK;
        } else if (policyError != S_OK) {
          Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Certificate validation policy state (without revocation check) failed, error 0x%08lX",
                                    static_cast<unsigned long>(policyError)));
        } else {
          Trace("HttpRequestCURL::VerifyCert: Certificate validation policy state (without revocation check) succeeded");
          accepted = true;
          if (provider_ && hostStatusSwitch_) {
            if (first == CRYPT_E_NO_REVOCATION_CHECK) {
              Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Mark connection to %s as secure as revocation check failed with CRYPT_E_NO_REVOCATION_CHECK",
                                        hostKey.GetStr()));
              setState(1);
            } else {
              Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Mark connection to %s as CRL insecure", hostKey.GetStr()));
              setState(2);
            }
          }
        }
      }
    }
  }
  if (!accepted) {
    if (FAILED(policyError) && policyError != E_FAIL && chain != nullptr && leaf != nullptr) {
      AddErrorText(Std(QivGuiBase::GetErrorMessage(static_cast<DWORD>(policyError))));
      AddErrorText(DescribeChain(leaf, chain));
    } else {
      const DWORD last = GetLastError();
      if (last != 0 && HRESULT_FROM_WIN32(last) != E_FAIL) {
        AddErrorText(Std(QivGuiBase::GetErrorMessage(last)));
        if (leaf != nullptr) AddErrorText("Certificate: " + Std(CertificateDisplayName(leaf)));
      }
    }
  }
  if (leaf != nullptr) CertFreeCertificateContext(leaf);
  if (store != nullptr) CertCloseStore(store, 0);
  if (chain != nullptr) CertFreeCertificateChain(chain);
  bool timeoutSet = false;
  EndInteraction(began, &timeoutSet);
  return accepted && timeoutCleared && timeoutSet ? 1 : 0;
}

}  // namespace CXHttp
