// The conversion of a message file to MIME: message files written by qivmsg in the published layout,
// read through the layer's MAPI and turned into MIME by the stand-in of Outlook's converter, which
// COM makes from its registration; the result checked with python3's email beside msgconvert.
#include "clients/office/mapiconv/mimeconversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "clients/office/mapiconv/mapiconvtesting.h"

namespace {

using QivGuiBase::AnsiStr;
using namespace mapiconvtest;

class MimeConversion : public ::testing::Test {
 protected:
  ConversionLock lock_;
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    RegisterMimeConverter();
    unsetenv("QIVMIME_REFUSE");
    log_ = Scratch("attempts.log");
    std::filesystem::remove(log_);
    setenv("QIVMIME_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QIVMIME_REFUSE");
    unsetenv("QIVMIME_LOG");
    SetDefaultProfile(false);
    UnregisterMimeConverter();
    CoUninitialize();
  }
  // The request for source into a new empty target; the target's host path.
  std::string Target(const char* name) {
    const std::string target = Scratch(name);
    std::ofstream(target).flush();
    return target;
  }
  std::string log_;
};

TEST_F(MimeConversion, AFixtureBecomesTheMimeThatMsgconvertMakesOfIt) {
  const std::string message = WriteMessage("figures.msg", kFiguresMessage);
  // The fixture is a compound file of the published layout.
  const std::string listed = RunCommand("gsf list '" + message + "'");
  for (const char* name : {"__properties_version1.0", "__substg1.0_0037001F", "__recip_version1.0_#00000001",
                           "__attach_version1.0_#00000001", "__substg1.0_1000001F"})
    EXPECT_NE(listed.find(name), std::string::npos) << name << "\n" << listed;
  SetDefaultProfile(true);
  const std::string target = Target("figures.eml");
  ASSERT_EQ(OxAddIn::ConvertMessageFileToMime(AnsiStr(("C:" + message + "|C:" + target).c_str())), 1);
  const std::string mime = ReadFile(target);
  EXPECT_NE(mime.find("X-Flags: A2\r\nX-Encoding: 1\r\nX-Format: 1\r\nX-Wrap: 76\r\nX-Address-Book: set\r\n"),
            std::string::npos)
      << mime;
  // One attempt: RTF with the address book.
  EXPECT_EQ(ReadFile(log_), "A2 book\n");

  const std::string peer = Scratch("figures.peer.eml");
  ASSERT_EQ(std::system(("msgconvert --outfile '" + peer + "' '" + message + "' >/dev/null 2>&1").c_str()), 0);
  const Facts ours = FactsOf(target);
  const Facts theirs = FactsOf(peer);
  for (const char* field : {"subject", "from", "to", "cc", "text", "attachments", "sizes"})
    EXPECT_EQ(ours.Get(field), theirs.Get(field)) << field << "\nours:   " << ours.json << "\ntheirs: " << theirs.json;
  EXPECT_EQ(ours.Get("subject"), "\"Quarterly figures\"");
  EXPECT_EQ(ours.Get("attachments"), "[\"figures.xlsx\", \"notes.txt\"]");
  EXPECT_EQ(ours.Get("html"), "true") << "the RTF attempt keeps the HTML body";
}

// Texts beyond ASCII: the subject and the file name as encoded words, the body in UTF-8.
TEST_F(MimeConversion, TextsBeyondAsciiComeBackWhole) {
  const std::string message = WriteMessage("umlaut.msg", kUmlautMessage);
  const std::string target = Target("umlaut.eml");
  ASSERT_EQ(OxAddIn::ConvertMessageFileToMime(AnsiStr(("C:" + message + "|C:" + target).c_str())), 1);
  const Facts facts = FactsOf(target);
  EXPECT_EQ(facts.Get("subject"), "\"Gr\\u00fc\\u00dfe aus K\\u00f6ln\"") << facts.json;
  EXPECT_EQ(facts.Get("text"), "\"Sch\\u00f6ne Gr\\u00fc\\u00dfe\"") << facts.json;
  EXPECT_EQ(facts.Get("attachments"), "[\"\\u00dcbersicht.txt\"]") << facts.json;
  EXPECT_EQ(facts.Get("sizes"), "[3]") << facts.json;
}

