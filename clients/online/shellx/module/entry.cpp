#include "clients/online/shellx/module/entry.h"

#include <new>

#include "clients/online/shellx/counts/lockcounts.h"
#include "clients/online/shellx/link/syncinfo.h"
#include "clients/online/shellx/module/factories.h"
#include "clients/online/shellx/objects/shellobjects.h"
#include "plat/module.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/path.h"

namespace SxExt {

namespace {

QivGuiBase::BaseInitializer g_sxBase;

HMODULE g_sxModule = nullptr;

void TraceEntry(unsigned level, const char* text) { QivGuiTrace::TraceStr(0x1000, level, "shellx", __FILE__, __LINE__, text); }

bool EndsWithTracer(const char16_t* path) {
  static constexpr char16_t kTracer[] = u"tracer.exe";
  constexpr size_t kTracerLength = sizeof kTracer / sizeof kTracer[0] - 1;
  size_t length = 0;
  while (path[length] != 0) ++length;
  if (length < kTracerLength) return false;
  for (size_t i = 0; i < kTracerLength; ++i) {
    char16_t c = path[length - kTracerLength + i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != kTracer[i]) return false;
  }
  return true;
}

BOOL SxModuleEntry(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char16_t program[261] = {};
  GetModuleFileNameW(nullptr, program, 261);
  if (!MayLoadInto(program)) return FALSE;
  g_sxModule = reinterpret_cast<HMODULE>(module);
  QivGuiTrace::TraceStartup();
  QivGuiBase::SetExtendedLengthPathOption(true);
  char path[4096];
  const DWORD n = GetModuleFileNameA(g_sxModule, path, sizeof path);
  if (n != 0 && n < sizeof path) {
    QivGuiBase::SetEventMessageFile(QivGuiBase::AnsiStr(path, n));
    QivGuiBase::SetEventSource("Shell Extension");
    QivGuiBase::InstallEventSource("Shell Extension");
  }
  MakeProcessSyncInfo();
  return TRUE;
}

HRESULT Refused(void** object, HRESULT result) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return result;
}

// The factory's interface for the caller, whose reference is then the only one.
HRESULT HandFactory(IUnknown* factory, REFIID riid, void** object) {
  if (factory == nullptr) return Refused(object, E_OUTOFMEMORY);
  if (object == nullptr) {
    factory->Release();
    return E_POINTER;
  }
  const HRESULT result = factory->QueryInterface(riid, object);
  factory->Release();
  if (FAILED(result)) *object = nullptr;
  return result;
}

int32_t OverlayKind(REFCLSID clsid) {
  if (clsid == kClsidStateError) return 2;
  if (clsid == kClsidStateModified) return 5;
  if (clsid == kClsidStateUnavailable) return 7;
  if (clsid == kClsidStateOK) return 1;
  return 0;
}

}  // namespace

HMODULE ExtensionModule() {
  if (g_sxModule == nullptr) g_sxModule = QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&ExtensionModule));
  return g_sxModule;
}

bool MayLoadInto(const char16_t* programPath) { return programPath == nullptr || !EndsWithTracer(programPath); }

}  // namespace SxExt

using namespace SxExt;

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (clsid == kClsidOfflineMenu || clsid == kClsidDownloadTrigger)
    return HandFactory(new (std::nothrow) SelectionHandlerFactory(clsid == kClsidDownloadTrigger), riid, object);
  if (clsid == kClsidNavigationHook) return HandFactory(GetShellObjects().Create(kObjectNavigationListener), riid, object);
  if (clsid == kClsidCopyHook) return HandFactory(GetShellObjects().Create(kObjectMoveListener), riid, object);
  if (const int32_t kind = OverlayKind(clsid); kind != 0)
    return HandFactory(static_cast<IClassFactory*>(new (std::nothrow) CClassFactory(ExtensionModule(), kind)), riid, object);
  if (clsid == kClsidOnlineMenu) {
    GetShellObjects().RegisterRefreshSink();
    return HandFactory(static_cast<IClassFactory*>(new (std::nothrow) ShellExtensionFactory()), riid, object);
  }
  if (clsid == kClsidFormerOfflineMenu) TraceEntry(1, "| SX |obsolete|offline context menu still registered?|");
  return Refused(object, CLASS_E_CLASSNOTAVAILABLE);
}

HRESULT DllCanUnloadNow() {
  static constexpr const char* kHeld[] = {"| SX |   keep dll|navigation listener locked|", "| SX |   keep dll|move listener locked|",
                                          "| SX |   keep dll|online extension locked|", "| SX |   keep dll|offline extension locked|",
                                          "| SX |   keep dll|overlay object alive|"};
  const LockCount held = FirstHeld();
  if (held != kLockCountCount) {
    TraceEntry(2, kHeld[held]);
    return S_FALSE;
  }
  TraceEntry(2, "| SX |   drop dll|");
  GetShellObjects().UnregisterRefreshSink();
  return S_OK;
}

}  // extern "C"

QIVPLAT_MODULE_ENTRY(SxModuleEntry);
