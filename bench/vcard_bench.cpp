// 10,000 contacts through the contact conversion: property images (JSON text) into vCards, the vCards
// into property images, and both, beside python3-vobject parsing the same vCards and serialising them
// again (tools/check_vcard_vobject.py, which times that work inside its own process, so the
// interpreter's start is not counted). All report milliseconds for the 10,000 cards.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "clients/kro/base/values/wdic.h"
#include "clients/online/wincx/import/vcardread.h"
#include "clients/online/wincx/import/vcardwrite.h"

namespace {

using QivGuiBase::AnsiStr;

// The count is also spelled out in the benchmark names below and compared with the number of cards
// the peer reports, so a change here has to reach the names too.
constexpr unsigned kVCardBenchContacts = 10000;

// The key is built from the lid's index and not from the lid itself. VCardBenchImage lists
// kContactLids in table order, so the order there must stay as it is.
std::string VCardBenchNamed(uint16_t lid) {
  const AnsiStr key = CX::CardNamedKey(0x1F, 0, static_cast<unsigned>(CX::ContactLidIndex(lid)));
  return std::string(key.GetStr(), key.GetLen());
}

// A contact as the add-in exports one: names, two addresses, phones, mail addresses, company and note.
std::string VCardBenchImage(unsigned n) {
  std::string image = std::string("{\"propsets\":[\"") + CX::kContactAddressSet + "\"],\"proplids\":[";
  for (unsigned i = 0; i < CX::kContactLidCount; ++i) {
    if (i != 0) image += ',';
    image += std::to_string(CX::kContactLids[i]);
  }
  // The number goes into most of the texts, so that the contacts differ from each other: contact
  // 42 gets "Family42" and the phone numbers "+1 555 0142", "+1 555 0242" and "+1 555 0342".
  const std::string id = std::to_string(n);
  image += "],\"M3A11001F\":\"Family" + id + "\",\"M3A06001F\":\"Given\",\"M3A44001F\":\"M\"";
  image += ",\"" + VCardBenchNamed(0x8045) + "\":\"Work Road " + id + "\",\"" + VCardBenchNamed(0x8046) +
           "\":\"Springfield\",\"" + VCardBenchNamed(0x8048) + "\":\"12345\",\"" + VCardBenchNamed(0x8049) +
           "\":\"USA\"";
  // The doubled backslashes put the escapes \r\n into the JSON text, where a raw line break inside
  // a string is not allowed. The value has two lines once it is parsed.
  image += ",\"M3A5D001F\":\"Home Street " + id + "\\r\\nBack door\",\"M3A59001F\":\"Shelbyville\",\"M3A5B001F\":\"54321\"";
  image += ",\"M3A08001F\":\"+1 555 01" + id + "\",\"M3A09001F\":\"+1 555 02" + id + "\",\"M3A1C001F\":\"+1 555 03" + id +
           "\"";
  image += ",\"" + VCardBenchNamed(0x8083) + "\":\"given" + id + "@example.com\",\"" + VCardBenchNamed(0x8093) +
           "\":\"home" + id + "@example.org\"";
  image += ",\"M3A16001F\":\"Acme " + id + "\",\"M3A18001F\":\"Sales\",\"M3A17001F\":\"Engineer\"";
  // Semicolon, comma and line break are the characters a vCard text value has to escape, so every
  // card exercises the escaping on writing and its undoing on reading.
  image += ",\"M1000001F\":\"Met at the fair; likes tea, not coffee.\\r\\nCall after 5.\"";
  // The last property is a JSON number, not a string, and runs through 0, 1 and 2 with the
  // contact's number.
  image += ",\"" + VCardBenchNamed(0x8051) + "\":\"uid-" + id + "\",\"M00360003\":" + std::to_string(n % 3);
  image += ",\"M3A51001F\":\"https://acme.example/" + id + "\"}";
  return image;
}

// Images and cards run in parallel: the card at an index was made from the image at the same
// index.
struct VCardBenchData {
  std::vector<std::string> images;
  std::vector<AnsiStr> cards;
  std::string file;  // every card, for the peer
};

// Built at the first call and then shared, so all benchmarks work on the same contacts. The
// benchmarks call it ahead of their loops, which keeps the building out of the measured time.
const VCardBenchData& VCardBenchSet() {
  static const VCardBenchData data = [] {
    VCardBenchData made;
    char pattern[] = "/tmp/qiv_vcard_bench_XXXXXX";
    const int fd = mkstemp(pattern);
    // Taken after mkstemp, which replaces the X's in the pattern with the real name.
    made.file = pattern;
    std::string all;
    for (unsigned n = 0; n < kVCardBenchContacts; ++n) {
      made.images.push_back(VCardBenchImage(n));
      const KroBase::ValSource source{AnsiStr(made.images.back().c_str())};
      AnsiStr error;
      QivGuiBase::KVMap dictionary;
      made.cards.push_back(CX::MakeVCard(source, AnsiStr(""), error, dictionary));
      all.append(made.cards.back().GetStr(), made.cards.back().GetLen());
    }
    // A short write counts as a failure too. The empty name is the signal for it: the vobject
    // benchmarks then report an error, while the others need only the lists in memory.
    if (fd < 0 || write(fd, all.data(), all.size()) != static_cast<ssize_t>(all.size())) made.file.clear();
    if (fd >= 0) close(fd);
    return made;
  }();
  return data;
}

// Builds each source from its text again, so that step is part of the measured time. The summed
// length gives the work a result that the caller can keep from being optimised away.
size_t VCardBenchWriteAll(const VCardBenchData& data) {
  size_t bytes = 0;
  for (const std::string& image : data.images) {
    const KroBase::ValSource source{AnsiStr(image.c_str())};
    AnsiStr error;
    QivGuiBase::KVMap dictionary;
    bytes += CX::MakeVCard(source, AnsiStr(""), error, dictionary).GetLen();
  }
  return bytes;
}

size_t VCardBenchReadAll(const VCardBenchData& data) {
  size_t bytes = 0;
  AnsiStr members;
  for (const AnsiStr& card : data.cards) {
    CX::MsCardContent content;
    content.ReadVCard(card);
    // One string serves all cards; it is emptied for each, so that the length added below is that
    // of a single image.
    members.Trunc(0);
    {
      // The builder's scope ends before the length is read, so whatever it completes on
      // destruction is already in the string.
      QivGuiBase::AnsiStrBuilder out(members);
      content.WritePropertyImage(out);
    }
    bytes += members.GetLen();
  }
  return bytes;
}

// With both flags set the two passes run one after the other, and the reading still takes the
// prepared cards, not those just written. The time for both is thus the sum of two independent
// passes.
void VCardBenchOurs(benchmark::State& state, bool write, bool read) {
  const VCardBenchData& data = VCardBenchSet();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    size_t bytes = 0;
    if (write) bytes += VCardBenchWriteAll(data);
    if (read) bytes += VCardBenchReadAll(data);
    benchmark::DoNotOptimize(bytes);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// The script runs once per round and prints the card count and the two times in seconds; the flags
// merely choose which of them to report. With 2.0 for parsing and 1.5 for serialising, the read
// benchmark reports 2.0, the write benchmark 1.5 and the one for both 3.5.
void VCardBenchVobject(benchmark::State& state, bool serialise, bool parse) {
  const VCardBenchData& data = VCardBenchSet();
  if (data.file.empty()) {
    state.SkipWithError("no card file");
    return;
  }
  const std::string command =
      "/usr/bin/python3 " QIV_SOURCE_DIR "/tools/check_vcard_vobject.py bench " + data.file;
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    unsigned cards = 0;
    double parseSeconds = 0, serialiseSeconds = 0;
    const bool read = pipe != nullptr && fscanf(pipe, "%u %lf %lf", &cards, &parseSeconds, &serialiseSeconds) == 3;
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    // Comparing the count makes sure that the peer did the same amount of work; a time for fewer
    // cards would look like a faster one.
    if (!read || status != 0 || cards != kVCardBenchContacts) {
      state.SkipWithError("vobject did not read the cards");
      return;
    }
    state.SetIterationTime((parse ? parseSeconds : 0) + (serialise ? serialiseSeconds : 0));
  }
}

void VCardBenchOursWrite(benchmark::State& state) { VCardBenchOurs(state, true, false); }
void VCardBenchOursRead(benchmark::State& state) { VCardBenchOurs(state, false, true); }
void VCardBenchOursBoth(benchmark::State& state) { VCardBenchOurs(state, true, true); }
void VCardBenchPeerWrite(benchmark::State& state) { VCardBenchVobject(state, true, false); }
void VCardBenchPeerRead(benchmark::State& state) { VCardBenchVobject(state, false, true); }
void VCardBenchPeerBoth(benchmark::State& state) { VCardBenchVobject(state, true, true); }

}  // namespace

// Manual time makes the library report what SetIterationTime was given. With the default the
// peer's figure would include starting the interpreter.
BENCHMARK(VCardBenchOursWrite)->Name("vcard_write/10000::ours")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VCardBenchPeerWrite)->Name("vcard_write/10000::vobject")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VCardBenchOursRead)->Name("vcard_read/10000::ours")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VCardBenchPeerRead)->Name("vcard_read/10000::vobject")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VCardBenchOursBoth)->Name("vcard_both/10000::ours")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VCardBenchPeerBoth)->Name("vcard_both/10000::vobject")->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The file has to last until the final vobject run, so it is removed here and not by a
  // benchmark. If none of them asked for the set, this call builds it.
  const std::string& file = VCardBenchSet().file;
  if (!file.empty()) unlink(file.c_str());
  return 0;
}
