// What a user sees of a message box: a picture taken from another process (the desktop command) while
// the box waits for its answer, against the reference drawn with the test face.
#include "qiv/gui/gui/messbox/messbox.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "plat/clock.h"
#include "plat/dialog.h"
#include "plat/snapshot.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/picturecheck.h"

namespace {

using QivGuiBase::AnsiStr;
using namespace QivGuiGui;

// The references are read from the source tree, while the pictures a run makes go to the output
// directory.
const std::string kReferences = std::string(QIV_SOURCE_DIR) + "/qiv/gui/gui/messbox/snapshots";
const std::string kOutput = PICTURE_OUTPUT_DIR;

HWND WaitForBox(const char16_t* caption, const char16_t* button) {
  for (;;) {
    HWND box = FindWindowW(u"#32770", caption);
    // The dialog can be visible before its items exist, so the button is waited for too; a picture
    // taken earlier could lack it. There is no time limit.
    if (box != nullptr && IsWindowVisible(box) && FindWindowExW(box, nullptr, u"Button", button) != nullptr) return box;
    Sleep(1);
  }
}

int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  // Error output is merged into the pipe, so a failed command's message appears in the assertion
  // text.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  // A command ended by a signal has no exit status and gives -1, as does a pipe that could not be
  // opened.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MessBoxPicture, TheDesktopCommandShowsTheBoxAsItsReference) {
  setenv("QIVPLAT_INTERACTIVE", "1", 1);
  // Must come before the box is drawn, so that the picture does not depend on the fonts installed.
  QivPlat::DrawEveryFaceAsTestFace(true);
  MessBox box(AnsiStr("Unsaved changes"), AnsiStr("Save the changes to the report?"), YesNoCancel, StdIconWarning);
  StdReply reply = StdReply::Ok;
  std::thread asking([&] { reply = box.Show(StdReply::Yes); });
  HWND dialog = WaitForBox(u"Unsaved changes", u"Cancel");
  // Clears the differences of earlier runs; otherwise an old file could satisfy the check for the
  // diff picture at the end.
  std::filesystem::remove_all(kOutput + "/renamed");
  std::filesystem::create_directories(kOutput);
  const std::string path = kOutput + "/messbox-command.png";
  std::string output;
  ASSERT_EQ(RunCommand(std::string(QIVWIN_TOOL) + " snapshot --class '#32770' --title 'Unsaved changes' " + path,
                       output),
            0)
      << output;
  RECT outer{};
  GetWindowRect(dialog, &outer);
  const std::string size = std::to_string(outer.right - outer.left) + " x " + std::to_string(outer.bottom - outer.top);
  ASSERT_EQ(RunCommand("file -b " + path, output), 0);
  // Searching backwards from position 0 can only match at the start, so this tests that the output
  // begins with the window's exact outer size.
  EXPECT_EQ(output.rfind("PNG image data, " + size + ",", 0), 0u) << output;
  QivPlat::WindowPicture picture;
  std::map<std::string, std::string> texts;
  ASSERT_TRUE(QivTesting::ReadPicturePng(path, picture, &texts));
  EXPECT_EQ(texts["Title"], "Unsaved changes");
  EXPECT_TRUE(QivTesting::MatchesReference(picture, kReferences, kOutput, "messbox-yesnocancel"));

  // A renamed button is seen.
  SetWindowTextW(FindWindowExW(dialog, nullptr, u"Button", u"Cancel"), u"Later");
  ASSERT_EQ(RunCommand(std::string(QIVWIN_TOOL) + " snapshot --class '#32770' --title 'Unsaved changes' " + path,
                       output),
            0)
      << output;
  ASSERT_TRUE(QivTesting::ReadPicturePng(path, picture));
  // Shows that the comparison can fail: one changed button text is enough. Its files go to a
  // directory of their own, apart from those of the real comparison.
  EXPECT_FALSE(QivTesting::CompareWithReference(picture, kReferences, kOutput + "/renamed", "messbox-yesnocancel"));
  EXPECT_TRUE(std::filesystem::exists(kOutput + "/renamed/messbox-yesnocancel.diff.png"));

  // The button is found by its new text but still answers Cancel, since the reply does not depend
  // on what the button says.
  PostMessageW(FindWindowExW(dialog, nullptr, u"Button", u"Later"), BM_CLICK, 0, 0);
  asking.join();
  EXPECT_EQ(reply, StdReply::Cancel);
  QivPlat::DrawEveryFaceAsTestFace(false);
}

}  // namespace
