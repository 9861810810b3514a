// The comparison of two local documents: in Word (a recording stand-in), and in LibreOffice with the
// product extension's macro (a Basic stand-in that compares real odt files), by the kind of the
// extension; what the user reads when it cannot be done, and where the working files go then.
#include "clients/online/wincx/opening/comparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "clients/online/wincx/opening/officesuite.h"
#include "clients/online/wincx/testing/officesuite.h"
#include "clients/online/wincx/testing/wordstandin.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivGuiBase::AnsiStr;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

const char* const kBaseFixture = QIV_SOURCE_DIR "/clients/online/wincx/testing/data/compare-base.odt";
const char* const kRevisedFixture = QIV_SOURCE_DIR "/clients/online/wincx/testing/data/compare-revised.odt";

class Comparison : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    suite_ = std::make_unique<cxtest::OfficeSuite>(dir_);
    CX::SetOfficeSuite(suite_.get());
    QivTest::TempFiles::Shell("mkdir -p '" + Path("My Docs") + "'");
  }
  void TearDown() override {
    CX::SetOfficeSuite(nullptr);
    QivGuiBase::Registry key(AnsiStr(CXCommon::kTempFilesKey));
    key.Append(owner_.GetKeyText());
    key.RemoveKey();
    suite_.reset();
    QivTest::TempFiles::TearDown();
  }

  // Two working files of the extension, with characters in their names that a macro call must keep.
  // A double quote (which no Windows name holds, so this client cannot remove such a file) only where
  // asked.
  void Files(const char* extension, bool quote = false) {
    base_ = Path(std::string(quote ? "My Docs/ba\"se, (1)." : "My Docs/base, (1) 100%.") + extension);
    revised_ = Path(std::string("My Docs/re_vised~2.") + extension);
    std::filesystem::copy_file(kBaseFixture, base_);
    std::filesystem::copy_file(kRevisedFixture, revised_);
  }
  HRESULT Compare(const char* extension, AnsiStr& message) {
    return CX::CompareLocalDocuments(message, AnsiStr(base_.c_str()), AnsiStr(revised_.c_str()), AnsiStr("Contract"),
                                     AnsiStr(extension), &owner_);
  }
  // The paths registered under the owner, in order.
  std::vector<std::string> Owned() const {
    std::vector<std::string> paths;
    QivGuiBase::Registry key(AnsiStr(CXCommon::kTempFilesKey));
    key.Append(owner_.GetKeyText());
    for (unsigned i = 0; i < key.GetValueNameCount(); ++i)
      paths.push_back(QivTest::HostPathOf(S(key.Read(AnsiStr(), key.GetValueName(i), AnsiStr()))));
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  std::vector<std::string> BothFiles() const {
    std::vector<std::string> both{base_, revised_};
    std::sort(both.begin(), both.end());
    return both;
  }

  std::unique_ptr<cxtest::OfficeSuite> suite_;
  CXCommon::FileOwnerKey owner_;
  std::string base_, revised_;
};

TEST_F(Comparison, WordShowsTheComparisonAndTheWorkingFilesGo) {
  cxtest::StandInWord word(dir_);
  ASSERT_TRUE(word.Running());
  Files("docx");
  ASSERT_TRUE(cxtest::WriteDocx(base_, "base"));
  ASSERT_TRUE(cxtest::WriteDocx(revised_, "revised"));
  AnsiStr message;
  EXPECT_EQ(Compare("docx", message), S_OK) << S(message);
  // Both sources are opened and closed again; the comparison is left open for the user: no end.
  EXPECT_EQ(word.Automation().Steps(), (std::vector<std::string>{"start", "open " + base_, "open " + revised_,
                                                                 "compare", "close", "close", "leave", "leave word"}));
  const auto compared = word.Hosts().Calls();
  for (const auto& call : compared) {
    if (call.object != "Word.Application" || call.dispid != 0x1D6) continue;
    EXPECT_EQ(call.arguments[14], "text:Revision Author");
  }
  word.Stop();
  EXPECT_FALSE(std::filesystem::exists(base_));
  EXPECT_FALSE(std::filesystem::exists(revised_));
  EXPECT_TRUE(Owned().empty());
}

