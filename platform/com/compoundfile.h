// Compound files (structured storage) as the layer reads them from disk. So far: the header and the
// root entry of the directory, which carries the class of the whole file.
#pragma once

#include <cstdint>
#include <string>

#include "plat/com.h"

namespace QivPlatInternal {

// What a compound file's header says, each field checked against the format and the file's size.
struct CompoundHeader {
  uint16_t majorVersion = 0;
  unsigned sectorShift = 0;  // 9 (512-byte sectors, version 3) or 12 (4096, version 4)
  uint32_t firstDirectorySector = 0;
};

// Reads and checks the header of the open file fd of fileSize bytes; false for anything that is not
// a well-formed compound file header.
bool ReadCompoundHeader(int fd, uint64_t fileSize, CompoundHeader& header);
// The class of the root entry of the compound file at hostPath; false when the file cannot be read,
// is no compound file, or its root entry lies outside the file or is no root entry.
bool ReadRootClass(const std::string& hostPath, GUID& clsid);

}  // namespace QivPlatInternal
