// A download of 5,000 changed contacts from Radicale on loopback: the home's and the book's PROPFIND,
// twenty REPORTs of 250 and every contact's files written into a fresh state folder, beside curl
// sending the same PROPFIND and REPORT requests in one process over one connection (its answers
// dropped). Radicale's own work dominates both; each reports contacts per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/online/wincx/import/carddav.h"
#include "clients/online/wincx/server/httptextrpc.h"
#include "clients/online/wincx/testing/radicale.h"
#include "clients/online/wincx/transfers/cxhttp.h"

namespace {

using QivGuiBase::AnsiStr;
namespace fs = std::filesystem;

// Used for filling the book, for checking that a run was complete and for the reported rate, so
// the three stay in step when it changes.
constexpr unsigned kCardBenchContacts = 5000;

// Sets up the HTTP layer once per process and keeps the result, so both benchmarks may call it; a
// failure is returned again on later calls.
HRESULT CardBenchLayer() {
  static const HRESULT layer = [] {
    CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
    return CXCommon::HttpInitialize(AnsiStr("QivBench/1.0"));
  }();
  return layer;
}

// Starts the server on first use and fills the book "bench" with contacts p0 to p4999 in a single
// request. If the server is not running or refuses the book, the program aborts, so no run is
// measured against a smaller book.
cxtest::RadicaleServer& CardBenchServer() {
  // Stopped with its store at the program's exit.
  static cxtest::RadicaleServer server;
  static const bool seeded = [] {
    std::vector<std::string> ids;
    for (unsigned i = 0; i < kCardBenchContacts; ++i) {
      std::string id = "p";
      id += std::to_string(i);
      ids.push_back(id);
    }
    return server.Running() && server.Send(cxtest::RadicaleServer::PutBook("bench", ids));
  }();
  if (!seeded) std::abort();
  return server;
}

const std::string& CardBenchFolder() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/qiv_carddav_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    // Static because the exit handler is a plain function pointer and its lambda can capture
    // nothing. It is constructed before the handler is registered, so at exit the handler runs
    // first and the string is destroyed afterwards.
    static const std::string keep = pattern;
    std::atexit([] {
      std::error_code ignored;
      // The error_code form is used so that a failed removal does not throw during exit.
      fs::remove_all(keep, ignored);
    });
    return keep;
  }();
  return dir;
}

// Keeps the latest position that the sync reported and ignores the other notices. CardDavDownload
// compares it with the number of contacts after the sync.
class CardBenchProgress final : public CX::CardDavProgress {
 public:
  void EnterWS(uint32_t, CX::CurrentOperationWS&, const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr&,
               const AnsiStr&, const AnsiStr&, bool) override {}
  void LeaveWS(HRESULT, CX::CurrentOperationWS&, const AnsiStr&, const AnsiStr&, bool) override {}
  void NotifyCount(CX::CurrentOperationWS&, uint32_t, uint32_t position, bool) override { last = position; }
  uint32_t last = 0;
};

// The hrefs of the book's contacts as its PROPFIND gives them.
std::vector<std::string> CardBenchHrefs(cxtest::RadicaleServer& server) {
  CX::HttpInvocation call;
  // Depth 1 makes the answer list the book itself and its direct members, hence the filter on the
  // ending below.
  call.requestHeaders.Set(AnsiStr("Depth"), QivGuiBase::Val("1"));
  call.requestBody = AnsiStr(CX::kCardDavPropfindBody);
  std::string err;
  std::vector<std::string> hrefs;
  // A failed request gives an empty list, which CurlSameRequests notices by the count.
  if (!CX::CardDavSend(call, err, AnsiStr("carddav"), AnsiStr("x"), server.Base() + "/carddav/bench/", "PROPFIND"))
    return hrefs;
  const std::string text(call.responseText.GetStr(), call.responseText.GetLen());
  // The offset of 6 is the length of "<href>". For "<href>/a/p.vcf</href>" at position 0 the end
  // tag is found at 14, and substr(6, 14 - 0 - 6) gives the 8 characters "/a/p.vcf". The closing
  // tag does not match the search text, so continuing at + 6 reaches the next opening tag.
  for (size_t at = text.find("<href>"); at != std::string::npos; at = text.find("<href>", at + 6)) {
    const size_t end = text.find("</href>", at);
    const std::string href = text.substr(at + 6, end - at - 6);
    // The size test comes first because size() - 4 would wrap around for a shorter text. The
    // book's own href does not end in ".vcf" and is dropped here.
    if (href.size() > 4 && href.compare(href.size() - 4, 4, ".vcf") == 0) hrefs.push_back(href);
  }
  return hrefs;
}

