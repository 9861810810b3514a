#include "qiv/etc/tp/source/tpdocument/docfields.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/oss/zip/testing/packagetests.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::File;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivOssZip::DocPackage;
using QivTP::DocumentNode;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::vector<std::string> g_trace;
bool Record(const char* line) {
  g_trace.push_back(line);
  return true;
}
bool Traced(const std::string& text) {
  for (const auto& line : g_trace)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// One fetched field of record 0 in the display "General"; the value is its own display text.
Val Field(const char* ref, const char* text, const char* name, bool edit) {
  KVMap map;
  map.Set(AnsiStr("ref"), Val(AnsiStr(ref)));
  map.Set(AnsiStr("inx"), Val().SetInt(0ll));
  map.Set(AnsiStr("kind"), Val().SetInt(static_cast<long long>(QivTP::MetadataNode::KindText)));
  map.Set(AnsiStr("text"), Val(AnsiStr(text)));
  map.Set(AnsiStr("disp"), Val(AnsiStr(text)));
  map.Set(AnsiStr("name"), Val(AnsiStr(name)));
  map.Set(AnsiStr("context"), Val(AnsiStr("General")));
  map.Set(AnsiStr("edit"), Val().SetBool(edit));
  return Val().SetDic(map);
}

struct Fetch {
  Array<Val> fields;
  int calls = 0;
  static Array<Val> Call(void* context) {
    Fetch* self = static_cast<Fetch*>(context);
    ++self->calls;
    return self->fields;
  }
};

File FailingWriter(const DocPackage&, const QivOssZip::DocNode*, const AnsiStr&, bool) { return File(); }

// The refs of transport entries, in order.
std::vector<std::string> Refs(Array<Val>& transport) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < transport.GetCount(); ++i) out.push_back(S(transport.Get(i).GetDic().Get(AnsiStr("ref")).GetStr()));
  return out;
}

class DocFields : public QivTest::PackageFiles {
 protected:
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivTP::SetDocumentStoreWriter(nullptr);
    PackageFiles::TearDown();
  }
  // The content of the data store of an Office Open XML package whose item properties name the
  // text (an item id or a schema), as python's zipfile reads it; "-" without one.
  std::string Store(const std::string& archive, const std::string& names) {
    return Python("import sys, zipfile, re\n"
                  "z = zipfile.ZipFile('" + archive + "')\n"
                  "for n in z.namelist():\n"
                  "  if re.match(r'customXml/itemProps\\d+\\.xml$', n) and '" + names + "' in z.read(n).decode():\n"
                  "    sys.stdout.write(z.read(n.replace('itemProps', 'item')).decode()); break\n"
                  "else:\n"
                  "  sys.stdout.write('-')\n");
  }
  // The host path of a file that the library made in its temporary directory.
  std::string HostOf(const AnsiStr& file) {
    const std::string name = S(file);
    return Path("temp/") + name.substr(name.rfind('\\') + 1);
  }
  std::string FieldsStore(const std::string& archive) { return Store(archive, QivTP::kFieldsNamespace); }
  // Adds a data store to the package in place, through the package library.
  void AddStore(const std::string& archive, const char* id, const char* ns, const std::string& xml) {
    DocPackage package(File(archive.c_str()));
    ASSERT_NE(package.CreateDataStore(AnsiStr(id), AnsiStr(ns), AnsiStr(xml.c_str())), nullptr);
  }
  bool Update(const std::string& archive, Fetch* fetch, const std::string& xml, bool on, bool off, bool inPlace,
              AnsiStr& out) {
    return QivTP::DocumentUpdateFields(fetch != nullptr ? &Fetch::Call : nullptr, fetch, AnsiStr(xml.c_str()), on, off,
                                       fetch != nullptr, inPlace, File(archive.c_str()), out, QivTP::kFieldsItemId);
  }
  std::string Empty(bool packageTexts) {
    DocumentNode tree;
    return S(tree.GetXML(packageTexts));
  }
  std::string Ns() { return QivTP::kFieldsNamespace; }
  // A fields part whose switch is off and which marks a dirty editable field "a", an editable "b"
  // and a dirty read-only "c".
  std::string OffXml() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<f:fields xmlns:f=\"" + Ns() +
           "\" autoupdate=\"FALSE\"><f:record><f:field ref=\"a\" text=\"A\" edit=\"true\" dirty=\"true\"/>"
           "<f:field ref=\"b\" text=\"B\" edit=\"true\"/><f:field ref=\"c\" text=\"C\" dirty=\"True\"/>"
           "</f:record></f:fields>";
  }
  std::string WithOffFields(const std::string& fixture, const std::string& name) {
    const std::string doc = Path(name);
    std::filesystem::copy_file(Fixture(fixture), doc, std::filesystem::copy_options::overwrite_existing);
    AddStore(doc, QivTP::kFieldsItemId, QivTP::kFieldsNamespace, OffXml());
    return doc;
  }
};

