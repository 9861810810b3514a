// The standard dialogs as a person uses them: a test finds the dialog the box opened, reads and fills
// its fields and presses its buttons, and checks what the box made of it.
#include "qiv/gui/gui/dialogs/stddialogs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/gui/graphics/drawtools.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/window.h"

namespace QivGuiGui {
namespace {

using QivGuiBase::AnsiStr;

// The dialog of this process with the title, once its last control is there.
HWND WaitForDialog(const char16_t* title, int lastControl) {
  // The dialog is opened by another code path, often on another thread, so its appearance can only
  // be polled for. There is no time limit: a dialog that does not come up keeps the caller here.
  for (;;) {
    for (HWND w = FindWindowExW(nullptr, nullptr, u"#32770", title); w != nullptr;
         w = FindWindowExW(nullptr, w, u"#32770", title)) {
      // Another process may show a dialog with the same class and title, for instance a second run
      // of these tests, so the window's process has to match. The window also exists before its
      // controls do; without the check for the last control, a test could read or fill fields that
      // are not there yet.
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == static_cast<DWORD>(getpid()) && GetDlgItem(w, lastControl) != nullptr) return w;
    }
    Sleep(1);
  }
}

// Gives at most 511 characters, and an empty string when the control does not exist, because the
// buffer starts out zeroed.
std::u16string Text(HWND dialog, int id) {
  char16_t buffer[512] = {};
  GetWindowTextW(GetDlgItem(dialog, id), buffer, 512);
  return buffer;
}

// The message is sent, not posted, so the control holds the new text before the call returns and a
// following Press acts on it.
void Type(HWND dialog, int id, const char16_t* text) {
  SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// The click is posted, so the call returns before the button reacts. When the dialog belongs to
// the test's own thread, nothing happens until PumpUntil dispatches the message.
void Press(HWND dialog, int id) { PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// The filter pairs the file dialog lists.
std::vector<std::u16string> Pairs(HWND dialog) {
  std::vector<std::u16string> pairs;
  // The entries carry consecutive ids from 0x2000 on, and the first missing id ends the list. Each
  // entry is one control whose text holds the name, a tab and the pattern.
  for (int id = 0x2000; GetDlgItem(dialog, id) != nullptr; ++id) pairs.push_back(Text(dialog, id));
  return pairs;
}

// Runs the box's Show on a thread of its own while act works on the dialog with the title.
template <class Box>
StdReply RunWith(Box& box, const char16_t* title, int lastControl, const std::function<void(HWND)>& act) {
  // The calling thread runs act, which has to end the dialog; otherwise Show does not return and
  // the join below waits for ever. The reply is read after the join, so the -1 is replaced by
  // then, and the box is free again for the test to look at.
  std::atomic<int> reply{-1};
  std::thread showing([&] { reply = static_cast<int>(box.Show()); });
  act(WaitForDialog(title, lastControl));
  showing.join();
  return static_cast<StdReply>(reply.load());
}

TEST(FileBoxes, TheFilterListsPairsOfNameAndPattern) {
  // Only complete pairs are listed. "*.txt\t*.doc" with the single name "Text" gives one entry,
  // since the second pattern has no name, and a pattern without any name gives none.
  struct Case {
    const char* patterns;
    const char* names;
    std::vector<std::u16string> listed;
  } cases[] = {
      {"*.txt\t*.doc", "Text\tDocuments", {u"Text\t*.txt", u"Documents\t*.doc"}},
      {"*.txt\t*.doc", "Text", {u"Text\t*.txt"}},
      {"*.txt", "", {}},
  };
  for (const Case& c : cases) {
    FileOpenBox box(AnsiStr("Pick a file"));
    box.SetFilter(AnsiStr(c.patterns), AnsiStr(c.names));
    std::vector<std::u16string> listed;
    const StdReply reply = RunWith(box, u"Pick a file", IDCANCEL, [&](HWND dialog) {
      listed = Pairs(dialog);
      Press(dialog, IDCANCEL);
    });
    EXPECT_EQ(listed, c.listed) << c.names;
    EXPECT_EQ(reply, StdReply::Cancel);
    EXPECT_STREQ(box.GetFile().GetStr(), "");
  }
}

TEST(FileBoxes, ASaveBoxStartsWithItsExtensionAndTakesTheTypedName) {
  // The process id in the folder's name keeps runs at the same time from sharing, and removing,
  // one folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("qivfilebox-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  FileSaveBox box(AnsiStr("Save the text"));
  box.SetDirectory(AnsiStr(folder.string().c_str()));
  box.SetExtension(AnsiStr("txt"));
  std::u16string start;
  StdReply reply = RunWith(box, u"Save the text", IDCANCEL, [&](HWND dialog) {
    start = Text(dialog, 1152);
    Type(dialog, 1152, u"typed");
    Press(dialog, IDOK);
  });
  // No file was set, so the name field starts with a pattern made from the extension: "txt" gives
  // "*.txt".
  EXPECT_EQ(start, u"*.txt");
  EXPECT_EQ(reply, StdReply::Ok);
  EXPECT_EQ(box.GetReply(), StdReply::Ok);
  const std::string file = box.GetFile().GetStr();
  EXPECT_NE(file.find("qivfilebox-"), std::string::npos) << file;
  // The name was typed without an extension and the box adds its own: "typed" becomes "typed.txt",
  // which is the nine characters compared here.
  EXPECT_EQ(file.substr(file.size() - 9), "typed.txt") << file;
  // Cancel clears the file.
  reply = RunWith(box, u"Save the text", IDCANCEL, [&](HWND dialog) { Press(dialog, IDCANCEL); });
  EXPECT_EQ(reply, StdReply::Cancel);
  EXPECT_STREQ(box.GetFile().GetStr(), "");
  std::filesystem::remove_all(folder);
}

TEST(FileBoxes, ARelativeFileWithoutAFolderOpensInTheDocumentsFolder) {
  FileBox box(AnsiStr("Plain"));
  // The blanks at both ends go and the colon becomes "-", while the dot of the extension stays.
  box.SetFile(AnsiStr("  notes:today.txt "), true);
  EXPECT_STREQ(box.GetFile().GetStr(), "notes-today.txt");
  // Eight forbidden characters turn into eight "-". The escape \x01 ends before the j, which is no
  // hexadecimal digit, so it is one control character and becomes "$".
  box.SetFile(AnsiStr("a?b*c<d>e|f\"g/h\\i\x01j"), true);
  EXPECT_STREQ(box.GetFile().GetStr(), "a-b-c-d-e-f-g-h-i$j");
  box.SetFile(AnsiStr("notes.txt"));
  const StdReply reply = RunWith(box, u"Plain", IDCANCEL, [&](HWND dialog) { Press(dialog, IDOK); });
  EXPECT_EQ(reply, StdReply::Ok);
  const std::string documents = QivGuiBase::Directory(QivGuiBase::DirectoryDocuments).GetName().GetStr();
  const std::string file = box.GetFile().GetStr();
  // An empty folder name would be a prefix of any file, and the comparison below would then prove
  // nothing.
  ASSERT_FALSE(documents.empty());
  EXPECT_EQ(file.compare(0, documents.size(), documents), 0) << file << " in " << documents;
  EXPECT_EQ(file.substr(file.size() - 9), "notes.txt");
  // A copy has no extension of its own.
  FileBox withExtension;
  withExtension.SetExtension(AnsiStr("doc"));
  FileBox copy(withExtension);
  copy.SetDirectory(AnsiStr("/tmp"));
  // The "?" makes sure that the empty text expected below was really read from the dialog. Had the
  // copy taken over the extension, the field would start with "*.doc".
  std::u16string start = u"?";
  RunWith(copy, u"Open", IDCANCEL, [&](HWND dialog) {
    start = Text(dialog, 1152);
    Press(dialog, IDCANCEL);
  });
  EXPECT_EQ(start, u"");
}

TEST(ColorBoxes, CancelGivesBlackAndKeepsTheCustomColours) {
  const QivGuiBase::Registry key(QivGuiBase::RegistryApplication, AnsiStr("Colors"));
  COLORREF custom[16];
  // The entries differ from one another, entry 5 being RGB(5, 10, 15) for instance, so lost or
  // reordered colours show up in the comparison after the cancelled dialog.
  for (int i = 0; i < 16; ++i) custom[i] = RGB(i, 2 * i, 3 * i);
  ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("Data"), custom, sizeof custom));
  // The dialog is looked up as "Color" below: the caption given here does not become its title.
  ColorBox box(AnsiStr("kept, not shown"));
  box.SetColor(QivGuiBase::Color(10, 20, 30));
  std::u16string red;
  StdReply reply = RunWith(box, u"Color", IDCANCEL, [&](HWND dialog) {
    red = Text(dialog, 706);
    Press(dialog, IDCANCEL);
  });
  EXPECT_EQ(red, u"10");
  EXPECT_EQ(reply, StdReply::Cancel);
  const QivGuiBase::Color black = box.GetColor();
  EXPECT_TRUE(black.red == 0 && black.green == 0 && black.blue == 0);
  COLORREF after[16] = {};
  unsigned stored = 0;
  key.Read(AnsiStr(), AnsiStr("Data"), after, sizeof after, stored, nullptr);
  // The full table has to be there, 16 colours of 4 bytes, which makes 64 bytes; a shorter value
  // would leave zeros at the end of the array.
  EXPECT_EQ(stored, sizeof after);
  EXPECT_EQ(std::memcmp(after, custom, sizeof custom), 0);
  // The same box is shown again after the cancel, so its reply has to change from Cancel to Ok and
  // its colour from black to the typed one.
  reply = RunWith(box, u"Color", IDCANCEL, [&](HWND dialog) {
    Type(dialog, 706, u"1");
    Type(dialog, 707, u"2");
    Type(dialog, 708, u"255");
    Press(dialog, IDOK);
  });
  EXPECT_EQ(reply, StdReply::Ok);
  const QivGuiBase::Color chosen = box.GetColor();
  EXPECT_TRUE(chosen.red == 1 && chosen.green == 2 && chosen.blue == 255);
}

TEST(FontBoxes, TheChosenFontIsBuiltFromTheDialogsFields) {
  FontBox box;
  StdReply reply = RunWith(box, u"Font", IDCANCEL, [&](HWND dialog) {
    Type(dialog, 1136, u"DejaVu Sans");
    Type(dialog, 1138, u"12");
    PostMessageW(GetDlgItem(dialog, 1042), BM_CLICK, 0, 0);
    Press(dialog, IDOK);
  });
  ASSERT_EQ(reply, StdReply::Ok);
  LOGFONTW chosen{};
  // A null handle would leave the zeroed record unfilled, so the test stops here instead of
  // comparing zeros.
  ASSERT_NE(box.GetFont().GetHandle(), nullptr);
  GetObjectW(box.GetFont().GetHandle(), sizeof chosen, &chosen);
  EXPECT_EQ(std::u16string(chosen.lfFaceName), u"DejaVu Sans");
  // A negative height counts the character height without the internal leading. 12 points at 96
  // dots per inch are 12 * 96 / 72 = 16 pixels, so the expected value holds for that resolution.
  EXPECT_EQ(chosen.lfHeight, -16);
  EXPECT_GT(chosen.lfWeight, 550);
  // The dialog starts with the font; cancelling clears it.
  std::u16string face;
  reply = RunWith(box, u"Font", IDCANCEL, [&](HWND dialog) {
    face = Text(dialog, 1136);
    Press(dialog, IDCANCEL);
  });
  EXPECT_EQ(face, u"DejaVu Sans");
  EXPECT_EQ(reply, StdReply::Cancel);
  EXPECT_EQ(box.GetFont().GetHandle(), nullptr);
}

// A top-level window of the library, made once the windowing library has started.
class Owner final : public Window {
 public:
  // The comma expression starts the library while the arguments are evaluated, before the
  // constructor of Window runs, and then yields the null pointer as its first argument.
  Owner() : Window((GuiApplicationInit(), nullptr), WS_OVERLAPPEDWINDOW, nullptr, ProcKind::Created) {}
};

// One recorded call of a virtual operation. Fields the operation has no argument for stay empty or
// false.
struct Request {
  std::string what, text, with;
  bool up, ignoreCase, anyPart;
};

// Keeps the requests in the order they arrive. The test shows the dialog and dispatches its
// messages on one thread, so the list needs no lock. The overrides do not call the bodies of
// FindBox.
class RecordingFind : public FindBox {
 public:
  void FindNext(const AnsiStr& text, bool up, bool ignoreCase, bool anyPart) override {
    seen.push_back(Request{"next", text.GetStr(), "", up, ignoreCase, anyPart});
  }
  void Terminate(tagFINDREPLACEW&) override { seen.push_back(Request{"term", "", "", false, false, false}); }
  void Help() override { seen.push_back(Request{"help", "", "", false, false, false}); }
  std::vector<Request> seen;
};

// Records only the two replace operations. The other requests run the bodies of ReplaceBox and do
// not count in seen, which matters where a test waits for a number of entries.
class RecordingReplace : public ReplaceBox {
 public:
  void Replace(const AnsiStr& text, const AnsiStr& with, bool up, bool ignoreCase, bool anyPart) override {
    seen.push_back(Request{"replace", text.GetStr(), with.GetStr(), up, ignoreCase, anyPart});
  }
  void ReplaceAll(const AnsiStr& text, const AnsiStr& with, bool up, bool ignoreCase, bool anyPart) override {
    seen.push_back(Request{"all", text.GetStr(), with.GetStr(), up, ignoreCase, anyPart});
  }
  std::vector<Request> seen;
};

// Dispatches this thread's messages until the condition holds (bounded).
template <class Condition>
bool PumpUntil(Condition done) {
  // A round empties the queue before it looks at the condition again, and sleeps only if that is
  // still false. 5000 rounds of at least a millisecond give a request some seconds to arrive
  // before the test fails. The condition is evaluated repeatedly, so it must not change anything.
  for (int i = 0; i < 5000 && !done(); ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!done()) Sleep(1);
  }
  return done();
}

