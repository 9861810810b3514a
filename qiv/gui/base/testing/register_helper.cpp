// A library that registers itself, for the registration entry points' tests. Built twice: the plain
// one answers DllRegisterServer with S_FALSE and DllUnregisterServer with E_FAIL and has no
// DllInstall; the installing one has only DllInstall, which writes what it was called with to the
// file named by REGISTER_HELPER_LOG.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The library stands alone, as a registering library would: its own names for the few values.
using HRESULT = int32_t;
using BOOL = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
#define STDAPI extern "C" __attribute__((visibility("default"))) HRESULT

#ifdef REGISTER_HELPER_INSTALL
STDAPI DllInstall(BOOL install, const char16_t* commandLine) {
  const char* log = getenv("REGISTER_HELPER_LOG");
  if (log == nullptr) return E_FAIL;
  FILE* out = fopen(log, "w");
  if (out == nullptr) return E_FAIL;
  fprintf(out, "%s:", install ? "install" : "uninstall");
  for (const char16_t* p = commandLine; p != nullptr && *p != 0; ++p) fputc(*p < 128 ? static_cast<int>(*p) : '?', out);
  fclose(out);
  return S_OK;
}
#else
STDAPI DllRegisterServer() { return S_FALSE; }
STDAPI DllUnregisterServer() { return E_FAIL; }
#endif
