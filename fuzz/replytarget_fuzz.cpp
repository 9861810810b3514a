// The reply target of a mail merge as the web application's merge request makes it: a caller's
// window and call id are found only where the text begins with an asterisk and digits, and both are
// pieces of the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/online/wincx/opening/downloadcontext.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  const AnsiStr target(input.c_str());
  AnsiStr window, id;
  if (CX::SplitReplyTarget(target, window, id)) {
    FUZZ_CHECK(input[0] == '*');
    FUZZ_CHECK(window.GetLen() > 0);
    FUZZ_CHECK(input.compare(1, window.GetLen(), window.GetStr()) == 0);
    for (unsigned i = 0; i < window.GetLen(); ++i) FUZZ_CHECK(window[i] >= '0' && window[i] <= '9');
    FUZZ_CHECK(std::strchr(id.GetStr(), '*') == nullptr);
    FUZZ_CHECK(id.GetLen() == 0 || input.find(id.GetStr()) != std::string::npos);
  } else {
    FUZZ_CHECK(window.GetLen() == 0 && id.GetLen() == 0);
  }
  return 0;
}
