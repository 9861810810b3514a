/*
 * Runs the URI functions over tables of inputs and exact expected texts, which S makes comparable
 * for GoogleTest. The tests that set options or trusted sites use the Options fixture, which
 * collects trace lines in g_lines and removes those settings after each test, because the settings
 * outlive a single test. Private places are set up during static initialization, before main
 * starts the tests.
 */
#include "clients/kro/base/uri/uriarguments.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/kro/base/names/scoped.h"
#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"

namespace {

using namespace KroBase;

// The options and the trusted sites live in a home of this program's own.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// Copies by length, so a zero inside a text would show up as a difference instead of hiding what
// follows it.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

struct Case {
  const char* input;
  const char* expected;
};

// The rows show that service names count only as whole segments, in either case, and that the
// first one ends the href: "caldav/cmis" stops at "caldav". Empty segments vanish, so "/a//b"
// becomes "/a/b/". Without a scheme or a host the result is empty.
TEST(DomainHref, EndsBeforeTheFirstServiceSegment) {
  const Case cases[] = {
      {"https://host:8443/app/qrnasp/content", "https://host:8443/app/"},
      {"https://host:8443/", "https://host:8443/"},
      {"https://host:8443", "https://host:8443/"},
      {"https://host:8443/a//b/MX/c", "https://host:8443/a/b/"},
      {"https://host/a%2Fb/webdav", "https://host/a%2Fb/"},
      {"https://host/%41/%7e/~/a%20b/x+y", "https://host/A/~/~/a%20b/x%2By/"},
      {"HTTPS://Host/App/CarddAV/x?q=1#f", "HTTPS://Host/App/"},
      {"https://host/app/qrndav", "https://host/app/"},
      {"https://host/app/caldav/cmis", "https://host/app/"},
      {"https://host/app/qrnasp2/x", "https://host/app/qrnasp2/x/"},
      {"https://host/cmis", "https://host/"},
      {"https://host/a/%00/b%/c", "https://host/a/b/c/"},
      // User information stays out; host and port stay as written.
      {"https://user:pw@Host.Example:8443/app/mx/x", "https://Host.Example:8443/app/"},
      {"https://user@host/", "https://host/"},
      {"https://a@b@host/", ""},
      {"https://user@/", ""},
      {"/app/qrnasp", ""},
      {"https:///app/", ""},
      {"host/app", ""},
      {"", ""},
  };
  // The input is added to the message because all rows share this one line.
  for (const Case& c : cases) EXPECT_EQ(S(DomainHrefFromUri(UriReference(c.input))), c.expected) << c.input;
}

// Names are unescaped before they are matched, so "%67x" counts as "gx", and "p%58=c" is a second
// "px" that loses to the first. A name without a value, such as the final "sx", leaves no trace in
// the result.
TEST(DomainHref, CanonicalArguments) {
  const Case cases[] = {
      {"?GX=1&lx=a%20b&gx=2&zz=9&sx", "gx=1&lx=a%20b"},
      {"&ux=&ux=u", "ux=u"},
      {"?", ""},
      {"", ""},
      {"xx=1&ux=2&sx=3&px=4&lx=5&gx=6", "gx=6&lx=5&px=4&sx=3&ux=2&xx=1"},
      {"px=a=b&p%58=c", "px=a%3Db"},
      {"%67x=1", "gx=1"},
      {"gxx=1&g=2&ax=3&gy=4&x=5", ""},
      {"gx=a+b~c", "gx=a%2Bb~c"},
      {"??gx=1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(DomainHrefArgsCanonical(c.input)), c.expected) << c.input;
}

TEST(ServerUris, CallUrisEndInTheVersion) {
  // The expected number is the full version written out, so these texts change along with the
  // version. It lies above 2147483647 and thus also checks that the version is printed as
  // unsigned.
  EXPECT_EQ(S(MakeCallUri("https://h/app/", "Open Doc", "a&b", "t/1")),
            "https://h/app/qrndav/CALL?ACTION=Open%20Doc&ARG=a%26b&TYP=t%2F1&pv=2300030004");
  // The type is given but must not appear, because there is no argument for it to describe.
  EXPECT_EQ(S(MakeCallUri("https://h/app/", "Open", "", "type")), "https://h/app/qrndav/CALL?ACTION=Open&pv=2300030004");
  EXPECT_EQ(S(MakeCallUri("https://h/app/", "Open", "x", "")), "https://h/app/qrndav/CALL?ACTION=Open&ARG=x&pv=2300030004");
  EXPECT_EQ(S(MakeCallUri("", "Open", "x", "t")), "");
  EXPECT_EQ(S(MakeCallUri("https://h/", "", "x", "t")), "");
}

TEST(ServerUris, LinkUrisCarryTheHeadOnly) {
  // The cut is at the first '$', so time stamp and content part both go.
  EXPECT_EQ(S(MakeLinkUri("https://h/app/", "QOZ.1.2.3.4$20240102-030405$x(0)")), "https://h/app/mx/QOZ.1.2.3.4");
  EXPECT_EQ(S(MakeLinkUri("https://h/app/", "Comp@1.2:Type")), "https://h/app/mx/Comp%401.2%3AType");
  EXPECT_EQ(S(MakeLinkUri("https://h/app/", "")), "");
  EXPECT_EQ(S(MakeLinkUri("", "QOZ.1.2.3.4")), "");
}

TEST(ServerUris, Origins) {
  // A port disappears only as the exact default of its own scheme, so 80 stays with https and
  // "0443" stays as written. A ':' with no port after it disappears too. The scheme keeps its
  // case, while the host is unescaped.
  const Case cases[] = {
      {"HTTPS://Host:443/app?x#y", "HTTPS://Host"},
      {"http://host:8080/x", "http://host:8080"},
      {"https://host:80/", "https://host:80"},
      {"http://host:80/", "http://host"},
      {"https://host:0443/", "https://host:0443"},
      {"https://user:pw@host/x", "https://host"},
      {"https://h%61st/", "https://hast"},
      {"https://host:/", "https://host"},
      {"", ""},
      {"/relative/only", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(MakeOriginUri(c.input)), c.expected) << c.input;
}

TEST(ServerUris, PartUris) {
  // "dir/file.docx" after the DAV segment is replaced, while the query is kept.
  EXPECT_EQ(S(MakePartUri("https://h/app/webdav/dir/file.docx?lock=1", 1, "file", "docx", nullptr)),
            "https://h/app/webdav/file%20%5B1%5D.docx?lock=1");
  EXPECT_EQ(S(MakePartUri("https://h/app/webdav/dir/file.docx", 1, "file", "docx", nullptr)),
            "https://h/app/webdav/file%20%5B1%5D.docx?");
  // "QRNDAV" matches in upper case and is written as "webdav". The user part and port stay, the
  // fragment goes, and the sub-path keeps its slash.
  EXPECT_EQ(S(MakePartUri("https://u@h:1/app/QRNDAV/x#frag", 2, "Report", "docx", "sub/dir")),
            "https://u@h:1/app/webdav/sub/dir/Report%20%5B2%5D.docx?");
  // Without a DAV segment the whole path stays, segments as written.
  EXPECT_EQ(S(MakePartUri("https://h/a%20b//c?q=%41", 3, "n", "txt", "s")), "https://h/a%20b/c/n%20%5B3%5D.txt?q=%41");
}

TEST(ServerUris, FileAndProgIds) {
  // The expected texts contain the names of the scope this test is built with, so another scope
  // needs other texts. The null cases leave just that name.
  EXPECT_EQ(S(MakeFileId("Kro.")), "Kro.KT23");
  EXPECT_EQ(S(MakeFileId(nullptr)), "KT23");
  EXPECT_EQ(S(MakeProgId(".OxWord")), "ZorelKT23.OxWord");
  EXPECT_EQ(S(MakeProgId(nullptr)), "ZorelKT23");
}

TEST(Wsids, PathWithTimeStampAndTheContentPair) {
  // "%40" unescapes to the '@' before the time stamp and "%3A" to its colons, so the object
  // segment is unescaped before it is read.
  const UriReference uri("https://h/app/mx/QOZ.1.1001.1.4711%402024-02-29T13%3A14%3A15/content(0)/contcontent(0)");
  AnsiStr tail;
  EXPECT_EQ(S(WsidHeadFromUri(uri, nullptr, &tail, '$', nullptr)), "QOZ.1.1001.1.4711");
  EXPECT_EQ(S(tail), "$20240229-131415");
  // The content pair adds nothing, so head and time stamp make up the whole id.
  EXPECT_EQ(S(WsidFromUri(uri)), "QOZ.1.1001.1.4711$20240229-131415");
  // Asked for, the time stamp is handed out and not put into the tail.
  datetime stamp{};
  EXPECT_EQ(S(WsidHeadFromUri(uri, &stamp, &tail, '$', nullptr)), "QOZ.1.1001.1.4711");
  // The tail still held text from the call above; being empty now shows that it is cleared at the
  // start of a call.
  EXPECT_EQ(S(tail), "");
  EXPECT_EQ(stamp.year, 2024);
  EXPECT_EQ(stamp.second, 15);
  // Without the separator the pair rule does not hold: both entries follow, unseparated.
  EXPECT_EQ(S(WsidHeadFromUri(uri, nullptr, &tail, 0, nullptr)), "QOZ.1.1001.1.4711");
  EXPECT_EQ(S(tail), "20240229-131415content(0)contcontent(0)");
}

// The rows run WsidFromUri, so the expected text is the head followed by a tail with '$'
// separators. "QOZ.001.2.3.4(5)" comes back as "QOZ.1.2.3.4(5)", so the id is the normalized
// denotation and not the text of the URI. "%2F" unescapes to '/', which is no denotation: as an
// object it is passed over, as a content segment it leaves the empty entry between "$$".
TEST(Wsids, ContentParameters) {
  const Case cases[] = {
      // A reference X(0) followed by contcontent(0): X(0) alone.
      {"https://h/x?mx=QOZ.1.2.3.4%402024-01-02T03%3A04%3A05&CONTENT=Doc(0)contcontent(0)",
       "QOZ.1.2.3.4$20240102-030405$Doc(0)"},
      {"https://h/x?OBJ=QOZ.1.2.3.4&content=content(0)contcontent(0)", "QOZ.1.2.3.4"},
      {"https://h/x?object=QOZ.1.2.3.4&CONTENT=a(1)b(2)c", "QOZ.1.2.3.4$a(1)$b(2)$c"},
      // Reading a run stops at what is no denotation and keeps what was read.
      {"https://h/x?venv_object=QOZ.1.2.3.4&CONTENT=a(1)%20b(2)", "QOZ.1.2.3.4$a(1)"},
      {"https://h/x?mx=QOZ.1.2.3.4&CONTENT=%2Fbad&CONTENT=ok", "QOZ.1.2.3.4$ok"},
      // The first of the object parameters wins; the path is not examined then.
      {"https://h/mx/QOZ.9.9.9.9?OBJ=QOZ.1.1.1.1&mx=QOZ.2.2.2.2", "QOZ.1.1.1.1"},
      {"https://h/mx/QOZ.9.9.9.9?OBJ=%2F&mx=QOZ.2.2.2.2", "QOZ.2.2.2.2"},
      {"https://h/a/mx/QOZ.001.2.3.4(5)/x/%2F/y(0)", "QOZ.1.2.3.4(5)$x$$y(0)"},
      {"https://h/a/mx/%2F/mx/QOZ.1.2.3.4", "QOZ.1.2.3.4"},
      {"https://h/a/mx", ""},
      {"https://h/a/b?x=1", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(WsidFromUri(UriReference(c.input))), c.expected) << c.input;
}

TEST(Wsids, NameParameter) {
  AnsiStr tail;
  AnsiStr name;
  // "NAME" stands on both sides of the object: the later value replaces the first, which also
  // shows that reading goes on after the object is found.
  const UriReference uri("https://h/x?NAME=first&mx=QOZ.1.2.3.4&name=%2FReport%20final.docx%2F");
  EXPECT_EQ(S(WsidHeadFromUri(uri, nullptr, &tail, 0, &name)), "QOZ.1.2.3.4");
  EXPECT_EQ(S(name), "Report final.docx");
  // A lone '/' cannot be both the opening and the closing mark, so it is not taken off.
  EXPECT_EQ(S(WsidHeadFromUri(UriReference("https://h/x?mx=a&NAME=/"), nullptr, nullptr, 0, &name)), "a");
  EXPECT_EQ(S(name), "/");
  // Without an object nothing else is handed out.
  EXPECT_EQ(S(WsidHeadFromUri(UriReference("https://h/x?NAME=n&CONTENT=a"), nullptr, &tail, '$', &name)), "");
  EXPECT_EQ(S(tail), "");
}

TEST(Wsids, HeadsAndTerminatedUrls) {
  EXPECT_EQ(S(WsidHeadFromWsid("h$t1$t2")), "h");
  // An id that begins with '$' has an empty head, and MakeLinkUri would then add nothing after
  // "mx/".
  EXPECT_EQ(S(WsidHeadFromWsid("$t")), "");
  EXPECT_EQ(S(WsidHeadFromWsid("")), "");
  EXPECT_EQ(S(WsidHeadFromWsid("plain")), "plain");
  EXPECT_EQ(S(TerminateUrl("")), "");
  EXPECT_EQ(S(TerminateUrl("https://h")), "https://h/");
  EXPECT_EQ(S(TerminateUrl("https://h/")), "https://h/");
}

TEST(FileParameters, BecomeFileNames) {
  // Has its own row type because the unescape flag changes the result: "c:x%20y" is no absolute
  // path and follows the flag, while "C:\dir\a%20b" keeps its "%20" even with the flag set. "file:
  // x" has its colon in the right place but none of the prefixes, so it is handled like plain
  // text.
  const struct {
    const char* input;
    bool unescape;
    const char* expected;
  } cases[] = {
      {"\\\\server\\share\\a%20b.docx", true, "//server/share/a%20b.docx"},
      {"file://localhost/C:/x", false, "C:/x"},
      {"FILE:///C:/a%20b", false, "C:/a b"},
      {"file://server/share", false, "server/share"},
      {"file:  x", true, "file:  x"},
      {"c:x%20y", true, "c:x y"},
      {"c:x%20y", false, "c:x%20y"},
      {"C:\\dir\\a%20b", true, "C:/dir/a%20b"},
      {"a%20b", true, "a b"},
      {"http://h/a%20b", false, "http://h/a%20b"},
      {"", true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(S(MoronicParameter2FileName(c.input, c.unescape)), c.expected) << c.input << " " << c.unescape;
}

// Shared by the handler and the tests. SetUp empties it, so the counts below start from zero in
// each test.
std::vector<std::string> g_lines;
// The handler is a plain function without a context argument, which is why the lines go to a
// global.
bool KeepLine(const char* line) {
  g_lines.push_back(line);
  return true;
}

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
    QivGuiTrace::TraceSetStrHandler(KeepLine);
  }
  // The handler is taken off first, so the cleanup after it adds no lines. The options and the
  // trusted key are removed whether or not the test set them, which keeps the tests independent of
  // their order.
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivGuiBase::DelEnv("PublicCloudDomain");
    QivGuiBase::DelEnv("TestDomainSuffixes");
    ScopedKeyTrusted().RemoveKey();
  }
};

TEST_F(Options, PublicCloudIsNoneByDefault) {
  // Checked before the option is set: with an empty domain even the host used below is not in the
  // public cloud.
  EXPECT_FALSE(IsPublicCloudHref(UriReference("https://cloud.example.com/")));
  ASSERT_TRUE(QivGuiBase::PutEnv("PublicCloudDomain", "cloud.example.com"));
  // Labels are compared whole and from the end, so "Tenant.CLOUD.example.com" matches and
  // "xcloud.example.com" does not. A final '.' adds an empty label and breaks the match.
  // "cloud%2Eexample.com" matches because the host is unescaped before it is split.
  const struct {
    const char* uri;
    bool cloud;
  } cases[] = {
      {"https://cloud.example.com/", true},   {"https://Tenant.CLOUD.example.com:443/x", true},
      {"https://cloud.example.com./", false}, {"https://example.com/", false},
      {"https://xcloud.example.com/", false}, {"https://cloud%2Eexample.com/", true},
      {"https://cloud.example.org/", false},  {"/cloud.example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPublicCloudHref(UriReference(c.uri)), c.cloud) << c.uri;
}

TEST_F(Options, DefaultPackageForTestAndUntrustedHosts) {
  // Set again before later calls wherever a true result has emptied it.
  AnsiStr user = "jdoe";
  // With the default options a trusted host is no test host.
  ASSERT_TRUE(ScopedKeyTrusted().Write(AnsiStr(), "Docs.Example.COM", AnsiStr("1")));
  // The site was stored as "Docs.Example.COM", so this also checks that case is ignored. A false
  // result must leave both the user and the trace untouched.
  EXPECT_FALSE(UseDefaultPackage("docs.example.com", user));
  EXPECT_EQ(S(user), "jdoe");
  EXPECT_TRUE(g_lines.empty());
  EXPECT_TRUE(UseDefaultPackage("other.example.com", user));
  EXPECT_EQ(S(user), "");
  ASSERT_EQ(g_lines.size(), 1u);
  // The line must still name the user although the variable is empty by now. Searching for a part
  // of the line allows for text the trace puts around it.
  EXPECT_NE(g_lines[0].find("|AUTO|NO TRUST|ignore context    host|other.example.com|user|jdoe|"), std::string::npos)
      << g_lines[0];

  ASSERT_TRUE(QivGuiBase::PutEnv("TestDomainSuffixes", ";; .test.example.com,.qa.example.net"));
  user = "jdoe";
  // The empty entries and the blank before the first suffix are skipped, and the second entry
  // matches in another case. The reason is now "TEST", although the host is not a trusted site
  // either.
  EXPECT_TRUE(UseDefaultPackage("docs.QA.example.net", user));
  EXPECT_EQ(S(user), "");
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_NE(g_lines[1].find("|AUTO|    TEST|ignore context    host|docs.QA.example.net|user|jdoe|"), std::string::npos)
      << g_lines[1];
  user = "jdoe";
  // Setting suffixes does not change the answer for a trusted host that ends in none of them.
  EXPECT_FALSE(UseDefaultPackage("docs.example.com", user));
  EXPECT_EQ(S(user), "jdoe");
  // Empty entries make no host a test host.
  ASSERT_TRUE(QivGuiBase::PutEnv("TestDomainSuffixes", " ; , "));
  // An empty entry taken as a suffix would match the end of every host and turn this result into
  // true.
  EXPECT_FALSE(UseDefaultPackage("docs.example.com", user));
  EXPECT_EQ(S(user), "jdoe");
}

// Lets a table row build its item list from plain literals.
std::vector<AnsiStr> ShowItems(std::initializer_list<const char*> texts) {
  std::vector<AnsiStr> out;
  for (const char* t : texts) out.emplace_back(t);
  return out;
}

}  // namespace

// Covers the optional parts separately: the view and the selection each appear only when given,
// and "&cm=1" ends every URL. In the row with "a,b" and "c d" the bare comma separates the items,
// while the encoded one belongs to the first item. '$', parentheses, ':' and '~' pass unencoded.
TEST(ShowWsid, TheUrlSelectsTheItemsAndEncodesEveryValue) {
  const struct {
    const char* wsid;
    const char* view;
    std::vector<AnsiStr> items;
    const char* url;
  } cases[] = {
      {"W1", "", ShowItems({"a", "b"}), "https://srv/qrnasp/content/bin/qrnvext.dll?mx=W1&venv_selection=[a,b]&cm=1"},
      {"W1", "QOZ.1.2.3.4", {}, "https://srv/qrnasp/content/bin/qrnvext.dll?mx=W1&venv_view=QOZ.1.2.3.4&cm=1"},
      {"", "", {}, "https://srv/&cm=1"},
      // A value cannot add arguments or end the URL: "&", "#", "=", "," and blanks are encoded.
      {"W1&mx=W2#x", "v=1", ShowItems({"a,b", "c d"}),
       "https://srv/qrnasp/content/bin/qrnvext.dll?mx=W1%26mx%3DW2%23x&venv_view=v%3D1"
       "&venv_selection=[a%2Cb,c%20d]&cm=1"},
      {"W$(1):~x", "", {}, "https://srv/qrnasp/content/bin/qrnvext.dll?mx=W$(1):~x&cm=1"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(MakeShowWsidUrl(AnsiStr("https://srv/"), AnsiStr(c.wsid), AnsiStr(c.view), c.items).GetStr(),
                 c.url);
}
