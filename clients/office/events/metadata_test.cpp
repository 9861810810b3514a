// The guard of bound fields as Word's user meets it in the stand-in Word: typing into a control
// (Word then stores its text into the fields part) and leaving it, with the notices answered by a
// user at the screen who reads them first.
#include <gtest/gtest.h>

#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/office/events/eventstesting.h"
#include "clients/office/regex/regexbox.h"
#include "qiv/gui/base/diagnostics/error.h"

namespace {

using namespace evtest;
using optest::OpTraced;

// The displays sort by label, so the controls are, from 1: digits, letter b, an unbalanced
// parenthesis, a nested quantifier, a package field and a read-only field.
const char kMdBody[] =
    "<f:record><f:field ref=\"d\" text=\"12\" edit=\"true\"/><f:field ref=\"b\" text=\"b\" edit=\"true\"/>"
    "<f:field ref=\"c\" text=\"x\" edit=\"true\"/><f:field ref=\"n\" text=\"a\" edit=\"true\"/>"
    "<f:field ref=\"p\" text=\"p\" package=\"true\"/><f:field ref=\"r\" text=\"fixed\"/></f:record>"
    "<f:display text=\"Form\"><f:field ref=\"d\" text=\"A digits\" regexp=\"[0-9]+\"/>"
    "<f:field ref=\"b\" text=\"B letter\" regexp=\"b\"/><f:field ref=\"c\" text=\"C paren\" regexp=\"(\"/>"
    "<f:field ref=\"n\" text=\"D nested\" regexp=\"(a+)+$\"/><f:field ref=\"p\" text=\"E package\"/>"
    "<f:field ref=\"r\" text=\"F read &quot;only&quot; \\\"/></f:display>";
// Positions of the controls, counted from 1 as in Word's collection. A display whose label sorts
// between these shifts the numbers after it.
enum : unsigned { kDigits = 1, kLetter = 2, kParen = 3, kNested = 4, kPackage = 5, kReadOnly = 6 };

// Expected texts come from the same rows the add-in reads, so the tests don't repeat its wording.
std::string MdText(int row) { return optest::OpS(CX::GetText(row, AnsiStr())); }
// Fills the argument in as the notices do: row 525 with a label gives the full read-only message.
std::string MdText(int row, const std::string& argument) {
  return optest::OpS(CX::FillText(CX::GetText(row, AnsiStr()), {AnsiStr(argument.c_str())}));
}
bool MdHas(const std::string& box, const std::string& part) { return box.find(part) != std::string::npos; }

// Drives the guard through the hosted Word: typing leads to MetadataSave, leaving a control to
// MetadataSwitch.
class FieldGuard : public EventAddIns {
 protected:
  // The server document with its fields switched to in a Word a user sees, of that version.
  void Opened(const std::u16string& version = u"16.0") {
    FieldsDocument("fields.docx", "version=\"7\"", kMdBody, 6);
    optest::AddEntry("file_1", Path("fields.docx"));
    // Version and visibility are set before the add-in is created, and the document is opened only
    // after that.
    hosts_->SetVersion(Host::Word, version);
    Visible(Host::Word);
    AddIn(Host::Word);
    Open(Host::Word, "fields.docx");
    // Without this event the add-in would not have the document's fields open; the hidden-host
    // test, which skips it, opens them by hand.
    Switched();
  }
  // The user types the text into the control and leaves it; whether Word kept the cursor there.
  bool Typed(unsigned control, const std::string& text) {
    // The length is passed along, so an empty text works like any other.
    const QivGuiBase::WideStr wide{AnsiStr(text.c_str())};
    EXPECT_TRUE(hosts_->TypeIntoControl(control, std::u16string(wide.GetStr(), wide.GetLen())));
    bool cancelled = false;
    EXPECT_TRUE(hosts_->LeaveControl(control, cancelled));
    return cancelled;
  }
  // Only types and never leaves the control, so no rule is checked. The result is what Word stored
  // after the guard had its chance to replace it.
  std::string Stored(unsigned control, const std::string& text) {
    const QivGuiBase::WideStr wide{AnsiStr(text.c_str())};
    std::u16string stored;
    EXPECT_TRUE(hosts_->TypeIntoControl(control, std::u16string(wide.GetStr(), wide.GetLen()), &stored));
    return EvUtf8(stored);
  }
  // The document may hold other parts, so the fields part is found by its namespace. With none
  // found the empty result fails the callers' searches.
  std::string FieldsPart() {
    for (const std::string& part : ActiveParts())
      if (part.find(QivTP::kFieldsNamespace) != std::string::npos) return part;
    return std::string();
  }
};

// The cases run in one document, each typing over what the one before left in the control.
TEST_F(FieldGuard, AValueThatBreaksTheRuleKeepsTheUserInTheControlWithTheOffendingParts) {
  Opened();
  struct Case {
    unsigned control;
    const char* text;
    bool cancelled;
    // Null when the rule must not be reached at all, as for an empty control or one showing its
    // label.
    const char* trace;        // the rule's trace line
    std::string details;      // what the details box names; empty: no notice
  };
  // Row 498 names a value without any match, row 499 the part before the match and row 500 the
  // part after it: "12a" matches "12" and leaves "a" for row 500. The quote and backslash case
  // checks that such characters reach the details unchanged.
  const Case cases[] = {
      {kDigits, "12a", true, "|regex|[0-9]+|does not match the whole value|", MdText(500, "a")},
      {kDigits, "abc", true, "|regex|[0-9]+|does not match|", MdText(498, "abc")},
      {kLetter, "abc", true, "|regex|b|does not match the whole value|", MdText(499, "a")},
      {kDigits, "1\"\\", true, "|regex|[0-9]+|does not match the whole value|", MdText(500, "\"\\")},
      {kDigits, "12", false, "|regex|[0-9]+|", ""},
      {kDigits, "", false, nullptr, ""},
      {kDigits, "A digits", false, nullptr, ""},
      {kParen, "anything", false, "|regex|(|is not valid|", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Lines of earlier cases would otherwise satisfy this one: the trace of a passing "12" is also
    // the beginning of the failing "12a" trace.
    optest::OpLines().clear();
    std::vector<std::string> boxes;
    {
      // A new user for each case starts with no boxes recorded. They are copied out before the
      // scope ends and its thread is joined.
      BoxUser user(true);
      EXPECT_EQ(Typed(c.control, c.text), c.cancelled);
      boxes = user.Boxes();
    }
    if (c.trace != nullptr) {
      EXPECT_TRUE(OpTraced(std::string("| OX |   metadata") + c.trace));
    } else {
      EXPECT_FALSE(OpTraced("| OX |   metadata|regex|"));
    }
    if (c.details.empty()) {
      EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0]);
      continue;
    }
    // The user clicks the link in the notice, which opens the details as the second box.
    ASSERT_EQ(boxes.size(), 2u) << "the notice and its details";
    EXPECT_TRUE(MdHas(boxes[0], MdText(495))) << boxes[0];
    // The link control's window text still holds its markup, hence the closing tag after the
    // link's words.
    EXPECT_TRUE(MdHas(boxes[0], ">" + MdText(494) + "</A>")) << boxes[0];
    EXPECT_TRUE(MdHas(boxes[1], MdText(496, c.control == kLetter ? "b" : "[0-9]+"))) << boxes[1];
    EXPECT_TRUE(MdHas(boxes[1], c.details)) << boxes[1];
  }
}

