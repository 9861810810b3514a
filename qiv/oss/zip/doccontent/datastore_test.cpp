// Custom XML data stores created in packages of pandoc and LibreOffice and in small hand-made ones:
// the parts and texts written, the content types and references added, what is left unchanged when a
// creation fails, and the packages still read by unzip, xmlstarlet and LibreOffice afterwards.
#include <gtest/gtest.h>

#include <minizip/unzip.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qiv/oss/zip/doccontent/packagewriter.h"
#include "qiv/oss/zip/testing/packagetests.h"

using namespace QivOssZip;

namespace {

// The written parts are compared as whole strings, so the single quotes and the space before "?>"
// have to match the writer's declaration exactly.
constexpr char kDeclaration[] = "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>";
constexpr char kTypesNs[] = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr char kRelsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kManifestNs[] = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
constexpr char kCustomXmlType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXml";
constexpr char kId[] = "{1B6C5F8E-3A43-4B0C-9D2E-7F5A6C4D3B21}";
constexpr char kSchema[] = "urn:quendrix:fields";
// The store text goes in and comes out byte for byte. Its angle brackets and quotes show that a
// part's content is stored as it is, unlike attribute values, which are escaped.
constexpr char kStore[] = "<fields xmlns=\"urn:quendrix:fields\"><f n=\"a\">1</f></fields>";

using QivTest::Literal;

// Fixture for tests that build or copy a package in the test's own directory, change it through
// DocPackage and then read the file on disk again, so that the result is judged by the archive and
// not by the objects in memory.
class DataStoreTest : public QivTest::PackageFiles {
 protected:
  // Evaluates an XPath over one part: the part is copied out to part.xml, which the next call
  // overwrites, and xmlstarlet reads it with the prefix x bound to ns. The expression is put
  // between double quotes on a command line, so string literals inside it need single quotes.
  std::string Select(const std::string& archive, const std::string& part, const std::string& ns, const std::string& xpath) {
    Put(Path("part.xml"), Entry(Path(archive), part));
    return Shell("xmlstarlet sel -N x=" + ns + " -t -v \"" + xpath + "\" " + Path("part.xml"));
  }
  // A small Office Open XML package with the given content types and extra entries; the main part
  // word/document.xml has its relationships part unless noRels.
  void MakeDocx(const std::string& archive, const std::string& types, const std::string& more, bool noRels = false) {
    // The archive is described as a list of (name, content) pairs in text form. The text in more
    // is appended to it directly, so it is either empty or starts with a comma.
    std::string entries =
        "('[Content_Types].xml', " +
        Literal(std::string("<?xml version=\"1.0\"?><Types xmlns=\"") + kTypesNs + "\">" + types + "</Types>") +
        "), ('_rels/.rels', " +
        Literal(std::string("<Relationships xmlns=\"") + kRelsNs +
                "\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "officeDocument\" Target=\"word/document.xml\"/></Relationships>") +
        "), ('word/document.xml', '<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>')";
    // This relationships part holds no Relationship yet, so whatever a test finds in it later was
    // added by the call under test.
    if (!noRels)
      entries += ", ('word/_rels/document.xml.rels', " +
                 Literal(std::string("<Relationships xmlns=\"") + kRelsNs + "\"></Relationships>") + ")";
    MakeZip(archive, entries + more);
  }
  // Splits at line feeds. A line feed at the very end adds no empty element, so "a\nb\n" gives two
  // lines, while an empty line in the middle is kept.
  std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      // Without a further line feed end is npos, and the length end - start is then larger than
      // the rest of the text; substr cuts it down to what is left.
      out.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }
};

