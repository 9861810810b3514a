// What the resource calls need of the module table, and what it tells them.
#pragma once

#include <cstddef>
#include <string>

#include "plat/types.h"

namespace QivPlat {

// The file bytes of a module loaded as data (LOAD_LIBRARY_AS_DATAFILE); false for any other handle.
bool DataFileBytes(HMODULE module, const unsigned char*& data, size_t& size);
// The host path of a loaded module's file (null: the program).
bool LoadedModulePath(HMODULE module, std::string& path);
// The module is gone: the resources read from it are dropped.
void ForgetModuleResources(HMODULE module);

}  // namespace QivPlat

#include <cstdint>
#include <vector>

namespace QivPlat {
// The identifiers of the module's resources of a type, in the order of its directory; false when the
// module has no sound section.
bool ResourceIdsOf(HMODULE module, uint32_t type, std::vector<uint32_t>& ids);
}  // namespace QivPlat
