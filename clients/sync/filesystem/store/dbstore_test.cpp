// The entry store on real database files: fixtures of every stored version made by the sqlite3
// program, the schema it creates, its statements and the file's modes and companions.
#include "clients/sync/filesystem/store/dbstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/sync/sycontext.h"
#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/agent/apmring.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/testing/recordingclient.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

// The tests write the registry: in places of their own.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using Tyvo::EntryList;
using Tyvo::IDBStore;
using Tyvo::SEntry;

// The columns a store of each version has, in the order the versions added them.
constexpr const char* kColumns1501 =
    "fsid INTEGER, fscreatedat INTEGER, fschangedat INTEGER, fsname VARCHAR(4096), fstype INTEGER, "
    "fsflags INTEGER, fsblobsize INTEGER, fsblobhash VARCHAR(32), fsidtarget INTEGER, fsidparent INTEGER, "
    "wsid VARCHAR(32), wschangedat INTEGER, wsname VARCHAR(4096), wstype INTEGER, wsflags INTEGER, "
    "wsblobsize INTEGER, wsblobchangedat INTEGER, wscleanpoint INTEGER, red INTEGER, todo INTEGER, "
    "load INTEGER, move INTEGER, note VARCHAR(4096)";
constexpr const char* kColumns1601 = ", fsixtarget INTEGER, fsixparent INTEGER, fsidwsheir INTEGER, fsixwsheir INTEGER";
constexpr const char* kColumns1602 =
    ", lansecret VARCHAR(32), redseenat INTEGER, todoseenat INTEGER, moveseenat INTEGER";
constexpr const char* kColumns1603 = ", wsblobhash VARCHAR(32)";
constexpr const char* kColumns1801 = ", fsmeta1 BLOB, wsmeta1 TEXT";

constexpr const char* kCatalogue =
    "fsid,fscreatedat,fschangedat,fsname,fstype,fsflags,fsblobsize,fsblobhash,fsidtarget,fsidparent,wsid,"
    "wschangedat,wsname,wstype,wsflags,wsblobsize,wsblobchangedat,wscleanpoint,red,todo,load,move,note,"
    "fsixtarget,fsixparent,fsidwsheir,fsixwsheir,lansecret,redseenat,todoseenat,moveseenat,wsblobhash,fsmeta1,"
    "wsmeta1";

std::string ColumnsOf(int version) {
  std::string columns = kColumns1501;
  if (version >= 1601) columns += kColumns1601;
  if (version >= 1602) columns += kColumns1602;
  if (version >= 1603) columns += kColumns1603;
  if (version >= 1801) columns += kColumns1801;
  return columns;
}

