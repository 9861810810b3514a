/*
 * Checks how contexts are patched, saved, found in the registry and matched against URIs, along
 * with the WSID text functions. Registry tests write real entries, for which the program's private
 * home is set up during static initialization, ahead of the tests. Those that use the client tree
 * run in the ContextTree fixture, which removes the tree around each test so that one test's
 * entries do not show up in another's. Keys written beside that tree are removed by the tests
 * themselves.
 */
#include "clients/kro/base/context/domaincontext.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"

namespace {

using namespace KroBase;

// The context tree is written into a home of this program's own.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// Passes the length along, so a comparison covers the whole text and does not stop at a zero byte.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::vector<std::string> Lines(const TextArray& changes) {
  // Indexing is not const, so the const list is copied first.
  TextArray copy = changes;
  std::vector<std::string> lines;
  for (unsigned i = 0; i < copy.GetCount(); ++i) lines.push_back(S(copy[static_cast<int>(i)]));
  return lines;
}

// Opens the protected part, as the desktop client's user contexts do.
class UserContext : public DomainUserContext {
 public:
  // The base constructors are protected, so each has to be forwarded by a public one; the two
  // methods below only need a using declaration.
  UserContext() = default;
  UserContext(const AnsiStr& href, const AnsiStr& user) : DomainUserContext(href, user) {}
  explicit UserContext(const QivGuiBase::Array<QivGuiBase::Val>& values) : DomainUserContext(values) {}
  UserContext(const AnsiStr& href, const AnsiStr& user, const Registry& settings)
      : DomainUserContext(href, user, settings) {}
  using DomainUserContext::MergeUserOffline;
  using DomainUserContext::SaveUserAccess;
};

// The same root that Collect walks and GetCXRegistry builds on, so removing it clears every domain
// and user a test wrote there.
Registry ClientTree() { return Registry(QivGuiBase::RegistryCompany, GetCXProcessName()); }

class ContextTree : public ::testing::Test {
 protected:
  // The result is ignored, since there may be no tree to remove yet.
  void SetUp() override { ClientTree().RemoveKey(); }
  void TearDown() override { ClientTree().RemoveKey(); }
};

TEST(UserContexts, PatchListsEachChangeOnce) {
  UserContext context("https://h/", "jdoe");
  EXPECT_EQ(context.GetUseLoginToken(), 0u);
  TextArray changes;
  // Both fields start empty, so the two texts are listed as "assign"; the four empty texts and the
  // two zeros list nothing.
  EXPECT_TRUE(context.Patch(changes, "", "D1", "Acme", "", "", "", 0, 0));
  EXPECT_EQ(Lines(changes), (std::vector<std::string>{"assign|D1|to domain id", "assign|Acme|to domain name"}));
  // Empty texts never clear a value; equal ones list nothing.
  EXPECT_FALSE(context.Patch(changes, "", "", "Acme", "", "", "", 0, 0));
  EXPECT_EQ(S(context.GetDomainName()), "Acme");
  EXPECT_EQ(S(context.GetDomainId()), "D1");
  changes.Clear();
  // "D1" is already held and gives no line, "Acme" is replaced and gives an "update". A number has
  // no "assign" form, so even its first value is listed as a change from 0.
  EXPECT_TRUE(context.Patch(changes, "G", "D1", "Acme Corp", "tgt", "John", "jd", 3, 0));
  EXPECT_EQ(Lines(changes), (std::vector<std::string>{
                                "assign|G|to domain group", "update domain name from|Acme|to|Acme Corp",
                                "assign|tgt|to monitoring target", "assign|John|to user name",
                                "assign|jd|to user logname", "update user telemetry from|0|to|3"}));
  // A 0 leaves the numbers alone.
  changes.Clear();
  EXPECT_TRUE(context.Patch(changes, "", "", "", "", "", "", 0, 2));
  EXPECT_EQ(Lines(changes), (std::vector<std::string>{"update user feedback from|0|to|2"}));
  EXPECT_EQ(context.GetUserTelemetry(), 3u);
  // Changes are added to what the caller already holds.
  EXPECT_TRUE(context.Patch(changes, "", "", "", "", "", "", 4, 0));
  // The list was not cleared: one line from the feedback patch and one from the telemetry patch.
  EXPECT_EQ(changes.GetCount(), 2u);
}

// The trace handler is a plain function without a context argument, so it can hand its lines over
// only through a global.
std::vector<std::string> g_lines;
bool KeepLine(const char* line) {
  g_lines.push_back(line);
  return true;
}

