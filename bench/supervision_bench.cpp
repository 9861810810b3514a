// The supervision of active documents and the content method of the web application:
//   - one round over 100 clean, tracked entries (registry reads and a stat of each work file) beside
//     the same 100 files stated with std::filesystem and walked by `find -newer`;
//   - one round over a folder project of 2,000 files (the scan for changes after the clean point)
//     beside a std::filesystem walk of the folder and `find -newer`;
//   - "DocLoadGetContent" of 50 MB from nginx (download, Base64, the reply's JSON) beside
//     `curl | base64 -w0` with the reply built by nlohmann-json.
//
// Everything is written below QIVPLAT_HOME; without it the program starts itself again with a
// fresh temporary one, so that it never touches the user's own hives.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <system_error>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperation.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/online/wincx/opening/supervision.h"
#include "clients/online/wincx/context/usercontext.h"
#include "qiv/etc/davcli/testing/davnginx.h"
#include "qiv/gui/base/values/json.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

const AnsiStr kUser("bencher");

// The client's form of a host path ("C:" and backslashes).
AnsiStr ClientPath(const std::string& host) {
  std::string path = "C:" + host;
  for (char& c : path)
    if (c == '/') c = '\\';
  return AnsiStr(path.c_str());
}

std::string Home() { return std::string(getenv("QIVPLAT_HOME")); }

// A server address of its own per set, so that each round sees only its entries.
struct EntrySet {
  AnsiStr server;
  std::string folder;
  CX::QrnUserContext* cx = nullptr;
};

datetime LocalNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond);
  return datetime{year, month, day, hour, minute, second};
}

// A tracked, clean edit entry of this process whose work is at path (a folder for a project).
void Register(const EntrySet& set, int number, const std::string& path, bool project) {
  const std::string url = std::string(set.server.GetStr()) + "doc/" + std::to_string(number) +
                          "?mx=QOZ.1.1001.1." + std::to_string(200000 + number);
  CX::DocEntry entry(AnsiStr("edit"), CX::WsidReference(false, AnsiStr(url.c_str()), kUser));
  entry.AssignDocumentName(AnsiStr("work"), AnsiStr("txt"), AnsiStr("work"));
  entry.file = ClientPath(path);
  entry.isProject = project;
  if (project) entry.projectFile = ".";
  entry.hostProcess = GetCurrentProcessId();
  entry.RegisterActiveDocument();
  // Read after the files were written: nothing is to be uploaded.
  entry.readAt = LocalNow();
  QivGuiBase::AddSeconds(entry.readAt, 60);
  entry.SetFlags(CX::kDocGroupReadAt | CX::kDocGroupHostProcess);
  CX::IOOperation(AnsiStr("tooltracking"), entry.keyName, entry.objectKey).Start();
}

EntrySet& Entries() {
  static EntrySet* set = [] {
    auto* s = new EntrySet;
    s->server = AnsiStr("http://entries.bench.example/");
    s->folder = Home() + "/entries";
    std::filesystem::create_directories(s->folder);
    for (int i = 0; i < 100; ++i) {
      const std::string file = s->folder + "/work" + std::to_string(i) + ".txt";
      std::ofstream(file) << "content " << i;
      Register(*s, i, file, false);
    }
    std::ofstream(s->folder + "/.reference") << "";
    s->cx = CX::QrnUserContext::Create(s->server, kUser);
    return s;
  }();
  return *set;
}

EntrySet& Project() {
  static EntrySet* set = [] {
    auto* s = new EntrySet;
    s->server = AnsiStr("http://project.bench.example/");
    s->folder = Home() + "/project";
    for (int d = 0; d < 40; ++d) {
      const std::string dir = s->folder + "/part" + std::to_string(d) + "/sub";
      std::filesystem::create_directories(dir);
      for (int f = 0; f < 50; ++f) std::ofstream(dir + "/file" + std::to_string(f) + ".txt") << "x" << f;
    }
    std::ofstream(Home() + "/project.reference") << "";
    Register(*s, 0, s->folder, true);
    s->cx = CX::QrnUserContext::Create(s->server, kUser);
    return s;
  }();
  return *set;
}