TEST_F(MimeConversion, TheRtfAttemptFailingGivesPlainTextAndNoProfileGivesNoAddressBook) {
  const std::string message = WriteMessage("plain.msg", kFiguresMessage);
  setenv("QIVMIME_REFUSE", "A2", 1);
  const std::string target = Target("plain.eml");
  ASSERT_EQ(OxAddIn::ConvertMessageFileToMime(AnsiStr(("C:" + message + "|C:" + target).c_str())), 1);
  const std::string mime = ReadFile(target);
  EXPECT_NE(mime.find("X-Flags: 1022\r\n"), std::string::npos) << mime;
  // No profile: the logon fails, so the attempts with the address book never reach the converter.
  EXPECT_NE(mime.find("X-Address-Book: none\r\n"), std::string::npos) << mime;
  EXPECT_EQ(ReadFile(log_), "A2 nobook\n1022 nobook\n");
  const Facts facts = FactsOf(target);
  EXPECT_EQ(facts.Get("html"), "false") << facts.json;
  EXPECT_EQ(facts.Get("type"), "\"multipart/mixed\"");
  EXPECT_EQ(facts.Get("text"), "\"Hello Bob,\\nthe figures are attached.\"");
}

TEST_F(MimeConversion, EveryAttemptFailingAnswersZeroAndLeavesTheTarget) {
  const std::string message = WriteMessage("refused.msg", kFiguresMessage);
  SetDefaultProfile(true);
  setenv("QIVMIME_REFUSE", "A2,1022", 1);
  const std::string target = Target("refused.eml");
  std::ofstream(target) << "before";
  EXPECT_EQ(OxAddIn::ConvertMessageFileToMime(AnsiStr(("C:" + message + "|C:" + target + "|ignored").c_str())), 0);
  EXPECT_EQ(ReadFile(target), "before");
  // RTF, plain text with the address book, then both without it.
  EXPECT_EQ(ReadFile(log_), "A2 book\n1022 book\nA2 nobook\n1022 nobook\n");
  // Only the attempts with the book failing: the third one writes.
  setenv("QIVMIME_REFUSE", "A2@book,1022@book", 1);
  std::filesystem::remove(log_);
  EXPECT_EQ(OxAddIn::ConvertMessageFileToMime(AnsiStr(("C:" + message + "|C:" + target).c_str())), 1);
  EXPECT_EQ(ReadFile(log_), "A2 book\n1022 book\nA2 nobook\n");
  EXPECT_NE(ReadFile(target).find("X-Flags: A2\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(target).find("before"), std::string::npos);
}

TEST_F(MimeConversion, ABadRequestAnswersZeroWithoutReachingTheConverter) {
  const std::string message = "C:" + WriteMessage("bad.msg", kFiguresMessage);
  const std::string target = "C:" + Target("bad.eml");
  const unsigned long before = QivPlat::MapiInitializeCalls();
  const std::string cases[] = {
      "",                                            // empty: MAPI is not even initialised
      message,                                       // no bar: the target is empty
      message + "|C:" + Scratch("missing.eml"),      // a target that does not exist
      "C:" + Scratch("missing.msg") + "|" + target,  // a source that does not exist
      "|" + target,
  };
  for (const std::string& request : cases)
    EXPECT_EQ(OxAddIn::ConvertMessageFileToMime(AnsiStr(request.c_str())), 0) << request;
  EXPECT_EQ(QivPlat::MapiInitializeCalls(), before);
  EXPECT_FALSE(std::filesystem::exists(Scratch("missing.eml")));
  EXPECT_EQ(ReadFile(log_), "");
  // A source that is no compound file reaches MAPI but no converter.
  const std::string text = Scratch("text.msg");
  std::ofstream(text) << "not a message";
  EXPECT_EQ(OxAddIn::ConvertMessageFileToMime(AnsiStr(("C:" + text + "|" + target).c_str())), 0);
  EXPECT_EQ(QivPlat::MapiInitializeCalls(), before + 1);
  EXPECT_EQ(ReadFile(log_), "");
}

TEST_F(MimeConversion, WithoutTheConverterRegisteredTheScopeFailsAndNothingIsWritten) {
  UnregisterMimeConverter();
  const std::string message = WriteMessage("alone.msg", kFiguresMessage);
  const std::string target = Target("alone.eml");
  {
    OxAddIn::MimeConverterScope scope(true);
    EXPECT_TRUE(FAILED(scope.result));
    EXPECT_EQ(scope.converter, nullptr);
    EXPECT_EQ(scope.session, nullptr);
  }
  EXPECT_EQ(OxAddIn::ConvertMessageFileToMime(AnsiStr(("C:" + message + "|C:" + target).c_str())), 0);
  EXPECT_EQ(ReadFile(target), "");
  // Registered with a profile: the scope holds converter, session and book.
  RegisterMimeConverter();
  SetDefaultProfile(true);
  OxAddIn::MimeConverterScope scope(true);
  EXPECT_EQ(scope.result, S_OK);
  EXPECT_NE(scope.converter, nullptr);
  EXPECT_NE(scope.session, nullptr);
  EXPECT_NE(scope.book, nullptr);
  OxAddIn::MimeConverterScope bare(false);
  EXPECT_EQ(bare.result, S_OK);
  EXPECT_EQ(bare.session, nullptr);
}

}  // namespace
