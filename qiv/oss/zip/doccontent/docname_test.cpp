// Part names: segments and name, the text forms, the hashes, resolution of targets and the relative
// text that undoes it, and the files that parts are extracted to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/oss/zip/QivOssZip.h"

using namespace QivOssZip;

namespace {

// Copies the linked segments into a vector that EXPECT_EQ can compare as a whole. An empty segment
// becomes an empty string and still counts.
std::vector<std::string> Segments(const DocPath& path) {
  std::vector<std::string> out;
  for (const DocPath::Segment* s = path.First(); s != nullptr; s = s->next) out.emplace_back(s->text.GetStr());
  return out;
}

std::string Resolved(const char* source, const char* target) {
  DocIdentifier base(source), relative(target), resolved;
  // The result goes into a third, fresh identifier, because resolution appends to whatever path is
  // already there.
  resolved.Init(base, relative);
  // Returned as std::string, since the AnsiStr behind the pointer does not outlive this function.
  return resolved.GetText().GetStr();
}

// Each row gives one input with the segments, name, full text and relationship text expected from
// it. In ../../x.xml the first ".." finds nothing to remove and stays; the second finds a ".."
// before it and stays as well. A trailing separator, as in customXml/, leaves the name empty.
TEST(DocIdentifierTest, PartNamesSplitIntoSegmentsAndName) {
  struct Case {
    const char* text;
    std::vector<std::string> segments;
    const char* name;
    const char* full;
    const char* rels;
  } cases[] = {
      {"word/document.xml", {"word"}, "document.xml", "word/document.xml", "word/_rels/document.xml.rels"},
      {"word\\document.xml", {"word"}, "document.xml", "word/document.xml", "word/_rels/document.xml.rels"},
      {"word/./document.xml", {"word"}, "document.xml", "word/document.xml", "word/_rels/document.xml.rels"},
      {"customXml/", {"customXml"}, "", "customXml/", "customXml/_rels/.rels"},
      {"", {}, "", "", "_rels/.rels"},
      {"a/b/../c.xml", {"a"}, "c.xml", "a/c.xml", "a/_rels/c.xml.rels"},
      {"../../x.xml", {"..", ".."}, "x.xml", "../../x.xml", "../../_rels/x.xml.rels"},
      {"/word/x.xml", {"", "word"}, "x.xml", "/word/x.xml", "/word/_rels/x.xml.rels"},
      {"a//b", {"a", ""}, "b", "a//b", "a//_rels/b.rels"},
      // The name after the last separator is never read as "." or "..".
      {"a/..", {"a"}, "..", "a/..", "a/_rels/...rels"},
  };
  for (const Case& c : cases) {
    DocIdentifier id(c.text);
    EXPECT_EQ(Segments(id.GetPath()), c.segments) << c.text;
    EXPECT_STREQ(id.GetName().GetText().GetStr(), c.name) << c.text;
    // The backslash row comes back with "/": separators are not stored, and GetText() writes its
    // own.
    EXPECT_STREQ(id.GetText().GetStr(), c.full) << c.text;
    EXPECT_STREQ(id.GetRels().GetStr(), c.rels) << c.text;
  }
  // Folder texts end with "/", so a name can follow directly; for the root the folder text is
  // empty and the relationship folder is plain _rels/.
  EXPECT_STREQ(DocIdentifier("word/document.xml").GetPath().GetText().GetStr(), "word/");
  EXPECT_STREQ(DocIdentifier("word/document.xml").GetPath().GetRels().GetStr(), "word/_rels/");
  EXPECT_STREQ(DocIdentifier("").GetPath().GetRels().GetStr(), "_rels/");
}

TEST(DocIdentifierTest, SegmentsAddedOneByOneFollowTheSegmentRule) {
  DocPath path;
  // The calls leave a, then a and b; ".." takes b away again, and the empty segment is appended
  // like an ordinary one.
  path.Init("a", 1);
  path.Init(".", 1);
  path.Init("b", 1);
  path.Init("..", 2);
  path.Init("", 0);
  EXPECT_EQ(Segments(path), (std::vector<std::string>{"a", ""}));
  DocPath empty;
  empty.Init("..", 2);
  empty.Init("..x", 2);  // only the length counts
  EXPECT_EQ(Segments(empty), (std::vector<std::string>{"..", ".."}));
  // Null text returns before the name is assigned, unlike the empty text, which would set an empty
  // name.
  DocName untouched("keep");
  DocPath none(nullptr, untouched);
  EXPECT_EQ(none.GetCount(), 0u);
  EXPECT_STREQ(untouched.GetText().GetStr(), "keep");
}

TEST(DocIdentifierTest, RelationshipPartsNeedTheRelsFolderAndSuffix) {
  // The name may consist of the suffix alone, as in _rels/.rels, and case matters neither in the
  // folder nor in the suffix.
  EXPECT_TRUE(DocIdentifier("word/_rels/document.xml.rels").IsRels());
  EXPECT_TRUE(DocIdentifier("_rels/.rels").IsRels());
  EXPECT_TRUE(DocIdentifier("WORD/_RELS/DOCUMENT.XML.RELS").IsRels());
  EXPECT_FALSE(DocIdentifier("word/document.xml.rels").IsRels());
  // "rels" has four characters and fails on length; "x.rel" in the next check has the full five
  // and fails on the comparison.
  EXPECT_FALSE(DocIdentifier("_rels/rels").IsRels());
  EXPECT_FALSE(DocIdentifier("_rels/x.rel").IsRels());
  EXPECT_FALSE(DocName("rels").IsRels());  // shorter than the suffix
  EXPECT_STREQ(DocName("a.xml").GetRels().GetStr(), "a.xml.rels");
}

TEST(DocIdentifierTest, HashesIgnoreCaseAndFollowTheRule) {
  DocIdentifier lower("word/document.xml"), upper("WORD/DOCUMENT.XML");
  EXPECT_EQ(lower.GetTextHash(), upper.GetTextHash());
  EXPECT_EQ(lower.GetRelsHash(), upper.GetRelsHash());
  EXPECT_NE(lower.GetTextHash(), lower.GetRelsHash());
  // Worked through: 0 * 31 + 97 = 97 for "a", then 97 * 31 + 98 = 3105 for "b".
  EXPECT_EQ(DocIdentifier("ab").GetTextHash(), 97u * 31u + 98u);
  // Bytes above 0x7F count as negative: "\xC3\xA9" (é, already lower case).
  EXPECT_EQ(DocIdentifier::Hash(AnsiStr("\xC3\xA9")), static_cast<uint32_t>(-61 * 31 + -87));
  // Lower-casing reaches beyond ASCII: both letters end as the bytes C3 A9, read as -61 and -87,
  // which gives -1978 modulo 2^32.
  EXPECT_EQ(DocIdentifier::Hash(AnsiStr("\xC3\x89")), DocIdentifier::Hash(AnsiStr("\xC3\xA9")));  // É
  // Without bytes the hash stays at its start value, which is also the mark for a hash not
  // computed yet.
  EXPECT_EQ(DocIdentifier("").GetTextHash(), 0u);
  // A relationship set is found for its part by the part's relationship hash.
  EXPECT_EQ(DocIdentifier("Word/_Rels/Document.XML.rels").GetTextHash(), lower.GetRelsHash());
}

TEST(DocIdentifierTest, TargetsResolveAgainstTheSourceFolder) {
  struct Case {
    const char* source;
    const char* target;
    const char* resolved;
  } cases[] = {
      {"word/document.xml", "styles.xml", "word/styles.xml"},
      {"word/document.xml", "../customXml/item1.xml", "customXml/item1.xml"},
      {"word/document.xml", "../../x.xml", "../x.xml"},
      {"word/document.xml", "./media/./image1.png", "word/media/image1.png"},
      {"", "word/document.xml", "word/document.xml"},
      {"", "../x.xml", "../x.xml"},
      // Targets written from the root, as other writers' packages have them.
      {"", "/word/document.xml", "word/document.xml"},
      {"word/document.xml", "/customXml/item1.xml", "customXml/item1.xml"},
      {"word/sub/document.xml", "\\docProps\\app.xml", "docProps/app.xml"},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolved(c.source, c.target), c.resolved) << c.source << " " << c.target;

  DocTarget target(AnsiStr("media/a.png"), AnsiStr("urn:type"), AnsiStr("rId3"));
  // Before Init the resolved identifier has neither segments nor a name, so its text is empty.
  EXPECT_STREQ(target.GetResolved().GetText().GetStr(), "");
  target.Init(DocIdentifier("word/document.xml"));
  target.Init(DocIdentifier("other/part.xml"));  // resolved once, not stacked
  EXPECT_STREQ(target.GetResolved().GetText().GetStr(), "word/media/a.png");
  // Resolution fills a separate identifier, so the target as written stays available.
  EXPECT_STREQ(target.GetWritten().GetText().GetStr(), "media/a.png");
  EXPECT_STREQ(target.GetType().GetStr(), "urn:type");
  EXPECT_STREQ(target.GetId().GetStr(), "rId3");
}

// Checks both directions: the relative text must have the expected form, and resolving it against
// the same source must give the part back. For a.xml seen from x/y/z.xml the two folders x and y
// give "../../"; seen from the root, a part's relative text is its full text.
TEST(DocIdentifierTest, RelativeTextIsTheInverseOfResolution) {
  struct Case {
    const char* part;
    const char* from;
    const char* relative;
  } cases[] = {
      {"customXml/item1.xml", "word/document.xml", "../customXml/item1.xml"},
      {"word/media/image1.png", "word/document.xml", "media/image1.png"},
      {"word/styles.xml", "word/theme/theme1.xml", "../styles.xml"},
      {"word/styles.xml", "word/document.xml", "styles.xml"},
      {"docProps/custom.xml", "", "docProps/custom.xml"},
      {"a.xml", "x/y/z.xml", "../../a.xml"},
  };
  for (const Case& c : cases) {
    DocIdentifier part(c.part), from(c.from);
    const AnsiStr relative = part.GetRelativeText(from);
    EXPECT_STREQ(relative.GetStr(), c.relative) << c.part;
    EXPECT_EQ(Resolved(c.from, relative.GetStr()), c.part) << c.part;
  }
  // Segments are compared byte for byte.
  EXPECT_STREQ(DocIdentifier("Word/a.xml").GetRelativeText(DocIdentifier("word/b.xml")).GetStr(), "../Word/a.xml");
}

TEST(DocIdentifierTest, FilesOfPartsStayBelowTheirDirectory) {
  const QivGuiBase::Directory directory("C:\\out");
  // The segments become nested folders, joined with the platform's backslash instead of the "/" of
  // part names.
  EXPECT_STREQ(DocIdentifier("word/media/a.png").GetFile(directory).GetName().GetStr(), "C:\\out\\word\\media\\a.png");
  EXPECT_STREQ(DocIdentifier("a.xml").GetFile(directory).GetName().GetStr(), "C:\\out\\a.xml");
  // These fail for different reasons: a ".." segment, an empty first or middle segment, an empty
  // name, and a colon inside a segment. One bad segment is enough to give the empty File.
  for (const char* outside : {"../../x.xml", "/etc/passwd", "a//b", "word/", "", "a/c:d/x"})
    EXPECT_FALSE(DocIdentifier(outside).GetFile(directory).IsValid()) << outside;
}

}  // namespace