void RoundOurs(benchmark::State& state, EntrySet& set) {
  if (set.cx == nullptr) {
    state.SkipWithError("no context");
    return;
  }
  for (auto _ : state) {
    if (!CX::SuperviseActiveDocuments(*set.cx)) {
      state.SkipWithError("no documents");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The peer's round: each file's time against a clean point.
void StatWalk(benchmark::State& state, const std::string& folder, bool recursive) {
  const auto cleanpoint = std::filesystem::file_time_type::clock::now();
  for (auto _ : state) {
    size_t newer = 0;
    std::error_code ignored;
    if (recursive) {
      for (const auto& item : std::filesystem::recursive_directory_iterator(folder, ignored))
        if (item.is_regular_file(ignored) && item.last_write_time(ignored) > cleanpoint) ++newer;
    } else {
      for (const auto& item : std::filesystem::directory_iterator(folder, ignored))
        if (item.is_regular_file(ignored) && item.last_write_time(ignored) > cleanpoint) ++newer;
    }
    benchmark::DoNotOptimize(newer);
  }
  state.SetItemsProcessed(state.iterations());
}

void FindNewer(benchmark::State& state, const std::string& folder, const std::string& reference) {
  const std::string command = "find '" + folder + "' -type f -newer '" + reference + "' | wc -l";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("no find");
      return;
    }
    char buffer[32] = {};
    benchmark::DoNotOptimize(fread(buffer, 1, sizeof buffer - 1, pipe));
    pclose(pipe);
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- "DocLoadGetContent" ----

struct ContentServer {
  std::unique_ptr<QivDavCli::Testing::DavNginx> nginx;
  CX::QrnUserContext* cx = nullptr;
  std::string url;
  size_t size = 0;
};

ContentServer* g_content = nullptr;

ContentServer& Content() {
  static ContentServer* server = g_content = [] {
    auto* s = new ContentServer;
    std::string body(50u << 20, '\0');
    std::mt19937_64 random(7);
    for (size_t i = 0; i + 8 <= body.size(); i += 8) {
      const uint64_t value = random();
      std::memcpy(&body[i], &value, 8);
    }
    s->size = body.size();
    s->nginx = std::make_unique<QivDavCli::Testing::DavNginx>(
        std::vector<std::pair<std::string, std::string>>{{"doc/big.bin", body}});
    if (!s->nginx->Running()) return s;
    CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
    CXCommon::HttpInitialize(AnsiStr("QivBench/1.0"));
    const AnsiStr base(s->nginx->Url("/").c_str());
    s->cx = CX::QrnUserContext::Create(base, kUser);
    CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(base, kUser));
    s->url = s->nginx->Url("/doc/big.bin");
    return s;
  }();
  return *server;
}

void ContentOurs(benchmark::State& state) {
  ContentServer& server = Content();
  if (server.cx == nullptr) {
    state.SkipWithError("no server");
    return;
  }
  QivGuiBase::KVMap request;
  QivGuiBase::KVMap indata;
  indata.SetEntry(AnsiStr("url"), QivGuiBase::Val(AnsiStr(server.url.c_str())));
  request.SetEntry(AnsiStr("indata"), QivGuiBase::Val(indata));
  for (auto _ : state) {
    QivGuiBase::Val out, fail;
    CX::NativeArgs args{request, indata, out, fail};
    server.cx->MsgSend_DocLoadGetContent(args);
    const AnsiStr reply = QivGuiBase::Val2JSONStr(out, false);
    if (reply.GetLen() < server.size) {
      state.SkipWithError("no content");
      return;
    }
    benchmark::DoNotOptimize(reply.GetStr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * server.size));
}

void ContentBase64Json(benchmark::State& state) {
  ContentServer& server = Content();
  if (server.cx == nullptr) {
    state.SkipWithError("no server");
    return;
  }
  const std::string command = "curl -s '" + server.url + "' | base64 -w0";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("no pipe");
      return;
    }
    std::string text;
    char buffer[1 << 16];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    pclose(pipe);
    nlohmann::json reply;
    reply["content"] = std::move(text);
    const std::string dumped = reply.dump();
    if (dumped.size() < server.size) {
      state.SkipWithError("no content");
      return;
    }
    benchmark::DoNotOptimize(dumped.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * server.size));
}

}  // namespace

int main(int argc, char** argv) {
  if (getenv("QIVPLAT_HOME") == nullptr) {
    // The libraries read their options from the registry as they load, so the place must be set
    // before the program starts.
    char dir[] = "/tmp/qiv-supervision-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr || setenv("QIVPLAT_HOME", dir, 1) != 0) return 1;
    execv("/proc/self/exe", argv);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("supervision_round/100_entries::ours",
                               [](benchmark::State& s) { RoundOurs(s, Entries()); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("supervision_round/100_entries::std_filesystem",
                               [](benchmark::State& s) { StatWalk(s, Entries().folder, false); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("supervision_round/100_entries::find_newer",
                               [](benchmark::State& s) { FindNewer(s, Entries().folder, Entries().folder + "/.reference"); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("supervision_round/2000_file_project::ours",
                               [](benchmark::State& s) { RoundOurs(s, Project()); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("supervision_round/2000_file_project::std_filesystem",
                               [](benchmark::State& s) { StatWalk(s, Project().folder, true); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("supervision_round/2000_file_project::find_newer",
                               [](benchmark::State& s) { FindNewer(s, Project().folder, Home() + "/project.reference"); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("docloadgetcontent/50MB::ours", ContentOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("docloadgetcontent/50MB::base64_nlohmann", ContentBase64Json)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // nginx ends with the program, not after it.
  if (g_content != nullptr) g_content->nginx.reset();
  return 0;
}
