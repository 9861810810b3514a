// Ownership of temporary files: registration stamps, conflicts between owners, the data-folder
// form, the sweep by calendar days, items held open, the deferred removals, links, and the roots
// outside which nothing is removed.
#include "clients/common/ownership/ownerkey.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clients/common/testing/frozenclock.h"
#include "clients/kro/base/KroBase.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/testing/fileholder.h"

namespace {

using CXCommon::FileOwnerKey;
using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::Registry;

// Drive C: is the host's root.
std::string Host(const AnsiStr& windowsPath) {
  std::string text = windowsPath.GetStr();
  // Only a leading "C:" is cut, so "C:\tmp\a.txt" becomes "/tmp/a.txt" on the host; the slashes
  // are turned around in the loop below.
  if (text.rfind("C:", 0) == 0) text.erase(0, 2);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

AnsiStr Join(const Directory& directory, const char* name) { return Directory(directory, AnsiStr(name)).GetName(); }

void MakeFile(const AnsiStr& path) {
  // An ofstream does not make missing folders, so the parents must exist before the file is
  // opened.
  std::filesystem::create_directories(std::filesystem::path(Host(path)).parent_path());
  std::ofstream(Host(path)) << "x";
}

// symlink_status looks at a link itself and does not follow it, so a link whose target is gone
// still counts as existing. The error_code form keeps a failed lookup from throwing.
bool Exists(const AnsiStr& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(Host(path), ignored));
}

struct Item {
  std::string stamp, path;
};

// A value's name is the registration stamp and its data the path. The items come in the order in
// which the registry lists them, so a test with several items searches for a stamp and does not
// rely on its position.
std::vector<Item> Items(const Registry& key) {
  std::vector<Item> items;
  for (unsigned i = 0; i < key.GetValueNameCount(); ++i) {
    const AnsiStr name = key.GetValueName(i);
    items.push_back({name.GetStr(), key.Read(AnsiStr(""), name, AnsiStr("")).GetStr()});
  }
  return items;
}

std::vector<std::string> PendingFiles(const char* list = "files") {
  QivGuiBase::Store<AnsiStr> values;
  Registry(AnsiStr(CXCommon::kPendingRemovesKey)).Read(AnsiStr(""), AnsiStr(list), values, nullptr);
  std::vector<std::string> texts;
  // The store counts its values from 1, unlike the value names in Items, which count from 0.
  for (unsigned i = 1; i <= values.GetCount(); ++i) texts.emplace_back(values.GetValue(i).GetStr());
  return texts;
}

// Every new FileOwnerKey sweeps the records of all owners, so each test starts and ends without
// owners and pending removals; leftovers of one test would otherwise be acted on in the next.
class Ownership : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing here too covers a run that ended before its TearDown. It comes first so that a
    // leftover DocDir setting is gone before data_ is worked out.
    Clear();
    scratch_ = Directory(Directory(QivGuiBase::DirectoryTemporary), AnsiStr("ownership-test"));
    ASSERT_TRUE(scratch_.Create(true, false));
    data_ = KroBase::GetNatDir(AnsiStr("Data"));
    ASSERT_TRUE(data_.Create(true, false));
  }
  void TearDown() override {
    Clear();
    std::error_code ignored;
    // remove_all removes a symbolic link and not what it points to, so links that a test left in
    // the scratch folder do not take their targets along.
    std::filesystem::remove_all(Host(scratch_.GetName()), ignored);
    std::filesystem::remove_all(Host(data_.GetName()), ignored);
  }
  static void Clear() {
    Registry(AnsiStr(CXCommon::kTempFilesKey)).RemoveKey();
    Registry(AnsiStr(CXCommon::kPendingRemovesKey)).RemoveKey();
    KroBase::ScopedKeyConfig().Delete(AnsiStr(""), AnsiStr("DocDir"));
  }
  AnsiStr Scratch(const char* name) const { return Join(scratch_, name); }
  Directory scratch_, data_;
};

