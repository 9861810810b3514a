// The text call over HTTP: one synchronous request with a text or file body, whose outcome (status,
// answer text and headers, an error number of the user-interface texts and an error text) stays in
// the object's fields for the caller to read.
#pragma once

#include "clients/common/http/request/engine/httprequest.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/kvmap.h"

namespace CX {

class HttpInvocation {
 public:
  // The connect time-out of SetStallTime.
  static constexpr DWORD kShortConnectMs = 10000;
  // The UI text "No network connection.".
  static constexpr LONG kNoNetworkText = 553;

  // Over a new request of the process-wide HTTP session; without one (no callback provider in the
  // session's slot) the request is null and every call leaves the fields as they are.
  HttpInvocation();
  // Over the given request (null allowed); takes a reference of its own.
  explicit HttpInvocation(CXHttp::HttpRequest* request);
  ~HttpInvocation();
  HttpInvocation(const HttpInvocation&) = delete;
  HttpInvocation& operator=(const HttpInvocation&) = delete;

  // Challenges answered for the proxy only, certificate rounds on, no device token, no share
  // attachment; with a user, Basic credentials.
  void Configure(const QivGuiBase::AnsiStr& user, const QivGuiBase::AnsiStr& password);
  // Fixed short time-outs in place of the provider's: 10000 ms to connect, the stall time given
  // (milliseconds) and no total limit. Nothing without a request.
  HttpInvocation& SetStallTime(DWORD stallMs);
  // Invoke without a file.
  HttpInvocation& Call(const char* url, const char* method, const char* tag);
  // Sends the file as the body when its path is not empty, else the request-body text. The tag
  // (may be null) names the call in the trace.
  HttpInvocation& Invoke(const QivGuiBase::File& file, const char* url, const char* method, const char* tag);

  // The user-interface text lookups, by number and by name; the last argument is what they give when
  // nothing is found.
  using TextByNumber = QivGuiBase::AnsiStr (*)(int32_t row, const QivGuiBase::AnsiStr& def);
  using TextByName = QivGuiBase::AnsiStr (*)(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& def);
  // The message of the call, cleaned of blanks and closing punctuation; the first that is not empty
  // of: the text of the error number (the error text its fallback); the text named by the server's
  // error id (on failure) or warning id (else); the server's error detail (on failure) or warning
  // (else), unescaped; the error text. Either lookup may be null.
  HttpInvocation& GetErrorText(QivGuiBase::AnsiStr& message, TextByNumber byNumber, TextByName byName);

  QivGuiBase::KVMap requestHeaders;
  QivGuiBase::AnsiStr requestBody;
  QivGuiBase::KVMap responseHeaders;
  QivGuiBase::AnsiStr responseText;
  // -1 for none, else the number of the user-interface text of the failure.
  LONG errorNumber = -1;
  QivGuiBase::AnsiStr errorText;
  CXHttp::HttpRequest* request = nullptr;
  HRESULT result = S_OK;
  LONG status = 0;
};

}  // namespace CX
