// The module's entry points as a host and an installer use them: factories of every class, the
// unload check, and the registration written into the layer's registry store.
#include "clients/office/server/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/monitoring/agent/apmagent.h"
#include "clients/office/counters/counters.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/extension/sinkclasses.h"
#include "clients/office/mapiconv/mapiconv.h"
#include "clients/office/pane/vapphostpane.h"
#include "clients/office/ribbon/taskpanes.h"
#include "clients/office/server/classes.h"
#include "plat/addin.h"
#include "plat/registry.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/sessionlock.h"
#include "plat/sync.h"
#include "qiv/gui/base/registry/regentry.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string ClsidText(const GUID& g) {
  char text[40];
  snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
           g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return Wide(text);
}

bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool ClassKeyIn(HKEY root, const GUID& clsid) { return KeyExists(root, u"Software\\Classes\\CLSID\\" + ClsidText(clsid)); }

std::u16string OfficeKey(const ClassRow& row) { return Wide(row.officeKey) + u"\\ZorelKT23" + Wide(row.suffix); }

// -1 when the value is missing.
long long Dword(const std::u16string& path, const char16_t* name) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_DWORD, &type, &value, &size) != ERROR_SUCCESS) return -1;
  return value;
}

std::u16string Text(const std::u16string& path, const char16_t* name) {
  char16_t value[256] = {};
  DWORD size = sizeof value, type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, &type, value, &size) != ERROR_SUCCESS) return u"";
  return value;
}

// The pane window class is the task-pane host control's own; the other five are the module's sinks.
bool FamilyClassRegistered(int family) {
  return family == kWindowPane ? VappHostPane::PaneRegistered() : SinkClassRegistered(static_cast<WindowFamily>(family));
}

long Install(bool install, const char* commandLine) {
  long result = 0;
  if (install) QivGuiBase::DLLRegister(result, OXADDIN_MODULE, commandLine);
  else QivGuiBase::DLLUnRegister(result, OXADDIN_MODULE, commandLine);
  return result;
}

TEST(AddInModule, EveryClassGivesItsFactoryAndNothingElse) {
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.suffix);
    for (const IID& iid : {IID_IClassFactory, IID_IUnknown}) {
      void* object = nullptr;
      ASSERT_EQ(DllGetClassObject(row.clsid, iid, &object), S_OK);
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(CountOf(row.family), 1);
      static_cast<IUnknown*>(object)->Release();
      EXPECT_EQ(CountOf(row.family), 0);
    }
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(row.clsid, IID_IDTExtensibility2, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CountOf(row.family), 0);
    EXPECT_TRUE(FamilyClassRegistered(row.window)) << row.window;
  }
  EXPECT_EQ(DllGetClassObject(kClasses[0].clsid, IID_IClassFactory, nullptr), E_POINTER);
}

TEST(AddInModule, AnUnknownClassIsNotAvailableAndRegistersNoWindowClass) {
  void* object = reinterpret_cast<void*>(1);
  const GUID unknown = ParseGuid("00000000-1111-2222-3333-444444444444");
  EXPECT_EQ(DllGetClassObject(unknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  for (int f = 0; f < kWindowFamilyCount; ++f) EXPECT_FALSE(FamilyClassRegistered(f)) << f;
}

TEST(AddInModule, FactoriesRefuseAggregation) {
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.suffix);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(row.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(factory, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    factory->Release();
  }
}

TEST(AddInModule, TheMainAddInFactoryMakesAConnectableObjectThatCounts) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(kClasses[0].clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IDTExtensibility2* addIn = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDTExtensibility2, reinterpret_cast<void**>(&addIn)), S_OK);
  EXPECT_EQ(CountOf(kFamilyAddIn), 2);  // the factory and the object
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(CountOf(kFamilyAddIn), 2);  // the failed object is gone again
  addIn->Release();
  factory->Release();
  EXPECT_EQ(CountOf(kFamilyAddIn), 0);
}

TEST(AddInModule, ThePaneFactoryMakesTheCountedHostControlAndRegistersItsWindowClass) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(kClasses[kPaneRow].clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_TRUE(VappHostPane::PaneRegistered());
  IOleObject* control = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IOleObject, reinterpret_cast<void**>(&control)), S_OK);
  EXPECT_EQ(CountOf(kFamilyAddIn), 2);  // the factory and the control
  CLSID clsid{};
  EXPECT_EQ(control->GetUserClassID(&clsid), S_OK);
  EXPECT_TRUE(clsid == kPaneClassId);
  IDTExtensibility2* notAnAddIn = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDTExtensibility2, reinterpret_cast<void**>(&notAnAddIn)),
            E_NOINTERFACE);
  EXPECT_EQ(notAnAddIn, nullptr);
  EXPECT_EQ(CountOf(kFamilyAddIn), 2);
  control->Release();
  factory->Release();
  EXPECT_EQ(CountOf(kFamilyAddIn), 0);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  EXPECT_FALSE(VappHostPane::PaneRegistered());
}

