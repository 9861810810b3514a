// A folder imported by an import session through the loopback server's adapter in front of nginx's
// WebDAV (the folder looked up, made, and every file put, one request at a time), beside one curl
// that makes the same folder and puts the same files to the same adapter (a config file of
// "upload-file" and "url" pairs, so no process is started per file). Three trees: 1 file of 1 GiB,
// 1,000 files of 1 MiB and 20,000 files of 4 KiB. Each reports MB/s and the CPU seconds of the
// sending side (this process for ours, curl for its peer; the servers are not counted).
//
// The drop transfer's block appends (1 MiB blocks in Base64 into one file of 64 MiB) beside
// `base64 -d >>` of the same blocks.
//
// Everything is written below QIVPLAT_HOME; without it the program starts itself again with a fresh
// temporary one, so that it never touches the user's own hives.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/monitoring/api/apm.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/import/importitem.h"
#include "clients/online/wincx/import/sourcetree.h"
#include "clients/online/wincx/server/httpoperation.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "qiv/etc/davcli/testing/davnginx.h"
#include "qiv/gui/base/values/codecs.h"

namespace {

using QivGuiBase::AnsiStr;

// Kept to the process's end, when it is removed.
const std::string& ImportBenchRoot() {
  // The string is never deleted, because the exit handler calls this function again and needs it
  // intact. Exit handlers and static destructors run in reverse order of registration; the import
  // benchmarks ask for this folder before they start the servers, so the servers stop before the
  // folder goes.
  static const std::string* root = [] {
    char pattern[] = "/tmp/qiv_import_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ImportBenchRoot(), ignored);
    });
    return made;
  }();
  return *root;
}

// Writes f0.bin, f1.bin and so on, all with the same bytes. ImportCurl builds its upload list from
// these names, so the two must change together.
void ImportBenchTree(const std::string& folder, int files, long long size) {
  std::filesystem::create_directories(folder);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 11);
  for (int n = 0; n < files; ++n) {
    std::ofstream out(folder + "/f" + std::to_string(n) + ".bin", std::ios::binary);
    // Whole 1 MiB blocks first, then the rest: a 4096-byte file takes one write of 4096, after
    // which left is negative and the loop ends; 1 GiB takes 1024 writes.
    for (long long left = size; left > 0; left -= static_cast<long long>(block.size()))
      out.write(block.data(), static_cast<std::streamsize>(left < static_cast<long long>(block.size()) ? left : block.size()));
  }
}

// nginx's WebDAV with "qoz/webdav/ws/" and its locks (a large file goes up under a lock), the adapter in
// front of it.
struct ImportBenchServers {
  // The adapter is given the address of dav, so dav must be declared first: members are built in
  // the order of declaration, whatever the initializer list says, and destroyed in reverse, the
  // adapter before the server behind it.
  ImportBenchServers() : dav({{"qoz/webdav/ws/", ""}}, true), adapter("", false, dav.Url("/")) {}
  QivDavCli::Testing::DavNginx dav;
  cxtest::LoopbackServer adapter;
};
// Stopped, and their folders removed, when the program ends.
ImportBenchServers& ImportServers() {
  static ImportBenchServers servers;
  return servers;
}

// The session's context: the sends of a real user context, the end of the session told.
class ImportBenchContext : public cxtest::UserContextMainStub, public CX::IHttpDAV {
 public:
// Each verb passes its arguments unchanged to the same verb of the real context, so the requests
// are real ones while this class watches only the session's calls back. real must be set before
// the session sends anything.
#define IMPORT_BENCH_FORWARD(Verb)                                                                           \
  HRESULT STDMETHODCALLTYPE Verb(const Monitoring::MonTransaction& transaction, const AnsiStr& url,          \
                                 CX::IHttpRequestProvider* provider, CX::IHttpResponseProcessor* processor, \
                                 bool asynchronous, bool second) override {                                  \
    return static_cast<CX::IHttpDAV*>(real)->Verb(transaction, url, provider, processor, asynchronous, second); \
  }
  IMPORT_BENCH_FORWARD(Get)
  IMPORT_BENCH_FORWARD(Put)
  IMPORT_BENCH_FORWARD(Post)
  IMPORT_BENCH_FORWARD(Lock)
  IMPORT_BENCH_FORWARD(Unlock)
  IMPORT_BENCH_FORWARD(MkCol)
  IMPORT_BENCH_FORWARD(PropFind)
#undef IMPORT_BENCH_FORWARD
  HRESULT STDMETHODCALLTYPE ExecJS(const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr&) override {
    // The session's answer to the web application ends up here. Its arguments are ignored; the
    // count alone tells ImportBenchOnce that the lookup has answered.
    std::lock_guard<std::mutex> hold(lock);
    ++answers;
    changed.notify_all();
    return S_OK;
  }
  void STDMETHODCALLTYPE RemoveImport(CX::CommonImport*) override {
    // The flag changes under the lock the waiter tests it with, so the wake-up cannot fall between
    // its test and its sleep. The session is not released here; ImportBenchOnce still holds it.
    std::lock_guard<std::mutex> hold(lock);
    ended = true;
    changed.notify_all();
  }
  // Borrowed: ImportOurs owns the context and releases it after the last round.
  CX::QrnUserContext* real = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  int answers = 0;
  bool ended = false;
};

