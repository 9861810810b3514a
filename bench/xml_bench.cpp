// Reading a 50 MB WebDAV multistatus answer as SAX events: the reader with a handler that counts
// its events, beside libxml2's own SAX2 interface on the same text (the floor under the bridge) and
// `xmllint --stream` on the same file (its reader interface, a process of its own). Each reports
// bytes and events per second; xmllint's events are the document's, counted by the reader.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "qiv/oss/xmlreader/QivOssXml.h"

extern char** environ;

namespace {

using namespace QivOssXml;

// A lower bound: Document() adds whole responses until the text has reached it, so the real size
// is a little larger. Report therefore uses the text's own size.
constexpr size_t kSize = 50u * 1024 * 1024;
constexpr int kChunk = 64 * 1024;

// Responses in the forms of nginx's dav-ext module and of Apache's mod_dav (see
// tools/gen_multistatus.py, which writes the fixtures of the same kind for the tests).
const std::string& Document() {
  // Built once and shared, so every contender reads the same bytes. The benchmarks fetch it before
  // their loops.
  static const std::string text = [] {
    std::string t = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<D:multistatus xmlns:D=\"DAV:\">\n";
    // Must hold the longest response: snprintf would cut a longer one off, and the document would
    // no longer be well-formed.
    char buffer[2048];
    for (unsigned n = 0; t.size() < kSize; ++n) {
      // Every fifth response is a collection. As 5 is odd, they fall on both forms in turn: 0 and
      // 10 on the first, 5 and 15 on the second.
      const bool collection = n % 5 == 0;
      if (n % 2 == 0) {
        // The doubled percent signs leave URL escapes in the text. For 42 the address ends in
        // Bericht%2042%20M%C3%A4rz.txt, the length is 42 * 37 = 1554 and the seconds are 42.
        snprintf(buffer, sizeof buffer,
                 "<D:response>\n<D:href>/dav/%u/Bericht%%20%u%%20M%%C3%%A4rz.txt</D:href>\n<D:propstat>\n<D:prop>\n"
                 "<D:displayname>Bericht %u M\xC3\xA4rz &amp; Preise \xE2\x82\xAC.txt</D:displayname>\n"
                 "<D:getcontentlength>%u</D:getcontentlength>\n"
                 "<D:getlastmodified>Tue, 14 Nov 2023 22:13:%02u GMT</D:getlastmodified>\n"
                 "<D:resourcetype>%s</D:resourcetype>\n</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n"
                 "</D:propstat>\n</D:response>\n",
                 n / 100, n, n, n * 37u, n % 60, collection ? "<D:collection/>" : "");
      } else {
        // This form brings what the other lacks: namespaces declared on inner elements,
        // attributes, a CDATA section and a numeric character reference. The literal is split
        // before "bersicht" because a hexadecimal escape would otherwise take in the letters that
        // follow as digits.
        snprintf(buffer, sizeof buffer,
                 "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"http://apache.org/dav/props/\" xmlns:g0=\"urn:x-qiv:custom\">\n"
                 "<D:href>/dav/%u/%%C3%%9Cbersicht%%20%u/</D:href>\n<D:propstat>\n<D:prop>\n"
                 "<lp1:resourcetype>%s</lp1:resourcetype>\n"
                 "<lp1:creationdate xmlns:b=\"urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/\" "
                 "b:dt=\"dateTime.tz\">2023-11-14T22:13:%02uZ</lp1:creationdate>\n"
                 "<displayname xmlns=\"DAV:\">\xC3\x9C" "bersicht %u</displayname>\n"
                 "<g0:comment g0:lang=\"de\" note=\"a &amp; b\"><![CDATA[Entwurf <b>]]> &#x20AC;</g0:comment>\n"
                 "<lp1:getcontentlength>%u</lp1:getcontentlength>\n<lp2:executable>F</lp2:executable>\n"
                 "<D:supportedlock>\n<D:lockentry>\n<D:lockscope><D:exclusive/></D:lockscope>\n"
                 "<D:locktype><D:write/></D:locktype>\n</D:lockentry>\n</D:supportedlock>\n"
                 "</D:prop>\n<D:status>HTTP/1.1 200 OK</D:status>\n</D:propstat>\n</D:response>\n",
                 n / 100, n, collection ? "<D:collection/>" : "", n % 60, n, n * 41u);
      }
      t += buffer;
    }
    t += "</D:multistatus>\n";
    return t;
  }();
  return text;
}

// Lives on the stack of the function that parses, so the reference counts are constants and a
// Release never destroys it. The reader has to be released before the counter goes out of scope.
class Counter : public IQIVSaxContentHandler {
 public:
  uint64_t events = 0;
  uint64_t bytes = 0;
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CheckParser(_XmlLibParser) override { return S_OK; }
  HRESULT SetValueEncoding(_XmlLibEncoding) override { return S_OK; }
  HRESULT GetValueEncoding(_XmlLibEncoding& value) override {
    // Asks for values in UTF-8, the document's own encoding, so that the lengths added up are
    // those of UTF-8 text.
    value = XmlLibEncodingUtf8;
    return S_OK;
  }
  HRESULT Error(int, int, const AnsiStr&, LONG) override { return E_FAIL; }
  HRESULT FatalError(int, int, const AnsiStr&, LONG) override { return E_FAIL; }
  HRESULT IgnorableWarning(int, int, const AnsiStr&, LONG) override { return S_OK; }
  HRESULT StartPrefixMapping(const AnsiSubStr&, const AnsiSubStr&) override { return Count(); }
  HRESULT EndPrefixMapping(const AnsiSubStr&) override { return Count(); }
  HRESULT StartDocument() override { return Count(); }
  HRESULT EndDocument() override { return Count(); }
  HRESULT StartElement(const AnsiSubStr&, const AnsiSubStr& local, const AnsiSubStr&, IQIVSaxAttributes* attributes) override {
    // Set beforehand, so that a failed call adds nothing. Asking for the count makes the
    // attributes part of the work; the sum in bytes is there to use the results and is not a size.
    int n = 0;
    attributes->GetCount(n);
    bytes += local.GetLen() + static_cast<unsigned>(n);
    return Count();
  }
  HRESULT EndElement(const AnsiSubStr&, const AnsiSubStr&, const AnsiSubStr&) override { return Count(); }
  HRESULT Characters(const AnsiSubStr& text) override {
    bytes += text.GetLen();
    return Count();
  }

