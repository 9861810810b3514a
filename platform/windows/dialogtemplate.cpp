// Reading dialog templates. Both layouts are WORD-aligned texts and numbers; items start on DWORD
// boundaries from the template's start.
#include <cstring>

#include "plat/dialogtemplate.h"

namespace QivPlat {
namespace {

// Counted in UTF-16 units without the terminator; it bounds how far one text can grow.
constexpr size_t kLongestText = 65536;

// Reads forward through a block it does not own. A failed read returns false, and the caller is to
// stop there, since a text or name may already be partly consumed.
class Reader {
 public:
  Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}

  bool Word(WORD& value) { return Bytes(&value, 2); }
  bool Dword(DWORD& value) { return Bytes(&value, 4); }
  bool Short(short& value) { return Bytes(&value, 2); }
  bool Byte(BYTE& value) { return Bytes(&value, 1); }

  bool Text(std::u16string& text) {
    text.clear();
    for (;;) {
      WORD c = 0;
      if (!Word(c)) return false;
      if (c == 0) return true;
      if (text.size() >= kLongestText) return false;
      text.push_back(static_cast<char16_t>(c));
    }
  }

  // The first word decides the form: 0 is an empty name, 0xFFFF is followed by an ordinal, and
  // anything else is already the first character of a text.
  bool Name(TemplateName& name) {
    WORD first = 0;
    if (!Word(first)) return false;
    name = TemplateName{};
    if (first == 0) return true;
    if (first == 0xFFFF) {
      name.isOrdinal = true;
      return Word(name.ordinal);
    }
    name.text.push_back(static_cast<char16_t>(first));
    // Text clears its argument, so the remainder is read apart and then appended to the first
    // character.
    std::u16string rest;
    if (!Text(rest)) return false;
    name.text += rest;
    return true;
  }

  // Appends to out and keeps what is there. The subtraction needs at_ to be within the data, which
  // holds right after a successful read but not after an alignment.
  bool Take(size_t count, std::vector<BYTE>& out) {
    if (count > size_ - at_) return false;
    out.insert(out.end(), data_ + at_, data_ + at_ + count);
    at_ += count;
    return true;
  }

  // Rounds the offset up, 26 to 28, with 28 staying put. The result may lie past the end; the next
  // read finds that out.
  void AlignDword() { at_ = (at_ + 3) & ~static_cast<size_t>(3); }
  void AlignWord() { at_ = (at_ + 1) & ~static_cast<size_t>(1); }

 private:
  bool Bytes(void* value, size_t count) {
    // The first test must come before the subtraction: with at_ beyond size_, the unsigned
    // difference would wrap to a huge number.
    if (at_ > size_ || count > size_ - at_) return false;
    std::memcpy(value, data_ + at_, count);
    at_ += count;
    return true;
  }

  const BYTE* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr DWORD kSetFont = 0x40;
constexpr DWORD kShellFont = 0x48;

}  // namespace

// Resets parsed and fills it as it reads, so after false it may hold part of a template and is not
// to be used.
bool ParseDialogTemplate(const BYTE* data, size_t size, ParsedDialog& parsed) {
  parsed = ParsedDialog{};
  if (data == nullptr) return false;
  Reader in(data, size);
  WORD version = 0, signature = 0;
  {
    // A second reader looks ahead, leaving the main one at the start, because in the classic
    // layout these four bytes are the style.
    Reader peek(data, size);
    if (!peek.Word(version) || !peek.Word(signature)) return false;
  }
  // A classic WS_POPUP style, 0x80000000, gives the words 0 and 0x8000 and so is not taken for
  // extended.
  parsed.extended = version == 1 && signature == 0xFFFF;
  WORD count = 0;
  if (parsed.extended) {
    if (!in.Word(version) || !in.Word(signature) || !in.Dword(parsed.helpId) || !in.Dword(parsed.exStyle) ||
        !in.Dword(parsed.style))
      return false;
  } else {
    if (!in.Dword(parsed.style) || !in.Dword(parsed.exStyle)) return false;
  }
  if (!in.Word(count) || !in.Short(parsed.x) || !in.Short(parsed.y) || !in.Short(parsed.cx) || !in.Short(parsed.cy))
    return false;
  if (!in.Name(parsed.menu) || !in.Name(parsed.windowClass) || !in.Text(parsed.title)) return false;
  parsed.hasClass = parsed.windowClass.isOrdinal || !parsed.windowClass.text.empty();
  if ((parsed.style & kSetFont) || (parsed.extended && (parsed.style & kShellFont) == kShellFont)) {
    parsed.hasFont = true;
    if (!in.Word(parsed.pointSize)) return false;
    if (parsed.extended) {
      BYTE italic = 0;
      if (!in.Word(parsed.weight) || !in.Byte(italic) || !in.Byte(parsed.charSet)) return false;
      parsed.italic = italic != 0;
    }
    if (!in.Text(parsed.face)) return false;
  }
  // The count can claim up to 65535 items whatever the data holds, so the advance allocation stops
  // at 256 and the vector grows beyond that as items are really read.
  parsed.items.reserve(count < 256 ? count : 256);
  for (WORD i = 0; i < count; ++i) {
    in.AlignDword();
    ParsedItem item;
    if (parsed.extended) {
      if (!in.Dword(item.helpId) || !in.Dword(item.exStyle) || !in.Dword(item.style)) return false;
    } else {
      if (!in.Dword(item.style) || !in.Dword(item.exStyle)) return false;
    }
    if (!in.Short(item.x) || !in.Short(item.y) || !in.Short(item.cx) || !in.Short(item.cy)) return false;
    if (parsed.extended) {
      if (!in.Dword(item.id)) return false;
    } else {
      WORD id = 0;
      if (!in.Word(id)) return false;
      item.id = id;
    }
    if (!in.Name(item.windowClass) || !in.Name(item.title)) return false;
    WORD extra = 0;
    if (!in.Word(extra)) return false;
    if (extra != 0) {
      // The classic size counts its own word, the extended one only the bytes after it.
      const size_t after = parsed.extended ? extra : (extra > 2 ? extra - 2u : 0u);
      const auto* sizeBytes = reinterpret_cast<const BYTE*>(&extra);
      // The size word goes in first as it stood in the template, so data is either empty or at
      // least two bytes long.
      item.data.assign(sizeBytes, sizeBytes + 2);
      if (!in.Take(after, item.data)) return false;
    }
    parsed.items.push_back(std::move(item));
  }
  return true;
}

}  // namespace QivPlat
