#include "clients/kro/base/current/currentcx.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clients/kro/base/current/contextbox_internal.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "plat/clock.h"
#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"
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

struct Answers {
  int reply = 0;
  std::vector<Internal::ContextBox> shown;
};

int Answer(const Internal::ContextBox& box, void* context) {
  auto* answers = static_cast<Answers*>(context);
  answers->shown.push_back(box);
  return answers->reply;
}

class CurrentContexts : public ::testing::Test {
 protected:
  void SetUp() override {
    Clean();
    Internal::SetContextBoxAnswerer(&Answer, &answers_);
  }
  void TearDown() override {
    Internal::SetContextBoxAnswerer(nullptr, nullptr);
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
  Answers answers_;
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
  answers_.reply = 1;
  EXPECT_EQ(NukeAllContexts("Remove everything?"), static_cast<HRESULT>(0x800704C7));
  ASSERT_EQ(answers_.shown.size(), 1u);
  const Internal::ContextBox& box = answers_.shown[0];
  EXPECT_EQ(S(box.caption), "Quendrix Zorel 2023");
  EXPECT_EQ(S(box.message), "Remove everything?");
  EXPECT_EQ(box.type, 1);
  EXPECT_EQ(box.icon, 2);
  EXPECT_EQ(box.defaultReply, 1);
  EXPECT_TRUE(user.IsKey());
  EXPECT_TRUE(area.Exists());
  EXPECT_TRUE(root.Exists());
  EXPECT_TRUE(ScopedKeySettings().IsKey());
  root.Remove(true, true);
}

TEST_F(CurrentContexts, WithoutAnAnswerTheQuestionIsNotConfirmed) {
  Internal::SetContextBoxAnswerer(nullptr, nullptr);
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

  answers_.reply = 0;
  EXPECT_EQ(NukeAllContexts("Remove?"), S_OK);
  EXPECT_EQ(answers_.shown.size(), 1u);  // the question only: nothing failed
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
  answers_.reply = 0;
  EXPECT_EQ(NukeAllContexts("Remove?"), S_OK);
  EXPECT_FALSE(user.IsKey());
  EXPECT_TRUE(documents.Exists());
  const Registry other = StoreContext("https://a.example/", "ann");
  SetRoot(other, profile, profile.GetIndexNumber());
  EXPECT_EQ(NukeAllContexts("Remove?"), S_OK);
  EXPECT_TRUE(profile.Exists());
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
  answers_.reply = 0;
  EXPECT_EQ(NukeAllContexts("Remove?"), S_OK);
  CloseHandle(handle);
  EXPECT_TRUE(held.IsKey());
  EXPECT_TRUE(move.Exists());  // nothing else of that context is touched
  EXPECT_TRUE(root.Exists());
  EXPECT_FALSE(gone.IsKey());
  ASSERT_EQ(answers_.shown.size(), 2u);
  const Internal::ContextBox& box = answers_.shown[1];
  EXPECT_EQ(S(box.caption), "Quendrix Zorel 2023");
  EXPECT_EQ(S(box.message), "Quendrix Zorel 2023");
  EXPECT_EQ(box.type, 0);
  EXPECT_EQ(box.icon, 0);
  const std::string content = S(box.content);
  const std::string head = "Ac\\\"me\\\\x (John):\n\nUnable to remove local data directory [sync], context [Quendrix\\\\23";
  EXPECT_EQ(content.substr(0, head.size()), head) << content;
  root.Remove(true, true);
}

TEST_F(CurrentContexts, WithNothingToAskItWaitsThreeSecondsAndShowsNoBox) {
  const Registry user = StoreContext("https://a.example/", "jdoe");  // no root
  ASSERT_TRUE(ScopedKeyStrings().Write(NoSub(), AnsiStr("x"), AnsiStr("y")));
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
  EXPECT_TRUE(answers_.shown.empty());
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
