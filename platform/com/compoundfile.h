// Compound files (structured storage) as the layer reads them from disk and writes them back: the
// header, the sector chains of the allocation tables, the directory and the streams. The storage
// objects work on a tree of elements held in memory; a file is read into that tree whole and written
// out whole, which is what makes a transacted open a snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plat/storage.h"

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
// The same check over the first bytes of a file held in memory.
bool ParseCompoundHeader(const unsigned char* bytes, size_t size, CompoundHeader& header);
// The class of the root entry of the compound file at hostPath; false when the file cannot be read,
// is no compound file, or its root entry lies outside the file or is no root entry.
bool ReadRootClass(const std::string& hostPath, GUID& clsid);

// One element of a compound file: a storage (the root is one) with its elements, or a stream with
// its bytes.
struct CompoundNode {
  std::u16string name;
  bool storage = false;
  GUID clsid{};
  uint32_t stateBits = 0;
  uint64_t creationTime = 0;  // file-time ticks, 0 when not kept
  uint64_t modifiedTime = 0;
  std::vector<unsigned char> data;                      // streams
  std::vector<std::shared_ptr<CompoundNode>> children;  // storages
  bool removed = false;  // destroyed while something still had it open
};

// Elements are named by at most 31 UTF-16 units; these never occur in a name.
constexpr size_t kMaxElementName = 31;
bool ValidElementName(const char16_t* name);
// The order of names in a storage: the shorter name first, names of one length by their upper case.
int CompareElementNames(const std::u16string& a, const std::u16string& b);
// The element of storage named name (compared as the format compares), or null.
std::shared_ptr<CompoundNode> FindElement(const CompoundNode& storage, const std::u16string& name);

// The largest file read, and the largest stream a storage holds: the sizes a version 3 file can
// describe, which keep every offset of a sector within 64-bit arithmetic and every allocation in bounds.
constexpr uint64_t kMaxCompoundFileSize = 0x7FFFFFFFull;
constexpr uint64_t kMaxStreamSize = 0x7FFFFFFFull;

// Reads the compound file of size bytes into a tree (its root node is the root storage) and its major
// version. Every sector number, chain, size and directory link is checked: a sector is used by one
// chain only and each directory entry once, so nothing loops and nothing reads outside the bytes.
// S_OK; STG_E_FILEALREADYEXISTS for bytes that are no compound file, STG_E_INVALIDHEADER for a
// damaged header, STG_E_DOCFILECORRUPT for damage behind it.
HRESULT ParseCompoundFile(const unsigned char* bytes, size_t size, std::shared_ptr<CompoundNode>& root,
                          uint16_t& majorVersion);
// Writes the tree as a compound file of the major version (3: 512-byte sectors, 4: 4096-byte ones);
// streams below 4096 bytes go into the mini stream. False when the tree does not fit the format.
bool WriteCompoundFile(const CompoundNode& root, uint16_t majorVersion, std::vector<unsigned char>& out);

}  // namespace QivPlatInternal