TEST(AddInModule, UnloadWaitsForFactoriesAndLocksThenDropsTheSixWindowClasses) {
  for (const ClassRow& row : kClasses) {
    void* object = nullptr;
    ASSERT_EQ(DllGetClassObject(row.clsid, IID_IClassFactory, &object), S_OK);
    static_cast<IUnknown*>(object)->Release();
  }
  for (int f = 0; f < kWindowFamilyCount; ++f) EXPECT_TRUE(FamilyClassRegistered(f)) << f;
  EXPECT_NE(MoveMonitoringModule(), 0u);

  IClassFactory* held = nullptr;
  ASSERT_EQ(DllGetClassObject(kClasses[12].clsid, IID_IClassFactory, reinterpret_cast<void**>(&held)), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(held->LockServer(TRUE), S_OK);
  held->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the lock outlives its factory
  for (int f = 0; f < kWindowFamilyCount; ++f) EXPECT_TRUE(FamilyClassRegistered(f)) << f;

  IClassFactory* again = nullptr;
  ASSERT_EQ(DllGetClassObject(kClasses[12].clsid, IID_IClassFactory, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  again->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  for (int f = 0; f < kWindowFamilyCount; ++f) EXPECT_FALSE(FamilyClassRegistered(f)) << f;
  for (int f = 0; f < kWindowFamilyCount; ++f) {
    WNDCLASSEXW wc{};
    EXPECT_FALSE(GetClassInfoExW(ModuleInstance(), QivGuiBase::WideStr(SinkClassName(static_cast<WindowFamily>(f))).GetStr(), &wc));
  }
}

// The mail converter's class: its factory makes the conversion add-in, its window class has the
// converter's procedure and 8 bytes of extra data, and the module may unload once the add-in is gone
// and its sink's thread has ended.
TEST(AddInModule, TheConverterMakesItsAddInAndTheModuleUnloadsOnceItsSinkEnded) {
  // The converter's window class is one for the session's test processes.
  QivTest::SessionLock lock(u"QivTestMailConversion");
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  const ClassRow* row = nullptr;
  for (const ClassRow& r : kClasses)
    if (r.family == kFamilyConverter) row = &r;
  ASSERT_NE(row, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(row->clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetClassInfoExW(ModuleInstance(), QivGuiBase::WideStr(SinkClassName(kWindowConverter)).GetStr(), &info));
  EXPECT_EQ(info.cbWndExtra, 8);
  EXPECT_EQ(info.lpfnWndProc, &ConverterSink);
  IDispatch* made = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&made)), S_OK);
  factory->Release();
  auto* conv = dynamic_cast<MapiConv*>(static_cast<IDTExtensibility2*>(made));
  ASSERT_NE(conv, nullptr);
  conv->OnEnter(QivTP::ComAddIn::Server::kTransitionComplete);
  ASSERT_NE(conv->GetSink(), nullptr);
  HANDLE thread = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), conv->GetSink()->GetHandle(), GetCurrentProcess(), &thread, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  conv->OnLeave(QivTP::ComAddIn::Server::kTransitionComplete);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the add-in still lives
  made->Release();
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  EXPECT_FALSE(SinkClassRegistered(kWindowConverter));
  CoUninitialize();
}

// A context as the desktop client records it: "UserId" in the user's key, "DomainHref" one above.
void StoreContext(KroBase::CurrentDomain which, const char* href, const char* user) {
  const QivGuiBase::Registry key = KroBase::GetCXRegistry(QivGuiBase::AnsiStr(href), QivGuiBase::AnsiStr(user));
  ASSERT_TRUE(key.CreateKey());
  ASSERT_TRUE(key.Write(QivGuiBase::AnsiStr(), QivGuiBase::AnsiStr("UserId"), QivGuiBase::AnsiStr(user)));
  QivGuiBase::Registry domain(key);
  domain.Reduce();
  ASSERT_TRUE(domain.Write(QivGuiBase::AnsiStr(), QivGuiBase::AnsiStr("DomainHref"), QivGuiBase::AnsiStr(href)));
  ASSERT_TRUE(KroBase::PersistCurrentCX(which, QivGuiBase::AnsiStr(href), QivGuiBase::AnsiStr(user)));
}

