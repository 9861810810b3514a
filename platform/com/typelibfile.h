// The reading of type library files (the MSFT format): the header, the segment directory and the
// library's own entries of the GUID, name and string tables. Nothing else of the file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plat/typelib.h"

namespace QivPlatInternal {

// What a type library file says of the library itself.
struct TypeLibFacts {
  GUID guid{};
  LCID lcid = 0;
  SYSKIND syskind = SYS_WIN32;
  WORD major = 0;
  WORD minor = 0;
  WORD flags = 0;
  uint32_t typeInfoCount = 0;
  DWORD helpContext = 0;
  std::u16string name;
  std::u16string docString;  // the help string
  std::u16string helpFile;
};

// Where the bytes come from: reads fail for any range that is not wholly inside.
class TypeLibSource {
 public:
  virtual uint64_t Size() const = 0;
  virtual bool Read(uint64_t offset, void* buffer, size_t size) const = 0;

 protected:
  ~TypeLibSource() = default;
};

// S_OK with the facts; TYPE_E_CANTLOADLIBRARY for what is no type library, TYPE_E_UNSUPFORMAT for a
// type library of another format or version, TYPE_E_INVDATAREAD for a damaged or truncated one.
HRESULT ReadTypeLibFacts(const TypeLibSource& source, TypeLibFacts& facts);
// The same over bytes in memory.
HRESULT ReadTypeLibBytes(const uint8_t* data, size_t size, TypeLibFacts& facts);
// The same over the file at hostPath; TYPE_E_CANTLOADLIBRARY when it cannot be opened or is no regular
// file.
HRESULT ReadTypeLibFile(const std::string& hostPath, TypeLibFacts& facts);

}  // namespace QivPlatInternal
