// The work batch's commit and the state tree. Commits of 10,000 and 100,000 to-do assignments
// through DBXOps beside SQLite used directly on the same file (one prepared UPDATE per row in one
// transaction, and one set-based UPDATE ... WHERE fsid IN (...)); the build of a tree of 20,000
// pending entries under 200 folders and merges of 5,000 blue changes beside the same work on an
// std::unordered_map of nodes.
//
// Everything is written below QIVPLAT_HOME; without it the program starts itself again with a
// fresh temporary one.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/testing/recordingclient.h"
#include "clients/sync/filesystem/tree/statetree.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;

// The largest commit registered in main must not exceed this, or it would address rows that
// MakeStore never inserted.
constexpr unsigned kRows = 100000;
constexpr unsigned kTreeRows = 20000;
constexpr unsigned kFolders = 200;
constexpr uint64_t kFirst = 1000;
// Folders take 500 to 699, between the root's 1 and the entries from 1000 on; more than 500
// folders would run into the entries' range.
constexpr uint64_t kFolderFirst = 500;

// Both paths depend on QIVPLAT_HOME, so main fills them before it makes the stores or runs a
// benchmark.
std::string g_commits;
std::string g_tree;

// Holds one reference each to the client, the engine made over it and the store made over the
// engine, and releases them in the opposite order. It must not be copied, since both copies would
// release the same objects.
struct Fixture {
  TyvoTest::RecordingClient* client = nullptr;
  Tyvo::ISyncSystem* engine = nullptr;
  Tyvo::IDBStore* store = nullptr;

  explicit Fixture(const std::string& folder) {
    client = new TyvoTest::RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), nullptr, nullptr);
    Tyvo::ISyncEngine* made = nullptr;
    Tyvo::CreateSyncEngine(&made, client, 0);
    // The downcast is unchecked and relies on CreateSyncEngine handing out an object that is an
    // ISyncSystem.
    engine = static_cast<Tyvo::ISyncSystem*>(made);
    Tyvo::NewDBStore(&store, engine, Directory(folder.c_str()));
  }
  ~Fixture() {
    store->Release();
    engine->Release();
    client->Release();
  }
};

// A store with the root row (index 1) and rows entries from kFirst on; with folders, the entries are
// pending files spread over that many folders under the root.
void MakeStore(const std::string& folder, unsigned rows, unsigned folders) {
  Fixture f(folder);
  Tyvo::FSInformation fs;
  fs.FsAssign(1, "/root", 1, 1);
  Tyvo::WSInformation ws;
  ws.texts[4] = "W1";
  AnsiStr error;
  if (f.store->Create(nullptr, error, Directory(folder.c_str()), fs, ws) != S_OK) {
    fprintf(stderr, "cannot create the store: %s\n", error.GetStr());
    exit(1);
  }
  // One transaction spans all the inserts; SQLite would otherwise commit each of up to 100,000
  // rows by itself.
  f.store->BeginTransaction();
  for (unsigned i = 0; i < folders; ++i) {
    Tyvo::SEntry e;
    e.fsid = kFolderFirst + i;
    e.fscreatedat = 1;
    e.fsidparent = 1;
    e.fstype = Tyvo::TYPE_FOLDER;
    f.store->Insert(e);
  }
  for (unsigned i = 0; i < rows; ++i) {
    Tyvo::SEntry e;
    e.fsid = kFirst + i;
    e.fscreatedat = 1;
    // With 200 folders, entries 0 and 200 both go under folder 500 and entry 199 under 699, which
    // makes 100 files per folder. Without folders the parent is the root, and the test also avoids
    // a modulo by zero.
    e.fsidparent = folders != 0 ? kFolderFirst + i % folders : 1;
    e.fstype = Tyvo::TYPE_DOCUMENT;
    if (folders != 0) e.todo = Tyvo::TODO_FS_BLOB;
    char text[32];
    snprintf(text, sizeof text, "name%u", i);
    e.fsname = text;
    f.store->Insert(e);
  }
  f.store->EndTransaction(S_OK, rows);
}

