// The scanners and extenders over texts, fixture packages written by pandoc and LibreOffice and
// hand-made parts: what they collect, what they write (checked by xmllint and xmlstarlet), and the
// trace lines of what they leave out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qiv/oss/zip/testing/packagetests.h"

using namespace QivOssZip;

namespace {

// Tests build their inputs and golden texts from these constants. A changed byte in one would make
// the handlers skip the elements, since a relationship or type entry of another namespace is
// passed over without an error.
constexpr char kRelsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kTypesNs[] = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr char kManifestNs[] = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
// The extenders' output has no XML declaration, so ExpectWellFormed puts this one in front before
// the text goes to a file.
constexpr char kDeclaration[] = "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>";

// The trace handler is a plain function without a context argument, so the kept lines live in a
// global. It grows during a test and starts empty in the next one, because SetUp clears it.
std::vector<std::string> g_lines;
bool KeepLine(const char* line) {
  g_lines.emplace_back(line);
  return true;
}

// Counts lines, not occurrences: a line that holds the needle twice adds 1. The comparison gives 0
// or 1, which is what gets added.
size_t LinesWith(const std::string& needle) {
  size_t n = 0;
  for (const std::string& line : g_lines) n += line.find(needle) != std::string::npos;
  return n;
}

// The values of one property in document order. A name that is absent gives an empty vector, so a
// test for "not recorded" just checks empty(). List positions start at 1, and the walk then
// follows the next pointers.
std::vector<std::string> Values(const DocProperties& properties, const char* name) {
  std::vector<std::string> out;
  auto* node = properties.Find(AnsiStr(name));
  if (node == nullptr) return out;
  for (auto* v = node->value.Get(1); v != nullptr; v = v->next) out.emplace_back(v->value.GetStr());
  return out;
}

// The reader may hand over one text in several pieces, each stored as its own value. Joining them
// gives a result that does not depend on where the text was split.
std::string Joined(const std::vector<std::string>& values) {
  std::string all;
  for (const std::string& v : values) all += v;
  return all;
}

// The caller owns the returned store and must delete it; the tests wrap it in a unique_ptr. The
// order of the texts matters, because the content type extender pairs names and types by position.
Store<AnsiStr>* StoreOf(std::initializer_list<const char*> texts) {
  auto* store = new Store<AnsiStr>;
  for (const char* t : texts) store->Append(AnsiStr(t));
  return store;
}

// Sends the trace lines of a test into g_lines, on top of the file helpers of the base. A test
// that counts lines sees the total since SetUp, so counts from an earlier part of the same test
// are still included later on.
class DocHandlerTest : public QivTest::PackageFiles {
 protected:
  void SetUp() override {
    PackageFiles::SetUp();
    // Cleared before the handler is installed, so the first line kept belongs to this test.
    g_lines.clear();
    QivGuiTrace::TraceSetStrHandler(KeepLine);
  }
  void TearDown() override {
    // The handler is a global setting and would outlive the test. It is taken off before the base
    // tears down, so nothing traced from there on reaches g_lines.
    QivGuiTrace::TraceSetStrHandler(nullptr);
    PackageFiles::TearDown();
  }

  // Puts the given elements into a root, lets the extender add one relationship and returns the id
  // it chose. The search runs from the end because the new element is written last, just before
  // the root's end tag. The marker ends in a space and "Id", so the root element "Relationships"
  // cannot match it. Without a match the result is "(none)", which equals no expected id.
  std::string NewRelationshipId(const std::string& relationships) {
    auto* extender = new DocRelationExtender(AnsiStr("urn:t"), AnsiStr("x.xml"));
    Parse(extender, std::string("<Relationships xmlns=\"") + kRelsNs + "\">" + relationships + "</Relationships>");
    // The output belongs to the extender, and Release destroys it with its last reference. The
    // text is therefore copied first.
    const std::string out = extender->GetOutput().GetStr();
    extender->Release();
    const std::string marker = "<Relationship Id=\"";
    const size_t at = out.rfind(marker);
    if (at == std::string::npos) return "(none)";
    // The length is the closing quote's position minus the start of the id. With the marker of 18
    // characters at 100, the id starts at 118; a quote at 122 gives 122 - 100 - 18 = 4 characters,
    // as in "rId1".
    return out.substr(at + marker.size(), out.find('"', at + marker.size()) - at - marker.size());
  }

