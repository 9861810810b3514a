// Environment variables with the Windows contract over the real process environment, so that getenv
// elsewhere in the process sees what SetEnvironmentVariable set.
#include "kernel/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "plat/error.h"
#include "plat/process.h"
#include "kernel/folders.h"
#include "kernel/text.h"

namespace QivPlat {
namespace {

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool ValidName(std::string_view name) { return !name.empty() && name.find('=') == std::string_view::npos; }

// The entry of the environment whose name matches without case; an entry with exactly this name wins
// over one that differs in case (a Linux parent may hand us both). Caller holds the lock.
const char* FindEntry(std::string_view name, std::string* actualName) {
  const char* found = nullptr;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr) continue;
    const std::string_view entryName(*e, static_cast<size_t>(eq - *e));
    if (entryName == name) {
      if (actualName != nullptr) actualName->assign(entryName);
      return eq + 1;
    }
    if (found == nullptr && SameNameIgnoringCase(entryName, name)) {
      found = eq + 1;
      if (actualName != nullptr) actualName->assign(entryName);
    }
  }
  return found;
}

// Every name in the environment that matches without case. Caller holds the lock.
std::vector<std::string> MatchingNames(std::string_view name) {
  std::vector<std::string> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr) continue;
    const std::string_view entryName(*e, static_cast<size_t>(eq - *e));
    if (SameNameIgnoringCase(entryName, name)) names.emplace_back(entryName);
  }
  return names;
}

// Looks the variable up; false with the last error set when it is missing or the name is bad.
bool Lookup(std::string_view name, std::string& value) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(EnvironmentLock());
    if (const char* found = FindEntry(name, nullptr); found != nullptr) {
      value.assign(found);
      return true;
    }
  }
  // Programs take the profiles for granted, as every Windows session has them. They are made from
  // the path model, which reads its own settings under this lock: so not while it is held.
  if (DefaultProfileVariable(name, value)) return true;
  SetLastError(ERROR_ENVVAR_NOT_FOUND);
  return false;
}

BOOL Store(std::string_view name, const std::string* value) {
  if (!ValidName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(EnvironmentLock());
  std::string keep;  // the spelling that survives: the existing one, so Linux readers still find it
  const bool exists = FindEntry(name, &keep) != nullptr;
  if (!exists) keep.assign(name);
  for (const std::string& other : MatchingNames(name)) {
    if (value == nullptr || other != keep) unsetenv(other.c_str());
  }
  // Removing a variable that is not there succeeds, as on Windows.
  if (value == nullptr) return TRUE;
  if (setenv(keep.c_str(), value->c_str(), 1) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

template <typename Unit>
DWORD CopyOut(const std::basic_string<Unit>& value, Unit* buffer, DWORD size) {
  if (value.size() >= 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const DWORD length = static_cast<DWORD>(value.size());
  if (buffer == nullptr || length >= size) return length + 1;
  value.copy(buffer, value.size());
  buffer[length] = 0;
  // An empty value gives 0 like a missing one; a cleared last error tells the caller it exists.
  if (length == 0) SetLastError(ERROR_SUCCESS);
  return length;
}

// Replaces each %NAME% whose variable is set by its value; a reference to an unset variable, an
// empty one (%%) and a lone % stay as written. The whole text is expanded under one hold of the lock,
// so it sees one state of the environment.
std::u16string Expand(std::u16string_view source) {
  std::string text;
  AppendUtf8(text, source);
  std::string expanded;
  std::lock_guard<std::mutex> hold(EnvironmentLock());
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('%', at);
    if (open == std::string::npos) break;
    const size_t close = text.find('%', open + 1);
    if (close == std::string::npos) break;
    expanded.append(text, at, open - at);
    const std::string_view name(text.data() + open + 1, close - open - 1);
    const char* value = ValidName(name) ? FindEntry(name, nullptr) : nullptr;
    if (value != nullptr) {
      expanded += value;
    } else {
      expanded.append(text, open, close - open + 1);
    }
    at = close + 1;
  }
  expanded.append(text, at, std::string::npos);
  return Utf8ToUtf16(expanded);
}

}  // namespace

std::mutex& EnvironmentLock() {
  // Never destroyed: threads may still read the environment while statics are torn down.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

bool ReadEnvironment(const char* name, std::string& value) {
  std::lock_guard<std::mutex> hold(EnvironmentLock());
  const char* found = getenv(name);
  if (found == nullptr) return false;
  value.assign(found);
  return true;
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  std::string value;
  if (!Lookup(name == nullptr ? std::string_view() : std::string_view(name), value)) return 0;
  return CopyOut(value, buffer, size);
}

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  std::string value;
  if (!Lookup(Utf16ToUtf8(name), value)) return 0;
  return CopyOut(Utf8ToUtf16(value), buffer, size);
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  const std::string text = value == nullptr ? std::string() : std::string(value);
  return Store(name == nullptr ? std::string_view() : std::string_view(name), value == nullptr ? nullptr : &text);
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  const std::string text = Utf16ToUtf8(value);
  return Store(Utf16ToUtf8(name), value == nullptr ? nullptr : &text);
}

DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR buffer, DWORD size) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string expanded = Expand(std::u16string_view(source, Utf16Length(source)));
  if (expanded.size() >= 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const DWORD needed = static_cast<DWORD>(expanded.size()) + 1;
  if (buffer != nullptr && needed <= size) {
    expanded.copy(buffer, expanded.size());
    buffer[expanded.size()] = 0;
  }
  return needed;
}

}  // extern "C"