TEST_F(DataStoreTest, APandocDocxGetsTheItemItsPropertiesAndRelationshipsAndStillConverts) {
  CopyFixture("pandoc.docx");
  // Counted before the creation, because the package file is rewritten in place and the old number
  // cannot be read from it afterwards.
  const std::string overridesBefore =
      Select("pandoc.docx", "[Content_Types].xml", kTypesNs, "count(/x:Types/x:Override)");
  DocPackage package(FileOf("pandoc.docx"));
  ASSERT_EQ(package.GetKind(), DocPackage::KindOOXML);
  DocNode* item = package.CreateDataStore(AnsiStr(kId), AnsiStr(kSchema), AnsiStr(kStore));
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->GetText().GetStr(), "customXml/item1.xml");
  // Positions in the node list start at 1, so the count is also the position of the last node: the
  // new item was appended there.
  EXPECT_EQ(package.GetNodes().GetValue(package.GetNodes().GetCount()), item);
  EXPECT_TRUE(TempLeft().empty());  // moved over the package

  EXPECT_EQ(Entry(Path("pandoc.docx"), "customXml/item1.xml"), kStore);
  // The id and the schema go into this separate part, not into the item. The number 1 is free here
  // for both the item and its properties.
  EXPECT_EQ(Entry(Path("pandoc.docx"), "customXml/itemProps1.xml"),
            std::string(kDeclaration) + "<ds:datastoreItem ds:itemID=\"" + kId +
                "\" xmlns:ds=\"http://schemas.openxmlformats.org/officeDocument/2006/customXml\"><ds:schemaRefs>"
                "<ds:schemaRef ds:uri=\"" + kSchema + "\" /></ds:schemaRefs></ds:datastoreItem>");
  // The target has no folder, since it is resolved from the folder of item1.xml, where the
  // properties lie as well.
  EXPECT_EQ(Entry(Path("pandoc.docx"), "customXml/_rels/item1.xml.rels"),
            std::string(kDeclaration) + "<Relationships xmlns=\"" + kRelsNs + "\"><Relationship Id=\"rId1\" "
                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXmlProps\" "
                "Target=\"itemProps1.xml\" /></Relationships>");
  // pandoc's Defaults of xml and rels cover the item and its relationships: one Override more.
  EXPECT_EQ(std::stoi(Select("pandoc.docx", "[Content_Types].xml", kTypesNs, "count(/x:Types/x:Override)")),
            std::stoi(overridesBefore) + 1);
  // New entries are written just before the end tag of the root element, so the added Override is
  // the last one.
  EXPECT_EQ(Select("pandoc.docx", "[Content_Types].xml", kTypesNs, "/x:Types/x:Override[last()]/@PartName"),
            "/customXml/itemProps1.xml");
  // The target starts with "../" because it is resolved from word/, the folder of the main part.
  // The id continues the numbering found in the fixture, so the expected value holds for this
  // pandoc.docx and changes with it.
  EXPECT_EQ(Select("pandoc.docx", "word/_rels/document.xml.rels", kRelsNs,
                   std::string("concat(//x:Relationship[@Type='") + kCustomXmlType + "']/@Target, ' ', //x:Relationship[@Type='" +
                       kCustomXmlType + "']/@Id)"),
            "../customXml/item1.xml rId21");
  // With -t unzip reads every entry and checks it against its stored checksum, which catches sizes
  // or offsets damaged by the rewriting.
  Shell("unzip -tq " + Path("pandoc.docx"));
  // A profile inside the test directory keeps this run apart from a LibreOffice that may be open
  // under the user's own profile.
  const std::string profile = "file://" + Path("profile");
  Shell("cd " + dir_ + " && soffice -env:UserInstallation=" + profile +
        " --headless --convert-to pdf pandoc.docx >/dev/null 2>&1");
  // The converter's output is discarded, so the size of the PDF is the evidence: a missing or
  // nearly empty file does not pass.
  EXPECT_GT(SizeOf(Path("pandoc.pdf")), 1000);
  // The package as it was read, plus the item; a second store takes the next numbers.
  DocNode* second = package.CreateDataStore(AnsiStr("a&b<\"c"), AnsiStr("urn:x?a=1&b=2"), AnsiStr("<s/>"));
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->GetText().GetStr(), "customXml/item2.xml");
  // In attribute values & becomes &amp;, < becomes &lt; and the double quote becomes &quot;.
  // Without this the id would end its attribute early.
  EXPECT_EQ(Entry(Path("pandoc.docx"), "customXml/itemProps2.xml"),
            std::string(kDeclaration) + "<ds:datastoreItem ds:itemID=\"a&amp;b&lt;&quot;c\" "
                "xmlns:ds=\"http://schemas.openxmlformats.org/officeDocument/2006/customXml\"><ds:schemaRefs>"
                "<ds:schemaRef ds:uri=\"urn:x?a=1&amp;b=2\" /></ds:schemaRefs></ds:datastoreItem>");
}

