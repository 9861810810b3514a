// The engine's configuration of a sync root against the real registry, the file manager's recording
// peer, a Links folder in a home of the test's own and stand-ins for the elevated registration and the
// Explorer restart (this machine has no Explorer).
#include "clients/online/wincx/sync/syncroots.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/context/startup.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/com.h"
#include "plat/oledoc.h"
#include "plat/shlobj.h"
#include "platform/testing/filemanagerbus.h"
#include "qiv/gui/base/system/processutil.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

namespace fs = std::filesystem;
using CX::QrnUserContext;
using CX::QrnUserContextSync;
using QivGuiBase::AnsiStr;

const AnsiStr kRootsUrl("http://127.0.0.1:9/roots/");
const AnsiStr kRootsUser("rooter");
const AnsiStr kOtherUrl("http://127.0.0.1:9/other/");
const AnsiStr kOtherUser("otherer");

std::string RootsText(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// C: is the host's root here.
AnsiStr RootsWindowsPath(const fs::path& host) {
  // Turns /tmp/x/Root into C:\tmp\x\Root.
  std::string path = "C:" + host.string();
  for (char& c : path)
    if (c == '/') c = '\\';
  return AnsiStr(path.c_str());
}

// Records the elevated registration, the restart and the pause, and looks at the list of sync roots
// while Explorer "restarts": another thread (another owner) must get "UpdateContextList" at once.
class RecordingRestart : public CX::IShellRestartPeers {
 public:
  bool RunDllInstallElevated() override {
    calls.push_back("register");
    return registers;
  }
  bool TerminateExplorer(bool all) override {
    calls.push_back(all ? "terminate all" : "terminate extension");
    // The question has to come from a second thread: a mutex lets its owner in again, so the
    // calling thread would get it even while FsConfigure held the list.
    std::thread other([this] {
      void* mutex = QivGuiBase::CreateMutexA(false, CX::kContextListMutex);
      // A wait of 0 does not block, so a list that is held gives false here instead of a deadlock.
      listFree = mutex != nullptr && QivGuiBase::WaitForMutex(mutex, 0);
      if (listFree) QivGuiBase::DropMutex(mutex);
      if (mutex != nullptr) QivGuiBase::CloseMutex(mutex);
    });
    // Joined before returning, so listFree is complete when the test reads it and the references
    // to this object do not outlive the call.
    other.join();
    return terminates;
  }
  void PauseAfterRestart(DWORD milliseconds) override { calls.push_back("pause " + std::to_string(milliseconds)); }
  std::vector<std::string> calls;
  bool registers = true;
  bool terminates = true;
  // Starts false, so a test expecting true also fails when no termination took place.
  bool listFree = false;
};

// Puts everything FsConfigure can reach under the test's control: a folder per process, a HOME
// inside it that receives Links, stored contexts for two domains and the recording peers. TearDown
// undoes all of this, since the registry, the environment and the peers outlive a single test.
class SyncRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
    // The shortcuts are made and read back through COM on this thread. S_OK, and not S_FALSE, also
    // shows that no earlier initialisation was left on it.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // The process id keeps runs at the same time apart; the removal that follows clears what an
    // earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("syncroots-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "Root");
    // With no HOME set, savedHome_ stays empty, and TearDown then unsets the variable instead of
    // restoring it.
    if (const char* home = getenv("HOME")) savedHome_ = home;
    setenv("HOME", (dir_ / "home").c_str(), 1);
    rootFolder_ = RootsWindowsPath(dir_ / "Root");
    for (const AnsiStr* url : {&kRootsUrl, &kOtherUrl}) {
      QivGuiBase::Registry key = KroBase::GetCXRegistry(*url, *url == kRootsUrl ? kRootsUser : kOtherUser);
      // Reduce goes up from the user's key to the domain's, so the removal takes the domain values
      // and its users together.
      key.Reduce();
      key.RemoveKey();
    }
    // The own domain and user as the registry knows them.
    StoreContext(kRootsUrl, kRootsUser, "Own Domain", "", AnsiStr());
    cx_ = QrnUserContext::Create(kRootsUrl, kRootsUser);
    ASSERT_NE(cx_, nullptr);
    cx_->GetSyncRootContext().LoadFromRegistry(kRootsUrl, kRootsUser);
    settings_ = KroBase::ScopedKeyExpExt();
    // These settings belong to no single context, so a request left by something else would add
    // calls to the recorded ones.
    settings_.Delete(AnsiStr(), AnsiStr("ExplorerPID"));
    settings_.Delete(AnsiStr(), AnsiStr("LibPath"));
    CX::SetShellRestartPeers(&restart_);
  }
  void TearDown() override {
    // restart_ is a member of the fixture, so the process must stop pointing at it before the
    // fixture goes.
    CX::SetShellRestartPeers(nullptr);
    settings_.Delete(AnsiStr(), AnsiStr("ExplorerPID"));
    settings_.Delete(AnsiStr(), AnsiStr("LibPath"));
    if (cx_ != nullptr) {
      cx_->Exit(false);
      cx_->Release();
    }
    for (const AnsiStr* url : {&kRootsUrl, &kOtherUrl}) {
      QivGuiBase::Registry key = KroBase::GetCXRegistry(*url, *url == kRootsUrl ? kRootsUser : kOtherUser);
      key.Reduce();
      key.RemoveKey();
    }
    if (savedHome_.empty()) unsetenv("HOME");
    else setenv("HOME", savedHome_.c_str(), 1);
    std::error_code ignored;
    // The form with an error code does not throw, so a file that cannot be removed does not end
    // the tear-down early.
    fs::remove_all(dir_, ignored);
    CoUninitialize();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  static void StoreContext(const AnsiStr& url, const AnsiStr& user, const char* domainName, const char* domainId,
                           const AnsiStr& rootFolder) {
    // The domain's values belong one level above the user's key and the root folder below it in
    // "sync", which is where the list of roots finds the folder of the other domain.
    const QivGuiBase::Registry userKey = KroBase::GetCXRegistry(url, user);
    QivGuiBase::Registry domainKey = userKey;
    domainKey.Reduce();
    ASSERT_TRUE(domainKey.Write(AnsiStr(), AnsiStr("DomainHref"), url));
    ASSERT_TRUE(domainKey.Write(AnsiStr(), AnsiStr("DomainName"), AnsiStr(domainName)));
    ASSERT_TRUE(domainKey.Write(AnsiStr(), AnsiStr("DomainId"), AnsiStr(domainId)));
    ASSERT_TRUE(userKey.Write(AnsiStr(), AnsiStr("UserId"), user));
    ASSERT_TRUE(userKey.Write(AnsiStr("sync"), AnsiStr("RootFolder"), rootFolder));
  }
  AnsiStr StoredRoot(const char* name) const {
    // A missing value and an empty one both read as "".
    return KroBase::GetCXRegistry(kRootsUrl, kRootsUser).Read(AnsiStr("sync"), AnsiStr(name), AnsiStr(""));
  }
  fs::path Links() const { return dir_ / "home" / "Links"; }
  // A Links folder that was never made counts as empty, since the home starts without one.
  bool LinksEmpty() const { return !fs::exists(Links()) || fs::is_empty(Links()); }

  fs::path dir_;
  std::string savedHome_;
  AnsiStr rootFolder_;
  QrnUserContext* cx_ = nullptr;
  QivGuiBase::Registry settings_;
  RecordingRestart restart_;
};

