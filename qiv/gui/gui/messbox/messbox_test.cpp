// Message boxes as the user meets them: real task dialogs and message boxes of the layer's window
// manager, found by class and caption and answered with messages from a second thread, the event
// reports they leave, and the answers given without a window outside an interactive session.
// Interactivity and the option are fixed per process, so those cases run in child processes.
#include "qiv/gui/gui/messbox/messbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "plat/commctrl.h"
#include "plat/clock.h"
#include "plat/dialog.h"
#include "plat/thread.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/testing/respawn.h"

namespace {

using QivGuiBase::AnsiStr;
using namespace QivGuiGui;

// Forms the name of the log file the session test deletes and reads. It has to match the name the
// reports are stored under, or the counts of reports come out as 0.
const char kProgram[] = "GUI_MESSBOX_TEST";

std::string LogFile() { return plattest::PrivatePlaces().home + "/eventlog/" + kProgram + ".jsonl"; }

// A file that can't be opened reads as an empty string, so a case that expects no reports passes
// whether or not a log was created.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines of the text that hold the part.
size_t Lines(const std::string& text, const std::string& part) {
  // A line counts once however often it holds the part, and a last line without a newline counts
  // too. In "a\na a" the part "a" gives 2 here and 3 from Count.
  size_t n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.substr(at, end - at).find(part) != std::string::npos) ++n;
    at = end + 1;
  }
  return n;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The dialog once it is shown (it exists a moment before its items).
HWND WaitForBox(const char16_t* caption) {
  // There is no time limit: a box that never becomes visible keeps the test waiting here.
  for (;;) {
    HWND box = FindWindowW(u"#32770", caption);
    if (box != nullptr && IsWindowVisible(box)) return box;
    Sleep(1);
  }
}

// Command links, radio buttons and check boxes are of class Button as well, so this finds them by
// their text too; null means the box has no such child.
HWND Button(HWND box, const char16_t* title) { return FindWindowExW(box, nullptr, u"Button", title); }

// The kind of a button sits in the low bits of its style. Without the mask, bits such as visible
// or child would make every comparison with a BS_ value fail.
DWORD TypeOf(HWND button) { return static_cast<DWORD>(GetWindowLongPtrW(button, GWL_STYLE)) & BS_TYPEMASK; }

