// The store's local names and path limits, its removals, rescues, moves and renames, and its folder
// listing and pinning markers, over real folders on a drive of this program's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/friendlytext.h"
#include "clients/online/wincx/base/lentservices.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/online/wincx/testing/scratchfolder.h"
#include "clients/online/wincx/testing/testengine.h"
#include "plat/comerror.h"
#include "plat/error.h"
#include "plat/shlobj.h"
#include "plat/winuser.h"
#include "qiv/gui/base/files/file.h"

namespace fschange_test {

using CX::FSStore;
using cxtest::TestEngine;
using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;

// Drive N on a scratch folder of its own, mapped before the layer reads its drive table.
const std::string& ChangeTop() {
  static const std::string& top = *new std::string(cxtest::ScratchDrive('N', "fschange_drive"));
  return top;
}
const bool g_changeDriveSet = !ChangeTop().empty();

const AnsiStr kChangeUrl("http://127.0.0.1:9/");
const AnsiStr kChangeUser("changer");

std::string OnN(const std::string& relative) { return ChangeTop() + "/n/" + relative; }
std::string Str(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

uint64_t InodeOf(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

void Write(const std::string& host, const std::string& content = "x") {
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host, std::ios::binary) << content;
}

// The file's change time as the store reads it.
int64_t ChangedAt(const std::string& windowsPath) {
  uint64_t changed = 0;
  EXPECT_TRUE(File(AnsiStr(windowsPath.c_str())).GetTimeStamps(nullptr, &changed, nullptr)) << windowsPath;
  return static_cast<int64_t>(changed);
}

std::string TextWithNumbers(uint32_t text, uint32_t first, uint32_t second) {
  CX::TextNumberRecord record;
  CX::FormatTextNumbers(text, first, second, record);
  return Str(record.text);
}

class FSChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    contextKey_ = KroBase::GetCXRegistry(kChangeUrl, kChangeUser);
    contextKey_.RemoveKey();
    cx_ = CX::QrnUserContext::Create(kChangeUrl, kChangeUser);
    ASSERT_NE(cx_, nullptr);
    engine_ = new TestEngine(&cx_->GetSyncSide());
    engine_->SetSignalsStopped(false);
    engine_->SetFlagAnswer("IsUntracked", true);
    engine_->SetFlagAnswer("IsUserRoot", true);
    store_ = new FSStore(engine_);
    std::filesystem::create_directories(OnN("root"));
    Tyvo::FSInformation info;
    info.tracker = 0;
    info.index = Directory("N:\\root").GetIndexNumber();
    ASSERT_NE(info.index, 0u);
    ASSERT_EQ(store_->Initialize(AnsiStr("N:\\root"), AnsiStr(), info), S_OK);
  }
  void TearDown() override {
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) engine_->Release();
    if (cx_ != nullptr) {
      cx_->Exit(false);
      cx_->Release();
    }
    contextKey_.RemoveKey();
    KroBase::GetRescueFolder().Remove(true, true);
    std::error_code ignored;
    std::filesystem::remove_all(OnN(""), ignored);
    std::filesystem::create_directories(OnN(""), ignored);
  }

  bool Traced(const std::string& part) const {
    for (const std::string& call : engine_->Calls())
      if (call.rfind("SHInformation ", 0) == 0 && call.find(part) != std::string::npos) return true;
    return false;
  }
  std::string LastLeave() const {
    const std::vector<std::string> calls = engine_->Calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->rfind("LeaveFS ", 0) == 0) return *it;
    return std::string();
  }
  // The result the store left its operation with (the engine's answer may differ).
  std::string LeftWith() const {
    const std::string line = LastLeave();
    return line.size() > 8 ? line.substr(8, line.find(' ', 8) - 8) : std::string();
  }
  int32_t ErrorKind() {
    int32_t red = 0;
    AnsiStr text;
    store_->GetLastRed(red, text);
    return red;
  }
  std::string Text0() const { return Str(store_->GetRecord().errorTexts[0]); }

  // An entry of a document (type 100) or folder (200) found at the path below the root.
  static Tyvo::SEntry EntryAt(const std::string& relative, uint32_t type, const std::string& name) {
    Tyvo::SEntry entry;
    entry.fstype = type;
    entry.fsname = AnsiStr(name.c_str());
    entry.fsid = InodeOf(OnN(relative));
    entry.wsname = entry.fsname;
    return entry;
  }
  Tyvo::SEntry RootEntry() const {
    Tyvo::SEntry root;
    root.fstype = 200;
    root.fsid = InodeOf(OnN("root"));
    return root;
  }

  QivGuiBase::Registry contextKey_;
  CX::QrnUserContext* cx_ = nullptr;
  TestEngine* engine_ = nullptr;
  FSStore* store_ = nullptr;
};

// ---- Path rules ----

// A path of the length on N: "N:\" and then one name.
std::string PathOfLength(unsigned length) { return "N:\\" + std::string(length - 3, 'a'); }

TEST_F(FSChangeTest, FullPathRuleKeepsTheReserveAndGivesTheNumbers) {
  struct Case {
    uint32_t maxPath, minTail, length;
    bool isFile, accepted;
    uint32_t text, first, second;
  };
  const Case cases[] = {
      {259, 12, 247, false, false, 143, 247, 246}, {259, 12, 246, false, true, 0, 0, 0},
      {40, 12, 32, false, false, 143, 32, 31},      {40, 12, 31, false, true, 0, 0, 0},
      {259, 12, 259, true, true, 0, 0, 0},          {259, 12, 260, true, false, 142, 260, 259},
      {0, 0, 247, false, false, 143, 247, 246},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxPath) + "/" + std::to_string(c.length));
    engine_->SetPathLimits(c.maxPath, c.minTail);
    store_->GetRecord().errorTexts[0].Clear();
    SetLastError(0);
    const bool accepted = store_->AcceptPath(AnsiStr(PathOfLength(c.length).c_str()), AnsiStr(), c.isFile);
    EXPECT_EQ(accepted, c.accepted);
    if (c.accepted) continue;
    EXPECT_EQ(ErrorKind(), CX::kFSErrorBlocked);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CO_E_PATHTOOLONG));
    EXPECT_EQ(Text0(), TextWithNumbers(c.text, c.first, c.second));
  }
}

