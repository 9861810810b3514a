// The certificate picker, a modal dialog over the layer's list box: one line per certificate of the
// store, in store order, "subject (issuer, valid to YYYY-MM-DD)".
#include "plat/cryptui.h"

#include <cstdio>
#include <string>
#include <vector>

#include "plat/dialog.h"
#include "plat/error.h"
#include "plat/systime.h"
#include "plat/winctrl.h"
#include "plat/winuser.h"

namespace QivPlat {
void EnsureBuiltInClasses();
}

namespace {

// The first call gives the length with its terminator and the second fills the string. A
// four-letter name has size 5, and the terminator is then dropped, leaving 4.
std::u16string NameOf(PCCERT_CONTEXT certificate, DWORD flags) {
  DWORD size = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
  std::u16string name(size, u'\0');
  CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name.data(), size);
  if (!name.empty()) name.pop_back();
  return name;
}

// Gives for example "erin (Test CA, valid to 2030-01-31)". If the end date cannot be converted,
// the line is closed after the issuer.
std::u16string LineOf(PCCERT_CONTEXT certificate) {
  std::u16string line = NameOf(certificate, 0) + u" (" + NameOf(certificate, CERT_NAME_ISSUER_FLAG);
  SYSTEMTIME until{};
  if (FileTimeToSystemTime(&certificate->pCertInfo->NotAfter, &until)) {
    char date[32];
    std::snprintf(date, sizeof(date), "%04u-%02u-%02u", until.wYear, until.wMonth, until.wDay);
    line += u", valid to ";
    // The date is digits and dashes only, so widening it one character at a time is exact.
    for (const char* c = date; *c != 0; ++c) line += static_cast<char16_t>(*c);
  }
  return line + u")";
}

// The chosen line as an index, or -1 while nothing was chosen.
struct Picker {
  int chosen = -1;
};

// Messages that come before the picker's address is stored are left to the default handling.
// Cancel and closing end the dialog alike.
INT_PTR CALLBACK PickerProc(HWND dialog, UINT message, WPARAM p1, LPARAM) {
  auto* picker = reinterpret_cast<Picker*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (picker == nullptr) return FALSE;
  if (message == WM_CLOSE) {
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
  if (message != WM_COMMAND || HIWORD(p1) != BN_CLICKED) return FALSE;
  if (LOWORD(p1) == IDCANCEL) {
    EndDialog(dialog, IDCANCEL);
  } else if (LOWORD(p1) == IDOK) {
    // The list is filled in the order of the certificates and made without a sort style, so the
    // line's index is also the certificate's. With no line selected, OK leaves the dialog open.
    LRESULT selected = SendDlgItemMessageW(dialog, QIVPLAT_CERTPICKER_LIST, LB_GETCURSEL, 0, 0);
    if (selected != LB_ERR) {
      picker->chosen = static_cast<int>(selected);
      EndDialog(dialog, IDOK);
    }
  }
  return TRUE;
}

// For a child window the menu argument of CreateWindowExW carries the control's identifier.
HWND Child(HWND parent, const char16_t* cls, const std::u16string& text, DWORD style, int x, int y, int w, int h, int id) {
  return CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

}  // namespace

extern "C" {

// The returned context belongs to the caller, who frees it. Null comes with ERROR_CANCELLED when
// the user chose nothing.
PCCERT_CONTEXT WINAPI CryptUIDlgSelectCertificateFromStore(HCERTSTORE store, HWND parent, LPCWSTR title,
                                                           LPCWSTR displayString, DWORD dontUseColumn, DWORD flags,
                                                           void* reserved) {
  (void)dontUseColumn;
  (void)flags;
  (void)reserved;
  std::vector<PCCERT_CONTEXT> certificates;
  // Each step of the enumeration frees the context it is handed, so a reference of our own is
  // taken for the list.
  for (PCCERT_CONTEXT at = CertEnumCertificatesInStore(store, nullptr); at != nullptr;
       at = CertEnumCertificatesInStore(store, at)) {
    certificates.push_back(CertDuplicateCertificateContext(at));
  }
  // The loop ends with null at the end of the store and on a bad store alike; the last error tells
  // them apart and has to be read before other calls change it.
  if (store == nullptr || GetLastError() == static_cast<DWORD>(ERROR_INVALID_PARAMETER)) {
    for (PCCERT_CONTEXT c : certificates) CertFreeCertificateContext(c);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  QivPlat::EnsureBuiltInClasses();
  if (parent != nullptr && !IsWindow(parent)) parent = nullptr;
  HWND dialog = CreateWindowExW(WS_EX_CONTROLPARENT, u"#32770", title != nullptr ? title : u"Select Certificate",
                                WS_POPUP | WS_CAPTION | WS_SYSMENU, 100, 100, 480, 300, parent, nullptr, nullptr, nullptr);
  if (dialog == nullptr) {
    for (PCCERT_CONTEXT c : certificates) CertFreeCertificateContext(c);
    return nullptr;
  }
  Child(dialog, u"Static", displayString != nullptr ? displayString : u"Select a certificate", 0, 10, 10, 460, 30,
        QIVPLAT_CERTPICKER_TEXT);
  HWND list = Child(dialog, u"ListBox", u"", WS_TABSTOP | WS_BORDER | LBS_NOTIFY, 10, 44, 460, 180, QIVPLAT_CERTPICKER_LIST);
  for (PCCERT_CONTEXT c : certificates) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(LineOf(c).c_str()));
  // The first line is preselected so that OK works at once. An empty store has no line to select,
  // and only Cancel or closing ends the dialog.
  if (!certificates.empty()) SendMessageW(list, LB_SETCURSEL, 0, 0);
  Child(dialog, u"Button", u"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 290, 236, 80, 24, IDOK);
  Child(dialog, u"Button", u"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 380, 236, 80, 24, IDCANCEL);
  Picker picker;
  // The state is stored before the procedure that reads it. picker is on this stack and stays
  // valid until the modal loop returns.
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&picker));
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&PickerProc));
  SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
  ShowWindow(dialog, SW_SHOW);
  INT_PTR answer = QivPlat::RunModalDialog(dialog, parent, IDCANCEL);
  PCCERT_CONTEXT chosen = nullptr;
  if (answer == IDOK && picker.chosen >= 0 && static_cast<size_t>(picker.chosen) < certificates.size()) {
    chosen = certificates[static_cast<size_t>(picker.chosen)];
    // Emptying the slot keeps the chosen reference out of the freeing loop below, which hands it
    // over to the caller.
    certificates[static_cast<size_t>(picker.chosen)] = nullptr;
  }
  for (PCCERT_CONTEXT c : certificates) CertFreeCertificateContext(c);
  // Set after the frees, so that none of them can overwrite it.
  if (chosen == nullptr) SetLastError(ERROR_CANCELLED);
  return chosen;
}

}  // extern "C"