TEST_F(SyncRoots, AFolderAnotherDomainUsesIsRefusedAndNothingIsRecordedOpenedLinkedOrRegistered) {
  // The other domain takes the very folder that the own root is about to get.
  StoreContext(kOtherUrl, kOtherUser, "Other Domain", "od", rootFolder_);
  // Both requests are left pending, so that the empty list of calls proves the refusal and not a
  // lack of work.
  ASSERT_TRUE(settings_.Write(AnsiStr(), AnsiStr("ExplorerPID"), 4242u, false));
  ASSERT_TRUE(settings_.Write(AnsiStr(), AnsiStr("LibPath"), AnsiStr("C:\\elsewhere\\x.dll")));
  QivTest::FileManagerBus bus;
  // CREATED leads to the search for collisions; together with OPEN it would also open, link and
  // serve the requests if INVALID did not stop them.
  uint32_t flags = CX::kRootFlagCreated | CX::kRootFlagOpen;
  AnsiStr error;
  CX::FsConfigure(cx_->GetSyncSide(), 7, rootFolder_, AnsiStr(), 42, flags, error);
  EXPECT_EQ(flags, CX::kRootFlagCreated | CX::kRootFlagOpen | CX::kRootFlagInvalid);
  // The text names the last part of the path, "Root", and the domain with its id in brackets.
  EXPECT_NE(RootsText(error).find("\"Root\""), std::string::npos) << RootsText(error);
  EXPECT_NE(RootsText(error).find("Other Domain [od]"), std::string::npos) << RootsText(error);
  EXPECT_EQ(RootsText(StoredRoot("RootFolder")), "");
  EXPECT_EQ(KroBase::GetCXRegistry(kRootsUrl, kRootsUser).Read(AnsiStr("sync"), AnsiStr("Tracker"), 0u, false), 0u);
  EXPECT_TRUE(restart_.calls.empty());
  EXPECT_TRUE(bus.Calls().empty());
  EXPECT_TRUE(LinksEmpty());
  EXPECT_TRUE(settings_.IsValueName(AnsiStr("LibPath")));
}

