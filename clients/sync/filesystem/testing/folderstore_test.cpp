// The file-system store's stand-in keeps its contract on a real folder.
#include "clients/sync/filesystem/testing/folderstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::FsSyncId;
using Tyvo::SEntry;
using TyvoTest::FolderStore;

// Gives each test its own root folder and a store over it, with "rescue" beside the root as the
// store's second path. The base's SetUp runs first and its TearDown last, so the store lives
// wholly within the time the base covers.
class FolderStoreTest : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    root_ = Path("root");
    mkdir(root_.c_str(), 0755);
    store_ = new FolderStore(root_, Path("rescue"));
  }
  void TearDown() override {
    // The fixture gives up the store through Release(), not delete, and does so while the base's
    // folders are still set up.
    store_->Release();
    QivTest::TempFiles::TearDown();
  }
  // Builds an entry from the path alone: id, creation time and name. Size and change time keep
  // their defaults, so a test about local changes needs Listed() instead. The item must exist when
  // this is called, since its id is read from disk. For "root/A/x.txt" the text after the last
  // slash gives the name "x.txt".
  SEntry Item(const std::string& path) {
    SEntry e;
    FsSyncId id;
    EXPECT_TRUE(FolderStore::ReadId(path, id)) << path;
    e.fsid = id.index;
    e.fscreatedat = id.createdAt;
    const size_t slash = path.find_last_of('/');
    e.fsname = path.substr(slash + 1).c_str();
    return e;
  }
  // Returns the child as ListFolder describes it, with the size and change time of that moment.
  // Tests take this as the known state, then alter the file to make it count as changed. A name
  // that isn't listed fails the test but still returns a default entry, because gtest's ASSERT
  // macros can't be used in a function that returns a value.
  SEntry Listed(const std::string& folder, const std::string& name) {
    SEntry self;
    Tyvo::EntryList children;
    bool skip = true;
    EXPECT_EQ(store_->ListFolder(nullptr, folder.c_str(), self, children, skip), S_OK);
    for (unsigned i = 0; i < children.GetCount(); ++i) {
      if (name == children[i].fsname.GetStr()) return children[i];
    }
    ADD_FAILURE() << name << " not listed";
    return SEntry();
  }

  std::string root_;
  FolderStore* store_ = nullptr;
};

