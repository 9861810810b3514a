// The COM runtime of a thread: its apartment and the making of objects. See plat/com.h.
#include "plat/com.h"

#include <cstdlib>

#include "plat/error.h"

namespace {

// Per thread: how many initialisations are open and of which kind. Plain values, so a late call
// during thread end still finds them.
thread_local unsigned t_initCount;
thread_local bool t_multithreaded;

}  // namespace

extern "C" {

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

void WINAPI CoUninitialize() {
  if (t_initCount > 0) --t_initCount;
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object) {
  (void)clsid;
  (void)outer;
  (void)context;
  (void)riid;
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  // Waiting for the loading of registered in-process servers (classes named in the registry with the
  // library that serves them): until the COM runtime grows it, no class is known.
  return REGDB_E_CLASSNOTREG;
}

}  // extern "C"

namespace QivPlat {
unsigned ComInitializeCount() { return t_initCount; }
}  // namespace QivPlat
