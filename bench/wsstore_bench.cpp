// The desktop client's workspace store: a folder's children and the change subscription's answer.
//
// WSChildren: a folder of 10,000 children read as 100 pages of 100 (the feed's XML parsed, each entry
// mapped, the list sort-uniqued), the pages answered from memory through the engine stand-in of the
// store's tests, beside `xmllint --stream` reading the same 100 pages from files (one process).
// WSChanged: an answer of 1,000,000 changed ids (and as many change dates) read by the store's
// reader, beside nlohmann-json parsing it and copying the ids out.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/online/wincx/sync/wsstore.h"
#include "clients/online/wincx/sync/wssubscription.h"
#include "clients/kro/base/sync/sycontext.h"
// GCC 12 at -O3 reports an impossible memcpy inside the test engine's inlined string concatenations
// (GCC bug 105329, a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "clients/online/wincx/testing/testengine.h"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include "clients/sync/filesystem/testing/recordingclient.h"
#include "qiv/gui/base/values/json.h"

extern char** environ;

namespace {

using QivGuiBase::AnsiStr;

// The three sizes are repeated as text in the benchmark names registered in main, so they have to
// be changed together.
constexpr unsigned kPages = 100;
constexpr unsigned kPerPage = 100;
constexpr unsigned kChangedIds = 1000000;

// Filled by main before the benchmarks run and only read by them. Pages and page files hold the
// same text at the same index, so both sides of the comparison read equal input.
std::vector<std::string> g_pages;
std::vector<std::string> g_pageFiles;
std::string g_changed;

// Copies the value into the XML without escaping, so callers may pass only text free of markup
// characters.
void PageProperty(std::string& text, const char* id, const char* value, const char* suffix = "") {
  text.append("<cmis:propertyString propertyDefinitionId='").append(id).append("'><cmis:value>");
  text.append(value).append(suffix).append("</cmis:value></cmis:propertyString>");
}

// The page of children starting at the skip: documents as the server describes them.
std::string MakePage(unsigned page) {
  std::string text =
      "<?xml version='1.0' encoding='UTF-8'?><feed xmlns='http://www.w3.org/2005/Atom'"
      " xmlns:cmisra='http://docs.oasis-open.org/ns/cmis/restatom/200908/'"
      " xmlns:cmis='http://docs.oasis-open.org/ns/cmis/core/200908/'><title>Folder</title>";
  for (unsigned i = 0; i < kPerPage; ++i) {
    // Ids in falling order, so that the sort has work to do.
    char id[32];
    // The first entry of page 0 is K010000 and the last of page 99 is K000001. The leading zeros
    // make the order as text the same as the order by number, and no id occurs twice, so removing
    // duplicates must leave all 10,000.
    std::snprintf(id, sizeof id, "K%06u", kPages * kPerPage - (page * kPerPage + i));
    char name[48];
    std::snprintf(name, sizeof name, "Document %s", id);
    text.append("<entry><title>").append(id).append("</title><cmisra:object><cmis:properties>");
    PageProperty(text, "qrn:objectId", id);
    PageProperty(text, "cmis:name", name, ".docx");
    PageProperty(text, "cmis:contentStreamFileName", name, ".docx");
    PageProperty(text, "qrn:objUserChangedAt", "2026-03-01T10:00:00Z");
    PageProperty(text, "qrn:contentStreamChanged", "2026-03-01T10:00:00Z");
    PageProperty(text, "cmis:contentStreamLength", "48213");
    PageProperty(text, "qrn:contentStreamHash", "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    text.append("</cmis:properties></cmisra:object></entry>");
  }
  text.append("</feed>");
  return text;
}

// The pages by the skip in the address, with status 200.
class PagedHttp : public cxtest::RecordingHttpSync {
 public:
  HRESULT STDMETHODCALLTYPE HttpGet(const AnsiStr& url, AnsiStr& response, QivGuiBase::KVMap& values) override {
    const std::string address(url.GetStr(), url.GetLen());
    const size_t at = address.find("&skipCount=");
    // 11 is the length of "&skipCount=", and atoi stops at the first character after the digits.
    // An address without the parameter means the first page.
    const unsigned skip = at == std::string::npos ? 0 : static_cast<unsigned>(std::atoi(address.c_str() + at + 11));
    // A skip of 200 gives page 2. The division rounds down, so the pages join without gaps or
    // repeats only if the caller skips in multiples of kPerPage.
    const unsigned page = skip / kPerPage;
    values.Set(AnsiStr("status"), QivGuiBase::Val(200));
    // Past the last page, for instance at a skip of 10,000, the answer is a feed without entries
    // and still has status 200, so the listing sees an end and not an error.
    response = page < g_pages.size() ? AnsiStr(g_pages[page].c_str(), static_cast<unsigned>(g_pages[page].size()))
                                     : AnsiStr("<feed xmlns='http://www.w3.org/2005/Atom'/>");
    return S_OK;
  }
};

class QuietClient : public TyvoTest::RecordingClient {
 public:
  QuietClient() : RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), nullptr, nullptr) {}
  HRESULT STDMETHODCALLTYPE SHInformation(const AnsiStr&) override { return S_OK; }
};

