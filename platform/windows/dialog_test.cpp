// The dialog manager over real templates: dialog units of the template's font, WM_INITDIALOG, the
// keyboard navigation of IsDialogMessageW, the built-in buttons, statics, links and tab controls.
#include "plat/dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plat/commctrl.h"
#include "plat/snapshot.h"
#include "plat/icon.h"
#include "plat/msgqueue.h"
#include "plat/winuser.h"
#include "plat/dialogtemplate.h"

namespace {

// Writes templates as a resource compiler lays them out.
class TemplateWriter {
 public:
  // Numbers go in as their bytes in memory and are not padded, so a caller has to place alignment
  // itself.
  void Word(WORD value) { Put(&value, 2); }
  void Dword(DWORD value) { Put(&value, 4); }
  // An empty text is a lone zero word, which is also how an absent menu, class or title is
  // written.
  void Text(const std::u16string& text) {
    for (char16_t c : text) Word(c);
    Word(0);
  }
  // The 0xFFFF marker tells a reader that a number follows instead of characters.
  void Ordinal(WORD value) {
    Word(0xFFFF);
    Word(value);
  }
  // Padding counts from the template's first byte: after 26 bytes it adds two, after 28 none.
  void AlignDword() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  void Put(const void* data, size_t size) {
    const auto* p = static_cast<const BYTE*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  // DWORD-aligned storage, as templates are in resources.
  const DLGTEMPLATE* Get() {
    // The size is rounded up to whole DWORDs, so 26 bytes take 7 of them, the last one
    // zero-filled. The returned pointer lives in storage_ and holds only until the next Get or the
    // writer's end.
    storage_.assign((bytes_.size() + 3) / 4, 0);
    std::memcpy(storage_.data(), bytes_.data(), bytes_.size());
    return reinterpret_cast<const DLGTEMPLATE*>(storage_.data());
  }
  // This is the exact length without the rounding in Get, so a parser given it sees the true end
  // of the data.
  size_t Size() const { return bytes_.size(); }
  const BYTE* Bytes() const { return bytes_.data(); }

 private:
  std::vector<BYTE> bytes_;
  std::vector<DWORD> storage_;
};

// One control for ClassicTemplate, with position and size in dialog units. The fields are not in
// template order by name alone: the writer adds a zero extended style after style and an empty
// creation-data word at the end.
struct ItemSpec {
  DWORD style;
  short x, y, cx, cy;
  WORD id;
  // Predefined classes go by number: 0x80 button, 0x81 edit, 0x82 static, 0x83 list box, 0x84
  // scroll bar, 0x85 combo box.
  WORD classOrdinal;
  std::u16string title;
};

// Writes the older layout, which begins directly with the style. The fields must stay in this
// order, since a reader finds each one only by having read those before it.
void ClassicTemplate(TemplateWriter& out, DWORD style, const std::u16string& title, const std::vector<ItemSpec>& items,
                     WORD pointSize = 0, const std::u16string& face = u"") {
  out.Dword(style);
  out.Dword(0);
  // The count stands before the items, so it must equal the number of records written by the loop
  // below.
  out.Word(static_cast<WORD>(items.size()));
  out.Word(10);
  out.Word(10);
  out.Word(200);
  out.Word(100);
  out.Word(0);  // no menu
  out.Word(0);  // the dialog class
  out.Text(title);
  // Size and face may be present only with DS_SETFONT. Without the flag a reader goes straight on
  // to the first item and would take these words for its fields.
  if (style & DS_SETFONT) {
    out.Word(pointSize);
    out.Text(face);
  }
  for (const ItemSpec& item : items) {
    // Titles vary in length, so the padding has to be worked out anew before each item.
    out.AlignDword();
    out.Dword(item.style);
    out.Dword(0);
    out.Word(static_cast<WORD>(item.x));
    out.Word(static_cast<WORD>(item.y));
    out.Word(static_cast<WORD>(item.cx));
    out.Word(static_cast<WORD>(item.cy));
    out.Word(item.id);
    out.Ordinal(item.classOrdinal);
    out.Text(item.title);
    // The size of the creation data is written even when there is none; leaving it out would shift
    // every later item.
    out.Word(0);
  }
}

// What RecordingProc has observed. The dialog keeps a bare pointer to it, so it must outlive the
// window.
struct Seen {
  LPARAM initParam = 0;
  std::vector<int> commands;
  std::vector<UINT> notifications;
  std::u16string url;
};

// Serves dialogs created with a Seen pointer as their parameter: WM_INITDIALOG stores that pointer
// in DWLP_USER and later messages fetch it from there. A null parameter would be dereferenced at
// once.
INT_PTR CALLBACK RecordingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    reinterpret_cast<Seen*>(lParam)->initParam = lParam;
    return TRUE;
  }
  auto* seen = reinterpret_cast<Seen*>(GetWindowLongPtrW(dialog, DWLP_USER));
  // Messages that arrive before WM_INITDIALOG find no pointer yet and get the default handling.
  if (seen == nullptr) return FALSE;
  // Only presses are recorded. BN_CLICKED is 0, so the IDCANCEL command that Escape produces
  // passes this test as well.
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    seen->commands.push_back(LOWORD(wParam));
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    seen->notifications.push_back(header->code);
    // Only a click is read as NMLINK, so other codes, NM_RETURN among them, leave url as it was.
    // The text is copied because the structure belongs to the sender.
    if (header->code == NM_CLICK) seen->url = reinterpret_cast<const NMLINK*>(lParam)->item.szUrl;
    return TRUE;
  }
  return FALSE;
}

