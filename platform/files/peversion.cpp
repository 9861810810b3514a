// PE version resources: DOS header, PE headers, the resource directory of the data directories, and
// the root of the VS_VERSIONINFO block.
#include "files/peversion.h"

#include <cstdint>
#include <cstring>

namespace QivPlat {
namespace {

// Finds the version resource in the raw bytes of a PE image and the fixed version data inside it,
// working on offsets into the caller's buffer and keeping no state. FindPeVersionResource starts
// with FindPeHeader, turns the resource directory's address into a file offset with MapRva and
// steps down the tree with FindEntry. The offset and length it yields delimit the block that
// FindFixedFileInfo takes. Ranges are checked, mostly through Fits, before they are read, so a new
// read needs its check first.
constexpr uint32_t kVersionType = 16;  // RT_VERSION
constexpr uint32_t kFixedSignature = 0xFEEF04BDu;
constexpr size_t kFixedSize = 52;

// The length is compared with what remains after offset, because adding the two could wrap. For
// size 100 and offset 90, a length of 10 fits and 20 does not.
bool Fits(size_t size, size_t offset, size_t length) { return offset <= size && length <= size - offset; }

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Bytes are widened to unsigned before the shift, since a top byte of 0x80 or more shifted by 24
// as int would overflow.
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

struct Section {
  uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// The file offset of a relative virtual address that lies, with length bytes, in one section's raw
// data.
bool MapRva(const unsigned char* data, size_t size, size_t sectionTable, unsigned sections, uint32_t rva,
            size_t length, size_t& offset) {
  for (unsigned i = 0; i < sections; ++i) {
    const unsigned char* s = data + sectionTable + static_cast<size_t>(i) * 40;
    Section section{U32(s + 12), U32(s + 8), U32(s + 20), U32(s + 16)};
    // The smaller of the two sizes bounds the lookup, except that a virtual size of 0 leaves the
    // raw size. With address 0x3000, virtual size 0x250, raw size 0x400 and raw offset 0x1200,
    // address 0x3010 maps to 0x1210.
    const uint32_t span = section.virtualSize != 0 && section.virtualSize < section.rawSize ? section.virtualSize
                                                                                            : section.rawSize;
    if (rva < section.virtualAddress || rva - section.virtualAddress >= span) continue;
    const size_t within = rva - section.virtualAddress;
    if (length > span - within) return false;
    const size_t at = static_cast<size_t>(section.rawOffset) + within;
    if (!Fits(size, at, length)) return false;
    offset = at;
    return true;
  }
  return false;
}

// One level of the resource tree: the entry with the id wanted (any when wanted is 0, the first one
// then), giving the offset word of the entry (relative to the resource section's start).
bool FindEntry(const unsigned char* data, size_t size, size_t root, size_t rootLength, uint32_t directory,
               uint32_t wanted, uint32_t& target) {
  if (!Fits(rootLength, directory, 16)) return false;
  const unsigned char* head = data + root + directory;
  const unsigned named = U16(head + 12), ids = U16(head + 14);
  const size_t count = static_cast<size_t>(named) + ids;
  if (!Fits(rootLength, directory + 16, count * 8)) return false;
  (void)size;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* entry = head + 16 + i * 8;
    const uint32_t name = U32(entry);
    // The high bit marks an entry named by a string, whose low bits must not be taken for an id.
    const bool isId = (name & 0x80000000u) == 0;
    if (wanted == 0 || (isId && name == wanted)) {
      target = U32(entry + 4);
      return true;
    }
  }
  return false;
}

}  // namespace

bool FindPeHeader(const unsigned char* data, size_t size, size_t& pe) {
  if (data == nullptr || size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  pe = U32(data + 0x3C);
  return Fits(size, pe, 24) && memcmp(data + pe, "PE\0\0", 4) == 0;
}

unsigned PeMachine(const unsigned char* data, size_t pe) { return U16(data + pe + 4); }

bool FindPeVersionResource(const unsigned char* data, size_t size, size_t& offset, size_t& length) {
  size_t pe = 0;
  if (!FindPeHeader(data, size, pe)) return false;
  const unsigned sections = U16(data + pe + 6);
  const size_t optionalSize = U16(data + pe + 20);
  const size_t optional = pe + 24;
  if (!Fits(size, optional, optionalSize) || optionalSize < 2) return false;
  const uint16_t magic = U16(data + optional);
  size_t directories;
  if (magic == 0x10B) {
    // Offset of the data directories in the 32-bit optional header; the 64-bit one has them 16
    // bytes later. The word just before them counts the directories.
    directories = 96;
  } else if (magic == 0x20B) {
    directories = 112;
  } else {
    return false;
  }
  if (optionalSize < directories + 4) return false;
  const uint32_t directoryCount = U32(data + optional + directories - 4);
  if (directoryCount < 3 || optionalSize < directories + 3 * 8) return false;
  // The resource directory is entry 2, at 2 * 8 = 16 bytes into the table, hence the demand for
  // three entries.
  const uint32_t resourceRva = U32(data + optional + directories + 16);
  const uint32_t resourceSize = U32(data + optional + directories + 20);
  const size_t sectionTable = optional + optionalSize;
  if (sections == 0 || !Fits(size, sectionTable, static_cast<size_t>(sections) * 40)) return false;
  if (resourceRva == 0 || resourceSize < 16) return false;
  size_t root = 0;
  if (!MapRva(data, size, sectionTable, sections, resourceRva, resourceSize, root)) return false;

  // Type, then name, then language; each level's entry must point at a further directory but the last.
  uint32_t target = 0;
  // The high bit of a target says that it leads to a further directory; it is masked off to get
  // the offset.
  if (!FindEntry(data, size, root, resourceSize, 0, kVersionType, target) || !(target & 0x80000000u)) return false;
  uint32_t byName = 0;
  if (!FindEntry(data, size, root, resourceSize, target & 0x7FFFFFFFu, 0, byName) || !(byName & 0x80000000u))
    return false;
  uint32_t byLanguage = 0;
  if (!FindEntry(data, size, root, resourceSize, byName & 0x7FFFFFFFu, 0, byLanguage) || (byLanguage & 0x80000000u))
    return false;
  if (!Fits(resourceSize, byLanguage, 16)) return false;
  const unsigned char* dataEntry = data + root + byLanguage;
  const uint32_t rva = U32(dataEntry), bytes = U32(dataEntry + 4);
  if (bytes == 0) return false;
  size_t at = 0;
  // The data entry holds an image address, not an offset from the resource root, so it goes
  // through the section table again.
  if (!MapRva(data, size, sectionTable, sections, rva, bytes, at)) return false;
  offset = at;
  length = bytes;
  return true;
}

bool FindFixedFileInfo(const unsigned char* block, size_t size, size_t& offset) {
  if (block == nullptr || size < 6) return false;
  const size_t total = U16(block);
  const size_t valueLength = U16(block + 2);
  if (total > size || total < 6 || valueLength < kFixedSize) return false;
  static const char16_t kKey[] = u"VS_VERSION_INFO";
  const size_t keyBytes = sizeof kKey;  // with its terminator
  if (!Fits(total, 6, keyBytes)) return false;
  for (size_t i = 0; i < keyBytes / 2; ++i)
    if (U16(block + 6 + i * 2) != kKey[i]) return false;
  // The value starts at the next multiple of 4 after the key: 6 + 32 + 3 = 41 rounds down to 40,
  // so total must be at least 92.
  const size_t value = (6 + keyBytes + 3) & ~static_cast<size_t>(3);
  if (!Fits(total, value, kFixedSize) || U32(block + value) != kFixedSignature) return false;
  offset = value;
  return true;
}

}  // namespace QivPlat