TEST_F(SyncRoots, ARootReportedWithARecycleBinAtBootIsDeletedAndChangesNothingWithoutCreated) {
  const AnsiStr recycle = RootsWindowsPath(dir_ / "Trash");
  QivTest::FileManagerBus bus;
  // The first row becomes DELETED through BOOT and stops there. The second has a recycle bin but
  // no BOOT, so its flags stay as they are, and without CREATED or CHANGED nothing is stored. The
  // third is stored because CREATED lifts the stop.
  struct Case {
    uint32_t flags;
    uint32_t expected;
    bool recorded;
  } cases[] = {
      {CX::kRootFlagBoot | CX::kRootFlagOpen, CX::kRootFlagBoot | CX::kRootFlagOpen | CX::kRootFlagDeleted, false},
      {CX::kRootFlagOpen, CX::kRootFlagOpen, false},
      // Created: the deleted root is recorded with its recycle bin; a root in the bin is neither
      // opened nor linked.
      {CX::kRootFlagBoot | CX::kRootFlagCreated | CX::kRootFlagOpen,
       CX::kRootFlagBoot | CX::kRootFlagCreated | CX::kRootFlagOpen | CX::kRootFlagDeleted, true},
  };
  // The rows share one registry record, so the one that writes it has to remain last: the rows
  // before it expect an empty value.
  for (const Case& c : cases) {
    uint32_t flags = c.flags;
    AnsiStr error;
    CX::FsConfigure(cx_->GetSyncSide(), 3, rootFolder_, recycle, 9, flags, error);
    EXPECT_EQ(flags, c.expected) << c.flags;
    EXPECT_EQ(RootsText(error), "") << c.flags;
    EXPECT_EQ(RootsText(StoredRoot("RecycleBin")), c.recorded ? RootsText(recycle) : "") << c.flags;
  }
  EXPECT_TRUE(bus.Calls().empty());
  EXPECT_TRUE(restart_.calls.empty());
  EXPECT_TRUE(LinksEmpty());
}

TEST_F(SyncRoots, OpenWithoutRequestsOfTheShellExtensionOnlyOpensTheFolder) {
  QivTest::FileManagerBus bus;
  uint32_t flags = CX::kRootFlagOpen;
  AnsiStr error;
  CX::FsConfigure(cx_->GetSyncSide(), 3, rootFolder_, AnsiStr(), 9, flags, error);
  EXPECT_EQ(flags, CX::kRootFlagOpen);
  ASSERT_EQ(bus.Calls().size(), 1u);
  // rfind with position 0 looks at the start only, so this checks the prefix of the call.
  EXPECT_EQ(bus.Calls()[0].rfind("ShowFolders ", 0), 0u) << bus.Calls()[0];
  EXPECT_TRUE(restart_.calls.empty());
  // OPEN alone does not reach the assignment, so the folder is shown without being recorded.
  EXPECT_EQ(RootsText(StoredRoot("RootFolder")), "");
  EXPECT_TRUE(LinksEmpty());
}