TEST(FindBoxes, ShowTwiceRaisesTheOpenDialogAndFindNextCarriesTheFlags) {
  Owner owner;
  RecordingFind box;
  box.SetPattern(AnsiStr("needle"));
  // Help has to be enabled before Show: the test waits for control 1038, the help button, and
  // presses it later.
  box.EnableHelp(true);
  ASSERT_TRUE(box.Show(&owner));
  ASSERT_TRUE(box.IsVisible());
  HWND dialog = WaitForDialog(u"Find", 1038);
  EXPECT_EQ(Text(dialog, 1152), u"needle");
  ASSERT_TRUE(box.Show(&owner));
  EXPECT_EQ(WaitForDialog(u"Find", 1038), dialog);
  EXPECT_EQ(FindWindowExW(nullptr, dialog, u"#32770", u"Find"), nullptr);  // no second dialog
  Type(dialog, 1152, u"haystack");
  SendMessageW(GetDlgItem(dialog, 1041), BM_SETCHECK, BST_CHECKED, 0);  // match case
  Press(dialog, IDOK);
  // Stopping here on failure protects the access to seen[0] below.
  ASSERT_TRUE(PumpUntil([&] { return box.seen.size() == 1; }));
  EXPECT_EQ(box.seen[0].what, "next");
  EXPECT_EQ(box.seen[0].text, "haystack");
  // The flags for case and whole words arrive inverted: the checked case box gives ignoreCase
  // false, and the whole-word box left alone gives anyPart true.
  EXPECT_FALSE(box.seen[0].up);
  EXPECT_FALSE(box.seen[0].ignoreCase);
  EXPECT_TRUE(box.seen[0].anyPart);
  Press(dialog, 1038);
  ASSERT_TRUE(PumpUntil([&] { return box.seen.size() == 2; }));
  EXPECT_EQ(box.seen[1].what, "help");
  // Cancelling is reported through Terminate, and afterwards both the box and the system must
  // agree that the dialog is gone.
  Press(dialog, IDCANCEL);
  ASSERT_TRUE(PumpUntil([&] { return box.seen.size() == 3; }));
  EXPECT_EQ(box.seen[2].what, "term");
  EXPECT_FALSE(box.IsVisible());
  EXPECT_FALSE(IsWindow(dialog));
}