std::u16string TextOf(HWND window) {
  char16_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

// Runs Show on a thread of its own and lets the test look at the box meanwhile.
template <class ShowIt>
struct Asking {
  // The callable is copied into the thread, but what it captured by reference is not: the box and
  // the variables it fills must outlive Join. Join has to run before this object goes, since
  // destroying a std::thread that is still joinable ends the program.
  explicit Asking(ShowIt show) : thread([this, show] { reply = show(); }) {}
  StdReply Join() {
    thread.join();
    return reply;
  }
  // Declared before the thread because members are constructed in this order; the thread may store
  // its reply at once and needs the field to exist by then.
  std::atomic<StdReply> reply{StdReply::Ok};
  std::thread thread;
};

// Starts one MessBoxSession test in a process of its own, so the given environment is in place
// before its first box. The name must be that of a test below.
respawn::Result Child(const char* test, const std::vector<std::string>& env) {
  return respawn::Run(std::string("MessBoxSession.") + test, {}, env);
}

// ---------------------------------------------------------------------------------------------------
// Sessions and reports

// The child's part: boxes of each kind, each closed by a second thread where one is shown.
void ShowBoxesAndPrintReplies() {
  MessBox okBox(AnsiStr("Caption one"), AnsiStr("Message one"), Ok, StdIconInformation);
  MessBox yesNo(AnsiStr("Caption two"), AnsiStr("Message two"), YesNo, StdIconQuestion);
  // Tells the closer to stop. It must be set before the join, as the closer loops until it sees
  // it.
  std::atomic<bool> done{false};
  // Presses what is shown, should anything be: an answer without window leaves it idle.
  std::thread closer([&] {
    while (!done) {
      for (const char16_t* caption : {u"Caption one", u"Caption two"}) {
        HWND box = FindWindowW(u"#32770", caption);
        if (box != nullptr && IsWindowVisible(box)) {
          // The parent counts these lines to learn how many windows really appeared.
          std::printf("shown: %s\n", AnsiStr(caption).GetStr());
          // Character 8 is the first letter after "Caption ": 'o' for "one", whose box has only
          // OK, and 't' for "two", which is answered Yes.
          SendMessageW(box, TDM_CLICK_BUTTON, caption[8] == u'o' ? IDOK : IDYES, 0);
          while (IsWindow(box)) Sleep(1);
        }
      }
      Sleep(2);
    }
  });
  std::printf("ok: %d\n", static_cast<int>(okBox.Show()));
  std::printf("yes: %d\n", static_cast<int>(yesNo.Show(StdReply::Yes)));
  // With a window the closer presses Yes here as well, so this prints 5. Only the answer without a
  // window gives 6, and the parent checks this line only in that case.
  std::printf("no: %d\n", static_cast<int>(yesNo.Show()));
  done = true;
  closer.join();
  std::fflush(stdout);
}

// Does something only in a child process; in an ordinary run the body is skipped and the test
// passes. Both session tests share one body, and the environment passed by the parent makes the
// difference.
TEST(MessBoxSession, Interactive) {
  if (respawn::InChild()) return ShowBoxesAndPrintReplies();
}
TEST(MessBoxSession, NotInteractive) {
  if (respawn::InChild()) return ShowBoxesAndPrintReplies();
}

struct SessionCase {
  bool interactive;
  const char* option;  // null: unset
  // Either 0 or 3, as the child calls Show three times and each call leaves one report or none.
  size_t reports;
};

TEST(MessBox, ReportsAndSilentAnswersFollowTheSessionAndTheOption) {
  // Unset, the option follows the session: no reports when interactive, reports when not. A set
  // value wins in both sessions, and upper, lower and mixed case are accepted.
  const SessionCase cases[] = {
      {true, nullptr, 0}, {true, "YES", 3}, {true, "no", 0}, {false, nullptr, 3}, {false, "No", 0}, {false, "yes", 3},
  };
  for (const SessionCase& c : cases) {
    // Lines left by the case before would otherwise be added to this one's count.
    std::filesystem::remove(LogFile());
    std::vector<std::string> env = {c.interactive ? "QIVPLAT_INTERACTIVE=1" : "QIVPLAT_INTERACTIVE=0"};
    if (c.option != nullptr) env.push_back(std::string("REPORTMESSAGES=") + c.option);
    const respawn::Result result = Child(c.interactive ? "Interactive" : "NotInteractive", env);
    const std::string where = std::string(c.interactive ? "interactive " : "not interactive ") +
                              (c.option != nullptr ? c.option : "unset") + "\n" + result.output;
    ASSERT_EQ(result.exitStatus, 0) << where;
    if (c.interactive) {
      EXPECT_NE(result.output.find("ok: 0\n"), std::string::npos) << where;
      EXPECT_NE(result.output.find("yes: 5\n"), std::string::npos) << where;
      EXPECT_EQ(Count(result.output, "shown: "), 3u) << where;
    } else {
      // Ok answers Ok, a default answers itself, and Show() answers No: all without a window.
      EXPECT_NE(result.output.find("ok: 0\n"), std::string::npos) << where;
      EXPECT_NE(result.output.find("yes: 5\n"), std::string::npos) << where;
      EXPECT_NE(result.output.find("no: 6\n"), std::string::npos) << where;
      EXPECT_EQ(Count(result.output, "shown: "), 0u) << where;
    }
    const std::string log = ReadAll(LogFile());
    EXPECT_EQ(Lines(log, "QIVGUI-02200: Application message"), c.reports) << where << log;
    if (c.reports != 0) {
      // The doubled backslash searches for a backslash and an n as they stand in the log: the line
      // break inside a report is escaped, which keeps a report on one line and lets Lines count
      // reports.
      EXPECT_EQ(Lines(log, "qivgui.caption: Caption one\\nqivgui.message: Message one"), 1u) << log;
      // Twice, because the second box is shown once with a default and once without.
      EXPECT_EQ(Lines(log, "qivgui.caption: Caption two\\nqivgui.message: Message two"), 2u) << log;
      // The boxes carry the information and the question icon, yet each report is logged as a
      // warning.
      EXPECT_EQ(Lines(log, "\"warning\""), c.reports) << log;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Task dialogs

class MessBoxShown : public ::testing::Test {
 protected:
  // Interactivity is fixed per process, so this must be set before the first box is shown. It is
  // left set for the tests that follow.
  void SetUp() override { setenv("QIVPLAT_INTERACTIVE", "1", 1); }
};

TEST_F(MessBoxShown, ShowWithoutADefaultMakesNoTheDefaultButton) {
  MessBox box(AnsiStr("Three buttons"), AnsiStr("Save the file?"), YesNoCancel, StdIconWarning);
  Asking asking([&] { return box.Show(); });
  HWND dialog = WaitForBox(u"Three buttons");
  // The reply carries a flag in its high word and the button's id in the low one, hence LOWORD.
  EXPECT_EQ(LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0)), IDNO);
  EXPECT_EQ(TypeOf(Button(dialog, u"No")), static_cast<DWORD>(BS_DEFPUSHBUTTON));
  EXPECT_NE(Button(dialog, u"Yes"), nullptr);
  EXPECT_NE(Button(dialog, u"Cancel"), nullptr);
  // Posted rather than sent, as this click closes the dialog: the test goes straight on to Join
  // without waiting for an answer from a window that is going away.
  PostMessageW(Button(dialog, u"Cancel"), BM_CLICK, 0, 0);
  EXPECT_EQ(asking.Join(), StdReply::Cancel);
  EXPECT_EQ(box.GetReply(), StdReply::Cancel);
}

TEST_F(MessBoxShown, CustomTextsBecomeCommandLinksInPlaceOfTheirCommonButtons) {
  struct Case {
    const char* yes;
    const char* no;
  };
  // The first case replaces both buttons; the second only No, so that a command link and a common
  // button stand in the same box.
  for (const Case c : {Case{"Keep it", "Throw it away"}, Case{nullptr, "Throw it away"}}) {
    MessBox box(AnsiStr("Custom"), AnsiStr("What now?"), YesNo, StdIconQuestion);
    if (c.yes != nullptr) box.SetCustomText(StdReply::Yes, AnsiStr(c.yes));
    box.SetCustomText(StdReply::No, AnsiStr(c.no));
    EXPECT_TRUE(box.IsCustomized());
    EXPECT_TRUE(box.HasDefaultText(StdReply::Cancel));
    Asking asking([&] { return box.Show(StdReply::Yes); });
    HWND dialog = WaitForBox(u"Custom");
    HWND no = Button(dialog, u"Throw it away");
    ASSERT_NE(no, nullptr);
    EXPECT_EQ(TypeOf(no), static_cast<DWORD>(BS_COMMANDLINK));
    // The link keeps the id of the button it replaces, which is how its click still comes back as
    // the reply No.
    EXPECT_EQ(GetDlgCtrlID(no), IDNO);
    EXPECT_EQ(Button(dialog, u"No"), nullptr);
    if (c.yes != nullptr) {
      EXPECT_EQ(Button(dialog, u"Yes"), nullptr);
      // The default passed to Show follows Yes into its new form: a default command link here, a
      // default push button where Yes kept its own text.
      EXPECT_EQ(TypeOf(Button(dialog, u"Keep it")), static_cast<DWORD>(BS_DEFCOMMANDLINK));
    } else {
      EXPECT_EQ(TypeOf(Button(dialog, u"Yes")), static_cast<DWORD>(BS_DEFPUSHBUTTON));
    }
    PostMessageW(no, BM_CLICK, 0, 0);
    EXPECT_EQ(asking.Join(), StdReply::No);
  }
}

TEST_F(MessBoxShown, ChoicesAreRadioButtonsAndTheOptionsStateComesBack) {
  TextStore choices;
  choices.Append(AnsiStr("Red"));
  choices.Append(AnsiStr("Green"));
  choices.Append(AnsiStr("Blue"));
  MessBox box(AnsiStr("Colours"), AnsiStr("Pick one"), AnsiStr(), choices, AnsiStr("Always"), OkCancel, StdIconInformation);
  // The constructor takes no default choice, so it is set here: 2 is Green.
  box.SetChoices(choices, 2);
  EXPECT_EQ(box.GetChoice(), 2u);
  unsigned choice = 2;
  bool option = false;
  Asking asking([&] { return box.Show(StdReply::Ok, choice, option); });
  HWND dialog = WaitForBox(u"Colours");
  // A radio button's id is 1000 plus the 1-based choice, so 1002 is the preselected Green and 1003
  // is Blue.
  for (int id = 1001; id <= 1003; ++id) {
    HWND radio = GetDlgItem(dialog, id);
    ASSERT_NE(radio, nullptr) << id;
    EXPECT_EQ(TypeOf(radio), static_cast<DWORD>(BS_AUTORADIOBUTTON));
  }
  EXPECT_EQ(TextOf(GetDlgItem(dialog, 1003)), u"Blue");
  EXPECT_EQ(SendMessageW(GetDlgItem(dialog, 1002), BM_GETCHECK, 0, 0), BST_CHECKED);
  HWND always = Button(dialog, u"Always");
  ASSERT_NE(always, nullptr);
  EXPECT_EQ(SendMessageW(always, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // These two clicks are sent, so both have taken effect before OK is posted. The choice goes from
  // 2 to 3 and the option from false to true.
  SendMessageW(GetDlgItem(dialog, 1003), BM_CLICK, 0, 0);
  SendMessageW(always, BM_CLICK, 0, 0);
  PostMessageW(Button(dialog, u"OK"), BM_CLICK, 0, 0);
  EXPECT_EQ(asking.Join(), StdReply::Ok);
  EXPECT_EQ(choice, 3u);
  EXPECT_TRUE(option);
  // The results are kept in the box as well as written to the caller's references.
  EXPECT_EQ(box.GetChoice(), 3u);
  EXPECT_TRUE(box.GetOptionState());
}

// A box whose content asks for its action texts and which keeps itself open on the first Yes.
class ActionBox : public MessBox {
 public:
  ActionBox() : MessBox(AnsiStr("Actions"), AnsiStr("Help?"), YesNo, StdIconQuestion) {}
  void GetActionText(unsigned action, bool& isLink, AnsiStr& text) override {
    // The overrides run on the thread that shows the box while the test reads these plain fields
    // from its own. It reads them after the dialog is visible, after a sent message has returned,
    // or after Join.
    ++asked;
    lastAsked = action;
    isLink = true;
    text = AnsiStr("Terms & conditions");
  }
  void ActionClicked(unsigned action) override { clicked = action; }
  void ReplyChosen(StdReply reply, bool& close) override {
    ++replies;
    // The first reply being Yes leaves close false and the box stays; a second Yes has replies at
    // 2 and closes it. A No closes it at once.
    close = !(reply == StdReply::Yes && replies == 1);
  }
  int asked = 0;
  unsigned lastAsked = 0;
  unsigned clicked = 0;
  int replies = 0;
};

TEST_F(MessBoxShown, PlaceholdersBecomeLinksEscapesStayTextAndAKeptReplyKeepsTheBox) {
  ActionBox box;
  // After C++ unescaping the content holds \<7\>, whose backslashes make the brackets plain text.
  // Only the unescaped <7> asks for an action text, so asked stays at 1.
  box.SetContent(AnsiStr("Read <7> first. \\<7\\> is no link."));
  Asking asking([&] { return box.Show(StdReply::No); });
  HWND dialog = WaitForBox(u"Actions");
  HWND link = FindWindowExW(dialog, nullptr, WC_LINK, nullptr);
  ASSERT_NE(link, nullptr);
  // The ampersand of the action text is escaped for the link markup, and the number of the
  // placeholder becomes the HREF.
  EXPECT_EQ(TextOf(link), u"Read <A HREF=\"7\">Terms &amp; conditions</A> first. <7> is no link.");
  EXPECT_EQ(box.asked, 1);
  EXPECT_EQ(box.lastAsked, 7u);
  // The 0 is the position of the link in the control; ActionClicked receives the placeholder's
  // number, 7.
  SendMessageW(link, LM_CLICKLINK, 0, 0);
  EXPECT_EQ(box.clicked, 7u);
  // Sent, so ReplyChosen has already refused when the next line looks at the window.
  SendMessageW(Button(dialog, u"Yes"), BM_CLICK, 0, 0);
  EXPECT_TRUE(IsWindowVisible(dialog));  // ReplyChosen left close false
  PostMessageW(Button(dialog, u"Yes"), BM_CLICK, 0, 0);
  EXPECT_EQ(asking.Join(), StdReply::Yes);
  EXPECT_EQ(box.replies, 2);
}

TEST_F(MessBoxShown, ContentWithoutLinksIsPlainText) {
  MessBox box(AnsiStr("Plain"), AnsiStr("Message"), AnsiStr("a\\\\b <none"), Ok, StdIconError);
  Asking asking([&] { return box.Show(); });
  HWND dialog = WaitForBox(u"Plain");
  EXPECT_EQ(FindWindowExW(dialog, nullptr, WC_LINK, nullptr), nullptr);
  // No ">": what follows "<" stays, as text after the (empty) answer.
  EXPECT_NE(FindWindowExW(dialog, nullptr, u"Static", u"a\\b none"), nullptr);
  PostMessageW(Button(dialog, u"OK"), BM_CLICK, 0, 0);
  EXPECT_EQ(asking.Join(), StdReply::Ok);
}

TEST_F(MessBoxShown, HideFromAnotherThreadGivesTheReply) {
  MessBox box(AnsiStr("Hidden"), AnsiStr("Wait"), YesNoCancel, StdIconInformation);
  // The default differs from the reply given to Hide, so a Yes can only have come from Hide.
  Asking asking([&] { return box.Show(StdReply::Cancel); });
  WaitForBox(u"Hidden");
  // The dialog is known to the box once it is constructed.
  box.Hide(StdReply::Yes);
  EXPECT_EQ(asking.Join(), StdReply::Yes);
  box.Hide(StdReply::No);  // no box open: nothing
  EXPECT_EQ(box.GetReply(), StdReply::Yes);
}

TEST_F(MessBoxShown, CopiesLeaveTheCustomTextsAssignmentsTakeThem) {
  MessBox box(AnsiStr("c"), AnsiStr("m"), YesNo, StdIconQuestion);
  box.SetCustomText(StdReply::Yes, AnsiStr("Sure"));
  // Values outside the enumeration are accepted and share one text: what is stored under 42 is
  // read back under 99.
  box.SetCustomText(static_cast<StdReply>(42), AnsiStr("Other"));
  EXPECT_STREQ(box.GetCustomText(static_cast<StdReply>(99)).GetStr(), "Other");
  const MessBox copy(box);
  EXPECT_FALSE(copy.IsCustomized());
  EXPECT_STREQ(copy.GetCaption().GetStr(), "c");
  MessBox assigned(AnsiStr("x"), Ok, StdIconError);
  assigned = box;
  EXPECT_TRUE(assigned.HasCustomText(StdReply::Yes));
  EXPECT_EQ(assigned.GetType(), YesNo);
  // Assigning a box to itself must not lose the custom texts, as it would if they were cleared
  // before being copied.
  assigned = assigned;
  EXPECT_STREQ(assigned.GetCustomText(StdReply::Yes).GetStr(), "Sure");
  assigned.SetDefaultText(StdReply::Yes);
  EXPECT_TRUE(assigned.HasDefaultText(StdReply::Yes));
}

// ---------------------------------------------------------------------------------------------------
// Without task dialogs

class MessBoxWithoutTaskDialogs : public MessBoxShown {
 protected:
  void SetUp() override {
    MessBoxShown::SetUp();
    // The task dialog comes from this module; with it hidden, Show has to take its other path.
    setenv("QIVPLAT_HIDDEN_MODULES", "comctl32.dll", 1);
  }
  // The variable belongs to the whole process, so later tests would lose their task dialogs if it
  // stayed set.
  void TearDown() override { unsetenv("QIVPLAT_HIDDEN_MODULES"); }
};

TEST_F(MessBoxWithoutTaskDialogs, ACustomisedBoxAnswersItsDefaultWithoutAWindow) {
  MessBox box(AnsiStr("Never shown"), AnsiStr("m"), YesNoCancel, StdIconQuestion);
  box.SetCustomText(StdReply::Cancel, AnsiStr("Not now"));
  // Retry is not a button of this type, yet it comes back: the default is returned as given,
  // without being checked against the box's buttons.
  EXPECT_EQ(box.Show(StdReply::Retry), StdReply::Retry);
  EXPECT_EQ(FindWindowW(nullptr, u"Never shown"), nullptr);
}

TEST_F(MessBoxWithoutTaskDialogs, APlainBoxIsAMessageBoxWithTheStyleOfTheType) {
  MessBox box(AnsiStr("Fallback"), AnsiStr("Message"), AnsiStr("More <1>"), YesNoCancel, StdIconError);
  Asking asking([&] { return box.Show(); });
  HWND dialog = WaitForBox(u"Fallback");
  EXPECT_EQ(LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0)), IDNO);  // 0x100: the second button
  EXPECT_NE(SendMessageW(GetDlgItem(dialog, 0x14), STM_GETICON, 0, 0), 0);  // the error icon
  EXPECT_EQ(GetForegroundWindow(), dialog);  // MB_SETFOREGROUND
  // The content as stored after the message, placeholders and all.
  EXPECT_NE(FindWindowExW(dialog, nullptr, u"Static", u"Message\r\n\r\nMore <1>"), nullptr);
  EXPECT_EQ(FindWindowExW(dialog, nullptr, WC_LINK, nullptr), nullptr);
  PostMessageW(Button(dialog, u"No"), BM_CLICK, 0, 0);
  EXPECT_EQ(asking.Join(), StdReply::No);
}

}  // namespace
