// A bound Word field's rule and value come with the document: any bytes read as a pattern (up to the
// first new line) and a subject (the rest), matched as the field guard matches them. A match lies
// inside the subject and, for a subject of valid UTF-8, begins and ends between characters; a second
// match without restart answers 0, the next one the first again.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/office/regex/regexmatcher.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

namespace {

bool FieldRuleBoundary(const std::string& s, int at) {
  return at == static_cast<int>(s.size()) || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string raw(reinterpret_cast<const char*>(data), size);
  raw = raw.substr(0, raw.find('\0'));
  const size_t cut = raw.find('\n');
  const std::string pattern = raw.substr(0, cut);
  const std::string subject = cut == std::string::npos ? std::string() : raw.substr(cut + 1);

  OxAddIn::RegexMatcher* m = OxAddIn::RegexMatcher::Create(AnsiStr(pattern.c_str()));
  if (m == nullptr) return 0;
  FUZZ_CHECK(m->IsValid() || m->Match(AnsiStr(subject.c_str()), true) == 0);
  const int n = m->Match(AnsiStr(subject.c_str()), true);
  if (n > 0) {
    const int start = m->GetMatchStart(0);
    const int end = m->GetMatchEnd(0);
    FUZZ_CHECK(0 <= start && start <= end && end <= static_cast<int>(subject.size()));
    // A subject that is not UTF-8 does not match at all: PCRE2 checks it first.
    FUZZ_CHECK(FieldRuleBoundary(subject, start) && FieldRuleBoundary(subject, end));
    FUZZ_CHECK(m->GetMatchStart(static_cast<uint32_t>(n)) == -1);
    FUZZ_CHECK(m->Match(AnsiStr(subject.c_str()), false) == 0);
    FUZZ_CHECK(m->GetMatchStart(0) == -1);
    FUZZ_CHECK(m->Match(AnsiStr(subject.c_str()), false) == n);
    FUZZ_CHECK(m->GetMatchStart(0) == start && m->GetMatchEnd(0) == end);
  } else {
    FUZZ_CHECK(n == 0 && m->GetMatchStart(0) == -1);
  }
  m->Destroy();
  return 0;
}
