// Pictures of windows: message boxes, a task dialog and a dialog from a template against the
// references in snapshots/ (drawn with the test face, so they are the same on every machine), taken
// here and by the desktop command from another process; what a changed window does to the
// comparison; windows that are gone.
#include "plat/snapshot.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/commctrl.h"
#include "plat/commdlg.h"
#include "plat/dialog.h"
#include "plat/error.h"
#include "plat/msgqueue.h"
#include "plat/screen.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/picturecheck.h"

namespace {

// Exercises the pictures end to end: the tests show real windows, take their pictures and compare
// them with stored references or read single pixels out of them. Modal dialogs block their caller,
// so those run on a second thread while the test waits with WaitForBox, takes the picture, closes
// the dialog and joins the thread. The fixture switches the fixed test face on around each test,
// because the references were drawn with it. References come from the source tree; results go to
// an output folder, where some tests also check which files exist.
const std::string kReferences = std::string(QIV_SOURCE_DIR) + "/platform/windows/snapshots";
const std::string kOutput = PICTURE_OUTPUT_DIR;

// Polls about once a millisecond until a window with this title is visible and has a child with
// the given caption. The search goes by title alone, so a test closes one dialog and joins its
// thread before it opens the next with the same title.
HWND WaitForBox(const char16_t* title, const char16_t* button) {
  for (;;) {
    HWND box = FindWindowW(nullptr, title);
    // Shown only once laid out: its picture no longer changes.
    if (box != nullptr && IsWindowVisible(box) && FindWindowExW(box, nullptr, nullptr, button) != nullptr) return box;
    Sleep(1);
  }
}

// A COLORREF keeps red in the low byte, a picture pixel keeps blue there: RGB(0x20, 0x40, 0x80) is
// 0x804020 and becomes 0x204080.
uint32_t Rgb(COLORREF c) { return static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c); }

uint32_t PixelAt(const QivPlat::WindowPicture& p, int x, int y) {
  return p.pixels[static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)];
}

// The command's exit status and what it wrote.
int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  // Standard error joins the output, so the tests can look for the command's messages in one
  // string.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  // A command ended by a signal gives -1, a value no exit status can have.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Hex(HWND window) {
  char text[32];
  snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
  return text;
}

class Pictures : public ::testing::Test {
 protected:
  // The flag is shared by the whole process, so TearDown puts it back. A window of this process
  // paints here even when the command asks for its picture, so the flag counts for that test too.
  void SetUp() override { QivPlat::DrawEveryFaceAsTestFace(true); }
  void TearDown() override { QivPlat::DrawEveryFaceAsTestFace(false); }
};

// A message box on a thread of its own, closed by its first button when the test is done with it.
class ShownBox {
 public:
  // MessageBoxW returns once the box is closed, hence the thread. The constructor comes back when
  // the last button exists, so Box() can be pictured at once. firstButton is kept as a pointer and
  // must outlive the object, as a literal does.
  ShownBox(UINT type, const char16_t* lastButton, const char16_t* firstButton) : first_(firstButton) {
    asking_ = std::thread([type] { MessageBoxW(nullptr, u"The document has changed.\nSave it?", u"Snapshot", type); });
    box_ = WaitForBox(u"Snapshot", lastButton);
  }
  ~ShownBox() {
    // Posts the click to the box's thread, then waits until MessageBoxW has returned. The button
    // is found by its caption, so a test that renames it has to restore the name first.
    PostMessageW(FindWindowExW(box_, nullptr, nullptr, first_), BM_CLICK, 0, 0);
    asking_.join();
  }
  HWND Box() const { return box_; }

 private:
  const char16_t* first_;
  std::thread asking_;
  HWND box_ = nullptr;
};

TEST_F(Pictures, AMessageBoxOfEachButtonSetLooksAsItsReference) {
  struct Case {
    UINT type;
    const char* name;
    const char16_t* first;
    const char16_t* last;
  };
  const Case cases[] = {
      {MB_OK, "msgbox-ok", u"OK", u"OK"},
      {MB_OKCANCEL, "msgbox-okcancel", u"OK", u"Cancel"},
      {MB_ABORTRETRYIGNORE, "msgbox-abortretryignore", u"Abort", u"Ignore"},
      {MB_YESNOCANCEL, "msgbox-yesnocancel", u"Yes", u"Cancel"},
      {MB_YESNO, "msgbox-yesno", u"Yes", u"No"},
      {MB_RETRYCANCEL, "msgbox-retrycancel", u"Retry", u"Cancel"},
  };
  for (const Case& c : cases) {
    // Made anew in each round, so its destructor has closed one box before the next one with the
    // same title is looked for. It also runs when an ASSERT leaves the test early.
    ShownBox shown(c.type, c.last, c.first);
    QivPlat::WindowPicture picture;
    ASSERT_TRUE(QivPlat::PictureWindow(shown.Box(), picture)) << c.name << " error " << GetLastError();
    RECT outer{};
    GetWindowRect(shown.Box(), &outer);
    EXPECT_EQ(picture.width, outer.right - outer.left) << c.name;
    EXPECT_EQ(picture.height, outer.bottom - outer.top) << c.name;
    EXPECT_EQ(picture.title, u"Snapshot");
    EXPECT_TRUE(QivTesting::MatchesReference(picture, kReferences, kOutput, c.name));
  }
}

