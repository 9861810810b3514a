// The sync side's ranged blob download: 1 GiB from nginx on loopback in rounds of 4,194,306 bytes
// into the item's data file, beside a `curl -r` loop asking the same ranges into one file; a download
// stopped halfway (the caller's running check, as a killed engine leaves it) and resumed, beside
// `curl -C -` continuing a file cut at the same size. The limiter's share of our download is the
// counter limiter_ns (the time spent in its entry, samples and exit, with no limit set).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/server/blobstate.h"
#include "clients/online/wincx/transfers/transferrate.h"
#include "clients/sync/filesystem/async/interfaces.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;
// A round of 4,194,306 bytes does not divide 1 GiB evenly: 255 full rounds reach 1,069,548,030
// bytes and a 256th carries the remaining 4,193,794. Both the curl loop and the limiter
// measurement step by this value, so they make the same 256 passes.
constexpr uint64_t kLarge = 1ull << 30;
constexpr uint64_t kRound = 4194306;

// Empty until Server() has run for the first time, which fills it. A caller that builds a path
// from it must therefore call Server() before, as the curl benchmarks do by asking for their URL
// first; otherwise the path would lie directly under "/".
std::string& Root() {
  static std::string root;
  return root;
}

// Started on the first call and kept in a static until the program exits, so the benchmarks share
// one nginx and one blob. A failed setup step aborts the program, since no benchmark here can run
// without the server.
httptest::NginxServer& Server() {
  static std::unique_ptr<httptest::NginxServer> server = [] {
    char pattern[] = "/tmp/qiv_blobdownload_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    Root() = pattern;
    // mkdtemp creates the directory with mode 0700; nginx workers that run under another account
    // could not enter it without this.
    chmod(Root().c_str(), 0755);
    httptest::WriteFile(Root() + "/1g", "");
    // Extending an empty file with truncate gives 1 GiB of zeros without writing them, so the
    // setup is quick and the file takes up hardly any disk blocks where the file system supports
    // holes.
    if (truncate((Root() + "/1g").c_str(), static_cast<off_t>(kLarge)) != 0) std::abort();
    chmod((Root() + "/1g").c_str(), 0644);
    return std::make_unique<httptest::NginxServer>("location / { root " + Root() + "; }\n");
  }();
  return *server;
}

// True when the shell ended with status 0; a failing command and a shell that could not be started
// both give false.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The user context of the benchmark, on the server, with libcurl.
CX::QrnUserContext* Context() {
  // Created once and shared by both of our benchmarks. A null result is kept as well, so later
  // calls get null without another attempt and the callers skip with an error.
  static CX::QrnUserContext* cx = [] {
    CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
    CXCommon::HttpInitialize(AnsiStr("QivBench/1.0"));
    const AnsiStr url(Server().Url("/").c_str()), user("blobbench");
    CX::QrnUserContext* made = CX::QrnUserContext::Create(url, user);
    // The mark is written under the registry of the same URL and user that the context was created
    // with, and before a benchmark gets the context to download with.
    if (made != nullptr) CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(url, user));
    return made;
  }();
  return cx;
}

// Stops the download once the data file holds at least half the blob.
class StopHalfway final : public Tyvo::ISyncRunning {
 public:
  // Takes the data file's path in the host's form, because IsAlive hands it to stat().
  explicit StopHalfway(std::string data) : data_(std::move(data)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the object lives on the benchmark's stack: a Release from the
  // callee must not delete it, and the benchmark keeps it alive across the downloads.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE IsAlive() override {
    struct stat info {};
    // Judged by the size on disk, not by a count of calls. 127 full rounds are 532,676,862 bytes
    // and go on; 128 are 536,871,168, past the half of 536,870,912, and give E_ABORT. While the
    // file does not exist yet, stat fails and the download goes on.
    return stat(data_.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) >= kLarge / 2 ? E_ABORT : S_OK;
  }
  bool STDMETHODCALLTYPE IsCancelled() override { return false; }

 private:
  std::string data_;
};

// One download of the blob as the item "bench", the name from which HostData and ClearItem derive
// the item's files; change it in all three places together. A null running means that nothing
// stops the download. The HRESULT is passed on unchanged, so that Resume_ours can tell E_ABORT
// from other results.
HRESULT Download(CX::QrnUserContext* cx, Monitoring::MonTransaction& transaction, Tyvo::ISyncRunning* running,
                 AnsiStr& path) {
  AnsiStr error, contentDate, lastChanged;
  QivGuiBase::KVMap headers;
  LONG status = 0;
  // The call holds pointers to the locals above and to the caller's path, so it is valid just for
  // this one HttpDownload.
  CX::BlobDownloadCall call{&error, &transaction, AnsiStr(Server().Url("/1g").c_str()), nullptr, &headers, &status,
                            AnsiStr("bench"), kLarge, AnsiStr(""), 1, &contentDate, &lastChanged, false, 1, &path,
                            running, nullptr};
  return cx->HttpDownload(call);
}

// The item's files in the host's terms: gone before each run.
std::string HostData() {
  const AnsiStr sync = KroBase::CreateNatDir(AnsiStr("Sync")).GetName();
  std::string path(QivGuiBase::GetSlashedPath(sync).GetStr());
  path += KroBase::GetDataTail(CX::DownloadStateName(AnsiStr("bench"), 1)).GetStr();
  // Turns a path with a drive into one that stat() accepts: "Z:\a\b" loses its first two
  // characters and has its backslashes turned round, giving "/a/b". A path without a drive keeps
  // its start.
  std::string host = path.size() > 2 && path[1] == ':' ? path.substr(2) : path;
  for (char& c : host)
    if (c == '\\') c = '/';
  return host;
}

