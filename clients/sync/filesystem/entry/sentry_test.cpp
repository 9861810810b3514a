// The entry record: constructors and clears, flags and pinning, the blue and red assignments with
// their counters, the ids, the information records, the growable array and the monitoring module.
#include "clients/sync/filesystem/entry/sentry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "clients/monitoring/api/apm.h"

namespace {

using Tyvo::FsSyncId;
using Tyvo::SEntry;

// Covers the all-or-nothing rule of the three merges, with one counter shared by all three
// columns.
TEST(SEntryBlue, MergeChangesNothingWhenAnyBitIsAlreadySet) {
  SEntry e;
  int count = 0;
  e.AssignBlueTodo(0x10, count);
  ASSERT_EQ(count, 1);
  EXPECT_FALSE(e.MergeBlueTodo(0x12, count));
  EXPECT_EQ(e.todo, 0x10u);
  EXPECT_EQ(count, 1);
  // The same new bit passes when it is asked for alone and adds its weight of 1.
  EXPECT_TRUE(e.MergeBlueTodo(0x2, count));
  EXPECT_EQ(e.todo, 0x12u);
  EXPECT_EQ(count, 2);

  EXPECT_TRUE(e.MergeBlueLoad(0x40000000, count));
  // 0xC0000000 holds both transfer bits; download is already set, so upload is not added either.
  EXPECT_FALSE(e.MergeBlueLoad(0xC0000000, count));
  EXPECT_EQ(e.load, 0x40000000u);
  EXPECT_TRUE(e.MergeBlueMove(0x1, count));
  EXPECT_FALSE(e.MergeBlueMove(0x10001, count));
  EXPECT_EQ(e.move, 0x1u);
  EXPECT_EQ(count, 4);
}

// One bit pattern and the weight each column must give it. The name becomes part of the test's
// name, so it has to be unique and made of letters and digits.
struct Weight {
  const char* name;
  uint32_t bits;
  int todo;
  int load;
  int move;
};

class SEntryWeight : public ::testing::TestWithParam<Weight> {};

// The same bits go into all three columns, so each weight must also ignore the bits that belong to
// the other two.
TEST_P(SEntryWeight, AssigningTheBitsMovesTheCounterByTheirWeight) {
  const Weight& w = GetParam();
  SEntry e;
  int todo = 0, load = 0, move = 0;
  e.AssignBlueTodo(w.bits, todo);
  e.AssignBlueLoad(w.bits, load);
  e.AssignBlueMove(w.bits, move);
  EXPECT_EQ(todo, w.todo);
  EXPECT_EQ(load, w.load);
  EXPECT_EQ(move, w.move);
  // Clearing the columns takes the weight off again.
  e.AssignBlueTodo(0, todo);
  e.AssignBlueLoad(0, load);
  e.AssignBlueMove(0, move);
  EXPECT_EQ(todo, 0);
  EXPECT_EQ(load, 0);
  EXPECT_EQ(move, 0);
}

// EveryTodoBit adds 1 for the local new and pin group, 3 for local name, blob and meta, 1 for the
// server look and pin group, 4 for the server changes and 0 for the location, which makes 9.
// Everything sets all 32 bits and still gives 9, 2 and 3, so bits without a meaning weigh nothing.
// A new bit that should count needs a row here and a change to the expected sums.
INSTANTIATE_TEST_SUITE_P(
    Bits, SEntryWeight,
    ::testing::Values(Weight{"NewPinUnpinCountOnce", 0xE, 1, 0, 0}, Weight{"Location", 0x1000000, 0, 0, 0},
                      Weight{"NameBlobMeta", 0xB0, 3, 0, 0}, Weight{"LookPinUnpinCountOnce", 0xE0000, 1, 0, 0},
                      Weight{"ServerChanges", 0xF00000, 4, 0, 0}, Weight{"EveryTodoBit", 0x1FE00BE, 9, 0, 0},
                      Weight{"SourceAndTarget", 0xC000000, 0, 0, 1}, Weight{"BothGone", 0x10001, 0, 0, 2},
                      Weight{"Transfers", 0xC0000000, 0, 2, 0}, Weight{"Download", 0x40000000, 0, 1, 0},
                      Weight{"Everything", 0xFFFFFFFF, 9, 2, 3}),
    [](const ::testing::TestParamInfo<Weight>& info) { return std::string(info.param.name); });

TEST(SEntryBlue, ReassigningCountsOnlyTheDifference) {
  SEntry e;
  int count = 5;
  e.AssignBlueTodo(0x12, count);  // 2
  e.AssignBlueTodo(0x2, count);   // 1
  EXPECT_EQ(count, 6);
  e.AssignBlueMove(0x4000000, count);
  // Source adds 1 and gives 7. Replacing it by target keeps that group at 1, and the local gone
  // marker adds another, which gives 8.
  e.AssignBlueMove(0x8000000 | 0x1, count);
  EXPECT_EQ(count, 8);
}

// The expected numbers are the changes made by the second assignment alone. Both classes are taken
// from IsBlocked, so clean and retrying are the same class, and a change between them moves no
// counter.
TEST(SEntryRed, TheCountersFollowTheChangeOfClass) {
  struct Case {
    const char* name;
    int32_t before;      // red before (0: clean, never seen)
    int32_t state;
    int workable;
    int blocked;
  } cases[] = {
      {"CleanToRetrying", 0, 1, 0, 0},
      {"CleanToBlocking", 0, 0x10000, 0, 1},
      {"BlockingToRetrying", 0x10000, 1, 1, 0},
      {"BlockingToBlocking", 0x10000, 0x10000, 0, 0},
      {"RetryingToBlocking", 1, 0x10000, 0, 1},
  };
  for (const Case& c : cases) {
    SEntry e;
    int workable = 0, blocked = 0;
    // The earlier state is set through AssignRed so that redseenat is filled as well; without it a
    // blocking entry would not count as blocked. The counters are then reset to leave out what
    // this preparation added.
    if (c.before != 0) {
      e.AssignRed(c.before, "before", workable, blocked);
      workable = blocked = 0;
    }
    e.AssignRed(c.state, "failed", workable, blocked);
    EXPECT_EQ(workable, c.workable) << c.name;
    EXPECT_EQ(blocked, c.blocked) << c.name;
    EXPECT_EQ(e.red, c.state) << c.name;
    EXPECT_STREQ(e.note, "failed");
    EXPECT_NE(e.redseenat, 0) << c.name;
  }
}

TEST(SEntryRed, TheSeenTimeIsTheCurrentUniversalTimeInNanoseconds) {
  SEntry e;
  int workable = 0, blocked = 0;
  e.AssignRed(1, "x", workable, blocked);
  // Nanoseconds since 1601, kept bit for bit in the signed field (they pass 2^63 in 1893): some time
  // between 2020 and the end of the 64 bits in 2185.
  const double years = static_cast<double>(static_cast<uint64_t>(e.redseenat)) / 1e9 / 86400 / 365.2425;
  // Both bounds are years since 1601, 419 and 584. The unsigned 64 bits hold about 584.5 years of
  // nanoseconds, so the upper bound lies just below the end of the range.
  EXPECT_GT(years, 2020 - 1601);
  EXPECT_LT(years, 2185 - 1601);
}

// The first round goes up and down in the blocked class and ends at 0 for both counters.
TEST(SEntryRed, AssignRed0LowersTheCounterOfTheClassAndClears) {
  SEntry e;
  int workable = 0, blocked = 0;
  e.AssignRed(0x10000, "x", workable, blocked);
  e.AssignRed0(workable, blocked);
  EXPECT_EQ(blocked, 0);
  EXPECT_EQ(workable, 0);
  EXPECT_EQ(e.red, 0);
  EXPECT_EQ(e.redseenat, 0);
  EXPECT_FALSE(e.note.IsValid());
  // Clean to retrying raises nothing, yet AssignRed0 lowers workable, so the counter ends below 0.
  // Users of these counters must accept negative values.
  e.AssignRed(1, "y", workable, blocked);
  e.AssignRed0(workable, blocked);
  EXPECT_EQ(workable, -1);  // counters may drift; the worker clamps them
}

TEST(SEntryRed, WithoutAStoreTheDefaultStatesAreRetryingLocallyAndBlockingOnTheServer) {
  SEntry local, server;
  int workable = 0, blocked = 0;
  // The cast picks the overload, since a plain nullptr would fit the local and the server store
  // equally well.
  local.AssignRed("disk", static_cast<Tyvo::IFSStore*>(nullptr), workable, blocked);
  server.AssignRed(static_cast<Tyvo::IWSStore*>(nullptr), workable, blocked);
  EXPECT_EQ(local.red, 1);
  EXPECT_STREQ(local.note, "disk");
  EXPECT_EQ(server.red, 0x10000);
  // Only the server entry became blocked. The local one went from clean to retrying, which leaves
  // workable at 0.
  EXPECT_EQ(blocked, 1);
  EXPECT_EQ(workable, 0);
}

// Gives the members values other than their defaults, so that a clear that skips one is noticed. A
// new member of SEntry belongs here and in the checks of the clearing test.
SEntry Filled() {
  SEntry e;
  e.fsid = 1;
  e.fscreatedat = 2;
  e.fschangedat = 3;
  e.fsname = "a.txt";
  e.fstype = 100;
  // Read-only plus pinned, so that clearing the local side has both a flag and a pinning state to
  // remove.
  e.fsflags = 0x101;
  e.fsmeta1.Create("m", 1);
  e.fsblobsize = 4;
  e.fsblobhash = "h";
  e.fsidtarget = e.fsidparent = e.fsixtarget = e.fsixparent = e.fsidwsheir = e.fsixwsheir = 5;
  e.wsid = "W";
  e.wschangedat = e.wsblobsize = e.wsblobchangedat = e.wscleanpoint = e.wsdispat = 6;
  e.wsname = "b";
  e.wstype = 100;
  e.wsflags = 1;
  e.wsmeta1 = "meta";
  e.wsblobhash = "wh";
  e.lansecret = "secret";
  e.red = 1;
  e.redseenat = e.todoseenat = e.moveseenat = 7;
  e.todo = e.load = e.move = 8;
  e.note = "n";
  e.changeset = 9;
  // The pointer only has to be other than null: the clearing test compares it with nullptr and
  // does not follow it.
  e.partner = &e;
  return e;
}

TEST(SEntryClear, ClearEmptiesEverythingButTheLanSecret) {
  SEntry e = Filled();
  e.Clear();
  EXPECT_STREQ(e.lansecret, "secret");
  e.lansecret.Clear();
  const SEntry empty;
  // Compares fsid, fscreatedat and fschangedat in one go. This relies on the three 8-byte members
  // standing next to each other at the start of SEntry, so reordering them changes what is
  // checked.
  EXPECT_EQ(memcmp(&e.fsid, &empty.fsid, sizeof(uint64_t) * 3), 0);
  // Values joined by OR give 0 only when each of them is 0, so one check covers the whole group.
  EXPECT_EQ(e.fstype | e.fsflags | e.wstype | e.wsflags | e.todo | e.load | e.move, 0u);
  EXPECT_EQ(e.fsidtarget | e.fsidparent | e.fsixtarget | e.fsixparent | e.fsidwsheir | e.fsixwsheir, 0u);
  EXPECT_EQ(e.fsblobsize | e.wschangedat | e.wsblobsize | e.wsblobchangedat | e.wscleanpoint | e.wsdispat, 0);
  EXPECT_EQ(e.red, 0);
  EXPECT_EQ(e.redseenat | e.todoseenat | e.moveseenat, 0);
  for (const QivGuiBase::AnsiStr* text : {&e.fsname, &e.fsblobhash, &e.wsid, &e.wsname, &e.wsmeta1, &e.wsblobhash, &e.note})
    EXPECT_FALSE(text->IsValid());
  EXPECT_EQ(e.fsmeta1.GetLen(), 0u);
  EXPECT_EQ(e.changeset, 0u);
  EXPECT_EQ(e.partner, nullptr);
}

// Each clear gets a freshly filled entry, so what one removes cannot hide what another wrongly
// touches.
TEST(SEntryClear, TheSideClearsLeaveTheOtherSideAndTheStates) {
  SEntry fs = Filled();
  fs.ClearFS();
  EXPECT_EQ(fs.fsid, 0u);
  EXPECT_EQ(fs.fsixwsheir, 0u);
  EXPECT_STREQ(fs.wsid, "W");
  EXPECT_EQ(fs.red, 1);
  SEntry ws = Filled();
  ws.ClearWS();
  EXPECT_FALSE(ws.wsid.IsValid());
  EXPECT_EQ(ws.wsdispat, 0);
  EXPECT_EQ(ws.fsid, 1u);
  EXPECT_EQ(ws.todo, 8u);
  SEntry blue = Filled();
  blue.ClearBlue();
  EXPECT_EQ(blue.todo | blue.load | blue.move, 0u);
  EXPECT_EQ(blue.todoseenat | blue.moveseenat, 0);
  // The red time stays although the two blue times beside it are cleared.
  EXPECT_EQ(blue.redseenat, 7);
}

// Compares addresses, not contents: equal pointers show that the copy links the bodies instead of
// duplicating them.
TEST(SEntryCopy, ACopySharesTheTextBodies) {
  const SEntry e = Filled();
  const SEntry copy = e;
  EXPECT_EQ(copy.fsname.GetStr(), e.fsname.GetStr());
  EXPECT_EQ(copy.fsmeta1.GetData(), e.fsmeta1.GetData());
}

// The steps build on each other, each setter starting from the state the one before it left.
TEST(SEntryPinning, TheSettersKeepOneStateAndOneRoot) {
  SEntry e;
  e.SetPurged();
  e.SetPinned();
  // SetPinned masks out 0x600 before it sets 0x100, so the purged bit 0x400 from the line before
  // is gone.
  EXPECT_EQ(e.fsflags & 0x700u, 0x100u);
  e.SetUnfirm();
  EXPECT_EQ(e.fsflags & 0x700u, 0x200u);
  e.SetPurged();
  EXPECT_EQ(e.fsflags & 0x700u, 0x400u);
  EXPECT_TRUE(e.IsPurged());
  e.SetPinningRoot(true);
  e.SetPinningRoot(false);
  // The second call replaces the inclusion root by the exclusion root; the two bits do not stay
  // set together.
  EXPECT_EQ(e.fsflags & 0x30000u, 0x20000u);
  EXPECT_TRUE(e.IsPexRoot());
  EXPECT_FALSE(e.IsPinRoot());
  // With neither argument set the existing root is kept, not removed.
  e.UpdatePinningRoot(false, false);
  EXPECT_EQ(e.fsflags & 0x30000u, 0x20000u);
  // Inclusion wins when both are given.
  e.UpdatePinningRoot(true, true);
  EXPECT_EQ(e.fsflags & 0x30000u, 0x10000u);
  // Only the named kind is reset: the entry holds an inclusion root, so resetting the exclusion
  // root changes nothing.
  e.ResetPinningRoot(false);
  EXPECT_TRUE(e.IsPinRoot());
  e.ResetPinningRoot(true);
  EXPECT_FALSE(e.HasPinningRootDefinition());
  // Sets read-only, rescue and id map, which lie outside the pinning mask 0x30700. GetPinning must
  // leave them out and return only purged (0x400) and the inclusion root (0x10000).
  e.fsflags |= 0x1801;
  e.SetPinningRoot(true);
  EXPECT_EQ(e.GetPinning(), 0x10400u);
  EXPECT_TRUE(e.HasPinningDefinition());
}

TEST(SEntryFlags, RescueModeAndContentPatchingAnswerFixedly) {
  SEntry e;
  EXPECT_TRUE(e.InRescueMode());
  EXPECT_TRUE(e.InRescueMode(nullptr, nullptr));
  e.SetPatchContentWS(true);
  EXPECT_EQ(e.wsflags, 0x4u);
  EXPECT_FALSE(e.IsPatchContentWS());
  // The snapshot is the whole flag word, so setting a bit and taking it back reads as no change.
  const uint32_t before = e.FlagsUpdateEnterWS();
  e.SetReadonlyWS(true);
  EXPECT_TRUE(e.FlagsUpdateLeaveWS(before));
  e.SetReadonlyWS(false);
  EXPECT_FALSE(e.FlagsUpdateLeaveWS(before));
  e.RequireRecreation(true);
  e.SawIdMapFS(true);
  e.SetReadonlyFS(true);
  // Id map 0x1000, recreation 0x80 and read-only 0x1.
  EXPECT_EQ(e.fsflags, 0x1081u);
  EXPECT_TRUE(e.HasIdMap() && e.IsRecreationRequired() && e.IsReadonlyFS());
  // The same id map bit has a different meaning on each side: seen in fsflags, required in
  // wsflags. Setting the first leaves the second alone.
  EXPECT_FALSE(e.IsIdMapRequired());
}

TEST(SEntryRoots, TheRootEntriesOfBothSides) {
  Tyvo::WSInformation ws;
  // Slot 4 holds the WSID and slot 3 the display name. With slot 3 still empty, the entry takes
  // the WSID as its name.
  ws.texts[4] = "W5";
  const SEntry unnamed(ws);
  EXPECT_STREQ(unnamed.wsname, "W5");
  EXPECT_EQ(unnamed.wstype, 200u);
  ws.texts[3] = "Projects";
  const SEntry named(ws);
  EXPECT_STREQ(named.wsname, "Projects");
  EXPECT_STREQ(named.wsid, "W5");
  ws.Clear();
  EXPECT_FALSE(ws.texts[4].IsValid());

  Tyvo::FSInformation fs;
  fs.FsAssign(3, "C:\\Users\\me\\Sync Root", 77, 88);
  const SEntry root(fs);
  EXPECT_STREQ(root.fsname, "Sync Root");
  EXPECT_EQ(root.fsid, 77u);
  EXPECT_EQ(root.fscreatedat, 88u);
  EXPECT_EQ(root.fstype, 200u);
  EXPECT_EQ(fs.tracker, 3u);
  EXPECT_FALSE(root.wsid.IsValid());
}

// A time of 0 on either side makes the index decide alone, while two different times that are set
// keep equal indexes apart. Matches works the same in both directions.
TEST(FsSyncId, IdsMatchByIndexAndByTimeUnlessOneIsWeak) {
  struct Case {
    FsSyncId a, b;
    bool match;
  } cases[] = {{{5, 0}, {5, 1234}, true}, {{5, 1234}, {5, 1234}, true}, {{5, 99}, {5, 1234}, false},
               {{6, 1234}, {5, 1234}, false}, {{5, 1234}, {5, 0}, true}, {{0, 0}, {0, 0}, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Matches(c.b), c.match) << c.a.index << "," << c.a.createdAt << " " << c.b.index << "," << c.b.createdAt;
  }
  EXPECT_TRUE(FsSyncId(5, 0).IsWeak());
  // Weak needs an index, so the empty id is not weak, although it matches another empty id.
  EXPECT_FALSE(FsSyncId(0, 0).IsWeak());
  const SEntry e(FsSyncId(5, 9));
  EXPECT_EQ(e.fsid, 5u);
  EXPECT_EQ(e.fscreatedat, 9u);
  EXPECT_EQ(Tyvo::IdCreate().type, 100u);
  EXPECT_EQ(Tyvo::IdUpdate().type, 100u);
}

// The rows cover both sides named, each side alone, and a folder known on only one side. In the
// first row the name comes from the server side and the extension from the local one.
TEST(SEntryDisplay, DocumentsShowTheirNameWithoutExtensionAndFoldersASlash) {
  struct Case {
    const char* fsname;
    const char* wsname;
    uint32_t fstype, wstype;
    const char* name;
    const char* type;
  } cases[] = {
      {"local.docx", "Report.docx", 100, 100, "Report", ".docx"},
      {"local.xlsx", "", 100, 0, "local", ".xlsx"},
      {"", "Server.pdf", 0, 100, "Server", ".pdf"},
      {"Folder", "Server Folder", 200, 0, "Server Folder", "/"},
      {"Local Folder", "", 0, 200, "Local Folder", "/"},
  };
  for (const Case& c : cases) {
    SEntry e;
    e.fsname = c.fsname;
    e.wsname = c.wsname;
    e.fstype = c.fstype;
    e.wstype = c.wstype;
    // Filled beforehand to show that both results are overwritten, not appended to.
    QivGuiBase::AnsiStr name = "old", type = "old";
    e.GetDisplayInfo(name, type);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(type, c.type);
  }
}

// The first row shows that no blank is put in front when the prefix is off. The last shows that
// preferOwn has no effect while the repository has no name of its own.
TEST(CmisRepositoryInfo, TheDomainNameJoinsThePrefixAndTheChosenName) {
  struct Case {
    const char* own;
    bool joinPrefix, preferOwn;
    const char* domain;
  } cases[] = {{"Own", false, false, "Given"}, {"Own", true, false, "Pre Given"}, {"Own", true, true, "Pre Own"},
               {"", false, true, "Given"}};
  for (const Case& c : cases) {
    Tyvo::CMIS_RepositoryInfo info;
    info.repositoryName = c.own;
    info.productName = "Pre";
    info.PatchDomainName("Given", c.joinPrefix, c.preferOwn);
    EXPECT_STREQ(info.domainName, c.domain);
  }
}

TEST(Vector, GrowsByTheRequestAndTwoThirdsOfTheOldRoom) {
  Tyvo::Vector<QivGuiBase::AnsiStr, 200> v;
  ASSERT_NE(v.Add(), nullptr);
  // The first append finds a capacity of 0 and grows by the step alone: 0 + 200 + 0.
  EXPECT_EQ(v.GetCapacity(), 200u);
  // Starts at 1 because element 0 exists already; the loop fills the room exactly, without
  // growing.
  for (unsigned i = 1; i < 200; ++i) ASSERT_TRUE(v.Add(QivGuiBase::AnsiStr("x")));
  (*v.Add()) = "last";
  // The 201st element makes the array grow by the step of 200 plus 200 * 2 / 3, rounded down to
  // 133, which gives 533.
  EXPECT_EQ(v.GetCapacity(), 200u + 200u + 133u);
  EXPECT_EQ(v.GetCount(), 201u);
  // Added without a value and still empty after the elements were moved to the new room.
  EXPECT_FALSE(v[0].IsValid());
  EXPECT_STREQ(v[1], "x");
  EXPECT_STREQ(v[200], "last");
  ASSERT_TRUE(v.Grow(10));
  // 533 * 2 / 3 rounds down to 355, so the new capacity is 898. Grow adds room even when some is
  // still free.
  EXPECT_EQ(v.GetCapacity(), 533u + 10u + 355u);
  // A request beyond what can be held leaves the array as it was.
  EXPECT_FALSE(v.Grow(0xFFFFFFFFu));
  // The wanted size is worked out in 64 bits, so it does not wrap, and it is refused before any
  // memory is requested.
  EXPECT_EQ(v.GetCapacity(), 898u);
  EXPECT_STREQ(v[200], "last");
  v.Clear();
  EXPECT_EQ(v.GetCount(), 0u);
  // Clear destroys the elements but keeps the room for reuse; only Free gives it back.
  EXPECT_EQ(v.GetCapacity(), 898u);
  v.Free();
  EXPECT_EQ(v.GetCapacity(), 0u);
}

TEST(SEntryMonitoring, TheModuleIsRegisteredOncePerProcess) {
  // The number belongs to the process and is not reset, so this holds only while nothing earlier
  // in the same process has called InitMonitoring.
  EXPECT_EQ(SEntry::GetMonitoringModule(), 0u);
  SEntry::InitMonitoring();
  const uint32_t module = SEntry::GetMonitoringModule();
  EXPECT_NE(module, 0u);
  SEntry::InitMonitoring();
  EXPECT_EQ(SEntry::GetMonitoringModule(), module);
  // Registering the same name again returns the number already given.
  EXPECT_EQ(APMRegisterModule("KRO SY (FS)"), module);
}

}  // namespace
