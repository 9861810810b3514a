// The flat Word package of a package field: the golden text, its paragraphs and runs, and what a
// reader of Word documents (pandoc) makes of it.
#include <gtest/gtest.h>

#include <string>

#include "qiv/etc/tp/QivTP.h"
#include "qiv/gui/base/testing/tempfiles.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivTP::DocumentNode;
using QivTP::MetadataNode;

namespace {

// The tests compare the Word package of a field with a golden text and let other programs read it.
// WordNode opens the protected writers for single paragraphs and whole packages, while one test
// goes through a document's XML and JSON instead. FlatPackage supplies temporary files and turns a
// package into a real Word file. Its tests run python3, xmllint, jq and pandoc through the shell,
// so these have to be installed.
std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

// The package of a field "memo" whose text is "Line 1", CR LF, "A", TAB, "B & C".
const char kGoldenPackage[] =
    "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n"
    "<?mso-application progid=\"Word.Document\"?>\r\n"
    "<pkg:package xmlns:pkg=\"http://schemas.microsoft.com/office/2006/xmlPackage\">"
    "<pkg:part pkg:name=\"/_rels/.rels\" pkg:contentType=\"application/vnd.openxmlformats-package.relationships+xml\">"
    "<pkg:xmlData><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"word/document.xml\"/></Relationships></pkg:xmlData></pkg:part>"
    "<pkg:part pkg:name=\"/word/document.xml\" pkg:contentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"><pkg:xmlData>"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
    "<w:p><w:pPr><w:pStyle w:val=\"memo\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Line 1</w:t></w:r></w:p>"
    "<w:p><w:pPr><w:pStyle w:val=\"memo\"/></w:pPr><w:r><w:t xml:space=\"preserve\">A</w:t></w:r>"
    "<w:r><w:tab/><w:t xml:space=\"preserve\">B &amp; C</w:t></w:r></w:p>"
    "<w:p><w:r><w:rPr><w:sz w:val=\"2\"/><w:szCs w:val=\"2\"/></w:rPr><w:t>.</w:t></w:r></w:p>"
    "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1417\" w:right=\"1417\" w:bottom=\"1134\" "
    "w:left=\"1417\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/><w:cols w:space=\"720\"/></w:sectPr>"
    "</w:body></w:document></pkg:xmlData></pkg:part>"
    "<pkg:part pkg:name=\"/word/_rels/document.xml.rels\" pkg:contentType=\"application/"
    "vnd.openxmlformats-package.relationships+xml\"><pkg:xmlData>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships></pkg:xmlData></pkg:part>"
    "<pkg:part pkg:name=\"/word/styles.xml\" pkg:contentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"><pkg:xmlData>"
    "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/>"
    "</w:style>"
    "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\">"
    "<w:name w:val=\"Default Paragraph Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/><w:unhideWhenUsed/>"
    "</w:style>"
    "<w:style w:type=\"character\" w:styleId=\"PlaceholderText\"><w:name w:val=\"Placeholder Text\"/>"
    "<w:basedOn w:val=\"DefaultParagraphFont\"/><w:uiPriority w:val=\"99\"/><w:semiHidden/></w:style>"
    "<w:style w:type=\"character\" w:customStyle=\"1\" w:styleId=\"BalloonTextChar\">"
    "<w:name w:val=\"Balloon Text Char\"/><w:basedOn w:val=\"DefaultParagraphFont\"/><w:link w:val=\"BalloonText\"/>"
    "<w:uiPriority w:val=\"99\"/><w:semiHidden/></w:style>"
    "<w:style w:type=\"character\" w:customStyle=\"1\" w:styleId=\"HeaderChar\"><w:name w:val=\"Header Char\"/>"
    "<w:basedOn w:val=\"DefaultParagraphFont\"/><w:link w:val=\"Header\"/><w:uiPriority w:val=\"99\"/></w:style>"
    "<w:style w:type=\"character\" w:customStyle=\"1\" w:styleId=\"FooterChar\"><w:name w:val=\"Footer Char\"/>"
    "<w:basedOn w:val=\"DefaultParagraphFont\"/><w:link w:val=\"Footer\"/><w:uiPriority w:val=\"99\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"BalloonText\"><w:name w:val=\"Balloon Text\"/>"
    "<w:basedOn w:val=\"Normal\"/><w:link w:val=\"BalloonTextChar\"/><w:uiPriority w:val=\"99\"/><w:semiHidden/>"
    "<w:unhideWhenUsed/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Header\"><w:name w:val=\"header\"/><w:basedOn w:val=\"Normal\"/>"
    "<w:link w:val=\"HeaderChar\"/><w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Footer\"><w:name w:val=\"footer\"/><w:basedOn w:val=\"Normal\"/>"
    "<w:link w:val=\"FooterChar\"/><w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/></w:style>"
    "<w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\"memo\"><w:name w:val=\"memo\"/>"
    "<w:basedOn w:val=\"Normal\"/><w:uiPriority w:val=\"99\"/><w:qFormat/></w:style>"
    "</w:styles></pkg:xmlData></pkg:part></pkg:package>";

// The protected writers, as a caller of the node's own code sees them.
class WordNode : public MetadataNode {
 public:
  // Both value texts stay empty, because the writers take their text as an argument; of the node
  // itself only the ref shows in the output.
  explicit WordNode(const char* ref)
      : MetadataNode(TypeField, ref, KindText, AnsiStr(), AnsiStr(), true, true, false) {}
  std::string Package(const char* text) const { return S(Lines2WordXML(AnsiStr(text))); }
  // The style goes in as given, so a row that needed escaping would have to bring it along;
  // Lines2WordXML is the one that escapes.
  std::string Paragraph(const char* line, const char* style) const {
    // Declared before the builder that works on it, so that it also outlives it.
    AnsiStr out;
    QivGuiBase::AnsiStrBuilder builder(out);
    Line2WordML(builder, AnsiStr(line), AnsiStr(style));
    return S(builder.GetStr());
  }
};

class FlatPackage : public QivTest::TempFiles {
 protected:
  // The plain text pandoc reads from a Word file made of the package's parts.
  std::string PandocText(const std::string& package) {
    Put(Path("flat.xml"), package);
    // Each pkg:part becomes a zip entry named without its leading slash, for example
    // "word/document.xml", and holds the first element found inside pkg:xmlData; node type 1 is an
    // element. The flat form has no content types part, but a zipped Word file needs one, so the
    // script writes it itself.
    Put(Path("make.py"),
        "import sys, zipfile, xml.dom.minidom as m\n"
        "d = m.parse(sys.argv[1])\n"
        "z = zipfile.ZipFile(sys.argv[2], 'w')\n"
        "z.writestr('[Content_Types].xml', '<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/"
        "package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
        "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/><Override "
        "PartName=\"/word/styles.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/></Types>')\n"
        "for part in d.getElementsByTagName('pkg:part'):\n"
        "  data = [c for c in part.getElementsByTagName('pkg:xmlData')[0].childNodes if c.nodeType == 1][0]\n"
        "  z.writestr(part.getAttribute('pkg:name').lstrip('/'), data.toxml())\n"
        "z.close()\n");
    // The flat package is the script's first argument and the file to create the second.
    Shell("python3 " + Path("make.py") + " " + Path("flat.xml") + " " + Path("doc.docx"));
    // Without wrapping, a line of the output ends only where a paragraph does, so the expected
    // text does not depend on a width.
    return Shell("pandoc -f docx -t plain --wrap=none " + Path("doc.docx"));
  }
};

}  // namespace

