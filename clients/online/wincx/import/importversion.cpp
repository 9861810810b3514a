// The process-wide server version of the import: the four parts packed into one atomic word, so that
// a session being made and a preparation reading it never see a mix of two versions.
#include "clients/online/wincx/import/importversion.h"

#include <atomic>
#include <cstdint>

namespace CX {

namespace {
std::atomic<uint64_t> g_importServerVersion{0};
}  // namespace

void SetImportServerVersion(const ServerVersion& version) {
  uint64_t packed = 0;
  for (uint16_t part : version.part) packed = (packed << 16) | part;
  g_importServerVersion.store(packed, std::memory_order_release);
}

ServerVersion GetImportServerVersion() {
  uint64_t packed = g_importServerVersion.load(std::memory_order_acquire);
  ServerVersion version;
  for (int i = 3; i >= 0; --i) {
    version.part[i] = static_cast<uint16_t>(packed & 0xFFFF);
    packed >>= 16;
  }
  return version;
}

}  // namespace CX
