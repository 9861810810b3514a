// The matcher over PCRE2, case by case beside pcre2test, the PCRE2 program, given the same pattern and
// subject: the match it finds (or its failure) must be the one pcre2test reports.
#include "clients/office/regex/regexmatcher.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"

namespace {

using OxAddIn::RegexMatcher;
using QivGuiBase::AnsiStr;

std::string RmS(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

// The thread's error message when the last error says there is one; empty otherwise.
std::string RmErrorMessage() {
  if (GetLastError() != QivGuiBase::kErrorMessageCode) return std::string();
  return RmS(QivGuiBase::GetErrorMessage(QivGuiBase::kErrorMessageCode, nullptr, nullptr, false, 0, 1));
}

// The bytes of a text as pcre2test prints it: a character it does not show as it is comes as
// \x{hex}, which stands for its UTF-8 encoding.
size_t RmBytes(const std::string& shown) {
  size_t bytes = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown.compare(i, 3, "\\x{") == 0) {
      const size_t close = shown.find('}', i);
      const unsigned long c = std::stoul(shown.substr(i + 3, close - i - 3), nullptr, 16);
      bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      i = close;
    } else {
      ++bytes;
    }
  }
  return bytes;
}

// What pcre2test says of the pattern (UTF mode) and one subject: "match <start> <end>", "no match",
// or "failed <text>" with PCRE2's text of a compile or matching error.
std::string RmPcre2Test(const std::string& pattern, const std::string& subject, const std::string& limits = "") {
  char name[] = "/tmp/oxregex-XXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  close(fd);
  {
    std::ofstream in(name, std::ios::binary);
    // Bytes of a subject go in as \xhh, which pcre2test takes as one byte each, valid UTF-8 or not.
    std::string escaped;
    for (unsigned char b : subject) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", b);
      escaped += b >= 0x80 || b == '\\' ? std::string(hex) : std::string(1, static_cast<char>(b));
    }
    in << "/" << pattern << "/utf,aftertext\n" << escaped << limits << "\n";
  }
  const std::string command = std::string("/usr/bin/pcre2test -q ") + name + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char buffer[512];
  while (out != nullptr && fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  if (out != nullptr) pclose(out);
  unlink(name);
  std::string matched;
  std::string after;
  bool haveMatch = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind(" 0: ", 0) == 0) {
      matched = line.substr(4);
      haveMatch = true;
    } else if (line.rfind(" 0+ ", 0) == 0) {
      after = line.substr(4);
    } else if (line == "No match") {
      return "no match";
    } else if (line.rfind("Failed: error ", 0) == 0) {
      // "Failed: error N at offset M: text" for a pattern, "Failed: error -N: text" for a match.
      // A subject's UTF-8 error also names its place, which the error text itself does not.
      const size_t colon = line.find(": ", 14);
      std::string message = colon == std::string::npos ? line : line.substr(colon + 2);
      const size_t place = message.rfind(" at offset ");
      if (place != std::string::npos && message.find_first_not_of("0123456789", place + 11) == std::string::npos)
        message.resize(place);
      return "failed " + message;
    }
  }
  if (!haveMatch) return "unparsed: " + text;
  const size_t start = subject.size() - RmBytes(after) - RmBytes(matched);
  return "match " + std::to_string(start) + " " + std::to_string(start + RmBytes(matched));
}

// The same answer from the matcher.
std::string RmOurs(const std::string& pattern, const std::string& subject) {
  SetLastError(0);
  RegexMatcher* m = RegexMatcher::Create(AnsiStr(pattern.c_str()));
  EXPECT_NE(m, nullptr);
  std::string answer;
  if (!m->IsValid()) {
    answer = "failed " + RmErrorMessage();
  } else {
    SetLastError(0);
    const int n = m->Match(AnsiStr(subject.c_str()), true);
    if (n > 0)
      answer = "match " + std::to_string(m->GetMatchStart(0)) + " " + std::to_string(m->GetMatchEnd(0));
    else
      answer = RmErrorMessage().empty() ? "no match" : "failed " + RmErrorMessage();
  }
  m->Destroy();
  return answer;
}

