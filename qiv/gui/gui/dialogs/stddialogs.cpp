// The standard dialogs over the common dialogs of the platform, and the tables of open find and
// replace dialogs through which the owner's dispatcher reaches their boxes.
#include "qiv/gui/gui/dialogs/stddialogs.h"

#include <new>
#include <string>

#include "plat/commdlg.h"
#include "plat/gdi.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/gui/dialogs/findreplace_internal.h"
#include "qiv/gui/gui/graphics/drawtools.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/window.h"
#include "qiv/gui/gui/window/wintable.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Color;
using QivGuiBase::WideStr;

namespace QivGuiGui {

namespace {

// Counted without the terminator, so the buffer in FileBox::Show has one character more.
constexpr size_t kFileChars = 260;
// Counted with the terminator: a pattern or replacement handed to a dialog has at most 255
// characters.
constexpr unsigned kFindChars = 256;

std::u16string Wide(const AnsiStr& text) {
  const WideStr wide(text);
  return std::u16string(wide.GetStr(), wide.GetLen());
}

// The wait pointer while a dialog opens; the previous pointer again when it returns.
class WaitPointer {
 public:
  // SetCursor returns the pointer it replaces, which is how the one to restore is obtained.
  WaitPointer() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  ~WaitPointer() { SetCursor(previous_); }
  WaitPointer(const WaitPointer&) = delete;
  WaitPointer& operator=(const WaitPointer&) = delete;