 private:
  HRESULT Count() {
    ++events;
    return S_OK;
  }
};

// xmllint does not say how many events it saw, so its rate is computed from this count. The extra
// parse happens once, at the first call.
uint64_t DocumentEvents() {
  static const uint64_t events = [] {
    Counter counter;
    CSaxReader* reader = nullptr;
    CSaxReader::Create(XmlLibEncodingUtf8, XmlLibParserDefault, &reader);
    reader->SetContentHandler(&counter);
    reader->Parse(Document().c_str());
    reader->Release();
    return counter.events;
  }();
  return events;
}

// Takes the events of one pass over the document and multiplies them by the number of rounds;
// kIsRate then divides by the elapsed time. With 1,000,000 events, 3 rounds and 2 seconds the
// counter shows 1,500,000.
void Report(benchmark::State& state, uint64_t events) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Document().size()));
  state.counters["events_per_second"] =
      benchmark::Counter(static_cast<double>(events) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Ours(benchmark::State& state) {
  const std::string& text = Document();
  uint64_t events = 0;
  for (auto _ : state) {
    // A new counter for each round keeps the number that of one document, as Report expects.
    Counter counter;
    CSaxReader* reader = nullptr;
    CSaxReader::Create(XmlLibEncodingUtf8, XmlLibParserDefault, &reader);
    reader->SetContentHandler(&counter);
    if (reader->Parse(text.c_str()) != S_OK) state.SkipWithError("the parse failed");
    reader->Release();
    events = counter.events;
    benchmark::DoNotOptimize(counter.bytes);
  }
  Report(state, events);
}

// libxml2's SAX2 callbacks doing the same counting, fed in the same pieces with the same options.
struct RawCount {
  uint64_t events = 0;
  uint64_t bytes = 0;
};
void RawStartDocument(void* c) { ++static_cast<RawCount*>(c)->events; }
void RawEndDocument(void* c) { ++static_cast<RawCount*>(c)->events; }
void RawStart(void* c, const xmlChar* local, const xmlChar*, const xmlChar*, int namespaces, const xmlChar**,
              int attributes, int, const xmlChar**) {
  auto* count = static_cast<RawCount*>(c);
  // libxml2 hands over an element's namespace declarations together with its start, while the
  // handler above gets a call for each. Adding them evens this out: a response with three
  // declarations counts as four events.
  count->events += 1 + static_cast<unsigned>(namespaces);
  count->bytes += strlen(reinterpret_cast<const char*>(local)) + static_cast<unsigned>(attributes + namespaces);
}
void RawEnd(void* c, const xmlChar*, const xmlChar*, const xmlChar*) { ++static_cast<RawCount*>(c)->events; }
// The text is not zero-terminated, so the length passed in has to be used.
void RawCharacters(void* c, const xmlChar*, int n) {
  auto* count = static_cast<RawCount*>(c);
  ++count->events;
  count->bytes += static_cast<unsigned>(n);
}

void Libxml2(benchmark::State& state) {
  const std::string& text = Document();
  xmlSAXHandler handler;
  // Callbacks that stay null are skipped by libxml2, so no work is done for events that are not
  // counted.
  memset(&handler, 0, sizeof handler);
  handler.startDocument = &RawStartDocument;
  handler.endDocument = &RawEndDocument;
  handler.startElementNs = &RawStart;
  handler.endElementNs = &RawEnd;
  handler.characters = &RawCharacters;
  // Without this mark libxml2 ignores the two namespace-aware element callbacks, and no elements
  // would be counted.
  handler.initialized = XML_SAX2_MAGIC;
  uint64_t events = 0;
  for (auto _ : state) {
    RawCount count;
    // The first four bytes go in at creation, so that the parser can detect the encoding from
    // them. The feeding below starts at offset 4 so as not to repeat them.
    xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&handler, &count, text.data(), 4, nullptr);
    xmlCtxtUseOptions(parser, XML_PARSE_NONET);
    size_t at = 4;
    // The comparison is strict, so the final call always has something left: with exactly 65,536
    // bytes remaining the loop stops, and they go in together with the end mark.
    while (text.size() - at > static_cast<size_t>(kChunk)) {
      xmlParseChunk(parser, text.data() + at, kChunk, 0);
      at += kChunk;
    }
    xmlParseChunk(parser, text.data() + at, static_cast<int>(text.size() - at), 1);
    // The results of the single chunks are not needed, as an error in any of them clears this flag
    // for good.
    if (!parser->wellFormed) state.SkipWithError("the parse failed");
    xmlFreeParserCtxt(parser);
    events = count.events;
    benchmark::DoNotOptimize(count.bytes);
  }
  Report(state, events);
}

