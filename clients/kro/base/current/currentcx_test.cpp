#include "clients/kro/base/current/currentcx.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "plat/clock.h"
#include "plat/dialog.h"
#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/mountspace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/system/processutil.h"

namespace {

using namespace KroBase;
using QivGuiBase::Directory;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
const AnsiStr& NoSub() { return AnsiStr::GetEmpty(); }

Registry ClientTree() { return Registry(QivGuiBase::RegistryCompany, GetCXProcessName()); }

// Stores a user context as the desktop client does: the domain key with its href, the user key with
// its id, and optionally a sync root.
Registry StoreContext(const char* href, const char* user, const char* name = "Acme") {
  Registry userKey = GetCXRegistry(href, user);
  Registry domainKey = userKey;
  domainKey.Reduce();
  EXPECT_TRUE(domainKey.Write(NoSub(), AnsiStr("DomainHref"), AnsiStr(href)));
  EXPECT_TRUE(domainKey.Write(NoSub(), AnsiStr("DomainName"), AnsiStr(name)));
  EXPECT_TRUE(userKey.Write(NoSub(), AnsiStr("UserId"), AnsiStr(user)));
  return userKey;
}

void SetRoot(const Registry& userKey, const Directory& root, unsigned long long id) {
  EXPECT_TRUE(userKey.Write(AnsiStr("sync"), AnsiStr("RootFolder"), root.GetName()));
  EXPECT_TRUE(userKey.Write(AnsiStr("sync"), AnsiStr("RootId"), id, false));
}

// What a box of the client showed: its message and content among its texts, its buttons and its
// default button.
struct ShownBox {
  std::vector<std::string> texts;
  std::vector<std::string> buttons;
  int defaultId = 0;
  bool Shows(const std::string& text) const {
    for (const std::string& t : texts)
      if (t == text) return true;
    return false;
  }
};

std::string Utf8Of(HWND window) {
  char16_t text[8192] = {};
  GetWindowTextW(window, text, 8192);
  return S(AnsiStr(QivGuiBase::WideStr(text)));
}

// Answers the client's real boxes as a user would: each box shown with the product's caption is read
// and the button of the next reply pressed (the last reply again for any further box).
class Presser {
 public:
  explicit Presser(std::vector<const char16_t*> replies) : replies_(std::move(replies)), thread_([this] { Run(); }) {}
  ~Presser() {
    stop_ = true;
    thread_.join();
  }
  std::vector<ShownBox> Shown() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }

 private:
  void Run() {
    while (!stop_) {
      HWND box = FindWindowW(u"#32770", u"Quendrix Zorel 2023");
      if (box == nullptr || !IsWindowVisible(box)) {
        usleep(2000);  // not the layer's Sleep, which a manual clock would hold
        continue;
      }
      ShownBox seen;
      for (HWND child = FindWindowExW(box, nullptr, u"Static", nullptr); child != nullptr;
           child = FindWindowExW(box, child, u"Static", nullptr))
        seen.texts.push_back(Utf8Of(child));
      for (HWND child = FindWindowExW(box, nullptr, u"Button", nullptr); child != nullptr;
           child = FindWindowExW(box, child, u"Button", nullptr))
        seen.buttons.push_back(Utf8Of(child));
      seen.defaultId = LOWORD(SendMessageW(box, DM_GETDEFID, 0, 0));
      size_t index;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        index = shown_.size();
        shown_.push_back(seen);
      }
      const char16_t* reply = replies_[index < replies_.size() ? index : replies_.size() - 1];
      PostMessageW(FindWindowExW(box, nullptr, u"Button", reply), BM_CLICK, 0, 0);
      while (IsWindow(box)) usleep(1000);
    }
  }
  std::vector<const char16_t*> replies_;
  std::mutex mutex_;
  std::vector<ShownBox> shown_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class CurrentContexts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The boxes are shown, as to a user at the desktop.
    setenv("QIVPLAT_INTERACTIVE", "1", 1);
    Clean();
  }
  void TearDown() override {
    if (QivPlat::ManualClock::IsInstalled()) QivPlat::ManualClock::Uninstall();
    Clean();
  }
  static void Clean() {
    ClientTree().RemoveKey();
    ScopedKeySettings().RemoveKey();
    ScopedKeyConfig().RemoveKey();
    ScopedKeyTrusted().RemoveKey();
    ScopedKeyStrings().RemoveKey();
    Directory(Directory(QivGuiBase::DirectoryLocalAppData), "Quendrix").Remove(true, true);
  }
  Directory MakeRoot(const char* name) {
    Directory root(Directory(QivGuiBase::DirectoryTemporary), name);
    EXPECT_TRUE(root.Create(true, false));
    EXPECT_TRUE(QivGuiBase::File(Directory::GetSlashedPath(root) + "doc.txt").Create());
    return root;
  }
};