TEST_F(DocFields, InPlaceCreatesTheEmptyFieldsPartOnceWithTheClientsItemId) {
  const std::string doc = CopyFixture("pandoc.docx");
  AnsiStr out;
  ASSERT_TRUE(Update(doc, nullptr, "", false, false, true, out));
  EXPECT_TRUE(out.IsInvalid()) << "an update in place hands no new file";
  EXPECT_EQ(FieldsStore(doc), Empty(true));
  EXPECT_NE(Shell("unzip -p " + doc + " 'customXml/itemProps*.xml'").find(
                "{4E8A9591-F074-446B-902F-511FF79C122F}"),
            std::string::npos);
  const std::string sha = Sha256(doc);
  EXPECT_FALSE(Update(doc, nullptr, "", false, false, true, out)) << "the part exists: nothing to write";
  EXPECT_EQ(Sha256(doc), sha);
  EXPECT_TRUE(TempLeft().empty());
}

TEST_F(DocFields, NotInPlaceTheDocumentStaysAndTheNewPackageHoldsThePart) {
  const std::string doc = CopyFixture("pandoc.odt");
  const std::string sha = Sha256(doc);
  AnsiStr out;
  ASSERT_TRUE(Update(doc, nullptr, "", false, false, false, out));
  EXPECT_EQ(Sha256(doc), sha);
  ASSERT_FALSE(out.IsInvalid());
  EXPECT_EQ(Entry(HostOf(out), "customXml/item1.xml"), Empty(false)) << "ODF gets the part without package texts";
  EXPECT_EQ(TempLeft().size(), 1u) << "only the result, which is the caller's";
}

TEST_F(DocFields, FetchedFieldsReplaceThePartAndShowInTheBoundControls) {
  const std::string base = CopyFixture("pandoc.docx");
  // A plain-text control bound to the value of the first field of the first record.
  const std::string sdt =
      "<w:sdt><w:sdtPr><w:tag w:val=\"title\"/><w:dataBinding w:prefixMappings=\"xmlns:f='" + Ns() +
      "'\" w:xpath=\"/f:fields[1]/f:record[1]/f:field[1]/@text\" w:storeItemID=\"" + QivTP::kFieldsItemId +
      "\"/><w:text/></w:sdtPr><w:sdtContent><w:p><w:r><w:t>Placeholder</w:t></w:r></w:p></w:sdtContent></w:sdt>";
  Python("import sys, zipfile\n"
         "src = zipfile.ZipFile('" + base + "')\n"
         "dst = zipfile.ZipFile(sys.argv[1] + '/bound.docx', 'w', zipfile.ZIP_DEFLATED)\n"
         "for i in src.infolist():\n"
         "  d = src.read(i.filename)\n"
         "  if i.filename == 'word/document.xml': d = d.decode().replace('<w:body>', '<w:body>' + '''" + sdt +
         "''', 1).encode()\n"
         "  dst.writestr(i, d)\n"
         "dst.close()\n");
  const std::string doc = Path("bound.docx");
  AnsiStr out;
  Fetch fetch;
  fetch.fields.Append(Field("title", "Quarterly Report", "Title", true));
  fetch.fields.Append(Val(AnsiStr("not a dictionary")));
  ASSERT_TRUE(Update(doc, &fetch, "", false, false, true, out));
  EXPECT_EQ(fetch.calls, 1);
  EXPECT_EQ(FieldsStore(doc), "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>\n"
                              "<f:fields xmlns:f=\"" + Ns() + "\" catsources=\"\">\n"
                              "<f:record>\n"
                              "<f:field ref=\"title\" text=\"Quarterly Report\" edit=\"true\"/>\n"
                              "<f:field ref=\"\" text=\"\"/>\n"
                              "</f:record>\n"
                              "<f:display text=\"General\">\n"
                              "<f:field ref=\"title\" text=\"Title\"/>\n"
                              "</f:display>\n"
                              "<f:display text=\"...\">\n"
                              "<f:field ref=\"\" text=\"\"/>\n"
                              "</f:display>\n"
                              "</f:fields>\n");
  EXPECT_TRUE(TempLeft().empty());
  MakeDir("pdf");
  Shell("cp " + doc + " " + Path("pdf/result.docx"));
  Shell("cd " + Path("pdf") + " && timeout 240 soffice -env:UserInstallation=file://" + Path("profile") +
        " --headless --convert-to pdf result.docx >/dev/null 2>&1");
  const std::string text = Shell("pdftotext " + Path("pdf/result.pdf") + " - 2>/dev/null");
  EXPECT_NE(text.find("Quarterly Report"), std::string::npos) << text;
  EXPECT_EQ(text.find("Placeholder"), std::string::npos) << text;
}