// The store is opened once, outside the loop, but every iteration fills a new DBXOps, so recording
// the n assignments is measured together with the commit.
void CommitOurs(benchmark::State& state, unsigned n) {
  Fixture f(g_commits);
  uint32_t value = Tyvo::TODO_FS_NAME;
  for (auto _ : state) {
    Tyvo::DBXOps ops(f.engine);
    Tyvo::SEntry e;
    e.fscreatedat = 1;
    for (unsigned i = 0; i < n; ++i) {
      e.fsid = kFirst + i;
      ops.RecordValue(20, value, e);
    }
    if (FAILED(ops.Commit(f.store, nullptr))) {
      state.SkipWithError("commit failed");
      break;
    }
    // Alternating the value makes each iteration change the rows the previous one wrote instead of
    // storing the same value again. Both SQLite peers do the same.
    value = value == Tyvo::TODO_FS_NAME ? Tyvo::TODO_FS_META : Tyvo::TODO_FS_NAME;
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Opens the data.db of the store that CommitOurs uses, so it depends on that table's name and
// columns. The statement is prepared once, outside the measured time.
void CommitEachRow(benchmark::State& state, unsigned n) {
  sqlite3* db = nullptr;
  sqlite3_open((g_commits + "/data.db").c_str(), &db);
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE QRNEntry SET todo=? WHERE fsid=? AND fscreatedat=?", -1, &update, nullptr);
  int value = Tyvo::TODO_FS_NAME;
  for (auto _ : state) {
    // Takes the write lock at once and puts all n updates under a single commit.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (unsigned i = 0; i < n; ++i) {
      sqlite3_bind_int(update, 1, value);
      sqlite3_bind_int64(update, 2, static_cast<sqlite3_int64>(kFirst + i));
      sqlite3_bind_int64(update, 3, 1);
      sqlite3_step(update);
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(update);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    value = value == Tyvo::TODO_FS_NAME ? Tyvo::TODO_FS_META : Tyvo::TODO_FS_NAME;
  }
  // The statement has to go first: sqlite3_close refuses to close a connection with unfinalized
  // statements.
  sqlite3_finalize(update);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * n);
}

// The list of indexes is built once, but the SQL text is put together and parsed in every
// iteration; for 100,000 rows it is about 590 KB long. Rows are matched by fsid alone, without the
// fscreatedat that CommitEachRow also compares.
void CommitSetBased(benchmark::State& state, unsigned n) {
  sqlite3* db = nullptr;
  sqlite3_open((g_commits + "/data.db").c_str(), &db);
  std::string list;
  for (unsigned i = 0; i < n; ++i) {
    if (i != 0) list.push_back(',');
    list.append(std::to_string(kFirst + i));
  }
  int value = Tyvo::TODO_FS_NAME;
  for (auto _ : state) {
    std::string sql("UPDATE QRNEntry SET todo=");
    sql.append(std::to_string(value));
    sql.append(" WHERE fsid IN (");
    sql.append(list);
    sql.push_back(')');
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    value = value == Tyvo::TODO_FS_NAME ? Tyvo::TODO_FS_META : Tyvo::TODO_FS_NAME;
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * n);
}

// ---- the state tree ----

// The peer: the same nodes in a hash map, parents linked by a lookup, counts carried up.
struct MapNode {
  // 0 ends the way up.
  uint64_t parent = 0;
  uint32_t blue = 0;
  // Number of nodes with a nonzero blue in this subtree, the node itself included.
  uint32_t blueCount = 0;
};
using NodeMap = std::unordered_map<uint64_t, MapNode>;

// Adds delta to the node at from and to each ancestor, up to parent 0 or the first node not in the
// map. The parent links must not form a cycle, or the loop would not end.
void MapAddUp(NodeMap& nodes, uint64_t from, int delta, std::vector<uint64_t>& reported) {
  for (uint64_t at = from; at != 0;) {
    auto found = nodes.find(at);
    if (found == nodes.end()) break;
    MapNode& node = found->second;
    const uint32_t was = node.blueCount;
    node.blueCount = static_cast<uint32_t>(static_cast<int>(node.blueCount) + delta);
    // Only a change between zero and nonzero is reported: when two files of a clean folder turn
    // blue, the first takes its count from 0 to 1 and reports it, the second from 1 to 2 and does
    // not.
    if ((was == 0) != (node.blueCount == 0)) reported.push_back(at);
    at = node.parent;
  }
}

// Loads the pending entries, then their missing ancestors, and counts last. The order matters
// because MapAddUp stops at a node that is not there yet, which would leave the counts above it
// too low.
void MapBuild(Tyvo::IDBStore* store, NodeMap& nodes, std::vector<uint64_t>& reported) {
  nodes.clear();
  Tyvo::EntryList pending;
  store->SelectPending(20000, pending);
  std::vector<uint64_t> level;
  for (unsigned i = 0; i < pending.GetCount(); ++i) {
    const Tyvo::SEntry& e = pending[i];
    nodes[e.fsid] = MapNode{e.fsidparent, Tyvo::StateTree::BlueOf(e), 0};
  }
  // The parents, one selection per level.
  for (;;) {
    // Collects the parents not yet in the map, once per child: the first round names 200 folders
    // through 20,000 files, the second names the root through the folders. Storing by index makes
    // a repeated row harmless.
    level.clear();
    for (const auto& [index, node] : nodes)
      if (node.parent != 0 && nodes.find(node.parent) == nodes.end()) level.push_back(node.parent);
    if (level.empty()) break;
    Tyvo::EntryList parents;
    store->SelectByField(level.data(), nullptr, static_cast<unsigned>(level.size()), 1, parents);
    // Parents the store does not have would be asked for again in every round, so an empty answer
    // ends the loop too.
    if (parents.GetCount() == 0) break;
    for (unsigned i = 0; i < parents.GetCount(); ++i)
      nodes[parents[i].fsid] = MapNode{parents[i].fsidparent, Tyvo::StateTree::BlueOf(parents[i]), 0};
  }
  for (auto& [index, node] : nodes)
    if (node.blue != 0) MapAddUp(nodes, index, 1, reported);
}

void TreeBuildOurs(benchmark::State& state) {
  Fixture f(g_tree);
  Tyvo::StateTree tree;
  for (auto _ : state) {
    Tyvo::TreeReports reports;
    if (tree.Build(f.store, reports) != S_OK) {
      state.SkipWithError("build failed");
      break;
    }
    benchmark::DoNotOptimize(reports.blue.GetCount());
  }
  // Counts the pending files only, not the folders and the root that the build also loads.
  state.SetItemsProcessed(state.iterations() * kTreeRows);
}

void TreeBuildMap(benchmark::State& state) {
  Fixture f(g_tree);
  NodeMap nodes;
  for (auto _ : state) {
    std::vector<uint64_t> reported;
    MapBuild(f.store, nodes, reported);
    benchmark::DoNotOptimize(reported.size());
  }
  state.SetItemsProcessed(state.iterations() * kTreeRows);
}

// Every fourth file is changed, up to offset 19,996, so four times this must not exceed kTreeRows.
// The step also divides the 200 folders evenly: 50 of them have all 100 files changed, the others
// none.
constexpr unsigned kMerged = 5000;

void TreeMergeOurs(benchmark::State& state) {
  Fixture f(g_tree);
  Tyvo::StateTree tree;
  Tyvo::TreeReports built;
  tree.Build(f.store, built);
  // Every iteration clears the blue of 5,000 files and sets it again.
  Tyvo::DBXOps clear(f.engine);
  Tyvo::DBXOps set(f.engine);
  Tyvo::SEntry e;
  e.fscreatedat = 1;
  // Both batches are filled once, outside the measured time, and never committed here; each
  // iteration merges the same two into the tree.
  for (unsigned i = 0; i < kMerged; ++i) {
    e.fsid = kFirst + i * 4;
    clear.RecordValue(20, 0, e);
    set.RecordValue(20, Tyvo::TODO_FS_NAME, e);
  }
  for (auto _ : state) {
    Tyvo::TreeReports reports;
    // Clearing comes first and setting last, so each iteration leaves blue files for the next one
    // to clear.
    tree.Merge(f.store, clear.GetTreeBatch(), reports);
    tree.Merge(f.store, set.GetTreeBatch(), reports);
    benchmark::DoNotOptimize(reports.clean.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * kMerged * 2);
}

// Repeats the two merges of TreeMergeOurs on the map, round 0 clearing and round 1 setting; the
// map is built once, before the loop.
void TreeMergeMap(benchmark::State& state) {
  Fixture f(g_tree);
  NodeMap nodes;
  std::vector<uint64_t> reported;
  MapBuild(f.store, nodes, reported);
  for (auto _ : state) {
    reported.clear();
    for (int round = 0; round < 2; ++round) {
      for (unsigned i = 0; i < kMerged; ++i) {
        auto found = nodes.find(kFirst + i * 4);
        if (found == nodes.end()) continue;
        const uint32_t old = found->second.blue;
        // Both rounds drop the same bits, except that round 1 sets 0x10 where round 0 clears it.
        // Bits outside the mask survive, and now is never 0 in round 1.
        const uint32_t now = round == 0 ? (old & ~0x1FE00BEu) : (0x10 | (old & ~0x1FE00AEu));
        found->second.blue = now;
        // blueCount counts nodes, not bits, so going from one nonzero value to another must not
        // touch the ancestors.
        if ((old == 0) != (now == 0)) MapAddUp(nodes, found->first, now == 0 ? -1 : 1, reported);
      }
    }
    benchmark::DoNotOptimize(reported.size());
  }
  state.SetItemsProcessed(state.iterations() * kMerged * 2);
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = getenv("QIVPLAT_HOME");
  if (home == nullptr || home[0] == 0) {
    char pattern[] = "/tmp/qiv_batchtree_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    setenv("QIVPLAT_HOME", pattern, 1);
    // Starting again gives the new process the variable from its very beginning, with the same
    // arguments. The variable is then set, so this happens once; execv returns only when it fails,
    // hence the error code after it.
    execv("/proc/self/exe", argv);
    return 1;
  }
  g_commits = std::string(home) + "/batchcommits";
  g_tree = std::string(home) + "/statetree";
  // A home given by the caller may still hold the stores of an earlier run; MakeStore is to start
  // without them.
  const std::string command = "rm -rf '" + g_commits + "' '" + g_tree + "'";
  if (system(command.c_str()) != 0) return 1;
  MakeStore(g_commits, kRows, 0);
  MakeStore(g_tree, kTreeRows, kFolders);
  for (unsigned n : {10000u, 100000u}) {
    const std::string path = "tyvo/commit/" + std::to_string(n);
    // The larger commit gets fewer iterations to bound the running time. The three variants for
    // one n work in turn on the same store.
    const int iterations = n > 10000 ? 3 : 10;
    // n is captured by value because the lambda runs only in RunSpecifiedBenchmarks, after this
    // loop has ended.
    benchmark::RegisterBenchmark((path + "::ours").c_str(), [n](benchmark::State& s) { CommitOurs(s, n); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
    benchmark::RegisterBenchmark((path + "::sqlite").c_str(), [n](benchmark::State& s) { CommitEachRow(s, n); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
    benchmark::RegisterBenchmark((path + "::sqlite-in").c_str(), [n](benchmark::State& s) { CommitSetBased(s, n); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations);
  }
  benchmark::RegisterBenchmark("tyvo/statetree/build20000::ours", TreeBuildOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tyvo/statetree/build20000::unordered_map", TreeBuildMap)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tyvo/statetree/merge5000::ours", TreeMergeOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tyvo/statetree/merge5000::unordered_map", TreeMergeMap)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
