// Reading parts: from memory up to 1 MiB and through a mapped temporary file above, nothing above
// 4 GiB, nothing from a damaged or short entry; finding a node's part in the package file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <minizip/unzip.h>

#include "qiv/oss/zip/testing/packagetests.h"

using namespace QivOssZip;

namespace {

// Counts the text and the elements it is given, and notes what lies in the library's temporary
// directory while the parse runs.
struct Recorder : DocContentHandler {
  explicit Recorder(std::string temp) : temp_(std::move(temp)) {}
  HRESULT StartDocument() override {
    // Listed while the parse runs, because a temporary file is expected to be gone once the scan
    // returns. The list stays empty if no document is ever started.
    for (const auto& entry : std::filesystem::directory_iterator(temp_)) during.push_back(entry.path().filename());
    return S_OK;
  }
  HRESULT StartElement(const AnsiSubStr&, const AnsiSubStr& localName, const AnsiSubStr&, QivOssXml::IQIVSaxAttributes*) override {
    elements.emplace_back(static_cast<const char*>(localName));
    return S_OK;
  }
  HRESULT Characters(const AnsiSubStr& text) override {
    // Summed up, since a parser may deliver one run of text in several calls.
    characters += text.GetLen();
    return S_OK;
  }
  std::string temp_;
  std::vector<std::string> during;
  std::vector<std::string> elements;
  uint64_t characters = 0;
};

class ReadXmlTest : public QivTest::PackageFiles {
 protected:
  Recorder* NewRecorder() { return new Recorder(Path("temp")); }

