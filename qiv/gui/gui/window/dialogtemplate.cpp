// Dialogs made of a copy of their template resource: positions and sizes scaled by the registry's
// factors and the dialog font replaced by the registry's one. See dialogtemplate_internal.h.
#include "qiv/gui/gui/window/dialogtemplate_internal.h"

#include <cstring>
#include <string>

#include "plat/dialog.h"
#include "plat/nls.h"
#include "plat/resource.h"
#include "qiv/gui/base/registry/registry.h"

namespace QivGuiGui {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// DS_SETFONT: a point size and typeface follow the title. It is tested on the template's style and
// set again in the copy when a font is written.
constexpr DWORD kSetFont = 0x40;
// The longest typeface a font takes, without its terminator.
constexpr size_t kLongestFace = 31;

// A 16-bit number stored as a number or as its decimal text.
unsigned short ReadNumber(const Registry& key, const char* sub, const char* name, unsigned short def) {
  // A result equal to def may just mean that no number is stored, so the text form is tried next
  // with the same def.
  const unsigned short binary = key.Read(AnsiStr(sub), AnsiStr(name), def, true);
  if (binary != def) return binary;
  return key.Read(AnsiStr(sub), AnsiStr(name), def, false);
}

// A cursor over the template that copies fields out with memcpy, since they may lie at addresses
// unsuited to their type. A failed read leaves both the cursor and the output as they were.
class Reader {
 public:
  Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}
  bool Take(void* out, size_t count) {
    // Align can move the cursor past the end (from 10 to 12 in a template of 10 bytes), where
    // size_ - at_ would wrap to a huge number; the first test catches that.
    if (at_ > size_ || count > size_ - at_) return false;
    std::memcpy(out, data_ + at_, count);
    at_ += count;
    return true;
  }
  bool Word(WORD& value) { return Take(&value, 2); }
  bool Dword(DWORD& value) { return Take(&value, 4); }
  void Align() { at_ = (at_ + 3) & ~static_cast<size_t>(3); }

 private:
  const BYTE* data_;
  size_t size_;
  size_t at_ = 0;
};

// The counterpart for the copy. It never grows the vector, so the caller sizes it first, and a
// field that does not fit fails. Bytes skipped by Align keep the zeros the copy was filled with.
class Writer {
 public:
  explicit Writer(std::vector<BYTE>& out) : out_(out) {}
  bool Put(const void* data, size_t count) {
    if (at_ > out_.size() || count > out_.size() - at_) return false;
    std::memcpy(out_.data() + at_, data, count);
    at_ += count;
    return true;
  }
  bool Word(WORD value) { return Put(&value, 2); }
  bool Dword(DWORD value) { return Put(&value, 4); }
  void Align() { at_ = (at_ + 3) & ~static_cast<size_t>(3); }
  size_t At() const { return at_; }

 private:
  std::vector<BYTE>& out_;
  size_t at_ = 0;
};

// A zero-terminated wide text.
bool CopyText(Reader& in, Writer& out, std::u16string* text = nullptr) {
  for (;;) {
    WORD c = 0;
    if (!in.Word(c) || !out.Word(c)) return false;
    if (c == 0) return true;
    if (text != nullptr) text->push_back(static_cast<char16_t>(c));
  }
}

// 0xFFFF and an ordinal, or a text.
bool CopyName(Reader& in, Writer& out) {
  WORD first = 0;
  if (!in.Word(first) || !out.Word(first)) return false;
  if (first == 0) return true;
  if (first == 0xFFFF) {
    WORD ordinal = 0;
    return in.Word(ordinal) && out.Word(ordinal);
  }
  // The first character is already copied; what remains is the rest of the text and its
  // terminator.
  return CopyText(in, out);
}

// Reads without writing: the registry may replace the template's typeface, so the chosen one goes
// into the copy later.
bool ReadText(Reader& in, std::u16string& text) {
  for (;;) {
    WORD c = 0;
    if (!in.Word(c)) return false;
    if (c == 0) return true;
    text.push_back(static_cast<char16_t>(c));
  }
}

