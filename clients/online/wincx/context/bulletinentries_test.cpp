// The bulletin list's entries without a window: the operations' effects, the lifecycle tick by tick,
// the display order, and eight threads working on the list while the window thread refreshes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "clients/online/wincx/context/bulletin.h"
#include "qiv/gui/base/time/datetime.h"

namespace {

using CX::BulletinEntry;
using CX::BulletinWin;
using QivGuiBase::AnsiStr;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// The persisted bulletins' stand-in: an operand whose reload finds a recorded operation when asked.
class RecordedOperand final : public CX::IPersistedBulletins {
 public:
  unsigned DeclarePersisted(BulletinWin&, const QivGuiBase::Registry&, const AnsiStr&) override { return 0; }
  void DetermineState(BulletinEntry&) override { ++determined; }
  QivGuiGui::Icon GetOverlayIcon(CX::BulletinState) override { return QivGuiGui::Icon(); }
  void Reload(BulletinEntry& entry) override {
    entry.Load();
    if (recorded) entry.SetActionTime(datetime{2026, 12, 1, 10, 0, 0});
  }
  bool recorded = false;
  int determined = 0;
};

class BulletinEntries : public ::testing::Test {
 protected:
  void TearDown() override { CX::SetPersistedBulletins(nullptr); }
  unsigned Declare(const char* title) {
    unsigned slot = 0;
    list_.DeclareEntry(AnsiStr(""), slot, AnsiStr(title));
    return slot;
  }
  void Tick() {
    std::vector<BulletinEntry> removed;
    bool redraw = false, count = false, title = false;
    list_.CollectShown(removed, redraw, count, title);
  }
  bool unbuilt_ = false;
  BulletinWin list_{unbuilt_};
};

TEST_F(BulletinEntries, TheMeterGivesHundredthsOfAPercentAndSetsItsChangeFlags) {
  const unsigned slot = Declare("Report.docx");
  ASSERT_EQ(slot, 31u);
  struct Case {
    int64_t total, done, progress;
  } cases[] = {{0, 0, 10000}, {3, -1, -1}, {3, 1, 3333}, {-1, 5, -1}, {1000000000000000, 999999999999999, 9999}};
  for (const Case& c : cases) {
    list_.UpdateMeter(slot, c.total, c.done, false, false);
    EXPECT_EQ(list_.GetEntry(slot).progress, c.progress) << c.total << " " << c.done;
  }
  list_.UpdateMeter(slot, -1, -1, false, false);
  Tick();  // clears the change flags
  list_.UpdateMeter(slot, 4, 1, false, false);
  BulletinEntry entry = list_.GetEntry(slot);
  EXPECT_TRUE(entry.progressChanged);
  EXPECT_TRUE(entry.meterStateChanged) << "the bar becomes visible";
  EXPECT_FALSE(entry.linkChanged);
  Tick();
  list_.UpdateMeter(slot, 4, 1, true, false);
  entry = list_.GetEntry(slot);
  EXPECT_TRUE(entry.linkChanged);
  EXPECT_FALSE(entry.progressChanged);
  EXPECT_FALSE(entry.meterStateChanged);
  EXPECT_TRUE(entry.repaint);
}

TEST_F(BulletinEntries, AFeedCountsItsSecondsAndOneTickMoreAndAMarkedNoteStays) {
  const unsigned slot = Declare("Report.docx");
  list_.FeedEntry(slot, 5, AnsiStr("Uploaded"), AnsiStr(""), AnsiStr(""), false);
  BulletinEntry entry = list_.GetEntry(slot);
  EXPECT_EQ(entry.countdown, 6);
  EXPECT_EQ(S(entry.GetShownText()), "Uploaded");
  EXPECT_FALSE(entry.declaredNote);
  // A negative time still gives the slot a tick to end on, so it does not stay taken unseen.
  list_.FeedEntry(slot, -7, AnsiStr("Uploaded"), AnsiStr(""), AnsiStr(""), false);
  EXPECT_EQ(list_.GetEntry(slot).countdown, 1);
  // Details: the first text is their title and the shown text gives way to it.
  list_.FeedEntry(slot, 120, AnsiStr("Upload failed"), AnsiStr("No space"), AnsiStr(""), true);
  entry = list_.GetEntry(slot);
  EXPECT_TRUE(entry.HasDetails());
  EXPECT_TRUE(entry.linkChanged);
  EXPECT_TRUE(entry.warning);
  EXPECT_EQ(S(entry.GetShownText()), "Upload failed");

  list_.ShowFinalNote(slot, AnsiStr("Cancelled"));
  list_.UpdateNote(slot, AnsiStr("Uploading"));
  entry = list_.GetEntry(slot);
  EXPECT_TRUE(entry.mark);
  EXPECT_EQ(S(entry.GetNote()), "Uploaded") << "the marked entry keeps its note";
  EXPECT_EQ(S(entry.GetShownText()), "Cancelled");
  EXPECT_EQ(entry.countdown, 120);
  EXPECT_TRUE(list_.TestMark(slot, true));
  EXPECT_FALSE(list_.TestMark(slot, false)) << "cleared";
}

TEST_F(BulletinEntries, WithoutAFreeTransientSlotADeclarationGetsNoneAndSlotZeroDoesNothing) {
  for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(Declare(("doc" + std::to_string(i)).c_str()), 31 + i);
  EXPECT_EQ(Declare("one too many"), 0u);
  for (unsigned slot : {0u, 41u, 5u}) {
    list_.UpdateNote(slot, AnsiStr("lost"));
    list_.FeedEntry(slot, 5, AnsiStr("lost"), AnsiStr("x"), AnsiStr(""), false);
    list_.UpdateMeter(slot, 2, 1, true, true);
    list_.ShowFinalNote(slot, AnsiStr("lost"));
    EXPECT_FALSE(list_.TestMark(slot, false));
  }
  for (unsigned slot = 1; slot <= CX::kBulletinSlotCount; ++slot) {
    const BulletinEntry entry = list_.GetEntry(slot);
    EXPECT_NE(S(entry.GetShownText()), "lost") << slot;
    EXPECT_EQ(entry.progress, -1) << slot;
  }
  // A declaration again with a taken slot keeps it; with a free one it gets 0.
  unsigned again = 33;
  list_.DeclareEntry(AnsiStr(""), again, AnsiStr("renamed"));
  EXPECT_EQ(again, 33u);
  EXPECT_EQ(S(list_.GetEntry(33).title), "renamed");
  unsigned freeSlot = 3;
  list_.DeclareEntry(AnsiStr(""), freeSlot, AnsiStr("x"));
  EXPECT_EQ(freeSlot, 0u);
}

// pending -> idle -> timed -> free, and timed -> idle when the operand has a recorded operation.
TEST_F(BulletinEntries, ASlotGoesThroughPendingTimedIdleAndFree) {
  RecordedOperand operand;
  CX::SetPersistedBulletins(&operand);
  for (bool recorded : {false, true}) {
    SCOPED_TRACE(recorded);
    operand.recorded = recorded;
    const unsigned slot = Declare("Report.docx");
    ASSERT_NE(slot, 0u);
    BulletinEntry entry = list_.GetEntry(slot);
    EXPECT_TRUE(entry.active);
    EXPECT_EQ(entry.countdown, -1) << "pending";
    Tick();
    ASSERT_EQ(list_.GetShown().size(), 1u);
    entry = list_.GetEntry(slot);
    EXPECT_FALSE(entry.active);
    EXPECT_EQ(entry.countdown, 1) << "idle";
    Tick();
    EXPECT_EQ(list_.GetShown().size(), 1u) << "an idle bulletin stays shown";
    EXPECT_EQ(operand.determined, 0) << "a declared one keeps its state";

    list_.FeedEntry(slot, 1, AnsiStr("Uploaded"), AnsiStr(""), AnsiStr(""), false);
    EXPECT_EQ(list_.GetEntry(slot).countdown, 2) << "timed";
    Tick();
    EXPECT_EQ(list_.GetShown().size(), 1u);
    EXPECT_EQ(list_.GetEntry(slot).countdown, 1);
    Tick();
    entry = list_.GetEntry(slot);
    if (!recorded) {
      EXPECT_TRUE(list_.GetShown().empty());
      EXPECT_TRUE(entry.IsFree()) << "a declared bulletin without operation leaves";
      EXPECT_EQ(list_.AccessEntry(slot), nullptr);
    } else {
      ASSERT_EQ(list_.GetShown().size(), 1u);
      EXPECT_FALSE(entry.active);
      EXPECT_EQ(entry.countdown, 1) << "idle again";
      EXPECT_FALSE(entry.declared);
      Tick();
      EXPECT_EQ(list_.GetShown().size(), 1u);
      EXPECT_EQ(operand.determined, 1) << "an undeclared idle bulletin derives its state at every tick";
    }
  }
}

// An entry whose dated values the order reads.
class DatedEntry : public BulletinEntry {
 public:
  DatedEntry(const char* name, bool dated, uint32_t category, uint32_t count, int day) {
    wsName_ = AnsiStr(name);
    if (dated) actionDate_ = datetime{2026, 12, day, 8, 0, 0};
    timeCategory_ = category;
    timeNumber_ = count;
  }
};

TEST(BulletinOrder, UndatedFirstThenCategoryCountOrDateThenName) {
  struct Case {
    DatedEntry a, b;
    int expected;  // the sign of CompareEntries(a, b)
  } cases[] = {
      {DatedEntry("z", false, 0, 0, 1), DatedEntry("a", true, 2, 0, 1), -1},
      {DatedEntry("a", true, 2, 0, 1), DatedEntry("z", false, 0, 0, 1), 1},
      {DatedEntry("a", true, 2, 0, 20), DatedEntry("b", true, 3, 0, 20), -1},
      {DatedEntry("a", true, 5, 7, 20), DatedEntry("b", true, 5, 2, 21), 1},
      {DatedEntry("a", true, 5, 2, 1), DatedEntry("b", true, 5, 7, 21), -1},
      {DatedEntry("a", true, 2, 0, 1), DatedEntry("b", true, 2, 0, 21), 1},
      {DatedEntry("a", true, 2, 0, 21), DatedEntry("b", true, 2, 0, 1), -1},
      {DatedEntry("a", true, 5, 2, 21), DatedEntry("b", true, 5, 2, 21), -1},
      {DatedEntry("b", false, 0, 0, 1), DatedEntry("a", false, 0, 0, 1), 1},
      {DatedEntry("same", true, 7, 1, 3), DatedEntry("same", true, 7, 1, 3), 0},
  };
  for (const Case& c : cases) {
    const int result = CX::CompareEntries(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.expected) << S(c.a.GetWsName()) << " " << S(c.b.GetWsName());
  }
  EXPECT_NE(CX::CompareEntries(DatedEntry("Doc", true, 2, 0, 1), DatedEntry("doc", true, 2, 0, 1)), 0)
      << "names compare with case";
}

// Eight threads declare, feed, note and meter their own bulletins while this thread, the window
// thread, refreshes: every bulletin ends with its own last values and no shown copy mixes two.
TEST(BulletinThreads, EightThreadsFeedTheListWhileTheWindowThreadRefreshes) {
  bool unbuilt = false;
  BulletinWin list(unbuilt);
  constexpr int kThreads = 8, kRounds = 400;
  std::vector<unsigned> slots(kThreads, 0);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "T" + std::to_string(t);
      unsigned slot = 0;
      list.DeclareEntry(AnsiStr(""), slot, AnsiStr(name.c_str()));
      slots[t] = slot;
      for (int k = 0; k < kRounds; ++k) {
        const std::string note = name + " " + std::to_string(k);
        // Long enough that the refreshes, as fast as this thread can run them, do not end it.
        list.FeedEntry(slot, 100000000, AnsiStr(note.c_str()), AnsiStr(""), AnsiStr(""), false);
        list.UpdateNote(slot, AnsiStr(note.c_str()));
        list.UpdateMeter(slot, kRounds, k + 1, true, false);
        list.TestMark(slot, false);
      }
      running.fetch_sub(1);
    });
  }
  auto checkShown = [&] {
    for (const BulletinEntry& copy : list.GetShown()) {
      const std::string title = S(copy.title), shown = S(copy.GetShownText());
      if (!shown.empty()) {
        EXPECT_EQ(shown.substr(0, shown.find(' ')), title);
      }
    }
  };
  while (running.load() > 0) {
    list.Refresh(false, false);
    checkShown();
  }
  for (std::thread& thread : threads) thread.join();
  list.Refresh(false, false);
  checkShown();
  std::vector<bool> seen(CX::kBulletinSlotCount + 1, false);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_GE(slots[t], CX::kBulletinFirstTransient) << t;
    EXPECT_FALSE(seen[slots[t]]) << "two threads got slot " << slots[t];
    seen[slots[t]] = true;
    const BulletinEntry entry = list.GetEntry(slots[t]);
    EXPECT_EQ(S(entry.title), "T" + std::to_string(t));
    EXPECT_EQ(S(entry.GetShownText()), "T" + std::to_string(t) + " " + std::to_string(kRounds - 1));
    EXPECT_EQ(entry.progress, 10000);
  }
  EXPECT_EQ(list.GetShown().size(), static_cast<size_t>(kThreads));
}

}  // namespace
