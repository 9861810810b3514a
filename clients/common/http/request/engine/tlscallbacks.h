// The certificate work the request engine's TLS callbacks (tlscallbacks.cpp) call on: the certificate
// area lends it when the library loads (certs/tlshook.cpp), so that the engine needs nothing of the
// areas above it. Without it no client certificate is offered and no server chain is accepted.
#pragma once

#include <openssl/types.h>

#include <string>
#include <vector>

#include "clients/common/http/request/auth/authpool.h"
#include "clients/common/http/request/export.h"
#include "plat/types.h"

namespace CXHttp {

// What the judgement of a server's chain tells the request.
struct HttpServerChainVerdict {
  bool accepted = false;
  // What the host status cache learns of the host: 0 nothing, 1 secure, 2 secure but its revocation
  // unchecked.
  LONG hostState = 0;
  // For the request's error text, in order.
  std::vector<std::string> errorTexts;
};

struct HttpRequestTlsHooks {
  // The chosen client-certificate object as the certificate and key OpenSSL gets (new references):
  // 1 with both, -1 when the object holds none that can be used (code E_FAIL when the certificate
  // cannot be decoded).
  int (*offerClientCertificate)(HttpAuthentication* object, X509** certificate, EVP_PKEY** key, HRESULT* code);
  // Judges the chain the server sent for the host (without brackets) with the platform's chain engine
  // and SSL policy, revocation checked over the whole chain and, where only revocation failed, again
  // without it. hostKey and marksHost (the request records the host's state) go into its traces.
  void (*judgeServerChain)(X509_STORE_CTX* context, const std::string& hostName, const std::string& hostKey,
                           bool marksHost, HttpServerChainVerdict* verdict);
};

// The hooks stay the caller's and must outlive every request; null takes them back.
CXHTTPREQUEST_API void LendTlsHooks(const HttpRequestTlsHooks* hooks);

}  // namespace CXHttp