TEST_F(CurrentContexts, PersistRecordsOnlyAStoredContext) {
  StoreContext("https://a.example/", "jdoe");
  const Registry client = ClientTree();
  ASSERT_TRUE(client.Write(NoSub(), AnsiStr("external"), AnsiStr("before")));
  EXPECT_FALSE(PersistCurrentCX(CurrentDomainExternal, "https://a.example/", "nobody"));
  EXPECT_FALSE(PersistCurrentCX(CurrentDomainExternal, "", "jdoe"));
  EXPECT_EQ(S(client.Read(NoSub(), AnsiStr("external"), AnsiStr())), "before");

  EXPECT_TRUE(PersistCurrentCX(CurrentDomainExternal, "https://a.example/", "jdoe"));
  EXPECT_EQ(S(client.Read(NoSub(), AnsiStr("external"), AnsiStr())), "[a.example]\\jdoe");
  EXPECT_EQ(S(client.Read(NoSub(), AnsiStr("toplevel"), AnsiStr())), "");
  EXPECT_EQ(S(GetCurrentCX(CurrentDomainExternal, false).GetPath()),
            S(GetCXRegistry("https://a.example/", "jdoe").GetPath()));
}

TEST_F(CurrentContexts, CurrentFallsBackToTheBrowsersContextOrNothing) {
  const Registry settings = ScopedKeySettings();
  // Nothing recorded and no browser context.
  EXPECT_EQ(S(GetCurrentCX(CurrentDomainTopLevel).GetPath()), "");
  ASSERT_TRUE(settings.Write(NoSub(), AnsiStr("UrlBase"), AnsiStr("https://b.example/")));
  EXPECT_EQ(S(GetBrowserCX().GetPath()), "");  // a user id is needed too
  ASSERT_TRUE(settings.Write(NoSub(), AnsiStr("UserId"), AnsiStr("bob")));
  const std::string browser = S(GetCXRegistry("https://b.example/", "bob").GetPath());
  EXPECT_EQ(S(GetBrowserCX().GetPath()), browser);  // whether or not its key exists

  // A recorded value whose key has gone counts as none.
  StoreContext("https://a.example/", "jdoe");
  ASSERT_TRUE(PersistCurrentCX(CurrentDomainTopLevel, "https://a.example/", "jdoe"));
  GetCXRegistry("https://a.example/", "jdoe").RemoveKey();
  EXPECT_EQ(S(GetCurrentCX(CurrentDomainTopLevel).GetPath()), browser);
  EXPECT_EQ(S(GetCurrentCX(CurrentDomainTopLevel, false).GetPath()), "");
}

TEST_F(CurrentContexts, CancelledRemovalChangesNothing) {
  const Registry user = StoreContext("https://a.example/", "jdoe");
  const Directory root = MakeRoot("nuke-cancel-root");
  SetRoot(user, root, root.GetIndexNumber());
  const Directory area = CreateCXDataDir("sync", "https://a.example/", "jdoe");
  ASSERT_TRUE(ScopedKeySettings().Write(NoSub(), AnsiStr("UrlBase"), AnsiStr("x")));
  Presser presser({u"Cancel"});
  EXPECT_EQ(NukeAllContexts("Remove everything?"), static_cast<HRESULT>(0x800704C7));
  const std::vector<ShownBox> shown = presser.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].Shows("Remove everything?"));
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(shown[0].defaultId, IDCANCEL);
  EXPECT_TRUE(user.IsKey());
  EXPECT_TRUE(area.Exists());
  EXPECT_TRUE(root.Exists());
  EXPECT_TRUE(ScopedKeySettings().IsKey());
  root.Remove(true, true);
}

