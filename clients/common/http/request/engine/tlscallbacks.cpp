// The TLS-context hook of every transfer and its two callbacks: the client certificate comes from the
// provider, the server's chain is judged by what the certificate area lends (tlscallbacks.h); the
// time spent in either moves the connect time-out on.
#include "clients/common/http/request/engine/tlscallbacks.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <string>
#include <vector>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/session/session.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/values/uri.h"

namespace CXHttp {

namespace {

constexpr HRESULT kCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

// Constant-initialised, so the lending at load cannot be undone by this file's own start.
constinit std::atomic<const HttpRequestTlsHooks*> g_hooks{nullptr};

void Trace(const char* text) { QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, text); }
std::string Std(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
AnsiStr Ansi(const std::string& text) { return AnsiStr(text.c_str(), static_cast<unsigned>(text.size())); }

const HttpRequestTlsHooks* Hooks() { return g_hooks.load(std::memory_order_acquire); }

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

}  // namespace

void LendTlsHooks(const HttpRequestTlsHooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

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
  if (request->certificateAuth_ && request->certificateAuth_->NeedsLegacyTls()) {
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
      const HttpRequestTlsHooks* hooks = Hooks();
      if (hooks != nullptr) {
        answer = hooks->offerClientCertificate(request->certificateAuth_.Get(), certificate, key, &code);
      } else {
        Trace("HttpRequestCURL::CURLopenssl_clientcertcb: No certificate work lent, no client certificate offered");
        code = E_FAIL;
        answer = -1;
      }
    }
  }
  bool timeoutSet = false;
  request->EndInteraction(began, &timeoutSet);
  if (SUCCEEDED(request->result_) && FAILED(code)) request->result_ = code;
  return answer;
}

int HttpRequestCURL::VerifyCert(X509_STORE_CTX* context) {
  const uint64_t began = Now();
  bool timeoutCleared = easy_ != nullptr && curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, 0L) == CURLE_OK;
  const QivGuiBase::UriReference uri(Ansi(attemptUrl_.empty() ? Std(url_) : attemptUrl_));
  std::string hostName = Std(uri.GetHost());
  if (hostName.size() > 2 && hostName.front() == '[' && hostName.back() == ']') hostName = hostName.substr(1, hostName.size() - 2);
  const AnsiStr hostKey = Ansi(BuildHostPortKey(url_));
  const bool marksHost = provider_ && hostStatusSwitch_;
  HttpServerChainVerdict verdict;
  const HttpRequestTlsHooks* hooks = Hooks();
  if (hooks != nullptr) {
    hooks->judgeServerChain(context, hostName, Std(hostKey), marksHost, &verdict);
  } else {
    Trace("HttpRequestCURL::VerifyCert: No certificate work lent, the server certificate is not accepted");
  }
  if (marksHost && verdict.hostState != 0) {
    RefPtr<HttpRequestHostStatusCache> cache = RefPtr<HttpRequestHostStatusCache>::Adopt(provider_->GetHostStatusCache());
    if (cache) cache->SetSecurityState(hostKey, verdict.hostState);
  }
  for (const std::string& text : verdict.errorTexts) AddErrorText(text);
  bool timeoutSet = false;
  EndInteraction(began, &timeoutSet);
  return verdict.accepted && timeoutCleared && timeoutSet ? 1 : 0;
}

}  // namespace CXHttp