 private:
  HCURSOR previous_;
};

// True for "\dir", "/dir" and "C:\dir"; false for "C:name", which depends on the drive's current
// directory, and for an empty path. Each character is looked at only after the one before it has
// matched, so the reads stop at the terminator.
bool IsAbsolute(const AnsiStr& path) {
  const char* p = path.GetStr();
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (separator(p[0])) return true;
  const bool letter = (p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z');
  if (!letter) return false;
  return separator(p[1]) || (p[1] == ':' && separator(p[2]));
}

// The next slice of a tab-separated list; false at its end.
bool NextSlice(const std::string& list, size_t& at, std::string& slice) {
  // A position equal to the size still yields one last, empty slice: "a" followed by a tab gives
  // "a" and then "". Only size + 1, set below after the last slice, means the end.
  if (at > list.size()) return false;
  const size_t end = list.find('\t', at);
  slice = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? list.size() + 1 : end + 1;
  return true;
}

// Maps the dialog handle to its FindBoxImp. The replace boxes have a table of their own because
// the values come back as void* and the table alone tells which type to cast to.
HandleTable& FindTable() {
  static HandleTable table(InstanceClass::FindBoxImp);
  return table;
}
HandleTable& ReplaceTable() {
  static HandleTable table(InstanceClass::ReplaceBoxImp);
  return table;
}

}  // namespace

// ---- File box ----

struct FileBoxImp {
  // 2 shows the save dialog, any other value the open dialog; 1 also demands that the file exists.
  int kind = 0;
  AnsiStr caption;
  AnsiStr directory;
  AnsiStr extension;
  AnsiStr patterns;
  AnsiStr names;
  // Both input and output: the name offered when the dialog opens, then the chosen path, or empty
  // after a cancel.
  AnsiStr file;
  StdReply reply = StdReply::Cancel;
};

FileBox::FileBox() : FileBox(0) {}
FileBox::FileBox(const AnsiStr& caption) : FileBox(0, caption) {}
// When the allocation fails imp_ stays null. The methods test for that, so such a box ignores what
// is set and answers empty values and Cancel.
FileBox::FileBox(int kind) : imp_(new (std::nothrow) FileBoxImp) {
  if (imp_ != nullptr) imp_->kind = kind;
}
FileBox::FileBox(int kind, const AnsiStr& caption) : FileBox(kind) {
  if (imp_ != nullptr) imp_->caption = caption;
}
FileBox::FileBox(const FileBox& other) : imp_(new (std::nothrow) FileBoxImp) {
  if (imp_ != nullptr && other.imp_ != nullptr) {
    *imp_ = *other.imp_;
    // The extension is not carried over: a copy starts without one, and an assignment below keeps
    // the one the target already had.
    imp_->extension = AnsiStr();
  }
}
FileBox& FileBox::operator=(const FileBox& other) {
  if (this != &other && imp_ != nullptr && other.imp_ != nullptr) {
    const AnsiStr extension = imp_->extension;
    *imp_ = *other.imp_;
    imp_->extension = extension;
  }
  return *this;
}
FileBox::~FileBox() { delete imp_; }

AnsiStr FileBox::GetCaption() const { return imp_ != nullptr ? imp_->caption : AnsiStr(); }
void FileBox::SetCaption(const AnsiStr& caption) {
  if (imp_ != nullptr) imp_->caption = caption;
}
void FileBox::SetDirectory(const AnsiStr& directory) {
  if (imp_ != nullptr) imp_->directory = directory;
}
void FileBox::SetExtension(const AnsiStr& extension) {
  if (imp_ != nullptr) imp_->extension = extension;
}
void FileBox::SetFilter(const AnsiStr& patterns, const AnsiStr& names) {
  if (imp_ == nullptr) return;
  imp_->patterns = patterns;
  imp_->names = names;
}
void FileBox::SetFile(const AnsiStr& file) {
  if (imp_ != nullptr) imp_->file = file;
}
void FileBox::SetFile() {
  if (imp_ != nullptr) imp_->file = AnsiStr();
}
// With clean set the text is treated as a bare name, not a path, since separators and colons are
// replaced too: the loop turns "C:\a?.txt" into "C--a-.txt". Control characters become '$'.
void FileBox::SetFile(const AnsiStr& file, bool clean) {
  if (imp_ == nullptr) return;
  if (!clean) {
    imp_->file = file;
    return;
  }
  std::string text = QivGuiBase::CleanStr(file).GetStr();
  for (char& c : text) {
    // char may be signed; the conversion keeps bytes from 0x80 up out of both tests, so they stay
    // as they are.
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 1 && b <= 31) c = '$';
    else if (b < 0x80 && std::string("?*<>|\":/\\").find(c) != std::string::npos) c = '-';
  }
  imp_->file = AnsiStr(text.c_str());
}
AnsiStr FileBox::GetFile() const { return imp_ != nullptr ? imp_->file : AnsiStr(); }
StdReply FileBox::GetReply() const { return imp_ != nullptr ? imp_->reply : StdReply::Cancel; }

StdReply FileBox::Show() {
  if (imp_ == nullptr) return StdReply::Cancel;
  FileBoxImp& s = *imp_;
  WaitPointer wait;
  // The documents directory is used only if no directory was set and the file does not bring its
  // own. It is stored in the box, so later calls of Show start from it too.
  if (!s.directory.IsValid() && !IsAbsolute(s.file))
    s.directory = QivGuiBase::Directory(QivGuiBase::DirectoryDocuments).GetName();
  // Zero-filled and one longer than the longest start text, so it is terminated even after the cut
  // to 260 characters below.
  std::u16string buffer(kFileChars + 1, u'\0');
  // A given file wins; otherwise an extension such as "txt" is offered as "*.txt", and without
  // either the field starts empty.
  std::u16string start = s.file.IsValid() ? Wide(s.file) : s.extension.IsValid() ? u"*." + Wide(s.extension) : u"";
  if (start.size() > kFileChars) start.resize(kFileChars);
  start.copy(buffer.data(), start.size());
  std::u16string filter;
  if (s.patterns.IsValid() && s.names.IsValid()) {
    const std::string patterns = s.patterns.GetStr(), names = s.names.GetStr();
    size_t atPattern = 0, atName = 0;
    std::string pattern, name;
    // Builds the platform's list of name and pattern pairs, each part ended by a null character.
    // Names "Text", "All" with patterns "*.txt", "*.*" give Text\0*.txt\0All\0*.*\0. The loop ends
    // with the shorter list, so a name without a pattern is dropped.
    while (NextSlice(names, atName, name) && NextSlice(patterns, atPattern, pattern)) {
      filter += Wide(AnsiStr(name.c_str())) + u'\0' + Wide(AnsiStr(pattern.c_str())) + u'\0';
    }
  }
  // The additional null character marks the end of the whole list.
  filter += u'\0';
  // The record takes only pointers, so these strings must live until the dialog has returned.
  const std::u16string directory = Wide(s.directory), title = Wide(s.caption), extension = Wide(s.extension);
  OPENFILENAMEW record{};
  record.lStructSize = sizeof record;
  record.hwndOwner = GetActiveWindow();
  record.lpstrFilter = filter.c_str();
  record.lpstrFile = buffer.data();
  record.nMaxFile = static_cast<DWORD>(kFileChars + 1);
  // Empty texts leave the pointers null, which lets the dialog use its own start directory and
  // title and append no extension.
  if (!directory.empty()) record.lpstrInitialDir = directory.c_str();
  if (!title.empty()) record.lpstrTitle = title.c_str();
  if (!extension.empty()) record.lpstrDefExt = extension.c_str();
  record.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_EXPLORER | OFN_LONGNAMES;
  BOOL done;
  if (s.kind == 2) {
    record.Flags |= OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    done = GetSaveFileNameW(&record);
  } else {
    // Kind 0 goes without these checks, so the user may enter the name of a file that does not
    // exist yet.
    if (s.kind == 1) record.Flags |= OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    done = GetOpenFileNameW(&record);
  }
  // Every failure of the dialog counts as Cancel, not only the user's button. The file is then
  // emptied, so a name set earlier has to be set again before the next Show.
  s.reply = done ? StdReply::Ok : StdReply::Cancel;
  s.file = done ? AnsiStr(buffer.c_str()) : AnsiStr();
  return s.reply;
}

FileOpenBox::FileOpenBox() : FileBox(1) {}
FileOpenBox::FileOpenBox(const AnsiStr& caption) : FileBox(1, caption) {}
FileSaveBox::FileSaveBox() : FileBox(2) {}
FileSaveBox::FileSaveBox(const AnsiStr& caption) : FileBox(2, caption) {}

// ---- Font box ----

struct FontBoxImp {
  AnsiStr caption;
  // The font preselected in the dialog and, after Ok, the chosen one.
  Font font;
  StdReply reply = StdReply::Cancel;
};

FontBox::FontBox() : imp_(new (std::nothrow) FontBoxImp) {}
FontBox::FontBox(const AnsiStr& caption) : FontBox() {
  if (imp_ != nullptr) imp_->caption = caption;
}
FontBox::FontBox(const FontBox& other) : imp_(new (std::nothrow) FontBoxImp) {
  if (imp_ != nullptr && other.imp_ != nullptr) *imp_ = *other.imp_;
}
FontBox& FontBox::operator=(const FontBox& other) {
  if (this != &other && imp_ != nullptr && other.imp_ != nullptr) *imp_ = *other.imp_;
  return *this;
}
FontBox::~FontBox() { delete imp_; }
AnsiStr FontBox::GetCaption() const { return imp_ != nullptr ? imp_->caption : AnsiStr(); }
void FontBox::SetCaption(const AnsiStr& caption) {
  if (imp_ != nullptr) imp_->caption = caption;
}
// Returns a reference, so a box without storage needs an object that lives on: the static empty
// font. Otherwise the reference is to the box's own font, which Show and SetFont change.
const Font& FontBox::GetFont() const {
  static const Font none;
  return imp_ != nullptr ? imp_->font : none;
}
void FontBox::SetFont(const Font& font) {
  if (imp_ != nullptr) imp_->font = font;
}
StdReply FontBox::GetReply() const { return imp_ != nullptr ? imp_->reply : StdReply::Cancel; }

StdReply FontBox::Show() {
  if (imp_ == nullptr) return StdReply::Cancel;
  WaitPointer wait;
  LOGFONTW chosen{};
  // The attributes of the current font become the preselection, which CF_INITTOLOGFONTSTRUCT makes
  // the dialog read. The same structure receives the choice. Without a handle it stays zeroed.
  if (HFONT handle = imp_->font.GetHandle()) GetObjectW(handle, sizeof chosen, &chosen);
  CHOOSEFONTW record{};
  record.lStructSize = sizeof record;
  record.hwndOwner = GetActiveWindow();
  record.lpLogFont = &chosen;
  record.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_SCRIPTSONLY | CF_NOVECTORFONTS;
  record.nFontType = SCREEN_FONTTYPE;
  if (!ChooseFontW(&record)) {
    // A cancel drops the font set before; the caller must keep its own copy to fall back on.
    imp_->font = Font();
    imp_->reply = StdReply::Cancel;
    return imp_->reply;
  }
  StdFamily family = StdFamilyAny;
  // The character set is asked first because a symbol font may also carry one of the family bits.
  // Families other than the three below stay StdFamilyAny.
  if (chosen.lfCharSet == SYMBOL_CHARSET) family = StdFamilySymbol;
  else if ((chosen.lfPitchAndFamily & 0xF0) == FF_ROMAN) family = StdFamilyRoman;
  else if ((chosen.lfPitchAndFamily & 0xF0) == FF_SWISS) family = StdFamilySwiss;
  else if ((chosen.lfPitchAndFamily & 0xF0) == FF_MODERN) family = StdFamilyModern;
  // Three steps out of the platform's 1 to 1000 scale: 700 is bold, 400 normal, 300 light; the
  // limits 350 and 550 themselves are normal.
  const StdWeight weight = chosen.lfWeight > 550 ? StdWeightBold : chosen.lfWeight < 350 ? StdWeightLight : StdWeightNormal;
  unsigned effect = 0;
  if (chosen.lfItalic) effect |= kFontItalic;
  if (chosen.lfUnderline) effect |= kFontUnderline;
  if (chosen.lfStrikeOut) effect |= kFontStrikeOut;
  // The low two bits hold the pitch and the high four the family: 0x31 is FF_MODERN with
  // FIXED_PITCH.
  const StdPitch pitch = (chosen.lfPitchAndFamily & 0x03) == FIXED_PITCH      ? StdPitchFixed
                         : (chosen.lfPitchAndFamily & 0x03) == VARIABLE_PITCH ? StdPitchVariable
                                                                              : StdPitchDefault;
  // The height keeps the sign it has in LOGFONTW, where a negative value means character height
  // instead of cell height.
  imp_->font = Font(AnsiStr(chosen.lfFaceName), family, QivGuiBase::Dimension(chosen.lfWidth, chosen.lfHeight), weight,
                    effect, pitch);
  imp_->reply = StdReply::Ok;
  return imp_->reply;
}

// ---- Colour box ----

struct ColorBoxImp {
  AnsiStr caption;
  Color color;
  StdReply reply = StdReply::Cancel;
};

ColorBox::ColorBox() : imp_(new (std::nothrow) ColorBoxImp) {}
ColorBox::ColorBox(const AnsiStr& caption) : ColorBox() {
  if (imp_ != nullptr) imp_->caption = caption;
}
ColorBox::ColorBox(const ColorBox& other) : imp_(new (std::nothrow) ColorBoxImp) {
  if (imp_ != nullptr && other.imp_ != nullptr) *imp_ = *other.imp_;
}
ColorBox& ColorBox::operator=(const ColorBox& other) {
  if (this != &other && imp_ != nullptr && other.imp_ != nullptr) *imp_ = *other.imp_;
  return *this;
}
ColorBox::~ColorBox() { delete imp_; }
AnsiStr ColorBox::GetCaption() const { return imp_ != nullptr ? imp_->caption : AnsiStr(); }
void ColorBox::SetCaption(const AnsiStr& caption) {
  if (imp_ != nullptr) imp_->caption = caption;
}
Color ColorBox::GetColor() const { return imp_ != nullptr ? imp_->color : Color(); }
void ColorBox::SetColor(const Color& color) {
  if (imp_ != nullptr) imp_->color = color;
}
StdReply ColorBox::GetReply() const { return imp_ != nullptr ? imp_->reply : StdReply::Cancel; }

StdReply ColorBox::Show() {
  if (imp_ == nullptr) return StdReply::Cancel;
  WaitPointer wait;
  // The dialog's 16 custom colours are kept in the registry for the application, so all colour
  // boxes share them and they outlast the process.
  const QivGuiBase::Registry key(QivGuiBase::RegistryApplication, AnsiStr("Colors"));
  COLORREF custom[16];
  unsigned stored = 0;
  // Only a value of exactly 16 * 4 = 64 bytes is accepted; if it is missing or has another size,
  // all 16 fields start white.
  if (key.Read(AnsiStr(), AnsiStr("Data"), custom, sizeof custom, stored, nullptr) == nullptr || stored != sizeof custom)
    for (COLORREF& c : custom) c = 0x00FFFFFF;
  CHOOSECOLORW record{};
  record.lStructSize = sizeof record;
  record.hwndOwner = GetActiveWindow();
  // The start colour, which the dialog takes over because of CC_RGBINIT; the same field returns
  // the choice.
  record.rgbResult = RGB(imp_->color.red, imp_->color.green, imp_->color.blue);
  record.lpCustColors = custom;
  record.Flags = CC_RGBINIT;
  if (!ChooseColorW(&record)) {
    // A cancel sets the colour to black, whatever it was before, and leaves the stored custom
    // colours untouched.
    imp_->color = Color(0, 0, 0);
    imp_->reply = StdReply::Cancel;
    return imp_->reply;
  }
  imp_->color = Color(GetRValue(record.rgbResult), GetGValue(record.rgbResult), GetBValue(record.rgbResult));
  key.Write(AnsiStr(), AnsiStr("Data"), custom, sizeof custom);
  imp_->reply = StdReply::Ok;
  return imp_->reply;
}

// ---- Find and replace boxes ----

struct FindBoxImp {
  // Null while no dialog is open; also the key of the entry in FindTable.
  HWND dialog = nullptr;
  HWND owner = nullptr;
  // The dialog is modeless and goes on using this record and the text buffer after Show has
  // returned, so both live here and not on the stack.
  FINDREPLACEW record{};
  // The way back from a table entry to the object whose operations are called.
  FindBox* box = nullptr;
  AnsiStr pattern;
  char16_t find[kFindChars] = {};
  // Read when a dialog is prepared, so a change does not reach one that is already open.
  bool help = false;
};

// The members shared with FindBoxImp have the same names, because the templates below work on
// either type.
struct ReplaceBoxImp {
  HWND dialog = nullptr;
  HWND owner = nullptr;
  FINDREPLACEW record{};
  ReplaceBox* box = nullptr;
  AnsiStr pattern;
  char16_t find[kFindChars] = {};
  bool help = false;
  AnsiStr replacement;
  char16_t replace[kFindChars] = {};
};

namespace {

// Cuts the text to 255 characters: of 300, the first 255 are copied and the terminator goes to
// index 255, the last place.
void Fill(char16_t* buffer, const AnsiStr& text) {
  std::u16string wide = Wide(text);
  if (wide.size() > kFindChars - 1) wide.resize(kFindChars - 1);
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = 0;
}

// The handle alone is not enough, as the window may be gone while the handle is still kept. A
// hidden dialog counts as not open.
template <class Imp>
bool OpenAndVisible(const Imp* imp) {
  return imp != nullptr && imp->dialog != nullptr && IsWindow(imp->dialog) && IsWindowVisible(imp->dialog);
}

// A second Show only raises the dialog that is already there; a pattern set in the meantime is not
// taken over.
template <class Imp>
bool BringForward(Imp* imp) {
  if (!OpenAndVisible(imp)) return false;
  if (GetForegroundWindow() != imp->dialog) SetForegroundWindow(imp->dialog);
  return true;
}

// Starts a fresh record for a new dialog. An entry left under an earlier dialog handle is removed
// first, so that a box is never in its table twice. The search starts downwards, ignoring case and
// matching parts of words.
template <class Imp>
void Prepare(Imp& s, HandleTable& table, Window* owner) {
  table.RemoveValue(&s);
  s.owner = owner != nullptr ? owner->GetHandle() : nullptr;
  s.record = FINDREPLACEW{};
  s.record.lStructSize = sizeof(FINDREPLACEW);
  s.record.hwndOwner = s.owner;
  s.record.Flags = FR_DOWN | (s.help ? FR_SHOWHELP : 0u);
  Fill(s.find, s.pattern);
  s.record.lpstrFindWhat = s.find;
  s.record.wFindWhatLen = static_cast<WORD>(kFindChars);
}

// The entry goes before the window is destroyed, so messages sent during the destruction no longer
// find the box.
template <class Imp>
void Forget(Imp& s, HandleTable& table) {
  table.RemoveValue(&s);
  if (s.dialog != nullptr && IsWindow(s.dialog)) DestroyWindow(s.dialog);
  s.dialog = nullptr;
  s.owner = nullptr;
}

struct Flags {
  bool up, ignoreCase, anyPart;
};
// All three answers are the absence of a bit: with FR_DOWN alone, up is false while ignoreCase and
// anyPart are true.
Flags FlagsOf(const FINDREPLACEW& r) {
  return Flags{(r.Flags & FR_DOWN) == 0, (r.Flags & FR_MATCHCASE) == 0, (r.Flags & FR_WHOLEWORD) == 0};
}

}  // namespace

FindBox::FindBox() : imp_(new (std::nothrow) FindBoxImp) {
  FindReplaceMessage();
  if (imp_ != nullptr) imp_->box = this;
}

FindBox::~FindBox() {
  if (imp_ == nullptr) return;
  // Must come before the delete, since an open dialog still points into the record and buffer of
  // imp_.
  Forget(*imp_, FindTable());
  delete imp_;
}

AnsiStr FindBox::GetPattern() const { return imp_ != nullptr ? imp_->pattern : AnsiStr(); }
void FindBox::SetPattern(const AnsiStr& pattern) {
  if (imp_ != nullptr) imp_->pattern = pattern;
}
void FindBox::EnableHelp(bool on) {
  if (imp_ != nullptr) imp_->help = on;
}
bool FindBox::IsHelpEnabled() const { return imp_ != nullptr && imp_->help; }
bool FindBox::IsVisible() const { return OpenAndVisible(imp_); }

// False means that the box has no storage or the dialog could not be created.
bool FindBox::Show(Window* owner) {
  if (imp_ == nullptr) return false;
  if (BringForward(imp_)) return true;
  Prepare(*imp_, FindTable(), owner);
  imp_->dialog = FindTextW(&imp_->record);
  // The handle is the key, so the entry can only be made now; until then DeliverFindReplace does
  // not see the box.
  if (imp_->dialog != nullptr) FindTable().Insert(imp_->dialog, imp_);
  return imp_->dialog != nullptr;
}

// These operations do nothing here; DeliverFindReplace and DeliverFindHelp call them through the
// box pointer.
void FindBox::FindNext(const AnsiStr&, bool, bool, bool) {}
void FindBox::Terminate(tagFINDREPLACEW&) {}
void FindBox::Help() {}

ReplaceBox::ReplaceBox() : imp_(new (std::nothrow) ReplaceBoxImp) {
  FindReplaceMessage();
  if (imp_ != nullptr) imp_->box = this;
}

ReplaceBox::~ReplaceBox() {
  if (imp_ == nullptr) return;
  Forget(*imp_, ReplaceTable());
  delete imp_;
}

AnsiStr ReplaceBox::GetPattern() const { return imp_ != nullptr ? imp_->pattern : AnsiStr(); }
void ReplaceBox::SetPattern(const AnsiStr& pattern) {
  if (imp_ != nullptr) imp_->pattern = pattern;
}
AnsiStr ReplaceBox::GetReplacement() const { return imp_ != nullptr ? imp_->replacement : AnsiStr(); }
void ReplaceBox::SetReplacement(const AnsiStr& replacement) {
  if (imp_ != nullptr) imp_->replacement = replacement;
}
void ReplaceBox::EnableHelp(bool on) {
  if (imp_ != nullptr) imp_->help = on;
}
bool ReplaceBox::IsHelpEnabled() const { return imp_ != nullptr && imp_->help; }
bool ReplaceBox::IsVisible() const { return OpenAndVisible(imp_); }

bool ReplaceBox::Show(Window* owner) {
  if (imp_ == nullptr) return false;
  if (BringForward(imp_)) return true;
  Prepare(*imp_, ReplaceTable(), owner);
  // Has to follow Prepare, which clears the whole record and would wipe the replacement pointer
  // and length again.
  Fill(imp_->replace, imp_->replacement);
  imp_->record.lpstrReplaceWith = imp_->replace;
  imp_->record.wReplaceWithLen = static_cast<WORD>(kFindChars);
  imp_->dialog = ReplaceTextW(&imp_->record);
  if (imp_->dialog != nullptr) ReplaceTable().Insert(imp_->dialog, imp_);
  return imp_->dialog != nullptr;
}

void ReplaceBox::FindNext(const AnsiStr&, bool, bool, bool) {}
void ReplaceBox::Replace(const AnsiStr&, const AnsiStr&, bool, bool, bool) {}
void ReplaceBox::ReplaceAll(const AnsiStr&, const AnsiStr&, bool, bool, bool) {}
void ReplaceBox::Terminate(tagFINDREPLACEW&) {}
void ReplaceBox::Help() {}

// The box is found by its owner, and the request is then read from the box's own record; the one
// passed in is only tested for null. An open find box is served first, and the owner's replace box
// is then not asked.
bool DeliverFindReplace(HWND owner, tagFINDREPLACEW* record) {
  if (record == nullptr) return false;
  // The callback answers true to go on, so the walk stops at the first open dialog of this owner
  // and returns its value.
  FindBoxImp* find = static_cast<FindBoxImp*>(FindTable().Walk([&](HWND, void* value) {
    auto* s = static_cast<FindBoxImp*>(value);
    return !(OpenAndVisible(s) && s->owner == owner);
  }));
  if (find != nullptr) {
    FINDREPLACEW& r = find->record;
    const Flags f = FlagsOf(r);
    // Tested first, as a closing dialog makes no further request. The entry is still in the table
    // while Terminate runs, and the record is used again afterwards, so that operation must not
    // destroy its box.
    if (r.Flags & FR_DIALOGTERM) {
      find->box->Terminate(r);
      FindTable().RemoveValue(find);
      // The closing dialog goes away by itself; with the handle cleared, a later Forget does not
      // try to destroy it and the next Show opens a new one.
      find->dialog = nullptr;
      find->owner = nullptr;
    } else if (r.Flags & FR_FINDNEXT) {
      find->box->FindNext(AnsiStr(r.lpstrFindWhat), f.up, f.ignoreCase, f.anyPart);
    }
    return true;
  }
  ReplaceBoxImp* replace = static_cast<ReplaceBoxImp*>(ReplaceTable().Walk([&](HWND, void* value) {
    auto* s = static_cast<ReplaceBoxImp*>(value);
    return !(OpenAndVisible(s) && s->owner == owner);
  }));
  if (replace == nullptr) return false;
  FINDREPLACEW& r = replace->record;
  const Flags f = FlagsOf(r);
  // Both texts are taken out of the buffers before an operation runs, so it works on copies and
  // not on what the dialog is editing.
  const AnsiStr text(r.lpstrFindWhat), with(r.lpstrReplaceWith);
  if (r.Flags & FR_DIALOGTERM) {
    replace->box->Terminate(r);
    ReplaceTable().RemoveValue(replace);
    replace->dialog = nullptr;
    replace->owner = nullptr;
  } else if (r.Flags & FR_FINDNEXT) {
    replace->box->FindNext(text, f.up, f.ignoreCase, f.anyPart);
  } else if (r.Flags & FR_REPLACE) {
    replace->box->Replace(text, with, f.up, f.ignoreCase, f.anyPart);
  } else if (r.Flags & FR_REPLACEALL) {
    replace->box->ReplaceAll(text, with, f.up, f.ignoreCase, f.anyPart);
  }
  // The request counts as taken even if none of the flags above was set.
  return true;
}

// Here the dialog is known, so the tables are asked by handle and not walked. A dialog of another
// owner is refused even if its box is open.
bool DeliverFindHelp(HWND owner, HWND dialog) {
  auto* find = static_cast<FindBoxImp*>(FindTable().Find(dialog));
  if (find != nullptr && OpenAndVisible(find) && find->owner == owner) {
    find->box->Help();
    return true;
  }
  auto* replace = static_cast<ReplaceBoxImp*>(ReplaceTable().Find(dialog));
  if (replace != nullptr && OpenAndVisible(replace) && replace->owner == owner) {
    replace->box->Help();
    return true;
  }
  return false;
}

}  // namespace QivGuiGui