TEST_F(CurrentContexts, OutsideAnInteractiveSessionTheQuestionIsNotConfirmed) {
  // The box answers its default, Cancel, without being shown.
  setenv("QIVPLAT_INTERACTIVE", "0", 1);
  const Registry user = StoreContext("https://a.example/", "jdoe");
  const Directory root = MakeRoot("nuke-unanswered-root");
  SetRoot(user, root, root.GetIndexNumber());
  EXPECT_EQ(NukeAllContexts("Remove?"), static_cast<HRESULT>(0x800704C7));
  EXPECT_TRUE(user.IsKey());
  EXPECT_TRUE(root.Exists());
  root.Remove(true, true);
}

TEST_F(CurrentContexts, ConfirmedRemovalTakesKeysAreasAndOnlyRecordedRoots) {
  const Registry first = StoreContext("https://a.example/", "jdoe");
  const Registry second = StoreContext("https://a.example/", "ann");
  const Registry third = StoreContext("https://c.example/", "carl");
  const Directory own = MakeRoot("nuke-own-root");
  SetRoot(first, own, own.GetIndexNumber());
  // A root folder whose recorded id is not its own, and one without an id, are kept.
  const Directory foreign = MakeRoot("nuke-foreign-root");
  SetRoot(second, foreign, foreign.GetIndexNumber() + 1);
  const Directory unrecorded = MakeRoot("nuke-unrecorded-root");
  SetRoot(third, unrecorded, 0);
  for (const char* area : {"sync", "move", "ribbon", "track"}) CreateCXDataDir(area, "https://a.example/", "jdoe");
  CreateCXDataDir("sync", "https://c.example/", "carl");
  ASSERT_TRUE(ScopedKeyConfig().Write(NoSub(), AnsiStr("DocDir"), AnsiStr("<temp>")));
  ASSERT_TRUE(ScopedKeyTrusted().Write(AnsiStr("sub"), AnsiStr("x"), AnsiStr("y")));
  ASSERT_TRUE(PersistCurrentCX(CurrentDomainTopLevel, "https://a.example/", "jdoe"));

  Presser presser({u"OK"});
  EXPECT_EQ(NukeAllContexts("Remove?"), S_OK);
  const std::vector<ShownBox> shown = presser.Shown();
  ASSERT_EQ(shown.size(), 1u);  // the question only: nothing failed
  EXPECT_TRUE(shown[0].Shows("Remove?"));
  EXPECT_FALSE(first.IsKey());
  EXPECT_FALSE(second.IsKey());
  EXPECT_FALSE(third.IsKey());
  for (const char* area : {"sync", "move", "ribbon"})
    EXPECT_FALSE(GetCXDataDir(area, "https://a.example/", "jdoe").Exists()) << area;
  EXPECT_TRUE(GetCXDataDir("track", "https://a.example/", "jdoe").Exists());
  EXPECT_FALSE(GetCXDataDir("sync", "https://c.example/", "carl").Exists());
  EXPECT_FALSE(own.Exists());
  EXPECT_TRUE(foreign.Exists());
  EXPECT_TRUE(unrecorded.Exists());
  EXPECT_FALSE(ScopedKeyConfig().IsKey());
  EXPECT_FALSE(ScopedKeyTrusted().IsKey());
  // Domain keys and the current values stay for the purge.
  Registry domain = first;
  domain.Reduce();
  EXPECT_TRUE(domain.IsKey());
  EXPECT_EQ(S(ClientTree().Read(NoSub(), AnsiStr("toplevel"), AnsiStr())), "[a.example]\\jdoe");
  foreign.Remove(true, true);
  unrecorded.Remove(true, true);
}