TEST(UserContexts, LoginTokenIsPatchedToZeroToo) {
  UserContext context;
  TextArray changes;
  // The token starts at 0, so this is no change; it is refused for being equal, not for being 0,
  // as the third call shows.
  EXPECT_FALSE(context.PatchUseLoginToken("t", changes, 0));
  EXPECT_TRUE(context.PatchUseLoginToken("t", changes, 1));
  // Cleared and hooked up just before the third call, so that exactly one line is expected.
  g_lines.clear();
  QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
  QivGuiTrace::TraceSetStrHandler(KeepLine);
  EXPECT_TRUE(context.PatchUseLoginToken("t", changes, 0));
  // Taken out before the checks: a failing ASSERT leaves the test at once and would otherwise
  // leave the handler installed for later tests.
  QivGuiTrace::TraceSetStrHandler(nullptr);
  ASSERT_EQ(g_lines.size(), 1u);
  // Searched for instead of compared, which leaves room for anything the trace puts around the
  // text.
  EXPECT_NE(g_lines[0].find("|SYCX|  patch num|update use login token from|1|to|0|"), std::string::npos) << g_lines[0];
  EXPECT_EQ(Lines(changes), (std::vector<std::string>{"update use login token from|0|to|1",
                                                      "update use login token from|1|to|0"}));
  EXPECT_EQ(context.GetUseLoginToken(), 0u);
}

TEST(UserContexts, OfflineStatesMergeIntoTheAccess) {
  // The rows run on one context and build on each other, so their order matters. States 1 and 22
  // must keep the 21 that 26 set beforehand, and 99 must keep the 0 from the row before it; moved
  // elsewhere, these rows would need other expected values.
  const struct {
    uint32_t state;
    uint32_t access;
  } cases[] = {{1, 21}, {22, 21}, {25, 20}, {26, 21}, {15, 20}, {16, 21}, {20, 20}, {21, 21}, {0, 0}, {99, 0}};
  UserContext context;
  context.MergeUserOffline(26);
  for (const auto& c : cases) {
    context.MergeUserOffline(c.state);
    EXPECT_EQ(context.GetUserAccess(), c.access) << c.state;
  }
}

TEST(UserContexts, ArrayConstructorReadsTextsByPosition) {
  QivGuiBase::Array<QivGuiBase::Val> two;
  two.Append(QivGuiBase::Val(AnsiStr("D1")));
  two.Append(QivGuiBase::Val(AnsiStr("Acme")));
  // Positions 2 to 5 do not exist in this array and must read as empty texts.
  const UserContext short_(two);
  EXPECT_EQ(S(short_.GetDomainId()), "D1");
  EXPECT_EQ(S(short_.GetDomainName()), "Acme");
  EXPECT_EQ(S(short_.GetDomainHref()), "");
  EXPECT_EQ(S(short_.GetUserId()), "");

  QivGuiBase::Array<QivGuiBase::Val> six = two;
  six.Append(QivGuiBase::Val(AnsiStr("https://h/")));
  // A number at the user id's position empties that field only; the texts at positions 4 and 5
  // still land in their own fields.
  six.Append(QivGuiBase::Val(int64_t{42}));
  six.Append(QivGuiBase::Val(AnsiStr("John")));
  six.Append(QivGuiBase::Val(AnsiStr("jd")));
  const UserContext full(six);
  EXPECT_EQ(S(full.GetDomainHref()), "https://h/");
  EXPECT_EQ(S(full.GetUserId()), "") << "a number is no text";
  EXPECT_EQ(S(full.GetUserName()), "John");
  EXPECT_EQ(S(full.GetUserLogName()), "jd");
  EXPECT_EQ(S(full.GetDomainGroup()), "");
  EXPECT_EQ(full.GetNumber(), 0u);
}

TEST_F(ContextTree, SettingsConstructorReadsTheOneKey) {
  const Registry settings(AnsiStr("HKEY_COMPANY\\KroTestSettings"));
  ASSERT_TRUE(settings.Write(AnsiStr(), "DomainName", AnsiStr("Acme")));
  ASSERT_TRUE(settings.Write(AnsiStr(), "Telemetry", AnsiStr("tgt")));
  ASSERT_TRUE(settings.Write(AnsiStr(), "UrlArguments", AnsiStr("gx=1")));
  const UserContext context("https://h/", "jdoe", settings);
  EXPECT_EQ(S(context.GetDomainName()), "Acme");
  EXPECT_EQ(S(context.GetMonitoringTarget()), "tgt");
  EXPECT_EQ(S(context.GetUserRoleArgs()), "gx=1");
  EXPECT_EQ(S(context.GetDomainId()), "");
  // The access is not among the values this constructor reads.
  EXPECT_EQ(context.GetUserAccess(), 0u);
  // This key lies beside the client tree, where the fixture's clean-up does not reach it.
  settings.RemoveKey();
}

