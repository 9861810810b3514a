// The names a shared object exports, read from its file's dynamic symbol table without loading it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace QivPlat {

enum class ElfLookup { NotElf, Found, Missing };

// Whether the 64-bit little-endian ELF image in data (the whole file) defines name as a global or
// weak symbol of its dynamic symbol table. Every offset and size is checked against the data first;
// an image that is not such an ELF file, or whose tables do not fit, gives NotElf.
ElfLookup FindElfExport(const unsigned char* data, size_t size, std::string_view name);

// The libraries the image needs (its DT_NEEDED names, in order) and the folders it names for finding
// them (DT_RPATH and DT_RUNPATH, as written and joined by a colon; "$ORIGIN" not replaced). Read under
// the same checks; at most kMaxElfNeeded names, each ended inside its string table. False for an
// image that is not such an ELF file or whose tables do not fit.
constexpr size_t kMaxElfNeeded = 256;
bool ReadElfNeeded(const unsigned char* data, size_t size, std::vector<std::string>& needed, std::string& searchPath);

}  // namespace QivPlat
