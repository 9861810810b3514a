// Finding data stores in hand-made Office Open XML, ODF and SXW packages and in a python-docx
// document, and the element-by-element delivery of a store's XML to plain callbacks.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qiv/oss/zip/testing/packagetests.h"

using namespace QivOssZip;

namespace {

constexpr char kTypesNs[] = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr char kRelsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kRelBase[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr char kIdA[] = "{A1B2C3D4-0000-4000-8000-00000000000A}";
constexpr char kIdB[] = "{A1B2C3D4-0000-4000-8000-00000000000B}";

using QivTest::Literal;

// Builds an item's properties part with one schemaRef for each schema given. The attributes carry
// the ds prefix, so the lookup finds them only if it compares local names.
std::string Props(const std::string& id, const std::vector<std::string>& schemas) {
  std::string refs;
  for (const auto& schema : schemas) refs += "<ds:schemaRef ds:uri=\"" + schema + "\"/>";
  return "<ds:datastoreItem ds:itemID=\"" + id +
         "\" xmlns:ds=\"http://schemas.openxmlformats.org/officeDocument/2006/customXml\"><ds:schemaRefs>" + refs +
         "</ds:schemaRefs></ds:datastoreItem>";
}

// The target is relative to the folder of the item: "itemProps1.xml" in the relationships of
// customXml/item1.xml means customXml/itemProps1.xml.
std::string ItemRels(const std::string& props) {
  return std::string("<Relationships xmlns=\"") + kRelsNs + "\"><Relationship Id=\"rId1\" Type=\"" + kRelBase +
         "customXmlProps\" Target=\"" + props + "\"/></Relationships>";
}

// The comma stands in front so that parts can be strung together with + and put straight behind
// the entries MakeDocx writes itself.
std::string Part(const std::string& name, const std::string& data) {
  return ", (" + Literal(name) + ", " + Literal(data) + ")";
}

class StoreLookupTest : public QivTest::PackageFiles {
 protected:
  // A minimal Word package followed by the entries given (each ", (name, data)").
  void MakeDocx(const std::string& archive, const std::string& more) {
    MakeZip(archive,
            "('[Content_Types].xml', " + Literal(std::string("<Types xmlns=\"") + kTypesNs + "\"/>") +
                "), ('_rels/.rels', " +
                Literal(std::string("<Relationships xmlns=\"") + kRelsNs + "\"><Relationship Id=\"rId1\" Type=\"" +
                        kRelBase + "officeDocument\" Target=\"word/document.xml\"/></Relationships>") +
                "), ('word/document.xml', '<w:document xmlns:w=\"urn:w\"/>')" + more);
  }
  // A null node becomes the text "(null)", so a lookup that finds nothing can stand in the same
  // tables as one that does.
  static std::string Name(const DocNode* node) { return node != nullptr ? node->GetText().GetStr() : "(null)"; }
};

TEST_F(StoreLookupTest, OfficeStoresAreFoundThroughTheirItemPropertiesOnly) {
  MakeDocx("stores.docx",
           Part("customXml/item1.xml", "<x:a xmlns:x=\"urn:s1\"/>") +
               Part("customXml/itemProps1.xml", Props(kIdA, {"urn:s1", "urn:s2"})) +
               Part("customXml/_rels/item1.xml.rels", ItemRels("itemProps1.xml")) +
               Part("customXml/item2.xml", "<x:a xmlns:x=\"urn:s3\"/>") +
               Part("customXml/itemProps2.xml", Props(kIdB, {"urn:s3"})) +
               Part("customXml/_rels/item2.xml.rels", ItemRels("itemProps2.xml")) +
               // Its properties part names urn:s4, but nothing relates it to the item.
               Part("customXml/item3.xml", "<x:a xmlns:x=\"urn:s4\"/>") +
               Part("customXml/itemProps3.xml", Props("{00000000-0000-0000-0000-000000000003}", {"urn:s4"})) +
               // Related to a properties part that the archive lacks.
               Part("customXml/item4.xml", "<x:a xmlns:x=\"urn:s5\"/>") +
               Part("customXml/_rels/item4.xml.rels", ItemRels("itemProps4.xml")));
  DocPackage package(FileOf("stores.docx"));
  ASSERT_TRUE(package.IsOOXML());
  // Each row gives an id, a schema and the part expected. The schema urn:s2 is the second
  // reference of the first item, so a lookup that stopped at the first reference would fail. The
  // lower-case id and URN:S1 differ from stored values only in case and must not match.
  struct Case {
    const char* id;
    const char* schema;
    const char* found;
  } cases[] = {
      {"", "urn:s1", "customXml/item1.xml"},
      {"", "urn:s2", "customXml/item1.xml"},
      {"", "urn:s3", "customXml/item2.xml"},
      {kIdA, "", "customXml/item1.xml"},
      {kIdB, "", "customXml/item2.xml"},
      {"{a1b2c3d4-0000-4000-8000-00000000000a}", "", "(null)"},
      {"", "URN:S1", "(null)"},
      {"", "urn:s4", "(null)"},
      {"", "urn:s5", "(null)"},
      {"{00000000-0000-0000-0000-000000000003}", "", "(null)"},
      {"", "urn:none", "(null)"},
      {"", "", "(null)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Name(package.GetDataStore(AnsiStr(c.id), AnsiStr(c.schema))), c.found) << c.id << " " << c.schema;
}

TEST_F(StoreLookupTest, OfTwoMatchingStoresTheOneWhosePropertiesComeFirstInTheArchiveIsFound) {
  // The second item's properties part stands before the first one's.
  MakeDocx("two.docx", Part("customXml/item1.xml", "<a/>") + Part("customXml/item2.xml", "<a/>") +
                           Part("customXml/itemProps2.xml", Props(kIdB, {"urn:same"})) +
                           Part("customXml/itemProps1.xml", Props(kIdA, {"urn:same"})) +
                           Part("customXml/_rels/item1.xml.rels", ItemRels("itemProps1.xml")) +
                           Part("customXml/_rels/item2.xml.rels", ItemRels("itemProps2.xml")));
  DocPackage package(FileOf("two.docx"));
  // In the model item1 may well come first, but the archive walk reaches itemProps2.xml before
  // itemProps1.xml and ends at that match.
  EXPECT_EQ(Name(package.GetDataStore(AnsiStr(), AnsiStr("urn:same"))), "customXml/item2.xml");
}

TEST_F(StoreLookupTest, ALookupByNeitherIdNorSchemaDoesNotOpenTheArchive) {
  // The watch counts every opening of the path, whoever does it, so the test works on a copy of
  // its own.
  CopyFixture("bound.docx");
  DocPackage package(FileOf("bound.docx"));
  ASSERT_TRUE(package.IsOOXML());
  // The watch starts after the package was built, so the openings needed to load it are not
  // counted. Non-blocking mode makes read fail once no event is left, which ends the loop in
  // opens.
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, Path("bound.docx").c_str(), IN_OPEN), 0);
  auto opens = [&] {
    int count = 0;
    // The bytes are read as inotify_event objects, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[4096];
    // One read can bring several events of different lengths: each is the fixed header plus len
    // bytes of name, and the inner loop steps by that sum. Events read are gone, so each call
    // counts only what happened since the last one.
    for (ssize_t n; (n = read(watch, buffer, sizeof(buffer))) > 0;)
      for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
        ++count;
    return count;
  };
  EXPECT_EQ(package.GetDataStore(AnsiStr(), AnsiStr()), nullptr);
  EXPECT_EQ(opens(), 0);
  // The cross-check: a lookup that has a schema does open the archive, which shows that the zero
  // above was not due to a deaf watch.
  EXPECT_EQ(Name(package.GetDataStore(AnsiStr(), AnsiStr("urn:qiv:test-fields"))), "customXml/item2.xml");
  EXPECT_GT(opens(), 0);
  close(watch);
}

// The three lookups lead to three different items, so an answer that was simply the first store
// would not pass.
TEST_F(StoreLookupTest, ThePythonDocxDocumentsStoresAreFoundByIdAndByAnySchema) {
  DocPackage package(QivGuiBase::File(Fixture("bound.docx").c_str()));
  EXPECT_EQ(Name(package.GetDataStore(AnsiStr(), AnsiStr("urn:qiv:first-schema"))), "customXml/item2.xml");
  EXPECT_EQ(Name(package.GetDataStore(AnsiStr("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"), AnsiStr())),
            "customXml/item3.xml");
  EXPECT_EQ(Name(package.GetDataStore(AnsiStr(),
                                      AnsiStr("http://schemas.openxmlformats.org/officeDocument/2006/bibliography"))),
            "customXml/item1.xml");
}

TEST_F(StoreLookupTest, AnOdfItemIsReturnedAndMarkedAsItsManifestListsIt) {
  // The entries go behind the manifest's entry for the package itself, so the archives made differ
  // in nothing but what the manifest lists.
  auto make = [&](const std::string& archive, const std::string& entries) {
    MakeZip(archive, "('mimetype', 'application/vnd.oasis.opendocument.text'), ('META-INF/manifest.xml', " +
                         Literal("<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
                                 "<manifest:file-entry manifest:full-path=\"/\" "
                                 "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>" +
                                 entries + "</manifest:manifest>") +
                         "), ('content.xml', '<c/>'), ('customXml/item1.xml', '<f/>')");
  };
  struct Case {
    const char* archive;
    const char* entries;
    bool referenced;
  } cases[] = {
      {"listed.odt", "<manifest:file-entry manifest:full-path=\"customXml/item1.xml\" manifest:media-type=\"x\"/>", true},
      {"unlisted.odt", "", false},
  };
  for (const Case& c : cases) {
    make(c.archive, c.entries);
    DocPackage package(FileOf(c.archive));
    ASSERT_TRUE(package.IsODF()) << c.archive;
    // The id and schema match nothing in the package; an ODF item is found by its part name alone.
    DocNode* item = package.GetDataStore(AnsiStr(kIdA), AnsiStr("urn:ignored"));
    ASSERT_EQ(Name(item), "customXml/item1.xml") << c.archive;
    // Being listed changes only the mark: the item of unlisted.odt was returned just the same.
    EXPECT_EQ(item->IsReferenced(), c.referenced) << c.archive;
  }
  // Without a manifest the package is a plain archive, which has no stores.
  MakeZip("none.odt", "('mimetype', 'application/vnd.oasis.opendocument.text'), ('customXml/item1.xml', '<f/>')");
  DocPackage plain(FileOf("none.odt"));
  EXPECT_EQ(plain.GetKind(), DocPackage::KindZIP);
  EXPECT_EQ(plain.GetDataStore(AnsiStr(), AnsiStr("urn:x")), nullptr);
}

TEST_F(StoreLookupTest, AnSxwItemIsReturnedWhateverIdAndSchemaSay) {
  const std::string manifest =
      "<manifest:manifest xmlns:manifest=\"http://openoffice.org/2001/manifest\"><manifest:file-entry "
      "manifest:media-type=\"application/vnd.sun.xml.writer\" manifest:full-path=\"/\"/></manifest:manifest>";
  MakeZip("old.sxw", "('META-INF/manifest.xml', " + Literal(manifest) +
                         "), ('content.xml', '<c/>'), ('customXml/item1.xml', '<f/>')");
  DocPackage package(FileOf("old.sxw"));
  ASSERT_TRUE(package.IsSXW());
  DocNode* item = package.GetDataStore(AnsiStr(), AnsiStr());
  EXPECT_EQ(Name(item), "customXml/item1.xml");
  // The same node comes back, not merely one of the same name, whatever the arguments are.
  EXPECT_EQ(package.GetDataStore(AnsiStr("x"), AnsiStr("y")), item);
  // This manifest does not list the item either, yet the mark stays, since only ODF packages are
  // checked against their manifest.
  EXPECT_TRUE(item->IsReferenced());
}

TEST_F(StoreLookupTest, TheLegacyStoreIsTheCustomPropertiesPartOfThePackageRoot) {
  // pandoc writes one; python-docx does not.
  EXPECT_EQ(Name(DocPackage(QivGuiBase::File(Fixture("pandoc.docx").c_str())).GetLegacyDataStore()),
            "docProps/custom.xml");
  CopyFixture("bound.docx");
  {
    // The block ends this package before the file is opened again, so the last lookup has to find
    // the new part in the file and not in the model that created it.
    DocPackage package(FileOf("bound.docx"));
    EXPECT_EQ(package.GetLegacyDataStore(), nullptr);
    ASSERT_NE(package.CreateLegacyDataStore(AnsiStr("<Properties/>")), nullptr);
  }
  DocPackage package(FileOf("bound.docx"));
  EXPECT_EQ(Name(package.GetLegacyDataStore()), "docProps/custom.xml");
  EXPECT_EQ(DocPackage(QivGuiBase::File(Fixture("pandoc.odt").c_str())).GetLegacyDataStore(), nullptr);
}

// ---- the scanner ----

struct ScanLog {
  // Pointers to these strings are handed out as elements, so the vector must not change while a
  // scan runs.
  std::vector<std::string> accepted;
  std::string log;
  std::vector<std::string> labels;  // keeps the labels handed out alive
};

// Accepts an element by local name and returns the address of its entry in the list, which Record
// later turns back into the name. The log gets "<a>", or "<f@urn:r>" for an element in a
// namespace.
void* AcceptListed(const AnsiStr& uri, const AnsiStr& localName, void* context) {
  auto* scan = static_cast<ScanLog*>(context);
  for (auto& name : scan->accepted)
    if (name == localName.GetStr()) {
      scan->log += "<" + name + (uri.IsValid() ? std::string("@") + uri.GetStr() : "") + ">";
      return &name;
    }
  return nullptr;
}

// The attribute callback is given the element but no context, so it reaches the log through this
// pointer. It has to be set before a scan starts.
ScanLog* current = nullptr;

// An attribute y in urn:p on element a is logged as "[a:urn:p|y=2]". Text has neither URI nor
// local name and shows as "[a:|=t]".
void Record(const AnsiStr& uri, const AnsiStr& localName, const AnsiStr& value, void* element) {
  current->log += "[" + *static_cast<std::string*>(element) + ":" + uri.GetStr() + "|" + localName.GetStr() + "=" +
                  value.GetStr() + "]";
}

TEST_F(StoreLookupTest, TheScannerDeliversTextUpToTheFirstAcceptedChildOnly) {
  // In the fourth row the declaration xmlns:p leaves no entry of its own, only its effect on y. In
  // the last row the default namespace applies to f but not to its attribute n, as XML namespaces
  // have it, and the text of f arrives although its parent was ignored.
  struct Case {
    const char* xml;
    std::vector<std::string> accepted;
    const char* log;
  } cases[] = {
      // An ignored child leaves the parent collecting: its text joins the parent's, what follows is lost.
      {"<a>before<b>inner</b>after</a>", {"a"}, "<a>[a:|=beforeinner]"},
      // An accepted empty child ends the collection: neither piece of the outer text arrives.
      {"<a>before<b/>after</a>", {"a", "b"}, "<a><b>"},
      {"<a>one<b>two</b>three</a>", {"a", "b"}, "<a><b>[b:|=two]"},
      {"<a x=\"1\" p:y=\"2\" xmlns:p=\"urn:p\">t</a>", {"a"}, "<a>[a:|x=1][a:urn:p|y=2][a:|=t]"},
      {"<r xmlns=\"urn:r\"><f n=\"k\">v</f></r>", {"f"}, "<f@urn:r>[f:|n=k][f:|=v]"},
  };
  for (const Case& c : cases) {
    ScanLog scan;
    scan.accepted = c.accepted;
    current = &scan;
    // The reference that comes with new belongs to the test, which gives it back after the parse.
    auto* scanner = new DocPropertyStoreScanner(&AcceptListed, &Record, &scan);
    Parse(scanner, c.xml);
    scanner->Release();
    EXPECT_EQ(scan.log, c.log) << c.xml;
  }
}

TEST_F(StoreLookupTest, ScanningAStoreCallsBackOnlyWhenItsPartIsThere) {
  DocPackage package(QivGuiBase::File(Fixture("bound.docx").c_str()));
  ScanLog scan;
  scan.accepted = {"name", "head"};
  current = &scan;
  EXPECT_FALSE(package.ScanDataStore(nullptr, &AcceptListed, &Record, &scan));
  // A node can name a part that the archive does not hold; the scan must then report failure.
  DocNode missing(new DocIdentifier("customXml/item9.xml"));
  EXPECT_FALSE(package.ScanDataStore(&missing, &AcceptListed, &Record, &scan));
  // Neither of the failed scans may have delivered anything.
  EXPECT_EQ(scan.log, "");
  DocNode* store = package.GetDataStore(AnsiStr(), AnsiStr("urn:qiv:test-fields"));
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(package.ScanDataStore(store, &AcceptListed, &Record, &scan));
  // Elements not on the list leave no trace, and neither does text outside an accepted element,
  // because no element is current there.
  EXPECT_EQ(scan.log, "<name@urn:qiv:test-fields>[name:|=Old name]<head@urn:qiv:test-fields>[head:|=Old head]");
}

}  // namespace
