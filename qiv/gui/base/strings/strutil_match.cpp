// The wildcard matcher.
//
// The pattern is walked against the text in one loop; only a run wildcard and a group recurse, each
// trying the rest of the pattern from several starting points. Alternatives are never parsed ahead:
// matching an alternative simply runs on through its group's closing bracket (which is ignored)
// into the rest of the pattern, and a | met while matching means the alternative is done, so the
// walk jumps past the end of its group.
#include <cstring>

#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/strings/strutil.h"

namespace QivGuiBase {

namespace {

inline bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The next character of a UTF-8 text; a NUL stays where it is.
inline const char* Next(const char* p) {
  if (*p == 0) return p;
  ++p;
  while (IsContinuation(*p)) ++p;
  return p;
}

inline unsigned char FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Byte order of two whole characters, which for UTF-8 is code point order.
int CompareChars(const char* a, const char* b) {
  size_t na = static_cast<size_t>(Next(a) - a);
  size_t nb = static_cast<size_t>(Next(b) - b);
  int r = memcmp(a, b, na < nb ? na : nb);
  if (r != 0) return r;
  return na < nb ? -1 : na > nb ? 1 : 0;
}

class Matcher {
 public:
  Matcher(bool ignoreCase, char one, char any, bool plain)
      : ignoreCase_(ignoreCase), one_(one), any_(any), plain_(plain) {}

  bool Match(const char* t, const char* p, const char*& reached) const;

 private:
  bool MatchAny(const char* t, const char* rest, const char*& reached) const;
  bool MatchGroup(const char* t, const char* alternative, const char*& reached) const;
  bool InSet(const char* t, const char*& p) const;
  bool Same(const char* pc, const char* tc) const;

  static const char* NextAlternative(const char* p);
  static const char* SkipGroup(const char* p);

  bool ignoreCase_;
  char one_;
  char any_;
  bool plain_;
};

// Whether the pattern character pc stands for the text character tc.
bool Matcher::Same(const char* pc, const char* tc) const {
  if (AnsiChar::IsEqual(pc, tc)) return true;
  if (!ignoreCase_) return false;
  unsigned char a = static_cast<unsigned char>(*pc);
  unsigned char b = static_cast<unsigned char>(*tc);
  // ASCII pairs fold directly: the collation would also call distinct control characters equal.
  if (a < 0x80 && b < 0x80) return FoldAscii(a) == FoldAscii(b);
  // Copies, so the comparison sees exactly one character of each side.
  AnsiChar x(pc);
  AnsiChar y(tc);
  if (x.IsEmpty() || y.IsEmpty()) return false;
  return AnsiChar::Compare(x.GetStr(), y.GetStr(), true) == 0;
}

// p is just after the [; on return it is after the set's ]. The text character must exist.
bool Matcher::InSet(const char* t, const char*& p) const {
  bool negate = false;
  if (*p == '^') {
    negate = true;
    ++p;
  }
  bool hit = false;
  while (*p != 0 && *p != ']') {
    const char* low = p;
    if (*low == '\\' && low[1] != 0) ++low;
    p = Next(low);
    if (*p == '-' && p[1] != 0 && p[1] != ']') {
      const char* high = p + 1;
      if (*high == '\\' && high[1] != 0) ++high;
      p = Next(high);
      if (CompareChars(low, t) <= 0 && CompareChars(t, high) <= 0) hit = true;
    } else if (Same(low, t)) {
      hit = true;
    }
  }
  if (*p == ']') ++p;
  return hit != negate;
}

// The start of the alternative after the one at p, or null when p's is the group's last. Brackets
// of either kind nest; an escaped character is stepped over with its backslash.
const char* Matcher::NextAlternative(const char* p) {
  int depth = 0;
  while (*p != 0) {
    char c = *p;
    if (c == '\\') {
      p = Next(p + 1);
      continue;
    }
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (depth == 0) return nullptr;
      --depth;
    } else if (c == '|' && depth == 0) {
      return p + 1;
    }
    p = Next(p);
  }
  return nullptr;
}

// Past the closing bracket of the group that p lies in, counted as NextAlternative counts; the
// pattern's end when there is none.
const char* Matcher::SkipGroup(const char* p) {
  int depth = 0;
  while (*p != 0) {
    char c = *p;
    if (c == '\\') {
      p = Next(p + 1);
      continue;
    }
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (depth == 0) return p + 1;
      --depth;
    }
    p = Next(p);
  }
  return p;
}

bool Matcher::Match(const char* t, const char* p, const char*& reached) const {
  for (;;) {
    char c = *p;
    if (c == 0) {
      reached = t;
      return true;
    }
    if (one_ != 0 && c == one_) {
      if (*t == 0) break;
      t = Next(t);
      ++p;
      continue;
    }
    if (any_ != 0 && c == any_) return MatchAny(t, p + 1, reached);
    if (!plain_) {
      if (c == '[') {
        if (*t == 0) break;
        ++p;
        if (!InSet(t, p)) break;
        t = Next(t);
        continue;
      }
      if (c == '(') return MatchGroup(t, p + 1, reached);
      if (c == ')') {
        ++p;
        continue;
      }
      if (c == '|') {
        p = SkipGroup(p + 1);
        continue;
      }
      // A trailing backslash has nothing to escape and stands for itself.
      if (c == '\\' && p[1] != 0) ++p;
    }
    if (*t == 0 || !Same(p, t)) break;
    t = Next(t);
    p = Next(p);
  }
  reached = t;
  return false;
}

// The rest of the pattern tried at every position from t up to and including the text's end: a try
// that uses up the text wins at once, otherwise the one that got furthest.
bool Matcher::MatchAny(const char* t, const char* rest, const char*& reached) const {
  // A run of these wildcards matches what one does.
  while (*rest == any_) ++rest;
  if (*rest == 0) {
    reached = t + strlen(t);
    return true;
  }
  const char* best = nullptr;
  const char* furthestFail = t;
  for (const char* s = t;; s = Next(s)) {
    const char* r;
    if (Match(s, rest, r)) {
      if (*r == 0) {
        reached = r;
        return true;
      }
      if (best == nullptr || r > best) best = r;
    } else if (r > furthestFail) {
      furthestFail = r;
    }
    if (*s == 0) break;
  }
  reached = best != nullptr ? best : furthestFail;
  return best != nullptr;
}

// The alternatives in their order, each followed by the rest of the pattern; the first that
// matches is taken.
bool Matcher::MatchGroup(const char* t, const char* alternative, const char*& reached) const {
  const char* furthestFail = t;
  while (alternative != nullptr) {
    const char* r;
    if (Match(t, alternative, r)) {
      reached = r;
      return true;
    }
    if (r > furthestFail) furthestFail = r;
    alternative = NextAlternative(alternative);
  }
  reached = furthestFail;
  return false;
}

}  // namespace

bool MatchStr(const char* text, const char* pattern, const char*& reached, bool ignoreCase, char one, char any,
              bool plain) {
  if (text == nullptr) text = "";
  if (pattern == nullptr) pattern = "";
  return Matcher(ignoreCase, one, any, plain).Match(text, pattern, reached);
}

bool MatchStr(const char* text, const char* pattern, bool partial, bool ignoreCase, char one, char any, bool plain) {
  const char* reached;
  if (!MatchStr(text, pattern, reached, ignoreCase, one, any, plain)) return false;
  return partial || *reached == 0;
}

bool MatchStr(const char* text, const char* pattern, bool partial, char one, char any) {
  return MatchStr(text, pattern, partial, false, one, any, false);
}

}  // namespace QivGuiBase
