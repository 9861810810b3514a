// The tag scanner: which tags it reports, how it reads attributes, and its walks in both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/tagiterator.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::TagIterator;
using Items = std::vector<std::string>;

// One tag as text: the raw name, the flags (o opening, c closing or self-closing) and the
// attributes as name=value.
std::string Describe(const TagIterator& it) {
  TagIterator::Tag tag;
  it.GetTag(tag);
  std::string s = it.GetTagName().GetStr();
  s += ' ';
  if (tag.opening) s += 'o';
  if (tag.closing) s += 'c';
  for (unsigned i = 0; i < it.GetAttributeCount(); ++i) {
    s += ' ';
    s += it.GetAttributeName(i).GetStr();
    s += '=';
    s += it.GetAttributeValue(i).GetStr();
  }
  return s;
}

Items Forward(TagIterator& it) {
  Items tags;
  while (it.ToNext()) tags.push_back(Describe(it));
  return tags;
}

struct TagCase {
  const char* filter;
  const char* text;
  Items tags;
};

const TagCase kTagCases[] = {
    {"", "<a href=\"x\">link</a>", {"a o href=x", "/a c"}},
    {"a", "<a href=\"x\">link</A><A>", {"a o href=x", "A o"}},
    {"", "<!-- <b> --><c/>", {"c oc"}},
    {"", "<![CDATA[ <d> ]]><e>", {"e o"}},
    // A / in an unquoted value belongs to it, so the tag is not self-closing.
    {"", "<br a=1/>", {"br o a=1/"}},
    {"", "<br a=1 />", {"br oc a=1"}},
    {"", "<br/>", {"br oc"}},
    {"", "<?xml version=\"1.0\"?>", {"?xml o version=1.0 ?="}},
    {"", "<x a = \"1 2\" b='q\"r' c d=e>", {"x o a=1 2 b=q\"r c= d=e"}},
    {"", "<x v=\"1>2\" w='a>b'>", {"x o v=1>2 w=a>b"}},
    // An unquoted value ends at white space or >.
    {"", "<x a=1 b=2>", {"x o a=1 b=2"}},
    {"", "<x a=1>", {"x o a=1"}},
    {"", "<x a=\"1", {}},
    {"", "<x a=", {}},
    {"", "<x", {}},
    {"", "< x><><y>", {"y o"}},
    // A comment without its end is read as a tag whose words are attributes.
    {"", "<!-- a b>", {"!-- o a= b="}},
    {"", "<!DOCTYPE html><p>", {"!DOCTYPE o html=", "p o"}},
    {"", "text without tags", {}},
    {"", "", {}},
    {"p", "<p><pre><P x=1></p>", {"p o", "P o x=1"}},
    {"", "<a\n\thref='u'\r\n>", {"a o href=u"}},
    {"", "<!---->x<b>", {"b o"}},
    // Entities in names and values are resolved.
    {"", "<a t=\"&lt;&amp;&#233;&#x41;&bogus;\">", {"a o t=<&\xC3\xA9" "A&bogus;"}},
};

TEST(TagIterator, ReportsTagsAndAttributes) {
  for (const TagCase& c : kTagCases) {
    TagIterator it(c.filter, AnsiStr(c.text));
    EXPECT_EQ(Forward(it), c.tags) << c.text;
    EXPECT_FALSE(it.ToNext()) << c.text;
    EXPECT_EQ(it.GetAttributeCount(), 0u);
    EXPECT_EQ(it.GetTagOffset(3), 0u);
  }
}

TEST(TagIterator, BackwardWalkVisitsTheSameTags) {
  for (const TagCase& c : kTagCases) {
    TagIterator it(c.filter, AnsiStr(c.text));
    Forward(it);
    Items backward;
    while (it.ToPrev()) backward.insert(backward.begin(), Describe(it));
    EXPECT_EQ(backward, c.tags) << c.text;
    EXPECT_FALSE(it.ToPrev()) << c.text;
  }
}

