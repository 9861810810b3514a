// A move-box folder's state directory on disk: "this.folder" read and written with its checks, the
// listed entries classified, and one item's or the whole folder's state removed.
#include "clients/office/mailbox/boxfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "clients/office/mailbox/boxcontext.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/strings/format.h"

using namespace OxAddIn;
using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// The comma expression calls PrivatePlaces while the globals are initialised, ahead of the tests,
// and then yields true.
const bool g_folderPlaces = (plattest::PrivatePlaces(), true);

// A std::string must not be built from a null pointer, so a null text is read as an empty one.
std::string FolderText(const AnsiStr& text) { return text.GetStr() != nullptr ? text.GetStr() : ""; }

// Gives each test a new directory and a record bound to it without Prepare, so there is no
// "this.folder" until a test has one written.
class MoveBoxFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_folderPlaces);
    // mkdtemp writes the unique name over the six X, so the pattern has to be a writable array.
    char pattern[] = "/tmp/qiv-boxfolder-XXXXXX";
    host_ = mkdtemp(pattern);
    dir_ = Directory(AnsiStr(host_.c_str()));
    ASSERT_TRUE(dir_.IsValid());
    record_.stateDirectory = dir_;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code form does not throw, and a directory that a test has already removed is no
    // error either.
    std::filesystem::remove_all(host_, ignored);
  }
  void Put(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the next step reads it.
    std::ofstream(host_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) {
    std::ifstream in(host_ + "/" + name, std::ios::binary);
    // The bytes come back unchanged, byte order mark and white space included; a missing file
    // gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Has(const std::string& name) { return std::filesystem::exists(host_ + "/" + name); }
  // Builds a listing entry without touching the disk, so a name can be classified that has no
  // file.
  QivGuiBase::DirectoryEntry::Data Entry(const std::string& name, bool directory = false) {
    QivGuiBase::DirectoryEntry::Data data;
    data.name = AnsiStr(name.c_str());
    data.isDirectory = directory;
    data.isFile = !directory;
    return data;
  }

  std::string host_;
  Directory dir_;
  BoxFolder record_;
};

TEST_F(MoveBoxFolder, ThisFolderIsReadWithItsChecks) {
  const struct {
    const char* json;
    bool valid;
    const char* error;
  } cases[] = {
      {"{\"entryId\":\"E1\",\"name\":\"Offers\"}", false, "missing storeId"},
      {"{\"entryId\":\"\",\"storeId\":\"S1\"}", false, "empty entryId"},
      {"{\"entryId\":7,\"storeId\":\"S1\"}", false, "entryId is VAL_INT, should be VAL_STR"},
      {"[1,2]", false, "json is VAL_VEC, should be VAL_DIC"},
      {"{\"entryId\":\"E1\",\"storeId\":\"S1\",\"name\":\"Offers\",\"wsid\":\"W1\",\"wsname\":\"\"}", true, ""},
  };
  for (const auto& c : cases) {
    // The mark is put in front because KeepState writes it too, so the reader has to accept it.
    Put("this.folder", std::string("\xEF\xBB\xBF") + c.json);
    BoxFolder record;
    record.stateDirectory = dir_;
    AnsiStr error;
    EXPECT_EQ(record.ReadState(error), c.valid) << c.json;
    // A search limited to position 0 tests for a prefix; the "json is" reason goes on with the
    // file in brackets, while the reasons for single keys end where the table does.
    EXPECT_EQ(FolderText(error).rfind(c.error, 0), 0u) << c.json << " gave " << FolderText(error);
    if (c.valid) {
      EXPECT_EQ(FolderText(record.entryId), "E1");
      EXPECT_EQ(FolderText(record.name), "Offers");
      // E1, S1 and W1 are enough for a connection; the empty workspace name does not prevent it.
      EXPECT_TRUE(record.IsConnected());
      EXPECT_EQ(FolderText(record.wsname), "") << "an empty value leaves the member empty";
    }
  }
  // A read failure names the file in brackets.
  std::filesystem::remove(host_ + "/this.folder");
  AnsiStr error;
  EXPECT_FALSE(record_.ReadState(error));
  EXPECT_NE(FolderText(error).find("\\this.folder]"), std::string::npos) << FolderText(error);
}

TEST_F(MoveBoxFolder, DictionariesAreWrittenWithTheByteOrderMarkAndAnEmptyOneNotAtAll) {
  AnsiStr error;
  // Success and a missing file together show that the empty dictionary was passed over and did not
  // fail.
  EXPECT_TRUE(record_.KeepState(error, KVMap(), AnsiStr("empty.save")));
  EXPECT_FALSE(Has("empty.save"));
  KVMap item;
  item.Set(AnsiStr("name"), Val("Offer 2024"));
  ASSERT_TRUE(record_.KeepState(error, item, AnsiStr("x.save"))) << FolderText(error);
  EXPECT_EQ(Get("x.save"), "\xEF\xBB\xBF{\"name\":\"Offer 2024\"}");
}

TEST_F(MoveBoxFolder, AConnectionIsConcludedOnceAndOnlyWhenItWasConnecting) {
  AnsiStr error;
  record_.state.Set(AnsiStr("entryId"), Val("E1"));
  // Only "entryId" is set, so the flag is missing, which counts as nothing to conclude.
  EXPECT_TRUE(record_.ConcludeConnection(error));
  EXPECT_FALSE(Has("this.folder")) << "nothing to conclude writes nothing";
  record_.state.Set(AnsiStr("connecting"), Val(true));
  ASSERT_TRUE(record_.ConcludeConnection(error));
  EXPECT_NE(Get("this.folder").find("\"connecting\":false"), std::string::npos) << Get("this.folder");
}

TEST_F(MoveBoxFolder, ListedEntriesAreClassifiedAndAMetaFileIsNeverRead) {
  // This text is no valid JSON, so the true result expected below is possible only if the file is
  // not parsed.
  Put("{a}.msg.meta", "damaged {");
  Put("{b}.msg.save", "\xEF\xBB\xBF{\"data\":\"{b}.msg\",\"name\":\"b\",\"entryId\":\"I2\"}");
  Put("{c}.msg.done", "not json");
  Put("notes.txt", "hello");
  // The ".done" case is the one with an error: its name is recognised, so done is true, but its
  // text does not parse. The entry "sub.save" is refused as a directory before its ending is
  // looked at.
  const struct {
    std::string name;
    bool directory;
    bool result;
    bool save;
    bool done;
    bool error;
  } cases[] = {
      {"{a}.msg.meta", false, true, false, false, false}, {"{b}.msg.save", false, true, true, false, false},
      {"{c}.msg.done", false, false, false, true, true},  {"notes.txt", false, false, false, false, false},
      {"{d}.msg.SAVE", false, false, false, false, false}, {"sub.save", true, false, false, false, false},
  };
  for (const auto& c : cases) {
    AnsiStr error;
    // Both start as true, so the cases that expect false show that the method resets them itself.
    bool save = true, done = true;
    KVMap item;
    EXPECT_EQ(record_.ReadEntryState(error, Entry(c.name, c.directory), save, done, item), c.result) << c.name;
    EXPECT_EQ(save, c.save) << c.name;
    EXPECT_EQ(done, c.done) << c.name;
    EXPECT_EQ(error.GetLen() != 0, c.error) << c.name << ": " << FolderText(error);
    if (c.save) {
      EXPECT_EQ(FolderText(item.Get(AnsiStr("entryId")).GetStr()), "I2");
    }
  }
  BoxFolder::Listing listing;
  // Counts the four files put above; "{d}.msg.SAVE" and "sub.save" exist only as entries in the
  // table.
  EXPECT_EQ(record_.GetContent(listing), 4u);
}

TEST_F(MoveBoxFolder, OneItemsFilesGoAndAMissingOneCountsAsGone) {
  Put("{a}.msg", "mail");
  Put("{a}.msg.done", "{}");
  KVMap item;
  item.Set(AnsiStr("data"), Val("{a}.msg"));
  AnsiStr error;
  ASSERT_TRUE(record_.DropServerState(error, AnsiStr("{a}.msg.done"), item)) << FolderText(error);
  EXPECT_FALSE(Has("{a}.msg"));
  EXPECT_FALSE(Has("{a}.msg.done"));
  // Both files are missing now, and each counts as removed, so a repeated purge succeeds.
  EXPECT_TRUE(record_.DropServerState(error, AnsiStr("{a}.msg.done"), item)) << "already gone";
  // The data name comes from a file the desktop client handed back: it names a file of this
  // directory only.
  Put("keep.txt", "x");
  item.Set(AnsiStr("data"), Val("..\\keep.txt"));
  EXPECT_FALSE(record_.DropServerState(error, AnsiStr("{a}.msg.done"), item));
  item.Set(AnsiStr("data"), Val(""));
  // The empty name already fails in ReadDicString, before a file is formed from it, hence the
  // reason "empty data".
  EXPECT_FALSE(record_.DropServerState(error, AnsiStr("{a}.msg.done"), item));
  EXPECT_EQ(FolderText(error), "empty data");
}

TEST_F(MoveBoxFolder, TheWholeStateGoesWithTheRecordsContent) {
  Put("this.folder", "{}");
  Put("{a}.msg", "mail");
  record_.entryId = AnsiStr("E1");
  record_.storeId = AnsiStr("S1");
  record_.wsid = AnsiStr("W1");
  // The directory still holds two files, so this also shows that the removal takes the content
  // along.
  ASSERT_TRUE(record_.DropServerState());
  EXPECT_FALSE(std::filesystem::exists(host_));
  EXPECT_FALSE(record_.IsConnected());
  // The record no longer knows its directory, which is why it is set again for the next step.
  EXPECT_FALSE(record_.stateDirectory.IsValid());
  // A missing directory gives false and still empties the record.
  record_.stateDirectory = dir_;
  record_.entryId = AnsiStr("E1");
  // dir_ is still a valid path, but the directory behind it is gone, so nothing is removed and the
  // answer is false.
  EXPECT_FALSE(record_.DropServerState());
  EXPECT_EQ(record_.entryId.GetLen(), 0u);
}

TEST_F(MoveBoxFolder, TheDescriptionNamesFolderWorkspaceAndDirectory) {
  record_.name = AnsiStr("Offers");
  record_.wsid = AnsiStr("QOZ.1.7");
  record_.wsname = AnsiStr("Sales");
  // mkdtemp chose the name, so the expected last component is taken from the path.
  const std::string tail = std::filesystem::path(host_).filename().string();
  EXPECT_EQ(FolderText(record_.Describe()), "{Offers}QOZ.1.7{Sales}" + tail);
}

TEST_F(MoveBoxFolder, ABoxPreparesEachFolderInAUniqueDirectoryWithItsThisFolder) {
  BoxContext box;
  // Set directly in place of Initialize; RootDirectory and Prepare need no more than this.
  box.dataDirectory = dir_;
  AnsiStr error;
  // 9 is a position neither call can give, so the values checked below must have been written by
  // Prepare.
  unsigned first = 9, second = 9;
  ASSERT_TRUE(box.Prepare(error, AnsiStr("E1"), AnsiStr("S1"), first, AnsiStr("Offers"))) << FolderText(error);
  ASSERT_TRUE(box.Prepare(error, AnsiStr("E2"), AnsiStr("S1"), second, AnsiStr("Bills"))) << FolderText(error);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 1u);
  ASSERT_EQ(box.folders.size(), 2u);
  EXPECT_NE(FolderText(box.folders[0].stateDirectory.GetName()), FolderText(box.folders[1].stateDirectory.GetName()));
  // The parent of the folder's directory is the box's "us" directory, which the first Prepare had
  // to create.
  EXPECT_EQ(FolderText(box.folders[1].stateDirectory.GetDirectory().GetName()), FolderText(box.RootDirectory().GetName()));
  BoxFolder read;
  // A new record reads the same directory, so the values below come from the file and not from the
  // box's memory.
  read.stateDirectory = box.folders[1].stateDirectory;
  ASSERT_TRUE(read.ReadState(error)) << FolderText(error);
  EXPECT_EQ(FolderText(read.entryId), "E2");
  EXPECT_EQ(FolderText(read.name), "Bills");
  // Prepare stores no workspace, so the folder has its identity but counts as unconnected until
  // Connect.
  EXPECT_FALSE(read.IsConnected());
  unsigned found = 9;
  // The first id does not match; the record is found by the server entry id alone.
  EXPECT_TRUE(box.LookupFolder(AnsiStr("other"), AnsiStr("E2"), AnsiStr("S1"), found));
  EXPECT_EQ(found, 1u);
  // Both entry ids match here, but the store differs, and that is enough for a miss.
  EXPECT_FALSE(box.LookupFolder(AnsiStr("E2"), AnsiStr("E2"), AnsiStr("S2"), found));
}

}  // namespace
