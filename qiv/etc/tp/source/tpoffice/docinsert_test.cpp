// The add-in server's content requests on a Word document of the stand-in's text model, and in a
// host they do not serve.
#include <gtest/gtest.h>

#include "qiv/etc/tp/source/tpoffice/addintesting.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivPlat::Office::Host;
using tpoffice::Recorder;
using tpoffice::S;

// Text in these tests is written in a small notation: ¶ ends a paragraph and brackets enclose a
// content control. Picture() gives the document back in the same notation, one paragraph to a
// line, with ↵ for a manual line break.
class Insertion : public tpoffice::WordServerFixture {};

TEST_F(Insertion, ControlsTakeTheColourOfTheirShape) {
  struct Case {
    const char* name;
    bool twoBools;
    long value;  // the type, or with two bools the colour
    bool grey;   // or with two bools the control lock
    bool lockContents;
    // The expected answers of the control's members 31, 5, 2 and 3, in that order.
    long colour, type, lockControl, lockedContents;
  };
  // In the first two rows the call has no argument for the contents lock, so lockContents is not
  // passed on and the control still reports locked contents. With two bools the 255 comes back as
  // the colour, the type is 0, and each lock follows its own flag.
  const Case cases[] = {
      {"grey", false, 1, true, false, 7171694, 1, 1, 1},
      {"not grey", false, 0, false, false, 12155392, 0, 1, 1},
      {"two bools", true, 255, true, false, 255, 0, 1, 0},
      {"two bools, contents locked", true, 255, false, true, 255, 0, 0, 1},
  };
  for (const Case& c : cases) {
    Recorder* server = Connect("one¶two¶");
    // Positions count characters with the paragraph marks, so 0 to 3 is "one" and 4 to 7 would be
    // "two".
    IDispatch* range = Range(0, 3);
    AnsiStr error;
    IDispatch* control = nullptr;
    if (c.twoBools)
      server->RangeAssignBinary(error, range, control, "new", "txt", 0, "tag", "", "title", c.value, c.grey,
                                c.lockContents);
    else
      server->RangeAssignBinary(error, range, control, "new", "txt", 0, "tag", "", "title", c.value, c.grey);
    // An assertion rather than an expectation, because the reads below need a control.
    ASSERT_NE(control, nullptr) << c.name << ": " << S(error);
    Keep(control);
    EXPECT_EQ(S(error), "") << c.name;
    EXPECT_EQ(Read(control, 31), c.colour) << c.name;
    EXPECT_EQ(Read(control, 5), c.type) << c.name;
    EXPECT_EQ(Read(control, 2), c.lockControl) << c.name;
    EXPECT_EQ(Read(control, 3), c.lockedContents) << c.name;
  }
}

TEST_F(Insertion, PlainReplacementHandsBackTheCallersRangeWithOneMoreReference) {
  Recorder* server = Connect("one¶two¶");
  IDispatch* range = Range(0, 3);
  // The count is taken just before the request, so the test compares a difference and does not
  // depend on how many references the fixture itself holds.
  const ULONG before = References(range);
  AnsiStr error;
  IDispatch* result = nullptr;
  server->ReplaceRange(error, range, result, "a\r\nb");
  EXPECT_EQ(result, range);
  EXPECT_EQ(References(range), before + 1);
  // Gives back the extra reference counted above. The null check is needed because a failed
  // EXPECT_EQ does not end the test.
  if (result != nullptr) result->Release();
  EXPECT_EQ(S(error), "");
  // The text went in as given: its line break made a paragraph, not a manual line break.
  EXPECT_EQ(Picture(), "a¶\nb¶\ntwo¶\n");
}