// kIsRate divides the total by the elapsed time: three passes count 15,000 contacts over the time
// of all three. It assumes that every pass handled the whole book, which is why the benchmarks
// check for completeness.
void CardBenchReport(benchmark::State& state) {
  state.counters["contacts_per_second"] = benchmark::Counter(
      static_cast<double>(kCardBenchContacts) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void CardDavDownload(benchmark::State& state) {
  // After SkipWithError the timed loop takes no pass, so the function may run on without
  // returning.
  if (CardBenchLayer() != S_OK) state.SkipWithError("no HTTP layer");
  cxtest::RadicaleServer& server = CardBenchServer();
  const std::string root = CardBenchFolder();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    // Removed outside the timing, so that each pass has to write the contacts again and does not
    // find them from the pass before.
    fs::remove_all(root + "/ds", ec);
    state.ResumeTiming();
    CX::HttpInvocation call;
    call.requestHeaders.Set(AnsiStr("Depth"), QivGuiBase::Val("1"));
    call.requestBody = AnsiStr(CX::kCardDavPropfindBody);
    std::string err, annot;
    // This first PROPFIND of the home is sent by the benchmark itself; the handler below starts
    // from its answer and sends the requests that follow.
    if (!CX::CardDavSend(call, err, AnsiStr("carddav"), AnsiStr("x"), server.Base() + "/carddav/", "PROPFIND")) {
      state.SkipWithError(err.c_str());
      break;
    }
    // Declared before the handler, which holds a pointer to it: locals are destroyed in reverse
    // order, so the handler goes first.
    CardBenchProgress progress;
    CX::CardDavRef<CX::CardDavRootHandler> handler(new CX::CardDavRootHandler(
        &progress, root + "/ds", root + "/dc", root + "/uc", root + "/us", AnsiStr("carddav"), AnsiStr("x")));
    // A success code alone is not enough: a sync that stopped at fewer than 5,000 contacts would
    // still be credited with all of them in the rate.
    if (FAILED(handler->SyncDown(err, annot, call.responseText, server.Base(), "objs")) ||
        progress.last != kCardBenchContacts) {
      state.SkipWithError("the download failed");
      break;
    }
  }
  CardBenchReport(state);
}

void CurlSameRequests(benchmark::State& state) {
  if (CardBenchLayer() != S_OK) state.SkipWithError("no HTTP layer");
  cxtest::RadicaleServer& server = CardBenchServer();
  const std::string root = CardBenchFolder();
  std::string command = "curl -s -f -u carddav:x";
  // Appends one request to the command line. curl's --next ends the options of one request and
  // starts fresh ones for the next, so the login has to be repeated after it, and the method,
  // headers and body are given in each call.
  auto add = [&](const std::string& method, const std::string& path, const std::string& file, bool depth) {
    command += " -o /dev/null -X " + method + (depth ? " -H 'Depth: 1'" : "") +
               " -H 'Content-Type: text/xml' --data-binary @" + file + " " + server.Base() + path + " --next -u carddav:x";
  };
  {
    // The body goes through a file because --data-binary @file sends it unaltered and spares the
    // command line from quoting XML.
    FILE* f = fopen((root + "/propfind.xml").c_str(), "wb");
    fputs(CX::kCardDavPropfindBody, f);
    fclose(f);
  }
  // The requests follow the order of our download: the home, the book, then the REPORTs in
  // batches.
  add("PROPFIND", "/carddav/", root + "/propfind.xml", true);
  add("PROPFIND", "/carddav/bench/", root + "/propfind.xml", true);
  const std::vector<std::string> hrefs = CardBenchHrefs(server);
  if (hrefs.size() != kCardBenchContacts) state.SkipWithError("the book lacks contacts");
  // With batches of 250, first runs 0, 250 and so on to 4750, twenty REPORTs. The second bound in
  // the inner loop ends the last batch early when the count is not a multiple of the batch size.
  for (unsigned first = 0; first < hrefs.size(); first += CX::kCardDavBatch) {
    std::string body = CX::kCardDavReportHead;
    for (unsigned i = first; i < first + CX::kCardDavBatch && i < hrefs.size(); ++i)
      body += "<A:href>" + hrefs[i] + "</A:href>";
    body += CX::kCardDavReportTail;
    // Each batch needs a file of its own, since curl reads them all later, when the finished
    // command runs.
    const std::string file = root + "/report" + std::to_string(first) + ".xml";
    FILE* f = fopen(file.c_str(), "wb");
    fwrite(body.data(), 1, body.size(), f);
    fclose(f);
    add("REPORT", "/carddav/bench/", file, false);
  }
  // The command still ends in --next from the last add, which calls for one more URL. A plain GET
  // of the home closes it.
  command += " -o /dev/null " + server.Base() + "/carddav/";
  // The bodies and the command are ready by now, so the time covers just the shell and curl with
  // its requests.
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  CardBenchReport(state);
}

BENCHMARK(CardDavDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CurlSameRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
