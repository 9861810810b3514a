// The resource section of a module, read from bytes that may come from any file: every header and
// directory entry is checked against the bytes before it is used.
#include "kernel/ressection.h"

#include <elf.h>

#include <cstring>

namespace QivPlat {
namespace {

// The offset is compared first, so the subtraction can't wrap: at offset 98 of 100 bytes, a 4-byte
// value is refused because only 2 remain. Copying instead of casting allows any alignment.
template <class T>
bool Read(const unsigned char* data, size_t size, unsigned long long offset, T& out) {
  if (offset > size || sizeof(T) > size - offset) return false;
  memcpy(&out, data + offset, sizeof(T));
  return true;
}

// Builds the number byte by byte, so neither alignment nor the host's byte order matters. The
// caller must have checked that four bytes are there.
uint32_t Word(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Works inward: the file header, the bounds of the section table, the name table, then each
// section. offset and length are written only on success.
bool FindResourceSection(const unsigned char* file, size_t size, size_t& offset, size_t& length) {
  Elf64_Ehdr header;
  if (!Read(file, size, 0, header)) return false;
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr)) {
    return false;
  }
  if (header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum) return false;
  // Written as a subtraction because e_shoff comes from the file and a sum with it could wrap.
  if (header.e_shoff > size || static_cast<unsigned long long>(header.e_shnum) * sizeof(Elf64_Shdr) > size - header.e_shoff)
    return false;
  Elf64_Shdr names;
  if (!Read(file, size, header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr), names)) return false;
  if (names.sh_type != SHT_STRTAB || names.sh_offset > size || names.sh_size > size - names.sh_offset) return false;
  // Comparing the zero byte too keeps a longer name that merely begins with ".qivrsrc" from
  // matching.
  const size_t wanted = sizeof(kResourceSectionName);  // with its zero byte
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section;
    if (!Read(file, size, header.e_shoff + i * sizeof(Elf64_Shdr), section)) return false;
    if (section.sh_name >= names.sh_size || names.sh_size - section.sh_name < wanted) continue;
    if (memcmp(file + names.sh_offset + section.sh_name, kResourceSectionName, wanted) != 0) continue;
    // The first section of this name decides; if it is unfit, the search ends instead of trying
    // another.
    if (section.sh_type != SHT_PROGBITS || section.sh_offset > size || section.sh_size > size - section.sh_offset)
      return false;
    offset = static_cast<size_t>(section.sh_offset);
    length = static_cast<size_t>(section.sh_size);
    return true;
  }
  return false;
}

bool FindSectionResource(const unsigned char* section, size_t size, uint32_t type, uint32_t id, size_t& offset,
                         uint32_t& length, bool& damaged) {
  // Set first, so every early return reports damage; it is cleared only after all entries have
  // passed. offset and length may be written before a later entry fails, so use them only on true.
  damaged = true;
  if (size < kResourceHeaderSize || memcmp(section, kResourceMagic, sizeof(kResourceMagic)) != 0) return false;
  const uint32_t count = Word(section + 8);
  // Dividing avoids an overflowing product: 76 bytes leave room for (76 - 16) / 20 = 3 entries.
  if (count > kResourceEntryLimit || count > (size - kResourceHeaderSize) / kResourceEntrySize) return false;
  const size_t directoryEnd = kResourceHeaderSize + static_cast<size_t>(count) * kResourceEntrySize;
  // The whole directory is checked, so a damaged entry is found whichever entry is asked for.
  bool found = false;
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* entry = section + kResourceHeaderSize + static_cast<size_t>(i) * kResourceEntrySize;
    const uint32_t entryOffset = Word(entry + 12);
    const uint32_t entrySize = Word(entry + 16);
    // Resource bytes may not overlap the directory, which ends at 56 for two entries. An empty
    // resource may lie exactly at the section's end.
    if (entryOffset < directoryEnd || entryOffset > size || entrySize > size - entryOffset) return false;
    // The first match wins among duplicates; the language word isn't compared.
    if (!found && Word(entry) == type && Word(entry + 4) == id) {
      found = true;
      offset = entryOffset;
      length = entrySize;
    }
  }
  damaged = false;
  return found;
}

// Only the way to the message is checked, so damage in later blocks goes unnoticed, unlike in
// FindSectionResource.
bool FindMessageEntry(const unsigned char* table, size_t size, uint32_t id, size_t& offset, size_t& length,
                      bool& unicode, bool& damaged) {
  damaged = true;
  if (size < 4) return false;
  const uint32_t blocks = Word(table);
  if (blocks > (size - 4) / 12) return false;
  for (uint32_t b = 0; b < blocks; ++b) {
    const unsigned char* block = table + 4 + static_cast<size_t>(b) * 12;
    const uint32_t low = Word(block), high = Word(block + 4);
    size_t at = Word(block + 8);
    // With the range in order and id inside it, the walk below must reach id or fail a check.
    if (low > high) return false;
    if (id < low || id > high) continue;
    // The entries of the block come one after another; walk to the one wanted.
    for (uint32_t current = low;; ++current) {
      if (at > size || size - at < 4) return false;
      const size_t entryLength = static_cast<size_t>(table[at]) | static_cast<size_t>(table[at + 1]) << 8;
      const unsigned flags = static_cast<unsigned>(table[at + 2]) | static_cast<unsigned>(table[at + 3]) << 8;
      // The length includes the entry's own four header bytes. A smaller one is refused, which
      // also makes each step move forward.
      if (entryLength < 4 || entryLength > size - at) return false;
      if (current == id) {
        unicode = (flags & 1) != 0;
        offset = at + 4;
        // The text ends at its first zero unit or with the entry. For UTF-16 an odd last byte is
        // left out: a room of 5 gives at most 4.
        const size_t room = entryLength - 4;
        size_t n = 0;
        if (unicode) {
          while (n + 1 < room && (table[offset + n] != 0 || table[offset + n + 1] != 0)) n += 2;
        } else {
          while (n < room && table[offset + n] != 0) ++n;
        }
        length = n;
        damaged = false;
        return true;
      }
      at += entryLength;
    }
  }
  // Reached when no block's range holds id, so the message is simply absent.
  damaged = false;
  return false;
}

}  // namespace QivPlat
