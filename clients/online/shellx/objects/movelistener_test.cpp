// The copy hook over registry roots and a desktop client played by tools/qivpeer: which operations
// on which folders go on, the offline state each leaves behind, and the removal request that takes
// the place of a deletion for good.
#include "clients/online/shellx/objects/movelistener.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/sync/sycontext.h"
#include "plat/clock.h"
#include "plat/shellapi.h"
#include "plat/winuser.h"
#include "platform/testing/peerprocess.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"

using namespace SxExt;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

namespace {

// A registry and windows of the process's own: the test programs run in parallel.
const bool g_privateMovePlaces = (plattest::PrivatePlaces(), true);

const AnsiStr kMoveHref("https://a.example/");
const AnsiStr kMoveUser("ann");

Registry MoveClient() { return Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()); }

// The root of ann at C:\Roots\Ann with its version and offline state, seen by the hook's next lookup.
void StoreMoveRoot(unsigned version, unsigned offline) {
  static unsigned stamp = 0;
  Registry domain = MoveClient();
  domain.Append(KroBase::MakeDomainKey(kMoveHref));
  ASSERT_TRUE(domain.CreateKey());
  ASSERT_TRUE(domain.Write(AnsiStr(), "DomainHref", kMoveHref));
  Registry user = KroBase::GetCXRegistry(kMoveHref, kMoveUser);
  ASSERT_TRUE(user.CreateKey());
  ASSERT_TRUE(user.Write(AnsiStr(), "UserId", kMoveUser));
  ASSERT_TRUE(user.Write(AnsiStr("sync"), "RootFolder", AnsiStr("C:\\Roots\\Ann")));
  ASSERT_TRUE(user.Write(AnsiStr("sync"), "Version", version, false));
  ASSERT_TRUE(user.Write(AnsiStr("sync"), "Offline", offline, false));
  // The lookup reads the roots again only after a second and when the client's change stamp moved.
  Registry shares = KroBase::ScopedKeyLegacy();
  shares.Append(AnsiStr("Shares"));
  ASSERT_TRUE(shares.CreateKey());
  ASSERT_TRUE(shares.Write(AnsiStr(), "LastModified", ++stamp, false));
  QivPlat::ManualClock::AdvanceMilliseconds(1001);
}

unsigned StoredOffline() {
  KroBase::SyncDirContext root;
  root.LoadFromRegistry(kMoveHref, kMoveUser);
  return root.Offline;
}

std::vector<std::string> g_moveLines;

bool KeepMoveLine(const char* line) {
  g_moveLines.emplace_back(line);
  return true;
}

size_t MoveLinesWith(const std::string& text) {
  size_t n = 0;
  for (const std::string& line : g_moveLines) n += line.find(text) != std::string::npos;
  return n;
}

// The desktop client of ann, noting what it is sent.
plattest::PeerProcess* StartDesktopClient() {
  const AnsiStr cls = KroBase::GetCXClassName();
  return new plattest::PeerProcess(QIVPEER_TOOL, {std::string(cls.GetStr(), cls.GetLen()) + "=https://a.example/|ann"});
}

class CopyHook : public ::testing::Test {
 protected:
  void SetUp() override {
    MoveClient().RemoveKey();
    KroBase::ScopedKeyLegacy().RemoveKey();
    QivPlat::ManualClock::Install();
    g_moveLines.clear();
    QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
    QivGuiTrace::TraceSetStrHandler(KeepMoveLine);
    void* object = nullptr;
    IClassFactory* factory = static_cast<IClassFactory*>(new MoveListener());
    EXPECT_EQ(factory->QueryInterface(IID_ICopyHookW, &object), S_OK);
    factory->Release();
    hook = static_cast<ICopyHookW*>(object);
  }
  void TearDown() override {
    hook->Release();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivPlat::ManualClock::Uninstall();
    MoveClient().RemoveKey();
    KroBase::ScopedKeyLegacy().RemoveKey();
  }
  UINT Call(UINT operation, UINT flags, const char16_t* source) {
    return hook->CopyCallback(nullptr, operation, flags, source, 0x10, u"C:\\Elsewhere\\Ann", 0x10);
  }
  ICopyHookW* hook = nullptr;
};

}  // namespace

