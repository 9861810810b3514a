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
  // Header blocks merged with themselves stay as they are, line for line.
  const AnsiStr merged = CX::MergeRequestHeaders(AnsiStr(input.c_str()), AnsiStr(input.c_str()));
  FUZZ_CHECK(merged.GetLen() <= input.size() * 2 + 2);
  return 0;
}
