// The credential prompt as a real dialog: found by class and caption, read, filled and pressed from
// the test's thread while the prompt runs on its own.
#include "plat/wincred.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/com.h"
#include "plat/dialog.h"
#include "plat/thread.h"
#include "plat/winctrl.h"
#include "plat/winuser.h"

namespace {

// Polls every millisecond. Visibility matters as well as existence: the prompt creates the window
// first, adds its controls and shows it last, so a visible dialog has all of them.
HWND WaitForPrompt(const char16_t* caption) {
  for (;;) {
    HWND dialog = FindWindowW(u"#32770", caption);
    if (dialog != nullptr && IsWindowVisible(dialog)) return dialog;
    Sleep(1);
  }
}

// The first call has no buffer and only learns the size, the second fills it. For "frank" and
// "given" that is 12 + 10 * 2 = 32 bytes.
std::vector<BYTE> Pack(char16_t* user, char16_t* password) {
  DWORD size = 0;
  CredPackAuthenticationBufferW(CRED_PACK_GENERIC_CREDENTIALS, user, password, nullptr, &size);
  std::vector<BYTE> packed(size);
  EXPECT_TRUE(CredPackAuthenticationBufferW(CRED_PACK_GENERIC_CREDENTIALS, user, password, packed.data(), &size));
  return packed;
}

// The code starts at a value other than 0, so a result that was never filled in cannot pass for
// success.
struct Result {
  DWORD code = 0xFFFFFFFF;
  std::u16string user, password;
  BOOL save = FALSE;
};

// The prompt blocks its own thread while drive works the dialog from the test's thread. The join
// comes before r is read, so r needs no lock. The caption is how the dialog is found, so each
// prompt uses its own.
Result Prompt(const char16_t* caption, const std::vector<BYTE>& in, DWORD flags, BOOL save,
              void (*drive)(HWND dialog)) {
  Result r;
  std::thread asking([&] {
    CREDUI_INFOW info{};
    info.cbSize = sizeof info;
    info.pszCaptionText = caption;
    info.pszMessageText = u"Log on, please.";
    ULONG package = 0, size = 0;
    void* out = nullptr;
    r.save = save;
    // An empty vector stands for no login given and is passed as null.
    r.code = CredUIPromptForWindowsCredentialsW(&info, 0, &package, in.empty() ? nullptr : in.data(),
                                                static_cast<ULONG>(in.size()), &out, &size, &r.save, flags);
    if (r.code == 0) {
      char16_t user[64], domain[64], password[64];
      DWORD u = 64, d = 64, p = 64;
      EXPECT_TRUE(CredUnPackAuthenticationBufferW(0, out, size, user, &u, domain, &d, password, &p));
      // Undoes the split into domain and user, so that a test can compare with the text it typed.
      r.user = std::u16string(domain).empty() ? user : std::u16string(domain) + u"\\" + user;
      r.password = password;
      CoTaskMemFree(out);
    }
  });
  drive(WaitForPrompt(caption));
  asking.join();
  return r;
}

// Cuts the text at 255 characters, which leaves room for the terminator.
std::u16string Text(HWND dialog, int id) {
  char16_t text[256] = {};
  GetWindowTextW(GetDlgItem(dialog, id), text, 256);
  return text;
}

// The save box starts unchecked from FALSE and one click turns it on, so r.save shows that the
// answer came back through the caller's variable.
TEST(CredentialPromptDialog, OkGivesTheTypedLoginAndTheSaveBox) {
  const Result r = Prompt(u"Prompt one", {}, CREDUIWIN_GENERIC | CREDUIWIN_CHECKBOX, FALSE, [](HWND dialog) {
    EXPECT_EQ(Text(dialog, CREDUI_ID_MESSAGE), u"Log on, please.");
    EXPECT_EQ(Text(dialog, CREDUI_ID_USER), u"");
    EXPECT_EQ(IsDlgButtonChecked(dialog, CREDUI_ID_SAVE), static_cast<UINT>(BST_UNCHECKED));
    SetWindowTextW(GetDlgItem(dialog, CREDUI_ID_USER), u"CORP\\erin");
    SetWindowTextW(GetDlgItem(dialog, CREDUI_ID_PASSWORD), u"pa55");
    SendMessageW(GetDlgItem(dialog, CREDUI_ID_SAVE), BM_CLICK, 0, 0);
    SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  });
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.user, u"CORP\\erin");
  EXPECT_EQ(r.password, u"pa55");
  EXPECT_TRUE(r.save);
}

// The texts are arrays because packing takes pointers to writable characters. Here the box starts
// checked from TRUE, and the click turns it off.
TEST(CredentialPromptDialog, APrefilledLoginWithAFixedUser) {
  char16_t user[] = u"frank";
  char16_t password[] = u"given";
  const Result r =
      Prompt(u"Prompt two", Pack(user, password), CREDUIWIN_GENERIC | CREDUIWIN_CHECKBOX | CREDUIWIN_IN_CRED_ONLY, TRUE,
             [](HWND dialog) {
               EXPECT_EQ(Text(dialog, CREDUI_ID_USER), u"frank");
               EXPECT_EQ(Text(dialog, CREDUI_ID_PASSWORD), u"given");
               EXPECT_NE(GetWindowLongPtrW(GetDlgItem(dialog, CREDUI_ID_USER), GWL_STYLE) & ES_READONLY, 0);
               EXPECT_EQ(IsDlgButtonChecked(dialog, CREDUI_ID_SAVE), static_cast<UINT>(BST_CHECKED));
               SendMessageW(GetDlgItem(dialog, CREDUI_ID_SAVE), BM_CLICK, 0, 0);
               SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
             });
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.user, u"frank");
  EXPECT_EQ(r.password, u"given");
  EXPECT_FALSE(r.save);
}

// Cancel and closing the dialog (from another thread) both answer ERROR_CANCELLED; without
// CREDUIWIN_CHECKBOX there is no save box.
TEST(CredentialPromptDialog, CancelAndCloseAnswerCancelled) {
  Result r = Prompt(u"Prompt three", {}, CREDUIWIN_GENERIC, FALSE, [](HWND dialog) {
    EXPECT_EQ(GetDlgItem(dialog, CREDUI_ID_SAVE), nullptr);
    SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
  });
  EXPECT_EQ(r.code, static_cast<DWORD>(ERROR_CANCELLED));
  // The close is posted, so the prompt's own message loop picks it up and the test's thread does
  // not wait for its handling.
  r = Prompt(u"Prompt four", {}, CREDUIWIN_GENERIC | CREDUIWIN_CHECKBOX, FALSE,
             [](HWND dialog) { PostMessageW(dialog, WM_CLOSE, 0, 0); });
  EXPECT_EQ(r.code, static_cast<DWORD>(ERROR_CANCELLED));
  // Only generic buffers are known.
  void* out = nullptr;
  ULONG size = 0;
  // Flags of 0 lack CREDUIWIN_GENERIC. The call returns before a dialog is made, so it can run on
  // the test's thread without blocking it.
  EXPECT_EQ(CredUIPromptForWindowsCredentialsW(nullptr, 0, nullptr, nullptr, 0, &out, &size, nullptr, 0),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Four bytes are fewer than the 12 of the packed head, so the buffer is refused.
  const BYTE junk[4] = {1, 2, 3, 4};
  EXPECT_EQ(CredUIPromptForWindowsCredentialsW(nullptr, 0, nullptr, junk, 4, &out, &size, nullptr, CREDUIWIN_GENERIC),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