TEST_F(Pictures, ATaskDialogLooksAsItsReference) {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.pszWindowTitle = u"Upload";
  config.pszMainInstruction = u"Send the changed documents?";
  config.pszContent = u"Three documents wait.";
  config.dwCommonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON;
  config.pszVerificationText = u"Always";
  // config is captured by reference, so it has to stay alive until the join below.
  std::thread asking([&] { TaskDialogIndirect(&config, nullptr, nullptr, nullptr); });
  HWND dialog = WaitForBox(u"Upload", u"Always");
  QivPlat::WindowPicture picture;
  // EXPECT rather than ASSERT: returning early would destroy a thread that is still joinable,
  // which ends the process.
  EXPECT_TRUE(QivPlat::PictureWindow(dialog, picture)) << GetLastError();
  EXPECT_TRUE(QivTesting::MatchesReference(picture, kReferences, kOutput, "taskdialog"));
  // Answers No so that TaskDialogIndirect returns and the join can finish.
  SendMessageW(dialog, TDM_CLICK_BUTTON, IDNO, 0);
  asking.join();
}

// A dialog template with the dialog font, as a resource compiler writes it.
std::vector<DWORD> DialogTemplate() {
  std::vector<BYTE> bytes;
  auto put = [&](const void* data, size_t size) {
    const auto* p = static_cast<const BYTE*>(data);
    bytes.insert(bytes.end(), p, p + size);
  };
  auto word = [&](WORD value) { put(&value, 2); };
  auto dword = [&](DWORD value) { put(&value, 4); };
  auto text = [&](const std::u16string& t) {
    for (char16_t c : t) word(c);
    word(0);
  };
  struct Item {
    DWORD style;
    short x, y, cx, cy;
    WORD id, kind;
    std::u16string title;
  };
  const std::vector<Item> items = {
      {WS_VISIBLE | SS_LEFT, 7, 7, 120, 9, 0xFFFF, 0x82, u"Name of the copy:"},
      {WS_VISIBLE | WS_BORDER | WS_TABSTOP, 7, 18, 150, 12, 100, 0x81, u"Report"},
      {WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP, 7, 36, 120, 10, 101, 0x80, u"Keep the original"},
      {WS_VISIBLE | BS_GROUPBOX, 7, 50, 150, 30, 0xFFFF, 0x80, u"Where"},
      {WS_VISIBLE | BS_AUTORADIOBUTTON, 14, 62, 60, 10, 102, 0x80, u"Here"},
      {WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP, 53, 88, 50, 14, IDOK, 0x80, u"OK"},
      {WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP, 107, 88, 50, 14, IDCANCEL, 0x80, u"Cancel"},
  };
  // DS_SETFONT promises a point size and a face name after the title; the word 8 and the text
  // behind it further down are those two. WS_VISIBLE is left out, so the dialog starts hidden.
  dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT);
  dword(0);
  word(static_cast<WORD>(items.size()));
  word(0);
  word(0);
  word(164);
  word(108);
  word(0);
  word(0);
  text(u"Copy");
  word(8);
  text(u"MS Shell Dlg");
  // Every item has to start on a multiple of four. The header ends at byte 60 and the first item
  // at 120, so they need nothing; the second ends at 158 and two zeros move the third to 160.
  for (const Item& item : items) {
    while (bytes.size() % 4) bytes.push_back(0);
    dword(item.style | WS_CHILD);
    dword(0);
    word(static_cast<WORD>(item.x));
    word(static_cast<WORD>(item.y));
    word(static_cast<WORD>(item.cx));
    word(static_cast<WORD>(item.cy));
    word(item.id);
    // 0xFFFF announces a predefined window class given by number, in place of a class name.
    word(0xFFFF);
    word(item.kind);
    text(item.title);
    word(0);
  }
  // Storage of DWORDs gives the alignment that the template needs, which a byte vector does not
  // promise. The size is rounded up, so 158 bytes would take 40 elements.
  std::vector<DWORD> storage((bytes.size() + 3) / 4, 0);
  memcpy(storage.data(), bytes.data(), bytes.size());
  return storage;
}