TEST_F(FSChangeTest, LengthsAreCountedInUtf16Units) {
  EXPECT_EQ(CX::Utf16Units(AnsiStr("a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80")), 5u);  // a, ä, €, one emoji of two
}

TEST_F(FSChangeTest, AMovedFoldersTreeMustFitAndALinkBackUpIsCheckedOnce) {
  std::filesystem::create_directories(OnN("root/tree/sub"));
  Write(OnN("root/tree/sub/" + std::string(100, 'f')));
  std::filesystem::create_directory_symlink("..", OnN("root/tree/sub/up"));
  const AnsiStr source("N:\\root\\tree");
  // Room for "\sub\" and the long name: accepted, though the link leads back up.
  EXPECT_TRUE(store_->AcceptPath(AnsiStr("N:\\x"), source, false));
  std::vector<uint64_t> visited;
  EXPECT_TRUE(CX::CheckTreeLength(false, Directory(source), 200, 13, visited));
  EXPECT_FALSE(CX::CheckTreeLength(false, Directory(source), 104, 13, visited = {}));
  // A target so deep that the file below no longer fits: text 144 with the room left.
  const std::string deep = PathOfLength(200);
  EXPECT_FALSE(store_->AcceptPath(AnsiStr(deep.c_str()), source, false));
  EXPECT_EQ(Text0(), TextWithNumbers(144, 259 - 200, 0));
  EXPECT_EQ(ErrorKind(), CX::kFSErrorBlocked);
}

TEST_F(FSChangeTest, ShortPathRuleCountsTheFolderAndTwelveUnitsOfTheName) {
  engine_->SetPathLimits(0, 0);
  EXPECT_EQ(store_->GetValidator(), &CX::CheckShortPathLength);
  // The folder "N:\root" has 7 units: 7 + 1 + 12 fits everywhere.
  EXPECT_TRUE(store_->AcceptShortPath(AnsiStr(("N:\\root\\" + std::string(300, 'n')).c_str()), AnsiStr(), true));
  // A folder of 240 units: a file fits (241 + 12 <= 259), a folder not (+ 13).
  const std::string folder = "N:\\root\\" + std::string(232, 'd');
  std::filesystem::create_directories(OnN("root/" + std::string(232, 'd')));
  EXPECT_TRUE(store_->AcceptShortPath(AnsiStr((folder + "\\name-of-many-units").c_str()), AnsiStr(), true));
  EXPECT_FALSE(store_->AcceptShortPath(AnsiStr((folder + "\\name-of-many-units").c_str()), AnsiStr(), false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CO_E_PATHTOOLONG));
  EXPECT_EQ(Text0(), TextWithNumbers(177, 241, 246 - 12));
  engine_->SetPathLimits(259, 12);
  EXPECT_EQ(store_->GetValidator(), &CX::CheckPathLength);
}

TEST_F(FSChangeTest, CheckingANameTracksTheItemAndAppliesTheRule) {
  Write(OnN("root/doc.txt"));
  std::filesystem::create_directories(OnN("root/folder/inner"));
  Write(OnN("root/folder/inner/" + std::string(120, 'f')));
  Tyvo::SEntry document = EntryAt("root/doc.txt", 100, "doc.txt");
  Tyvo::SEntry folder = EntryAt("root/folder", 200, "folder");
  bool skip = true;
  EXPECT_EQ(store_->PrepareRename(nullptr, RootEntry(), document, skip), S_OK);
  EXPECT_FALSE(skip);
  EXPECT_EQ(store_->GetRecord().kind, 23u);
  EXPECT_EQ(store_->PrepareRename(nullptr, RootEntry(), folder, skip), S_OK);
  EXPECT_EQ(store_->GetRecord().kind, 24u);
  // MaxPath 100: "N:\root\folder" has room 86, "\inner\" and 120 units do not fit.
  engine_->SetPathLimits(100, 12);
  EXPECT_EQ(store_->PrepareRename(nullptr, RootEntry(), folder, skip), CO_E_PATHTOOLONG);
  EXPECT_EQ(Text0(), TextWithNumbers(144, 86, 0));
  // A document that is gone is skipped; another type is not looked at.
  std::filesystem::remove(OnN("root/doc.txt"));
  EXPECT_EQ(store_->PrepareRename(nullptr, RootEntry(), document, skip), S_OK);
  EXPECT_EQ(LeftWith(), "1");
  EXPECT_TRUE(skip);
  Tyvo::SEntry other = document;
  other.fstype = 300;
  EXPECT_EQ(store_->PrepareRename(nullptr, RootEntry(), other, skip), S_FALSE);
}

// ---- Names ----

