// Registry keys as a whole: creating, testing, enumerating by index, deleting values and removing
// subtrees. Every member opens its key for the one call and closes it again.

#include <cstring>

#include "plat/error.h"
#include "plat/registry.h"
#include "qiv/gui/base/registry/regkeys_internal.h"
#include "qiv/gui/base/registry/regpath_internal.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/strings/utf.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

namespace {

// The key of a resolved path, open for the scope; null when the path names no root (nothing was
// asked of the registry then) or the open failed.
class OpenedKey {
 public:
  OpenedKey(const RegPath& path, KeyAccess access) {
    if (path.root.GetLen() == 0) return;
    // A subkey that does not convert would reach the registry as an empty name and open the root in
    // its place, so that a removal below it would take a key of the same name below the root.
    const unsigned length = path.subkey.GetLen();
    if (length != 0 && UTF8toUTF16(path.subkey.GetStr(), length, nullptr, 0) == 0) return;
    key_ = OpenRegKey(owned_, path, access);
  }
  OpenedKey(const AnsiStr& path, const char* sub, KeyAccess access)
      : OpenedKey(RegPath::Resolve(path.GetStr(), sub), access) {}
  ~OpenedKey() {
    if (owned_) RegCloseKey(key_);
  }
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;

  HKEY Get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
  bool owned_ = false;
};

struct KeyCounts {
  DWORD subKeys = 0;
  DWORD longestSubKey = 0;
  DWORD values = 0;
  DWORD longestValueName = 0;
};

LONG QueryCounts(HKEY key, KeyCounts& counts) {
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &counts.subKeys, &counts.longestSubKey, nullptr,
                          &counts.values, &counts.longestValueName, nullptr, nullptr, nullptr);
}

LONG QueryLongestSubKey(HKEY key, DWORD& longest) {
  KeyCounts counts;
  const LONG result = QueryCounts(key, counts);
  longest = counts.longestSubKey;
  return result;
}

bool Succeeded(LONG result) {
  SetLastError(static_cast<DWORD>(result));
  return result == ERROR_SUCCESS;
}

// One buffer for the names of a key's subkeys, with room for the longest name and its NUL.
class NameBuffer {
 public:
  explicit NameBuffer(DWORD longest) : size_(longest + 1), storage_(size_, text_) {}
  char16_t* Get() const { return text_; }
  DWORD GetSize() const { return size_; }

 private:
  DWORD size_;
  char16_t* text_ = nullptr;
  WideStr storage_;
};

LONG DeleteWideKeyTree(HKEY parent, const char16_t* name) {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(parent, name, 0, KEY_ALL_ACCESS, &key);
  if (result != ERROR_SUCCESS) return result;
  result = DeleteSubKeys(key);
  const LONG closed = RegCloseKey(key);
  if (result != ERROR_SUCCESS) return result;
  if (closed != ERROR_SUCCESS) return closed;
  return RegDeleteKeyW(parent, name);
}

// Walks the subkeys of key from index 0, removing those the test takes (all of them without a
// test). A removed subkey's place is taken by the next one, so the index moves only past kept ones.
LONG DeleteChosenSubKeys(HKEY key, RegKeyTest test, const void* context) {
  DWORD longest = 0;
  LONG result = QueryLongestSubKey(key, longest);
  if (result != ERROR_SUCCESS) return result;
  if (longest == 0) return ERROR_SUCCESS;
  NameBuffer name(longest);
  if (name.Get() == nullptr) return ERROR_OUTOFMEMORY;
  DWORD index = 0;
  for (;;) {
    DWORD length = name.GetSize();
    result = RegEnumKeyExW(key, index, name.Get(), &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS) return result;
    if (test != nullptr && !test(AnsiStr(name.Get(), length), context)) {
      ++index;
      continue;
    }
    result = DeleteWideKeyTree(key, name.Get());
    if (result != ERROR_SUCCESS) return result;
  }
}