TEST(FindBoxes, AReplaceBoxReportsReplaceAndReplaceAll) {
  Owner owner;
  RecordingReplace box;
  box.SetPattern(AnsiStr("old"));
  box.SetReplacement(AnsiStr("new"));
  ASSERT_TRUE(box.Show(&owner));
  HWND dialog = WaitForDialog(u"Replace", IDCANCEL);
  EXPECT_EQ(Text(dialog, 1153), u"new");
  SendMessageW(GetDlgItem(dialog, 1040), BM_SETCHECK, BST_CHECKED, 0);  // whole words
  // Both clicks wait in the queue and are handled in this order, so the single replacement is
  // recorded before the one for the whole text.
  Press(dialog, 1024);
  Press(dialog, 1025);
  ASSERT_TRUE(PumpUntil([&] { return box.seen.size() == 2; }));
  EXPECT_EQ(box.seen[0].what, "replace");
  EXPECT_EQ(box.seen[0].text, "old");
  EXPECT_EQ(box.seen[0].with, "new");
  EXPECT_FALSE(box.seen[0].anyPart);
  EXPECT_TRUE(box.seen[0].ignoreCase);
  EXPECT_EQ(box.seen[1].what, "all");
  // Destroying the box closes its dialog.
  {
    // A second box is opened over the same owner and destroyed at the end of the block. The first
    // box must stay visible, so closing one dialog may not disturb another box of that owner.
    RecordingReplace other;
    ASSERT_TRUE(other.Show(&owner));
  }
  EXPECT_TRUE(box.IsVisible());
}

