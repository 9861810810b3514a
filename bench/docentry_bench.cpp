// The two hot writes of the documents work: a new entry's first flag write (SetFlags(0x6800E): the
// text items of its groups in the active-documents key and again in the object key's "compat") and
// one operation stamp (IOOperation::TrackState: date, process, count read and written), beside the
// same rows written with SQLite's C API: a key table and a value table like the registry's, one
// transaction per flag write or stamp, statements prepared once. The flag writes are broken down into
// the items' writes and the commit (writes_us, commit_us).
//
// Everything is written below QIVPLAT_HOME; without it the program starts itself again with a
// fresh temporary one, so that it never touches the user's own hives.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperation.h"
#include "plat/registry.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

constexpr const char* kUrl = "https://srv.example/qrndav/x?mx=QOZ.1.1001.1.115747&name=report.docx";

CX::DocEntry& TheEntry() {
  static CX::DocEntry* entry = [] {
    auto* e = new CX::DocEntry(AnsiStr("edit:open"), CX::WsidReference(false, AnsiStr(kUrl), AnsiStr("anna")));
    e->file = "C:\\work\\report.docx";
    e->pluginProcess = 4711;
    e->pluginImage = "C:\\apps\\word.exe";
    e->pluginStart = datetime{2026, 3, 10, 11, 59, 0};
    e->hostProcess = 815;
    e->hostInstance = 0x7f0012345678ull;
    e->lockToken = "opaquelocktoken:1";
    e->RegisterActiveDocument();
    return e;
  }();
  return *entry;
}

void SetFlagsOurs(benchmark::State& state) {
  CX::DocEntry& entry = TheEntry();
  if (entry.keyName.GetLen() == 0) {
    state.SkipWithError("no key");
    return;
  }
  for (auto _ : state) entry.SetFlags(CX::kDocRegisterGroups);
  state.SetItemsProcessed(state.iterations());
  // The breakdown, by flag sets inside an outer batch of the bench's own (so that the flag set's
  // batch is nested and leaves the commit to the outer one): the items' writes, and the commit.
  constexpr int kRounds = 200;
  double writes = 0, commit = 0;
  for (int i = 0; i < kRounds; ++i) {
    QivPlat::BeginRegistryBatch();
    const auto start = std::chrono::steady_clock::now();
    entry.SetFlags(CX::kDocRegisterGroups);
    const auto written = std::chrono::steady_clock::now();
    QivPlat::EndRegistryBatch();
    const auto end = std::chrono::steady_clock::now();
    writes += std::chrono::duration<double, std::micro>(written - start).count();
    commit += std::chrono::duration<double, std::micro>(end - written).count();
  }
  state.counters["writes_us"] = writes / kRounds;
  state.counters["commit_us"] = commit / kRounds;
}

