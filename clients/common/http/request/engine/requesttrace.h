// The texts a request leaves in the trace and in its event log: the request and response lines with
// cookie, token and credential values reduced to their lengths, and the event ring's lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clients/common/http/request/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/kvmap.h"

namespace CXHttp {

// "[", the byte count of value, " characters]".
CXHTTPREQUEST_API std::string MaskLength(const std::string& value);
// Every member of a Cookie request header as its name and "=" with the length of its value.
CXHTTPREQUEST_API std::string MaskCookie(const std::string& value);
// The value of a Set-Cookie answer as its length; the attributes after it stay readable.
CXHTTPREQUEST_API std::string MaskSetCookie(const std::string& value);
// The URL as the trace shows it: the value of every "bindtoken" query argument (a one-time secret)
// as its length.
CXHTTPREQUEST_API std::string MaskUrl(const std::string& url);
// The value of a request header as the trace shows it.
CXHTTPREQUEST_API std::string MaskRequestHeader(const std::string& name, const std::string& value);

// Trace mode 1: short lines; 2: with headers; any other: none.
CXHTTPREQUEST_API std::vector<std::string> RequestTraceLines(long mode, const std::string& method,
                                                             const std::string& url,
                                                             const QivGuiBase::KVMap& sentHeaders,
                                                             uint64_t contentLength);
CXHTTPREQUEST_API std::vector<std::string> ResponseTraceLines(long mode, long status, const std::string& errorText,
                                                              const QivGuiBase::KVMap& responseHeaders);
// downloaded and expected may be null when libcurl or the answer gave none.
CXHTTPREQUEST_API std::vector<std::string> FinalTraceLines(long mode, long status, const std::string& errorText,
                                                           uint64_t received, const uint64_t* downloaded,
                                                           const uint64_t* expected);

// The event ring of a request: the oldest entry is the one written next once it wrapped.
struct CXHTTPREQUEST_API HttpRequestEventRing {
  static constexpr unsigned kEntries = 64;
  static constexpr unsigned kTextBytes = 100;
  struct Entry {
    uint64_t ms;
    uint64_t length;  // 0: empty
    char text[kTextBytes];
  };
  uint64_t next = 0;
  Entry entries[kEntries] = {};

  void Clear();
  // Keeps at most the first 100 bytes.
  void Add(uint64_t ms, const char* text, size_t length);
  // Oldest first: the gap to the entry before when above 10 ms, right-aligned in six "_", then "__"
  // and the trimmed text; texts that mention "cookie" give no line.
  std::vector<QivGuiBase::AnsiStr> Lines() const;
};

}  // namespace CXHttp
