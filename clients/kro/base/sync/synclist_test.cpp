// The context list over registry fixtures: unique identities, shared roots, the election of the
// primary context, new root folder names and the unique serviceable root.
#include "clients/kro/base/sync/synclist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"

using namespace KroBase;
using QivGuiBase::Directory;

namespace {

// A std::string makes EXPECT_EQ compare the content byte by byte, so a wrong letter case fails,
// and prints both sides on failure.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// The trace lines kept since the last clear. Tests read them for decisions the list has no getter
// for, and clear them in mid-test to look at one step alone.
std::vector<std::string> g_lines;
bool KeepLine(const char* line) {
  g_lines.push_back(line);
  return true;
}

// Counts the lines that contain the piece, not its occurrences: a line holding it twice adds one.
size_t Count(const std::string& piece) {
  size_t n = 0;
  for (const std::string& line : g_lines) n += line.find(piece) != std::string::npos ? 1 : 0;
  return n;
}

// The root of all keys that Store writes. It goes by the name of the running process, so the test
// binary works below its own key.
Registry Client() { return Registry(QivGuiBase::RegistryCompany, GetCXProcessName()); }

// A user key below a domain key of the desktop client, as the client stores them.
Registry Store(const char* domainKey, const char* href, const char* userKey, const char* user,
               const char* root = nullptr, const char* domainName = nullptr, const char* userName = nullptr) {
  // A null argument leaves its value unwritten, which is how a test makes an incomplete context.
  // Calling again with the same two keys overwrites the values given and leaves the others.
  Registry domain = Client();
  domain.Append(AnsiStr(domainKey));
  EXPECT_TRUE(domain.CreateKey());
  if (href != nullptr) {
    EXPECT_TRUE(domain.Write(AnsiStr(), "DomainHref", AnsiStr(href)));
  }
  if (domainName != nullptr) {
    EXPECT_TRUE(domain.Write(AnsiStr(), "DomainName", AnsiStr(domainName)));
  }
  // Append changes the object it is called on, so the user key is built on a copy and domain still
  // names the domain key.
  Registry userReg = domain;
  userReg.Append(AnsiStr(userKey));
  EXPECT_TRUE(userReg.CreateKey());
  if (user != nullptr) {
    EXPECT_TRUE(userReg.Write(AnsiStr(), "UserId", AnsiStr(user)));
  }
  if (userName != nullptr) {
    EXPECT_TRUE(userReg.Write(AnsiStr(), "UserName", AnsiStr(userName)));
  }
  if (root != nullptr) {
    EXPECT_TRUE(userReg.Write(AnsiStr("sync"), "RootFolder", AnsiStr(root)));
  }
  return userReg;
}

class ContextList : public ::testing::Test {
 protected:
  // The keys go before the test as well as after it, because leftovers of an aborted run would be
  // loaded as extra contexts and shift the counts and indexes.
  void SetUp() override {
    Client().RemoveKey();
    ScopedKeySettings().RemoveKey();
    g_lines.clear();
    QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
    QivGuiTrace::TraceSetStrHandler(KeepLine);
  }
  void TearDown() override {
    // The handler is taken off first, so nothing traced while the keys are removed reaches
    // g_lines.
    QivGuiTrace::TraceSetStrHandler(nullptr);
    Client().RemoveKey();
    ScopedKeySettings().RemoveKey();
  }
};

// Of five stored users two are loaded: ANN repeats Ann of the same domain, u4 has no domain
// address and u5 no user id. Only ANN is traced as not unique.
TEST_F(ContextList, IdentitiesStayUniqueAndTheFirstKeepsASharedRoot) {
  Store("[a.example]", "https://a.example/", "u1", "Ann", "C:\\Roots\\Shared");
  Store("[a.example]", "https://a.example/", "u2", "ANN", "C:\\Roots\\Other");
  Store("[b.example]", "https://b.example/", "u3", "bob", "C:\\Roots\\Shared");
  Store("[c.example]", nullptr, "u4", "carl");
  Store("[d.example]", "https://d.example/", "u5", nullptr);
  SyncDirContextList list;
  list.LoadContextList();
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(Count("|not unique|"), 1u);
  // The duplicate is dropped whole: its folder Other does not replace or join the first context's
  // root.
  EXPECT_EQ(S(list.Get(0).RootFolder), "C:\\Roots\\Shared");
  EXPECT_EQ(S(list.Get(1).GetUserId()), "bob");
  EXPECT_EQ(S(list.Get(1).RootFolder), "");
  EXPECT_EQ(list.Get(1).RootId, 0u);
  EXPECT_EQ(Count("|owns|C:\\Roots\\Shared|"), 1u);
  // Clearing bob's shared root does not count as a change, so a caller that saves only when
  // Modified is set leaves the registry value alone.
  EXPECT_FALSE(list.Modified);
  // Only in memory: the registry keeps the value.
  Registry bob = Client();
  bob.Append(AnsiStr("[b.example]\\u3"));
  EXPECT_EQ(S(bob.Read(AnsiStr("sync"), AnsiStr("RootFolder"), AnsiStr())), "C:\\Roots\\Shared");
}

TEST_F(ContextList, NewRootFoldersAvoidTakenAndExistingNames) {
  // The drive table is read before the profile folder is asked for: reading it first from within the
  // profile lookup blocks the platform layer's environment lock.
  ASSERT_TRUE(Directory(AnsiStr("C:\\")).Exists());
  const Directory profile(QivGuiBase::DirectoryUserProfile);
  ASSERT_NE(S(profile.GetName()), "");
  const Directory sales(profile, AnsiStr("Sales"));
  // With this folder on disk the bare domain name is taken for both contexts below.
  ASSERT_TRUE(sales.Create(true, false));
  // The path is spelled by Directory itself, so the recorded root and the candidate that the list
  // builds from the same parts can be equal as texts.
  const std::string taken = S(Directory(profile, AnsiStr("Sales (Ann)")).GetName());
  // Another edition records the annotated name.
  Registry other(QivGuiBase::RegistryCompany, GetCXProcessHeadKT() + "Other");
  other.Append(AnsiStr("[x]\\u"));
  ASSERT_TRUE(other.CreateKey());
  Registry otherDomain = other;
  // Steps up from the user key to the domain key, where the address is stored; the user id and the
  // root stay one level lower.
  otherDomain.Reduce();
  ASSERT_TRUE(otherDomain.Write(AnsiStr(), "DomainHref", AnsiStr("https://x.example/")));
  ASSERT_TRUE(other.Write(AnsiStr(), "UserId", AnsiStr("x")));
  ASSERT_TRUE(other.Write(AnsiStr("sync"), "RootFolder", AnsiStr(taken.c_str())));

  Store("[s.example]", "https://s.example/", "ann", "ann", nullptr, "Sales", "Ann");
  Store("[t.example]", "https://t.example/", "tom", "tom", nullptr, "Sales", "");
  SyncDirContextList list;
  list.LoadContextList();
  ASSERT_EQ(list.GetCount(), 2u);
  list.GenerateMissingRootFolderNames();
  EXPECT_TRUE(list.Modified);
  // Ann's candidates in turn: "Sales" exists on disk, "Sales (Ann)" is recorded by the other
  // edition, "Sales (Ann) (2)" is free.
  EXPECT_EQ(S(list.Get(0).RootFolder), S(Directory(profile, AnsiStr("Sales (Ann) (2)")).GetName()));
  // Without user name the bare name is tried twice, then with (2); a folder given out in this call
  // counts as taken.
  EXPECT_EQ(S(list.Get(1).RootFolder), S(Directory(profile, AnsiStr("Sales (2)")).GetName()));
  // One line comes from Ann's try of "Sales" and two from Tom's. "Sales (Ann)" adds none, being
  // recorded but not on disk.
  EXPECT_EQ(Count("|exists in file system|"), 3u);
  // Only the name is given out; the folder itself is not created by the call.
  EXPECT_FALSE(Directory(list.Get(0).RootFolder).Exists());

  sales.Remove(true, true);
  // This key lies beside the one that Client names, so TearDown does not reach it and it has to go
  // here.
  Registry(QivGuiBase::RegistryCompany, GetCXProcessHeadKT() + "Other").RemoveKey();
}

TEST_F(ContextList, TheElectionKeepsAPrimaryElseTakesRecentCurrentOrServiceable) {
  // mkdtemp writes the final name over the X characters, so the pattern must be a writable array
  // and not a pointer to a literal.
  char pattern[] = "/tmp/qiv_synclist_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // The platform layer reaches host folders below drive C: "/tmp/qiv_synclist_ab12cd" is stored as
  // "C:\tmp\qiv_synclist_ab12cd".
  const std::string root = std::string("C:") + pattern;
  std::string windows = root;
  for (char& c : windows)
    if (c == '/') c = '\\';
  // Ann comes first but her root does not exist, so electing index 1 shows that the folder is
  // tested and not just the order.
  Store("[a.example]", "https://a.example/", "u1", "ann", "C:\\gone\\nowhere");
  Store("[b.example]", "https://b.example/", "u2", "bob", windows.c_str());
  SyncDirContextList list;
  list.LoadContextList();
  SyncDirContext out;
  // No recent domain, no current context: the first serviceable one.
  list.ExtendByRecentDomain(out);
  EXPECT_EQ(list.Get(0).Primary, 0u);
  EXPECT_EQ(list.Get(1).Primary, 1u);
  EXPECT_TRUE(list.Modified);
  // Without a recent domain there is nothing to copy, and out stays as it was constructed.
  EXPECT_EQ(S(out.GetUserId()), "");

  // A primary context stays, though a recent one is appended.
  ASSERT_TRUE(ScopedKeySettings().Write(AnsiStr(), "UrlBase", AnsiStr("https://c.example/")));
  ASSERT_TRUE(ScopedKeySettings().Write(AnsiStr(), "UserId", AnsiStr("cid")));
  list.ExtendByRecentDomain(out);
  ASSERT_EQ(list.GetCount(), 3u);
  EXPECT_EQ(S(out.GetUserId()), "cid");
  EXPECT_EQ(list.Get(1).Primary, 1u);
  EXPECT_EQ(list.Get(2).Primary, 0u);
  SyncDirContext top;
  ASSERT_TRUE(list.GetTopContext(top));
  EXPECT_EQ(S(top.GetUserId()), "bob");

  // Without a primary one the recent context is elected.
  list.Get(1).Primary = 0;
  list.ExtendByRecentDomain(out);
  EXPECT_EQ(list.Get(2).Primary, 1u);
  EXPECT_EQ(list.Get(1).Primary, 0u);
  Directory(AnsiStr(windows.c_str())).Remove(true, true);
}

std::string OnC(const char* host) {
  std::string path = std::string("C:") + host;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Covers the two later ranks of the election: the current external context comes before a
// serviceable one, and the first serviceable one is taken when no current one is in the list.
TEST_F(ContextList, WithoutARecentDomainTheCurrentExternalContextIsElectedElseTheFirstServiceable) {
  char pattern[] = "/tmp/qiv_synclist_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  Store("[a.example]", "https://a.example/", "u1", "ann", "C:\\gone\\nowhere");
  Store("[b.example]", "https://b.example/", "u2", "bob", OnC(pattern).c_str());
  // The key is kept so that this one user can be removed later while the other two stay.
  const Registry carl = Store("[c.example]", "https://c.example/", "carl", "carl", "C:\\gone\\either");
  ASSERT_TRUE(PersistCurrentCX(CurrentDomainExternal, "https://c.example/", "carl"));
  // A recent domain without its user is no recent context.
  ASSERT_TRUE(ScopedKeySettings().Write(AnsiStr(), "UrlBase", AnsiStr("https://a.example/")));

  SyncDirContextList list;
  list.LoadContextList();
  ASSERT_EQ(list.GetCount(), 3u);
  // Starting from a recognizable user tells an argument left untouched from one that was emptied.
  SyncDirContext out(AnsiStr("https://x.example/"), AnsiStr("kept"), Registry());
  list.ExtendByRecentDomain(out);
  EXPECT_EQ(S(out.GetUserId()), "kept");  // no recent context to hand over
  ASSERT_EQ(list.GetCount(), 3u);
  // Not serviceable itself, the current external context still wins over bob's existing root.
  EXPECT_EQ(list.Get(0).Primary, 0u);
  EXPECT_EQ(list.Get(1).Primary, 0u);
  EXPECT_EQ(list.Get(2).Primary, 1u);
  EXPECT_TRUE(list.Modified);
  EXPECT_EQ(Count("|SYCX|   selected|https://c.example/|carl|"), 1u);

  // The current context is gone: the first serviceable one is taken.
  carl.RemoveKey();
  g_lines.clear();
  // A fresh list is needed because the first still holds carl in memory. Its election was never
  // saved, so both contexts start here without a primary mark.
  SyncDirContextList again;
  again.LoadContextList();
  ASSERT_EQ(again.GetCount(), 2u);
  again.ExtendByRecentDomain(out);
  EXPECT_EQ(again.Get(0).Primary, 0u);
  EXPECT_EQ(again.Get(1).Primary, 1u);
  EXPECT_EQ(Count("|SYCX|   selected|https://b.example/|bob|"), 1u);
  // Nobody was primary after loading, so there is a selection but no mark to take away.
  EXPECT_EQ(Count("deselected"), 0u);
  rmdir(pattern);
}

TEST_F(ContextList, TheRecentDomainPatchesItsContextsAndAnExistingRecentContextIsNotAddedTwice) {
  Store("[a.example]", "https://a.example/", "u1", "ann", nullptr, "Old name");
  Store("[a.example]", "https://a.example/", "u2", "bob", nullptr, "Old name");
  Store("[b.example]", "https://b.example/", "u3", "carl", nullptr, "Other");
  const Registry settings = ScopedKeySettings();
  // Address and user differ in case from the stored ones. A comparison by case would patch nothing
  // and append a fourth context.
  ASSERT_TRUE(settings.Write(AnsiStr(), "UrlBase", AnsiStr("https://A.example/")));
  ASSERT_TRUE(settings.Write(AnsiStr(), "UserId", AnsiStr("BOB")));
  ASSERT_TRUE(settings.Write(AnsiStr(), "DomainName", AnsiStr("New name")));
  ASSERT_TRUE(settings.Write(AnsiStr(), "DomainId", AnsiStr("D-7")));

  SyncDirContextList list;
  list.LoadContextList();
  ASSERT_EQ(list.GetCount(), 3u);
  list.Get(2).Primary = 1;  // a primary context of another domain
  SyncDirContext out;
  list.ExtendByRecentDomain(out);
  ASSERT_EQ(list.GetCount(), 3u);  // bob is the recent context already
  // The copy comes from the stored context, hence "bob" and not "BOB", and is made after the
  // patch, hence the new domain name.
  EXPECT_EQ(S(out.GetUserId()), "bob");
  EXPECT_EQ(S(out.GetDomainName()), "New name");
  // The patch goes to each context of the recent domain, ann's included, though bob alone is the
  // recent user. Neither becomes primary, since carl holds the mark.
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(S(list.Get(i).GetDomainName()), "New name") << i;
    EXPECT_EQ(S(list.Get(i).GetDomainId()), "D-7") << i;
    EXPECT_EQ(list.Get(i).Primary, 0u) << i;
  }
  EXPECT_EQ(S(list.Get(2).GetDomainName()), "Other");
  EXPECT_EQ(list.Get(2).Primary, 1u);
  EXPECT_TRUE(list.Modified);
  // The piece also matches "deselected|", so this rules out both a new election and a lost mark.
  EXPECT_EQ(Count("selected|"), 0u);

  // Nothing left to patch or to elect: nothing to save.
  list.Modified = false;
  list.ExtendByRecentDomain(out);
  EXPECT_FALSE(list.Modified);
  ASSERT_EQ(list.GetCount(), 3u);
}

TEST_F(ContextList, AUniqueServiceableRootIsExactlyOne) {
  char a[] = "/tmp/qiv_synclist_a_XXXXXX";
  char b[] = "/tmp/qiv_synclist_b_XXXXXX";
  ASSERT_NE(mkdtemp(a), nullptr);
  ASSERT_NE(mkdtemp(b), nullptr);
  auto win = [](const char* host) {
    std::string path = std::string("C:") + host;
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  };
  // With no contexts there is no serviceable root, and the answer is false rather than vacuously
  // true.
  SyncDirContextList empty;
  EXPECT_FALSE(empty.HasUniqueServiceableRootFolder(SyncDirContext()));

  Store("[a.example]", "https://a.example/", "u1", "ann", win(a).c_str());
  Store("[b.example]", "https://b.example/", "u2", "bob", "C:\\gone\\nowhere");
  // Two contexts have a root but only ann's folder exists, so exactly one is serviceable.
  SyncDirContextList one;
  one.LoadContextList();
  EXPECT_TRUE(one.HasUniqueServiceableRootFolder(SyncDirContext()));

  // Overwrites the root of the same user, so both folders exist now. Another list is loaded
  // because the earlier one keeps the values it read.
  Store("[b.example]", "https://b.example/", "u2", "bob", win(b).c_str());
  SyncDirContextList two;
  two.LoadContextList();
  EXPECT_FALSE(two.HasUniqueServiceableRootFolder(SyncDirContext()));

  Client().RemoveKey();
  Store("[a.example]", "https://a.example/", "u1", "ann", "C:\\gone\\one");
  Store("[b.example]", "https://b.example/", "u2", "bob", "C:\\gone\\two");
  SyncDirContextList none;
  none.LoadContextList();
  EXPECT_FALSE(none.HasUniqueServiceableRootFolder(SyncDirContext()));
  rmdir(a);
  rmdir(b);
}

}  // namespace
