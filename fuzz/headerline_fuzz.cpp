// Response header lines and debug blocks of any bytes, as libcurl hands them over from the wire. A
// field has a non-empty name without a colon or surrounding blanks and a value without surrounding
// blanks; the trace text of a header block never holds the value of a secret header line.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/oss/httpclient/curl/headerline.h"

using namespace QivOssHttpCli;

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  QivGuiBase::AnsiStr name, value;
  HeaderLineKind kind = SplitHeaderLine(text, size, name, value);
  if (kind == HeaderLineField) {
    FUZZ_CHECK(name.GetLen() > 0);
    FUZZ_CHECK(std::strchr(name.GetStr(), ':') == nullptr);
    FUZZ_CHECK(!Blank(name.GetStr()[0]) && !Blank(name.GetStr()[name.GetLen() - 1]));
    if (value.GetLen() > 0) FUZZ_CHECK(!Blank(value.GetStr()[0]) && !Blank(value.GetStr()[value.GetLen() - 1]));
  } else {
    FUZZ_CHECK(name.GetLen() == 0 && value.GetLen() == 0);
  }
  if (kind == HeaderLineStatus) FUZZ_CHECK(size >= 5 && std::memcmp(text, "HTTP/", 5) == 0);

  // A secret header after any block: its value (a marker the input does not hold) must not show in
  // the trace.
  const std::string input(text, size);
  const char* const marker = "c2VjcmV0TWFyaw==";
  if (input.find(marker) != std::string::npos) return 0;
  const std::string block = input + "\r\nAuthorization: Basic " + marker + "\r\n";
  for (int traceKind = 0; traceKind <= 6; ++traceKind) {
    QivGuiBase::AnsiStr shown = MaskedTraceText(traceKind, block.data(), block.size());
    FUZZ_CHECK(std::strstr(shown.GetStr(), marker) == nullptr);
  }
  return 0;
}
