// The cache file reader on any file: Open ends without a fault, refuses only an empty file, and gives
// the file's bytes unscrambled with the key; scrambling them again gives the file back.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/files/cachefile.h"

using namespace QivGuiBase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzz::Bytes bytes(data, size);
  const uint32_t key = bytes.U32();
  const size_t skip = size < 4 ? size : 4;
  data += skip;
  size -= skip;
  static const std::string path = "/tmp/qiv_cachefile_fuzz_" + std::to_string(getpid());
  FILE* f = fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  if (size > 0) FUZZ_CHECK(fwrite(data, 1, size, f) == size);
  fclose(f);
  CacheFile cache(key);
  const bool opened = cache.Open(File(path.c_str()));
  FUZZ_CHECK(opened == (size != 0));
  if (opened) {
    MemoryFile& file = cache.GetFile();
    FUZZ_CHECK(file.GetCapacity() == size);
    std::vector<uint8_t> again(size);
    CacheEncryption(key).Encrypt(again.data(), file.GetPtr(), size);
    FUZZ_CHECK(memcmp(again.data(), data, size) == 0);
    FUZZ_CHECK(cache.Close());
  }
  return 0;
}