CX::QrnUserContext* ImportBenchUser(const std::string& url) {
  // The HTTP layer is set and started once per process; the result is kept, so after a failure
  // every later call returns null as well.
  static const bool layer = [] {
    CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
    return SUCCEEDED(CXCommon::HttpInitialize(AnsiStr("QivBench/1.0")));
  }();
  if (!layer) return nullptr;
  CXCommon::GetNativeClientOptions()->Update(QivGuiBase::Array<QivGuiBase::Val>());
  // Removed before Create, so that the new context finds nothing stored earlier for this address
  // and user. The working flag is written after this, since the removal would take it away too.
  // The caller releases the returned context.
  KroBase::GetCXRegistry(AnsiStr(url.c_str()), AnsiStr("bench")).RemoveKey();
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(AnsiStr(url.c_str()), AnsiStr("bench"));
  if (cx != nullptr) CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(AnsiStr(url.c_str()), AnsiStr("bench")));
  return cx;
}

// User and system time together, in seconds: 2 s and 1 s with 300000 and 200000 microseconds give
// 3.5. RUSAGE_SELF covers all threads of the process, RUSAGE_CHILDREN only children that have
// ended and been waited for, so callers take the difference around the work.
double ImportBenchCpu(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One import of the folder as the web application starts it: looked up, confirmed, uploaded.
bool ImportBenchOnce(CX::QrnUserContext* cx, const std::string& folder, const std::string& target) {
  const std::string root = ImportServers().adapter.Url("/");
  // Lives on this stack frame while the session keeps a pointer to it, so the function must not
  // return while work of the session can still call it.
  ImportBenchContext context;
  context.real = cx;
  auto* session = new CX::CommonImport({AnsiStr("b"), AnsiStr("web"), AnsiStr("")});
  session->context = &context;
  session->callbackName = AnsiStr("app.done");
  // The same value is handed to ContinueConfirmed below; keep the two equal.
  session->secureId = AnsiStr("sb");
  session->ownerKey = AnsiStr("import-bench");
  session->davUrl = AnsiStr((root + "qoz/webdav/ws/").c_str());
  session->davBase = AnsiStr((root + "qoz/webdav/").c_str());
  session->workspaceId = AnsiStr("W1");
  auto* item = new CX::ImportSourceItem(session, session->ownerKey);
  item->PrepareCollection(AnsiStr(folder.c_str()), AnsiStr(target.c_str()));
  session->AddRootItem(item);
  const Monitoring::MonTransaction transaction(0, KroBase::WsContext(), nullptr);
  Monitoring::MonTransaction& given = const_cast<Monitoring::MonTransaction&>(transaction);
  // Starts the lookup of the target. The answer comes through the context, possibly on another
  // thread, so the function waits for it.
  CX::ImportMatchFile(&given, session, item, 0);
  {
    std::unique_lock<std::mutex> hold(context.lock);
    // ended is tested too, because a session that stops during the lookup might never answer and
    // the wait would hang. In that case the second wait below returns at once, the flag being set
    // already.
    context.changed.wait(hold, [&] { return context.answers > 0 || context.ended; });
  }
  session->ContinueConfirmed(&given, AnsiStr("sb"), AnsiStr(), AnsiStr(), true, AnsiStr());
  {
    std::unique_lock<std::mutex> hold(context.lock);
    // Only ended counts here: answers is above zero since the first wait, and further answers may
    // come before the uploads are over.
    context.changed.wait(hold, [&] { return context.ended; });
  }
  // RemoveImport can be called from a thread that still has work to finish, so the operation
  // threads are waited for before the session is released and the context goes out of scope.
  // ImportOurs turns their tracking on beforehand.
  CX::WaitForHttpOperationThreads();
  // Read before Release, which gives up this function's hold on the session.
  const bool failed = session->HasFailed();
  session->Release();
  return !failed;
}

void ImportOurs(benchmark::State& state, int files, long long size) {
  // 1000 files of 1 MiB give "t1000x1048576". ImportCurl forms the same name, so whichever runs
  // first makes the tree and the other reuses it, outside the timed loop in both.
  const std::string name = "t" + std::to_string(files) + "x" + std::to_string(size);
  const std::string folder = ImportBenchRoot() + "/" + name;
  if (!std::filesystem::exists(folder)) ImportBenchTree(folder, files, size);
  CX::QrnUserContext* cx = ImportBenchUser(ImportServers().adapter.Url("/"));
  if (cx == nullptr) return state.SkipWithError("no user context");
  // Turned on before the first import, so that the wait in ImportBenchOnce covers the threads of
  // every round, and off again after the loop.
  CX::TrackHttpOperationThreads(true);
  double cpu = 0;
  int round = 0;
  for (auto _ : state) {
    const double before = ImportBenchCpu(RUSAGE_SELF);
    // The round number gives each import a target of its own, such as "ourst1000x1048576r0", so
    // that it has to make the folder and does not meet files from an earlier round.
    const bool done = ImportBenchOnce(cx, folder, "ours" + name + "r" + std::to_string(round++));
    cpu += ImportBenchCpu(RUSAGE_SELF) - before;
    if (!done) {
      state.SkipWithError("the import failed");
      break;
    }
  }
  CX::TrackHttpOperationThreads(false);
  cx->Release();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * files * size);
  // An average per iteration; the test for zero keeps the division valid when no iteration was
  // counted.
  state.counters["cpu_seconds"] = cpu / static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());
}