// Builds a message by hand to pass straight to IsDialogMessageW; it never enters the queue, and
// lParam, time and point stay zero.
MSG Key(HWND window, UINT message, WPARAM key) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = key;
  return msg;
}

// The order here is the tab order, and WS_GROUP opens a group that lasts until the next WS_GROUP.
// So OK, Cancel and Browse form one group, 101 to 103 the second, and the label closes it. Of the
// second group only 101 is a tab stop.
const std::vector<ItemSpec> kItems = {
    {WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 10, 70, 50, 14, IDOK, 0x80, u"OK"},
    {WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 70, 70, 50, 14, IDCANCEL, 0x80, u"Cancel"},
    {WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 130, 70, 50, 14, 300, 0x80, u"&Browse"},
    {WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 10, 10, 80, 10, 101, 0x80, u"One"},
    {WS_VISIBLE | BS_AUTORADIOBUTTON, 10, 22, 80, 10, 102, 0x80, u"Two"},
    {WS_VISIBLE | BS_AUTOCHECKBOX, 10, 34, 80, 10, 103, 0x80, u"Check in the group"},
    {WS_VISIBLE | WS_GROUP | SS_LEFT, 100, 10, 80, 10, 0xFFFF, 0x82, u"A label"},
};

class DialogTest : public ::testing::Test {
 protected:
  // The dialog is created visible and modeless, so each test can hand it messages directly without
  // running a loop.
  void SetUp() override {
    TemplateWriter out;
    ClassicTemplate(out, WS_POPUP | WS_CAPTION | DS_SETFONT | WS_VISIBLE, u"Navigation", kItems, 8, u"Sans");
    dialog_ = CreateDialogIndirectParamW(nullptr, out.Get(), nullptr, &RecordingProc, reinterpret_cast<LPARAM>(&seen_));
    ASSERT_NE(dialog_, nullptr);
  }
  void TearDown() override {
    // A test may have destroyed the dialog already, as the EndDialog one does. Destroying it here
    // also ends its use of seen_ before the fixture goes away.
    if (IsWindow(dialog_)) DestroyWindow(dialog_);
  }
  HWND Item(int id) { return GetDlgItem(dialog_, id); }

  Seen seen_;
  HWND dialog_ = nullptr;
};