TEST_F(DocFields, AFieldsPartSwitchedOffHidesItsDirtyFieldsUnlessForced) {
  const std::string doc = WithOffFields("pandoc.docx", "off.docx");
  Array<Val> fields, bound;
  QivTP::DocumentRetrieveDirtyFields(doc.c_str(), fields);
  EXPECT_EQ(fields.GetCount(), 0u);
  QivTP::DocumentRetrieveFields(doc.c_str(), true, false, false, fields, bound);
  EXPECT_EQ(Refs(fields), (std::vector<std::string>{"a"})) << "forced: the dirty editable field";
  Array<Val> edit;
  QivTP::DocumentRetrieveEditFields(doc.c_str(), true, edit, bound);
  EXPECT_EQ(Refs(edit), (std::vector<std::string>{"a", "b"}));
  Array<Val> all;
  QivTP::DocumentRetrieveFields(doc.c_str(), true, true, true, all, bound);
  EXPECT_EQ(Refs(all), (std::vector<std::string>{"a", "b", "c"}));
  // The arrays are appended to, never cleared.
  QivTP::DocumentRetrieveFields(doc.c_str(), true, true, true, all, bound);
  EXPECT_EQ(all.GetCount(), 6u);
}

TEST_F(DocFields, SwitchedOffTheXmlTextIsWrittenOnlyWithTheSwitchOn) {
  const std::string doc = WithOffFields("pandoc.docx", "off.docx");
  const std::string sha = Sha256(doc);
  const std::string given = "<f:fields xmlns:f=\"" + Ns() + "\" autoupdate=\"true\"><f:record/></f:fields>";
  AnsiStr out;
  g_trace.clear();
  QivGuiTrace::TraceSetStrHandler(&Record);
  EXPECT_FALSE(Update(doc, nullptr, given, false, false, true, out));
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_EQ(Sha256(doc), sha);
  EXPECT_TRUE(Traced("|META|processing |") && Traced("off.docx|is currently disabled|"));
  ASSERT_TRUE(Update(doc, nullptr, given, true, false, true, out));
  EXPECT_EQ(FieldsStore(doc), given) << "written as given";
  Array<Val> fields;
  QivTP::DocumentRetrieveDirtyFields(doc.c_str(), fields);
  EXPECT_EQ(fields.GetCount(), 0u) << "the given text holds no fields";
  EXPECT_TRUE(TempLeft().empty());
}

TEST_F(DocFields, BothSwitchesEndSwitchedOffWithThePartRewritten) {
  const std::string doc = WithOffFields("pandoc.docx", "off.docx");
  AnsiStr out;
  ASSERT_TRUE(Update(doc, nullptr, "", true, true, false, out));
  DocumentNode off;
  off.SetAutoUpdate(false);
  EXPECT_EQ(FieldsStore(HostOf(out)), S(off.GetXML(true))) << "the fields read before are not carried over";
  EXPECT_EQ(FieldsStore(doc), OffXml()) << "the document stays";
}

TEST_F(DocFields, AFetchWhileSwitchedOffIsNotMade) {
  const std::string doc = WithOffFields("pandoc.docx", "off.docx");
  const std::string sha = Sha256(doc);
  Fetch fetch;
  fetch.fields.Append(Field("a", "new", "A", true));
  AnsiStr out;
  EXPECT_FALSE(Update(doc, &fetch, "", false, false, true, out));
  EXPECT_EQ(fetch.calls, 0);
  EXPECT_EQ(Sha256(doc), sha);
}

