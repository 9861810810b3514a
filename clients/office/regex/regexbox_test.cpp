// The rule notice as the user meets it: a real task dialog of the layer's window manager whose link
// opens the details box, found by caption and answered from a second thread.
#include "clients/office/regex/regexbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>

#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "plat/commctrl.h"
#include "plat/dialog.h"
#include "plat/thread.h"
#include "qiv/gui/base/strings/widestr.h"

namespace {

using OxAddIn::RegexBox;
using QivGuiBase::AnsiStr;

std::string RbS(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }
std::u16string RbWide(const AnsiStr& s) {
  const QivGuiBase::WideStr w(s);
  return std::u16string(w.GetStr(), w.GetLen());
}
// Looks the wording up by row, so the tests pin which row is used and what is filled in, not the
// wording itself.
std::string RbText(int row, const char* argument) {
  return RbS(CX::FillText(CX::GetText(row, AnsiStr()), {AnsiStr(argument)}));
}

// Returns only once a dialog with this caption is visible; one that is created but not yet shown
// is polled again.
HWND RbWaitForBox(const std::u16string& caption) {
  for (;;) {
    HWND box = FindWindowW(u"#32770", caption.c_str());
    if (box != nullptr && IsWindowVisible(box)) return box;
    Sleep(1);
  }
}

std::u16string RbTextOf(HWND window) {
  char16_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

TEST(RegexBoxContent, TheDetailsNameTheWrongBeginningTheWrongEndOrTheWholeValue) {
  struct Case {
    const char* prefix;
    const char* suffix;
    const char* whole;
    std::string expected;
  };
  // The expected texts are not escaped, so these cases need values and rows 498 to 500 without a
  // backslash, double quote or "<".
  const Case cases[] = {
      {"", "a", "", RbText(500, "a")},
      {"a", "", "", RbText(499, "a")},
      {"a", "c", "", RbText(499, "a") + "\r\n" + RbText(500, "c")},
      {"", "", "abc", RbText(498, "abc")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(RbS(RegexBox::DetailsContent(AnsiStr(c.prefix), AnsiStr(c.suffix), AnsiStr(c.whole))), c.expected);
  }
  EXPECT_EQ(RbS(RegexBox::DetailsMessage(AnsiStr("[0-9]+"))), RbText(496, "[0-9]+"));
  EXPECT_EQ(RbS(RegexBox::DetailsCaption()), RbS(CX::GetText(495, AnsiStr())));
}

TEST(RegexBoxContent, QuotesBackslashesAndLessThanSignsAreEscapedForTheMarkup) {
  // Only the opening "<" gets a backslash; the ">" stays as it is, since it begins nothing.
  EXPECT_EQ(RbS(OxAddIn::EscapeRegexBoxContent(AnsiStr("a\"b\\c<1>"))), "a\\\"b\\\\c\\<1>");
  EXPECT_EQ(RbS(RegexBox::DetailsContent(AnsiStr(), AnsiStr(), AnsiStr("\\d\""))),
            RbS(OxAddIn::EscapeRegexBoxContent(AnsiStr(RbText(498, "\\d\"").c_str()))));
}

class RegexBoxShown : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QIVPLAT_INTERACTIVE", "1", 1); }
};

TEST_F(RegexBoxShown, TheLinkOpensTheDetailsWhichShowTheRuleAndTheValueLiterally) {
  const AnsiStr rule("^[\"\\\\]x$");
  // Holds all three escaped characters and looks like a placeholder: <2> must appear as text,
  // while the <1> in the first box's content must become a link.
  const AnsiStr value("\"a\\b<2>");
  RegexBox box(AnsiStr("Rule notice"), AnsiStr("Main text"), AnsiStr("Look at <1>."), rule, AnsiStr(), AnsiStr(),
               value);
  // Show returns only when the box is answered, so it runs on a thread of its own while this one
  // finds the windows and clicks. The thread uses box by reference and must be joined before box
  // goes away.
  std::thread shower([&] { box.Show(); });
  HWND first = RbWaitForBox(u"Rule notice");
  HWND link = FindWindowExW(first, nullptr, WC_LINK, nullptr);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(RbTextOf(link), u"Look at <A HREF=\"1\">" + RbWide(CX::GetText(494, AnsiStr())) + u"</A>.");
  // The click runs the details box on the first box's thread; it stays open until answered.
  PostMessageW(link, LM_CLICKLINK, 0, 0);
  // Reached at once because the click was posted; a sent one would not return before the details
  // box closed, and this thread is the one that closes it.
  HWND details = RbWaitForBox(RbWide(RegexBox::DetailsCaption()));
  const std::u16string shown = RbWide(AnsiStr(RbText(498, "\"a\\b<2>").c_str()));
  // The search compares the control's whole text, so a backslash left over from escaping, or one
  // lost, finds no window.
  EXPECT_NE(FindWindowExW(details, nullptr, u"Static", shown.c_str()), nullptr) << RbText(498, "");
  // No link control means that <2> was not taken for a placeholder.
  EXPECT_EQ(FindWindowExW(details, nullptr, WC_LINK, nullptr), nullptr);
  const std::u16string message = RbWide(RegexBox::DetailsMessage(rule));
  EXPECT_NE(FindWindowExW(details, nullptr, u"Static", message.c_str()), nullptr);
  PostMessageW(FindWindowExW(details, nullptr, u"Button", u"OK"), BM_CLICK, 0, 0);
  while (IsWindow(details)) Sleep(1);
  // Checked after the details window is gone: answering it must not close the notice beneath.
  EXPECT_TRUE(IsWindowVisible(first));
  PostMessageW(FindWindowExW(first, nullptr, u"Button", u"OK"), BM_CLICK, 0, 0);
  shower.join();
  // Read after the join, when Show has returned and the reply is final.
  EXPECT_EQ(box.GetReply(), QivGuiGui::StdReply::Ok);
}

}  // namespace
