// The add-in server's walks, unlocking and fragment links on a Word document of the stand-in's
// text model, and in the hosts they do not serve.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/tp/source/tpoffice/addintesting.h"

namespace {

using QivGuiBase::AnsiStr;
using QivPlat::Office::Host;
using tpoffice::Recorder;
using tpoffice::S;

// What a visitor saw: per visit the control's tag (or "?") and whether a parent came with it.
struct Visits {
  // Tags in visiting order, so a test can check the order as well as the number of visits.
  std::vector<std::string> seen;
  // When set, the visitor answers false from its first visit on; that visit is still recorded, so
  // a stopped walk shows one entry.
  bool stop = false;
};

// Visitor of the three-argument kind. Answering true lets the walk go on, false ends it.
bool Visit(IDispatch* item, IDispatch* parent, void* context) {
  auto* visits = static_cast<Visits*>(context);
  AnsiStr tag;
  // Member 27 is the control's tag, the same one that Tag puts below.
  QivGuiBase::Invocation(item, 27, nullptr, 0, true, 1024).Get(tag);
  visits->seen.push_back(S(tag) + (parent != nullptr ? " in parent" : " alone"));
  return !visits->stop;
}

// Visitor of the two-argument kind, used for links and for the control walk's other overload; it
// records only that it was called.
bool VisitItem(IDispatch*, void* context) {
  auto* visits = static_cast<Visits*>(context);
  visits->seen.push_back("item");
  return !visits->stop;
}

class Walkers : public tpoffice::WordServerFixture {
 protected:
  // Gives the control around a position of the main story a tag.
  void Tag(long position, const char* tag) {
    // A failed lookup leaves this null. The ASSERT then leaves only this helper, not the test that
    // called it.
    IDispatch* control = nullptr;
    QivGuiBase::Invocation(Range(position, position), 501, nullptr, 0, true, 1024).Get(&control);
    ASSERT_NE(control, nullptr);
    QivGuiBase::Invocation(control, 27, nullptr, 1, true, 1024).Put(AnsiStr(tag));
    control->Release();
  }
};

// Each bracket takes a position of its own: a is 0, the first bracket 1, b 2, c 3, and e 7.
// Position 2 is thus inside the first control, 7 inside the second, and the caret at 3 stands
// between b and c.
TEST_F(Walkers, ACaretInsideAControlVisitsThatControlOnceWithoutParent) {
  Recorder* server = Connect("a[bc]d[e]¶");
  Tag(2, "first");
  Tag(7, "second");
  ASSERT_TRUE(word_->Select(0, 3, 3));
  // Tag reads member 501 itself, so the record must be emptied here or the count of one below
  // would be wrong.
  word_->ClearCalls();
  Visits visits;
  AnsiStr error;
  server->WalkControls(error, nullptr, &Visit, &visits, true);
  EXPECT_EQ(visits.seen, std::vector<std::string>{"first alone"});
  // An empty selection holds no control, so the visited one comes from a single lookup of the
  // control around the caret.
  EXPECT_EQ(Calls("Range", 501).size(), 1u);
  // The two-argument kind gets the same visit.
  Visits two;
  server->WalkControls(error, nullptr, &VisitItem, &two, true);
  EXPECT_EQ(two.seen, std::vector<std::string>{"item"});
}

TEST_F(Walkers, AVisitorThatStopsAtOnceCausesNoEnclosingLookup) {
  Recorder* server = Connect("a[bc]d[e]¶");
  Tag(2, "first");
  Tag(7, "second");
  // The selection from 0 to 9 covers both controls, brackets included.
  ASSERT_TRUE(word_->Select(0, 0, 9));
  word_->ClearCalls();
  Visits visits;
  visits.stop = true;
  AnsiStr error;
  server->WalkControls(error, nullptr, &Visit, &visits, true);
  ASSERT_EQ(visits.seen.size(), 1u);
  // Only the start is compared; whether a parent came along is left open here.
  EXPECT_EQ(visits.seen[0].rfind("first", 0), 0u) << visits.seen[0];
  EXPECT_TRUE(Calls("Range", 501).empty());

  // Going on, the selection's walk visits both, and the whole document's too.
  visits = Visits();
  server->WalkControls(error, nullptr, &Visit, &visits, true);
  EXPECT_EQ(visits.seen.size(), 2u);
  visits = Visits();
  server->WalkControls(error, Document(), &Visit, &visits, false);
  EXPECT_EQ(visits.seen.size(), 2u);
}

TEST_F(Walkers, LinksAreWalkedInTheDocumentTheSelectionOrARange) {
  Recorder* server = Connect("ab¶cd¶");
  // Positions 0 and 3 are the a and the c, so each paragraph gets one link.
  for (long at : {0L, 3L}) {
    IDispatch* links = nullptr;
    QivGuiBase::Invocation(Range(at, at + 1), 156, nullptr, 0, true, 1024).Get(&links);
    ASSERT_NE(links, nullptr);
    Keep(links);
    QivGuiBase::Invocation add(links, 101, nullptr, 6, true, 1024);
    add.Arg(1, Range(at, at + 1)).Arg(2, AnsiStr("https://host/object")).Call();
    ASSERT_GE(static_cast<long>(add), 0);
  }
  ASSERT_EQ(word_->Hyperlinks().size(), 2u);
  AnsiStr error;
  Visits visits;
  server->WalkLinks(error, Document(), &VisitItem, &visits, false);
  EXPECT_EQ(visits.seen.size(), 2u);
  // From 0 to 5 the selection reaches over both links.
  ASSERT_TRUE(word_->Select(0, 0, 5));
  visits = Visits();
  server->WalkLinks(error, nullptr, &VisitItem, &visits, true);
  EXPECT_EQ(visits.seen.size(), 2u);
  // The record was not cleared in this test, so one call also shows that the walk over the
  // document did not read the selection's links.
  EXPECT_EQ(Calls("Selection", 400).size(), 1u);
  visits = Visits();
  // This overload takes the range itself, with neither an error text nor a selection flag.
  server->WalkLinks(Range(0, 5), &VisitItem, &visits);
  EXPECT_EQ(visits.seen.size(), 2u);
  // A visitor that stops ends the walk.
  visits = Visits();
  visits.stop = true;
  server->WalkLinks(error, Document(), &VisitItem, &visits, false);
  EXPECT_EQ(visits.seen.size(), 1u);
}

TEST_F(Walkers, UnprotectingUnlocksTheRangesControls) {
  Recorder* server = Connect("a[*b]c¶");
  // The old text shows that a successful call empties the error.
  AnsiStr error("stale");
  EXPECT_TRUE(server->UnprotectRange(error, Range(0, 5)));
  EXPECT_EQ(S(error), "");
  // The star marking the lock is gone while the brackets remain: the control is unlocked, not
  // removed.
  EXPECT_EQ(Picture(), "a[b]c¶\n");
}

TEST_F(Walkers, AFragmentLinkWithoutDocumentGoesIntoTheActiveOne) {
  Recorder* server = Connect("one¶");
  word_->SelectEnd();
  AnsiStr error;
  server->LinkFragment(error, nullptr, "https://host/fragment", false);
  EXPECT_EQ(S(error), "");
  const std::vector<std::string> fields = word_->Fields();
  ASSERT_EQ(fields.size(), 1u);
  // An INCLUDETEXT field (type 68) of the quoted text.
  EXPECT_EQ(fields[0], "68 \"https://host/fragment\"");
}

class WalkersElsewhere : public tpoffice::HostsFixture {};

TEST_F(WalkersElsewhere, OutlookWalksNoControlsAndExcelUnprotectsAtOnce) {
  Recorder* outlook = Load(Host::Outlook);
  ASSERT_NE(outlook, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  // Connecting may call the hosts, so the record starts empty just before the walks.
  hosts_->ClearCalls();
  Visits visits;
  // Unlike in Word, the error must keep its text, because these calls end before touching it.
  AnsiStr error("kept");
  OnHosts([&] {
    outlook->WalkControls(error, nullptr, &Visit, &visits, true);
    outlook->WalkControls(error, nullptr, &Visit, &visits, false);
    outlook->WalkControls(error, nullptr, &VisitItem, &visits, true);
  });
  EXPECT_TRUE(visits.seen.empty());
  EXPECT_TRUE(hosts_->Calls().empty());
  EXPECT_EQ(S(error), "kept");

  Recorder* excel = Load(Host::Excel);
  ASSERT_NE(excel, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  hosts_->ClearCalls();
  bool answer = false;
  // The argument is the application rather than a range; Excel answers true without making a call
  // on it.
  OnHosts([&] { answer = excel->UnprotectRange(error, excel->GetApplication()); });
  EXPECT_TRUE(answer);
  EXPECT_EQ(S(error), "kept");
  EXPECT_TRUE(hosts_->Calls().empty());
}

}  // namespace
