// The fields part to the character, in XML (checked by xmllint) and JSON (read by jq).
#include <gtest/gtest.h>

#include <string>

#include "qiv/etc/tp/QivTP.h"
#include "qiv/gui/base/testing/tempfiles.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivTP::DocumentNode;
using QivTP::MetadataNode;

namespace {

std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

const std::string kNs = "http://schemas.quendrix.com/zorel/2007/fields";
const std::string kDecl = "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>\n";

Array<AnsiStr> Texts(std::initializer_list<const char*> texts) {
  Array<AnsiStr> out;
  for (const char* t : texts) out.Append(AnsiStr(t));
  return out;
}

Array<int64_t> Vals(std::initializer_list<int64_t> vals) {
  Array<int64_t> out;
  for (int64_t v : vals) out.Append(v);
  return out;
}

void Add(DocumentNode& doc, const char* ref, int64_t inx, MetadataNode::Kind kind, const char* text,
         const char* disp, const char* name, const char* context, bool edit = true, bool dateOnly = false,
         const char* regexp = "", Array<AnsiStr> itemTexts = {}, Array<int64_t> itemVals = {}, bool package = false,
         bool multiline = false) {
  doc.AppendField(AnsiStr(ref), inx, kind, AnsiStr(text), AnsiStr(disp), AnsiStr(name), AnsiStr(context), itemTexts,
                  itemVals, package, multiline, dateOnly, AnsiStr(regexp), edit);
}

// The tree of most cases: a global record with a text, a date and a choice, a display of two
// fields, and a display under "..." whose label has a line break and a bell.
void FillSample(DocumentNode& doc) {
  Add(doc, "title", 0, MetadataNode::KindText, "Report", "Report", "Title", "General");
  Add(doc, "due", 0, MetadataNode::KindDate, "2024-03-01T00:00:00", "01.03.2024", "Due", "General", true, true);
  Add(doc, "state", 0, MetadataNode::KindItem, "0", "Open", "Line one\r\nLine\x07two", " ", false, false, "^[01]$",
      Texts({"Open", "Done"}), Vals({0, 1}));
}

class FieldsPart : public QivTest::TempFiles {
 protected:
  // jq's view of the JSON text (compact, keys in the order written); the test fails when jq
  // cannot read it.
  std::string Jq(const std::string& json, const std::string& filter = ".") {
    Put(Path("part.json"), json);
    return Shell("jq -c '" + filter + "' " + Path("part.json"));
  }
  void Xmllint(const std::string& xml) {
    Put(Path("part.xml"), xml);
    Shell("xmllint --noout " + Path("part.xml"));
  }
};

}  // namespace

TEST_F(FieldsPart, EmptyTree) {
  DocumentNode doc;
  const std::string xml = S(doc.GetXML(true));
  EXPECT_EQ(xml, kDecl + "<f:fields xmlns:f=\"" + kNs + "\" catsources=\"\"/>\n");
  Xmllint(xml);
  const std::string json = S(doc.GetJSON(false));
  EXPECT_EQ(json, "{\"xmlns\":\"" + kNs + "\", \"catsources\":\"\"}");
  EXPECT_EQ(Jq(json), "{\"xmlns\":\"" + kNs + "\",\"catsources\":\"\"}\n");
  // Automatic update off and sources are written on the root.
  DocumentNode off(AnsiStr("a&b \"c\""));
  off.SetAutoUpdate(false);
  EXPECT_EQ(S(off.GetXML(false)),
            kDecl + "<f:fields xmlns:f=\"" + kNs + "\" autoupdate=\"false\" catsources=\"a&amp;b &quot;c&quot;\"/>\n");
  EXPECT_EQ(S(off.GetJSON(false)),
            "{\"xmlns\":\"" + kNs + "\", \"autoupdate\":false, \"catsources\":\"a&b \\\"c\\\"\"}");
}

TEST_F(FieldsPart, GoldenXml) {
  DocumentNode doc(AnsiStr("cat"));
  FillSample(doc);
  const std::string xml = S(doc.GetXML(true));
  const std::string expected = kDecl + "<f:fields xmlns:f=\"" + kNs + "\" catsources=\"cat\">\n" +
                               "<f:record>\n"
                               "<f:field ref=\"title\" text=\"Report\" edit=\"true\"/>\n"
                               "<f:field ref=\"due\" date=\"2024-03-01T00:00:00\" text=\"01.03.2024\" edit=\"true\"/>\n"
                               "<f:field ref=\"state\" item=\"0\" text=\"Open\"/>\n"
                               "</f:record>\n"
                               "<f:display text=\"General\">\n"
                               "<f:field ref=\"title\" text=\"Title\"/>\n"
                               "<f:field ref=\"due\" text=\"Due\" dateonly=\"true\"/>\n"
                               "</f:display>\n"
                               "<f:display text=\"...\">\n"
                               "<f:field ref=\"state\" text=\"Line one&#xD;&#xA;Line two\" regexp=\"^[01]$\">\n"
                               "<f:item val=\"0\" text=\"Open\"/>\n"
                               "<f:item val=\"1\" text=\"Done\"/>\n"
                               "</f:field>\n"
                               "</f:display>\n"
                               "</f:fields>\n";
  EXPECT_EQ(xml, expected);
  Xmllint(xml);
  // The line break reads back as one, whatever the line end was in memory.
  Put(Path("part.xml"), xml);
  EXPECT_EQ(Shell("xmllint --xpath 'string(//*[local-name()=\"display\"][2]/*/@text)' " + Path("part.xml")),
            "Line one\r\nLine two\n");
}

