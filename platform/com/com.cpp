// The COM runtime of a thread: its apartment, the making of objects and class identifier texts. See
// plat/com.h.
#include "plat/com.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "com/apartment.h"
#include "com/compoundfile.h"
#include "com/guidtext.h"
#include "kernel/pathmap.h"

#include "plat/error.h"
#include "plat/module.h"
#include "plat/registry.h"

namespace {

// Per thread: how many initialisations are open and of which kind. Plain values, so a late call
// during thread end still finds them.
thread_local unsigned t_initCount;
// Has a meaning only while t_initCount is above zero; the first CoInitializeEx sets it and the
// last CoUninitialize leaves it as it was.
thread_local bool t_multithreaded;

// The thread's message filter, released when the thread leaves its apartment or ends.
struct ThreadFilter {
  // Owns one reference, taken in CoRegisterMessageFilter.
  IMessageFilter* filter = nullptr;
  void Drop() {
    // The field is cleared before Release, so code that runs inside Release finds no filter
    // instead of one that is going away.
    IMessageFilter* old = filter;
    filter = nullptr;
    if (old != nullptr) old->Release();
  }
  ~ThreadFilter() { Drop(); }
};
thread_local ThreadFilter t_filter;

// Classes planted by tests: few, so a small table under a lock.
struct PlantedClass {
  CLSID clsid;
  // Borrowed, with no reference taken: whoever plants it keeps it alive. Null marks a free slot.
  IUnknown* object;
};
std::mutex g_plantedLock;
PlantedClass g_planted[8];

// Classes the layer itself serves (the stand-ins for system components), registered by the parts of
// the layer that implement them. Few and never removed, so a fixed table.
struct BuiltInClass {
  CLSID clsid;
  QivPlat::BuiltInClassMaker make;
};
std::mutex g_builtInLock;
// The first g_builtInCount entries are in use, without gaps; RemoveBuiltInClass moves the last one
// into a freed place.
BuiltInClass g_builtIn[32];
unsigned g_builtInCount;

// The ProgIDs of the layer's own classes, under the same lock.
struct BuiltInProgId {
  // Holds 127 units and the NUL; RegisterBuiltInProgID refuses longer names.
  char16_t name[128];
  CLSID clsid;
};
BuiltInProgId g_builtInProgIds[32];
unsigned g_builtInProgIdCount;

// ProgIDs compare without case (ASCII), as the registry's key names do.
bool SameProgId(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
    // Both units are equal here, so testing one finds the end of both. "abc" and "ab" already
    // differ at the third unit, where one is NUL.
    if (x == 0) return true;
  }
}

// Registered in-process servers loaded so far, by path: each is loaded once and stays loaded, as
// its objects may live as long as the process.
struct LoadedServer {
  std::u16string path;
  HMODULE module;
};
std::mutex g_serverLock;
LoadedServer g_servers[16];
unsigned g_serverCount;

// The value of a hexadecimal digit, or -1.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// count digits at text as one number; false when one is no digit.
bool ReadHex(const char16_t* text, int count, uint32_t& value) {
  value = 0;
  for (int i = 0; i < count; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    // Each digit moves the earlier ones up four bits: "1F" gives 1, then 1 << 4 | 15 = 31. Eight
    // digits fill the value, so count must not exceed 8.
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return true;
}

// Checks the whole shape first and converts afterwards, so guid is untouched on failure and the
// results of ReadHex need no test.
bool ParseBraced(const char16_t* text, GUID& guid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: the text is read one unit at a time and ends at the first
  // unit that does not fit, so nothing past the NUL is ever looked at.
  constexpr int kLength = 38;
  for (int i = 0; i < kLength; ++i) {
    const char16_t c = text[i];
    bool fits;
    if (i == 0) {
      fits = c == u'{';
    } else if (i == kLength - 1) {
      fits = c == u'}';
    } else if (i == 9 || i == 14 || i == 19 || i == 24) {
      fits = c == u'-';
    } else {
      fits = HexDigit(c) >= 0;
    }
    if (!fits) return false;
  }
  // Readable because the 38 units before it all fitted and so none was the NUL. Text after the
  // closing brace is refused.
  if (text[kLength] != u'\0') return false;
  uint32_t value = 0;
  ReadHex(text + 1, 8, value);
  guid.Data1 = value;
  ReadHex(text + 10, 4, value);
  guid.Data2 = static_cast<uint16_t>(value);
  ReadHex(text + 15, 4, value);
  guid.Data3 = static_cast<uint16_t>(value);
  // Where each byte's two digits start. The step from 22 to 25 passes over the dash at 24.
  static constexpr int kBytes[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    ReadHex(text + kBytes[i], 2, value);
    guid.Data4[i] = static_cast<uint8_t>(value);
  }
  return true;
}

}  // namespace