TEST_F(DocFields, AFailedStoreWriteLeavesTheDocumentAndNoTemporaryCopy) {
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "new file");
    for (const char* fixture : {"pandoc.docx", "pandoc.odt"}) {
      const std::string doc = CopyFixture(fixture);
      const std::string sha = Sha256(doc);
      Fetch fetch;
      fetch.fields.Append(Field("a", "new", "A", true));
      QivTP::SetDocumentStoreWriter(&FailingWriter);
      AnsiStr out;
      EXPECT_FALSE(Update(doc, &fetch, "", false, false, inPlace, out)) << fixture;
      QivTP::SetDocumentStoreWriter(nullptr);
      EXPECT_TRUE(out.IsInvalid());
      EXPECT_EQ(Sha256(doc), sha) << fixture << ": the part created on the copy does not reach the document";
      EXPECT_TRUE(TempLeft().empty()) << fixture;
      // The same update with the real writer goes through.
      EXPECT_TRUE(Update(doc, &fetch, "", false, false, true, out)) << fixture;
    }
  }
}

TEST_F(DocFields, ModulesOfAnotherDomainAreDroppedAndAPartWithoutDomainGivesAll) {
  const std::string doc = CopyFixture("pandoc.docx");
  AddStore(doc, "{11111111-2222-3333-4444-555555555555}", QivTP::kLinkedModulesNamespace,
           std::string("<m:modules xmlns:m='") + QivTP::kLinkedModulesNamespace +
               "' domainhref='https://a.example/d'><m:module id='m1'/><m:module id='m2'/></m:modules>");
  AddStore(doc, "{11111111-2222-3333-4444-666666666666}", QivTP::kTouchedLinkedModulesNamespace,
           std::string("<m:modules xmlns:m='") + QivTP::kTouchedLinkedModulesNamespace +
               "'><m:module id='t1'/></m:modules>");
  struct Case {
    const char* domain;
    std::vector<std::string> modules;
  } cases[] = {{"https://a.example/d", {"m1", "m2"}}, {"https://b.example/d", {}}, {"https://A.example/d", {}}};
  for (const Case& c : cases) {
    Array<Val> fields;
    Array<AnsiStr> modules, touched;
    g_trace.clear();
    QivGuiTrace::TraceSetStrHandler(&Record);
    QivTP::DocumentRetrieveMetadata(doc.c_str(), c.domain, fields, modules, touched);
    QivGuiTrace::TraceSetStrHandler(nullptr);
    std::vector<std::string> got, gotTouched;
    for (unsigned i = 0; i < modules.GetCount(); ++i) got.push_back(S(modules.Get(i)));
    for (unsigned i = 0; i < touched.GetCount(); ++i) gotTouched.push_back(S(touched.Get(i)));
    EXPECT_EQ(got, c.modules) << c.domain;
    EXPECT_EQ(gotTouched, (std::vector<std::string>{"t1"})) << c.domain;
    EXPECT_EQ(Traced("HandleModule: ignoring domain [https://a.example/d]"), c.modules.empty()) << c.domain;
  }
}

TEST_F(DocFields, BoundFieldsAreReadWithoutTheSwitch) {
  const std::string doc = WithOffFields("pandoc.docx", "off.docx");
  AddStore(doc, "{11111111-2222-3333-4444-777777777777}", QivTP::kBoundFieldsNamespace,
           std::string("<f:fields xmlns:f='") + QivTP::kBoundFieldsNamespace +
               "'><f:record><f:field ref='x' text='X'/></f:record></f:fields>");
  Array<Val> bound;
  QivTP::DocumentRetrieveBoundFields(doc.c_str(), bound);
  EXPECT_EQ(Refs(bound), (std::vector<std::string>{"x"}));
  Array<Val> fields, bound2;
  QivTP::DocumentRetrieveEditFields(doc.c_str(), fields, bound2);
  EXPECT_EQ(bound2.GetCount(), 0u) << "switched off: neither array changes";
}

