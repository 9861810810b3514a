// Task dialogs of "comctl32.dll": a dialog of the dialog manager whose items are the task dialog's
// parts, run modally on the calling thread. See plat/commctrl.h.
#include <string>
#include <vector>

#include "plat/commctrl.h"
#include "plat/dialog.h"
#include "plat/error.h"
#include "plat/icon.h"
#include "plat/module.h"
#include "plat/winuser.h"
#include "windows/menu_internal.h"

namespace QivPlat {
namespace {

// Builds a task dialog from a TASKDIALOGCONFIG, runs it modally and reports the button, radio
// button and check box chosen. TaskDialogIndirect keeps a TaskState on its stack and hangs it on
// the window; Build creates the controls and records their identifiers there, and TaskProc uses
// those lists to sort clicks and TDM_ messages. Choices are passed to the caller's callback
// through Notify, whose answer decides whether a button closes the dialog. The state must
// therefore outlive the window's messages, and it is read for the results after the modal loop
// ends.
constexpr int kInstructionId = 0xF001;
constexpr int kContentId = 0xF002;
// TaskProc gets this back through LOWORD(wParam), so it has to fit in 16 bits. It is tested before
// the radio and push button lists, so it takes precedence over a caller's control with the same
// number.
constexpr int kVerificationId = 0xF003;
constexpr int kIconId = 0x14;

struct CommonButton {
  int flag;
  int id;
  const char16_t* title;
};

// The common buttons in the order they are laid out.
constexpr CommonButton kCommonButtons[] = {
    {TDCBF_OK_BUTTON, IDOK, u"OK"},           {TDCBF_YES_BUTTON, IDYES, u"Yes"},
    {TDCBF_NO_BUTTON, IDNO, u"No"},           {TDCBF_RETRY_BUTTON, IDRETRY, u"Retry"},
    {TDCBF_CANCEL_BUTTON, IDCANCEL, u"Cancel"}, {TDCBF_CLOSE_BUTTON, IDCLOSE, u"Close"},
};

// Shared by Build, TaskProc and TaskDialogIndirect for one dialog. The configuration is borrowed
// from the caller, not copied, and must stay valid until the call returns.
struct TaskState {
  const TASKDIALOGCONFIG* config = nullptr;
  std::vector<int> buttons;  // every pushable identifier
  std::vector<int> radios;
  // 0 means that no radio button has been chosen, and is what the caller then receives.
  int radio = 0;
  bool verification = false;
  bool canCancel = false;
  bool inCallback = false;
};

// Without a callback the answer is S_OK, which lets every button close the dialog.
HRESULT Notify(HWND dialog, TaskState& state, UINT notification, WPARAM wParam, LPARAM lParam) {
  if (state.config->pfCallback == nullptr) return S_OK;
  return state.config->pfCallback(dialog, notification, wParam, lParam, state.config->lpCallbackData);
}

bool Has(const std::vector<int>& list, int id) {
  for (int each : list)
    if (each == id) return true;
  return false;
}

// Serves both real clicks and TDM_CLICK_BUTTON; an identifier that is not in the button list is
// ignored.
void PressButton(HWND dialog, TaskState& state, int id) {
  if (!Has(state.buttons, id)) return;
  // A callback answering S_FALSE (or any nonzero answer) keeps the dialog open.
  if (Notify(dialog, state, TDN_BUTTON_CLICKED, static_cast<WPARAM>(id), 0) == S_OK) EndDialog(dialog, id);
}

void ChooseRadio(HWND dialog, TaskState& state, int id) {
  if (!Has(state.radios, id)) return;
  CheckRadioButton(dialog, state.radios.front(), state.radios.back(), id);
  // Stored before the callback runs. If the callback for button 101 sends TDM_CLICK_RADIO_BUTTON
  // for 102, the nested call stores 102 and this one does not overwrite it afterwards.
  state.radio = id;
  Notify(dialog, state, TDN_RADIO_BUTTON_CLICKED, static_cast<WPARAM>(id), 0);
}

INT_PTR CALLBACK TaskProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<TaskState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  // Messages may arrive before the state is attached; they get the default handling.
  if (state == nullptr) return FALSE;
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // BN_CLICKED is 0, so the IDCANCEL command that the dialog manager makes from Escape passes
      // this test too.
      if (HIWORD(wParam) != BN_CLICKED) return TRUE;
      if (id == kVerificationId) {
        // The automatic check box has already toggled itself when the click arrives, so this reads
        // the new state.
        state->verification = IsDlgButtonChecked(dialog, kVerificationId) == BST_CHECKED;
        Notify(dialog, *state, TDN_VERIFICATION_CLICKED, state->verification ? TRUE : FALSE, 0);
      } else if (Has(state->radios, id)) {
        ChooseRadio(dialog, *state, id);
      } else if (id == IDCANCEL && !Has(state->buttons, IDCANCEL)) {
        // Escape and closing give Cancel only where the dialog allows it.
        if (state->canCancel && Notify(dialog, *state, TDN_BUTTON_CLICKED, IDCANCEL, 0) == S_OK) EndDialog(dialog, IDCANCEL);
      } else {
        PressButton(dialog, *state, id);
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // NMLINK begins with an NMHDR, so the header is checked first and the wider cast is made
      // just for a click on the content.
      if (header != nullptr && header->code == NM_CLICK && static_cast<int>(header->idFrom) == kContentId) {
        const auto* link = reinterpret_cast<const NMLINK*>(lParam);
        Notify(dialog, *state, TDN_HYPERLINK_CLICKED, 0, reinterpret_cast<LPARAM>(link->item.szUrl));
      }
      return TRUE;
    }
    case WM_DESTROY:
      // Also reached when Build fails and the half-made dialog is destroyed, so a callback can get
      // this without an earlier TDN_CREATED.
      Notify(dialog, *state, TDN_DESTROYED, 0, 0);
      return FALSE;
    case TDM_CLICK_BUTTON:
      PressButton(dialog, *state, static_cast<int>(wParam));
      return TRUE;
    case TDM_CLICK_RADIO_BUTTON:
      ChooseRadio(dialog, *state, static_cast<int>(wParam));
      return TRUE;
    case TDM_CLICK_VERIFICATION:
      if (GetDlgItem(dialog, kVerificationId) != nullptr) {
        const bool checked = wParam != 0;
        // BM_SETCHECK raises no click notification, so the stored state and the callback are
        // brought up to date by hand here.
        SendDlgItemMessageW(dialog, kVerificationId, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
        state->verification = checked;
        Notify(dialog, *state, TDN_VERIFICATION_CLICKED, checked ? TRUE : FALSE, 0);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

// Items are laid out in their tab order.
HWND Item(HWND dialog, const char16_t* cls, const char16_t* text, DWORD style, int x, int y, int cx, int cy, int id) {
  HWND item = CreateWindowExW(0, cls, text != nullptr ? text : u"", WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, dialog,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  // Each new item goes to the bottom of the z-order, so the order of creation becomes the order in
  // which Tab visits them. Creating items in another order in Build would change keyboard
  // navigation.
  if (item != nullptr) SetWindowPos(item, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return item;
}

// The flag tells whether the configuration holds an icon handle or a resource name. The TD_
// constants are small numbers in pointer form, so they are compared as values and not read as
// strings.
HICON IconOf(const TASKDIALOGCONFIG& config) {
  if (config.dwFlags & TDF_USE_HICON_MAIN) return config.hMainIcon;
  const auto which = reinterpret_cast<ULONG_PTR>(config.pszMainIcon);
  if (which == 0) return nullptr;
  if (config.pszMainIcon == TD_ERROR_ICON) return LoadIconW(nullptr, IDI_ERROR);
  if (config.pszMainIcon == TD_WARNING_ICON) return LoadIconW(nullptr, IDI_WARNING);
  if (config.pszMainIcon == TD_INFORMATION_ICON) return LoadIconW(nullptr, IDI_ASTERISK);
  if (config.pszMainIcon == TD_SHIELD_ICON) return LoadIconW(nullptr, IDI_SHIELD);
  return LoadIconW(config.hInstance, config.pszMainIcon);
}

// Here y is the top of the next row and grows as rows are added. With an instruction and content
// and nothing else above the bottom row, it goes 10, 40, 106, then 112 for the buttons, and the
// window becomes 192 high. False means an item could not be created; the caller then destroys the
// dialog.
bool Build(HWND dialog, TaskState& state) {
  const TASKDIALOGCONFIG& config = *state.config;
  int y = 10;
  if (HICON icon = IconOf(config)) {
    // The icon does not advance y: it covers x from 10 to 42, and the text beside it starts at 50.
    HWND item = Item(dialog, u"Static", nullptr, SS_ICON, 10, y, 32, 32, kIconId);
    if (item == nullptr) return false;
    SendMessageW(item, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  }
  if (config.pszMainInstruction != nullptr) {
    if (!Item(dialog, u"Static", config.pszMainInstruction, SS_NOPREFIX, 50, y, 380, 24, kInstructionId)) return false;
    y += 30;
  }
  if (config.pszContent != nullptr) {
    const bool links = (config.dwFlags & TDF_ENABLE_HYPERLINKS) != 0;
    if (!Item(dialog, links ? WC_LINK : u"Static", config.pszContent, links ? WS_TABSTOP : SS_NOPREFIX, 50, y, 380, 60,
              kContentId))
      return false;
    y += 66;
  }
  const bool commandLinks = (config.dwFlags & (TDF_USE_COMMAND_LINKS | TDF_USE_COMMAND_LINKS_NO_ICON)) != 0;
  for (UINT i = 0; i < config.cButtons && config.pButtons != nullptr; ++i) {
    const TASKDIALOG_BUTTON& button = config.pButtons[i];
    // A repeated identifier is skipped, so it gets one command link and one list entry.
    if (Has(state.buttons, button.nButtonID)) continue;
    if (commandLinks) {
      if (!Item(dialog, u"Button", button.pszButtonText, BS_COMMANDLINK | WS_TABSTOP, 50, y, 380, 40, button.nButtonID))
        return false;
      y += 44;
    }
    // Recorded in both styles, although ordinary push buttons are created further down, in the
    // bottom row.
    state.buttons.push_back(button.nButtonID);
  }
  for (UINT i = 0; i < config.cRadioButtons && config.pRadioButtons != nullptr; ++i) {
    const TASKDIALOG_BUTTON& radio = config.pRadioButtons[i];
    // Only the first radio button starts a group and is a tab stop, so the arrow keys move among
    // them all as one set.
    const DWORD style = BS_AUTORADIOBUTTON | (state.radios.empty() ? WS_GROUP | WS_TABSTOP : 0u);
    if (!Item(dialog, u"Button", radio.pszButtonText, style, 50, y, 380, 20, radio.nButtonID)) return false;
    state.radios.push_back(radio.nButtonID);
    y += 24;
  }
  if (!state.radios.empty() && !(config.dwFlags & TDF_NO_DEFAULT_RADIO_BUTTON)) {
    // An unknown default falls back to the first radio button. With TDF_NO_DEFAULT_RADIO_BUTTON
    // this is skipped and the result stays 0 until the user or the program picks one.
    const int chosen = Has(state.radios, config.nDefaultRadioButton) ? config.nDefaultRadioButton : state.radios.front();
    SendDlgItemMessageW(dialog, chosen, BM_SETCHECK, BST_CHECKED, 0);
    state.radio = chosen;
  }
  int x = 10;
  y += 6;
  if (config.pszVerificationText != nullptr) {
    if (!Item(dialog, u"Button", config.pszVerificationText, BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, x, y, 200, 24,
              kVerificationId))
      return false;
    state.verification = (config.dwFlags & TDF_VERIFICATION_FLAG_CHECKED) != 0;
    SendDlgItemMessageW(dialog, kVerificationId, BM_SETCHECK, state.verification ? BST_CHECKED : BST_UNCHECKED, 0);
    // Past the check box, which spans 10 to 210. Two custom buttons would then stand at 220 and
    // 306, and the first common one at 392.
    x = 220;
  }
  // Custom buttons without command links stand before the common ones in the bottom row.
  if (!commandLinks) {
    for (UINT i = 0; i < config.cButtons && config.pButtons != nullptr; ++i) {
      if (!Item(dialog, u"Button", config.pButtons[i].pszButtonText, BS_PUSHBUTTON | WS_TABSTOP, x, y, 80, 24,
                config.pButtons[i].nButtonID))
        return false;
      x += 86;
    }
  }
  int common = config.dwCommonButtons;
  // A dialog for which the caller asks for no buttons at all still gets OK.
  if (common == 0 && config.cButtons == 0) common = TDCBF_OK_BUTTON;
  for (const CommonButton& button : kCommonButtons) {
    // A custom button that already uses an identifier such as IDOK takes the place of the common
    // one.
    if (!(common & button.flag) || Has(state.buttons, button.id)) continue;
    if (!Item(dialog, u"Button", button.title, BS_PUSHBUTTON | WS_TABSTOP, x, y, 80, 24, button.id)) return false;
    state.buttons.push_back(button.id);
    x += 86;
  }
  // Needs the finished button list, since a Cancel button of either kind also allows cancelling.
  state.canCancel = (config.dwFlags & TDF_ALLOW_DIALOG_CANCELLATION) != 0 || Has(state.buttons, IDCANCEL);
  // Custom buttons were recorded first, so the fallback prefers them to common ones.
  const int defaultId = Has(state.buttons, config.nDefaultButton) ? config.nDefaultButton : state.buttons.front();
  SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(defaultId), 0);
  SetFocus(GetDlgItem(dialog, defaultId));
  MoveWindow(dialog, 100, 100, 460, y + 80, FALSE);
  return true;
}

}  // namespace
}  // namespace QivPlat

extern "C" {

HRESULT WINAPI TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* button, int* radioButton,
                                  BOOL* verificationChecked) {
  using namespace QivPlat;
  // Cleared before the checks and not written again until the dialog has ended, so each failure
  // return leaves zeros in the outputs.
  if (button != nullptr) *button = 0;
  if (radioButton != nullptr) *radioButton = 0;
  if (verificationChecked != nullptr) *verificationChecked = FALSE;
  // A larger structure is accepted; a smaller one would lack fields that are read later.
  if (config == nullptr || config->cbSize < sizeof(TASKDIALOGCONFIG)) return E_INVALIDARG;
  EnsureBuiltInClasses();
  TaskState state;
  state.config = config;
  // Without a title the dialog carries the program's name.
  std::u16string programName;
  if (config->pszWindowTitle == nullptr) {
    char16_t path[1024] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, 1024);
    programName.assign(path, n);
    const size_t slash = programName.find_last_of(u"\\/");
    if (slash != std::u16string::npos) programName.erase(0, slash + 1);
  }
  // May point into programName, which must not change or go away before the window is created.
  const char16_t* title = config->pszWindowTitle != nullptr ? config->pszWindowTitle : programName.c_str();
  // A handle that no longer names a window is dropped, and the dialog runs without an owner.
  HWND owner = config->hwndParent != nullptr && IsWindow(config->hwndParent) ? config->hwndParent : nullptr;
  HWND dialog = CreateWindowExW(WS_EX_CONTROLPARENT, u"#32770", title, WS_POPUP | WS_CAPTION | WS_SYSMENU, 100, 100,
                                460, 200, owner, nullptr, config->hInstance, nullptr);
  if (dialog == nullptr) return E_FAIL;
  // The state is attached before the procedure, so TaskProc finds it from its first message on.
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&state));
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&TaskProc));
  if (!Build(dialog, state)) {
    DestroyWindow(dialog);
    return E_OUTOFMEMORY;
  }
  Notify(dialog, state, TDN_DIALOG_CONSTRUCTED, 0, 0);
  // The callback has just run and may have destroyed the window, so it is checked before being
  // shown.
  if (!IsWindow(dialog)) return E_FAIL;
  // The window was created without WS_VISIBLE, so the user does not see it being put together.
  ShowWindow(dialog, SW_SHOW);
  SetForegroundWindow(dialog);
  Notify(dialog, state, TDN_CREATED, 0, 0);
  const INT_PTR result = RunModalDialog(dialog, owner, IDCANCEL);
  // The result is the identifier given to EndDialog by TaskProc or PressButton.
  if (button != nullptr) *button = static_cast<int>(result);
  if (radioButton != nullptr) *radioButton = state.radio;
  if (verificationChecked != nullptr) *verificationChecked = state.verification ? TRUE : FALSE;
  return S_OK;
}

}  // extern "C"
