// The shell extension's icon query ("CX-SyncGetIconInfo", WM_COPYDATA 1501) per second: sent from
// the benchmark's thread through the window manager to the desktop client's main window, which runs
// on a thread of its own with a real sync engine over a real root folder and its store, while a
// writer thread keeps rewriting a row of that store as the sync worker does. Beside it, the least
// such a query needs: the path over a Unix socket pair to a thread that takes its file index and
// looks the entry up by the store's fsid index with SQLite directly, and answers one number. The
// message alone (an empty path, answered before the engine is asked) shows the crossing's share.
//
// The shell extension's side of the same query: its cold request (the connection's window lookup and
// the message, for an item the client answers without its engine) beside a socket pair with one look
// at the file system; an overlay identifier's whole answer from the extension's short-lived cache
// beside one locked map lookup; and the sync-root lookup among 100 roots beside a prefix scan over
// the same texts in memory.
//
// Everything is written below QIVPLAT_HOME; without it the program starts itself again with a
// fresh temporary one.
//
// Measured (Release, load about 15 on 15 cores, two runs): 6,800 to 9,500 queries per second
// (median 106 to 146 us), against 43,500 to 49,600 (20 to 23 us) for the socket pair with one
// indexed SQLite lookup: 5.2 to 6.4 times slower. The message alone takes 21 us; the rest, 85 to
// 125 us, is the engine's query beside the writer.
// The extension's side, measured only in the sanitized build (address and undefined-behaviour
// checks, load about 16 on 15 cores), so its ratios overstate what allocation costs: cold request
// 78 us against 8.5 us (9 times), cached answer 22 us against 0.06 us, root lookup among 100 roots
// 243 us against 1.9 us (359 us while each lookup made every root's folder object anew). The root
// lookup stays allocation-bound: each root's comparison makes the texts it compares.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "clients/online/wincx/context/cxwindow.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/online/shellx/link/cmissyncinfo.h"
#include "clients/online/shellx/objects/contexticon.h"
#include "clients/online/shellx/roots/rootcache.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/sync/filesystem/testing/workerfixture.h"

namespace {

using QivGuiBase::AnsiStr;

// The engine's test fixture, set up once for the whole program.
class Engine : public TyvoTest::WorkerFixture {
 public:
  void Up() { SetUp(); }
  void Down() { TearDown(); }
  void TestBody() override {}

  void Prepare() {
    for (int i = 0; i < 64; ++i) Document("doc" + std::to_string(i) + ".txt", "WD" + std::to_string(i), 0);
    busy_ = Document("busy.txt", "WB", 0);
  }
  const std::string& Root() const { return root_; }
  std::string DataFile() const { return Path("data") + "/data.db"; }
  Tyvo::ISyncSystem* SyncEngine() const { return engine_; }

  // The worker's stand-in: one row rewritten over and over until told to stop.
  void Write(const std::atomic<bool>& stop, std::atomic<uint64_t>& writes) {
    uint32_t n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      busy_.load = (++n & 1) != 0 ? static_cast<uint32_t>(Tyvo::LOAD_UPLOAD) : 0u;
      busy_.note = ("pass " + std::to_string(n)).c_str();
      if (store_->Update(Tyvo::kKeyFsid, busy_, ~0ull) == S_OK) writes.fetch_add(1, std::memory_order_relaxed);
    }
  }

 private:
  Tyvo::SEntry busy_;
};

