/*
 * Runs the proxy bypass rules through tables of literal cases and a few single checks. Most checks
 * of whole decisions go through a small list builder and a wrapper around IsProxyBypassed, so that
 * each row reads as one list and one request. The matchers below it are also called directly where
 * the combined answer would hide a detail, such as the port mismatch flag, escapes in wildcards or
 * the padding of short addresses. The functions keep no state, so the tests need no setup and may
 * run in any order.
 */
#include "platform/testing/earlyplaces.h"
#include "clients/common/http/request/proxy/bypass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace CXHttp;

// Builds the arguments of IsProxyBypassed. Add appends to both vectors at once, which keeps them
// at the equal length the function requires, and returns the list so that calls can be chained.
struct List {
  bool local = false, loopback = false;
  std::vector<AnsiStr> hosts, schemes;
  List& Add(const char* pattern, const char* scheme = "") {
    hosts.emplace_back(pattern);
    schemes.emplace_back(scheme);
    return *this;
  }
};

// An empty port stands for a URL that names none, so the default port then follows from the
// scheme.
bool Bypassed(const List& list, const char* scheme, const char* host, const char* port = "") {
  return IsProxyBypassed(list.local, list.loopback, list.hosts, list.schemes, AnsiStr(scheme), AnsiStr(host),
                         AnsiStr(port));
}