void ImportCurl(benchmark::State& state, int files, long long size) {
  const std::string name = "t" + std::to_string(files) + "x" + std::to_string(size);
  const std::string folder = ImportBenchRoot() + "/" + name;
  if (!std::filesystem::exists(folder)) ImportBenchTree(folder, files, size);
  const std::string root = ImportServers().adapter.Url("/qoz/webdav/ws/");
  double cpu = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string target = "curl" + name + "r" + std::to_string(round++);
    const std::string config = ImportBenchRoot() + "/" + target + ".curl";
    {
      // Two lines per file, the local path and then its address, such as .../f0.bin for both. The
      // inner block closes the stream, so the whole list is on disk before curl reads it. Writing
      // it falls into the measured time but not into the CPU seconds, which are first read after
      // it.
      std::ofstream out(config);
      for (int n = 0; n < files; ++n)
        out << "upload-file = \"" << folder << "/f" << n << ".bin\"\nurl = \"" << root << target << "/f" << n << ".bin\"\n";
    }
    const double before = ImportBenchCpu(RUSAGE_CHILDREN);
    // The folder must exist before anything is put into it, so && starts the uploads only after
    // MKCOL succeeded; -f turns an HTTP error into a failing exit code. system waits for the
    // shell, and the shell for both curls, so their CPU time is in RUSAGE_CHILDREN when it is read
    // next.
    const bool done = std::system(("curl -sf -o /dev/null -X MKCOL " + root + target + " && curl -sf -o /dev/null -K " + config).c_str()) == 0;
    cpu += ImportBenchCpu(RUSAGE_CHILDREN) - before;
    if (!done) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * files * size);
  state.counters["cpu_seconds"] = cpu / static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());
}

// ---- The drop transfer's block appends ----------------------------------------------------------

constexpr int kDropBlocks = 64;

const std::vector<std::string>& DropBenchBlocks() {
  static const std::vector<std::string> blocks = [] {
    std::vector<std::string> made;
    std::string bytes(1 << 20, '\0');
    for (int b = 0; b < kDropBlocks; ++b) {
      // Adding b shifts the pattern, so that the blocks are not all alike.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u + b) >> 7);
      made.emplace_back(QivGuiBase::Binary2B64Str(bytes.data(), static_cast<unsigned>(bytes.size())).GetStr());
      // The temporary stream is destroyed at the end of the statement, which flushes and closes
      // the file.
      std::ofstream(ImportBenchRoot() + "/block" + std::to_string(b) + ".b64", std::ios::binary) << made.back();
    }
    return made;
  }();
  return blocks;
}