// The desktop client's context and main window on a thread that pumps its messages.
class WindowThread {
 public:
  explicit WindowThread(Tyvo::ISyncSystem* engine) {
    std::atomic<int> ready{0};
    thread_ = std::thread([&, engine] {
      cx_ = CX::QrnUserContext::Create(AnsiStr("http://127.0.0.1:9/"), AnsiStr("bench"));
      const QivGuiBase::WideStr className(KroBase::GetCXClassName());
      const HRESULT made = cx_ == nullptr ? E_OUTOFMEMORY
                                          : CX::InitCX(cx_, GetModuleHandleW(nullptr), className,
                                                       QivGuiBase::WideStr(u"http://127.0.0.1:9/|bench"));
      if (made != S_OK) {
        fprintf(stderr, "no main window: 0x%08X, error %u\n", static_cast<unsigned>(made),
                static_cast<unsigned>(GetLastError()));
        if (cx_ != nullptr) cx_->Release();
        ready = -1;
        return;
      }
      window_ = cx_->GetMainWindow();
      cx_->SetLifeState(CX::LifeRunning);
      cx_->SetSyncEngine(engine);
      ready = 1;
      MSG msg{};
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      // As the client closes: the window first, then the context; the class goes with them, for
      // the next run registers it again.
      if (IsWindow(window_) && GetWindowLongPtrW(window_, GWLP_USERDATA) != 0) SendMessageW(window_, WM_CLOSE, 0, 0);
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      cx_->SetSyncEngine(nullptr);
      cx_->Release();
      if (IsWindow(window_)) DestroyWindow(window_);
      UnregisterClassW(className.GetStr(), GetModuleHandleW(nullptr));
    });
    while (ready == 0) std::this_thread::yield();
    if (ready < 0) window_ = nullptr;
  }
  ~WindowThread() {
    if (window_ != nullptr) PostMessageW(window_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND Window() const { return window_; }

 private:
  std::thread thread_;
  CX::QrnUserContext* cx_ = nullptr;
  HWND window_ = nullptr;
};

Engine* g_engine = nullptr;

void SyncGetIconInfoOurs(benchmark::State& state) {
  WindowThread host(g_engine->SyncEngine());
  if (host.Window() == nullptr) {
    state.SkipWithError("no main window");
    return;
  }
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> writes{0};
  std::thread writer([&] { g_engine->Write(stop, writes); });
  const std::string path = g_engine->Root() + "/doc7.txt";
  COPYDATASTRUCT copy{1501, static_cast<DWORD>(path.size() + 1), const_cast<char*>(path.c_str())};
  for (auto _ : state) {
    if (SendMessageW(host.Window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)) != 1) {
      state.SkipWithError("the query did not answer 1 (synced)");
      break;
    }
  }
  stop = true;
  writer.join();
  state.SetItemsProcessed(state.iterations());
  state.counters["writes"] = benchmark::Counter(static_cast<double>(writes.load()), benchmark::Counter::kIsRate);
}

// The message alone: an empty path is answered -1 before the engine is asked.
void EmptyPathMessage(benchmark::State& state) {
  WindowThread host(g_engine->SyncEngine());
  if (host.Window() == nullptr) {
    state.SkipWithError("no main window");
    return;
  }
  char empty[] = "";
  COPYDATASTRUCT copy{1501, 1, empty};
  for (auto _ : state) {
    if (SendMessageW(host.Window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)) != -1) {
      state.SkipWithError("an empty path did not answer -1");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The peer's server: a length, the path; the answer is the entry's load state, or -1.
void Answer(int fd, const std::string& dataFile) {
  sqlite3* db = nullptr;
  sqlite3_stmt* lookup = nullptr;
  if (sqlite3_open_v2(dataFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "SELECT load FROM QRNEntry WHERE fsid = ?", -1, &lookup, nullptr) != SQLITE_OK) {
    fprintf(stderr, "cannot read %s: %s\n", dataFile.c_str(), sqlite3_errmsg(db));
    sqlite3_close(db);
    close(fd);
    return;
  }
  sqlite3_busy_timeout(db, 5000);
  std::string path;
  uint32_t length = 0;
  while (ReadAll(fd, &length, sizeof length)) {
    path.resize(length);
    if (!ReadAll(fd, path.data(), length)) break;
    int32_t answer = -1;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      sqlite3_bind_int64(lookup, 1, static_cast<sqlite3_int64>(st.st_ino));
      if (sqlite3_step(lookup) == SQLITE_ROW) answer = sqlite3_column_int(lookup, 0);
      sqlite3_reset(lookup);
    }
    if (!WriteAll(fd, &answer, sizeof answer)) break;
  }
  sqlite3_finalize(lookup);
  sqlite3_close(db);
  close(fd);
}

void SyncGetIconInfoSocketPairSqlite(benchmark::State& state) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  std::thread server(Answer, pair[1], g_engine->DataFile());
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> writes{0};
  std::thread writer([&] { g_engine->Write(stop, writes); });
  const std::string path = g_engine->Root() + "/doc7.txt";
  const uint32_t length = static_cast<uint32_t>(path.size());
  for (auto _ : state) {
    int32_t answer = -2;
    if (!WriteAll(pair[0], &length, sizeof length) || !WriteAll(pair[0], path.data(), length) ||
        !ReadAll(pair[0], &answer, sizeof answer) || answer != 0) {
      state.SkipWithError("the lookup did not find the entry");
      break;
    }
  }
  stop = true;
  writer.join();
  close(pair[0]);
  server.join();
  state.SetItemsProcessed(state.iterations());
  state.counters["writes"] = benchmark::Counter(static_cast<double>(writes.load()), benchmark::Counter::kIsRate);
}

// ---- The shell extension's side ----

// The sync roots the extension knows, as the desktop client lists them: count roots "C:\Roots\rN",
// or (engine set) one root, the engine's root folder of the window's context.
void RegisterRoots(int count, bool engine) {
  QivGuiBase::Registry client(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName());
  client.RemoveKey();
  for (int i = 0; i < count; ++i) {
    const std::string domain = engine ? "http://127.0.0.1:9/" : "https://d" + std::to_string(i) + ".example/";
    QivGuiBase::Registry user = client;
    user.Append(AnsiStr(("[root" + std::to_string(i) + "]").c_str()));
    user.Write(AnsiStr(), AnsiStr("DomainHref"), AnsiStr(domain.c_str()));
    user.Append(AnsiStr(engine ? "bench" : "user"));
    user.Write(AnsiStr(), AnsiStr("UserId"), AnsiStr(engine ? "bench" : "user"));
    const std::string root = engine ? g_engine->Root() : "C:\\Roots\\r" + std::to_string(i);
    user.Write(AnsiStr("sync"), AnsiStr("RootFolder"), AnsiStr(root.c_str()));
  }
  // As the desktop client does after a change: a new stamp, which the extension reads at most once a
  // second.
  static unsigned stamp = 100;
  KroBase::ScopedKeyLegacy().Write(AnsiStr("Shares"), AnsiStr("LastModified"), ++stamp, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

KroBase::SyncDirContext EngineRoot() {
  KroBase::SyncDirContext root(AnsiStr("http://127.0.0.1:9/"), AnsiStr("bench"), QivGuiBase::Registry());
  root.RootFolder = g_engine->Root().c_str();
  return root;
}

// One icon-state request of the extension, never from its cache: the connection's window lookup and
// the message to the desktop client. The item does not exist, so the client answers after one
// look at the file system, before its engine is asked: what is measured is the extension's side.
void SxIconStateColdOurs(benchmark::State& state) {
  WindowThread host(g_engine->SyncEngine());
  if (host.Window() == nullptr) {
    state.SkipWithError("no main window");
    return;
  }
  bool pending = false;
  std::mutex pendingLock;
  SxExt::CMISSyncInfo::SyncConnection connection(EngineRoot(), pending, pendingLock);
  const AnsiStr path((g_engine->Root() + "/missing.txt").c_str());
  for (auto _ : state) {
    int32_t answer = -2;
    if (connection.QueryIconState(path, false, answer) != S_OK || answer < 0) {
      state.SkipWithError("the desktop client did not answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The least such a request needs: the path over a Unix socket pair to a thread that looks at the
// file system once and answers one number.
void StatAnswer(int fd) {
  std::string path;
  uint32_t length = 0;
  while (ReadAll(fd, &length, sizeof length)) {
    path.resize(length);
    if (!ReadAll(fd, path.data(), length)) break;
    struct stat st;
    const int32_t answer = stat(path.c_str(), &st) == 0 ? 1 : 10;
    if (!WriteAll(fd, &answer, sizeof answer)) break;
  }
  close(fd);
}

void SxIconStateColdSocketPair(benchmark::State& state) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  std::thread server(StatAnswer, pair[1]);
  const std::string path = g_engine->Root() + "/missing.txt";
  const uint32_t length = static_cast<uint32_t>(path.size());
  for (auto _ : state) {
    int32_t answer = -2;
    if (!WriteAll(pair[0], &length, sizeof length) || !WriteAll(pair[0], path.data(), length) ||
        !ReadAll(pair[0], &answer, sizeof answer) || answer < 0) {
      state.SkipWithError("no answer");
      break;
    }
  }
  close(pair[0]);
  server.join();
  state.SetItemsProcessed(state.iterations());
}

// An overlay identifier's whole answer for an item whose state the extension still holds: the path
// made canonical, its sync root looked up, the connection and its cache asked. The cache lets an
// answer serve 300 ms, so now and then one request reaches the desktop client.
void SxIsMemberOfCachedOurs(benchmark::State& state) {
  WindowThread host(g_engine->SyncEngine());
  if (host.Window() == nullptr) {
    state.SkipWithError("no main window");
    return;
  }
  RegisterRoots(1, true);
  SxExt::CContextIcon* icon = new SxExt::CContextIcon(nullptr, 1);
  const QivGuiBase::WideStr path(AnsiStr((g_engine->Root() + "/missing.txt").c_str()));
  for (auto _ : state) {
    const HRESULT shown = icon->IsMemberOf(path.GetStr(), 0);
    if (shown != S_OK && shown != S_FALSE) {
      state.SkipWithError("the overlay identifier failed");
      break;
    }
  }
  icon->Release();
  state.SetItemsProcessed(state.iterations());
}

// The least a cached answer needs: one lock, the root found by its prefix, the state found by the path.
void SxIsMemberOfCachedMap(benchmark::State& state) {
  std::mutex lock;
  const std::string root = g_engine->Root();
  std::unordered_map<std::string, int32_t> states{{root + "/missing.txt", 10}};
  const std::string path = root + "/missing.txt";
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(lock);
    const bool inside = path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
    const auto found = inside ? states.find(path) : states.end();
    if (found == states.end() || found->second != 10) {
      state.SkipWithError("no state");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The sync root of a path among 100, the path in the last one listed.
void SxRootLookupOurs(benchmark::State& state) {
  RegisterRoots(100, false);
  const QivGuiBase::Directory path(AnsiStr("C:\\Roots\\r99\\folder\\doc7.txt"));
  KroBase::SyncDirContext found;
  for (auto _ : state) {
    if (!SxExt::HasSyncDirContext(path, false, true, found)) {
      state.SkipWithError("the root was not found");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The same lookup over 100 root texts held in memory: a prefix test per root, in list order.
void SxRootLookupPrefixScan(benchmark::State& state) {
  std::vector<std::string> roots;
  for (int i = 0; i < 100; ++i) roots.push_back("C:\\Roots\\r" + std::to_string(i));
  std::mutex lock;
  const std::string path = "C:\\Roots\\r99\\folder\\doc7.txt";
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(lock);
    const std::string* found = nullptr;
    for (const std::string& root : roots)
      if (path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '\\')) {
        found = &root;
        break;
      }
    std::string copy = found != nullptr ? *found : std::string();
    benchmark::DoNotOptimize(copy);
    if (found == nullptr) {
      state.SkipWithError("the root was not found");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  if (getenv("QIVPLAT_HOME") == nullptr) {
    // The libraries read their options from the registry as they load, so the place must be set
    // before the program starts.
    char dir[] = "/tmp/qiv-syncicon-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr || setenv("QIVPLAT_HOME", dir, 1) != 0) return 1;
    execv("/proc/self/exe", argv);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Engine engine;
  engine.Up();
  if (::testing::Test::HasFailure()) {
    fprintf(stderr, "the engine did not start\n");
    return 1;
  }
  engine.Prepare();
  g_engine = &engine;
  benchmark::RegisterBenchmark("cx_syncgeticoninfo/writing::ours", SyncGetIconInfoOurs)->UseRealTime();
  benchmark::RegisterBenchmark("cx_syncgeticoninfo/writing::socketpair_sqlite", SyncGetIconInfoSocketPairSqlite)
      ->UseRealTime();
  // Not a pair: what the window manager's crossing alone costs of the query above.
  benchmark::RegisterBenchmark("cx_syncgeticoninfo_empty_path_message", EmptyPathMessage)->UseRealTime();
  // The extension's side: its cold request beside the same socket pair, a cached answer, the root lookup.
  benchmark::RegisterBenchmark("sx_iconstate_cold::ours", SxIconStateColdOurs)->UseRealTime();
  benchmark::RegisterBenchmark("sx_iconstate_cold::socketpair", SxIconStateColdSocketPair)->UseRealTime();
  benchmark::RegisterBenchmark("sx_ismemberof_cached::ours", SxIsMemberOfCachedOurs)->UseRealTime();
  benchmark::RegisterBenchmark("sx_ismemberof_cached::map_lookup", SxIsMemberOfCachedMap)->UseRealTime();
  benchmark::RegisterBenchmark("sx_rootlookup_100_roots::ours", SxRootLookupOurs)->UseRealTime();
  benchmark::RegisterBenchmark("sx_rootlookup_100_roots::prefix_scan", SxRootLookupPrefixScan)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_engine = nullptr;
  engine.Down();
  return 0;
}