namespace QivPlatInternal {
// The reverse of ParseBraced, with upper-case digits. Registry paths are built from it, so its
// form must match that of the key names.
std::u16string BracedText(const GUID& guid) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text = u"{";
  auto put = [&](uint32_t value, int digits) {
    // Highest digit first: 0xAB with two digits takes A at shift 4, then B at shift 0.
    for (int i = digits - 1; i >= 0; --i) text += kDigits[(value >> (i * 4)) & 0xF];
  };
  put(guid.Data1, 8);
  text += u'-';
  put(guid.Data2, 4);
  text += u'-';
  put(guid.Data3, 4);
  text += u'-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) text += u'-';
    put(guid.Data4[i], 2);
  }
  text += u'}';
  return text;
}
}  // namespace QivPlatInternal

namespace {

using QivPlatInternal::BracedText;

// The default text value of HKEY_CLASSES_ROOT\<path>; false when there is none. Values above 32 KiB
// are refused before anything is read into memory.
bool ClassesRootText(const std::u16string& path, const char16_t* valueName, std::u16string& text) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  // The first query fetches just type and size, so the limit is applied before a buffer exists.
  bool ok = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0 && size <= 32768;
  if (ok) {
    // The size is in bytes and may be odd or leave out the NUL. The extra unit covers the
    // rounding: 7 bytes give 3 + 1 units, room for 8.
    std::u16string buffer(size / sizeof(char16_t) + 1, u'\0');
    ok = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) == ERROR_SUCCESS;
    if (ok) {
      // The second query has set size to what was read. Stored NULs are cut off, so 16 bytes of
      // "Xyz.Doc" end as 7 units.
      buffer.resize(size / sizeof(char16_t));
      while (!buffer.empty() && buffer.back() == u'\0') buffer.pop_back();
      text = buffer;
      // An empty value counts as none, which lets callers use the text without a test of their
      // own.
      ok = !text.empty();
    }
  }
  RegCloseKey(key);
  return ok;
}

// A library path the loader takes as it stands: a host path from the root or a Windows drive path.
bool IsAbsoluteServerPath(const std::u16string& path) {
  if (!path.empty() && path[0] == u'/') return true;
  // The length test comes first and keeps the indexes in range. "C:lib.dll" is refused, as without
  // a slash it depends on the drive's current directory.
  return path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/') &&
         ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

// The lock stays held while the library loads, so two threads asking for one path cannot both load
// it. Paths are compared exactly; another spelling makes another entry.
HMODULE LoadServer(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(g_serverLock);
  for (unsigned i = 0; i < g_serverCount; ++i) {
    if (g_servers[i].path == path) return g_servers[i].module;
  }
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) return nullptr;
  // With the table full the module is still returned but not remembered, and the next request goes
  // to LoadLibraryW again.
  if (g_serverCount < sizeof g_servers / sizeof g_servers[0]) g_servers[g_serverCount++] = {path, module};
  return module;
}

// A class registered with the library that serves it.
HRESULT CreateRegistered(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object) {
  // In-process servers are the one kind made here, so a context without that bit ends before the
  // registry is read.
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  std::u16string path;
  if (!ClassesRootText(u"CLSID\\" + BracedText(clsid) + u"\\InprocServer32", nullptr, path)) return REGDB_E_CLASSNOTREG;
  if (!IsAbsoluteServerPath(path)) return REGDB_E_CLASSNOTREG;
  HMODULE module = LoadServer(path);
  if (module == nullptr) return REGDB_E_CLASSNOTREG;
  auto getClassObject = reinterpret_cast<DllGetClassObjectProc>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  if (getClassObject == nullptr) return REGDB_E_CLASSNOTREG;
  IClassFactory* factory = nullptr;
  // From here on the server's own error codes reach the caller; the failures before this all read
  // as "class not registered".
  HRESULT result = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(result)) return result;
  // A server may report success and yet hand out no factory, which the call below could not
  // survive.
  if (factory == nullptr) return E_UNEXPECTED;
  result = factory->CreateInstance(outer, riid, object);
  factory->Release();
  // Clears what the server may have written before it failed, so a failure comes with a null
  // object.
  if (FAILED(result)) *object = nullptr;
  return result;
}

}  // namespace