TEST(RegexMatcher, TheCasesMatchAsPcre2TestMatchesThem) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* expected;
  };
  const Case cases[] = {
      {"[0-9]+", "12a", "match 0 2"},
      {"[0-9]+", "abc", "no match"},
      {"b", "abc", "match 1 2"},
      {"(", "abc", "failed missing closing parenthesis"},
      {"\\k", "abc", nullptr},  // an invalid escape: PCRE2's own text, whatever it is
      {"\xff", "abc", nullptr},  // invalid UTF-8 in the pattern
      {"b", "\xc3\xa4" "b", "match 2 3"},
      {"\xc3\xa4", "x\xc3\xa4y", "match 1 3"},
      {".", "\xc3\xa4", "match 0 2"},
      {"(\\d)(x)?", "a1", "match 1 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::string theirs = RmPcre2Test(c.pattern, c.subject);
    const std::string ours = RmOurs(c.pattern, c.subject);
    EXPECT_EQ(ours, theirs);
    if (c.expected != nullptr) {
      EXPECT_EQ(ours, c.expected);
    } else {
      ASSERT_EQ(ours.rfind("failed ", 0), 0u) << ours;
      EXPECT_GT(ours.size(), 7u);
      EXPECT_LE(ours.size() - 7, RegexMatcher::kErrorBuffer - 1);
    }
  }
}

TEST(RegexMatcher, AnEmptyPatternIsNoRuleAndSetsNoMessage) {
  // pcre2test takes the empty pattern as one that matches everywhere; here it stands for no rule.
  EXPECT_EQ(RmPcre2Test("", "abc"), "match 0 0");
  QivGuiBase::SetErrorMessage(AnsiStr("before"));
  RegexMatcher* m = RegexMatcher::Create(AnsiStr());
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->IsValid());
  EXPECT_EQ(RmErrorMessage(), "before");
  EXPECT_EQ(m->Match(AnsiStr("abc"), true), 0);
  EXPECT_EQ(m->GetMatchStart(0), -1);
  m->Destroy();
}

TEST(RegexMatcher, ALongErrorTextIsCutToTheBuffer) {
  // The longest texts PCRE2 has (the UTF-8 ones run near 80 bytes); none may pass 119.
  for (int error = -70; error < 200; ++error) {
    RegexMatcher::ReportError(error);
    EXPECT_LE(RmErrorMessage().size(), RegexMatcher::kErrorBuffer - 1) << error;
  }
}

TEST(RegexMatcher, PairsAreMinusOneBeforeAMatchAndAfterAFailedOne) {
  RegexMatcher* m = RegexMatcher::Create(AnsiStr("(b)(c)?"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetMatchStart(0), -1);
  EXPECT_EQ(m->GetMatchEnd(0), -1);
  EXPECT_EQ(m->Match(AnsiStr("ab"), true), 2);
  EXPECT_EQ(m->GetMatchStart(1), 1);
  EXPECT_EQ(m->GetMatchEnd(1), 2);
  EXPECT_EQ(m->GetMatchStart(2), -1);  // beyond the pairs set
  EXPECT_EQ(m->Match(AnsiStr("xyz"), true), 0);
  EXPECT_EQ(m->GetMatchStart(0), -1);
  EXPECT_EQ(m->GetMatchEnd(0), -1);
  m->Destroy();
}

TEST(RegexMatcher, ASecondMatchWithoutRestartGivesZeroOnceAndThenMatchesAgain) {
  RegexMatcher* m = RegexMatcher::Create(AnsiStr("b"));
  ASSERT_NE(m, nullptr);
  const AnsiStr subject("abc");
  EXPECT_EQ(m->Match(subject, false), 1);
  EXPECT_EQ(m->Match(subject, false), 0);
  EXPECT_EQ(m->GetMatchStart(0), -1);
  EXPECT_EQ(m->Match(subject, false), 1);
  EXPECT_EQ(m->GetMatchStart(0), 1);
  // With restart the same subject matches every time; another subject always matches anew.
  EXPECT_EQ(m->Match(subject, true), 1);
  EXPECT_EQ(m->Match(AnsiStr("bb"), false), 1);
  EXPECT_EQ(m->GetMatchStart(0), 0);
  m->Destroy();
}

TEST(RegexMatcher, InvalidUtf8InTheSubjectIsAMatchingError) {
  const std::string theirs = RmPcre2Test("a", "\xff" "a");
  const std::string ours = RmOurs("a", "\xff" "a");
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(ours.rfind("failed UTF-8 error", 0), 0u) << ours;
}

TEST(RegexMatcher, ANestedQuantifierStopsAtTheMatchLimitAsAMatchingError) {
  const std::string subject = std::string(40, 'a') + "b";
  const std::string limits = "\\=match_limit=" + std::to_string(RegexMatcher::kMatchLimit);
  const std::string theirs = RmPcre2Test("(a+)+$", subject, limits);
  EXPECT_EQ(theirs, "failed match limit exceeded");
  EXPECT_EQ(RmOurs("(a+)+$", subject), theirs);
}

}  // namespace
