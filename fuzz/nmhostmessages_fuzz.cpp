// The native-messaging host's coded messages from other processes: the registration of a tab and the
// desktop client's "BX-" texts (split at their bar, read as JSON, split into parts), at the main
// window and at a context window. The first byte picks the code and the window, the rest is the text.
// What the host writes for the browser is checked to stay within the browser's limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "clients/online/nmhost/host/nmhost.h"

namespace {

class CheckingLink final : public NM::NMHostBrowserLink {
 public:
  void Write(const NM::AnsiStr& text) override {
    if (text.GetLen() > NM::kMaxBrowserMessage) abort();
  }
};

NM::NMHost* Host() {
  static NM::NMHost* host = [] {
    auto* made = new NM::NMHost(new CheckingLink);
    made->CreateMainWindow();
    return made;
  }();
  return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (2u << 20)) return 0;
  static const uint32_t kCodes[] = {5000, 100, 101, 102, 103, 104, 105, 106, 109};
  const uint32_t code = kCodes[data[0] % 9];
  NM::NMHostWindowRecord record;
  record.host = Host();
  if ((data[0] / 9) % 2 == 1) record.key = NM::AnsiStr("https://a.example/|alice");
  // The text as the window reads it: up to its first zero.
  const NM::AnsiStr text(reinterpret_cast<const char*>(data + 1), static_cast<unsigned>(size - 1));
  Host()->OnCopyData(&record, code, NM::AnsiStr(text.GetStr()));
  return 0;
}
