// Message boxes as windows of the window manager: found by title, answered through their buttons or
// closed, each style with its own answer to a close.
#include "plat/winuser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plat/clock.h"
#include "plat/dialog.h"
#include "plat/error.h"
#include "plat/msgqueue.h"
#include "platform/testing/earlyplaces.h"

namespace {

// The box once its button is there: the box window exists a moment before its children.
HWND WaitForBox(const char16_t* title, const char16_t* button) {
  for (;;) {
    HWND box = FindWindowW(nullptr, title);
    if (box != nullptr && FindWindowExW(box, nullptr, nullptr, button) != nullptr) return box;
    Sleep(1);
  }
}

struct Case {
  UINT type;
  const char16_t* press;  // the button's title; null: the box is closed
  int answer;
};

TEST(MessageBox, AnswersWithThePressedButtonOrItsCloseAnswer) {
  const Case cases[] = {
      {MB_OKCANCEL, u"OK", IDOK},        {MB_OKCANCEL, u"Cancel", IDCANCEL}, {MB_OKCANCEL, nullptr, IDCANCEL},
      {MB_YESNO, u"Yes", IDYES},         {MB_YESNO, u"No", IDNO},            {MB_YESNO, nullptr, IDNO},
      {MB_OK, nullptr, IDOK},            {MB_RETRYCANCEL, u"Retry", IDRETRY},
  };
  for (const Case& c : cases) {
    std::atomic<int> answer{-1};
    std::thread asking([&] { answer = MessageBoxA(nullptr, "Text of the box", "A box \xC3\xA4", c.type); });
    // The last button of the style: once it is there, the box is complete.
    const char16_t* last = c.type == MB_OK ? u"OK" : c.type == MB_YESNO ? u"No" : u"Cancel";
    HWND box = WaitForBox(u"A box \u00E4", last);
    if (c.press != nullptr) {
      HWND button = FindWindowExW(box, nullptr, nullptr, c.press);
      ASSERT_NE(button, nullptr);
      EXPECT_TRUE(PostMessageW(button, BM_CLICK, 0, 0));
    } else {
      EXPECT_TRUE(PostMessageW(box, WM_CLOSE, 0, 0));
    }
    asking.join();
    EXPECT_EQ(answer.load(), c.answer) << c.type;
    EXPECT_FALSE(IsWindow(box));
  }
}

TEST(MessageBox, TheTextIsAChildThatAnswersNothingAndOnlyTheStylesButtonsExist) {
  std::atomic<int> answer{-1};
  std::thread asking([&] { answer = MessageBoxA(nullptr, "Press me not", "Only yes and no", MB_YESNO); });
  HWND box = WaitForBox(u"Only yes and no", u"No");
  EXPECT_EQ(FindWindowExW(box, nullptr, nullptr, u"OK"), nullptr);
  HWND label = FindWindowExW(box, nullptr, nullptr, u"Press me not");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(PostMessageW(label, BM_CLICK, 0, 0));
  // A command of a button the box does not have is ignored as well.
  EXPECT_TRUE(PostMessageW(box, WM_COMMAND, IDOK, 0));
  EXPECT_TRUE(PostMessageW(FindWindowExW(box, nullptr, nullptr, u"Yes"), BM_CLICK, 0, 0));
  asking.join();
  EXPECT_EQ(answer.load(), IDYES);

  SetLastError(0);
  EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 0x0F), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(MessageBox, ADialogOfTheDialogManagerWithTheStylesDefaultButtonAndIcon) {
  std::atomic<int> answer{-1};
  std::thread asking([&] {
    answer = MessageBoxW(nullptr, u"Save?", u"Styled box", MB_YESNOCANCEL | MB_DEFBUTTON2 | MB_ICONERROR | MB_TASKMODAL);
  });
  HWND box = WaitForBox(u"Styled box", u"Cancel");
  char16_t name[16] = {};
  GetClassNameW(box, name, 16);
  EXPECT_EQ(std::u16string(name), u"#32770");
  EXPECT_EQ(LOWORD(SendMessageW(box, DM_GETDEFID, 0, 0)), IDNO);
  HWND no = GetDlgItem(box, IDNO);
  ASSERT_NE(no, nullptr);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(no, GWL_STYLE)) & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON));
  HWND icon = GetDlgItem(box, 0x14);
  ASSERT_NE(icon, nullptr);
  EXPECT_NE(SendMessageW(icon, STM_GETICON, 0, 0), 0);
  // Enter presses the default button.
  EXPECT_TRUE(PostMessageW(no, WM_KEYDOWN, VK_RETURN, 0));
  asking.join();
  EXPECT_EQ(answer.load(), IDNO);
}

TEST(MessageBox, WithoutAnIconBitNoIconAndEscapeOnOkAlone) {
  std::atomic<int> answer{-1};
  std::thread asking([&] { answer = MessageBoxW(nullptr, u"Done", u"Plain box", MB_OK); });
  HWND box = WaitForBox(u"Plain box", u"OK");
  EXPECT_EQ(GetDlgItem(box, 0x14), nullptr);
  EXPECT_TRUE(PostMessageW(GetDlgItem(box, IDOK), WM_KEYDOWN, VK_ESCAPE, 0));
  asking.join();
  EXPECT_EQ(answer.load(), IDOK);
}

}  // namespace
