// The header and root entry of compound files. Every number read from the file is checked before it
// is used as an offset, so a damaged or hostile file reads as no compound file.
#include "com/compoundfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QivPlatInternal {

namespace {

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr size_t kHeaderSize = 512;
constexpr size_t kEntrySize = 128;
// Sector numbers from here up are markers (end of chain, free, FAT, DIFAT), never places in the file.
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFAu;
constexpr unsigned char kRootEntryType = 5;

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
  unsigned char* target = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, target + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

bool ReadCompoundHeader(int fd, uint64_t fileSize, CompoundHeader& header) {
  if (fileSize < kHeaderSize) return false;
  unsigned char bytes[kHeaderSize];
  if (!ReadAt(fd, bytes, sizeof bytes, 0)) return false;
  if (memcmp(bytes, kSignature, sizeof kSignature) != 0) return false;
  if (Le16(bytes + 0x1C) != 0xFFFE) return false;  // little-endian byte order mark
  const uint16_t major = Le16(bytes + 0x1A);
  const uint16_t shift = Le16(bytes + 0x1E);
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return false;
  const uint32_t directory = Le32(bytes + 0x30);
  if (directory >= kMaxRegularSector) return false;
  header.majorVersion = major;
  header.sectorShift = shift;
  header.firstDirectorySector = directory;
  return true;
}

bool ReadRootClass(const std::string& hostPath, GUID& clsid) {
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = false;
  struct stat info {};
  CompoundHeader header;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      ReadCompoundHeader(fd, static_cast<uint64_t>(info.st_size), header)) {
    // Sector n starts after the header sector: (n + 1) sectors in. 64-bit arithmetic cannot wrap for
    // a 32-bit sector number and a shift of at most 12.
    const uint64_t offset = (static_cast<uint64_t>(header.firstDirectorySector) + 1) << header.sectorShift;
    unsigned char entry[kEntrySize];
    if (offset + kEntrySize <= static_cast<uint64_t>(info.st_size) && ReadAt(fd, entry, sizeof entry, offset) &&
        entry[66] == kRootEntryType) {
      const unsigned char* c = entry + 80;
      clsid.Data1 = Le32(c);
      clsid.Data2 = Le16(c + 4);
      clsid.Data3 = Le16(c + 6);
      memcpy(clsid.Data4, c + 8, 8);
      ok = true;
    }
  }
  close(fd);
  return ok;
}

}  // namespace QivPlatInternal