  // A part "<r>aaa...</r>" of exactly size bytes.
  void MakeSizedPart(const std::string& archive, size_t size) {
    // The tags "<r>" and "</r>" take 7 bytes, so size must be at least 7; the rest is filled with
    // "a", and the tests expect size - 7 characters.
    MakeZip(archive, "('big.xml', '<r>' + 'a' * " + std::to_string(size - 7) + " + '</r>')");
  }
};

TEST_F(ReadXmlTest, PartsUpToOneMebibyteAreParsedFromMemoryLargerOnesThroughATemporaryFile) {
  struct Case {
    size_t size;
    // The two sizes are neighbours: 0x100000 bytes is the last size parsed from memory, one byte
    // more goes through the file.
    bool throughFile;
  } cases[] = {{0x100000, false}, {0x100001, true}};
  for (const Case& c : cases) {
    MakeSizedPart("big.zip", c.size);
    Recorder* recorder = NewRecorder();
    EXPECT_TRUE(Scan(FileOf("big.zip"), "big.xml", recorder));
    EXPECT_EQ(recorder->characters, c.size - 7) << c.size;
    EXPECT_EQ(recorder->elements, std::vector<std::string>{"r"});
    if (c.throughFile) {
      ASSERT_EQ(recorder->during.size(), 1u);
      const std::string name = recorder->during[0];
      // Prefix and extension are checked, not the whole name, since the part between them differs
      // from run to run.
      EXPECT_EQ(name.rfind("{package-part}", 0), 0u) << name;
      EXPECT_EQ(name.substr(name.size() - 4), ".xml") << name;
    } else {
      EXPECT_TRUE(recorder->during.empty());
    }
    // Whatever way the part took, nothing may stay behind in the temporary directory.
    EXPECT_TRUE(TempLeft().empty()) << c.size;
    recorder->Release();
  }
}

TEST_F(ReadXmlTest, ADocumentIsLoadedFromMemoryAndFromTheTemporaryFile) {
  // One size for each way of reading: 64 bytes stay in memory, 0x100001 goes through the temporary
  // file.
  for (size_t size : {size_t{64}, size_t{0x100001}}) {
    MakeSizedPart("big.zip", size);
    unzFile zip = unzOpen64(Path("big.zip").c_str());
    ASSERT_NE(zip, nullptr);
    // ReadXml gets no name; it reads the entry that the archive stands on.
    ASSERT_EQ(unzGoToFirstFile(zip), UNZ_OK);
    unz_file_info64 info{};
    ASSERT_EQ(unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
    QivOssXml::CXmlDocument* document = nullptr;
    ASSERT_EQ(QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &document),
              S_OK);
    Recorder* recorder = NewRecorder();
    // Handler and document are passed together, and the checks below expect one read to have
    // filled both.
    DocPackage::ReadXml(zip, info.uncompressed_size, recorder, document);
    unzClose(zip);
    // Fetched after the archive is closed, so the document must hold its content by itself.
    AnsiStr xml;
    document->GetXml(xml);
    EXPECT_NE(std::string(xml.GetStr()).find("<r>aaa"), std::string::npos) << size;
    EXPECT_EQ(recorder->characters, size - 7);
    EXPECT_TRUE(TempLeft().empty());
    recorder->Release();
    document->Release();
  }
}

TEST_F(ReadXmlTest, NothingIsParsedFromAPartAbove4GiBOrOneThatCannotBeReadWhole) {
  // Stored without compression, so that "text" lies in the file as plain bytes for the damage done
  // further down.
  MakeZip("small.zip", "('a.xml', '<r>text</r>')", "ZIP_STORED");
  unzFile zip = unzOpen64(Path("small.zip").c_str());
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(unzGoToFirstFile(zip), UNZ_OK);
  // The entry "<r>text</r>" holds 11 bytes. The sizes claimed are 4 GiB, 2 MiB, which is past the
  // in-memory limit, and 12, which is one byte more than there is. The last two come up short on
  // either way of reading, and nothing may reach the handler.
  for (uint64_t size : {uint64_t{0x100000000ull}, uint64_t{0x200000}, uint64_t{12}}) {
    Recorder* recorder = NewRecorder();
    DocPackage::ReadXml(zip, size, recorder, nullptr);
    EXPECT_TRUE(recorder->elements.empty()) << size;
    EXPECT_TRUE(recorder->during.empty()) << size;
    recorder->Release();
  }
  unzClose(zip);
  EXPECT_TRUE(TempLeft().empty());

  // Stored data changed behind the check sum: the part is found but not handed on.
  std::string bytes = Read(Path("small.zip"));
  const size_t at = bytes.find("text");
  ASSERT_NE(at, std::string::npos);
  // Same length and still well-formed XML, so only the check sum can reveal the change.
  bytes[at] = 'T';
  Put(Path("small.zip"), bytes);
  Recorder* damaged = NewRecorder();
  // True means that the part was found; that its content was refused shows only in the empty
  // element list.
  EXPECT_TRUE(Scan(FileOf("small.zip"), "a.xml", damaged));
  EXPECT_TRUE(damaged->elements.empty());
  damaged->Release();
}

TEST_F(ReadXmlTest, ScanDataStoreFindsThePartWithoutRegardToCaseAndWantsAContentHandler) {
  MakeZip("p.zip", "('word/Document.xml', '<doc/>'), ('other.xml', '<other/>')");
  Recorder* recorder = NewRecorder();
  EXPECT_TRUE(Scan(FileOf("p.zip"), "WORD/document.XML", recorder));
  EXPECT_EQ(recorder->elements, std::vector<std::string>{"doc"});
  EXPECT_FALSE(Scan(FileOf("p.zip"), "missing.xml", recorder));
  // An empty name, like a missing part or a missing archive, is a plain false.
  EXPECT_FALSE(Scan(FileOf("p.zip"), "", recorder));
  EXPECT_FALSE(Scan(FileOf("none.zip"), "other.xml", recorder));
  // The three failed scans must not have sent anything to the handler.
  EXPECT_EQ(recorder->elements.size(), 1u);

  DocPackage package(FileOf("p.zip"));
  DocNode node(new DocIdentifier("other.xml"));
  EXPECT_FALSE(package.ScanDataStore(nullptr, recorder));
  EXPECT_FALSE(package.ScanDataStore(&node, nullptr));
  // A node without an identifier names no part, so the scan has nothing to look for.
  DocNode bare(nullptr);
  EXPECT_FALSE(package.ScanDataStore(&bare, recorder));
  // An object that is no content handler is refused without being read.
  struct NotAHandler : IUnknown {
    HRESULT QueryInterface(REFIID, void** out) override {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // The object lives on the stack, so the counts are fixed and nothing is ever deleted.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } stranger;
  EXPECT_FALSE(package.ScanDataStore(&node, &stranger));
  // Every reference the scan took is given back.
  EXPECT_TRUE(package.ScanDataStore(&node, recorder));
  // The count is back at the test's own reference after all scans, the refused ones included.
  EXPECT_EQ(recorder->GetRefCount(), 1u);
  EXPECT_EQ(recorder->elements.back(), "other");
  recorder->Release();
}

}  // namespace
