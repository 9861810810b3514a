// The package model over packages of pandoc and LibreOffice and small hand-made ones: kinds, the
// signature and encryption marks, parts and their relationships, the main part, the metadata part and
// the document properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/oss/zip/testing/packagetests.h"

using namespace QivOssZip;

namespace {

// The root element is left open here; MakeDocx appends the entries under test and then the closing
// Types tag.
constexpr char kTypesHead[] = "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
// Also left open: every use adds its Relationship elements and the closing tag itself, or the part
// would not be well-formed XML.
constexpr char kRelsHead[] = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
// Relationship types are compared byte for byte, so this text has to stay exact; a changed letter
// would leave the hand-made packages without a main part and turn their kind into KindZIP.
constexpr char kOfficeDocument[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr char kSignatureType[] = "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml";

using QivTest::Literal;

// Walks the list from position 1, the first position of a PtrStore, and keeps order and
// duplicates, so a comparison checks both. The package root appears as an empty string. GetText
// returns a temporary, whose characters are copied into the vector before it dies at the end of
// the statement.
std::vector<std::string> Texts(const PtrStore<DocNode>& nodes) {
  std::vector<std::string> out;
  for (auto* n = nodes.Get(1); n != nullptr; n = n->next) out.emplace_back(n->value->GetText().GetStr());
  return out;
}

// Builds the small packages in code so that a test can vary one detail, such as a manifest entry
// or a relationship target, and leave the rest valid.
class DocPackageTest : public QivTest::PackageFiles {
 protected:
  // A small Office Open XML package: content types, package relationships and the given main part.
  void MakeDocx(const std::string& archive, const std::string& types, const std::string& target,
                const std::string& more = "") {
    // The entries are passed as text, a list of quoted name and content pairs. The argument more
    // is appended behind the last pair, so it has to begin with a comma. The main part is always
    // stored as word/document.xml, whatever target says, which lets a test point to it under
    // another spelling.
    MakeZip(archive, "('[Content_Types].xml', " + Literal(kTypesHead + types + "</Types>") + "), ('_rels/.rels', " +
                         Literal(kRelsHead + std::string("<Relationship Id=\"rId1\" Type=\"") + kOfficeDocument +
                                 "\" Target=\"" + target + "\"/></Relationships>") +
                         "), ('word/document.xml', '<w:document xmlns:w=\"urn:w\"/>')" + more);
  }
  // A small ODF text package with the manifest body given.
  void MakeOdt(const std::string& archive, const std::string& manifest, const std::string& more = "") {
    // The manifest always lists the root entry with the text media type; the argument manifest
    // adds further entries behind it. As in MakeDocx, more starts with a comma.
    MakeZip(archive, "('mimetype', 'application/vnd.oasis.opendocument.text'), ('META-INF/manifest.xml', " +
                         Literal("<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
                                 "<manifest:file-entry manifest:full-path=\"/\" "
                                 "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>" +
                                 manifest + "</manifest:manifest>") +
                         "), ('content.xml', '<c/>')" + more);
  }
};

// The spreadsheet is expected as KindZIP although it is an OpenDocument file: KindODF stands for
// text packages here, so code that tests IsODF does not see spreadsheets.
TEST_F(DocPackageTest, PackagesOfPandocAndLibreOfficeHaveTheirKinds) {
  struct Case {
    const char* fixture;
    int32_t kind;
    const char* main;
  } cases[] = {
      {"pandoc.docx", DocPackage::KindOOXML, "word/document.xml"},
      {"pandoc.odt", DocPackage::KindODF, ""},
      {"libreoffice.odt", DocPackage::KindODF, ""},
      {"libreoffice.ods", DocPackage::KindZIP, ""},
  };
  for (const Case& c : cases) {
    DocPackage package(QivGuiBase::File(Fixture(c.fixture).c_str()));
    EXPECT_TRUE(package.IsValid()) << c.fixture;
    EXPECT_EQ(package.GetKind(), c.kind) << c.fixture;
    EXPECT_FALSE(package.IsSigned()) << c.fixture;
    EXPECT_FALSE(package.IsEncrypted()) << c.fixture;
    // Only the Office Open XML fixture has a main part. For the others the result is null, which
    // the next line turns into an empty string to compare with the table.
    DocNode* main = package.GetOfficeDocument();
    EXPECT_STREQ(main != nullptr ? main->GetText().GetStr() : "", c.main) << c.fixture;
    // The root comes last and carries the package relationships.
    ASSERT_FALSE(package.GetNodes().IsEmpty()) << c.fixture;
    // Positions count from 1, so the position equal to GetCount is the last node. The emptiness
    // check above has to come first, because an empty store has no such position.
    EXPECT_STREQ(package.GetNodes().Get(package.GetNodes().GetCount())->value->GetText().GetStr(), "") << c.fixture;
  }
  EXPECT_TRUE(DocPackage(QivGuiBase::File(Fixture("pandoc.docx").c_str())).IsOOXML());
  EXPECT_TRUE(DocPackage(QivGuiBase::File(Fixture("pandoc.odt").c_str())).IsODF());
}

// Separates two cases that both have no nodes: an archive without entries is valid and of KindZIP,
// while a file that cannot be read as an archive is invalid and of KindNone. Callers therefore
// cannot use an empty node list to tell whether a package is valid.
TEST_F(DocPackageTest, AnEmptyZipIsAPlainPackageWithoutPartsAndATextFileIsNoPackage) {
  MakeZip("empty.zip", "");
  DocPackage empty(FileOf("empty.zip"));
  EXPECT_TRUE(empty.IsValid());
  EXPECT_EQ(empty.GetKind(), DocPackage::KindZIP);
  EXPECT_TRUE(empty.GetNodes().IsEmpty());
  EXPECT_EQ(empty.GetOfficeDocument(), nullptr);
  DocProperties properties;
  EXPECT_FALSE(empty.GetProperties(properties));

  // Three ways to fail: no ZIP signature at all, a signature cut off after two bytes, and a
  // complete local header signature with no archive behind it. The last shows that a look at the
  // first four bytes is not enough.
  for (const char* bytes : {"Dear reader, this is no document.", "PK", "PK\x03\x04 and then nothing"}) {
    // Each round overwrites the same file; the package of the round before has already been
    // destroyed at the end of the loop body.
    Put(Path("letter.docx"), bytes);
    DocPackage text(FileOf("letter.docx"));
    EXPECT_FALSE(text.IsValid()) << bytes;
    EXPECT_TRUE(text.IsInvalid()) << bytes;
    EXPECT_EQ(text.GetKind(), DocPackage::KindNone) << bytes;
    EXPECT_FALSE(text.IsOOXML() || text.IsODF() || text.IsSXW()) << bytes;
    EXPECT_TRUE(text.GetNodes().IsEmpty()) << bytes;
    EXPECT_EQ(text.GetMetaDataStore(), nullptr);
  }
  // A path without a file must not make the constructor fail; it gives the same KindNone as
  // unreadable bytes.
  DocPackage missing(FileOf("missing.docx"));
  EXPECT_EQ(missing.GetKind(), DocPackage::KindNone);
}

TEST_F(DocPackageTest, WithoutTheOfficeDocumentRelationshipADocxIsAPlainZip) {
  // Only the package relationships are replaced, so word/document.xml is still in the archive. The
  // kind thus follows from the officeDocument relationship and not from the presence of the part.
  RewriteZip(Fixture("pandoc.docx"), "norel.docx",
             "'_rels/.rels': " + Literal(kRelsHead + std::string("<Relationship Id=\"rId3\" "
                                         "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                                         "core-properties\" Target=\"docProps/core.xml\"/></Relationships>")));
  DocPackage package(FileOf("norel.docx"));
  EXPECT_EQ(package.GetKind(), DocPackage::KindZIP);
  EXPECT_EQ(package.GetOfficeDocument(), nullptr);
  // Relationships of a relationship part whose source part is missing attach to no part.
  MakeDocx("orphan.docx", "", "word/document.xml",
           ", ('word/_rels/gone.xml.rels', " + Literal(kRelsHead + std::string("<Relationship Id=\"r\" Type=\"t\" "
                                                        "Target=\"x.xml\"/></Relationships>")) + ")");
  DocPackage orphan(FileOf("orphan.docx"));
  EXPECT_EQ(orphan.GetKind(), DocPackage::KindOOXML);
  unsigned attached = 0;
  // The comparison binds tighter than the addition, so each node adds 0 or 1. The set named
  // word/_rels/gone.xml.rels would belong to word/gone.xml, which the archive lacks; it stays in
  // the model, hence two sets but one attached.
  for (auto* n = orphan.GetNodes().Get(1); n != nullptr; n = n->next) attached += n->value->GetRelationSet() != nullptr;
  EXPECT_EQ(attached, 1u);  // the root only
  EXPECT_EQ(orphan.GetRelationSets().GetCount(), 2u);
}

TEST_F(DocPackageTest, PartNamesMatchTargetsThatDifferInCaseAndTypesMatchExactly) {
  // The target is absolute and in other letter case than the entry, yet it has to find it. GetText
  // then gives the name as the archive spells it, not as the target does.
  MakeDocx("case.docx", "", "/WORD/Document.XML",
           ", ('word/_rels/document.xml.rels', " +
               Literal(kRelsHead + std::string("<Relationship Id=\"rId1\" Type=\"urn:styles\" Target=\"Styles.xml\"/>"
                                               "<Relationship Id=\"rId2\" Type=\"urn:styles\" Target=\"media/../styles.xml\"/>"
                                               "</Relationships>")) +
               "), ('word/styles.xml', '<s/>')");
  DocPackage package(FileOf("case.docx"));
  EXPECT_EQ(package.GetKind(), DocPackage::KindOOXML);
  DocNode* main = package.GetOfficeDocument();
  // ASSERT ends the test on null, since the checks below call through main.
  ASSERT_NE(main, nullptr);
  EXPECT_STREQ(main->GetText().GetStr(), "word/document.xml");
  PtrStore<DocNode> related;
  package.GetRelated(main, AnsiStr("urn:styles"), related);
  // Both targets resolve against the folder word: Styles.xml gives word/Styles.xml, and
  // media/../styles.xml gives word/styles.xml. Each relationship appends its node, so a part that
  // is pointed to twice is listed twice; callers that need distinct parts have to filter.
  EXPECT_EQ(Texts(related), (std::vector<std::string>{"word/styles.xml", "word/styles.xml"}));
  PtrStore<DocNode> none;
  package.GetRelated(main, AnsiStr("urn:Styles"), none);
  package.GetRelated(nullptr, AnsiStr("urn:styles"), none);
  // One store serves both calls, as neither may append: the first type differs only in a capital
  // letter, the second call has no node.
  EXPECT_TRUE(none.IsEmpty());
  // The result is relative to the folder of the argument: seen from word/styles.xml, the folder
  // word/ falls away from word/document.xml.
  EXPECT_STREQ(main->GetRelativeText(*related.GetValue(1)).GetStr(), "document.xml");
  EXPECT_STREQ(main->GetRels().GetStr(), "word/_rels/document.xml.rels");
}

// The same content type counts in an Override but not in a Default, because a Default only maps an
// extension and does not show that such a part exists. The first case is signed although the
// archive holds no _xmlsignatures part, so the flag rests on the content types alone and says
// nothing about whether a signature is valid.
TEST_F(DocPackageTest, OoxmlIsSignedByASignatureOverrideOnly) {
  struct Case {
    std::string types;
    bool isSigned;
  } cases[] = {
      {std::string("<Override PartName=\"/_xmlsignatures/sig1.xml\" ContentType=\"") + kSignatureType + "\"/>", true},
      {std::string("<Default Extension=\"sigs\" ContentType=\"") + kSignatureType + "\"/>", false},
      {"<Default Extension=\"xml\" ContentType=\"application/xml\"/>", false},
  };
  for (const Case& c : cases) {
    MakeDocx("sig.docx", c.types, "word/document.xml");
    DocPackage package(FileOf("sig.docx"));
    EXPECT_EQ(package.GetKind(), DocPackage::KindOOXML) << c.types;
    EXPECT_EQ(package.IsSigned(), c.isSigned) << c.types;
    EXPECT_FALSE(package.IsEncrypted());
  }
}

TEST_F(DocPackageTest, OdfIsSignedByItsSignaturePartAndEncryptedByEncryptionDataInAnEntry) {
  // The signature part holds just an empty element and the manifest does not list it; its presence
  // is enough for the flag.
  MakeOdt("signed.odt", "", ", ('META-INF/documentsignatures.xml', '<s/>')");
  DocPackage signedPackage(FileOf("signed.odt"));
  EXPECT_EQ(signedPackage.GetKind(), DocPackage::KindODF);
  EXPECT_TRUE(signedPackage.IsSigned());
  EXPECT_FALSE(signedPackage.IsEncrypted());

  // The content.xml stored in the archive is plain XML; the encrypted flag comes from the
  // encryption-data element inside the manifest entry.
  MakeOdt("encrypted.odt", "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\">"
                           "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\"/></manifest:file-entry>");
  DocPackage encrypted(FileOf("encrypted.odt"));
  EXPECT_EQ(encrypted.GetKind(), DocPackage::KindODF);
  EXPECT_TRUE(encrypted.IsEncrypted());
  EXPECT_FALSE(encrypted.IsSigned());

  // The older text documents name their kind in the older manifest namespace.
  MakeZip("old.sxw", "('META-INF/manifest.xml', " +
                         Literal("<manifest:manifest xmlns:manifest=\"http://openoffice.org/2001/manifest\">"
                                 "<manifest:file-entry manifest:media-type=\"application/vnd.sun.xml.writer\" "
                                 "manifest:full-path=\"/\"/></manifest:manifest>") +
                         "), ('meta.xml', '<m/>')");
  DocPackage old(FileOf("old.sxw"));
  EXPECT_EQ(old.GetKind(), DocPackage::KindSXW);
  EXPECT_TRUE(old.IsSXW());
  // For kinds other than Office Open XML the metadata part is found by its fixed name, without a
  // relationship.
  EXPECT_STREQ(old.GetMetaDataStore()->GetText().GetStr(), "meta.xml");
}

TEST_F(DocPackageTest, PropertiesAndTheMetadataPartOfBothFamilies) {
  DocPackage docx(QivGuiBase::File(Fixture("pandoc.docx").c_str()));
  ASSERT_NE(docx.GetMetaDataStore(), nullptr);
  EXPECT_STREQ(docx.GetMetaDataStore()->GetText().GetStr(), "docProps/core.xml");
  DocProperties properties;
  // A leftover entry proves that GetProperties replaces the contents of the store and does not add
  // to them.
  properties.InsertInternal(AnsiStr("stale"), false);
  ASSERT_TRUE(docx.GetProperties(properties));
  EXPECT_EQ(properties.Find(AnsiStr("stale")), nullptr);
  // Find answers null for an unknown name, so this has to be asserted before the value is read
  // through the result. Values are lists whose first element is at position 1.
  ASSERT_NE(properties.Find(AnsiStr("title")), nullptr);
  EXPECT_STREQ(properties.Find(AnsiStr("title"))->value.GetValue(1).GetStr(), "Report");
  ASSERT_NE(properties.Find(AnsiStr("Pages")), nullptr);
  EXPECT_EQ(properties.Find(AnsiStr("created")), nullptr);

  DocPackage odt(QivGuiBase::File(Fixture("libreoffice.odt").c_str()));
  EXPECT_STREQ(odt.GetMetaDataStore()->GetText().GetStr(), "meta.xml");
  DocProperties meta;
  ASSERT_TRUE(odt.GetProperties(meta));
  ASSERT_NE(meta.Find(AnsiStr("page-count")), nullptr);
  EXPECT_STREQ(meta.Find(AnsiStr("page-count"))->value.GetValue(1).GetStr(), "1");

  MakeZip("plain.zip", "('a.txt', 'a')");
  DocPackage plain(FileOf("plain.zip"));
  EXPECT_EQ(plain.GetMetaDataStore(), nullptr);
  // The store still comes from the ODF package above; only the return value tells that this
  // package has no properties.
  EXPECT_FALSE(plain.GetProperties(meta));
}

TEST_F(DocPackageTest, PartsAreAddedToTheModelAndRelationshipPartsBecomeSets) {
  MakeZip("p.zip", "('a.xml', '<a/>')");
  DocPackage package(FileOf("p.zip"));
  EXPECT_EQ(Texts(package.GetNodes()), (std::vector<std::string>{"a.xml", ""}));
  // A part added later goes behind the root, so the root is the last node only as long as nothing
  // has been added to the model that was read.
  DocNode* added = package.Init(AnsiStr("customXml/item1.xml"), nullptr, 0);
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(added->IsReferenced());
  added->SetReferenced(false);
  EXPECT_FALSE(added->IsReferenced());
  // Null is the normal answer for a relationship part and no sign of failure; the next line shows
  // that the set was added, here without a source to read and with size 0.
  EXPECT_EQ(package.Init(AnsiStr("customXml/_rels/item1.xml.rels"), nullptr, 0), nullptr);
  EXPECT_EQ(package.GetRelationSets().GetCount(), 1u);
  EXPECT_EQ(Texts(package.GetNodes()), (std::vector<std::string>{"a.xml", "", "customXml/item1.xml"}));
}

}  // namespace
