// The store's creation of documents and folders, their read-only state, tags and time stamps, and the
// tasks a new folder takes, over real folders on a drive of this program's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/base/documents/datedentry.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/online/wincx/base/selectionpeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/online/wincx/testing/scratchfolder.h"
#include "clients/online/wincx/testing/testengine.h"
#include "plat/namedattrs.h"
#include "plat/systime.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/time/clocks.h"

namespace fscreate_test {

using CX::FSStore;
using cxtest::TestEngine;
using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;

// Drive P on a scratch folder of its own, mapped before the layer reads its drive table.
const std::string& CreateTop() {
  // Built on the first call and never destroyed, so the reference stays valid even for code that
  // runs while the program ends.
  static const std::string& top = *new std::string(cxtest::ScratchDrive('P', "fscreate_drive"));
  return top;
}
// The variable exists for its initializer, which calls CreateTop during static initialization and
// not at the first use in a test.
const bool g_createDriveSet = !CreateTop().empty();

const AnsiStr kCreateUrl("http://127.0.0.1:9/");
const AnsiStr kCreateUser("creator");

// Gives the host's view of drive P: "root/a.txt" here is the file the store knows as
// P:\root\a.txt.
std::string OnP(const std::string& relative) { return CreateTop() + "/p/" + relative; }
std::string Str(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Follows links and gives 0 if nothing is there, which matches the store's own sign for an
// unreadable index. Tests that compare the two therefore also need the item to exist or the index
// to be non-zero.
uint64_t InodeOf(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}
// Looks at the owner's write bit, not at what the running user could do. A missing item also
// counts as not writable.
bool WritableOnHost(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && (st.st_mode & 0200) != 0;
}
void WriteHost(const std::string& host, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host, std::ios::binary) << content;
}
std::string HostAttribute(const std::string& host, const char* name) {
  char buffer[256];
  const ssize_t got = getxattr(host.c_str(), name, buffer, sizeof buffer);
  return got < 0 ? std::string("<none>") : std::string(buffer, static_cast<size_t>(got));
}
// File times count steps of 100 nanoseconds and the entry's stamps single nanoseconds, hence the
// factor of 100 over FileTimeOf.
int64_t StampOf(int year, int month, int day, int hour, int minute, int second) {
  const datetime dt{year, month, day, hour, minute, second};
  return static_cast<int64_t>(QivGuiBase::FileTime2UHyper(QivGuiBase::DateTime2FileTime(dt)) * 100);
}
uint64_t FileTimeOf(int year, int month, int day, int hour, int minute, int second) {
  const datetime dt{year, month, day, hour, minute, second};
  return QivGuiBase::FileTime2UHyper(QivGuiBase::DateTime2FileTime(dt));
}

// The shell's folder opening, recorded in place of a file manager.
class RecordingSelection : public CX::ISelectionPeers {
 public:
  // The path is kept as the store's side writes it, with drive letter and backslashes, so tests
  // compare it with a P: path.
  HRESULT OpenFolderInExplorer(const AnsiStr& folder) override {
    opened.push_back(Str(folder));
    return S_OK;
  }
  std::vector<std::string> opened;
};

// Gives each test a store over an empty P:\root, with an engine that records its calls. Checks go
// two ways: the entry and results the store hands back, and the host's own view of the same files.
class FSCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    contextKey_ = KroBase::GetCXRegistry(kCreateUrl, kCreateUser);
    // Cleared before use as well as after, since a run that broke off may have left values under
    // the same context.
    contextKey_.RemoveKey();
    CX::SetSelectionPeers(&selection_);
    cx_ = CX::QrnUserContext::Create(kCreateUrl, kCreateUser);
    ASSERT_NE(cx_, nullptr);
    engine_ = new TestEngine(&cx_->GetSyncSide());
    engine_->SetSignalsStopped(false);
    // CreateItem refreshes the overlay of an empty document only when this answer is true; the
    // ReportShutdown counts below rest on it.
    engine_->SetFlagAnswer("IsUntracked", true);
    engine_->SetFlagAnswer("IsUserRoot", true);
    store_ = new FSStore(engine_);
    std::filesystem::create_directories(OnP("root"));
    Tyvo::FSInformation info;
    info.tracker = 0;
    // The store is given the root's index along with its path. An index of zero would mean that
    // the folder was not made, so the setup stops there.
    info.index = Directory("P:\\root").GetIndexNumber();
    ASSERT_NE(info.index, 0u);
    ASSERT_EQ(store_->Initialize(AnsiStr("P:\\root"), AnsiStr(), info), S_OK);
  }
  // Runs even if SetUp stopped half way, so each pointer is checked. The store goes before the
  // engine it was given, and the engine before the context it was built on.
  void TearDown() override {
    // Named attributes and the test clock are switched for the whole process; left on, they would
    // change the outcome of later tests.
    QivPlat::ReachNamedAttributes(false);
    if (QivPlat::TestWallClock::IsInstalled()) QivPlat::TestWallClock::Uninstall();
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) engine_->Release();
    if (cx_ != nullptr) {
      cx_->Exit(false);
      cx_->Release();
    }
    CX::SetSelectionPeers(nullptr);
    contextKey_.RemoveKey();
    std::error_code ignored;
    std::filesystem::remove_all(OnP(""), ignored);
    // The drive stays mapped for the whole program, so its folder is emptied and made again, not
    // just removed.
    std::filesystem::create_directories(OnP(""), ignored);
  }

  // Looks only at recorded trace calls, so a text that turns up in some other engine call does not
  // count.
  bool Traced(const std::string& part) const {
    for (const std::string& call : engine_->Calls())
      if (call.rfind("SHInformation ", 0) == 0 && call.find(part) != std::string::npos) return true;
    return false;
  }
  // Compares the start of each call: "ForceTouch" counts every touch, while "ForceTouch " with a
  // path counts those whose path begins that way.
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& call : engine_->Calls())
      if (call.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  Tyvo::SEntry RootEntry() const {
    Tyvo::SEntry root;
    root.fstype = 200;
    // The host's inode number is the index the store reads for the same folder, so tracking can
    // find it.
    root.fsid = InodeOf(OnP("root"));
    return root;
  }
  // Fills the server's half of the entry. The local name, type and index stay unset, so that a
  // test sees them come from the creation.
  static Tyvo::SEntry ServerItem(const char* name, uint32_t type) {
    Tyvo::SEntry entry;
    entry.wsname = name;
    entry.wsid = AnsiStr("QOZ.1$") + name;
    entry.wstype = type;
    return entry;
  }
  HRESULT CreateDocument(Tyvo::SEntry& child, HRESULT& sub) {
    // Starts as true, so the check below passes only if the store itself set it to false. The
    // tests' skip flags work the same way.
    bool cancel = true;
    const HRESULT hr = store_->CreateDocument(nullptr, AnsiStr("P:\\root"), RootEntry(), child, cancel, sub);
    EXPECT_FALSE(cancel);
    return hr;
  }
  HRESULT CreateFolder(Tyvo::SEntry& child, HRESULT& sub) {
    bool cancel = true;
    const HRESULT hr = store_->CreateFolder(nullptr, AnsiStr("P:\\root"), RootEntry(), child, cancel, sub);
    EXPECT_FALSE(cancel);
    return hr;
  }

  QivGuiBase::Registry contextKey_;
  RecordingSelection selection_;
  CX::QrnUserContext* cx_ = nullptr;
  TestEngine* engine_ = nullptr;
  FSStore* store_ = nullptr;
};

