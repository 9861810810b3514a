#include "clients/kro/base/text/texthelpers.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace KroBase;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
std::u16string W(const WideStr& text) { return std::u16string(text.GetStr(), text.GetLen()); }

TEST(Join, PutsOneBlankOnlyBetweenTwoTexts) {
  struct Case {
    const char* a;
    const char* b;
    const char* joined;
  } cases[] = {{"", "", ""}, {"a", "", "a"}, {"", "b", "b"}, {"a", "b", "a b"}, {"a ", "b", "a  b"}};
  for (const Case& c : cases) EXPECT_EQ(S(Join(c.a, c.b)), c.joined) << c.a << "|" << c.b;
}

TEST(JoinPrefixSuffix, EncloseAndSeparateOnlyWhatIsThere) {
  struct Case {
    bool prefix;
    const char* part;
    char separator, open, close;
    const char* text;
    const char* result;
    bool nonEmpty;
  } cases[] = {
      {true, "x", '/', 0, 0, "", "x", true},
      {true, "x", '/', 0, 0, "y", "x/y", true},
      {true, "", '/', 0, 0, "y", "y", false},
      {true, "x", 0, '[', ']', "y", "[x]y", true},
      {true, "x", ' ', '(', 0, "y", "(x y", true},
      {false, "x", '/', 0, 0, "", "x", true},
      {false, "x", '/', 0, 0, "y", "y/x", true},
      {false, "", '/', '(', ')', "y", "y", false},
      {false, "x", ' ', '(', ')', "y", "y (x)", true},
      {false, "x", ' ', '(', ')', "", "(x)", true},
  };
  for (const Case& c : cases) {
    AnsiStr text = c.text;
    const bool result = c.prefix ? JoinPrefix(c.part, c.separator, c.open, c.close, text)
                                 : JoinSuffix(c.part, c.separator, c.open, c.close, text);
    EXPECT_EQ(S(text), c.result) << c.part << "|" << c.text;
    EXPECT_EQ(result, c.nonEmpty) << c.part << "|" << c.text;
  }
}

TEST(Split, CutsAtTheFirstSeparatorOrGivesTheWholeTextTwice) {
  AnsiStr head, tail;
  Split('=', "a=b=c", head, tail);
  EXPECT_EQ(S(head), "a");
  EXPECT_EQ(S(tail), "b=c");
  Split('=', "abc", head, tail);
  EXPECT_EQ(S(head), "abc");
  EXPECT_EQ(S(tail), "abc");
  Split('=', "=", head, tail);
  EXPECT_EQ(S(head), "");
  EXPECT_EQ(S(tail), "");
  // The text may be one of the outputs.
  AnsiStr text = "k:v";
  Split(':', text, text, tail);
  EXPECT_EQ(S(text), "k");
  EXPECT_EQ(S(tail), "v");
}

TEST(ClearPrefixSuffix, RemoveWithoutCaseAndTrimTheRest) {
  struct Case {
    bool prefix;
    const char* affix;
    const char* text;
    const char* result;
    bool found;
  } cases[] = {
      {true, "file://", "FILE:// /tmp/x ", "/tmp/x", true},
      {true, "file://", "file:", "file:", false},
      {true, "file://", "http://x", "http://x", false},
      {true, "", "  x  ", "x", true},
      {false, ".TXT", "name.txt", "name", true},
      {false, ".txt", "txt", "txt", false},
      {false, ".txt", " a b .txt", "a b", true},
      {false, "", " x ", "x", true},
  };
  for (const Case& c : cases) {
    AnsiStr text = c.text;
    const bool found = c.prefix ? ClearPrefix(c.affix, text) : ClearSuffix(c.affix, text);
    EXPECT_EQ(S(text), c.result) << c.affix << "|" << c.text;
    EXPECT_EQ(found, c.found) << c.affix << "|" << c.text;
  }
}

TEST(RemoveCodeUnits, CutsTheMiddleAndNeverSplitsASurrogatePair) {
  struct Case {
    uint32_t count;
    const char16_t* text;
    const char16_t* result;
  } cases[] = {
      {3, u"abcdefghij", u"a ... j"},
      {0, u"abc", u" ... "},
      {0, u"abcdefghij", u"ab ... hij"},
      {5, u"abcdefghij", u" ... "},
      {0xFFFFFFFFu, u"abcdefghij", u" ... "},
      // keep 3: the head of one unit would split the pair, so it stays empty; the tail of two units is
      // the pair.
      {3, u"\U0001F600bcdefgh\U0001F600", u" ... \U0001F600"},
      // keep 4: head and tail two units each, the pairs whole.
      {3, u"\U0001F600bcdefghi\U0001F600", u"\U0001F600 ... \U0001F600"},
      // keep 3: head one unit (a), tail two: the pair before the last unit would be cut, so only "k".
      {3, u"abcdefgh\U0001F600k", u"a ... k"},
  };
  for (const Case& c : cases) {
    const std::u16string result = W(RemoveCodeUnits(c.count, c.text));
    EXPECT_EQ(result, std::u16string(c.result)) << c.count;
    // No lone surrogate is ever left behind.
    for (size_t i = 0; i < result.size(); ++i) {
      const char16_t unit = result[i];
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        ASSERT_LT(i + 1, result.size());
        EXPECT_TRUE(result[i + 1] >= 0xDC00 && result[i + 1] <= 0xDFFF);
        ++i;
      } else {
        EXPECT_FALSE(unit >= 0xDC00 && unit <= 0xDFFF) << "lone low surrogate at " << i;
      }
    }
  }
}