class StoreTest : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_placesSet);
    QivTest::TempFiles::SetUp();
    folder_ = Path("data");
    file_ = folder_ + "/data.db";
    client_ = new TyvoTest::RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), nullptr, nullptr);
    Tyvo::ISyncEngine* engine = nullptr;
    ASSERT_EQ(Tyvo::CreateSyncEngine(&engine, client_, 0), S_OK);
    engine_ = static_cast<Tyvo::ISyncSystem*>(engine);
    ASSERT_EQ(engine_->CreateDbStore(&store_), S_OK);
  }
  void TearDown() override {
    if (store_ != nullptr) store_->Release();
    engine_->Release();
    client_->Release();
    QivTest::TempFiles::TearDown();
  }

  // Lines the store traced, without the engine's own.
  std::vector<std::string> DataLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : client_->InformationLines())
      if (line.rfind("|data|", 0) == 0) lines.push_back(line);
    return lines;
  }
  bool Traced(const std::string& line) const {
    for (const std::string& l : client_->InformationLines())
      if (l == line) return true;
    return false;
  }
  // The step note of the word, naming the data folder (in the form the store keeps it) and the file.
  bool Noted(const std::string& word) const {
    std::string head = "|data| " + word;
    head.resize(16, ' ');
    head += " |location|";
    const std::string tail = "|name|data.db|";
    for (const std::string& l : client_->InformationLines())
      if (l.rfind(head, 0) == 0 && l.size() > head.size() + tail.size() &&
          l.compare(l.size() - tail.size(), tail.size(), tail) == 0 && l.find("data|name") != std::string::npos)
        return true;
    return false;
  }
  bool TracedPart(const std::string& part) const {
    for (const std::string& l : client_->InformationLines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  void ReleaseStore() {
    store_->Release();
    store_ = nullptr;
  }

  std::string Cli(const std::string& sql) { return Shell("sqlite3 '" + file_ + "' \"" + sql + "\""); }
  // A store of the version with the table of that version and one root row and one child.
  void MakeFixture(int version) {
    mkdir(folder_.c_str(), 0755);
    Cli("CREATE TABLE QRNVersion (versnr INTEGER, versat VARCHAR(32)); INSERT INTO QRNVersion VALUES (" +
        std::to_string(version) + ", '2020-01-01T00:00:00');" + "CREATE TABLE QRNEntry (" + ColumnsOf(version) +
        ");" +
        "INSERT INTO QRNEntry (fsid, fscreatedat, fsname, fsidparent, wsid, wsname, fstype) VALUES "
        "(7, 70, 'Root', 0, 'W7', 'Root name', 200), (8, 80, 'a.txt', 7, 'W8', 'a.txt', 100);");
  }
  HRESULT Open(SEntry& root) {
    AnsiStr error;
    const HRESULT hr = store_->Open(nullptr, error, Directory(folder_.c_str()), root);
    error_ = error.GetStr();
    return hr;
  }
  HRESULT Create() {
    Tyvo::FSInformation fs;
    fs.FsAssign(3, "/home/u/Sync", 7, 70);
    Tyvo::WSInformation ws;
    ws.texts[4] = "W7";
    ws.texts[3] = "Root name";
    AnsiStr error;
    const HRESULT hr = store_->Create(nullptr, error, Directory(folder_.c_str()), fs, ws);
    error_ = error.GetStr();
    return hr;
  }
  static SEntry Row(uint64_t fsid, const char* wsid, uint64_t parent) {
    SEntry e;
    e.fsid = fsid;
    e.fscreatedat = fsid * 10;
    e.fsidparent = parent;
    e.wsid = wsid;
    e.fsname = (std::string("n") + std::to_string(fsid)).c_str();
    return e;
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  std::string folder_;
  std::string file_;
  std::string error_;
  TyvoTest::RecordingClient* client_ = nullptr;
  Tyvo::ISyncSystem* engine_ = nullptr;
  IDBStore* store_ = nullptr;
};

TEST_F(StoreTest, EveryOlderVersionIsUpgradedToTheCatalogueAndNewerOnesOfTheRangeAreUsedAsTheyAre) {
  struct Case {
    int version;
    int stored;  // afterwards
    const char* row;  // the columns that upgrades add carry their defaults, the others stay as they were
    std::vector<std::string> labels;
  } cases[] = {
      {1501, 1801, "a.txt|0|0|''|NULL", {"[1501]-->[1601]", "[1501]-->[1602]", "[1501]-->[1603]", "[1501]-->[1801]"}},
      {1601, 1801, "a.txt||0|''|NULL", {"[1601]-->[1602]", "[1601]-->[1603]", "[1601]-->[1801]"}},
      {1602, 1801, "a.txt|||''|NULL", {"[1602]-->[1603]", "[1602]-->[1801]"}},
      {1603, 1801, "a.txt|||NULL|NULL", {"[1603]-->[1801]"}},
      {1801, 1801, "a.txt|||NULL|NULL", {}},
      {1899, 1899, "a.txt|||NULL|NULL", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TearDown();
    SetUp();
    MakeFixture(c.version);
    SEntry root;
    ASSERT_EQ(Open(root), S_OK) << error_;
    EXPECT_EQ(root.fsid, 7u);
    EXPECT_EQ(root.fscreatedat, 70u);
    EXPECT_STREQ(root.wsid, "W7");
    EXPECT_STREQ(root.wsname, "Root name");
    EXPECT_EQ(Cli("SELECT group_concat(name) FROM pragma_table_info('QRNEntry')"), std::string(kCatalogue) + "\n");
    EXPECT_EQ(Cli("SELECT versnr FROM QRNVersion"), std::to_string(c.stored) + "\n");
    // The rows kept their values; the new columns carry their defaults.
    EXPECT_EQ(Cli("SELECT fsname, fsixtarget, redseenat, quote(wsblobhash), quote(fsmeta1) FROM QRNEntry WHERE fsid=8"),
              std::string(c.row) + "\n");
    EXPECT_EQ(Cli("PRAGMA journal_mode"), "wal\n");
    std::vector<std::string> labels;
    for (const std::string& line : DataLines()) {
      const size_t at = line.find("], [[");
      if (line.rfind("|data| operation", 0) == 0 && at != std::string::npos)
        labels.push_back(line.substr(at + 4, line.size() - at - 5));
    }
    EXPECT_EQ(labels, c.labels);
    if (c.version < 1801) {
      EXPECT_TRUE(Traced("|data| version = [" + std::to_string(c.version) + "] < [1801], upgrading"));
    } else {
      EXPECT_TRUE(Traced("|data| version = [" + std::to_string(c.version) + "], compatible"));
    }
  }
}

TEST_F(StoreTest, ANewerSchemaIsRefusedAndTheFileKeepsItsBytes) {
  MakeFixture(1900);
  const std::string before = Read(file_);
  SEntry root;
  EXPECT_EQ(Open(root), static_cast<HRESULT>(0x80020001));
  EXPECT_EQ(error_, "Database schema version 1900 is not supported by engine version 23.0.3.4");
  EXPECT_TRUE(Traced("|data| version = [1900], maximum allowed = [1899]"));
  EXPECT_EQ(root.fsid, 0u);
  // Nothing works on the refused file afterwards either, opened on demand or not.
  EXPECT_EQ(store_->Insert(Row(9, "W9", 7)), static_cast<HRESULT>(0x80020001));
  ReleaseStore();
  EXPECT_EQ(Read(file_), before);
  EXPECT_EQ(SizeOf(file_ + "-wal"), -1);
  EXPECT_EQ(Cli("PRAGMA journal_mode"), "delete\n");
}

TEST_F(StoreTest, AnUpgradeTakesAColumnThatIsThereButStopsAtAnyOtherFailure) {
  // A column of the upgrade already there: the rest goes on and the version is stored.
  MakeFixture(1501);
  Cli("ALTER TABLE QRNEntry ADD fsixparent INTEGER DEFAULT 0");
  SEntry root;
  ASSERT_EQ(Open(root), S_OK) << error_;
  EXPECT_EQ(Cli("SELECT group_concat(name) FROM pragma_table_info('QRNEntry')"),
            "fsid,fscreatedat,fschangedat,fsname,fstype,fsflags,fsblobsize,fsblobhash,fsidtarget,fsidparent,wsid,"
            "wschangedat,wsname,wstype,wsflags,wsblobsize,wsblobchangedat,wscleanpoint,red,todo,load,move,note,"
            "fsixparent,fsixtarget,fsidwsheir,fsixwsheir,lansecret,redseenat,todoseenat,moveseenat,wsblobhash,"
            "fsmeta1,wsmeta1\n");
  EXPECT_EQ(Cli("SELECT versnr FROM QRNVersion"), "1801\n");

  // No table to alter: nothing changes, the version stays and Open fails with the library's text.
  TearDown();
  SetUp();
  mkdir(folder_.c_str(), 0755);
  Cli("CREATE TABLE QRNVersion (versnr INTEGER, versat VARCHAR(32)); INSERT INTO QRNVersion VALUES (1501, 'x');");
  EXPECT_EQ(Open(root), E_FAIL);
  EXPECT_EQ(error_, "no such table: QRNEntry");
  EXPECT_EQ(Cli("SELECT versnr FROM QRNVersion"), "1501\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM sqlite_master WHERE type='table'"), "1\n");
}

TEST_F(StoreTest, AMissingOrEmptyFileIsNoStoreAndCreateBuildsOneOnceAlone) {
  SEntry root;
  EXPECT_EQ(Open(root), S_FALSE);
  EXPECT_TRUE(Noted("no file"));
  mkdir(folder_.c_str(), 0755);
  Put(file_, "");
  EXPECT_EQ(Open(root), S_FALSE);
  EXPECT_TRUE(Noted("empty"));
  unlink(file_.c_str());

  ASSERT_EQ(Create(), S_OK) << error_;
  EXPECT_EQ(Cli("SELECT versnr FROM QRNVersion"), "1801\n");
  EXPECT_EQ(Cli("SELECT fsid, fscreatedat, fsname, fsidparent, wsid, wsname, fstype, wstype FROM QRNEntry"),
            "7|70|Sync|0|W7|Root name|200|200\n");
  EXPECT_EQ(Cli("SELECT sql FROM sqlite_master WHERE name='QRNVersion'"),
            "CREATE TABLE QRNVersion (\n versnr INTEGER,\n versat VARCHAR(32))\n");
  EXPECT_EQ(Cli("SELECT group_concat(name || ':' || sql, ';') FROM sqlite_master WHERE type='index'"),
            "QRNEntry_Index1:CREATE INDEX QRNEntry_Index1 ON QRNEntry(fsid);"
            "QRNEntry_Index2:CREATE INDEX QRNEntry_Index2 ON QRNEntry(wsid);"
            "QRNEntry_Index3:CREATE INDEX QRNEntry_Index3 ON QRNEntry(red);"
            "QRNEntry_Index4:CREATE INDEX QRNEntry_Index4 ON QRNEntry(todo);"
            "QRNEntry_Index5:CREATE INDEX QRNEntry_Index5 ON QRNEntry(load);"
            "QRNEntry_Index6:CREATE INDEX QRNEntry_Index6 ON QRNEntry(move);"
            "QRNEntry_Index7:CREATE INDEX QRNEntry_Index7 ON QRNEntry(fsidparent)\n");
  const std::string schema = Cli("SELECT sql FROM sqlite_master WHERE name='QRNEntry'");
  EXPECT_EQ(schema.substr(0, 47), "CREATE TABLE QRNEntry (\n fsid INTEGER,\n fscreat");
  EXPECT_NE(schema.find("\n wsblobhash VARCHAR(32),\n fsmeta1 BLOB,\n wsmeta1 TEXT)"), std::string::npos);
  EXPECT_EQ(Cli("PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(Create(), E_UNEXPECTED);

  // The file carries the local-network secret: it, its log and its folder are the user's alone.
  SEntry secret = Row(9, "W9", 7);
  secret.lansecret = "s3cret";
  ASSERT_EQ(store_->Insert(secret), S_OK);
  EXPECT_EQ(ModeOf(folder_), 0700u);
  EXPECT_EQ(ModeOf(file_), 0600u);
  EXPECT_EQ(ModeOf(file_ + "-wal"), 0600u);
  EXPECT_EQ(ModeOf(file_ + "-shm"), 0600u);

  // A second store on the file finds it there.
  ReleaseStore();
  ASSERT_EQ(engine_->CreateDbStore(&store_), S_OK);
  EXPECT_EQ(Create(), E_UNEXPECTED);
  EXPECT_EQ(Cli("SELECT count(*) FROM QRNEntry"), "2\n");
}

TEST_F(StoreTest, EveryStepIsAnEventOfTheDataKindInTheCallersTransaction) {
  Monitoring::MonTransaction::Init();
  Tyvo::SEntry::InitMonitoring();
  const uint32_t module = Tyvo::SEntry::GetMonitoringModule();
  ASSERT_NE(module, 0u);
  const uint32_t app = APMRegisterApplication("Native Client", "https://dms.example/", "Native Client", "CX", 0);
  {
    Monitoring::MonTransaction tx(app, KroBase::WsContext("https://dms.example/", "jdoe"), nullptr);
    SEntry root;
    AnsiStr error;
    ASSERT_EQ(store_->Open(&tx, error, Directory(folder_.c_str()), root), S_FALSE);
  }
  std::vector<std::string> records;
  Monitoring::ApmAgent::Instance().WithApplication(
      app, [&](Monitoring::ApmApplicationRecord& r) { records = Monitoring::ApmRingRecords(*r.ringHeader, r.ringData); });
  // The folder as the store names it, from its trace.
  std::string location;
  for (const std::string& line : DataLines()) {
    const size_t at = line.find("|location|");
    if (at != std::string::npos) location = line.substr(at + 10, line.find("|name|") - at - 10);
  }
  ASSERT_FALSE(location.empty());
  std::string escaped;
  for (char c : location) {
    if (c == '\\' || c == '/' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  const std::string head = std::to_string(module) + ",1003,0,0,\"";
  std::vector<std::string> events;
  for (const std::string& record : records) {
    const size_t at = record.find(head);
    if (at != std::string::npos) events.push_back(record.substr(at + head.size()));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"ROOT (" + escaped + ")\"", "no file (" + escaped + ")\""}));
}

TEST_F(StoreTest, RemoveLeavesNeitherTheFileNorItsLog) {
  ASSERT_EQ(Create(), S_OK) << error_;
  ASSERT_EQ(store_->Insert(Row(9, "W9", 7)), S_OK);
  ASSERT_GE(SizeOf(file_ + "-wal"), 0);
  AnsiStr error;
  EXPECT_EQ(store_->Remove(nullptr, error), S_OK);
  EXPECT_EQ(SizeOf(file_), -1);
  EXPECT_EQ(SizeOf(file_ + "-wal"), -1);
  EXPECT_EQ(SizeOf(file_ + "-shm"), -1);
  EXPECT_TRUE(Noted("gone"));
  EXPECT_EQ(store_->Remove(nullptr, error), S_FALSE);
}

TEST_F(StoreTest, TwoRootRowsAreTracedAndNoneIsTaken) {
  MakeFixture(1801);
  Cli("INSERT INTO QRNEntry (fsid, fsname, fsidparent, wsid) VALUES (5, 'Other', 0, 'W5')");
  SEntry root;
  root.fsid = 99;
  ASSERT_EQ(Open(root), S_OK) << error_;
  EXPECT_EQ(root.fsid, 0u);
  EXPECT_FALSE(root.wsid.IsValid());
  unsigned traced = 0;
  for (const std::string& line : DataLines())
    if (line.rfind("|data| root =    ", 0) == 0) ++traced;
  EXPECT_EQ(traced, 2u);
}

TEST_F(StoreTest, DeleteAndUpdateTakeOnlyTheFourKeySets) {
  ASSERT_EQ(Create(), S_OK) << error_;
  struct Case {
    uint64_t keys;
    HRESULT result;
    const char* left;  // fsids left after deleting the row of fsid 9 (W9, parent 7)
  } cases[] = {
      {0x100, S_OK, "7"},
      {0x300, S_OK, "7"},
      {0x40000, S_OK, "7"},
      {0x60000, S_OK, "7"},
      {0x100 | 0x40000, E_UNEXPECTED, "7,9"},  // {fsid, wsid}
      {0, E_UNEXPECTED, "7,9"},
      {0x200, E_UNEXPECTED, "7,9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ASSERT_EQ(store_->Insert(Row(9, "W9", 7)), S_OK);
    EXPECT_EQ(store_->Delete(c.keys, Row(9, "W9", 7)), c.result);
    EXPECT_EQ(Cli("SELECT group_concat(fsid) FROM (SELECT fsid FROM QRNEntry ORDER BY fsid)"), std::string(c.left) + "\n");
    Cli("DELETE FROM QRNEntry WHERE fsid=9");
  }
  SEntry changed = Row(7, "W7", 0);
  changed.fsname = "Renamed";
  changed.note = "n";
  EXPECT_EQ(store_->Update(0x40000, changed, SEntry::FLDNUM2SET(4) | SEntry::FLDNUM2SET(23)), S_OK);
  EXPECT_EQ(Cli("SELECT fsname, note FROM QRNEntry WHERE fsid=7"), "Renamed|n\n");
  EXPECT_EQ(store_->Update(0x400, changed, SEntry::FLDNUM2SET(4)), E_UNEXPECTED);
  Tyvo::IdUpdate update;
  update.oldIndex = 7;
  update.oldCreatedAt = 70;
  update.newIndex = 17;
  update.newCreatedAt = 170;
  EXPECT_EQ(store_->UpdateFsIds(&update, 1), S_OK);
  EXPECT_EQ(Cli("SELECT fsid, fscreatedat FROM QRNEntry"), "17|170\n");
}

TEST_F(StoreTest, BitsAreAddedByIdAndByWorkspaceIdOnlyWhereTheRowsAre) {
  ASSERT_EQ(Create(), S_OK) << error_;
  ASSERT_EQ(store_->Insert(Row(9, "W9", 7)), S_OK);
  ASSERT_EQ(store_->Insert(Row(0, "W9", 7)), S_OK);  // the same object without a local side
  ASSERT_EQ(store_->Insert(Row(0, "W9", 8)), S_OK);  // and at another parent
  Tyvo::WsSyncId ws;
  ws.wsid = "W9";
  ws.parentIndex = 7;
  EXPECT_EQ(store_->AddTodoBits(nullptr, &ws, 1, 0x20), S_OK);
  EXPECT_EQ(Cli("SELECT group_concat(todo) FROM (SELECT todo FROM QRNEntry WHERE wsid='W9' ORDER BY fsid DESC, "
                "fsidparent)"),
            "32,0,0\n");
  EXPECT_EQ(store_->AddMoveBits(nullptr, &ws, 1, 0x10000), S_OK);
  EXPECT_EQ(Cli("SELECT group_concat(move) FROM (SELECT move FROM QRNEntry WHERE wsid='W9' ORDER BY fsid DESC, "
                "fsidparent)"),
            "65536,65536,0\n");
  const Tyvo::FsSyncId ids[] = {{9, 90}, {7, 71}};
  EXPECT_EQ(store_->AddTodoBits(ids, nullptr, 2, 0x2), S_OK);
  EXPECT_EQ(Cli("SELECT todo FROM QRNEntry WHERE fsid=9"), "34\n");
  EXPECT_EQ(Cli("SELECT todo FROM QRNEntry WHERE fsid=7"), "0\n");
}

TEST_F(StoreTest, KnownWorkspaceIdsLeaveOutVirtualAndScratchIdsButCountTheirTimes) {
  ASSERT_EQ(Create(), S_OK) << error_;
  struct Row2 {
    uint64_t fsid;
    const char* wsid;
    int64_t changed;
  } rows[] = {{9, "W9", 5}, {10, "$virtual", 50}, {11, "X123", 40}, {12, "W12", -1}, {13, "", 60}};
  for (const Row2& r : rows) {
    SEntry e = Row(r.fsid, r.wsid, 7);
    e.wschangedat = r.changed;
    ASSERT_EQ(store_->Insert(e), S_OK);
  }
  Tyvo::TextList wsids;
  uint64_t latest = 0;
  ASSERT_EQ(store_->GetKnownWsids(wsids, latest), S_OK);
  std::vector<std::string> got;
  for (const AnsiStr& w : wsids) got.push_back(w.GetStr());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"W12", "W7", "W9"}));
  // Compared unsigned: -1 is the largest; the empty id is no id at all.
  EXPECT_EQ(latest, UINT64_MAX);
  EXPECT_GE(wsids.GetCapacity(), 10000u);
}

TEST_F(StoreTest, SelectionsTakeTheBlueOrTheRedRows) {
  ASSERT_EQ(Create(), S_OK) << error_;
  struct Row3 {
    uint64_t fsid;
    int32_t red;
    int64_t redseenat;
    uint32_t todo, load, move;
    uint64_t target;
  } rows[] = {
      {10, 0, 1, 0x20, 0x80000000u, 1, 5},         // blue to-do, upload, move to a target
      {11, 1, 1, 0x20, 0x40000000u, 0x4000000, 0},  // retrying: red to-do, download, source
      {12, 0x10000, 1, 0x20, 0, 65537, 0},          // blocked
      {13, 0x10000, 0, 0, 0, 0x4000000, 0},         // blocking, not yet seen
  };
  for (const Row3& r : rows) {
    SEntry e = Row(r.fsid, "W", 7);
    e.red = r.red;
    e.redseenat = r.redseenat;
    e.todo = r.todo;
    e.load = r.load;
    e.move = r.move;
    e.fsidtarget = r.target;
    ASSERT_EQ(store_->Insert(e), S_OK);
  }
  auto ids = [](EntryList& list) {
    std::string s;
    for (const SEntry& e : list) s += std::to_string(e.fsid) + ",";
    list.Clear();
    return s;
  };
  EntryList out;
  struct Case {
    const char* name;
    HRESULT (IDBStore::*select)(uint32_t, bool, EntryList&);
    bool blue;
    const char* fsids;
  } cases[] = {
      {"todo blue", &IDBStore::SelectTodo, true, "10,"},
      {"todo red", &IDBStore::SelectTodo, false, "11,"},
      {"uploads", &IDBStore::SelectUploads, true, "10,"},
      {"downloads red", &IDBStore::SelectDownloads, false, "11,"},
      {"to target", &IDBStore::SelectMovesToTarget, true, "10,"},
      {"without target red", &IDBStore::SelectMovesWithoutTarget, false, ""},
      {"sources red", &IDBStore::SelectMoveSources, false, "11,13,"},
      {"without fsid", &IDBStore::SelectWithoutFsid, true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((store_->*c.select)(100, c.blue, out), S_OK) << c.name;
    EXPECT_EQ(ids(out), c.fsids) << c.name;
  }
  EXPECT_EQ(store_->SelectBlocked(100, out), S_OK);
  EXPECT_EQ(ids(out), "12,");
  EXPECT_EQ(store_->SelectPending(2, out), S_OK);
  EXPECT_EQ(out.GetCount(), 2u);
  out.Clear();
  uint32_t count = 99;
  EXPECT_EQ(store_->CountTodo(count), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(store_->CountLoad(count), S_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(store_->CountMove(count), S_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(store_->CountBlocked(count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(store_->SelectAll(out), S_OK);
  EXPECT_EQ(out.GetCount(), 5u);
  ReleaseStore();
  EXPECT_TRUE(TracedPart(
      "[SELECT * FROM QRNEntry WHERE (move=1 OR move=65536 OR move=65537 OR move=67174400 OR move=67108865 OR "
      "move=67174401) AND fsidtarget!=0 AND (red=0) LIMIT ?]"));
  EXPECT_TRUE(TracedPart("[SELECT * FROM QRNEntry WHERE load=-2147483648 AND (red=0) LIMIT ?]"));
  EXPECT_TRUE(TracedPart("[SELECT * FROM QRNEntry WHERE load=1073741824 AND (red=1 OR redseenat=0) LIMIT ?]"));
  EXPECT_TRUE(TracedPart("[SELECT * FROM QRNEntry WHERE red=65536 AND redseenat!=0 LIMIT ?]"));
}

TEST_F(StoreTest, SelectionByFieldRunsInPowerOfTwoChunks) {
  ASSERT_EQ(Create(), S_OK) << error_;
  ASSERT_EQ(store_->BeginTransaction(), S_OK);
  std::vector<uint64_t> values;
  for (uint64_t i = 100; i < 800; ++i) {
    ASSERT_EQ(store_->Insert(Row(i, "W", 7)), S_OK);
    values.push_back(i);
  }
  ASSERT_EQ(store_->EndTransaction(S_OK, 700), S_OK);
  EntryList out;
  ASSERT_EQ(store_->SelectByField(values.data(), nullptr, 700, 1, out), S_OK);
  EXPECT_EQ(out.GetCount(), 700u);
  out.Clear();
  const AnsiStr one[] = {"W7"};
  ASSERT_EQ(store_->SelectByField(nullptr, one, 1, 11, out), S_OK);
  ASSERT_EQ(out.GetCount(), 1u);
  EXPECT_EQ(out[0].fsid, 7u);
  ReleaseStore();
  std::vector<unsigned> chunks;
  bool single = false;
  for (const std::string& line : DataLines()) {
    if (line.find("[SELECT * FROM QRNEntry WHERE wsid=?]") != std::string::npos) single = true;
    const size_t at = line.find("WHERE fsid IN (");
    if (at == std::string::npos) continue;
    unsigned marks = 0;
    for (size_t i = at; i < line.size(); ++i) marks += line[i] == '?';
    chunks.push_back(marks);
  }
  std::sort(chunks.rbegin(), chunks.rend());
  EXPECT_EQ(chunks, (std::vector<unsigned>{512, 128, 32, 16, 8, 4}));
  EXPECT_TRUE(single);
  EXPECT_TRUE(TracedPart("[COMMIT]"));
}

TEST_F(StoreTest, RowsInsertedTogetherAreTheRowsInsertedOneByOne) {
  ASSERT_EQ(Create(), S_OK) << error_;
  // 37 rows: statements of 16, 16, 4 and 1 rows, each value in every position of its statement.
  auto make = [](uint64_t base, unsigned i) {
    SEntry e = Row(base + i, i % 3 == 0 ? "" : "W", 7);
    e.fsname = AnsiStr(("name " + std::to_string(i)).c_str());
    e.fschangedat = -static_cast<int64_t>(i);
    e.fsblobsize = static_cast<int64_t>(i) * 1000;
    e.fsblobhash = i % 2 == 0 ? AnsiStr("") : AnsiStr("hash");
    e.todo = i;
    e.red = static_cast<int32_t>(i % 5);
    e.note = i % 4 == 0 ? AnsiStr("a note's text") : AnsiStr();
    const unsigned char meta[] = {0, 1, static_cast<unsigned char>(i)};
    if (i % 2 == 1) e.fsmeta1.Create(meta, sizeof meta);
    e.wsmeta1 = AnsiStr("{}");
    return e;
  };
  constexpr unsigned kRows = 37;
  ASSERT_EQ(store_->BeginTransaction(), S_OK);
  for (unsigned i = 0; i < kRows; ++i) ASSERT_EQ(store_->Insert(make(100, i)), S_OK);
  EntryList together;
  for (unsigned i = 0; i < kRows; ++i) ASSERT_NE(together.Add(make(1000, i)), false);
  ASSERT_EQ(store_->InsertRows(together.begin(), together.GetCount()), S_OK);
  ASSERT_EQ(store_->EndTransaction(S_OK, 2 * kRows), S_OK);
  std::string columns;
  std::string catalogue = kCatalogue;
  for (size_t at = 0; at <= catalogue.size();) {
    const size_t end = std::min(catalogue.find(',', at), catalogue.size());
    const std::string name = catalogue.substr(at, end - at);
    // The file indexes and their times differ by design: every other column must not.
    if (name != "fsid" && name != "fscreatedat") columns += (columns.empty() ? "quote(" : ", quote(") + name + ")";
    at = end + 1;
  }
  const std::string one = Cli("SELECT fsid - 100, fscreatedat - 1000, " + columns +
                              " FROM QRNEntry WHERE fsid BETWEEN 100 AND 199 ORDER BY rowid");
  const std::string many = Cli("SELECT fsid - 1000, fscreatedat - 10000, " + columns +
                               " FROM QRNEntry WHERE fsid >= 1000 ORDER BY rowid");
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), static_cast<long>(kRows));
  EXPECT_EQ(many, one);
  EXPECT_NE(one.find("X'000103'"), std::string::npos);
  EXPECT_EQ(store_->InsertRows(nullptr, 0), S_OK);
  EXPECT_EQ(store_->InsertRows(nullptr, 1), E_POINTER);
}

TEST_F(StoreTest, TreeRowsCarryOnlyWhatTheStateTreeKeeps) {
  ASSERT_EQ(Create(), S_OK) << error_;
  ASSERT_EQ(store_->BeginTransaction(), S_OK);
  std::vector<uint64_t> wanted;
  for (uint64_t i = 100; i < 700; ++i) {
    SEntry e = Row(i, "W", 7);
    e.red = static_cast<int32_t>(i % 3);
    e.todo = static_cast<uint32_t>(i);
    e.load = 0x40000000u;
    e.move = 1;
    e.fstype = Tyvo::TYPE_FOLDER;
    e.note = "why";
    e.wsname = "server name";
    e.fsblobsize = 5;
    ASSERT_EQ(store_->Insert(e), S_OK);
    // Every other row, and one index the store does not hold.
    if (i % 2 == 0) wanted.push_back(i);
  }
  wanted.push_back(5000);
  ASSERT_EQ(store_->EndTransaction(S_OK, 600), S_OK);
  EntryList out;
  ASSERT_EQ(store_->SelectTreeRows(wanted.data(), static_cast<unsigned>(wanted.size()), out), S_OK);
  ASSERT_EQ(out.GetCount(), 300u);
  std::vector<uint64_t> seen;
  for (const SEntry& e : out) {
    seen.push_back(e.fsid);
    EXPECT_EQ(e.fsidparent, 7u);
    EXPECT_EQ(e.red, static_cast<int32_t>(e.fsid % 3));
    EXPECT_EQ(e.todo, static_cast<uint32_t>(e.fsid));
    EXPECT_EQ(e.load, 0x40000000u);
    EXPECT_EQ(e.move, 1u);
    EXPECT_EQ(e.fstype, static_cast<uint32_t>(Tyvo::TYPE_FOLDER));
    EXPECT_STREQ(e.wsid.GetStr(), "W");
    EXPECT_STREQ(e.note.GetStr(), "why");
    // What the tree does not keep is not read.
    EXPECT_EQ(e.fscreatedat, 0u);
    EXPECT_FALSE(e.fsname.IsValid());
    EXPECT_FALSE(e.wsname.IsValid());
    EXPECT_EQ(e.fsblobsize, 0);
  }
  std::sort(seen.begin(), seen.end());
  wanted.pop_back();
  EXPECT_EQ(seen, wanted);
}

TEST_F(StoreTest, AnInsertWaitsForAnotherProgramsExclusiveTransaction) {
  ASSERT_EQ(Create(), S_OK) << error_;
  const std::string mark = Path("locked");
  // The program holds the lock until it reads its commit; it leaves the mark once it holds it.
  FILE* cli = popen(("sqlite3 '" + file_ + "' >/dev/null").c_str(), "w");
  ASSERT_NE(cli, nullptr);
  fprintf(cli, "BEGIN EXCLUSIVE;\n.output '%s'\nSELECT 'locked';\n.output stdout\n", mark.c_str());
  fflush(cli);
  // A guard against a program that never gets there, not a measure of the store.
  for (int i = 0; i < 6000 && Read(mark) != "locked\n"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Read(mark), "locked\n");

  std::atomic<bool> released{false};
  std::atomic<bool> releasedFirst{false};
  HRESULT inserted = E_FAIL;
  std::thread writer([&] {
    inserted = store_->Insert(Row(9, "W9", 7));
    releasedFirst = released.load();
  });
  // Time for the insert to reach the lock; the test holds without it, it only shows less.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  released = true;
  fprintf(cli, "COMMIT;\n");
  fflush(cli);
  writer.join();
  EXPECT_EQ(pclose(cli), 0);
  EXPECT_EQ(inserted, S_OK);
  // An insert that had not waited would have ended before the commit.
  EXPECT_TRUE(releasedFirst);
  EXPECT_EQ(Cli("SELECT count(*) FROM QRNEntry WHERE fsid=9"), "1\n");
}

TEST_F(StoreTest, OpenedOnDemandAFileOfThisEngineTakesTheLogAndAnOlderOneIsLeftAsItIs) {
  struct Case {
    int version;
    const char* journal;
  } cases[] = {{1801, "wal\n"}, {1899, "wal\n"}, {1603, "delete\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    TearDown();
    SetUp();
    MakeFixture(c.version);
    // The folder comes from a selection of the store that found no file: Open names it.
    SEntry root;
    ASSERT_EQ(Open(root), S_OK);
    AnsiStr error;
    ASSERT_EQ(store_->Remove(nullptr, error), S_OK);
    MakeFixture(c.version);
    uint32_t count = 0;
    EXPECT_EQ(store_->CountTodo(count), S_OK);
    EXPECT_EQ(Cli("PRAGMA journal_mode"), c.journal);
  }
}

TEST_F(StoreTest, OperationsWithoutAFolderAnswerBlank) {
  uint32_t count = 5;
  EXPECT_EQ(store_->CountTodo(count), static_cast<HRESULT>(0x80040007));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(store_->Insert(Row(9, "W9", 7)), static_cast<HRESULT>(0x80040007));
}

}  // namespace

namespace {

TEST_F(StoreTest, ACountLeavesNoReadOpenThatWouldLockItsNextWriteAfterAnotherConnectionWrote) {
  ASSERT_EQ(Create(), S_OK) << error_;
  Tyvo::IDBStore* other = nullptr;
  ASSERT_EQ(engine_->CreateDbStore(&other), S_OK);
  SEntry root;
  AnsiStr error;
  ASSERT_TRUE(SUCCEEDED(other->Open(nullptr, error, Directory(folder_.c_str()), root)));
  uint32_t counts[4] = {};
  ASSERT_EQ(store_->CountBlocked(counts[0]), S_OK);
  ASSERT_EQ(store_->CountTodo(counts[1]), S_OK);
  ASSERT_EQ(store_->CountLoad(counts[2]), S_OK);
  ASSERT_EQ(store_->CountMove(counts[3]), S_OK);
  // The other connection writes; this one's next write must see the new state and go through.
  ASSERT_EQ(other->Insert(Row(9, "W9", 7)), S_OK);
  EXPECT_EQ(store_->Insert(Row(10, "W10", 7)), S_OK);
  other->Release();
  EXPECT_EQ(Cli("SELECT count(*) FROM QRNEntry"), "3\n");
}

}  // namespace
