#include "qiv/gui/base/values/quote.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/windows.h"
#include "qiv/gui/base/diagnostics/error.h"

using namespace QivGuiBase;

namespace {

std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

struct Case {
  const char* in;
  const char* out;
};

std::string ThreadMessage() { return S(GetErrorMessage(kErrorMessageCode)); }

TEST(Quote, SimpleQuote) {
  EXPECT_EQ(S(SimpleQuote("say \"hi\"")), "\"say \"hi\"\"");
  EXPECT_EQ(S(SimpleQuote("x", '(', 0)), "(x)");
  EXPECT_EQ(S(SimpleQuote("x", '[', 0)), "[x]");
  EXPECT_EQ(S(SimpleQuote("x", '*', 0)), "*x*");
  EXPECT_EQ(S(SimpleQuote("", '<', '|')), "<|");
}

TEST(Quote, SimpleUnQuote) {
  const Case cases[] = {
      {"\"", "\""},
      {"\"\"", ""},
      {"'a\"", "'a\""},
      {"\"a \"b\"\"", "a \"b\""},
      {"'it'", "it"},
      {"plain", "plain"},
      {"", ""},
      {"\"\xC3\xA9\"", "\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(SimpleUnQuote(c.in)), c.out) << c.in;
  EXPECT_EQ(S(SimpleUnQuote("{x}", '{', 0)), "x");
  EXPECT_EQ(S(SimpleUnQuote("(x", '(', 0)), "(x");
  // The last character is found by its lead byte; the opening quote never closes itself.
  EXPECT_EQ(S(SimpleUnQuote("\"\x80", '"', 0)), "\"\x80");
  EXPECT_EQ(S(SimpleUnQuote("\"x\"\x80", '"', 0)), "x");
}

TEST(Quote, UnEscape) {
  const Case cases[] = {
      {"a^b", "ab"}, {"a^^b", "a^b"}, {"a^", "a"}, {"^^^^", "^^"}, {"none", "none"}, {"^\xC3\xA9^", "\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(UnEscape(c.in, '^')), c.out) << c.in;
}

TEST(Quote, UnEscapeHtmlFour) {
  const Case cases[] = {
      {"&amp;&lt;&gt;&quot;", "&<>\""},
      {"&amp;lt;", "&lt;"},
      {"&apos;&#65;&AMP;", "&apos;&#65;&AMP;"},
      {"a & b &amp", "a & b &amp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(UnEscapeHTML(c.in)), c.out) << c.in;
    EXPECT_EQ(S(UnEscapeHTML(c.in, false)), c.out) << c.in;
  }
}

TEST(Quote, UnEscapeHtmlAll) {
  const Case cases[] = {
      {"&eacute;", "\xC3\xA9"},
      {"&#233;&#xE9;&#Xe9;", "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"&apos;", "'"},
      {"&Agrave;&agrave;", "\xC3\x80\xC3\xA0"},
      {"&l;&;&foo;&#;&#xg;&am;", "&l;&;&foo;&#;&#xg;&am;"},
      {"&#65", "A"},
      {"&amp;lt;", "&lt;"},
      {"&&amp;", "&&"},
      {"&#0;&#1114112;", "&#0;&#1114112;"},
      {"a&nbsp", "a&nbsp"},
      {"&#xD800;", "\xEF\xBF\xBD"},  // a lone surrogate is no character
  };
  for (const Case& c : cases) EXPECT_EQ(S(UnEscapeHTML(c.in, true)), c.out) << c.in;
}

TEST(Quote, UnEscapeXml) {
  const Case cases[] = {
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#1114112;", "&#1114112;"},
      {"&#65", "A"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&eacute;&amp", "&eacute;&amp"},
      {"&amp;amp;", "&amp;"},
      {"&#12a;", "&#12a;"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(UnEscapeXML(c.in)), c.out) << c.in;
}

TEST(Quote, UnEscapeLabel) {
  const Case cases[] = {{"Save && E&xit", "Save & Exit"}, {"&File", "File"}, {"end&", "end"}, {"&&&x", "&x"}};
  for (const Case& c : cases) EXPECT_EQ(S(UnEscapeLabel(c.in)), c.out) << c.in;
}

TEST(Quote, UnEscapeUrl) {
  const Case cases[] = {
      {"a%20b", "a b"}, {"%2f%2F", "//"}, {"a+b", "a+b"}, {"%C3%A9", "\xC3\xA9"}, {"100%25", "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(UnEscapeURL(c.in)), c.out) << c.in;
}

TEST(Quote, UnEscapeUrlReportsBadEscapes) {
  SetErrorMessage("");
  EXPECT_EQ(S(UnEscapeURL("a%20b%2")), "a b");
  EXPECT_EQ(ThreadMessage(), "Invalid escape sequence '%2'");

  EXPECT_EQ(S(UnEscapeURL("x%")), "x");
  EXPECT_EQ(ThreadMessage(), "Invalid escape sequence '%'");

  // Bad digits lose nothing: the three bytes stay and the scan goes on.
  EXPECT_EQ(S(UnEscapeURL("%zq%41")), "%zqA");
  EXPECT_EQ(ThreadMessage(), "Invalid base16 character 'q'");
  EXPECT_EQ(S(UnEscapeURL("%g1")), "%g1");
  EXPECT_EQ(ThreadMessage(), "Invalid base16 character 'g'");
}

TEST(Quote, ReadNumericCharRef) {
  struct Row {
    const char* text;
    bool ok;
    unsigned cp;
    unsigned used;
  };
  const Row rows[] = {
      {"&#65;x", true, 65, 5},      {"&#x41;", true, 0x41, 6}, {"&#X10ffff;", true, 0x10FFFF, 10},
      {"&#65", true, 65, 4},        {"&#", false, 0, 0},       {"&#x", false, 0, 0},
      {"&#;", false, 0, 0},         {"&#x;", false, 0, 0},     {"&#000;", false, 0, 0},
      {"&#1114112;", false, 0, 0},  {"&#12a;", false, 0, 0},   {"&#xg;", false, 0, 0},
      {"#65;", false, 0, 0},        {"&#99999999999999999999;", false, 0, 0},
  };
  for (const Row& r : rows) {
    unsigned cp = 7;
    const char* end = nullptr;
    EXPECT_EQ(ReadNumericCharRef(r.text, cp, &end), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(cp, r.cp) << r.text;
      EXPECT_EQ(end, r.text + r.used) << r.text;
    }
  }
  unsigned cp;
  EXPECT_TRUE(ParseCharRef("&#66;", cp));
  EXPECT_EQ(cp, 66u);
  // A limit ends the text before its NUL.
  const char* t = "&#6566";
  const char* end = nullptr;
  EXPECT_TRUE(ReadNumericCharRef(t, cp, &end, t + 4));
  EXPECT_EQ(cp, 65u);
  EXPECT_EQ(end, t + 4);
}

TEST(Quote, ArgumentsStayUnchanged) {
  AnsiStr text("&amp;%41\"q\"^x&&");
  AnsiStr copy(text.GetStr());
  (void)UnEscapeHTML(text, true);
  (void)UnEscapeXML(text);
  (void)UnEscapeURL(text);
  (void)UnEscapeLabel(text);
  (void)UnEscape(text, '^');
  (void)SimpleUnQuote(text);
  EXPECT_EQ(S(text), S(copy));
}

}  // namespace