TEST_F(SyncRoots, ACreatedRootIsRecordedAndLinkedUnlessItIsAQueryContexts) {
  const QivGuiBase::Registry legacy = KroBase::ScopedKeyLegacy();
  // Deleted first, so that the value found later must come from this configuration.
  legacy.Delete(AnsiStr("Shares"), AnsiStr("LastModified"));
  uint32_t flags = CX::kRootFlagCreated;
  AnsiStr error;
  CX::FsConfigure(cx_->GetSyncSide(), 5, rootFolder_, AnsiStr(), 77, flags, error);
  EXPECT_EQ(flags, CX::kRootFlagCreated);
  EXPECT_EQ(RootsText(StoredRoot("RootFolder")), RootsText(rootFolder_));
  const QivGuiBase::Registry userKey = KroBase::GetCXRegistry(kRootsUrl, kRootsUser);
  EXPECT_EQ(userKey.Read(AnsiStr("sync"), AnsiStr("Tracker"), 0u, false), 5u);
  EXPECT_EQ(userKey.Read(AnsiStr("sync"), AnsiStr("RootId"), 0ull, false), 77ull);
  EXPECT_TRUE(legacy.IsValueName(AnsiStr("Shares"), AnsiStr("LastModified")));
  // The shortcut is named after the domain and leads to the root folder.
  const fs::path link = Links() / "Own Domain.lnk";
  ASSERT_TRUE(fs::exists(link));
  IShellLinkW* shell = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&shell)),
            S_OK);
  IPersistFile* file = nullptr;
  ASSERT_EQ(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
  // Reads the shortcut back from disk through the same interfaces that wrote it, so the target
  // checked is the one really saved.
  ASSERT_EQ(file->Load(QivGuiBase::WideStr(RootsWindowsPath(link)).GetStr(), STGM_READ), S_OK);
  WCHAR target[MAX_PATH];
  ASSERT_EQ(shell->GetPath(target, MAX_PATH, nullptr, 0), S_OK);
  EXPECT_EQ(RootsText(AnsiStr(QivGuiBase::WideStr(target))), RootsText(rootFolder_));
  file->Release();
  shell->Release();

  // A query context's created root gets no shortcut.
  fs::remove_all(Links());
  const QivGuiBase::Registry contextKey = KroBase::GetCXRegistry(kRootsUrl, kRootsUser);
  QivGuiBase::Registry parent = contextKey;
  parent.Append(AnsiStr("objs"));
  QivGuiBase::Registry exportKey = parent;
  exportKey.Append(AnsiStr("X-1"));
  // Created on the heap because it is reference counted: AddRef takes the test's reference and the
  // Release at the end gives it back.
  auto* query = new QrnUserContextSync(*cx_, contextKey, parent, exportKey, AnsiStr("X-1"));
  query->AddRef();
  KroBase::ObjQuery objects(AnsiStr("X-1"), QivGuiBase::Directory(RootsWindowsPath(dir_)));
  // This text becomes the name of the key below "objs" under which the root is recorded, and not
  // the "X-1" of the constructor.
  objects.queryText = "QOZ.5";
  objects.location = QivGuiBase::Directory(RootsWindowsPath(dir_ / "Query"));
  query->ApplyQuery(objects);
  flags = CX::kRootFlagCreated;
  CX::FsConfigure(*query, 5, RootsWindowsPath(dir_ / "Query"), AnsiStr(), 78, flags, error);
  EXPECT_EQ(flags, CX::kRootFlagCreated);
  EXPECT_TRUE(LinksEmpty());
  // Its root is recorded under its own key, the user's own root stays.
  EXPECT_EQ(RootsText(contextKey.Read(AnsiStr("objs\\QOZ.5"), AnsiStr("RootFolder"), AnsiStr(""))),
            RootsText(RootsWindowsPath(dir_ / "Query")));
  EXPECT_EQ(RootsText(StoredRoot("RootFolder")), RootsText(rootFolder_));
  query->Release();
}

