// The parts of a security descriptor as bytes, as the descriptor calls, the file calls and the
// stored descriptors of files share them.
#pragma once

#include <string>

#include "plat/seclabel.h"

namespace QivPlat {

struct DescriptorParts {
  bool hasOwner = false, hasGroup = false, hasDacl = false;
  bool nullDacl = false;  // present without a list: everyone may do everything
  std::string owner, group, dacl;  // SID and ACL bytes
};

// The parts of an absolute or self-relative descriptor (each checked); false with the last error.
bool ReadDescriptor(PSECURITY_DESCRIPTOR descriptor, DescriptorParts& parts);
// A self-relative descriptor of the parts, and its reading from bytes (false when they are not one).
std::string SelfRelative(const DescriptorParts& parts);
bool ReadSelfRelative(const std::string& bytes, DescriptorParts& parts);
// The size an ACL's bytes take and whether they hold together; false with the last error.
bool CheckAcl(const void* acl, size_t room, size_t& size);

}  // namespace QivPlat
