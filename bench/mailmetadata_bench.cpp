// The mail import's metadata reader over 1,000 message files, against msgconvert
// (libemail-outlook-message-perl) turning the same files into mails: both read every file's
// properties, recipients and attachments. The files are written once, before the runs, by the
// generator of tools/ (qivmsg), each with its own subject, sender, two to four recipients, an
// attachment and transport headers.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/online/wincx/import/mailmetadata.h"

namespace {

constexpr int kFiles = 1000;

std::string Scratch(const std::string& name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/qiv_mailmetadata_bench_" + std::to_string(getpid()) + "/" +
         name;
}

bool Run(const std::string& command) {
  const int status = system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Description(int n) {
  const std::string id = std::to_string(n);
  // Appended bit by bit: the optimiser's overlap check misreads a literal put before a
  // temporary text.
  std::string d = "str 001A IPM.Note\nstr 0037 Report number ";
  d += id;
  d += "\nstr 0C1A Sender ";
  d += id;
  d += "\nstr 0C1F sender";
  d += id;
  d += "@example.com\nstr 0C1E SMTP\nstr 1035 <m";
  d += id;
  d += "@example.com>\nint 3FFD 65001\nint 0017 1\ntime 0039 2023-05-17T08:30:00Z\ntime 0E06 2023-05-17T08:31:00Z\n";
  d += "str 007D Received: by mail.example\\r\\nTo: R0 <r0.";
  d += id;
  d += "@example.com>\\r\\n\n";
  for (int r = 0; r < 2 + n % 3; ++r) {
    std::string who = "r";
    who += std::to_string(r);
    who += '.';
    who += id;
    d += "recip\nint 0C15 ";
    d += std::to_string(r == 0 ? 1 : 1 + r % 2);
    d += "\nstr 3001 R";
    d += std::to_string(r);
    d += "\nstr 3002 SMTP\nstr 3003 ";
    d += who;
    d += "@example.com\nstr 39FE ";
    d += who;
    d += "@example.com\nend\n";
  }
  d += "attach\nbin 3701 attachment bytes of mail ";
  d += id;
  d += "\nstr 3707 a";
  d += id;
  d += ".txt\nstr 370E text/plain\nint 3705 1\nend\n";
  return d;
}

const std::vector<std::string>& Files() {
  static const std::vector<std::string> files = [] {
    std::filesystem::create_directories(Scratch("mails"));
    std::vector<std::string> paths;
    for (int n = 0; n < kFiles; ++n) {
      const std::string description = Scratch("description.txt");
      std::ofstream(description, std::ios::binary) << Description(n);
      const std::string path = Scratch("mails/m" + std::to_string(n) + ".msg");
      if (!Run(std::string(QIVMSG_TOOL " '") + path + "' '" + description + "'")) std::abort();
      paths.push_back(path);
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Scratch(""), ignored);
    });
    return paths;
  }();
  return files;
}

void ReadOurs(benchmark::State& state) {
  const std::vector<std::string>& files = Files();
  for (auto _ : state) {
    for (const std::string& path : files) {
      QivGuiBase::KVMap metadata;
      if (CX::ReadMailMetadata(QivGuiBase::AnsiStr(path.c_str()), QivGuiBase::AnsiStr("bench"), metadata) != S_OK ||
          !metadata.Has(QivGuiBase::AnsiStr("subject"))) {
        state.SkipWithError("a file was not read");
        return;
      }
      benchmark::DoNotOptimize(metadata);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void ReadMsgconvert(benchmark::State& state) {
  Files();
  // One program run over all the files, so that Perl starts once; each mail is written beside its file.
  const std::string command = "cd '" + Scratch("mails") + "' && msgconvert m*.msg >/dev/null 2>&1";
  for (auto _ : state) {
    if (!Run(command)) state.SkipWithError("msgconvert failed");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

}  // namespace

BENCHMARK(ReadOurs)->Name("mailmetadata/1000 files::ours")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(ReadMsgconvert)->Name("mailmetadata/1000 files::msgconvert")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_MAIN();
