// The caption rules on the examples of their description, in strict and lenient form.
#include "qiv/gui/gui/native/caption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/gui/native/traced_test.h"

using QivGuiBase::AnsiStr;
using namespace QivGuiGui;
using QivNatTest::KeepLine;

namespace {

enum Rule { AppName, DocNote, PrefixStrict, PrefixLenient, SuffixStrict, SuffixLenient, Whitefix, NoWhitefix };

bool Apply(Rule rule, AnsiStr& caption) {
  switch (rule) {
    case AppName: return RemoveCaptionAppName(caption);
    case DocNote: return RemoveCaptionDocNote(caption);
    case PrefixStrict: return RemoveCaptionPrefix(caption, true);
    case PrefixLenient: return RemoveCaptionPrefix(caption);
    case SuffixStrict: return RemoveCaptionSuffix(caption, true);
    case SuffixLenient: return RemoveCaptionSuffix(caption);
    case Whitefix: return RemoveCaptionWhitefix(caption, true);
    case NoWhitefix: return RemoveCaptionWhitefix(caption, false);
  }
  return false;
}

TEST(CaptionRules, Examples) {
  struct Case {
    Rule rule;
    const char* caption;
    const char* reduced;  // null: the rule does not apply and the caption stays
  } cases[] = {
      {AppName, "Report.docx - Word", "Report.docx"},
      {AppName, "Budget - Adobe Acrobat Reader DC", "Budget"},
      {AppName, "Report - final", nullptr},
      {AppName, "Notes - Word 2", "Notes"},
      {AppName, "A - B - Word", "A - B"},
      {AppName, "Report.docx  -  Word", "Report.docx"},
      {AppName, "Report.docx - Word ", nullptr},
      {AppName, "Setup - Winword.exe", "Setup"},
      {AppName, "Setup - Winword.exes", nullptr},
      {AppName, "Setup - Winword.ex", nullptr},
      {SuffixStrict, "Report.docx  -  Word", nullptr},
      {SuffixStrict, "Report.docx - Word", "Report.docx"},
      {SuffixLenient, "Report.docx - Word ", "Report.docx"},
      {DocNote, "Report [Read-Only]", "Report"},
      {DocNote, "Report (Compatibility Mode)", "Report"},
      {DocNote, "Bericht [Schreibgeschützt]", "Bericht"},
      {DocNote, "Report [Version 2.1]", nullptr},
      {DocNote, "Report [Old] copy", nullptr},
      {DocNote, "Report  [Old]  ", "Report"},
      {DocNote, "Report []", nullptr},
      {SuffixLenient, "Report.docx [Read-Only] - Word", "Report.docx"},
      {SuffixStrict, "Report.docx [Read-Only] - Word", "Report.docx"},
      {SuffixLenient, "Report (Protected View) [Compatibility Mode]", "Report"},
      {SuffixStrict, "Report (Protected View) [Compatibility Mode]", "Report"},
      {SuffixLenient, "  Report  ", "Report"},  // trimming alone is a change
      {SuffixStrict, "  Report  ", nullptr},
      {SuffixLenient, "Report", nullptr},
      {PrefixLenient, "  *Budget.xlsx", "Budget.xlsx"},
      {PrefixStrict, "  *Budget.xlsx", nullptr},
      {PrefixStrict, "*Report.txt", "Report.txt"},
      {PrefixLenient, "*  Report.txt", "Report.txt"},
      {PrefixStrict, "*  Report.txt", "  Report.txt"},
      {PrefixStrict, "\xE2\x97\x8F Report.txt", "Report.txt"},
      {PrefixLenient, "\xE2\x97\x8FReport.txt", nullptr},
      {PrefixLenient, "\xC3\xA4*Report", nullptr},
      {Whitefix, "   Budget", " Budget"},
      {Whitefix, "  ", nullptr},
      {Whitefix, " Budget", nullptr},
      {NoWhitefix, "   Budget", nullptr},
  };
  for (const Case& c : cases) {
    AnsiStr caption(c.caption);
    EXPECT_EQ(Apply(c.rule, caption), c.reduced != nullptr) << c.rule << " [" << c.caption << "]";
    EXPECT_EQ(std::string(caption.GetStr()), std::string(c.reduced != nullptr ? c.reduced : c.caption))
        << c.rule << " [" << c.caption << "]";
  }
  for (Rule rule : {AppName, DocNote, PrefixStrict, PrefixLenient, SuffixStrict, SuffixLenient, Whitefix}) {
    AnsiStr empty;
    EXPECT_FALSE(Apply(rule, empty)) << rule;
  }
  AnsiStr braces("Report {Draft}");
  EXPECT_TRUE(RemoveCaptionDocNote(braces, '{', '}'));
  EXPECT_EQ(braces, AnsiStr("Report"));
}

TEST(CaptionRules, TheAppNameTraceKeepsItsName) {
  QivGuiTrace::TraceSetStrHandler(KeepLine);
  AnsiStr caption("Report - final");
  EXPECT_FALSE(RemoveCaptionAppName(caption));
  QivGuiTrace::TraceSetStrHandler(nullptr);
  bool found = false;
  for (const std::string& line : QivNatTest::TracedLines())
    found = found || line.find("IsCaptionAppNote: <<< - >>> treated as part of the file name, tail = <<<final>>>") !=
                         std::string::npos;
  EXPECT_TRUE(found);
}

}  // namespace