TEST_F(FSChangeTest, LocalNamesAreSafeAndKeepTheirExtension) {
  EXPECT_EQ(Str(CX::MakeLocalFileName(AnsiStr("a:b?.txt"), true)), "a\xEF\xBC\x9A" "b\xEF\xBC\x9F.txt");
  // The only dot first: no extension, the whole name is made safe (and bracketed for its dot).
  EXPECT_EQ(Str(CX::MakeLocalFileName(AnsiStr(".profile"), true)),
            Str(KroBase::FriendlyText(AnsiStr(".profile"), 255, false)));
  EXPECT_EQ(Str(CX::MakeLocalFileName(AnsiStr("x?.y?"), false)), "x\xEF\xBC\x9F.y\xEF\xBC\x9F");
  // A long extension leaves the base what is left of 254 bytes.
  const AnsiStr longName((std::string(300, 'b') + "." + std::string(10, 'e')).c_str());
  const std::string made = Str(CX::MakeLocalFileName(longName, true));
  EXPECT_LE(made.size(), 255u);
  EXPECT_EQ(made.substr(made.size() - 11), "." + std::string(10, 'e'));
  EXPECT_EQ(Str(CX::UniqueSuffix(1)), " (2)");
}

// ---- Removing ----

TEST_F(FSChangeTest, ADocumentIsRemovedOnlyWhileItsChangeTimeIsTheRecordedOne) {
  Write(OnN("root/doc.txt"));
  Tyvo::SEntry entry = EntryAt("root/doc.txt", 100, "doc.txt");
  entry.fschangedat = ChangedAt("N:\\root\\doc.txt") + 1000000000;
  const uint64_t rootIndex = InodeOf(OnN("root"));
  bool missing = false;
  bool dirty = false;
  // Changed by the user: it stays, the race is flagged, no failure.
  EXPECT_EQ(store_->RemoveDocument(nullptr, AnsiStr("N:\\root"), rootIndex, entry, missing, dirty, false), S_OK);
  EXPECT_TRUE(dirty);
  EXPECT_TRUE(std::filesystem::exists(OnN("root/doc.txt")));
  EXPECT_TRUE(Traced("dirty-document-on-remove| race condition seen"));
  EXPECT_TRUE(Traced("| FS | changedat |"));
  // With the race flag set a further call changes nothing, even with the right time.
  entry.fschangedat = ChangedAt("N:\\root\\doc.txt");
  EXPECT_EQ(store_->RemoveDocument(nullptr, AnsiStr("N:\\root"), rootIndex, entry, missing, dirty, false), S_OK);
  EXPECT_EQ(LeftWith(), "1");
  EXPECT_TRUE(std::filesystem::exists(OnN("root/doc.txt")));
  // Unchanged and read-only: removed.
  dirty = false;
  chmod(OnN("root/doc.txt").c_str(), 0444);
  EXPECT_EQ(store_->RemoveDocument(nullptr, AnsiStr("N:\\root"), rootIndex, entry, missing, dirty, false), S_OK);
  EXPECT_FALSE(dirty);
  EXPECT_FALSE(std::filesystem::exists(OnN("root/doc.txt")));
  // Gone: missing.
  EXPECT_EQ(store_->RemoveDocument(nullptr, AnsiStr("N:\\root"), rootIndex, entry, missing, dirty, false), S_OK);
  EXPECT_EQ(LeftWith(), "1");
  EXPECT_TRUE(missing);
}

TEST_F(FSChangeTest, AListingThatShowsTheRecordedTimeForTheNameFailsTheRemoval) {
  // "Doc.txt" beside "doc.txt": the listing, read without case, shows the recorded time.
  Write(OnN("root/Doc.txt"));
  Write(OnN("root/doc.txt"));
  Tyvo::SEntry entry = EntryAt("root/doc.txt", 100, "doc.txt");
  entry.fschangedat = ChangedAt("N:\\root\\Doc.txt");
  const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(utimensat(0, OnN("root/doc.txt").c_str(), later, 0), 0);
  bool missing = false;
  bool dirty = false;
  EXPECT_EQ(store_->RemoveDocument(nullptr, AnsiStr("N:\\root"), InodeOf(OnN("root")), entry, missing, dirty, false),
            E_FAIL);
  EXPECT_TRUE(dirty);
  EXPECT_TRUE(Traced("| in parent"));
  EXPECT_FALSE(Text0().empty());
  EXPECT_TRUE(std::filesystem::exists(OnN("root/doc.txt")));
}

