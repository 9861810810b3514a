// The file-system store over real folders: its life and ids, the tracking of moved items, the checks
// before writing, the supervision of the root (moved, recycled, deleted, on a drive that went away),
// its removal and re-creation, and its marker file; once through the real engine's start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clients/base/documents/predicates.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/online/wincx/testing/testengine.h"
#include "clients/scope/kt/scope.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/move/moves.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/testing/recordingclient.h"
#include "clients/sync/filesystem/testing/rootstore.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "clients/sync/filesystem/worker/worker.h"
#include "plat/filefault.h"
#include "plat/fileops.h"
#include "plat/path.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/mountspace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/values/quote.h"

namespace {

using CX::FSStore;
using cxtest::TestEngine;
using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;

// The initializer of a namespace-scope constant runs before main, and initializers in one file run
// in order of declaration, so the private places are set before g_drivesSet below maps the drives.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// The drives of this program, mapped before the layer reads its drive table: T on a folder of its own
// (searches by index walk only it), E, removable, on one a test removes (the drive is gone), S for the
// free-space hook and M for a small tmpfs.
const std::string& FsTop() {
  // The lambda runs once, on the first call, and later calls return the same path. That matters
  // because it makes a new folder and changes the environment; a second run would map the drives
  // elsewhere.
  static const std::string* top = [] {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char made[] = "/tmp/fsstore_drives_XXXXXX";
    if (mkdtemp(made) == nullptr) std::abort();
    const std::string path = made;
    for (const char* drive : {"/t", "/e", "/s", "/m"}) std::filesystem::create_directories(path + drive);
    // Drives that the caller's environment already maps are kept and the four of this program are
    // appended. With the variable unset or empty the value starts with "C=/,", so it becomes
    // "C=/,T=<top>/t,E=<top>/e;type=removable,S=<top>/s;label=SPACE,M=<top>/m".
    const char* before = getenv("QIVPLAT_DRIVES");
    std::string value = before != nullptr && before[0] != 0 ? std::string(before) + "," : std::string("C=/,");
    value += "T=" + path + "/t,E=" + path + "/e;type=removable,S=" + path + "/s;label=SPACE,M=" + path + "/m";
    setenv("QIVPLAT_DRIVES", value.c_str(), 1);
    // atexit takes a plain function, so the lambda can't capture the path and asks FsTop() for it
    // again. Errors are ignored because nobody could act on them at exit.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(FsTop(), ignored);
    });
    return new std::string(path);  // never destroyed: the exit handler still reads it
  }();
  return *top;
}
// Calling FsTop() here forces the mapping to happen before main; left to the first test that asks
// for a host path, it could come after the drive table was read.
const bool g_drivesSet = !FsTop().empty();

const AnsiStr kUrl("http://127.0.0.1:9/");
const AnsiStr kUser("storer");

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
std::string Host(const std::string& relative) { return FsTop() + "/" + relative; }

// Gives the host's inode number, which the tests compare with the index the store reports for the
// same item. A path that can't be read gives 0, so the tests that need a real item rule that value
// out or would fail on the comparison.
uint64_t Inode(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// Returns an empty text on success and the command on failure, so that ASSERT_EQ(Sh(...), "")
// prints what went wrong. The command's error output is joined to its normal output.
std::string Sh(const std::string& command) {
  const int status = std::system((command + " 2>&1").c_str());
  return status == 0 ? "" : "failed: " + command;
}

// A file that can't be opened reads as an empty text, the same as an empty file, so tests that
// care about the difference check for existence separately.
std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A store on a test engine whose client is the user context's real sync side.
class FSStoreTest : public ::testing::Test {
 protected:
  // The registry key is removed before the context is created, so nothing left under the same
  // address and user by an earlier run that broke off can be read into it.
  void SetUp() override {
    contextKey_ = KroBase::GetCXRegistry(kUrl, kUser);
    contextKey_.RemoveKey();
    cx_ = CX::QrnUserContext::Create(kUrl, kUser);
    ASSERT_NE(cx_, nullptr);
    // The engine is handed a pointer to the context's sync side, not a copy, so the context has to
    // outlive the engine. TearDown keeps to that by releasing store, engine and context in this
    // order.
    engine_ = new TestEngine(&cx_->GetSyncSide());
    engine_->SetSignalsStopped(false);
    engine_->SetFlagAnswer("IsUntracked", true);
    engine_->SetFlagAnswer("IsUserRoot", true);
    store_ = new FSStore(engine_);
    std::filesystem::create_directories(Host("t/root"));
  }
  // googletest runs this even when an assertion in SetUp failed, so each pointer may still be null
  // here. Tests that release the store themselves set store_ to null, or it would be released
  // twice.
  void TearDown() override {
    // A test can end with a search failure still armed, as the one that proves no search runs
    // does. Without this reset the next test to search by index would get that failure.
    QivPlat::FailNextFileIdSearch(0);
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) engine_->Release();
    if (cx_ != nullptr) {
      cx_->Exit(false);
      cx_->Release();
    }
    contextKey_.RemoveKey();
    std::error_code ignored;
    // The folders are made again at once because the drive letters stay mapped to them for the
    // whole program. The folder for M is left out: the test that uses it works on a mount and
    // unmounts it itself.
    for (const char* drive : {"t", "e", "s"}) {
      std::filesystem::remove_all(Host(drive), ignored);
      std::filesystem::create_directories(Host(drive), ignored);
    }
  }

  // The store's root at T:\root (tracker 0, ids with creation times) or another place.
  void UseRoot(const char* path = "T:\\root", uint32_t tracker = 0) {
    // The index is read from the folder as it is now, so the folder must exist before the call. A
    // failed assertion here leaves only this helper; the calling test goes on and fails at its own
    // checks.
    Tyvo::FSInformation info;
    info.tracker = tracker;
    info.index = Directory(path).GetIndexNumber();
    ASSERT_NE(info.index, 0u) << path;
    ASSERT_EQ(store_->Initialize(AnsiStr(path), AnsiStr(), info), S_OK);
  }
  // Counts over every call recorded since the engine was made, not since the last step of the
  // test. rfind(prefix, 0) can match only at position 0, which makes it a test for "starts with".
  size_t CountCalls(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& call : engine_->Calls())
      if (call.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  // Looks for the text in trace lines only, so that the same words in another recorded call don't
  // count as a trace.
  bool Traced(const std::string& part) const {
    for (const std::string& call : engine_->Calls())
      if (call.rfind("SHInformation ", 0) == 0 && call.find(part) != std::string::npos) return true;
    return false;
  }
  // Tests note the number of calls before a step and pass it here to see just what that step
  // recorded. The start is clamped to the size, so a number that is too large gives an empty list
  // and not an iterator past the end.
  std::vector<std::string> CallsFrom(size_t first) const {
    const std::vector<std::string> calls = engine_->Calls();
    return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(std::min(first, calls.size())),
                                    calls.end());
  }

  QivGuiBase::Registry contextKey_;
  CX::QrnUserContext* cx_ = nullptr;
  TestEngine* engine_ = nullptr;
  FSStore* store_ = nullptr;
};

// ---- Life and ids ----