extern "C" {

// OleInitialize goes the same way, so both share one count per thread and OleUninitialize or
// CoUninitialize can close either.
HRESULT WINAPI CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT WINAPI OleInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void WINAPI OleUninitialize() { CoUninitialize(); }

// Tries the layer's own table before the registry, so a built-in ProgID hides a registered one of
// the same name. The output stays null unless S_OK is returned.
HRESULT WINAPI CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  *clsid = GUID{};
  if (progId == nullptr || progId[0] == 0) return CO_E_CLASSSTRING;
  // Text that opens with a brace is taken as a class identifier; if it does not parse, it is not
  // looked up as a name.
  if (progId[0] == u'{') return CLSIDFromString(progId, clsid);
  {
    std::lock_guard<std::mutex> lock(g_builtInLock);
    for (unsigned i = 0; i < g_builtInProgIdCount; ++i) {
      if (SameProgId(g_builtInProgIds[i].name, progId)) {
        *clsid = g_builtInProgIds[i].clsid;
        return S_OK;
      }
    }
  }
  std::u16string name = progId;
  // A name without a CLSID key is replaced by its CurVer text and tried again: "App.Doc" may lead
  // to "App.Doc.2". The limit of eight names ends a circle in which two ProgIDs point at each
  // other.
  for (int step = 0; step < 8; ++step) {
    // Key names hold no backslash of their own: such a ProgID would name another key.
    if (name.empty() || name.find(u'\\') != std::u16string::npos) break;
    std::u16string text;
    if (ClassesRootText(name + u"\\CLSID", nullptr, text)) {
      GUID parsed{};
      // A CLSID value that does not parse ends the search; CurVer is followed only when there is
      // no such value.
      if (CLSIDFromString(text.c_str(), &parsed) != S_OK) break;
      *clsid = parsed;
      return S_OK;
    }
    if (!ClassesRootText(name + u"\\CurVer", nullptr, text)) break;
    name = text;
  }
  return CO_E_CLASSSTRING;
}

// The output starts as the class itself, so a caller can use it after S_OK and S_FALSE alike. One
// step is followed, not a chain of emulations.
HRESULT WINAPI CoGetTreatAsClass(REFCLSID clsid, LPCLSID newClsid) {
  if (newClsid == nullptr) return E_INVALIDARG;
  *newClsid = clsid;
  std::u16string text;
  if (!ClassesRootText(u"CLSID\\" + BracedText(clsid) + u"\\TreatAs", nullptr, text)) return S_FALSE;
  GUID emulating{};
  // Unreadable text, a class that names itself and the null class all count as no emulation.
  if (CLSIDFromString(text.c_str(), &emulating) != S_OK || emulating == clsid || emulating == GUID{}) return S_FALSE;
  *newClsid = emulating;
  return S_OK;
}

HRESULT WINAPI GetClassFile(LPCOLESTR fileName, LPCLSID clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  *clsid = GUID{};
  if (fileName == nullptr || fileName[0] == 0) return E_INVALIDARG;
  std::string host;
  GUID stored{};
  // A path that cannot be mapped, a file that gives no root class and a null class are no errors
  // here: the extension gets its turn.
  if (QivPlat::ToHostPath(fileName, host) && QivPlatInternal::ReadRootClass(host, stored) && !(stored == GUID{})) {
    *clsid = stored;
    return S_OK;
  }
  // The extension: the text after the last dot of the last path component.
  const std::u16string name = fileName;
  const size_t slash = name.find_last_of(u"\\/");
  const size_t dot = name.find_last_of(u'.');
  // In "/tmp/a.b/file" the last dot, at 6, lies before the last slash, at 8, and so belongs to a
  // directory. A dot at the very end leaves no extension either.
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash) || dot + 1 == name.size()) {
    return MK_E_INVALIDEXTENSION;
  }
  std::u16string type;
  // The substring keeps its dot, as the keys of extensions do: ".xyz".
  if (!ClassesRootText(name.substr(dot), nullptr, type)) return MK_E_INVALIDEXTENSION;
  GUID found{};
  static const std::u16string kClassPrefix = u"CLSID\\";
  // The value is either "CLSID\" with a braced identifier or a ProgID. The prefix is compared with
  // case, and something must follow it.
  if (type.size() > kClassPrefix.size() && type.compare(0, kClassPrefix.size(), kClassPrefix) == 0) {
    if (CLSIDFromString(type.c_str() + kClassPrefix.size(), &found) != S_OK) return MK_E_INVALIDEXTENSION;
  } else if (CLSIDFromProgID(type.c_str(), &found) != S_OK) {
    return MK_E_INVALIDEXTENSION;
  }
  *clsid = found;
  return S_OK;
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  *clsid = GUID{};
  // Parsed into a local first, so the caller sees either a whole identifier or the null one.
  GUID parsed{};
  if (text == nullptr || !ParseBraced(text, parsed)) return CO_E_CLASSSTRING;
  *clsid = parsed;
  return S_OK;
}