// Percent with halves rounded up: 3 at 150 gives (450 + 50) / 100 = 5, and 3 at 110 gives 380 /
// 100 = 3.
WORD Scale(short value, unsigned short factor) {
  return static_cast<WORD>((static_cast<unsigned>(static_cast<WORD>(value)) * factor + 50) / 100);
}

bool CopyBox(Reader& in, Writer& out, unsigned short scaleX, unsigned short scaleY) {
  short x = 0, y = 0, cx = 0, cy = 0;
  if (!in.Take(&x, 2) || !in.Take(&y, 2) || !in.Take(&cx, 2) || !in.Take(&cy, 2)) return false;
  return out.Word(Scale(x, scaleX)) && out.Word(Scale(y, scaleY)) && out.Word(Scale(cx, scaleX)) &&
         out.Word(Scale(cy, scaleY));
}

}  // namespace

bool CopyDialogTemplate(const BYTE* resource, size_t size, std::vector<BYTE>& copy) {
  // The slack is for a font block that is new or longer than the template's. Such a block takes at
  // most 70 bytes: 6 of numbers and 32 characters of 2 bytes. The vector keeps this full size, so
  // its size does not tell where the template ends.
  copy.assign(size + 4096, 0);
  if (resource == nullptr) return false;
  const Registry company(QivGuiBase::RegistryCompany);
  const Registry application(QivGuiBase::RegistryApplication);
  unsigned short scaleX = ReadNumber(company, "Dialogs", "ScaleX", 100);
  unsigned short scaleY = ReadNumber(company, "Dialogs", "ScaleY", 100);
  // The company's factor is passed as the default, so the program's value wins where both are set.
  scaleX = ReadNumber(application, "Dialogs", "ScaleX", scaleX);
  scaleY = ReadNumber(application, "Dialogs", "ScaleY", scaleY);

  Reader in(resource, size);
  Writer out(copy);
  WORD version = 0, signature = 0;
  {
    // A classic template has its style in these four bytes, so the look ahead uses a reader of its
    // own and leaves the main one at the start for either branch.
    Reader peek(resource, size);
    if (!peek.Word(version) || !peek.Word(signature)) return false;
  }
  const bool extended = version == 1 && signature == 0xFFFF;
  DWORD style = 0, exStyle = 0, helpId = 0;
  size_t styleAt = 0;
  if (extended) {
    if (!in.Word(version) || !in.Word(signature) || !in.Dword(helpId) || !in.Dword(exStyle) || !in.Dword(style))
      return false;
    if (!out.Word(version) || !out.Word(signature) || !out.Dword(helpId) || !out.Dword(exStyle)) return false;
    // The style goes out without the font bit; its offset is kept because the bit depends on the
    // typeface chosen further down.
    styleAt = out.At();
    if (!out.Dword(style & ~kSetFont)) return false;
  } else {
    if (!in.Dword(style) || !in.Dword(exStyle)) return false;
    styleAt = out.At();
    if (!out.Dword(style & ~kSetFont) || !out.Dword(exStyle)) return false;
  }
  WORD count = 0;
  if (!in.Word(count) || !out.Word(count) || !CopyBox(in, out, scaleX, scaleY)) return false;
  if (!CopyName(in, out) || !CopyName(in, out) || !CopyText(in, out)) return false;

  // Size and weight for a template without a font when the registry names a typeface. Italic and
  // character set are not looked up in the registry and come from the template where it has them.
  WORD pointSize = 8, weight = 400;
  BYTE italic = 0, charSet = 0;
  std::u16string face;
  if (style & kSetFont) {
    if (!in.Word(pointSize)) return false;
    if (extended && (!in.Word(weight) || !in.Take(&italic, 1) || !in.Take(&charSet, 1))) return false;
    if (!ReadText(in, face)) return false;
  }
  const AnsiStr companyFace = company.Read(AnsiStr("Fonts\\DialogFont"), AnsiStr(), AnsiStr(face.c_str()));
  const AnsiStr chosenFace = application.Read(AnsiStr("Fonts\\DialogFont"), AnsiStr(), companyFace);
  pointSize = ReadNumber(application, "Fonts\\DialogFont", "Height",
                         ReadNumber(company, "Fonts\\DialogFont", "Height", pointSize));
  if (extended)
    weight = ReadNumber(application, "Fonts\\DialogFont", "Weight", ReadNumber(company, "Fonts\\DialogFont", "Weight", weight));
  // The typeface alone decides whether the copy gets a font: a registry "Height" without a
  // typeface adds nothing, and the style bit then stays cleared.
  if (chosenFace.GetLen() != 0) {
    const DWORD withFont = style | kSetFont;
    std::memcpy(copy.data() + styleAt, &withFont, 4);
    if (!out.Word(pointSize)) return false;
    if (extended && (!out.Word(weight) || !out.Put(&italic, 1) || !out.Put(&charSet, 1))) return false;
    // A typeface longer than a font takes is cut, so a long registry text cannot run over the copy.
    std::u16string wide(chosenFace.GetLen() + 1, u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, chosenFace.GetStr(), static_cast<int>(chosenFace.GetLen()), wide.data(),
                                      static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (wide.size() > kLongestFace) wide.resize(kLongestFace);
    for (char16_t c : wide)
      if (!out.Word(c)) return false;
    if (!out.Word(0)) return false;
  }

  for (WORD i = 0; i < count; ++i) {
    // Items start on 4-byte boundaries counted from the template's start. Reader and writer align
    // separately, because a font block of another length leaves them at different offsets.
    in.Align();
    out.Align();
    if (extended) {
      DWORD itemHelp = 0, itemEx = 0, itemStyle = 0;
      if (!in.Dword(itemHelp) || !in.Dword(itemEx) || !in.Dword(itemStyle)) return false;
      if (!out.Dword(itemHelp) || !out.Dword(itemEx) || !out.Dword(itemStyle)) return false;
    } else {
      DWORD itemStyle = 0, itemEx = 0;
      if (!in.Dword(itemStyle) || !in.Dword(itemEx) || !out.Dword(itemStyle) || !out.Dword(itemEx)) return false;
    }
    if (!CopyBox(in, out, scaleX, scaleY)) return false;
    if (extended) {
      DWORD id = 0;
      if (!in.Dword(id) || !out.Dword(id)) return false;
    } else {
      WORD id = 0;
      if (!in.Word(id) || !out.Word(id)) return false;
    }
    if (!CopyName(in, out) || !CopyName(in, out)) return false;
    WORD extra = 0;
    if (!in.Word(extra) || !out.Word(extra)) return false;
    // The classic size counts its own word, the extended one only the bytes after it.
    const size_t after = extended ? extra : (extra > 2 ? extra - 2u : 0u);
    // The size word 4 leaves 2 bytes to copy in a classic template and 4 in an extended one.
    // Classic sizes 0 to 2 leave none; without the test above, 1 - 2u would wrap.
    std::vector<BYTE> data(after);
    if (after != 0 && (!in.Take(data.data(), after) || !out.Put(data.data(), after))) return false;
  }
  return true;
}

HWND CreateDialogFromResource(HINSTANCE program, HWND owner, HMODULE module, LPCSTR id, DLGPROC proc) {
  HRSRC found = FindResourceA(module, id, reinterpret_cast<LPCSTR>(RT_DIALOG));
  if (found == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = loaded != nullptr ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  if (bytes == nullptr) return nullptr;
  // The copy has to live until the create call returns, as that call reads the template while it
  // builds the dialog.
  std::vector<BYTE> copy;
  if (!CopyDialogTemplate(bytes, SizeofResource(module, found), copy)) return nullptr;
  return CreateDialogIndirectParamW(program, reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()), owner, proc, 0);
}

}  // namespace QivGuiGui