TEST_F(FSStoreTest, FolderIdsCarryTheCreationTimeOnlyWhereItemsAreTracked) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before its inode is read.
  std::ofstream(Host("t/root/doc.txt")) << "x";
  const uint64_t inode = Inode(Host("t/root/doc.txt"));
  ASSERT_NE(inode, 0u);
  // The creation time of the host's birth stamp, as nanoseconds since 1601 in steps of 100.
  struct statx sx;
  constexpr int kCurrentDirectory = -100;  // AT_FDCWD, whose header clashes with the layer's lock names
  ASSERT_EQ(statx(kCurrentDirectory, Host("t/root/doc.txt").c_str(), 0, STATX_BTIME, &sx), 0);
  // statx succeeds even where the file system has no birth time to give; only the returned mask
  // tells whether stx_btime was filled in.
  ASSERT_NE(sx.stx_mask & STATX_BTIME, 0u) << "the test folder's file system keeps no birth times";
  // 11644473600 is the number of seconds from 1601 to 1970. A birth stamp with 123456789 ns adds
  // 1234567 steps of 100 ns, and the final factor turns steps back into nanoseconds, so the last
  // two digits are always 00. The sum is about 1.2e19 at 1970 and fits only in an unsigned 64-bit
  // number.
  const uint64_t born = ((static_cast<uint64_t>(sx.stx_btime.tv_sec) + 11644473600ull) * 10000000ull +
                         sx.stx_btime.tv_nsec / 100) * 100;

  UseRoot("T:\\root", 0);
  Tyvo::FsSyncId id;
  ASSERT_EQ(store_->GetFolderId(AnsiStr("T:\\root\\doc.txt"), id), S_OK);
  EXPECT_EQ(id.index, inode);
  EXPECT_EQ(id.createdAt, born);

  // The same store is initialized again with tracker 1, after which the id carries the index
  // alone. The id is cleared first so that the creation time from the call above can't linger in
  // it.
  UseRoot("T:\\root", 1);
  id = Tyvo::FsSyncId();
  ASSERT_EQ(store_->GetFolderId(AnsiStr("T:\\root\\doc.txt"), id), S_OK);
  EXPECT_EQ(id.index, inode);
  EXPECT_EQ(id.createdAt, 0u);

  // 0x80070002 is the HRESULT form of ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(store_->GetFolderId(AnsiStr("T:\\root\\gone.txt"), id), static_cast<HRESULT>(0x80070002));
}

TEST_F(FSStoreTest, OnlyIUnknownIsAnsweredAndDestructionTracesEveryTimingLine) {
  void* object = nullptr;
  const GUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(store_->QueryInterface(other, &object), E_NOINTERFACE);
  ASSERT_EQ(store_->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(object, static_cast<IUnknown*>(store_));
  // QueryInterface added a reference, so releasing that one leaves the single reference the store
  // was created with. The next Release therefore destroys it and returns 0.
  EXPECT_EQ(store_->Release(), 1u);

  // A fresh store: 34 operation lines and five timer lines, all empty.
  const size_t before = engine_->Calls().size();
  EXPECT_EQ(store_->Release(), 0u);
  store_ = nullptr;
  const std::vector<std::string> fresh = CallsFrom(before);
  EXPECT_EQ(fresh, std::vector<std::string>(39, "SHInformation "));

  // After one operation its kind's line is there.
  store_ = new FSStore(engine_);
  Tyvo::SEntry entry;
  entry.fsname = "dropped.txt";
  entry.wsid = "W1";
  EXPECT_EQ(store_->NoteDropped(entry), S_OK);
  // The count is taken after the operation, so the list below starts with what destruction writes
  // and leaves out the calls of NoteDropped itself.
  const size_t after = engine_->Calls().size();
  store_->Release();
  store_ = nullptr;
  const std::vector<std::string> used = CallsFrom(after);
  ASSERT_EQ(used.size(), 39u);
  size_t nonEmpty = 0;
  for (const std::string& line : used)
    if (line != "SHInformation ") ++nonEmpty;
  EXPECT_EQ(nonEmpty, 1u);
  // NoteDropped runs as kind 1, as the next test reads from the record, and its line is the second
  // of the 39. With just one line filled, the timer lines stay empty even after an operation.
  EXPECT_NE(used[1].find("| FS | NOOP"), std::string::npos) << used[1];
}

TEST_F(FSStoreTest, AnOperationIsAnnouncedWithItsRecordAndLeftWithTheDropFlag) {
  Tyvo::SEntry entry;
  entry.fsname = "dropped.txt";
  entry.wsid = "W7";
  entry.SetVornholdWS(true);
  const size_t before = engine_->Calls().size();
  EXPECT_EQ(store_->NoteDropped(entry), S_OK);
  const std::vector<std::string> calls = CallsFrom(before);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].rfind("EnterFS 1 [] [dropped.txt] [W7] 1073741824/1073741824 [", 0), 0u) << calls[0];
  EXPECT_EQ(calls.back(), "LeaveFS 0 0/0 [] [] 1");
  EXPECT_EQ(store_->GetRecord().kind, 1u);
}

TEST_F(FSStoreTest, TheSyncSidesSlotsReportWithTheStoresRecordAndRefuseNone) {
  Tyvo::IUserContextSync& side = cx_->GetSyncSide();
  CX::CurrentOperationFS record;
  QivGuiBase::Registry key = contextKey_;
  key.Append(AnsiStr("objs")).Append(KroBase::MakeWsidKey(AnsiStr("QOZ.1$40")));
  const CX::ObjPredicateUpdate none;
  EXPECT_EQ(side.EnterFS(12, &record, AnsiStr(), AnsiStr("doc.txt"), key.GetPath(), AnsiStr("QOZ.1$40"), none,
                         AnsiStr("doc.txt"), AnsiStr(), false),
            S_OK);
  EXPECT_EQ(record.kind, 12u);
  EXPECT_EQ(S(record.secondText), "doc.txt");
  EXPECT_EQ(S(record.registryKey.GetPath()), S(key.GetPath()));
  EXPECT_EQ(S(record.wsid), "QOZ.1$40");
  EXPECT_TRUE(record.timers[12].IsRunning());
  // A success code other than S_OK is folded into 0 on the way out, while a failure such as
  // E_ACCESSDENIED below comes back unchanged. Leaving also stops the timer of the kind that was
  // entered.
  EXPECT_EQ(side.LeaveFS(S_FALSE, &record, none, AnsiStr(), AnsiStr(), false), 0);
  EXPECT_FALSE(record.timers[12].IsRunning());
  EXPECT_EQ(side.LeaveFS(E_ACCESSDENIED, &record, none, AnsiStr(), AnsiStr(), false), E_ACCESSDENIED);

  // Without a record the user's own side has nothing to report with.
  EXPECT_EQ(side.EnterFS(12, nullptr, AnsiStr(), AnsiStr(), AnsiStr(), AnsiStr(), none, AnsiStr(), AnsiStr(), false),
            E_POINTER);
  EXPECT_EQ(side.LeaveFS(S_OK, nullptr, none, AnsiStr(), AnsiStr(), false), E_POINTER);
}

