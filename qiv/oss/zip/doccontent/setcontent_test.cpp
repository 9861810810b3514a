// Reading and replacing part contents, and writing a data store back into the content controls of a
// python-docx document (body, header, footnote) and of hand-made packages: the texts and control
// properties written, what stays byte for byte as it was, and the results still read by xmllint and
// converted by LibreOffice.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "qiv/oss/zip/testing/packagetests.h"

using namespace QivOssZip;

namespace {

constexpr char kFields[] = "urn:qiv:test-fields";

using QivTest::Literal;

// What the controls of a Word part show: one line per w:sdt, "tag|runs|properties", the runs of
// its content separated by "/", each written as "[br]", "[tab]", "(b)" for bold and its text; the
// properties are the date's full date, the list's last value and the check box's checked state.
constexpr char kControls[] = R"(import sys, zipfile
import xml.etree.ElementTree as ET
W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'
W14 = '{http://schemas.microsoft.com/office/word/2010/wordml}'
root = ET.fromstring(zipfile.ZipFile(sys.argv[2]).read(sys.argv[3]))
for sdt in root.iter(W + 'sdt'):
    pr = sdt.find(W + 'sdtPr')
    tag = pr.find(W + 'tag').get(W + 'val')
    runs = []
    for r in sdt.find(W + 'sdtContent').iter(W + 'r'):
        out = ''
        for child in r:
            if child.tag == W + 'rPr' and child.find(W + 'b') is not None: out += '(b)'
            elif child.tag == W + 'br': out += '[br]'
            elif child.tag == W + 'tab': out += '[tab]'
            elif child.tag == W + 't':
                if child.get('{http://www.w3.org/XML/1998/namespace}space') == 'preserve': out += '{p}'
                out += child.text or ''
        runs.append(out)
    props = []
    date = pr.find(W + 'date')
    if date is not None: props.append('fullDate=' + date.get(W + 'fullDate'))
    drop = pr.find(W + 'dropDownList')
    if drop is not None: props.append('lastValue=' + drop.get(W + 'lastValue'))
    box = pr.find(W14 + 'checkbox')
    if box is not None: props.append('checked=' + box.find(W14 + 'checked').get(W14 + 'val'))
    print(tag + '|' + '/'.join(runs) + '|' + ','.join(props))
)";

// The raw (compressed) bytes and check sum of every entry, by name.
constexpr char kRawEntries[] = R"(import sys, zipfile, struct, hashlib
z = zipfile.ZipFile(sys.argv[2])
f = open(sys.argv[2], 'rb')
for i in z.infolist():
    f.seek(i.header_offset)
    head = f.read(30)
    n, e = struct.unpack('<HH', head[26:30])
    f.seek(i.header_offset + 30 + n + e)
    print(i.filename, '%08x' % i.CRC, hashlib.sha256(f.read(i.compress_size)).hexdigest())
)";

std::string NewStore(const std::string& head) {
  return std::string("<f:fields xmlns:f=\"") + kFields +
         "\"><f:name>New name</f:name><f:date>2024-03-01</f:date><f:choice>2</f:choice><f:choice2>3</f:choice2>"
         "<f:flag>true</f:flag><f:flag2>1</f:flag2><f:memo multiline=\"true\"><f:value>a\n\nb</f:value></f:memo>"
         "<f:tabbed>x\ty</f:tabbed><f:head>" + head + "</f:head></f:fields>";
}