// The name of the subkey or value at index. A key reporting no name longer than 0 has no subkeys, or
// (for values) only its unnamed value, whose name is empty.
AnsiStr NameAt(const AnsiStr& path, const char* sub, unsigned int index, bool values) {
  const OpenedKey key(path, sub, KeyAccess::Read);
  if (!key) return AnsiStr();
  KeyCounts counts;
  LONG result = QueryCounts(key.Get(), counts);
  if (!Succeeded(result)) return AnsiStr();
  const DWORD longest = values ? counts.longestValueName : counts.longestSubKey;
  if (longest == 0) {
    const DWORD count = values ? counts.values : counts.subKeys;
    SetLastError(index < count ? static_cast<DWORD>(ERROR_SUCCESS) : static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    return AnsiStr();
  }
  NameBuffer name(longest);
  if (name.Get() == nullptr) {
    SetLastError(ERROR_OUTOFMEMORY);
    return AnsiStr();
  }
  DWORD length = name.GetSize();
  if (values)
    result = RegEnumValueW(key.Get(), index, name.Get(), &length, nullptr, nullptr, nullptr, nullptr);
  else
    result = RegEnumKeyExW(key.Get(), index, name.Get(), &length, nullptr, nullptr, nullptr, nullptr);
  if (!Succeeded(result)) return AnsiStr();
  return AnsiStr(name.Get(), length);
}

unsigned int CountAt(const AnsiStr& path, const char* sub, bool values) {
  const OpenedKey key(path, sub, KeyAccess::Read);
  if (!key) return 0;
  KeyCounts counts;
  if (!Succeeded(QueryCounts(key.Get(), counts))) return 0;
  return values ? counts.values : counts.subKeys;
}

bool DeleteValue(const AnsiStr& path, const char* sub, const AnsiStr& name) {
  const OpenedKey key(path, sub, KeyAccess::Modify);
  if (!key) return false;
  const WideStr wide(name);
  // A name that does not convert must not fall back to the unnamed value.
  if (name.GetLen() != 0 && wide.GetLen() == 0) return Succeeded(ERROR_NO_UNICODE_TRANSLATION);
  return Succeeded(RegDeleteValueW(key.Get(), wide.GetStr()));
}

bool RemoveSubKeys(const AnsiStr& path, RegKeyTest test, const void* context) {
  const OpenedKey key(path, nullptr, KeyAccess::Modify);
  if (!key) return false;
  return Succeeded(DeleteChosenSubKeys(key.Get(), test, context));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Subtree removal

LONG DeleteKeyTree(HKEY parent, const char* name) {
  // An empty name would open the parent itself and take it down with all its siblings' subtrees.
  if (name == nullptr || name[0] == '\0') return ERROR_INVALID_PARAMETER;
  const WideStr wide(name);
  if (wide.GetLen() == 0) return ERROR_NO_UNICODE_TRANSLATION;
  return DeleteWideKeyTree(parent, wide.GetStr());
}

LONG DeleteSubKeys(HKEY key) { return DeleteChosenSubKeys(key, nullptr, nullptr); }

LONG DeleteSubKeysIf(HKEY key, RegKeyTest test, const void* context) {
  if (test == nullptr) return ERROR_INVALID_PARAMETER;
  return DeleteChosenSubKeys(key, test, context);
}

bool RemoveRegPath(RegPath path) {
  if (path.root.GetLen() == 0) return false;
  const AnsiStr last = path.SplitLast();
  if (last.GetLen() == 0) return Succeeded(ERROR_ACCESS_DENIED);
  const OpenedKey parent(path, KeyAccess::Modify);
  if (!parent) return false;
  return Succeeded(DeleteKeyTree(parent.Get(), last.GetStr()));
}

bool MatchUnnamedValue(const AnsiStr& name, const void* context) {
  const auto& match = *static_cast<const UnnamedValueMatch*>(context);
  RegPath tested(match.parent, name.GetStr());
  AppendKeyName(tested.subkey, match.sub.GetStr());
  const OpenedKey key(tested, KeyAccess::Read);
  if (!key) return false;
  const AnsiStr value = QueryRegString(key.Get(), nullptr, AnsiStr());
  const unsigned length = value.GetLen();
  return length == match.text.GetLen() && memcmp(value.GetStr(), match.text.GetStr(), length) == 0;
}

// ---------------------------------------------------------------------------------------------------
// Registry

bool Registry::CreateKey(const AnsiStr& sub) const {
  return static_cast<bool>(OpenedKey(path_, sub.GetStr(), KeyAccess::Create));
}

bool Registry::CreateKey() const { return static_cast<bool>(OpenedKey(path_, nullptr, KeyAccess::Create)); }

bool Registry::Delete(const AnsiStr& sub, const AnsiStr& name) const { return DeleteValue(path_, sub.GetStr(), name); }

bool Registry::Delete(const AnsiStr& sub) const { return DeleteValue(path_, sub.GetStr(), AnsiStr()); }

bool Registry::IsKey(const AnsiStr& sub) const { return static_cast<bool>(OpenedKey(path_, sub.GetStr(), KeyAccess::Read)); }

bool Registry::IsKey() const { return static_cast<bool>(OpenedKey(path_, nullptr, KeyAccess::Read)); }

bool Registry::IsFull(const AnsiStr& sub) const {
  const OpenedKey key(path_, sub.GetStr(), KeyAccess::Read);
  if (!key) return false;
  KeyCounts counts;
  if (!Succeeded(QueryCounts(key.Get(), counts))) return false;
  return counts.subKeys != 0 || counts.values != 0;
}

bool Registry::IsFull() const { return IsFull(AnsiStr()); }

bool Registry::IsValueName(const AnsiStr& sub, const AnsiStr& name) const {
  const OpenedKey key(path_, sub.GetStr(), KeyAccess::Read);
  if (!key) return false;
  return HasRegValue(key.Get(), name.GetStr());
}

bool Registry::IsValueName(const AnsiStr& name) const { return IsValueName(AnsiStr(), name); }

unsigned int Registry::GetKeyCount(const AnsiStr& sub) const { return CountAt(path_, sub.GetStr(), false); }

unsigned int Registry::GetKeyCount() const { return CountAt(path_, nullptr, false); }

AnsiStr Registry::GetKey(const AnsiStr& sub, unsigned int index) const { return NameAt(path_, sub.GetStr(), index, false); }

AnsiStr Registry::GetKey(unsigned int index) const { return NameAt(path_, nullptr, index, false); }

unsigned int Registry::GetValueNameCount(const AnsiStr& sub) const { return CountAt(path_, sub.GetStr(), true); }

unsigned int Registry::GetValueNameCount() const { return CountAt(path_, nullptr, true); }

AnsiStr Registry::GetValueName(const AnsiStr& sub, unsigned int index) const {
  return NameAt(path_, sub.GetStr(), index, true);
}

AnsiStr Registry::GetValueName(unsigned int index) const { return NameAt(path_, nullptr, index, true); }

bool Registry::RemoveKey(const AnsiStr& sub) const { return RemoveRegPath(RegPath::Resolve(path_.GetStr(), sub.GetStr())); }

bool Registry::RemoveKey() const { return RemoveRegPath(RegPath::Resolve(path_.GetStr(), nullptr)); }

bool Registry::RemoveKeys() const { return RemoveSubKeys(path_, nullptr, nullptr); }

bool Registry::RemoveKeys(bool (*test)(const AnsiStr& name, const void* context), const void* context) const {
  if (test == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return RemoveSubKeys(path_, test, context);
}

bool Registry::RemoveKeys(const AnsiStr& sub, const AnsiStr& text) const {
  UnnamedValueMatch match;
  match.parent = RegPath::Resolve(path_.GetStr(), nullptr);
  match.sub = sub;
  match.text = text;
  const OpenedKey key(match.parent, KeyAccess::Modify);
  if (!key) return false;
  return Succeeded(DeleteChosenSubKeys(key.Get(), MatchUnnamedValue, &match));
}

}  // namespace QivGuiBase