// ---- Tracking ----

TEST_F(FSStoreTest, AnItemIsFoundAtItsPlaceOrFollowedInsideTheRootOnly) {
  std::ofstream(Host("t/root/a.txt")) << "a";
  const uint64_t index = Inode(Host("t/root/a.txt"));
  UseRoot();
  // The cases build on each other: the second renames a.txt to b.txt and the third moves that
  // b.txt away, so they can't be reordered or run alone. Each one still asks for a.txt with the
  // index read at the start, since a rename keeps the inode.
  struct Case {
    const char* name;
    std::string move;  // what the user did first
    HRESULT result;
    bool missing;
    const char* path;
    bool tracedTracked;
  };
  const std::string home = getenv("HOME");
  const Case cases[] = {
      {"at its place", "", S_FALSE, false, "T:\\root\\a.txt", false},
      {"renamed", "mv " + Host("t/root/a.txt") + " " + Host("t/root/b.txt"), S_OK, false, "T:\\root\\b.txt", true},
      {"moved out of the sync root", "mv " + Host("t/root/b.txt") + " " + home + "/b.txt", S_FALSE, true,
       "T:\\root\\a.txt", false},
  };
  for (const Case& c : cases) {
    if (!c.move.empty()) {
      ASSERT_EQ(Sh(c.move), "") << c.name;
    }
    const size_t before = engine_->Calls().size();
    AnsiStr path("T:\\root\\a.txt");
    bool missing = false;
    // S_OK means the path was changed to where the item is now. S_FALSE means it was left alone,
    // and covers both an item at its place and one that is missing, so the missing flag is needed
    // to tell them apart.
    EXPECT_EQ(store_->TrackDocument(nullptr, path, index, true, missing), c.result) << c.name;
    EXPECT_EQ(missing, c.missing) << c.name;
    if (!c.missing) {
      EXPECT_EQ(S(path), c.path) << c.name;
    }
    bool tracked = false;
    for (const std::string& call : CallsFrom(before))
      if (call.find("document tracked") != std::string::npos) tracked = true;
    EXPECT_EQ(tracked, c.tracedTracked) << c.name;
  }
  // The file was moved to the home folder, which TearDown does not clear, so it is removed here.
  std::filesystem::remove(home + "/b.txt");

  // Removed for good.
  std::ofstream(Host("t/root/c.txt")) << "c";
  // The inode has to be read before the file is removed; afterwards Inode would give 0.
  const uint64_t removed = Inode(Host("t/root/c.txt"));
  ASSERT_EQ(Sh("rm " + Host("t/root/c.txt")), "");
  AnsiStr path("T:\\root\\c.txt");
  bool missing = false;
  EXPECT_EQ(store_->TrackDocument(nullptr, path, removed, true, missing), S_FALSE);
  EXPECT_TRUE(missing);
  EXPECT_TRUE(Traced("document missing"));
}

TEST_F(FSStoreTest, WithoutTrackingAnItemNotAtItsPlaceIsMissingWithoutASearch) {
  std::ofstream(Host("t/root/a.txt")) << "a";
  const uint64_t index = Inode(Host("t/root/a.txt"));
  ASSERT_EQ(Sh("mv " + Host("t/root/a.txt") + " " + Host("t/root/b.txt")), "");
  UseRoot("T:\\root", 1);
  engine_->SetFlagAnswer("IsUntracked", false);
  // A search would fail: none runs.
  QivPlat::FailNextFileIdSearch(EACCES);
  AnsiStr path("T:\\root\\a.txt");
  bool missing = false;
  EXPECT_EQ(store_->TrackDocument(nullptr, path, index, true, missing), S_FALSE);
  EXPECT_TRUE(missing);
  EXPECT_EQ(S(path), "T:\\root\\a.txt");
}

TEST_F(FSStoreTest, ASearchThatCouldNotLookEverywhereIsAFailureNotAMissingItem) {
  std::ofstream(Host("t/root/a.txt")) << "a";
  const uint64_t index = Inode(Host("t/root/a.txt"));
  ASSERT_EQ(Sh("mv " + Host("t/root/a.txt") + " " + Host("t/root/b.txt")), "");
  UseRoot();
  // The renamed file is still in the root as b.txt, but the search for it breaks off with EACCES.
  // Not finding it proves nothing then, so the call has to fail and leave the missing flag unset.
  QivPlat::FailNextFileIdSearch(EACCES);
  AnsiStr path("T:\\root\\a.txt");
  bool missing = false;
  const HRESULT hr = store_->TrackDocument(nullptr, path, index, true, missing);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(missing);
  EXPECT_EQ(S(store_->GetRecord().errorTexts[0]), S(KroBase::GetCleanErrorMessage(hr, 0)));
  // The comparison above would also hold if both texts were empty, so this makes sure there is a
  // message at all.
  EXPECT_FALSE(store_->GetRecord().errorTexts[0].GetLen() == 0);
  EXPECT_TRUE(Traced("document tracking failed"));
}

TEST_F(FSStoreTest, TheLocateSlotsHandOutTheFoundPathAndFlags) {
  std::filesystem::create_directories(Host("t/root/Sub"));
  std::ofstream(Host("t/root/Sub/~$doc.docx")) << "lock";
  std::ofstream(Host("t/root/Sub/doc.docx")) << "doc";
  UseRoot();
  Tyvo::TextList names;
  ASSERT_TRUE(names.Add(AnsiStr("Sub")));
  Tyvo::SEntry lock;
  lock.fsname = "~$doc.docx";
  lock.fsid = Inode(Host("t/root/Sub/~$doc.docx"));
  AnsiStr path;
  // The flags start opposite to what is expected, hidden as false and busy as true, so the call
  // passes only if it writes both. The second lookup below then has to turn hidden back to false.
  bool hidden = false;
  bool busy = true;
  // The folder names lead from the root to the parent, and the entry supplies the last name. No
  // attribute is set on the lock file, yet it is reported hidden while doc.docx beside it is not.
  EXPECT_EQ(store_->ResolveTargetPath(nullptr, path, names, lock, hidden, busy), S_OK);
  EXPECT_EQ(S(path), "T:\\root\\Sub\\~$doc.docx");
  EXPECT_TRUE(hidden);
  EXPECT_FALSE(busy);

  Tyvo::SEntry doc;
  doc.fsname = "doc.docx";
  doc.fsid = Inode(Host("t/root/Sub/doc.docx"));
  // Here no folder names are given; the path still holds the lock file's from the call above and
  // has to be replaced by the one that belongs to the index.
  EXPECT_EQ(store_->FindDocumentById(nullptr, path, doc, hidden, busy), S_OK);
  EXPECT_EQ(S(path), "T:\\root\\Sub\\doc.docx");
  EXPECT_FALSE(hidden);
  EXPECT_FALSE(busy);

  // A folder without a pinning definition: unfirm, or pinned with the marker.
  Tyvo::SEntry folder;
  folder.fsname = "Sub";
  folder.fsid = Inode(Host("t/root/Sub"));
  bool missing = true;
  EXPECT_EQ(store_->ResolvePath(nullptr, path, Tyvo::TextList(), folder, missing), S_OK);
  EXPECT_FALSE(missing);
  EXPECT_EQ(S(path), "T:\\root\\Sub");
  EXPECT_TRUE((folder.fsflags & Tyvo::FLAG_UNFIRM) != 0);

  // With the pending-download marker and nothing of the user's: purged; with the pinned marker: pinned.
  struct Marked {
    const char* folder;
    std::string marker;
    uint32_t flag;
  };
  const Marked marked[] = {{"Purged", S(KroBase::GetPendingTail(true)), Tyvo::FLAG_PURGED},
                           {"Pinned", S(KroBase::GetPinnedTail()), Tyvo::FLAG_PINNED}};
  for (const Marked& m : marked) {
    std::filesystem::create_directories(Host(std::string("t/root/") + m.folder));
    // The marker is an empty file: its name is what the store goes by.
    std::ofstream(Host(std::string("t/root/") + m.folder + "/" + m.marker)) << "";
    Tyvo::SEntry entry;
    entry.fsname = m.folder;
    entry.fsid = Inode(Host(std::string("t/root/") + m.folder));
    EXPECT_EQ(store_->ResolvePath(nullptr, path, Tyvo::TextList(), entry, missing), S_OK) << m.folder;
    // The mask keeps bits 8 to 10 of the flags. Comparing the whole group, and not just testing
    // one bit, also shows that no second flag of the group was set along with the expected one.
    EXPECT_EQ(entry.fsflags & 0x700u, m.flag) << m.folder;
  }
}

