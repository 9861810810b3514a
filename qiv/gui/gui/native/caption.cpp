// Caption rules.
#include "qiv/gui/gui/native/caption.h"

#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/gui/native/natcmdline.h"

using QivGuiBase::AnsiStr;

namespace QivGuiGui {

using NatInternal::Trace;

namespace {

char At(const AnsiStr& text, unsigned i) { return i < text.GetLen() ? text.GetStr()[i] : '\0'; }
bool IsUpperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAlnum(char c) { return IsUpperOrDigit(c) || IsLower(c); }
unsigned SkipBlanks(const AnsiStr& text, unsigned i) {
  while (At(text, i) == ' ') ++i;
  return i;
}
AnsiStr Part(const AnsiStr& text, unsigned from, unsigned to) { return text.Copy(from, to > from ? to - from : 0); }
AnsiStr Tail(const AnsiStr& text, unsigned from) { return text.Copy(from, text.GetLen() - from); }

void TraceReduced(const char* rule, const AnsiStr& before, const AnsiStr& after) {
  Trace(2, "%s: caption [%s]", rule, before.GetStr());
  Trace(2, "%s: reduced [%s]", rule, after.GetStr());
}

// A word of note letters; the position moves past it. False when there is none.
bool NoteWord(const AnsiStr& caption, unsigned& i) {
  const unsigned start = i;
  for (unsigned n; (n = IsCaptionNoteLetter(caption, i)) != 0;) i += n;
  return i > start;
}

}  // namespace

bool IsCaptionAppWord(const AnsiStr& caption, unsigned& position) {
  unsigned i = position;
  if (!IsUpperOrDigit(At(caption, i))) return false;
  while (IsAlnum(At(caption, i))) ++i;
  if (At(caption, i) == '.') {
    if (!IsLower(At(caption, i + 1)) || !IsLower(At(caption, i + 2)) || !IsLower(At(caption, i + 3)) ||
        IsAlnum(At(caption, i + 4)))
      return false;
    i += 4;
  }
  position = i;
  return true;
}

bool IsCaptionAppName(AnsiStr& caption, bool strict) {
  const unsigned length = caption.GetLen();
  for (unsigned blank = 0; blank < length; ++blank) {
    if (At(caption, blank) != ' ') continue;
    unsigned q = blank + 1;
    if (!strict) q = SkipBlanks(caption, q);
    if (At(caption, q) != '-' || At(caption, q + 1) != ' ') continue;
    q += 2;
    if (!strict) q = SkipBlanks(caption, q);
    unsigned end = q;
    if (!IsCaptionAppWord(caption, end)) {
      Trace(2, "IsCaptionAppNote: <<<%s>>> treated as part of the file name, tail = <<<%s>>>",
            Part(caption, blank, q).GetStr(), Tail(caption, q).GetStr());
      continue;
    }
    while (At(caption, end) == ' ') {
      unsigned next = SkipBlanks(caption, end);
      if (!IsCaptionAppWord(caption, next)) break;
      end = next;
    }
    if (end == length) {
      caption = caption.GetHead(blank);
      return true;
    }
  }
  return false;
}

unsigned IsCaptionNoteLetter(const AnsiStr& caption, unsigned position) {
  const unsigned char c = static_cast<unsigned char>(At(caption, position));
  if (IsAlnum(static_cast<char>(c))) return 1;
  if (c == 0xC3) {
    const unsigned char d = static_cast<unsigned char>(At(caption, position + 1));
    if (d == 0xA4 || d == 0xB6 || d == 0xBC) return 2;  // ä ö ü
  }
  return 0;
}

bool IsCaptionDocNote(const AnsiStr& caption, unsigned& position, char open, char close, bool strict) {
  unsigned i = position;
  if (At(caption, i) != ' ') return false;
  i = strict ? i + 1 : SkipBlanks(caption, i);
  if (At(caption, i) != open) return false;
  ++i;
  bool ok = NoteWord(caption, i);
  while (ok && (At(caption, i) == ' ' || At(caption, i) == '-')) {
    ++i;
    ok = NoteWord(caption, i);
  }
  if (ok && At(caption, i) == close) {
    ++i;
    if (!strict) i = SkipBlanks(caption, i);
    position = i;
    return true;
  }
  Trace(2, "IsCaptionDocNote: <<<%s>>> treated as part of the file name, tail = <<<%s>>>",
        Part(caption, position, i).GetStr(), Tail(caption, i).GetStr());
  return false;
}

bool RemoveCaptionNote(AnsiStr& caption, char open, char close, bool strict) {
  const unsigned length = caption.GetLen();
  for (unsigned start = 0; start < length; ++start) {
    if (At(caption, start) != ' ') continue;
    unsigned end = start;
    if (IsCaptionDocNote(caption, end, open, close, strict) && end == length) {
      caption = caption.GetHead(start);
      return true;
    }
  }
  return false;
}

bool RemoveCaptionNotes(AnsiStr& caption, bool strict) {
  return RemoveCaptionNote(caption, '[', ']', strict) || RemoveCaptionNote(caption, '(', ')', strict);
}

bool RemoveCaptionAppName(AnsiStr& caption) { return IsCaptionAppName(caption, false); }

bool RemoveCaptionDocNote(AnsiStr& caption) { return RemoveCaptionNotes(caption, false); }

bool RemoveCaptionDocNote(AnsiStr& caption, char open, char close) {
  return RemoveCaptionNote(caption, open, close, false);
}

bool RemoveCaptionPrefix(AnsiStr& caption) { return RemoveCaptionPrefix(caption, false); }

bool RemoveCaptionPrefix(AnsiStr& caption, bool strict) {
  const AnsiStr before = caption;
  unsigned i = 0;
  if (static_cast<unsigned char>(At(caption, 0)) >= 0x80) {
    // U+25CF BLACK CIRCLE and one blank.
    if (static_cast<unsigned char>(At(caption, 0)) != 0xE2 || static_cast<unsigned char>(At(caption, 1)) != 0x97 ||
        static_cast<unsigned char>(At(caption, 2)) != 0x8F || At(caption, 3) != ' ')
      return false;
    i = 4;
  } else {
    if (!strict) i = SkipBlanks(caption, i);
    if (At(caption, i) != '*') return false;
    ++i;
    if (!strict) i = SkipBlanks(caption, i);
  }
  caption = Tail(caption, i);
  TraceReduced("RemoveCaptionPrefix", before, caption);
  return true;
}

bool RemoveCaptionSuffix(AnsiStr& caption) { return RemoveCaptionSuffix(caption, false); }

bool RemoveCaptionSuffix(AnsiStr& caption, bool strict) {
  AnsiStr work = strict ? caption : QivGuiBase::CleanStr(caption);
  if (IsCaptionAppName(work, strict)) {
    if (RemoveCaptionNotes(work, false)) RemoveCaptionNotes(work, false);
  } else if (RemoveCaptionNotes(work, strict)) {
    RemoveCaptionNotes(work, false);
    IsCaptionAppName(work, false);
  }
  if (work == caption) return false;
  TraceReduced("RemoveCaptionSuffix", caption, work);
  caption = work;
  return true;
}

bool RemoveCaptionWhitefix(AnsiStr& caption, bool enable) {
  if (!enable || caption.GetLen() < 3 || At(caption, 0) != ' ' || At(caption, 1) != ' ') return false;
  const AnsiStr before = caption;
  caption = Tail(caption, 2);
  TraceReduced("RemoveCaptionWhitefix", before, caption);
  return true;
}

}  // namespace QivGuiGui