// Packages that must not be touched: signed, encrypted and a compound file.
TEST_F(DocFields, SignedEncryptedAndCompoundFilesAreNeitherUpdatedNorRead) {
  const std::string docx = WithOffFields("pandoc.docx", "plain.docx");
  const std::string odt = WithOffFields("pandoc.odt", "plain.odt");
  Python("import sys, zipfile\n"
         "def rewrite(src, dst, name, old, new):\n"
         "  s = zipfile.ZipFile(src); d = zipfile.ZipFile(sys.argv[1] + '/' + dst, 'w', zipfile.ZIP_DEFLATED)\n"
         "  for i in s.infolist():\n"
         "    b = s.read(i.filename)\n"
         "    if i.filename == name: b = b.decode().replace(old, new, 1).encode()\n"
         "    d.writestr(i, b)\n"
         "  d.close()\n"
         "rewrite('" + docx + "', 'signed.docx', '[Content_Types].xml', '</Types>', '<Override PartName=\"/_xmlsignatures/sig1.xml\" "
         "ContentType=\"application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml\"/></Types>')\n"
         "rewrite('" + odt + "', 'encrypted.odt', 'META-INF/manifest.xml', '</manifest:manifest>', '<manifest:file-entry "
         "manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"><manifest:encryption-data "
         "manifest:checksum-type=\"SHA1\" manifest:checksum=\"AAAA\"/></manifest:file-entry></manifest:manifest>')\n");
  // A document that LibreOffice saved with a password: a compound file that msoffcrypto-tool decrypts.
  std::filesystem::copy_file(std::string(QIV_SOURCE_DIR) + "/platform/testing/data/storage/encrypted.doc", Path("crypt.docx"));
  Shell("msoffcrypto-tool -p secret " + Path("crypt.docx") + " " + Path("decrypted.doc"));
  ASSERT_EQ(Shell("head -c 8 " + Path("crypt.docx") + " | od -An -tx1 | tr -d ' \\n'"), "d0cf11e0a1b11ae1");
  // Each unprotected twin is read, so what follows is not vacuous.
  Array<Val> twin, twinBound;
  QivTP::DocumentRetrieveFields(docx.c_str(), true, true, true, twin, twinBound);
  QivTP::DocumentRetrieveFields(odt.c_str(), true, true, true, twin, twinBound);
  EXPECT_EQ(twin.GetCount(), 6u);
  for (const auto& [name, traced] : std::vector<std::pair<std::string, bool>>{
           {"signed.docx", true}, {"encrypted.odt", true}, {"crypt.docx", false}}) {
    const std::string doc = Path(name);
    const std::string sha = Sha256(doc);
    Fetch fetch;
    fetch.fields.Append(Field("a", "new", "A", true));
    AnsiStr out;
    EXPECT_FALSE(Update(doc, &fetch, "", true, false, true, out)) << name;
    EXPECT_FALSE(Update(doc, nullptr, "", false, false, false, out)) << name;
    EXPECT_FALSE(QivTP::DocumentUpdateLegacyFields(&Fetch::Call, &fetch, AnsiStr(), false, false, true, true,
                                                   File(doc.c_str()), out))
        << name;
    EXPECT_EQ(fetch.calls, 0) << name;
    EXPECT_EQ(Sha256(doc), sha) << name;
    g_trace.clear();
    QivGuiTrace::TraceSetStrHandler(&Record);
    Array<Val> fields, bound;
    Array<AnsiStr> modules, touched;
    QivTP::DocumentRetrieveFields(doc.c_str(), true, true, true, fields, bound);
    QivTP::DocumentRetrieveMetadata(doc.c_str(), "", fields, modules, touched);
    QivTP::DocumentRetrieveBoundFields(doc.c_str(), bound);
    QivGuiTrace::TraceSetStrHandler(nullptr);
    EXPECT_EQ(fields.GetCount() + bound.GetCount() + modules.GetCount() + touched.GetCount(), 0u) << name;
    EXPECT_EQ(Traced("DocumentRetrieveTransportData[" + doc + "]: encrypted or signed"), traced) << name;
  }
  EXPECT_TRUE(TempLeft().empty());
}

Val Property(const char* name, const char* value) {
  KVMap map;
  map.Set(AnsiStr("name"), Val(AnsiStr(name)));
  map.Set(AnsiStr("value"), Val(AnsiStr(value)));
  return Val().SetDic(map);
}

