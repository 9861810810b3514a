// 10,000 string values set and read through Registry, beside SQLite used directly: a table of the
// registry's value shape in a database with the same journal settings (WAL, synchronous NORMAL),
// one transaction per value set (BEGIN IMMEDIATE, upsert, COMMIT, all prepared once) and one
// prepared SELECT per value read. Each round of sets gives every value other data than the round
// before (two data sets in turn): SQLite leaves a row alone that is written again as it was, so sets
// of the same data would write nothing after the first round.
//
// Everything is written below QIVPLAT_HOME; without it the program starts itself again with a
// fresh temporary one, so that it never touches the user's own hives.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qiv/gui/base/registry/registry.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

constexpr int kValues = 10000;

std::string Name(int i) {
  char text[32];
  snprintf(text, sizeof text, "Value%05d", i);
  return text;
}

std::string Data(int i, int round) {
  char text[64];
  snprintf(text, sizeof text, "setting number %d of the bench, %s", i, round == 0 ? "even" : "odd");
  return text;
}

// The names and the two data sets, once as our strings and once as UTF-16 bytes for the peer.
struct Values {
  std::vector<AnsiStr> names, data[2];
  std::vector<std::u16string> wideNames, wideData[2];
  Values() {
    for (int i = 0; i < kValues; ++i) {
      const std::string n = Name(i);
      names.emplace_back(n.c_str());
      wideNames.emplace_back(n.begin(), n.end());
      for (int round = 0; round < 2; ++round) {
        const std::string d = Data(i, round);
        data[round].emplace_back(d.c_str());
        wideData[round].emplace_back(d.begin(), d.end());
        wideData[round].back().push_back(u'\0');
      }
    }
  }
};

const Values& TheValues() {
  static const Values* values = new Values;
  return *values;
}

const Registry& TheKey() {
  static const Registry key(AnsiStr("HKEY_CURRENT_USER\\Software\\QivBench"));
  return key;
}

void SetOurs(benchmark::State& state) {
  const Values& v = TheValues();
  const Registry& key = TheKey();
  int round = 0;
  for (auto _ : state) {
    const std::vector<AnsiStr>& data = v.data[round];
    round ^= 1;
    for (int i = 0; i < kValues; ++i) {
      if (!key.Write(AnsiStr("Values"), v.names[i], data[i])) {
        state.SkipWithError("write failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void ReadOurs(benchmark::State& state) {
  const Values& v = TheValues();
  const Registry& key = TheKey();
  for (int i = 0; i < kValues; ++i) key.Write(AnsiStr("Values"), v.names[i], v.data[0][i]);
  const AnsiStr missing("missing");
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      AnsiStr text = key.Read(AnsiStr("Values"), v.names[i], missing);
      if (text.GetLen() != v.data[0][i].GetLen()) {
        state.SkipWithError("read failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

// The peer: the value table alone, keyed like ours by the key's id and the upper-case name.
class Peer {
 public:
  Peer() {
    const std::string file = std::string(getenv("QIVPLAT_HOME")) + "/bench-sqlite.db";
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      return;
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                      "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, folded BLOB NOT NULL, name BLOB NOT NULL,"
                      " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, folded)) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
    Prepare("BEGIN IMMEDIATE", &begin_);
    Prepare("COMMIT", &commit_);
    Prepare("INSERT INTO vals(key, folded, name, type, data) VALUES(2, ?, ?, 1, ?)"
            " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
            &upsert_);
    Prepare("SELECT name, type, data FROM vals WHERE key = 2 AND folded = ?", &select_);
  }
  bool ok() const { return select_ != nullptr; }

  bool Set(const std::u16string& name, const std::u16string& data) {
    if (!Step(begin_)) return false;
    const std::u16string folded = Upper(name);
    sqlite3_bind_blob(upsert_, 1, folded.data(), static_cast<int>(folded.size() * 2), SQLITE_TRANSIENT);
    sqlite3_bind_blob(upsert_, 2, name.data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
    sqlite3_bind_blob(upsert_, 3, data.data(), static_cast<int>(data.size() * 2), SQLITE_TRANSIENT);
    const bool stored = Step(upsert_);
    return Step(commit_) && stored;
  }

  size_t Get(const std::u16string& name) {
    const std::u16string folded = Upper(name);
    sqlite3_bind_blob(select_, 1, folded.data(), static_cast<int>(folded.size() * 2), SQLITE_TRANSIENT);
    size_t size = 0;
    if (sqlite3_step(select_) == SQLITE_ROW) size = static_cast<size_t>(sqlite3_column_bytes(select_, 2));
    sqlite3_reset(select_);
    return size;
  }

 private:
  static std::u16string Upper(const std::u16string& name) {
    std::u16string folded = name;
    for (char16_t& c : folded)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return folded;
  }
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
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

Peer& ThePeer() {
  static Peer* peer = new Peer;
  return *peer;
}

void SetSqlite(benchmark::State& state) {
  const Values& v = TheValues();
  Peer& peer = ThePeer();
  if (!peer.ok()) {
    state.SkipWithError("no database");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    const std::vector<std::u16string>& data = v.wideData[round];
    round ^= 1;
    for (int i = 0; i < kValues; ++i) {
      if (!peer.Set(v.wideNames[i], data[i])) {
        state.SkipWithError("write failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void ReadSqlite(benchmark::State& state) {
  const Values& v = TheValues();
  Peer& peer = ThePeer();
  if (!peer.ok()) {
    state.SkipWithError("no database");
    return;
  }
  for (int i = 0; i < kValues; ++i) peer.Set(v.wideNames[i], v.wideData[0][i]);
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      if (peer.Get(v.wideNames[i]) != v.wideData[0][i].size() * 2) {
        state.SkipWithError("read failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

}  // namespace

int main(int argc, char** argv) {
  if (getenv("QIVPLAT_HOME") == nullptr) {
    // The library reads its options from the registry as it loads, so the place must be set before
    // the program starts.
    char dir[] = "/tmp/qiv-registry-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr || setenv("QIVPLAT_HOME", dir, 1) != 0) return 1;
    execv("/proc/self/exe", argv);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("registry_set/10000::ours", SetOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("registry_set/10000::sqlite", SetSqlite)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("registry_read/10000::ours", ReadOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("registry_read/10000::sqlite", ReadSqlite)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