// The first call fixes the thread's kind. Later calls of that kind return S_FALSE but still count
// and need their own CoUninitialize; a refused call does not count.
HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit) {
  if (reserved != nullptr) return E_INVALIDARG;
  // The multithreaded kind has no bit of its own, so it is told by the absence of the other.
  // Further flags in coInit have no effect.
  const bool multithreaded = (coInit & COINIT_APARTMENTTHREADED) == 0;
  if (t_initCount > 0) {
    if (t_multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
    ++t_initCount;
    return S_FALSE;
  }
  t_initCount = 1;
  t_multithreaded = multithreaded;
  return S_OK;
}

void WINAPI CoTaskMemFree(LPVOID memory) { free(memory); }

// One byte for a request of zero, as malloc(0) may return null, which a caller would take for lack
// of memory.
LPVOID WINAPI CoTaskMemAlloc(SIZE_T size) { return malloc(size == 0 ? 1 : size); }

HRESULT WINAPI CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on until all 16 are there. On failure guid is left as it was.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    got += static_cast<size_t>(n);
  }
  GUID made;
  memcpy(&made.Data1, bytes, 4);
  memcpy(&made.Data2, bytes + 4, 2);
  memcpy(&made.Data3, bytes + 6, 2);
  memcpy(made.Data4, bytes + 8, 8);
  // Marks a random GUID, version 4: the top digit of Data3 becomes 4, so 0xABCD turns into 0x4BCD.
  // The next line sets the variant, the top two bits of Data4[0], to binary 10: 0xFF becomes 0xBF.
  made.Data3 = static_cast<unsigned short>((made.Data3 & 0x0FFF) | 0x4000);
  made.Data4[0] = static_cast<unsigned char>((made.Data4[0] & 0x3F) | 0x80);
  *guid = made;
  return S_OK;
}

void WINAPI CoUninitialize() {
  // A surplus call is ignored; the unsigned count would otherwise wrap and the thread would seem
  // initialised.
  if (t_initCount == 0) return;
  if (--t_initCount == 0) t_filter.Drop();
}

HRESULT WINAPI CoRegisterMessageFilter(LPMESSAGEFILTER filter, LPMESSAGEFILTER* previous) {
  if (previous != nullptr) *previous = nullptr;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  if (t_multithreaded) return CO_E_NOT_SUPPORTED;
  // Taken before the old filter is released, so registering the same filter again cannot destroy
  // it in between.
  if (filter != nullptr) filter->AddRef();
  IMessageFilter* old = t_filter.filter;
  t_filter.filter = filter;
  // The old filter's reference passes to the caller through previous; without a place for it, it
  // is released here, after the new filter is installed.
  if (previous != nullptr) {
    *previous = old;
  } else if (old != nullptr) {
    old->Release();
  }
  return S_OK;
}

HRESULT WINAPI CoAllowSetForegroundWindow(IUnknown* object, LPVOID) { return object != nullptr ? S_OK : E_INVALIDARG; }