TEST_F(Ownership, RegistrationsOfOneSecondGetConsecutiveStamps) {
  // With the clock standing still, all three registrations ask for the same second. The stamp is
  // the name of the registry value, so an equal one would overwrite the item before it; each
  // registration takes the next free second instead. From a local 06:00:00 the stamps end in :00,
  // :01 and :02.
  CXTest::FrozenClock clock(datetime{2026, 12, 18, 6, 0, 0});
  FileOwnerKey owner;
  const datetime now = CXTest::FrozenClock::LocalNow();
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    MakeFile(Scratch(name));
    ASSERT_EQ(FileOwnerKey::UpdateOwnership(true, owner, Scratch(name), false), S_OK) << name;
  }
  const std::vector<Item> items = Items(owner.GetKey());
  // Exactly three items, together with a match for each expected stamp below, leave no room for a
  // duplicate or a gap.
  ASSERT_EQ(items.size(), 3u);
  for (LONG i = 0; i < 3; ++i) {
    datetime expected = now;
    QivGuiBase::AddSeconds(expected, i);
    bool found = false;
    for (const Item& item : items)
      found |= item.stamp == QivGuiBase::DateTime2ISOStr(expected, nullptr, nullptr).GetStr();
    EXPECT_TRUE(found) << i;
  }
  // Two owners of one second differ by their address.
  FileOwnerKey second;
  EXPECT_STRNE(owner.GetKeyText().GetStr(), second.GetKeyText().GetStr());
  // rfind from position 0 tests a prefix: the key text begins with the owner's creation time.
  EXPECT_EQ(std::string(owner.GetKeyText().GetStr()).rfind(QivGuiBase::DateTime2ISOStr(now, nullptr, nullptr).GetStr(), 0), 0u);
}

// A path belongs to one owner at a time. The test covers an owner that loses its only item, and
// its key with it, and one that keeps its key because another item is left.
TEST_F(Ownership, AConflictMovesTheItemToTheLastOwner) {
  FileOwnerKey first, second, third;
  MakeFile(Scratch("shared.txt"));
  MakeFile(Scratch("other.txt"));
  ASSERT_EQ(FileOwnerKey::UpdateOwnership(true, first, Scratch("shared.txt"), false), S_OK);
  ASSERT_EQ(FileOwnerKey::UpdateOwnership(true, second, Scratch("shared.txt"), false), S_OK);
  EXPECT_FALSE(first.GetKey().IsKey());  // its only item moved: the owner is gone
  ASSERT_EQ(Items(second.GetKey()).size(), 1u);
  ASSERT_EQ(FileOwnerKey::UpdateOwnership(true, second, Scratch("other.txt"), false), S_OK);
  ASSERT_EQ(FileOwnerKey::UpdateOwnership(true, third, Scratch("shared.txt"), false), S_OK);
  const std::vector<Item> left = Items(second.GetKey());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, Scratch("other.txt").GetStr());
  EXPECT_EQ(Items(third.GetKey()).size(), 1u);
  // Unregistering takes only matching items; the last one takes the key along.
  EXPECT_EQ(FileOwnerKey::UpdateOwnership(false, second, Scratch("missing.txt"), false), S_OK);
  // A path that matches no item answers S_OK and leaves other.txt registered. Unlike registering,
  // unregistering does not need the path to exist.
  EXPECT_EQ(Items(second.GetKey()).size(), 1u);
  EXPECT_EQ(FileOwnerKey::UpdateOwnership(false, second, Scratch("other.txt"), false), S_OK);
  EXPECT_FALSE(second.GetKey().IsKey());
  // Nothing that does not exist is registered.
  EXPECT_EQ(FileOwnerKey::UpdateOwnership(true, second, Scratch("missing.txt"), false), E_FAIL);
  EXPECT_EQ(FileOwnerKey::UpdateOwnership(true, second, AnsiStr(""), false), E_FAIL);
  // The key went with other.txt above, and the two refused registrations must not bring it back.
  EXPECT_FALSE(second.GetKey().IsKey());
}