class SetContentTest : public QivTest::PackageFiles {
 protected:
  // The host path of a file that the library made in its temporary directory.
  std::string HostOf(const File& file) {
    const std::string name = file.GetName().GetStr();
    return Path("temp/") + name.substr(name.rfind('\\') + 1);
  }
  std::string Run(const char* script, const std::string& archive, const std::string& part = "") {
    Put(Path("check.py"), script);
    return Shell("python3 " + Path("check.py") + " x " + archive + " " + part);
  }
  std::string Controls(const std::string& archive, const std::string& part) { return Run(kControls, archive, part); }
  // Every entry of the archive that xmllint does not take for well-formed XML.
  std::string BadXml(const std::string& archive, const std::vector<std::string>& parts) {
    std::string bad;
    for (const auto& part : parts) {
      Put(Path("part.xml"), Entry(archive, part));
      if (Shell("xmllint --noout " + Path("part.xml") + " >/dev/null 2>&1 && echo ok") != "ok\n") bad += part + " ";
    }
    return bad;
  }
  bool ConvertsToPdf(const std::string& archive) {
    MakeDir("pdf");
    Shell("cp " + archive + " " + Path("pdf/result.docx"));
    Shell("cd " + Path("pdf") + " && timeout 240 soffice -env:UserInstallation=file://" + Path("profile") +
          " --headless --convert-to pdf result.docx >/dev/null 2>&1");
    return std::filesystem::exists(Path("pdf/result.pdf")) && std::filesystem::file_size(Path("pdf/result.pdf")) > 0;
  }
};

TEST_F(SetContentTest, AStoreWrittenBackShowsItsValuesInTheBoundControlsOfBodyAndHeader) {
  CopyFixture("bound.docx");
  const std::string footnotesBefore = Entry(Path("bound.docx"), "word/footnotes.xml");
  DocPackage package(FileOf("bound.docx"));
  DocNode* store = package.GetDataStore(AnsiStr(), AnsiStr(kFields));
  ASSERT_NE(store, nullptr);
  const std::string xml = NewStore(" Head ");
  const File result = package.SetDataStore(store, AnsiStr(xml.c_str()), true);
  ASSERT_TRUE(result.IsValid());
  const std::string out = HostOf(result);

  EXPECT_EQ(Controls(out, "word/document.xml"),
            "name|(b)New name|\n"
            "date|(b)01.03.2024|fullDate=2024-03-01\n"
            "choice|(b)Two|lastValue=2\n"
            "unknownchoice|(b)|lastValue=3\n"
            "flag|(b)\u2612|checked=1\n"
            "flagone|(b)\u2610|checked=0\n"
            // A multi-line value: the letter, a break alone, a break and the letter.
            "memo|{p}a/[br]/[br]{p}b|\n"
            // A TAB takes the general case even in a control with one w:t.
            "tabbed|{p}x/[tab]{p}y|\n"
            // Bound to another store: left as it was.
            "other|(b)Kept text|\n");
  // A run-level control in the header; its blanks are kept for Word.
  EXPECT_EQ(Controls(out, "word/header1.xml"), "head|{p} Head |\n");
  EXPECT_EQ(Entry(out, "word/footnotes.xml"), footnotesBefore);
  EXPECT_EQ(Entry(out, "customXml/item2.xml"), xml);
  EXPECT_EQ(BadXml(out, {"word/document.xml", "word/header1.xml", "customXml/item2.xml"}), "");
  EXPECT_TRUE(ConvertsToPdf(out));
  // The package file itself is the caller's to replace.
  EXPECT_EQ(Sha256(Path("bound.docx")), Sha256(Fixture("bound.docx")));
  result.Remove(true);
}

// A store the package has just made, as the first field update of a document without its store
// makes it, written back at once: the python-docx document's controls, all bound to its own stores,
// keep what they show; only the new store's part takes the new values.
TEST_F(SetContentTest, AStoreJustCreatedLeavesTheControlsBoundToTheDocumentsOwnStores) {
  CopyFixture("bound.docx");
  const std::string body = Controls(Path("bound.docx"), "word/document.xml");
  const std::string header = Controls(Path("bound.docx"), "word/header1.xml");
  const std::string footnotes = Entry(Path("bound.docx"), "word/footnotes.xml");
  constexpr char kNewId[] = "{5E1D2C3B-4A59-4867-9786-A5B4C3D2E1F7}";
  DocPackage package(FileOf("bound.docx"));
  DocNode* store = package.CreateDataStore(AnsiStr(kNewId), AnsiStr("urn:qiv:new-fields"),
                                           AnsiStr("<f:fields xmlns:f=\"urn:qiv:test-fields\"/>"));
  ASSERT_NE(store, nullptr);
  // The model finds the new store by its id, through its properties part.
  EXPECT_EQ(package.GetDataStore(AnsiStr(kNewId), AnsiStr()), store);
  const std::string xml = NewStore("Replaced head");
  const File result = package.SetDataStore(store, AnsiStr(xml.c_str()), true);
  ASSERT_TRUE(result.IsValid());
  const std::string out = HostOf(result);
  EXPECT_EQ(Controls(out, "word/document.xml"), body);
  EXPECT_EQ(Controls(out, "word/header1.xml"), header);
  EXPECT_EQ(Entry(out, "word/footnotes.xml"), footnotes);
  EXPECT_EQ(Entry(out, store->GetText().GetStr()), xml);
  EXPECT_EQ(Entry(out, "customXml/item2.xml"), Entry(Path("bound.docx"), "customXml/item2.xml"));
  result.Remove(true);
}

