// The layout of the resources a module carries in its ".qivrsrc" ELF section, as the build writes it
// (tools/qivres.cpp) and the resource calls read it (kernel/resource.cpp).
//
// All numbers are little-endian 32-bit words:
//   0   "QIVRSRC1"                   eight bytes
//   8   count of directory entries
//   12  0
//   16  count entries of five words: type, identifier, language, offset (from the section's start)
//       and size of the resource's bytes
// The bytes of each resource follow the directory, each beginning at a multiple of 8 so that the
// structures inside them are aligned as the resource compilers' forms expect.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QivPlat {

constexpr const char kResourceSectionName[] = ".qivrsrc";
constexpr unsigned char kResourceMagic[8] = {'Q', 'I', 'V', 'R', 'S', 'R', 'C', '1'};
constexpr size_t kResourceHeaderSize = 16;
constexpr size_t kResourceEntrySize = 20;
// Far beyond any module's needs; a directory claiming more is taken as damaged.
constexpr uint32_t kResourceEntryLimit = 65536;

}  // namespace QivPlat

namespace QivPlat {

// Where the ".qivrsrc" section lies in the bytes of a whole 64-bit little-endian ELF file: false when
// the bytes are no such file, have no such section, or when a header, the section-name table or the
// section itself does not fit them.
bool FindResourceSection(const unsigned char* file, size_t size, size_t& offset, size_t& length);

// The bytes of resource (type, id) in a section: false when the section is damaged (a header that
// does not fit, a wrong mark, a directory or an entry's bytes beyond its end) or has no such entry.
// damaged tells the two apart.
bool FindSectionResource(const unsigned char* section, size_t size, uint32_t type, uint32_t id, size_t& offset,
                         uint32_t& length, bool& damaged);

// The text of message id in a message table (the resource compiler's form: a count of blocks, each
// block a range of ids with the offset of its entries; each entry its length, its flags, 1 for
// UTF-16, and its text). offset and length give the text's bytes up to its first zero unit (two bytes
// each when unicode). False when the table has no such message or any part of the way to it does not
// fit the table; damaged tells the two apart.
bool FindMessageEntry(const unsigned char* table, size_t size, uint32_t id, size_t& offset, size_t& length,
                      bool& unicode, bool& damaged);

}  // namespace QivPlat
