// The credential prompt and the packed form of a user name and password: see plat/wincred.h. The prompt
// is a dialog of the dialog manager, run modally on the calling thread; what the user typed is taken
// out of the edits and the edits are emptied before the dialog goes.
#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "plat/com.h"
#include "plat/dialog.h"
#include "plat/wincred.h"
#include "plat/winctrl.h"
#include "plat/winuser.h"
#include "windows/menu_internal.h"

namespace QivPlat {
namespace {

// The packed form: a mark, the two lengths in characters, then both texts without terminators.
constexpr DWORD kPackMark = 0x4B435051;  // "QPCK"
// Three DWORDs make 12 bytes, so the first character of the user name lies at byte 12 of a packed
// buffer.
constexpr DWORD kPackHead = 3 * sizeof(DWORD);
// Limit in characters for each text. Two texts at the limit pack into 12 + 65536 * 2 = 131084
// bytes, far inside a DWORD.
constexpr DWORD kMaxPackedChars = 32768;

// Counts characters up to the terminator. A null text counts as empty, so a caller may leave out
// the name or the password.
size_t Length(const char16_t* text) {
  size_t n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  return n;
}

// Holds a login in clear. The destructor overwrites both texts, so each return path of a function
// that keeps one of these wipes it without further code.
struct Unpacked {
  std::u16string user, password;
  ~Unpacked() {
    if (!password.empty()) OPENSSL_cleanse(password.data(), password.size() * sizeof(char16_t));
    if (!user.empty()) OPENSSL_cleanse(user.data(), user.size() * sizeof(char16_t));
  }
};

// Reads what PackInto wrote. Everything is checked before out is touched, so a false answer leaves
// out as it was. The texts come out as counted, without looking for terminators.
bool Unpack(const void* buffer, DWORD size, Unpacked& out) {
  if (buffer == nullptr || size < kPackHead) return false;
  DWORD head[3];
  // Copied, not read through a cast pointer, because the caller's buffer need not be aligned for a
  // DWORD.
  std::memcpy(head, buffer, sizeof head);
  // The size must match exactly, with the sum taken in 64 bits so that it cannot wrap. Lengths 4
  // and 4 need 12 + 8 * 2 = 28 bytes; a buffer of 27 or 29 is refused.
  if (head[0] != kPackMark || head[1] > kMaxPackedChars || head[2] > kMaxPackedChars ||
      static_cast<uint64_t>(kPackHead) + (static_cast<uint64_t>(head[1]) + head[2]) * 2 != size)
    return false;
  const auto* text = reinterpret_cast<const char16_t*>(static_cast<const unsigned char*>(buffer) + kPackHead);
  out.user.resize(head[1]);
  std::memcpy(out.user.data(), text, head[1] * sizeof(char16_t));
  out.password.resize(head[2]);
  std::memcpy(out.password.data(), text + head[1], head[2] * sizeof(char16_t));
  return true;
}

// Bytes for lengths given in characters, with no terminators counted: 5 and 5 characters give 12 +
// 20 = 32.
DWORD PackedSize(size_t user, size_t password) {
  return static_cast<DWORD>(kPackHead + (user + password) * sizeof(char16_t));
}

// The buffer must have room for PackedSize of the same two lengths. The order of head, user and
// password is the one Unpack relies on.
void PackInto(unsigned char* buffer, const char16_t* user, size_t userChars, const char16_t* password,
              size_t passwordChars) {
  const DWORD head[3] = {kPackMark, static_cast<DWORD>(userChars), static_cast<DWORD>(passwordChars)};
  std::memcpy(buffer, head, sizeof head);
  // A length of zero may come with a null text, and memcpy must not be given a null pointer even
  // for no bytes.
  if (userChars != 0) std::memcpy(buffer + kPackHead, user, userChars * sizeof(char16_t));
  if (passwordChars != 0)
    std::memcpy(buffer + kPackHead + userChars * sizeof(char16_t), password, passwordChars * sizeof(char16_t));
}

// Lives on the stack of the prompting function, while the dialog keeps its address in DWLP_USER.
// It must therefore outlive the modal loop.
struct PromptState {
  bool checkbox = false;
  bool saved = false;
  Unpacked answer;
};

// A missing control and an empty one both give an empty text. The string gets one slot more than
// the length for the terminator: "pa55" is read into 5 slots and cut back to 4.
std::u16string ItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  const int length = item != nullptr ? GetWindowTextLengthW(item) : 0;
  std::u16string text(static_cast<size_t>(length > 0 ? length : 0) + 1, u'\0');
  if (length > 0) {
    const int got = GetWindowTextW(item, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
  } else {
    text.clear();
  }
  return text;
}

// Overwrites what an edit holds before emptying it.
void WipeItem(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  if (item == nullptr) return;
  const int length = GetWindowTextLengthW(item);
  if (length > 0) {
    std::u16string blanks(static_cast<size_t>(length), u' ');
    SetWindowTextW(item, blanks.c_str());
  }
  SetWindowTextW(item, u"");
}

// Finds its state through the window on each message. Until the prompt has stored the pointer,
// every message is answered FALSE and so left to the default handling.
INT_PTR CALLBACK PromptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  auto* state = reinterpret_cast<PromptState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (state == nullptr) return FALSE;
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    const int id = LOWORD(wParam);
    if (id == IDOK) {
      // The texts have to be read before the password edit is wiped and before the dialog ends.
      state->answer.user = ItemText(dialog, CREDUI_ID_USER);
      state->answer.password = ItemText(dialog, CREDUI_ID_PASSWORD);
      // Without the box offered, saved stays false whatever the dialog holds.
      state->saved = state->checkbox && IsDlgButtonChecked(dialog, CREDUI_ID_SAVE) == BST_CHECKED;
      WipeItem(dialog, CREDUI_ID_PASSWORD);
      EndDialog(dialog, IDOK);
    } else if (id == IDCANCEL) {
      WipeItem(dialog, CREDUI_ID_PASSWORD);
      EndDialog(dialog, IDCANCEL);
    }
    // Clicks on the save box end up here too; they need no work, since its state is read at OK.
    return TRUE;
  }
  // Closing the window counts as Cancel and wipes the password edit in the same way.
  if (message == WM_CLOSE) {
    WipeItem(dialog, CREDUI_ID_PASSWORD);
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

// Moving each new control to the bottom of the z-order keeps that order equal to the order of
// creation, which is the order in which Tab walks the dialog.
HWND Item(HWND dialog, const char16_t* cls, const char16_t* text, DWORD style, int x, int y, int cx, int cy, int id) {
  HWND item = CreateWindowExW(0, cls, text != nullptr ? text : u"", WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, dialog,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  if (item != nullptr) SetWindowPos(item, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return item;
}

}  // namespace
}  // namespace QivPlat

extern "C" {

// Called with a null or small buffer it fails with ERROR_INSUFFICIENT_BUFFER and puts the needed
// byte count in *packedSize; a second call with that room does the packing.
BOOL WINAPI CredPackAuthenticationBufferW(DWORD flags, LPWSTR userName, LPWSTR password, BYTE* packedCredentials,
                                          DWORD* packedSize) {
  using namespace QivPlat;
  // CRED_PACK_GENERIC_CREDENTIALS must be given and must be the only flag.
  if (packedSize == nullptr || (flags & ~CRED_PACK_GENERIC_CREDENTIALS) != 0 ||
      (flags & CRED_PACK_GENERIC_CREDENTIALS) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t userChars = Length(userName), passwordChars = Length(password);
  if (userChars > kMaxPackedChars || passwordChars > kMaxPackedChars) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD needed = PackedSize(userChars, passwordChars);
  if (packedCredentials == nullptr || *packedSize < needed) {
    *packedSize = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  PackInto(packedCredentials, userName, userChars, password, passwordChars);
  *packedSize = needed;
  return TRUE;
}

// The three counts are in characters, terminators included. They are set to what is needed whether
// or not the texts fit, so one call with null buffers learns them all.
BOOL WINAPI CredUnPackAuthenticationBufferW(DWORD flags, PVOID authBuffer, DWORD authBufferSize, LPWSTR userName,
                                            DWORD* maxUserName, LPWSTR domainName, DWORD* maxDomainName,
                                            LPWSTR password, DWORD* maxPassword) {
  using namespace QivPlat;
  Unpacked unpacked;
  // Flags may be 0 here, unlike in packing. A buffer that Unpack refuses leaves the caller's
  // counts unchanged.
  if ((flags & ~CRED_PACK_GENERIC_CREDENTIALS) != 0 || maxUserName == nullptr || maxPassword == nullptr ||
      !Unpack(authBuffer, authBufferSize, unpacked)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // "domain\user" gives the domain apart.
  std::u16string domain, user = unpacked.user;
  // Splits at the first backslash: "CORP\erin" gives domain "CORP" and user "erin", 5 characters
  // needed for each. A caller without maxDomainName gets the whole "CORP\erin" as the user,
  // needing 10.
  const size_t slash = user.find(u'\\');
  if (slash != std::u16string::npos && maxDomainName != nullptr) {
    domain = user.substr(0, slash);
    user.erase(0, slash + 1);
  }
  const DWORD userNeeded = static_cast<DWORD>(user.size() + 1);
  const DWORD domainNeeded = static_cast<DWORD>(domain.size() + 1);
  const DWORD passwordNeeded = static_cast<DWORD>(unpacked.password.size() + 1);
  // All texts must fit, or none is written. A null buffer counts as too small.
  const bool fits = userName != nullptr && *maxUserName >= userNeeded && password != nullptr &&
                    *maxPassword >= passwordNeeded &&
                    (maxDomainName == nullptr || (domainName != nullptr && *maxDomainName >= domainNeeded));
  *maxUserName = userNeeded;
  *maxPassword = passwordNeeded;
  if (maxDomainName != nullptr) *maxDomainName = domainNeeded;
  if (!fits) {
    // This copy is a plain string and has to be wiped by hand on both ways out; unpacked wipes
    // itself.
    if (!user.empty()) OPENSSL_cleanse(user.data(), user.size() * sizeof(char16_t));
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(userName, user.c_str(), userNeeded * sizeof(char16_t));
  std::memcpy(password, unpacked.password.c_str(), passwordNeeded * sizeof(char16_t));
  if (maxDomainName != nullptr) std::memcpy(domainName, domain.c_str(), domainNeeded * sizeof(char16_t));
  if (!user.empty()) OPENSSL_cleanse(user.data(), user.size() * sizeof(char16_t));
  return TRUE;
}

// Returns its error code and 0 for success. On success *outAuthBuffer comes from CoTaskMemAlloc
// and is the caller's to free; on a failure with both output pointers given, they hold null and 0.
DWORD WINAPI CredUIPromptForWindowsCredentialsW(PCREDUI_INFOW uiInfo, DWORD, ULONG* authPackage, LPCVOID inAuthBuffer,
                                                ULONG inAuthBufferSize, LPVOID* outAuthBuffer,
                                                ULONG* outAuthBufferSize, BOOL* save, DWORD flags) {
  using namespace QivPlat;
  if (outAuthBuffer != nullptr) *outAuthBuffer = nullptr;
  if (outAuthBufferSize != nullptr) *outAuthBufferSize = 0;
  if (outAuthBuffer == nullptr || outAuthBufferSize == nullptr || (flags & CREDUIWIN_GENERIC) == 0 ||
      (uiInfo != nullptr && uiInfo->cbSize != sizeof(CREDUI_INFOW)))
    return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
  Unpacked given;
  if (inAuthBuffer != nullptr && !Unpack(inAuthBuffer, inAuthBufferSize, given))
    return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
  if (authPackage != nullptr) *authPackage = 0;
  EnsureBuiltInClasses();
  PromptState state;
  // The box needs both the flag and a place to store its answer.
  state.checkbox = (flags & CREDUIWIN_CHECKBOX) != 0 && save != nullptr;
  const char16_t* caption = uiInfo != nullptr && uiInfo->pszCaptionText != nullptr ? uiInfo->pszCaptionText : u"";
  const char16_t* text = uiInfo != nullptr && uiInfo->pszMessageText != nullptr ? uiInfo->pszMessageText : u"";
  // A parent window that no longer exists is treated as no parent.
  HWND owner = uiInfo != nullptr && uiInfo->hwndParent != nullptr && IsWindow(uiInfo->hwndParent) ? uiInfo->hwndParent
                                                                                                  : nullptr;
  HWND dialog = CreateWindowExW(WS_EX_CONTROLPARENT, u"#32770", caption, WS_POPUP | WS_CAPTION | WS_SYSMENU, 100, 100,
                                420, 260, owner, nullptr, nullptr, nullptr);
  if (dialog == nullptr) return static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY);
  // The state goes in before the procedure, so PromptProc finds it from its first message on.
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&state));
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&PromptProc));
  // The name is locked only when there is one; otherwise the user could never enter it.
  const bool fixedUser = (flags & CREDUIWIN_IN_CRED_ONLY) != 0 && !given.user.empty();
  bool built = Item(dialog, u"Static", text, SS_NOPREFIX, 10, 10, 390, 60, CREDUI_ID_MESSAGE) != nullptr &&
               Item(dialog, u"Edit", given.user.c_str(),
                    ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | (fixedUser ? ES_READONLY : 0u), 10, 80, 390, 24,
                    CREDUI_ID_USER) != nullptr &&
               Item(dialog, u"Edit", given.password.c_str(), ES_AUTOHSCROLL | ES_PASSWORD | WS_BORDER | WS_TABSTOP, 10,
                    110, 390, 24, CREDUI_ID_PASSWORD) != nullptr;
  // From here on built carries the first failure along, and no control is made after it.
  if (built && state.checkbox) {
    built = Item(dialog, u"Button", u"Remember my credentials", BS_AUTOCHECKBOX | WS_TABSTOP, 10, 145, 390, 20,
                 CREDUI_ID_SAVE) != nullptr;
    if (built) SendDlgItemMessageW(dialog, CREDUI_ID_SAVE, BM_SETCHECK, *save ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  built = built && Item(dialog, u"Button", u"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 220, 190, 80, 24, IDOK) != nullptr &&
          Item(dialog, u"Button", u"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 310, 190, 80, 24, IDCANCEL) != nullptr;
  if (!built) {
    // The password edit may already hold the given password. WipeItem does nothing if that edit
    // was never made.
    WipeItem(dialog, CREDUI_ID_PASSWORD);
    DestroyWindow(dialog);
    return static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY);
  }
  SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
  // Works out to the user edit only when no name was given, and the password edit in the other
  // cases.
  SetFocus(GetDlgItem(dialog, given.user.empty() || fixedUser ? (fixedUser ? CREDUI_ID_PASSWORD : CREDUI_ID_USER)
                                                              : CREDUI_ID_PASSWORD));
  ShowWindow(dialog, SW_SHOW);
  SetForegroundWindow(dialog);
  const INT_PTR result = RunModalDialog(dialog, owner, IDCANCEL);
  if (result != IDOK) return static_cast<DWORD>(ERROR_CANCELLED);
  // With a fixed user the answer takes the name from the caller's buffer, not from the edit.
  if (fixedUser) state.answer.user = given.user;
  const DWORD size = PackedSize(state.answer.user.size(), state.answer.password.size());
  auto* packed = static_cast<unsigned char*>(CoTaskMemAlloc(size));
  if (packed == nullptr) return static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY);
  PackInto(packed, state.answer.user.data(), state.answer.user.size(), state.answer.password.data(),
           state.answer.password.size());
  *outAuthBuffer = packed;
  *outAuthBufferSize = size;
  // Reached only after OK, so a cancelled prompt leaves the caller's *save alone.
  if (save != nullptr && state.checkbox) *save = state.saved ? TRUE : FALSE;
  return 0;
}

}  // extern "C"