TEST_F(SetContentTest, WithoutControlUpdatesOnlyTheStoreEntryDiffers) {
  CopyFixture("bound.docx");
  DocPackage package(FileOf("bound.docx"));
  DocNode* store = package.GetDataStore(AnsiStr(), AnsiStr(kFields));
  ASSERT_NE(store, nullptr);
  const std::string xml = NewStore("H");
  const File result = package.SetDataStore(store, AnsiStr(xml.c_str()), false);
  ASSERT_TRUE(result.IsValid());
  const std::string before = Run(kRawEntries, Path("bound.docx"));
  const std::string after = Run(kRawEntries, HostOf(result));
  std::vector<std::string> changed;
  std::istringstream a(before), b(after);
  for (std::string x, y; std::getline(a, x) && std::getline(b, y);)
    if (x != y) changed.push_back(x.substr(0, x.find(' ')));
  EXPECT_EQ(changed, std::vector<std::string>{"customXml/item2.xml"});
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), std::count(after.begin(), after.end(), '\n'));
  EXPECT_EQ(Entry(HostOf(result), "customXml/item2.xml"), xml);
  result.Remove(true);
}

TEST_F(SetContentTest, ContentIsReadAndReplacedByExactNameAndANewNameIsAppended) {
  MakeZip("parts.zip", "('a.txt', 'alpha'), ('Dir/B.xml', '<b/>'), ('c.bin', b'\\x01\\x02\\xff'), ('empty', '')");
  DocPackage package(FileOf("parts.zip"));
  AnsiStr content("unchanged");
  EXPECT_TRUE(package.GetContent(AnsiStr("empty"), content));
  EXPECT_STREQ(content.GetStr(), "");
  content = "unchanged";
  EXPECT_FALSE(package.GetContent(AnsiStr("dir/b.xml"), content));
  EXPECT_STREQ(content.GetStr(), "unchanged");
  ASSERT_TRUE(package.GetContent(AnsiStr("Dir/B.xml"), content));
  EXPECT_STREQ(content.GetStr(), "<b/>");
  ASSERT_TRUE(package.GetContent(AnsiStr("c.bin"), content));
  EXPECT_EQ(std::string(content.GetStr(), content.GetLen()), "\x01\x02\xff");

  ASSERT_TRUE(package.SetContent(AnsiStr("a.txt"), AnsiStr("replaced")));
  // Another letter case is another part: it is added at the end.
  ASSERT_TRUE(package.SetContent(AnsiStr("dir/b.xml"), AnsiStr("<new/>")));
  EXPECT_EQ(EntryNames("parts.zip"), (std::vector<std::string>{"a.txt", "Dir/B.xml", "c.bin", "empty", "dir/b.xml"}));
  EXPECT_EQ(Entry(Path("parts.zip"), "a.txt"), "replaced");
  EXPECT_EQ(Entry(Path("parts.zip"), "Dir/B.xml"), "<b/>");
  EXPECT_EQ(Entry(Path("parts.zip"), "dir/b.xml"), "<new/>");
  ASSERT_TRUE(package.GetContent(AnsiStr("dir/b.xml"), content));
  EXPECT_STREQ(content.GetStr(), "<new/>");
  EXPECT_EQ(TempLeft(), std::vector<std::string>{});
}