// ---- Before writing ----

TEST_F(FSStoreTest, FreeSpaceBelowAQuarterGigabyteTakesTheRootOffline) {
  std::filesystem::create_directories(Host("s/root"));
  UseRoot("S:\\root");
  struct Case {
    ULONGLONG free;
    HRESULT result;
  };
  // 268435456 is 256 * 1024 * 1024. Exactly that much is still enough, and one byte less fails
  // with 0x80070070, the HRESULT form of ERROR_DISK_FULL, so the two cases pin the limit from both
  // sides.
  for (const Case& c : {Case{268435456, S_OK}, Case{268435455, static_cast<HRESULT>(0x80070070)}}) {
    ASSERT_TRUE(QivPlat::SetTestFreeSpace(Host("s").c_str(), c.free));
    const size_t before = engine_->Calls().size();
    EXPECT_EQ(store_->CheckFreeSpace(), c.result) << c.free;
    const std::vector<std::string> calls = CallsFrom(before);
    const bool offline = std::find(calls.begin(), calls.end(), "GoOffline 11") != calls.end();
    EXPECT_EQ(offline, FAILED(c.result)) << c.free;
  }
  // TearDown does not undo the free-space setting, so the test clears it itself.
  QivPlat::ClearTestFreeSpace(nullptr);
  const AnsiStr text = store_->GetRecord().errorTexts[0];
  // The message names the drive by label and letter; the label SPACE comes from the drive mapping
  // in FsTop.
  EXPECT_EQ(S(text), S(CX::GetTextFormatted(141, AnsiStr("SPACE (S:)"))));
  EXPECT_EQ(engine_->Calls().back().rfind("SignalState 1 " + S(text), 0), 0u) << engine_->Calls().back();
}

TEST_F(FSStoreTest, ASmallTmpfsDriveIsLowOnSpaceForReal) {
  const std::string entered = QivTest::EnterOwnMountSpace();
  ASSERT_EQ(entered, "");
  ASSERT_EQ(QivTest::MountTmpfs(Host("m")), "");
  std::filesystem::create_directories(Host("m/root"));
  UseRoot("M:\\root");
  // No free-space value is set here: the mounted file system itself has less than the limit.
  EXPECT_EQ(store_->CheckFreeSpace(), static_cast<HRESULT>(0x80070070));
  EXPECT_EQ(CountCalls("GoOffline 11"), 1u);
  Tyvo::SEntry root;
  root.fsid = Directory("M:\\root").GetIndexNumber();
  // Creating is refused with the same code as the direct check, so an item is not begun on a full
  // drive.
  EXPECT_EQ(store_->BeginCreate(nullptr, root, 1, 0), static_cast<HRESULT>(0x80070070));
  // The drives' folder goes at exit, the mount point with it.
  EXPECT_EQ(umount(Host("m").c_str()), 0);
}

TEST_F(FSStoreTest, EncryptedItemsNeedAnEncryptedFolder) {
  std::filesystem::create_directories(Host("t/root/Vault"));
  UseRoot();
  const Directory vault("T:\\root\\Vault");
  struct Case {
    const char* what;
    DWORD status;
    bool objectRoot;
    HRESULT result;
    int32_t text;
  };
  // The same status gives different results by the kind of root. An encryptable folder is refused
  // under a user root with text 209, but accepted under an object root, where the store encrypts
  // it itself. A folder that can't be encrypted is refused in both with text 210.
  const Case cases[] = {
      {"user root, encrypted", FILE_IS_ENCRYPTED, false, S_OK, 0},
      {"user root, encryptable", FILE_ENCRYPTABLE, false, STG_E_CANTSAVE, 209},
      {"user root, not encryptable", FILE_SYSTEM_NOT_SUPPORT, false, STG_E_CANTSAVE, 210},
      {"object root, encryptable", FILE_ENCRYPTABLE, true, S_OK, 0},
      {"object root, not encryptable", FILE_SYSTEM_NOT_SUPPORT, true, STG_E_CANTSAVE, 210},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(QivPlat::SetTestEncryptionStatus(QivGuiBase::WideStr(vault.GetName()).GetStr(), c.status)) << c.what;
    engine_->SetFlagAnswer("IsObjectRoot", c.objectRoot);
    // The record lives as long as the store, so the text of one case would still be there in the
    // next. Without this the fourth case, which expects none, would find the message of the third.
    store_->GetRecord().errorTexts[0] = AnsiStr();
    Tyvo::SEntry folder;
    folder.fsid = vault.GetIndexNumber();
    folder.SetVornholdWS(true);
    EXPECT_EQ(store_->EnsureEncrypted(vault), c.result) << c.what;
    int32_t red = 0;
    AnsiStr details;
    store_->GetLastRed(red, details);
    if (c.text != 0) {
      EXPECT_EQ(red, CX::kFSErrorBlocked) << c.what;
      EXPECT_EQ(S(store_->GetRecord().errorTexts[0]), S(CX::GetTextFormatted(c.text, AnsiStr("Vault")))) << c.what;
    } else {
      EXPECT_EQ(S(store_->GetRecord().errorTexts[0]), "") << c.what;
    }
  }
  // The object root's encryption stayed: the folder is encrypted now.
  ASSERT_TRUE(QivPlat::SetTestEncryptionStatus(QivGuiBase::WideStr(vault.GetName()).GetStr(), FILE_ENCRYPTABLE));
  engine_->SetFlagAnswer("IsObjectRoot", true);
  EXPECT_EQ(store_->EnsureEncrypted(vault), S_OK);
  bool encrypted = false;
  EXPECT_EQ(store_->CheckEncrypted(vault, false, encrypted), S_OK);
  EXPECT_TRUE(encrypted);
}

