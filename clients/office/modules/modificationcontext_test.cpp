// Module changes as one named Word undo entry in the stand-in's range simulator, the problem list of
// failed operations, and the causes of failed Word calls.
#include "clients/office/modules/modificationcontext.h"

#include <gtest/gtest.h>

#include "clients/office/modules/modulestesting.h"

namespace {

using modtest::ModS;
using modtest::ModTraced;
using OxAddIn::ModificationProblem;
using OxAddIn::WordModificationContext;
using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

// The helpers work on the document the test has loaded through Picture, so that call has to come
// first.
class ModificationContext : public modtest::ModTest {
 protected:
  // Two changes of the text: a new text of the first paragraph and a paragraph after it.
  void ChangeTwice() {
    // Positions 0 to 5 cover the letters of Hello but not its paragraph mark, so the mark survives
    // the new text and the picture becomes World¶ followed by an empty paragraph.
    IDispatch* range = word_->Range(0, 0, 5);
    ASSERT_NE(range, nullptr);
    Invocation(range, 0, "Text", 1, false, LOCALE_USER_DEFAULT).Put(AnsiStr("World"));
    Invocation(range, 161, "InsertParagraphAfter", 0, false, LOCALE_USER_DEFAULT).Call();
    range->Release();
  }
  bool UndoOnce() {
    // Stays false when the call delivers no result, so a failed Undo counts as nothing undone.
    bool undone = false;
    Invocation(doc_, 0x6A, "Undo", 1, false, LOCALE_USER_DEFAULT).Arg(1, 1L).Call().Res(undone);
    return undone;
  }
};

TEST_F(ModificationContext, SeveralChangesLeaveOneNamedUndoEntryThatRestoresThem) {
  Picture("Hello¶");
  {
    // The inner scope matters: the context's destructor closes the record, and the undo entries
    // are read only after that.
    WordModificationContext context;
    context.Begin(app_, AnsiStr("Update - Letter head"));
    EXPECT_TRUE(context.IsActive());
    ChangeTwice();
    // A second begin neither opens a record nor renames the entry.
    context.Begin(app_, AnsiStr("Modify - other"));
    EXPECT_EQ(ModS(context.GetName()), "Update - Letter head");
  }
  EXPECT_EQ(word_->Picture(), "World¶\n¶\n");
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Update - Letter head"});
  EXPECT_TRUE(ModTraced("| OX |>>>>>modify|Update - Letter head|"));
  EXPECT_TRUE(ModTraced("| OX |<<<<<modify|Update - Letter head|"));
  // One undo has to take back both the new text and the added paragraph; separate entries would
  // leave World¶ or a second paragraph behind.
  EXPECT_TRUE(UndoOnce());
  EXPECT_EQ(word_->Picture(), "Hello¶\n");
  EXPECT_TRUE(word_->UndoEntries().empty());
}

TEST_F(ModificationContext, AnEmptyNameOrNoApplicationOpensNoEntry) {
  Picture("Hello¶");
  {
    WordModificationContext context;
    context.Begin(app_, AnsiStr());
    EXPECT_FALSE(context.IsActive());
    context.Begin(nullptr, AnsiStr("Update - x"));
    EXPECT_FALSE(context.IsActive());
    ChangeTwice();
    // End without an open record returns at once, and the destructor then calls it again with the
    // same outcome.
    context.End();
  }
  EXPECT_EQ(word_->Picture(), "World¶\n¶\n");
  EXPECT_TRUE(word_->UndoEntries().empty());
  // Begin returns on an empty name or a null application before it traces anything, so not even
  // the failure line appears.
  EXPECT_FALSE(ModTraced("modify|"));
}

TEST_F(ModificationContext, ARecordThatCannotBeOpenedIsTracedAndTheChangeGoesOn) {
  Picture("Hello¶");
  // The 1 is the id Begin passes for StartCustomRecord: the record object is still obtained and
  // only its opening fails.
  word_->Fail("UndoRecord", 1, E_NOTIMPL, u"Custom records are off");
  {
    WordModificationContext context;
    context.Begin(app_, AnsiStr("Insert - x"));
    EXPECT_FALSE(context.IsActive());
    ChangeTwice();
  }
  EXPECT_EQ(word_->Picture(), "World¶\n¶\n");
  EXPECT_TRUE(word_->UndoEntries().empty());
  EXPECT_TRUE(ModTraced("| OX | !!! modify|"));
  EXPECT_TRUE(ModTraced("Custom records are off"));
  // The failed start left undoRecord_ null, so the destructor has no close to trace.
  EXPECT_FALSE(ModTraced("<<<<<modify|"));
}

TEST_F(ModificationContext, AFailedCloseIsTraced) {
  Picture("Hello¶");
  // The 2 is the id End passes for EndCustomRecord, so the record opens normally and fails only
  // when the scope ends.
  word_->Fail("UndoRecord", 2, E_FAIL, u"Closing refused");
  {
    WordModificationContext context;
    context.Begin(app_, AnsiStr("Remove - x"));
    ChangeTwice();
  }
  // A successful close traces the same beginning; only the reason checked next tells the failure
  // apart.
  EXPECT_TRUE(ModTraced("| OX |<<<<<modify|Remove - x|"));
  EXPECT_TRUE(ModTraced("Closing refused"));
}

// One call of UpdateModificationProblems with its expected return value and the whole list
// expected afterwards.
struct ProblemStep {
  const char* what;
  const char* message;
  const char* key;
  bool changed;
  std::vector<std::pair<std::string, std::string>> after;  // key and causes
};

TEST_F(ModificationContext, TheProblemListKeepsOneEntryPerOperation) {
  // The steps share one list and build on each other, so their order counts. New causes move an
  // operation to the end: Update - a stands first until its third distinct message, say "no", puts
  // it behind Remove - b. An unquoted message and its quoted form count as the same causes.
  const ProblemStep steps[] = {
      {"a first failure", "Word went away", "Update - a", true, {{"Update - a", "\"Word went away\""}}},
      {"the same causes again", "Word went away", "Update - a", false, {{"Update - a", "\"Word went away\""}}},
      {"the same causes already quoted", "\"Word went away\"", "Update - a", false, {{"Update - a", "\"Word went away\""}}},
      {"another operation", "\"Failed to get control range.\"\"Gone.\"", "Remove - b", true,
       {{"Update - a", "\"Word went away\""}, {"Remove - b", "\"Failed to get control range.\"\"Gone.\""}}},
      {"new causes of the first", "say \"no\"", "Update - a", true,
       {{"Remove - b", "\"Failed to get control range.\"\"Gone.\""}, {"Update - a", "\"say \\\"no\\\"\""}}},
      {"a success of the second", "", "Remove - b", true, {{"Update - a", "\"say \\\"no\\\"\""}}},
      {"a success of an operation without problem", "", "Insert - c", false, {{"Update - a", "\"say \\\"no\\\"\""}}},
  };
  std::vector<ModificationProblem> problems;
  for (const ProblemStep& step : steps) {
    EXPECT_EQ(OxAddIn::UpdateModificationProblems(AnsiStr(step.message), AnsiStr(step.key), problems), step.changed)
        << step.what;
    std::vector<std::pair<std::string, std::string>> seen;
    for (const ModificationProblem& p : problems) seen.emplace_back(ModS(p.key), ModS(p.causes));
    EXPECT_EQ(seen, step.after) << step.what;
  }
  // Only Update - a is left after the last step; its title, text and label do not depend on the
  // operation.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(ModS(problems[0].title), "Not Successful");
  EXPECT_EQ(ModS(problems[0].text), "An interaction with Microsoft Word could not be completed.");
  EXPECT_EQ(ModS(problems[0].causesLabel), "Chain of causes:\n\n");
  // Each cause of a chain is traced on a line of its own, without the outer quotes and with \"
  // turned back into a plain quote.
  EXPECT_TRUE(ModTraced("| OX |   objmodel|Failed to get control range.|"));
  EXPECT_TRUE(ModTraced("| OX |   objmodel|say \"no\"|"));
}

TEST_F(ModificationContext, AFailedWordCallAddsItsGoalAndItsReason) {
  Picture("[a]¶");
  // Makes the Range call with id 1 fail on the control, while reading its tag with id 27 still
  // works.
  word_->Fail("ContentControl", 1, E_FAIL, u"The control is gone.");
  IDispatch* control = nullptr;
  IDispatch* range = word_->Range(0, 0, 3);
  Invocation(range, 424, "ContentControls", 0, false, LOCALE_USER_DEFAULT).Get(&control);
  IDispatch* first = nullptr;
  Invocation(control, 0, "Item", 1, false, LOCALE_USER_DEFAULT).Arg(1, 1L).Call().Res(&first);
  ASSERT_NE(first, nullptr);
  // A cause from an earlier step, to show that CheckWordCall appends and does not replace.
  AnsiStr failure("\"earlier\"");
  IDispatch* inner = nullptr;
  Invocation failed(first, 1, "Range", 0, false, LOCALE_USER_DEFAULT);
  failed.Get(&inner);
  EXPECT_FALSE(OxAddIn::CheckWordCall(failure, failed, "get control range"));
  const std::string text = ModS(failure);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // last quote in it opens the second cause, which holds Word's reason.
  EXPECT_EQ(text.rfind("\"earlier\"\"Failed to get control range.\"\"", 0), 0u) << text;
  EXPECT_NE(text.find("The control is gone"), std::string::npos) << text;
  Invocation fine(first, 27, "Tag", 0, true, LOCALE_USER_DEFAULT);
  AnsiStr tag;
  fine.Get(tag);
  EXPECT_TRUE(OxAddIn::CheckWordCall(failure, fine, "get tag"));
  // The successful call must leave the causes collected so far untouched.
  EXPECT_EQ(ModS(failure), text);
  // A quiet call keeps no reason: the goal alone.
  AnsiStr quiet;
  // The fifth argument, true here, makes the call quiet: Msg then yields an empty error and
  // InvocationFailureText stops after the goal.
  Invocation silent(first, 1, "Range", 0, true, LOCALE_USER_DEFAULT);
  silent.Get(&inner);
  EXPECT_FALSE(OxAddIn::CheckWordCall(quiet, silent, "get control range"));
  EXPECT_EQ(ModS(quiet), "\"Failed to get control range.\"");
  for (IDispatch* d : {first, control, range})
    if (d != nullptr) d->Release();
}

}  // namespace