// Asks about every host under the four combinations of the two special entries, with no host
// patterns in the list, so that only those entries can cause a bypass.
TEST(ProxyBypass, SpecialEntries) {
  List none, local, loopback, both;
  local.local = true;
  loopback.loopback = true;
  both.local = both.loopback = true;
  struct Case {
    const char* host;
    bool byNone, byLocal, byLoopback, byBoth;
  };
  const Case cases[] = {
      {"intranet", false, true, false, true},
      {"www.example.com", false, false, false, false},
      {"localhost", false, true, true, true},
      {"127.0.0.5", false, false, true, false},
      {"127.0.0.1", false, false, true, false},  // with "<local>" the loopback rules are not applied
      {"169.254.1.1", false, false, true, false},
      {"[::1]", false, true, true, true},  // no dot: a plain name to "<local>"
      {"[fe80::1]", false, true, true, true},
      {"[::ffff:127.0.0.9]", false, false, true, false},
      {"app.localhost", false, false, true, false},
      {"loopback", false, true, true, true},
      {"10.0.0.1", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(Bypassed(none, "http", c.host), c.byNone);
    EXPECT_EQ(Bypassed(local, "http", c.host), c.byLocal);
    EXPECT_EQ(Bypassed(loopback, "http", c.host), c.byLoopback);
    EXPECT_EQ(Bypassed(both, "http", c.host), c.byBoth);
  }
}

// Each row is a list of one pattern and one request. An empty patternScheme binds the pattern to
// no scheme.
TEST(ProxyBypass, PatternTable) {
  struct Case {
    const char* pattern;
    const char* patternScheme;
    const char* scheme;
    const char* host;
    const char* port;
    bool bypassed;
  };
  const Case cases[] = {
      // Below a domain, not the domain itself; a leading dot is the same as "*.".
      {"*.example.com", "", "http", "a.example.com", "", true},
      {"*.example.com", "", "http", "x.y.example.com", "", true},
      {"*.example.com", "", "http", "example.com", "", false},
      {".example.com", "", "http", "a.example.com", "", true},
      {".example.com", "", "http", "example.com", "", false},
      {"*.example.com", "", "http", "badexample.com", "", false},
      // Patterns are compared without regard to case, as the host is lower case.
      {"*.Example.COM", "", "http", "a.example.com", "", true},
      {"INTRANET", "", "https", "intranet", "", true},
      // Ports: a URL without one counts as 80 or 443 by its scheme, -1 for any other scheme.
      {"www.example.com:8080", "", "http", "www.example.com", "8080", true},
      {"www.example.com:8080", "", "http", "www.example.com", "", false},
      {"www.example.com:80", "", "http", "www.example.com", "", true},
      {"www.example.com:443", "", "https", "www.example.com", "", true},
      {"www.example.com:443", "", "http", "www.example.com", "", false},
      {"www.example.com:80", "", "ftp", "www.example.com", "", false},
      {"www.example.com:-1", "", "ftp", "www.example.com", "", true},
      {"www.example.com:", "", "http", "www.example.com", "1234", true},
      {"www.example.com:80", "", "http", "www.example.com", "x80", false},
      // Scheme-bound patterns.
      {"www.example.com", "http", "http", "www.example.com", "", true},
      {"www.example.com", "http", "https", "www.example.com", "", false},
      {"www.example.com", "HTTP", "http", "www.example.com", "", true},
      // Ranges.
      {"10.0.0.0/8", "", "http", "10.20.30.40", "", true},
      {"10/8", "", "http", "10.20.30.40", "", true},
      {"10.0.0.0/8", "", "http", "11.20.30.40", "", false},
      {"10.0.0.0/0", "", "http", "200.1.1.1", "", true},
      {"10.0.0.0/x", "", "http", "10.0.0.0", "", false},
      {"10.0.0.0/x", "", "http", "10.0.0.1", "", false},
      {"192.168.1.7", "", "http", "192.168.1.7", "", true},
      {"192.168.1.7", "", "http", "192.168.1.8", "", false},
      {"192.168.1.7/32", "", "http", "192.168.1.8", "", false},
      {"192.168.1.0/24", "", "http", "192.168.1.8", "", true},
      // IPv6: a port only as "[address]:port".
      {"fe80::/10", "", "http", "[fe80::1:2]", "", true},
      {"fe80::/10", "", "http", "[fe90::1]", "", true},
      {"fe80::/10", "", "http", "[fec0::1]", "", false},
      {"2001:db8::1", "", "http", "[2001:db8::1]", "", true},
      {"2001:db8::/32", "", "http", "[2001:db8:ffff::1]", "", true},
      {"[2001:db8::1]:8080", "", "http", "[2001:db8::1]", "8080", true},
      {"[2001:db8::1]:8080", "", "http", "[2001:db8::1]", "", false},
      {"[2001:db8::1]", "", "http", "[2001:db8::1]", "", true},
      // Wildcards.
      {"www.ex?mple.com", "", "http", "www.example.com", "", true},
      {"www.ex?mple.com", "", "http", "www.exmple.com", "", false},
      {"*", "", "http", "anything.at.all", "", true},
      {"\\*.example.com", "", "http", "a.example.com", "", false},
      {"\\*.example.com", "", "http", "*.example.com", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.scheme + "://" + c.host + ":" + c.port);
    List list;
    // The list is made anew for each row, so no pattern of an earlier row can answer for a later
    // one.
    list.Add(c.pattern, c.patternScheme);
    EXPECT_EQ(Bypassed(list, c.scheme, c.host, c.port), c.bypassed);
  }
}

TEST(ProxyBypass, ExceptionsAreTriedInOrderUntilOneMatches) {
  List list;
  // The plain http request fails all three entries: the first names another domain, the second
  // wants https and the third wants port 8443 where the request counts as 80. Each later request
  // changes one thing that lets a single entry match.
  list.Add("*.other.org").Add("www.example.com", "https").Add("www.example.com:8443");
  EXPECT_FALSE(Bypassed(list, "http", "www.example.com"));
  EXPECT_TRUE(Bypassed(list, "https", "www.example.com"));
  EXPECT_TRUE(Bypassed(list, "http", "www.example.com", "8443"));
  EXPECT_TRUE(Bypassed(list, "http", "a.other.org"));
}

TEST(ProxyBypass, PortMismatchKeepsTheRangeOut) {
  bool mismatch = false;
  EXPECT_FALSE(MatchBypassPattern(AnsiStr("10.1.2.3"), 80, AnsiStr("10.0.0.0/8:8080"), &mismatch));
  EXPECT_TRUE(mismatch);
  List list;
  list.Add("10.0.0.0/8:8080");
  EXPECT_FALSE(Bypassed(list, "http", "10.1.2.3"));
  // The flag is still true from the call above, so this also shows that a mismatch of the name
  // alone sets it back to false.
  EXPECT_FALSE(MatchBypassPattern(AnsiStr("a.example.com"), 80, AnsiStr("b.example.com"), &mismatch));
  EXPECT_FALSE(mismatch);
}

// The doubled backslashes are C++ escapes: "\\*" is the two-character pattern \*, which matches
// only a literal star.
TEST(ProxyBypass, WildcardTable) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // A star may take nothing, but "?" needs a character, so "*?" fails on empty text. "*a*a*a*"
  // needs three letters a and fails on two. A backslash at the very end has nothing to escape and
  // stands for itself.
  const Case cases[] = {
      {"*", "", true},       {"?", "", false},         {"?", "a", true},          {"\\*", "*", true},
      {"\\*", "a", false},   {"\\?", "?", true},       {"\\?", "a", false},       {"a**b", "ab", true},
      {"a*b", "axxb", true}, {"a*b", "axxbc", false},  {"*b*", "abc", true},      {"*a*a*a*", "aaa", true},
      {"*a*a*a*", "aa", false}, {"abc", "ABC", false}, {"", "", true},            {"", "a", false},
      {"*?", "", false},     {"*?*?", "ab", true},     {"a\\", "a\\", true},      {"*.x", ".x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(MatchWildcard(AnsiStr(c.pattern), AnsiStr(c.text)), c.matches);
  }
}

// A pattern of many stars against a long text that almost matches: the match must stay fast.
TEST(ProxyBypass, ManyStarsStayLinear) {
  // The text holds no b, so the match must fail, but only after the stars have found places for
  // their 200 letters a. Trying every way to spread them over 4000 characters would practically
  // never end; there is no time limit here, so a slow matcher shows as a hanging test.
  std::string pattern, text(4000, 'a');
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(MatchWildcard(AnsiStr(pattern.c_str()), AnsiStr(text.c_str())));
}

// Covers the edges of the text helpers: a lone "[" is no pair and stays, "[]" becomes empty, and a
// trailing dot is enough to make a host name not plain.
TEST(ProxyBypass, AddressTexts) {
  EXPECT_STREQ(NormalizeIPv4Text(AnsiStr("10.1")).GetStr(), "10.1.0.0");
  EXPECT_STREQ(NormalizeIPv4Text(AnsiStr("10")).GetStr(), "10.0.0.0");
  EXPECT_STREQ(NormalizeIPv4Text(AnsiStr("1.2.3.4.5")).GetStr(), "1.2.3.4.5");
  EXPECT_STREQ(StripAddressBrackets(AnsiStr("[::1]")).GetStr(), "::1");
  EXPECT_STREQ(StripAddressBrackets(AnsiStr("[")).GetStr(), "[");
  EXPECT_STREQ(StripAddressBrackets(AnsiStr("[]")).GetStr(), "");
  EXPECT_STREQ(StripAddressBrackets(AnsiStr("::1")).GetStr(), "::1");
  EXPECT_TRUE(IsPlainHostName(AnsiStr("host")));
  EXPECT_FALSE(IsPlainHostName(AnsiStr("host.")));
}

}  // namespace
