// The names of bits and states and the texts of an entry, byte for byte.
#include "clients/sync/filesystem/logtext/entrylog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::DirectoryWatcher;
using Tyvo::SEntry;

// 2020-01-01T00:00:00Z and one second later, as nanoseconds since 1601.
constexpr uint64_t kT0 = (11644473600ull + 1577836800ull) * 1000000000ull;
// 1000000000 nanoseconds are one second, so the two times print as texts that differ in their last
// digit alone.
constexpr uint64_t kT1 = kT0 + 1000000000ull;
constexpr const char* kIso0 = "2020-01-01T00:00:00Z";
constexpr const char* kIso1 = "2020-01-01T00:00:01Z";
// As wide as a printed id, four groups of four and three dashes make 19 characters, so an absent
// id takes the same room as a present one.
constexpr const char* kDashes = "    -    -    -    ";

// Makes a std::string of the text, so that EXPECT_EQ compares characters and the expected side can
// be put together with +.
std::string S(const AnsiStr& text) { return text.GetStr(); }

// Each table ends with values that have no name. For blue, 0x40 is a single bit without one and
// 0x3 is two named bits at once: the function names one value and does not split a set.
TEST(EntryNames, EverySingleValueHasItsName) {
  const struct {
    uint32_t bit;
    const char* name;
  } blue[] = {{0, "[   ]"},          {0x1, "F----"},       {0x2, "F>>>>"},       {0x4, "F+pin"},
              {0x8, "F~pin"},       {0x10, "Fname"},      {0x20, "Fblob"},      {0x80, "Fmeta"},
              {0x10000, "W----"},   {0x20000, "Wxxxx"},   {0x40000, "W+pin"},   {0x80000, "W~pin"},
              {0x100000, "Wname"},  {0x200000, "Wblob"},  {0x400000, "Wperm"},  {0x800000, "Wmeta"},
              {0x1000000, "Wloca"}, {0x4000000, "W+src"}, {0x8000000, "W+tar"}, {0x40000000, "<DNL>"},
              {0x80000000, "<UPL>"}, {0x40, "?????"},     {0x3, "?????"}};
  // The cast lets the table pass values such as 0x3 as the enum; the streamed bit tells which row
  // failed.
  for (const auto& c : blue) EXPECT_STREQ(Tyvo::EntryBlue2Str(static_cast<Tyvo::EntryToDo>(c.bit)), c.name) << c.bit;
  const struct {
    uint32_t bit;
    const char* name;
  } flags[] = {{0x1, "Rdo"},  {0x2, "Enc"},  {0x4, "Pat"},  {0x80, "Rec"},     {0x100, "vvv"},
               {0x200, "~~~"}, {0x400, "---"}, {0x800, "Res"}, {0x1000, "Map"}, {0x10000, "(v)"},
               {0x20000, "(-)"}, {0, "???"},   {0x8, "???"}};
  for (const auto& c : flags) EXPECT_STREQ(Tyvo::EntryFlag2Str(static_cast<Tyvo::EntryFlag>(c.bit)), c.name) << c.bit;
  EXPECT_STREQ(Tyvo::EntryRed2Str(Tyvo::RED_RETRYING), "retrying");
  EXPECT_STREQ(Tyvo::EntryRed2Str(Tyvo::RED_BLOCKING), "blocking");
  EXPECT_STREQ(Tyvo::EntryRed2Str(Tyvo::RED_NONE), "?????");
  // The overloads without argument both give five blanks, although the red names above are eight
  // characters long.
  EXPECT_STREQ(Tyvo::EntryBlue2Str(), "     ");
  EXPECT_STREQ(Tyvo::EntryRed2Str(), "     ");
  EXPECT_STREQ(Tyvo::EntryType2Str(100), "DOC");
  EXPECT_STREQ(Tyvo::EntryType2Str(200), "FOL");
  EXPECT_STREQ(Tyvo::EntryType2Str(0), "???");
  EXPECT_STREQ(Tyvo::ErrorType2Str(DirectoryWatcher::ErrorOverflow), "overflow");
  EXPECT_STREQ(Tyvo::ErrorType2Str(DirectoryWatcher::ErrorContinue), "continue");
  EXPECT_STREQ(Tyvo::ErrorType2Str(static_cast<DirectoryWatcher::ErrorType>(2)), "?");
  // The position in the array is the value of the kind, so the order matters; 5 is past the five
  // named kinds and gives "?".
  const char* changes[] = {"+", "-", "*", ">", "<", "?"};
  for (int i = 0; i < 6; ++i)
    EXPECT_STREQ(Tyvo::ChangeType2Str(static_cast<DirectoryWatcher::ChangeType>(i)), changes[i]);
}