TEST_F(Insertion, AFailingPlaceholderPutLeavesItsMessageAndNoResult) {
  Recorder* server = Connect("one¶two¶");
  {
    // The user's last edit, one undo record of its own (Application.UndoRecord's start and end):
    // the failed request must not undo it.
    IDispatch* record = nullptr;
    QivGuiBase::Invocation(Application(), 0x1C2, nullptr, 0, true, 1024).Get(&record);
    ASSERT_NE(record, nullptr);
    Keep(record);
    // Member 1 opens the record and member 2 closes it, so the put between them is the only edit
    // the record holds.
    QivGuiBase::Invocation(record, 1, nullptr, 1, true, 1024).Arg(1, AnsiStr("the user's edit")).Call();
    // Member 0 is the range's text: "two" at 4 to 7 becomes "TWO", and the capitals later tell the
    // user's edit from the original text.
    QivGuiBase::Invocation(Range(4, 7), 0, nullptr, 1, true, 1024).Put(AnsiStr("TWO"));
    QivGuiBase::Invocation(record, 2, nullptr, 0, true, 1024).Call();
  }
  ASSERT_EQ(Picture(), "one¶\nTWO¶\n");
  word_->Select(0, 0, 3);
  // Makes the request fail at its first step, writing the placeholder over the selection, with a
  // description that has to turn up in the error text.
  word_->FailPuts("Selection", 0, E_ACCESSDENIED, u"The selection is locked.");
  AnsiStr error;
  IDispatch* result = Range(1, 2);  // a stale value the request must clear
  server->EmbedFormatted(error, nullptr, result, "new", "txt", false);
  EXPECT_EQ(result, nullptr);
  EXPECT_NE(S(error).find("The selection is locked"), std::string::npos) << S(error);
  // Undoing one record too many would bring back "two" here.
  EXPECT_EQ(Picture(), "one¶\nTWO¶\n");
  // Nothing was embedded after the failed put.
  EXPECT_TRUE(Calls("Range", 123).empty());
}

TEST_F(Insertion, TheSelectionsTextAndTheRangesParagraphsAreWrappedInControls) {
  Recorder* server = Connect("one¶two¶three¶");
  ASSERT_TRUE(word_->Select(0, 0, 3));
  AnsiStr error;
  IDispatch* control = nullptr;
  // No object is passed, so the request works on the selection made above. The value 1 with the
  // flag set gives the grey locked control that the first case of the colour test expects.
  server->SelectionAssignPlain(error, nullptr, control, "a\nb", "tag", "", "title", 1, true);
  ASSERT_NE(control, nullptr) << S(error);
  Keep(control);
  EXPECT_EQ(Read(control, 31), 7171694);
  EXPECT_EQ(Read(control, 2), 1);
  EXPECT_EQ(Read(control, 3), 1);
  EXPECT_EQ(Picture(), "[*a↵b]¶\ntwo¶\nthree¶\n");

  // Over two paragraphs: one control from the first one's start to the second one's end.
  Recorder* other = Connect("one¶two¶three¶");
  // Cleared so that the assertion below judges the second request and not the control left from
  // the first.
  control = nullptr;
  // Position 1 lies inside "one" and 6 inside "two", so the range touches both paragraphs and
  // covers neither fully. The control must widen to whole paragraphs.
  other->EmbedControl(error, Range(1, 6), control, "tag", "", "", 1, false);
  ASSERT_NE(control, nullptr) << S(error);
  Keep(control);
  EXPECT_EQ(Read(control, 31), 12155392);
  EXPECT_EQ(Read(control, 5), 0);  // a rich-text control over paragraphs
  // rfind with start 0 can only match at the very beginning, so this is a prefix test: the control
  // opens before the "o", although the range began one character later.
  EXPECT_EQ(Picture().rfind("[*one¶", 0), 0u) << Picture();
}