TEST_F(FlatPackage, Golden) {
  WordNode node("memo");
  const std::string package = node.Package("Line 1\r\nA\tB & C");
  // The comparison is exact, so a change to any fixed piece in the writer has to be made in the
  // golden text as well.
  EXPECT_EQ(package, kGoldenPackage);
  Put(Path("package.xml"), package);
  // Equal texts do not prove well-formed XML, so a parser reads the package too; --noout keeps it
  // from printing the document.
  Shell("xmllint --noout " + Path("package.xml"));
}

TEST_F(FlatPackage, InTheFieldsPart) {
  DocumentNode doc;
  // The field holds the plain text; the package is only made when the document is written out.
  doc.AppendField(AnsiStr("memo"), 0, MetadataNode::KindText, AnsiStr("Line 1\r\nA\tB & C"),
                  AnsiStr("Line 1\r\nA\tB & C"), AnsiStr("Memo"), AnsiStr("c"), Array<AnsiStr>(), Array<int64_t>(),
                  true, true, false, AnsiStr(), true);
  // XML: the package escaped into the attribute; read back it is the golden text.
  for (bool packageTexts : {true, false}) {
    // Both settings must give the same package for this field.
    const std::string xml = S(doc.GetXML(packageTexts));
    // The three flags stand at the end of the element, in this order.
    EXPECT_NE(xml.find("package=\"true\" multiline=\"true\" edit=\"true\"/>"), std::string::npos);
    Put(Path("part.xml"), xml);
    // An XML parser turns bare line breaks in an attribute into blanks, so the CR LF pairs of the
    // golden text come back only if they were written as character references. The script writes
    // bytes, which avoids any change of line ends or encoding on the way out.
    Put(Path("get.py"),
        "import sys, xml.dom.minidom as m\n"
        "f = m.parse(sys.argv[1]).getElementsByTagName('f:field')[0]\n"
        "sys.stdout.buffer.write(f.getAttribute('text').encode())\n");
    EXPECT_EQ(Shell("python3 " + Path("get.py") + " " + Path("part.xml")), kGoldenPackage);
  }
  // JSON: the same text as a string member.
  const std::string json = S(doc.GetJSON(false));
  Put(Path("part.json"), json);
  // With -j, jq prints the bare string without quotes or a final line break, so the output can be
  // compared as it is.
  EXPECT_EQ(Shell("jq -j '.fields[0].global[0].text' " + Path("part.json")), kGoldenPackage);
}

