// Deletion into the Trash of the test's home, read back with trash-list, and the result-code table.
#include "qiv/gui/gui/native/natdelete.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "plat/error.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/testing/directoryplaces.h"
#include "qiv/gui/gui/native/traced_test.h"

using QivGuiBase::AnsiStr;
using namespace QivGuiGui;
using QivNatTest::KeepLine;

namespace {

namespace fs = std::filesystem;
const bool g_places = (QivTest::Places(), true);

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[512];
  while (pipe != nullptr && !feof(pipe)) out.append(buffer, fread(buffer, 1, sizeof buffer, pipe));
  if (pipe != nullptr) pclose(pipe);
  return out;
}

TEST(NatDelete, FileAndFolderGoIntoTheTrash) {
  const std::string disk = QivTest::Places().disk;
  fs::create_directories(disk + "/Work/folder/inner");
  QivTest::WriteHostFile(disk + "/Work/my file.txt", "text");
  QivTest::WriteHostFile(disk + "/Work/folder/inner/x", "x");
  ASSERT_TRUE(NatDelete(QivGuiBase::File("D:\\Work\\my file.txt"), AnsiStr(), false, true));
  ASSERT_TRUE(NatDelete(QivGuiBase::Directory("D:\\Work\\folder"), "Deleting", true, false));
  EXPECT_FALSE(fs::exists(disk + "/Work/my file.txt"));
  EXPECT_FALSE(fs::exists(disk + "/Work/folder"));
  const std::string listed = RunCommand("trash-list");
  EXPECT_NE(listed.find(disk + "/Work/my file.txt"), std::string::npos) << listed;
  EXPECT_NE(listed.find(disk + "/Work/folder"), std::string::npos) << listed;
  // A second file of the same name gets a name of its own in the Trash.
  QivTest::WriteHostFile(disk + "/Work/my file.txt", "again");
  ASSERT_TRUE(NatDelete(QivGuiBase::File("D:\\Work\\my file.txt"), AnsiStr(), false, true));
  const std::string home = QivTest::Places().home + "/.local/share/Trash";
  EXPECT_TRUE(fs::exists(home + "/files/my file.txt"));
  EXPECT_TRUE(fs::exists(home + "/files/my file.txt.2"));
  EXPECT_TRUE(fs::exists(home + "/files/folder/inner/x"));
}

TEST(NatDelete, FailuresLeaveTheirHresult) {
  QivNatTest::TracedLines().clear();
  QivGuiTrace::TraceSetStrHandler(KeepLine);
  EXPECT_FALSE(NatDelete(QivGuiBase::File("D:\\no such file"), AnsiStr(), false, true));
  EXPECT_EQ(GetLastError(), 0x80070002u);
  // A drive that names no place: the shell's code 124.
  EXPECT_FALSE(NatDelete(QivGuiBase::File("Q:\\x.txt"), AnsiStr(), false, true));
  EXPECT_EQ(GetLastError(), 0x80080004u);
  QivGuiTrace::TraceSetStrHandler(nullptr);
  bool traced = false;
  for (const std::string& line : QivNatTest::TracedLines())
    traced |= line.find("NatDelete [Q:\\x.txt]: failed (The path in the source or destination or both was invalid)") !=
              std::string::npos;
  EXPECT_TRUE(traced);
}

TEST(NatFileOperationError, Codes) {
  struct Case {
    int code;
    const char* message;  // null: the system's text
    unsigned hresult;
  } cases[] = {
      {124, "The path in the source or destination or both was invalid", 0x80080004u},
      {117, "The operation was canceled by the user, or silently canceled if the appropriate flags were supplied",
       0x800704C7u},
      {128, "The destination path is an existing folder", 0x80071392u},
      {183, "MAX_PATH was exceeded during the operation", 0x80010135u},
      {0x10000, "Error 0 occurred on the destination", 0x80004005u},
      {0x10000 | 42, "Error 42 occurred on the destination", 0x80004005u},
      {5, nullptr, 0x80070005u},
      {0x12345, "Error 9029 occurred on the destination", 0x80004005u},
      {0x20002, nullptr, 0x80070002u},
      {-2147221499, nullptr, 0x80040005u},  // already an HRESULT
      {-2147024891, "Error -2147090427 occurred on the destination", 0x80004005u},  // 0x10000 is set
  };
  for (const Case& c : cases) {
    AnsiStr message;
    EXPECT_EQ(static_cast<unsigned>(NatFileOperationError(c.code, message)), c.hresult) << c.code;
    if (c.message != nullptr) EXPECT_STREQ(message.GetStr(), c.message) << c.code;
    else EXPECT_NE(message.GetLen(), 0u) << c.code;
  }
}

}  // namespace
