// Task dialogs of the layer's "comctl32.dll" as real dialogs: found by class and title, their parts
// pressed with messages from the test's thread while the dialog runs on its own.
#include "plat/commctrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/dialog.h"
#include "plat/module.h"
#include "plat/thread.h"
#include "plat/winuser.h"

namespace {

// Polls every millisecond until a visible dialog of class "#32770" has this title. The test's
// thread needs this because the dialog is made on another thread; there is no time limit, so a
// dialog that does not appear hangs the test.
HWND WaitForDialog(const char16_t* title) {
  for (;;) {
    HWND dialog = FindWindowW(u"#32770", title);
    if (dialog != nullptr && IsWindowVisible(dialog)) return dialog;
    Sleep(1);
  }
}

// Keeps only the type bits of a button's style, so that flags such as visibility do not disturb
// the comparison.
DWORD TypeOf(HWND button) { return static_cast<DWORD>(GetWindowLongPtrW(button, GWL_STYLE)) & BS_TYPEMASK; }

// Shared between the test's thread and the dialog's thread, which runs the callback. The dialog
// gets its address through lpCallbackData, so it must outlive the dialog.
struct Calls {
  std::mutex lock;
  std::vector<UINT> notifications;
  std::u16string link;
  int keepOpen = 0;  // button clicks to answer with S_FALSE
};

HRESULT CALLBACK Callback(HWND, UINT notification, WPARAM, LPARAM lParam, LONG_PTR data) {
  auto* calls = reinterpret_cast<Calls*>(data);
  std::lock_guard<std::mutex> hold(calls->lock);
  calls->notifications.push_back(notification);
  if (notification == TDN_HYPERLINK_CLICKED) calls->link = reinterpret_cast<const char16_t*>(lParam);
  // S_FALSE tells the dialog to stay open after a button click. With keepOpen at 1 the first click
  // is refused and the second closes the dialog.
  if (notification == TDN_BUTTON_CLICKED && calls->keepOpen > 0) {
    --calls->keepOpen;
    return S_FALSE;
  }
  return S_OK;
}

// The starting values are ones no successful call gives back, so an output that was not written
// shows up in the comparisons.
struct Outcome {
  HRESULT hr = E_FAIL;
  int button = -1;
  int radio = -1;
  BOOL verification = -1;
};

TEST(TaskDialog, CommonButtonsCommandLinksAndTheDefaultButton) {
  const TASKDIALOG_BUTTON custom[] = {{IDNO, u"Not now"}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.pszWindowTitle = u"Links and buttons";
  config.pszMainInstruction = u"Go on?";
  config.dwFlags = TDF_USE_COMMAND_LINKS;
  config.dwCommonButtons = TDCBF_YES_BUTTON | TDCBF_CANCEL_BUTTON;
  config.pButtons = custom;
  config.cButtons = 1;
  config.nDefaultButton = IDNO;
  Outcome outcome;
  // TaskDialogIndirect returns only when the dialog closes, so it runs on a thread of its own. The
  // outcome may be read only after join.
  std::thread asking([&] { outcome.hr = TaskDialogIndirect(&config, &outcome.button, nullptr, nullptr); });
  HWND dialog = WaitForDialog(u"Links and buttons");
  HWND yes = FindWindowExW(dialog, nullptr, u"Button", u"Yes");
  HWND no = FindWindowExW(dialog, nullptr, u"Button", u"Not now");
  ASSERT_NE(yes, nullptr);
  ASSERT_NE(no, nullptr);
  // The common No button was not asked for. The custom button has the id IDNO but its own text, so
  // a button labelled "No" must not exist.
  EXPECT_EQ(FindWindowExW(dialog, nullptr, u"Button", u"No"), nullptr);
  EXPECT_NE(FindWindowExW(dialog, nullptr, u"Static", u"Go on?"), nullptr);
  EXPECT_EQ(TypeOf(yes), static_cast<DWORD>(BS_PUSHBUTTON));
  // With TDF_USE_COMMAND_LINKS custom buttons become command links while common ones stay push
  // buttons. As nDefaultButton names it, this one has the default form of the type.
  EXPECT_EQ(TypeOf(no), static_cast<DWORD>(BS_DEFCOMMANDLINK));
  EXPECT_EQ(GetDlgCtrlID(no), IDNO);
  EXPECT_EQ(LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0)), IDNO);
  PostMessageW(yes, BM_CLICK, 0, 0);
  asking.join();
  EXPECT_EQ(outcome.hr, S_OK);
  EXPECT_EQ(outcome.button, IDYES);
}