TEST(RemoveCodeUnits, GivesAtMostTheLengthLessTheCount) {
  const WideStr text = u"The quick brown fox jumps over the lazy dog";
  for (uint32_t count = 0; count + 5 < text.GetLen(); ++count)
    EXPECT_LE(RemoveCodeUnits(count, text).GetLen(), text.GetLen() - count) << count;
}

TEST(GetListDisplayText, StopsWithDotsOnceTheTextPassesSixtyBytes) {
  const std::string long61(61, 'x');
  const std::string of60(58, 'y');  // 58 + ", " = 60: not yet longer than 60
  struct Case {
    std::vector<std::string> entries;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"a", "b", "c"}, "a, b, c"},
      {{long61}, long61},
      {{long61, "b"}, long61 + ", ..."},
      {{long61, "b", "c"}, long61 + ", ..."},
      {{of60, "b", "c"}, of60 + ", b, ..."},
  };
  for (const Case& c : cases) {
    QivGuiBase::Store<AnsiStr> list;
    for (const std::string& entry : c.entries) list.Append(AnsiStr(entry.c_str()));
    EXPECT_EQ(S(GetListDisplayText(list)), c.text);
  }
}

// The offsets as a reader of the clipboard format finds them.
unsigned long Field(const std::string& text, const char* name) {
  const size_t at = text.find(std::string(name) + ":");
  EXPECT_NE(at, std::string::npos) << name;
  const std::string digits = text.substr(at + std::strlen(name) + 1, 9);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
  EXPECT_EQ(text.substr(at + std::strlen(name) + 10, 2), "\r\n");
  return std::stoul(digits);
}

TEST(WrapHtmlFragment, OffsetsPointAtTheDocumentAndTheFragment) {
  for (const char* fragment : {"", "<b>bold</b>", "\xc3\xa4 umlaut"}) {
    const std::string text = S(WrapHtmlFragment(fragment));
    const unsigned long startHtml = Field(text, "StartHTML");
    const unsigned long endHtml = Field(text, "EndHTML");
    const unsigned long startFragment = Field(text, "StartFragment");
    const unsigned long endFragment = Field(text, "EndFragment");
    EXPECT_EQ(startHtml, 101u);
    EXPECT_EQ(startFragment, 187u);
    EXPECT_EQ(endFragment, 187u + std::strlen(fragment));
    EXPECT_EQ(endHtml, endFragment + 38);
    EXPECT_EQ(endHtml, text.size());
    EXPECT_EQ(text.substr(startHtml, 22), "<!DOCTYPE HTML PUBLIC ");
    EXPECT_EQ(text.substr(startFragment - 20, 20), "<!--StartFragment-->");
    EXPECT_EQ(text.substr(startFragment, endFragment - startFragment), fragment);
    EXPECT_EQ(text.substr(endFragment, 18), "<!--EndFragment-->");
  }
  EXPECT_EQ(S(WrapHtmlFragment("")),
            "Version:1.0\r\nStartHTML:000000101\r\nEndHTML:000000225\r\nStartFragment:000000187\r\n"
            "EndFragment:000000187\r\n<!DOCTYPE HTML PUBLIC \"-//W3C//DTD W3 HTML//EN\">\r\n<HTML>\r\n<BODY>\r\n"
            "<!--StartFragment--><!--EndFragment-->\r\n</BODY>\r\n</HTML>\r\n");
}

TEST(WrapHtmlFragment, AnOffsetOfTenDigitsGivesTheEmptyTextAndOverflow) {
  // EndHTML of the smallest such fragment is exactly 10^9.
  const unsigned length = 1000000000u - 225u;
  AnsiStr fragment;
  char* buffer = fragment.Alloc(length);
  ASSERT_NE(buffer, nullptr);
  std::memset(buffer, 'x', length);
  ASSERT_EQ(fragment.GetLen(), length);
  SetLastError(0);
  EXPECT_EQ(WrapHtmlFragment(fragment).GetLen(), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(DISP_E_OVERFLOW));
}

