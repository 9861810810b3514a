// Type libraries: the loaded library object over what its file says of itself, and its registration
// below HKEY_CLASSES_ROOT\TypeLib. See plat/typelib.h.
#include "plat/typelib.h"

#include <atomic>
#include <new>
#include <string>
#include <utility>

#include "com/guidtext.h"
#include "com/typelibfile.h"
#include "kernel/pathmap.h"
#include "plat/registry.h"

namespace {

using QivPlatInternal::TypeLibFacts;

// The reference-counted object behind a loaded library. It holds one immutable TypeLibFacts and
// answers each call from that, so the file is not read again once the object exists. Questions
// about single type descriptions get E_NOTIMPL where the index could be valid and
// TYPE_E_ELEMENTNOTFOUND where it can't be.
class TypeLibrary final : public ITypeLib {
 public:
  explicit TypeLibrary(TypeLibFacts facts) : facts_(std::move(facts)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITypeLib) {
      *object = static_cast<ITypeLib*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The decrement is acquire-release so that the thread that drops the last reference sees what
    // the others did with the object before deleting it.
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  UINT STDMETHODCALLTYPE GetTypeInfoCount() override { return facts_.typeInfoCount; }
  // Type descriptions are not read from the file.
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    // With a count of 2, indexes 0 and 1 give E_NOTIMPL and 2 gives TYPE_E_ELEMENTNOTFOUND; with a
    // count of 0 no index is valid.
    return index < facts_.typeInfoCount ? E_NOTIMPL : TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (kind == nullptr) return E_INVALIDARG;
    return index < facts_.typeInfoCount ? E_NOTIMPL : TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    // With no type descriptions no GUID can match, so the answer is definite; otherwise it can't
    // be known here.
    return facts_.typeInfoCount == 0 ? TYPE_E_ELEMENTNOTFOUND : E_NOTIMPL;
  }
  // The block comes from task memory and belongs to the caller until it goes back through
  // ReleaseTLibAttr.
  HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) override {
    if (attr == nullptr) return E_INVALIDARG;
    *attr = static_cast<TLIBATTR*>(CoTaskMemAlloc(sizeof(TLIBATTR)));
    if (*attr == nullptr) return E_OUTOFMEMORY;
    **attr = TLIBATTR{facts_.guid, facts_.lcid, facts_.syskind, facts_.major, facts_.minor, facts_.flags};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) override {
    if (comp == nullptr) return E_INVALIDARG;
    *comp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext,
                                             BSTR* helpFile) override {
    // Index -1 asks for the library itself. The sign is tested before the cast, so -2 is simply
    // not found.
    if (index != -1) return index >= 0 && static_cast<UINT>(index) < facts_.typeInfoCount ? E_NOTIMPL : TYPE_E_ELEMENTNOTFOUND;
    // The strings are collected here first and handed out only when each allocation has succeeded,
    // so a failure leaves the caller's pointers untouched.
    BSTR texts[3] = {nullptr, nullptr, nullptr};
    const std::u16string* sources[3] = {&facts_.name, &facts_.docString, &facts_.helpFile};
    BSTR* targets[3] = {name, docString, helpFile};
    for (int i = 0; i < 3; ++i) {
      // The name is always given; a missing help string or help file is a null BSTR.
      if (targets[i] == nullptr || (i > 0 && sources[i]->empty())) continue;
      texts[i] = SysAllocStringLen(sources[i]->data(), static_cast<UINT>(sources[i]->size()));
      if (texts[i] == nullptr) {
        // Entries not yet allocated are still null, which SysFreeString ignores.
        for (BSTR text : texts) SysFreeString(text);
        return E_OUTOFMEMORY;
      }
    }
    for (int i = 0; i < 3; ++i) {
      if (targets[i] != nullptr) *targets[i] = texts[i];
    }
    if (helpContext != nullptr) *helpContext = facts_.helpContext;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (name == nullptr || found == nullptr) return E_INVALIDARG;
    *found = FALSE;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG, ITypeInfo**, MEMBERID*, USHORT* found) override {
    if (name == nullptr || found == nullptr) return E_INVALIDARG;
    *found = 0;
    return E_NOTIMPL;
  }
  void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) override { CoTaskMemFree(attr); }

 private:
  // Private, so that the object can't be put on the stack or deleted from outside; Release ends
  // it.
  ~TypeLibrary() = default;

  // Starts at one: the reference that LoadTypeLibEx passes to its caller.
  std::atomic<ULONG> refs_{1};
  const TypeLibFacts facts_;
};