// Runs a program found through PATH and waits for it. True means that it started, ended by itself
// and returned 0; death by a signal counts as failure.
bool RunQuiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the call. The cast is there because
  // the spawn interface takes non-const pointers.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the child's standard output to /dev/null; its error output stays visible, so a complaint
  // about a page can be read.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn call returns the error number itself, and on failure there is no child to wait for.
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Client, engine and store are set up once outside the loop, so the time covers the listing alone:
// fetching the pages from memory, parsing, mapping and sorting.
void ChildrenOurs(benchmark::State& state) {
  auto* client = new QuietClient();
  auto* http = new PagedHttp();
  auto* engine = new cxtest::TestEngine(client, http);
  engine->SetSignalsStopped(false);
  engine->SetProgressRange(0, static_cast<int32_t>(kPerPage));
  auto* store = new CX::WSStore(engine);
  Tyvo::WSInformation root;
  // The addresses are never contacted, since PagedHttp answers from memory and looks at nothing
  // but the skip.
  root.texts[0] = AnsiStr("http://127.0.0.1:9/cmis/F-root/children");
  store->Initialize(AnsiStr("http://127.0.0.1:9/"), root);
  for (auto _ : state) {
    Tyvo::SEntry folder;
    folder.wsid = AnsiStr("F1");
    folder.wsname = AnsiStr("Folder");
    Tyvo::EntryList children;
    bool absent = false, changed = false;
    const HRESULT hr = store->ListChildren(nullptr, folder, children, absent, changed);
    // The exact count catches a lost page as well as entries wrongly merged as duplicates.
    if (hr != S_OK || children.GetCount() != kPages * kPerPage) state.SkipWithError("the listing failed");
    benchmark::DoNotOptimize(children.GetCount());
  }
  // Released in the reverse order of creation, since the store was built on the engine and the
  // engine on the client and the HTTP object.
  store->Release();
  engine->Release();
  http->Release();
  client->Release();
  state.SetItemsProcessed(state.iterations() * kPages * kPerPage);
}

void ChildrenXmllint(benchmark::State& state) {
  std::vector<std::string> args = {"xmllint", "--stream", "--noout"};
  // All 100 files go to a single command, so the cost of starting a process is paid once per round
  // and not once per page.
  args.insert(args.end(), g_pageFiles.begin(), g_pageFiles.end());
  for (auto _ : state)
    if (!RunQuiet(args)) state.SkipWithError("xmllint failed");
  state.SetItemsProcessed(state.iterations() * kPages * kPerPage);
}