TEST(CleanMessages, DropTrailingPunctuationAndUnknownErrors) {
  struct Case {
    const char* message;
    char end;
    const char* clean;
  } cases[] = {
      {"  Access is denied.  ", 0, "Access is denied"},
      {"Access is denied.", '.', "Access is denied."},
      {"Really?!:;,. ", ':', "Really:"},
      {"...", '.', ""},
      {"", '.', ""},
      {"Unknown error", '.', ""},
      {" Unknown error. ", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(GetCleanMessage(c.message, c.end)), c.clean) << c.message;
  EXPECT_EQ(S(GetCleanErrorMessage(static_cast<HRESULT>(0x80070005u), '.')), "Access is denied.");
  EXPECT_EQ(S(GetCleanErrorMessage(E_FAIL, 0)), "Unspecified error");
  // A code the system has no text for.
  EXPECT_EQ(S(GetCleanErrorMessage(static_cast<HRESULT>(0x8007FFFFu), '.')), "");
}

TEST(Annotate, AddsTheAnnotationOrTheCodesMessageInParentheses) {
  EXPECT_EQ(S(Annotate("Cannot open", "x.txt")), "Cannot open (x.txt)");
  EXPECT_EQ(S(Annotate("Cannot open", "")), "Cannot open");
  EXPECT_EQ(S(Annotate("", "x.txt")), "(x.txt)");
  EXPECT_EQ(S(Annotate("Cannot open", static_cast<int32_t>(0x80070005u))), "Cannot open (Access is denied)");
  EXPECT_EQ(S(Annotate("Cannot open", 5)), "Cannot open (Access is denied)");
  // No message: nothing is added, not even "Unknown error".
  EXPECT_EQ(S(Annotate("Cannot open", static_cast<int32_t>(0x8007FFFFu))), "Cannot open");
}

TEST(HrFromSystem, ConvertsCodesAndReadsTheLastErrorOnce) {
  struct Case {
    DWORD code;
    uint32_t hr;
  } cases[] = {{5, 0x80070005u},       {0, 0x80004005u},       {0x80004002u, 0x80004002u},
               {0x12345, 0x80072345u}, {0x7FFFFFFF, 0x8007FFFFu}, {0x80000000u, 0x80000000u}};
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(HrFromSystem(c.code)), c.hr) << c.code;
    SetLastError(c.code);
    EXPECT_EQ(static_cast<uint32_t>(HrFromSystem()), c.hr) << c.code;
  }
  AnsiStr error;
  SetLastError(5);
  EXPECT_EQ(static_cast<uint32_t>(HrFromSystem(error)), 0x80070005u);
  EXPECT_EQ(S(error), "Access is denied");
  // The HrFrom family keeps "Unknown error" where the system has no text.
  SetLastError(0xFFFF);
  EXPECT_EQ(static_cast<uint32_t>(HrFromSystem(error)), 0x8007FFFFu);
  EXPECT_EQ(S(error), "Unknown error");
}

TEST(HrFromConditions, GiveTheirCodeAndMessageOnlyWhenTheConditionHolds) {
  AnsiStr error = "stale";
  int value = 0;
  EXPECT_EQ(HrFromAlloc(error, &value), S_OK);
  EXPECT_EQ(S(error), "");
  EXPECT_EQ(HrFromAlloc(error, nullptr), E_OUTOFMEMORY);
  EXPECT_EQ(S(error), "Not enough memory resources are available to complete this operation");
  EXPECT_EQ(static_cast<uint32_t>(HrFromCancel(error, true)), 0x800704C7u);
  EXPECT_EQ(S(error), "The operation was canceled by the user");
  EXPECT_EQ(HrFromCancel(error, false), S_OK);
  EXPECT_EQ(S(error), "");
  EXPECT_EQ(static_cast<uint32_t>(HrFromTimeout(error, true)), 0x800705B4u);
  EXPECT_EQ(S(error), "This operation returned because the timeout period expired");
  EXPECT_EQ(HrFromTimeout(error, false), S_OK);
  EXPECT_EQ(S(error), "");
}

TEST(AssignErrorInfo, FillsOnlyTheOutputsGiven) {
  HRESULT result = 1;
  AnsiStr error = "stale";
  AssignErrorInfo(&result, &error);
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(S(error), "");

  AssignErrorInfo(&result, &error, 0, "Cannot save");
  EXPECT_EQ(result, E_FAIL);
  EXPECT_EQ(S(error), "Cannot save (Unspecified error)");
  AssignErrorInfo(&result, &error, 5, "Cannot save");
  EXPECT_EQ(static_cast<uint32_t>(result), 0x80070005u);
  EXPECT_EQ(S(error), "Cannot save (Access is denied)");
  // Without a system text the message stands alone.
  AssignErrorInfo(&result, &error, 0xFFFF, "Cannot save");
  EXPECT_EQ(S(error), "Cannot save");
  // Null outputs are skipped.
  AssignErrorInfo(nullptr, &error, 5, "Only text");
  EXPECT_EQ(S(error), "Only text (Access is denied)");
  AssignErrorInfo(&result, nullptr, 0x80004002u, "Only code");
  EXPECT_EQ(static_cast<uint32_t>(result), 0x80004002u);
  AssignErrorInfo(nullptr, nullptr);
  AssignErrorInfo(nullptr, nullptr, 5, "x");
}

TEST(ReturnComText, HandsACopyInTaskMemory) {
  WCHAR* out = reinterpret_cast<WCHAR*>(&out);  // not null before the call
  EXPECT_EQ(ReturnComText(WideStr(), &out), OLE_E_BLANK);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ReturnComText(u"text", nullptr), E_POINTER);
  ASSERT_EQ(ReturnComText(u"t\U0001F600xt", &out), S_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::u16string(out), u"t\U0001F600xt");
  CoTaskMemFree(out);
}

}  // namespace
