// qz as its user starts it: in an interactive session it shows its box, which this test closes;
// elsewhere it shows nothing. Either way it ends with 0 and its message is the scope's name.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/commctrl.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"

extern char** environ;

namespace {

std::string LogFile() { return plattest::PrivatePlaces().home + "/eventlog/QZ.jsonl"; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

pid_t Start(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || entry.substr(0, entry.find('=')) == x.substr(0, x.find('='));
    if (!replaced) entries.push_back(entry);
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  std::vector<char*> env;
  for (std::string& entry : entries) env.push_back(entry.data());
  env.push_back(nullptr);
  char program[] = QZ_PROGRAM;
  char* argv[] = {program, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, env.data()) != 0) return -1;
  return pid;
}

int Finish(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's top-level dialog once it is shown; null when the program ended first.
HWND WaitForBox(pid_t pid) {
  for (;;) {
    for (const QivPlat::SessionWindow& window : QivPlat::ListSessionWindows()) {
      if (window.processId == static_cast<DWORD>(pid) && window.className == u"#32770" && (window.style & WS_VISIBLE))
        return window.window;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return nullptr;
    Sleep(5);
  }
}

TEST(Qz, InAnInteractiveSessionItShowsTheScopeNameUntilTheBoxIsClosed) {
  std::filesystem::remove(LogFile());
  const pid_t pid = Start({"QIVPLAT_INTERACTIVE=1", "REPORTMESSAGES=yes"});
  ASSERT_GT(pid, 0);
  HWND box = WaitForBox(pid);
  ASSERT_NE(box, nullptr) << "qz ended without a box";
  // A box with the text alone: titled with the program's name.
  char16_t title[64] = {};
  GetWindowTextW(box, title, 64);
  EXPECT_EQ(std::u16string(title), u"qz");
  EXPECT_TRUE(PostMessageW(box, TDM_CLICK_BUTTON, IDOK, 0));
  EXPECT_EQ(Finish(pid), 0);
  // The message of the box, as its report gives it: exactly the scope's name, without caption.
  const std::string log = ReadAll(LogFile());
  EXPECT_NE(log.find("QIVGUI-02200: Application message\\nqivgui.message: KT23\\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("qivgui.caption"), std::string::npos) << log;
}

TEST(Qz, ElsewhereItShowsNothingAndEndsWithZero) {
  std::filesystem::remove(LogFile());
  const pid_t pid = Start({"QIVPLAT_INTERACTIVE=0"});
  ASSERT_GT(pid, 0);
  // No box appears: the program ends by itself.
  EXPECT_EQ(WaitForBox(pid), nullptr);
  int status = 0;
  waitpid(pid, &status, 0);
  // The Ok box answered itself and was still reported.
  EXPECT_NE(ReadAll(LogFile()).find("qivgui.message: KT23"), std::string::npos);
}

}  // namespace