// Files one and two levels below the data folder's "abc" are both stored as "abc". A file directly
// in the root has no top folder to register and is refused, as is one in the scratch folder, which
// is in the temporary directory but in no data root.
TEST_F(Ownership, TheDataFolderFormRegistersTheTopFolder) {
  const Directory plugin(Directory(QivGuiBase::DirectoryTemporary), AnsiStr("quendrix.plugin"));
  struct Case {
    AnsiStr file;
    HRESULT result;
    std::string stored;
  } cases[] = {
      {Join(Directory(data_, AnsiStr("abc")), "x.png"), S_OK, Join(data_, "abc").GetStr()},
      {Join(Directory(Directory(data_, AnsiStr("abc")), AnsiStr("deep")), "y.png"), S_OK, Join(data_, "abc").GetStr()},
      {Join(data_, "direct.png"), E_FAIL, ""},
      {Join(Directory(plugin, AnsiStr("plg1")), "z.txt"), S_OK, Join(plugin, "plg1").GetStr()},
      {Scratch("elsewhere.txt"), E_FAIL, ""},
  };
  // Owners live on: a new one at a freed address in the same second would share the key text.
  std::vector<std::unique_ptr<FileOwnerKey>> owners;
  for (const Case& c : cases) {
    MakeFile(c.file);
    owners.push_back(std::make_unique<FileOwnerKey>());
    const FileOwnerKey& owner = *owners.back();
    EXPECT_EQ(FileOwnerKey::UpdateOwnership(true, owner, c.file, true), c.result) << c.file.GetStr();
    const std::vector<Item> items = Items(owner.GetKey());
    if (c.result == S_OK) {
      ASSERT_EQ(items.size(), 1u) << c.file.GetStr();
      EXPECT_EQ(items[0].path, c.stored);
    } else {
      EXPECT_FALSE(owner.GetKey().IsKey()) << c.file.GetStr();
    }
  }
  // TearDown removes only the scratch and data folders, so the plugin folder has to go here.
  std::error_code ignored;
  std::filesystem::remove_all(Host(plugin.GetName()), ignored);
}

// The limit is 21 calendar days, not 21 times 24 hours. At a local 00:30, the stamp of 23:59 on
// the 21st day back is 20 days and 31 minutes old and goes, while that of 00:00 on the 20th day
// back, one minute younger, stays.
TEST_F(Ownership, TheSweepCountsCalendarDays) {
  CXTest::FrozenClock clock(datetime{2026, 12, 18, 0, 30, 0});
  const datetime now = CXTest::FrozenClock::LocalNow();
  // The time in the owner's key text lies further back than the limit, yet two of its items stay:
  // the age is taken from each item's stamp.
  const Registry old(Registry(AnsiStr(CXCommon::kTempFilesKey)).Append(AnsiStr("2026-11-01T00:00:00,1,1")));
  auto stamp = [&](LONG days, int hour, int minute) {
    date d{now.year, now.month, now.day};
    // The days are taken off the date, so months are crossed correctly: 18 December less 20 days
    // is 28 November, less 21 days 27 November.
    QivGuiBase::SubDays(d, days);
    return QivGuiBase::DateTime2ISOStr(datetime{d.year, d.month, d.day, hour, minute, 0}, nullptr, nullptr);
  };
  struct Case {
    AnsiStr stamp;
    const char* file;
    bool stays;
  } cases[] = {
      {stamp(20, 0, 0), "d20-early.txt", true},  {stamp(20, 23, 59), "d20-late.txt", true},
      {stamp(21, 23, 59), "d21-late.txt", false}, {stamp(21, 0, 0), "d21-early.txt", false},
      {stamp(40, 12, 0), "d40.txt", false},
  };
  for (const Case& c : cases) {
    MakeFile(Scratch(c.file));
    ASSERT_TRUE(old.Write(AnsiStr(""), c.stamp, Scratch(c.file)));
  }
  // This name gives no date and so no age; the value stays while stamped items remain beside it.
  // Its file goes all the same, through the stamped entry for d40.txt.
  ASSERT_TRUE(old.Write(AnsiStr(""), AnsiStr("no stamp"), Scratch("d40.txt")));
  const Registry empty(Registry(AnsiStr(CXCommon::kTempFilesKey)).Append(AnsiStr("empty,2,2")));
  ASSERT_TRUE(empty.CreateKey());
  FileOwnerKey sweeper;
  for (const Case& c : cases) {
    EXPECT_EQ(old.IsValueName(c.stamp), c.stays) << c.file;
    EXPECT_EQ(Exists(Scratch(c.file)), c.stays) << c.file;
  }
  EXPECT_TRUE(old.IsValueName(AnsiStr("no stamp")));
  EXPECT_FALSE(empty.IsKey());
  // Once only unstamped values are left, they do not hold the owner back.
  for (const Case& c : cases) old.Delete(AnsiStr(""), c.stamp);
  FileOwnerKey later;
  EXPECT_FALSE(old.IsKey());
}