TEST_F(DataStoreTest, WithoutDefaultsAllThreeOverridesAreAddedInTheTablesOrder) {
  // The only entry is the Override of the main part. With no Default for xml or rels, each of the
  // three new parts needs an Override of its own.
  MakeDocx("bare.docx", "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-"
                        "officedocument.wordprocessingml.document.main+xml\"/>",
           "");
  DocPackage package(FileOf("bare.docx"));
  ASSERT_NE(package.CreateDataStore(AnsiStr(kId), AnsiStr(kSchema), AnsiStr(kStore)), nullptr);
  // The expression closes the double quote that Select opened and adds further options: "-n"
  // prints a line feed and "-t -v" starts the next template. One call thus prints three lines,
  // which Lines separates again. Override[1] is the main part's, so the new ones are numbers 2 to
  // 4.
  EXPECT_EQ(Lines(Select("bare.docx", "[Content_Types].xml", kTypesNs,
                         "concat(x:Types/x:Override[2]/@PartName, ' ', x:Types/x:Override[2]/@ContentType)\" -n -t -v \""
                         "concat(x:Types/x:Override[3]/@PartName, ' ', x:Types/x:Override[3]/@ContentType)\" -n -t -v \""
                         "concat(x:Types/x:Override[4]/@PartName, ' ', x:Types/x:Override[4]/@ContentType)")),
            (std::vector<std::string>{
                "/customXml/itemProps1.xml application/vnd.openxmlformats-officedocument.customXmlProperties+xml",
                "/customXml/_rels/item1.xml.rels application/vnd.openxmlformats-package.relationships+xml",
                "/customXml/item1.xml application/xml"}));
  // The relationships part was empty before, so the single target found is the one of the new
  // item.
  EXPECT_EQ(Select("bare.docx", "word/_rels/document.xml.rels", kRelsNs, "//x:Relationship/@Target"),
            "../customXml/item1.xml");
  Shell("unzip -tq " + Path("bare.docx"));
}

TEST_F(DataStoreTest, ItemAndPropertiesNumbersAreChosenApartAndALeftoverRelationshipsPartIsReplaced) {
  MakeDocx("numbered.docx", "",
           ", ('customXml/item1.xml', '<a/>'), ('customXml/item3.xml', '<c/>'), ('customXml/itemProps1.xml', '<p/>'), "
           "('customXml/itemProps2.xml', '<p/>'), ('customXml/itemNotes.xml', '<n/>'), "
           "('customXml/_rels/item2.xml.rels', 'left over')");
  DocPackage package(FileOf("numbered.docx"));
  DocNode* item = package.CreateDataStore(AnsiStr(kId), AnsiStr(kSchema), AnsiStr(kStore));
  ASSERT_NE(item, nullptr);
  // Items 1 and 3 are taken, so the gap at 2 is filled instead of going on at 4. The name
  // itemNotes.xml carries no number and blocks none.
  EXPECT_STREQ(item->GetText().GetStr(), "customXml/item2.xml");
  EXPECT_EQ(Entry(Path("numbered.docx"), "customXml/item2.xml"), kStore);
  // Properties 1 and 2 are taken, so the item numbered 2 gets properties numbered 3. Code that
  // derives one number from the other would overwrite a part here.
  EXPECT_NE(Entry(Path("numbered.docx"), "customXml/itemProps3.xml").find(kId), std::string::npos);
  // The leftover is rewritten where it stood, pointing at the new properties, and not written twice.
  const std::vector<std::string> names = EntryNames("numbered.docx");
  // A zip archive can hold two entries of the same name, so the occurrences are counted instead of
  // just looking for one.
  EXPECT_EQ(std::count(names.begin(), names.end(), "customXml/_rels/item2.xml.rels"), 1);
  // A replaced part keeps its place among the old entries, whereas the new item is appended behind
  // them.
  EXPECT_LT(std::find(names.begin(), names.end(), "customXml/_rels/item2.xml.rels"),
            std::find(names.begin(), names.end(), "customXml/item2.xml"));
  EXPECT_NE(Entry(Path("numbered.docx"), "customXml/_rels/item2.xml.rels").find("Target=\"itemProps3.xml\""),
            std::string::npos);
  // Names that differ only in letter case count as taken.
  MakeDocx("upper.docx", "", ", ('CUSTOMXML/ITEM1.XML', '<a/>'), ('customXml/ItemProps1.xml', '<p/>')");
  // CUSTOMXML/ITEM1.XML blocks item number 1 and ItemProps1.xml blocks properties number 1, so
  // both new parts have to become number 2.
  DocPackage upper(FileOf("upper.docx"));
  ASSERT_NE(upper.CreateDataStore(AnsiStr(kId), AnsiStr(kSchema), AnsiStr(kStore)), nullptr);
  const std::vector<std::string> upperNames = EntryNames("upper.docx");
  // The search is exact in letter case: the new names are spelled in the usual way, whatever
  // spelling the existing entries have.
  EXPECT_NE(std::find(upperNames.begin(), upperNames.end(), "customXml/item2.xml"), upperNames.end());
  EXPECT_NE(std::find(upperNames.begin(), upperNames.end(), "customXml/itemProps2.xml"), upperNames.end());
}

