// Named extended attributes behind the test switch: the host's "user." attributes of the entry.
#include "plat/namedattrs.h"

#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "kernel/pathmap.h"
#include "plat/error.h"

namespace QivPlat {
namespace {

// Off at the start: until ReachNamedAttributes(true), reading and writing both fail with
// ERROR_CALL_NOT_IMPLEMENTED.
std::atomic<bool> g_namedAttributesOn{false};
// In bytes, for reading and writing alike. Linux allows no larger value, so one read into a buffer
// of this size is enough.
constexpr size_t kNamedAttributeLimit = 65536;

// The host name of the attribute and the entry; false with the last error set.
bool NamedAttributeTarget(LPCWSTR path, const char* name, std::string& host, std::string& attribute) {
  if (!g_namedAttributesOn.load()) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  if (path == nullptr || name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!ToHostPath(path, host)) return false;
  attribute = std::string("user.") + name;
  return true;
}

}  // namespace

void ReachNamedAttributes(bool on) { g_namedAttributesOn.store(on); }
bool NamedAttributesReached() { return g_namedAttributesOn.load(); }

// On failure value keeps its old contents. An attribute that exists but is empty is a success with
// an empty vector.
bool GetNamedAttribute(LPCWSTR path, const char* name, std::vector<unsigned char>& value) {
  std::string host, attribute;
  if (!NamedAttributeTarget(path, name, host, attribute)) return false;
  std::vector<unsigned char> read(kNamedAttributeLimit);
  // The "l" call reads from a symbolic link itself, not from its target.
  const ssize_t got = lgetxattr(host.c_str(), attribute.c_str(), read.data(), read.size());
  if (got < 0) {
    // errno is saved first, as later calls may overwrite it.
    const int err = errno;
    // ENODATA means that the entry is there but lacks the attribute, unlike the path errors below.
    if (err == ENODATA) SetLastError(ERROR_NOT_FOUND);
    else if (err == ENOENT || err == ENOTDIR) SetPathError(err, host);
    else SetLastErrorFromErrno(err);
    return false;
  }
  read.resize(static_cast<size_t>(got));
  value.swap(read);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool SetNamedAttribute(LPCWSTR path, const char* name, const void* data, size_t size) {
  std::string host, attribute;
  if (!NamedAttributeTarget(path, name, host, attribute)) return false;
  if (size > kNamedAttributeLimit || (size != 0 && data == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Null data is accepted with a size of 0 and stores an empty value. Flags of 0 create the
  // attribute or replace it.
  if (lsetxattr(host.c_str(), attribute.c_str(), size != 0 ? data : "", size, 0) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) SetPathError(err, host);
    else SetLastErrorFromErrno(err);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace QivPlat