TEST_F(Ownership, AHeldItemIsWrittenBackAndRemovedLater) {
  const AnsiStr path = Scratch("held.docx");
  MakeFile(path);
  const Registry owner(Registry(AnsiStr(CXCommon::kTempFilesKey)).Append(AnsiStr("2000-01-01T00:00:00,1,1")));
  ASSERT_TRUE(owner.Write(AnsiStr(""), AnsiStr("2000-01-01T10:00:00"), path));
  {
    QivTest::FileHolder holder(QivGuiBase::WideStr(path).GetStr());
    // Without a hold that really works, the sweep below would simply remove the file, so this is
    // checked first.
    ASSERT_TRUE(holder.Held());
    // Constructing an owner runs the sweep; the object has no other use here.
    FileOwnerKey sweeper;
    EXPECT_TRUE(Exists(path));
    // The item comes back under its old stamp. Its age is not renewed, so the next sweep tries it
    // again.
    EXPECT_STREQ(owner.Read(AnsiStr(""), AnsiStr("2000-01-01T10:00:00"), AnsiStr("")).GetStr(), path.GetStr());
  }
  FileOwnerKey later;
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(owner.IsKey());
}

TEST_F(Ownership, AHeldFileIsDeferredUntilItCanGo) {
  const AnsiStr held = Scratch("held.txt");
  MakeFile(held);
  {
    QivTest::FileHolder holder(QivGuiBase::WideStr(held).GetStr());
    ASSERT_TRUE(holder.Held());
    CXCommon::RemoveFileOrDefer(File(held));
    EXPECT_TRUE(Exists(held));
    EXPECT_EQ(PendingFiles(), std::vector<std::string>{held.GetStr()});
    // Still held at the next deferral: it stays listed.
    CXCommon::UpdateRemoveLists(AnsiStr(""), true);
    EXPECT_EQ(PendingFiles(), std::vector<std::string>{held.GetStr()});
  }
  // A missing file is not recorded.
  CXCommon::RemoveFileOrDefer(File(Scratch("missing.txt")));
  EXPECT_EQ(PendingFiles().size(), 1u);
  // Released: the next deferral of anything removes it and drops it from the list.
  const Directory folder(Scratch("folder"));
  ASSERT_TRUE(folder.Create(true, false));
  CXCommon::UpdateRemoveLists(folder.GetName(), false);
  EXPECT_FALSE(Exists(held));
  EXPECT_TRUE(PendingFiles().empty());
  // The path handed in is only added after the pending ones are retried, so the folder is listed
  // although nothing holds it.
  EXPECT_EQ(PendingFiles("dirs"), std::vector<std::string>{folder.GetName().GetStr()});
  // And once nothing is pending, the key is gone.
  ASSERT_TRUE(folder.Remove(true, true));
  // The folder is already gone, so the retry drops its entry, and with both lists empty the key
  // goes too.
  CXCommon::UpdateRemoveLists(AnsiStr(""), true);
  EXPECT_FALSE(Registry(AnsiStr(CXCommon::kPendingRemovesKey)).IsKey());
}

