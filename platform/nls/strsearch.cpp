// The shell's string search functions over 8-bit and UTF-16 text.
#include <cstring>

#include "plat/nls.h"
#include "plat/shlwapi.h"

namespace QivPlat {
namespace {

// Exact and NoCase are the two modes the templates below take. Each has an overload for bytes and
// one for UTF-16 units, and both return unsigned, so that folded values compare alike at either
// width.
struct Exact {
  static unsigned Fold(unsigned char c) { return c; }
  static unsigned Fold(WCHAR c) { return c; }
};

struct NoCase {
  // Folds ASCII letters alone: b becomes B, while 0xE9 stays. The bytes of a UTF-8 character are
  // therefore left as they are.
  static unsigned Fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
  // CharUpperW takes a single character in the low bits of the pointer argument. Each unit is
  // folded by itself, including the halves of a surrogate pair.
  static unsigned Fold(WCHAR c) {
    return static_cast<WCHAR>(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)))));
  }
};

// The unit type as the search sees it: bytes unsigned, so that 0xE9 and a WORD 0xE9 agree.
inline unsigned char Unit(char c) { return static_cast<unsigned char>(c); }
inline WCHAR Unit(WCHAR c) { return c; }

// A search for 0 finds nothing, whereas strchr would return the terminator.
template <typename Mode, typename Ch>
Ch* FindFirst(const Ch* text, unsigned ch) {
  if (text == nullptr || ch == 0) return nullptr;
  // The type of Unit(Ch()) picks the right Fold overload and cuts ch to the width of the text. The
  // 8-bit callers refuse values above 0xFF first, or 0x1C3 would be searched for as 0xC3.
  unsigned want = Mode::Fold(static_cast<decltype(Unit(Ch()))>(ch));
  for (; *text != 0; ++text) {
    if (Mode::Fold(Unit(*text)) == want) return const_cast<Ch*>(text);
  }
  return nullptr;
}

// Runs forwards and keeps the latest match, because the NUL may come before end. In a, b, NUL, b,
// b with end at 6 the answer for b is position 1.
template <typename Mode, typename Ch>
Ch* FindLast(const Ch* start, const Ch* end, unsigned ch) {
  if (start == nullptr || ch == 0) return nullptr;
  unsigned want = Mode::Fold(static_cast<decltype(Unit(Ch()))>(ch));
  const Ch* found = nullptr;
  for (const Ch* p = start; *p != 0 && (end == nullptr || p < end); ++p) {
    if (Mode::Fold(Unit(*p)) == want) found = p;
  }
  return const_cast<Ch*>(found);
}

template <typename Mode, typename Ch>
Ch* FindText(const Ch* text, const Ch* find) {
  if (text == nullptr || find == nullptr || *find == 0) return nullptr;
  for (; *text != 0; ++text) {
    size_t i = 0;
    while (find[i] != 0 && text[i] != 0 && Mode::Fold(Unit(text[i])) == Mode::Fold(Unit(find[i]))) ++i;
    // Tested before the end of the text: when both run out together, as with "abc" in "abc", that
    // is a match.
    if (find[i] == 0) return const_cast<Ch*>(text);
    if (text[i] == 0) return nullptr;  // the rest is shorter than what we look for
  }
  return nullptr;
}

}  // namespace
}  // namespace QivPlat

using QivPlat::Exact;
using QivPlat::NoCase;

extern "C" {

// The exact 8-bit forms are the C library's byte searches, which are vectorised.
LPSTR WINAPI StrChrA(LPCSTR text, WORD ch) {
  // strchr would find the terminator for 0, and the cast would cut a larger value to its low byte,
  // so both are turned away first.
  if (text == nullptr || ch == 0 || ch > 0xFF) return nullptr;
  return const_cast<LPSTR>(std::strchr(text, static_cast<char>(static_cast<unsigned char>(ch))));
}

LPSTR WINAPI StrChrIA(LPCSTR text, WORD ch) {
  return ch > 0xFF ? nullptr : QivPlat::FindFirst<NoCase>(text, ch);
}

LPWSTR WINAPI StrChrW(LPCWSTR text, WCHAR ch) { return QivPlat::FindFirst<Exact>(text, ch); }

LPWSTR WINAPI StrChrIW(LPCWSTR text, WCHAR ch) { return QivPlat::FindFirst<NoCase>(text, ch); }

LPSTR WINAPI StrRChrA(LPCSTR start, LPCSTR end, WORD ch) {
  if (ch > 0xFF) return nullptr;
  // strrchr knows no end pointer, so it serves just the open case. A null start or a zero ch goes
  // on to FindLast, which returns null for them.
  if (end == nullptr && start != nullptr && ch != 0)
    return const_cast<LPSTR>(std::strrchr(start, static_cast<char>(static_cast<unsigned char>(ch))));
  return QivPlat::FindLast<Exact>(start, end, ch);
}

LPSTR WINAPI StrRChrIA(LPCSTR start, LPCSTR end, WORD ch) {
  return ch > 0xFF ? nullptr : QivPlat::FindLast<NoCase>(start, end, ch);
}

LPWSTR WINAPI StrRChrW(LPCWSTR start, LPCWSTR end, WCHAR ch) { return QivPlat::FindLast<Exact>(start, end, ch); }

LPWSTR WINAPI StrRChrIW(LPCWSTR start, LPCWSTR end, WCHAR ch) {
  return QivPlat::FindLast<NoCase>(start, end, ch);
}

LPSTR WINAPI StrStrA(LPCSTR text, LPCSTR find) {
  // strstr finds an empty text at the start; here it counts as not found, as in FindText.
  if (text == nullptr || find == nullptr || *find == 0) return nullptr;
  return const_cast<LPSTR>(std::strstr(text, find));
}

LPSTR WINAPI StrStrIA(LPCSTR text, LPCSTR find) { return QivPlat::FindText<NoCase>(text, find); }

LPWSTR WINAPI StrStrW(LPCWSTR text, LPCWSTR find) { return QivPlat::FindText<Exact>(text, find); }

LPWSTR WINAPI StrStrIW(LPCWSTR text, LPCWSTR find) { return QivPlat::FindText<NoCase>(text, find); }

}  // extern "C"
