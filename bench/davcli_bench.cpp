// Reading a WebDAV multistatus answer of 10,000 responses into the multistatus handler's callbacks
// (the XML reader and the handler, as the desktop client reads PROPFIND answers), beside a bare
// libxml2 SAX2 run that only counts the responses on the same text (the floor under reader and
// handler) and `xmllint --stream --noout` on the same file (a process of its own). Each reports
// responses per second.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "qiv/etc/davcli/QivDavCli.h"
#include "qiv/oss/xmlreader/QivOssXml.h"

// POSIX leaves this declaration to the program. It hands the bench's own environment to the
// xmllint child.
extern char** environ;

namespace {

// The benchmark names repeat this number, and Report compares the responses read against it.
constexpr unsigned kResponses = 10000;
constexpr int kChunk = 64 * 1024;

// Responses in the forms of nginx's dav-ext module and of Apache's mod_dav, as the handler's
// fixtures have them (qiv/etc/davcli/testing/data/multistatus).
const std::string& Document() {
  // Built on the first call, which each benchmark makes before its timed loop.
  static const std::string text = [] {
    std::string t = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<D:multistatus xmlns:D=\"DAV:\">\n";
    // One response has to fit, since snprintf cuts off what is too long and the document would no
    // longer be well-formed.
    char buffer[2048];
    for (unsigned n = 0; n < kResponses; ++n) {
      // Five is odd, so collections occur in both forms: response 10 in the first, response 5 in
      // the second.
      const bool collection = n % 5 == 0;
      if (n % 2 == 0) {
        // A doubled percent sign comes out as one, so response 12 has the href
        // /dav/0/Bericht%2012%20M%C3%A4rz.txt.
        snprintf(buffer, sizeof buffer,
                 "<D:response>\n<D:href>/dav/%u/Bericht%%20%u%%20M%%C3%%A4rz.txt</D:href>\n<D:propstat>\n<D:prop>\n"
                 "<D:displayname>Bericht %u M\xC3\xA4rz &amp; Preise \xE2\x82\xAC.txt</D:displayname>\n"
                 "<D:getcontentlength>%u</D:getcontentlength>\n"
                 "<D:getlastmodified>Tue, 14 Nov 2023 22:13:%02u GMT</D:getlastmodified>\n"
                 "<D:resourcetype>%s</D:resourcetype>\n</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n"
                 "</D:propstat>\n</D:response>\n",
                 n / 100, n, n, n * 37u, n % 60, collection ? "<D:collection/>" : "");
      } else {
        // D, lp1 and g0 are all bound to the same namespace here, so a reader has to match names
        // by URI and not by prefix. The second propstat gives each of these responses a 404 set as
        // well.
        snprintf(buffer, sizeof buffer,
                 "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\" xmlns:g0=\"DAV:\">\n"
                 "<D:href>/dav/%u/%%C3%%9Cbersicht%%20%u/</D:href>\n<D:propstat>\n<D:prop>\n"
                 "<lp1:resourcetype>%s</lp1:resourcetype>\n"
                 "<lp1:creationdate>2023-11-14T22:13:%02uZ</lp1:creationdate>\n"
                 "<lp1:getcontentlength>%u</lp1:getcontentlength>\n"
                 "<lp1:getetag>\"%x-4d2-60a1b2c3d4e5f\"</lp1:getetag>\n<lp2:executable>F</lp2:executable>\n"
                 "<D:supportedlock>\n<D:lockentry>\n<D:lockscope><D:exclusive/></D:lockscope>\n"
                 "<D:locktype><D:write/></D:locktype>\n</D:lockentry>\n</D:supportedlock>\n"
                 "</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n"
                 "<D:propstat>\n<D:prop>\n<g0:displayname/>\n</D:prop>\n"
                 "<D:status>HTTP/1.1 404 Not Found</D:status>\n</D:propstat>\n</D:response>\n",
                 n / 100, n, collection ? "<D:collection/>" : "", n % 60, n * 41u, n);
      }
      t += buffer;
    }
    t += "</D:multistatus>\n";
    return t;
  }();
  return text;
}

// Takes what a CardDAV handler takes: the href, each property's text, each set's status.
class Counting : public QivDavCli::MultiStatusHandler {
 public:
  uint64_t responses = 0;
  uint64_t bytes = 0;

