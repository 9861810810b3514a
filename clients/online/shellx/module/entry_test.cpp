// The extension's entry points as Explorer uses them: the class table, the factories and the unload
// check that keeps the library while anything it handed out lives.
#include "clients/online/shellx/module/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/online/shellx/counts/lockcounts.h"
#include "clients/online/shellx/module/factories.h"
#include "clients/online/shellx/objects/downloadtrigger.h"
#include "clients/online/shellx/objects/offlinemenu.h"
#include "clients/online/shellx/objects/onlinemenu.h"
#include "clients/online/shellx/objects/refreshmarker.h"
#include "clients/online/shellx/objects/shellobjects.h"
#include "plat/shlobj.h"
#include "qiv/gui/base/diagnostics/trace.h"

using namespace SxExt;

namespace {

std::vector<std::string> g_entryLines;

bool KeepEntryLine(const char* line) {
  g_entryLines.emplace_back(line);
  return true;
}

class TraceLines {
 public:
  TraceLines() {
    g_entryLines.clear();
    QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
    QivGuiTrace::TraceSetStrHandler(KeepEntryLine);
  }
  ~TraceLines() { QivGuiTrace::TraceSetStrHandler(nullptr); }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : g_entryLines) n += line.find(text) != std::string::npos;
    return n;
  }
};

// {00000000-1111-2222-3333-444455556666}
constexpr CLSID kUnknownClass = {0x00000000u, 0x1111u, 0x2222u, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

const CLSID kServed[] = {kClsidOfflineMenu,  kClsidDownloadTrigger, kClsidOnlineMenu,       kClsidNavigationHook, kClsidCopyHook,
                         kClsidStateError,   kClsidStateModified,   kClsidStateUnavailable, kClsidStateOK};

IClassFactory* FactoryOf(REFCLSID clsid) {
  void* object = nullptr;
  EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, &object), S_OK);
  return static_cast<IClassFactory*>(object);
}

}  // namespace