TEST(TagIterator, BackwardWalkIgnoresAnUnclosedTrailingTag) {
  TagIterator it("", AnsiStr("<a><b><c x=\"1"));
  EXPECT_EQ(Forward(it), (Items{"a o", "b o"}));
  ASSERT_TRUE(it.ToPrev());
  EXPECT_EQ(Describe(it), "b o");
  ASSERT_TRUE(it.ToPrev());
  EXPECT_EQ(Describe(it), "a o");
  EXPECT_FALSE(it.ToPrev());
}

TEST(TagIterator, OffsetsPointIntoTheText) {
  const char* text = "xx<a b=\"v\"/>";
  TagIterator it("", AnsiStr(text));
  ASSERT_TRUE(it.ToNext());
  EXPECT_EQ(it.GetTagOffset(0), 3u);
  EXPECT_EQ(it.GetTagOffset(1), 4u);
  EXPECT_EQ(it.GetTagOffset(2), 10u);  // the / of />
  EXPECT_EQ(it.GetTagOffset(3), 12u);
  EXPECT_EQ(it.GetTagOffset(7), 12u);
  ASSERT_EQ(it.GetAttributeCount(), 1u);
  EXPECT_EQ(it.GetAttributeOffset(0, 0), 5u);
  EXPECT_EQ(it.GetAttributeOffset(0, 1), 6u);
  EXPECT_EQ(it.GetAttributeOffset(0, 2), 8u);
  EXPECT_EQ(it.GetAttributeOffset(0, 3), 9u);
  EXPECT_EQ(it.GetAttributeOffset(0, 9), 9u);
  // Out of range reads the empty element past the end.
  EXPECT_EQ(it.GetAttributeOffset(5, 0), 0u);
  EXPECT_EQ(it.GetAttributeCount(), 1u);
  EXPECT_STREQ(it.GetAttributeName(5), "");
  EXPECT_STREQ(it.GetAttributeValue(5), "");
}

TEST(TagIterator, XmlNamesAndPrefixes) {
  TagIterator it("", AnsiStr("<ns:item a:b=\"1&amp;2\" c=\"&nbsp;\"></ns:item><:x><y:>"));
  ASSERT_TRUE(it.ToNext());
  AnsiStr prefix("stale");
  EXPECT_STREQ(it.GetXmlTagName(&prefix), "item");
  EXPECT_STREQ(prefix, "ns");
  EXPECT_STREQ(it.GetXmlAttributeName(0, &prefix), "b");
  EXPECT_STREQ(prefix, "a");
  EXPECT_STREQ(it.GetXmlAttributeValue(0), "1&2");
  // nbsp is an HTML entity, not an XML one.
  EXPECT_STREQ(it.GetXmlAttributeValue(1), "&nbsp;");
  EXPECT_STREQ(it.GetAttributeValue(1), "\xC2\xA0");
  EXPECT_STREQ(it.GetXmlAttributeName(1, &prefix), "c");
  EXPECT_FALSE(prefix.IsValid());

  ASSERT_TRUE(it.ToNext());
  TagIterator::Tag tag;
  it.GetTag(tag);
  EXPECT_FALSE(tag.opening);
  EXPECT_TRUE(tag.closing);
  EXPECT_STREQ(tag.prefix, "ns");
  EXPECT_STREQ(tag.name, "item");
  EXPECT_STREQ(it.GetXmlTagName(&prefix), "item");
  EXPECT_STREQ(prefix, "/ns");

  ASSERT_TRUE(it.ToNext());
  EXPECT_STREQ(it.GetXmlTagName(&prefix), "x");
  EXPECT_FALSE(prefix.IsValid());
  ASSERT_TRUE(it.ToNext());
  EXPECT_STREQ(it.GetXmlTagName(&prefix), "");
  EXPECT_STREQ(prefix, "y");
  EXPECT_STREQ(it.GetXmlTagName(nullptr), "");
}