// "abc" against b leaves "a" before the match and "c" after it, so both rows must appear, in that
// order.
TEST_F(FieldGuard, TheRuleBWithBothPartsWrongNamesBothOnTwoLines) {
  Opened();
  BoxUser user(true);
  EXPECT_TRUE(Typed(kLetter, "abc"));
  const std::vector<std::string> boxes = user.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  const std::string& details = boxes[1];
  const size_t first = details.find(MdText(499, "a"));
  const size_t second = details.find(MdText(500, "c"));
  ASSERT_NE(first, std::string::npos) << details;
  ASSERT_NE(second, std::string::npos) << details;
  // Cuts out what stands between the end of the first sentence and the start of the second;
  // nothing but one line break may be there.
  const std::string between = details.substr(first + MdText(499, "a").size(), second - first - MdText(499, "a").size());
  EXPECT_TRUE(between == "\r\n" || between == "\n") << "[" << between << "]";
}

// Forty letters a can be split among the nested groups in exponentially many ways, and the final b
// makes each of them fail at the end anchor. The matcher gives up at its limit, which counts as no
// match, so the whole value is reported.
TEST_F(FieldGuard, ANestedQuantifierStopsAtItsLimitSetsTheMessageAndKeepsTheUserInTheControl) {
  Opened();
  BoxUser user(false);
  EXPECT_TRUE(Typed(kNested, std::string(40, 'a') + "b"));
  EXPECT_TRUE(OpTraced("| OX |   metadata|regex|(a+)+$|does not match|"));
  ASSERT_EQ(user.Boxes().size(), 1u);
  std::string message;
  // Read on the host's thread, where the match ran and left its message.
  hosts_->Run([&] {
    message = optest::OpS(QivGuiBase::GetErrorMessage(QivGuiBase::kErrorMessageCode, nullptr, nullptr, false, 0, 1));
  });
  EXPECT_EQ(message, "match limit exceeded") << "the Office thread's message";
}

