// The COM runtime of a thread: its apartment, the making of objects and class identifier texts. See
// plat/com.h.
#include "plat/com.h"

#include <cstdlib>
#include <mutex>

#include "com/apartment.h"

#include "plat/error.h"

namespace {

// Per thread: how many initialisations are open and of which kind. Plain values, so a late call
// during thread end still finds them.
thread_local unsigned t_initCount;
thread_local bool t_multithreaded;

// The thread's message filter, released when the thread leaves its apartment or ends.
struct ThreadFilter {
  IMessageFilter* filter = nullptr;
  void Drop() {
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
BuiltInClass g_builtIn[32];
unsigned g_builtInCount;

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
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return true;
}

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
  if (text[kLength] != u'\0') return false;
  uint32_t value = 0;
  ReadHex(text + 1, 8, value);
  guid.Data1 = value;
  ReadHex(text + 10, 4, value);
  guid.Data2 = static_cast<uint16_t>(value);
  ReadHex(text + 15, 4, value);
  guid.Data3 = static_cast<uint16_t>(value);
  static constexpr int kBytes[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    ReadHex(text + kBytes[i], 2, value);
    guid.Data4[i] = static_cast<uint8_t>(value);
  }
  return true;
}

}  // namespace

extern "C" {

HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  *clsid = GUID{};
  GUID parsed{};
  if (text == nullptr || !ParseBraced(text, parsed)) return CO_E_CLASSSTRING;
  *clsid = parsed;
  return S_OK;
}

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit) {
  if (reserved != nullptr) return E_INVALIDARG;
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

LPVOID WINAPI CoTaskMemAlloc(SIZE_T size) { return malloc(size == 0 ? 1 : size); }

void WINAPI CoUninitialize() {
  if (t_initCount == 0) return;
  if (--t_initCount == 0) t_filter.Drop();
}

HRESULT WINAPI CoRegisterMessageFilter(LPMESSAGEFILTER filter, LPMESSAGEFILTER* previous) {
  if (previous != nullptr) *previous = nullptr;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  if (t_multithreaded) return CO_E_NOT_SUPPORTED;
  if (filter != nullptr) filter->AddRef();
  IMessageFilter* old = t_filter.filter;
  t_filter.filter = filter;
  if (previous != nullptr) {
    *previous = old;
  } else if (old != nullptr) {
    old->Release();
  }
  return S_OK;
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object) {
  (void)context;
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  {
    std::lock_guard<std::mutex> lock(g_plantedLock);
    for (const PlantedClass& planted : g_planted) {
      if (planted.object != nullptr && planted.clsid == clsid) return planted.object->QueryInterface(riid, object);
    }
  }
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
  // Waiting for the loading of registered in-process servers (classes named in the registry with the
  // library that serves them): until the COM runtime grows it, no class is known.
  return REGDB_E_CLASSNOTREG;
}

}  // extern "C"

namespace QivPlat {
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
IMessageFilter* CurrentMessageFilter() { return t_filter.filter; }
}  // namespace QivPlatInternal