void DropAppendOurs(benchmark::State& state) {
  const std::vector<std::string>& blocks = DropBenchBlocks();
  CX::ImportDDFiles drops(AnsiStr("import-bench"));
  QivGuiBase::Val out, fail;
  QivGuiBase::KVMap none;
  CX::NativeArgs prepare{none, none, out, fail};
  // Prepare answers with the drop folder as a string in out; that string goes back as "basedir"
  // with every append and with the delete at the end. Any other type means that there is no folder
  // to work in.
  drops.MsgSend_ImportDDPrepare(prepare);
  if (out.GetType() != QivGuiBase::VAL_STR) return state.SkipWithError("no drop folder");
  const AnsiStr base = out.GetStr();
  int round = 0;
  for (auto _ : state) {
    // A new name each round ("r0.bin", "r1.bin"), because the calls append: the same name would
    // make the file grow from round to round.
    const AnsiStr path = QivGuiBase::FmtArgs("r%d.bin", round++);
    for (const std::string& block : blocks) {
      // The arguments are built anew for every block, so the time includes making them as well as
      // the decoding and the write.
      QivGuiBase::KVMap in;
      in.SetEntry(AnsiStr("basedir"), QivGuiBase::Val(base));
      in.SetEntry(AnsiStr("path"), QivGuiBase::Val(path));
      in.SetEntry(AnsiStr("data"), QivGuiBase::Val(AnsiStr(block.c_str())));
      QivGuiBase::Val appended, failed;
      CX::NativeArgs args{in, in, appended, failed};
      drops.MsgSend_ImportDDAppendFileData(args);
      // An append reports an error by filling failed; nil means it went through.
      if (failed.GetType() != QivGuiBase::VAL_NIL) return state.SkipWithError("an append failed");
    }
  }
  // Counts the decoded bytes, 64 times 1 MiB or 67108864 a round, not the longer Base64 text, so
  // the rate compares directly with DropAppendBase64.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDropBlocks * (1 << 20));
  // Deletes the drop folder with the files of all rounds, after the timed loop.
  QivGuiBase::KVMap in;
  in.SetEntry(AnsiStr("basedir"), QivGuiBase::Val(base));
  QivGuiBase::Val removed, failed;
  CX::NativeArgs remove{in, in, removed, failed};
  drops.MsgSend_ImportDDDelete(remove);
}

void DropAppendBase64(benchmark::State& state) {
  // Called for its files only; the strings are not used here.
  DropBenchBlocks();
  int round = 0;
  for (auto _ : state) {
    const std::string target = ImportBenchRoot() + "/b64r" + std::to_string(round++) + ".bin";
    // ": >" makes the target empty before the first append, and "set -e" ends the shell at the
    // first failing base64, so a bad block shows in the exit code and is not hidden by a later
    // good one. Each round starts 64 base64 processes.
    std::string command = "set -e; : > " + target;
    for (int b = 0; b < kDropBlocks; ++b)
      command += "; base64 -d " + ImportBenchRoot() + "/block" + std::to_string(b) + ".b64 >> " + target;
    if (std::system(command.c_str()) != 0) return state.SkipWithError("base64 failed");
    // Removed within the round, so that no more than one 64 MiB copy lies on the disk at a time.
    std::filesystem::remove(target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDropBlocks * (1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before everything else, so that nothing has looked at the user's home yet. execv
  // replaces this process with the same program and arguments; the variable is set by then, so the
  // second start skips this block. execv returns only when it fails, hence the return 1 after it.
  if (std::getenv("QIVPLAT_HOME") == nullptr) {
    char pattern[] = "/tmp/qiv_import_bench_home_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    setenv("QIVPLAT_HOME", pattern, 1);
    execv("/proc/self/exe", argv);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The trees hold 1 GiB, 1000 MiB and about 82 MB (20000 times 4096 bytes): the first shows
  // mostly throughput, the last mostly the cost per file.
  struct Tree {
    const char* name;
    int files;
    long long size;
  } const trees[] = {{"1x1GiB", 1, 1LL << 30}, {"1000x1MiB", 1000, 1LL << 20}, {"20000x4KiB", 20000, 4096}};
  for (const Tree& tree : trees) {
    // Registered at run time, since names and arguments come from the table. Ours and curl follow
    // each other for each tree, and a single iteration keeps one copy of the tree per side on the
    // server.
    benchmark::RegisterBenchmark((std::string("import_folder/") + tree.name + "::ours").c_str(), ImportOurs, tree.files,
                                 tree.size)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
    benchmark::RegisterBenchmark((std::string("import_folder/") + tree.name + "::curl -T").c_str(), ImportCurl,
                                 tree.files, tree.size)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  }
  benchmark::RegisterBenchmark("drop_append/64x1MiB::ours", DropAppendOurs)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("drop_append/64x1MiB::base64 -d >>", DropAppendBase64)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
