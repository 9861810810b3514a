// The common dialogs: file, font and colour dialogs run modal on the calling thread; find and replace
// dialogs stay open beside their owner and report to it with registered messages.
#include "plat/commdlg.h"

#include <algorithm>
#include <string>
#include <vector>

#include "plat/dialog.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/path.h"
#include "plat/winuser.h"

namespace QivPlat {
// Builds each dialog by hand from child controls, fills them from the caller's record and writes
// the answers back when the user accepts. The modal ones go through RunModal, where ModalProc
// calls an accept function on OK and ends the dialog only if it returns true. Find and replace
// dialogs return to the caller at once, and FindProc then updates the record and sends it to the
// owner on each request. Failures are left in a per-thread error code that CommDlgExtendedError
// returns.
void EnsureBuiltInClasses();

namespace {

// Control ids have to be unique only within one dialog. The name field of the file dialog and the
// search field of the find dialog share kFileEdit, and 1040 is strikeout in the font dialog but
// whole word in the find dialog.
constexpr int kFileEdit = 1152;
constexpr int kReplaceEdit = 1153;
// Base id for the filter rows. The row index is added to it, and with at most 256 rows the ids end
// at 0x20FF.
constexpr int kFilterItems = 0x2000;
constexpr int kFaceEdit = 1136;
constexpr int kSizeEdit = 1138;
constexpr int kStrikeout = 1040;
constexpr int kUnderline = 1041;
constexpr int kBold = 1042;
constexpr int kItalic = 1043;
constexpr int kRed = 706, kGreen = 707, kBlue = 708;
constexpr int kWholeWord = 1040, kMatchCase = 1041, kUp = 1056, kDown = 1057;
constexpr int kReplace = 1024, kReplaceAll = 1025, kHelp = 1038;

// One value per thread, so a dialog on one thread does not disturb the result another thread is
// about to read.
thread_local DWORD t_extendedError = 0;

// For a child window the menu argument carries the control id, which is how GetDlgItem finds it
// later. Labels that are never looked up pass -1.
HWND Child(HWND parent, const char16_t* cls, const std::u16string& text, DWORD style, int x, int y, int w, int h, int id) {
  return CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

std::u16string TextOf(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  if (item == nullptr) return std::u16string();
  const int length = GetWindowTextLengthW(item);
  // One extra character leaves room for the terminator. The string is then cut to the count really
  // copied, so a missing or empty control both give an empty string.
  std::u16string text(static_cast<size_t>(std::max(0, length)) + 1, u'\0');
  const int n = GetWindowTextW(item, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(std::max(0, n)));
  return text;
}

bool Checked(HWND dialog, int id) { return SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

HWND NewDialog(HWND owner, const std::u16string& title, int width, int height) {
  EnsureBuiltInClasses();
  // A stale owner handle is dropped and the dialog is created without an owner, instead of letting
  // creation fail on it.
  if (owner != nullptr && !IsWindow(owner)) owner = nullptr;
  return CreateWindowExW(WS_EX_CONTROLPARENT, u"#32770", title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, 100, 100,
                         width, height, owner, nullptr, nullptr, nullptr);
}

void Buttons(HWND dialog, int y) {
  Child(dialog, u"Button", u"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 10, y, 80, 24, IDOK);
  Child(dialog, u"Button", u"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 100, y, 80, 24, IDCANCEL);
}

// A modal dialog whose procedure decides on OK; Cancel and closing end it with IDCANCEL.
typedef bool (*Accept)(HWND dialog, void* context);

struct Modal {
  Accept accept;
  void* context;
};

// Finds its state through the window's DWLP_USER slot and leaves messages alone while that slot is
// empty. A click on OK that is refused still returns TRUE, because the command has been dealt
// with.
INT_PTR CALLBACK ModalProc(HWND dialog, UINT message, WPARAM p1, LPARAM) {
  auto* modal = reinterpret_cast<Modal*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (modal == nullptr) return FALSE;
  if (message == WM_CLOSE) {
    EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
  // Edit controls send WM_COMMAND too, with other notification codes, so only real clicks get past
  // this line.
  if (message != WM_COMMAND || HIWORD(p1) != BN_CLICKED) return FALSE;
  if (LOWORD(p1) == IDCANCEL) EndDialog(dialog, IDCANCEL);
  else if (LOWORD(p1) == IDOK && modal->accept(dialog, modal->context)) EndDialog(dialog, IDOK);
  return TRUE;
}

bool RunModal(HWND dialog, HWND owner, Accept accept, void* context) {
  // Lives on this stack frame while the window holds its address, so it has to stay in scope for
  // the whole modal run.
  Modal modal{accept, context};
  // The state is stored before the procedure is installed, so ModalProc has it from its first
  // message.
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&modal));
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&ModalProc));
  SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
  ShowWindow(dialog, SW_SHOW);
  // Cleared before the loop and not after it, so that an error set by an accept function during
  // the run can still be read once the user cancels.
  t_extendedError = 0;
  return RunModalDialog(dialog, owner != nullptr && IsWindow(owner) ? owner : nullptr, IDCANCEL) == IDOK;
}

// ---- File dialogs ----

struct FileRequest {
  LPOPENFILENAMEW record;
  bool save;
};

bool IsFull(const std::u16string& name) {
  return (name.size() >= 3 && name[1] == u':' && (name[2] == u'\\' || name[2] == u'/')) ||
         (!name.empty() && (name[0] == u'\\' || name[0] == u'/'));
}

// Works on a local copy of the name and writes to the caller's record only after every check has
// passed. Each refusal returns false, which leaves the dialog open with the typed text in place.
bool AcceptFile(HWND dialog, void* context) {
  auto* request = static_cast<FileRequest*>(context);
  OPENFILENAMEW& r = *request->record;
  std::u16string name = TextOf(dialog, kFileEdit);
  // A pattern such as *.txt cannot name one file, so it is refused like an empty field.
  if (name.empty() || name.find_first_of(u"*?") != std::u16string::npos) return false;
  if (!IsFull(name) && r.lpstrInitialDir != nullptr && *r.lpstrInitialDir != 0) {
    std::u16string folder = r.lpstrInitialDir;
    if (folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
    name = folder + name;
  }
  const size_t slash = name.find_last_of(u"\\/");
  const size_t dot = name.rfind(u'.');
  // The dot counts only after the last slash. In C:\v1.2\notes the dot is at 5 and the slash at 7,
  // so there is no extension and a default of txt gives C:\v1.2\notes.txt.
  const bool hasExtension = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
  if (!hasExtension && r.lpstrDefExt != nullptr && *r.lpstrDefExt != 0) name += u"." + std::u16string(r.lpstrDefExt);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  // Tested after the default extension is added, since that is the name the caller will get. A
  // folder of the same name does not count as an existing file.
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  if ((r.Flags & OFN_FILEMUSTEXIST) && !exists) return false;
  // A bare name with no slash has no folder part to test and passes.
  if ((r.Flags & OFN_PATHMUSTEXIST) && slash != std::u16string::npos) {
    const DWORD folder = GetFileAttributesW(name.substr(0, name.find_last_of(u"\\/")).c_str());
    if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY)) return false;
  }
  if (request->save && exists && (r.Flags & OFN_OVERWRITEPROMPT)) {
    const std::u16string question = name + u" already exists.\nDo you want to replace it?";
    if (MessageBoxW(dialog, question.c_str(), u"Confirm Save As", MB_YESNO) != IDYES) return false;
  }
  // nMaxFile counts characters including the terminator, so a 12-character name needs a buffer of
  // 13. Nothing is cut short: the dialog stays open and the error code is kept for the caller.
  if (r.lpstrFile == nullptr || name.size() + 1 > r.nMaxFile) {
    t_extendedError = FNERR_BUFFERTOOSMALL;
    return false;
  }
  name.copy(r.lpstrFile, name.size());
  // copy writes no terminator, so it is added by hand here, in the place the size check kept free.
  r.lpstrFile[name.size()] = 0;
  const size_t offset = name.find_last_of(u"\\/");
  // Offsets are positions in the whole path. For C:\docs\a.txt the last slash is at 7 and the dot
  // at 9, so the file offset is 8 and the extension offset 10. A dot that belongs to a folder
  // gives extension offset 0.
  r.nFileOffset = static_cast<WORD>(offset == std::u16string::npos ? 0 : offset + 1);
  const size_t extension = name.rfind(u'.');
  r.nFileExtension = static_cast<WORD>(extension != std::u16string::npos && extension >= r.nFileOffset ? extension + 1 : 0);
  if (r.lpstrFileTitle != nullptr && r.nMaxFileTitle > 0) {
    const std::u16string title = name.substr(r.nFileOffset);
    // Unlike the full path, the title is shortened to fit, with one character kept for the
    // terminator.
    const size_t n = std::min<size_t>(title.size(), r.nMaxFileTitle - 1);
    title.copy(r.lpstrFileTitle, n);
    r.lpstrFileTitle[n] = 0;
  }
  return true;
}

BOOL FileDialog(LPOPENFILENAMEW r, bool save) {
  // The size field tells which layout the caller was built with, so a mismatch is refused before
  // any other field is read.
  if (r == nullptr || r->lStructSize != sizeof(OPENFILENAMEW)) {
    t_extendedError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  const std::u16string title = r->lpstrTitle != nullptr && *r->lpstrTitle != 0 ? r->lpstrTitle : save ? u"Save As" : u"Open";
  HWND dialog = NewDialog(r->hwndOwner, title, 420, 220);
  if (dialog == nullptr) {
    t_extendedError = CDERR_INITIALIZATION;
    return FALSE;
  }
  Child(dialog, u"Static", u"File &name:", 0, 10, 10, 80, 20, -1);
  std::u16string initial;
  if (r->lpstrFile != nullptr && r->nMaxFile > 0) {
    const char16_t* p = r->lpstrFile;
    // The scan is bounded by nMaxFile, so a buffer without a terminator is not read past its end.
    size_t n = 0;
    while (n < r->nMaxFile && p[n] != 0) ++n;
    initial.assign(p, n);
  }
  Child(dialog, u"Edit", initial, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 100, 10, 300, 20, kFileEdit);
  // The filter's pairs: name, NUL, pattern, NUL, ..., NUL.
  int index = 0;
  // An empty name marks the end of the list. For "Text\0*.txt\0\0" the pointer moves 5, then 6
  // characters, and lands on the final NUL after one row. Rows are labels 20 units apart, starting
  // at y 40.
  for (const char16_t* p = r->lpstrFilter; p != nullptr && *p != 0 && index < 256; ++index) {
    const std::u16string name = p;
    p += name.size() + 1;
    const std::u16string pattern = p;
    p += pattern.size() + 1;
    Child(dialog, u"Static", name + u"\t" + pattern, 0, 10, 40 + 20 * index, 380, 18, kFilterItems + index);
    if (*p == 0 && pattern.empty()) break;
  }
  Buttons(dialog, 150);
  // The accept function needs to know whether this is a save, which the caller's record does not
  // say, so both travel together.
  FileRequest request{r, save};
  return RunModal(dialog, r->hwndOwner, &AcceptFile, &request) ? TRUE : FALSE;
}

// ---- Font dialog ----

bool AcceptFont(HWND dialog, void* context) {
  auto* r = static_cast<LPCHOOSEFONTW>(context);
  const std::u16string face = TextOf(dialog, kFaceEdit), size = TextOf(dialog, kSizeEdit);
  int points = 0;
  for (char16_t c : size) {
    // Tested before each multiplication: points is at most 10000 there, so the result stays below
    // 100010 and further digits are refused before the int could overflow.
    if (c < u'0' || c > u'9' || points > 10000) return false;
    points = points * 10 + (c - u'0');
  }
  // A face of exactly LF_FACESIZE characters is refused too, since the terminator needs a place.
  // An empty size field leaves points at 0 and is caught here.
  if (face.empty() || face.size() >= LF_FACESIZE || points <= 0) return false;
  LOGFONTW& f = *r->lpLogFont;
  // Clears the whole record first, which also supplies the terminator for the face name copied
  // next.
  f = LOGFONTW{};
  face.copy(f.lfFaceName, face.size());
  // Converts points to pixels at 96 per inch, and adding 36, half of 72, rounds to the nearest. 12
  // points give 1188 / 72 = 16, stored as -16, because a negative height means character height
  // and not cell height.
  f.lfHeight = -((points * 96 + 36) / 72);
  f.lfWeight = Checked(dialog, kBold) ? FW_BOLD : FW_NORMAL;
  f.lfItalic = Checked(dialog, kItalic) ? 1 : 0;
  f.lfUnderline = Checked(dialog, kUnderline) ? 1 : 0;
  f.lfStrikeOut = Checked(dialog, kStrikeout) ? 1 : 0;
  f.lfCharSet = DEFAULT_CHARSET;
  // The point size is reported in tenths, so 12 points become 120.
  r->iPointSize = points * 10;
  return true;
}

// ---- Colour dialog ----

bool AcceptColor(HWND dialog, void* context) {
  auto* r = static_cast<LPCHOOSECOLORW>(context);
  int parts[3];
  const int ids[3] = {kRed, kGreen, kBlue};
  for (int i = 0; i < 3; ++i) {
    const std::u16string text = TextOf(dialog, ids[i]);
    int value = 0;
    if (text.empty()) return false;
    for (char16_t c : text) {
      if (c < u'0' || c > u'9') return false;
      value = value * 10 + (c - u'0');
      // Checked after every digit, so value never goes above 2559 however long the text is.
      // Leading zeros are accepted: 007 is 7.
      if (value > 255) return false;
    }
    parts[i] = value;
  }
  r->rgbResult = RGB(parts[0], parts[1], parts[2]);
  return true;
}

std::u16string Number(unsigned value) {
  std::u16string out;
  // The loop body runs at least once, so zero gives "0" and not an empty string. Digits come out
  // lowest first and are put at the front: 255 grows as 5, 55, 255.
  do {
    out.insert(out.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return out;
}

// ---- Find and replace ----

struct Modeless {
  LPFINDREPLACEW record;
  bool replace;
};

// Registered once and then kept. Registering the same string gives the same number everywhere in
// the session, so the owner can recognise the message by registering it too.
UINT FindMessage() {
  static const UINT message = RegisterWindowMessageW(FINDMSGSTRINGW);
  return message;
}
UINT HelpMessageNumber() {
  static const UINT message = RegisterWindowMessageW(HELPMSGSTRINGW);
  return message;
}

// size includes the terminator, so longer text is cut to fit: with size 4, "hello" is stored as
// "hel".
void Take(HWND dialog, int id, LPWSTR buffer, WORD size) {
  if (buffer == nullptr || size == 0) return;
  const std::u16string text = TextOf(dialog, id);
  const size_t n = std::min<size_t>(text.size(), size - 1u);
  text.copy(buffer, n);
  buffer[n] = 0;
}

// Turns clicks and closing into a single command, then into one request flag. The record is
// brought up to date before the owner is told, because the owner reads its answers from there.
INT_PTR CALLBACK FindProc(HWND dialog, UINT message, WPARAM p1, LPARAM) {
  auto* m = reinterpret_cast<Modeless*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (m == nullptr) return FALSE;
  if (message == WM_NCDESTROY) {
    // The slot is emptied before the state is freed, so a message that still arrives finds null
    // and is ignored.
    SetWindowLongPtrW(dialog, DWLP_USER, 0);
    delete m;
    return FALSE;
  }
  int command = 0;
  // Closing the window is handled as Cancel, so the owner is told that the dialog ends in both
  // cases.
  if (message == WM_CLOSE) command = IDCANCEL;
  else if (message == WM_COMMAND && HIWORD(p1) == BN_CLICKED) command = LOWORD(p1);
  if (command == 0) return FALSE;
  FINDREPLACEW& r = *m->record;
  HWND owner = r.hwndOwner;
  if (command == kHelp) {
    if (owner != nullptr) SendMessageW(owner, HelpMessageNumber(), reinterpret_cast<WPARAM>(dialog), reinterpret_cast<LPARAM>(&r));
    return TRUE;
  }
  DWORD request = 0;
  switch (command) {
    case IDOK: request = FR_FINDNEXT; break;
    // In a plain find dialog these two ids give no request and are left unhandled below.
    case kReplace: request = m->replace ? FR_REPLACE : 0; break;
    case kReplaceAll: request = m->replace ? FR_REPLACEALL : 0; break;
    case IDCANCEL: request = FR_DIALOGTERM; break;
    default: return FALSE;
  }
  if (request == 0) return FALSE;
  Take(dialog, kFileEdit, r.lpstrFindWhat, r.wFindWhatLen);
  if (m->replace) Take(dialog, kReplaceEdit, r.lpstrReplaceWith, r.wReplaceWithLen);
  // Drops the old choices and the previous request but keeps the caller's other flags, such as
  // FR_SHOWHELP. Without this a Replace would still carry the FR_FINDNEXT of the click before it.
  DWORD flags = r.Flags & ~(FR_DOWN | FR_WHOLEWORD | FR_MATCHCASE | FR_FINDNEXT | FR_REPLACE | FR_REPLACEALL | FR_DIALOGTERM);
  // The replace dialog has no direction buttons and always searches down.
  if (m->replace || !Checked(dialog, kUp)) flags |= FR_DOWN;
  if (Checked(dialog, kWholeWord)) flags |= FR_WHOLEWORD;
  if (Checked(dialog, kMatchCase)) flags |= FR_MATCHCASE;
  r.Flags = flags | request;
  if (owner != nullptr) SendMessageW(owner, FindMessage(), 0, reinterpret_cast<LPARAM>(&r));
  // Comes last: destroying the window makes WM_NCDESTROY free the state, so m must not be used
  // after this line. The owner has already handled the message, because SendMessageW waits for it.
  if (request == FR_DIALOGTERM) DestroyWindow(dialog);
  return TRUE;
}

HWND FindDialog(LPFINDREPLACEW r, bool replace) {
  // A live owner is required because its messages are the only way results get back. The text
  // buffers must exist as well, since FindProc writes into them later.
  if (r == nullptr || r->lStructSize != sizeof(FINDREPLACEW) || r->lpstrFindWhat == nullptr || r->wFindWhatLen == 0 ||
      (replace && (r->lpstrReplaceWith == nullptr || r->wReplaceWithLen == 0)) || r->hwndOwner == nullptr ||
      !IsWindow(r->hwndOwner)) {
    t_extendedError = CDERR_INITIALIZATION;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Both numbers are registered up front, before the dialog can send either message.
  FindMessage();
  HelpMessageNumber();
  HWND dialog = NewDialog(r->hwndOwner, replace ? u"Replace" : u"Find", 420, 200);
  if (dialog == nullptr) return nullptr;
  auto* m = new Modeless{r, replace};
  // As in RunModal, the state goes in before the procedure that reads it.
  SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(m));
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&FindProc));
  Child(dialog, u"Static", u"Fi&nd what:", 0, 10, 10, 80, 20, -1);
  // Searches for the terminator only within the stated length, so a completely filled buffer is
  // read to its end and no further.
  std::u16string what(r->lpstrFindWhat, std::find(r->lpstrFindWhat, r->lpstrFindWhat + r->wFindWhatLen, u'\0'));
  Child(dialog, u"Edit", what, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 100, 10, 200, 20, kFileEdit);
  if (replace) {
    Child(dialog, u"Static", u"Re&place with:", 0, 10, 40, 80, 20, -1);
    std::u16string with(r->lpstrReplaceWith, std::find(r->lpstrReplaceWith, r->lpstrReplaceWith + r->wReplaceWithLen, u'\0'));
    Child(dialog, u"Edit", with, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 100, 40, 200, 20, kReplaceEdit);
  }
  HWND whole = Child(dialog, u"Button", u"Match &whole word only", WS_TABSTOP | BS_AUTOCHECKBOX, 10, 70, 180, 20, kWholeWord);
  HWND match = Child(dialog, u"Button", u"Match &case", WS_TABSTOP | BS_AUTOCHECKBOX, 10, 95, 180, 20, kMatchCase);
  SendMessageW(whole, BM_SETCHECK, (r->Flags & FR_WHOLEWORD) ? BST_CHECKED : 0, 0);
  SendMessageW(match, BM_SETCHECK, (r->Flags & FR_MATCHCASE) ? BST_CHECKED : 0, 0);
  if (!replace) {
    // WS_GROUP starts the radio group here and Down joins it, so checking one clears the other.
    HWND up = Child(dialog, u"Button", u"&Up", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 200, 70, 60, 20, kUp);
    HWND down = Child(dialog, u"Button", u"&Down", BS_AUTORADIOBUTTON, 270, 70, 60, 20, kDown);
    // One of the two is checked from the start. Without FR_DOWN in the caller's flags that is Up.
    SendMessageW((r->Flags & FR_DOWN) ? down : up, BM_SETCHECK, BST_CHECKED, 0);
  }
  Child(dialog, u"Button", u"&Find Next", WS_TABSTOP | BS_DEFPUSHBUTTON, 320, 10, 90, 24, IDOK);
  if (replace) {
    Child(dialog, u"Button", u"&Replace", WS_TABSTOP | BS_PUSHBUTTON, 320, 40, 90, 24, kReplace);
    Child(dialog, u"Button", u"Replace &All", WS_TABSTOP | BS_PUSHBUTTON, 320, 70, 90, 24, kReplaceAll);
  }
  Child(dialog, u"Button", u"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 320, 100, 90, 24, IDCANCEL);
  if (r->Flags & FR_SHOWHELP) Child(dialog, u"Button", u"&Help", WS_TABSTOP | BS_PUSHBUTTON, 320, 130, 90, 24, kHelp);
  SendMessageW(dialog, DM_SETDEFID, IDOK, 0);
  ShowWindow(dialog, SW_SHOW);
  // Returns while the dialog is still open; from here on it works through FindProc, driven by the
  // caller's message loop.
  return dialog;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

BOOL WINAPI GetOpenFileNameW(LPOPENFILENAMEW record) { return FileDialog(record, false); }
BOOL WINAPI GetSaveFileNameW(LPOPENFILENAMEW record) { return FileDialog(record, true); }

BOOL WINAPI ChooseFontW(LPCHOOSEFONTW r) {
  if (r == nullptr || r->lStructSize != sizeof(CHOOSEFONTW) || r->lpLogFont == nullptr) {
    t_extendedError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  HWND dialog = NewDialog(r->hwndOwner, u"Font", 360, 220);
  if (dialog == nullptr) return FALSE;
  // Without this flag the font's contents are not used: both fields start empty and the boxes
  // unchecked, and AcceptFont refuses OK until a face and a size are typed.
  const bool init = (r->Flags & CF_INITTOLOGFONTSTRUCT) != 0;
  const LOGFONTW& f = *r->lpLogFont;
  // The sign only chooses between cell height and character height, so the size shown is taken
  // from the absolute value.
  const int height = f.lfHeight < 0 ? -f.lfHeight : f.lfHeight;
  Child(dialog, u"Static", u"&Font:", 0, 10, 10, 60, 20, -1);
  Child(dialog, u"Edit", init ? std::u16string(f.lfFaceName) : std::u16string(), WS_TABSTOP | WS_BORDER, 80, 10, 200, 20,
        kFaceEdit);
  Child(dialog, u"Static", u"&Size:", 0, 10, 40, 60, 20, -1);
  // The reverse of the conversion in AcceptFont, rounded with half of 96. A height of 16 gives
  // 1200 / 96 = 12, so 12 points survive a round trip. A height of 0 has no definite size and
  // leaves the field empty.
  Child(dialog, u"Edit", init && height > 0 ? Number(static_cast<unsigned>((height * 72 + 48) / 96)) : std::u16string(),
        WS_TABSTOP | WS_BORDER, 80, 40, 60, 20, kSizeEdit);
  const struct {
    const char16_t* title;
    int id;
    bool on;
  } checks[] = {{u"Stri&keout", kStrikeout, init && f.lfStrikeOut != 0},
                {u"&Underline", kUnderline, init && f.lfUnderline != 0},
                {u"&Bold", kBold, init && f.lfWeight > 550},
                {u"&Italic", kItalic, init && f.lfItalic != 0}};
  int y = 70;
  for (const auto& c : checks) {
    HWND box = Child(dialog, u"Button", c.title, WS_TABSTOP | BS_AUTOCHECKBOX, 10, y, 120, 20, c.id);
    SendMessageW(box, BM_SETCHECK, c.on ? BST_CHECKED : 0, 0);
    y += 22;
  }
  // The four boxes move y from 70 to 158, which puts the buttons at 164. A new box moves them down
  // by itself, but the dialog height is fixed.
  Buttons(dialog, y + 6);
  return RunModal(dialog, r->hwndOwner, &AcceptFont, r) ? TRUE : FALSE;
}

BOOL WINAPI ChooseColorW(LPCHOOSECOLORW r) {
  if (r == nullptr || r->lStructSize != sizeof(CHOOSECOLORW) || r->lpCustColors == nullptr) {
    t_extendedError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  HWND dialog = NewDialog(r->hwndOwner, u"Color", 300, 180);
  if (dialog == nullptr) return FALSE;
  // Without CC_RGBINIT the fields start at black, whatever rgbResult holds.
  const COLORREF start = (r->Flags & CC_RGBINIT) ? r->rgbResult : 0;
  const struct {
    const char16_t* title;
    int id;
    BYTE value;
  } parts[] = {{u"&Red:", kRed, GetRValue(start)}, {u"&Green:", kGreen, GetGValue(start)}, {u"Bl&ue:", kBlue, GetBValue(start)}};
  int y = 10;
  for (const auto& p : parts) {
    Child(dialog, u"Static", p.title, 0, 10, y, 60, 20, -1);
    Child(dialog, u"Edit", Number(p.value), WS_TABSTOP | WS_BORDER, 80, y, 60, 20, p.id);
    y += 28;
  }
  Buttons(dialog, y + 6);
  return RunModal(dialog, r->hwndOwner, &AcceptColor, r) ? TRUE : FALSE;
}

HWND WINAPI FindTextW(LPFINDREPLACEW record) { return FindDialog(record, false); }
HWND WINAPI ReplaceTextW(LPFINDREPLACEW record) { return FindDialog(record, true); }

// Reading does not clear the code. It stays until the next modal dialog starts on this thread or
// another failure replaces it.
DWORD WINAPI CommDlgExtendedError() { return t_extendedError; }

}  // extern "C"