// ---- The root ----

class FSRootTest : public FSStoreTest {
 protected:
  // CheckRoot of the store's own root with the usual flags of a start.
  uint32_t Check(uint32_t flags = Tyvo::ROOTFLAG_OPEN | Tyvo::ROOTFLAG_CONNECT) {
    // The path and ids come from the store, as the last UseRoot or check left them. After a test
    // has moved or removed the folder they are out of date on purpose, the way saved values are at
    // a start.
    uint32_t out = 0;
    Tyvo::FSInformation info;
    info.tracker = store_->GetTracker();
    info.index = store_->GetRootId().index;
    info.createdAt = store_->GetRootId().createdAt;
    Tyvo::WSInformation ws;
    ws.texts[4] = "W1";
    // EXPECT is used because an ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(SUCCEEDED(store_->CheckRoot(nullptr, store_->GetRootFolder().GetName(),
                                            store_->GetRecycleFolder().GetName(), info, ws, flags, out)));
    return out;
  }
  // Gives the latest hand-over of the root's place, or an empty text when there was none, which
  // then fails the comparison in the test.
  std::string LastFsAssign() const {
    std::string last;
    for (const std::string& call : engine_->Calls())
      if (call.rfind("FsAssign ", 0) == 0) last = call;
    return last;
  }
};

TEST_F(FSRootTest, ARootMovedOnItsVolumeIsFollowed) {
  UseRoot();
  // A rename on the same volume keeps the folder's inode, and that is what lets the store find the
  // root under its new name.
  ASSERT_EQ(Sh("mv " + Host("t/root") + " " + Host("t/moved")), "");
  const uint32_t flags = Check();
  EXPECT_NE(flags & Tyvo::ROOTFLAG_CHANGED, 0u);
  EXPECT_TRUE(Traced("root moved to"));
  EXPECT_EQ(S(store_->GetRootFolder().GetName()), "T:\\moved");
  // The two spaces at the end of the prefix enclose an empty recycle path; in the recycled case
  // below the bin location stands between them.
  EXPECT_EQ(CountCalls("FsAssign 0 T:\\moved  "), 2u);  // the move, then the start's hand-over
  EXPECT_EQ(CountCalls("CheckUntrash"), 1u);
}

TEST_F(FSRootTest, ARecycledRootKeepsItsFolderAndTheBinLocation) {
  UseRoot();
  ASSERT_EQ(Sh("trash-put " + Host("t/root")), "");
  const uint32_t flags = Check();
  EXPECT_NE(flags & Tyvo::ROOTFLAG_CHANGED, 0u);
  EXPECT_TRUE(Traced("root recycled"));
  // The root path stays the place the folder was recycled from, and only the recycle folder tells
  // where it is now, so both places remain known.
  EXPECT_EQ(S(store_->GetRootFolder().GetName()), "T:\\root");
  const std::string bin = S(store_->GetRecycleFolder().GetName());
  EXPECT_NE(bin.find("Trash"), std::string::npos) << bin;
  EXPECT_EQ(LastFsAssign().rfind("FsAssign 0 T:\\root " + bin + " ", 0), 0u) << LastFsAssign();

  // A second look in the same place finds nothing new.
  const size_t before = engine_->Calls().size();
  uint32_t again = 0;
  FSStore::RootCheck check;
  // The root is still unusable on the second look, but that was already reported. Only a change
  // sets ROOTFLAG_CHANGED and writes a trace, so repeated checks stay quiet.
  store_->CheckRootLocation(nullptr, again, check);
  EXPECT_TRUE(check.unusable);
  EXPECT_EQ(again & Tyvo::ROOTFLAG_CHANGED, 0u);
  for (const std::string& call : CallsFrom(before)) EXPECT_EQ(call.rfind("SHInformation |", 0), std::string::npos) << call;
  EXPECT_EQ(S(store_->GetRecycleFolder().GetName()), bin);
  std::error_code ignored;
  // trash-put placed the folder under the home folder, outside the drives that TearDown clears.
  std::filesystem::remove_all(std::string(getenv("HOME")) + "/.local/share/Trash", ignored);
}

TEST_F(FSRootTest, ADeletedRootIsGivenBackEmptyAndTheStoreForgetsIt) {
  UseRoot();
  ASSERT_EQ(Sh("rm -rf " + Host("t/root")), "");
  const uint32_t flags = Check();
  EXPECT_NE(flags & Tyvo::ROOTFLAG_DELETED, 0u);
  EXPECT_TRUE(Traced("root missing"));
  // Three spaces after the number mean that both the root path and the recycle path are handed
  // over empty. As with a move, this happens twice.
  EXPECT_EQ(CountCalls("FsAssign 0   "), 2u);
  EXPECT_EQ(S(store_->GetRootFolder().GetName()), "");
  EXPECT_EQ(store_->GetRootId().index, 0u);
}

TEST_F(FSRootTest, ARootOnADriveThatWentAwayIsKeptOffline) {
  std::filesystem::create_directories(Host("e/root"));
  UseRoot("E:\\root", 1);
  engine_->SetFlagAnswer("IsUntracked", false);
  std::error_code ignored;
  // The host folder of the whole drive goes, not just the root in it. That is the difference from
  // the deleted root above: with the drive gone nothing is known about the root, so its path and
  // index are kept for when the drive returns.
  std::filesystem::remove_all(Host("e"), ignored);
  const uint32_t flags = Check();
  EXPECT_NE(flags & Tyvo::ROOTFLAG_EJECTED, 0u);
  EXPECT_EQ(flags & Tyvo::ROOTFLAG_DELETED, 0u);
  EXPECT_EQ(CountCalls("GoOffline 10"), 1u);
  EXPECT_TRUE(Traced("device missing"));
  EXPECT_EQ(S(store_->GetRootFolder().GetName()), "E:\\root");
  EXPECT_NE(store_->GetRootId().index, 0u);
  std::filesystem::create_directories(Host("e"), ignored);
}

TEST_F(FSRootTest, ABootWithoutARootCreatesItWithItsMarker) {
  uint32_t out = 0;
  Tyvo::WSInformation ws;
  // The empty information has index 0, so the store has no root to look for, and the boot flag
  // lets it create one. The new folder is tracked, with tracker 0 and a creation time in its id.
  ASSERT_TRUE(SUCCEEDED(store_->CheckRoot(nullptr, AnsiStr("T:\\fresh"), AnsiStr(), Tyvo::FSInformation(), ws,
                                          Tyvo::ROOTFLAG_BOOT, out)));
  EXPECT_NE(out & Tyvo::ROOTFLAG_CREATED, 0u);
  EXPECT_EQ(store_->GetRootId().index, Inode(Host("t/fresh")));
  EXPECT_EQ(store_->GetTracker(), 0u);
  EXPECT_NE(store_->GetRootId().createdAt, 0u);
  EXPECT_TRUE(std::filesystem::exists(Host("t/fresh/desktop.ini")));
  EXPECT_EQ(LastFsAssign().rfind("FsAssign 0 T:\\fresh  ", 0), 0u) << LastFsAssign();
}

