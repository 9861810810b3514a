// The file-system store's inline upload content: a 512 KB document read, given as Base64 and given its
// SHA-1 digest by the store (tracking and all, on a test engine), beside `base64 -w0` and
// `openssl dgst -sha1` run on the same file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/online/wincx/testing/testengine.h"
#include "clients/sync/filesystem/testing/recordingclient.h"

namespace {

using QivGuiBase::AnsiStr;

// 512,000 bytes, which Base64 turns into 170,667 groups of four, or 682,668 characters.
constexpr size_t kInlineBytes = 512 * 1000;
// Inline_ours spells the same folder as a C: path, so the two have to change together.
const char* const kInlineTop = "/tmp/qiv_fsinline_bench";

// The inode number serves as the file index in the entries below; 0 means that stat failed.
uint64_t InlineInode(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

const std::string& InlineFile() {
  static const std::string path = [] {
    std::filesystem::create_directories(std::string(kInlineTop) + "/root");
    // Removes the folder at exit. The error_code form reports a failed removal through its
    // argument instead of throwing out of the exit handler.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(kInlineTop, ignored);
    });
    const std::string p = std::string(kInlineTop) + "/root/doc.bin";
    std::ofstream out(p, std::ios::binary);
    // The fixed seed gives the same bytes on each run.
    std::mt19937 random(11);
    std::string bytes(kInlineBytes, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    // The stream is closed when the lambda returns, so the file is complete before a caller gets
    // its path.
    out << bytes;
    return p;
  }();
  return path;
}

void Inline_ours(benchmark::State& state) {
  // Has to come first: it also creates the root folder that Initialize and InlineInode need.
  const std::string file = InlineFile();
  auto* client = new TyvoTest::RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), nullptr, nullptr);
  auto* engine = new cxtest::TestEngine(client);
  engine->SetSignalsStopped(false);
  engine->SetFlagAnswer("IsUntracked", true);
  auto* store = new CX::FSStore(engine);
  const AnsiStr rootPath("C:\\tmp\\qiv_fsinline_bench\\root");
  Tyvo::FSInformation info;
  info.tracker = 0;
  info.index = InlineInode(std::string(kInlineTop) + "/root");
  if (store->Initialize(rootPath, AnsiStr(), info) != S_OK) return state.SkipWithError("no root");
  Tyvo::SEntry folder;
  folder.fstype = 200;
  // The document lies directly in the root, so its parent folder carries the root's index.
  folder.fsid = info.index;
  Tyvo::SEntry entry;
  entry.fstype = 100;
  entry.fsname = "doc.bin";
  entry.fsid = InlineInode(file);
  entry.wsid = "QOZ.1$bench";
  for (auto _ : state) {
    // Fresh variables per pass, so the check below cannot succeed on an earlier result.
    AnsiStr path, text, second, digest;
    bool temporary = false, skip = false;
    const HRESULT hr = store->PrepareUpload(nullptr, folder, entry, store->GetRootId(), true, path, text, second,
                                            digest, temporary, skip);
    // A SHA-1 digest has 20 bytes, which makes 40 hexadecimal digits.
    if (hr != S_OK || text.GetLen() == 0 || digest.GetLen() != 40) {
      state.SkipWithError("no inline content");
      break;
    }
    benchmark::DoNotOptimize(text.GetStr());
  }
  // Released in reverse order of creation, as the store was built on the engine and the engine on
  // the client.
  store->Release();
  engine->Release();
  client->Release();
}
BENCHMARK(Inline_ours)->Name("inline_512KB::ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void Inline_tools(benchmark::State& state) {
  // Two processes each read the file, and && lets a failure of either reach the exit status.
  const std::string command =
      "base64 -w0 '" + InlineFile() + "' > /dev/null && openssl dgst -sha1 '" + InlineFile() + "' > /dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) {
      state.SkipWithError("base64 or openssl failed");
      break;
    }
  }
}
// Wall-clock time is needed here, because the work happens in child processes.
BENCHMARK(Inline_tools)->Name("inline_512KB::base64+openssl")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