class LegacyFieldsUpdate : public DocFields {
 protected:
  // LibreOffice's own Word document, converted from its text document.
  std::string LibreOfficeDocx() {
    MakeDir("lo");
    Shell("cp " + Fixture("libreoffice.odt") + " " + Path("lo/doc.odt"));
    Shell("cd " + Path("lo") + " && timeout 240 soffice -env:UserInstallation=file://" + Path("profile") +
          " --headless --convert-to docx doc.odt >/dev/null 2>&1");
    return Path("lo/doc.docx");
  }
  bool Converts(const std::string& doc) {
    MakeDir("pdf");
    Shell("rm -f " + Path("pdf/*") + "; cp " + doc + " " + Path("pdf/result.docx"));
    Shell("cd " + Path("pdf") + " && timeout 240 soffice -env:UserInstallation=file://" + Path("profile") +
          " --headless --convert-to pdf result.docx >/dev/null 2>&1");
    return std::filesystem::exists(Path("pdf/result.pdf")) && std::filesystem::file_size(Path("pdf/result.pdf")) > 0;
  }
  bool UpdateLegacy(const std::string& doc, Fetch* fetch, bool inPlace, AnsiStr& out) {
    return QivTP::DocumentUpdateLegacyFields(fetch != nullptr ? &Fetch::Call : nullptr, fetch, AnsiStr(), false, false,
                                             true, inPlace, File(doc.c_str()), out);
  }
  std::string Custom(const std::string& doc) { return Shell("unzip -p " + doc + " docProps/custom.xml"); }
};

TEST_F(LegacyFieldsUpdate, ACustomPropertyOfALibreOfficeDocumentChangesAndTheDocumentStillConverts) {
  const std::string doc = LibreOfficeDocx();
  ASSERT_TRUE(std::filesystem::exists(doc));
  Fetch fetch;
  fetch.fields.Append(Property("Project", "Apollo"));
  AnsiStr out;
  ASSERT_TRUE(UpdateLegacy(doc, &fetch, true, out));
  EXPECT_NE(Custom(doc).find("<property name=\"Project\" pid=\"2\""), std::string::npos) << Custom(doc);
  EXPECT_NE(Custom(doc).find("<vt:lpwstr>Apollo</vt:lpwstr></property>"), std::string::npos) << Custom(doc);
  fetch.fields = Array<Val>();
  fetch.fields.Append(Property("project", "Gemini"));
  ASSERT_TRUE(UpdateLegacy(doc, &fetch, true, out));
  const std::string custom = Custom(doc);
  EXPECT_NE(custom.find("<vt:lpwstr>Gemini</vt:lpwstr>"), std::string::npos) << custom;
  EXPECT_EQ(custom.find("Apollo"), std::string::npos) << "the property is changed, not added";
  const std::string sha = Sha256(doc);
  EXPECT_FALSE(UpdateLegacy(doc, &fetch, true, out)) << "the same value again changes nothing";
  EXPECT_EQ(Sha256(doc), sha);
  EXPECT_TRUE(Converts(doc));
  EXPECT_TRUE(TempLeft().empty());
}

TEST_F(LegacyFieldsUpdate, AnOdfDocumentAndAProcessWithoutFetchAreRefused) {
  const std::string odt = CopyFixture("libreoffice.odt");
  const std::string sha = Sha256(odt);
  Fetch fetch;
  fetch.fields.Append(Property("Project", "Apollo"));
  AnsiStr out;
  EXPECT_FALSE(UpdateLegacy(odt, &fetch, true, out));
  EXPECT_EQ(Sha256(odt), sha);
  const std::string docx = CopyFixture("pandoc.docx");
  const std::string docxSha = Sha256(docx);
  EXPECT_FALSE(UpdateLegacy(docx, nullptr, true, out));
  EXPECT_EQ(Sha256(docx), docxSha) << "the properties part made on the copy stays there";
  EXPECT_TRUE(TempLeft().empty());
}

TEST_F(LegacyFieldsUpdate, AFailedWriteLeavesTheDocumentAndNoTemporaryCopy) {
  const std::string doc = CopyFixture("pandoc.docx");
  const std::string sha = Sha256(doc);
  Fetch fetch;
  fetch.fields.Append(Property("Project", "Apollo"));
  QivTP::SetDocumentStoreWriter(&FailingWriter);
  AnsiStr out;
  EXPECT_FALSE(UpdateLegacy(doc, &fetch, true, out));
  QivTP::SetDocumentStoreWriter(nullptr);
  EXPECT_EQ(Sha256(doc), sha);
  EXPECT_TRUE(TempLeft().empty());
  ASSERT_TRUE(UpdateLegacy(doc, &fetch, false, out));
  EXPECT_EQ(Sha256(doc), sha);
  EXPECT_NE(Custom(HostOf(out)).find("Apollo"), std::string::npos);
}

