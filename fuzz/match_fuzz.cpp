// The wildcard matcher and Soundex. On short ASCII texts the matcher gives what trying every split
// point of every wildcard gives (result and stopping place); on any text it ends in time (the run's
// timeout) and stops inside the text. A Soundex code is a first letter and three digits, or "0000".
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/strings/strutil.h"

using namespace QivGuiBase;

namespace {

// The matcher's rules for literals and the two wildcards, the slow way.
bool SlowMatch(const char* t, const char* p, char one, char any, const char*& reached) {
  for (;;) {
    if (*p == 0) {
      reached = t;
      return true;
    }
    if (any != 0 && *p == any) {
      const char* rest = p;
      while (*rest == any) ++rest;
      if (*rest == 0) {
        reached = t + std::strlen(t);
        return true;
      }
      const char* best = nullptr;
      const char* fail = t;
      for (const char* s = t;; ++s) {
        const char* r;
        if (SlowMatch(s, rest, one, any, r)) {
          if (*r == 0) {
            reached = r;
            return true;
          }
          if (best == nullptr || r > best) best = r;
        } else if (r > fail) {
          fail = r;
        }
        if (*s == 0) break;
      }
      reached = best != nullptr ? best : fail;
      return best != nullptr;
    }
    if (*t == 0 || (!(one != 0 && *p == one) && *p != *t)) break;
    ++t;
    ++p;
  }
  reached = t;
  return false;
}

bool IsShortAscii(const std::string& s) {
  if (s.size() > 14) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  const uint8_t mode = bytes.Byte();
  static const char kWildcards[][2] = {{'_', '%'}, {'?', '*'}, {0, '%'}, {'_', 0}, {'%', '%'}};
  const char one = kWildcards[(mode >> 4) % 5][0];
  const char any = kWildcards[(mode >> 4) % 5][1];
  const bool plain = (mode & 1) != 0;
  const bool ignoreCase = (mode & 2) != 0;
  const bool partial = (mode & 4) != 0;
  const std::string pattern = bytes.Text();
  const std::string text = bytes.Rest();

  const char* reached = nullptr;
  const bool matched = MatchStr(text.c_str(), pattern.c_str(), reached, ignoreCase, one, any, plain);
  FUZZ_CHECK(reached != nullptr && reached >= text.c_str() && reached <= text.c_str() + text.size());
  FUZZ_CHECK(MatchStr(text.c_str(), pattern.c_str(), partial, ignoreCase, one, any, plain) ==
             (matched && (partial || *reached == 0)));
  if (plain && !ignoreCase && one != any && IsShortAscii(text) && IsShortAscii(pattern)) {
    const char* slowReached = nullptr;
    const bool slow = SlowMatch(text.c_str(), pattern.c_str(), one, any, slowReached);
    if (slow != matched || slowReached != reached) {
      std::fprintf(stderr, "\"%s\" against \"%s\": %d at %td, expected %d at %td\n", text.c_str(), pattern.c_str(),
                   matched, reached - text.c_str(), slow, slowReached - text.c_str());
      FUZZ_CHECK(false);
    }
  }

  const AnsiStr code = GetSoundex(text.c_str());
  const unsigned n = code.GetLen();
  FUZZ_CHECK(n >= 4);
  for (unsigned i = n - 3; i < n; ++i) FUZZ_CHECK(code[i] >= '0' && code[i] <= '9');
  if (std::strcmp(code.GetStr(), "0000") != 0) {
    // The first letter, all its bytes, then the digits.
    unsigned first = 1;
    while (first < n && (static_cast<unsigned char>(code[first]) & 0xC0) == 0x80) ++first;
    if (first + 3 != n) {
      std::fprintf(stderr, "Soundex of \"%s\" is \"%s\"\n", text.c_str(), code.GetStr());
      FUZZ_CHECK(false);
    }
  }
  FUZZ_CHECK(MatchSound(text.c_str(), code.GetStr()));
  return 0;
}