INT_PTR CALLBACK PlainDialog(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

TEST_F(Pictures, ADialogFromATemplateLooksAsItsReferenceAlsoWhenHidden) {
  const std::vector<DWORD> layout = DialogTemplate();
  // The dialog belongs to the test's own thread, so no second thread is needed. It is hidden
  // itself, but its controls have WS_VISIBLE: DefaultPrint checks that style on the children,
  // while the top window is printed without the check.
  HWND dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<const DLGTEMPLATE*>(layout.data()), nullptr,
                                           &PlainDialog, 0);
  ASSERT_NE(dialog, nullptr);
  SendDlgItemMessageW(dialog, 101, BM_SETCHECK, BST_CHECKED, 0);
  // Not shown: a picture is what the window would show, taken on its own thread.
  QivPlat::WindowPicture picture;
  ASSERT_TRUE(QivPlat::PictureWindow(dialog, picture)) << GetLastError();
  EXPECT_TRUE(QivTesting::MatchesReference(picture, kReferences, kOutput, "dialog-template"));
  DestroyWindow(dialog);
}

// The standard dialogs run modally on a thread of their own until they are cancelled.
TEST_F(Pictures, TheFileFontAndColourDialogsLookAsTheirReferences) {
  struct Case {
    const char* name;
    const char16_t* title;
    const char16_t* lastItem;
  };
  // The names double as the switch inside the thread: "fi" opens the file dialog, any other "f"
  // the font dialog and the rest the colour dialog, so "fi" has to be tested first.
  const Case cases[] = {{"filedialog", u"Open a report", u"Cancel"}, {"fontdialog", u"Font", u"Cancel"},
                        {"colordialog", u"Color", u"Cancel"}};
  for (const Case& c : cases) {
    std::thread asking([&] {
      if (c.name[0] == 'f' && c.name[1] == 'i') {
        char16_t file[260] = u"report.txt";
        OPENFILENAMEW record{};
        record.lStructSize = sizeof record;
        record.lpstrFilter = u"Reports\0*.txt\0All files\0*.*\0";
        record.lpstrFile = file;
        record.nMaxFile = 260;
        record.lpstrTitle = c.title;
        GetOpenFileNameW(&record);
      } else if (c.name[0] == 'f') {
        LOGFONTW font{};
        std::u16string face = u"Serif";
        // No terminator is copied; the zeroed LOGFONTW supplies it.
        std::copy(face.begin(), face.end(), font.lfFaceName);
        font.lfHeight = -16;
        font.lfWeight = FW_BOLD;
        CHOOSEFONTW record{};
        record.lStructSize = sizeof record;
        record.lpLogFont = &font;
        record.Flags = CF_INITTOLOGFONTSTRUCT;
        ChooseFontW(&record);
      } else {
        COLORREF custom[16] = {};
        CHOOSECOLORW record{};
        record.lStructSize = sizeof record;
        record.rgbResult = RGB(0x20, 0x40, 0x80);
        record.lpCustColors = custom;
        record.Flags = CC_RGBINIT;
        ChooseColorW(&record);
      }
    });
    HWND dialog = WaitForBox(c.title, c.lastItem);
    QivPlat::WindowPicture picture;
    EXPECT_TRUE(QivPlat::PictureWindow(dialog, picture)) << c.name;
    EXPECT_TRUE(QivTesting::MatchesReference(picture, kReferences, kOutput, c.name));
    // Cancels as the Cancel button would, so the modal call returns and the thread, which refers
    // to c, can be joined within this round.
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    asking.join();
  }
}