  // The text as a file of the test, with the declaration in front, checked by xmllint.
  void ExpectWellFormed(const std::string& text) {
    // The file stays in place after the check, and the golden text test reads it again with
    // xmlstarlet. A further call overwrites it.
    Put(Path("out.xml"), kDeclaration + text);
    Shell("xmllint --noout " + Path("out.xml"));
  }
};

// Follows the reference count through its whole life: 1 from the constructor, one more for each
// successful query and for AddRef, and none for a failed query. The object must survive until the
// release that brings the count to 0.
TEST_F(DocHandlerTest, TheBaseAnswersItsInterfacesCountsReferencesAndTracesProblems) {
  // The destructor writes to a flag outside the object, since the object itself may not be read
  // once it is gone. Release deletes through the base class, so this also depends on the base's
  // virtual destructor.
  struct Counted : DocContentHandler {
    explicit Counted(bool* gone) : gone_(gone) {}
    ~Counted() override { *gone_ = true; }
    bool* gone_;
  };
  bool gone = false;
  auto* handler = new Counted(&gone);
  EXPECT_EQ(handler->GetRefCount(), 1u);
  // A value other than null, so that the check below shows the failed query really cleared the
  // pointer. Starting from null would prove nothing.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(handler->QueryInterface(QivOssXml::IID_IQIVSaxAttributes, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(handler->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  ASSERT_EQ(handler->QueryInterface(QivOssXml::IID_IQIVSaxContentHandler, &out), S_OK);
  EXPECT_EQ(out, static_cast<QivOssXml::IQIVSaxContentHandler*>(handler));
  ASSERT_EQ(handler->QueryInterface(IID_IUnknown, &out), S_OK);
  // 1 at the start, 2 for the two successful queries and 1 for this call make 4. A higher number
  // would mean that one of the failed queries had kept a reference.
  EXPECT_EQ(handler->AddRef(), 4u);

  QivOssXml::_XmlLibEncoding encoding = QivOssXml::XmlLibEncodingUtf8;
  // ANSI differs both from the handler's default and from the start value of the local variable.
  // Reading it back therefore proves that the setter stored it and the getter wrote it.
  EXPECT_EQ(handler->SetValueEncoding(QivOssXml::XmlLibEncodingAnsi), S_OK);
  EXPECT_EQ(handler->GetValueEncoding(encoding), S_OK);
  EXPECT_EQ(encoding, QivOssXml::XmlLibEncodingAnsi);
  // Errors are traced and never stop the parse.
  EXPECT_EQ(handler->Error(3, 7, AnsiStr("bad tag"), E_FAIL), S_OK);
  // The failure code passed in does not come back: the handler answers S_OK even to a fatal error,
  // and the code does not show in the expected trace line.
  EXPECT_EQ(handler->FatalError(4, 1, AnsiStr("broken"), E_FAIL), S_OK);
  EXPECT_EQ(handler->IgnorableWarning(5, 2, AnsiStr("odd"), S_OK), S_OK);
  EXPECT_EQ(LinesWith("DocContentHandler::Error [bad tag] at 3/7."), 1u);
  EXPECT_EQ(LinesWith("DocContentHandler::FatalError [broken] at 4/1."), 1u);
  EXPECT_EQ(LinesWith("DocContentHandler::IgnorableWarning [odd] at 5/2."), 1u);

  // Takes the count from 4 to 1. The handler must still be alive here, and the next release
  // destroys it.
  for (int i = 0; i < 3; ++i) handler->Release();
  EXPECT_FALSE(gone);
  EXPECT_EQ(handler->Release(), 0u);
  EXPECT_TRUE(gone);
}

// Of the six elements only rId1 and rId6 are kept. rId2 lacks its target and the third has an
// empty id, which counts as missing, so both are traced. The prefixed element is of another
// namespace and "Relation" is another name, so both are passed over silently.
TEST_F(DocHandlerTest, TheCollectorKeepsCompleteRelationshipsOfItsNamespaceAndTracesTheRest) {
  PtrStore<DocTarget> targets;
  auto* collector = new DocRelationCollector(&targets);
  Parse(collector, std::string("<Relationships xmlns=\"") + kRelsNs + "\" xmlns:x=\"urn:x\">"
                   "<Relationship Id=\"rId1\" Type=\"urn:a\" Target=\"a.xml\" TargetMode=\"External\"/>"
                   "<Relationship Id=\"rId2\" Type=\"urn:b\"/>"
                   "<Relationship Id=\"\" Type=\"urn:c\" Target=\"c.xml\"/>"
                   "<x:Relationship Id=\"rId4\" Type=\"urn:d\" Target=\"d.xml\"/>"
                   "<Relation Id=\"rId5\" Type=\"urn:e\" Target=\"e.xml\"/>"
                   "<Relationship Id=\"rId6\" Type=\"urn:f\" Target=\"f.xml\" x:Target=\"later.xml\"/>"
                   "</Relationships>");
  // The collected targets live in the test's list, not in the collector, so they can be read after
  // it is gone.
  collector->Release();
  // Stops the test when the count is wrong, because the lines below dereference the first and
  // second entries.
  ASSERT_EQ(targets.GetCount(), 2u);
  const DocTarget* first = targets.GetValue(1);
  const DocTarget* second = targets.GetValue(2);
  EXPECT_STREQ(first->GetWritten().GetText().GetStr(), "a.xml");
  EXPECT_STREQ(first->GetType().GetStr(), "urn:a");
  EXPECT_STREQ(first->GetId().GetStr(), "rId1");
  // Attributes count by their local names: a later one replaces an earlier one.
  EXPECT_STREQ(second->GetWritten().GetText().GetStr(), "later.xml");
  EXPECT_EQ(LinesWith("DocRelationCollector::StartElement: ignoring target [], type=[urn:b], id=[rId2]"), 1u);
  EXPECT_EQ(LinesWith("DocRelationCollector::StartElement: ignoring target [c.xml], type=[urn:c], id=[]"), 1u);
  // The two lines checked above are the only ones, which shows that elements of another name or
  // namespace leave no trace.
  EXPECT_EQ(LinesWith("ignoring target"), 2u);
  // The list holds bare pointers, and its owner must free the objects. Deleting the value leaves
  // the list node intact, so reading next afterwards is valid.
  for (auto* n = targets.Get(1); n != nullptr; n = n->next) delete n->value;

  // Without a list everything is ignored.
  auto* idle = new DocRelationCollector(nullptr);
  // This relationship has no Target and would be traced if there were a list. The count staying at
  // 2 shows that a collector without a list does not even check it.
  Parse(idle, std::string("<Relationships xmlns=\"") + kRelsNs + "\"><Relationship Id=\"r\" Type=\"t\"/></Relationships>");
  idle->Release();
  EXPECT_EQ(LinesWith("ignoring target"), 2u);
}

// The first case writes part of the signature type in capitals and still counts, so the type is
// compared without regard to case, unlike element names. The Default carries the very same type
// and does not count.
TEST_F(DocHandlerTest, TheContentTypeScannerCountsSignatureOverridesInsideTypesOnly) {
  struct Case {
    const char* body;
    bool isSigned;
  } cases[] = {
      {"<Override PartName=\"/_xmlsignatures/sig1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-package.digital-signature-XMLSIGNATURE+xml\"/>",
       true},
      {"<Default Extension=\"sigs\" "
       "ContentType=\"application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml\"/>",
       false},
      {"<Override PartName=\"/a.xml\" ContentType=\"application/xml\"/>", false},
  };
  for (const Case& c : cases) {
    auto* scanner = new DocContentTypeScanner;
    Parse(scanner, std::string("<Types xmlns=\"") + kTypesNs + "\">" + c.body + "</Types>");
    EXPECT_EQ(scanner->IsSigned(), c.isSigned) << c.body;
    scanner->Release();
  }
  // An Override after the end of Types, or of another namespace, is not looked at.
  auto* outside = new DocContentTypeScanner;
  // The empty Types element ends before the Override starts. The Override declares the right
  // namespace itself, because the root has none to inherit, so its position alone keeps it from
  // counting.
  Parse(outside, std::string("<r><Types xmlns=\"") + kTypesNs + "\"/><Override xmlns=\"" + kTypesNs +
                     "\" ContentType=\"application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml\"/>"
                     "</r>");
  EXPECT_FALSE(outside->IsSigned());
  outside->Release();
}

TEST_F(DocHandlerTest, ManifestsOfPandocAndLibreOfficeGiveTheTextMediaTypeForTheRoot) {
  for (const char* fixture : {"pandoc.odt", "libreoffice.odt"}) {
    // The scanner keeps the first matching entry, so each fixture needs its own; a shared one
    // would go on showing the result of the first file.
    auto* scanner = new DocManifestScanner(AnsiStr("/"));
    EXPECT_TRUE(Scan(QivGuiBase::File(Fixture(fixture).c_str()), "META-INF/manifest.xml", scanner)) << fixture;
    EXPECT_STREQ(scanner->GetMediaType().GetStr(), "application/vnd.oasis.opendocument.text") << fixture;
    EXPECT_STREQ(scanner->GetFullPath().GetStr(), "/") << fixture;
    EXPECT_FALSE(scanner->IsEncrypted()) << fixture;
    scanner->Release();
  }
  auto* part = new DocManifestScanner(AnsiStr("content.xml"));
  // The part is asked for in other letter case than the package stores it, and is still found. The
  // path of the entry is a separate string, given to the scanner.
  EXPECT_TRUE(Scan(QivGuiBase::File(Fixture("pandoc.odt").c_str()), "meta-inf/MANIFEST.xml", part));
  EXPECT_STREQ(part->GetMediaType().GetStr(), "application/xml");
  part->Release();
  auto* spreadsheet = new DocManifestScanner(AnsiStr("/"));
  EXPECT_TRUE(Scan(QivGuiBase::File(Fixture("libreoffice.ods").c_str()), "META-INF/manifest.xml", spreadsheet));
  EXPECT_STREQ(spreadsheet->GetMediaType().GetStr(), "application/vnd.oasis.opendocument.spreadsheet");
  spreadsheet->Release();
}

TEST_F(DocHandlerTest, TheManifestScannerKeepsTheFirstEntryAndCountsEncryptionInsideTheManifestOnly) {
  // All cases look for the entry "/". An empty media type means that no entry matched. The
  // encryption flag does not depend on the wanted path: in the fourth case the encrypted entry is
  // content.xml, so the flag is set while the media type stays empty.
  struct Case {
    const char* text;
    const char* mediaType;
    bool encrypted;
  } cases[] = {
      // The first entry of the path is kept; either manifest namespace counts.
      {"<m:manifest xmlns:m=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
       "<m:file-entry m:full-path=\"/\" m:media-type=\"first\"/><m:file-entry m:full-path=\"/\" m:media-type=\"second\"/>"
       "</m:manifest>",
       "first", false},
      {"<manifest:manifest xmlns:manifest=\"http://openoffice.org/2001/manifest\">"
       "<manifest:file-entry manifest:media-type=\"application/vnd.sun.xml.writer\" manifest:full-path=\"/\"/>"
       "</manifest:manifest>",
       "application/vnd.sun.xml.writer", false},
      // An entry outside the manifest element does not count.
      {"<r xmlns:m=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"><m:file-entry m:full-path=\"/\" "
       "m:media-type=\"loose\"/><m:manifest/></r>",
       "", false},
      // Encryption data of any namespace inside an entry of the manifest marks it encrypted ...
      {"<m:manifest xmlns:m=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"><m:file-entry "
       "m:full-path=\"content.xml\"><m:encryption-data/></m:file-entry></m:manifest>",
       "", true},
      // ... outside the manifest element it does not.
      {"<r xmlns:m=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"><m:manifest/>"
       "<m:encryption-data/><encryption-data/></r>",
       "", false},
  };
  for (const Case& c : cases) {
    auto* scanner = new DocManifestScanner(AnsiStr("/"));
    Parse(scanner, c.text);
    EXPECT_STREQ(scanner->GetMediaType().GetStr(), c.mediaType) << c.text;
    EXPECT_EQ(scanner->IsEncrypted(), c.encrypted) << c.text;
    scanner->Release();
  }
}

TEST_F(DocHandlerTest, OfficeOpenXmlPropertiesLeaveOutTheDates) {
  const QivGuiBase::File docx(Fixture("pandoc.docx").c_str());
  // One scanner reads both parts, so the extended and the core properties end up in one map.
  // "Application" comes from the first part and "title" from the second.
  auto* scanner = new DocExtPropertiesScanner(true);
  EXPECT_TRUE(Scan(docx, "docProps/app.xml", scanner));
  EXPECT_TRUE(Scan(docx, "docProps/core.xml", scanner));
  const DocProperties& properties = scanner->GetProperties();
  EXPECT_EQ(Values(properties, "title"), (std::vector<std::string>{"Report"}));
  EXPECT_EQ(Values(properties, "Application"), (std::vector<std::string>{"Microsoft Word 12.0.0"}));
  EXPECT_EQ(Values(properties, "Pages"), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(Values(properties, "created").empty());
  EXPECT_TRUE(Values(properties, "modified").empty());
  EXPECT_TRUE(Values(properties, "creator").empty());  // an empty element gives no value
  // Sorted in byte order: upper-case names before lower-case ones.
  std::vector<std::string> names;
  // The map is walked in its own order and the names are compared as std::string, which also
  // orders by bytes. "Application" comes before "title" because 'A' is 65 and 't' is 116.
  for (auto* n = properties.GetFirst(); n != nullptr; n = n->next) names.emplace_back(n->key.GetStr());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.back(), "title");
  scanner->Release();

  // Elements of other namespaces and text outside the containers are not recorded; text in pieces
  // gives one value per piece.
  auto* parts = new DocExtPropertiesScanner(true);
  // The title stands after the root's end tag, where XML allows no further element. The parse may
  // end in an error there, but what was collected before stays, and the title must not show up.
  Parse(parts, "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:o=\"urn:other\">"
               "<dc:subject>a&amp;b<![CDATA[c]]></dc:subject><o:x>no</o:x><cp:category>cat</cp:category>"
               "</cp:coreProperties><dc:title>after</dc:title>");
  EXPECT_EQ(Joined(Values(parts->GetProperties(), "subject")), "a&bc");
  // The text "a&amp;b" and the CDATA section cannot be counted on to arrive in a fixed number of
  // pieces. The test therefore asks for at least two and compares the joined text.
  EXPECT_GE(Values(parts->GetProperties(), "subject").size(), 2u);
  EXPECT_EQ(Values(parts->GetProperties(), "category"), (std::vector<std::string>{"cat"}));
  EXPECT_TRUE(Values(parts->GetProperties(), "x").empty());
  EXPECT_TRUE(Values(parts->GetProperties(), "title").empty());
  parts->Release();
}

TEST_F(DocHandlerTest, OdfStatisticsAttributesBecomeProperties) {
  auto* scanner = new DocExtPropertiesScanner(false);
  EXPECT_TRUE(Scan(QivGuiBase::File(Fixture("libreoffice.odt").c_str()), "meta.xml", scanner));
  const DocProperties& properties = scanner->GetProperties();
  EXPECT_EQ(Values(properties, "page-count"), (std::vector<std::string>{"1"}));
  // Only the presence of exactly one value is checked for the paragraph and word counts, not the
  // number itself.
  EXPECT_EQ(Values(properties, "paragraph-count").size(), 1u);
  EXPECT_EQ(Values(properties, "word-count").size(), 1u);
  // Stops the test if there is no value, since the next line reads element 0.
  ASSERT_EQ(Values(properties, "generator").size(), 1u);
  // A reverse search limited to position 0 finds the text only at the very start, so this is a
  // prefix test. What follows the name in the generator text may differ.
  EXPECT_EQ(Values(properties, "generator")[0].rfind("LibreOffice", 0), 0u);
  scanner->Release();

  auto* own = new DocExtPropertiesScanner(false);
  // The first user-defined element stands outside office:meta, so neither its "Owner" nor its "x"
  // is recorded. For the second, the text goes under the element's local name and each attribute
  // of the meta namespace under its own. The attribute "other" has no namespace and is dropped.
  Parse(own, "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
             "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
             "<meta:user-defined meta:name=\"Owner\">x</meta:user-defined>"
             "<office:meta><meta:user-defined meta:name=\"Client\" meta:value-type=\"string\" other=\"o\">ACME</meta:user-defined>"
             "<dc:title>T</dc:title></office:meta></office:document-meta>");
  EXPECT_EQ(Values(own->GetProperties(), "name"), (std::vector<std::string>{"Client"}));
  EXPECT_EQ(Values(own->GetProperties(), "value-type"), (std::vector<std::string>{"string"}));
  // The name "Client" and the text "ACME" are separate properties; nothing in the map ties them
  // together.
  EXPECT_EQ(Values(own->GetProperties(), "user-defined"), (std::vector<std::string>{"ACME"}));
  EXPECT_EQ(Values(own->GetProperties(), "title"), (std::vector<std::string>{"T"}));
  EXPECT_TRUE(Values(own->GetProperties(), "other").empty());
  own->Release();
}

// An id is split into its trailing digits and the prefix before them. The number comes from the
// highest id and the prefix from the last one, which may be different ids: R5 then rId2 gives
// rId6, and the other way round gives R6. "12" has an empty prefix, so the default "rId" is used
// and the result is rId13.
TEST_F(DocHandlerTest, TheRelationshipExtenderNumbersAfterTheHighestIdWithTheLastPrefix) {
  // The highest 32-bit number, 4294967295, still counts and leads to 4294967296, so the sum needs
  // more than 32 bits. The id with a two-byte UTF-8 letter shows that the prefix is kept byte for
  // byte. Its literal is split before the 7 because a hex escape would otherwise take the digit
  // in.
  struct Case {
    std::string relationships;
    const char* id;
  } cases[] = {
      {"", "rId1"},
      {"<Relationship Id=\"12\" Type=\"t\" Target=\"a\"/>", "rId13"},
      {"<Relationship Id=\"R5\" Type=\"t\" Target=\"a\"/><Relationship Id=\"rId2\" Type=\"t\" Target=\"b\"/>", "rId6"},
      {"<Relationship Id=\"rId2\" Type=\"t\" Target=\"b\"/><Relationship Id=\"R5\" Type=\"t\" Target=\"a\"/>", "R6"},
      {"<Relationship Id=\"a1b\" Type=\"t\" Target=\"a\"/>", "a1b1"},  // digits inside belong to the prefix
      {"<Relationship Id=\"\xC3\xA4" "7\" Type=\"t\" Target=\"a\"/>", "\xC3\xA4" "8"},
      {"<Relationship Id=\"rId99999999999\" Type=\"t\" Target=\"a\"/>", "rId1"},  // past 32 bits: no number
      {"<Relationship Id=\"rId4294967295\" Type=\"t\" Target=\"a\"/>", "rId4294967296"},
      // Ids of other elements do not count.
      {"<Other Id=\"rId9\"/><Relationship Id=\"x3\" Type=\"t\" Target=\"a\"/>", "x4"},
  };
  // Seven ids in rising order, where the highest is also the last, so the next is 7 + 1 = 8.
  std::string sevenIds;
  for (int i = 1; i <= 7; ++i) sevenIds += "<Relationship Id=\"rId" + std::to_string(i) + "\" Type=\"t\" Target=\"a\"/>";
  EXPECT_EQ(NewRelationshipId(sevenIds), "rId8");
  for (const Case& c : cases) EXPECT_EQ(NewRelationshipId(c.relationships), c.id) << c.relationships;
}

TEST_F(DocHandlerTest, TheRelationshipExtenderWritesTheGoldenText) {
  auto* extender = new DocRelationExtender(
      AnsiStr("http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXml"),
      AnsiStr("../customXml/item1.xml"));
  // The input holds things that do not belong to elements and attributes: a declaration, a
  // comment, line breaks, a processing instruction and a text. None of them appears in the golden
  // text, so an extended part loses them.
  Parse(extender, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- written by hand -->\n"
                              "<Relationships xmlns=\"") + kRelsNs + "\">\n"
                  "  <Relationship Id=\"rId1\" Type=\"urn:a\" Target=\"a.xml\"/>\n  <?keep no?>\n"
                  "  <Relationship Id=\"rId2\" Type=\"urn:b&amp;c\" Target=\"b &quot;x&quot;.xml\" "
                  "TargetMode=\"External\">text</Relationship>\n"
                  "</Relationships>\n");
  // Elements that were read get a separate end tag even where the input closed them at once, while
  // the added one ends in " />". The reader delivers attribute values decoded, so they must be
  // escaped again: without that, "b&c" and the quotes around x would break the output.
  const std::string golden =
      std::string("<Relationships xmlns=\"") + kRelsNs + "\">"
      "<Relationship Id=\"rId1\" Type=\"urn:a\" Target=\"a.xml\"></Relationship>"
      "<Relationship Id=\"rId2\" Type=\"urn:b&amp;c\" Target=\"b &quot;x&quot;.xml\" TargetMode=\"External\"></Relationship>"
      "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXml\" "
      "Target=\"../customXml/item1.xml\" /></Relationships>";
  const std::string output = extender->GetOutput().GetStr();
  extender->Release();
  EXPECT_EQ(output, golden);
  ExpectWellFormed(output);
  // A second reader finds the new relationship with its namespace.
  EXPECT_EQ(Shell("xmlstarlet sel -N r=" + std::string(kRelsNs) +
                  " -t -v \"count(/r:Relationships/r:Relationship[@Id='rId3' and @Target='../customXml/item1.xml'])\" " +
                  Path("out.xml")),
            "1");