TEST_F(DataStoreTest, AMainPartWithoutRelationshipsFailsAndLeavesThePackageAsItWas) {
  MakeDocx("norels.docx", "", "", true);
  // Hashed before the package is opened, so that a change made while opening it would show as
  // well.
  const std::string before = Sha256(Path("norels.docx"));
  DocPackage package(FileOf("norels.docx"));
  ASSERT_EQ(package.GetKind(), DocPackage::KindOOXML);
  EXPECT_EQ(package.CreateDataStore(AnsiStr(kId), AnsiStr(kSchema), AnsiStr(kStore)), nullptr);
  EXPECT_EQ(Sha256(Path("norels.docx")), before);
  // A failed creation also has to remove the temporary file it was writing to.
  EXPECT_TRUE(TempLeft().empty());

  // Finish is where the missing part shows.
  CreateDataStoreHandler handler{AnsiStr(kId), AnsiStr(kSchema), AnsiStr(kStore)};
  // The handler is driven by hand here, first Prepare and then Finish, since CreateDataStore
  // returns just null and does not tell which of the two steps failed.
  unzFile source = unzOpen64(Path("norels.docx").c_str());
  PackageWriter target;
  // The output goes to a file of its own, so that norels.docx is only read.
  const QivGuiBase::WideStr scratch(FileOf("scratch.zip").GetName());
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(target.Create(scratch.GetStr()));
  bool modified = false;
  EXPECT_EQ(handler.Prepare(package, source, &target, modified), S_OK);
  EXPECT_EQ(handler.Finish(package, source, &target, modified), static_cast<HRESULT>(0x80070490u));
  target.Close(AnsiStr());
  unzClose(source);

  // Without a main part creation fails in Prepare; other kinds and an empty id fail at once.
  MakeZip("plain.zip", "('a.xml', '<a/>')");
  DocPackage plain(FileOf("plain.zip"));
  // An archive without the parts that mark an office document is refused by both creation calls.
  EXPECT_EQ(plain.CreateDataStore(AnsiStr(kId), AnsiStr(kSchema), AnsiStr(kStore)), nullptr);
  EXPECT_EQ(plain.CreateLegacyDataStore(AnsiStr("<p/>")), nullptr);
  CopyFixture("pandoc.docx");
  const std::string docx = Sha256(Path("pandoc.docx"));
  DocPackage noId(FileOf("pandoc.docx"));
  EXPECT_EQ(noId.CreateDataStore(AnsiStr(), AnsiStr(kSchema), AnsiStr(kStore)), nullptr);
  EXPECT_TRUE(noId.AddDataStoreReference(noId.GetOfficeDocument()));  // referenced from its creation
  // One hash covers both calls above: the refused creation and the successful reference each leave
  // the file alone.
  EXPECT_EQ(Sha256(Path("pandoc.docx")), docx);
}