TEST_F(ContextTree, AccessIsSavedOnlyWhenItChanges) {
  UserContext context("https://h/", "jdoe");
  const Registry key = GetCXRegistry("https://h/", "jdoe");
  // A new context holds 0, so saving 0 succeeds without touching the registry.
  EXPECT_TRUE(context.SaveValueUserAccess("t", 0));
  EXPECT_FALSE(key.IsValueName("UserAccess")) << "the value already held writes nothing";
  EXPECT_TRUE(context.SaveValueUserAccess("t", 21));
  EXPECT_EQ(key.Read(AnsiStr(), "UserAccess", 0u, true), 21u);
  // SaveUserAccess writes to the key it is given, which need not be the context's own. The value
  // has to differ from the held 21, or nothing would be written.
  EXPECT_TRUE(context.SaveUserAccess(Registry(AnsiStr("HKEY_COMPANY\\KroTestUser")), 20));
  EXPECT_EQ(Registry(AnsiStr("HKEY_COMPANY\\KroTestUser")).Read(AnsiStr(), "UserAccess", 0u, true), 20u);
  Registry(AnsiStr("HKEY_COMPANY\\KroTestUser")).RemoveKey();
  // A failed write keeps the new value in memory.
  EXPECT_FALSE(context.SaveUserAccess(Registry(AnsiStr("NO_SUCH_ROOT\\x")), 0));
  EXPECT_EQ(context.GetUserAccess(), 0u);
}

TEST_F(ContextTree, CollectFindsTheUsersWithIdsBelowDomainsWithHrefs) {
  const Registry tree = ClientTree();
  ASSERT_TRUE(tree.Write(AnsiStr("[h]"), "DomainHref", AnsiStr("https://h/")));
  ASSERT_TRUE(tree.Write(AnsiStr("[h]\\jdoe"), "UserId", AnsiStr("jdoe")));
  // Each of these two entries lacks one requirement: this user has a name but no id, and the next
  // one has an id but sits below a domain without an href. Only "jdoe" meets both.
  ASSERT_TRUE(tree.Write(AnsiStr("[h]\\other"), "UserName", AnsiStr("No Id")));
  ASSERT_TRUE(tree.Write(AnsiStr("[nohref]\\x"), "UserId", AnsiStr("x")));
  QivGuiBase::Array<WsContext> contexts;
  // An entry from before must be gone afterwards, which shows that Collect replaces the list and
  // does not add to it.
  contexts.Append(WsContext("https://stale/", "s"));
  EXPECT_EQ(WsContext::Collect(contexts), 1u);
  ASSERT_EQ(contexts.GetCount(), 1u);
  EXPECT_EQ(S(contexts[0].GetDomainHref()), "https://h/");
  EXPECT_EQ(S(contexts[0].GetUserId()), "jdoe");
  // The key found is kept, not made again from the pair.
  EXPECT_EQ(S(contexts[0].GetKey().GetPath()), S(tree.GetPath()) + "\\[h]\\jdoe");
}

TEST_F(ContextTree, WorkspaceContextsReadTheirKeys) {
  const Registry user = GetCXRegistry("https://h/", "jdoe");
  // Domain values belong to the parent of the user key, so a reduced copy is written here and the
  // user key stays as it is.
  Registry domain = user;
  domain.Reduce();
  ASSERT_TRUE(domain.Write(AnsiStr(), "DomainName", AnsiStr("Acme")));
  ASSERT_TRUE(domain.Write(AnsiStr(), "DomainId", AnsiStr("D1")));
  ASSERT_TRUE(user.Write(AnsiStr(), "UserName", AnsiStr("jdoe")));
  ASSERT_TRUE(user.Write(AnsiStr(), "UserLogName", AnsiStr("J. Doe")));
  WsContext context("https://h/", "jdoe");
  EXPECT_EQ(S(context.GetLabel(true)), "Acme (jdoe)");
  EXPECT_EQ(S(context.GetLabel(false)), "Acme");
  EXPECT_EQ(S(context.GetDomainId()), "D1");
  EXPECT_EQ(S(context.GetUserNameA()), "jdoe");
  EXPECT_EQ(S(context.GetUserLogName()), "J. Doe");
  const WsContext copy = context;
  EXPECT_EQ(S(copy.GetKey().GetPath()), S(user.GetPath()));
  WsContext other;
  // The given key has nothing to do with the pair, which shows that this form derives nothing from
  // it.
  other.Assign("https://elsewhere/", "x", Registry(AnsiStr("HKEY_COMPANY\\given")));
  EXPECT_EQ(S(other.GetKey().GetPath()), "HKEY_COMPANY\\given");
  // Neither the given key nor its parent holds a name, and the label is then empty, without bare
  // parentheses.
  EXPECT_EQ(S(other.GetLabel(true)), "");
  other = context;
  EXPECT_EQ(S(other.GetUserLogName()), "J. Doe");
  // The two-text form has to replace the key that the assignment above copied, or the context
  // would go on reading the former user's values.
  other.Assign("https://elsewhere/", "x");
  EXPECT_EQ(S(other.GetKey().GetPath()), S(GetCXRegistry("https://elsewhere/", "x").GetPath()));
}