// The name is taken, so a suffix must be found, and the user's own file must survive with its 14
// bytes. The two server times differ on purpose: 2024 is the displayed one, 2020 the fallback.
TEST_F(FSCreateTest, ATakenNameGivesAUniqueOneAndTheEntryHoldsWhatTheFileSystemMade) {
  WriteHost(OnP("root/Report.txt"), "the user's own");
  Tyvo::SEntry child = ServerItem("Report.txt", 100);
  child.wsdispat = StampOf(2024, 5, 6, 7, 8, 9);
  child.wschangedat = StampOf(2020, 1, 1, 0, 0, 0);
  // Starts as a failure, so the value 1 checked below must have been written by the creation.
  HRESULT sub = E_FAIL;
  ASSERT_EQ(CreateDocument(child, sub), S_OK);
  EXPECT_EQ(sub, 1);
  const std::string name = Str(child.fsname);
  EXPECT_NE(name, "Report.txt");
  EXPECT_EQ(name.rfind("Report (", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".txt");
  // Looks the item up on the host by the name in the entry, which proves that name and index
  // belong to the same file.
  EXPECT_EQ(child.fsid, InodeOf(OnP("root/" + name)));
  EXPECT_EQ(std::filesystem::file_size(OnP("root/" + name)), 0u);
  EXPECT_EQ(child.fstype, 100u);
  // The displayed server time wins over the change time.
  EXPECT_EQ(child.fschangedat, StampOf(2024, 5, 6, 7, 8, 9));
  EXPECT_NE(child.fscreatedat, 0u);
  EXPECT_EQ(child.fsblobsize, 0);
  EXPECT_EQ(std::filesystem::file_size(OnP("root/Report.txt")), 14u);
  EXPECT_TRUE(Traced("| FS | changedat |2024-05-06T07:08:09"));
  // An empty document is ready at once: the shell hears of it.
  EXPECT_EQ(Count("ReportShutdown"), 1u);
}

TEST_F(FSCreateTest, AReadOnlyServerDocumentIsCreatedReadOnlyOnlyWhenContentWillCome) {
  struct Case {
    const char* name;
    bool readOnlyOnServer;
    int64_t size;
    bool readOnly;
  };
  // Read-only on the server with size 0 stays writable, with size 12 becomes read-only, and
  // without the flag stays writable whatever the size. The entry and the host's write bit must
  // agree each time.
  for (const Case& c : {Case{"empty.txt", true, 0, false}, Case{"full.txt", true, 12, true},
                        Case{"open.txt", false, 12, false}}) {
    Tyvo::SEntry child = ServerItem(c.name, 100);
    child.wsblobsize = c.size;
    // This bit is what makes IsReadonlyWS answer true for the entry.
    if (c.readOnlyOnServer) child.wsflags |= 0x1;
    HRESULT sub = S_OK;
    ASSERT_EQ(CreateDocument(child, sub), S_OK) << c.name;
    EXPECT_EQ(child.IsReadonlyFS(), c.readOnly) << c.name;
    EXPECT_EQ(WritableOnHost(OnP(std::string("root/") + c.name)), !c.readOnly) << c.name;
  }
}

TEST_F(FSCreateTest, ANewFolderCarriesThePendingDownloadMarker) {
  // The colon cannot stand in a local name, so the folder's name must differ from the server's.
  Tyvo::SEntry child = ServerItem("Plans: 2024", 200);
  HRESULT sub = S_OK;
  ASSERT_EQ(CreateFolder(child, sub), S_OK);
  EXPECT_EQ(sub, 1);
  const std::string name = Str(child.fsname);
  ASSERT_TRUE(std::filesystem::is_directory(OnP("root/" + name))) << name;
  EXPECT_EQ(name.find(':'), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(OnP("root/" + name + "/" + Str(KroBase::GetPendingTail(true)))));
  EXPECT_EQ(child.fstype, 200u);
  EXPECT_EQ(child.fsid, InodeOf(OnP("root/" + name)));
  EXPECT_FALSE(child.IsReadonlyFS());
  // The overlay refresh is for empty documents; a folder must not cause it although its size is 0
  // as well.
  EXPECT_EQ(Count("ReportShutdown"), 0u);
}

TEST_F(FSCreateTest, AnItemWhoseIndexCannotBeReadIsRemovedWithText213) {
  // Right after the change time was set, someone puts a link to nowhere in the document's place:
  // neither its times nor its index can be read any more.
  std::string made;
  engine_->OnInformation([&](const std::string& line) {
    // The store traces this line inside WriteChangeTime, between creation and read-back, which
    // makes it the moment to step in. Once made is filled, later lines are ignored, so the swap
    // happens once.
    if (line.find("| FS | changedat |") == std::string::npos || !made.empty()) return;
    for (const auto& item : std::filesystem::directory_iterator(OnP("root")))
      if (item.path().filename() == "lost.txt") made = item.path().string();
    std::filesystem::remove(made);
    // A query that follows the link finds no target, so both GetTimeStamps and GetIndexNumber
    // fail, while the link itself can still be removed.
    std::filesystem::create_symlink(OnP("nowhere"), made);
  });
  Tyvo::SEntry child = ServerItem("lost.txt", 100);
  // Needed for the swap: with both server times at zero WriteChangeTime returns without a trace
  // line, and the callback would never act.
  child.wschangedat = StampOf(2022, 2, 2, 2, 2, 2);
  HRESULT sub = S_OK;
  const HRESULT hr = CreateDocument(child, sub);
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(FAILED(sub));
  // Equal only because the cleanup succeeded: the store copies subResult into hr once the item is
  // removed.
  EXPECT_EQ(hr, sub);
  // symlink_status looks at the link itself. A check that follows it would report nothing there
  // even if the link had been left behind.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(made)));
  // The times fail first with text 214, then the index with 213; the later one must be what the
  // record shows.
  EXPECT_EQ(Str(store_->GetRecord().errorTexts[0]), Str(CX::GetText(213, AnsiStr())));
  int32_t red = 0;
  AnsiStr text;
  store_->GetLastRed(red, text);
  EXPECT_NE(Str(text).find(Str(CX::GetText(213, AnsiStr()))), std::string::npos) << Str(text);
}

// A fresh open task touches the folder and opens it; a walk task touches it without opening. One
// written 16 minutes earlier is used up without effect, and one of kind 'D' stays in the registry,
// as it is not for a folder.
TEST_F(FSCreateTest, ANewFolderTakesAFreshOpenTaskOfItsKindOnly) {
  struct Case {
    const char* name;
    const char* verb;
    char kind;
    int minutesLater;
    bool touched;
    bool opened;
    bool valueLeft;
  };
  const Case cases[] = {
      {"fresh", "open", 'F', 0, true, true, false},   {"stale", "open", 'F', 16, false, false, false},
      {"other", "open", 'D', 0, false, false, true},  {"walked", "walk", 'F', 0, true, false, false},
  };
  for (const Case& c : cases) {
    QivGuiBase::Registry operand = contextKey_;
    operand.Append(AnsiStr("objs")).Append(AnsiStr(c.name));
    QivGuiBase::Registry tasks = operand;
    tasks.Append(AnsiStr("tasks"));
    // The clock stands at 10:00 while the task is written and is then moved on, to 10:16 for the
    // stale case, so its age does not depend on how fast the test runs.
    QivPlat::TestWallClock::Install(FileTimeOf(2026, 3, 4, 10, 0, 0));
    ASSERT_TRUE(CX::WriteDatedEntry(tasks, AnsiStr(c.verb), c.kind)) << c.name;
    QivPlat::TestWallClock::Install(FileTimeOf(2026, 3, 4, 10, c.minutesLater, 0));
    // Must come before the creation, which looks for tasks under the object key it gets for this
    // operation.
    engine_->SetObjectKey(operand.GetPath());
    selection_.opened.clear();
    // The engine's list of calls grows over all the cases, so each case compares counts from
    // before and after.
    const size_t touchesBefore = Count("ForceTouch");
    const size_t verbsBefore = Count("ExecuteVerb");

    Tyvo::SEntry child = ServerItem(c.name, 200);
    HRESULT sub = S_OK;
    ASSERT_EQ(CreateFolder(child, sub), S_OK) << c.name;
    const std::string path = "P:\\root\\" + std::string(c.name);
    EXPECT_EQ(Count("ForceTouch") - touchesBefore, c.touched ? 1u : 0u) << c.name;
    EXPECT_EQ(Count("ExecuteVerb") - verbsBefore, c.opened ? 1u : 0u) << c.name;
    if (c.opened) {
      EXPECT_EQ(Count("ExecuteVerb open F " + path), 1u) << c.name;
      EXPECT_EQ(selection_.opened, std::vector<std::string>{path}) << c.name;
      EXPECT_TRUE(Traced("[" + path + "] OPEN task scheduled"));
    }
    if (c.touched) {
      EXPECT_EQ(Count("ForceTouch " + path), 1u) << c.name;
    }
    EXPECT_EQ(tasks.IsValueName(AnsiStr(c.verb)), c.valueLeft) << c.name;
  }
}

// Covers all four pairs of local and server state. In a.txt and b.txt the access has to change, in
// c.txt and d.txt it is right already; in each the result follows the server.
TEST_F(FSCreateTest, PermissionsFollowTheServerBothWays) {
  struct Case {
    const char* name;
    bool writableBefore;
    bool readOnlyOnServer;
    bool readOnlyAfter;
  };
  for (const Case& c : {Case{"a.txt", true, true, true}, Case{"b.txt", false, false, false},
                        Case{"c.txt", false, true, true}, Case{"d.txt", true, false, false}}) {
    const std::string host = OnP(std::string("root/") + c.name);
    WriteHost(host, "content");
    if (!c.writableBefore) std::filesystem::permissions(host, std::filesystem::perms::owner_write,
                                                        std::filesystem::perm_options::remove);
    Tyvo::SEntry child = ServerItem(c.name, 100);
    child.fsname = c.name;
    child.fstype = 100;
    // The store finds the document by name and index together, so the entry needs the real index
    // of the file just written.
    child.fsid = InodeOf(host);
    if (c.readOnlyOnServer) child.wsflags |= 0x1;
    bool skip = true;
    ASSERT_TRUE(SUCCEEDED(store_->ApplyPermissions(nullptr, RootEntry(), child, skip))) << c.name;
    EXPECT_FALSE(skip);
    EXPECT_EQ(child.IsReadonlyFS(), c.readOnlyAfter) << c.name;
    EXPECT_EQ(WritableOnHost(host), !c.readOnlyAfter) << c.name;
    uint64_t changed = 0;
    ASSERT_TRUE(File(AnsiStr(("P:\\root\\" + std::string(c.name)).c_str())).GetTimeStamps(nullptr, &changed, nullptr));
    // Read through the same layer after the call, so the entry must hold the time as it stands
    // once the access has been changed.
    EXPECT_EQ(child.fschangedat, static_cast<int64_t>(changed));
  }
}

TEST_F(FSCreateTest, WithShortPathsAFolderDeepInALongPathIsRefusedBeforeAnythingIsMade) {
  engine_->SetPathLimits(0, 0);
  // The folder's path has 8 + 232 = 240 characters, and the separator and the 18 of the new name
  // bring it to 259. The single name of 232 is still within what the host accepts.
  const std::string deep(232, 'd');
  std::filesystem::create_directories(OnP("root/" + deep));
  Tyvo::SEntry parent = RootEntry();
  parent.fsid = InodeOf(OnP("root/" + deep));
  Tyvo::SEntry child = ServerItem("name-of-many-units", 200);
  bool cancel = true;
  HRESULT sub = S_OK;
  const HRESULT hr =
      store_->CreateFolder(nullptr, AnsiStr(("P:\\root\\" + deep).c_str()), parent, child, cancel, sub);
  // Nothing was made, so the failure comes through hr itself, not through subResult and the
  // cleanup, and the entry's index stays 0.
  EXPECT_EQ(hr, CO_E_PATHTOOLONG);
  EXPECT_FALSE(cancel);
  EXPECT_TRUE(std::filesystem::is_empty(OnP("root/" + deep)));
  EXPECT_EQ(child.fsid, 0u);
  int32_t red = 0;
  AnsiStr text;
  store_->GetLastRed(red, text);
  EXPECT_EQ(red, CX::kFSErrorBlocked);
  EXPECT_FALSE(Str(store_->GetRecord().errorTexts[0]).empty());
}

// ---- Tags ----

TEST_F(FSCreateTest, WithoutNamedAttributesNoTagIsWrittenAndTheEnginesTagsStay) {
  // Here the attribute can be neither written nor read. The write leaves before its trace line,
  // and the failed read must leave "red" in the entry.
  Tyvo::SEntry child = ServerItem("tagged.txt", 100);
  child.fsmeta1.Create("red", 3);
  child.wsmeta1 = "red";
  HRESULT sub = S_OK;
  ASSERT_EQ(CreateDocument(child, sub), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(child.fsmeta1.GetData()), child.fsmeta1.GetLen()), "red");
  EXPECT_FALSE(Traced("user tags"));
  EXPECT_EQ(HostAttribute(OnP("root/tagged.txt"), "user.com.apple.metadata:_kMDItemUserTags"), "<none>");
}

