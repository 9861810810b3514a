// Conversions through the pool with the stand-in Office hosts: a Word document's PDF is exported by
// Word on the pool's Word thread; a file for which nothing applies is not scheduled.
#include "clients/online/wincx/import/conversionparams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/online/wincx/testing/wordstandin.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/sessionlock.h"
#include "plat/office.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

Registry ConversionWorkspace() { return KroBase::GetCXRegistry(AnsiStr("https://convert.example/"), AnsiStr("bert")); }

std::string LayerPath(std::string host) {
  for (char& c : host)
    if (c == '/') c = '\\';
  return "C:" + host;
}

class PoolConversions : public ::testing::Test {
 protected:
  // The policy and client configuration are read by every companion decision of the machine.
  QivTest::SessionLock lock_{u"QivTestPdfOptions"};

  void SetUp() override {
    ConversionWorkspace().RemoveKey();
    ASSERT_TRUE(ConversionWorkspace().Write(AnsiStr("advertised"), AnsiStr("acceptconversion"), 1u, false));
    ASSERT_TRUE(ConversionWorkspace().Write(AnsiStr("config"), AnsiStr("QRNVAPP@1.1001:krocfgcreatepdfprevunencrypted"),
                                            AnsiStr("1")));
    folder_ = std::string(std::getenv("QIVPLAT_HOME")) + "/conversions";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    ConversionWorkspace().RemoveKey();
    std::filesystem::remove_all(folder_);
  }
  CX::ConversionParams* Params(const std::string& host) {
    return new CX::ConversionParams(AnsiStr(LayerPath(host).c_str()), false, false, ConversionWorkspace(), false, false,
                                    AnsiStr("Convert"));
  }
  std::string folder_;
};

TEST_F(PoolConversions, AFileForWhichNothingAppliesIsNotScheduled) {
  const std::string notes = folder_ + "/notes.txt";
  std::ofstream(notes) << "text";
  CX::ConversionParams* params = Params(notes);
  CXCommon::ConversionPoolHandle* handle = nullptr;
  EXPECT_EQ(CX::GetOfficeConversionPool()->ScheduleConversion(params, &handle), S_FALSE);
  EXPECT_EQ(handle, nullptr);
  params->Release();
}

TEST_F(PoolConversions, OnlyAnAutomaticPresentationIsAPowerPointConversion) {
  const std::string deck = folder_ + "/deck.pptx";
  const std::string copy = std::string(QIV_SOURCE_DIR) + "/qiv/oss/zip/testing/data/packages/pandoc.docx";
  std::filesystem::copy_file(copy, deck);
  std::filesystem::copy_file(copy, folder_ + "/letter.docx");
  CX::ConversionParams* presentation = Params(deck);
  CX::ConversionParams* letter = Params(folder_ + "/letter.docx");
  EXPECT_TRUE(presentation->IsPowerPoint());
  EXPECT_FALSE(letter->IsPowerPoint());
  presentation->Release();
  letter->Release();
}

TEST_F(PoolConversions, AWordDocumentBecomesAPdfExportedByWord) {
  const std::string letter = folder_ + "/letter.docx";
  ASSERT_TRUE(cxtest::WriteDocx(letter, "Conversion by the pool"));
  std::string error;
  std::unique_ptr<QivPlat::Office::Hosts> hosts = QivPlat::Office::Hosts::Start(error);
  ASSERT_NE(hosts, nullptr) << error;
  CX::ConversionParams* params = Params(letter);
  CXCommon::ConversionPoolHandle* handle = nullptr;
  ASSERT_EQ(CX::GetOfficeConversionPool()->ScheduleConversion(params, &handle), S_OK);
  ASSERT_NE(handle, nullptr);
  const CXCommon::ConversionOutcome outcome = handle->Wait();
  handle->Release();
  params->Release();
  ASSERT_EQ(outcome.result, S_OK) << outcome.message.GetStr();
  EXPECT_EQ(outcome.kind, CXCommon::ConversionOutcome::kPdf);
  const std::string pdf = QivTest::HostPathOf(outcome.path.GetStr());
  EXPECT_NE(pdf.find("/Convert/letter"), std::string::npos) << pdf;
  const std::string text = pdf + ".txt";
  ASSERT_EQ(std::system(("pdftotext '" + pdf + "' '" + text + "'").c_str()), 0);
  std::ifstream in(text);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(body.find("Conversion by the pool"), std::string::npos) << body;
  EXPECT_EQ(hosts->Started(QivPlat::Office::Host::Word), 1u);
  std::filesystem::remove(text);
  std::filesystem::remove(pdf);
  // The pool fell idle: Word's thread has ended its application.
  EXPECT_EQ(CX::GetOfficeConversionPool()->GetOfficeThreadCount(), 0u);
}

TEST(QuoteCommandArgument, SplitsBackByTheWindowsRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain.pdf", "plain.pdf"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"C:\\dir\\x.pdf", "\"C:\\dir\\x.pdf\""},
      {"C:\\dir\\", "\"C:\\dir\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"x&y", "\"x&y\""},
      {"p%d.jpg", "p%d.jpg"},
      {"tab\there", "\"tab\there\""},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(CX::QuoteCommandArgument(AnsiStr(c.in)).GetStr(), c.out) << c.in;
}

}  // namespace
