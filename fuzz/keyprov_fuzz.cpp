// The sidecar of a certificate's key-provider information, of any bytes. What is read back is
// written again as a text that reads back the same; control characters never reach a text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "platform/security/keyprov.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2 * QivPlatCert::kMaxSidecar) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  QivPlatCert::KeyProvInfo info;
  if (!QivPlatCert::ParseKeyProv(text, &info)) return 0;
  FUZZ_CHECK(!info.container.empty());
  for (const std::string* part : {&info.container, &info.provider}) {
    for (char c : *part) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  QivPlatCert::KeyProvInfo again;
  FUZZ_CHECK(QivPlatCert::ParseKeyProv(QivPlatCert::FormatKeyProv(info), &again));
  FUZZ_CHECK(again.container == info.container && again.provider == info.provider && again.type == info.type &&
             again.flags == info.flags && again.keySpec == info.keySpec);
  return 0;
}
