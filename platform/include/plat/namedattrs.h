// Named extended attributes of files and folders. The Windows client's base library offers none (every
// non-empty name fails with ERROR_CALL_NOT_IMPLEMENTED), and so does this layer unless a test turns
// the switch on: then the names reach the host's "user." attributes of the entry, so that the steps
// that write and read them can be tested.
#pragma once

#include <cstddef>
#include <vector>

#include "plat/types.h"

namespace QivPlat {

// For test programs only; process-wide, off at start.
QIVPLAT_API void ReachNamedAttributes(bool on);
QIVPLAT_API bool NamedAttributesReached();

// With the switch off both fail with ERROR_CALL_NOT_IMPLEMENTED. Reading a name the entry does not
// carry fails with ERROR_NOT_FOUND and leaves value as it was; a value above 65536 bytes is refused
// with ERROR_INVALID_PARAMETER.
QIVPLAT_API bool GetNamedAttribute(LPCWSTR path, const char* name, std::vector<unsigned char>& value);
QIVPLAT_API bool SetNamedAttribute(LPCWSTR path, const char* name, const void* data, size_t size);

}  // namespace QivPlat