TEST_F(FSChangeTest, AFolderGoesOnlyWhenItHoldsNothingOfTheUsers) {
  const uint64_t rootIndex = InodeOf(OnN("root"));
  struct Case {
    const char* name;
    std::vector<std::string> files;  // a trailing "/" makes a folder, a leading "*" a hidden item
    bool removed;
    const char* trace;
  };
  const Case cases[] = {
      {"clean", {"desktop.ini", ".idmap.json", "*hidden", "*store/", "store/*inner"}, true, nullptr},
      {"visible", {"desktop.ini", "empty/"}, false, "| FS | race seen |dir |N:\\root\\visible\\empty"},
      {"kept", {"*cache/", "cache/letter.doc"}, false, "| FS | race seen |file|N:\\root\\kept\\cache\\letter.doc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(OnN(std::string("root/") + c.name));
    for (std::string item : c.files) {
      const size_t star = item.find('*');
      const bool hidden = star != std::string::npos;
      if (hidden) item.erase(star, 1);
      const bool isFolder = item.back() == '/';
      if (isFolder) item.pop_back();
      const std::string host = OnN(std::string("root/") + c.name + "/" + item);
      std::string windows = "N:\\root\\" + std::string(c.name) + "\\" + item;
      for (char& ch : windows)
        if (ch == '/') ch = '\\';
      if (isFolder) {
        std::filesystem::create_directories(host);
        if (hidden) {
          ASSERT_TRUE(Directory(AnsiStr(windows.c_str())).SetHidden(true));
        }
      } else {
        Write(host);
        if (hidden) {
          ASSERT_TRUE(File(AnsiStr(windows.c_str())).SetHidden(true));
        }
      }
    }
    // The markers of both kinds too.
    Write(OnN(std::string("root/") + c.name + "/" + Str(KroBase::GetPendingTail(true))));
    Write(OnN(std::string("root/") + c.name + "/" + Str(KroBase::GetPendingTail(false))));
    Tyvo::SEntry entry = EntryAt(std::string("root/") + c.name, 200, c.name);
    bool missing = false;
    bool dirty = false;
    const HRESULT hr = store_->RemoveFolder(nullptr, AnsiStr("N:\\root"), rootIndex, entry, missing, dirty, false);
    EXPECT_EQ(std::filesystem::exists(OnN(std::string("root/") + c.name)), !c.removed);
    EXPECT_EQ(dirty, !c.removed);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(LeftWith(), c.removed ? "0" : "1");
    if (c.trace != nullptr) {
      EXPECT_TRUE(Traced(c.trace));
    }
    if (!c.removed) {
      // A second call with the flag set looks at nothing and keeps it.
      EXPECT_EQ(store_->RemoveFolder(nullptr, AnsiStr("N:\\root"), rootIndex, entry, missing, dirty, false), S_OK);
      EXPECT_EQ(LeftWith(), "1");
      EXPECT_TRUE(std::filesystem::exists(OnN(std::string("root/") + c.name)));
    }
  }
}

// ---- Rescuing, moving, renaming ----

TEST_F(FSChangeTest, ARescueIntoATakenNameMovesUnderAUniqueNameAndKeepsTheEntry) {
  const Directory rescue = KroBase::GetRescueFolder();
  ASSERT_TRUE(rescue.Create(true, false));
  ASSERT_TRUE(File(rescue, AnsiStr("doc.txt")).Create()) << Str(rescue.GetName());
  Write(OnN("root/doc.txt"), "mine");
  const Tyvo::SEntry entry = EntryAt("root/doc.txt", 100, "doc.txt");
  bool missing = true;
  EXPECT_EQ(store_->RescueDocument(nullptr, AnsiStr("N:\\root"), InodeOf(OnN("root")), entry, missing), S_OK);
  EXPECT_FALSE(missing);
  EXPECT_EQ(Str(entry.fsname), "doc.txt");
  EXPECT_FALSE(std::filesystem::exists(OnN("root/doc.txt")));
  EXPECT_TRUE(File(rescue, AnsiStr("doc (2).txt")).ExistsAsFile());
  EXPECT_EQ(store_->GetRecord().kind, 18u);

  std::filesystem::create_directories(OnN("root/folder/inner"));
  const Tyvo::SEntry folder = EntryAt("root/folder", 200, "folder");
  EXPECT_EQ(store_->RescueFolder(nullptr, AnsiStr("N:\\root"), InodeOf(OnN("root")), folder, missing), S_OK);
  EXPECT_TRUE(Directory(Directory(rescue, AnsiStr("folder")), AnsiStr("inner")).ExistsAsDirectory());
  EXPECT_EQ(store_->RescueFolder(nullptr, AnsiStr("N:\\root"), InodeOf(OnN("root")), folder, missing), S_OK);
  EXPECT_EQ(LeftWith(), "1");
  EXPECT_TRUE(missing);
}

TEST_F(FSChangeTest, AFolderIsNotMovedIntoItselfAndAMovedItemGetsAFreeName) {
  std::filesystem::create_directories(OnN("root/a/b"));
  Tyvo::SEntry folder = EntryAt("root/a", 200, "a");
  const Tyvo::FsSyncId rootId(InodeOf(OnN("root")), 0);
  const Tyvo::FsSyncId innerId(InodeOf(OnN("root/a/b")), 0);
  bool missing = false;
  bool inside = false;
  EXPECT_EQ(store_->MoveFolder(nullptr, AnsiStr("N:\\root"), rootId, folder, AnsiStr("N:\\root\\a\\b"), innerId,
                               missing, inside), S_OK);
  EXPECT_EQ(LeftWith(), "1");
  EXPECT_TRUE(inside);
  EXPECT_TRUE(std::filesystem::exists(OnN("root/a/b")));

  Write(OnN("root/a/b/doc.txt"), "taken");
  Write(OnN("root/doc.txt"), "moved");
  Tyvo::SEntry document = EntryAt("root/doc.txt", 100, "doc.txt");
  const uint64_t index = document.fsid;
  EXPECT_EQ(store_->MoveDocument(nullptr, AnsiStr("N:\\root"), rootId, document, AnsiStr("N:\\root\\a\\b"), innerId,
                                 missing),
            S_OK);
  EXPECT_EQ(Str(document.fsname), "doc (2).txt");
  EXPECT_EQ(InodeOf(OnN("root/a/b/doc (2).txt")), index);
  EXPECT_EQ(store_->GetRecord().kind, 20u);

  Tyvo::SEntry moved = EntryAt("root/a/b", 200, "b");
  EXPECT_EQ(store_->MoveFolder(nullptr, AnsiStr("N:\\root\\a"), Tyvo::FsSyncId(InodeOf(OnN("root/a")), 0), moved,
                               AnsiStr("N:\\root"), rootId, missing, inside),
            S_OK);
  EXPECT_FALSE(inside);
  EXPECT_TRUE(std::filesystem::exists(OnN("root/b/doc (2).txt")));
}

TEST_F(FSChangeTest, ARenameGivesTheSafeNameAndReportsTheNewDisplayName) {
  Write(OnN("root/old.txt"));
  Write(OnN("root/taken.txt"));
  Tyvo::SEntry document = EntryAt("root/old.txt", 100, "old.txt");
  document.wsname = "what?.txt";
  bool skip = true;
  EXPECT_EQ(store_->RenameLocal(nullptr, RootEntry(), document, skip), S_OK);
  EXPECT_FALSE(skip);
  EXPECT_EQ(Str(document.fsname), "what\xEF\xBC\x9F.txt");
  EXPECT_TRUE(std::filesystem::exists(OnN("root/what\xEF\xBC\x9F.txt")));
  AnsiStr display;
  AnsiStr type;
  document.GetDisplayInfo(display, type);
  EXPECT_EQ(LastLeave(), "LeaveFS 0 0/0 [" + Str(display) + "] [" + Str(type) + "] 0");
  EXPECT_EQ(store_->GetRecord().kind, 28u);

  // A taken name gets the first free numbered one; the same name stays as it is.
  document.wsname = "taken.txt";
  EXPECT_EQ(store_->RenameLocal(nullptr, RootEntry(), document, skip), S_OK);
  EXPECT_EQ(Str(document.fsname), "taken (2).txt");
  document.wsname = "taken (2).txt";
  EXPECT_EQ(store_->RenameLocal(nullptr, RootEntry(), document, skip), S_OK);
  EXPECT_EQ(Str(document.fsname), "taken (2).txt");
  EXPECT_TRUE(std::filesystem::exists(OnN("root/taken (2).txt")));

  std::filesystem::create_directories(OnN("root/dir"));
  Tyvo::SEntry folder = EntryAt("root/dir", 200, "dir");
  folder.wsname = "a|b";
  EXPECT_EQ(store_->RenameLocal(nullptr, RootEntry(), folder, skip), S_OK);
  EXPECT_EQ(Str(folder.fsname), "a\xEF\xBD\x9C" "b");
  EXPECT_EQ(store_->GetRecord().kind, 29u);
}

}  // namespace fschange_test

