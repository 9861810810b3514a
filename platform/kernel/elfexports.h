// The names a shared object exports, read from its file's dynamic symbol table without loading it.
#pragma once

#include <cstddef>
#include <string_view>

namespace QivPlat {

enum class ElfLookup { NotElf, Found, Missing };

// Whether the 64-bit little-endian ELF image in data (the whole file) defines name as a global or
// weak symbol of its dynamic symbol table. Every offset and size is checked against the data first;
// an image that is not such an ELF file, or whose tables do not fit, gives NotElf.
ElfLookup FindElfExport(const unsigned char* data, size_t size, std::string_view name);

}  // namespace QivPlat