TEST_F(SyncRoots, TheShellExtensionsRequestsAreServedWithTheListOfRootsFreeAndTheFolderStillOpens) {
  // Both requests are pending in each row. When the registration fails, LibPath stays but Explorer
  // is still terminated; when the termination fails, the ExplorerPID stays and there is no pause.
  struct Case {
    bool registers;
    bool terminates;
    bool libPathKept;
    bool pidKept;
    std::vector<std::string> calls;
  } cases[] = {
      {true, true, false, false, {"register", "terminate all", "pause 3000"}},
      {false, true, true, false, {"register", "terminate all", "pause 3000"}},
      {true, false, false, true, {"register", "terminate all"}},
  };
  for (const Case& c : cases) {
    // Written in each pass, because a served request deletes its value.
    ASSERT_TRUE(settings_.Write(AnsiStr(), AnsiStr("ExplorerPID"), 4242u, false));
    ASSERT_TRUE(settings_.Write(AnsiStr(), AnsiStr("LibPath"), AnsiStr("C:\\elsewhere\\x.dll")));
    restart_.calls.clear();
    restart_.registers = c.registers;
    restart_.terminates = c.terminates;
    restart_.listFree = false;
    QivTest::FileManagerBus bus;
    // CHANGED sends the call through the locked part first; with OPEN alone the list would never
    // be held and listFree would prove nothing.
    uint32_t flags = CX::kRootFlagOpen | CX::kRootFlagChanged;
    AnsiStr error;
    CX::FsConfigure(cx_->GetSyncSide(), 3, rootFolder_, AnsiStr(), 9, flags, error);
    EXPECT_EQ(restart_.calls, c.calls);
    EXPECT_TRUE(restart_.listFree);
    EXPECT_EQ(settings_.IsValueName(AnsiStr("LibPath")), c.libPathKept);
    EXPECT_EQ(settings_.IsValueName(AnsiStr("ExplorerPID")), c.pidKept);
    // The folder opens once in each row, also after a failed registration or termination.
    EXPECT_EQ(bus.Calls().size(), 1u);
  }
  // Only a pending restart: no registration.
  settings_.Delete(AnsiStr(), AnsiStr("LibPath"));
  ASSERT_TRUE(settings_.Write(AnsiStr(), AnsiStr("ExplorerPID"), 4242u, false));
  restart_.calls.clear();
  restart_.terminates = true;
  QivTest::FileManagerBus bus;
  uint32_t flags = CX::kRootFlagOpen;
  AnsiStr error;
  CX::FsConfigure(cx_->GetSyncSide(), 3, rootFolder_, AnsiStr(), 9, flags, error);
  EXPECT_EQ(restart_.calls, (std::vector<std::string>{"terminate all", "pause 3000"}));
  // At least one and not exactly one, because the passes of the loop above have left the same line
  // in the kept trace.
  EXPECT_TRUE(QivNatTest::CountTraced("|host|pending    |have to terminate Windows Explorer|") >= 1u);
}

TEST_F(SyncRoots, TheUserOfflineStateAndThePublicAddressAreRecordedForTheRoot) {
  CX::SaveUserOffline(cx_->GetSyncSide(), 7, AnsiStr());
  const QivGuiBase::Registry userKey = KroBase::GetCXRegistry(kRootsUrl, kRootsUser);
  EXPECT_EQ(userKey.Read(AnsiStr("sync"), AnsiStr("Offline"), 0u, false), 7u);
  EXPECT_FALSE(userKey.IsValueName(AnsiStr("sync"), AnsiStr("DomainPublicAccessHref")));
  CX::SaveUserOffline(cx_->GetSyncSide(), 0, AnsiStr("https://public.example/x"));
  // The default 7 differs from the expected 0, so a missing value cannot pass for the stored one.
  EXPECT_EQ(userKey.Read(AnsiStr("sync"), AnsiStr("Offline"), 7u, false), 0u);
  EXPECT_EQ(RootsText(userKey.Read(AnsiStr("sync"), AnsiStr("DomainPublicAccessHref"), AnsiStr(""))),
            "https://public.example/x");
  // Through the engine's slot.
  EXPECT_EQ(cx_->GetSyncSide().PersistOffline(3, AnsiStr()), S_OK);
  EXPECT_EQ(userKey.Read(AnsiStr("sync"), AnsiStr("Offline"), 0u, false), 3u);
}

}  // namespace