// Looks for the class in three places: planted by a test, built in, registered. The first that
// knows it gives the answer, even when that is a failure.
HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object) {
  (void)context;
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  {
    std::lock_guard<std::mutex> lock(g_plantedLock);
    for (const PlantedClass& planted : g_planted) {
      // Runs under g_plantedLock, which keeps the entry from being changed meanwhile. The object's
      // QueryInterface must therefore not call CoCreateInstance or PlantClassObject.
      if (planted.object != nullptr && planted.clsid == clsid) return planted.object->QueryInterface(riid, object);
    }
  }
  // The maker is copied under the lock and called after it is released, so it may create or
  // register built-in classes itself.
  QivPlat::BuiltInClassMaker make = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_builtInLock);
    for (unsigned i = 0; i < g_builtInCount; ++i) {
      if (g_builtIn[i].clsid == clsid) make = g_builtIn[i].make;
    }
  }
  if (make != nullptr) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return make(riid, object);
  }
  return CreateRegistered(clsid, outer, context, riid, object);
}

}  // extern "C"

namespace QivPlat {
// Registering a class again replaces its maker, so a class has one entry at most. False means a
// null maker or a full table.
bool RegisterBuiltInClass(REFCLSID clsid, BuiltInClassMaker make) {
  if (make == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_builtInLock);
  for (unsigned i = 0; i < g_builtInCount; ++i) {
    if (g_builtIn[i].clsid == clsid) {
      g_builtIn[i].make = make;
      return true;
    }
  }
  if (g_builtInCount == sizeof g_builtIn / sizeof g_builtIn[0]) return false;
  g_builtIn[g_builtInCount++] = {clsid, make};
  return true;
}

bool RegisterBuiltInProgID(LPCOLESTR progId, REFCLSID clsid) {
  if (progId == nullptr || progId[0] == 0) return false;
  size_t length = 0;
  while (progId[length] != 0) {
    // Stops at 128 units, so the name and its NUL fit the slot and an overlong text is not read to
    // its end.
    if (++length >= 128) return false;
  }
  std::lock_guard<std::mutex> lock(g_builtInLock);
  BuiltInProgId* slot = nullptr;
  for (unsigned i = 0; i < g_builtInProgIdCount; ++i) {
    // A name that differs only in case takes over the existing slot, with its new spelling and
    // class.
    if (SameProgId(g_builtInProgIds[i].name, progId)) slot = &g_builtInProgIds[i];
  }
  if (slot == nullptr) {
    if (g_builtInProgIdCount == sizeof g_builtInProgIds / sizeof g_builtInProgIds[0]) return false;
    slot = &g_builtInProgIds[g_builtInProgIdCount++];
  }
  for (size_t i = 0; i <= length; ++i) slot->name[i] = progId[i];
  slot->clsid = clsid;
  return true;
}

// Takes the ProgIDs of the class away as well. The result tells only whether the class itself was
// registered.
bool RemoveBuiltInClass(REFCLSID clsid) {
  std::lock_guard<std::mutex> lock(g_builtInLock);
  for (unsigned i = 0; i < g_builtInProgIdCount;) {
    if (g_builtInProgIds[i].clsid == clsid) {
      // The last entry fills the gap, and i stays where it is because the moved entry has to be
      // checked too.
      g_builtInProgIds[i] = g_builtInProgIds[--g_builtInProgIdCount];
    } else {
      ++i;
    }
  }
  for (unsigned i = 0; i < g_builtInCount; ++i) {
    if (g_builtIn[i].clsid == clsid) {
      g_builtIn[i] = g_builtIn[--g_builtInCount];
      return true;
    }
  }
  return false;
}

// A null object frees the slot of its class. Neither planting nor replacing touches reference
// counts, and with all eight slots taken a new class is not added.
void PlantClassObject(REFCLSID clsid, IUnknown* object) {
  std::lock_guard<std::mutex> lock(g_plantedLock);
  for (PlantedClass& planted : g_planted) {
    if (planted.object != nullptr && planted.clsid == clsid) {
      planted.object = object;
      return;
    }
  }
  if (object == nullptr) return;
  for (PlantedClass& planted : g_planted) {
    if (planted.object == nullptr) {
      planted = {clsid, object};
      return;
    }
  }
}

unsigned ComInitializeCount() { return t_initCount; }
}  // namespace QivPlat

namespace QivPlatInternal {
// Borrowed, without AddRef: it lasts until this thread registers another filter or leaves its
// apartment.
IMessageFilter* CurrentMessageFilter() { return t_filter.filter; }
bool InSingleThreadedApartment() { return t_initCount > 0 && !t_multithreaded; }
}  // namespace QivPlatInternal