TEST_F(FolderStoreTest, IdsAreTheInodeAndTheBirthTimeOrWeak) {
  Put(root_ + "/a.txt", "abc");
  FsSyncId id;
  ASSERT_TRUE(FolderStore::ReadId(root_ + "/a.txt", id));
  // The shell's output ends with a line break, so one is added to the expected number.
  EXPECT_EQ(std::to_string(id.index) + "\n", Shell("stat -c %i '" + root_ + "/a.txt'"));
  const long long birth = std::stoll(Shell("stat -c %W '" + root_ + "/a.txt'"));
  // stat prints 0 for %W when the birth time is unknown. The id then has a creation time of 0 and
  // counts as weak.
  if (birth == 0) {
    EXPECT_EQ(id.createdAt, 0u);
    EXPECT_TRUE(id.IsWeak());
  } else {
    // The division gives whole seconds and must come before the cast: Unix time 0 corresponds to
    // 11644473600 * 10^9, which fits an unsigned 64-bit number but not a signed one.
    EXPECT_EQ(static_cast<long long>(id.createdAt / 1000000000ull) - 11644473600ll, birth);
  }
  FsSyncId viaStore;
  EXPECT_EQ(store_->GetFolderId((root_ + "/a.txt").c_str(), viaStore), S_OK);
  EXPECT_EQ(viaStore.index, id.index);
  EXPECT_EQ(viaStore.createdAt, id.createdAt);
  EXPECT_EQ(store_->GetFolderId((root_ + "/none").c_str(), viaStore), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(FolderStoreTest, ListingGivesEveryChildWithItsParentAndLeavesTheIdMapOut) {
  Put(root_ + "/b.docx", "12345");
  mkdir((root_ + "/A").c_str(), 0755);
  // The map file is put on disk so that the count of two children below proves it is left out.
  Put(root_ + "/.idmap", "1|W|x\n");
  chmod((root_ + "/b.docx").c_str(), 0444);
  SEntry folder;
  Tyvo::EntryList children;
  // Output flags start with the opposite of the expected value here and in other tests, so a call
  // that leaves them untouched is noticed.
  bool skip = true;
  ASSERT_EQ(store_->ListFolder(nullptr, root_.c_str(), folder, children, skip), S_OK);
  EXPECT_FALSE(skip);
  FsSyncId rootId;
  ASSERT_TRUE(FolderStore::ReadId(root_, rootId));
  EXPECT_EQ(folder.fsid, rootId.index);
  EXPECT_STREQ(folder.fsname, "root");
  ASSERT_EQ(children.GetCount(), 2u);
  // The folder comes first although b.docx was created before it, so the order doesn't follow
  // creation.
  EXPECT_STREQ(children[0].fsname, "A");
  EXPECT_EQ(children[0].fstype, 200u);
  EXPECT_STREQ(children[1].fsname, "b.docx");
  EXPECT_EQ(children[1].fstype, 100u);
  EXPECT_EQ(children[1].fsblobsize, 5);
  EXPECT_TRUE(children[1].IsReadonlyFS());
  EXPECT_NE(children[1].fschangedat, 0);
  for (unsigned i = 0; i < 2; ++i) EXPECT_EQ(children[i].fsidparent, rootId.index);
}

// Each case lists an empty folder whose entry already carries the stored flags. A settings file
// overrides them. Without one a stored state is kept, and an entry with no state at all becomes
// FLAG_UNFIRM.
TEST_F(FolderStoreTest, TheSettingsFileGivesTheFoldersPinningAndIsNeverListed) {
  struct Case {
    const char* state;  // null: no file
    uint32_t stored;
    uint32_t listed;
  } cases[] = {
      {nullptr, 0, Tyvo::FLAG_UNFIRM},
      {nullptr, Tyvo::FLAG_PINNED, Tyvo::FLAG_PINNED},
      {"pinned", Tyvo::FLAG_UNFIRM, Tyvo::FLAG_PINNED},
      {"purged", Tyvo::FLAG_PINNED, Tyvo::FLAG_PURGED},
      {"unfirm", Tyvo::FLAG_PINNED, Tyvo::FLAG_UNFIRM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state != nullptr ? c.state : "none");
    // Removes the file of the case before, which would otherwise decide this one too. In the first
    // round there is nothing to remove, and the result is ignored.
    unlink((root_ + "/" + FolderStore::kPinningName).c_str());
    if (c.state != nullptr) {
      ASSERT_TRUE(FolderStore::WritePinning(root_, c.state));
    }
    SEntry folder;
    folder.fsflags = c.stored;
    Tyvo::EntryList children;
    bool skip = false;
    ASSERT_EQ(store_->ListFolder(nullptr, root_.c_str(), folder, children, skip), S_OK);
    // Only the bits under 0x700 are compared, so other flags may be set without failing the case.
    EXPECT_EQ(folder.fsflags & 0x700u, c.listed);
    EXPECT_EQ(children.GetCount(), 0u);
  }
}

TEST_F(FolderStoreTest, AVanishedFolderIsSkippedOrMissing) {
  mkdir((root_ + "/gone").c_str(), 0755);
  // The entry has to be read before rmdir, because the id can't be read from a folder that is
  // gone.
  SEntry gone = Item(root_ + "/gone");
  rmdir((root_ + "/gone").c_str());
  Tyvo::EntryList children;
  bool skip = false, missing = false;
  EXPECT_EQ(store_->ListFolder(nullptr, (root_ + "/gone").c_str(), gone, children, skip), S_OK);
  EXPECT_TRUE(skip);
  EXPECT_EQ(store_->SetFolderState(nullptr, (root_ + "/gone").c_str(), gone, true, missing), S_OK);
  EXPECT_TRUE(missing);
  // Reset before each call, or the true left by the call before would pass for this one's answer.
  missing = false;
  EXPECT_EQ(store_->ApplyIdMap(nullptr, (root_ + "/gone").c_str(), gone, children, missing), S_OK);
  EXPECT_TRUE(missing);
  missing = false;
  EXPECT_EQ(store_->SetPinState(nullptr, (root_ + "/gone").c_str(), gone, true, missing), S_OK);
  EXPECT_TRUE(missing);
}

// Presence decides the outcome: with the file there the call returns S_OK and keeps the name, and
// after unlink the same entry gives S_FALSE and skip. S_FALSE is a success code, so a caller
// testing only for failure would not notice.
TEST_F(FolderStoreTest, ANameIsCheckedOnlyWhileTheItemIsThere) {
  Put(root_ + "/named.txt", "x");
  const SEntry folder = Item(root_);
  SEntry child = Item(root_ + "/named.txt");
  bool skip = true;
  EXPECT_EQ(store_->PrepareRename(nullptr, folder, child, skip), S_OK);
  EXPECT_FALSE(skip);
  EXPECT_EQ(std::string(child.fsname.GetStr()), "named.txt");
  unlink((root_ + "/named.txt").c_str());
  EXPECT_EQ(store_->PrepareRename(nullptr, folder, child, skip), S_FALSE);
  EXPECT_TRUE(skip);
}

// Two results are kept apart: the return value tells whether the call itself worked, and sub tells
// what became of the child. A name already taken leaves the first at S_OK and makes the second
// negative, as failed HRESULTs are, with the child's id still 0.
TEST_F(FolderStoreTest, CreationMakesTheItemAndRecordsItsIdAndAnExistingNameIsTheChildsFailure) {
  SEntry parent = Item(root_);
  SEntry doc;
  doc.wsname = "New.txt";
  doc.wsid = "W1";
  bool cancel = true;
  HRESULT sub = E_FAIL;
  ASSERT_EQ(store_->CreateDocument(nullptr, root_.c_str(), parent, doc, cancel, sub), S_OK);
  EXPECT_EQ(sub, S_OK);
  EXPECT_FALSE(cancel);
  EXPECT_EQ(doc.fsid, Item(root_ + "/New.txt").fsid);
  EXPECT_EQ(doc.fsidparent, parent.fsid);
  EXPECT_STREQ(doc.fsname, "New.txt");
  SEntry again;
  again.wsname = "New.txt";
  ASSERT_EQ(store_->CreateDocument(nullptr, root_.c_str(), parent, again, cancel, sub), S_OK);
  EXPECT_LT(sub, 0);
  EXPECT_EQ(again.fsid, 0u);
  SEntry folder;
  folder.wsname = "Sub";
  ASSERT_EQ(store_->CreateFolder(nullptr, root_.c_str(), parent, folder, cancel, sub), S_OK);
  EXPECT_EQ(folder.fstype, 200u);
  struct stat st;
  EXPECT_TRUE(stat((root_ + "/Sub").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

TEST_F(FolderStoreTest, MovesTakeAFreeNameAndAFolderNeverGoesIntoItself) {
  mkdir((root_ + "/A").c_str(), 0755);
  mkdir((root_ + "/A/In").c_str(), 0755);
  mkdir((root_ + "/B").c_str(), 0755);
  // The two files differ in content so that the read below shows which one ended up as "x
  // (2).txt".
  Put(root_ + "/A/x.txt", "1");
  Put(root_ + "/B/x.txt", "2");
  SEntry doc = Item(root_ + "/A/x.txt");
  bool missing = true, refused = true;
  ASSERT_EQ(store_->MoveDocument(nullptr, (root_ + "/A").c_str(), FsSyncId(), doc, (root_ + "/B").c_str(), FsSyncId(),
                                 missing),
            S_OK);
  EXPECT_FALSE(missing);
  EXPECT_STREQ(doc.fsname, "x (2).txt");
  EXPECT_EQ(Read(root_ + "/B/x (2).txt"), "1");
  // A is to go into its own subfolder A/In. The call returns S_OK and reports the refusal through
  // its flag, and A/In must still be at its old path.
  SEntry a = Item(root_ + "/A");
  ASSERT_EQ(store_->MoveFolder(nullptr, root_.c_str(), FsSyncId(), a, (root_ + "/A/In").c_str(), FsSyncId(), missing,
                               refused),
            S_OK);
  EXPECT_TRUE(refused);
  struct stat st;
  EXPECT_EQ(stat((root_ + "/A/In").c_str(), &st), 0);
  // The entry now bears the name it got in B, yet A is given as the source again, so the document
  // is reported missing.
  ASSERT_EQ(store_->MoveDocument(nullptr, (root_ + "/A").c_str(), FsSyncId(), doc, (root_ + "/B").c_str(), FsSyncId(),
                                 missing),
            S_OK);
  EXPECT_TRUE(missing);  // it is no longer in A
}

// The flags tell the cases apart: an unchanged file is deleted, a changed one stays when rescue is
// off, and with rescue on it leaves the folder and turns up under "rescue". Both changed cases
// report dirty, even though the saved file is gone from its place.
TEST_F(FolderStoreTest, RemovalDeletesACleanItemAndKeepsOrRescuesAChangedOne) {
  struct Case {
    const char* name;
    bool changeAfterListing;
    bool rescue;
    bool stays;
    bool rescued;
    bool dirty;
  } cases[] = {{"clean.txt", false, false, false, false, false},
               {"kept.txt", true, false, true, false, true},
               {"saved.txt", true, true, false, true, true}};
  for (const Case& c : cases) {
    const std::string path = root_ + "/" + c.name;
    Put(path, "first");
    const SEntry listed = Listed(root_, c.name);
    // The new text has 14 bytes instead of 5, so the change shows in the size even if both writes
    // get the same time.
    if (c.changeAfterListing) Put(path, "second, longer");
    bool missing = true, dirty = !c.dirty;
    ASSERT_EQ(store_->RemoveDocument(nullptr, root_.c_str(), 0, listed, missing, dirty, c.rescue), S_OK) << c.name;
    EXPECT_FALSE(missing) << c.name;
    EXPECT_EQ(dirty, c.dirty) << c.name;
    // A size of 0 or more counts as the file being there.
    EXPECT_EQ(SizeOf(path) >= 0, c.stays) << c.name;
    EXPECT_EQ(SizeOf(Path(std::string("rescue/") + c.name)) >= 0, c.rescued) << c.name;
  }
  SEntry ghost;
  ghost.fsid = 12345;
  ghost.fsname = "ghost.txt";
  bool missing = false, dirty = false;
  EXPECT_EQ(store_->RemoveDocument(nullptr, root_.c_str(), 0, ghost, missing, dirty, false), S_OK);
  EXPECT_TRUE(missing);
  // A folder that still has content is reported dirty and left as it is, together with its file.
  mkdir((root_ + "/Full").c_str(), 0755);
  Put(root_ + "/Full/left.txt", "x");
  const SEntry full = Item(root_ + "/Full");
  ASSERT_EQ(store_->RemoveFolder(nullptr, root_.c_str(), 0, full, missing, dirty, false), S_OK);
  EXPECT_TRUE(dirty);
  EXPECT_GE(SizeOf(root_ + "/Full/left.txt"), 0);
}

TEST_F(FolderStoreTest, RescueFindsAFreeNameInTheRescueFolder) {
  Put(root_ + "/r.txt", "1");
  bool missing = true;
  ASSERT_EQ(store_->RescueDocument(nullptr, root_.c_str(), 0, Item(root_ + "/r.txt"), missing), S_OK);
  // The same name is used again with other content, so the second rescue must find the free name
  // "r (2).txt" and leave the first file's "1" alone.
  Put(root_ + "/r.txt", "2");
  ASSERT_EQ(store_->RescueDocument(nullptr, root_.c_str(), 0, Item(root_ + "/r.txt"), missing), S_OK);
  EXPECT_FALSE(missing);
  EXPECT_EQ(Read(Path("rescue/r.txt")), "1");
  EXPECT_EQ(Read(Path("rescue/r (2).txt")), "2");
  SEntry gone;
  gone.fsname = "r.txt";
  ASSERT_EQ(store_->RescueDocument(nullptr, root_.c_str(), 0, gone, missing), S_OK);
  EXPECT_TRUE(missing);
}

// A map line is id, wsid and name, joined by bars. MapMovedItem adds the line when its flag is
// false and removes it when true. ApplyIdMap then compares both sides: lost.txt is only in the map
// and is noted as vanished, new.txt is only on disk and is noted as appeared, and kept.txt is in
// both and gives no note.
TEST_F(FolderStoreTest, IdMapsAreFilesTheFolderIsComparedWith) {
  Put(root_ + "/kept.txt", "1");
  Put(root_ + "/new.txt", "1");
  const SEntry folder = Item(root_);
  SEntry kept = Item(root_ + "/kept.txt");
  kept.wsid = "W1";
  SEntry lost;
  lost.fsid = 99;
  lost.wsid = "W2";
  lost.fsname = "lost.txt";
  bool missing = true;
  ASSERT_EQ(store_->MapMovedItem(nullptr, root_.c_str(), folder, kept, false, missing), S_OK);
  ASSERT_EQ(store_->MapMovedItem(nullptr, root_.c_str(), folder, lost, false, missing), S_OK);
  ASSERT_EQ(store_->MapMovedItem(nullptr, root_.c_str(), folder, lost, false, missing), S_OK);  // once only
  EXPECT_FALSE(missing);
  EXPECT_EQ(FolderStore::ReadIdMap(root_),
            (std::vector<std::string>{std::to_string(kept.fsid) + "|W1|kept.txt", "99|W2|lost.txt"}));
  ASSERT_EQ(store_->ApplyIdMap(nullptr, root_.c_str(), folder, Tyvo::EntryList(), missing), S_OK);
  EXPECT_EQ(store_->Notes(), (std::vector<std::string>{"| FS |   vanished|lost.txt|", "| FS |   appeared|new.txt|"}));
  ASSERT_EQ(store_->MapMovedItem(nullptr, root_.c_str(), folder, lost, true, missing), S_OK);
  EXPECT_EQ(FolderStore::ReadIdMap(root_).size(), 1u);
}

TEST_F(FolderStoreTest, AScriptedFailureGivesItsResultAndTheEntrysRedStateAndText) {
  int32_t before = 0;
  // Starts with a text so that the check below proves the store clears it when nothing has failed
  // yet.
  AnsiStr none = "x";
  ASSERT_EQ(store_->GetLastRed(before, none), S_OK);
  EXPECT_EQ(before, 1);
  EXPECT_FALSE(none.IsValid());
  // Arms a single call: the next ListFolder fails and the one after it succeeds. State and text
  // outlast that success, as GetLastRed shows below.
  store_->FailNext("ListFolder", HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), Tyvo::RED_BLOCKING, "in use");
  SEntry folder;
  Tyvo::EntryList children;
  bool skip = false;
  EXPECT_EQ(store_->ListFolder(nullptr, root_.c_str(), folder, children, skip), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(store_->ListFolder(nullptr, root_.c_str(), folder, children, skip), S_OK);  // once
  int32_t red = 0;
  AnsiStr text;
  ASSERT_EQ(store_->GetLastRed(red, text), S_OK);
  EXPECT_EQ(red, 0x10000);
  EXPECT_STREQ(text, "in use");
  // The entry takes state and text from the store when the caller has no text of its own.
  SEntry e;
  int workable = 0, blocked = 0;
  e.AssignRed(store_, workable, blocked);
  EXPECT_EQ(e.red, 0x10000);
  EXPECT_STREQ(e.note, "in use");
  EXPECT_EQ(blocked, 1);
  // With a text of its own the entry gets state 1 and that text, although the store still holds
  // the blocking state.
  e.AssignRed("own text", store_, workable, blocked);
  EXPECT_EQ(e.red, 1);
  EXPECT_STREQ(e.note, "own text");
  // The call that failed by script is counted as well.
  EXPECT_EQ(store_->Count("ListFolder"), 2u);
}

TEST_F(FolderStoreTest, ContentIsInstalledUnlessTheLocalDocumentChangedMeanwhile) {
  Put(root_ + "/d.txt", "old");
  const SEntry folder = Item(root_);
  // The listed size and time are what InstallContent compares the file with, so Item() would not
  // do here.
  SEntry doc = Listed(root_, "d.txt");
  Put(Path("download"), "new content");
  AnsiStr text;
  bool skip = true, modified = true;
  ASSERT_EQ(store_->InstallContent(nullptr, text, Path("download").c_str(), folder, doc, skip, modified), S_OK);
  EXPECT_FALSE(modified);
  EXPECT_EQ(Read(root_ + "/d.txt"), "new content");
  // The entry takes on the installed file's size, 11 bytes, and so becomes the known state for the
  // next install. The local edit of 14 bytes then differs from it and must survive, with S_OK
  // returned and modified set.
  EXPECT_EQ(doc.fsblobsize, 11);
  Put(root_ + "/d.txt", "edited locally");
  Put(Path("download"), "newer");
  ASSERT_EQ(store_->InstallContent(nullptr, text, Path("download").c_str(), folder, doc, skip, modified), S_OK);
  EXPECT_TRUE(modified);
  EXPECT_EQ(Read(root_ + "/d.txt"), "edited locally");
}

TEST_F(FolderStoreTest, ContentFromAnotherPlaceOfTheRootIsCopiedIntoANewFile) {
  Put(root_ + "/source.txt", "the content");
  Put(root_ + "/target.txt", "old");
  const SEntry folder = Item(root_);
  SEntry target = Listed(root_, "target.txt");
  // Kept aside because the install writes the new file's id into the entry.
  const uint64_t old = target.fsid;
  AnsiStr text;
  bool skip = true, modified = true;
  ASSERT_EQ(store_->InstallContent(nullptr, text, (root_ + "/source.txt").c_str(), folder, target, skip, modified),
            S_OK);
  EXPECT_FALSE(modified);
  // The source lies in the root and must remain, so its content is copied rather than moved. The
  // target ends up as a different file, with a new id.
  EXPECT_EQ(Read(root_ + "/source.txt"), "the content");
  EXPECT_EQ(Read(root_ + "/target.txt"), "the content");
  EXPECT_NE(target.fsid, old);
  EXPECT_EQ(target.fsblobsize, 11);
}

}  // namespace