TEST_F(FSCreateTest, TagsAreWrittenAndReadBackAndOnlyAWholeFinderInformationLosesItsLabel) {
  // The switch is off unless a test asks for it; TearDown turns it off again.
  QivPlat::ReachNamedAttributes(true);
  Tyvo::SEntry child = ServerItem("tagged.txt", 100);
  child.fsmeta1.Create("tag-bytes", 9);
  child.wsmeta1 = "red,blue";
  HRESULT sub = S_OK;
  ASSERT_EQ(CreateDocument(child, sub), S_OK);
  EXPECT_EQ(HostAttribute(OnP("root/tagged.txt"), "user.com.apple.metadata:_kMDItemUserTags"), "tag-bytes");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(child.fsmeta1.GetData()), child.fsmeta1.GetLen()), "tag-bytes");
  EXPECT_TRUE(Traced("| FS | user tags |red,blue| assigned"));

  // Only the block of exactly 32 bytes may lose its label; one byte less or more must come back
  // unchanged.
  for (const size_t size : {size_t{32}, size_t{31}, size_t{33}}) {
    // Every byte is filled with a value other than zero, so a cleared byte shows, as would a
    // change at the wrong place.
    std::string info(size, '\x07');
    ASSERT_EQ(setxattr(OnP("root/tagged.txt").c_str(), "user.com.apple.FinderInfo", info.data(), info.size(), 0), 0);
    // Differs from the tags written at creation, so the host's value proves that ApplyMetadata
    // wrote anew. The type, name and index it needs are those the creation put into the entry.
    child.fsmeta1.Create("later", 5);
    bool skip = true;
    EXPECT_EQ(store_->ApplyMetadata(nullptr, RootEntry(), child, skip), S_OK) << size;
    EXPECT_FALSE(skip);
    std::string expected = info;
    if (size == 32) expected[9] = 0;
    EXPECT_EQ(HostAttribute(OnP("root/tagged.txt"), "user.com.apple.FinderInfo"), expected) << size;
    EXPECT_EQ(HostAttribute(OnP("root/tagged.txt"), "user.com.apple.metadata:_kMDItemUserTags"), "later");
  }
  // One for the whole test: at creation there was no Finder information yet, and the sizes 31 and
  // 33 are passed over.
  EXPECT_EQ(Count("SHInformation | FS | user tags |label color cleared|"), 1u);
}

}  // namespace fscreate_test
