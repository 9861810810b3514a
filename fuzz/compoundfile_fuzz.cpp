// Compound files: whatever the bytes, the readers stay inside the file and end. The class reader
// reports only the class of a root entry that lies wholly inside the file where the header points;
// a file the full reader takes is written back, and the copy reads as the same tree.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "platform/com/compoundfile.cpp"

namespace {

void CheckRootClass(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("compoundfile_fuzz", 0);
  if (fd < 0) return;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return;
  GUID clsid{};
  if (!QivPlatInternal::ReadRootClass("/proc/self/fd/" + std::to_string(fd), clsid)) return;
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
}

bool SameTree(const QivPlatInternal::CompoundNode& a, const QivPlatInternal::CompoundNode& b) {
  if (a.storage != b.storage || a.children.size() != b.children.size() || a.data != b.data) return false;
  if (a.storage && (a.clsid != b.clsid || a.stateBits != b.stateBits)) return false;
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (a.children[i]->name != b.children[i]->name || !SameTree(*a.children[i], *b.children[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckRootClass(data, size);
  std::shared_ptr<QivPlatInternal::CompoundNode> root;
  uint16_t version = 0;
  if (QivPlatInternal::ParseCompoundFile(data, size, root, version) != S_OK) return 0;
  FUZZ_CHECK(version == 3 || version == 4);
  std::vector<unsigned char> copy;
  // A tree with names the format cannot sort apart (empty or equal ones) is not written.
  if (!QivPlatInternal::WriteCompoundFile(*root, version, copy)) return 0;
  std::shared_ptr<QivPlatInternal::CompoundNode> again;
  uint16_t againVersion = 0;
  FUZZ_CHECK(QivPlatInternal::ParseCompoundFile(copy.data(), copy.size(), again, againVersion) == S_OK);
  FUZZ_CHECK(againVersion == version);
  FUZZ_CHECK(SameTree(*root, *again));
  return 0;
}
