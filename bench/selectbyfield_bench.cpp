// The entry store's selection of rows by a list of field values (chunks of at most 512 values, one
// prepared statement per chunk size), beside SQLite used directly on the same file with one
// temporary table of the values joined to the entry table. Lists of 700 and 20,000 file ids over a
// table of 40,000 entries.
//
// Everything is written below QIVPLAT_HOME; without it the program starts itself again with a
// fresh temporary one.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/testing/recordingclient.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;

constexpr unsigned kRows = 40000;

std::string g_folder;

struct Fixture {
  TyvoTest::RecordingClient* client = nullptr;
  Tyvo::ISyncSystem* engine = nullptr;
  Tyvo::IDBStore* store = nullptr;

  Fixture() {
    client = new TyvoTest::RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), nullptr, nullptr);
    Tyvo::ISyncEngine* made = nullptr;
    Tyvo::CreateSyncEngine(&made, client, 0);
    engine = static_cast<Tyvo::ISyncSystem*>(made);
    engine->CreateDbStore(&store);
  }
  ~Fixture() {
    store->Release();
    engine->Release();
    client->Release();
  }
};

// The file with its root row and kRows entries whose fsid runs from 1000 on.
void MakeStore() {
  Fixture f;
  Tyvo::FSInformation fs;
  fs.FsAssign(1, "/root", 1, 1);
  Tyvo::WSInformation ws;
  ws.texts[4] = "W1";
  AnsiStr error;
  if (f.store->Create(nullptr, error, Directory(g_folder.c_str()), fs, ws) != S_OK) {
    fprintf(stderr, "cannot create the store: %s\n", error.GetStr());
    exit(1);
  }
  f.store->BeginTransaction();
  for (unsigned i = 0; i < kRows; ++i) {
    Tyvo::SEntry e;
    e.fsid = 1000 + i;
    e.fscreatedat = 1;
    e.fsidparent = 1;
    char text[32];
    snprintf(text, sizeof text, "W%u", 1000 + i);
    e.wsid = text;
    snprintf(text, sizeof text, "name%u", i);
    e.fsname = text;
    f.store->Insert(e);
  }
  f.store->EndTransaction(S_OK, kRows);
}

std::vector<uint64_t> Values(unsigned n) {
  std::vector<uint64_t> values;
  // Every second row, so that the values are spread over the table.
  for (unsigned i = 0; i < n; ++i) values.push_back(1000 + (i * 2) % kRows);
  return values;
}

void BM_StoreSelectByField(benchmark::State& state) {
  Fixture f;
  Tyvo::SEntry root;
  AnsiStr error;
  f.store->Open(nullptr, error, Directory(g_folder.c_str()), root);
  const std::vector<uint64_t> values = Values(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    Tyvo::EntryList out;
    if (f.store->SelectByField(values.data(), nullptr, static_cast<unsigned>(values.size()), 1, out) != S_OK) {
      state.SkipWithError("selection failed");
      break;
    }
    benchmark::DoNotOptimize(out.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SqliteTempTableJoin(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open((g_folder + "/data.db").c_str(), &db);
  sqlite3_exec(db, "CREATE TEMP TABLE ids (v INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr);
  sqlite3_stmt* clear = nullptr;
  sqlite3_stmt* add = nullptr;
  sqlite3_stmt* join = nullptr;
  sqlite3_prepare_v2(db, "DELETE FROM ids", -1, &clear, nullptr);
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO ids VALUES (?)", -1, &add, nullptr);
  sqlite3_prepare_v2(db, "SELECT e.* FROM QRNEntry e JOIN ids ON e.fsid=ids.v", -1, &join, nullptr);
  const std::vector<uint64_t> values = Values(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_step(clear);
    sqlite3_reset(clear);
    for (uint64_t v : values) {
      sqlite3_bind_int64(add, 1, static_cast<sqlite3_int64>(v));
      sqlite3_step(add);
      sqlite3_reset(add);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    int64_t rows = 0;
    while (sqlite3_step(join) == SQLITE_ROW) {
      // Every column read, as the store reads them into its entries.
      for (int c = 0; c < 34; ++c) benchmark::DoNotOptimize(sqlite3_column_value(join, c));
      ++rows;
    }
    sqlite3_reset(join);
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(clear);
  sqlite3_finalize(add);
  sqlite3_finalize(join);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_StoreSelectByField)->Arg(700)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteTempTableJoin)->Arg(700)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const char* home = getenv("QIVPLAT_HOME");
  if (home == nullptr || home[0] == 0) {
    char pattern[] = "/tmp/qiv_selectbyfield_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    setenv("QIVPLAT_HOME", pattern, 1);
    execv("/proc/self/exe", argv);
    return 1;
  }
  g_folder = std::string(home) + "/selectbyfield";
  std::string command = "rm -rf '" + g_folder + "'";
  if (system(command.c_str()) != 0) return 1;
  MakeStore();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