void StampOurs(benchmark::State& state) {
  const Registry key(AnsiStr("HKEY_CURRENT_USER\\Software\\QivBench\\file_0\\upload\\Started"));
  const AnsiStr time("2026-03-10T12:00:00");
  const AnsiStr none;
  for (auto _ : state) {
    CX::OperationLockHold hold;
    if (CX::IOOperation::TrackState(key, time, none) == 0) {
      state.SkipWithError("write failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The rows of the first flag write: (subkey, value name, text); an empty name is the default value.
struct Row {
  std::string sub, name, text;
};
std::vector<Row> FlagRows() {
  const CX::DocEntry& e = TheEntry();
  std::vector<Row> rows;
  const auto item = [&rows](const char* name, const AnsiStr& text) { rows.push_back({name, "", text.GetStr()}); };
  for (const char* name : {"Url", "UserId", "Extension", "Name", "Title", "File", "Verb", "ProjectFile", "ProjectStop",
                           "ProjectFill", "ProjectData", "ProjectSave", "Scope", "PluginProcess"})
    item(name, AnsiStr(name));
  rows.push_back({"PluginProcess", "Image", e.pluginImage.GetStr()});
  rows.push_back({"PluginProcess", "Start", "2026-03-10T11:59:00"});
  for (const char* name : {"Encrypted", "TransferFile", "TransferFileConv", "LockToken", "HostProcess", "HostInstance",
                           "IsVersioned"})
    item(name, AnsiStr(name));
  return rows;
}

class Peer {
 public:
  Peer() {
    const std::string file = std::string(getenv("QIVPLAT_HOME")) + "/bench-docentry.db";
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      return;
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                      "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                      " name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));"
                      "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
                      " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name)) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
    Prepare("BEGIN IMMEDIATE", &begin_);
    Prepare("COMMIT", &commit_);
    Prepare("INSERT OR IGNORE INTO keys(parent, name) VALUES(?, ?)", &addKey_);
    Prepare("SELECT id FROM keys WHERE parent = ? AND name = ?", &findKey_);
    Prepare("INSERT INTO vals(key, name, type, data) VALUES(?, ?, ?, ?)"
            " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data",
            &upsert_);
    Prepare("SELECT data FROM vals WHERE key = ? AND name = ?", &select_);
  }
  bool ok() const { return select_ != nullptr; }

  bool Begin() { return Step(begin_); }
  bool Commit() { return Step(commit_); }
  int64_t Key(int64_t parent, const std::string& name) {
    sqlite3_bind_int64(addKey_, 1, parent);
    sqlite3_bind_text(addKey_, 2, name.c_str(), -1, SQLITE_STATIC);
    Step(addKey_);
    sqlite3_bind_int64(findKey_, 1, parent);
    sqlite3_bind_text(findKey_, 2, name.c_str(), -1, SQLITE_STATIC);
    int64_t id = -1;
    if (sqlite3_step(findKey_) == SQLITE_ROW) id = sqlite3_column_int64(findKey_, 0);
    sqlite3_reset(findKey_);
    return id;
  }
  bool Set(int64_t key, const std::string& name, int type, const void* data, int size) {
    sqlite3_bind_int64(upsert_, 1, key);
    sqlite3_bind_text(upsert_, 2, name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(upsert_, 3, type);
    sqlite3_bind_blob(upsert_, 4, data, size, SQLITE_STATIC);
    return Step(upsert_);
  }
  uint32_t GetDword(int64_t key, const std::string& name) {
    sqlite3_bind_int64(select_, 1, key);
    sqlite3_bind_text(select_, 2, name.c_str(), -1, SQLITE_STATIC);
    uint32_t value = 0;
    if (sqlite3_step(select_) == SQLITE_ROW && sqlite3_column_bytes(select_, 0) == 4)
      value = *static_cast<const uint32_t*>(sqlite3_column_blob(select_, 0));
    sqlite3_reset(select_);
    return value;
  }

 private:
  void Prepare(const char* sql, sqlite3_stmt** s) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, s, nullptr) != SQLITE_OK) *s = nullptr;
  }
  static bool Step(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* addKey_ = nullptr;
  sqlite3_stmt* findKey_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

Peer& ThePeer() {
  static Peer* peer = new Peer;
  return *peer;
}

void SetFlagsSqlite(benchmark::State& state) {
  Peer& peer = ThePeer();
  if (!peer.ok()) {
    state.SkipWithError("no database");
    return;
  }
  const std::vector<Row> rows = FlagRows();
  const auto write = [&] {
    // The entry's key and the object key's "compat", each with a subkey per item.
    for (const int64_t top : {peer.Key(1, "file_0"), peer.Key(peer.Key(2, "1-1001-1-115747"), "compat")}) {
      for (const Row& row : rows) {
        const int64_t sub = peer.Key(top, row.sub);
        std::u16string text(row.text.begin(), row.text.end());
        text.push_back(u'\0');
        peer.Set(sub, row.name, 1, text.data(), static_cast<int>(text.size() * 2));
      }
    }
  };
  for (auto _ : state) {
    if (!peer.Begin()) {
      state.SkipWithError("begin failed");
      return;
    }
    write();
    peer.Commit();
  }
  state.SetItemsProcessed(state.iterations());
  // The same breakdown as ours: the statements of the transaction, and its commit.
  constexpr int kRounds = 200;
  double writes = 0, commit = 0;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    peer.Begin();
    write();
    const auto written = std::chrono::steady_clock::now();
    peer.Commit();
    const auto end = std::chrono::steady_clock::now();
    writes += std::chrono::duration<double, std::micro>(written - start).count();
    commit += std::chrono::duration<double, std::micro>(end - written).count();
  }
  state.counters["writes_us"] = writes / kRounds;
  state.counters["commit_us"] = commit / kRounds;
}

void StampSqlite(benchmark::State& state) {
  Peer& peer = ThePeer();
  if (!peer.ok()) {
    state.SkipWithError("no database");
    return;
  }
  const std::u16string time = u"2026-03-10T12:00:00";
  const uint64_t process = static_cast<uint64_t>(getpid());
  for (auto _ : state) {
    peer.Begin();
    const int64_t key = peer.Key(peer.Key(peer.Key(3, "file_0"), "upload"), "Started");
    peer.Set(key, "", 1, time.data(), static_cast<int>((time.size() + 1) * 2));
    peer.Set(key, "process", 11, &process, 8);
    const uint32_t count = peer.GetDword(key, "count") + 1;
    peer.Set(key, "count", 4, &count, 4);
    peer.Commit();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  if (getenv("QIVPLAT_HOME") == nullptr) {
    // The libraries read their options from the registry as they load, so the place must be set
    // before the program starts.
    char dir[] = "/tmp/qiv-docentry-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr || setenv("QIVPLAT_HOME", dir, 1) != 0) return 1;
    execv("/proc/self/exe", argv);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("docentry_setflags/0x6800E::ours", SetFlagsOurs)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("docentry_setflags/0x6800E::sqlite", SetFlagsSqlite)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("operation_stamp::ours", StampOurs)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("operation_stamp::sqlite", StampSqlite)->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