TEST(TaskDialog, RadioButtonsVerificationLinksAndTheCallback) {
  const TASKDIALOG_BUTTON radios[] = {{1001, u"First"}, {1002, u"Second"}, {1003, u"Third"}};
  Calls calls;
  calls.keepOpen = 1;
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.pszWindowTitle = u"Choices";
  // The part in quotes after HREF is what the callback gets on a click, here "7"; the text between
  // the tags is only shown.
  config.pszContent = u"Read <A HREF=\"7\">this &amp; that</A>";
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_VERIFICATION_FLAG_CHECKED;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pRadioButtons = radios;
  config.cRadioButtons = 3;
  config.nDefaultRadioButton = 1002;
  config.pszVerificationText = u"Remember";
  config.pfCallback = &Callback;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&calls);
  Outcome outcome;
  std::thread asking([&] {
    outcome.hr = TaskDialogIndirect(&config, &outcome.button, &outcome.radio, &outcome.verification);
  });
  HWND dialog = WaitForDialog(u"Choices");
  HWND second = FindWindowExW(dialog, nullptr, u"Button", u"Second");
  HWND third = FindWindowExW(dialog, nullptr, u"Button", u"Third");
  HWND remember = FindWindowExW(dialog, nullptr, u"Button", u"Remember");
  HWND link = FindWindowExW(dialog, nullptr, WC_LINK, nullptr);
  ASSERT_NE(third, nullptr);
  ASSERT_NE(remember, nullptr);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(GetDlgCtrlID(third), 1003);
  EXPECT_EQ(SendMessageW(second, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(remember, BM_GETCHECK, 0, 0), BST_CHECKED);
  // The first radio notification expected below comes from this click; choosing 1002 as the
  // default at the start must not cause one.
  SendMessageW(third, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(second, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  SendMessageW(remember, BM_CLICK, 0, 0);
  SendMessageW(link, LM_CLICKLINK, 0, 0);
  // The first click is kept by the callback: the dialog stays open.
  SendMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
  EXPECT_TRUE(IsWindow(dialog));
  SendMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
  asking.join();
  EXPECT_EQ(outcome.hr, S_OK);
  EXPECT_EQ(outcome.button, IDOK);
  EXPECT_EQ(outcome.radio, 1003);
  EXPECT_EQ(outcome.verification, FALSE);
  // No lock is needed from here on, because the dialog's thread has ended.
  EXPECT_EQ(calls.link, u"7");
  // The order is part of the test. TDN_BUTTON_CLICKED stands twice because the refused click is
  // reported as well.
  EXPECT_EQ(calls.notifications,
            (std::vector<UINT>{TDN_DIALOG_CONSTRUCTED, TDN_CREATED, TDN_RADIO_BUTTON_CLICKED, TDN_VERIFICATION_CLICKED,
                               TDN_HYPERLINK_CLICKED, TDN_BUTTON_CLICKED, TDN_BUTTON_CLICKED, TDN_DESTROYED}));
}

TEST(TaskDialog, ClosingWithoutCancelKeepsTheDialogAndABadConfigurationIsRefused) {
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.pszWindowTitle = u"No cancel";
  config.dwCommonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON;
  Outcome outcome;
  std::thread asking([&] { outcome.hr = TaskDialogIndirect(&config, &outcome.button, nullptr, nullptr); });
  HWND dialog = WaitForDialog(u"No cancel");
  // The dialog has no Cancel button, so closing it by its frame must do nothing; it takes a real
  // button to end it.
  SendMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(dialog));
  SendMessageW(dialog, TDM_CLICK_BUTTON, IDNO, 0);
  asking.join();
  EXPECT_EQ(outcome.button, IDNO);

  TASKDIALOGCONFIG shortConfig{};
  // A cbSize other than the struct's own size must be refused before a dialog appears, and so must
  // a null configuration.
  shortConfig.cbSize = 40;
  EXPECT_EQ(TaskDialogIndirect(&shortConfig, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(TaskDialogIndirect(nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST(TaskDialog, TheModuleIsTheLayersUnlessHidden) {
  HMODULE module = LoadLibraryExW(u"comctl32.dll", nullptr, 0);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "TaskDialogIndirect")),
            reinterpret_cast<void*>(&TaskDialogIndirect));
  FreeLibrary(module);
  // The variable holds for the whole process, so it is removed again at the end, or tests that run
  // later would not find the module.
  setenv("QIVPLAT_HIDDEN_MODULES", "comctl32.dll", 1);
  EXPECT_EQ(LoadLibraryExW(u"comctl32.dll", nullptr, 0), nullptr);
  unsetenv("QIVPLAT_HIDDEN_MODULES");
}

}  // namespace