std::string S(const QivGuiBase::AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

TEST(AddInModule, TheAddInTakesTheRecordedTopLevelAndExternalContexts) {
  const struct {
    const char* externalHref;
    const char* externalUser;
    const char* seenHref;  // the external context the add-in holds
    const char* seenUser;
  } cases[] = {{"https://b.example/", "bob", "https://b.example/", "bob"},
               {"https://a.example/", "anna", "https://a.example/", "anna"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.externalHref);
    StoreContext(KroBase::CurrentDomainTopLevel, "https://a.example/", "anna");
    StoreContext(KroBase::CurrentDomainExternal, c.externalHref, c.externalUser);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(kClasses[1].clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IDTExtensibility2* made = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDTExtensibility2, reinterpret_cast<void**>(&made)), S_OK);
    const auto* addIn = static_cast<OfficeExtension*>(made);
    EXPECT_EQ(S(addIn->GetToplevel().GetDomainHref()), "https://a.example/");
    EXPECT_EQ(S(addIn->GetToplevel().GetUserId()), "anna");
    EXPECT_EQ(S(addIn->GetExternal().GetDomainHref()), c.seenHref);
    EXPECT_EQ(S(addIn->GetExternal().GetUserId()), c.seenUser);
    const std::string ribbon = S(addIn->GetRibbonDir().GetName());
    EXPECT_EQ(ribbon.substr(ribbon.size() - 6), "ribbon") << ribbon;
    const std::string config = S(addIn->GetConfigKey().GetPath());
    EXPECT_EQ(config, S(addIn->GetToplevel().GetKey().GetPath()) + "\\config");
    made->Release();
    factory->Release();
  }
}

TEST(AddInModule, TheFirstMoveBoxRequestRegistersItsMonitoringModuleOnce) {
  EXPECT_EQ(MoveMonitoringModule(), 0u);
  for (int round = 0; round < 2; ++round) {
    void* object = nullptr;
    ASSERT_EQ(DllGetClassObject(kClasses[11].clsid, IID_IClassFactory, &object), S_OK);
    static_cast<IUnknown*>(object)->Release();
  }
  const uint32_t module = MoveMonitoringModule();
  ASSERT_NE(module, 0u);
  std::vector<std::string> seen;
  unsigned modulesNamed = 0;
  Monitoring::ApmAgent::Instance().WithModules([&](std::map<uint32_t, Monitoring::ApmModuleRecord>& modules) {
    for (const auto& [number, record] : modules) modulesNamed += record.name == "KRO MAPI Move";
    const auto it = modules.find(module);
    if (it == modules.end()) return;
    for (const auto& [event, definition] : it->second.events) seen.push_back(std::to_string(event) + " " + definition.name);
  });
  EXPECT_EQ(modulesNamed, 1u);
  const std::vector<std::string> expected = {"551 Seen Item",       "552 Save Item",       "553 Drop Item",
                                             "561 Prepare Stash",   "562 Conclude Stash",  "571 Init Connection",
                                             "572 Drop Connection", "581 Init Context",    "591 Stash",
                                             "592 Cycle"};
  EXPECT_EQ(seen, expected);
}

struct InstallCase {
  const char* commandLine;
  bool perUser;
};

void PrintTo(const InstallCase& c, std::ostream* os) { *os << '[' << c.commandLine << ']'; }

std::string InstallCaseName(const ::testing::TestParamInfo<InstallCase>& info) {
  static const char* const kNames[] = {"User", "Capitals", "Quoted", "SecondWord", "Empty"};
  return kNames[info.index];
}

class AddInInstall : public ::testing::TestWithParam<InstallCase> {};