TEST_F(Comparison, LibreOfficeGetsTheRevisedUrlFirstAndComparesTheRealFiles) {
  ASSERT_TRUE(suite_->Prepare());
  Files("odt");
  AnsiStr message;
  ASSERT_EQ(Compare("odt", message), S_OK) << S(message);
  const std::vector<std::string> lines = suite_->Lines();
  ASSERT_EQ(lines.size(), 2u) << "record: " << (lines.empty() ? std::string() : lines[0]);
  EXPECT_EQ(lines[0], "CompareDocuments|" + S(CX::ToOfficeFileUrl(AnsiStr(revised_.c_str()))) + "|" +
                          S(CX::ToOfficeFileUrl(AnsiStr(base_.c_str()))));
  EXPECT_NE(lines[0].find("/base%2C%20%281%29%20100%25.odt"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1], "changes|0");
  EXPECT_EQ(lines[1].rfind("changes|", 0), 0u) << lines[1];
  // The files stay for the suite and go to the owner, once each.
  EXPECT_TRUE(std::filesystem::exists(base_));
  EXPECT_EQ(Owned(), BothFiles());
}

TEST_F(Comparison, ANameWithADoubleQuoteAndACommaReachesTheMacroWhole) {
  ASSERT_TRUE(suite_->Prepare());
  Files("odt", true);
  AnsiStr message;
  ASSERT_EQ(Compare("odt", message), S_OK) << S(message);
  const std::vector<std::string> lines = suite_->Lines();
  ASSERT_EQ(lines.size(), 2u) << "record: " << (lines.empty() ? std::string() : lines[0]);
  // The name with a double quote, a comma and parentheses reached the macro whole, and the macro
  // found both files by their URLs.
  EXPECT_EQ(lines[0], "CompareDocuments|" + S(CX::ToOfficeFileUrl(AnsiStr(revised_.c_str()))) + "|" +
                          S(CX::ToOfficeFileUrl(AnsiStr(base_.c_str()))));
  EXPECT_NE(lines[0].find("%22se%2C%20%281%29"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1], "changes|0");
  EXPECT_EQ(lines[1].rfind("changes|", 0), 0u) << lines[1];
}

TEST_F(Comparison, AnOfficeProgramThatExitsWithThreeFailsTheComparison) {
  suite_->ExitWith(3);
  Files("odt");
  AnsiStr message;
  EXPECT_EQ(Compare("odt", message), E_FAIL);
  EXPECT_EQ(S(message), "The office suite ended with exit code 3.");
  EXPECT_EQ(suite_->Lines(), std::vector<std::string>{"started"});
  EXPECT_EQ(Owned(), BothFiles());
}

TEST_F(Comparison, WhatTheUserReadsWhenTheSuiteCannotCompare) {
  struct Case {
    const char* label;
    const char* extension;
    int32_t status;
    bool program;
    HRESULT result;
    const char* message;
  };
  const Case cases[] = {
      {"disabled extension", "odt", CX::kOfficeExtensionDisabled, true, E_FAIL,
       "The Quendrix LibreOffice extension which is required to compare documents is disabled."},
      {"missing extension", "sxw", CX::kOfficeExtensionMissing, true, E_FAIL,
       "The Quendrix LibreOffice extension which is required to compare documents is not available."},
      {"no office suite", "odt", CX::kOfficeExtensionReady, false, E_FAIL,
       "To compare the content of this document, install LibreOffice."},
      {"rtf", "rtf", CX::kOfficeExtensionReady, true, E_UNEXPECTED,
       "The comparison of the content is not supported for this document type."},
      {"no extension", "", CX::kOfficeExtensionReady, true, E_UNEXPECTED,
       "The comparison of the content is not supported for this document type."},
  };
  for (const Case& c : cases) {
    suite_->ExitWith(0);  // nothing that starts may pass unnoticed
    if (!c.program) suite_->NoProgram();
    suite_->status = c.status;
    std::filesystem::remove(suite_->Record());
    std::filesystem::remove_all(Path("My Docs"));
    std::filesystem::create_directories(Path("My Docs"));
    Files(c.extension);
    QivGuiBase::Registry key(AnsiStr(CXCommon::kTempFilesKey));
    key.Append(owner_.GetKeyText());
    key.RemoveKey();
    AnsiStr message;
    EXPECT_EQ(Compare(c.extension, message), c.result) << c.label;
    EXPECT_EQ(S(message), c.message) << c.label;
    EXPECT_TRUE(suite_->Lines().empty()) << c.label << ": nothing is started";
    EXPECT_EQ(Owned(), BothFiles()) << c.label << ": both files go to the owner";
  }
}

TEST_F(Comparison, AStateOfTheExtensionThatIsNoneOfTheThreeDoesNothing) {
  suite_->ExitWith(0);
  suite_->status = 7;
  Files("odt");
  AnsiStr message;
  EXPECT_EQ(Compare("odt", message), S_OK);
  EXPECT_TRUE(suite_->Lines().empty());
  EXPECT_TRUE(Owned().empty());
}

}  // namespace