TEST_F(DataStoreTest, AnOdtGetsItsManifestEntryAndAnSxwPackageNone) {
  for (const char* fixture : {"pandoc.odt", "libreoffice.odt"}) {
    CopyFixture(fixture);
    DocPackage package(FileOf(fixture));
    ASSERT_EQ(package.GetKind(), DocPackage::KindODF) << fixture;
    // An ODF store needs neither id nor schema; the same empty id makes the creation fail for a
    // docx.
    DocNode* item = package.CreateDataStore(AnsiStr(), AnsiStr(), AnsiStr(kStore));
    ASSERT_NE(item, nullptr) << fixture;
    EXPECT_STREQ(item->GetText().GetStr(), "customXml/item1.xml");
    EXPECT_EQ(Entry(Path(fixture), "customXml/item1.xml"), kStore);
    // Path and media type are tested in one condition, so an entry for the right path with another
    // type counts as 0.
    const std::string entry =
        "count(//x:file-entry[@x:full-path='customXml/item1.xml' and "
        "@x:media-type='application/vnd.openxmlformats-officedocument.customXmlProperties+xml'])";
    EXPECT_EQ(Select(fixture, "META-INF/manifest.xml", kManifestNs, entry), "1") << fixture;
    // Again: the item is replaced where it stands, the manifest keeps one entry for it.
    ASSERT_NE(package.CreateDataStore(AnsiStr(), AnsiStr(), AnsiStr("<again/>")), nullptr);
    EXPECT_EQ(Entry(Path(fixture), "customXml/item1.xml"), "<again/>");
    EXPECT_EQ(Select(fixture, "META-INF/manifest.xml", kManifestNs, entry), "1") << fixture;
    const std::vector<std::string> names = EntryNames(fixture);
    EXPECT_EQ(std::count(names.begin(), names.end(), "customXml/item1.xml"), 1);
    // ODF expects mimetype as the first entry, where programs look to recognise the file type, so
    // a rewrite must not move it.
    EXPECT_EQ(names.front(), "mimetype");
    Shell("unzip -tq " + Path(fixture));
    // A new object reads the file from disk, which shows that the changed manifest still
    // identifies the package.
    EXPECT_EQ(DocPackage(FileOf(fixture)).GetKind(), DocPackage::KindODF);
  }

  // The older manifest namespace together with the Sun Writer media type is what makes this
  // package an SXW.
  const std::string manifest =
      "<manifest:manifest xmlns:manifest=\"http://openoffice.org/2001/manifest\"><manifest:file-entry "
      "manifest:media-type=\"application/vnd.sun.xml.writer\" manifest:full-path=\"/\"/></manifest:manifest>";
  MakeZip("old.sxw", "('META-INF/manifest.xml', " + Literal(manifest) + "), ('content.xml', '<c/>')");
  DocPackage sxw(FileOf("old.sxw"));
  ASSERT_EQ(sxw.GetKind(), DocPackage::KindSXW);
  ASSERT_NE(sxw.CreateDataStore(AnsiStr(), AnsiStr(), AnsiStr(kStore)), nullptr);
  // Compared as a whole string: the manifest must not even be written out again in another form.
  EXPECT_EQ(Entry(Path("old.sxw"), "META-INF/manifest.xml"), manifest);
  EXPECT_EQ(EntryNames("old.sxw"), (std::vector<std::string>{"META-INF/manifest.xml", "content.xml", "customXml/item1.xml"}));
}

TEST_F(DataStoreTest, AnOdfStoreIsReferencedFromTheManifest) {
  // The store part is in the archive already but missing from the manifest, so the reference can
  // be tested apart from the creation.
  MakeZip("store.odt", "('mimetype', 'application/vnd.oasis.opendocument.text'), ('META-INF/manifest.xml', " +
                           Literal(std::string("<manifest:manifest xmlns:manifest=\"") + kManifestNs +
                                   "\"><manifest:file-entry manifest:full-path=\"/\" "
                                   "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/></manifest:manifest>") +
                           "), ('customXml/item1.xml', '<s/>')");
  DocPackage package(FileOf("store.odt"));
  ASSERT_EQ(package.GetKind(), DocPackage::KindODF);
  const DocNode* store = nullptr;
  // The list is walked from position 1 through the next pointers. The node found belongs to
  // package, which has to live as long as store is used.
  for (auto* n = package.GetNodes().Get(1); n != nullptr; n = n->next)
    if (n->value->GetText() == "customXml/item1.xml") store = n->value;
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(package.AddDataStoreReference(store));
  // Counted by path alone, so a second entry with another media type would also be noticed.
  EXPECT_EQ(Select("store.odt", "META-INF/manifest.xml", kManifestNs, "count(//x:file-entry[@x:full-path='customXml/item1.xml'])"),
            "1");
  EXPECT_FALSE(package.AddDataStoreReference(nullptr));

  // Without a manifest nothing is handled, and the reference fails.
  MakeZip("nomanifest.odt", "('customXml/item1.xml', '<s/>')");
  DocPackage bare(FileOf("nomanifest.odt"));
  EXPECT_EQ(bare.GetKind(), DocPackage::KindZIP);
  // This node comes from the first package and serves just as an argument that is not null.
  EXPECT_TRUE(bare.AddDataStoreReference(store));  // not ODF: nothing to do
}

