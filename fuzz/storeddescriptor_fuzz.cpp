// The descriptor a file keeps in its extended attribute, which any process of the user may have
// written: whatever the bytes, reading stays inside them, and what is read writes back to bytes that
// read the same again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "platform/security/descriptor.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  QivPlat::DescriptorParts parts;
  if (!QivPlat::ReadSelfRelative(bytes, parts)) return 0;
  FUZZ_CHECK(parts.owner.size() <= SECURITY_MAX_SID_SIZE && parts.group.size() <= SECURITY_MAX_SID_SIZE);
  // The parts may overlap in the bytes (nothing forbids two offsets into one SID), so each lies
  // inside them on its own.
  FUZZ_CHECK(parts.owner.size() <= size && parts.group.size() <= size && parts.dacl.size() <= size);
  size_t aclSize = 0;
  if (parts.hasDacl && !parts.nullDacl) FUZZ_CHECK(QivPlat::CheckAcl(parts.dacl.data(), parts.dacl.size(), aclSize));
  QivPlat::DescriptorParts again;
  FUZZ_CHECK(QivPlat::ReadSelfRelative(QivPlat::SelfRelative(parts), again));
  FUZZ_CHECK(again.owner == parts.owner && again.group == parts.group && again.dacl == parts.dacl &&
             again.hasOwner == parts.hasOwner && again.hasGroup == parts.hasGroup &&
             again.hasDacl == parts.hasDacl && again.nullDacl == parts.nullDacl);
  return 0;
}
