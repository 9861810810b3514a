// The Word document stand-in over documents made by python3-docx: its custom XML objects, the call
// record, failures on request, and saving checked with unzip and python3-docx.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/office.h"
#include "platform/testing/shell.h"

using QivPlat::Office::WordDocumentStandIn;

namespace {

using QivTest::RunShell;

// A temporary directory that lives as long as the object. The tests declare it first, so by
// reverse destruction order it is removed after the document and everything else declared later in
// the same scope.
class Folder {
 public:
  Folder() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array.
    // A pointer to a string literal would not do.
    char pattern[] = "/tmp/wordstandin-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  // Joins text only and creates no file, which lets a test name a file that is meant to be
  // missing.
  std::string operator/(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A new document written by python3-docx with one paragraph.
std::string MakeDocument(const Folder& folder) {
  const std::string path = folder / "made.docx";
  // Starting at -1 means the check for 0 below can pass only if RunShell has stored a real exit
  // status.
  int status = -1;
  // The script stands in single quotes for the shell, so its Python strings use double quotes. The
  // path follows as an argument and is read from sys.argv[1], not pasted into the script.
  RunShell("/usr/bin/python3 -c 'import docx,sys; d=docx.Document(); d.add_paragraph(\"Hello\"); d.save(sys.argv[1])' " + path,
      &status);
  EXPECT_EQ(status, 0);
  return path;
}

// One late-bound call with positional arguments (first parameter first).
HRESULT Call(IDispatch* object, DISPID id, WORD flags, std::initializer_list<VARIANT> args, VARIANT* result,
             std::u16string* description = nullptr) {
  // Invoke takes its arguments last parameter first, so the list is turned round here and callers
  // can write them in reading order. The copies are bitwise: strings still belong to the caller
  // and are not cleared here.
  std::vector<VARIANT> reversed(args.begin(), args.end());
  std::reverse(reversed.begin(), reversed.end());
  // A property put has to name its new value with DISPID_PROPERTYPUT. The variable is declared at
  // this level so that it is still alive when Invoke reads it through the pointer set below.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  EXCEPINFO exception{};
  // Initialises without clearing, so whatever the result held before is dropped. A caller that
  // reuses one VARIANT has to clear it between calls if it may own a string or an object.
  VariantInit(result);
  // The locale 1024 is what the call-record test expects to find in the log, so the two have to
  // change together.
  const HRESULT hr = object->Invoke(id, IID_NULL, 1024, flags, &params, result, &exception, nullptr);
  // Copied before the strings are freed below. When the call gives no description, the caller's
  // string keeps its former content.
  if (description != nullptr && exception.bstrDescription != nullptr) description->assign(exception.bstrDescription);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrSource);
  return hr;
}

// Owns one BSTR for the length of a test. Calls are given v, which is a borrowed bitwise copy, so
// the Text has to outlive the call that uses it.
struct Text {
  explicit Text(const char16_t* text) {
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
  }
  ~Text() { VariantClear(&v); }
  VARIANT v;
};

// Holds no resource, so the value can be passed as a temporary and needs no VariantClear.
VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// Automation's way to say that an optional argument was left out while its position is kept: an
// error VARIANT carrying DISP_E_PARAMNOTFOUND. The call log shows such an argument as "missing".
VARIANT Missing() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

// Makes a call that should return an object and hands its reference to the caller, who has to
// Release it. A failed call, or a result that is not an object, gives nullptr. The expectation
// does not stop the test, so callers assert on the pointer before they go on.
IDispatch* Object(IDispatch* from, DISPID id, WORD flags, std::initializer_list<VARIANT> args = {}) {
  VARIANT r;
  const HRESULT hr = Call(from, id, flags, args, &r);
  EXPECT_EQ(hr, S_OK) << std::hex << id;
  if (hr < 0 || r.vt != VT_DISPATCH) return nullptr;
  return r.pdispVal;
}

// Reads a 32-bit property. A result of another type gives -1, which no count equals, so the
// mismatch shows up in the comparison that follows.
LONG Number(IDispatch* from, DISPID id) {
  VARIANT r;
  EXPECT_EQ(Call(from, id, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  return r.vt == VT_I4 ? r.lVal : -1;
}

// Copies the string out before the VARIANT that owns it is cleared. A null BSTR and a result that
// is not a string both give the empty string.
std::u16string String(IDispatch* from, DISPID id) {
  VARIANT r;
  EXPECT_EQ(Call(from, id, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  std::u16string out = r.vt == VT_BSTR && r.bstrVal != nullptr ? std::u16string(r.bstrVal) : u"";
  VariantClear(&r);
  return out;
}

// A number means something only together with the object it is sent to. 0x60030001 serves as
// kCount, kAttributes and kDocumentElement, and 0x60030009 is both kPartDelete and kNodeValue.
constexpr DISPID kParts = 521, kSelectByNamespace = 0x60030005, kCount = 0x60030001, kItem = 0, kAdd = 0x60030003;
constexpr DISPID kSelectNodes = 0x6003000C, kPartDelete = 0x60030009, kAttributes = 0x60030001;
constexpr DISPID kBaseName = 0x60030002, kNodeValue = 0x60030009, kNodeSelectSingle = 0x6003001D;
constexpr DISPID kAppendChild = 0x60030013, kNodeDelete = 0x60030015, kDocumentElement = 0x60030001;

// The second field's ref holds an apostrophe, which forces the query to use a double-quoted
// literal. The root has one real attribute besides its namespace declaration, and the attribute
// count of 1 below rests on that.
const char16_t kFields[] =
    u"<f:fields xmlns:f=\"urn:test:fields\" version=\"2\"><f:record><f:field ref=\"a\" text=\"one\"/>"
    u"<f:field ref=\"it's\" text=\"apostrophe\"/></f:record></f:fields>";

}  // namespace

// Follows one added part through its whole life: add it, change an attribute, append an element,
// delete a field, save, let outside tools open the package, then open it again here. Counts are
// taken relative to base, so the test does not depend on how many parts the template brings.
TEST(WordStandIn, PartsAddedAndChangedAreSavedIntoAPackageThatToolsOpen) {
  Folder folder;
  const std::string path = MakeDocument(folder);
  std::string error;
  auto word = WordDocumentStandIn::Open(path, error);
  ASSERT_NE(word, nullptr) << error;
  IDispatch* document = word->Document();
  IDispatch* parts = Object(document, kParts, DISPATCH_PROPERTYGET);
  ASSERT_NE(parts, nullptr);
  // python3-docx's template brings a part of its own (bibliography sources).
  const LONG base = Number(parts, kCount);
  Text xml(kFields);
  IDispatch* part = Object(parts, kAdd, DISPATCH_METHOD, {xml.v, Missing()});
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(Number(parts, kCount), base + 1) << "the document's collection follows Add";
  EXPECT_EQ(String(part, 0x60030003), u"urn:test:fields");

  // name() tests select by the qualified name; a double-quoted literal holds an apostrophe.
  Text query(u"/*[name()='f:fields']/*[name()='f:record']/*[name()='f:field' and @ref=\"it's\"]/@text");
  IDispatch* nodes = Object(part, kSelectNodes, DISPATCH_METHOD, {query.v});
  ASSERT_NE(nodes, nullptr);
  ASSERT_EQ(Number(nodes, kCount), 1);
  // Collections count from 1, so this is the single match that the assertion above has just
  // established.
  IDispatch* attribute = Object(nodes, kItem, DISPATCH_PROPERTYGET, {Long(1)});
  EXPECT_EQ(String(attribute, kBaseName), u"text");
  EXPECT_EQ(String(attribute, kNodeValue), u"apostrophe");
  // Holds the characters that XML has to escape in a double-quoted attribute. They come back
  // unchanged through the object, and the saved text further down must show them as entities.
  Text changed(u"<changed> & \"kept\"");
  VARIANT none;
  EXPECT_EQ(Call(attribute, kNodeValue, DISPATCH_PROPERTYPUT, {changed.v}, &none), S_OK);
  EXPECT_EQ(String(attribute, kNodeValue), u"<changed> & \"kept\"") << "stored as it is, not as markup";

  // A new child element with an attribute, and a field removed.
  IDispatch* root = Object(part, kDocumentElement, DISPATCH_PROPERTYGET);
  Text name(u"f:display");
  // The second and fourth arguments are left out. With 1 as the third, the call makes an element,
  // as the <f:display/> looked for in the saved text confirms.
  EXPECT_EQ(Call(root, kAppendChild, DISPATCH_METHOD, {name.v, Missing(), Long(1), Missing()}, &none), S_OK);
  Text first(u"*[name()='f:record']/*[name()='f:field' and @ref='a']");
  // The query has no leading slash, so it starts from the root element it is called on and its
  // first step matches the root's children.
  IDispatch* field = Object(root, kNodeSelectSingle, DISPATCH_METHOD, {first.v});
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(Call(field, kNodeDelete, DISPATCH_METHOD, {}, &none), S_OK);
  EXPECT_EQ(String(field, kBaseName), u"field") << "a deleted node's object stays usable";
  IDispatch* attributes = Object(root, kAttributes, DISPATCH_PROPERTYGET);
  EXPECT_EQ(Number(attributes, kCount), 1) << "the version; namespace declarations are not attributes";

  ASSERT_TRUE(word->Save(error)) << error;
  int status = -1;
  const std::string test = RunShell("unzip -t " + path, &status);
  EXPECT_EQ(status, 0) << test;
  // Each part contributes an item and an itemProps name, so n is twice the number of parts and n
  // // 2 is the number of the newest. With one template part and one added, n is 4 and the script
  // prints the relationships of item2 and the text of itemProps2.
  const std::string check = RunShell(
      "/usr/bin/python3 -c 'import docx,sys,zipfile; d=docx.Document(sys.argv[1]); print(d.paragraphs[0].text); "
      "z=zipfile.ZipFile(sys.argv[1]); n=len([n for n in z.namelist() if n.startswith(\"customXml/item\")]); "
      "print(n, z.read(\"customXml/_rels/item%d.xml.rels\" % (n // 2)).decode()); "
      "print(z.read(\"customXml/itemProps%d.xml\" % (n // 2)).decode())' " + path,
      &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_NE(check.find("Hello\n"), std::string::npos) << check;
  EXPECT_NE(check.find(std::to_string(2 * (base + 1)) + " "), std::string::npos) << "an item and its properties each" << check;
  EXPECT_NE(check.find("Target=\"itemProps" + std::to_string(base + 1) + ".xml\""), std::string::npos) << check;
  EXPECT_NE(check.find("ds:uri=\"urn:test:fields\""), std::string::npos) << check;

  // What was saved reads back as it was left.
  auto again = WordDocumentStandIn::Open(path, error);
  ASSERT_NE(again, nullptr) << error;
  const auto texts = again->PartTexts();
  ASSERT_EQ(texts.size(), static_cast<size_t>(base + 1));
  // The added part comes last because new parts follow those the package already had.
  const std::string& saved = texts.back();
  EXPECT_NE(saved.find("text=\"&lt;changed&gt; &amp; &quot;kept&quot;\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("<f:display/>"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("ref=\"a\""), std::string::npos) << saved;

  // Every pointer obtained through Object, and the document itself, carries a reference that the
  // test has to give back.
  for (IDispatch* o : {attributes, field, root, attribute, nodes, part, parts, document}) o->Release();
}

// Adds three parts, two of them in urn:one, deletes those two through a namespace selection, and
// then checks that the saved package lists neither. The part in urn:two has to survive, although
// it was added between the two.
TEST(WordStandIn, DeletedPartsLeaveThePackageWithoutTraces) {
  Folder folder;
  const std::string path = MakeDocument(folder);
  std::string error;
  // Declared outside the inner block because the checks on the saved package, after the document
  // object is gone, still need it.
  LONG base = 0;
  {
    auto word = WordDocumentStandIn::Open(path, error);
    ASSERT_NE(word, nullptr) << error;
    IDispatch* document = word->Document();
    IDispatch* parts = Object(document, kParts, DISPATCH_PROPERTYGET);
    base = Number(parts, kCount);
    Text a(u"<a xmlns=\"urn:one\"/>");
    Text b(u"<b xmlns=\"urn:two\"/>");
    Text c(u"<c xmlns=\"urn:one\"/>");
    for (VARIANT* xml : {&a.v, &b.v, &c.v}) {
      IDispatch* p = Object(parts, kAdd, DISPATCH_METHOD, {*xml});
      if (p != nullptr) p->Release();
    }
    Text ns(u"urn:one");
    IDispatch* matches = Object(parts, kSelectByNamespace, DISPATCH_METHOD, {ns.v});
    ASSERT_EQ(Number(matches, kCount), 2);
    // Counts down so that deleting item 2 cannot change what item 1 is. The loop therefore works
    // whether or not the collection drops deleted parts.
    for (LONG i = 2; i >= 1; --i) {
      IDispatch* p = Object(matches, kItem, DISPATCH_PROPERTYGET, {Long(i)});
      VARIANT none;
      EXPECT_EQ(Call(p, kPartDelete, DISPATCH_METHOD, {}, &none), S_OK);
      p->Release();
    }
    EXPECT_EQ(Number(parts, kCount), base + 1);
    ASSERT_TRUE(word->Save(error)) << error;
    for (IDispatch* o : {matches, parts, document}) o->Release();
  }
  int status = -1;
  // Prints two counts: mentions of /customXml/ in the content types, and customXml/item targets in
  // the main document's relationships. With one template part and one part left, the output is "2
  // 2".
  const std::string listing = RunShell(
      "/usr/bin/python3 -c 'import docx,sys,zipfile; docx.Document(sys.argv[1]); z=zipfile.ZipFile(sys.argv[1]); "
      "print(z.read(\"[Content_Types].xml\").decode().count(\"/customXml/\"), "
      "z.read(\"word/_rels/document.xml.rels\").decode().count(\"customXml/item\"))' " + path,
      &status);
  EXPECT_EQ(status, 0) << listing;
  const std::string left = std::to_string(base + 1);
  EXPECT_EQ(listing, left + " " + left + "\n") << "an item-properties override and a relationship for each part left";
  auto again = WordDocumentStandIn::Open(path, error);
  ASSERT_NE(again, nullptr) << error;
  ASSERT_EQ(again->PartTexts().size(), static_cast<size_t>(base + 1));
  // The last part left is the one in urn:two, which shows that the right two were deleted and not
  // just the right number.
  EXPECT_NE(again->PartTexts().back().find("<b xmlns=\"urn:two\"/>"), std::string::npos);
}

TEST(WordStandIn, CallsAreRecordedAndFailuresAnsweredAsAsked) {
  Folder folder;
  const std::string path = MakeDocument(folder);
  std::string error;
  auto word = WordDocumentStandIn::Open(path, error);
  ASSERT_NE(word, nullptr) << error;
  IDispatch* document = word->Document();
  IDispatch* parts = Object(document, kParts, DISPATCH_PROPERTYGET);
  const LONG base = Number(parts, kCount);
  // The count read just above was recorded too. Clearing the log here makes the refused count
  // below entry 0.
  word->ClearCalls();
  word->Fail("CustomXMLParts", kCount, E_ACCESSDENIED, u"Counting is refused.");
  word->Fail("CustomXMLPart", kItem, E_FAIL, nullptr);  // another object's member: not this one
  VARIANT r;
  std::u16string description;
  EXPECT_EQ(Call(parts, kCount, DISPATCH_PROPERTYGET, {}, &r, &description), E_ACCESSDENIED);
  EXPECT_EQ(description, u"Counting is refused.");
  // Call initialised the result and the refused member stored nothing in it, so it is still empty.
  EXPECT_EQ(r.vt, VT_EMPTY);
  Text ns(u"urn:x");
  IDispatch* matches = Object(parts, kSelectByNamespace, DISPATCH_METHOD, {ns.v});
  ASSERT_NE(matches, nullptr);
  // No part has the namespace urn:x, so the selection succeeds with an empty collection and index
  // 1 is already out of range.
  EXPECT_EQ(Call(matches, kItem, DISPATCH_PROPERTYGET, {Long(1)}, &r), DISP_E_BADINDEX);
  Text bad(u"<unclosed>");
  EXPECT_EQ(Call(parts, kAdd, DISPATCH_METHOD, {bad.v, Missing()}, &r), E_INVALIDARG);
  // Needed before the next line, since the count would otherwise still be refused. Clearing the
  // failures leaves the log as it is, and the five entries below depend on that.
  word->ClearFailures();
  EXPECT_EQ(Number(parts, kCount), base) << "nothing was added";

  const auto& calls = word->Calls();
  // Refused count, select by namespace, item, add, and the last count. Calls that failed are in
  // the log like those that succeeded.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].object, "CustomXMLParts");
  EXPECT_EQ(calls[0].dispid, kCount);
  EXPECT_EQ(calls[0].flags, DISPATCH_PROPERTYGET);
  EXPECT_EQ(calls[0].locale, 1024u);
  EXPECT_EQ(calls[1].object, "CustomXMLParts");
  EXPECT_EQ(calls[1].arguments, std::vector<std::string>{"text:urn:x"});
  EXPECT_EQ(calls[2].object, "CustomXMLParts");
  EXPECT_EQ(calls[2].arguments, std::vector<std::string>{"long:1"});
  // Arguments are logged first parameter first, although Invoke receives them in reverse.
  EXPECT_EQ(calls[3].arguments, (std::vector<std::string>{"text:<unclosed>", "missing"}));
  for (IDispatch* o : {matches, parts, document}) o->Release();
}

// Two ways Open has to answer nullptr: a file that exists but is no zip archive, and a file that
// does not exist. The first must also explain itself in error.
TEST(WordStandIn, FilesThatAreNoPackageAreRefused) {
  Folder folder;
  const std::string path = folder / "plain.docx";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Open reads the file.
  std::ofstream(path) << "not a zip";
  std::string error;
  EXPECT_EQ(WordDocumentStandIn::Open(path, error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(WordDocumentStandIn::Open(folder / "missing.docx", error), nullptr);
}

namespace {

// An automation Boolean is true as VARIANT_TRUE, which is -1 and not 1. That is why the tests
// compare boolVal with 0 when they read one back.
VARIANT Bool(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// Sets a property and returns only the HRESULT. The value stays the caller's, which matters for
// strings held by a Text.
HRESULT Put(IDispatch* object, DISPID id, VARIANT value) {
  VARIANT r;
  const HRESULT hr = Call(object, id, DISPATCH_PROPERTYPUT, {value}, &r);
  VariantClear(&r);
  return hr;
}

// The sdtPr of the document's only control, as saved.
std::string Properties(const WordDocumentStandIn& word) {
  const std::string xml = word.MainDocumentText();
  const size_t start = xml.find("<w:sdtPr>");
  const size_t end = xml.find("</w:sdtPr>");
  // The closing tag </w:sdtPr> is 10 characters long, and adding that keeps it in the excerpt. If
  // either tag is missing, the result is the empty string, in which no expected element is found.
  return start == std::string::npos || end == std::string::npos ? std::string() : xml.substr(start, end - start + 10);
}

}  // namespace

// Drives a single content control through its types, its content lock, its tag, title and colour
// and its list entries, reading the XML after the steps. It then saves and finds the control again
// by its tag.
TEST(WordStandIn, ContentControlsAreKeptAsWordprocessingML) {
  Folder folder;
  const std::string path = MakeDocument(folder);
  std::string error;
  auto word = WordDocumentStandIn::Open(path, error);
  ASSERT_NE(word, nullptr) << error;
  IDispatch* document = word->Document();
  IDispatch* controls = Object(document, 508, DISPATCH_PROPERTYGET);
  ASSERT_NE(controls, nullptr);
  IDispatch* control = Object(controls, 1, DISPATCH_METHOD, {Long(1)});
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(Number(controls, 103), 1);

  // Each type is one element of the properties; switching drops the old one.
  const struct {
    LONG type;
    const char* element;
  } types[] = {{4, "<w:dropDownList/>"}, {6, "<w:date>"}, {8, "<w14:checkbox>"}, {3, "<w:comboBox/>"},
               {1, "<w:text/>"}, {0, ""}};
  for (const auto& t : types) {
    SCOPED_TRACE(t.type);
    ASSERT_EQ(Put(control, 5, Long(t.type)), S_OK);
    EXPECT_EQ(Number(control, 5), t.type);
    const std::string pr = Properties(*word);
    // Type 0 has no element of its own, so for it only the absence of the others is checked.
    if (*t.element != 0) {
      EXPECT_NE(pr.find(t.element), std::string::npos) << pr;
    }
    // The element's own name is skipped with strstr. For type 4, "<w:dropDownList/>" contains
    // "dropDownList", so the other four must be absent, including the one left by the type before.
    for (const char* other : {"dropDownList", "w:date", "checkbox", "comboBox", "<w:text"}) {
      if (strstr(t.element, other) == nullptr) {
        EXPECT_EQ(pr.find(other), std::string::npos) << other << " in " << pr;
      }
    }
  }
  EXPECT_EQ(Put(control, 5, Long(2)), E_INVALIDARG) << "pictures are not made here";

  // Locking the contents and unlocking them again.
  for (const bool contents : {true, false}) {
    SCOPED_TRACE(contents);
    ASSERT_EQ(Put(control, 3, Bool(contents)), S_OK);
    const std::string pr = Properties(*word);
    // Comparing the search result with the flag checks both rounds in one line: the lock element
    // must be there after locking and gone after unlocking.
    EXPECT_EQ(pr.find("<w:lock w:val=\"contentLocked\"/>") != std::string::npos, contents) << pr;
    VARIANT r;
    ASSERT_EQ(Call(control, 3, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.boolVal != 0, contents);
  }

  // Tag, title and colour in their elements, in schema order; the list entries of a drop-down.
  ASSERT_EQ(Put(control, 5, Long(4)), S_OK);
  Text tag(u"ref-1");
  Text title(u"Label [3]");
  ASSERT_EQ(Put(control, 27, tag.v), S_OK);
  ASSERT_EQ(Put(control, 12, title.v), S_OK);
  // 12155392 is 0xB97A00, with blue in the high byte and red in the low one. The XML writes red
  // first, hence the 007AB9 expected below.
  ASSERT_EQ(Put(control, 31, Long(12155392)), S_OK);
  EXPECT_EQ(String(control, 12), u"Label [3]");
  IDispatch* entries = Object(control, 9, DISPATCH_PROPERTYGET);
  ASSERT_NE(entries, nullptr);
  Text one(u"One");
  Text value(u"1");
  VARIANT r;
  ASSERT_EQ(Call(entries, 106, DISPATCH_METHOD, {one.v, value.v, Missing()}, &r), S_OK);
  VariantClear(&r);
  // The same display name and value a second time. The count of 1 on the next line shows that the
  // refused entry left nothing behind.
  EXPECT_EQ(Call(entries, 106, DISPATCH_METHOD, {one.v, value.v}, &r), E_INVALIDARG) << "display names are unique";
  EXPECT_EQ(Number(entries, 103), 1);
  const std::string pr = Properties(*word);
  const size_t alias = pr.find("<w:alias w:val=\"Label [3]\"/>");
  const size_t tagAt = pr.find("<w:tag w:val=\"ref-1\"/>");
  const size_t id = pr.find("<w:id ");
  const size_t list = pr.find("<w:dropDownList><w:listItem w:displayText=\"One\" w:value=\"1\"/></w:dropDownList>");
  const size_t color = pr.find("<w15:color w:val=\"007AB9\"/>");
  ASSERT_NE(alias, std::string::npos) << pr;
  EXPECT_LT(alias, tagAt);
  EXPECT_LT(tagAt, id);
  EXPECT_LT(id, list);
  EXPECT_LT(list, color);

  // What is saved opens again with the same control.
  ASSERT_TRUE(word->Save(error)) << error;
  auto again = WordDocumentStandIn::Open(path, error);
  ASSERT_NE(again, nullptr) << error;
  IDispatch* document2 = again->Document();
  IDispatch* byTag = Object(document2, 562, DISPATCH_METHOD, {tag.v});
  ASSERT_NE(byTag, nullptr);
  EXPECT_EQ(Number(byTag, 103), 1);
  byTag->Release();
  document2->Release();
  entries->Release();
  control->Release();
  controls->Release();
  document->Release();
}

namespace {

VARIANT Flag(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// Adds a string and a Boolean property, then checks the saved part with outside tools and by
// opening the file again. A second save makes sure that the part is replaced and not duplicated.
TEST(WordStandIn, CustomPropertiesAreSavedIntoTheirPartAndReadBack) {
  Folder folder;
  const std::string path = MakeDocument(folder);
  std::string error;
  auto word = WordDocumentStandIn::Open(path, error);
  ASSERT_NE(word, nullptr) << error;
  IDispatch* document = word->Document();
  IDispatch* properties = Object(document, 2, DISPATCH_PROPERTYGET);
  ASSERT_NE(properties, nullptr);
  VARIANT r;
  Text name(u"Project");
  Text value(u"A & <B>");
  EXPECT_EQ(Call(properties, 5, DISPATCH_METHOD, {name.v, Flag(false), Long(4), value.v, Missing()}, &r), S_OK);
  VariantClear(&r);
  Text flagName(u"Done");
  EXPECT_EQ(Call(properties, 5, DISPATCH_METHOD, {flagName.v, Flag(false), Long(2), Flag(true), Missing()}, &r), S_OK);
  VariantClear(&r);
  // Names are unique without regard to case.
  Text again(u"PROJECT");
  EXPECT_NE(Call(properties, 5, DISPATCH_METHOD, {again.v, Flag(false), Long(4), value.v, Missing()}, &r), S_OK);
  VariantClear(&r);
  EXPECT_EQ(Number(properties, 4), 2);
  properties->Release();
  document->Release();
  ASSERT_TRUE(word->Save(error)) << error;

  int status = -1;
  const std::string custom = RunShell("unzip -p " + path + " docProps/custom.xml", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(custom.find("<vt:lpwstr>A &amp; &lt;B&gt;</vt:lpwstr>"), std::string::npos) << custom;
  // xmllint with --noout prints nothing for well-formed input. Joining its error output to the
  // result means that a complaint makes the comparison fail.
  EXPECT_EQ(RunShell("unzip -p " + path + " docProps/custom.xml | xmllint --noout - 2>&1"), "");
  // unzip reads brackets as a pattern: the name is escaped.
  EXPECT_NE(RunShell("unzip -p " + path + " '\\[Content_Types].xml'").find("/docProps/custom.xml"), std::string::npos);
  EXPECT_NE(RunShell("unzip -p " + path + " _rels/.rels").find("relationships/custom-properties"), std::string::npos);
  // python3-docx still opens the package.
  RunShell("/usr/bin/python3 -c 'import docx,sys; docx.Document(sys.argv[1])' " + path, &status);
  EXPECT_EQ(status, 0);

  auto reread = WordDocumentStandIn::Open(path, error);
  ASSERT_NE(reread, nullptr) << error;
  EXPECT_EQ(reread->Properties(), (std::vector<std::string>{"Project type 4 A & <B>", "Done type 2 true"}));
  // Saved again, the part is written once, not added beside the one read.
  ASSERT_TRUE(reread->Save(error)) << error;
  EXPECT_EQ(RunShell("unzip -l " + path + " | grep -c 'docProps/custom.xml'"), "1\n");
  // grep -o prints each match on a line of its own, so wc counts the relationships even when the
  // whole XML stands on one line.
  EXPECT_EQ(RunShell("unzip -p " + path + " _rels/.rels | grep -o 'custom-properties\"' | wc -l"), "1\n");
}

}  // namespace