TEST_F(CopyHook, TheTableOfOperationsOnFolders) {
  const struct {
    const char* what;
    UINT operation;
    UINT flags;
    const char16_t* source;
    unsigned version;
    unsigned offlineBefore;
    bool desktopClient;
    UINT answer;
    unsigned offlineAfter;
    size_t removalRequests;
  } cases[] = {
      {"rename of a root", FO_RENAME, 0, u"C:\\Roots\\Ann", 1, 0, true, IDYES, 0, 0},
      {"move of a root", FO_MOVE, FOF_ALLOWUNDO, u"C:\\Roots\\Ann", 1, 0, true, IDYES, 0, 0},
      {"copy of a root", FO_COPY, 0, u"C:\\Roots\\Ann", 1, 0, true, IDYES, 0, 0},
      {"recycling while the engine removes it", FO_DELETE, FOF_ALLOWUNDO, u"C:\\Roots\\Ann", 1, 15, false, IDCANCEL, 15, 0},
      {"recycling at the first removing state", FO_DELETE, FOF_ALLOWUNDO, u"C:\\Roots\\Ann", 1, 14, false, IDCANCEL, 14, 0},
      {"recycling at the last removing state", FO_DELETE, FOF_ALLOWUNDO, u"C:\\Roots\\Ann", 1, 26, false, IDCANCEL, 26, 0},
      {"recycling at a later removing state", FO_DELETE, FOF_ALLOWUNDO, u"C:\\Roots\\Ann", 1, 24, false, IDCANCEL, 24, 0},
      {"recycling a usable root", FO_DELETE, FOF_ALLOWUNDO | FOF_NOCONFIRMATION, u"C:\\Roots\\Ann", 1, 0, false, IDYES, 13, 0},
      {"recycling between the removing ranges", FO_DELETE, FOF_ALLOWUNDO, u"C:\\Roots\\Ann", 1, 17, false, IDYES, 13, 0},
      {"deleting for good with a desktop client", FO_DELETE, FOF_NOCONFIRMATION, u"C:\\Roots\\Ann", 1, 0, true, IDCANCEL, 14, 1},
      {"deleting for good without one", FO_DELETE, 0, u"C:\\Roots\\Ann", 1, 0, false, IDCANCEL, 14, 0},
      {"deleting a folder inside a root", FO_DELETE, 0, u"C:\\Roots\\Ann\\Docs", 1, 0, true, IDYES, 0, 0},
      {"deleting a root of another version", FO_DELETE, 0, u"C:\\Roots\\Ann", 2, 0, true, IDYES, 0, 0},
      {"recycling a root of another version", FO_DELETE, FOF_ALLOWUNDO, u"C:\\Roots\\Ann", 2, 0, true, IDYES, 0, 0},
      {"deleting a folder above a root", FO_DELETE, 0, u"C:\\Roots", 1, 0, true, IDYES, 0, 0},
      {"deleting another folder", FO_DELETE, 0, u"C:\\Other", 1, 0, true, IDYES, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreMoveRoot(c.version, c.offlineBefore);
    std::unique_ptr<plattest::PeerProcess> client(c.desktopClient ? StartDesktopClient() : nullptr);
    if (client != nullptr) {
      ASSERT_TRUE(client->ready());
    }
    EXPECT_EQ(Call(c.operation, c.flags, c.source), c.answer);
    EXPECT_EQ(StoredOffline(), c.offlineAfter);
    if (client != nullptr) {
      size_t removals = 0;
      for (const std::string& note : client->Quit()) removals += note.rfind("copydata 0 3199 1 ", 0) == 0;
      EXPECT_EQ(removals, c.removalRequests);
    }
  }
}

TEST_F(CopyHook, EachStepOfADeletionIsTraced) {
  StoreMoveRoot(1, 0);
  EXPECT_EQ(Call(FO_DELETE, FOF_ALLOWUNDO, u"C:\\Roots\\Ann"), static_cast<UINT>(IDYES));
  EXPECT_EQ(MoveLinesWith("|ML| FO_DELETE |C:\\Roots\\Ann|"), 1u);
  EXPECT_EQ(MoveLinesWith("|ML| local root allowed to move into recycle bin"), 1u);

  StoreMoveRoot(1, 16);
  EXPECT_EQ(Call(FO_DELETE, FOF_ALLOWUNDO, u"C:\\Roots\\Ann"), static_cast<UINT>(IDCANCEL));
  EXPECT_EQ(MoveLinesWith("|ML| sync engine is removing local root, must not be moved into recycle bin"), 1u);

  StoreMoveRoot(1, 0);
  {
    std::unique_ptr<plattest::PeerProcess> client(StartDesktopClient());
    ASSERT_TRUE(client->ready());
    EXPECT_EQ(Call(FO_DELETE, 0, u"C:\\Roots\\Ann"), static_cast<UINT>(IDCANCEL));
    client->Quit();
  }
  EXPECT_EQ(MoveLinesWith("|ML| sync engine will remove local root"), 1u);

  // Renames are not traced: only deletions are looked at.
  const size_t before = g_moveLines.size();
  EXPECT_EQ(Call(FO_RENAME, 0, u"C:\\Roots\\Ann"), static_cast<UINT>(IDYES));
  EXPECT_EQ(g_moveLines.size(), before);
}

TEST(CopyHookObject, AnswersItsThreeInterfacesAndKeepsItsSite) {
  IClassFactory* factory = static_cast<IClassFactory*>(new MoveListener());
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->QueryInterface(IID_IDispatch, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  void* site = nullptr;
  ASSERT_EQ(factory->QueryInterface(IID_IObjectWithSite, &site), S_OK);
  auto* withSite = static_cast<IObjectWithSite*>(site);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(withSite->GetSite(IID_IUnknown, &out), E_UNEXPECTED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(withSite->GetSite(IID_IUnknown, nullptr), E_POINTER);
  // The hook itself serves as a site: its reference is taken and given back.
  ASSERT_EQ(withSite->SetSite(factory), S_OK);
  ASSERT_EQ(withSite->GetSite(IID_IClassFactory, &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(factory));
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(withSite->SetSite(nullptr), S_OK);
  EXPECT_EQ(withSite->GetSite(IID_IUnknown, &out), E_UNEXPECTED);
  withSite->Release();
  EXPECT_EQ(factory->Release(), 0u);
}