TEST_F(FieldGuard, TypingIntoAReadOnlyFieldStoresTheOldValueWithOneNoticePerAttempt) {
  Opened();
  BoxUser user(false);
  // The guard puts "fixed" back into the content before Word stores it.
  EXPECT_EQ(Stored(kReadOnly, "changed"), "fixed");
  EXPECT_EQ(user.Boxes().size(), 1u);
  EXPECT_EQ(Stored(kReadOnly, "again"), "fixed");
  ASSERT_EQ(user.Boxes().size(), 2u);
  const std::string notice = user.Boxes()[0];
  EXPECT_TRUE(MdHas(notice, MdText(524))) << notice;
  EXPECT_TRUE(MdHas(notice, MdText(525, "F read \"only\" \\"))) << "quotes and backslash shown as they are: " << notice;
  // The part itself must be unchanged too, not just the value handed back.
  EXPECT_NE(FieldsPart().find("ref=\"r\" text=\"fixed\""), std::string::npos) << FieldsPart();
  // Storing the same value again shows nothing.
  EXPECT_EQ(Stored(kReadOnly, "fixed"), "fixed");
  // Still two boxes: the typed text equals the stored one, so the guard returns before its notice.
  EXPECT_EQ(user.Boxes().size(), 2u);
}

// Two ways to pass: an editable field is marked as changed, a package field is only traced with
// its old and new length.
TEST_F(FieldGuard, EditableFieldsAreMarkedChangedAndPackageFieldsPassWithoutNotice) {
  Opened();
  BoxUser user(false);
  EXPECT_EQ(Stored(kDigits, "34"), "34");
  EXPECT_EQ(Stored(kPackage, "q"), "q");
  EXPECT_TRUE(user.Boxes().empty());
  // From "p" to "q", one character each.
  EXPECT_TRUE(OpTraced("| OX |   metadata|len 1 >> len 1|"));
  const std::string part = FieldsPart();
  EXPECT_NE(part.find("text=\"34\""), std::string::npos) << part;
  EXPECT_NE(part.find("dirty=\"true\""), std::string::npos) << part;
}

// 14 is the last version with the plain box, so this checks the edge of the version test.
TEST_F(FieldGuard, AVersion14HostShowsOnlyTheMainTextWithoutContentOrLink) {
  Opened(u"14.0");
  {
    // Links are on, so a link in the box would be clicked and show up as a second box.
    BoxUser user(true);
    EXPECT_TRUE(Typed(kDigits, "12a"));
    const std::vector<std::string> boxes = user.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << "no details without a link";
    EXPECT_TRUE(MdHas(boxes[0], "|" + MdText(495))) << boxes[0];
    EXPECT_FALSE(MdHas(boxes[0], MdText(494))) << boxes[0];
    EXPECT_FALSE(MdHas(boxes[0], "A digits")) << "no content: " << boxes[0];
  }
  // Created after the first user is gone, so that two threads never answer the same box.
  BoxUser user(false);
  EXPECT_EQ(Stored(kReadOnly, "changed"), "fixed");
  ASSERT_EQ(user.Boxes().size(), 1u);
  EXPECT_TRUE(MdHas(user.Boxes()[0], MdText(525, "F read \"only\" \\"))) << user.Boxes()[0];
  // The plain read-only box carries the field's message and leaves out the main text, the reverse
  // of the plain validation box above.
  EXPECT_FALSE(MdHas(user.Boxes()[0], MdText(524))) << user.Boxes()[0];
}

// The handlers are called directly, since a hidden Word sends them nothing; they must return at
// their check for an interactive host.
TEST_F(FieldGuard, AHostNobodySeesIsNotGuarded) {
  FieldsDocument("fields.docx", "version=\"7\"", kMdBody, 6);
  optest::AddEntry("file_1", Path("fields.docx"));
  OxAddIn::OfficeExtension* addIn = AddIn(Host::Word);
  IDispatch* document = Open(Host::Word, "fields.docx");
  // The fields are open, but Word stays hidden: no event handler guards anything.
  hosts_->Run([&] {
    QivGuiBase::KVMap attributes;
    // Opened by hand so that the control has its bound field and the early return cannot come from
    // a missing one.
    addIn->GetXmlStore().OpenFields(document, QivTP::CustomXmlStore::kPartsDispid, attributes);
    IDispatch* controls = nullptr;
    QivGuiBase::Invocation(document, 508, nullptr, 0, false, 1024).Get(&controls);
    IDispatch* control = nullptr;
    // The read-only field: in a visible Word its "changed" would be turned back into "fixed".
    QivGuiBase::Invocation(controls, 0, nullptr, 1, false, 1024).Arg(1, static_cast<long>(kReadOnly)).Call().Res(&control);
    QivGuiBase::WideStr content(u"changed");
    addIn->MetadataSave(control, content);
    EXPECT_TRUE(content == u"changed");
    bool cancel = false;
    addIn->MetadataSwitch(control, cancel);
    EXPECT_FALSE(cancel);
    QivGuiBase::Drop(control);
    QivGuiBase::Drop(controls);
  });
}

}  // namespace