class PackageLocks : public DocFields {
 protected:
  // A Word document whose main part holds the controls (the prefix of the main namespace is p).
  std::string WithControls(const std::string& name, const std::string& controls, const std::string& p = "w") {
    const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + p + ":document xmlns:" + p +
                             "=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><" + p + ":body>" +
                             controls + "</" + p + ":body></" + p + ":document>";
    RewriteZip(CopyFixture("pandoc.docx"), name, "'word/document.xml': '''" + body + "'''");
    return Path(name);
  }
  static std::string Control(const std::string& tag, const std::string& lock, const std::string& p = "w") {
    return "<" + p + ":sdt><" + p + ":sdtPr><" + p + ":tag " + p + ":val=\"" + tag + "\"/>" + lock + "</" + p +
           ":sdtPr><" + p + ":sdtContent/></" + p + ":sdt>";
  }
};

TEST_F(PackageLocks, TheModulesOfTheDomainAreLockedInANewPackage) {
  const std::string tag = std::string(QivTP::kModuleTagPrefix) + "_h.example_1";
  const std::string other = std::string(QivTP::kModuleTagPrefix) + "_other.example_1";
  const std::string doc =
      WithControls("locks.docx", Control(tag, "<w:lock w:val=\"sdtContentLocked\" />") +
                                     Control(tag, "<w:lock w:val=\"contentLocked\"/>") + Control(tag, "<w:lock/>") +
                                     Control(tag, "") + Control(other, ""));
  const std::string sha = Sha256(doc);
  AnsiStr error("untouched");
  const AnsiStr result = QivTP::DocumentLockTextModules(AnsiStr(doc.c_str()), AnsiStr("https://user@h.example:8080/x"), error);
  ASSERT_FALSE(result.IsInvalid());
  EXPECT_EQ(S(error), "untouched");
  EXPECT_EQ(Sha256(doc), sha) << "the file at the path stays";
  // Already locked: byte for byte; another value replaced; a lock without value gets one; a missing
  // lock is added before the end of the properties; another domain's control stays.
  EXPECT_EQ(Entry(HostOf(result), "word/document.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document xmlns:w=\""
            "http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                Control(tag, "<w:lock w:val=\"sdtContentLocked\" />") +
                Control(tag, "<w:lock w:val=\"sdtContentLocked\"/>") +
                Control(tag, "<w:lock w:val=\"sdtContentLocked\"/>") +
                Control(tag, "<w:lock w:val=\"sdtContentLocked\"/>") + Control(other, "") + "</w:body></w:document>");
  EXPECT_EQ(Shell("unzip -Z1 " + HostOf(result)), Shell("unzip -Z1 " + doc)) << "the same parts in the same order";
  EXPECT_EQ(Shell("unzip -tq " + HostOf(result) + " >/dev/null && echo ok"), "ok\n");
}

TEST_F(PackageLocks, NothingToLockGivesNoPackageAndLeavesTheErrorText) {
  const std::string tag = std::string(QivTP::kModuleTagPrefix) + "_h.example_1";
  struct Case {
    const char* name;
    std::string controls;
    std::string prefix;
  } cases[] = {{"x.docx", Control(tag, "", "x"), "x"},
               {"locked.docx", Control(tag, "<w:lock w:val=\"sdtContentLocked\"/>"), "w"},
               {"other.docx", Control(std::string(QivTP::kModuleTagPrefix) + "_H.example_1", ""), "w"}};
  for (const Case& c : cases) {
    const std::string doc = WithControls(c.name, c.controls, c.prefix);
    AnsiStr error("untouched");
    EXPECT_TRUE(QivTP::DocumentLockTextModules(AnsiStr(doc.c_str()), AnsiStr("https://h.example/"), error).IsInvalid())
        << c.name;
    EXPECT_EQ(S(error), "untouched") << c.name;
  }
  AnsiStr error("untouched");
  EXPECT_TRUE(QivTP::DocumentLockTextModules(AnsiStr(CopyFixture("pandoc.odt").c_str()), AnsiStr("https://h.example/"), error)
                  .IsInvalid());
  EXPECT_TRUE(TempLeft().empty());
}

}  // namespace