// A window that got no box's request answers 0 to the registered messages.
TEST(FindBoxes, MessagesWithoutAnOpenBoxAreNotTaken) {
  Owner owner;
  // Registering a string that is already registered gives the same message number, so these are
  // the numbers the common dialogs send to their owner.
  const UINT find = RegisterWindowMessageW(u"commdlg_FindReplace"), help = RegisterWindowMessageW(u"commdlg_help");
  // This record was not handed out by a box, so the window must not treat the message as a
  // request.
  FINDREPLACEW record{};
  EXPECT_EQ(SendMessageW(owner.GetHandle(), find, 0, reinterpret_cast<LPARAM>(&record)), 0);
  EXPECT_EQ(SendMessageW(owner.GetHandle(), help, 0, 0), 0);
}

// A modal box shows the wait pointer while it opens and puts the previous pointer back on return.
TEST(ColorBoxes, TheWaitPointerShowsWhileTheBoxIsOpenAndThePreviousOneReturns) {
  // The predefined pointers are shared: loading one again gives the same handle, so handles can be
  // compared, and they are not destroyed here.
  HCURSOR cross = LoadCursorW(nullptr, IDC_CROSS), wait = LoadCursorW(nullptr, IDC_WAIT);
  ASSERT_NE(cross, wait);
  SetCursor(cross);
  ColorBox box(AnsiStr("pointer"));
  HCURSOR during = nullptr;
  const StdReply reply = RunWith(box, u"Color", IDCANCEL, [&](HWND dialog) {
    // Read before the click is posted, while the dialog is certainly still open.
    during = GetCursor();
    Press(dialog, IDCANCEL);
  });
  EXPECT_EQ(reply, StdReply::Cancel);
  EXPECT_EQ(during, wait);
  EXPECT_EQ(GetCursor(), cross);
  SetCursor(nullptr);
}

}  // namespace
}  // namespace QivGuiGui