TEST_F(FieldsPart, GoldenJson) {
  DocumentNode doc(AnsiStr("cat"));
  FillSample(doc);
  const std::string json = S(doc.GetJSON(false));
  const std::string expected =
      "{\"xmlns\":\"" + kNs + "\", \"catsources\":\"cat\", \"fields\":[\n" +
      "{\"global\":[\n"
      "{\"ref\":\"title\", \"text\":\"Report\", \"edit\":true},\n"
      "{\"ref\":\"due\", \"date\":\"2024-03-01T00:00:00\", \"text\":\"01.03.2024\", \"edit\":true},\n"
      "{\"ref\":\"state\", \"item\":\"0\", \"text\":\"Open\"}]}], \"menu\":[\n"
      "{\"text\":\"General\", \"menu\":[\n"
      "{\"ref\":\"title\", \"text\":\"Title\"},\n"
      "{\"ref\":\"due\", \"text\":\"Due\", \"dateonly\":true}]},\n"
      "{\"text\":\"...\", \"menu\":[\n"
      "{\"ref\":\"state\", \"text\":\"Line one\\r\\nLine\\u0007two\", \"regexp\":\"^[01]$\", \"enum\":[\n"
      "{\"val\":0, \"text\":\"Open\"},\n"
      "{\"val\":1, \"text\":\"Done\"}]}]}]}";
  EXPECT_EQ(json, expected);
  EXPECT_EQ(Jq(json, ".fields[0].global | map(.ref)"), "[\"title\",\"due\",\"state\"]\n");
  EXPECT_EQ(Jq(json, ".menu[1].menu[0].enum | map(.val)"), "[0,1]\n");
  EXPECT_EQ(Jq(json, ".fields[0] | has(\"inx\")"), "false\n");
}

TEST_F(FieldsPart, RecordWithInxAndItemOfValueZero) {
  DocumentNode doc;
  Add(doc, "flag", 12, MetadataNode::KindBool, "true", "Yes", "Flag", "c", false, false, "", Texts({"No", "Yes"}),
      Vals({0, -5}), false, true);
  const std::string xml = S(doc.GetXML(false));
  EXPECT_NE(xml.find("<f:record inx=\"12\">\n<f:field ref=\"flag\" bool=\"true\" text=\"Yes\" multiline=\"true\"/>\n"
                     "</f:record>\n"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<f:item val=\"0\" text=\"No\"/>\n<f:item val=\"-5\" text=\"Yes\"/>\n"), std::string::npos) << xml;
  Xmllint(xml);
  const std::string json = S(doc.GetJSON(false));
  EXPECT_NE(json.find("\"fields\":[\n{\"inx\":12, \"serial\":[\n{\"ref\":\"flag\", \"bool\":\"true\", \"text\":\"Yes\", "
                      "\"multiline\":true}]}]"),
            std::string::npos)
      << json;
  EXPECT_EQ(Jq(json, ".menu[0].menu[0].enum"), "[{\"val\":0,\"text\":\"No\"},{\"val\":-5,\"text\":\"Yes\"}]\n");
}

TEST_F(FieldsPart, AttributeEscapes) {
  // Every character of the table in a label; multi-byte characters and DEL as the table says.
  DocumentNode doc;
  Add(doc, "r", 0, MetadataNode::KindText, "t", "t", "a\tb\nc\rd\r\ne\"f&g'h<i>j\x7fk\x01l\x1fm\xc3\xa9n", "c");
  const std::string xml = S(doc.GetXML(false));
  EXPECT_NE(xml.find("text=\"a&#x9;b&#xD;&#xA;c&#xD;&#xA;d&#xD;&#xA;e&quot;f&amp;g&apos;h&lt;i&gt;j&#x7F;k l m\xc3\xa9n\""),
            std::string::npos)
      << xml;
  Xmllint(xml);
  const std::string json = S(doc.GetJSON(false));
  EXPECT_EQ(Jq(json, ".menu[0].menu[0].text"),
            "\"a\\tb\\nc\\rd\\r\\ne\\\"f&g'h<i>j\\u007fk\\u0001l\\u001fm\xc3\xa9n\"\n");
}