TEST_F(DialogTest, ItemsArePlacedInDialogUnitsOfTheTemplateFont) {
  EXPECT_EQ(seen_.initParam, reinterpret_cast<LPARAM>(&seen_));
  char16_t name[32] = {};
  ASSERT_GT(GetClassNameW(dialog_, name, 32), 0);
  EXPECT_EQ(std::u16string(name), u"#32770");
  ASSERT_GT(GetClassNameW(Item(IDOK), name, 32), 0);
  EXPECT_EQ(std::u16string(name), u"Button");
  EXPECT_EQ(GetDlgCtrlID(Item(300)), 300);
  EXPECT_EQ(GetDlgItem(dialog_, 999), nullptr);
  // The font of the template is the dialog's and its items'.
  auto font = reinterpret_cast<HFONT>(SendMessageW(dialog_, WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(Item(IDOK), WM_GETFONT, 0, 0)), font);
  LOGFONTW description{};
  // The height is 8 * 96 / 72 = 10.67, rounded to 11. The negative sign means character height
  // rather than cell height.
  ASSERT_GT(GetObjectW(font, sizeof description, &description), 0);
  EXPECT_EQ(description.lfHeight, -11);  // 8 points at 96 dpi
  // The Browse button at (130, 70) size (50, 14) in dialog units.
  RECT expected{130, 70, 180, 84};
  // The rectangle holds corners, not sizes: 130 + 50 = 180 and 70 + 14 = 84.
  ASSERT_TRUE(MapDialogRect(dialog_, &expected));
  RECT placed{};
  ASSERT_TRUE(GetWindowRect(Item(300), &placed));
  // GetWindowRect answers in screen coordinates, while the mapped rectangle is relative to the
  // client area. Passing two points converts both corners.
  MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.left, expected.left);
  EXPECT_EQ(placed.top, expected.top);
  EXPECT_EQ(placed.right - placed.left, expected.right - expected.left);
  EXPECT_EQ(placed.bottom - placed.top, expected.bottom - expected.top);
  // A horizontal unit is a quarter of the average character width, so 50 units exceed 50 pixels
  // once that width is above 4; a width of 6 gives 75.
  EXPECT_GT(expected.right - expected.left, 50);  // units of a real font, not pixels
  // WM_INITDIALOG answered TRUE: the first tab item has the focus.
  EXPECT_EQ(GetFocus(), Item(IDOK));
}

TEST_F(DialogTest, TabAndArrowsMoveTheFocusAndEnterEscapeAndMnemonicsPress) {
  MSG tab = Key(Item(IDOK), WM_KEYDOWN, VK_TAB);
  EXPECT_TRUE(IsDialogMessageW(dialog_, &tab));
  EXPECT_EQ(GetFocus(), Item(IDCANCEL));
  tab.hwnd = GetFocus();
  // Two presses go from Cancel to Browse and on to 101. The second still names Cancel as its
  // window, so the move has to start from the focused control and not from the message's.
  IsDialogMessageW(dialog_, &tab);
  IsDialogMessageW(dialog_, &tab);
  EXPECT_EQ(GetFocus(), Item(101));  // the radio group's tab stop
  // Down moves inside the group and checks an automatic radio button.
  MSG down = Key(GetFocus(), WM_KEYDOWN, VK_DOWN);
  EXPECT_TRUE(IsDialogMessageW(dialog_, &down));
  EXPECT_EQ(GetFocus(), Item(102));
  EXPECT_EQ(SendMessageW(Item(102), BM_GETCHECK, 0, 0), BST_CHECKED);
  tab.hwnd = GetFocus();
  // From 102 the search passes the check box and the label, neither a tab stop, reaches the end of
  // the items and wraps to OK.
  IsDialogMessageW(dialog_, &tab);
  EXPECT_EQ(GetFocus(), Item(IDOK));  // round again; the label is no tab stop

  // Earlier steps may have recorded a click, such as the one that checked the radio button, so the
  // list starts empty for the exact comparison below.
  seen_.commands.clear();
  MSG enter = Key(GetFocus(), WM_KEYDOWN, VK_RETURN);
  EXPECT_TRUE(IsDialogMessageW(dialog_, &enter));
  MSG escape = Key(GetFocus(), WM_KEYDOWN, VK_ESCAPE);
  EXPECT_TRUE(IsDialogMessageW(dialog_, &escape));
  // The lower-case letter matches the B marked in "&Browse", and no Alt is needed because the
  // focused push button does not take characters. The match both presses the button and moves the
  // focus to it.
  MSG mnemonic = Key(GetFocus(), WM_CHAR, u'b');
  EXPECT_TRUE(IsDialogMessageW(dialog_, &mnemonic));
  // RecordingProc never ends the dialog, so it is still there after both the OK and the Cancel
  // command.
  EXPECT_EQ(seen_.commands, (std::vector<int>{IDOK, IDCANCEL, 300}));
  EXPECT_EQ(GetFocus(), Item(300));
  // Enter on a focused push button presses it, not the default one.
  enter.hwnd = GetFocus();
  IsDialogMessageW(dialog_, &enter);
  EXPECT_EQ(seen_.commands.back(), 300);
  // Pressing Browse did not change the stored default. The identifier is in the low word; the high
  // word only flags that there is one.
  EXPECT_EQ(LOWORD(SendMessageW(dialog_, DM_GETDEFID, 0, 0)), IDOK);

  // A message of another window is none of the dialog's.
  MSG foreign = Key(nullptr, WM_KEYDOWN, VK_TAB);
  EXPECT_FALSE(IsDialogMessageW(dialog_, &foreign));
}