TEST_F(SetContentTest, SetContentsWithoutReplaceLeavesThePackageAndAnEmptyMapChangesNothing) {
  MakeZip("parts.zip", "('a.txt', 'alpha'), ('b.txt', 'beta')");
  const std::string before = Sha256(Path("parts.zip"));
  DocPackage package(FileOf("parts.zip"));
  Map<AnsiStr, AnsiStr> contents;
  const File none = package.SetContents(contents, false);
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(TempLeft(), std::vector<std::string>{});

  contents.InsertInternal(AnsiStr("b.txt"), AnsiStr("BETA"), false);
  contents.InsertInternal(AnsiStr("z.txt"), AnsiStr("zeta"), false);
  contents.InsertInternal(AnsiStr("y.txt"), AnsiStr("ypsilon"), false);
  const File temp = package.SetContents(contents, false);
  ASSERT_TRUE(temp.IsValid());
  EXPECT_EQ(Sha256(Path("parts.zip")), before);
  const std::string out = HostOf(temp);
  EXPECT_EQ(Shell("unzip -Z1 " + out), "a.txt\nb.txt\ny.txt\nz.txt\n");
  EXPECT_EQ(Entry(out, "b.txt"), "BETA");
  EXPECT_EQ(Entry(out, "y.txt"), "ypsilon");
  // The map is the caller's and stays whole.
  EXPECT_NE(contents.Find(AnsiStr("z.txt")), nullptr);

  const File replaced = package.SetContents(contents, true);
  ASSERT_TRUE(replaced.IsValid());
  EXPECT_STREQ(replaced.GetName().GetStr(), package.GetFile().GetName().GetStr());
  EXPECT_EQ(Entry(Path("parts.zip"), "z.txt"), "zeta");
  temp.Remove(true);
}

// ---- hand-made Word packages ----

class BindingPackageTest : public SetContentTest {
 protected:
  // A Word package with the body given and one store "customXml/item1.xml" of kFields under the id.
  void MakeWord(const std::string& archive, const std::string& body, const std::string& padding = "") {
    const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::string document = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") +
                                 "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                                 "<w:body>" + body + "</w:body></w:document>" + padding;
    MakeZip(archive,
            "('[Content_Types].xml', '<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>'), "
            "('_rels/.rels', " +
                Literal("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Type=\"" + rels + "officeDocument\" Target=\"word/document.xml\"/>"
                        "</Relationships>") +
                "), ('word/document.xml', " + Literal(document) + "), ('word/_rels/document.xml.rels', " +
                Literal("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Type=\"" + rels + "customXml\" Target=\"../customXml/item1.xml\"/>"
                        "</Relationships>") +
                "), ('customXml/item1.xml', '<f:fields xmlns:f=\"urn:qiv:test-fields\"/>'), "
                "('customXml/itemProps1.xml', " +
                Literal("<ds:datastoreItem ds:itemID=\"{11111111-2222-3333-4444-555555555555}\" "
                        "xmlns:ds=\"http://schemas.openxmlformats.org/officeDocument/2006/customXml\"><ds:schemaRefs>"
                        "<ds:schemaRef ds:uri=\"urn:qiv:test-fields\"/></ds:schemaRefs></ds:datastoreItem>") +
                "), ('customXml/_rels/item1.xml.rels', " +
                Literal("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Type=\"" + rels + "customXmlProps\" Target=\"itemProps1.xml\"/>"
                        "</Relationships>") +
                ")");
  }
  static std::string Control(const std::string& tag, const std::string& binding, const std::string& content) {
    return "<w:sdt><w:sdtPr><w:tag w:val=\"" + tag + "\"/>" + binding + "<w:text/></w:sdtPr><w:sdtContent>" +
           content + "</w:sdtContent></w:sdt>";
  }
  static std::string Binding(const std::string& xpath, const std::string& mappings = "xmlns:f='urn:qiv:test-fields'") {
    return "<w:dataBinding w:xpath=\"" + xpath + "\"" +
           (mappings.empty() ? "" : " w:prefixMappings=\"" + mappings + "\"") + "/>";
  }
  File Write(const std::string& archive, const std::string& xml) {
    DocPackage package(FileOf(archive));
    return package.SetDataStore(package.GetDataStore(AnsiStr(), AnsiStr(kFields)), AnsiStr(xml.c_str()), true);
  }
};