TEST_F(FlatPackage, WordReadersSeeTheLinesAndTabs) {
  WordNode node("memo");
  // Every kind of line content is in here: a plain line, a tab, an empty line made by two CRs, and
  // characters that need escaping and must come back as themselves. The lone full stop expected at
  // the end is the tiny closing paragraph of the package.
  const std::string text = PandocText(node.Package("First line\nSecond\tcolumn\r\rafter empty & <done>"));
  // Plain text shows a tab as a blank and leaves empty paragraphs out.
  EXPECT_EQ(text, "First line\n\nSecond column\n\nafter empty & <done>\n\n.\n");
}

TEST(WordML, ParagraphsAndRuns) {
  struct Row {
    const char* line;
    // Empty for a paragraph without properties.
    const char* style;
    const char* paragraph;
  };
  // A piece without text and without a tab before it leaves no run. So a leading tab starts
  // straight with the tab run, two tabs give two runs that hold nothing else, and a trailing tab
  // gets a run of its own after the text. Blanks at the ends and double blanks stay as they are.
  const Row rows[] = {
      {"", "s", "<w:p><w:pPr><w:pStyle w:val=\"s\"/></w:pPr></w:p>"},
      {"", "", "<w:p></w:p>"},
      {"\tx", "", "<w:p><w:r><w:tab/><w:t xml:space=\"preserve\">x</w:t></w:r></w:p>"},
      {"\t\t", "", "<w:p><w:r><w:tab/></w:r><w:r><w:tab/></w:r></w:p>"},
      {"a\t", "", "<w:p><w:r><w:t xml:space=\"preserve\">a</w:t></w:r><w:r><w:tab/></w:r></w:p>"},
      {"a & b", "", "<w:p><w:r><w:t xml:space=\"preserve\">a &amp; b</w:t></w:r></w:p>"},
      {" two  blanks ", "", "<w:p><w:r><w:t xml:space=\"preserve\"> two  blanks </w:t></w:r></w:p>"},
  };
  WordNode node("r");
  for (const Row& r : rows) EXPECT_EQ(node.Paragraph(r.line, r.style), r.paragraph) << r.line;
}

TEST(WordML, EmptyTextAndRefs) {
  // A ref alone does not bring about a package; there has to be a text.
  EXPECT_EQ(WordNode("memo").Package(""), "");
  // Without a ref the paragraphs carry no style and the last style has empty names.
  const std::string bare = WordNode("").Package("x");
  // The paragraph follows the body tag directly and has no properties before its run.
  EXPECT_NE(bare.find("<w:body><w:p><w:r><w:t xml:space=\"preserve\">x</w:t></w:r></w:p>"), std::string::npos);
  // The last style is still written, as the fixed text around it expects one.
  EXPECT_NE(bare.find("w:styleId=\"\"><w:name w:val=\"\"/>"), std::string::npos);
  // A ref cannot add markup: it is escaped in the style and in every paragraph.
  const std::string hostile = WordNode("x\"/><w:evil/><w:p a=\"").Package("one\ntwo");
  // Searches the whole package, so it covers the style definition as well as both paragraphs.
  EXPECT_EQ(hostile.find("<w:evil/>"), std::string::npos) << hostile;
  // The quote in the ref would end the attribute, so it becomes &quot; and the angle brackets
  // become &lt; and &gt;, which keeps the whole ref inside the value.
  EXPECT_NE(hostile.find("<w:pStyle w:val=\"x&quot;/&gt;&lt;w:evil/&gt;&lt;w:p a=&quot;\"/>"), std::string::npos);
}

TEST(WordML, LinesOfEveryEnding) {
  // CR LF, CR and LF each end a line; an empty line between two is a paragraph of its own; breaks
  // at the very end add none.
  const std::string package = WordNode("s").Package("a\r\nb\rc\n\nd\r\n");
  size_t count = 0;
  // Moving on by one after each hit keeps find from returning the same place forever. The closing
  // full stop has no w:pStyle and is therefore not counted.
  for (size_t at = 0; (at = package.find("<w:pStyle w:val=\"s\"/>", at)) != std::string::npos; ++at) ++count;
  // The lines are "a", "b", "c", the empty one and "d"; the final CR LF only ends "d".
  EXPECT_EQ(count, 5u);
  EXPECT_NE(package.find("<w:p><w:pPr><w:pStyle w:val=\"s\"/></w:pPr></w:p>"), std::string::npos) << "the empty line";
}
