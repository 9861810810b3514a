/*
 * Runs a compiled PCRE2 pattern over a subject and keeps the outcome for later queries. Create
 * allocates the match data and limits once, while Compile can swap the pattern at any time. Match
 * leaves a pair count and a pointer into the match data, which the two offset getters read, so
 * their answers last until the next Match or Compile. This state has no lock, so calls on one
 * matcher must not overlap.
 */
#include "clients/office/regex/regexmatcher.h"

// Must come before pcre2.h, which picks its function and type names by it; the header's forward
// declarations name the 8-bit types.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <new>

#include "qiv/gui/base/diagnostics/error.h"

#ifndef QIV_REGEX_MATCH_LIMIT
#define QIV_REGEX_MATCH_LIMIT 1000000
#endif
#ifndef QIV_REGEX_DEPTH_LIMIT
#define QIV_REGEX_DEPTH_LIMIT 10000
#endif

namespace OxAddIn {

// The header declares offsets_ as size_t without including pcre2.h, yet it points at PCRE2_SIZE
// values.
static_assert(sizeof(PCRE2_SIZE) == sizeof(size_t));

const uint32_t RegexMatcher::kMatchLimit = QIV_REGEX_MATCH_LIMIT;
const uint32_t RegexMatcher::kDepthLimit = QIV_REGEX_DEPTH_LIMIT;

RegexMatcher* RegexMatcher::Create(const QivGuiBase::AnsiStr& pattern) {
  RegexMatcher* matcher = new (std::nothrow) RegexMatcher();
  if (matcher == nullptr) return nullptr;
  if (!matcher->Prepare()) {
    // Works on a half-prepared matcher too, because PCRE2's free functions ignore null.
    matcher->Destroy();
    return nullptr;
  }
  // The result is not checked: a pattern that fails to compile still yields a matcher, and IsValid
  // tells the difference.
  matcher->Compile(pattern);
  return matcher;
}

bool RegexMatcher::Prepare() {
  compileOptions_ = PCRE2_UTF;
  matchData_ = pcre2_match_data_create(kPairs, nullptr);
  context_ = pcre2_match_context_create(nullptr);
  if (matchData_ == nullptr || context_ == nullptr) return false;
  pcre2_set_match_limit(context_, kMatchLimit);
  pcre2_set_depth_limit(context_, kDepthLimit);
  return true;
}

void RegexMatcher::Destroy() {
  pcre2_match_data_free(matchData_);
  pcre2_match_context_free(context_);
  pcre2_code_free(code_);
  delete this;
}

void RegexMatcher::Forget() {
  subject_ = QivGuiBase::AnsiStr();
  resultCount_ = 0;
  offsets_ = nullptr;
}

bool RegexMatcher::Compile(const QivGuiBase::AnsiStr& pattern) {
  pcre2_code_free(code_);
  code_ = nullptr;
  resultCount_ = 0;
  offsets_ = nullptr;
  if (pattern.GetLen() == 0) return false;
  int error = 0;
  PCRE2_SIZE at = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.GetStr()), PCRE2_ZERO_TERMINATED, compileOptions_, &error,
                        &at, nullptr);
  if (code_ == nullptr) ReportError(error);
  return code_ != nullptr;
}

int RegexMatcher::Match(const QivGuiBase::AnsiStr& subject, bool restart) {
  // Compares lengths first, so memcmp stays within both texts.
  const bool same =
      subject.GetLen() == subject_.GetLen() && std::memcmp(subject.GetStr(), subject_.GetStr(), subject.GetLen()) == 0;
  if (!same) Forget();
  if (same && resultCount_ > 0 && !restart) {
    // Clearing the count is what lets the next call match: "b" on "abc" without restart gives 1,
    // 0, 1.
    Forget();
    return 0;
  }
  if (code_ != nullptr) {
    subject_ = subject;
    const int result = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject_.GetStr()), subject_.GetLen(), 0, 0,
                                   matchData_, context_);
    // No match is -1 and a partial match -2, so only lower numbers are errors with a text to
    // report.
    if (result < PCRE2_ERROR_PARTIAL) ReportError(result);
    resultCount_ = result > 0 ? result : 0;
    offsets_ = pcre2_get_ovector_pointer(matchData_);
  }
  return resultCount_ > 0 ? resultCount_ : 0;
}

int RegexMatcher::GetMatchStart(uint32_t i) const {
  if (resultCount_ <= 0 || offsets_ == nullptr || i >= static_cast<uint32_t>(resultCount_)) return -1;
  // A group skipped before a later one that matched holds PCRE2_UNSET, all bits set, which becomes
  // -1 here: "(a)?(b)" on "b" does so for group 1.
  return static_cast<int>(offsets_[2 * i]);
}

int RegexMatcher::GetMatchEnd(uint32_t i) const {
  if (resultCount_ <= 0 || offsets_ == nullptr || i >= static_cast<uint32_t>(resultCount_)) return -1;
  return static_cast<int>(offsets_[2 * i + 1]);
}

void RegexMatcher::ReportError(int error) {
  // Zeroed because PCRE2 writes nothing for a number it does not know; the message is then empty.
  PCRE2_UCHAR buffer[kErrorBuffer] = {};
  // A text longer than the buffer comes back cut and terminated, which is what is kept.
  pcre2_get_error_message(error, buffer, kErrorBuffer);
  QivGuiBase::SetErrorMessage(QivGuiBase::AnsiStr(reinterpret_cast<const char*>(buffer)));
}

}  // namespace OxAddIn