TEST(ShellEntry, EveryServedClassGivesAFactoryAndOthersAreRefused) {
  for (const CLSID& clsid : kServed) {
    IClassFactory* factory = FactoryOf(clsid);
    ASSERT_NE(factory, nullptr);
    // The caller's reference is the only one.
    EXPECT_EQ(factory->Release(), 0u);
  }
  EXPECT_EQ(FirstHeld(), kLockCountCount);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(kUnknownClass, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DllGetClassObject(kUnknownClass, IID_IClassFactory, nullptr), E_POINTER);
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(kClsidStateOK, IID_IShellIconOverlayIdentifier, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(FirstHeld(), kLockCountCount);
}

TEST(ShellEntry, FormerOfflineMenuIsRefusedWithItsWarning) {
  TraceLines lines;
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(kClsidFormerOfflineMenu, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(lines.Count("| SX |obsolete|offline context menu still registered?|"), 1u);
  EXPECT_EQ(DllGetClassObject(kUnknownClass, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(lines.Count("obsolete"), 1u);
}

TEST(ShellEntry, SelectionClassesShareOneFactoryClassThatDiffersByTheDownloadFlag) {
  IClassFactory* trigger = FactoryOf(kClsidDownloadTrigger);
  IClassFactory* menu = FactoryOf(kClsidOfflineMenu);
  ASSERT_NE(trigger, nullptr);
  ASSERT_NE(menu, nullptr);
  EXPECT_NE(dynamic_cast<SelectionHandlerFactory*>(trigger), nullptr);
  EXPECT_NE(dynamic_cast<SelectionHandlerFactory*>(menu), nullptr);
  void* made = nullptr;
  ASSERT_EQ(trigger->CreateInstance(nullptr, IID_IContextMenu, &made), S_OK);
  EXPECT_NE(dynamic_cast<DownloadTrigger*>(static_cast<IContextMenu3*>(static_cast<IContextMenu*>(made))), nullptr);
  void* other = nullptr;
  ASSERT_EQ(menu->CreateInstance(nullptr, IID_IExplorerCommand, &other), S_OK);
  EXPECT_NE(dynamic_cast<OfflineUI*>(static_cast<IExplorerCommand*>(other)), nullptr);
  EXPECT_EQ(PlaceholdersAlive(kObjectDownloadTrigger), 0);
  EXPECT_EQ(PlaceholdersAlive(kObjectOfflineUI), 0);
  trigger->Release();
  menu->Release();
  // The objects alone keep the offline count.
  EXPECT_EQ(LockValue(kLockOffline), 2);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  static_cast<IContextMenu*>(made)->Release();
  static_cast<IExplorerCommand*>(other)->Release();
  EXPECT_EQ(PlaceholdersAlive(kObjectDownloadTrigger), 0);
  EXPECT_EQ(LockValue(kLockOffline), 0);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ShellEntry, NoFactoryAggregates) {
  for (const CLSID& clsid : kServed) {
    IClassFactory* factory = FactoryOf(clsid);
    ASSERT_NE(factory, nullptr);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    factory->Release();
  }
  EXPECT_EQ(FirstHeld(), kLockCountCount);
}

TEST(ShellEntry, LockServerMovesTheCountsExceptOnOverlayFactories) {
  IClassFactory* overlay = FactoryOf(kClsidStateError);
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->LockServer(TRUE), E_NOTIMPL);
  overlay->Release();
  EXPECT_EQ(FirstHeld(), kLockCountCount);
  const struct {
    const CLSID* clsid;
    LockCount count;
  } cases[] = {{&kClsidOfflineMenu, kLockOffline},
               {&kClsidOnlineMenu, kLockOnline},
               {&kClsidNavigationHook, kLockNavigation},
               {&kClsidCopyHook, kLockMove}};
  for (const auto& c : cases) {
    IClassFactory* factory = FactoryOf(*c.clsid);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(LockValue(c.count), 1) << c.count;
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    factory = FactoryOf(*c.clsid);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(LockValue(c.count), 0) << c.count;
  }
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ShellEntry, UnloadCheckReportsOnlyTheFirstCountThatHolds) {
  TraceLines lines;
  IClassFactory* navigation = FactoryOf(kClsidNavigationHook);
  IClassFactory* online = FactoryOf(kClsidOnlineMenu);
  ASSERT_NE(navigation, nullptr);
  ASSERT_NE(online, nullptr);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(lines.Count("| SX |   keep dll|navigation listener locked|"), 1u);
  EXPECT_EQ(lines.Count("online extension locked"), 0u);
  navigation->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(lines.Count("| SX |   keep dll|online extension locked|"), 1u);
  online->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  EXPECT_EQ(lines.Count("| SX |   drop dll|"), 1u);
}

TEST(ShellEntry, NavigationListenerIsItsOwnFactoryAndHoldsTheLibraryWhileItLives) {
  IClassFactory* listener = FactoryOf(kClsidNavigationHook);
  ASSERT_NE(listener, nullptr);
  void* same = nullptr;
  ASSERT_EQ(listener->CreateInstance(nullptr, IID_IUnknown, &same), S_OK);
  void* identity = nullptr;
  ASSERT_EQ(listener->QueryInterface(IID_IUnknown, &identity), S_OK);
  EXPECT_EQ(same, identity);
  EXPECT_EQ(LockValue(kLockNavigation), 1);
  listener->Release();
  static_cast<IUnknown*>(identity)->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  static_cast<IUnknown*>(same)->Release();
  EXPECT_EQ(LockValue(kLockNavigation), 0);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ShellEntry, OverlayObjectsAndTheirFactoriesHoldTheLibrary) {
  const struct {
    CLSID clsid;
    int index;
    int priority;
  } cases[] = {{kClsidStateOK, 0, 11}, {kClsidStateError, 1, 12}, {kClsidStateModified, 4, 15}, {kClsidStateUnavailable, 6, 17}};
  for (const auto& c : cases) {
    IClassFactory* factory = FactoryOf(c.clsid);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier, &object), S_OK);
    factory->Release();
    auto* icon = static_cast<IShellIconOverlayIdentifier*>(object);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    int priority = 0;
    EXPECT_EQ(icon->GetPriority(&priority), S_OK);
    EXPECT_EQ(priority, c.priority);
    EXPECT_EQ(icon->GetPriority(nullptr), E_POINTER);
    char16_t file[4096] = {};
    int index = -1;
    DWORD flags = 0;
    EXPECT_EQ(icon->GetOverlayInfo(file, 4096, &index, &flags), S_OK);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(flags, ISIOI_ICONFILE | ISIOI_ICONINDEX);
    const std::u16string path(file);
    EXPECT_NE(path.find(u"sxQuendrixZorel2364"), std::u16string::npos);
    EXPECT_EQ(icon->GetOverlayInfo(nullptr, 4096, &index, &flags), E_POINTER);
    EXPECT_EQ(icon->GetOverlayInfo(file, 4096, nullptr, &flags), E_POINTER);
    EXPECT_EQ(icon->GetOverlayInfo(file, 4096, &index, nullptr), E_POINTER);
    icon->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
  }
}

TEST(ShellEntry, TheTraceViewerIsRefused) {
  EXPECT_FALSE(MayLoadInto(u"C:\\Tools\\tracer.exe"));
  EXPECT_FALSE(MayLoadInto(u"C:\\Tools\\TRACER.EXE"));
  EXPECT_TRUE(MayLoadInto(u"C:\\Windows\\explorer.exe"));
  EXPECT_TRUE(MayLoadInto(u"r.exe"));
}

// The online menu's class object registers the refresh marker's sink window class, hands out real
// menus, and the unload that the counts allow takes the class away again.
TEST(ShellEntry, TheOnlineMenusClassObjectMakesRealMenusAndKeepsTheSinkClassUntilUnload) {
  TraceLines lines;
  EXPECT_FALSE(RefreshMarker::SinkRegistered());
  IClassFactory* factory = FactoryOf(kClsidOnlineMenu);
  ASSERT_NE(factory, nullptr);
  EXPECT_TRUE(RefreshMarker::SinkRegistered());
  EXPECT_EQ(lines.Count("[SXONLINE] registered marker sink class"), 1u);
  void* made = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, &made), S_OK);
  EXPECT_NE(dynamic_cast<OnlineActionMenu*>(static_cast<IContextMenu3*>(static_cast<IContextMenu*>(made))), nullptr);
  EXPECT_EQ(PlaceholdersAlive(kObjectOnlineActionMenu), 0);
  factory->Release();
  // A second class object finds the class there.
  factory = FactoryOf(kClsidOnlineMenu);
  factory->Release();
  EXPECT_EQ(lines.Count("[SXONLINE] registered marker sink class"), 1u);
  // The menu alone keeps the library.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_TRUE(RefreshMarker::SinkRegistered());
  static_cast<IUnknown*>(made)->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  EXPECT_FALSE(RefreshMarker::SinkRegistered());
  EXPECT_EQ(lines.Count("[SXONLINE] unregistered marker sink class"), 1u);
}