void Xmllint(benchmark::State& state) {
  char path[] = "/tmp/qiv-xml-bench-XXXXXX";
  int fd = mkstemp(path);
  const std::string& text = Document();
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the file");
    return;
  }
  close(fd);
  // Fetched before the loop, because the first call parses the whole document.
  const uint64_t events = DocumentEvents();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    char program[] = "xmllint";
    char stream[] = "--stream";
    char noout[] = "--noout";
    char* argv[] = {program, stream, noout, path, nullptr};
    pid_t child = 0;
    int status = -1;
    // The parts are evaluated in order, so waitpid runs only if the child was started. The time
    // covers starting the process and reading the file as well as the parsing.
    if (posix_spawnp(&child, "xmllint", nullptr, nullptr, argv, environ) != 0 || waitpid(child, &status, 0) != child ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("xmllint failed (libxml2-utils)");
      // Leaves the loop but not the function, so the file is still removed below.
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  unlink(path);
  Report(state, events);
}

}  // namespace

BENCHMARK(Ours)->Name("sax_multistatus/50MB::ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Libxml2)->Name("sax_multistatus/50MB::libxml2")->Unit(benchmark::kMillisecond);
// Manual time is needed because the work happens in a child process, which this process's own
// processor time does not include.
BENCHMARK(Xmllint)->Name("sax_multistatus/50MB::xmllint")->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
