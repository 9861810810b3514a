// The Word operations on one content control, in the stand-in's range simulator, and the texts of
// module controls.
#include <gtest/gtest.h>

#include "clients/office/modules/contentcontrol.h"
#include "clients/office/modules/modulestesting.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/gui/base/system/varobj.h"

namespace {

using modtest::kHost;
using modtest::ModLines;
using modtest::ModS;
using modtest::ModTraced;
using OxAddIn::WordContentControl;
using OxAddIn::WordContentControls;
using OxAddIn::WordModificationContext;
using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;
using QivGuiBase::WideStr;

// Builds a complete module tag. Host and object are fixed, so the tags of these tests differ only
// in the type and the last field.
AnsiStr OpsTag(const std::string& type, const std::string& state) {
  return AnsiStr((std::string(QivTP::kModuleTagPrefix) + "_" + kHost + "_QOZ.1.1001.1.5_" + type + "_" + state).c_str());
}

// Turns a picture of a document into linked records over the simulator's controls and keeps the
// references the tests take along the way.
class ControlOperations : public modtest::ModTest {
 protected:
  void TearDown() override {
    Release();
    ModTest::TearDown();
  }
  // Also runs between two pictures of one test, so the records go before the references to their
  // controls.
  void Release() {
    records_.clear();
    for (IDispatch* d : held_) d->Release();
    held_.clear();
  }
  IDispatch* Keep(IDispatch* d) {
    if (d != nullptr) held_.push_back(d);
    return d;
  }
  // The end of a story: sets the end far beyond the text and reads back the position the simulator
  // cut it to.
  long StoryEnd(unsigned story = 0) {
    IDispatch* all = Keep(word_->Range(story, 0, 0));
    long end = 0;
    Invocation(all, 4, "End", 1, false, LOCALE_USER_DEFAULT).Put(100000L);
    Invocation(all, 4, "End", 0, false, LOCALE_USER_DEFAULT).Get(end);
    return end;
  }
  // Records of every control of the main text in document order, tagged as given; parents linked.
  void Load(const std::string& picture, const std::vector<AnsiStr>& tags) {
    Release();
    Picture(picture);
    LoadControls(tags);
  }
  // Works on the document as it stands, so a test can first add controls itself. There must be at
  // least as many controls as tags; an empty tag leaves the control's own tag untouched.
  void LoadControls(const std::vector<AnsiStr>& tags) {
    records_.clear();
    IDispatch* all = Keep(word_->Range(0, 0, StoryEnd()));
    IDispatch* controls = nullptr;
    Invocation(all, 424, "ContentControls", 0, false, LOCALE_USER_DEFAULT).Get(&controls);
    Keep(controls);
    records_.resize(tags.size());
    for (size_t n = 0; n < tags.size(); ++n) {
      IDispatch* item = nullptr;
      Invocation(controls, 0, "Item", 1, false, LOCALE_USER_DEFAULT).Arg(1, static_cast<long>(n + 1)).Call().Res(&item);
      Keep(item);
      // The tag has to be on the control before Initialize, which is given only the host and the
      // control to build the record from.
      if (tags[n].GetLen() != 0) Invocation(item, 27, "Tag", 1, false, LOCALE_USER_DEFAULT).Put(tags[n]);
      records_[n].Initialize(AnsiStr(kHost), item, nullptr);
    }
    // Linking waits for a second pass, because a parent is found among the records of the whole
    // list.
    for (WordContentControl& r : records_) r.LinkParent(records_), r.LinkTop(records_);
  }
  // This and the next two helpers read a property by its id alone, one for each type of value. On
  // a control 2 and 3 are the locks, 10 the placeholder, 12 the title, 27 the tag and 31 the
  // colour; on a range 3 and 4 are start and end.
  std::string Text(IDispatch* control, long dispid) {
    AnsiStr text;
    Invocation(control, dispid, "", 0, false, LOCALE_USER_DEFAULT).Get(text);
    return ModS(text);
  }
  long Number(IDispatch* control, long dispid) {
    long value = 0;
    Invocation(control, dispid, "", 0, false, LOCALE_USER_DEFAULT).Get(value);
    return value;
  }
  bool Flag(IDispatch* control, long dispid) {
    bool value = false;
    Invocation(control, dispid, "", 0, false, LOCALE_USER_DEFAULT).Get(value);
    return value;
  }

