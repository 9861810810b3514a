// Option lookup: the process environment first, then the registry's environment root.

#include "qiv/gui/base/include/option.h"

#include <cstring>
#include <new>

#include "plat/error.h"
#include "plat/process.h"

namespace QivGuiBase {

namespace {

// The registry's half of the lookup: the value of the name under HKEY_ENVIRONMENT.
//
// Waiting for the registry: until it exists no value is found there, so every option resolves from
// the environment or not at all.
class RegistryEnvironment {
 public:
  static bool Read(const char* /*name*/, char* /*buffer*/, size_t /*size*/, size_t* /*length*/) { return false; }
};

size_t CopyOut(const char* text, size_t length, char* buffer, size_t size) {
  if (size > 0) {
    const size_t copied = length < size ? length : size - 1;
    memcpy(buffer, text, copied);
    buffer[copied] = '\0';
  }
  return length;
}

}  // namespace

size_t GetEnvValue(const char* name, char* buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  if (name == nullptr || name[0] == '\0') return 0;
  QivPlat::LastErrorKeeper keep;

  char small[256];
  DWORD length = GetEnvironmentVariableA(name, small, sizeof(small));
  if (length > 0 && length < sizeof(small)) return CopyOut(small, length, buffer, size);
  if (length >= sizeof(small)) {
    // Longer than the stack buffer; length is the size needed with the terminator.
    char* whole = new (std::nothrow) char[length];
    if (whole != nullptr) {
      DWORD again = GetEnvironmentVariableA(name, whole, length);
      size_t result = (again > 0 && again < length) ? CopyOut(whole, again, buffer, size) : 0;
      delete[] whole;
      if (result > 0) return result;
    }
  }

  size_t registryLength = 0;
  if (RegistryEnvironment::Read(name, buffer, size, &registryLength)) return registryLength;
  if (size > 0) buffer[0] = '\0';
  return 0;
}

AnsiStr GetEnvValue(const AnsiStr& name) {
  char small[256];
  const size_t length = GetEnvValue(name.GetStr(), small, sizeof(small));
  if (length < sizeof(small)) return AnsiStr(small, static_cast<unsigned>(length));
  char* whole = new (std::nothrow) char[length + 1];
  if (whole == nullptr) return AnsiStr();
  const size_t again = GetEnvValue(name.GetStr(), whole, length + 1);
  AnsiStr value = again <= length ? AnsiStr(whole, static_cast<unsigned>(again)) : AnsiStr();
  delete[] whole;
  return value;
}

}  // namespace QivGuiBase