TEST_F(FieldsPart, DisplaysOnly) {
  // A tree of records only: the root's start tag, a line feed and at once its end tag.
  DocumentNode records;
  MetadataNode* record = records.Append(AnsiStr("record"));
  ASSERT_NE(record, nullptr);
  MetadataNode* field = records.Append(AnsiStr("field"));
  field->Init(AnsiStr("ref"), AnsiStr("a"));
  field->Init(AnsiStr("text"), AnsiStr("x"));
  EXPECT_EQ(S(records.GetXML(true, true)), kDecl + "<f:fields xmlns:f=\"" + kNs + "\" catsources=\"\">\n</f:fields>\n");
  const std::string json = S(records.GetJSON(true));
  EXPECT_EQ(json, "{\"xmlns\":\"" + kNs + "\", \"catsources\":\"\", \"menu\":[\n]}");
  EXPECT_EQ(Jq(json, ".menu"), "[]\n");
  // Without displaysOnly the same tree has its record (whose "text" member is the display text,
  // empty for a field read from a part) and an empty menu.
  EXPECT_EQ(Jq(S(records.GetJSON(false)), "[.fields[0].global[0].ref, (.menu | length)]"), "[\"a\",0]\n");

  // The sample tree keeps its displays and loses its records.
  DocumentNode doc;
  FillSample(doc);
  const std::string xml = S(doc.GetXML(false, true));
  EXPECT_EQ(xml.find("record"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<f:display text=\"General\">\n<f:field ref=\"title\" text=\"Title\"/>\n"), std::string::npos);
  Xmllint(xml);
  const std::string menu = S(doc.GetJSON(true));
  EXPECT_EQ(menu.find("\"fields\""), std::string::npos) << menu;
  EXPECT_EQ(Jq(menu, ".menu | map(.text)"), "[\"General\",\"...\"]\n");
}

TEST_F(FieldsPart, InvalidUtf8IsWrittenWithReplacementCharacters) {
  DocumentNode doc;
  // Overlong forms, surrogates, code points beyond U+10FFFF and lone bytes alike.
  Add(doc, "bad", 0, MetadataNode::KindText, "ok\xC0\xAF", "ok\xC0\xAF", "l\xED\xA0\x80", "c\xF5\xF4\x90\x80\x80");
  const std::string json = S(doc.GetJSON(false));
  EXPECT_EQ(Jq(json, "[.fields[0].global[0].text, .menu[0].text, .menu[0].menu[0].text]"),
            "[\"ok\xEF\xBF\xBD\xEF\xBF\xBD\",\"c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"l\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"]\n");
}

TEST_F(FieldsPart, ReadBackGivesTheDisplaysAndTheValues) {
  // The road of a document: the part is written from values, read back by a reader that follows
  // the text (elements and attributes in document order, here through python's DOM), and turned
  // into the transport.
  DocumentNode doc(AnsiStr("src"));
  FillSample(doc);
  Add(doc, "n", 5, MetadataNode::KindText, "five", "five", "N", "General");
  const std::string xml = S(doc.GetXML(false));
  Put(Path("part.xml"), xml);
  const std::string listing = Shell(
      "python3 -c 'import sys, xml.dom.minidom as m\n"
      "def walk(e):\n"
      "  print(e.localName)\n"
      "  for i in range(e.attributes.length):\n"
      "    a = e.attributes.item(i)\n"
      "    if a.name != \"xmlns:f\": print(\"@\" + a.name + \"=\" + a.value.replace(\"\\n\", \"\\\\n\").replace(\"\\r\", \"\\\\r\"))\n"
      "  for c in e.childNodes:\n"
      "    if c.nodeType == 1: walk(c)\n"
      "walk(m.parse(sys.argv[1]).documentElement)' " +
      Path("part.xml"));
  DocumentNode back;
  MetadataNode* node = nullptr;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    std::string line = listing.substr(start, end - start);
    start = end + 1;
    if (line[0] != '@') {
      node = back.Append(AnsiStr(line.c_str()));
      continue;
    }
    ASSERT_NE(node, nullptr) << line;
    const size_t eq = line.find('=');
    std::string value = line.substr(eq + 1);
    for (size_t p; (p = value.find("\\r")) != std::string::npos;) value.replace(p, 2, "\r");
    for (size_t p; (p = value.find("\\n")) != std::string::npos;) value.replace(p, 2, "\n");
    node->Init(AnsiStr(line.substr(1, eq - 1).c_str()), AnsiStr(value.c_str()));
  }
  EXPECT_EQ(back.GetChildCount(), doc.GetChildCount());
  // The displays come back to the character.
  const std::string again = S(back.GetXML(false));
  const size_t displays = xml.find("<f:display");
  EXPECT_EQ(again.substr(again.find("<f:display"), xml.find("<f:record inx") - displays),
            xml.substr(displays, xml.find("<f:record inx") - displays));
  // The values: a text field's is its display text, typed ones their typed value.
  QivGuiBase::Array<QivGuiBase::Val> transport;
  back.CreateTransport(transport);
  std::string values;
  for (unsigned i = 0; i < transport.GetCount(); ++i) {
    QivGuiBase::KVMap entry = transport.Get(i).GetDic();
    values += S(entry.Get("ref").GetStr()) + "=" + S(entry.Get("text").GetStr()) + ";";
  }
  EXPECT_EQ(values, "title=Report;due=2024-03-01T00:00:00;state=0;n=five;");
}