TEST_F(Insertion, TypedTextKeepsItsLineBreaksAssignedTextTurnsThemManual) {
  Recorder* server = Connect("one¶");
  // An empty selection behind "one", so the typed text is added and replaces nothing.
  word_->Select(0, 3, 3);
  AnsiStr error;
  server->EmbedPlain(error, nullptr, "a\r\nb");
  EXPECT_EQ(S(error), "");
  const auto typed = Calls("Selection", 507);
  // Exactly one typing call: the text goes in as a whole, not line by line.
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(Args(typed[0]), "text:a\r\nb");
  // The selection was collapsed to its end afterwards.
  const auto collapsed = Calls("Selection", 101);
  ASSERT_EQ(collapsed.size(), 1u);
  // In Word's object model the direction 0 collapses to the end. Without that step the next
  // request would not continue behind the typed text, as the last picture of this test requires.
  EXPECT_EQ(Args(collapsed[0]), "long:0");

  // Empties the call log, so that the check for no typing below sees the second request alone.
  word_->ClearCalls();
  IDispatch* range = nullptr;
  server->SelectionAssignPlain(error, nullptr, range, "c\r\nd");
  ASSERT_NE(range, nullptr) << S(error);
  Keep(range);
  const auto assigned = Calls("Selection", 0);
  ASSERT_EQ(assigned.size(), 1u);
  // The pair \r\n becomes a single \v, Word's manual line break, so no second paragraph mark
  // arises.
  EXPECT_EQ(Args(assigned[0]), "text:c\vd");
  EXPECT_TRUE(Calls("Selection", 507).empty());
  // The typed text left "onea¶b¶" with the selection behind the "b". The assigned "c↵d" went in
  // there, which gives "bc↵d" in the second paragraph.
  EXPECT_EQ(Picture(), "onea¶\nbc↵d¶\n");
}

TEST_F(Insertion, AFailedEmbeddingOverAControlLeavesTheTextAsItWas) {
  Recorder* server = Connect("a[bc]d¶e¶");
  // The selection covers the whole control with the characters around it.
  ASSERT_TRUE(word_->Select(0, 0, 6));
  const std::string before = Picture();
  // The failure comes at the insertion of the content, after the placeholder has already replaced
  // the selection and the control in it, so there is something to undo.
  word_->Fail("Range", 123, static_cast<HRESULT>(0x800A1436), u"The file could not be found.");
  AnsiStr error;
  IDispatch* range = nullptr;
  server->EmbedFormatted(error, nullptr, range, "new", "txt", false);
  EXPECT_EQ(range, nullptr);
  EXPECT_NE(S(error), "");
  // Neither the placeholder nor the loss of the control remains.
  EXPECT_EQ(Picture(), before);
  // An unchanged picture alone could also mean that nothing had been edited. The trace line shows
  // that the undo really ran.
  EXPECT_TRUE(Traced("the failed request's edits are undone"));
}

TEST_F(Insertion, AnEmbeddingAtThePlaceholderCoversWhatWasInserted) {
  Recorder* server = Connect("one¶");
  // Selects only the "n" of "one", so text remains on both sides of the insertion.
  ASSERT_TRUE(word_->Select(0, 1, 2));
  AnsiStr error;
  IDispatch* range = nullptr;
  server->EmbedFormatted(error, nullptr, range, "xy", "txt", true);
  ASSERT_NE(range, nullptr) << S(error);
  Keep(range);
  EXPECT_EQ(S(error), "");
  EXPECT_EQ(Picture().find("XXX"), std::string::npos) << Picture();
  // On a range member 3 is the start, while on a content control it is the lock of the contents.
  // The result has to begin at 1, where the selection began.
  EXPECT_EQ(Read(range, 3), 1);
}

class InsertionElsewhere : public tpoffice::HostsFixture {};

