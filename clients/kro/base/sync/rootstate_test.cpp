// Where a recorded sync root is now: found in place, lost after a move with the tracker off, on a
// drive that is gone, in the recycle bin; its display names and the offline state it stands for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "clients/kro/base/sync/sycontext.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace KroBase;
using QivGuiBase::Directory;

namespace {

// A drive whose directory does not exist, known to the platform before it reads its drive table.
const bool g_drive = [] {
  // An existing drive list is kept and the new drive is added after a comma. This runs during
  // static initialization, before main and thus before the first test.
  const char* drives = getenv("QIVPLAT_DRIVES");
  std::string value = drives != nullptr && drives[0] != 0 ? std::string(drives) + "," : std::string();
  value += "Q=/tmp/qiv-rootstate-no-such-drive";
  setenv("QIVPLAT_DRIVES", value.c_str(), 1);
  return true;
}();

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// The fixture is built anew for each test, so context_ starts without a root, an id or a lookup
// result.
class RootState : public QivTest::TempFiles {
 protected:
  // The host path as the client's path of drive C.
  static AnsiStr Windows(const std::string& host) {
    // A host path such as /tmp/x/Sales becomes C:\tmp\x\Sales.
    std::string path = "C:" + host;
    for (char& c : path)
      if (c == '/') c = '\\';
    return AnsiStr(path.c_str());
  }
  SyncDirContext context_{AnsiStr("https://docs.example.com/"), AnsiStr("rootstate"), QivGuiBase::Registry()};
};

TEST_F(RootState, ARootInPlaceIsServiceableUnderItsOwnName) {
  ASSERT_EQ(mkdir(Path("Sales").c_str(), 0700), 0);
  // RootId is still 0 here, so the lookup takes the branch that just asks whether the directory
  // exists.
  context_.RootFolder = Windows(Path("Sales"));
  ASSERT_TRUE(context_.IsServiceable());
  EXPECT_EQ(S(context_.EjectedRootFolder.GetName()), "");
  EXPECT_EQ(S(context_.RecycledFolder.GetName()), "");
  // Starts as true so that the check below proves the call has written false.
  bool recycled = true;
  AnsiStr name;
  EXPECT_TRUE(context_.IsServiceable(SyncDirContext(), &recycled, &name));
  EXPECT_FALSE(recycled);
  EXPECT_EQ(S(name), "Sales");
  EXPECT_EQ(S(context_.GetMenuDisplay()), "Sales");
  EXPECT_EQ(context_.GetRootFolderSyncOffline(), 0u);

  // With its index number recorded it is checked by identity.
  context_.RootId = Directory(context_.RootFolder).GetIndexNumber();
  // An id of 0 would send the lookup back to the plain existence check, and the rest of the test
  // would prove nothing.
  ASSERT_NE(context_.RootId, 0u);
  Directory where;
  uint64_t id = 0;
  context_.CheckRootFS(where, id);
  EXPECT_EQ(S(where.GetName()), S(context_.RootFolder));
  EXPECT_EQ(id, context_.RootId);
  EXPECT_EQ(S(context_.GetCheckedRootFolderName()), "Sales");
}

TEST_F(RootState, AMovedRootIsLostWithTheTrackerOff) {
  ASSERT_EQ(mkdir(Path("Sales").c_str(), 0700), 0);
  context_.RootFolder = Windows(Path("Sales"));
  // The id has to be read before the move, while the directory is still at its recorded path.
  context_.RootId = Directory(context_.RootFolder).GetIndexNumber();
  Shell("mv " + Path("Sales") + " " + Path("Moved"));
  // Any value but 0 turns tracking off, so the failed identity check is final.
  context_.Tracker = 1;
  EXPECT_FALSE(context_.IsServiceable());
  EXPECT_EQ(S(context_.CheckedRootFolder.GetName()), "");
  EXPECT_EQ(S(context_.RecycledFolder.GetName()), "");
  // All three result folders are empty now, which stands for "no root" whatever Offline holds.
  EXPECT_EQ(context_.GetRootFolderSyncOffline(), 12u);
  // Not found: only the primary context (or the other one) still shows its recorded name.
  EXPECT_FALSE(context_.IsServiceable(SyncDirContext(), nullptr, nullptr));
  // A primary context skips the comparison of identities, so the recorded name is shown although
  // the folder was not found.
  context_.Primary = 1;
  AnsiStr name;
  EXPECT_TRUE(context_.IsServiceable(SyncDirContext(), nullptr, &name));
  EXPECT_EQ(S(name), "Sales");
  Directory where;
  uint64_t id = 0;
  context_.CheckRootFS(where, id);
  // With nothing found, CheckRootFS hands back the recorded path instead of an empty directory.
  EXPECT_EQ(S(where.GetName()), S(context_.RootFolder));
}

TEST_F(RootState, AMovedRootIsFoundByItsIndexNumberWithTheTrackerOn) {
  ASSERT_EQ(mkdir(Path("Sales").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(Path("Archive").c_str(), 0700), 0);
  context_.RootFolder = Windows(Path("Sales"));
  context_.RootId = Directory(context_.RootFolder).GetIndexNumber();
  // The quotes keep the space in the new name from splitting it into two shell arguments.
  Shell("mv " + Path("Sales") + " '" + Path("Archive/Sales 2023") + "'");
  context_.Tracker = 0;
  ASSERT_TRUE(context_.IsServiceable());
  EXPECT_EQ(S(context_.CheckedRootFolder.GetName()), S(Windows(Path("Archive/Sales 2023"))));
  EXPECT_EQ(S(context_.RecycledFolder.GetName()), "");
  EXPECT_EQ(S(context_.EjectedRootFolder.GetName()), "");
  // The tail comes from the new place, and the mark is there because that place differs from
  // RootFolder.
  EXPECT_EQ(S(context_.GetCheckedRootFolderName()), ">>> Sales 2023");
  AnsiStr name;
  bool recycled = true;
  EXPECT_TRUE(context_.IsServiceable(SyncDirContext(), &recycled, &name));
  EXPECT_FALSE(recycled);
  EXPECT_EQ(S(name), ">>> Sales 2023");
  // A moved root that was found is not an offline case: the recorded Offline value, 0, passes
  // through.
  EXPECT_EQ(context_.GetRootFolderSyncOffline(), 0u);
  Directory where;
  uint64_t id = 0;
  context_.CheckRootFS(where, id);
  EXPECT_EQ(S(where.GetName()), S(Windows(Path("Archive/Sales 2023"))));
  EXPECT_EQ(id, context_.RootId);

  // The same move with the tracker off is not followed.
  context_.Tracker = 1;
  // The second lookup must also empty CheckedRootFolder, or the place found by the first one would
  // live on.
  EXPECT_FALSE(context_.IsServiceable());
  EXPECT_EQ(S(context_.CheckedRootFolder.GetName()), "");
}

// RecycleBin is not recorded here, so the trash has to be discovered from the id alone, with
// Tracker at its default.
TEST_F(RootState, ARootThrownIntoTheTrashIsRecycled) {
  ASSERT_EQ(mkdir(Path("Sales").c_str(), 0700), 0);
  context_.RootFolder = Windows(Path("Sales"));
  context_.RootId = Directory(context_.RootFolder).GetIndexNumber();
  Shell("gio trash " + Path("Sales"));
  const std::string trashed = std::string(getenv("HOME")) + "/.local/share/Trash/files/Sales";
  // Stops here if the trash command put the folder elsewhere; the later checks depend on this
  // path.
  ASSERT_TRUE(std::filesystem::is_directory(trashed)) << trashed;
  ASSERT_TRUE(context_.IsServiceable());
  EXPECT_EQ(S(context_.RecycledFolder.GetName()), S(Windows(trashed)));
  EXPECT_EQ(S(context_.CheckedRootFolder.GetName()), "");
  bool recycled = false;
  AnsiStr name;
  EXPECT_TRUE(context_.IsServiceable(SyncDirContext(), &recycled, &name));
  EXPECT_TRUE(recycled);
  // A recycled root is shown by its recorded name, without the ">>> " mark of a moved one.
  EXPECT_EQ(S(name), "Sales");
  EXPECT_EQ(context_.GetRootFolderSyncOffline(), 13u);
  std::error_code ignored;
  // The trash is under HOME and not under Path, so the test removes its folder itself; the error
  // code overload keeps a failed removal from throwing.
  std::filesystem::remove_all(trashed, ignored);
}

TEST_F(RootState, ARootOnAMissingDriveIsEjected) {
  context_.RootFolder = "Q:\\Roots\\Sales";
  // Any id but 0 will do: it takes the lookup through the identity branch, which finds nothing,
  // and on to the test for a missing drive.
  context_.RootId = 1234;
  ASSERT_TRUE(context_.IsServiceable());
  EXPECT_EQ(S(context_.EjectedRootFolder.GetName()), "Q:\\Roots\\Sales");
  EXPECT_EQ(context_.GetRootFolderSyncOffline(), 10u);
  AnsiStr name;
  EXPECT_TRUE(context_.IsServiceable(SyncDirContext(), nullptr, &name));
  EXPECT_EQ(S(name), S(context_.GetEjectedRootFolderName()));
  // Position 0 means that the name begins with "Sales ("; the drive is looked for separately, so
  // the exact wording between them is left open.
  EXPECT_EQ(S(name).rfind("Sales (", 0), 0u) << S(name);
  EXPECT_NE(S(name).find("Q:"), std::string::npos) << S(name);
}

TEST_F(RootState, ARootInTheRecycleBinIsRecycled) {
  ASSERT_EQ(mkdir(Path("Bin").c_str(), 0700), 0);
  // Sales is never created, so the check of RootFolder fails and the lookup goes on to RecycleBin.
  context_.RootFolder = Windows(Path("Sales"));
  context_.RecycleBin = Windows(Path("Bin"));
  ASSERT_TRUE(context_.IsServiceable());
  EXPECT_EQ(S(context_.CheckedRootFolder.GetName()), "");
  bool recycled = false;
  AnsiStr name;
  EXPECT_TRUE(context_.IsServiceable(SyncDirContext(), &recycled, &name));
  EXPECT_TRUE(recycled);
  EXPECT_EQ(S(name), "Sales");
  EXPECT_EQ(context_.GetRootFolderSyncOffline(), 13u);

  // By identity: the folder found in the bin moves into the recycled field.
  context_.RootId = Directory(context_.RecycleBin).GetIndexNumber();
  // Now the id decides: the lookup starts from RecycleBin, and the result must be the same as by
  // path.
  ASSERT_TRUE(context_.IsServiceable());
  EXPECT_EQ(S(context_.RecycledFolder.GetName()), S(context_.RecycleBin));
  EXPECT_EQ(S(context_.CheckedRootFolder.GetName()), "");
  EXPECT_EQ(context_.GetRootFolderSyncOffline(), 13u);
}

TEST_F(RootState, OfflineStatesOfAFoundRoot) {
  ASSERT_EQ(mkdir(Path("Sales").c_str(), 0700), 0);
  context_.RootFolder = Windows(Path("Sales"));
  // Without this lookup CheckedRootFolder would be empty and each case below would give 12.
  ASSERT_TRUE(context_.IsServiceable());
  // Access 0 and 1 leave the state alone, while 2 and above turn an online root into 21. The row
  // {5, 10, 5} shows that a state other than 0 wins over missing access.
  const struct {
    uint32_t offline;
    uint32_t access;
    uint32_t state;
  } cases[] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 21}, {0, 10, 21}, {5, 10, 5}, {1, 0, 1}};
  for (const auto& c : cases) {
    context_.Offline = c.offline;
    context_.SaveValueUserAccess("test", c.access);
    // Makes sure the access value has arrived before the state derived from it is judged.
    ASSERT_EQ(context_.GetUserAccess(), c.access);
    EXPECT_EQ(context_.GetRootFolderSyncOffline(), c.state) << c.offline << " " << c.access;
  }
}

}  // namespace
