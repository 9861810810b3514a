// A mail-merge data source URL as the web application sends it: the unescaped "NAME" of its query
// is never longer than the URL and unescaping never grows a text.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/online/wincx/opening/datasource.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  const AnsiStr uri(input.c_str());
  FUZZ_CHECK(CX::UrlUnescape(uri).GetLen() <= uri.GetLen());
  AnsiStr name;
  if (CX::FindDatasourceName(uri, name)) {
    FUZZ_CHECK(name.GetLen() != 0 || std::strchr(uri.GetStr(), '?') != nullptr);
    FUZZ_CHECK(name.GetLen() <= uri.GetLen());
  }
  return 0;
}