TEST(EntryNames, BitSetsNameTheirBitsInOrderWithoutSeparators) {
  EXPECT_EQ(S(Tyvo::EntryBlueFlags2Str(0x80000001)), "F----<UPL>");
  EXPECT_EQ(S(Tyvo::EntryBlueFlags2Str(0)), "");
  // 0x1000030 is 0x10, 0x20 and 0x1000000, hence Fname, Fblob, Wloca.
  EXPECT_EQ(S(Tyvo::EntryBlueFlags2Str(0x1000030)), "FnameFblobWloca");
  EXPECT_EQ(S(Tyvo::EntryBlueFlags2Str(0x40)), "");  // a bit of no name
  EXPECT_EQ(S(Tyvo::EntryFlags2Str(0x30101)), "Rdovvv(v)(-)");
  EXPECT_EQ(S(Tyvo::EntryRedFlags2Str(0x10001)), "retryingblocking");
  // The text starts as "x" to show that the three-argument forms append and keep what is there. Of
  // the five calls, the two that ask for a bit outside the set leave it unchanged.
  AnsiStr out = "x";
  Tyvo::EntryBlue2Str(0x30, Tyvo::TODO_FS_BLOB, out);
  Tyvo::EntryBlue2Str(0x30, Tyvo::TODO_FS_META, out);
  Tyvo::EntryFlag2Str(0x1, Tyvo::FLAG_READONLY, out);
  Tyvo::EntryRed2Str(0x10000, Tyvo::RED_BLOCKING, out);
  Tyvo::EntryRed2Str(0x10000, Tyvo::RED_RETRYING, out);
  EXPECT_EQ(S(out), "xFblobRdoblocking");
}

// An index of 0 prints dashes and an index without a time gets "(weak)". The two rules are
// independent: index 0 with a time gives the dashes and then the time. A lead character of 0
// prints no lead at all.
TEST(EntryIds, FsIdsShowDashesForNoneAndWeakForNoTime) {
  const struct {
    uint64_t index, time;
    char ch;
    std::string text;
  } cases[] = {{0, 0, 0, kDashes},
               {0, 0, '|', std::string("|") + kDashes},
               {0, kT0, '|', std::string("|") + kDashes + "|" + kIso0},
               {5, 0, 0, "0000-0000-0000-0005(weak)"},
               {0x123456789ABCDEFull, kT0, '^', std::string("^0123-4567-89AB-CDEF|") + kIso0}};
  for (const auto& c : cases) {
    AnsiStr out;
    SEntry::LogFSID(out, c.index, c.time, c.ch);
    EXPECT_EQ(S(out), c.text);
  }
  EXPECT_EQ(S(SEntry::Id2Str(Tyvo::FsSyncId(5, kT1))), std::string("|0000-0000-0000-0005|") + kIso1);
  // A bare index prints without "(weak)", unlike LogFSID with a time of 0.
  EXPECT_EQ(S(SEntry::Id2Str(5)), "|0000-0000-0000-0005");
  AnsiStr out;
  // Without the time argument an index of 0 prints as zeros, not as dashes.
  SEntry::LogFSID(out, 0);
  EXPECT_EQ(S(out), "0000-0000-0000-0000");
}