TEST_P(AddInInstall, OnlyTheOneWordUserRegistersPerUser) {
  const InstallCase& c = GetParam();
  ASSERT_EQ(Install(true, c.commandLine), S_OK);
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.suffix);
    EXPECT_EQ(ClassKeyIn(HKEY_CURRENT_USER, row.clsid), c.perUser);
    EXPECT_EQ(ClassKeyIn(HKEY_LOCAL_MACHINE, row.clsid), !c.perUser);
    // Office's keys are the user's either way.
    if (row.officeKey != nullptr) {
      EXPECT_EQ(Dword(OfficeKey(row), u"LoadBehavior"), 3);
    }
  }
  ASSERT_EQ(Install(false, c.commandLine), S_OK);
  for (const ClassRow& row : kClasses) {
    EXPECT_FALSE(ClassKeyIn(HKEY_CURRENT_USER, row.clsid));
    EXPECT_FALSE(ClassKeyIn(HKEY_LOCAL_MACHINE, row.clsid));
    if (row.officeKey != nullptr) {
      EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, OfficeKey(row)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, AddInInstall,
                         ::testing::Values(InstallCase{"user", true}, InstallCase{"USER", true},
                                           InstallCase{"\"user\"", true}, InstallCase{"user x", false},
                                           InstallCase{"", false}),
                         InstallCaseName);

TEST(AddInRegistration, AReadOnlyMachineHiveRegistersForTheUser) {
  setenv("QIVPLAT_HKLM_READONLY", "1", 1);
  EXPECT_EQ(Install(true, ""), S_OK);
  unsetenv("QIVPLAT_HKLM_READONLY");
  for (const ClassRow& row : kClasses) EXPECT_TRUE(ClassKeyIn(HKEY_CURRENT_USER, row.clsid)) << row.suffix;
}

TEST(AddInRegistration, OfficeKeysKeepAChosenLoadBehaviourAndNameTheProduct) {
  const std::u16string word = OfficeKey(kClasses[0]);
  const DWORD manual = 2;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, word.c_str(), u"LoadBehavior", REG_DWORD, &manual, sizeof manual),
            ERROR_SUCCESS);
  ASSERT_EQ(DllInstall(TRUE, u"user"), S_OK);
  EXPECT_EQ(Dword(word, u"LoadBehavior"), 2);
  EXPECT_EQ(Dword(word, u"RequireShutdownNotification"), 1);
  const std::u16string excel = OfficeKey(kClasses[1]);
  EXPECT_EQ(Dword(excel, u"LoadBehavior"), 3);
  EXPECT_EQ(Dword(excel, u"RequireShutdownNotification"), 1);
  EXPECT_EQ(Text(u"Software\\Microsoft\\Office\\Outlook\\AddIns\\ZorelKT23.AddInMapiSync", u"FriendlyName"),
            u"Quendrix Zorel 2023 Contact Synchronization");
  EXPECT_EQ(Text(excel, u"FriendlyName"), u"Quendrix Zorel 2023 Excel Extension");
  // The pane is a control, not an add-in: a ProgID and no Office key.
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\ZorelKT23.vAppPane"));
  for (const char* key : {"Software\\Microsoft\\Office\\Word\\AddIns", "Software\\Microsoft\\Office\\Excel\\AddIns",
                          "Software\\Microsoft\\Office\\PowerPoint\\AddIns", "Software\\Microsoft\\Visio\\AddIns",
                          "Software\\Microsoft\\Office\\Outlook\\AddIns"})
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Wide(key) + u"\\ZorelKT23.vAppPane")) << key;
}

TEST(AddInRegistration, UnregisteringRemovesEveryOfficeSubkey) {
  ASSERT_EQ(DllRegisterServer(), S_OK);
  unsigned present = 0;
  for (const ClassRow& row : kClasses) present += row.officeKey != nullptr && KeyExists(HKEY_CURRENT_USER, OfficeKey(row));
  EXPECT_EQ(present, 13u);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  for (const ClassRow& row : kClasses)
    if (row.officeKey != nullptr) {
      EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, OfficeKey(row))) << row.suffix;
    }
}

// The hive's rows below the five AddIns keys whose name starts with the suite's ProgID head, read
// with the sqlite3 command line (names are folded to capitals, UTF-16 big-endian).
int OfficeRowsInHive() {
  auto blob = [](const std::string& text) {
    std::string hex;
    char two[8];
    for (char c : text) {
      snprintf(two, sizeof two, "00%02X", static_cast<unsigned char>(c));
      hex += two;
    }
    return "X'" + hex + "'";
  };
  const std::string sql = "SELECT count(*) FROM keys k JOIN keys p ON k.parent = p.id WHERE p.folded = " + blob("ADDINS") +
                          " AND substr(k.folded, 1, 20) = " + blob("ZORELKT23.") + ";";
  const std::string command = "sqlite3 '" + plattest::PrivatePlaces().home + "/registry/HKCU.db' \"" + sql + "\"";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  int count = -1;
  if (fscanf(pipe, "%d", &count) != 1) count = -1;
  pclose(pipe);
  return count;
}

TEST(AddInRegistration, UnregisteringGoesOnAfterFailuresAndAnswersTheLastRevocation) {
  ASSERT_EQ(DllRegisterServer(), S_OK);  // per machine
  EXPECT_EQ(OfficeRowsInHive(), 13);
  // The Visio hot switch's machine-wide class is gone already; every other machine key cannot be
  // removed once the machine hive is read-only.
  const ClassRow& last = kClasses[8];
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, (u"Software\\Classes\\CLSID\\" + ClsidText(last.clsid)).c_str()),
            ERROR_SUCCESS);
  setenv("QIVPLAT_HKLM_READONLY", "1", 1);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  unsetenv("QIVPLAT_HKLM_READONLY");
  EXPECT_TRUE(ClassKeyIn(HKEY_LOCAL_MACHINE, kClasses[0].clsid)) << "an earlier revocation was expected to fail";
  EXPECT_EQ(OfficeRowsInHive(), 0);
}

}  // namespace
