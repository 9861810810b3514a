// The dynamic symbol table of an ELF file, read from its bytes.
#include "kernel/elfexports.h"

#include <elf.h>

#include <cstring>

namespace QivPlat {
namespace {

template <class T>
bool Read(const unsigned char* data, size_t size, unsigned long long offset, T& out) {
  // The offset is tested first so that the subtraction cannot wrap. With size 100 and a 64-byte T,
  // offset 36 still fits and 37 fails, as only 63 bytes are left.
  if (offset > size || sizeof(T) > size - offset) return false;
  // Copied rather than cast, as an offset taken from the file need not be aligned for T.
  memcpy(&out, data + offset, sizeof(T));
  return true;
}

}  // namespace

// Walks the section headers to the dynamic symbol tables and compares their entries one by one
// with name; the first match ends the search. A table that does not fit, met before a match, gives
// NotElf for the whole file.
ElfLookup FindElfExport(const unsigned char* data, size_t size, std::string_view name) {
  Elf64_Ehdr header;
  if (!Read(data, size, 0, header)) return ElfLookup::NotElf;
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr))
    return ElfLookup::NotElf;
  const unsigned long long sections = header.e_shnum;
  // Dividing the room left avoids a product that could overflow. Section headers are 64 bytes, so
  // a 1000-byte file with e_shoff 800 has room for 200 / 64 = 3 of them.
  if (header.e_shoff > size || sections > (size - header.e_shoff) / sizeof(Elf64_Shdr)) return ElfLookup::NotElf;
  for (unsigned long long i = 0; i < sections; ++i) {
    Elf64_Shdr table;
    if (!Read(data, size, header.e_shoff + i * sizeof(Elf64_Shdr), table)) return ElfLookup::NotElf;
    if (table.sh_type != SHT_DYNSYM) continue;
    // sh_link is the index of the section that holds this table's names, so it must lie below the
    // section count before a header is read through it.
    if (table.sh_link >= sections || table.sh_entsize != sizeof(Elf64_Sym)) return ElfLookup::NotElf;
    Elf64_Shdr strings;
    if (!Read(data, size, header.e_shoff + table.sh_link * sizeof(Elf64_Shdr), strings)) return ElfLookup::NotElf;
    if (table.sh_offset > size || table.sh_size > size - table.sh_offset || strings.sh_offset > size ||
        strings.sh_size > size - strings.sh_offset)
      return ElfLookup::NotElf;
    const unsigned char* text = data + strings.sh_offset;
    const unsigned long long textSize = strings.sh_size;
    const unsigned long long count = table.sh_size / sizeof(Elf64_Sym);
    // Entry 0 is the reserved null symbol of ELF. The copy below needs no check, since count is
    // rounded down from a size already known to fit.
    for (unsigned long long s = 1; s < count; ++s) {
      Elf64_Sym symbol;
      memcpy(&symbol, data + table.sh_offset + s * sizeof(Elf64_Sym), sizeof symbol);
      const unsigned bind = ELF64_ST_BIND(symbol.st_info);
      // An undefined symbol is one the image imports, and a local one cannot be linked against
      // from outside.
      if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
      if (visibility == STV_HIDDEN || visibility == STV_INTERNAL) continue;
      if (symbol.st_name >= textSize) continue;
      const unsigned long long left = textSize - symbol.st_name;
      // The terminator needs room too: with 6 bytes left, a 5-character name can be compared and a
      // 6-character one cannot.
      if (left <= name.size()) continue;
      const unsigned char* entry = text + symbol.st_name;
      if (memcmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == 0) return ElfLookup::Found;
    }
  }
  return ElfLookup::Missing;
}

namespace {

// The zero-terminated text at offset in a string table of size bytes at text; false when it does not
// end inside the table.
bool TableText(const unsigned char* text, unsigned long long size, unsigned long long offset, std::string& out) {
  if (offset >= size) return false;
  const void* end = memchr(text + offset, 0, size - offset);
  if (end == nullptr) return false;
  out.assign(reinterpret_cast<const char*>(text + offset), static_cast<const unsigned char*>(end) - (text + offset));
  return true;
}

}  // namespace

// After a false return needed can still hold the names read before the failure, while searchPath
// is empty because it is set last.
bool ReadElfNeeded(const unsigned char* data, size_t size, std::vector<std::string>& needed, std::string& searchPath) {
  needed.clear();
  searchPath.clear();
  Elf64_Ehdr header;
  if (!Read(data, size, 0, header)) return false;
  if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr))
    return false;
  const unsigned long long sections = header.e_shnum;
  if (header.e_shoff > size || sections > (size - header.e_shoff) / sizeof(Elf64_Shdr)) return false;
  std::string runpath, rpath;
  for (unsigned long long i = 0; i < sections; ++i) {
    Elf64_Shdr table;
    if (!Read(data, size, header.e_shoff + i * sizeof(Elf64_Shdr), table)) return false;
    if (table.sh_type != SHT_DYNAMIC) continue;
    if (table.sh_link >= sections || table.sh_entsize != sizeof(Elf64_Dyn)) return false;
    Elf64_Shdr strings;
    if (!Read(data, size, header.e_shoff + table.sh_link * sizeof(Elf64_Shdr), strings)) return false;
    if (table.sh_offset > size || table.sh_size > size - table.sh_offset || strings.sh_offset > size ||
        strings.sh_size > size - strings.sh_offset)
      return false;
    const unsigned char* text = data + strings.sh_offset;
    const unsigned long long count = table.sh_size / sizeof(Elf64_Dyn);
    for (unsigned long long d = 0; d < count; ++d) {
      Elf64_Dyn entry;
      memcpy(&entry, data + table.sh_offset + d * sizeof(Elf64_Dyn), sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      std::string value;
      if (entry.d_tag == DT_NEEDED) {
        if (needed.size() >= kMaxElfNeeded || !TableText(text, strings.sh_size, entry.d_un.d_val, value)) return false;
        needed.push_back(std::move(value));
      } else if (entry.d_tag == DT_RUNPATH) {
        // A repeated tag overwrites the earlier text, so the last one counts.
        if (!TableText(text, strings.sh_size, entry.d_un.d_val, runpath)) return false;
      } else if (entry.d_tag == DT_RPATH) {
        if (!TableText(text, strings.sh_size, entry.d_un.d_val, rpath)) return false;
      }
    }
    // Only the first dynamic section is read. An image without one ends the loop normally and
    // returns true with both outputs empty.
    break;
  }
  searchPath = rpath.empty() ? runpath : runpath.empty() ? rpath : rpath + ":" + runpath;
  return true;
}

}  // namespace QivPlat
