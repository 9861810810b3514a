#include "clients/office/server/module.h"

#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/office/contacts/mapisync.h"
#include "clients/office/counters/factory.h"
#include "clients/office/extension/hotswitch.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/extension/sinkclasses.h"
#include "clients/office/mailbox/mapimove.h"
#include "clients/office/mapiconv/mapiconv.h"
#include "clients/office/pane/vapphostpane.h"
#include "clients/office/server/classes.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/registry/comclassdecl.h"
#include "qiv/gui/base/registry/comclassdisp.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/values/escape.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

QivGuiBase::BaseInitializer g_base;

uint32_t g_moveModule = 0;

// A registry or declaration status as an HRESULT: Windows error codes in the Win32 facility.
HRESULT AsResult(LONG status) {
  if (status == 0) return S_OK;
  if (status < 0) return static_cast<HRESULT>(status);
  return static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(status) & 0xFFFFu));
}

AnsiStr ModulePath() {
  char path[4096];
  const DWORD n = GetModuleFileNameA(reinterpret_cast<HMODULE>(ModuleInstance()), path, sizeof path);
  return n == 0 || n >= sizeof path ? AnsiStr() : AnsiStr(path, n);
}

// The desktop client's recorded context: "UserId" of its key, "DomainHref" of the key above.
KroBase::WsContext ReadContext(KroBase::CurrentDomain which, AnsiStr& href, AnsiStr& user) {
  QivGuiBase::Registry key = KroBase::GetCurrentCX(which);
  user = key.GetPath().GetLen() != 0 ? key.Read(AnsiStr(), "UserId", AnsiStr()) : AnsiStr();
  QivGuiBase::Registry domain(key);
  domain.Reduce();
  href = domain.GetPath().GetLen() != 0 ? domain.Read(AnsiStr(), "DomainHref", AnsiStr()) : AnsiStr();
  return KroBase::WsContext(href, user);
}

class OfficeExtensionFactory final : public Factory {
 public:
  explicit OfficeExtensionFactory(bool pane) : Factory(kFamilyAddIn), pane_(pane) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (pane_) return VappHostPane::Create(riid, object);
    AnsiStr href, user, externalHref, externalUser;
    const KroBase::WsContext toplevel = ReadContext(KroBase::CurrentDomainTopLevel, href, user);
    const QivGuiBase::Directory ribbonDir = KroBase::GetCXDataDir("ribbon", href, user);
    const KroBase::WsContext external = ReadContext(KroBase::CurrentDomainExternal, externalHref, externalUser);
    const bool same = AnsiStr::Compare(href.GetStr(), externalHref.GetStr(), true) == 0 &&
                      AnsiStr::Compare(user.GetStr(), externalUser.GetStr(), true) == 0;
    auto* made = new (std::nothrow) OfficeExtension(toplevel, ribbonDir, same ? toplevel : external);
    if (made == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = made->QueryInterface(riid, object);
    made->Release();
    return hr;
  }

 private:
  bool pane_;
};

const ClassRow* FindClass(REFCLSID clsid) {
  for (const ClassRow& row : kClasses)
    if (row.clsid == clsid) return &row;
  return nullptr;
}

// The running result stays a failure once it is one.
void DeclareClass(HRESULT& result, bool perUser, const AnsiStr& path, const ClassRow& row) {
  const QivGuiBase::ComClassDisp display(row.name, kProductName, path, 0, -1);
  QivGuiBase::ComClassDecl decl(row.clsid, display, perUser);
  decl.DeclareDllServer(path, QivGuiBase::ComClassDecl::APARTMENT_SINGLE)
      .DeclareProgId(KroBase::MakeProgId(row.suffix), "1");
  decl.node.Close(0);
  result = AsResult(decl.node.status);
}

LONG WriteOfficeKey(const ClassRow& row) {
  WideStr path(row.officeKey);
  path += u"\\";
  path += WideStr(KroBase::MakeProgId(row.suffix));
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, path.GetStr(), 0, nullptr, 0,
                                KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  AnsiStr friendly(kProductName);
  friendly += " ";
  friendly += row.name;
  const WideStr text(friendly);
  status = RegSetValueExW(key, u"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.GetStr()),
                          static_cast<DWORD>((text.GetLen() + 1) * sizeof(char16_t)));
  if (status == ERROR_SUCCESS) {
    // A user's or an administrator's choice survives re-registration.
    const struct {
      const char16_t* name;
      DWORD value;
    } defaults[] = {{u"LoadBehavior", 3}, {u"RequireShutdownNotification", 1}};
    for (const auto& d : defaults) {
      if (RegQueryValueExW(key, d.name, nullptr, nullptr, nullptr, nullptr) != ERROR_FILE_NOT_FOUND) continue;
      RegSetValueExW(key, d.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d.value), sizeof d.value);
    }
  }
  RegCloseKey(key);
  return status;
}

void RegisterAddInClass(HRESULT& result, bool perUser, const AnsiStr& path, const ClassRow& row) {
  if (FAILED(result)) return;
  DeclareClass(result, perUser, path, row);
  if (FAILED(result)) return;
  result = AsResult(WriteOfficeKey(row));
}

