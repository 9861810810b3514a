// The validation rules of bound Word fields are regular expressions that come with the document; a
// matcher compiles one of them (PCRE2, 8-bit code units in UTF mode) and finds its first match in a
// UTF-8 text. Offsets are byte offsets of that text. Failures leave their PCRE2 text as the calling
// thread's error message.
//
// A rule runs on Office's user-interface thread, so a rule that backtracks without end would hold
// Office: every match runs under match and depth limits fixed at build time (QIV_REGEX_MATCH_LIMIT,
// QIV_REGEX_DEPTH_LIMIT in the CMake cache), and a match stopped by one is a matching error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clients/office/export.h"
#include "qiv/gui/base/strings/ansistr.h"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;

namespace OxAddIn {

class OXADDIN_API RegexMatcher {
 public:
  // The pairs of offsets a match can report: the whole match and 127 groups.
  static constexpr uint32_t kPairs = 128;
  // The buffer PCRE2's error texts are written into; a text is cut to one byte less.
  static constexpr size_t kErrorBuffer = 120;
  static const uint32_t kMatchLimit;
  static const uint32_t kDepthLimit;

  // A matcher with the pattern compiled; null when it cannot be made. Freed by Destroy.
  static RegexMatcher* Create(const QivGuiBase::AnsiStr& pattern);
  void Destroy();

  // Replaces the pattern. An empty one leaves none and reports nothing; one that does not compile
  // leaves none and reports PCRE2's text. Forgets the last match. Whether a pattern is compiled.
  bool Compile(const QivGuiBase::AnsiStr& pattern);
  bool IsValid() const { return code_ != nullptr; }

  // The first match in the whole subject from its start: the number of offset pairs set, or 0 for
  // no match, an error (reported) or no pattern. Matching the same subject again without restart
  // after a success answers 0 once and forgets it, so that the next call matches from the start.
  int Match(const QivGuiBase::AnsiStr& subject, bool restart);
  // Pair i of the last match (0 the whole match, then the groups); -1 without a match or beyond it.
  int GetMatchStart(uint32_t i) const;
  int GetMatchEnd(uint32_t i) const;

  // PCRE2's text of the error number as the calling thread's error message.
  static void ReportError(int error);

 private:
  RegexMatcher() = default;
  ~RegexMatcher() = default;
  RegexMatcher(const RegexMatcher&) = delete;
  RegexMatcher& operator=(const RegexMatcher&) = delete;
  bool Prepare();
  void Forget();

  pcre2_real_code_8* code_ = nullptr;
  pcre2_real_match_data_8* matchData_ = nullptr;
  pcre2_real_match_context_8* context_ = nullptr;
  const size_t* offsets_ = nullptr;
  int32_t resultCount_ = 0;
  QivGuiBase::AnsiStr subject_;
  uint32_t compileOptions_ = 0;
};

}  // namespace OxAddIn
