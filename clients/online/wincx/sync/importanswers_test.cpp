// The progress and completion answers of an import session.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "clients/common/json/jsonwriter.h"
#include "clients/online/wincx/context/contextmembers.h"

namespace {

using QivGuiBase::AnsiStr;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::string Fixture(const char* name) {
  std::ifstream in(std::string(QIV_SOURCE_DIR "/clients/online/wincx/testing/data/") + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A session counts its references; the test holds the one it was made with.
struct Session {
  Session() : import(new CX::CommonImport()) {}
  ~Session() { import->Release(); }
  CX::CommonImport* import;
};

AnsiStr Item(const char* name) {
  AnsiStr item;
  CXCommon::JsonObjectBegin(item, true, nullptr, "Itm");
  CXCommon::AddJsonMember(item, "name", name);
  CXCommon::JsonObjectEnd(item);
  return item;
}

TEST(ImportAnswers, TheCompletionAnswerIsTheFixtureByteForByte) {
  Session session;
  CX::CommonImport& import = *session.import;
  import.answerId = "imp-7";
  import.result.Set(S_OK, AnsiStr());
  import.result.httpStatus = 201;
  import.result.file = "a.txt";
  CX::TransferProgress& progress = import.progress;
  progress.currentFile = "b.txt";
  progress.fileNumber = 2;
  progress.fileCount = 3;
  progress.filePosition = 50;
  progress.fileSize = 100;
  progress.fullPosition = 150;
  progress.fullSize = 300;
  progress.currentSpeed = 4096;
  progress.basePercent = 20;
  progress.status = "Uploading";
  import.SetLockToken(AnsiStr("opaquelocktoken:e71d4fae"));
  import.items = {Item("a.txt"), Item("b.txt")};
  EXPECT_EQ(S(CX::CommonImport::MakeCompletionJson(import)), Fixture("import-completion.json"));
}

TEST(ImportAnswers, AFailedImportWithoutItemsHasItsMessageAndAnEmptyList) {
  Session session;
  CX::CommonImport& import = *session.import;
  import.answerId = "imp-8";
  import.result.Set(E_ACCESSDENIED, AnsiStr("The folder is read-only"));
  import.SetLockToken(AnsiStr("opaquelocktoken:1"));
  import.SetLockToken(AnsiStr(""));
  const std::string json = S(CX::CommonImport::MakeCompletionJson(import));
  EXPECT_EQ(json.rfind("{ \"_\":\"CB\",\r\n \"retok\":false,\r\n \"retcaption\":\"Error\",\r\n "
                       "\"retmsg\":\"The folder is read-only\",\r\n \"impComplete\":{ \"_\":\"Prg\",\r\n \"file\":\"\",",
                       0),
            0u)
      << json;
  const std::string tail = ",\r\n \"id\":\"imp-8\",\r\n \"locktoken\":\"\",\r\n \"qozlist\":[]}";
  ASSERT_GE(json.size(), tail.size());
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
  EXPECT_NE(json.find("\"currfilecount\":0,"), std::string::npos) << "before the first file";
}

TEST(ImportAnswers, ThePercentRunsFromTheBaseTo100) {
  const struct {
    uint64_t position, size, base, percent;
  } cases[] = {
      {0, 0, 0, 0},         {0, 0, 20, 20},         {150, 300, 0, 50}, {150, 300, 20, 60},
      {300, 300, 20, 100},  {1, 3, 0, 33},          {0, 300, 20, 20},  {UINT64_MAX / 2, UINT64_MAX, 0, 49},
      {50, 100, 250, 100},
  };
  for (const auto& c : cases) {
    CX::TransferProgress progress;
    progress.fullPosition = c.position;
    progress.fullSize = c.size;
    progress.basePercent = c.base;
    EXPECT_EQ(progress.GetPercent(), c.percent) << c.position << "/" << c.size << " base " << c.base;
  }
}

TEST(ImportAnswers, TheSessionsTextsAreSharedAndASelfAssignmentKeepsThem) {
  Session session;
  CX::CommonImport& import = *session.import;
  EXPECT_EQ(S(import.GetObjectAddress()), "");
  import.SetObjectAddress(AnsiStr("QOZ.1.1001.1.117003"));
  const AnsiStr address = import.GetObjectAddress();
  import.SetObjectAddress(AnsiStr(""));
  EXPECT_EQ(S(address), "QOZ.1.1001.1.117003") << "the reference handed out outlives the session's";
  EXPECT_EQ(S(import.GetObjectAddress()), "");

  import.SetLockToken(AnsiStr("opaquelocktoken:22"));
  import.SetLockToken(import.GetLockToken());
  EXPECT_EQ(S(import.GetLockToken()), "opaquelocktoken:22");
  import.SetLockedUrl(AnsiStr("https://srv.example/qrndav/x"));
  import.SetLockedUrl(import.GetLockedUrl());
  EXPECT_EQ(S(import.GetLockedUrl()), "https://srv.example/qrndav/x");
  import.SetLockedUrl(AnsiStr(""));
  EXPECT_EQ(S(import.GetLockedUrl()), "");
}

}  // namespace
