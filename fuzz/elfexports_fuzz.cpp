// The export lookup and the needed libraries of a library's file: whatever the bytes, they read only
// inside them, and a name they report is in them, ended by a zero byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "platform/kernel/elfexports.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte gives the length of the name looked for, taken from the bytes after it.
  if (size == 0) return 0;
  const size_t length = data[0] % 16;
  if (size < 1 + length) return 0;
  // Names reach the lookup as C strings (GetProcAddress): one ends at its first zero byte.
  std::string name(reinterpret_cast<const char*>(data + 1), length);
  name.resize(strlen(name.c_str()));
  const uint8_t* image = data + 1 + length;
  const size_t imageSize = size - 1 - length;
  const QivPlat::ElfLookup result = QivPlat::FindElfExport(image, imageSize, name);
  if (result == QivPlat::ElfLookup::Found) {
    bool present = false;
    for (size_t i = 0; !present && i + name.size() < imageSize; ++i)
      present = memcmp(image + i, name.data(), name.size()) == 0 && image[i + name.size()] == 0;
    FUZZ_CHECK(present);
  }
  std::vector<std::string> needed;
  std::string searchPath;
  if (QivPlat::ReadElfNeeded(image, imageSize, needed, searchPath)) {
    FUZZ_CHECK(needed.size() <= QivPlat::kMaxElfNeeded);
    for (const std::string& library : needed) {
      bool present = false;
      for (size_t i = 0; !present && i + library.size() < imageSize; ++i)
        present = memcmp(image + i, library.data(), library.size()) == 0 && image[i + library.size()] == 0;
      FUZZ_CHECK(present);
    }
  }
  return 0;
}