// Lowercase hexadecimal without leading zeros, built from the last digit forward: 0x409 yields 9,
// then 09, then 409. The loop runs at least once, so 0 gives "0" and not an empty key name.
std::u16string Hex(uint32_t value) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

std::u16string Decimal(uint32_t value) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return text;
}

// Null for a value outside the enumeration; both registration functions turn that into
// E_INVALIDARG before they touch the registry.
const char16_t* SystemName(SYSKIND kind) {
  switch (kind) {
    case SYS_WIN16: return u"win16";
    case SYS_WIN32: return u"win32";
    case SYS_MAC: return u"mac";
    case SYS_WIN64: return u"win64";
  }
  return nullptr;
}

// "TypeLib\{libid}\major.minor", as Windows names the key: the version in hexadecimal.
std::u16string VersionKey(const GUID& libid, WORD major, WORD minor) {
  // Version 3.12 ends in "3.c".
  return u"TypeLib\\" + QivPlatInternal::BracedText(libid) + u"\\" + Hex(major) + u"." + Hex(minor);
}

// Creates the key, with missing parents, and writes its unnamed value. The byte count includes the
// terminating zero, as REG_SZ wants: "2" is stored as 4 bytes.
bool SetDefault(const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const LSTATUS status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// The names of the key's subkeys and its number of values; false when it cannot be opened or read.
bool KeyContents(const std::u16string& path, std::u16string* names, size_t capacity, DWORD& subKeys, DWORD& values) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  bool ok = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr) == ERROR_SUCCESS;
  // At most `capacity` names are stored, while subKeys keeps the full count, so a caller can tell
  // that there were more. With capacity 0, names may be null.
  for (DWORD i = 0; ok && i < subKeys && i < capacity; ++i) {
    // A key name has at most 255 characters, plus the terminator.
    char16_t name[256];
    ok = RegEnumKeyW(key, i, name, 256) == ERROR_SUCCESS;
    if (ok) names[i] = name;
  }
  RegCloseKey(key);
  return ok;
}

// Compares without regard to ASCII case, because registry key names ignore case: "Flags" equals
// "FLAGS".
bool SameAscii(const std::u16string& a, const char16_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
    if (x != y) return false;
  }
  // Both must end together, or "FLAG" would match "FLAGS".
  return i == a.size() && b[i] == 0;
}

// The directory part of a path: up to its last separator, or empty.
std::u16string DirectoryOf(const std::u16string& path) {
  const size_t separator = path.find_last_of(u"\\/");
  if (separator == std::u16string::npos) return std::u16string();
  // A separator in first place is kept: "/x.tlb" gives "/", while "/lib/x.tlb" gives "/lib".
  return path.substr(0, separator == 0 ? 1 : separator);
}

}  // namespace