namespace fschange_test {

// ---- Listing and pinning ----

bool HasChild(const Tyvo::EntryList& children, const std::string& name) {
  for (const Tyvo::SEntry& child : children)
    if (Str(child.fsname) == name) return true;
  return false;
}

TEST_F(FSChangeTest, AListingLeavesOutTheStoresFilesAndReadsThemAsTheFoldersState) {
  std::filesystem::create_directories(OnN("root/f/sub"));
  Write(OnN("root/f/a.txt"), "12345");
  for (const std::string& name : {std::string("desktop.ini"), std::string(".idmap.json"),
                                  Str(KroBase::GetPendingTail(true)), Str(KroBase::GetPendingTail(false)),
                                  std::string("secret.txt")})
    Write(OnN("root/f/" + name));
  ASSERT_TRUE(File(AnsiStr("N:\\root\\f\\secret.txt")).SetHidden(true));
  Tyvo::SEntry folder = EntryAt("root/f", 200, "f");
  folder.fscreatedat = 77;
  Tyvo::EntryList children;
  bool skip = true;
  EXPECT_EQ(store_->ListFolder(nullptr, AnsiStr("N:\\root\\f"), folder, children, skip), S_OK);
  EXPECT_FALSE(skip);
  ASSERT_EQ(children.GetCount(), 2u);
  EXPECT_TRUE(HasChild(children, "a.txt"));
  EXPECT_TRUE(HasChild(children, "sub"));
  for (const Tyvo::SEntry& child : children) {
    const bool document = Str(child.fsname) == "a.txt";
    EXPECT_EQ(child.fstype, document ? 100u : 200u);
    EXPECT_EQ(child.fsblobsize, document ? 5 : 0);
    EXPECT_EQ(child.fsid, InodeOf(OnN("root/f/" + Str(child.fsname))));
    EXPECT_EQ(child.fsidparent, folder.fsid);
    EXPECT_EQ(child.fsixparent, 77u);  // the root tracks with creation times
    EXPECT_NE(child.fscreatedat, 0u);
  }
  EXPECT_TRUE(folder.HasIdMap());
  // Both markers were there: whichever came last decides, but the folder is not left unfirm.
  EXPECT_TRUE(folder.IsPinned() != folder.IsPurged());
  EXPECT_EQ(folder.fschangedat, ChangedAt("N:\\root\\f"));
  EXPECT_EQ(Str(folder.fsname), "f");

  // One marker alone decides; without any the folder is unfirm and no map is seen.
  std::filesystem::remove(OnN("root/f/desktop.ini"));
  std::filesystem::remove(OnN("root/f/.idmap.json"));
  children.Clear();
  EXPECT_EQ(store_->ListFolder(nullptr, AnsiStr("N:\\root\\f"), folder, children, skip), S_OK);
  EXPECT_TRUE(folder.IsPurged());
  EXPECT_FALSE(folder.HasIdMap());
  std::filesystem::remove(OnN("root/f/" + Str(KroBase::GetPendingTail(true))));
  children.Clear();
  Tyvo::SEntry fresh = EntryAt("root/f", 200, "f");
  EXPECT_EQ(store_->ListFolder(nullptr, AnsiStr("N:\\root\\f"), fresh, children, skip), S_OK);
  EXPECT_FALSE(fresh.IsPinned());
  EXPECT_FALSE(fresh.IsPurged());

  // A folder that is gone is skipped.
  std::filesystem::remove_all(OnN("root/f"));
  EXPECT_EQ(store_->ListFolder(nullptr, AnsiStr("N:\\root\\f"), fresh, children, skip), S_OK);
  EXPECT_TRUE(skip);
}

TEST_F(FSChangeTest, TheRootsOwnDesktopIniDoesNotPinIt) {
  Write(OnN("root/desktop.ini"));
  Write(OnN("root/doc.txt"));
  Tyvo::SEntry root = RootEntry();
  Tyvo::EntryList children;
  bool skip = false;
  EXPECT_EQ(store_->ListFolder(nullptr, AnsiStr("N:\\root"), root, children, skip), S_OK);
  EXPECT_FALSE(root.IsPinned());
  EXPECT_FALSE(root.IsPurged());
  ASSERT_EQ(children.GetCount(), 1u);
  EXPECT_EQ(Str(children[0].fsname), "doc.txt");
}

TEST_F(FSChangeTest, PinningAndPurgingWriteAndRemoveTheMarkersOutsideTheRoot) {
  std::filesystem::create_directories(OnN("root/f"));
  Tyvo::SEntry folder = EntryAt("root/f", 200, "f");
  bool missing = true;
  EXPECT_EQ(store_->SetPinState(nullptr, AnsiStr("N:\\root\\f"), folder, true, missing), S_OK);
  EXPECT_FALSE(missing);
  EXPECT_EQ(store_->GetRecord().kind, 5u);
  EXPECT_TRUE(std::filesystem::exists(OnN("root/f/desktop.ini")));
  EXPECT_TRUE(File(AnsiStr("N:\\root\\f\\desktop.ini")).IsHidden());
  EXPECT_EQ(store_->SetPinState(nullptr, AnsiStr("N:\\root\\f"), folder, false, missing), S_OK);
  EXPECT_EQ(store_->GetRecord().kind, 6u);
  EXPECT_FALSE(std::filesystem::exists(OnN("root/f/desktop.ini")));

  // The root itself is never pinned by a marker: its desktop.ini stays as it is.
  Write(OnN("root/desktop.ini"), "root marker");
  Tyvo::SEntry root = RootEntry();
  EXPECT_EQ(store_->SetPinState(nullptr, AnsiStr("N:\\root"), root, false, missing), S_OK);
  EXPECT_EQ(LeftWith(), "1");
  EXPECT_TRUE(std::filesystem::exists(OnN("root/desktop.ini")));

  const std::string marker = OnN("root/f/" + Str(KroBase::GetPendingTail(true)));
  const size_t before = engine_->Calls().size();
  EXPECT_EQ(store_->SetFolderState(nullptr, AnsiStr("N:\\root\\f"), folder, true, missing), S_OK);
  EXPECT_EQ(store_->GetRecord().kind, 9u);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(std::filesystem::file_size(marker), 0u);
  bool reported = false;
  const std::vector<std::string> calls = engine_->Calls();
  for (size_t i = before; i < calls.size(); ++i) reported = reported || calls[i] == "ReportShutdown";
  EXPECT_TRUE(reported);
  EXPECT_EQ(store_->SetFolderState(nullptr, AnsiStr("N:\\root\\f"), folder, false, missing), S_OK);
  EXPECT_EQ(store_->GetRecord().kind, 10u);
  EXPECT_FALSE(std::filesystem::exists(marker));

  // In an object root the markers are not kept.
  engine_->SetFlagAnswer("IsUserRoot", false);
  EXPECT_EQ(store_->SetFolderState(nullptr, AnsiStr("N:\\root\\f"), folder, true, missing), S_OK);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(store_->SetPinState(nullptr, AnsiStr("N:\\root\\f"), folder, true, missing), S_OK);
  EXPECT_EQ(LeftWith(), "1");
  EXPECT_FALSE(std::filesystem::exists(OnN("root/f/desktop.ini")));
}

}  // namespace fschange_test