TEST(DomainReferences, ContainUrisBelowThemWithoutCase) {
  TextList first, second;
  first.Append(AnsiStr("a"));
  DomainReference reference("https://Host.Example/App/", "label", first, second);
  EXPECT_EQ(S(reference.GetHost()), "Host.Example");
  EXPECT_EQ(reference.GetFirstList().GetCount(), 1u);
  TextList segments;
  segments.Append(AnsiStr("app"));
  segments.Append(AnsiStr("x"));
  // "App" matches "app" without case, and the further segment "x" lies below the reference.
  EXPECT_TRUE(reference.ContainsUri("host.EXAMPLE", segments));
  EXPECT_FALSE(reference.ContainsUri("other.example", segments));
  TextList ap;
  // "ap" is the beginning of "App", but segments are compared whole, so this must not match.
  ap.Append(AnsiStr("ap"));
  EXPECT_FALSE(reference.ContainsUri("host.example", ap));
  // With fewer segments than the reference the path lies above it, not below.
  const TextList none;
  EXPECT_FALSE(reference.ContainsUri("host.example", none));
  // A reference without a path contains every path of its host.
  DomainReference root("https://h%2Dx/", "", none, none);
  EXPECT_EQ(S(root.GetHost()), "h-x");
  EXPECT_TRUE(root.ContainsUri("H-X", none));

  TextList path;
  // The doubled slash adds no segment, "%2F" becomes a segment of its own, and the slashes in the
  // query and fragment are not part of the path, which leaves three.
  DomainReference::MakePath(QivGuiBase::UriReference("https://h//a%20b/%2F/c?x=/y#/z"), path);
  ASSERT_EQ(path.GetCount(), 3u);
  EXPECT_EQ(S(path.GetValue(1)), "a b");
  EXPECT_EQ(S(path.GetValue(2)), "/");
  EXPECT_EQ(S(path.GetValue(3)), "c");
}

TEST(DomainReferences, AreParticles) {
  const TextList none;
  // Made on the heap to exercise the allocation that the class inherits and its virtual
  // destructor; there is nothing to compare, the calls only have to run through.
  DomainReference* reference = new DomainReference("https://h/", "", none, none);
  reference->Dump();
  delete reference;
}

TEST(WsidTexts, ComplexSplitAndDisplayNames) {
  EXPECT_TRUE(IsComplexWSID("QOZ.1.1001.1.4711$x"));
  EXPECT_FALSE(IsComplexWSID("a$b"));
  EXPECT_FALSE(IsComplexWSID("QOZ.1.2$x"));
  // The boundary: here the '$' is at index 11, the first that counts, and in the next line at
  // index 10.
  EXPECT_TRUE(IsComplexWSID("01234567890$"));
  EXPECT_FALSE(IsComplexWSID("0123456789$"));
  // Long enough, but its only '$' lies before index 11, so length alone does not decide.
  EXPECT_FALSE(IsComplexWSID("0123456789$aaaaaaaaaa"));

  const struct {
    const char* wsid;
    const char* head;
    const char* tail;
  } splits[] = {{"h$t1$t2", "h", "t1$t2"}, {"h$", "h", ""}, {"h", "h", ""}, {"$t", "", "t"}};
  for (const auto& c : splits) {
    AnsiStr wsid = c.wsid;
    // Starts filled, so that the rows with an empty tail prove that it is really cleared.
    AnsiStr tail = "stale";
    SplitWSID(wsid, tail);
    EXPECT_EQ(S(wsid), c.head) << c.wsid;
    EXPECT_EQ(S(tail), c.tail) << c.wsid;
  }

  EXPECT_EQ(S(GetWSDisplayname("report.final.docx")), "report.final");
  EXPECT_EQ(S(GetWSDisplayname(".profile")), ".profile");
  EXPECT_EQ(S(GetWSDisplayname("README")), "README");
  EXPECT_EQ(S(GetWSDisplayname("a.")), "a");
}

TEST(WsidTexts, PluginUserContextText) {
  EXPECT_EQ(S(PluginUserContext_ToString("", "", "", "", "", "", "", "", "", "")), "|||||||||");
  // The first and tenth texts keep their bars, while "c|d|" becomes "c/d/" and "|f" becomes "/f".
  EXPECT_EQ(S(PluginUserContext_ToString("a|1", "b", "c|d|", "e", "|f", "g", "h", "i", "j", "k|")),
            "a|1|b|c/d/|e|/f|g|h|i|j|k|");
}

}  // namespace
