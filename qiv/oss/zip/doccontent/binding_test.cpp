// The display texts that the kinds of Word content controls make of bound values, with the control
// properties they set, and the runs written into the content of controls of every shape.
#include "qiv/oss/zip/doccontent/binding.h"

#include <gtest/gtest.h>

#include <string>

#include "qiv/gui/base/testing/respawn.h"

using namespace QivOssZip;
using QivOssXml::CXmlDocument;
using QivOssXml::CXmlNode;
using QivOssXml::CXmlNodeList;

namespace {

constexpr char kMainNs[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr char kW14Ns[] = "http://schemas.microsoft.com/office/word/2010/wordml";
// Binds the same two URIs to w and w14 that the fixture registers for its XPath queries. The
// prefixes in the test bodies and in the queries agree only as long as these literals match
// kMainNs and kW14Ns.
constexpr char kRoot[] =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\">";

// Parses a body below a w:document root and owns all that comes of it. Nodes handed out by Node
// are borrowed: callers must not release them, and they must not outlive the Doc.
class Doc {
 public:
  explicit Doc(const std::string& body) {
    EXPECT_EQ(CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &doc_), S_OK);
    const std::string text = std::string(kRoot) + body + "</w:document>";
    EXPECT_EQ(doc_->LoadFromStr(text.c_str(), QivOssXml::XmlLibEncodingUtf8), S_OK) << text;
    doc_->AddNamespace("w", kMainNs);
    doc_->AddNamespace("w14", kW14Ns);
  }
  ~Doc() {
    // The held nodes go before the document they were selected from.
    for (CXmlNode* node : held_) node->Release();
    doc_->Release();
  }
  // The first node of the XPath; null without.
  CXmlNode* Node(const char* xpath) {
    CXmlNodeList* list = nullptr;
    CXmlNode* node = nullptr;
    int count = 0;
    // A failed query, a null list and an empty list all leave node null, so callers have a single
    // case to test.
    if (SUCCEEDED(doc_->SelectNodes(xpath, &list)) && list != nullptr && SUCCEEDED(list->GetCount(count)) && count > 0)
      list->GetItem(0, &node);
    if (list != nullptr) list->Release();
    // The reference from GetItem is kept here, which is why the same node may be asked for again
    // without a leak; each call holds a reference of its own.
    if (node != nullptr) held_.push_back(node);
    return node;
  }
  // The two words in brackets keep three outcomes apart: no such node, a node without the
  // attribute, and an attribute that is present but empty, which gives "".
  std::string Attribute(const char* xpath, const char* name) {
    AnsiStr value;
    CXmlNode* node = Node(xpath);
    if (node == nullptr) return "(none)";
    return node->GetAttribute(name, value) == S_OK ? value.GetStr() : "(missing)";
  }
  // The runs below the node: "/" between runs, "[br]", "[tab]", "(b)" for run properties with
  // bold, "{p}" before a text whose blanks are kept.
  std::string Runs(const char* xpath) {
    CXmlNode* root = Node(xpath);
    if (root == nullptr) return "(none)";
    CXmlNodeList* runs = nullptr;
    int count = 0;
    std::string out;
    // The query takes runs at any depth, so runs of different paragraphs or cells are joined by
    // the same slash. In "{p}x/[tab]{p}y/b" the b comes from a second paragraph.
    root->SelectNodes(".//w:r", &runs);
    runs->GetCount(count);
    for (int i = 0; i < count; ++i) {
      CXmlNode* run = nullptr;
      runs->GetItem(i, &run);
      // The separator comes before each run but the first, so a run without content still shows:
      // "/[tab]/[tab]" is an empty run followed by two runs with a tab each.
      if (i > 0) out += "/";
      CXmlNode* child = nullptr;
      run->GetFirstChild(&child);
      while (child != nullptr) {
        AnsiStr local, text, space;
        child->GetLocalName(local);
        const std::string name = local.GetStr();
        if (name == "rPr") {
          CXmlNode* bold = nullptr;
          // Only the presence of w:b is looked at, not its value.
          if (child->GetChildElement("b", kMainNs, &bold) == S_OK) out += "(b)";
          if (bold != nullptr) bold->Release();
        } else if (name == "br") {
          out += "[br]";
        } else if (name == "tab") {
          out += "[tab]";
        } else if (name == "t") {
          // xml:space is asked for by its namespace URI, as the xml prefix is bound to that URI
          // without a declaration.
          if (child->GetAttribute("space", "", "http://www.w3.org/XML/1998/namespace", space) == S_OK &&
              std::string(space.GetStr()) == "preserve")
            out += "{p}";
          child->GetText(text);
          out += text.GetStr();
        }
        CXmlNode* next = nullptr;
        // The sibling must be fetched before the child is released, since the child is the only
        // way to it.
        child->GetNextSibling(&next);
        child->Release();
        child = next;
      }
      run->Release();
    }
    runs->Release();
    return out;
  }

 private:
  CXmlDocument* doc_ = nullptr;
  std::vector<CXmlNode*> held_;
};

// The full date to start with differs from each value the cases bind, so a date that was left
// alone would show.
constexpr char kDate[] =
    "<w:date w:fullDate=\"2020-01-01T00:00:00Z\"><w:dateFormat w:val=\"dd.MM.yyyy\"/></w:date>";
// The last value starts as 1, which no case binds. The item with value 4 has no display text:
// selecting it shows nothing, yet the last value still becomes 4.
constexpr char kList[] =
    "<w:dropDownList w:lastValue=\"1\"><w:listItem w:displayText=\"One\" w:value=\"1\"/>"
    "<w:listItem w:displayText=\"Two\" w:value=\"2\"/><w:listItem w:value=\"4\"/></w:dropDownList>";
constexpr char kBox[] =
    "<w14:checkbox><w14:checked w14:val=\"0\"/><w14:checkedState w14:val=\"2612\"/>"
    "<w14:uncheckedState w14:val=\"2610\"/></w14:checkbox>";

// The box is checked by exactly "true"; "1" and "TRUE" leave it unchecked. The state is set apart
// from the symbol: "26G2" is no hexadecimal number and shows nothing, yet w14:checked becomes 1.
// The case with "no" starts from 1, so its 0 can only come from the call.
TEST(BoundValue, EachKindMakesItsDisplayTextAndSetsItsProperty) {
  struct Case {
    const char* kind;
    const char* value;  // null: no value node
    const char* display;
    const char* attribute;  // the property's XPath and name
    const char* name;
    const char* set;
  } cases[] = {
      {kDate, "2024-03-01", "01.03.2024", "//w:date", "w:fullDate", "2024-03-01"},
      {kDate, "2024-03-01T14:30:00Z", "01.03.2024", "//w:date", "w:fullDate", "2024-03-01T14:30:00Z"},
      {kDate, "next week", "next week", "//w:date", "w:fullDate", "next week"},
      {kDate, nullptr, "", "//w:date", "w:fullDate", ""},
      // Without a pattern the value is shown as it is.
      {"<w:date w:fullDate=\"x\"/>", "2024-03-01", "2024-03-01", "//w:date", "w:fullDate", "2024-03-01"},
      // A missing full date is not added.
      {"<w:date><w:dateFormat w:val=\"yyyy\"/></w:date>", "2024-03-01", "2024", "//w:date", "w:fullDate", "(missing)"},
      {kList, "2", "Two", "//w:dropDownList", "w:lastValue", "2"},
      {kList, "3", "", "//w:dropDownList", "w:lastValue", "3"},
      {kList, "4", "", "//w:dropDownList", "w:lastValue", "4"},
      {kList, nullptr, "", "//w:dropDownList", "w:lastValue", ""},
      {kBox, "true", "\u2612", "//w14:checked", "w14:val", "1"},
      {kBox, "false", "\u2610", "//w14:checked", "w14:val", "0"},
      {kBox, "1", "\u2610", "//w14:checked", "w14:val", "0"},
      {kBox, "TRUE", "\u2610", "//w14:checked", "w14:val", "0"},
      {kBox, nullptr, "", "//w14:checked", "w14:val", ""},
      {"<w14:checkbox><w14:checked w14:val=\"0\"/><w14:checkedState w14:val=\"26G2\"/></w14:checkbox>", "true", "",
       "//w14:checked", "w14:val", "1"},
      {"<w14:checkbox><w14:checkedState w14:val=\"0007\"/></w14:checkbox>", "true", "\x07", "//w14:checkbox",
       "w14:val", "(missing)"},
      {"<w14:checkbox><w14:checked w14:val=\"1\"/><w14:checkedState w14:val=\"2612\"/></w14:checkbox>", "no", "",
       "//w14:checked", "w14:val", "0"},
      // Of several state elements the last counts.
      {"<w14:checkbox><w14:checkedState w14:val=\"2612\"/><w14:checkedState w14:val=\"2714\"/></w14:checkbox>",
       "true", "\u2714", "//w14:checkbox", "w14:val", "(missing)"},
      {"<w:text/>", "plain <text>", "plain <text>", "//w:text", "w:val", "(missing)"},
      {"<w:comboBox/>", "other", "other", "//w:comboBox", "w:val", "(missing)"},
  };
  for (const Case& c : cases) {
    // CDATA lets a value such as "plain <text>" stand in the body without being parsed as an
    // element. A null value leaves w:v out altogether, which differs from an empty one.
    const std::string store = c.value != nullptr ? std::string("<w:v><![CDATA[") + c.value + "]]></w:v>" : "";
    // Each case needs its own document, because formatting changes the properties of the kind
    // element.
    Doc doc(std::string("<w:sdtPr>") + c.kind + "</w:sdtPr>" + store);
    CXmlNode* kind = doc.Node("//w:sdtPr/*");
    ASSERT_NE(kind, nullptr) << c.kind;
    const AnsiStr display = FormatBoundValue(kind, c.value != nullptr ? doc.Node("//w:v") : nullptr);
    EXPECT_STREQ(display.GetStr(), c.display) << c.kind << " " << (c.value ? c.value : "(none)");
    EXPECT_EQ(doc.Attribute(c.attribute, c.name), c.set) << c.kind << " " << (c.value ? c.value : "(none)");
  }
  // Without a kind element the text passes through unchanged, and without a value as well the
  // result is empty.
  Doc doc("<w:v>bare</w:v>");
  EXPECT_STREQ(FormatBoundValue(nullptr, doc.Node("//w:v")).GetStr(), "bare");
  EXPECT_STREQ(FormatBoundValue(nullptr, nullptr).GetStr(), "");
}

TEST(BoundValueChild, DayAndMonthNamesComeFromTheDefaultLocale) {
  // The expected names are German, so the test has a meaning only in the process that the next
  // test starts with QIVPLAT_LOCALE set.
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child with the locale pinned";
  Doc doc("<w:sdtPr><w:date><w:dateFormat w:val=\"dddd, d. MMMM yyyy\"/></w:date></w:sdtPr><w:v>2024-03-01</w:v>");
  EXPECT_STREQ(FormatBoundValue(doc.Node("//w:date"), doc.Node("//w:v")).GetStr(), "Freitag, 1. M\u00e4rz 2024");
}

TEST(BoundValue, DayAndMonthNamesComeFromTheDefaultLocale) {
  const respawn::Result result =
      respawn::Run("BoundValueChild.DayAndMonthNamesComeFromTheDefaultLocale", {}, {"QIVPLAT_LOCALE=de-DE"});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  // The exit status is not enough: a skipped test also ends with 0. The OK line, found exactly
  // once, shows that the child really ran the test.
  EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] BoundValueChild.DayAndMonthNamesComeFromTheDefaultLocale"), 1u)
      << result.output;
}

