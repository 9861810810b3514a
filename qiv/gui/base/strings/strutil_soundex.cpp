// Soundex codes.
//
// The texts are UTF-8 while the system's 8-bit folding and letter tests work in the ANSI code page,
// so letters beyond ASCII are classified and folded by Unicode rules through the wide functions;
// ASCII input gives the classic codes either way.
#include <cstring>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/utf.h"

namespace QivGuiBase {

namespace {

inline bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

inline bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the n bytes at p are one well-formed UTF-8 character that is a letter.
bool IsLetter(const char* p, unsigned n) {
  QivPlat::LastErrorKeeper keep;
  char16_t units[2];
  unsigned count = UTF8toUTF16(p, n, units, 2);
  if (count == 0) return false;
  WORD types[2] = {};
  if (!GetStringTypeW(CT_CTYPE1, units, static_cast<int>(count), types)) return false;
  return (types[0] & C1_ALPHA) != 0;
}

// Decomposes accented letters and spells ligatures out, so that their ASCII parts count. A step that
// fails leaves the text as it was.
void Fold(WideStr& word, DWORD flags) {
  QivPlat::LastErrorKeeper keep;
  int length = static_cast<int>(word.GetLen());
  if (length == 0) return;
  int needed = FoldStringW(flags, word.GetStr(), length, nullptr, 0);
  if (needed <= 0) return;
  WideStr folded;
  char16_t* buffer = folded.Alloc(static_cast<unsigned>(needed));
  if (buffer == nullptr) return;
  int written = FoldStringW(flags, word.GetStr(), length, buffer, needed);
  if (written <= 0) return;
  buffer[written] = 0;
  word = folded;
}

int ClassOf(unsigned c) {
  switch (c >= 'a' && c <= 'z' ? c - 32 : c) {
    case 'B': case 'F': case 'P': case 'V':
      return 1;
    case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z':
      return 2;
    case 'D': case 'T':
      return 3;
    case 'L':
      return 4;
    case 'M': case 'N':
      return 5;
    case 'R':
      return 6;
    default:
      return 0;
  }
}

// Collects the digits of a word read unit by unit (bytes or UTF-16 code units).
class Digits {
 public:
  // False once the code is complete.
  bool Add(unsigned unit) {
    if (unit >= 0x80) {
      // A character beyond ASCII separates like a vowel.
      previous_ = 0;
      return true;
    }
    int c = ClassOf(unit);
    if (!started_) {
      started_ = true;
      previous_ = c;
      return true;
    }
    if (c != 0 && c != previous_) digits_[count_++] = static_cast<char>('0' + c);
    previous_ = c;
    return count_ < 3;
  }

  // The three digits, a 0 for every place the word left open. The first letter is already in the
  // code, also when the word holds no ASCII letter to start the digits: the code stays four long.
  void AppendTo(AnsiStr& code) const {
    char text[4];
    unsigned n = 0;
    for (int i = 0; i < 3; ++i) text[n++] = i < count_ ? digits_[i] : '0';
    text[n] = 0;
    code.Append(AnsiSubStr(text, n));
  }

 private:
  bool started_ = false;
  int previous_ = 0;
  int count_ = 0;
  char digits_[3] = {};
};

}  // namespace

AnsiStr GetSoundex(const char* text) {
  if (text == nullptr) return AnsiStr("0000");
  // The first word: characters whose first byte is a letter. A character of more than seven bytes,
  // or one that is not well-formed, ends it.
  const char* p = text;
  bool ascii = true;
  for (;;) {
    unsigned char b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      if (!IsAsciiLetter(b)) break;
      ++p;
      continue;
    }
    unsigned n = 1;
    while (IsContinuation(p[n])) ++n;
    if (n > 7 || !IsLetter(p, n)) break;
    ascii = false;
    p += n;
  }
  if (p == text) return AnsiStr("0000");
  unsigned wordLength = static_cast<unsigned>(p - text);

  unsigned firstLength = 1;
  while (IsContinuation(text[firstLength])) ++firstLength;
  AnsiStr code(AnsiSubStr(text, firstLength));
  code.ToUpper();

  Digits digits;
  if (ascii) {
    for (unsigned i = 0; i < wordLength && digits.Add(static_cast<unsigned char>(text[i])); ++i) {
    }
  } else {
    WideStr word(AnsiSubStr(text, wordLength));
    Fold(word, MAP_COMPOSITE);
    Fold(word, MAP_EXPAND_LIGATURES);
    const char16_t* w = word.GetStr();
    for (unsigned i = 0, n = word.GetLen(); i < n && digits.Add(w[i]); ++i) {
    }
  }
  digits.AppendTo(code);
  return code;
}

bool MatchSound(const char* text, const char* code) {
  if (code == nullptr) return false;
  return strcmp(GetSoundex(text).GetStr(), code) == 0;
}

}  // namespace QivGuiBase