// A sync folder that is a disk of its own, mounted inside a drive: the store finds its root by its
// number on that disk, so items are tracked (tracker 0), and a folder made in it and renamed there is
// followed, not taken for missing.
TEST_F(FSRootTest, ARootThatIsADiskOfItsOwnIsTrackedAndItsFoldersAreFollowed) {
  const std::string entered = QivTest::EnterOwnMountSpace();
  // Without the right to mount the case can't be set up at all, so the test is skipped and not
  // failed.
  if (!entered.empty()) GTEST_SKIP() << "no mounts of the test's own here: " << entered;
  std::filesystem::create_directories(Host("t/disk"));
  ASSERT_EQ(QivTest::MountTmpfs(Host("t/disk")), "");
  uint32_t out = 0;
  Tyvo::WSInformation ws;
  ASSERT_TRUE(SUCCEEDED(store_->CheckRoot(nullptr, AnsiStr("T:\\disk"), AnsiStr(), Tyvo::FSInformation(), ws,
                                          Tyvo::ROOTFLAG_BOOT, out)));
  EXPECT_NE(out & Tyvo::ROOTFLAG_CREATED, 0u);
  // With the disk mounted, stat on the mount point gives the inode of the disk's top folder and
  // not that of the folder underneath, and the store has to report the same number.
  EXPECT_EQ(store_->GetRootId().index, Inode(Host("t/disk")));
  EXPECT_EQ(store_->GetTracker(), 0u);
  std::filesystem::create_directories(Host("t/disk/made"));
  const uint64_t index = Inode(Host("t/disk/made"));
  ASSERT_EQ(Sh("mv " + Host("t/disk/made") + " " + Host("t/disk/renamed")), "");
  AnsiStr path("T:\\disk\\made");
  bool missing = true;
  EXPECT_EQ(store_->TrackFolder(nullptr, path, index, true, missing), S_OK);
  EXPECT_FALSE(missing);
  EXPECT_EQ(S(path), "T:\\disk\\renamed");
  EXPECT_FALSE(Traced("folder missing"));
  // A mount point can't be removed while something is mounted on it, so this has to come before
  // TearDown clears the drive.
  EXPECT_EQ(umount(Host("t/disk").c_str()), 0);
}

TEST_F(FSRootTest, ARootWithTheUsersFileIsNeitherReCreatedNorRemoved) {
  std::filesystem::create_directories(Host("t/fresh"));
  std::ofstream(Host("t/fresh/mine.txt")) << "mine";
  // The folder exists but no index is passed, so the store doesn't know it as its root. Creating
  // the root then meets a folder holding a user's file and fails with 0x800700B7, the HRESULT form
  // of ERROR_ALREADY_EXISTS.
  ASSERT_EQ(store_->Initialize(AnsiStr("T:\\fresh"), AnsiStr(), Tyvo::FSInformation()), S_OK);
  EXPECT_EQ(store_->CreateRoot(), static_cast<HRESULT>(0x800700B7));
  EXPECT_EQ(S(store_->GetRecord().errorTexts[0]), S(CX::GetTextFormatted(145, AnsiStr("T:\\fresh"))));
  EXPECT_TRUE(Traced("| FS | race seen |file|T:\\fresh\\mine.txt|"));
  EXPECT_TRUE(std::filesystem::exists(Host("t/fresh/mine.txt")));
}

TEST_F(FSRootTest, OnlyARootWithNothingOfTheUsersIsRemoved) {
  struct Case {
    const char* what;
    bool userFileInHiddenFolder;
    bool removed;
  };
  // The marker file, the lock file and hidden folders, even nested ones, don't count as the
  // user's. A single ordinary file does, however deep: notes.txt lies two hidden folders down and
  // still keeps the whole root.
  for (const Case& c : {Case{"markers and hidden folders", false, true},
                        Case{"a user's file in a hidden folder", true, false}}) {
    std::filesystem::create_directories(Host("t/root/.cache/inner"));
    std::ofstream(Host("t/root/desktop.ini")) << "marker";
    std::ofstream(Host("t/root/~$open.docx")) << "lock";
    if (c.userFileInHiddenFolder) std::ofstream(Host("t/root/.cache/inner/notes.txt")) << "mine";
    ASSERT_TRUE(Directory("T:\\root\\.cache").SetHidden(true)) << c.what;
    ASSERT_TRUE(Directory("T:\\root\\.cache\\inner").SetHidden(true)) << c.what;
    UseRoot();
    // Keeping the root is not an error, so both cases succeed and only the folder on disk shows
    // which way it went.
    EXPECT_TRUE(SUCCEEDED(store_->RemoveCleanRoot())) << c.what;
    EXPECT_EQ(!std::filesystem::exists(Host("t/root")), c.removed) << c.what;
    std::error_code ignored;
    std::filesystem::remove_all(Host("t/root"), ignored);
    std::filesystem::create_directories(Host("t/root"));
  }
  // The tracing scan names the hidden folder and what made it the user's.
  std::filesystem::create_directories(Host("t/root/.cache"));
  std::ofstream(Host("t/root/.cache/notes.txt")) << "mine";
  ASSERT_TRUE(Directory("T:\\root\\.cache").SetHidden(true));
  UseRoot();
  bool race = false;
  // S_OK says only that the scan ran through; whether something of the user's was found is in the
  // race flag. The last argument turns on the trace lines checked below.
  EXPECT_EQ(store_->FindDirtyItems(Directory("T:\\root"), race, true), S_OK);
  EXPECT_TRUE(race);
  EXPECT_TRUE(Traced("| FS | invisible |dir |T:\\root\\.cache|"));
  EXPECT_TRUE(Traced("| FS | race seen |file|T:\\root\\.cache\\notes.txt|"));
}

// ---- The marker ----

TEST(DesktopIni, IsWrittenByteForByteWithAQuotedIconPathWhenItHoldsAComma) {
  const std::string tip = std::string("InfoTip=") + scope_dispname_full + "\r\n";
  EXPECT_EQ(S(CX::MakeDesktopIni(AnsiStr("C:\\Program Files\\Zorel\\zorel.exe"), 3)),
            "[.ShellClassInfo]\r\nIconResource=C:\\Program Files\\Zorel\\zorel.exe,3\r\n" + tip);
  // IconResource is a path and an icon index separated by a comma, so a comma inside the path
  // would be taken for that separator unless the path is quoted.
  const AnsiStr comma("C:\\Apps\\Zorel, Inc\\zorel.exe");
  EXPECT_EQ(S(CX::MakeDesktopIni(comma, 3)),
            "[.ShellClassInfo]\r\nIconResource=" + S(QivGuiBase::SimpleQuote(comma)) + ",3\r\n" + tip);
  // The expected text above is built with SimpleQuote too and would match even if that added
  // nothing, so the quote itself is checked here.
  EXPECT_EQ(S(QivGuiBase::SimpleQuote(comma)).front(), '"');
}