TEST(EntryIds, WsIdsFollowTheirParentsFsIdAfterACaret) {
  AnsiStr out;
  SEntry::LogWSID(out, "W1", 5, 0, '|');
  EXPECT_EQ(S(out), "|W1^0000-0000-0000-0005(weak)");
  // The Log functions append, so the text must be cleared before the next expectation.
  out.Clear();
  // With only the WSID set there is no parent to show, and the caret is left out with it.
  Tyvo::WsSyncId id;
  id.wsid = "W2";
  SEntry::LogWSID(out, id, '|');
  EXPECT_EQ(S(out), "|W2");
  out.Clear();
  // An empty WSID still writes its lead character. The next call has no lead, so the bar in "|W3"
  // comes from this one.
  SEntry::LogWSID(out, AnsiStr(), '|');
  SEntry::LogWSID(out, AnsiStr("W3"));
  EXPECT_EQ(S(out), "|W3");
}

TEST(EntryInfo, AnEntryWithoutSidesShowsDashesAnEmptyWsidAndUnknownType) {
  SEntry e;
  AnsiStr out;
  e.LogInfo(out);
  EXPECT_EQ(S(out), std::string("|") + kDashes + "||???");
  e.red = 1;
  out.Clear();
  e.LogInfo(out);
  EXPECT_EQ(S(out), std::string("!") + kDashes + "||???");
}

// The FS flags stand before the WSID and the WS flags after it; an empty set drops its column
// together with the bar. Equal types print once, a type of 0 is skipped, and two different types
// print both, FS first.
TEST(EntryInfo, FlagsAndTypesOfBothSides) {
  const struct {
    uint32_t fsflags, wsflags, fstype, wstype;
    const char* tail;
  } cases[] = {{0x101, 0x1, 100, 100, "|Rdovvv|W1|Rdo|DOC"},
               {0, 0, 100, 0, "|W1|DOC"},
               {0, 0, 0, 200, "|W1|FOL"},
               {0, 0x1000, 100, 200, "|W1|Map|DOC|FOL"}};
  for (const auto& c : cases) {
    SEntry e;
    e.fsid = 0x1234;
    e.fscreatedat = kT0;
    e.wsid = "W1";
    e.fsflags = c.fsflags;
    e.wsflags = c.wsflags;
    e.fstype = c.fstype;
    e.wstype = c.wstype;
    AnsiStr out;
    e.LogInfo(out);
    EXPECT_EQ(S(out), std::string("|0000-0000-0000-1234|") + kIso0 + c.tail);
  }
}

// One entry is filled step by step, so later expectations also rest on the fields set earlier.
TEST(EntryParts, PendingWorkNamesTimesSizesAndError) {
  SEntry e;
  AnsiStr out;
  e.LogToDo(out);
  EXPECT_EQ(S(out), "");
  e.todo = 0x20;
  e.move = 0x10000;
  e.load = 0x40000000;
  e.LogToDo(out);
  EXPECT_EQ(S(out), "|FblobW----<DNL>|");

  out.Clear();
  e.fsname = "a.txt";
  e.wsname = "b.txt";
  e.LogNameFS(out);
  e.LogNameWS(out);
  EXPECT_EQ(S(out), "{a.txt}{b.txt}");

  out.Clear();
  e.LogTimeFS(out);
  EXPECT_EQ(S(out), "");
  e.fschangedat = static_cast<int64_t>(kT0);
  e.LogTimeFS(out);
  EXPECT_EQ(S(out), std::string("F-blob|") + kIso0 + "|");

  out.Clear();
  e.fstype = e.wstype = 100;
  e.fsblobsize = 12;
  // Only the word Fhash shows that a hash is present; its value "abc" is not printed.
  e.fsblobhash = "abc";
  e.wsblobsize = 34;
  e.LogBlob(out);
  EXPECT_EQ(S(out), "<F12>Fhash<W34>");
  out.Clear();
  // As a folder the entry loses its FS part, although the FS size and hash are still set.
  e.fstype = 200;
  e.LogBlob(out);
  EXPECT_EQ(S(out), "<W34>");

  out.Clear();
  e.LogError(out);
  EXPECT_EQ(S(out), "");
  // The red bits print as eight hex digits, 0x10000 as 00010000.
  e.red = 0x10000;
  e.note = "server said no";
  e.LogError(out);
  EXPECT_EQ(S(out), "|00010000||server said no|");
}

