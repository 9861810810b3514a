// Option lookup: the process environment first, then the option's key below HKEY_ENVIRONMENT.

#include "qiv/gui/base/registry/option.h"

#include <cstring>

#include "plat/error.h"
#include "plat/process.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

namespace {

const char kEnvironmentRoot[] = "HKEY_ENVIRONMENT";

// Reads of up to this many UTF-16 units need no allocation beyond the result.
constexpr DWORD kSmallUnits = 256;

size_t CopyOut(const AnsiStr& text, char* buffer, size_t size) {
  const size_t length = text.GetLen();
  if (size > 0) {
    const size_t copied = length < size ? length : size - 1;
    memcpy(buffer, text.GetStr(), copied);
    buffer[copied] = '\0';
  }
  return length;
}

}  // namespace

AnsiStr GetProcessEnvValue(const AnsiStr& name) {
  const WideStr wideName(name);
  char16_t small[kSmallUnits];
  const DWORD needed = GetEnvironmentVariableW(wideName.GetStr(), small, kSmallUnits);
  if (needed == 0) return AnsiStr();
  if (needed < kSmallUnits) return AnsiStr(small, needed);
  // needed is the size with the terminator; a value that grew in between reads as unreadable.
  char16_t* buffer = nullptr;
  WideStr whole(needed, buffer);
  if (buffer == nullptr) {
    SetLastError(ERROR_OUTOFMEMORY);
    return AnsiStr();
  }
  const DWORD fetched = GetEnvironmentVariableW(wideName.GetStr(), buffer, needed);
  if (fetched == 0 || fetched >= needed) return AnsiStr();
  return AnsiStr(buffer, fetched);
}

bool SetProcessEnvValue(const AnsiStr& name, const AnsiStr& value) {
  return SetEnvironmentVariableW(WideStr(name).GetStr(), WideStr(value).GetStr()) != FALSE;
}

bool RemoveProcessEnvValue(const AnsiStr& name) {
  return SetEnvironmentVariableW(WideStr(name).GetStr(), nullptr) != FALSE;
}

AnsiStr GetProcessEnv(const AnsiStr& name) { return GetProcessEnvValue(name); }

AnsiStr GetProcessEnv(const AnsiStr& name, const AnsiStr& defaultValue) {
  AnsiStr value = GetProcessEnvValue(name);
  return value.IsInvalid() ? defaultValue : value;
}

bool PutProcessEnv(const AnsiStr& name, const AnsiStr& value) {
  AnsiStr upper = name;
  upper.ToUpper();
  return SetProcessEnvValue(upper, value);
}

bool DelProcessEnv(const AnsiStr& name) {
  AnsiStr upper = name;
  upper.ToUpper();
  return RemoveProcessEnvValue(upper);
}

AnsiStr GetEnvValue(const AnsiStr& name) {
  if (name.IsInvalid()) return AnsiStr();
  AnsiStr value = GetProcessEnvValue(name);
  if (value.IsValid()) return value;
  return RegReadStr(kEnvironmentRoot, name.GetStr(), AnsiStr());
}

size_t GetEnvValue(const char* name, char* buffer, size_t size) {
  if (size > 0) buffer[0] = '\0';
  if (name == nullptr || name[0] == '\0') return 0;
  QivPlat::LastErrorKeeper keep;
  return CopyOut(GetEnvValue(AnsiStr(name)), buffer, size);
}

AnsiStr GetEnv(const AnsiStr& name) { return GetEnvValue(name); }

AnsiStr GetEnv(const AnsiStr& name, const AnsiStr& def) {
  AnsiStr value = GetEnvValue(name);
  return value.IsValid() ? value : def;
}

bool PutEnv(const AnsiStr& name, const AnsiStr& value) {
  AnsiStr upper(name);
  upper.ToUpper();
  if (!SetProcessEnvValue(upper, value)) return false;
  return RegWriteStr(kEnvironmentRoot, upper.GetStr(), nullptr, value);
}

bool DelEnv(const AnsiStr& name) {
  AnsiStr upper(name);
  upper.ToUpper();
  if (!RemoveProcessEnvValue(upper)) return false;
  return Registry(RegistryEnvironment).RemoveKey(upper);
}

}  // namespace QivGuiBase