void ChangedOurs(benchmark::State& state) {
  // The copy of the text into a string is made once, outside the measured loop; parser, reader and
  // lists are new in each round.
  const AnsiStr answer(g_changed.c_str(), static_cast<unsigned>(g_changed.size()));
  for (auto _ : state) {
    Tyvo::TextList ids;
    Tyvo::TimeList dates;
    QivGuiBase::JSONParser parser{answer};
    CX::ChangedObjectsReader reader(ids, dates);
    if (!reader.Read(parser) || ids.GetCount() != kChangedIds || dates.GetCount() != kChangedIds)
      state.SkipWithError("the reading failed");
    benchmark::DoNotOptimize(ids.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * kChangedIds);
}

// Parses into a complete tree first and copies the strings out afterwards, so that it ends with
// the same two lists as ChangedOurs.
void ChangedNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    const nlohmann::json parsed = nlohmann::json::parse(g_changed);
    std::vector<std::string> ids;
    std::vector<std::string> dates;
    for (const auto& id : parsed.at("objects")) ids.push_back(id.get<std::string>());
    for (const auto& date : parsed.at("changedates")) dates.push_back(date.get<std::string>());
    if (ids.size() != kChangedIds || dates.size() != kChangedIds) state.SkipWithError("the parse failed");
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * kChangedIds);
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = getenv("QIVPLAT_HOME");
  // An empty value is treated like a missing one. The variable is set before the program replaces
  // itself, so the second start finds it, skips this branch and has it in place from its very
  // beginning. The arguments are passed on, so a filter on the command line survives.
  if (home == nullptr || home[0] == 0) {
    char pattern[] = "/tmp/qiv_wsstore_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    setenv("QIVPLAT_HOME", pattern, 1);
    // Tells the second start that the directory is its own. A home that the user supplied lacks
    // this mark and keeps everything except the pages folder.
    setenv("QIV_BENCH_OWN_HOME", "1", 1);  // removed again at the end
    execv("/proc/self/exe", argv);
    // Reached only if execv failed, since on success it does not return.
    return 1;
  }
  const std::string folder = std::string(home) + "/wsstore-pages";
  std::filesystem::create_directories(folder);
  for (unsigned page = 0; page < kPages; ++page) {
    g_pages.push_back(MakePage(page));
    g_pageFiles.push_back(folder + "/page" + std::to_string(page) + ".xml");
    // The temporary stream is closed at the end of the statement, so each file is complete before
    // xmllint opens it.
    std::ofstream(g_pageFiles.back(), std::ios::binary) << g_pages.back();
  }
  g_changed = "{\"errorcount\": 0, \"changedat\": \"2026-03-01T10:00:00Z\", \"objects\": [";
  for (unsigned i = 0; i < kChangedIds; ++i) {
    char id[32];
    // Gives "W0000000" to "W0999999", with the separator in front of each id but the first, since
    // JSON allows no trailing comma.
    std::snprintf(id, sizeof id, "%s\"W%07u\"", i == 0 ? "" : ", ", i);
    g_changed += id;
  }
  g_changed += "], \"changedates\": [";
  // As many dates as ids, which both benchmarks check after reading.
  for (unsigned i = 0; i < kChangedIds; ++i) g_changed += i == 0 ? "\"2026-03-01T10:00:00Z\"" : ", \"2026-03-01T10:00:00Z\"";
  g_changed += "]}";

  benchmark::RegisterBenchmark("wincx/wsstore/children/100x100::ours", ChildrenOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("wincx/wsstore/children/100x100::xmllint-stream", ChildrenXmllint)
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("wincx/wsstore/changed-ids/1000000::ours", ChangedOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("wincx/wsstore/changed-ids/1000000::nlohmann-json", ChangedNlohmann)
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* own = getenv("QIV_BENCH_OWN_HOME");
  if (own != nullptr && own[0] == '1') {
    std::error_code gone;
    // With an error code the removal reports a problem instead of throwing, so a leftover file
    // cannot turn a finished run into a crash.
    std::filesystem::remove_all(home, gone);
  }
  std::error_code ignored;
  // If the home was removed above, the folder is already gone, which remove_all does not treat as
  // an error.
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
