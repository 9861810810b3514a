// Dialog navigation in the library's message loop: typed keys taken by PumpMessage turn the pages of
// the tab control that holds the focus (Ctrl+Tab, Ctrl+Shift+Tab), unless its parent refuses, and
// move a dialog's focus (Tab).
#include <gtest/gtest.h>

#include <vector>

#include "plat/commctrl.h"
#include "plat/dialog.h"
#include "plat/msgqueue.h"
#include "plat/winuser.h"
#include "qiv/gui/base/system/app.h"

namespace {

struct Parent {
  std::vector<UINT> notices;
  bool veto = false;
};

INT_PTR CALLBACK ParentProc(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
  auto* parent = reinterpret_cast<Parent*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (parent == nullptr || message != WM_NOTIFY) return FALSE;
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  parent->notices.push_back(header->code);
  SetWindowLongPtrW(dialog, DWLP_MSGRESULT, header->code == TCN_SELCHANGING && parent->veto ? TRUE : FALSE);
  return TRUE;
}

void Key(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}

void PumpAll() {
  while (QivGuiBase::PumpMessage(true, false)) {
  }
}

// Types the keys (modifiers held around the last), the loop taking each as it comes: the key state
// is the one of the moment a key is typed.
void Type(std::vector<WORD> keys) {
  const WORD last = keys.back();
  keys.pop_back();
  for (WORD key : keys) {
    Key(key, false);
    PumpAll();
  }
  Key(last, false);
  PumpAll();
  Key(last, true);
  for (auto at = keys.rbegin(); at != keys.rend(); ++at) Key(*at, true);
  PumpAll();
}

class DialogNavigation : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_ = CreateWindowExW(WS_EX_CONTROLPARENT, u"#32770", u"Pages", WS_POPUP | WS_CAPTION, 0, 0, 300, 200, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(dialog_, nullptr);
    SetWindowLongPtrW(dialog_, DWLP_USER, reinterpret_cast<LONG_PTR>(&parent_));
    SetWindowLongPtrW(dialog_, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&ParentProc));
    tabs_ = Child(dialog_, WC_TABCONTROLW, u"", WS_TABSTOP, 10);
    first_ = Child(dialog_, u"Button", u"First", WS_TABSTOP | BS_PUSHBUTTON, 11);
    second_ = Child(dialog_, u"Button", u"Second", WS_TABSTOP | BS_PUSHBUTTON, 12);
    inside_ = Child(tabs_, u"Button", u"On the page", BS_PUSHBUTTON, 13);
    for (char16_t* text : {page1_, page2_, page3_}) {
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = text;
      SendMessageW(tabs_, TCM_INSERTITEMW, 99, reinterpret_cast<LPARAM>(&item));
    }
    ShowWindow(dialog_, SW_SHOW);
    ASSERT_EQ(GetActiveWindow(), dialog_);
    PumpAll();
  }
  void TearDown() override { DestroyWindow(dialog_); }

  static HWND Child(HWND parent, const char16_t* cls, const char16_t* title, DWORD style, int id) {
    HWND child = CreateWindowExW(0, cls, title, WS_CHILD | WS_VISIBLE | style, 0, 0, 50, 20, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    SetWindowPos(child, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return child;
  }
  int Page() { return static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0)); }

  Parent parent_;
  HWND dialog_ = nullptr;
  HWND tabs_ = nullptr;
  HWND first_ = nullptr;
  HWND second_ = nullptr;
  HWND inside_ = nullptr;
  char16_t page1_[2] = u"1";
  char16_t page2_[2] = u"2";
  char16_t page3_[2] = u"3";
};

TEST_F(DialogNavigation, CtrlTabTurnsThePagesRoundAndCtrlShiftTabBack) {
  SetFocus(inside_);
  SendMessageW(tabs_, TCM_SETCURSEL, 2, 0);
  Type({VK_CONTROL, VK_TAB});
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(parent_.notices, (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));
  Type({VK_CONTROL, VK_SHIFT, VK_TAB});
  EXPECT_EQ(Page(), 2);
  // The walk starts at the tab control itself as well.
  SetFocus(tabs_);
  Type({VK_CONTROL, VK_TAB});
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(GetFocus(), tabs_);  // the keys turned pages, they moved no focus
}

TEST_F(DialogNavigation, AParentThatRefusesTheChangeKeepsThePage) {
  parent_.veto = true;
  SetFocus(inside_);
  SendMessageW(tabs_, TCM_SETCURSEL, 1, 0);
  Type({VK_CONTROL, VK_TAB});
  EXPECT_EQ(Page(), 1);
  EXPECT_EQ(parent_.notices, (std::vector<UINT>{TCN_SELCHANGING}));
}

TEST_F(DialogNavigation, TabMovesTheDialogsFocus) {
  SetFocus(first_);
  Type({VK_TAB});
  EXPECT_EQ(GetFocus(), second_);
  Type({VK_SHIFT, VK_TAB});
  EXPECT_EQ(GetFocus(), first_);
  Type({VK_SHIFT, VK_TAB});
  EXPECT_EQ(GetFocus(), tabs_);
  EXPECT_TRUE(parent_.notices.empty());
}

}  // namespace