namespace fschange_test {

// ---- Id maps ----

std::string FirstBytesHex(const std::string& host) {
  const std::string command = "xxd -l 3 -p '" + host + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::string();
  char line[32] = {};
  const char* got = fgets(line, sizeof line, pipe);
  pclose(pipe);
  std::string text = got != nullptr ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string ReadAll(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(FSChangeTest, TheIdMapIsWrittenFromTheGivenChildrenHiddenAndSystemOrRemovedWhenNotRequired) {
  std::filesystem::create_directories(OnN("root/f"));
  Tyvo::SEntry folder = EntryAt("root/f", 200, "f");
  folder.RequireIdMapWS(true);
  Tyvo::EntryList children;
  const char* names[3][2] = {{"a.txt", "W1"}, {"b \"q\".txt", "W2"}, {"local-only.txt", ""}};
  for (const auto& pair : names) {
    Tyvo::SEntry* child = children.Add();
    ASSERT_NE(child, nullptr);
    child->fsname = pair[0];
    child->wsid = pair[1];
  }
  bool missing = true;
  EXPECT_EQ(store_->ApplyIdMap(nullptr, AnsiStr("N:\\root\\f"), folder, children, missing), S_OK);
  EXPECT_FALSE(missing);
  const std::string map = OnN("root/f/.idmap.json");
  EXPECT_EQ(FirstBytesHex(map), "efbbbf");
  EXPECT_EQ(ReadAll(map), "\xEF\xBB\xBF{\"a.txt\":\"W1\",\"b \\\"q\\\".txt\":\"W2\"}");
  const File file(AnsiStr("N:\\root\\f\\.idmap.json"));
  EXPECT_TRUE(file.IsHidden());
  EXPECT_TRUE(file.IsSystem());
  // Written again over the hidden and system file.
  EXPECT_EQ(store_->ApplyIdMap(nullptr, AnsiStr("N:\\root\\f"), folder, children, missing), S_OK);
  EXPECT_TRUE(Traced("| FS |re-creating|N:\\root\\f\\.idmap.json|"));
  EXPECT_TRUE(Traced("| FS |   appeared|N:\\root\\f\\.idmap.json|"));

  folder.RequireIdMapWS(false);
  EXPECT_EQ(store_->ApplyIdMap(nullptr, AnsiStr("N:\\root\\f"), folder, children, missing), S_OK);
  EXPECT_TRUE(Traced("| FS |   removing|N:\\root\\f\\.idmap.json|"));
  EXPECT_FALSE(std::filesystem::exists(map));
}

TEST_F(FSChangeTest, MappingAMovedItemReplacesAMapThatIsNotAnObject) {
  std::filesystem::create_directories(OnN("root/f"));
  Write(OnN("root/f/.idmap.json"), "[1,2]");
  Tyvo::SEntry folder = EntryAt("root/f", 200, "f");
  Tyvo::SEntry moved;
  moved.fstype = 100;
  moved.fsname = "moved.txt";
  moved.wsid = "W9";
  bool missing = true;
  EXPECT_EQ(store_->MapMovedItem(nullptr, AnsiStr("N:\\root\\f"), folder, moved, false, missing), S_OK);
  EXPECT_FALSE(missing);
  EXPECT_TRUE(Traced("| FS |cannot map "));
  EXPECT_TRUE(Traced(".idmap.json: VAL_VEC"));
  EXPECT_EQ(Str(store_->GetRecord().errorTexts[1]), ".idmap.json: VAL_VEC");
  const std::string map = OnN("root/f/.idmap.json");
  EXPECT_EQ(ReadAll(map), "\xEF\xBB\xBF{\"moved.txt\":\"W9\"}");

  // A valid map keeps its members; clearing leaves the member with the empty text.
  Tyvo::SEntry other = moved;
  other.fsname = "other.txt";
  other.wsid = "W10";
  EXPECT_EQ(store_->MapMovedItem(nullptr, AnsiStr("N:\\root\\f"), folder, other, false, missing), S_OK);
  EXPECT_EQ(store_->MapMovedItem(nullptr, AnsiStr("N:\\root\\f"), folder, moved, true, missing), S_OK);
  EXPECT_EQ(ReadAll(map), "\xEF\xBB\xBF{\"moved.txt\":\"\",\"other.txt\":\"W10\"}");
}

}  // namespace fschange_test

namespace fschange_test {

// ---- Overlays ----

// A window of this process registered for item updates; Told() gives the paths posted to it.
struct UpdateWindow {
  static constexpr UINT kMessage = WM_USER + 161;
  UpdateWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"QivTestOverlayWindow";
    RegisterClassW(&wc);
    window = CreateWindowExW(0, u"QivTestOverlayWindow", u"overlay", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                             nullptr);
    id = SHChangeNotifyRegister(window, SHCNRF_ShellLevel | SHCNRF_NewDelivery, SHCNE_UPDATEITEM, kMessage, 0,
                                nullptr);
  }
  ~UpdateWindow() {
    if (id != 0) SHChangeNotifyDeregister(id);
    if (IsWindow(window)) DestroyWindow(window);
    UnregisterClassW(u"QivTestOverlayWindow", GetModuleHandleW(nullptr));
  }
  std::vector<std::string> Told() const {
    std::vector<std::string> told;
    MSG msg{};
    while (PeekMessageW(&msg, window, kMessage, kMessage, PM_REMOVE)) {
      PIDLIST_ABSOLUTE* lists = nullptr;
      LONG event = 0;
      HANDLE lock = SHChangeNotification_Lock(reinterpret_cast<HANDLE>(msg.wParam), static_cast<DWORD>(msg.lParam),
                                              &lists, &event);
      if (lock == nullptr) continue;
      WCHAR path[MAX_PATH];
      if (SHGetPathFromIDListW(lists[0], path)) told.push_back(std::to_string(event) + " " + Str(AnsiStr(path)));
      SHChangeNotification_Unlock(lock);
    }
    return told;
  }
  HWND window = nullptr;
  ULONG id = 0;
};

TEST_F(FSChangeTest, EachChangedItemIsToldToTheShellOnceWithItsMostUrgentState) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) Write(OnN(std::string("root/") + name));
  UpdateWindow shell;
  ASSERT_NE(shell.id, 0u);
  Tyvo::IndexList red;
  Tyvo::IndexList blue;
  Tyvo::IndexList clean;
  ASSERT_TRUE(red.Add(InodeOf(OnN("root/a.txt"))));
  ASSERT_TRUE(blue.Add(InodeOf(OnN("root/a.txt"))));
  ASSERT_TRUE(blue.Add(InodeOf(OnN("root/b.txt"))));
  ASSERT_TRUE(clean.Add(InodeOf(OnN("root/b.txt"))));
  ASSERT_TRUE(clean.Add(InodeOf(OnN("root/c.txt"))));
  ASSERT_TRUE(clean.Add(InodeOf(ChangeTop())));  // outside the root: skipped
  const size_t before = engine_->Calls().size();
  EXPECT_EQ(store_->NotifyStates(red, blue, clean), S_OK);
  const std::string event = std::to_string(SHCNE_UPDATEITEM);
  EXPECT_EQ(shell.Told(), (std::vector<std::string>{event + " N:\\root\\a.txt", event + " N:\\root\\b.txt",
                                                    event + " N:\\root\\c.txt"}));
  size_t reports = 0;
  const std::vector<std::string> calls = engine_->Calls();
  for (size_t i = before; i < calls.size(); ++i) reports += calls[i] == "ReportShutdown" ? 1 : 0;
  EXPECT_EQ(reports, 3u);