TEST(EntryParts, TheServerTimesLeaveOutWhatEqualsTheContentTime) {
  const struct {
    uint64_t blob, clean, total, disp;
    std::string text;
  } cases[] = {
      {kT0, kT0, 0, 0, std::string("W-blob|") + kIso0 + "|"},
      {kT0, kT1, 0, 0, std::string("W-blob|") + kIso0 + "|Wclean|" + kIso1 + "|"},
      {kT0, kT0, kT1, kT1, std::string("W-blob|") + kIso0 + "|Wtotal|" + kIso1 + "|W-disp|" + kIso1 + "|"},
      {0, 0, kT1, 0, std::string("Wtotal|") + kIso1 + "|"},
  };
  for (const auto& c : cases) {
    SEntry e;
    e.wsblobchangedat = static_cast<int64_t>(c.blob);
    e.wscleanpoint = static_cast<int64_t>(c.clean);
    e.wschangedat = static_cast<int64_t>(c.total);
    e.wsdispat = static_cast<int64_t>(c.disp);
    AnsiStr out;
    e.LogTimeWS(out);
    EXPECT_EQ(S(out), c.text);
    // States the rule apart from the literal texts: the clean time appears only when it is set and
    // differs from the content time, which holds for the second row alone.
    EXPECT_EQ(S(out).find("Wclean") != std::string::npos, c.clean != 0 && c.clean != c.blob);
  }
}

TEST(EntryTexts, TheWholeTexts) {
  SEntry e;
  e.fsid = 5;
  e.wsid = "W9";
  e.fstype = e.wstype = 100;
  e.fsname = "f.txt";
  e.wsname = "w.txt";
  e.todo = 0x2;
  const std::string info = "|0000-0000-0000-0005(weak)|W9|DOC";
  EXPECT_EQ(S(e.GetNameLogStr()), info + "|F>>>>|{f.txt}{w.txt}");
  e.red = 1;
  e.note = "disk full";
  const std::string redInfo = "!0000-0000-0000-0005(weak)|W9|DOC";
  EXPECT_EQ(S(e.GetNameLogStr()), redInfo + "|F>>>>|{f.txt}{w.txt}|disk full|");
  // With both switches true the FS name comes before the info, and the given tail closes the line.
  EXPECT_EQ(S(e.GetNameLogStr("!!!! retrying ", true, true, e.note)),
            "!!!! retrying {f.txt}" + redInfo + "|F>>>>|disk full");
  // With both switches false only the head and the WS name are left. A null tail adds nothing, not
  // even the note of the red entry.
  EXPECT_EQ(S(e.GetNameLogStr("!!!! blocking ", false, false, nullptr)), "!!!! blocking {w.txt}");

  e.fschangedat = static_cast<int64_t>(kT0);
  e.fsblobsize = 7;
  e.fsflags = 0x100;
  EXPECT_EQ(S(e.GetBlobLogStr("|work| blob     ", true, false, "end")),
            std::string("|work| blob     |") + kIso0 + "|<F7>|end");
  // "vvv" appears twice, once in the flag column and once inside the info, which lists the FS
  // flags too.
  EXPECT_EQ(S(e.GetFlagLogStr("|work| flags    ", true, true, "end")),
            "|work| flags    |vvv|!0000-0000-0000-0005(weak)|vvv|W9|DOC|F>>>>|{f.txt}|end");
  // No WS flags are set, so the columns are empty and only their bars remain.
  EXPECT_EQ(S(e.GetFlagLogStr("h", false, false, nullptr)), "h|||");
}

}  // namespace