TEST_F(DialogTest, ButtonsCheckAndNotifyTheirDialog) {
  HWND check = Item(103);
  HWND one = Item(101);
  HWND two = Item(102);
  // BM_CLICK is sent, not posted, so the new state and the recorded command can be read as soon as
  // it returns.
  SendMessageW(check, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_CHECKED);
  SendMessageW(one, BM_CLICK, 0, 0);
  SendMessageW(two, BM_CLICK, 0, 0);
  // The radio button unchecks its group's radio buttons, not the check box among them.
  EXPECT_EQ(SendMessageW(one, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(two, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_CHECKED);
  SendMessageW(check, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // Each of the four clicks reports exactly once, in order; the radio button that was unchecked
  // along the way reports nothing.
  EXPECT_EQ(seen_.commands, (std::vector<int>{103, 101, 102, 103}));
  // A two-state box takes no indeterminate state; push buttons have none at all.
  SendMessageW(check, BM_SETCHECK, BST_INDETERMINATE, 0);
  EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_CHECKED);
  SendMessageW(Item(300), BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(SendMessageW(Item(300), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // A disabled button is not pressed.
  EnableWindow(Item(300), FALSE);
  SendMessageW(Item(300), BM_CLICK, 0, 0);
  // The count is still that of the four clicks above, which also shows that BM_SETCHECK reports no
  // click.
  EXPECT_EQ(seen_.commands.size(), 4u);
}

// These windows are created directly, without a template, and a lower-case class name finds the
// class because such names ignore case.
TEST(Dialog, ThreeStateBoxesAndGroupBoxes) {
  HWND parent = CreateWindowExW(0, u"#32770", u"parent", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  HWND tri = CreateWindowExW(0, u"button", u"tri", WS_CHILD | WS_VISIBLE | BS_AUTO3STATE, 0, 0, 10, 10, parent, nullptr,
                             nullptr, nullptr);
  HWND group = CreateWindowExW(0, u"button", u"group", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0, 0, 10, 10, parent,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(tri, nullptr);
  std::vector<LRESULT> states;
  for (int i = 0; i < 3; ++i) {
    SendMessageW(tri, BM_CLICK, 0, 0);
    states.push_back(SendMessageW(tri, BM_GETCHECK, 0, 0));
  }
  // The box starts unchecked, so three clicks go through the whole cycle and end where it began.
  EXPECT_EQ(states, (std::vector<LRESULT>{BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}));
  // Answering as a static tells the keyboard navigation that the group box is no button to be
  // pressed.
  EXPECT_EQ(SendMessageW(group, WM_GETDLGCODE, 0, 0), static_cast<LRESULT>(DLGC_STATIC));
  // Destroying the parent destroys its child controls too.
  DestroyWindow(parent);
}

TEST_F(DialogTest, EndDialogEndsTheModalLoopWithItsResult) {
  // The queued WM_NULL gives a loop that waits for messages something to wake on.
  PostMessageW(dialog_, WM_NULL, 0, 0);
  // The result is set before the loop starts, so the loop has to notice an end that has already
  // happened, return 42 and leave no window behind.
  EXPECT_TRUE(EndDialog(dialog_, 42));
  EXPECT_EQ(QivPlat::RunModalDialog(dialog_, nullptr, -1), 42);
  EXPECT_FALSE(IsWindow(dialog_));
}

TEST(Dialog, ExtendedTemplatesAndTheirCreationData) {
  TemplateWriter out;
  // Version 1 and the signature 0xFFFF mark the extended layout. Help id and extended style then
  // come before the style, the reverse of the classic order.
  out.Word(1);
  out.Word(0xFFFF);
  out.Dword(0);  // help id
  out.Dword(0);
  out.Dword(WS_POPUP | DS_SETFONT);
  out.Word(1);
  // Position and size: x, y, width and height.
  for (WORD v : {0, 0, 100, 50}) out.Word(v);
  out.Word(0);
  out.Word(0);
  out.Text(u"Extended");
  // The extended font block has weight, italic and character set between the point size and the
  // face.
  out.Word(9);
  out.Word(700);
  // Two single bytes, italic and then character set; together they keep the face on a WORD
  // boundary.
  out.Put("\x01\x01", 2);
  out.Text(u"Sans");
  out.AlignDword();
  out.Dword(0);
  out.Dword(0);
  out.Dword(WS_VISIBLE | BS_PUSHBUTTON);
  for (WORD v : {5, 5, 40, 12}) out.Word(v);
  out.Dword(70000);  // 32-bit identifiers in the extended layout
  out.Ordinal(0x80);
  out.Text(u"Go");
  // Here the size counts only the bytes that follow it, so 2 announces the two bytes below.
  out.Word(2);
  out.Put("\xAB\xCD", 2);
  QivPlat::ParsedDialog parsed;
  ASSERT_TRUE(QivPlat::ParseDialogTemplate(out.Bytes(), out.Size(), parsed));
  EXPECT_TRUE(parsed.extended);
  EXPECT_EQ(parsed.title, u"Extended");
  EXPECT_EQ(parsed.pointSize, 9);
  EXPECT_EQ(parsed.weight, 700);
  EXPECT_TRUE(parsed.italic);
  EXPECT_EQ(parsed.face, u"Sans");
  ASSERT_EQ(parsed.items.size(), 1u);
  EXPECT_EQ(parsed.items[0].id, 70000u);
  EXPECT_EQ(parsed.items[0].title.text, u"Go");
  // The parser keeps the size word in front of the bytes, low byte first, so two bytes of data
  // become four.
  EXPECT_EQ(parsed.items[0].data, (std::vector<BYTE>{2, 0, 0xAB, 0xCD}));
  // Cut anywhere, the template is refused rather than read beyond its end.
  for (size_t cut = 0; cut < out.Size(); ++cut) EXPECT_FALSE(QivPlat::ParseDialogTemplate(out.Bytes(), cut, parsed)) << cut;

  HWND dialog = CreateDialogIndirectParamW(nullptr, out.Get(), nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  // The template has no WS_VISIBLE, so creation leaves the dialog hidden.
  EXPECT_FALSE(IsWindowVisible(dialog));
  char16_t title[16] = {};
  // A window keeps only 16 bits of the identifier: 70000 - 65536 = 4464 is the number that finds
  // the button.
  GetWindowTextW(GetDlgItem(dialog, static_cast<int>(70000 & 0xFFFF)), title, 16);
  EXPECT_EQ(std::u16string(title), u"Go");
  DestroyWindow(dialog);

  // The classic size counts its own word: 2 is the word alone.
  TemplateWriter classic;
  ClassicTemplate(classic, WS_POPUP, u"c", {});
  std::vector<BYTE> bytes(classic.Bytes(), classic.Bytes() + classic.Size());
  // The count follows two DWORDs, style and extended style, and so starts at offset 8.
  bytes[8] = 1;  // one item
  while (bytes.size() % 4) bytes.push_back(0);
  const BYTE item[] = {0, 0, 0, 0x50, 0, 0, 0, 0, 1, 0, 1, 0, 10, 0, 10, 0, 5, 0, 0xFF, 0xFF, 0x82, 0, 0, 0, 2, 0};
  // The header takes 26 bytes: 18 of numbers, 4 for the empty menu and class, 4 for the title.
  // Padding brings it to 28, where the parser looks for the first item.
  bytes.insert(bytes.end(), item, item + sizeof item);
  ASSERT_TRUE(QivPlat::ParseDialogTemplate(bytes.data(), bytes.size(), parsed));
  ASSERT_EQ(parsed.items.size(), 1u);
  EXPECT_EQ(parsed.items[0].data, (std::vector<BYTE>{2, 0}));
}

TEST(Dialog, AnUnknownItemClassFailsTheDialog) {
  TemplateWriter out;
  ClassicTemplate(out, WS_POPUP, u"bad", {{WS_VISIBLE, 0, 0, 10, 10, 1, 0x99, u"?"}});
  // One item that cannot be created fails the whole dialog; the caller gets no half-filled window.
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, out.Get(), nullptr, nullptr, 0), nullptr);
  // The error is read straight after the failed call, before another call can replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST(Dialog, LinksNotifyTheirParentWithTheAddress) {
  TemplateWriter out;
  ClassicTemplate(out, WS_POPUP, u"links", {});
  Seen seen;
  HWND dialog = CreateDialogIndirectParamW(nullptr, out.Get(), nullptr, &RecordingProc, reinterpret_cast<LPARAM>(&seen));
  ASSERT_NE(dialog, nullptr);
  // The tags differ in case, yet both count as links. The control's identifier, 5, goes in through
  // the menu parameter, as for any child window.
  HWND link = CreateWindowExW(0, WC_LINK, u"See <A HREF=\"7\">one &amp; two</A> or <a href=\"x\">x</a>",
                              WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, dialog, reinterpret_cast<HMENU>(5), nullptr, nullptr);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(SendMessageW(link, LM_GETLINKCOUNT, 0, 0), 2);
  // Links are numbered from 0. The second is clicked first, so each check sees url change and
  // cannot pass on an older value.
  EXPECT_TRUE(SendMessageW(link, LM_CLICKLINK, 1, 0));
  EXPECT_EQ(seen.url, u"x");
  EXPECT_TRUE(SendMessageW(link, LM_CLICKLINK, 0, 0));
  EXPECT_EQ(seen.url, u"7");
  EXPECT_FALSE(SendMessageW(link, LM_CLICKLINK, 2, 0));
  // Index 2 names no link, so that call fails and adds no third notification.
  EXPECT_EQ(seen.notifications, (std::vector<UINT>{NM_CLICK, NM_CLICK}));
  DestroyWindow(dialog);
}

TEST(Dialog, TabControlsKeepTheirItemsAndSelection) {
  HWND parent = CreateWindowExW(0, u"#32770", u"tabs", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND tabs = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, parent, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(tabs, nullptr);
  // Without items there is no selection. The first item inserted becomes the selected one.
  EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), -1);
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  char16_t first[] = u"First";
  char16_t second[] = u"Second";
  item.pszText = second;
  EXPECT_EQ(SendMessageW(tabs, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), 0);
  // Inserting at 0 again pushes "Second" to index 1.
  item.pszText = first;
  EXPECT_EQ(SendMessageW(tabs, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), 0);
  EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1);  // the selection moved with its item
  // The answer is the previous selection, 1, not the new one.
  EXPECT_EQ(SendMessageW(tabs, TCM_SETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageW(tabs, TCM_SETCURSEL, 5, 0), -1);
  char16_t text[16] = {};
  // The same structure now serves for reading: the text goes into the caller's buffer, whose size
  // is given in characters.
  item.pszText = text;
  item.cchTextMax = 16;
  ASSERT_TRUE(SendMessageW(tabs, TCM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(std::u16string(text), u"Second");
  DestroyWindow(parent);
}

TEST(Dialog, EnterOnAFocusedLinkIsTheLinksReturn) {
  TemplateWriter out;
  ClassicTemplate(out, WS_POPUP, u"enter", {{WS_VISIBLE | BS_DEFPUSHBUTTON, 0, 0, 10, 10, IDOK, 0x80, u"OK"}});
  Seen seen;
  HWND dialog = CreateDialogIndirectParamW(nullptr, out.Get(), nullptr, &RecordingProc, reinterpret_cast<LPARAM>(&seen));
  ASSERT_NE(dialog, nullptr);
  HWND link = CreateWindowExW(0, WC_LINK, u"<a href=\"help\">Help</a>", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 100,
                              20, dialog, reinterpret_cast<HMENU>(5), nullptr, nullptr);
  ASSERT_NE(link, nullptr);
  SetFocus(link);
  MSG enter = Key(link, WM_KEYDOWN, VK_RETURN);
  EXPECT_TRUE(IsDialogMessageW(dialog, &enter));
  // The link gets the key and reports NM_RETURN, which is distinct from the NM_CLICK of a click.
  EXPECT_EQ(seen.notifications, (std::vector<UINT>{NM_RETURN}));
  EXPECT_TRUE(seen.commands.empty());  // the default button was not pressed
  // Elsewhere Enter is the dialog's.
  MSG other = Key(GetDlgItem(dialog, IDOK), WM_KEYDOWN, VK_RETURN);
  // The focus is still on the link, so for Enter the window named in the message decides, unlike
  // Tab, which starts from the focus.
  IsDialogMessageW(dialog, &other);
  EXPECT_EQ(seen.commands, (std::vector<int>{IDOK}));
  DestroyWindow(dialog);
}

TEST(Dialog, ProgressBarsKeepRangeAndPositionIn32Bits) {
  HWND parent = CreateWindowExW(0, u"#32770", u"bar", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 10, parent, nullptr, nullptr,
                             nullptr);
  ASSERT_NE(bar, nullptr);
  PBRANGE range{};
  // With FALSE the answer is the upper end of the range, 100 by default; the structure receives
  // both ends.
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range)), 100);
  EXPECT_EQ(range.iLow, 0);
  SendMessageW(bar, PBM_SETRANGE32, 0, 200000);
  // PBM_SETPOS answers with the position before the change.
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 150000, 0), 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 150000);
  // The 16-bit form keeps the low 16 bits of each end; the position is held inside the range.
  SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(70000)));
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 70000 & 0xFFFF);
  // 70000 keeps 4464 in 16 bits, and the position of 150000 is pulled down to that new end.
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 70000 & 0xFFFF);
  SendMessageW(bar, PBM_SETRANGE32, 0, 100);
  SendMessageW(bar, PBM_SETPOS, 95, 0);
  SendMessageW(bar, PBM_STEPIT, 0, 0);  // 95 + 10 runs past 100 and starts again
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 5);
  // From 5 the move would reach -45 and is held at 0. A delta stops at the ends of the range,
  // where a step wraps around.
  SendMessageW(bar, PBM_DELTAPOS, static_cast<WPARAM>(-50), 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
  DestroyWindow(parent);
}

