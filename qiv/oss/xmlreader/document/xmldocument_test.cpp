// The document class: loading, XPath with namespace mappings, node and attribute operations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/xmlreader/QivOssXml.h"

namespace QivOssXml {
namespace {

// Runs CXmlDocument and the nodes, lists and attributes it gives out against a small Word-like
// text, this constant, which the fixture parses and maps before each test. The tests reach nodes
// through XPath or navigation, change them, and check the result twice: through the node interface
// and in the serialised XML. Pointers received through out parameters are counted references and
// are released by hand, often while the document has already moved on to another tree. Many
// expected counts and strings follow from this text, so a change here has to be carried into the
// tests.
constexpr const char kWordDoc[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" xmlns:x=\"urn:x\">"
    "<w:body>"
    "<w:p w:rsidR=\"00A1\"><w:r><w:t xml:space=\"preserve\">Hallo </w:t></w:r><w:r><w:t>W\xC3\xA4lt</w:t></w:r></w:p>"
    "<w:p><w:fldSimple w:instr=\" DOCVARIABLE name \" plain=\"p\" x:instr=\"other\"/></w:p>"
    "<w:sectPr r:id=\"rId7\"/>"
    "</w:body></w:document>";

// GoogleTest builds a new fixture for each test, so changes one test makes to the tree or the
// mappings don't reach the next.
class Document : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, so tests can use doc_ without checking it. Only "w"
  // is mapped; the "r" and "x" the text declares are left unmapped, which XPathTable relies on.
  void SetUp() override {
    ASSERT_EQ(CXmlDocument::Create(XmlLibParserDefault, XmlLibEncodingUtf8, &doc_), S_OK);
    ASSERT_EQ(doc_->LoadFromStr(kWordDoc, XmlLibEncodingUtf8), S_OK);
    ASSERT_EQ(doc_->AddNamespace("w", kWordNamespace), S_OK);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when doc_ may still be null.
    if (doc_ != nullptr) doc_->Release();
  }
  // Gives -1 when the expression is refused and 0 when it is valid but matches nothing. It asserts
  // nothing itself, so callers can expect a refusal as a normal result.
  int Count(const char* xpath) {
    CXmlNodeList* list = nullptr;
    if (FAILED(doc_->SelectNodes(xpath, &list))) return -1;
    int count = -1;
    list->GetCount(count);
    list->Release();
    return count;
  }
  // The caller owns the returned node and must release it; it outlives the list, which is released
  // here. The checks are EXPECT because ASSERT can't be used in a function that returns a value.
  CXmlNode* First(const char* xpath) {
    CXmlNodeList* list = nullptr;
    EXPECT_EQ(doc_->SelectNodes(xpath, &list), S_OK) << xpath;
    if (list == nullptr) return nullptr;
    CXmlNode* node = nullptr;
    // An empty list has no index 0, so an expression without a match is reported as a failure here
    // and not only where the node is used.
    EXPECT_EQ(list->GetItem(0, &node), S_OK) << xpath;
    list->Release();
    return node;
  }
  static std::string Text(CXmlNode* node) {
    AnsiStr text;
    EXPECT_EQ(node->GetText(text), S_OK);
    // The std::string is built before the local AnsiStr is destroyed, so the result doesn't depend
    // on its buffer.
    return text.GetStr();
  }

  CXmlDocument* doc_ = nullptr;
};

TEST_F(Document, XPathTable) {
  struct Case {
    const char* xpath;
    int count;
  } cases[] = {
      {"//w:t", 2},
      {"/w:document/w:body/w:p", 2},
      {"//w:p[w:r]", 1},
      {"//w:fldSimple/@w:instr", 1},
      {"//w:t[@xml:space='preserve']", 1},
      {"//@*[local-name()='instr']", 2},                          // attributes by local name, any namespace
      {"//*[@*[local-name()='rsidR']]", 1},
      {"//w:fldSimple/@instr", 0},                               // a bare name in XPath means no namespace
      {"//*[namespace-uri()='urn:x' or @x:instr]", -1},           // x is not mapped
      {"//w:tbl", 0},          // nothing matches: an empty list
      {"//t", 0},              // no namespace: Word's elements are not found by bare names
      {"//x:any", -1},         // an unmapped prefix is no valid XPath here
      {"//w:p[", -1},          // nor is a broken expression
      {"//namespace::*", 0},   // namespace nodes are left out
  };
  // Prefixes are resolved through the mappings, not the document's own declarations: the text
  // declares x, yet "//x:any" gives -1. The prefix xml works without a mapping.
  // "//@*[local-name()='instr']" gives 2, for w:instr and x:instr on the same element.
  for (const Case& c : cases) EXPECT_EQ(Count(c.xpath), c.count) << c.xpath;

  // Mappings can be cleared and chosen anew, with any prefix.
  EXPECT_EQ(doc_->ClearNamespaces(), S_OK);
  // The document still declares w, but the fixture's mapping is gone, so the expression is refused
  // rather than matching nothing.
  EXPECT_EQ(Count("//w:t"), -1);
  EXPECT_EQ(doc_->AddNamespace("word", kWordNamespace), S_OK);
  EXPECT_EQ(Count("//word:t"), 2);
  // XPath 1.0 reads a bare name as having no namespace, so a mapping for the empty prefix could
  // never apply.
  EXPECT_EQ(doc_->AddNamespace("", "urn:x"), E_INVALIDARG);

  CXmlNodeList* list = nullptr;
  ASSERT_EQ(doc_->SelectNodes("//word:tbl", &list), S_OK);
  // A non-null start value, never dereferenced, lets the check below prove that a failing GetItem
  // sets the pointer to null.
  CXmlNode* node = reinterpret_cast<CXmlNode*>(1);
  EXPECT_EQ(list->GetItem(0, &node), E_INVALIDARG);
  EXPECT_EQ(node, nullptr);
  list->Release();
}

TEST_F(Document, AttributesByNameLocalNameAndNamespace) {
  CXmlNode* field = First("//w:fldSimple");
  ASSERT_NE(field, nullptr);
  struct Case {
    const char* name;
    HRESULT hr;
    const char* value;
  } cases[] = {
      {"w:instr", S_OK, " DOCVARIABLE name "},  // through the prefix in scope
      {"instr", S_OK, " DOCVARIABLE name "},    // a bare name finds Word's attribute of that local name
      {"plain", S_OK, "p"},                     // and first one without a namespace
      {"x:instr", S_OK, "other"},
      {"q:instr", S_FALSE, ""},                 // an unknown prefix
      {"missing", S_FALSE, ""},
  };
  for (const Case& c : cases) {
    // Starting from "x" shows that a lookup without a match empties the value instead of leaving
    // the old text in it.
    AnsiStr value("x");
    EXPECT_EQ(field->GetAttribute(c.name, value), c.hr) << c.name;
    EXPECT_STREQ(value.GetStr(), c.value) << c.name;
  }
  AnsiStr value;
  EXPECT_EQ(field->GetAttribute("instr", "x", "urn:x", value), S_OK);
  EXPECT_STREQ(value.GetStr(), "other");
  // Here x is found through the xmlns:x declaration on the root element; XPath would refuse the
  // same prefix, as it was never mapped.
  EXPECT_EQ(field->GetAttribute("instr", "x", "", value), S_OK);  // the prefix's namespace in scope
  EXPECT_STREQ(value.GetStr(), "other");
  EXPECT_EQ(field->GetAttribute("instr", nullptr, kWordNamespace, value), S_OK);
  EXPECT_STREQ(value.GetStr(), " DOCVARIABLE name ");
  // With neither prefix nor URI, the attribute without a namespace is taken.
  EXPECT_EQ(field->GetAttribute("plain", nullptr, nullptr, value), S_OK);
  EXPECT_STREQ(value.GetStr(), "p");

  CXmlAttributeList* attributes = nullptr;
  ASSERT_EQ(field->GetAttributes(&attributes), S_OK);
  int count = 0;
  EXPECT_EQ(attributes->GetCount(count), S_OK);
  ASSERT_EQ(count, 3);
  std::vector<std::string> seen;
  for (int i = 0; i < count; ++i) {
    CXmlAttribute* attribute = nullptr;
    ASSERT_EQ(attributes->GetItem(i, &attribute), S_OK);
    AnsiStr local, uri, text;
    attribute->GetLocalName(local);
    attribute->GetNamespaceUri(uri);
    attribute->GetValue(text);
    // The old value is recorded before SetValue below changes the first attribute, so the expected
    // list still holds " DOCVARIABLE name " at index 0.
    seen.push_back(std::string("{") + uri.GetStr() + "}" + local.GetStr() + "=" + text.GetStr());
    if (i == 0) {
      EXPECT_EQ(attribute->SetValue(" DOCVARIABLE a&b <c> "), S_OK);
    }
    attribute->Release();
  }
  CXmlAttribute* none = nullptr;
  EXPECT_EQ(attributes->GetItem(3, &none), E_INVALIDARG);
  attributes->Release();
  EXPECT_EQ(seen, (std::vector<std::string>{std::string("{") + kWordNamespace + "}instr= DOCVARIABLE name ",
                                            "{}plain=p", "{urn:x}instr=other"}));
  // Reading through the element, after attribute and list are released, shows that SetValue wrote
  // to the tree itself.
  EXPECT_EQ(field->GetAttribute("w:instr", value), S_OK);
  EXPECT_STREQ(value.GetStr(), " DOCVARIABLE a&b <c> ");
  AnsiStr xml;
  ASSERT_EQ(doc_->GetXml(xml), S_OK);
  EXPECT_NE(std::string(xml.GetStr()).find("w:instr=\" DOCVARIABLE a&amp;b &lt;c&gt; \""), std::string::npos);
  field->Release();
}

// The steps build on each other: the text set first, the paragraph removed and the elements
// appended are all checked in one serialised text, and the last load then needs those nodes still
// held.
TEST_F(Document, NavigationTextAndTreeChanges) {
  CXmlNode* root = nullptr;
  ASSERT_EQ(doc_->GetDocumentElement(&root), S_OK);
  AnsiStr name, uri;
  root->GetLocalName(name);
  root->GetNamespaceUri(uri);
  EXPECT_STREQ(name.GetStr(), "document");
  EXPECT_STREQ(uri.GetStr(), kWordNamespace);

  CXmlNode* body = nullptr;
  ASSERT_EQ(root->GetChildElement("body", kWordNamespace, &body), S_OK);
  CXmlNode* nothing = nullptr;
  // An empty URI asks for an element without a namespace, so w:body doesn't match despite its
  // local name.
  EXPECT_EQ(root->GetChildElement("body", "", &nothing), S_FALSE);
  EXPECT_EQ(nothing, nullptr);
  CXmlNode* paragraph = nullptr;
  ASSERT_EQ(body->GetFirstChild(&paragraph), S_OK);
  EXPECT_EQ(paragraph->GetKind(), XmlNodeElement);
  // Joined from two runs, "Hallo " and the word after it; the space at the end of the first is
  // kept.
  EXPECT_EQ(Text(paragraph), "Hallo W\xC3\xA4lt");
  CXmlNode* parent = nullptr;
  ASSERT_EQ(paragraph->GetParent(&parent), S_OK);
  parent->GetLocalName(name);
  EXPECT_STREQ(name.GetStr(), "body");
  parent->Release();

  // Selection relative to a node.
  CXmlNodeList* texts = nullptr;
  // The w prefix comes from the mapping the fixture added to the document; none was added on the
  // node.
  ASSERT_EQ(paragraph->SelectNodes("w:r/w:t", &texts), S_OK);
  int count = 0;
  texts->GetCount(count);
  EXPECT_EQ(count, 2);
  CXmlNode* second = nullptr;
  ASSERT_EQ(texts->GetItem(1, &second), S_OK);
  texts->Release();
  // The string is taken as plain text, not markup: <mehr> becomes no element, and the only
  // escaping is in the serialised XML.
  EXPECT_EQ(second->SetText("Welt & <mehr>"), S_OK);
  EXPECT_EQ(Text(paragraph), "Hallo Welt & <mehr>");
  CXmlNode* textNode = nullptr;
  ASSERT_EQ(second->GetFirstChild(&textNode), S_OK);
  EXPECT_EQ(textNode->GetKind(), XmlNodeText);
  textNode->Release();

  // Removing a child: the node stays usable while held, outside the tree.
  CXmlNode* next = nullptr;
  ASSERT_EQ(paragraph->GetNextSibling(&next), S_OK);
  CXmlNode* field = nullptr;
  ASSERT_EQ(next->GetFirstChild(&field), S_OK);
  EXPECT_EQ(paragraph->RemoveChild(field), E_INVALIDARG);  // not its child
  EXPECT_EQ(body->RemoveChild(next), S_OK);
  // The field was not removed itself; it left the tree together with its parent paragraph.
  EXPECT_EQ(Count("//w:fldSimple"), 0);
  AnsiStr value;
  EXPECT_EQ(field->GetAttribute("plain", value), S_OK);
  EXPECT_STREQ(value.GetStr(), "p");

  // Appending elements: the prefix in scope is used, a new one is declared.
  CXmlNode* added = nullptr;
  ASSERT_EQ(body->AppendChildElement("w:p", kWordNamespace, &added), S_OK);
  CXmlNode* custom = nullptr;
  ASSERT_EQ(added->AppendChildElement("c:item", "urn:c", &custom), S_OK);
  EXPECT_EQ(custom->SetText("neu"), S_OK);
  EXPECT_EQ(added->AppendChildElement("c:", "urn:c", &nothing), E_INVALIDARG);
  EXPECT_EQ(added->AppendChildElement("c:x", "", &nothing), E_INVALIDARG);
  AnsiStr xml;
  ASSERT_EQ(doc_->GetXml(xml), S_OK);
  std::string text = xml.GetStr();
  // The new paragraph follows sectPr because appending makes it the last child. It carries no
  // xmlns:w, as the root's declaration is in scope, while c is new and is declared on the item.
  EXPECT_NE(text.find("<w:sectPr r:id=\"rId7\"/><w:p><c:item xmlns:c=\"urn:c\">neu</c:item></w:p></w:body>"), std::string::npos) << text;
  EXPECT_NE(text.find("Welt &amp; &lt;mehr&gt;"), std::string::npos) << text;
  EXPECT_EQ(text.find("fldSimple"), std::string::npos);

  // A new load replaces the tree; the nodes of the old one stay valid while held.
  ASSERT_EQ(doc_->LoadFromStr("<other/>", XmlLibEncodingUtf8), S_OK);
  EXPECT_EQ(Text(paragraph), "Hallo Welt & <mehr>");
  for (CXmlNode* n : {root, body, paragraph, second, next, field, added, custom}) n->Release();
}

TEST_F(Document, AttributesAreSetAndAddedWithTheirNamespaces) {
  // Here w stands for urn:w, not Word's namespace.
  ASSERT_EQ(doc_->LoadFromStr("<w:t xmlns:w=\"urn:w\" w:a=\"1\"> x </w:t>", XmlLibEncodingUtf8), S_OK);
  CXmlNode* t = nullptr;
  ASSERT_EQ(doc_->GetDocumentElement(&t), S_OK);
  EXPECT_EQ(t->SetAttribute("xml:space", "http://www.w3.org/XML/1998/namespace", "preserve"), S_OK);
  EXPECT_EQ(t->SetAttribute("w:a", "urn:w", "2 & <3>"), S_OK);   // replaced, its text escaped
  EXPECT_EQ(t->SetAttribute("n:b", "urn:n", "new"), S_OK);        // declares its prefix
  EXPECT_EQ(t->SetAttribute("plain", nullptr, "p"), S_OK);
  EXPECT_EQ(t->SetAttribute("q:c", "", "x"), E_INVALIDARG);      // a prefix without namespace
  EXPECT_EQ(t->SetAttribute(":c", "urn:q", "x"), E_INVALIDARG);
  AnsiStr value;
  EXPECT_EQ(t->GetAttribute("a", "", "urn:w", value), S_OK);
  EXPECT_STREQ(value.GetStr(), "2 & <3>");
  EXPECT_EQ(t->GetAttribute("space", "", "http://www.w3.org/XML/1998/namespace", value), S_OK);
  EXPECT_STREQ(value.GetStr(), "preserve");
  CXmlNode* text = nullptr;
  ASSERT_EQ(t->GetFirstChild(&text), S_OK);
  EXPECT_EQ(text->SetAttribute("a", nullptr, "x"), E_INVALIDARG);  // not an element
  text->Release();
  AnsiStr xml;
  ASSERT_EQ(doc_->GetXml(xml), S_OK);
  const std::string written = xml.GetStr();
  EXPECT_NE(written.find("w:a=\"2 &amp; &lt;3&gt;\""), std::string::npos) << written;
  EXPECT_NE(written.find("xml:space=\"preserve\""), std::string::npos) << written;
  // The closing blank in the searched text requires something to follow the declaration inside the
  // tag.
  EXPECT_NE(written.find("xmlns:n=\"urn:n\" "), std::string::npos) << written;
  EXPECT_NE(written.find("n:b=\"new\""), std::string::npos) << written;
  // What is written reads back the same.
  ASSERT_EQ(doc_->LoadFromStr(written.c_str(), XmlLibEncodingUtf8), S_OK);
  // This node belongs to the tree before the reload. Its reference keeps it valid until now, and
  // it must be released before t is overwritten.
  t->Release();
  ASSERT_EQ(doc_->GetDocumentElement(&t), S_OK);
  EXPECT_EQ(t->GetAttribute("b", "", "urn:n", value), S_OK);
  EXPECT_STREQ(value.GetStr(), "new");
  t->Release();
}

// Each text breaks a different rule: crossed tags, no content, an unclosed element, no markup, a
// second root, an undeclared prefix.
TEST_F(Document, FailedLoadsKeepTheDocumentAndSayWhy) {
  for (const char* text : {"<a><b></a>", "", "<a>", "no xml", "<a/><b/>", "<p:a/>"}) {
    HRESULT hr = doc_->LoadFromStr(text, XmlLibEncodingUtf8);
    // The literal is too large for a signed 32-bit value and so is unsigned; the cast gives it the
    // type of hr.
    EXPECT_EQ(hr, static_cast<HRESULT>(0x8007AD9C)) << text;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(CXmlGetLastErrorText().GetStr()).rfind("QIVXML: ", 0), 0u) << text;
    // A count of 2 needs both the old tree and the w mapping to have survived the failed load.
    EXPECT_EQ(Count("//w:t"), 2) << text;
  }
  EXPECT_EQ(doc_->Load("/nonexistent/qiv/x.xml", true), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(doc_->LoadFromStr(nullptr, XmlLibEncodingUtf8), E_INVALIDARG);
  CXmlDocument* other = nullptr;
  EXPECT_EQ(CXmlDocument::Create(static_cast<_XmlLibParser>(1), XmlLibEncodingUtf8, &other), E_INVALIDARG);
  EXPECT_EQ(CXmlDocument::Create(XmlLibParserDefault, XmlLibEncodingUtf8, nullptr), E_POINTER);
}

TEST_F(Document, SaveAndLoadAFile) {
  // mkstemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char path[] = "/tmp/qiv-xmldoc-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(doc_->Save(path), S_OK);
  CXmlDocument* copy = nullptr;
  ASSERT_EQ(CXmlDocument::Create(XmlLibParserDefault, XmlLibEncodingAnsi, &copy), S_OK);
  ASSERT_EQ(copy->Load(path, true), S_OK);
  AnsiStr a, b;
  doc_->GetXml(a);
  copy->GetXml(b);
  // The two documents have different value encodings, but GetXml gives UTF-8 for both, so the
  // texts can be compared byte for byte.
  EXPECT_STREQ(a.GetStr(), b.GetStr());
  // The copy gives its texts in the ANSI code page.
  copy->AddNamespace("w", kWordNamespace);
  CXmlNodeList* list = nullptr;
  ASSERT_EQ(copy->SelectNodes("//w:t", &list), S_OK);
  CXmlNode* node = nullptr;
  ASSERT_EQ(list->GetItem(1, &node), S_OK);
  // One byte, E4, where the UTF-8 source has the pair C3 A4.
  EXPECT_EQ(Text(node), "W\xE4lt");
  node->Release();
  list->Release();

  // Without white space kept, text nodes of blanks alone are dropped.
  ASSERT_EQ(copy->LoadFromStr("<a>\n  <b/>\n</a>", XmlLibEncodingUtf8), S_OK);
  ASSERT_EQ(copy->Save(path), S_OK);
  ASSERT_EQ(copy->Load(path, false), S_OK);
  CXmlNode* root = nullptr;
  ASSERT_EQ(copy->GetDocumentElement(&root), S_OK);
  CXmlNode* first = nullptr;
  ASSERT_EQ(root->GetFirstChild(&first), S_OK);
  // With white space kept, the first child would be the text "\n  " in front of b.
  EXPECT_EQ(first->GetKind(), XmlNodeElement);
  first->Release();
  root->Release();
  copy->Release();
  unlink(path);
}

// Load has to open and read the file while the writable mapping still exists; the mapping is
// closed only after the checks.
TEST_F(Document, LoadsAFileThatIsMappedForWriting) {
  char path[] = "/tmp/qiv-xmldoc-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string text = "<a><b>mapped</b></a>";
  QivGuiBase::MemoryFile mapped;
  // The file gets exactly the text's 20 bytes, with no terminating zero, so Load can't depend on
  // finding one in the file.
  ASSERT_TRUE(mapped.Create(QivGuiBase::File(path), text.size()));
  memcpy(mapped.GetPtr(), text.data(), text.size());
  ASSERT_EQ(doc_->Load(path, true), S_OK);
  CXmlNodeList* list = nullptr;
  ASSERT_EQ(doc_->SelectNodes("/a/b", &list), S_OK);
  CXmlNode* node = nullptr;
  ASSERT_EQ(list->GetItem(0, &node), S_OK);
  EXPECT_EQ(Text(node), "mapped");
  node->Release();
  list->Release();
  EXPECT_TRUE(mapped.Close());
  unlink(path);
}


}  // namespace

}  // namespace QivOssXml
