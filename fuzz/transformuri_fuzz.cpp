// A base address and a query of outside origin rebuilt into a server address: whatever the input,
// the result is empty or starts with the base's scheme and "://", carries no fragment, and every
// used record has become a drop.
#include <cstdint>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/source/combind/serveruris.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text)
    if (c == 0) c = '/';
  const size_t split = text.find('|');
  const std::string base = text.substr(0, split);
  const std::string extra = split == std::string::npos ? std::string() : text.substr(split + 1);
  const QivGuiBase::UriReference uri{QivGuiBase::AnsiStr(base.c_str())};
  QivTP::UriArgTransfer records[] = {{0, "ax", "5"}, {1, "old", "new"}, {2, "a", "b"}, {7, "x", "y"}};
  const QivGuiBase::AnsiStr made = QivTP::TransformUri(uri, nullptr, 0, "/login/bind", records, 4, extra.c_str());
  const std::string result = made.GetStr();
  if (!result.empty()) {
    const std::string scheme = uri.GetScheme().GetStr();
    FUZZ_CHECK(result.compare(0, scheme.size() + 3, scheme + "://") == 0);
    // Slices and arguments are escaped again, so a "#" can only come from the base's authority.
    FUZZ_CHECK(result.find('#') == std::string::npos ||
               std::string(uri.GetAuthority().GetStr()).find('#') != std::string::npos);
  }
  FUZZ_CHECK(records[1].mode == 1 || records[1].mode == 2);
  FUZZ_CHECK(records[3].mode == 7);
  return 0;
}
