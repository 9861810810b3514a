// The data source of a load lands in the native directory "Data": Base64 content decoded, a named
// file created empty for the data download, never outside "Data"; a refused type creates nothing.
#include "clients/online/wincx/opening/datasource.h"

#include <gtest/gtest.h>

#include "platform/testing/sessionlock.h"

#include <filesystem>
#include <string>

#include "clients/kro/base/files/tempfiles.h"
#include "plat/error.h"
#include "plat/variant.h"
#include "platform/testing/hostfiles.h"

namespace {

using QivGuiBase::AnsiStr;

std::string S(const AnsiStr& text) { return text.GetStr(); }

// The lock is a member, so it is held from before SetUp until after TearDown; test processes
// running at once cannot delete each other's files.
class Datasource : public ::testing::Test {
 protected:
  // The data folder is one for every test process.
  QivTest::SessionLock lock_{u"QivTestDatasource"};

  void SetUp() override {
    // The folder is removed, not just emptied, so each test starts without it and can check
    // whether the code under test created it.
    data_ = QivTest::HostPathOf(S(KroBase::GetNatDir(AnsiStr("Data")).GetName()));
    std::filesystem::remove_all(data_);
  }
  void TearDown() override { std::filesystem::remove_all(data_); }

  // The name goes into the reference's URL and supplies the entry's display name and extension;
  // the options text selects the kind of load, such as "mailing" or "compare".
  static CX::DocEntry Entry(const char* options, const char* name = "report.docx") {
    const CX::WsidReference reference(true, AnsiStr((std::string("https://srv.example/qrndav/x?name=") + name).c_str()),
                                      AnsiStr("anna"));
    CX::DocEntry entry(AnsiStr(options), reference);
    return entry;
  }
  std::string data_;
};

TEST_F(Datasource, Base64ContentIsDecodedIntoTheDataFolder) {
  CX::DocEntry entry = Entry("mailing");
  AnsiStr message;
  // The 32 characters decode to 24 bytes, two lines of 12 bytes each.
  ASSERT_EQ(CX::CheckLegacyData(entry, message, AnsiStr("TmFtZTtTdHJlZXQKQW5uYTtNYWluIDEK")), 0) << S(message);
  EXPECT_EQ(QivTest::HostPathOf(S(entry.datasource)), data_ + "/base64.data");
  EXPECT_EQ(QivTest::ReadHostFile(data_ + "/base64.data"), "Name;Street\nAnna;Main 1\n");
  EXPECT_EQ(S(entry.datasourceUrl), "");

  CX::DocEntry bad = Entry("mailing");
  // The text has no scheme and names no file, so it reaches the decoder, which rejects the
  // asterisk. By then the target file exists and has to be removed again.
  EXPECT_EQ(CX::CheckLegacyData(bad, message, AnsiStr("not*base64")), HRESULT_FROM_WIN32(13));
  EXPECT_EQ(S(message), "Data source has to be an URI or a BASE-64 string");
  EXPECT_EQ(S(bad.datasource), "") << "the file is removed";
  // One entry proves two things: the failed call left no file, and it did not delete the one
  // written by the first call.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_), {}), 1);
  // An existing local file is no data source.
  EXPECT_EQ(CX::CheckLegacyData(bad, message, entry.datasource), HRESULT_FROM_WIN32(13));
}

TEST_F(Datasource, TheNamedFileOfTheUrlStaysInTheDataFolder) {
  // The cases cover the first of two names winning, an escaped letter in the key ("N%41ME"),
  // escaped separators in the value, and names that end up empty or as "..".
  const struct {
    const char* uri;
    const char* file;  // below Data; null: refused
  } cases[] = {
      {"https://srv.example/qrndav/ds?mx=1&NAME=report.csv", "report.csv"},
      {"https://srv.example/qrndav/ds?name=%2Fsub%2Fjan%20list.csv&name=second.csv", "jan list.csv"},
      {"https://srv.example/qrndav/ds?N%41ME=../x", "x"},
      {"https://srv.example/qrndav/ds?NAME=..%5C..%5Cevil.csv", "evil.csv"},
      {"https://srv.example/qrndav/ds?NAME=..", nullptr},
      {"https://srv.example/qrndav/ds?NAME=dir/", nullptr},
      {"https://srv.example/qrndav/ds?NAME=&other=1", nullptr},
      {"https://srv.example/qrndav/ds", nullptr},
  };
  for (const auto& c : cases) {
    CX::DocEntry entry = Entry("mailing");
    AnsiStr message;
    const HRESULT result = CX::CheckLegacyData(entry, message, AnsiStr(c.uri));
    if (c.file == nullptr) {
      EXPECT_EQ(result, DISP_E_PARAMNOTFOUND) << c.uri;
      EXPECT_EQ(S(message), "No valid file name provided for data source download");
      // The path is assigned only after the file was created, so a refused name leaves it empty.
      EXPECT_EQ(S(entry.datasource), "");
      continue;
    }
    ASSERT_EQ(result, 0) << c.uri << " " << S(message);
    EXPECT_EQ(QivTest::HostPathOf(S(entry.datasource)), data_ + "/" + c.file) << c.uri;
    EXPECT_TRUE(std::filesystem::is_regular_file(data_ + "/" + c.file)) << c.uri;
    EXPECT_EQ(S(entry.datasourceUrl), c.uri);
  }
  // This is where "../x" would have landed had its directory part been kept.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data_).parent_path() / "x"));
}

TEST_F(Datasource, ACompareLoadTakesTheSecondDocumentsUrl) {
  CX::DocEntry entry = Entry("compare");
  AnsiStr message;
  // The compare option is tested before any NAME lookup, so this URL succeeds although its only
  // use is to be stored.
  EXPECT_EQ(CX::CheckLegacyData(entry, message, AnsiStr("https://srv.example/qrndav/y?name=b.docx")), 0);
  EXPECT_EQ(S(entry.compareUrl), "https://srv.example/qrndav/y?name=b.docx");
  EXPECT_EQ(S(entry.datasource), "");
  // An empty text returns 1 before the options are looked at, even for a comparison.
  EXPECT_EQ(CX::CheckLegacyData(entry, message, AnsiStr()), 1);
}

TEST_F(Datasource, ALinkIsRefusedBeforeAnyFileExists) {
  CX::DocEntry entry = Entry("edit", "Shortcut.lnk");
  AnsiStr message;
  EXPECT_EQ(CX::RefuseExtension(entry, message), E_ACCESSDENIED);
  EXPECT_EQ(S(message), "The file [" + S(entry.GetDisplayName()) + ".lnk] must not be started.");
  EXPECT_NE(S(message).find("Shortcut"), std::string::npos) << S(message);
  // SetUp removed the folder, so its absence shows that the refusal did not create it.
  EXPECT_FALSE(std::filesystem::exists(data_));
  CX::DocEntry plain = Entry("edit", "report.docx");
  EXPECT_EQ(CX::RefuseExtension(plain, message), 0);
}

}  // namespace