TEST_F(InsertionElsewhere, AnyRequestInExcelLeavesTheErrorTextAndGivesNoResult) {
  Recorder* server = Load(Host::Excel);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  // Drops the calls made while connecting, since the loop at the end treats any logged call as a
  // failure.
  hosts_->ClearCalls();
  OnHosts([&] {
    IDispatch* application = server->GetApplication();
    IDispatch* stale = application;  // any object: the result must come back null
    // A marker text: the requests must neither clear nor replace it in a host they do not serve.
    AnsiStr error("kept");
    IDispatch* result = stale;
    server->EmbedFormatted(error, nullptr, result, "x", "txt", false);
    EXPECT_EQ(result, nullptr);
    // Set again before each request, because the one before has just nulled it and a request that
    // left the pointer alone would go unnoticed.
    result = stale;
    server->EmbedPlain(error, nullptr, result, "x");
    EXPECT_EQ(result, nullptr);
    result = stale;
    server->SelectionAssignPlain(error, nullptr, result, "x", "tag", "", "", 0, true);
    EXPECT_EQ(result, nullptr);
    result = stale;
    server->RangeAssignPlain(error, application, result, "x", "tag", "", "", 255, true, true);
    EXPECT_EQ(result, nullptr);
    result = stale;
    server->ReplaceRange(error, application, result, "x");
    EXPECT_EQ(result, nullptr);
    result = stale;
    server->EmbedControl(error, application, result, "tag", "", "", 0, true);
    EXPECT_EQ(result, nullptr);
    // These overloads hand back no object, so only the error text and the empty call log can show
    // that they did nothing.
    server->EmbedPlain(error, nullptr, "x");
    server->AttachBinary(error, nullptr, File(AnsiStr("/tmp/none.txt")));
    server->RangeAssignPlain(error, application, "x");
    server->RemoveAttachments(error, application);
    EXPECT_EQ(S(error), "kept");
    // The nines show that the counts are really written: CountContext sets them to zero before it
    // looks at the host.
    unsigned items = 9, encrypted = 9, recipients = 9, attachments = 9, format = 9;
    server->GetItemCounts(application, error, items, encrypted, recipients, attachments, format);
    EXPECT_EQ(items + encrypted + recipients + attachments + format, 0u);
  });
  // Excel was asked nothing.
  for (const auto& call : hosts_->Calls()) ADD_FAILURE() << call.object << " " << call.dispid;
}

}  // namespace

namespace {

// The context must point to an int, since the cast is unchecked. Each reported link adds one to
// it.
bool CountLink(IDispatch*, void* context) {
  ++*static_cast<int*>(context);
  return true;
}

TEST_F(InsertionElsewhere, OutlookPutsContentIntoTheWordEditorOfTheMailItsWindowShows) {
  std::string error;
  auto editor = QivPlat::Office::WordDocumentStandIn::FromText("Dear¶", error);
  ASSERT_NE(editor, nullptr) << error;
  // Puts the insertion point behind "Dear", where " Sir" is expected later.
  editor->SelectEnd();
  const std::string mail = hosts_->AddMail(16, u"draft");
  Recorder* server = Load(Host::Outlook);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  AnsiStr failure;
  int links = 0;
  OnHosts([&] {
    // Without a mail being written the window has no editor: nothing is put anywhere.
    server->EmbedPlain(failure, nullptr, "lost");
    IDispatch* window = nullptr;
    // Inside the lambda a failed assertion leaves only the lambda, and the test goes on with the
    // checks after it.
    ASSERT_TRUE(server->GetActiveDocument(&window));
    server->WalkHyperlinks(window, failure, &CountLink, &links);
    window->Release();
  });
  EXPECT_EQ(editor->Picture(), "Dear¶\n");
  EXPECT_EQ(links, 0);
  bool traced = false;
  // The walk over a window without an editor must leave a trace line, so that it does not pass for
  // a mail without links.
  for (const std::string& line : QivTest::TraceLines()) traced = traced || line.find("WalkHyperlinks: ") != std::string::npos;
  EXPECT_TRUE(traced);

  IDispatch* document = editor->Document();
  hosts_->SetWordEditor(document);
  document->Release();
  // Lets the window show the mail. Together with the editor set above this gives the same request
  // a place to write to.
  hosts_->Inspect(mail);
  AnsiStr done;
  OnHosts([&] { server->EmbedPlain(done, nullptr, " Sir"); });
  EXPECT_EQ(S(done), "");
  EXPECT_EQ(editor->Picture(), "Dear Sir¶\n");
  // Withdrawn before the local editor goes out of scope at the end of the test.
  hosts_->SetWordEditor(nullptr);
}

}  // namespace