  WordContentControls records_;
  std::vector<IDispatch*> held_;
};

// The cases cover both limits: [x]¶ has prefix 1 and suffix 2 and gets no mark, a[x]¶ has prefix 2
// and gets one before, [x]b¶ has suffix 3 and gets one behind. Content of several paragraphs is
// left as it is.
TEST_F(ControlOperations, ExpandingPutsParagraphMarksAroundAnInlineControlOnlyWhereTextIsBesideIt) {
  struct Case {
    const char* what;
    const char* picture;
    const char* expanded;
  };
  const Case cases[] = {
      {"alone in its paragraph", "[x]¶", "[x]¶\n"},
      {"one character before", "a[x]¶", "a¶\n[x]¶\n"},
      {"one character after", "[x]b¶", "[x]¶\nb¶\n"},
      {"text on both sides", "ab[x]cd¶", "ab¶\n[x]¶\ncd¶\n"},
      {"several paragraphs", "a[x¶y]b¶", "a[x¶\ny]b¶\n"},
  };
  for (const Case& c : cases) {
    Load(c.picture, {OpsTag("UO", "T")});
    AnsiStr failure;
    EXPECT_TRUE(records_[0].ExpandInlineControl(failure, records_)) << c.what;
    EXPECT_EQ(ModS(failure), "") << c.what;
    EXPECT_EQ(word_->Picture(), c.expanded) << c.what;
  }
  // An inline parent is expanded first.
  Load("a[b[x]]¶", {AnsiStr("outer"), OpsTag("UO", "T")});
  // The inner control is the second record, because document order puts the outer one first.
  ASSERT_EQ(records_[1].parent, 0);
  AnsiStr failure;
  EXPECT_EQ(records_[1].FindInlineRoot(failure, records_), 0);
  EXPECT_TRUE(records_[1].ExpandInlineControl(failure, records_));
  // Only the beginning is compared: the mark in front of the outer control shows that the parent
  // was expanded as well.
  EXPECT_EQ(word_->Picture().rfind("a¶\n[", 0), 0u) << word_->Picture();
  EXPECT_TRUE(ModTraced("| OX |    modules|expanding inline control|"));
}

TEST_F(ControlOperations, MeasuringFailsWithTheCauseOfTheFailedStep) {
  Load("a[x]¶", {OpsTag("UO", "T")});
  // Id 3 on a paragraph collection is First, so getting the collection still works and the failure
  // hits the second step, whose goal the message must name.
  word_->Fail("Paragraphs", 3, E_FAIL, u"No paragraphs here");
  AnsiStr failure;
  IDispatch* range = nullptr;
  int32_t prefix = 0, suffix = 0;
  EXPECT_FALSE(records_[0].MeasureParagraphEmbedding(failure, range, prefix, suffix));
  EXPECT_EQ(range, nullptr);
  EXPECT_EQ(ModS(failure).rfind("\"Failed to get first paragraph.\"", 0), 0u) << ModS(failure);
  word_->ClearFailures();
  failure.Clear();
  ASSERT_TRUE(records_[0].MeasureParagraphEmbedding(failure, range, prefix, suffix));
  // The letter and the start mark make the prefix; the end mark and the paragraph mark make the
  // suffix.
  EXPECT_EQ(prefix, 2);
  EXPECT_EQ(suffix, 2);
  range->Release();
}

// Three tables near a module must survive and one inside its content must go. The widened range
// touches positions outside the control, so the range alone could not tell them apart.
TEST_F(ControlOperations, AFrontTableGoesOnlyWhenTheControlsContentBeginsWithIt) {
  struct Case {
    const char* what;
    const char* picture;
    // Either 1 or 0, for whether a table is left; 0 also selects the case whose control is made by
    // the test.
    size_t tablesAfter;
  };
  const Case cases[] = {
      {"a module in a table cell", "[m]¤‖\n¶", 1},
      {"a module right after a table", "a¤‖\n[m]¶", 1},
      {"a module right before a table", "[m]¶\na¤‖\n¶", 1},
      {"content that begins with a table", "a¤‖\nb¶", 0},
  };
  for (const Case& c : cases) {
    Picture(c.picture);
    if (c.tablesAfter == 0) {
      // The control is made over the table and the paragraph after it, as Word makes a block one.
      IDispatch* over = Keep(word_->Range(0, 0, 4));
      IDispatch* controls = nullptr;
      Invocation(over, 424, "ContentControls", 0, false, LOCALE_USER_DEFAULT).Get(&controls);
      Keep(controls);
      IDispatch* made = nullptr;
      // No range is passed, so the control is made over the range its collection came from.
      Invocation(controls, 1, "Add", 2, false, LOCALE_USER_DEFAULT).Arg(1, 1L).Call().Res(&made);
      ASSERT_NE(Keep(made), nullptr);
      ASSERT_EQ(word_->Picture(), "[a¤‖\nb]¶\n");
    }
    LoadControls({OpsTag("UO", "T")});
    AnsiStr failure;
    IDispatch* range = nullptr;
    ASSERT_TRUE(records_[0].InnerRange(failure, range)) << c.what;
    Keep(range);
    // As the assignment calls it: the control's range and one character on each side.
    ASSERT_TRUE(WordContentControl::MoveRange(failure, range, -1, 1)) << c.what << ModS(failure);
    EXPECT_TRUE(records_[0].RemoveFrontTable(failure, range)) << c.what;
    const std::string picture = word_->Picture();
    EXPECT_EQ(picture.find("‖") != std::string::npos ? 1u : 0u, c.tablesAfter) << c.what << ": " << picture;
    EXPECT_EQ(ModTraced("|front table "), c.tablesAfter == 0) << c.what;
    // The trace lines of this case must not answer the question of the next one.
    ModLines().clear();
  }
  // This looks at the last case, the only one that deletes: the control and its paragraph are left
  // without the table.
  EXPECT_EQ(word_->Picture(), "[b]¶\n");
  EXPECT_EQ(records_[0].IsModule(), true);
}

TEST_F(ControlOperations, AMoveThatFailsSaysWhichEndAndWhy) {
  Load("a[x]b¶", {OpsTag("UO", "T")});
  // Text from before the call, to show that a failed move replaces it.
  AnsiStr failure("\"earlier\"");
  IDispatch* range = nullptr;
  ASSERT_TRUE(records_[0].InnerRange(failure, range));
  Keep(range);
  // Id 111 is MoveEnd, so the start moves first and the message must name the end alone.
  word_->Fail("Range", 111, E_FAIL, u"End is stuck");
  EXPECT_FALSE(WordContentControl::MoveRange(failure, range, -1, 1));
  EXPECT_EQ(ModS(failure).rfind("\"failed to move range end position, ", 0), 0u) << ModS(failure);
  EXPECT_NE(ModS(failure).find("End is stuck"), std::string::npos);
  // Without a range there is no call that could give a cause, so the text ends after the general
  // part.
  EXPECT_FALSE(WordContentControl::MoveRange(failure, nullptr, 1, 1));
  EXPECT_EQ(ModS(failure), "\"failed to move range\"");
}

// Runs the same change twice and then changes the type. Each context lives in its own block, so
// that it has ended before the undo entries are counted.
TEST_F(ControlOperations, ModifyingAMatchingControlWritesNothingAndLeavesNoUndoEntry) {
  Load("[x]¶", {OpsTag("UO", "T")});
  WordContentControl& r = records_[0];
  {
    WordModificationContext context;
    EXPECT_TRUE(r.ModifyProperties(context, app_, AnsiStr("Letter (Empty)"), AnsiStr("Letter, Modified"), records_));
    EXPECT_TRUE(context.IsActive());
  }
  // Several properties were written, yet they share one entry.
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Adjust text module frames"});
  EXPECT_TRUE(ModTraced("| OX |    modules|prompt changed|"));
  IDispatch* control = r.control;
  EXPECT_EQ(Text(control, 10), "Letter (Empty)");
  EXPECT_EQ(Text(control, 12), "Letter, Modified");
  EXPECT_FALSE(Flag(control, 3)) << "an open module's text is editable";
  EXPECT_TRUE(Flag(control, 2));
  EXPECT_EQ(Number(control, 31), static_cast<long>(OxAddIn::kModuleColorEditable));
  // Emptied so that the check for "changed|" below sees only the second run.
  ModLines().clear();
  {
    WordModificationContext context;
    // The same texts again: each property now matches, so no undo entry is even begun.
    EXPECT_FALSE(r.ModifyProperties(context, app_, AnsiStr("Letter (Empty)"), AnsiStr("Letter, Modified"), records_));
    EXPECT_FALSE(context.IsActive());
  }
  EXPECT_EQ(word_->UndoEntries().size(), 1u);
  EXPECT_FALSE(ModTraced("changed|"));
  // The client's type makes it read-only: tag, lock and colour follow, in one more entry.
  r.SetProperties(AnsiStr("Letter"), AnsiStr("PM"));
  {
    WordModificationContext context;
    // Empty texts leave prompt and caption alone; only what follows from the type is written.
    EXPECT_TRUE(r.ModifyProperties(context, app_, AnsiStr(), AnsiStr(), records_));
  }
  EXPECT_EQ(word_->UndoEntries().size(), 2u);
  // The type in the tag is new, while its last field is kept.
  EXPECT_EQ(Text(control, 27), ModS(OpsTag("PM", "T")));
  EXPECT_TRUE(Flag(control, 3));
  EXPECT_EQ(Number(control, 31), static_cast<long>(OxAddIn::kModuleColorReadOnly));
}

// The star in the picture makes a control that starts out locked. The innermost one is opened, and
// the effect on the two around it is compared.
TEST_F(ControlOperations, UnprotectingOpensTheControlAndTheTextOfEveryEnclosingOne) {
  Load("[*o[*m[*i]]]¶", {AnsiStr("outer"), AnsiStr("middle"), OpsTag("UO", "T")});
  AnsiStr failure;
  EXPECT_TRUE(records_[2].Unprotect(failure, true, true));
  EXPECT_FALSE(Flag(records_[2].control, 3));
  // Unlocked only because the first flag asked for it.
  EXPECT_FALSE(Flag(records_[2].control, 2));
  for (size_t n : {0u, 1u}) {
    EXPECT_FALSE(Flag(records_[n].control, 3)) << n;
    EXPECT_TRUE(Flag(records_[n].control, 2)) << n << ": the enclosing controls stay locked";
  }
  EXPECT_TRUE(ModTraced("| OX |    modules|unprotected parent frame|"));
  // Refuses writes to id 3 of a control, LockContents, which is the first step of Unprotect.
  word_->FailPuts("ContentControl", 3, E_ACCESSDENIED, u"Document is protected");
  failure.Clear();
  EXPECT_FALSE(records_[2].Unprotect(failure, true, false));
  EXPECT_EQ(ModS(failure).rfind("\"Failed to unprotect text.\"", 0), 0u) << ModS(failure);
}

// Follows the order a caller needs: a locked control refuses, keeps its record usable, and goes
// after it was unprotected.
TEST_F(ControlOperations, DeletingRemovesTheControlAndDropsTheRecord) {
  Load("a[*x]b¶", {OpsTag("UO", "T")});
  AnsiStr failure;
  EXPECT_FALSE(records_[0].Delete(failure, false)) << "a locked control stays";
  EXPECT_EQ(ModS(failure).rfind("\"Failed to delete Content Control object.\"", 0), 0u) << ModS(failure);
  EXPECT_NE(records_[0].control, nullptr);
  failure.Clear();
  ASSERT_TRUE(records_[0].Unprotect(failure, true, false));
  // False keeps the contents, so the x stays between its neighbours.
  EXPECT_TRUE(records_[0].Delete(failure, false));
  EXPECT_EQ(records_[0].control, nullptr);
  EXPECT_FALSE(records_[0].IsModule());
  EXPECT_EQ(word_->Picture(), "axb¶\n");
  EXPECT_TRUE(records_[0].Delete(failure, true)) << "nothing left to delete";
}

TEST_F(ControlOperations, AssigningContentFillsTheControlAndRewritesItsTag) {
  Load("[old]¶new text¶", {OpsTag("UO", "2024-01-31T12:00:00Z")});
  // [old]¶ takes positions 0 to 5, so the eight characters of "new text" are 6 to 14; the
  // paragraph mark behind them is not copied.
  IDispatch* source = Keep(word_->Range(0, 6, 14));
  AnsiStr failure;
  // With block set, no paragraph mark is inserted before the new content.
  EXPECT_TRUE(records_[0].AssignContent(failure, source, true, AnsiStr(kHost), OpsTag("PM", "T")));
  EXPECT_EQ(ModS(failure), "");
  EXPECT_EQ(word_->Picture(), "[new text]¶\nnew text¶\n");
  EXPECT_EQ(Text(records_[0].control, 27), ModS(OpsTag("PM", "T")));
  // A tag that does not parse leaves the tag as it was, after the content.
  EXPECT_FALSE(records_[0].AssignContent(failure, source, true, AnsiStr(kHost), AnsiStr("other_tag")));
  EXPECT_EQ(Text(records_[0].control, 27), ModS(OpsTag("PM", "T")));
}

TEST_F(ControlOperations, APlaceholderShowsItsTextBetweenMarks) {
  // The control starts without a tag, so the tag and colour checked below come from
  // ShowPlaceholder.
  Load("[x]¶", {AnsiStr()});
  AnsiStr failure;
  records_[0].ShowPlaceholder(failure, AnsiStr(kHost), OpsTag("UO", "B"), AnsiStr("Letter head"), false);
  EXPECT_EQ(ModS(failure), "");
  EXPECT_EQ(word_->Picture(), "[► Letter head ◄]¶\n");
  EXPECT_EQ(Text(records_[0].control, 27), ModS(OpsTag("UO", "B")));
  // The last field B makes the tag a broken one, and that decides the colour.
  EXPECT_EQ(Number(records_[0].control, 31), static_cast<long>(OxAddIn::kModuleColorBroken));
  // The second placeholder takes the place of the first, marks included.
  records_[0].ShowPlaceholder(failure, AnsiStr(kHost), OpsTag("PM", "T"), AnsiStr("Gone"), true);
  EXPECT_EQ(word_->Picture(), "[‼ Gone ‼]¶\n");
  // A tag that does not parse writes nothing.
  records_[0].ShowPlaceholder(failure, AnsiStr(kHost), AnsiStr("plain"), AnsiStr("Never"), true);
  EXPECT_EQ(word_->Picture(), "[‼ Gone ‼]¶\n");
  EXPECT_EQ(Text(records_[0].control, 27), ModS(OpsTag("PM", "T")));
}

// The module is of a read-only type, yet its text is opened; the date in its tag gives way to T.
TEST_F(ControlOperations, TouchingOpensTheModule) {
  Load("[x]¶", {OpsTag("PM", "2024-01-31T12:00:00Z")});
  EXPECT_TRUE(records_[0].Touch(AnsiStr("Letter, Modified")));
  EXPECT_EQ(Text(records_[0].control, 27), ModS(OpsTag("PM", "T")));
  EXPECT_EQ(Text(records_[0].control, 12), "Letter, Modified");
  EXPECT_FALSE(Flag(records_[0].control, 3));
  EXPECT_TRUE(Flag(records_[0].control, 2));
  // A record without a control has nothing to write to.
  EXPECT_FALSE(WordContentControl().Touch(AnsiStr("x")));
}

TEST_F(ControlOperations, SelectingBehindPutsTheCaretAfterTheControl) {
  Load("a[x]b¶", {OpsTag("UO", "T")});
  AnsiStr failure;
  EXPECT_TRUE(WordContentControl::SelectBehind(failure, records_[0].control));
  IDispatch* selection = nullptr;
  Invocation(app_, 5, "Selection", 0, false, LOCALE_USER_DEFAULT).Get(&selection);
  Keep(selection);
  // The x is at 2 and the end mark at 3, so 4 is the first position behind the control; equal
  // start and end are a caret, not a selection.
  EXPECT_EQ(Number(selection, 3), 4);
  EXPECT_EQ(Number(selection, 4), 4);
  EXPECT_FALSE(WordContentControl::SelectBehind(failure, nullptr));
}

// One link lies on text and one on a shape, so both ways to a range are taken. Afterwards both are
// deleted, and a link that is already gone is asked once more.
TEST_F(ControlOperations, HyperlinksGiveTheirAddressTheirRangeOrTheirShapesAnchorAndGo) {
  Picture("see here¶next¶");
  std::string error;
  // Position 9 is the start of the second paragraph, which becomes the shape's anchor.
  ASSERT_EQ(word_->AddShape(0, 9, 1, 0, "", error), 1) << error;
  IDispatch* shapes = nullptr;
  Invocation(doc_, 62, "Shapes", 0, false, LOCALE_USER_DEFAULT).Get(&shapes);
  Keep(shapes);
  IDispatch* shape = nullptr;
  Invocation(shapes, 0, "Item", 1, false, LOCALE_USER_DEFAULT).Arg(1, 1L).Call().Res(&shape);
  Keep(shape);
  // Positions 4 to 8 are the word "here".
  IDispatch* text = Keep(word_->Range(0, 4, 8));
  IDispatch* collection = nullptr;
  Invocation(text, 156, "Hyperlinks", 0, false, LOCALE_USER_DEFAULT).Get(&collection);
  Keep(collection);
  IDispatch* onText = nullptr;
  IDispatch* onShape = nullptr;
  Invocation(collection, 101, "Add", 6, false, LOCALE_USER_DEFAULT)
      .Arg(1, text).Arg(2, AnsiStr("https://docs.example.com/zorel/")).Arg(3, AnsiStr("QOZ.1.1001.1.5")).Call().Res(&onText);
  Invocation(collection, 101, "Add", 6, false, LOCALE_USER_DEFAULT)
      .Arg(1, shape).Arg(2, AnsiStr("https://docs.example.com/other")).Call().Res(&onShape);
  ASSERT_NE(onText, nullptr);
  ASSERT_NE(onShape, nullptr);
  AnsiStr address, subAddress, failure;
  EXPECT_TRUE(OxAddIn::HyperlinkAddress(onText, subAddress, address));
  EXPECT_EQ(ModS(address), "https://docs.example.com/zorel/");
  EXPECT_EQ(ModS(subAddress), "QOZ.1.1001.1.5");
  IDispatch* range = nullptr;
  ASSERT_TRUE(OxAddIn::HyperlinkRange(onText, failure, range));
  EXPECT_EQ(Number(range, 3), 4);
  EXPECT_EQ(Number(range, 4), 8);
  range->Release();
  // On a shape: the paragraph the shape is anchored in.
  ASSERT_TRUE(OxAddIn::HyperlinkRange(onShape, failure, range));
  // "see here¶" takes 0 to 9 and "next¶" 9 to 14, so this is the whole second paragraph.
  EXPECT_EQ(Number(range, 3), 9);
  EXPECT_EQ(Number(range, 4), 14);
  range->Release();
  EXPECT_TRUE(OxAddIn::DeleteHyperlink(onShape, failure));
  EXPECT_EQ(onShape, nullptr);
  // The pointer is null since the first call, which counts as done.
  EXPECT_TRUE(OxAddIn::DeleteHyperlink(onShape, failure)) << "nothing left";
  EXPECT_EQ(word_->Hyperlinks().size(), 1u);
  // A deleted hyperlink has no address any more.
  IDispatch* again = onText;
  // DeleteHyperlink releases the reference it is given and sets the pointer to null; the second
  // reference keeps the object alive to be asked afterwards.
  again->AddRef();
  EXPECT_TRUE(OxAddIn::DeleteHyperlink(onText, failure));
  EXPECT_FALSE(OxAddIn::HyperlinkAddress(again, subAddress, address));
  EXPECT_EQ(ModS(address), "");
  EXPECT_EQ(ModS(subAddress), "");
  failure.Clear();
  EXPECT_FALSE(OxAddIn::DeleteHyperlink(again, failure));
  EXPECT_NE(ModS(failure), "");
  // A failed delete leaves the reference with the caller, so the test has to release it.
  EXPECT_NE(again, nullptr);
  again->Release();
  EXPECT_TRUE(word_->Hyperlinks().empty());
}

// The prefixes, prompts and captions are compared with their English defaults. The long titles
// check that the cut hits only the title and never leaves half of a surrogate pair.
TEST(ModuleTexts, CaptionsKeepTheirSuffixesAndAtMost64CodeUnits) {
  EXPECT_EQ(ModS(OxAddIn::ModuleTitle(AnsiStr("Letter"))), "Text Module - Letter");
  EXPECT_EQ(ModS(OxAddIn::PrefixedText(AnsiStr("Letter"), 687)), "Remove - Letter");
  EXPECT_EQ(ModS(OxAddIn::ModulePrompt(AnsiStr("T"), false, false)), "T (Empty)");
  EXPECT_EQ(ModS(OxAddIn::ModulePrompt(AnsiStr("T"), true, true)), "T, Hidden, Broken");
  // The suffixes follow a fixed order, whatever the order of the arguments.
  EXPECT_EQ(ModS(OxAddIn::ModuleCaption(WideStr(u"Short"), false, true, true, false)),
            "Short, Modified, With Condition, Read-only");
  // These 21 units leave 43 for the shortened title.
  const std::string suffix = ", Modified, Read-only";
  // Titles of pairs (U+1F600) that a cut anywhere would split, and one of plain letters.
  std::u16string pairs;
  // Forty pairs are 80 code units. The title with an a in front has 81, which moves each pair by
  // one unit, so a cut that splits no pair in one title would split one in the other.
  for (int n = 0; n < 40; ++n) pairs += u"\U0001F600";
  for (const std::u16string& title : {pairs, std::u16string(80, u'x'), u"a" + pairs}) {
    const AnsiStr caption = OxAddIn::ModuleCaption(WideStr(title.c_str()), false, false, true, false);
    const WideStr wide(caption);
    EXPECT_LE(wide.GetLen(), 64u);
    // A pair on each side of the cut goes whole.
    EXPECT_GE(wide.GetLen(), 62u);
    const std::string text = ModS(caption);
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    // The cut is visible in the title, with dots in place of what was taken out.
    EXPECT_NE(text.find(" ... "), std::string::npos);
    const char16_t* units = wide.GetStr();
    for (unsigned i = 0; i < wide.GetLen(); ++i) {
      const bool high = units[i] >= 0xD800 && units[i] < 0xDC00;
      const bool low = units[i] >= 0xDC00 && units[i] < 0xE000;
      // A high surrogate needs its low one right after it, and the check below asks the reverse,
      // so a half left on either side of the cut is found.
      if (high) {
        EXPECT_TRUE(i + 1 < wide.GetLen() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) << i;
      }
      if (low) {
        EXPECT_TRUE(i > 0 && units[i - 1] >= 0xD800 && units[i - 1] < 0xDC00) << i;
      }
    }
  }
}

}  // namespace