  // An object root, or a root that the engine does not track by index, is skipped.
  engine_->SetFlagAnswer("IsUserRoot", false);
  EXPECT_EQ(store_->NotifyStates(red, blue, clean), S_FALSE);
  engine_->SetFlagAnswer("IsUserRoot", true);
  engine_->SetFlagAnswer("IsUntracked", false);
  EXPECT_EQ(store_->NotifyStates(red, blue, clean), S_FALSE);
  engine_->SetFlagAnswer("IsUntracked", true);
  Tyvo::FSInformation tracked;
  tracked.tracker = 1;
  tracked.index = InodeOf(OnN("root"));
  ASSERT_EQ(store_->Initialize(AnsiStr("N:\\root"), AnsiStr(), tracked), S_OK);
  EXPECT_EQ(store_->NotifyStates(red, blue, clean), S_FALSE);
  EXPECT_TRUE(shell.Told().empty());
}

// The overlay refreshes find items through the root's path cache: one walk fills it, the watcher's
// reports of renames and removals keep it current without another walk.
TEST_F(FSChangeTest, ARenamedOrRemovedItemIsFoundFromTheWatchersReportWithoutAnotherWalk) {
  Write(OnN("root/sub/deeper/a.txt"));
  Write(OnN("root/b.txt"));
  Write(OnN("root/c.txt"));
  const uint64_t a = InodeOf(OnN("root/sub/deeper/a.txt"));
  const uint64_t b = InodeOf(OnN("root/b.txt"));
  const uint64_t c = InodeOf(OnN("root/c.txt"));
  CX::FSPathCache& cache = store_->GetPathCache();
  UpdateWindow shell;
  ASSERT_NE(shell.id, 0u);
  const std::string event = std::to_string(SHCNE_UPDATEITEM) + " ";
  Tyvo::IndexList one;
  ASSERT_TRUE(one.Add(a));
  Tyvo::IndexList none;
  ASSERT_EQ(store_->NotifyStates(one, none, none), S_OK);
  EXPECT_EQ(shell.Told(), std::vector<std::string>{event + "N:\\root\\sub\\deeper\\a.txt"});
  EXPECT_EQ(cache.GetWalks(), 1u);
  EXPECT_EQ(cache.CachedPath(b), "b.txt");

  // A folder renamed above the item: its whole subtree follows the report.
  std::filesystem::rename(OnN("root/sub"), OnN("root/moved"));
  ASSERT_TRUE(cache.WaitForPath(a, "moved\\deeper\\a.txt"));
  ASSERT_EQ(store_->NotifyStates(one, none, none), S_OK);
  EXPECT_EQ(shell.Told(), std::vector<std::string>{event + "N:\\root\\moved\\deeper\\a.txt"});
  // A file renamed over another: the one replaced is gone from the cache.
  std::filesystem::rename(OnN("root/c.txt"), OnN("root/b.txt"));
  ASSERT_TRUE(cache.WaitForPath(c, "b.txt"));
  EXPECT_EQ(cache.CachedPath(b), "");
  Tyvo::IndexList renamed;
  ASSERT_TRUE(renamed.Add(c));
  ASSERT_EQ(store_->NotifyStates(renamed, none, none), S_OK);
  EXPECT_EQ(shell.Told(), std::vector<std::string>{event + "N:\\root\\b.txt"});
  EXPECT_EQ(cache.GetWalks(), 1u);

  // A removed folder takes its items out; looking for one of them walks once more and finds nothing.
  std::filesystem::remove_all(OnN("root/moved"));
  ASSERT_TRUE(cache.WaitForPath(a, ""));
  ASSERT_EQ(store_->NotifyStates(one, none, none), S_OK);
  EXPECT_TRUE(shell.Told().empty());
  EXPECT_EQ(cache.GetWalks(), 2u);
}

