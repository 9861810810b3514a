// The reading of response header lines as libcurl hands them over: status lines, the header map in
// arrival order, the announced body length and whether the connection stays open. Authentication
// challenges are kept as plain headers here; their reading comes with the credential code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clients/common/http/request/export.h"
#include "qiv/gui/base/values/kvmap.h"

namespace CXHttp {

// What the lines of one attempt told so far.
struct CXHTTPREQUEST_API ResponseHeaderState {
  std::vector<std::string> statusLines;  // trimmed, in arrival order
  unsigned statusCode = 0;               // of the last status line, 0 when it did not parse
  QivGuiBase::KVMap headers;             // name as received -> value; a later line replaces
  uint64_t contentLength = 0;
  bool contentLengthKnown = false;
  bool keepAlive = false;
  bool keepAliveSeen = false;  // some status line of the request allowed keep-alive
  bool continueSeen = false;   // a "100" status line arrived
  bool sessionBasedAuthentication = false;

  void Clear();
};

// One complete line (continuations already joined); empty lines are ignored.
CXHTTPREQUEST_API void ParseResponseHeaderLine(ResponseHeaderState& state, const char* line, size_t length);

// A decimal number of at most 20 digits that fits 64 bits, nothing else around it but white space.
CXHTTPREQUEST_API bool ParseDecimal64(const std::string& text, uint64_t& value);

}  // namespace CXHttp
