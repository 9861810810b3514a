/*
 * Turns display texts into names the file system keeps, and creates files and folders under names
 * not yet taken. A creating call first works out how many characters the parent's path leaves,
 * sets aside room for a number and for the extension, and has the text made safe within the rest.
 * The base library then tries the plain name and the numbered ones, with UniqueNameSuffix
 * supplying the number. The dated folder goes another way: its name is fixed by the day, and it is
 * used again while empty. Failures come back as empty objects, so callers test IsValid.
 */
#include "qiv/etc/tp/source/tpunique/uniquenames.h"

#include "plat/systime.h"
#include "qiv/gui/base/diagnostics/trace.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::WideStr;

namespace QivTP {

namespace {

// MAX_PATH without its terminating zero.
constexpr unsigned kPathRoom = 259;
// What the numbering suffix " [0001]" takes.
constexpr unsigned kSuffixRoom = 7;
// The shortest name worth making: below it the path leaves no room for a recognisable name.
constexpr unsigned kLeastNameRoom = 16;

void Trace(const AnsiStr& text) { QivGuiTrace::TraceStr(0x1000, 1, "QIVTP", __FILE__, __LINE__, text.GetStr()); }

// Each twin lies 0xFEE0 above its ASCII character, for example ':' 0x3A and U+FF1A.
char16_t FullWidth(char16_t c) {
  switch (c) {
    case u'"': return u'\uFF02';
    case u'*': return u'\uFF0A';
    case u'/': return u'\uFF0F';
    case u':': return u'\uFF1A';
    case u'<': return u'\uFF1C';
    case u'>': return u'\uFF1E';
    case u'?': return u'\uFF1F';
    case u'\\': return u'\uFF3C';
    case u'|': return u'\uFF5C';
    default: return c;
  }
}

// Changes ASCII letters only, so the result does not depend on the locale.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// AUX, CON, NUL, PRN, COM0-9 and LPT0-9 as the whole name, without regard to case.
bool IsDeviceName(const char16_t* name, unsigned length) {
  // The length is settled first because the next line reads three characters. "COM10" has five and
  // passes as an ordinary name.
  if (length != 3 && length != 4) return false;
  char16_t head[3] = {Upper(name[0]), Upper(name[1]), Upper(name[2])};
  auto is = [&](const char16_t* word) { return head[0] == word[0] && head[1] == word[1] && head[2] == word[2]; };
  if (length == 3) return is(u"AUX") || is(u"CON") || is(u"NUL") || is(u"PRN");
  return (is(u"COM") || is(u"LPT")) && name[3] >= u'0' && name[3] <= u'9';
}

AnsiStr Bracketed(const AnsiStr& name, const char* tail) {
  AnsiStr result("[");
  result += name;
  result += tail;
  return result;
}

// The room left for a name inside parent: what the path limit leaves after the parent's path.
unsigned RoomIn(const Directory& parent) {
  // A parent of 235 bytes leaves 24. One of 259 or more gives 0, where the unsigned subtraction
  // could wrap round. The separator is not taken off here: it uses the place that a name's maximum
  // counts for the terminating zero.
  const unsigned length = parent.GetName().GetLen();
  return length + 1 < kPathRoom + 1 ? kPathRoom - length : 0;
}

AnsiStr FirstCharacters(const AnsiStr& text, unsigned count) {
  const WideStr wide(text);
  if (wide.GetLen() <= count) return text;
  return AnsiStr(wide.GetStr(), count);
}

AnsiStr Suffix(unsigned number) { return UniqueNameSuffix(number); }

}  // namespace

AnsiStr FSNameFromText(const WideStr& text, uint32_t maximum, bool whole, bool& fix, bool& truncated) {
  // This start value survives only for an empty text: as a whole name it needs brackets and
  // becomes "[]", otherwise it stays empty.
  fix = whole;
  truncated = false;
  const unsigned length = text.GetLen();
  const unsigned limit = maximum > 0 ? maximum - 1 : 0;
  const unsigned kept = length < limit ? length : limit;
  char16_t* out = nullptr;
  WideStr name(kept, out);
  if (out == nullptr) return AnsiStr();
  const char16_t* in = text.GetStr();
  unsigned n = 0;
  for (unsigned i = 0; i < length; ++i) {
    // Cleared for each character, so after the loop fix speaks of the last one alone: "a b" leaves
    // it false, "x " true. At a cut it is false as well, since the ending is then no longer the
    // text's own.
    fix = false;
    if (i >= limit) {
      truncated = true;
      // The high half of a pair whose low half is cut would be no character at all.
      if (n > 0 && out[n - 1] >= 0xD800 && out[n - 1] <= 0xDBFF) --n;
      break;
    }
    char16_t c = in[i];
    if (c < 0x20) {
      c = u' ';
      fix = true;
    } else if (c == u' ' || c == u'.') {
      fix = true;
    } else {
      c = FullWidth(c);
    }
    out[n++] = c;
  }
  out[n] = 0;
  // The beginning matters only when the end has not already called for brackets; n > 0 guards the
  // read of out[0].
  if (!fix && n > 0) {
    if (whole) {
      fix = out[0] == u' ' || out[0] == u'.' || IsDeviceName(out, n);
    } else {
      fix = out[0] == u' ';
    }
  }
  return AnsiStr(out, n);
}

// Tries up to three times, each with less room. "Report." with a maximum of 10 fits as
// "[Report.]". With 9 the second try cuts it, and the third, with 4, keeps "Rep" for "[Rep...]".
AnsiStr FSNameFromText(const WideStr& text, uint32_t maximum, bool whole) {
  bool fix = false;
  bool truncated = false;
  AnsiStr name = FSNameFromText(text, maximum, whole, fix, truncated);
  if (!truncated) {
    if (!fix) return name;
    // The brackets need two more characters within the room, whose last is the terminating zero.
    if (maximum >= name.GetLen() + 3) return Bracketed(name, "]");
    // GetLen counts bytes but the maximum counts UTF-16 units, so a text with non-ASCII letters
    // may fail the test above and still fit here with its brackets.
    name = FSNameFromText(text, maximum > 2 ? maximum - 2 : 0, whole, fix, truncated);
    if (!truncated) return Bracketed(name, "]");
  }
  // The opening bracket and "...]" take five characters. A maximum of 17 keeps 11 letters, and the
  // result has 16.
  name = FSNameFromText(text, maximum > 5 ? maximum - 5 : 0, whole, fix, truncated);
  return Bracketed(name, "...]");
}

WideStr FSNameExtractExtension(const AnsiStr& name) {
  const unsigned length = name.GetLen();
  const unsigned dot = name.FindLast('.');
  // ".profile" has its full stop at 0 and "name." at the end; neither counts as having an
  // extension.
  if (length == 0 || dot >= length || dot == 0 || dot + 1 == length) return WideStr();
  return WideStr(name.GetTail(dot + 1));
}

WideStr FSNameRemoveExtension(const AnsiStr& name) {
  const unsigned length = name.GetLen();
  const unsigned dot = name.FindLast('.');
  // Must stay the same test as in FSNameExtractExtension, or the two parts would no longer make up
  // the name.
  if (length == 0 || dot >= length || dot == 0 || dot + 1 == length) return WideStr(name);
  return WideStr(name.GetHead(dot));
}

// Four digits are the least, not the most: 12345 gives " [12345]".
AnsiStr UniqueNameSuffix(unsigned number) { return QivGuiBase::FmtArgs(" [%04u]", number); }

Directory CreateUniqueDirIn(const Directory& parent) {
  if (!parent.IsValid()) return Directory();
  SYSTEMTIME today{};
  GetLocalTime(&today);
  const AnsiStr name = QivGuiBase::FmtArgs("[%02u%02u%02u]", static_cast<unsigned>(today.wYear % 100),
                                           static_cast<unsigned>(today.wMonth), static_cast<unsigned>(today.wDay));
  const Directory candidate(parent, name);
  if (!candidate.IsValid()) return Directory();
  if (!candidate.Exists() && !candidate.Create(false, false)) return Directory();
  QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data> content;
  // A folder whose content cannot be read is treated like one that holds something, and a variant
  // is made.
  if (candidate.GetContent(content) && content.GetCount() == 0) return candidate;
  Directory variant(parent);
  if (!variant.AppendUnique(name, true)) return Directory();
  return variant;
}

Directory CreateUniqueDirIn(const Directory& parent, const AnsiStr& name) {
  const unsigned room = RoomIn(parent);
  const unsigned nameRoom = room > kSuffixRoom ? room - kSuffixRoom : 0;
  // A parent of 236 bytes leaves 23, less 7 for the number: 16, just enough. With 237 bytes it is
  // 15 and the call is refused.
  if (nameRoom < kLeastNameRoom) {
    Trace(QivGuiBase::FmtArgs("CreateUniqueDirIn: [%s]", parent.GetName().GetStr()));
    Trace(QivGuiBase::FmtArgs("CreateUniqueDirIn: [%s]", FirstCharacters(name, 64).GetStr()));
    return Directory();
  }
  // Room for the number is held back even if the plain name turns out to be free, because that is
  // known only while creating.
  const AnsiStr safe = FSNameFromText(WideStr(name), nameRoom, true);
  Directory result;
  if (!parent.CreateUnique(result, safe, &Suffix, nullptr, nullptr)) return Directory();
  return result;
}

File CreateUniqueFileIn(const Directory& parent, const AnsiStr& name, const AnsiStr& fileName) {
  // An extension is not a whole name, so "con" or a leading full stop needs no brackets here.
  AnsiStr extension = FSNameFromText(FSNameExtractExtension(fileName), 240, false);
  const unsigned extensionRoom = extension.GetLen() == 0 ? 0 : extension.GetLen() + 1;
  const unsigned room = RoomIn(parent);
  // Compared before subtracting because the values are unsigned. For a 235-byte parent and "docx":
  // 24 - 5 - 7 = 12, too little.
  const unsigned nameRoom = room > extensionRoom + kSuffixRoom ? room - extensionRoom - kSuffixRoom : 0;
  if (nameRoom < kLeastNameRoom) {
    Trace(QivGuiBase::FmtArgs("CreateUniqueFileIn: [%s]", parent.GetName().GetStr()));
    AnsiStr dotted;
    if (extensionRoom != 0) {
      dotted = ".";
      dotted += extension;
    }
    Trace(QivGuiBase::FmtArgs("CreateUniqueFileIn: [%s]-file does not fit", dotted.GetStr()));
    return File();
  }
  // Comes after the room check, so a refused file leaves no new parent folder behind.
  if (!parent.IsValid() || !parent.Create(true, false)) return File();
  // The base and the extension go in apart: a full stop inside the safe name must not be taken for
  // the extension's, or the number would land in the middle of the name.
  AnsiStr base = FSNameFromText(WideStr(name), nameRoom, true);
  AnsiStr created;
  if (!QivGuiBase::CreateUniqueEntry(created, true, Directory::GetSlashedPath(parent), base, extension, true,
                                     AnsiStr(), &Suffix, nullptr, nullptr))
    return File();
  return File(created);
}

}  // namespace QivTP