 protected:
  void ResponseHref(const QivGuiBase::AnsiStr& href) override { bytes += href.GetLen(); }
  void ResponseDone() override { ++responses; }
  void PropertyData(const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr& data) override {
    bytes += data.GetLen();
  }
  // Adds the status number itself, such as 404, so that the status is used. The sum is therefore
  // not an exact byte count.
  void PropertySetDone(const QivGuiBase::AnsiStr&, const QivGuiBase::HttpStatusLine& status) override {
    bytes += status.GetStatusCode();
  }
};

// Takes the count of the last iteration. The counter is a rate, so the library divides by the
// elapsed time: 50 iterations give 500,000 responses over that time.
void Report(benchmark::State& state, uint64_t responses) {
  if (responses != kResponses) state.SkipWithError("not every response was read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
  state.counters["responses_per_second"] = benchmark::Counter(
      static_cast<double>(responses) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Handler(benchmark::State& state) {
  const std::string& text = Document();
  uint64_t responses = 0;
  for (auto _ : state) {
    // A new handler and reader for each iteration, so their setup is part of the measured time.
    auto* handler = new Counting();
    QivOssXml::CSaxReader* reader = nullptr;
    QivOssXml::CSaxReader::Create(QivOssXml::XmlLibEncodingUtf8, QivOssXml::XmlLibParserDefault, &reader);
    reader->SetContentHandler(handler);
    if (reader->Parse(text.c_str()) != S_OK) state.SkipWithError("the parse failed");
    reader->Release();
    // The counts are read while this function still holds its own reference, which is given up
    // only at the end of the iteration.
    responses = handler->responses;
    benchmark::DoNotOptimize(handler->bytes);
    handler->Release();
  }
  Report(state, responses);
}

// libxml2's SAX2 interface counting the ends of DAV responses, fed in the reader's pieces.
void RawEnd(void* context, const xmlChar* local, const xmlChar*, const xmlChar* uri) {
  // An element without a namespace has a null uri, which must be ruled out before strcmp. The
  // prefix plays no part.
  if (uri != nullptr && std::strcmp(reinterpret_cast<const char*>(uri), "DAV:") == 0 &&
      std::strcmp(reinterpret_cast<const char*>(local), "response") == 0) {
    ++*static_cast<uint64_t*>(context);
  }
}

void Libxml2(benchmark::State& state) {
  const std::string& text = Document();
  xmlSAXHandler handler;
  // Callbacks left null are skipped by libxml2, so no tree is built.
  memset(&handler, 0, sizeof handler);
  handler.endElementNs = &RawEnd;
  // Without this mark libxml2 does not use the namespace-aware callbacks such as endElementNs.
  handler.initialized = XML_SAX2_MAGIC;
  uint64_t responses = 0;
  for (auto _ : state) {
    uint64_t count = 0;
    // The first four bytes let libxml2 detect the encoding. The address of count comes back as
    // RawEnd's context.
    xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&handler, &count, text.data(), 4, nullptr);
    xmlCtxtUseOptions(parser, XML_PARSE_NONET);
    // Those four bytes are already in the parser, and feeding them again would corrupt the start
    // of the document.
    size_t at = 4;
    // Strictly greater, so the closing call always has data: with exactly 65,536 bytes left the
    // loop stops and that call takes them all.
    while (text.size() - at > static_cast<size_t>(kChunk)) {
      xmlParseChunk(parser, text.data() + at, kChunk, 0);
      at += kChunk;
    }
    xmlParseChunk(parser, text.data() + at, static_cast<int>(text.size() - at), 1);
    if (!parser->wellFormed) state.SkipWithError("the parse failed");
    xmlFreeParserCtxt(parser);
    responses = count;
  }
  Report(state, responses);
}

void Xmllint(benchmark::State& state) {
  // A writable array, because mkstemp replaces the X's in place. The file is written once, outside
  // the measured time.
  char path[] = "/tmp/qiv-davcli-bench-XXXXXX";
  int fd = mkstemp(path);
  const std::string& text = Document();
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the file");
    return;
  }
  close(fd);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // The argument vector holds pointers to non-const char, so the words are arrays and not
    // literals.
    char program[] = "xmllint";
    char stream[] = "--stream";
    char noout[] = "--noout";
    char* argv[] = {program, stream, noout, path, nullptr};
    pid_t child = 0;
    int status = -1;
    // The order matters: the child is waited for only if it was started, and status is examined
    // only once waitpid has filled it in.
    if (posix_spawnp(&child, "xmllint", nullptr, nullptr, argv, environ) != 0 || waitpid(child, &status, 0) != child ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("xmllint failed (libxml2-utils)");
      break;
    }
    // Wall time from start to exit of the child, process creation included. It is used because the
    // benchmark is registered with UseManualTime.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  unlink(path);
  // xmllint reports no count, so the expected one is passed and a zero exit status is the only
  // check.
  Report(state, kResponses);
}

}  // namespace

BENCHMARK(Handler)->Name("multistatus_handler/10000::ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Libxml2)->Name("multistatus_handler/10000::libxml2")->Unit(benchmark::kMillisecond);
BENCHMARK(Xmllint)->Name("multistatus_handler/10000::xmllint")->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