void UnregisterAddInClass(HRESULT& result, bool perUser, const ClassRow& row) {
  const AnsiStr progId = KroBase::MakeProgId(row.suffix);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, WideStr(row.officeKey).GetStr(), 0, nullptr, 0,
                      KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegDeleteTreeW(key, WideStr(progId).GetStr());
    RegCloseKey(key);
  }
  result = QivGuiBase::ComClassDecl::RevokeProgId(progId, "1", perUser);
  result = QivGuiBase::ComClassDecl::RevokeUniqId(row.clsid, QivGuiBase::REGGUID_CLASS, perUser);
}

// Registration order: the converter, the move box, the synchronisation, the Outlook main add-in, the
// other main add-ins, then the hot switches with Outlook's first.
constexpr unsigned kRegistrationOrder[] = {10, 11, 12, 4, 0, 1, 2, 3, 9, 5, 6, 7, 8};

const struct {
  unsigned event;
  const char* name;
} kMoveEvents[] = {{551, "Seen Item"},      {552, "Save Item"},      {553, "Drop Item"},       {561, "Prepare Stash"},
                   {562, "Conclude Stash"}, {571, "Init Connection"}, {572, "Drop Connection"}, {581, "Init Context"},
                   {591, "Stash"},          {592, "Cycle"}};

BOOL ModuleEntry(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  QivGuiBase::SetEventMessageFile(ModulePath());
  QivGuiBase::SetEventSource("Office Extension");
  QivGuiBase::InstallEventSource("Office Extension");
  return TRUE;
}

}  // namespace

HRESULT RegisterAddInClasses(bool perUser) {
  const AnsiStr path = ModulePath();
  if (path.GetLen() == 0) return E_FAIL;
  HRESULT result = S_OK;
  DeclareClass(result, perUser, path, kClasses[kPaneRow]);
  for (unsigned row : kRegistrationOrder) RegisterAddInClass(result, perUser, path, kClasses[row]);
  return result;
}

HRESULT UnregisterAddInClasses(bool perUser) {
  const ClassRow& pane = kClasses[kPaneRow];
  QivGuiBase::ComClassDecl::RevokeProgId(KroBase::MakeProgId(pane.suffix), "1", perUser);
  HRESULT result = QivGuiBase::ComClassDecl::RevokeUniqId(pane.clsid, QivGuiBase::REGGUID_CLASS, perUser);
  for (unsigned row : kRegistrationOrder) UnregisterAddInClass(result, perUser, kClasses[row]);
  return result;
}

void RegisterMoveMonitoring() {
  if (g_moveModule != 0) return;
  Monitoring::MonTransaction::Init();
  g_moveModule = Monitoring::ApmAgent::Instance().RegisterModule("KRO MAPI Move");
  for (const auto& e : kMoveEvents) APMModuleRegisterEvent(g_moveModule, e.event, e.name, nullptr);
}

uint32_t MoveMonitoringModule() { return g_moveModule; }

}  // namespace OxAddIn

using namespace OxAddIn;

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const ClassRow* row = FindClass(clsid);
  if (row == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  // A failed registration is traced by its owner and leaves the request alone.
  if (row->window == kWindowAddIn) OfficeExtension::RegisterSink();
  else if (row->window == kWindowHotSwitch) HotSwitch::RegisterSink();
  else if (row->window == kWindowSync) MapiSync::RegisterSink();
  else if (row->window == kWindowPane) VappHostPane::RegisterPane();
  else if (row->window == kWindowConverter) ConversionSink::RegisterSink();
  else MapiMove::RegisterSink();
  if (row->window == kWindowMove) RegisterMoveMonitoring();
  Factory* factory = row->family == kFamilyAddIn       ? static_cast<Factory*>(new (std::nothrow) OfficeExtensionFactory(row->pane))
                     : row->family == kFamilyHotSwitch ? static_cast<Factory*>(new (std::nothrow) HotSwitchFactory)
                     : row->family == kFamilySync      ? static_cast<Factory*>(new (std::nothrow) MapiSyncFactory)
                     : row->family == kFamilyConverter ? static_cast<Factory*>(new (std::nothrow) MapiConvFactory)
                                                       : static_cast<Factory*>(new (std::nothrow) MapiMoveFactory);
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}

HRESULT DllCanUnloadNow() {
  if (FirstCounted() != kFamilyCount) return S_FALSE;
  ConversionSink::UnregisterSink();
  for (int32_t f = 0; f < kWindowFamilyCount; ++f) UnregisterSinkClass(static_cast<WindowFamily>(f));
  VappHostPane::UnregisterPane();
  return S_OK;
}

HRESULT DllRegisterServer() { return RegisterAddInClasses(false); }

HRESULT DllUnregisterServer() { return UnregisterAddInClasses(false); }

HRESULT DllInstall(BOOL install, LPCWSTR commandLine) {
  const AnsiStr text(commandLine != nullptr ? commandLine : u"");
  QivGuiBase::TokenIterator tokens(text, AnsiStr(), false);
  bool perUser = false;
  if (tokens.ToNext()) {
    const AnsiStr word = QivGuiBase::ExtendedUnQuote(tokens.GetToken());
    perUser = AnsiStr::Compare(word.GetStr(), "user", true) == 0 && !tokens.ToNext();
  }
  return install ? RegisterAddInClasses(perUser) : UnregisterAddInClasses(perUser);
}

}  // extern "C"

QIVPLAT_MODULE_ENTRY(ModuleEntry);