  // A prefixed root gives its prefix to the new element and its attributes.
  auto* prefixed = new DocRelationExtender(AnsiStr("urn:t"), AnsiStr("a<b.xml"));
  // A root closed at once still gives a start and an end event, and the new relationship goes in
  // between. That is why the output has a start tag and an end tag.
  Parse(prefixed, std::string("<p:Relationships xmlns:p=\"") + kRelsNs + "\"/>");
  EXPECT_EQ(std::string(prefixed->GetOutput().GetStr()),
            std::string("<p:Relationships xmlns:p=\"") + kRelsNs +
                "\"><p:Relationship p:Id=\"rId1\" p:Type=\"urn:t\" p:Target=\"a&lt;b.xml\" /></p:Relationships>");
  prefixed->Release();

  // A part that cannot be parsed at all gives no text.
  auto* broken = new DocRelationExtender(AnsiStr("urn:t"), AnsiStr("a.xml"));
  // No start element ever arrives, so nothing is written to the output.
  Parse(broken, "no xml");
  EXPECT_TRUE(broken->GetOutput().IsInvalid());
  broken->Release();
}

TEST_F(DocHandlerTest, TheContentTypeExtenderDeclaresOnlyWhatIsNotDeclaredYet) {
  // The five names and the five types below belong together by position; inserting a name without
  // its type would shift the pairs after it.
  std::unique_ptr<Store<AnsiStr>> names(StoreOf({"/customXml/itemProps1.xml", "/customXml/_rels/item1.xml.rels",
                                                 "/customXml/item1.xml", "/docProps/custom.xml", "/a&b"}));
  std::unique_ptr<Store<AnsiStr>> types(StoreOf({"application/vnd.openxmlformats-officedocument.customXmlProperties+xml",
                                                 "application/vnd.openxmlformats-package.relationships+xml",
                                                 "application/xml",
                                                 "application/vnd.openxmlformats-officedocument.custom-properties+xml",
                                                 "x/\"y\""}));
  // True selects the Open XML form, with Override entries and Defaults that can cover a name by
  // its extension.
  auto* extender = new DocContentTypeExtender(*names, *types, true);
  // Three of the five pairs are declared here, which leaves two to add. item1.xml matches the
  // Default "XML" in extension and type, and item1.xml.rels matches "rels", the part after its
  // last dot. custom.xml has the extension but another type, and "/a&b" has no extension at all,
  // so both get an Override.
  Parse(extender, std::string("<?xml version=\"1.0\"?>\n<Types xmlns=\"") + kTypesNs + "\">\n"
                  "<Default Extension=\"XML\" ContentType=\"application/xml\"/>"
                  "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                  "<Override PartName=\"/CUSTOMXML/ITEMPROPS1.XML\" "
                  "ContentType=\"APPLICATION/vnd.openxmlformats-officedocument.customXmlProperties+XML\"/>"
                  "</Types>");
  // The item properties are declared already (case aside), the relationships and the item are covered
  // by the Defaults of their extensions; a Default of xml with another type does not cover custom.xml.
  const std::string golden =
      std::string("<Types xmlns=\"") + kTypesNs + "\">"
      "<Default Extension=\"XML\" ContentType=\"application/xml\"></Default>"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"></Default>"
      "<Override PartName=\"/CUSTOMXML/ITEMPROPS1.XML\" "
      "ContentType=\"APPLICATION/vnd.openxmlformats-officedocument.customXmlProperties+XML\"></Override>"
      "<Override PartName=\"/docProps/custom.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.custom-properties+xml\" />"
      "<Override PartName=\"/a&amp;b\" ContentType=\"x/&quot;y&quot;\" /></Types>";
  const std::string output = extender->GetOutput().GetStr();
  extender->Release();
  EXPECT_EQ(output, golden);
  ExpectWellFormed(output);

  // Without Defaults every pair not declared gets its Override, in the order of the lists.
  auto* bare = new DocContentTypeExtender(*names, *types, true);
  // This Default names the extension but gives no content type, so it covers none of the pairs and
  // all five are written.
  Parse(bare, std::string("<Types xmlns=\"") + kTypesNs + "\"><Default Extension=\"xml\"/></Types>");
  const std::string all = bare->GetOutput().GetStr();
  bare->Release();
  EXPECT_LT(all.find("/customXml/itemProps1.xml"), all.find("/customXml/_rels/item1.xml.rels"));
  // The quotes make the search match the whole attribute value and not a longer path that starts
  // the same way.
  EXPECT_LT(all.find("/customXml/_rels/item1.xml.rels"), all.find("\"/customXml/item1.xml\""));
  // The text goes to the shell between single quotes, so a name or type with an apostrophe in the
  // lists would end the quoting too early. The format '%s' makes printf pass the text on
  // unchanged.
  EXPECT_EQ(Shell("printf '%s' '" + all + "' | xmlstarlet sel -N t=" + kTypesNs + " -t -v 'count(//t:Override)'"),
            "5");
}