TEST(Dialog, AProgressBarPaintsItsShareInTheColourOfItsState) {
  HWND parent = CreateWindowExW(0, u"#32770", u"bar", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 10, parent, nullptr, nullptr,
                             nullptr);
  ASSERT_NE(bar, nullptr);
  SendMessageW(bar, PBM_SETRANGE32, 0, 10000);
  SendMessageW(bar, PBM_SETPOS, 2500, 0);
  // The answer is the previous colour, and CLR_DEFAULT means that none had been set.
  EXPECT_EQ(static_cast<COLORREF>(SendMessageW(bar, PBM_SETBARCOLOR, 0, RGB(0, 103, 165))), CLR_DEFAULT);
  SendMessageW(bar, PBM_SETBKCOLOR, 0, RGB(219, 222, 229));
  EXPECT_EQ(SendMessageW(bar, PBM_GETSTATE, 0, 0), PBST_NORMAL);
  // Takes a fresh picture on each call, so it sees the current state, and reads column x of row 5,
  // halfway down the 10-pixel bar. A picture too narrow for x gives 0.
  auto at = [bar](int x) {
    QivPlat::WindowPicture picture;
    EXPECT_TRUE(QivPlat::PictureWindow(bar, picture));
    return picture.width > x ? picture.pixels[static_cast<size_t>(picture.width * 5 + x)] : 0u;
  };
  // A quarter of the range: the first quarter in the bar colour, the rest in the background.
  EXPECT_EQ(at(10), 0x0067A5u);
  EXPECT_EQ(at(30), 0xDBDEE5u);
  EXPECT_EQ(SendMessageW(bar, PBM_SETSTATE, PBST_PAUSED, 0), PBST_NORMAL);
  EXPECT_EQ(SendMessageW(bar, PBM_GETSTATE, 0, 0), PBST_PAUSED);
  // The paused and error states paint in their own colours, even over the bar colour set above.
  EXPECT_EQ(at(10), 0xDACB26u);
  SendMessageW(bar, PBM_SETSTATE, PBST_ERROR, 0);
  EXPECT_EQ(at(10), 0xDA2626u);
  // An unknown state changes nothing.
  EXPECT_EQ(SendMessageW(bar, PBM_SETSTATE, 9, 0), PBST_ERROR);
  EXPECT_EQ(SendMessageW(bar, PBM_GETSTATE, 0, 0), PBST_ERROR);
  DestroyWindow(parent);
}

