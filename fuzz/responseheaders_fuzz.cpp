// Response header lines of any bytes, one line per "\n", as the request engine hands them to its
// reader. Every stored header has a non-empty name without a colon or surrounding blanks and a value
// without surrounding blanks, and reading its own "name: value" line again stores the same; the list
// of status lines stays bounded; an announced length reads back from its decimal text.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/common/http/request/headers/responseheaders.h"
#include "fuzz/fuzzcheck.h"

using namespace CXHttp;

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  ResponseHeaderState state;
  for (size_t at = 0; at <= input.size();) {
    size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    ParseResponseHeaderLine(state, input.data() + at, end - at);
    at = end + 1;
  }
  FUZZ_CHECK(state.statusLines.size() <= 100);
  if (state.keepAlive && state.statusLines.empty()) FUZZ_CHECK(state.headers.IsValid());
  QivGuiBase::Array<QivGuiBase::AnsiStr> keys = state.headers.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = state.headers.GetValues();
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    const std::string name(keys[static_cast<int>(i)].GetStr(), keys[static_cast<int>(i)].GetLen());
    const QivGuiBase::AnsiStr valueText = values[static_cast<int>(i)].GetStr();
    const std::string value(valueText.GetStr(), valueText.GetLen());
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find(':') == std::string::npos);
    FUZZ_CHECK(!Blank(name.front()) && !Blank(name.back()));
    if (!value.empty()) FUZZ_CHECK(!Blank(value.front()) && !Blank(value.back()));
    ResponseHeaderState again;
    const std::string line = name + ": " + value;
    ParseResponseHeaderLine(again, line.data(), line.size());
    FUZZ_CHECK(again.headers.GetKeys().GetCount() == 1);
    const QivGuiBase::AnsiStr read = again.headers.Get(keys[static_cast<int>(i)]).GetStr();
    FUZZ_CHECK(std::string(read.GetStr(), read.GetLen()) == value);
  }
  for (const std::string& line : state.statusLines) FUZZ_CHECK(!line.empty() && line.find(':') == std::string::npos);
  if (state.contentLengthKnown && state.contentLength != 0) {
    uint64_t back = 0;
    FUZZ_CHECK(ParseDecimal64(std::to_string(state.contentLength), back) && back == state.contentLength);
  }
  return 0;
}