// The link points to a real folder with a marker file in it. A removal that went through the link
// would take the marker, so its survival shows that only the link was removed.
TEST_F(Ownership, ALinkIsRemovedAsALink) {
  const std::string home = std::getenv("HOME");
  const std::filesystem::path marker = std::filesystem::path(home) / "ownership-link-marker";
  std::ofstream(marker) << "keep";
  const AnsiStr link = Scratch("home-link");
  std::filesystem::create_directory_symlink(home, Host(link));
  EXPECT_TRUE(FileOwnerKey::RemovePath(link));
  EXPECT_FALSE(Exists(link));
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_TRUE(std::filesystem::is_directory(home));
  std::filesystem::remove(marker);
}

TEST_F(Ownership, OnlyItemsBelowTheClientRootsAreRemoved) {
  ASSERT_TRUE(KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr("DocDir"), AnsiStr("<local>")));
  const Directory work = KroBase::GetNatDir(AnsiStr("Work"));
  const Directory owned(work, AnsiStr("owned"));
  MakeFile(Join(owned, "doc.txt"));
  const Directory outside(Directory(QivGuiBase::DirectoryDocuments), AnsiStr("not-the-clients"));
  MakeFile(Join(outside, "precious.txt"));
  // Through a link in the temporary directory, the outside folder is still outside.
  const AnsiStr viaLink = Join(Directory(Scratch("to-outside")), "precious.txt");
  // By its text, the path through this link lies below the temporary directory; only its real
  // location shows that it is outside the removal roots.
  std::filesystem::create_directory_symlink(Host(outside.GetName()), Host(Scratch("to-outside")));
  const Registry owner(Registry(AnsiStr(CXCommon::kTempFilesKey)).Append(AnsiStr("2000-01-01T00:00:00,1,1")));
  // The three stamps differ by a second because an equal value name would replace the record
  // before it. All are old enough for the sweep to take.
  ASSERT_TRUE(owner.Write(AnsiStr(""), AnsiStr("2000-01-01T10:00:00"), owned.GetName()));
  ASSERT_TRUE(owner.Write(AnsiStr(""), AnsiStr("2000-01-01T10:00:01"), outside.GetName()));
  ASSERT_TRUE(owner.Write(AnsiStr(""), AnsiStr("2000-01-01T10:00:02"), viaLink));
  FileOwnerKey sweeper;
  EXPECT_FALSE(Exists(owned.GetName()));
  EXPECT_TRUE(Exists(Join(outside, "precious.txt")));
  EXPECT_FALSE(owner.IsKey());  // unregistered all the same
  std::error_code ignored;
  std::filesystem::remove_all(Host(outside.GetName()), ignored);
  std::filesystem::remove_all(Host(work.GetName()), ignored);
}

}  // namespace

namespace {

TEST_F(Ownership, AFailedWriteOfTheListsKeepsWhatWasPending) {
  const AnsiStr held = Scratch("still-held.txt");
  MakeFile(held);
  // The hold must last through the whole test: a file that could be removed would leave the list
  // at the retry, and the last check would say nothing about the failed write.
  QivTest::FileHolder holder(QivGuiBase::WideStr(held).GetStr());
  ASSERT_TRUE(holder.Held());
  CXCommon::RemoveFileOrDefer(File(held));
  ASSERT_EQ(PendingFiles(), std::vector<std::string>{held.GetStr()});
  // A path that is no UTF-8 cannot be stored: the new list is not written, and the old one stays.
  CXCommon::UpdateRemoveLists(AnsiStr("C:\\bad\xff\xfe"), true);
  EXPECT_EQ(PendingFiles(), std::vector<std::string>{held.GetStr()});
}

}  // namespace
