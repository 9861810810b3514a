#include "qiv/gui/base/values/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "qiv/gui/base/values/quote.h"

using namespace QivGuiBase;

namespace {

std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

struct Case {
  const char* in;
  const char* out;
};

TEST(Escape, Url) {
  const Case cases[] = {
      {"a b/c\xC3\xA9", "a%20b%2Fc%C3%A9"},
      {"-._~AZaz09", "-._~AZaz09"},
      {"+&=?%#", "%2B%26%3D%3F%25%23"},
      {"\x7F\xFF", "%7F%FF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(EscapeURL(c.in)), c.out) << c.in;
}

TEST(Escape, UrlIdEncodesOnlyWhatChangesAnAddress) {
  const Case cases[] = {
      {"a&b/c", "a%26b%2Fc"},
      {"?#% x", "%3F%23%25%20x"},
      {"\x01\x7F\xC3\xA9", "%01%7F%C3%A9"},
      // An ordinary id keeps its bytes, punctuation the wide form would encode included.
      {"W1$x:y=z+~_-.!*'(),;@[]", "W1$x:y=z+~_-.!*'(),;@[]"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(EscapeURLId(c.in)), c.out) << c.in;
}

TEST(Escape, UrlRoundTripsThroughUnEscape) {
  const char* texts[] = {"a b/c\xC3\xA9", "100% & more", "\xF0\x9F\x98\x80~"};
  for (const char* t : texts) EXPECT_EQ(S(UnEscapeURL(EscapeURL(t))), t);
}

TEST(Escape, Xml) {
  const Case cases[] = {
      {"a\tb", "a\tb"},
      {"a\nb\rc", "a&#10;b&#13;c"},
      {"\x01", "\xEF\xBF\xBD"},
      {"\x7F\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"<a href=\"x\">'&'</a>", "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xC2\x85\xEF\xBF\xBD\xF4\x8F\xBF\xBF", "\xC2\x85\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
      // What XML cannot hold becomes U+FFFD: the text would not parse.
      {"\xC3\xA9\xFF", "\xC3\xA9\xEF\xBF\xBD"},
      {"a\xEF\xBF\xBF" "b\xEF\xBF\xBE", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF<", "\xEF\xBF\xBD\xEF\xBF\xBD&lt;"},
      {"x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(EscapeXML(c.in)), c.out) << c.in;
}

TEST(Escape, Html) {
  const Case cases[] = {
      {"<>&\"'", "&lt;&gt;&amp;&quot;&#39;"},
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"a&&b", "a&amp;&amp;b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(EscapeHTML(c.in)), c.out) << c.in;
    EXPECT_EQ(S(EscapeHTML(c.in, false, true)), c.out) << c.in;
  }
}

TEST(Escape, HtmlEntities) {
  struct Row {
    const char* in;
    bool names;
    const char* out;
  };
  const Row rows[] = {
      {"\xC3\xA9", true, "&eacute;"},
      {"\xE2\x82\xAC", true, "&euro;"},
      {"\xE4\xB8\xAD", true, "&#x4e2d;"},
      {"\xF0\x9F\x98\x80", true, "&#x1f600;"},
      {"\xC3\xA9", false, "&#xe9;"},
      {"<a>&", true, "<a>&"},
      // ill-formed: a stray continuation byte, an overlong form, a truncated lead
      {"x\x80y", true, "x\x80y"},
      {"\xC0\xAF", true, "\xC0\xAF"},
      {"\xE2\x82", true, "\xE2\x82"},
  };
  for (const Row& r : rows) EXPECT_EQ(S(EscapeHTML(r.in, true, r.names)), r.out) << r.in;
}

TEST(Escape, Label) {
  const Case cases[] = {{"Save & Exit", "Save && Exit"}, {"&&", "&&&&"}, {"none", "none"}};
  for (const Case& c : cases) {
    EXPECT_EQ(S(EscapeLabel(c.in)), c.out);
    EXPECT_EQ(S(UnEscapeLabel(EscapeLabel(c.in))), c.in);
  }
}

TEST(Escape, EscapeCharacter) {
  EXPECT_EQ(S(Escape("a;b^c", ";", '^')), "a^;b^^c");
  EXPECT_EQ(S(Escape("a,b;c", ",;", '\\')), "a\\,b\\;c");
  // A listed byte that leads a multi-byte character keeps the whole character behind the escape.
  EXPECT_EQ(S(Escape("\xC3\xA9x", "\xC3", '\\')), "\\\xC3\xA9x");
  EXPECT_EQ(S(Escape("", ";", '\\')), "");
}

TEST(Escape, EscapeCharacterRoundTripsThroughUnEscape) {
  // Listed bytes beyond ASCII, also a continuation byte that begins the text: the escape is one byte,
  // and what follows it comes back whole.
  const struct {
    const char* text;
    const char* chars;
    char escape;
  } cases[] = {
      {"\xA9", "\xA9", '\\'},        {"\xA9\xA9x", "\xA9", '\\'}, {"\xC3\xA9x;", "\xC3;", '\\'},
      {"a;\xE2\x82\xAC", "\xE2;", '^'}, {"\xA0" "b", "\xA0" "b", '%'},       {"^\xA9", "\xA9", '^'},
  };
  for (const auto& c : cases) {
    const AnsiStr escaped = Escape(c.text, c.chars, c.escape);
    EXPECT_EQ(S(UnEscape(escaped, c.escape)), c.text) << S(escaped);
  }
}

TEST(Escape, ExtendedQuote) {
  const Case cases[] = {
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"", "\"\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(ExtendedQuote(c.in)), c.out) << c.in;
    EXPECT_EQ(S(ExtendedUnQuote(ExtendedQuote(c.in))), c.in) << c.in;
  }
  EXPECT_EQ(S(ExtendedQuote("f(x)", '(', 0)), "(f\\(x\\))");
  EXPECT_EQ(S(ExtendedUnQuote("(f\\(x\\))", '(', 0)), "f(x)");
  EXPECT_EQ(S(ExtendedEscapeQuote("a<b>", '<', 0, '%')), "<a%<b%>>");
}

TEST(Escape, ExtendedUnQuote) {
  const Case cases[] = {
      {"plain", "plain"},
      {"\"open only", "\"open only"},
      {"'mixed\"", "'mixed\""},
      {"\"", "\""},
      {"''", ""},
      {"'it\\'s'", "it's"},
      {"\"a\\\\b\"", "a\\b"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(ExtendedUnQuote(c.in)), c.out) << c.in;
  // No quotes at all: the whole text is unescaped.
  EXPECT_EQ(S(ExtendedEscapeUnQuote("a\\,b\\\\", 0, 0, '\\')), "a,b\\");
  EXPECT_EQ(S(ExtendedEscapeUnQuote("a\\,b", 0, 0, 0)), "a\\,b");
}

TEST(Utf8, IsValid) {
  struct Row {
    const char* bytes;
    unsigned len;
    bool valid;
  };
  const Row rows[] = {
      {"", 0, true},
      {"abc", 3, true},
      {"\xC3\xA9", 2, true},
      {"\xF0\x9F\x98\x80", 4, true},
      {"\xEF\xBF\xBD", 3, true},
      {"\xF4\x8F\xBF\xBF", 4, true},
      {"\xED\x9F\xBF", 3, true},
      {"\xC0\x80", 2, false},
      {"\xC1\xBF", 2, false},
      {"\xE0\x9F\xBF", 3, false},
      {"\xED\xA0\x80", 3, false},
      {"\xF0\x8F\xBF\xBF", 4, false},
      {"\xF4\x90\x80\x80", 4, false},
      {"\xF5\x80\x80\x80", 4, false},
      {"\x80", 1, false},
      {"a\xC3", 2, false},
      {"\xE2\x82x", 3, false},
      {"\xFF", 1, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsValidUTF8(r.bytes, r.len), r.valid) << r.bytes;
    EXPECT_EQ(IsValidUTF8(r.bytes), r.valid) << r.bytes;
  }
  EXPECT_FALSE(IsValidUTF8(nullptr));
  // Counted: a NUL is an ordinary character, and a character may not run past the count.
  EXPECT_TRUE(IsValidUTF8("a\0b", 3ull));
  EXPECT_FALSE(IsValidUTF8("\xC3\xA9", 1ull));
  EXPECT_FALSE(IsValidUTF8("\xE2\0\xAC", 3ull));
}

TEST(Utf8, Ensure) {
  struct Row {
    const char* in;
    char replacement;
    const char* out;
    bool clean;
  };
  const Row rows[] = {
      {"A\xFF" "B", '?', "A?B", false},
      {"A\xFF" "B", 0, "AB", false},
      {"\xC3\xA9", '?', "\xC3\xA9", true},
      {"\xC0\x80", '?', "??", false},
      {"\xE2\x82" "x", '?', "??x", false},
      {"\xED\xA0\x80z", 0, "z", false},
      {"x\xF0\x9F\x98", '_', "x___", false},
      {"", '?', "", true},
  };
  for (const Row& r : rows) {
    char buf[32];
    strcpy(buf, r.in);
    EXPECT_EQ(EnsureUTF8(buf, r.replacement), r.clean) << r.in;
    EXPECT_STREQ(buf, r.out) << r.in;
    AnsiStr in(r.in);
    EXPECT_EQ(S(EnsureUTF8(in, r.replacement)), r.out) << r.in;
    EXPECT_EQ(S(in), r.in);
  }
  EXPECT_FALSE(EnsureUTF8(static_cast<char*>(nullptr), '?'));
}

TEST(Utf8, EnsureWithReplacementCharacter) {
  // Each byte that begins no well-formed character becomes one U+FFFD; valid characters, controls
  // among them, stay; the result is always valid UTF-8.
  const char* R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain \t\x01 text", "plain \t\x01 text"},
      {"A\xFF" "B", "A\xEF\xBF\xBD" "B"},
      {"\xC3\xA9\xC3", "\xC3\xA9\xEF\xBF\xBD"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80z", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"", ""},
  };
  for (const Case& c : cases) {
    AnsiStr out = EnsureUTF8(AnsiStr(c.in));
    EXPECT_EQ(S(out), c.out) << c.in;
    EXPECT_TRUE(IsValidUTF8(out.GetStr(), out.GetLen())) << c.in;
  }
  EXPECT_EQ(S(EnsureUTF8(AnsiStr("\x80"))), R);
}

TEST(Utf8, EnsurePrintable) {
  const char* R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"\xC2\x85", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\tb\nc\rd ~", "a\tb\nc\rd ~"},
      {"\x01\x7F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC2\xA0", "\xC2\xA0"},
      {"\xFF" "a", "\xEF\xBF\xBD" "a"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(EnsurePrintableUTF8(c.in)), c.out) << c.in;
  EXPECT_TRUE(IsValidUTF8(EnsurePrintableUTF8("\x80\xC0\xF8x\x1B").GetStr()));
  (void)R;
}

// The entity table must be exactly the HTML 4.01 list with "apos", checked against Python's list.
struct Fixture {
  unsigned codePoint;
  const char* name;
};
const Fixture kExpected[] = {
#include "qiv/gui/base/testing/data/html_entities.inc"
};

TEST(HtmlEntities, TableMatchesReference) {
  unsigned count;
  const HtmlEntityRow* rows = GetHtmlEntityTable(count);
  const unsigned expected = sizeof(kExpected) / sizeof(kExpected[0]);
  ASSERT_EQ(expected, 253u);
  ASSERT_EQ(count, expected);
  for (unsigned i = 0; i < count; ++i) {
    EXPECT_EQ(rows[i].codePoint, kExpected[i].codePoint) << i;
    EXPECT_STREQ(rows[i].name, kExpected[i].name) << i;
  }
}

TEST(HtmlEntities, EveryNameDecodesAndEncodes) {
  for (const Fixture& f : kExpected) {
    char32_t cp[2] = {static_cast<char32_t>(f.codePoint), 0};
    std::string ref = std::string("&") + f.name + ";";
    EXPECT_EQ(S(UnEscapeHTML(ref.c_str(), true)), S(AnsiStr(cp))) << f.name;
    AnsiStr out;
    Char2HTMLEntity(out, f.codePoint, true);
    EXPECT_EQ(S(out), ref);
  }
}

TEST(HtmlEntities, StepFailureLeavesCursor) {
  const char* texts[] = {"&am;", "&;", "&AMP;", "&amp", "x&amp;", "&#0;", "&#x110000;"};
  for (const char* t : texts) {
    AnsiStr out;
    const char* cursor = t;
    EXPECT_FALSE(HTMLEntity2Char(out, cursor)) << t;
    EXPECT_EQ(cursor, t);
    EXPECT_EQ(out.GetLen(), 0u);
  }
  // A NUL inside the counted text is no end of the name: "amp" NUL is no entity name.
  {
    const char text[] = "&amp\0;";
    AnsiStr out;
    const char* cursor = text;
    EXPECT_FALSE(HTMLEntity2Char(out, cursor, text + sizeof(text) - 1));
    EXPECT_EQ(cursor, text);
    EXPECT_EQ(out.GetLen(), 0u);
  }
  AnsiStr out("x");
  const char* t = "&lt;rest";
  const char* cursor = t;
  EXPECT_TRUE(HTMLEntity2Char(out, cursor));
  EXPECT_EQ(S(out), "x<");
  EXPECT_EQ(cursor, t + 4);
}

}  // namespace
