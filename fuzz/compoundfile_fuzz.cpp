// The class of a compound file: whatever the bytes, the reader stays inside the file, and a class it
// reports is the one in a root entry that lies wholly inside the file where the header points.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "platform/com/compoundfile.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("compoundfile_fuzz", 0);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  GUID clsid{};
  if (!QivPlatInternal::ReadRootClass("/proc/self/fd/" + std::to_string(fd), clsid)) return 0;
  FUZZ_CHECK(size >= 512);
  const unsigned shift = data[0x1E];
  const uint64_t sector = static_cast<uint64_t>(data[0x30]) | static_cast<uint64_t>(data[0x31]) << 8 |
                          static_cast<uint64_t>(data[0x32]) << 16 | static_cast<uint64_t>(data[0x33]) << 24;
  const uint64_t offset = (sector + 1) << shift;
  FUZZ_CHECK(offset + 128 <= size);
  FUZZ_CHECK(data[offset + 66] == 5);
  unsigned char stored[16];
  memcpy(stored, data + offset + 80, 16);
  FUZZ_CHECK(clsid.Data1 == (static_cast<uint32_t>(stored[0]) | static_cast<uint32_t>(stored[1]) << 8 |
                             static_cast<uint32_t>(stored[2]) << 16 | static_cast<uint32_t>(stored[3]) << 24));
  FUZZ_CHECK(memcmp(clsid.Data4, stored + 8, 8) == 0);
  return 0;
}