// Removes the data file together with the two other files kept under the same state name, so that
// the next download begins at byte 0 and does not resume what an earlier run left.
void ClearItem() {
  const AnsiStr sync = KroBase::CreateNatDir(AnsiStr("Sync")).GetName();
  const QivGuiBase::Directory folder(sync);
  const AnsiStr tail = CX::DownloadStateName(AnsiStr("bench"), 1);
  for (const AnsiStr& name : {KroBase::GetDataTail(tail), KroBase::GetEtagTail(tail), KroBase::GetWscpTail(tail)})
    QivGuiBase::File(QivGuiBase::GetSlashedPath(sync) + name).Remove(true);
}

void Ranged_ours(benchmark::State& state) {
  CX::QrnUserContext* cx = Context();
  if (cx == nullptr) return state.SkipWithError("no user context");
  const uint32_t app = APMRegisterApplication("Bench", "bench", "Bench", "CX", 0);
  Monitoring::MonTransaction transaction(app, cx->GetWsContext(), nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    ClearItem();
    state.ResumeTiming();
    AnsiStr path;
    if (FAILED(Download(cx, transaction, nullptr, path))) state.SkipWithError("the download failed");
  }
  // The limiter's own cost for as many rounds, with no limit set.
  CX::TransferRate& rate = cx->GetDownloadRate();
  // Taken after the timed loop, so this cost shows in the counter and does not add to the
  // benchmark's own time.
  const auto start = std::chrono::steady_clock::now();
  rate.Enter(nullptr, nullptr, nullptr);
  // Runs 256 times, once per round of the download. The second argument is true in the last pass
  // alone, where done is 1,069,548,030 and done + kRound reaches kLarge.
  for (uint64_t done = 0; done < kLarge; done += kRound)
    rate.AddSample(static_cast<int64_t>(kRound - 1), done + kRound >= kLarge, nullptr, nullptr, nullptr,
                   static_cast<int64_t>(kLarge), static_cast<int64_t>(done));
  rate.Leave();
  state.counters["limiter_ns"] =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  ClearItem();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLarge));
}
// Wall-clock time is reported because waiting for nginx, or for a curl process, uses no CPU time
// in this one. The count is fixed at 2, as a single pass already moves 1 GiB.
BENCHMARK(Ranged_ours)->Name("blob_1GiB_ranged::ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void Ranged_curl(benchmark::State& state) {
  const std::string url = Server().Url("/1g");
  const std::string target = Root() + "/curl-copy";
  // The old copy is deleted first because every range is appended with >>. seq yields 0, 4194306
  // and so on up to 1069548030, and the ends are inclusive, so the first range is 0-4194305. The
  // last one asks up to 1073742335, beyond the file, and the server cuts it at the end. Each range
  // starts its own curl process.
  std::string command = "rm -f " + target + " && for first in $(seq 0 " + std::to_string(kRound) + " " +
                        std::to_string(kLarge - 1) + "); do curl -sf -r $first-$((first + " +
                        std::to_string(kRound - 1) + ")) " + url + " >> " + target + " || exit 1; done";
  // The single quotes keep $first from being expanded by the shell that std::system starts, so
  // that bash sees it.
  for (auto _ : state)
    if (!Run("bash -c '" + command + "'")) state.SkipWithError("curl failed");
  std::remove(target.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLarge));
}
BENCHMARK(Ranged_curl)->Name("blob_1GiB_ranged::curl_r")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Only the resumed half is timed.
void Resume_ours(benchmark::State& state) {
  CX::QrnUserContext* cx = Context();
  if (cx == nullptr) return state.SkipWithError("no user context");
  const uint32_t app = APMRegisterApplication("Bench", "bench", "Bench", "CX", 0);
  Monitoring::MonTransaction transaction(app, cx->GetWsContext(), nullptr);
  StopHalfway stop(HostData());
  for (auto _ : state) {
    state.PauseTiming();
    ClearItem();
    AnsiStr path;
    // E_ABORT is the one accepted result: a first run that completed, or failed in another way,
    // leaves no half-finished file for the timed part to continue.
    if (Download(cx, transaction, &stop, path) != E_ABORT) state.SkipWithError("the first half did not stop");
    state.ResumeTiming();
    // The same item with no running check, so it picks up the files that the aborted run left and
    // goes on to the end.
    if (FAILED(Download(cx, transaction, nullptr, path))) state.SkipWithError("the resume failed");
  }
  ClearItem();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLarge / 2));
}
BENCHMARK(Resume_ours)->Name("blob_1GiB_resume_half::ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void Resume_curl(benchmark::State& state) {
  const std::string url = Server().Url("/1g");
  const std::string target = Root() + "/curl-resume";
  for (auto _ : state) {
    state.PauseTiming();
    // Writes exactly 536,870,912 bytes, 0 to 536870911. -o starts the file anew, which cuts the
    // complete copy of the previous pass back to half; without that, -C - would find nothing left
    // to fetch.
    if (!Run("curl -sf -r 0-" + std::to_string(kLarge / 2 - 1) + " -o " + target + " " + url))
      state.SkipWithError("curl failed");
    state.ResumeTiming();
    if (!Run("curl -sf -C - -o " + target + " " + url)) state.SkipWithError("curl failed");
  }
  std::remove(target.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLarge / 2));
}
BENCHMARK(Resume_curl)->Name("blob_1GiB_resume_half::curl_C")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