TEST_F(FSChangeTest, LostChangesDropThePathCacheAndTheNextRefreshStillFindsTheItem) {
  Write(OnN("root/sub/a.txt"));
  const uint64_t a = InodeOf(OnN("root/sub/a.txt"));
  CX::FSPathCache& cache = store_->GetPathCache();
  UpdateWindow shell;
  ASSERT_NE(shell.id, 0u);
  const std::string event = std::to_string(SHCNE_UPDATEITEM) + " ";
  Tyvo::IndexList one;
  ASSERT_TRUE(one.Add(a));
  Tyvo::IndexList none;
  ASSERT_EQ(store_->NotifyStates(none, one, none), S_OK);
  EXPECT_EQ(shell.Told(), std::vector<std::string>{event + "N:\\root\\sub\\a.txt"});
  ASSERT_EQ(cache.GetCount(), 2u);

  // The watcher's report of lost changes (as its worker gives it) drops every path at once; the next
  // refresh walks again and finds the item where it is now.
  std::filesystem::rename(OnN("root/sub"), OnN("root/other"));
  ASSERT_TRUE(cache.WaitForPath(a, "other\\a.txt"));
  cache.Overflowed();
  EXPECT_EQ(cache.GetCount(), 0u);
  ASSERT_EQ(store_->NotifyStates(none, one, none), S_OK);
  EXPECT_EQ(shell.Told(), std::vector<std::string>{event + "N:\\root\\other\\a.txt"});
  EXPECT_EQ(cache.GetWalks(), 2u);

  // A path that no longer holds the item (its report not yet seen) is never given: the item is
  // walked for again.
  cache.Renamed("other", "elsewhere");
  ASSERT_EQ(cache.CachedPath(a), "elsewhere\\a.txt");
  ASSERT_EQ(store_->NotifyStates(none, one, none), S_OK);
  EXPECT_EQ(shell.Told(), std::vector<std::string>{event + "N:\\root\\other\\a.txt"});
  EXPECT_EQ(cache.GetWalks(), 3u);
}

}  // namespace fschange_test
