// The wildcard matcher.
//
// The pattern is walked against the text in one loop; only a run wildcard and a group recurse, each
// trying the rest of the pattern from several starting points. Alternatives are never parsed ahead:
// matching an alternative simply runs on through its group's closing bracket (which is ignored)
// into the rest of the pattern, and a | met while matching means the alternative is done, so the
// walk jumps past the end of its group.
//
// What the rest of the pattern gives from a text position depends on nothing else, so every result
// of a run wildcard or a group is remembered per text position: tried afresh for every wildcard,
// a pattern with k wildcards would cost n^k steps on a text of n characters. A wildcard's results
// are worked out from the end of the text backwards, each position's from the one after it, so each
// (position, wildcard) pair is matched once and the cost grows with text length times pattern length.
// Where the remembered results would take too much memory, the tries run unremembered, as they
// would without this: the results are the same either way.
#include <cstdint>
#include <cstdlib>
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

// The remembered results of one matching take at most this many bytes.
constexpr size_t kMemoBudget = size_t{64} << 20;

class Matcher {
 public:
  Matcher(const char* text, const char* pattern, bool ignoreCase, char one, char any, bool plain)
      : ignoreCase_(ignoreCase), one_(one), any_(any), plain_(plain), text_(text), length_(strlen(text)),
        pattern_(pattern), patternLength_(strlen(pattern)) {}
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;
  ~Matcher();

  bool Match(const char* t, const char* p, const char*& reached);

 private:
  // One remembered result: 0 while unknown, else the reached offset, the outcome and a 1 bit.
  static uint32_t Encode(bool matched, size_t reached) {
    return static_cast<uint32_t>((reached << 2) | (matched ? 2u : 0u) | 1u);
  }
  static bool Matched(uint32_t entry) { return (entry & 2u) != 0; }
  static size_t Reached(uint32_t entry) { return entry >> 2; }

  // The results remembered for the pattern position p, one per text offset; null when they cannot
  // be had (beyond the budget, or no memory).
  uint32_t* Results(const char* p);
  // The character start before offset at, not below floor.
  size_t Previous(size_t at, size_t floor) const;

  bool MatchAny(const char* t, const char* rest, const char*& reached);
  bool MatchAnyUnremembered(const char* t, const char* rest, const char*& reached);
  bool MatchAlternatives(const char* t, const char* alternative, const char*& reached);
  bool MatchGroup(const char* t, const char* alternative, const char*& reached);
  bool InSet(const char* t, const char*& p) const;
  bool Same(const char* pc, const char* tc) const;

  static const char* NextAlternative(const char* p);
  static const char* SkipGroup(const char* p);

  bool ignoreCase_;
  char one_;
  char any_;
  bool plain_;
  const char* text_;
  size_t length_;
  const char* pattern_;
  size_t patternLength_;
  // Per pattern position: the results (text length + 1 entries), and for a wildcard's rest the
  // lowest text offset from which on all are known (every later character start is known too).
  uint32_t** results_ = nullptr;
  size_t* known_ = nullptr;
  size_t used_ = 0;
};

Matcher::~Matcher() {
  if (results_ != nullptr) {
    for (size_t i = 0; i <= patternLength_; ++i) free(results_[i]);
    free(results_);
  }
  free(known_);
}

uint32_t* Matcher::Results(const char* p) {
  const size_t at = static_cast<size_t>(p - pattern_);
  const size_t slots = patternLength_ + 1;
  if (results_ == nullptr) {
    if (slots > kMemoBudget / (sizeof(uint32_t*) + sizeof(size_t))) return nullptr;
    results_ = static_cast<uint32_t**>(calloc(slots, sizeof(uint32_t*)));
    known_ = static_cast<size_t*>(malloc(slots * sizeof(size_t)));
    if (results_ == nullptr || known_ == nullptr) {
      free(results_);
      free(known_);
      results_ = nullptr;
      known_ = nullptr;
      return nullptr;
    }
    for (size_t i = 0; i < slots; ++i) known_[i] = SIZE_MAX;
    used_ = slots * (sizeof(uint32_t*) + sizeof(size_t));
  }
  if (results_[at] == nullptr) {
    // Offsets and two flags share 32 bits.
    const size_t entries = length_ + 1;
    if (entries > 0x3FFFFFFF || entries > (kMemoBudget - used_) / sizeof(uint32_t)) return nullptr;
    results_[at] = static_cast<uint32_t*>(calloc(entries, sizeof(uint32_t)));
    if (results_[at] == nullptr) return nullptr;
    used_ += entries * sizeof(uint32_t);
  }
  return results_[at];
}