TEST_F(DataStoreTest, TheLegacyStoreComesWithItsRelationshipAndContentTypeAndTakesAnExistingPartOver) {
  // The Default covers the extension xml, but with the type application/xml. The legacy part has
  // another type, so it still needs an Override.
  MakeDocx("legacy.docx", "<Default Extension=\"xml\" ContentType=\"application/xml\"/>", "");
  DocPackage package(FileOf("legacy.docx"));
  DocNode* store = package.CreateLegacyDataStore(AnsiStr("<Properties/>"));
  ASSERT_NE(store, nullptr);
  EXPECT_STREQ(store->GetText().GetStr(), "docProps/custom.xml");
  EXPECT_EQ(Entry(Path("legacy.docx"), "docProps/custom.xml"), "<Properties/>");
  // The relationship is held by the package and not by the main part, so the target is given from
  // the root, without "../".
  EXPECT_EQ(Select("legacy.docx", "_rels/.rels", kRelsNs,
                   "//x:Relationship[@Type='http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                   "custom-properties']/@Target"),
            "docProps/custom.xml");
  EXPECT_EQ(Select("legacy.docx", "[Content_Types].xml", kTypesNs,
                   "//x:Override[@PartName='/docProps/custom.xml']/@ContentType"),
            "application/vnd.openxmlformats-officedocument.custom-properties+xml");
  Shell("unzip -tq " + Path("legacy.docx"));

  // pandoc's package without the relationship to its custom properties: the part is replaced where it
  // stands, the relationship added, the content type (declared already) not repeated.
  RewriteZip(Fixture("pandoc.docx"), "taken.docx",
             "'_rels/.rels': " + Literal(std::string("<Relationships xmlns=\"") + kRelsNs +
                                         "\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                                         "officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
                                         "</Relationships>"));
  DocPackage taken(FileOf("taken.docx"));
  // Taken before the call, to tell a reused node from an appended one.
  const size_t nodes = taken.GetNodes().GetCount();
  DocNode* existing = taken.CreateLegacyDataStore(AnsiStr("<Properties>new</Properties>"));
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(taken.GetNodes().GetCount(), nodes);  // the part's own node
  EXPECT_EQ(Entry(Path("taken.docx"), "docProps/custom.xml"), "<Properties>new</Properties>");
  const std::vector<std::string> names = EntryNames("taken.docx");
  EXPECT_EQ(std::count(names.begin(), names.end(), "docProps/custom.xml"), 1);
  // The rewritten part held one relationship, rId1; the added one comes second and takes the next
  // number.
  EXPECT_EQ(Select("taken.docx", "_rels/.rels", kRelsNs, "concat(count(//x:Relationship), ' ', //x:Relationship[2]/@Id)"),
            "2 rId2");
  EXPECT_EQ(Select("taken.docx", "[Content_Types].xml", kTypesNs, "count(//x:Override[@PartName='/docProps/custom.xml'])"),
            "1");

  // Without content types the legacy store fails, and the package stays as it was.
  MakeZip("notypes.docx", "('_rels/.rels', " +
                              Literal(std::string("<Relationships xmlns=\"") + kRelsNs +
                                      "\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                                      "officeDocument/2006/relationships/officeDocument\" Target=\"a.xml\"/></Relationships>") +
                              "), ('a.xml', '<a/>')");
  const std::string before = Sha256(Path("notypes.docx"));
  DocPackage noTypes(FileOf("notypes.docx"));
  // The relationship to the main part is enough for the package to count as OOXML, so the failure
  // below comes from the creation and not from the kind.
  ASSERT_EQ(noTypes.GetKind(), DocPackage::KindOOXML);
  EXPECT_EQ(noTypes.CreateLegacyDataStore(AnsiStr("<p/>")), nullptr);
  EXPECT_EQ(Sha256(Path("notypes.docx")), before);
  EXPECT_TRUE(TempLeft().empty());
}

}  // namespace