TEST_F(Pictures, TheFindDialogLooksAsItsReference) {
  // The find dialog needs an owner and is modeless, so it lives on this thread and nothing has to
  // be joined. It uses record and what for as long as it exists, so both stay in scope until it is
  // destroyed.
  HWND owner = CreateWindowExW(0, u"Static", u"Owner", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  char16_t what[64] = u"invoice";
  FINDREPLACEW record{};
  record.lStructSize = sizeof record;
  record.hwndOwner = owner;
  record.lpstrFindWhat = what;
  record.wFindWhatLen = 64;
  record.Flags = FR_DOWN;
  HWND dialog = FindTextW(&record);
  ASSERT_NE(dialog, nullptr);
  QivPlat::WindowPicture picture;
  EXPECT_TRUE(QivPlat::PictureWindow(dialog, picture));
  EXPECT_TRUE(QivTesting::MatchesReference(picture, kReferences, kOutput, "finddialog"));
  DestroyWindow(dialog);
  DestroyWindow(owner);
}

TEST_F(Pictures, TheDesktopCommandPicturesAMessageBoxOfAnotherProcess) {
  ShownBox shown(MB_OKCANCEL, u"Cancel", u"OK");
  const std::string path = kOutput + "/command-okcancel.png";
  std::filesystem::create_directories(kOutput);
  // An old file would let the checks below pass without the command having written anything.
  std::filesystem::remove(path);
  std::string output;
  ASSERT_EQ(RunCommand(std::string(QIVWIN_TOOL) + " snapshot " + Hex(shown.Box()) + " " + path, output), 0) << output;
  RECT outer{};
  GetWindowRect(shown.Box(), &outer);
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  EXPECT_EQ(output, std::to_string(width) + "x" + std::to_string(height) + "\n");
  ASSERT_EQ(RunCommand("file -b " + path, output), 0);
  EXPECT_EQ(output.rfind("PNG image data, " + std::to_string(width) + " x " + std::to_string(height) + ",", 0), 0u)
      << output;

  QivPlat::WindowPicture picture;
  std::map<std::string, std::string> texts;
  ASSERT_TRUE(QivTesting::ReadPicturePng(path, picture, &texts));
  EXPECT_EQ(texts["Title"], "Snapshot");
  EXPECT_EQ(texts["Size"], std::to_string(width) + "x" + std::to_string(height));
  // The same picture as one taken in the box's own process, and as the reference.
  EXPECT_TRUE(QivTesting::MatchesReference(picture, kReferences, kOutput, "msgbox-okcancel"));

  // Each button is where its window says: its frame at its corner, its text inside.
  for (const char16_t* name : {u"OK", u"Cancel"}) {
    HWND button = FindWindowExW(shown.Box(), nullptr, u"Button", name);
    ASSERT_NE(button, nullptr);
    RECT place{};
    GetWindowRect(button, &place);
    const int left = place.left - outer.left, top = place.top - outer.top;
    const int right = place.right - outer.left, bottom = place.bottom - outer.top;
    const uint32_t corner = PixelAt(picture, left, top);
    EXPECT_TRUE(corner == Rgb(GetSysColor(COLOR_WINDOWFRAME)) || corner == Rgb(GetSysColor(COLOR_BTNHIGHLIGHT)))
        << std::hex << corner;
    // The pixel diagonally outside must differ, which places the corner exactly and not merely
    // somewhere inside the button.
    EXPECT_NE(PixelAt(picture, left - 1, top - 1), corner);
    int textPixels = 0;
    // Starts two pixels in from each side, so the button's frame is not counted as text.
    for (int y = top + 2; y < bottom - 2; ++y)
      for (int x = left + 2; x < right - 2; ++x) textPixels += PixelAt(picture, x, y) == Rgb(GetSysColor(COLOR_BTNTEXT));
    EXPECT_GT(textPixels, 0);
  }
  // The caption band with its title in the caption's text colour.
  RECT client{};
  GetClientRect(shown.Box(), &client);
  POINT origin{0, 0};
  ClientToScreen(shown.Box(), &origin);
  int captionText = 0;
  // Rows above the client area, left half: the title starts at the left, and the close box stays
  // out of the count. Both text colours count, because the box may or may not be active.
  for (int y = 0; y < origin.y - outer.top; ++y)
    for (int x = 0; x < width / 2; ++x) {
      const uint32_t p = PixelAt(picture, x, y);
      captionText += p == Rgb(GetSysColor(COLOR_CAPTIONTEXT)) || p == Rgb(GetSysColor(COLOR_INACTIVECAPTIONTEXT));
    }
  EXPECT_GT(captionText, 0);
}

TEST_F(Pictures, ARenamedButtonOrAMovedControlFailsTheComparisonAndLeavesTheDifference) {
  // Differences left by an earlier run would satisfy the exists checks.
  std::filesystem::remove_all(kOutput + "/renamed");
  std::filesystem::remove_all(kOutput + "/moved");
  ShownBox shown(MB_OKCANCEL, u"Cancel", u"OK");
  QivPlat::WindowPicture picture;
  ASSERT_TRUE(QivPlat::PictureWindow(shown.Box(), picture));
  ASSERT_TRUE(QivTesting::MatchesReference(picture, kReferences, kOutput, "msgbox-okcancel"));
  HWND ok = FindWindowExW(shown.Box(), nullptr, u"Button", u"OK");
  HWND cancel = FindWindowExW(shown.Box(), nullptr, u"Button", u"Cancel");
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(cancel, nullptr);

  SetWindowTextW(ok, u"Fine");
  ASSERT_TRUE(QivPlat::PictureWindow(shown.Box(), picture));
  EXPECT_FALSE(QivTesting::CompareWithReference(picture, kReferences, kOutput + "/renamed", "msgbox-okcancel"));
  EXPECT_TRUE(std::filesystem::exists(kOutput + "/renamed/msgbox-okcancel.diff.png"));
  // Needed twice: for the last comparison, and for ShownBox, which closes the box through the
  // button called OK.
  SetWindowTextW(ok, u"OK");

  RECT place{};
  GetWindowRect(cancel, &place);
  // SetWindowPos places a child in its parent's client coordinates, while GetWindowRect gives
  // screen coordinates.
  MapWindowPoints(nullptr, shown.Box(), reinterpret_cast<POINT*>(&place), 2);
  SetWindowPos(cancel, nullptr, place.left + 3, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(QivPlat::PictureWindow(shown.Box(), picture));
  EXPECT_FALSE(QivTesting::CompareWithReference(picture, kReferences, kOutput + "/moved", "msgbox-okcancel"));
  EXPECT_TRUE(std::filesystem::exists(kOutput + "/moved/msgbox-okcancel.diff.png"));
  // A small tolerance does not hide a moved control either.
  EXPECT_FALSE(QivTesting::CompareWithReference(picture, kReferences, kOutput + "/moved", "msgbox-okcancel", 8));

  SetWindowPos(cancel, nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(QivPlat::PictureWindow(shown.Box(), picture));
  EXPECT_TRUE(QivTesting::MatchesReference(picture, kReferences, kOutput, "msgbox-okcancel"));
}

TEST_F(Pictures, AWindowThatIsGoneFailsClearly) {
  HWND window = CreateWindowExW(0, u"Static", u"Short-lived", WS_POPUP | WS_CAPTION, 0, 0, 80, 40, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  QivPlat::WindowPicture picture;
  EXPECT_TRUE(QivPlat::PictureWindow(window, picture));
  DestroyWindow(window);
  // Cleared so that the code checked next must come from this call.
  SetLastError(0);
  EXPECT_FALSE(QivPlat::PictureWindow(window, picture));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(QivPlat::SnapshotWindow(window, kOutput + "/gone.png"));
  EXPECT_FALSE(std::filesystem::exists(kOutput + "/gone.png"));

  std::string output;
  EXPECT_EQ(RunCommand(std::string(QIVWIN_TOOL) + " snapshot " + Hex(window) + " " + kOutput + "/gone.png", output), 1);
  EXPECT_NE(output.find("window " ), std::string::npos) << output;
  EXPECT_NE(output.find("is gone"), std::string::npos) << output;
  EXPECT_EQ(RunCommand(std::string(QIVWIN_TOOL) + " snapshot --class NoSuchClass " + kOutput + "/gone.png", output), 1);
  EXPECT_NE(output.find("no window of class \"NoSuchClass\""), std::string::npos) << output;
}

TEST_F(Pictures, APngThatCannotBeWrittenIsReportedAndLeavesNoFile) {
  QivPlat::WindowPicture picture;
  picture.width = 2;
  picture.height = 1;
  // The top bytes are zero because an RGB file has no place for them; otherwise the pixels read
  // back would differ.
  picture.pixels = {0xFF0000, 0x00FF00};
  // The accented letter takes the title out of ASCII and into the iTXT chunk; in UTF-8 it is the
  // bytes C3 A9.
  picture.title = u"Caf\u00E9";
  EXPECT_FALSE(QivPlat::WritePicturePng(picture, kOutput + "/no/such/folder/x.png"));
  // One pixel is left for a 2 by 1 picture, which is refused before the file is opened.
  picture.pixels.pop_back();
  EXPECT_FALSE(QivPlat::WritePicturePng(picture, kOutput + "/short.png"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  picture.pixels.push_back(0x00FF00);
  std::filesystem::create_directories(kOutput);
  ASSERT_TRUE(QivPlat::WritePicturePng(picture, kOutput + "/two.png"));
  QivPlat::WindowPicture back;
  std::map<std::string, std::string> texts;
  ASSERT_TRUE(QivTesting::ReadPicturePng(kOutput + "/two.png", back, &texts));
  EXPECT_EQ(back.pixels, picture.pixels);
  EXPECT_EQ(texts["Title"], "Caf\xC3\xA9");
  EXPECT_EQ(texts["Size"], "2x1");
}

}  // namespace