TEST_F(BindingPackageTest, TheShapeOfAControlsContentDecidesWhereItsRunsGo) {
  const std::string p = "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t>old</w:t></w:r><w:r><w:t>2</w:t></w:r></w:p>";
  MakeWord("shapes.docx",
           Control("cell", Binding("/f:fields/f:v"),
                   "<w:tc><w:tcPr/>" + p + "</w:tc>") +
               Control("paragraphs", Binding("/f:fields/f:v"), p + "<w:p><w:r><w:t>second</w:t></w:r></w:p>") +
               Control("empty", Binding("/f:fields/f:none"), p) +
               // Only the first of two declarations is taken, and its namespace is then the whole rest.
               Control("twomaps", Binding("/f:fields/f:v", "xmlns:f='urn:qiv:test-fields' xmlns:g='urn:g'"), p) +
               Control("nomap", Binding("/f:fields/f:v", ""), p));
  const File result = Write("shapes.docx", "<f:fields xmlns:f=\"urn:qiv:test-fields\"><f:v>A\tB</f:v></f:fields>");
  ASSERT_TRUE(result.IsValid());
  const std::string out = HostOf(result);
  EXPECT_EQ(Controls(out, "word/document.xml"),
            "cell|{p}A/[tab]{p}B|\n"
            // Several paragraphs: the runs go into the first one.
            "paragraphs|{p}A/[tab]{p}B/second|\n"
            // Nothing selected: the value is empty; the two runs go and none comes.
            "empty||\n"
            "twomaps||\n"
            "nomap|old/2|\n");
  // Paragraph properties stay where the runs went.
  EXPECT_EQ(Shell("python3 -c \"import zipfile,sys; d=zipfile.ZipFile(sys.argv[1]).read('word/document.xml').decode();"
                  "print(d.count('w:jc '))\" " + out),
            "5\n");
  EXPECT_EQ(BadXml(out, {"word/document.xml"}), "");
  result.Remove(true);
}

TEST_F(BindingPackageTest, AStoreTextThatIsNotXmlIsStillWrittenAndTheControlsStayAsTheyWere) {
  MakeWord("bad.docx", Control("v", Binding("/f:fields/f:v"), "<w:p><w:r><w:t>old</w:t></w:r></w:p>"));
  DocPackage package(FileOf("bad.docx"));
  EXPECT_FALSE(package.SetDataStore(nullptr, AnsiStr("<x/>"), true).IsValid());
  DocNode unnamed(nullptr);
  EXPECT_FALSE(package.SetDataStore(&unnamed, AnsiStr("<x/>"), true).IsValid());
  const File result = Write("bad.docx", "<f:fields xmlns:f=\"urn:qiv:test-fields\"><f:v>new");
  ASSERT_TRUE(result.IsValid());
  const std::string out = HostOf(result);
  EXPECT_EQ(Entry(out, "customXml/item1.xml"), "<f:fields xmlns:f=\"urn:qiv:test-fields\"><f:v>new");
  EXPECT_EQ(Entry(out, "word/document.xml"), Entry(Path("bad.docx"), "word/document.xml"));
  result.Remove(true);
  EXPECT_EQ(TempLeft(), std::vector<std::string>{});
}

TEST_F(SetContentTest, ADamagedPartReadsAsAFailureWithTheContentEmptied) {
  MakeZip("damaged.zip", "('a.txt', 'alpha'), ('b.txt', 'beta')", "ZIP_STORED");
  // One byte of the stored data changed: its check sum no longer fits.
  Python("import sys\np = sys.argv[1] + '/damaged.zip'\nd = open(p, 'rb').read()\n"
         "open(p, 'wb').write(d.replace(b'alpha', b'alphA', 1))\n");
  DocPackage package(FileOf("damaged.zip"));
  AnsiStr content("before");
  EXPECT_FALSE(package.GetContent(AnsiStr("a.txt"), content));
  EXPECT_STREQ(content.GetStr(), "");
  EXPECT_TRUE(package.GetContent(AnsiStr("b.txt"), content));
  EXPECT_STREQ(content.GetStr(), "beta");
}

