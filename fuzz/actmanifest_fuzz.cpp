// Assembly manifests of activation contexts: whatever the bytes, the reading stays inside them and
// a setting it finds is text of theirs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzzcheck.h"
#include "platform/kernel/manifest.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  QivPlat::IsAssemblyManifest(text);
  for (const char* name : {"dpiAware", "dpiAwareness", "assemblyIdentity"}) {
    std::string value;
    if (QivPlat::ManifestSetting(text, name, value)) FUZZ_CHECK(value.empty() || text.find(value) != std::string_view::npos);
  }
  return 0;
}