TEST_F(CurrentContexts, AProfileIsNeverRemovedAsARoot) {
  const Registry user = StoreContext("https://a.example/", "jdoe");
  const Directory documents(QivGuiBase::DirectoryDocuments);
  ASSERT_TRUE(documents.Create(true, false));
  SetRoot(user, documents, documents.GetIndexNumber());
  Directory profile(QivGuiBase::DirectoryUserProfile);
  Presser presser({u"OK"});
  EXPECT_EQ(NukeAllContexts("Remove?"), S_OK);
  EXPECT_FALSE(user.IsKey());
  EXPECT_TRUE(documents.Exists());
  const Registry other = StoreContext("https://a.example/", "ann");
  SetRoot(other, profile, profile.GetIndexNumber());
  EXPECT_EQ(NukeAllContexts("Remove?"), S_OK);
  EXPECT_TRUE(profile.Exists());
}

// The host path of a folder on C:, which the test's drive table leaves at "/".
std::string HostOf(const AnsiStr& windowsPath) {
  std::string text = S(windowsPath);
  EXPECT_TRUE(text.size() > 2 && (text[0] == 'C' || text[0] == 'c') && text[1] == ':') << text;
  text.erase(0, 2);
  for (char& c : text)
    if (c == '\\') c = '/';
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A volume mounted at a sync root or anywhere inside it (a tmpfs, in a mount namespace of the test's
// own) keeps the whole root: removing the tree would empty the mounted volume.
TEST_F(CurrentContexts, ARootThatIsOrHoldsAMountPointIsKept) {
  ASSERT_EQ(QivTest::EnterOwnMountSpace(), "");
  struct Case {
    const char* name;
    bool inside;  // two levels below the root, else the root itself
  } cases[] = {{"mounted inside", true}, {"mounted at the root", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Registry user = StoreContext("https://a.example/", "jdoe");
    const Directory root = MakeRoot("nuke-mounted-root");
    const Directory mounted = c.inside ? Directory(Directory(root, AnsiStr("a")), AnsiStr("b")) : root;
    ASSERT_TRUE(mounted.Create(true, false));
    const std::string host = HostOf(mounted.GetName());
    ASSERT_EQ(QivTest::MountTmpfs(host), "");
    const QivGuiBase::File kept(Directory::GetSlashedPath(mounted) + "kept.txt");
    ASSERT_TRUE(kept.Create());
    SetRoot(user, root, root.GetIndexNumber());
    {
      Presser presser({u"OK"});
      EXPECT_EQ(NukeAllContexts("Remove?"), S_OK);
    }
    EXPECT_FALSE(user.IsKey());
    EXPECT_TRUE(root.Exists());
    EXPECT_TRUE(kept.Exists());
    EXPECT_EQ(umount(host.c_str()), 0);
    // Without the mount the same root goes.
    const Registry again = StoreContext("https://a.example/", "jdoe");
    SetRoot(again, root, root.GetIndexNumber());
    {
      Presser presser({u"OK"});
      EXPECT_EQ(NukeAllContexts("Remove?"), S_OK);
    }
    EXPECT_FALSE(root.Exists());
  }
}

TEST_F(CurrentContexts, AContextWhoseSyncDataResistsStaysAndIsListedQuoted) {
  const Registry held = StoreContext("https://a.example/", "jdoe", "Ac\"me\\x");
  ASSERT_TRUE(held.Write(NoSub(), AnsiStr("UserName"), AnsiStr("John")));
  const Registry gone = StoreContext("https://b.example/", "bob");
  const Directory root = MakeRoot("nuke-held-root");
  SetRoot(held, root, root.GetIndexNumber());
  const Directory sync = CreateCXDataDir("sync", "https://a.example/", "jdoe");
  const Directory move = CreateCXDataDir("move", "https://a.example/", "jdoe");
  const QivGuiBase::WideStr inside(Directory::GetSlashedPath(sync) + "open.db");
  // An open handle that does not share deletion keeps the file, and so the area, in place.
  HANDLE handle = CreateFileW(inside.GetStr(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  Presser presser({u"OK"});
  EXPECT_EQ(NukeAllContexts("Remove?"), S_OK);
  CloseHandle(handle);
  EXPECT_TRUE(held.IsKey());
  EXPECT_TRUE(move.Exists());  // nothing else of that context is touched
  EXPECT_TRUE(root.Exists());
  EXPECT_FALSE(gone.IsKey());
  const std::vector<ShownBox> shown = presser.Shown();
  ASSERT_EQ(shown.size(), 2u);
  const ShownBox& box = shown[1];
  EXPECT_TRUE(box.Shows("Quendrix Zorel 2023"));
  EXPECT_EQ(box.buttons, std::vector<std::string>{"OK"});
  // Quoted for the box, which shows the label and the error as they are.
  const std::string head = "Ac\"me\\x (John):\n\nUnable to remove local data directory [sync], context [Quendrix\\23\\";
  bool listed = false;
  for (const std::string& text : box.texts) listed = listed || text.substr(0, head.size()) == head;
  EXPECT_TRUE(listed) << ::testing::PrintToString(box.texts);
  root.Remove(true, true);
}

TEST_F(CurrentContexts, WithNothingToAskItWaitsThreeSecondsAndShowsNoBox) {
  const Registry user = StoreContext("https://a.example/", "jdoe");  // no root
  ASSERT_TRUE(ScopedKeyStrings().Write(NoSub(), AnsiStr("x"), AnsiStr("y")));
  Presser presser({u"OK"});
  QivPlat::ManualClock::Install();
  std::atomic<HRESULT> result{1};
  std::thread nuke([&] { result = NukeAllContexts("Remove?"); });
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  QivPlat::ManualClock::AdvanceMilliseconds(2999);
  EXPECT_EQ(QivPlat::ManualClock::WaiterCount(), 1u);
  EXPECT_TRUE(user.IsKey());
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  nuke.join();
  EXPECT_EQ(result.load(), S_OK);
  EXPECT_TRUE(presser.Shown().empty());
  EXPECT_FALSE(user.IsKey());
  EXPECT_FALSE(ScopedKeyStrings().IsKey());
}

TEST_F(CurrentContexts, PurgeRemovesOnlyEmptiedDomainsAndCountsThem) {
  StoreContext("https://a.example/", "jdoe");
  const Registry emptied = StoreContext("https://b.example/", "bob");
  const Registry emptiedToo = StoreContext("https://c.example/", "carl");
  emptied.RemoveKey();
  emptiedToo.RemoveKey();
  // A key without "DomainHref" is never the purge's.
  ASSERT_TRUE(ClientTree().Write(AnsiStr("misc"), AnsiStr("x"), AnsiStr("y")));
  EXPECT_EQ(PurgeEmptyDomains(), 2u);
  EXPECT_TRUE(ClientTree().IsKey(AnsiStr("[a.example]")));
  EXPECT_FALSE(ClientTree().IsKey(AnsiStr("[b.example]")));
  EXPECT_FALSE(ClientTree().IsKey(AnsiStr("[c.example]")));
  EXPECT_TRUE(ClientTree().IsKey(AnsiStr("misc")));
  EXPECT_EQ(PurgeEmptyDomains(), 0u);
}

TEST_F(CurrentContexts, PurgeWaitsForTheListMutexOfAnotherProcess) {
  const Registry emptied = StoreContext("https://b.example/", "bob");
  emptied.RemoveKey();
  int said[2], go[2];
  ASSERT_EQ(pipe(said), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  if (child == 0) {
    void* mutex = QivGuiBase::CreateMutexA(false, "UpdateContextList");
    char c = mutex != nullptr && QivGuiBase::WaitForMutex(mutex, INFINITE) ? 'y' : 'n';
    if (write(said[1], &c, 1) != 1) _exit(2);
    for (;;) pause();  // ends holding it: the purge finds the mutex abandoned
  }
  ASSERT_GT(child, 0);
  char c = 0;
  ASSERT_EQ(read(said[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  std::atomic<bool> done{false};
  std::atomic<uint32_t> removed{99};
  std::thread purge([&] {
    removed = PurgeEmptyDomains();
    done = true;
  });
  usleep(200000);
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(ClientTree().IsKey(AnsiStr("[b.example]")));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  purge.join();
  EXPECT_EQ(removed.load(), 1u);
  EXPECT_FALSE(ClientTree().IsKey(AnsiStr("[b.example]")));
  for (int fd : {said[0], said[1], go[0], go[1]}) close(fd);
}

}  // namespace
