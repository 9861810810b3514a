// The persisted bulletins without windows: a declared document finds or takes a persisted slot, a
// full list replaces the idle slot that orders last or drops the newcomer's key, the drop keeps a
// tracked, pending or conflicting key, the dated task values on the layer's wall clock, the state word
// and overlay of a flags word, and the note of an idle bulletin from its dated action values.
#include "clients/online/wincx/context/bulletinstore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/base/documents/activitytexts.h"
#include "clients/base/documents/iooperand.h"
#include "clients/base/documents/iooperation.h"
#include "clients/common/testing/frozenclock.h"
#include "clients/common/testing/tracelines.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/online/wincx/base/syncoperation.h"
#include "plat/process.h"

namespace {

using CX::BulletinEntry;
using CX::BulletinWin;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
std::string T(int row, const char* fallback) { return S(CX::GetText(row, AnsiStr(fallback))); }

class PersistedBulletins : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::BuildActivityTexts();
    root_.RemoveKey();
    list_.Attach(root_, nullptr, nullptr);
  }
  void TearDown() override {
    list_.Detach();
    CX::ClearActivityTexts();
    root_.RemoveKey();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  Registry Key(const std::string& wsid) const {
    return Registry(root_).Append(AnsiStr("objs")).Append(KroBase::MakeWsidKey(AnsiStr(wsid.c_str())));
  }
  // A stored document; minute 0: no recorded operation, else a download that many minutes after a
  // new year long past (a greater minute is newer and orders first).
  Registry Store(const std::string& wsid, unsigned minute = 0) {
    const Registry key = Key(wsid);
    EXPECT_TRUE(key.Write(AnsiStr(""), AnsiStr("wsid"), AnsiStr(wsid.c_str())));
    EXPECT_TRUE(key.Write(AnsiStr(""), AnsiStr("wsname"), AnsiStr((wsid + ".docx").c_str())));
    if (minute != 0) {
      const AnsiStr when = QivGuiBase::DateTime2ISOStr(1, 1, 2020, static_cast<LONG>(minute / 60),
                                                       static_cast<LONG>(minute % 60), 0, nullptr, nullptr);
      EXPECT_TRUE(key.Write(AnsiStr(""), AnsiStr("recent"), AnsiStr("download ") + when));
    }
    return key;
  }
  unsigned Declare(const std::string& wsid) {
    unsigned slot = 0;
    list_.DeclareEntry(AnsiStr(wsid.c_str()), slot, AnsiStr((wsid + ".docx").c_str()));
    return slot;
  }
  void Tick() {
    std::vector<BulletinEntry> removed;
    bool redraw = false, count = false, title = false;
    list_.CollectShown(removed, redraw, count, title);
  }
  Registry root_{AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\PersistedBulletinsTest")};
  bool unbuilt_ = false;
  BulletinWin list_{unbuilt_};
};

TEST_F(PersistedBulletins, TheSameWorkspaceIdGetsTheSamePersistedSlotAndWithoutAKeyATransientOne) {
  Store("QOZ.1.7");
  const unsigned slot = Declare("QOZ.1.7");
  ASSERT_GE(slot, 1u);
  ASSERT_LE(slot, 30u);
  EXPECT_EQ(S(list_.GetEntry(slot).GetWsid()), "QOZ.1.7");
  EXPECT_EQ(S(list_.GetEntry(slot).GetKey().GetPath()), S(Key("QOZ.1.7").GetPath()));
  EXPECT_EQ(Declare("QOZ.1.7"), slot);
  // A document whose key has no "wsid" is a transient bulletin.
  ASSERT_TRUE(Key("QOZ.1.8").Write(AnsiStr(""), AnsiStr("wsname"), AnsiStr("x")));
  EXPECT_GE(Declare("QOZ.1.8"), CX::kBulletinFirstTransient);
}

TEST_F(PersistedBulletins, AThirtyFirstDeclarationGetsNoSlotAndItsKeyIsDroppedUnlessStillNeeded) {
  for (unsigned i = 1; i <= 30; ++i) {
    Store("QOZ.1." + std::to_string(i), i);
    ASSERT_EQ(Declare("QOZ.1." + std::to_string(i)), i);
  }
  struct Case {
    const char* name;
    const char* subkey;
    const char* value;
    bool kept;
  } cases[] = {
      {"plain", nullptr, nullptr, false},
      {"tracked", "tooltracking\\Started", "", true},
      {"pending", "tasks", "open", true},
      {"in conflict", "conflict", "cleanpoint", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wsid = std::string("QOZ.2.") + c.name;
    const Registry key = Store(wsid, 100);
    if (c.subkey != nullptr) {
      ASSERT_TRUE(key.Write(AnsiStr(c.subkey), AnsiStr(c.value), AnsiStr("2026-01-01T00:00:00")));
    }
    EXPECT_EQ(Declare(wsid), 0u);
    EXPECT_EQ(key.IsKey(), c.kept);
    EXPECT_EQ(cxtest::CountTraceLines("|BULL|    list   | no space for " + wsid + " {" + wsid + ".docx}"), 1u);
  }
  EXPECT_EQ(cxtest::CountTraceLines("[BULLETIN] keeping conflict ["), 1u);
  // The slots themselves stay as they were.
  for (unsigned i = 1; i <= 30; ++i) EXPECT_EQ(S(list_.GetEntry(i).GetWsid()), "QOZ.1." + std::to_string(i));
}

TEST_F(PersistedBulletins, AReplacementTakesTheIdleSlotWithTheOldestOperationAndDropsItsKey) {
  // Thirty timed bulletins whose time runs out: each has a recorded operation and stays idle.
  const unsigned minutes[] = {50, 40, 10, 60, 30};
  for (unsigned i = 1; i <= 30; ++i) {
    const std::string wsid = "QOZ.1." + std::to_string(i);
    Store(wsid, i <= 5 ? minutes[i - 1] : 100 + i);
    ASSERT_EQ(Declare(wsid), i);
    list_.FeedEntry(i, 0, AnsiStr("Downloaded"), AnsiStr(""), AnsiStr(""), false);
  }
  Tick();
  for (unsigned i = 1; i <= 30; ++i) {
    const BulletinEntry entry = list_.GetEntry(i);
    ASSERT_FALSE(entry.declared) << i;
    ASSERT_FALSE(entry.IsFree()) << i;
  }
  // Slot 3 holds the oldest operation but is tracked: no candidate. Slot 5 (minute 30) goes with its key.
  ASSERT_TRUE(Key("QOZ.1.3").Write(AnsiStr("tooltracking\\Started"), AnsiStr(""), AnsiStr("2026-01-01T00:00:00")));
  Store("QOZ.3.1", 200);
  EXPECT_EQ(Declare("QOZ.3.1"), 5u);
  EXPECT_FALSE(Key("QOZ.1.5").IsKey());
  EXPECT_TRUE(Key("QOZ.1.3").IsKey());
  EXPECT_EQ(S(list_.GetEntry(5).GetWsid()), "QOZ.3.1");
  EXPECT_TRUE(list_.GetEntry(5).declared);
  // Slot 5 is declared now: the next oldest idle one, slot 2 (minute 40).
  Store("QOZ.3.2", 201);
  EXPECT_EQ(Declare("QOZ.3.2"), 2u);
  EXPECT_FALSE(Key("QOZ.1.2").IsKey());
}

TEST(PersistedBulletinDrop, EveryDropKeepsAKeyInConflictAndTheSyncSidesDropGoesThroughIt) {
  QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
  cxtest::ClearTraceLines();
  const Registry key(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\PersistedDropTest\\objs\\QOZ$1"));
  key.RemoveKey();
  ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("wsid"), AnsiStr("QOZ.1")));
  ASSERT_TRUE(key.Write(AnsiStr("conflict"), AnsiStr("cleanpoint"), AnsiStr("v7")));
  EXPECT_FALSE(CX::IOOperand(key).Drop());
  EXPECT_TRUE(key.IsKey());
  // The sync side's drop after a touch (the operand update with the drop flag).
  CX::CurrentOperationWS record;
  record.registryKey = key;
  CX::OperandUpdate update;
  update.drop = true;
  update.RegisterOrDrop(record);
  EXPECT_TRUE(key.IsKey());
  EXPECT_EQ(cxtest::CountTraceLines("[BULLETIN] keeping conflict [" + S(key.GetPath()) + "]"), 2u);
  // Settled, the key goes.
  key.RemoveKey(AnsiStr("conflict"));
  update.RegisterOrDrop(record);
  EXPECT_FALSE(key.IsKey());
  Registry(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\PersistedDropTest")).RemoveKey();
  QivGuiTrace::TraceSetStrHandler(nullptr);
}

// ---- dated task values ----

class DatedEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    operand_.RemoveKey();
    ASSERT_TRUE(operand_.Write(AnsiStr(""), AnsiStr("wsid"), AnsiStr("QOZ.1.5")));
    ASSERT_TRUE(operand_.Write(AnsiStr(""), AnsiStr("wsname"), AnsiStr("Plan.xlsx")));
  }
  void TearDown() override { operand_.RemoveKey(); }
  bool Lookup(char kind, bool remove) {
    return CX::LookupDatedEntry(operand_, tasks_, AnsiStr("copy"), kind, &wsids_, &names_, CX::DatedEntryNow(), remove);
  }
  bool Has() const { return tasks_.IsValueName(AnsiStr("copy")); }
  CXTest::FrozenClock clock_{datetime{2026, 3, 10, 12, 0, 0}};
  Registry operand_{AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\DatedEntriesTest\\objs\\QOZ$1$5")};
  Registry tasks_{Registry(operand_).Append(AnsiStr("tasks"))};
  std::vector<AnsiStr> wsids_, names_;
};

TEST_F(DatedEntries, FifteenMinutesOldIsReportedSixteenIsRemovedAndAnotherLetterIsLeftAlone) {
  ASSERT_TRUE(CX::WriteDatedEntry(tasks_, AnsiStr("copy"), 'W'));
  EXPECT_EQ(S(tasks_.Read(AnsiStr(""), AnsiStr("copy"), AnsiStr(""))), "W 2026-03-10T12:00:00");
  CXTest::FrozenClock::AdvanceSeconds(15 * 60);
  EXPECT_TRUE(Lookup('W', false));
  EXPECT_TRUE(Has()) << "kept unless removal is asked";
  EXPECT_TRUE(Lookup('W', true));
  EXPECT_FALSE(Has());
  ASSERT_EQ(wsids_.size(), 2u);
  EXPECT_EQ(S(wsids_[1]), "QOZ.1.5");
  EXPECT_EQ(S(names_[1]), "Plan.xlsx");

  ASSERT_TRUE(CX::WriteDatedEntry(tasks_, AnsiStr("copy"), 'W'));
  CXTest::FrozenClock::AdvanceSeconds(16 * 60);
  EXPECT_FALSE(Lookup('W', false));
  EXPECT_FALSE(Has()) << "an expired value goes in any case";
  EXPECT_EQ(wsids_.size(), 2u);

  ASSERT_TRUE(CX::WriteDatedEntry(tasks_, AnsiStr("copy"), 'F'));
  CXTest::FrozenClock::AdvanceSeconds(60 * 60);
  EXPECT_FALSE(Lookup('W', true));
  EXPECT_TRUE(Has()) << "a value of another kind letter is left alone, however old";
}

TEST_F(DatedEntries, TheValuesTextDecides) {
  struct Case {
    const char* value;
    bool remove;
    bool found, kept;
  } cases[] = {
      {"W soon", false, false, true},
      {"W soon", true, false, false},
      {"W\t2026-03-10T11:59:00", false, true, true},  // any white space after the letter
      {"Wx 2026-03-10T11:59:00", false, true, true},  // the first piece begins with the letter
      {"", true, false, true},
      {"W 2026-03-10T12:30:00", false, false, false},  // from the future: stale
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(tasks_.Write(AnsiStr(""), AnsiStr("copy"), AnsiStr(c.value)));
    EXPECT_EQ(Lookup('W', c.remove), c.found) << c.value;
    EXPECT_EQ(Has(), c.kept) << c.value;
  }
  tasks_.Delete(AnsiStr(""), AnsiStr("copy"));
  EXPECT_FALSE(Lookup('W', true)) << "missing";
}

// ---- state word, overlay and the note of an idle bulletin ----

TEST(BulletinStates, TheFlagsGiveTheStateWordAndTheOverlay) {
  struct Case {
    uint32_t flags;
    std::string word;
    unsigned overlay;
  } cases[] = {
      {0x2A, T(528, "Conflict"), 0},     {0x0A, T(426, "Holding lock"), 0}, {0x08, T(416, "LAN"), 0},
      {0x40000040, "", 208},             {0x80000000, "", 208},             {0x40, "", 209},
      {0, "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(CX::GetStateText(CX::BulletinState{0, c.flags})), c.word) << std::hex << c.flags;
    EXPECT_EQ(CX::GetOverlayIconId(CX::BulletinState{0, c.flags}), c.overlay) << std::hex << c.flags;
    EXPECT_EQ(CX::GetOverlayIconId(CX::BulletinState{7, c.flags}), c.overlay) << "the code is not looked at";
  }
  EXPECT_EQ(T(528, "Conflict"), "Conflict");
  // The overlays are the program's icons.
  EXPECT_TRUE(static_cast<bool>(CX::GetOverlayIcon(CX::BulletinState{0, 0x40000040})));
  EXPECT_TRUE(static_cast<bool>(CX::GetOverlayIcon(CX::BulletinState{0, 0x40})));
  EXPECT_FALSE(static_cast<bool>(CX::GetOverlayIcon(CX::BulletinState{0, 0x2A})));
}

class IdleState : public ::testing::Test {
 protected:
  void SetUp() override {
    CX::BuildActivityTexts();
    key_.RemoveKey();
    ASSERT_TRUE(key_.Write(AnsiStr(""), AnsiStr("wsid"), AnsiStr("QOZ.1.9")));
    ASSERT_TRUE(key_.Write(AnsiStr(""), AnsiStr("app"), AnsiStr("Word")));
    ASSERT_TRUE(key_.Write(AnsiStr(""), AnsiStr("recent"), AnsiStr("download 2026-03-10T08:00:00")));
  }
  void TearDown() override {
    key_.RemoveKey();
    CX::ClearActivityTexts();
  }
  void Stamp(const char* operation, const char* stamp, const char* when) {
    const AnsiStr sub = AnsiStr(operation) + "\\" + stamp;
    ASSERT_TRUE(key_.Write(sub, AnsiStr(""), AnsiStr(when)));
    ASSERT_TRUE(key_.Write(sub, AnsiStr("process"), static_cast<unsigned long long>(GetCurrentProcessId()), true));
  }
  std::string Note() {
    BulletinEntry entry;
    static_cast<CX::IOOperand&>(entry) = CX::IOOperand(key_);
    entry.DetermineState();
    return S(entry.GetNote());
  }
  CXTest::FrozenClock clock_{datetime{2026, 3, 10, 12, 0, 0}};
  Registry key_{AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\IdleStateTest\\objs\\QOZ$1$9")};
};

TEST_F(IdleState, ADocumentOpenInItsApplicationShowsTheOpenSinceTextInsteadOfTheLastOperation) {
  const std::string lastOperation = Note();
  EXPECT_FALSE(lastOperation.empty());
  Stamp("tooltracking", "Started", "2026-03-10T09:00:00");
  Stamp("toolexecution", "Started", "2026-03-10T09:00:00");
  Stamp("toolexecution", "Succeeded", "2026-03-10T09:00:05");
  const std::string open = Note();
  EXPECT_NE(open, lastOperation);
  EXPECT_NE(open.find("Word"), std::string::npos) << open;
  EXPECT_EQ(open, S(CX::IOOperand(key_).GetOpenSinceText(datetime{2026, 3, 10, 9, 0, 5})));
  // Unlocked after the tracking started: the open-since text no longer applies.
  Stamp("unlock", "Started", "2026-03-10T11:30:00");
  EXPECT_EQ(Note(), lastOperation);
  // Tracking ended two minutes or more ago: no "Closed", the last operation again.
  Stamp("tooltracking", "Succeeded", "2026-03-10T11:40:00");
  EXPECT_EQ(Note(), lastOperation);
  // A detail title keeps the note empty.
  BulletinEntry failed;
  static_cast<CX::IOOperand&>(failed) = CX::IOOperand(key_);
  ASSERT_TRUE(key_.Write(AnsiStr("download\\Failed"), AnsiStr("broadly"), AnsiStr("Download failed")));
  ASSERT_TRUE(key_.Write(AnsiStr(""), AnsiStr("recent"), AnsiStr("!download 2026-03-10T08:00:00")));
  static_cast<CX::IOOperand&>(failed) = CX::IOOperand(key_);
  failed.DetermineState();
  EXPECT_EQ(S(failed.GetNote()), "");
  EXPECT_EQ(S(failed.GetPrimaryText()), "Download failed");
}

}  // namespace