TEST(Dialog, ALinkKeepsTheStatesThatLmSetItemGivesAndADisabledLinkIsNotClicked) {
  TemplateWriter out;
  ClassicTemplate(out, WS_POPUP, u"links", {});
  Seen seen;
  HWND dialog = CreateDialogIndirectParamW(nullptr, out.Get(), nullptr, &RecordingProc, reinterpret_cast<LPARAM>(&seen));
  ASSERT_NE(dialog, nullptr);
  HWND link = CreateWindowExW(0, WC_LINK, u"<A>Cancel</A>", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, dialog,
                              reinterpret_cast<HMENU>(5), nullptr, nullptr);
  LITEM item{};
  item.mask = LIF_ITEMINDEX | LIF_STATE;
  item.iLink = 0;
  // Only bits named in stateMask are changed, so the link remains enabled although LIS_ENABLED is
  // not in state.
  item.state = LIS_DEFAULTCOLORS;
  item.stateMask = LIS_DEFAULTCOLORS;
  EXPECT_TRUE(SendMessageW(link, LM_SETITEM, 0, reinterpret_cast<LPARAM>(&item)));
  LITEM read{};
  read.mask = LIF_ITEMINDEX | LIF_STATE;
  // On reading, the mask selects which bits are reported; all ones asks for the full state.
  read.stateMask = 0xFFFFFFFFu;
  ASSERT_TRUE(SendMessageW(link, LM_GETITEM, 0, reinterpret_cast<LPARAM>(&read)));
  EXPECT_EQ(read.state, LIS_ENABLED | LIS_DEFAULTCOLORS);
  item.iLink = 1;  // there is one link only
  EXPECT_FALSE(SendMessageW(link, LM_SETITEM, 0, reinterpret_cast<LPARAM>(&item)));
  // The anchor has no address, yet a click on it is still reported.
  EXPECT_TRUE(SendMessageW(link, LM_CLICKLINK, 0, 0));
  EXPECT_EQ(seen.notifications, (std::vector<UINT>{NM_CLICK}));
  item.iLink = 0;
  // A zero state with this mask clears LIS_ENABLED alone.
  item.state = 0;
  item.stateMask = LIS_ENABLED;
  EXPECT_TRUE(SendMessageW(link, LM_SETITEM, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_FALSE(SendMessageW(link, LM_CLICKLINK, 0, 0));
  EXPECT_EQ(seen.notifications.size(), 1u);
  DestroyWindow(dialog);
}

// Identifier and notification code of each WM_COMMAND, in order of arrival. It is shared by the
// whole program, so a test clears it before relying on its contents.
std::vector<std::pair<int, int>> g_controlCommands;

// Unlike RecordingProc it keeps every notification code and needs no creation parameter.
INT_PTR CALLBACK ControlsProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND) {
    g_controlCommands.emplace_back(LOWORD(wParam), HIWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

TEST(Dialog, EditsListsCombosAndScrollBarsComeFromTemplatesAndTakeTheKeys) {
  TemplateWriter out;
  ClassicTemplate(out, WS_POPUP | WS_VISIBLE, u"controls",
                  {{WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 10, 10, 80, 12, 20, 0x81, u"start"},
                   {WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY, 10, 30, 80, 40, 21, 0x83, u""},
                   {WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 100, 10, 80, 50, 22, 0x85, u""},
                   {WS_VISIBLE | SBS_VERT, 190, 10, 8, 50, 23, 0x84, u""},
                   {WS_VISIBLE | BS_DEFPUSHBUTTON, 100, 70, 40, 14, IDOK, 0x80, u"OK"}});
  g_controlCommands.clear();
  HWND dialog = CreateDialogIndirectParamW(nullptr, out.Get(), nullptr, &ControlsProc, 0);
  ASSERT_NE(dialog, nullptr);
  const std::pair<int, const char16_t*> classes[] = {{20, u"Edit"}, {21, u"ListBox"}, {22, u"ComboBox"}, {23, u"ScrollBar"}};
  for (const auto& [id, name] : classes) {
    char16_t cls[32] = {};
    GetClassNameW(GetDlgItem(dialog, id), cls, 32);
    EXPECT_EQ(std::u16string(cls), name);
  }
  HWND edit = GetDlgItem(dialog, 20);
  // The first tab item has the focus and its text selected whole, as after a Tab.
  EXPECT_EQ(GetFocus(), edit);
  // "start" has five characters, so the selection runs from 0 to 5.
  EXPECT_EQ(SendMessageW(edit, EM_GETSEL, 0, 0), MAKELONG(0, 5));
  g_controlCommands.clear();
  // Sends a key press and release through the real input path, then drains the queue.
  // TranslateMessage posts the WM_CHAR that the same loop picks up next, so the key is fully
  // handled on return.
  auto type = [&](WORD key) {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = key;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      if (!IsDialogMessageW(dialog, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
  };
  type('N');
  char16_t text[16] = {};
  GetWindowTextW(edit, text, 16);
  // The virtual key 'N' without Shift types a small n, which replaces the selected "start".
  EXPECT_EQ(std::u16string(text), u"n");
  EXPECT_EQ(g_controlCommands, (std::vector<std::pair<int, int>>{{20, EN_UPDATE}, {20, EN_CHANGE}}));
  // Enter in a single-line edit is the default button's; Tab goes on to the list.
  g_controlCommands.clear();
  type(VK_RETURN);
  EXPECT_EQ(g_controlCommands, (std::vector<std::pair<int, int>>{{IDOK, BN_CLICKED}}));
  g_controlCommands.clear();
  type(VK_TAB);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 21));
  // The edit reports its loss of focus before the list reports its gain. The list reports at all
  // because of LBS_NOTIFY.
  EXPECT_EQ(g_controlCommands, (std::vector<std::pair<int, int>>{{20, EN_KILLFOCUS}, {21, LBN_SETFOCUS}}));
  DestroyWindow(dialog);
}

}  // namespace