TEST_F(DocHandlerTest, TheManifestFormWritesTheRootPrefixAndIgnoresDefaults) {
  // Manifest paths have no leading slash, unlike the part names of the Open XML form.
  std::unique_ptr<Store<AnsiStr>> names(StoreOf({"customXml/item1.xml", "content.xml"}));
  std::unique_ptr<Store<AnsiStr>> types(
      StoreOf({"application/vnd.openxmlformats-officedocument.customXmlProperties+xml", "text/xml"}));
  auto* extender = new DocContentTypeExtender(*names, *types, false);
  // "Content.XML" with "TEXT/XML" already declares the second pair, case aside. The Default has
  // the extension and the type of item1.xml and would cover it in the Open XML form; here it is
  // just an element to copy, so the item still gets its entry.
  Parse(extender, std::string("<manifest:manifest xmlns:manifest=\"") + kManifestNs + "\" manifest:version=\"1.2\">"
                  "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
                  "<manifest:file-entry manifest:full-path=\"Content.XML\" manifest:media-type=\"TEXT/XML\"/>"
                  "<manifest:Default manifest:Extension=\"xml\" manifest:media-type=\"application/vnd.openxmlformats-officedocument.customXmlProperties+xml\"/>"
                  "</manifest:manifest>");
  const std::string output = extender->GetOutput().GetStr();
  extender->Release();
  // The namespace declaration comes after the version attribute, although the input has it first:
  // the output does not keep the order between the two kinds. The new entry takes the root's
  // prefix "manifest" for its element and for both attributes.
  const std::string golden =
      std::string("<manifest:manifest manifest:version=\"1.2\" xmlns:manifest=\"") + kManifestNs + "\">"
      "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.text\">"
      "</manifest:file-entry>"
      "<manifest:file-entry manifest:full-path=\"Content.XML\" manifest:media-type=\"TEXT/XML\"></manifest:file-entry>"
      "<manifest:Default manifest:Extension=\"xml\" "
      "manifest:media-type=\"application/vnd.openxmlformats-officedocument.customXmlProperties+xml\"></manifest:Default>"
      "<manifest:file-entry manifest:full-path=\"customXml/item1.xml\" "
      "manifest:media-type=\"application/vnd.openxmlformats-officedocument.customXmlProperties+xml\" />"
      "</manifest:manifest>";
  EXPECT_EQ(output, golden);
  ExpectWellFormed(output);
}

}  // namespace