// The bold property marks the old run: "(b)" in a result means that this run was kept and only its
// text changed, while new runs come without it.
constexpr char kOneRun[] = "<w:p><w:pPr/><w:r><w:rPr><w:b/></w:rPr><w:t>old</w:t></w:r></w:p>";

// In "a\r\nb\rc\n" CR LF counts as one line end and the last LF adds no run, which leaves three
// runs. In "a\n\nb" the empty middle line is a run with only a break. With multiLine even an empty
// text takes the general way, so the old run goes, where otherwise it stays with empty text. New
// runs keep blanks in each text, the single w:t only where the text needs it.
TEST(BoundContent, TheTextGoesIntoTheRunsThatTheContentsShapeAllows) {
  struct Case {
    const char* content;
    const char* text;
    bool multiLine;
    const char* runs;  // of the whole content afterwards
  } cases[] = {
      // One w:t: the text replaces its text; the run keeps its properties.
      {kOneRun, "new", false, "(b)new"},
      {kOneRun, "", false, "(b)"},
      {kOneRun, " padded ", false, "(b){p} padded "},
      // A lone LF is not a reason for new runs.
      {kOneRun, "a\nb", false, "(b)a\nb"},
      {kOneRun, "a\r\nb\rc\n", false, "{p}a/[br]{p}b/[br]{p}c"},
      {kOneRun, "a\n\nb", true, "{p}a/[br]/[br]{p}b"},
      {kOneRun, "a\t", true, "{p}a/[tab]"},
      {kOneRun, "\t\t", false, "/[tab]/[tab]"},
      {kOneRun, "", true, ""},
      // What XML cannot hold is left out, else the part could not be read again.
      {kOneRun, "a\x01" "b\x1f\xef\xbf\xbf" "c", false, "(b)abc"},
      {kOneRun, "a\x02\t" "b", false, "{p}a/[tab]{p}b"},
      // Several w:t: the general case.
      {"<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>", "new", false, "{p}new"},
      // Run content.
      {"<w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r>", "x\ty", false, "{p}x/[tab]{p}y"},
      // A single cell with one paragraph.
      {"<w:tc><w:tcPr/><w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p></w:tc>", "x\ty", false,
       "{p}x/[tab]{p}y"},
      // Several paragraphs: the first one takes the runs, the others stay.
      {"<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>", "x\ty", false, "{p}x/[tab]{p}y/b"},
      // Rows: the first paragraph inside them.
      {"<w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr>",
       "x\ty", false, "{p}x/[tab]{p}y/b"},
  };
  for (const Case& c : cases) {
    Doc doc(std::string("<w:sdtContent>") + c.content + "</w:sdtContent>");
    CXmlNode* content = doc.Node("//w:sdtContent");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(WriteBoundContent(content, AnsiStr(c.text), c.multiLine, "w", kMainNs), S_OK) << c.content;
    // The runs are read from the whole content and not just the first paragraph, so that text
    // which must stay, like the b of a second paragraph, is checked too.
    EXPECT_EQ(doc.Runs("//w:sdtContent"), c.runs) << c.content << " <- " << c.text;
  }
}

TEST(BoundContent, ParagraphPropertiesAndBookmarksStayWhereTheRunsAreReplaced) {
  Doc doc("<w:sdtContent><w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:bookmarkStart w:id=\"0\" w:name=\"m\"/>"
          "<w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p></w:sdtContent>");
  ASSERT_EQ(WriteBoundContent(doc.Node("//w:sdtContent"), AnsiStr("x\ty"), false, "w", kMainNs), S_OK);
  EXPECT_EQ(doc.Attribute("//w:p/*[1]/w:jc", "w:val"), "right");
  EXPECT_EQ(doc.Attribute("//w:p/*[2]", "w:name"), "m");
  // The third child is already the bookmark's end, so both old runs are gone and the new ones
  // stand behind it, not between the two bookmark marks.
  EXPECT_EQ(doc.Attribute("//w:p/*[3]", "w:id"), "0");
  EXPECT_EQ(doc.Runs("//w:p"), "{p}x/[tab]{p}y");
}

}  // namespace