size_t Matcher::Previous(size_t at, size_t floor) const {
  size_t p = at - 1;
  while (p > floor && IsContinuation(text_[p])) --p;
  return p;
}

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

bool Matcher::Match(const char* t, const char* p, const char*& reached) {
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
// that uses up the text wins, otherwise the one that got furthest; when none matches, reached is the
// furthest place where a try failed. The answer from a position is its own try combined with the
// answer from the next position, so the answers are built from the end of the text backwards.
bool Matcher::MatchAny(const char* t, const char* rest, const char*& reached) {
  // A run of these wildcards matches what one does.
  while (*rest == any_) ++rest;
  if (*rest == 0) {
    reached = text_ + length_;
    return true;
  }
  uint32_t* results = Results(rest);
  if (results == nullptr) return MatchAnyUnremembered(t, rest, reached);
  size_t& known = known_[rest - pattern_];
  const size_t target = static_cast<size_t>(t - text_);
  if (known == SIZE_MAX || known > target) {
    // Only a position's own try is new here; everything after it is known. A wildcard's rest is
    // further on in the pattern than anything that leads to it, so no try below asks for these.
    for (size_t s = known == SIZE_MAX ? length_ : Previous(known, target);; s = Previous(s, target)) {
      const char* r;
      const bool matched = Match(text_ + s, rest, r);
      const size_t own = static_cast<size_t>(r - text_);
      uint32_t entry;
      if (s == length_) {
        entry = Encode(matched, matched || own > s ? own : s);
      } else {
        const uint32_t after = results[known];
        if (matched)
          entry = Encode(true, Matched(after) && Reached(after) > own ? Reached(after) : own);
        else if (Matched(after))
          entry = after;
        else
          entry = Encode(false, Reached(after) > own ? Reached(after) : own);
      }
      results[s] = entry;
      known = s;
      if (s == target) break;
    }
  }
  const uint32_t entry = results[target];
  reached = text_ + Reached(entry);
  return Matched(entry);
}

// The same, every position tried in turn without remembering anything.
bool Matcher::MatchAnyUnremembered(const char* t, const char* rest, const char*& reached) {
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
bool Matcher::MatchGroup(const char* t, const char* alternative, const char*& reached) {
  uint32_t* results = Results(alternative);
  if (results == nullptr) return MatchAlternatives(t, alternative, reached);
  const size_t at = static_cast<size_t>(t - text_);
  if (results[at] == 0) {
    const char* r;
    const bool matched = MatchAlternatives(t, alternative, r);
    results[at] = Encode(matched, static_cast<size_t>(r - text_));
  }
  reached = text_ + Reached(results[at]);
  return Matched(results[at]);
}

bool Matcher::MatchAlternatives(const char* t, const char* alternative, const char*& reached) {
  const char* furthestFail = t;
  for (; alternative != nullptr; alternative = NextAlternative(alternative)) {
    const char* r;
    if (Match(t, alternative, r)) {
      reached = r;
      return true;
    }
    if (r > furthestFail) furthestFail = r;
  }
  reached = furthestFail;
  return false;
}

}  // namespace

bool MatchStr(const char* text, const char* pattern, const char*& reached, bool ignoreCase, char one, char any,
              bool plain) {
  if (text == nullptr) text = "";
  if (pattern == nullptr) pattern = "";
  Matcher matcher(text, pattern, ignoreCase, one, any, plain);
  return matcher.Match(text, pattern, reached);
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
