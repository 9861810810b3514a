// The response head of a document request as the server sends it: the well-known headers and the
// document result made from them, whose reply members stay one JSON object member list.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/online/wincx/transfers/httpstream.h"
#include "clients/online/wincx/transfers/responsehead.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  CX::WellknownResponseHeaders headers;
  headers.InitFromResponse(nullptr, AnsiStr(input.c_str()));
  // The error flag is the status line's; only 300 and above derive an error text.
  if (headers.status < 300) FUZZ_CHECK(headers.errorText.GetLen() == 0);
  if (headers.status >= 300) FUZZ_CHECK(headers.errorText.GetLen() > 0);
  CX::DocResult result;
  result.SetFromResponse(S_OK, headers, AnsiStr("file"));
  FUZZ_CHECK(FAILED(result.result) == (headers.status >= 300));
  AnsiStr json("{ \"_\":\"CB\"");
  result.WriteFinalJson(json);
  json += "}";
  FUZZ_CHECK(std::strstr(json.GetStr(), "\"final\":true}") != nullptr);
  // A block merged with itself keeps its number of lines, each ended by CR LF.
  const AnsiStr merged = CX::MergeRequestHeaders(AnsiStr(input.c_str()), AnsiStr(input.c_str()));
  size_t lines = 0;
  for (size_t at = 0; at < input.size();) {
    size_t end = input.find("\r\n", at);
    if (end == std::string::npos) end = input.size();
    if (end > at) ++lines;
    at = end + 2;
  }
  size_t ends = 0;
  for (const char* p = std::strstr(merged.GetStr(), "\r\n"); p != nullptr; p = std::strstr(p + 2, "\r\n")) ++ends;
  FUZZ_CHECK(ends >= lines);
  return 0;
}