extern "C" {

HRESULT WINAPI LoadTypeLib(LPCOLESTR file, ITypeLib** library) { return LoadTypeLibEx(file, REGKIND_DEFAULT, library); }

// Once the out pointer is known to be good it is set to null, and it gets the object only at the
// very end, so a failure at any step in between leaves null behind.
HRESULT WINAPI LoadTypeLibEx(LPCOLESTR file, REGKIND kind, ITypeLib** library) {
  if (library == nullptr) return E_INVALIDARG;
  *library = nullptr;
  if (file == nullptr || (kind != REGKIND_DEFAULT && kind != REGKIND_REGISTER && kind != REGKIND_NONE)) {
    return E_INVALIDARG;
  }
  std::string host;
  if (file[0] == 0 || !QivPlat::ToHostPath(file, host)) return TYPE_E_CANTLOADLIBRARY;
  TypeLibFacts facts;
  const HRESULT read = QivPlatInternal::ReadTypeLibFile(host, facts);
  if (read != S_OK) return read;
  // The non-throwing new lets a lack of memory for the object come back as E_OUTOFMEMORY.
  auto* loaded = new (std::nothrow) TypeLibrary(std::move(facts));
  if (loaded == nullptr) return E_OUTOFMEMORY;
  if (kind == REGKIND_REGISTER) {
    // The path is registered as the caller wrote it, not in its host form. With no help directory
    // given, the file's own directory is used.
    const HRESULT registered = RegisterTypeLib(loaded, file, nullptr);
    if (FAILED(registered)) {
      // Drops the only reference, which deletes the object.
      loaded->Release();
      return registered;
    }
  }
  *library = loaded;
  return S_OK;
}

// Asks the library through ITypeLib alone, so it doesn't depend on TypeLibrary. What it needs is
// copied and freed before the first registry write.
HRESULT WINAPI RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  if (library == nullptr || fullPath == nullptr || fullPath[0] == 0) return E_INVALIDARG;
  TLIBATTR* attr = nullptr;
  HRESULT result = library->GetLibAttr(&attr);
  if (FAILED(result)) return result;
  if (attr == nullptr) return E_POINTER;
  const TLIBATTR facts = *attr;
  library->ReleaseTLibAttr(attr);
  const char16_t* system = SystemName(facts.syskind);
  if (system == nullptr) return E_INVALIDARG;
  BSTR name = nullptr;
  BSTR doc = nullptr;
  result = library->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  if (FAILED(result)) return result;
  // The key's title is the help string, or the library's name when that is missing or empty.
  const std::u16string title = doc != nullptr && doc[0] != 0 ? std::u16string(doc) : name != nullptr ? std::u16string(name) : std::u16string();
  SysFreeString(name);
  SysFreeString(doc);

  const std::u16string key = VersionKey(facts.guid, facts.wMajorVerNum, facts.wMinorVerNum);
  const std::u16string path = fullPath;
  const std::u16string help = helpDir != nullptr && helpDir[0] != 0 ? std::u16string(helpDir) : DirectoryOf(path);
  // The writes stop at the first that fails. For locale 0x409 and SYS_WIN64 the path goes below
  // "409\win64"; the flags are decimal, unlike the version and locale.
  const bool written = SetDefault(key, title) && SetDefault(key + u"\\" + Hex(facts.lcid) + u"\\" + system, path) &&
                       SetDefault(key + u"\\FLAGS", Decimal(facts.wLibFlags)) && SetDefault(key + u"\\HELPDIR", help);
  return written ? S_OK : TYPE_E_REGISTRYACCESS;
}

// Works from the innermost key outwards: system kind, locale, version, library. Each outer key
// goes only if the steps before left it without content of others.
HRESULT WINAPI UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
  const char16_t* system = SystemName(syskind);
  if (system == nullptr) return E_INVALIDARG;
  const std::u16string libraryKey = u"TypeLib\\" + QivPlatInternal::BracedText(libid);
  const std::u16string versionKey = VersionKey(libid, major, minor);
  const std::u16string localeKey = versionKey + u"\\" + Hex(lcid);
  const std::u16string systemKey = localeKey + u"\\" + system;
  HKEY key = nullptr;
  // Opening the key first makes an unregistered combination an error that changes nothing.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, systemKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return TYPE_E_REGISTRYACCESS;
  }
  RegCloseKey(key);
  if (RegDeleteTreeW(HKEY_CLASSES_ROOT, systemKey.c_str()) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;

  // What is left is removed only while nothing but the registration's own keys remain.
  DWORD subKeys = 0, values = 0;
  // A key that can't be opened or read is passed over and kept; only a failing delete is an error.
  if (KeyContents(localeKey, nullptr, 0, subKeys, values) && subKeys == 0 && values == 0 &&
      RegDeleteTreeW(HKEY_CLASSES_ROOT, localeKey.c_str()) != ERROR_SUCCESS) {
    return TYPE_E_REGISTRYACCESS;
  }
  std::u16string names[3];
  // More than two subkeys can't all be FLAGS and HELPDIR, so the key stays. The limit also keeps
  // the loop below within `names`. Values are not counted here, since the title is itself a value
  // of this key.
  if (KeyContents(versionKey, names, 3, subKeys, values) && subKeys <= 2) {
    bool onlyOwn = true;
    for (DWORD i = 0; i < subKeys; ++i) onlyOwn = onlyOwn && (SameAscii(names[i], u"FLAGS") || SameAscii(names[i], u"HELPDIR"));
    if (onlyOwn && RegDeleteTreeW(HKEY_CLASSES_ROOT, versionKey.c_str()) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
  }
  // Another registered version is a subkey here and keeps the library key.
  if (KeyContents(libraryKey, nullptr, 0, subKeys, values) && subKeys == 0 && values == 0 &&
      RegDeleteTreeW(HKEY_CLASSES_ROOT, libraryKey.c_str()) != ERROR_SUCCESS) {
    return TYPE_E_REGISTRYACCESS;
  }
  return S_OK;
}

}  // extern "C"
