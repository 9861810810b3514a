// HTTP status lines with their exact error texts, and URI references: the components of the edge
// cases, missing told from empty, agreement with Python's urlsplit on generated references, and the
// hosts refused on purpose.
#include "qiv/gui/base/values/uri.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace QivGuiBase;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

TEST(HttpStatusLine, ParsesOrGivesTheExactError) {
  const std::string long60 = "HTTP/1.1 999 " + std::string(60 - 13, 'x');
  ASSERT_EQ(long60.size(), 60u);
  const std::string exactly50 = "HTTP/1.1 999 " + std::string(50 - 13, 'y');
  const struct {
    std::string line;
    bool ok;
    const char* version;
    unsigned code;
    const char* reason;
    std::string error;
  } cases[] = {
      {"HTTP/1.1 200 OK", true, "1.1.0.0", 200, "OK", ""},
      {"HTTP/1.0 404", true, "1.0.0.0", 404, "", ""},
      {"HTTP/2 503   Service Unavailable  ", true, "2.0.0.0", 503, "Service Unavailable", ""},
      {"HTTP/1.1 599 Last", true, "1.1.0.0", 599, "Last", ""},
      {"HTTP/1.1 100 Continue", true, "1.1.0.0", 100, "Continue", ""},
      {"HTTP/1.1 99 Odd", false, "", 0, "", "Invalid status code: HTTP/1.1 99 Odd"},
      {"HTTP/1.1 600 Odd", false, "", 0, "", "Invalid status code: HTTP/1.1 600 Odd"},
      {"HTTPS/1.1 200 OK", false, "", 0, "", "Invalid status line: HTTPS/1.1 200 OK"},
      {"http/1.1 200 OK", false, "", 0, "", "Invalid status line: http/1.1 200 OK"},
      {"HTTP", false, "", 0, "", "Missing HTTP version: HTTP"},
      {"HTTP/", false, "", 0, "", "Missing HTTP version: HTTP/"},
      {"HTTP/1.1", false, "", 0, "", "Missing status code: HTTP/1.1"},
      {"HTTP/1.1 OK", false, "", 0, "", "Missing status code: HTTP/1.1 OK"},
      {"HTTP/x.1 200 OK", false, "", 0, "", "Invalid HTTP version: HTTP/x.1 200 OK"},
      {"", false, "", 0, "", "Missing status line"},
      {long60, false, "", 0, "", "Invalid status code: " + long60.substr(0, 44) + " (...)"},
      {exactly50, false, "", 0, "", "Invalid status code: " + exactly50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    HttpStatusLine status;
    status.Parse(AnsiStr("HTTP/1.1 201 Earlier"));
    EXPECT_EQ(status.Parse(AnsiStr(c.line.c_str())), c.ok);
    EXPECT_EQ(S(status.GetError()), c.error);
    EXPECT_EQ(status.GetStatusCode(), c.code);
    EXPECT_EQ(S(status.GetReason()), c.reason);
    if (c.ok) {
      EXPECT_EQ(S(status.GetVersion().GetStr()), c.version);
    } else {
      EXPECT_EQ(S(status.GetVersion().GetStr()), "0.0.0.0");
    }
  }
}

// A view's text, or "<none>" when the component is missing.
std::string View(const UriReference::Part& part) {
  if (!part.IsPresent()) return "<none>";
  return std::string(part.GetPointer(), part.GetLen());
}

TEST(UriReference, SplitsTheEdgeCasesAndTellsMissingFromEmpty) {
  const struct {
    const char* text;
    const char* scheme;
    const char* authority;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
  } cases[] = {
      {"x://u@h:8080/a/b?q=1#top", "x", "u@h:8080", "h", "8080", "/a/b", "q=1", "top"},
      {"x://h", "x", "h", "h", "<none>", "", "<none>", "<none>"},
      {"x://h?", "x", "h", "h", "<none>", "", "", "<none>"},
      {"x://h#", "x", "h", "h", "<none>", "", "<none>", ""},
      {"/a/b?q", "<none>", "<none>", "<none>", "<none>", "/a/b", "q", "<none>"},
      {"x:/a/b", "x", "<none>", "<none>", "<none>", "/a/b", "<none>", "<none>"},
      {"x:someone", "x", "<none>", "<none>", "<none>", "someone", "<none>", "<none>"},
      {"x://[::1]:443/", "x", "[::1]:443", "[::1]", "443", "/", "<none>", "<none>"},
      {"x://[::1]/", "x", "[::1]", "[::1]", "<none>", "/", "<none>", "<none>"},
      {"x://h:/", "x", "h:", "h", "", "/", "<none>", "<none>"},
      {"x:///p", "x", "", "", "<none>", "/p", "<none>", "<none>"},
      {"a/b/c", "<none>", "<none>", "<none>", "<none>", "a/b/c", "<none>", "<none>"},
      {"?only", "<none>", "<none>", "<none>", "<none>", "", "only", "<none>"},
      {"#f?q", "<none>", "<none>", "<none>", "<none>", "", "<none>", "f?q"},
      {"", "<none>", "<none>", "<none>", "<none>", "", "<none>", "<none>"},
      {"x://a@b@c:1/", "x", "a@b@c:1", "<none>", "<none>", "/", "<none>", "<none>"},
      {"x://h1/", "x", "h1", "h1", "<none>", "/", "<none>", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const UriReference uri{AnsiStr(c.text)};
    EXPECT_EQ(View(uri.Scheme()), c.scheme);
    EXPECT_EQ(View(uri.Authority()), c.authority);
    EXPECT_EQ(View(uri.Host()), c.host);
    EXPECT_EQ(View(uri.Port()), c.port);
    EXPECT_EQ(View(uri.Path()), c.path);
    EXPECT_EQ(View(uri.Query()), c.query);
    EXPECT_EQ(View(uri.Fragment()), c.fragment);
  }
}

TEST(UriReference, ViewsPointIntoTheKeptTextAndOutliveTheCallersString) {
  UriReference* uri;
  {
    AnsiStr text("https://host.example/p?q#f");
    uri = new UriReference(text);
  }
  EXPECT_EQ(S(uri->GetScheme()), "https");
  EXPECT_EQ(S(uri->GetAuthority()), "host.example");
  EXPECT_EQ(S(uri->GetPath()), "/p");
  EXPECT_EQ(S(uri->GetQuery()), "q");
  EXPECT_EQ(S(uri->GetFragment()), "f");
  EXPECT_EQ(uri->Host().GetPointer(), uri->Authority().GetPointer());
  delete uri;
}

struct PythonCase {
  const char* text;
  const char* scheme;
  const char* netloc;
  const char* host;
  const char* port;
  const char* path;
  const char* query;
  const char* fragment;
};

const PythonCase kPythonCases[] = {
#include "qiv/gui/base/testing/data/uri_references.inc"
};

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

TEST(UriReference, AgreesWithPythonsUrlsplitOnGeneratedReferences) {
  ASSERT_GT(sizeof(kPythonCases) / sizeof(kPythonCases[0]), 300u);
  for (const PythonCase& c : kPythonCases) {
    SCOPED_TRACE(c.text);
    const UriReference uri{AnsiStr(c.text)};
    EXPECT_EQ(Lower(S(uri.GetScheme())), c.scheme);
    EXPECT_EQ(S(uri.GetAuthority()), c.netloc);
    EXPECT_EQ(S(uri.Host().Get()), c.host);
    EXPECT_EQ(S(uri.Port().Get()), c.port);
    EXPECT_EQ(S(uri.GetPath()), c.path);
    EXPECT_EQ(S(uri.GetQuery()), c.query);
    EXPECT_EQ(S(uri.GetFragment()), c.fragment);
  }
}

TEST(UriReference, GetHostRefusesEscapesThatWouldNameAnotherServer) {
  const struct {
    const char* text;
    const char* host;
  } cases[] = {
      {"x://ex%61mple.com/", "example.com"},
      {"x://[::1]:443/", "[::1]"},
      {"x://user@good.example:80/", "good.example"},
      {"x://good%40evil.example/", ""},
      {"x://evil.example%2F@good/", "good"},
      {"x://good%2Fx/", ""},
      {"x://good%3A81/", ""},
      {"x://good%3f/", ""},
      {"x://good%23/", ""},
      {"x://good%5B/", ""},
      {"x://good%5D/", ""},
      {"x://good%5C/", ""},
      {"x://good%00.evil/", ""},
      {"x://good%0A/", ""},
      {"x://good%7F/", ""},
      {"x://good%4/", ""},
      {"x://good%zz/", ""},
      {"x://a@b@evil.example/", ""},
      {"x://a@b@evil.example:99/", ""},
      {"x://evil.example\\@good.example/", ""},
      {"x://good\\x/", ""},
      {"x://go\x01od/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(S(UriReference(AnsiStr(c.text)).GetHost()), c.host);
  }
  // More than one "@": no port either, whatever the end of the authority looks like.
  EXPECT_FALSE(UriReference(AnsiStr("x://a@b@c:1/")).Port().IsPresent());
  EXPECT_EQ(S(UriReference(AnsiStr("x://h/%41%20b")).Path().GetValue()), "/A b");
}

}  // namespace