// The names of the files made in the directory while run runs.
template <class F>
std::vector<std::string> Created(const std::string& directory, F run) {
  std::vector<std::string> names;
  const int watch = inotify_init1(IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, directory.c_str(), IN_CREATE) < 0) return {"(no watch)"};
  run();
  alignas(inotify_event) char buffer[8192];
  for (ssize_t n; (n = read(watch, buffer, sizeof(buffer))) > 0;)
    for (char* at = buffer; at < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      if (event->len > 0) names.emplace_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  close(watch);
  return names;
}

// Whether a file of the stem and the extension ".xml" was among them.
bool AnyOfStem(const std::vector<std::string>& names, const std::string& stem) {
  for (const auto& name : names)
    if (name.rfind(stem, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) return true;
  return false;
}

TEST_F(BindingPackageTest, ADocumentPartOfOneMebibyteIsSerialisedThroughATemporaryFile) {
  const std::string body = Control("v", Binding("/f:fields/f:v"), "<w:p><w:r><w:t>old</w:t></w:r></w:p>");
  // The document part's size without padding, to pad it to the exact sizes.
  MakeWord("probe.docx", body);
  const size_t bare = Entry(Path("probe.docx"), "word/document.xml").size();
  struct Case {
    const char* archive;
    size_t size;
    bool throughFile;
  } cases[] = {{"exact.docx", 1048576, true}, {"less.docx", 1048575, false}};
  for (const Case& c : cases) {
    const size_t comment = c.size - bare;  // "<!--" + dashes-free filler + "-->"
    MakeWord(c.archive, body, "<!--" + std::string(comment - 7, 'x') + "-->");
    ASSERT_EQ(Entry(Path(c.archive), "word/document.xml").size(), c.size);
    File result;
    const auto made = Created(Path("temp"), [&] {
      result = Write(c.archive, "<f:fields xmlns:f=\"urn:qiv:test-fields\"><f:v>new</f:v></f:fields>");
    });
    ASSERT_TRUE(result.IsValid()) << c.archive;
    EXPECT_EQ(AnyOfStem(made, "{document}"), c.throughFile) << c.archive;
    EXPECT_EQ(Controls(HostOf(result), "word/document.xml"), "v|new|\n") << c.archive;
    result.Remove(true);
  }
  // The serialisation's file is gone again.
  for (const auto& name : TempLeft()) EXPECT_NE(name.rfind("{document}", 0), 0u) << name;
}

}  // namespace

// Store ids come from documents: only a whole GUID text, with or without its braces, names a store.
TEST(StoreIdText, OnlyWholeGuidTextsReadAndTheNullGuidReadsAsItself) {
  struct Case {
    const char* text;
    bool reads;
  };
  const Case cases[] = {
      {"{9A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", true},
      {"9a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", true},
      {"{00000000-0000-0000-0000-000000000000}", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"{9A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", false},
      {"{9A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}x", false},
      {"9A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG", false},
      {"9A1B2C3D+4E5F-6071-8293-A4B5C6D7E8F9", false},
      {"00000000-0000-0000-0000-00000000000x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    GUID guid{};
    EXPECT_EQ(ParseGuidText(AnsiStr(c.text), guid), c.reads) << c.text;
  }
  GUID upper{}, lower{};
  ASSERT_TRUE(ParseGuidText(AnsiStr("{9A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"), upper));
  ASSERT_TRUE(ParseGuidText(AnsiStr("9a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"), lower));
  EXPECT_TRUE(upper == lower);
  EXPECT_EQ(upper.Data1, 0x9A1B2C3Du);
  EXPECT_EQ(upper.Data2, 0x4E5F);
  EXPECT_EQ(upper.Data4[7], 0xF9);
}