// A tag's prefix and name as the part before and behind the first colon of its name, a closing
// tag's slash left out.
TEST(TagIterator, TagsSplitTheirNamesAtTheFirstColon) {
  struct Case {
    const char* text;
    bool opening, closing;
    const char* prefix;
    const char* name;
  } cases[] = {
      {"<a>", true, false, "", "a"},          {"<ns:a x='1'>", true, false, "ns", "a"},
      {"</ns:a>", false, true, "ns", "a"},    {"</a>", false, true, "", "a"},
      {"<:a>", true, false, "", "a"},         {"<a:>", true, false, "a", ""},
      {"<a:b:c/>", true, true, "a", "b:c"},   {"<w:text-variable a='b'/>", true, true, "w", "text-variable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TagIterator it(AnsiStr(), c.text, static_cast<unsigned>(strlen(c.text)), false);
    ASSERT_TRUE(it.ToNext());
    TagIterator::Tag tag;
    tag.prefix = "stale";
    it.GetTag(tag);
    EXPECT_EQ(tag.opening, c.opening);
    EXPECT_EQ(tag.closing, c.closing);
    EXPECT_STREQ(tag.prefix.GetStr() != nullptr ? tag.prefix.GetStr() : "", c.prefix);
    EXPECT_STREQ(tag.name.GetStr() != nullptr ? tag.name.GetStr() : "", c.name);
  }
}

TEST(TagIterator, FindAttribute) {
  TagIterator it("", AnsiStr("<a Href=1 &lt;n=2 src=3>"));
  ASSERT_TRUE(it.ToNext());
  EXPECT_EQ(it.FindAttribute("href", true), 0u);
  EXPECT_EQ(it.FindAttribute("href", false), 3u);
  EXPECT_EQ(it.FindAttribute("Href", false), 0u);
  EXPECT_EQ(it.FindAttribute("<n", false), 1u);
  EXPECT_EQ(it.FindAttribute("src", false), 2u);
  EXPECT_EQ(it.FindAttribute("none", true), 3u);
}

TEST(TagIterator, CallerBufferInPlaceAndCopied) {
  // The count ends the text: the tag behind it is outside and the scan must not read past it.
  const char buffer[] = "<a><b x=1><c>";
  unsigned count = static_cast<unsigned>(strlen("<a><b x=1>"));
  char* exact = new char[count];
  memcpy(exact, buffer, count);
  TagIterator inPlace("", exact, count, false);
  EXPECT_EQ(Forward(inPlace), (Items{"a o", "b o x=1"}));
  delete[] exact;

  // A copy stops at a NUL inside the count.
  const char withNul[] = "<a>\0<b>";
  TagIterator copied("", withNul, sizeof(withNul) - 1, true);
  EXPECT_EQ(Forward(copied), (Items{"a o"}));

  // In place, a NUL is just a byte.
  TagIterator raw("", withNul, sizeof(withNul) - 1, false);
  EXPECT_EQ(Forward(raw), (Items{"a o", "b o"}));
}

TEST(TagIterator, CopiesContinueFromTheSamePlace) {
  AnsiStr text("<a><b k=v><c>");
  TagIterator it("", text);
  ASSERT_TRUE(it.ToNext());
  ASSERT_TRUE(it.ToNext());
  TagIterator copy(it);
  EXPECT_EQ(Describe(copy), "b o k=v");
  ASSERT_TRUE(copy.ToNext());
  EXPECT_EQ(Describe(copy), "c o");
  // The original is not moved by its copy.
  EXPECT_EQ(Describe(it), "b o k=v");

  const char buffer[] = "<x><y>";
  TagIterator external("", buffer, sizeof(buffer) - 1, false);
  ASSERT_TRUE(external.ToNext());
  TagIterator assigned("z", AnsiStr("<z>"));
  assigned = external;
  ASSERT_TRUE(assigned.ToNext());
  EXPECT_EQ(Describe(assigned), "y o");
  assigned = assigned;
  EXPECT_EQ(Describe(assigned), "y o");
}

TEST(TagIterator, TextIsNeverChanged) {
  AnsiStr text("<a b=\"&amp;\">");
  TagIterator it("", text);
  ASSERT_TRUE(it.ToNext());
  EXPECT_STREQ(it.GetAttributeValue(0), "&");
  EXPECT_STREQ(text, "<a b=\"&amp;\">");
}

}  // namespace