TEST_F(FSRootTest, TheRootMarkerIsHiddenAndSystemInASystemFolderAndNeverRewritten) {
  UseRoot();
  ASSERT_EQ(store_->WriteRootMarker(Directory("T:\\root")), S_OK);
  EXPECT_EQ(ReadHost(Host("t/root/desktop.ini")), S(CX::MakeDesktopIni(QivGuiBase::App::GetPath(), 3)));
  const DWORD marker = GetFileAttributesW(QivGuiBase::WideStr(AnsiStr("T:\\root\\desktop.ini")).GetStr());
  EXPECT_EQ(marker & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  const DWORD folder = GetFileAttributesW(QivGuiBase::WideStr(AnsiStr("T:\\root")).GetStr());
  // Windows reads desktop.ini only in a folder that is marked read-only or system, so the marker
  // would have no effect without this attribute on the folder.
  EXPECT_NE(folder & FILE_ATTRIBUTE_SYSTEM, 0u);

  // One that is there stays as it is.
  std::ofstream(Host("t/root/desktop.ini"), std::ios::trunc) << "the user's own";
  EXPECT_EQ(store_->WriteRootMarker(Directory("T:\\root")), S_OK);
  EXPECT_EQ(ReadHost(Host("t/root/desktop.ini")), "the user's own");

  // Without an icon the marker goes, a hidden system one too; one that is not there is no failure.
  const File ini("T:\\root\\desktop.ini");
  // The attributes are set here explicitly so that the removal below is tried on a hidden system
  // file, which an ordinary delete on Windows may refuse.
  ASSERT_TRUE(ini.SetHidden(true));
  ASSERT_TRUE(ini.SetSystem(true));
  EXPECT_TRUE(store_->SetFolderIcon(ini, AnsiStr(), 3));
  EXPECT_FALSE(std::filesystem::exists(Host("t/root/desktop.ini")));
  EXPECT_TRUE(store_->SetFolderIcon(ini, AnsiStr(), 3));

  // An object root keeps none.
  std::filesystem::create_directories(Host("t/object"));
  engine_->SetFlagAnswer("IsUserRoot", false);
  EXPECT_EQ(store_->WriteRootMarker(Directory("T:\\object")), S_FALSE);
  EXPECT_FALSE(std::filesystem::exists(Host("t/object/desktop.ini")));

  // The root is found without being announced.
  const size_t before = engine_->Calls().size();
  Tyvo::SEntry root;
  root.fsid = store_->GetRootId().index;
  AnsiStr path;
  bool missing = true;
  // The entry carries the root's own index and no folder names, so the answer is the root path
  // itself. No EnterFS may be recorded for it.
  EXPECT_EQ(store_->ResolvePath(nullptr, path, Tyvo::TextList(), root, missing), S_OK);
  EXPECT_FALSE(missing);
  EXPECT_EQ(S(path), "T:\\root");
  for (const std::string& call : CallsFrom(before)) EXPECT_EQ(call.rfind("EnterFS", 0), std::string::npos) << call;
}

// ---- Through the real engine ----

// A worker that keeps where it was told its root is.
class PlaceWorker : public Tyvo::StandInWorker {
 public:
  using Tyvo::StandInWorker::StandInWorker;
  static HRESULT Make(Tyvo::IContextWorker** worker, Tyvo::ISyncSystem* engine, const AnsiStr& rootPath,
                      const AnsiStr& recyclePath, uint64_t rootIndex) {
    auto* made = new PlaceWorker(engine, rootPath, recyclePath, rootIndex);
    // Last() keeps a plain pointer without a reference of its own; the reference goes to the
    // caller through the out parameter. Read it only while the engine still holds the worker.
    Last() = made;
    *worker = made;
    return S_OK;
  }
  static PlaceWorker*& Last() {
    static PlaceWorker* last = nullptr;
    return last;
  }
  HRESULT STDMETHODCALLTYPE Configure(const AnsiStr& rootPath, const AnsiStr& recyclePath, uint64_t rootIndex,
                                      uint32_t rootFlags) override {
    // Keeps the path of the latest call and then passes everything on, so the base worker behaves
    // as it would without this class.
    configuredRoot = S(rootPath);
    return Tyvo::StandInWorker::Configure(rootPath, recyclePath, rootIndex, rootFlags);
  }
  std::string configuredRoot;
};

// The engine's client that gives out the real store.
class StoreClient : public TyvoTest::RecordingClient {
 public:
  explicit StoreClient(const KroBase::WsContext& context)
      : TyvoTest::RecordingClient(context, QivGuiBase::Registry(), nullptr, nullptr) {}
  // The engine asks its client for the store, which is how the real one gets into an otherwise
  // stubbed setup. The caller receives the reference the store was created with and has to release
  // it.
  HRESULT STDMETHODCALLTYPE CreateFSStore(Tyvo::IFSStore** store, Tyvo::ISyncSystem* engine, uint32_t) override {
    if (store == nullptr) return E_POINTER;
    *store = new FSStore(engine);
    return S_OK;
  }
};

TEST(FSStoreEngine, StartOnAMovedRootRunsTheWorkerWhereTheRootIsNow) {
  // This test has no fixture, so it makes its own folders and has to undo the worker factory and
  // the registry key itself.
  std::filesystem::create_directories(Host("t/root"));
  std::filesystem::create_directories(Host("t/data"));
  const uint64_t index = Inode(Host("t/root"));
  Tyvo::SetWorkerFactory(&PlaceWorker::Make);
  KroBase::WsContext wsContext;
  auto* client = new StoreClient(wsContext);
  // The process id in the address gives each running test program a registry key of its own.
  KroBase::SyncDirContext context(AnsiStr(("https://fsstore" + std::to_string(getpid()) + ".example").c_str()),
                                  "u1", QivGuiBase::Registry());
  context.RootFolder = "T:\\root";
  context.DataLocation = Directory("T:\\data");
  context.Tracker = 0;
  context.RootId = index;
  context.GetRegistry().RemoveKey();
  Tyvo::ISyncSystem* engine = nullptr;
  Tyvo::IDBStore* db = nullptr;
  // An assertion that fails inside the helper only leaves the helper; this wrapper ends the test
  // too, before it would use a null engine.
  ASSERT_NO_FATAL_FAILURE(
      TyvoTest::MakeEngineAndRootStore(client, 0, context, "T:\\root", index, 0, engine, db));
  db->Release();

  // The move comes after the context and the root's row were set up with T:\root and before the
  // start, so the engine starts with an outdated path and the right index.
  ASSERT_EQ(Sh("mv " + Host("t/root") + " " + Host("t/moved")), "");
  AnsiStr error;
  // The flags go both ways: they tell the start what to do and come back with what it found, here
  // ROOTFLAG_CHANGED.
  uint32_t flags = Tyvo::ROOTFLAG_OPEN | Tyvo::ROOTFLAG_CONNECT;
  EXPECT_TRUE(SUCCEEDED(engine->Start(nullptr, error, context, flags))) << error.GetStr();
  ASSERT_NE(PlaceWorker::Last(), nullptr);
  EXPECT_EQ(PlaceWorker::Last()->configuredRoot, "T:\\moved");
  EXPECT_EQ(PlaceWorker::Last()->GetStartCount(), 1u);
  EXPECT_NE(flags & Tyvo::ROOTFLAG_CHANGED, 0u);

  engine->Shutdown(nullptr);
  engine->Release();
  client->Release();
  context.GetRegistry().RemoveKey();
  // The factory is a setting of the whole program, so it is reset or later tests would get this
  // worker.
  Tyvo::SetWorkerFactory(nullptr);
  std::error_code ignored;
  // This takes the folder of drive T itself as well; the next test makes it again, since
  // create_directories also creates missing parents.
  std::filesystem::remove_all(Host("t"), ignored);
}

// The engine's removal of a folder's content over this store: a subfolder kept because a hidden folder
// inside it holds a user's file ends the second pass (once, not again and again) and stays with its
// row, while the documents beside it go; the folder above it stays too.
TEST(FSStoreEngine, TheRemovalOfAFolderKeptForAUsersHiddenFileEndsItsSecondPassAndKeepsIt) {
  std::filesystem::create_directories(Host("t/rm/root/F/G/cache"));
  std::filesystem::create_directories(Host("t/rm/data"));
  std::ofstream(Host("t/rm/root/F/G/cache/letter.doc")) << "the user's";
  std::ofstream(Host("t/rm/root/F/doc.txt")) << "synced";
  ASSERT_TRUE(Directory("T:\\rm\\root\\F\\G\\cache").SetHidden(true));
  const uint64_t index = Inode(Host("t/rm/root"));
  Tyvo::SetWorkerFactory(&Tyvo::StandInWorker::Make);
  KroBase::WsContext wsContext;
  auto* client = new StoreClient(wsContext);
  KroBase::SyncDirContext context(AnsiStr(("https://fsremove" + std::to_string(getpid()) + ".example").c_str()),
                                  "u1", QivGuiBase::Registry());
  context.RootFolder = "T:\\rm\\root";
  context.DataLocation = Directory("T:\\rm\\data");
  context.Tracker = 0;
  context.RootId = index;
  context.GetRegistry().RemoveKey();
  Tyvo::ISyncSystem* engine = nullptr;
  Tyvo::IDBStore* db = nullptr;
  ASSERT_NO_FATAL_FAILURE(TyvoTest::MakeEngineAndRootStore(client, 0, context, "T:\\rm\\root", index, 0, engine, db));
  AnsiStr error;
  uint32_t flags = 0;
  ASSERT_TRUE(SUCCEEDED(engine->Start(nullptr, error, context, flags))) << error.GetStr();
  Tyvo::IContextWorker* made = nullptr;
  ASSERT_EQ(Tyvo::ContextWorkerSync::Make(&made, engine, "T:\\rm\\root", "", index), S_OK);
  auto* worker = static_cast<Tyvo::ContextWorkerSync*>(made);
  worker->UseConfiguredRoot();
  Tyvo::WorkerStores stores;
  ASSERT_EQ(engine->CreateDbStore(&stores.db), S_OK);
  ASSERT_EQ(engine->CreateFSStore(&stores.fs, 0), S_OK);

  // The rows as the store lists the folders: F in the root, G and the document in F.
  auto listed = [&](const char* path, uint64_t fsid, const char* name) {
    Tyvo::SEntry folder;
    folder.fstype = Tyvo::TYPE_FOLDER;
    folder.fsid = fsid;
    Tyvo::EntryList children;
    bool skip = false;
    EXPECT_EQ(stores.fs->ListFolder(nullptr, AnsiStr(path), folder, children, skip), S_OK);
    for (const Tyvo::SEntry& child : children)
      if (S(child.fsname) == name) return child;
    ADD_FAILURE() << "no " << name << " in " << path;
    return Tyvo::SEntry();
  };
  Tyvo::SEntry f = listed("T:\\rm\\root", index, "F");
  Tyvo::SEntry g = listed("T:\\rm\\root\\F", f.fsid, "G");
  Tyvo::SEntry doc = listed("T:\\rm\\root\\F", f.fsid, "doc.txt");
  f.wsid = "WF";
  g.wsid = "WG";
  doc.wsid = "WD";
  ASSERT_EQ(db->Insert(f), S_OK);
  ASSERT_EQ(db->Insert(g), S_OK);
  ASSERT_EQ(db->Insert(doc), S_OK);
  // Asks through db, while the removal writes through stores.db; both come from the same engine
  // and have to see the same rows.
  auto rowExists = [&](uint64_t fsid) {
    Tyvo::EntryList found;
    EXPECT_EQ(db->SelectByField(&fsid, nullptr, 1, 1, found), S_OK);
    return found.GetCount() != 0;
  };

  const Tyvo::FsIdVector cancelled;
  bool contentKept = false;
  bool notAllRemoved = false;
  // S_FALSE: the kept folder's batch had nothing to write.
  EXPECT_EQ(Tyvo::RemoveFolderContent(*worker, stores, nullptr, cancelled, AnsiStr("T:\\rm\\root\\F"), f, false,
                                      contentKept, notAllRemoved),
            S_FALSE);
  EXPECT_TRUE(notAllRemoved);
  EXPECT_TRUE(contentKept);
  EXPECT_FALSE(std::filesystem::exists(Host("t/rm/root/F/doc.txt")));
  EXPECT_FALSE(rowExists(doc.fsid));
  EXPECT_EQ(ReadHost(Host("t/rm/root/F/G/cache/letter.doc")), "the user's");
  EXPECT_TRUE(rowExists(g.fsid));
  const std::vector<std::string> lines = client->InformationLines();
  // The line is expected exactly once: if a later pass took up the kept folder again, it would be
  // written a second time.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& c) { return c.find("dirty, not removed, no rescue flag") != std::string::npos; }),
            1);

  // The folder above: its content is not all gone, so it is neither removed nor forgotten.
  Tyvo::DBXOps batch(engine);
  Tyvo::StepCounters counters;
  Tyvo::SEntry root;
  root.fstype = Tyvo::TYPE_FOLDER;
  root.fsid = index;
  // forgotten starts as true and contentKept is set back to false, so neither can carry the
  // expected answer over from before the call.
  bool forgotten = true;
  contentKept = false;
  EXPECT_EQ(Tyvo::RemoveLocalItem(*worker, stores, nullptr, batch, cancelled, AnsiStr("T:\\rm\\root"), root, f, false,
                                  false, contentKept, forgotten, counters),
            S_OK);
  EXPECT_EQ(batch.Commit(stores.db, stores.fs), S_FALSE);  // nothing to write: F stays as it is
  // The counters are handed to the worker, so this has to happen before the worker is released.
  counters.Flush(*worker);
  EXPECT_FALSE(forgotten);
  EXPECT_TRUE(std::filesystem::is_directory(Host("t/rm/root/F/G")));
  EXPECT_TRUE(rowExists(f.fsid));

  // The transfers are ended first, then the worker goes before its stores and the stores before
  // the engine, each released ahead of what it was made from.
  worker->GetTransfers().End();
  worker->Release();
  stores.fs->Release();
  stores.db->Release();
  db->Release();
  engine->Shutdown(nullptr);
  engine->Release();
  client->Release();
  context.GetRegistry().RemoveKey();
  Tyvo::SetWorkerFactory(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(Host("t/rm"), ignored);
}

}  // namespace
