// An import matcher's multistatus answer of 10,000 responses taken in: the body into the response
// processor, loaded as an XML document and every "response" element read into a match record (its
// href, as the matching reads it), beside `xmllint --noout` loading the same file (a process of its
// own). Each reports responses per second.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "clients/online/wincx/import/importcodes.h"
#include "clients/online/wincx/import/importrequests.h"
#include "clients/online/wincx/import/requestpeers.h"

// Both benchmarks draw on one generated text that is built on first use and kept for the whole
// run. The first installs a peers object through a global setter, hands the text to a new matcher
// in each iteration and takes the record count back from that peers object. The second writes the
// text to a temporary file once and times a child process per iteration. Both end in the same
// report function, which turns a response count and the iterations into rates. The peers object
// must be installed before the first answer is taken in and taken out again before it goes out of
// scope.
extern char** environ;

namespace {

constexpr unsigned kImportBenchResponses = 10000;

const std::string& ImportBenchDocument() {
  static const std::string text = [] {
    std::string t = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<D:multistatus xmlns:D=\"DAV:\" xmlns:qrn=\"";
    t += CX::kQrnDavNamespace;
    t += "\">\n";
    char buffer[1024];
    for (unsigned n = 0; n < kImportBenchResponses; ++n) {
      // The doubled percent sign leaves "%20" in the href, so the number follows an escaped space.
      // For n = 65 the record is a collection (65 % 5 is 0), both times end in second 05 and the
      // content length is 2405.
      snprintf(buffer, sizeof buffer,
               "<D:response><D:href>/qoz/webdav/ws/folder/Bericht%%20%u.txt</D:href><D:propstat><D:prop>"
               "<D:displayname>Bericht %u.txt</D:displayname><qrn:QOZSYSTEM_1_1_objaddress>A%u$1"
               "</qrn:QOZSYSTEM_1_1_objaddress><D:iscollection>%d</D:iscollection>"
               "<D:creationdate>2026-11-14T22:13:%02uZ</D:creationdate>"
               "<D:getlastmodified>Tue, 14 Nov 2026 22:13:%02u GMT</D:getlastmodified>"
               "<D:getcontentlength>%u</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
               "</D:propstat></D:response>\n",
               n, n, n, n % 5 == 0 ? 1 : 0, n % 60, n % 60, n * 37u);
      t += buffer;
    }
    t += "</D:multistatus>\n";
    return t;
  }();
  return text;
}

// A record per response: its href.
class ImportBenchPeers : public CX::IImportRequestPeers {
 public:
  // The child element comes back through an out pointer and is released here once its text has
  // been copied into the match. A response without an href yields false and gives no address.
  bool ReadMatch(CX::CommonImport&, QivOssXml::CXmlNode& response, CX::ImportMatch& match) override {
    QivOssXml::CXmlNode* href = nullptr;
    if (response.GetChildElement("href", "DAV:", &href) != S_OK || href == nullptr) return false;
    href->GetText(match.address);
    href->Release();
    return true;
  }
  // The count is assigned, not added up, so it holds the size of the latest match list alone.
  void EvaluateMatches(CX::CommonImport&, CX::ImportSourceItem*, int, uint32_t, std::vector<CX::ImportMatch>& matches) override {
    records = matches.size();
  }
  void MatchingFinished(CX::CommonImport&) override {}
  size_t records = 0;
};

void ImportBenchReport(benchmark::State& state, size_t responses) {
  // The count comes from the last iteration. Anything but 10,000 turns the result into an error,
  // so a reader that drops responses cannot show up as a fast one.
  if (responses != kImportBenchResponses) state.SkipWithError("not every response was read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ImportBenchDocument().size()));
  // A rate counter is divided by the measured time, so the total over all iterations is passed in,
  // not the count of one answer.
  state.counters["responses_per_second"] = benchmark::Counter(
      static_cast<double>(responses) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void ImportMatcherRecords(benchmark::State& state) {
  const std::string& text = ImportBenchDocument();
  ImportBenchPeers peers;
  CX::SetImportRequestPeers(&peers);
  auto* session = new CX::CommonImport({QivGuiBase::AnsiStr("bench"), QivGuiBase::AnsiStr(), QivGuiBase::AnsiStr()});
  CX::ImportSourceItem item(session, QivGuiBase::AnsiStr("bench"));
  const QivGuiBase::AnsiStr head("HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\n\r\n");
  size_t responses = 0;
  for (auto _ : state) {
    // A matcher serves one answer, so its creation and its Unlink both belong to the measured
    // work.
    auto* matcher = new CX::ImportMatcherFilesys(session, &item, 1);
    // The head is passed first together with the full body length; the body then follows as one
    // single part of exactly that length.
    matcher->ResponseEnter(nullptr, text.size(), head);
    matcher->ProcessPart(static_cast<LONG>(text.size()), text.data());
    QivGuiBase::AnsiStr message;
    if (FAILED(matcher->ResponseLeave(nullptr, S_OK, message))) state.SkipWithError("the answer was refused");
    responses = peers.records;
    matcher->Unlink();
  }
  // The peers object lives on this function's stack, so the global pointer to it is cleared before
  // the function returns.
  CX::SetImportRequestPeers(nullptr);
  session->Release();
  ImportBenchReport(state, responses);
}

void ImportXmllint(benchmark::State& state) {
  char path[] = "/tmp/qiv-import-bench-XXXXXX";
  // mkstemp replaces the X characters in place, which is why the path is a writable array. The
  // same array later serves as the program's argument and as the name to unlink.
  int fd = mkstemp(path);
  const std::string& text = ImportBenchDocument();
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the file");
    return;
  }
  close(fd);
  for (auto _ : state) {
    // The work happens in another process, whose CPU time this one is not charged with. The wall
    // clock from spawn to exit is therefore taken by hand and handed over as the iteration time,
    // which needs UseManualTime at the registration.
    auto start = std::chrono::steady_clock::now();
    char program[] = "xmllint";
    char noout[] = "--noout";
    char* argv[] = {program, noout, path, nullptr};
    pid_t child = 0;
    int status = -1;
    // The conditions run in order: waitpid only has a child to wait for if the spawn succeeded,
    // and the exit code is only meaningful after a normal exit.
    if (posix_spawnp(&child, "xmllint", nullptr, nullptr, argv, environ) != 0 || waitpid(child, &status, 0) != child ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("xmllint failed (libxml2-utils)");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  unlink(path);
  // xmllint reports no count of its own, so the expected number is passed and the check in the
  // report holds trivially.
  ImportBenchReport(state, kImportBenchResponses);
}

}  // namespace

BENCHMARK(ImportMatcherRecords)->Name("import_multistatus/10000::ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ImportXmllint)->Name("import_multistatus/10000::xmllint")->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
