// Message files: decoding a compressed RTF body of 4 MB against zlib's inflate of the same text (the
// scale a decoder of this kind is measured by), and copying a 200 MB attachment out of a message file
// into a temporary file against cp of the same bytes as a plain file and libgsf's "gsf cat" of the
// same stream. The sources are written once, before the runs.
//
// The RTF body is made by a greedy encoder of this program's own (hash of three bytes, matches of 3
// to 17 bytes within the last 4000), so its ratio is not the one a mail program reaches.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "plat/storage.h"
#include "qiv/etc/tp/source/tpmsgfile/crc32.h"
#include "qiv/etc/tp/source/tpmsgfile/msgparts.h"
#include "qiv/etc/tp/source/tpmsgfile/rtfstream.h"
#include "qiv/gui/base/files/unique.h"

namespace {

// Two comparisons share a scratch directory named after the process. The decoding pair works in
// memory: one generated text is packed once per format, and each iteration unpacks it. The copying
// trio shares two source files that the first of them to run creates, and each iteration makes a
// copy that is deleted with the clock stopped. The scratch directory is removed by main after the
// last benchmark, because the sources must outlive all runs.
constexpr size_t kRtfBytes = 4u << 20;
constexpr size_t kAttachmentBytes = 200u << 20;

// An empty name gives the directory itself with a trailing slash, which main uses to remove
// everything. Nothing is created here.
std::string Scratch(const std::string& name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/qiv_msgfile_bench_" + std::to_string(getpid()) + "/" + name;
}

// Success means that the shell ended normally with code 0; a signal or any other code counts as
// failure.
bool Run(const std::string& command) {
  const int status = system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::string& RtfText() {
  static const std::string text = [] {
    static const char* const kWords[] = {"\\par ", "document ", "{\\b server} ", "client ", "the ", "of ", "and ",
                                         "\\tab ", "{\\i upload} ", "folder ", "mail ", "\\f1\\fs20 ", "value ",
                                         "a ", "to ", "is ", "report ", "\\line "};
    std::string t = "{\\rtf1\\ansi\\ansicpg1252\\deff0 ";
    std::mt19937 random(1);
    while (t.size() < kRtfBytes - 1) t += kWords[random() % 18];
    // The text is cut to one byte below the target, possibly in the middle of a word, so that the
    // closing brace brings it to exactly 4,194,304 bytes.
    t.resize(kRtfBytes - 1);
    return t + "}";
  }();
  return text;
}

void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A compressed body of text: items in groups of eight behind their control byte, then the end
// reference.
std::string Compress(const std::string& text) {
  std::string data;
  // For each hash value this holds the latest text position that had it, or -1. Only the newest
  // candidate is ever tried.
  std::vector<int64_t> last(1 << 16, -1);
  size_t controlAt = 0;
  // Starting at 8 makes the first item open a control byte, just as a full group does later.
  int bit = 8;
  // This must be called before the bytes of the item are appended, because it may first add the
  // control byte that precedes them. Bits are used from the lowest up, and a set bit marks a
  // reference.
  auto item = [&](bool reference) {
    if (bit == 8) {
      // The place is kept as an index, since appending can move the string's memory.
      controlAt = data.size();
      data.push_back('\0');
      bit = 0;
    }
    if (reference) data[controlAt] = static_cast<char>(data[controlAt] | (1 << bit));
    ++bit;
  };
  const auto hash = [&](size_t i) {
    return (static_cast<unsigned char>(text[i]) * 506832829u ^ static_cast<unsigned char>(text[i + 1]) * 2654435761u ^
            static_cast<unsigned char>(text[i + 2])) & 0xFFFFu;
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t length = 0;
    int64_t from = -1;
    // The hash reads three bytes, so the last two positions of the text go without a lookup and
    // become literals.
    if (i + 3 <= text.size()) {
      // The old entry is read before the current position replaces it; the other way round, each
      // position would find itself. Different bytes can share a hash, so the candidate is compared
      // byte by byte below.
      from = last[hash(i)];
      last[hash(i)] = static_cast<int64_t>(i);
      if (from >= 0 && i - static_cast<size_t>(from) <= 4000) {
        // The source may run on into the bytes being encoded, which suits a decoder that copies
        // one byte at a time. The limit is 17 because the length less 2 has to fit in four bits.
        while (length < 17 && i + length < text.size() && text[static_cast<size_t>(from) + length] == text[i + length])
          ++length;
      }
    }
    // A reference takes two bytes, so shorter matches are written as literals.
    if (length >= 3) {
      item(true);
      // Offsets are places in a 4096-byte ring in which the text starts at 207, behind the
      // format's preset dictionary. A match of 5 bytes at text position 0 gives offset 207 and the
      // word 0x0CF3, stored as 0C F3.
      const unsigned offset = static_cast<unsigned>((207 + static_cast<size_t>(from)) % 4096);
      const unsigned word = offset << 4 | static_cast<unsigned>(length - 2);
      data.push_back(static_cast<char>(word >> 8));
      data.push_back(static_cast<char>(word & 0xFF));
      // Positions inside a match are skipped without being entered in the table, which costs some
      // matches but keeps the encoder simple.
      i += length;
    } else {
      item(false);
      data.push_back(text[i]);
      ++i;
    }
  }
  item(true);
  // A reference to the current write position marks the end. For the 4 MB text, 207 + 4,194,304
  // wraps to 207 again, giving the bytes 0C F0.
  const unsigned end = static_cast<unsigned>((207 + text.size()) % 4096) << 4;
  data.push_back(static_cast<char>(end >> 8));
  data.push_back(static_cast<char>(end & 0xFF));
  std::string body;
  // The first field counts everything after itself: the three other header fields of 4 bytes each
  // and the data.
  PutLe32(body, static_cast<uint32_t>(data.size() + 12));
  PutLe32(body, static_cast<uint32_t>(text.size()));
  body += "LZFu";
  // The checksum covers the control bytes and items, the end reference included, but not the
  // header.
  PutLe32(body, QivTP::MessageCrc32(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  return body + data;
}

void DecompressOurs(benchmark::State& state) {
  static const std::string body = Compress(RtfText());
  for (auto _ : state) {
    // The decoder hands over a buffer that is released with free in each iteration. That release
    // and the comparison with the source text are part of the measured time.
    uint8_t* out = nullptr;
    unsigned size = 0;
    if (FAILED(QivTP::DecompressRtf(reinterpret_cast<const uint8_t*>(body.data()), static_cast<unsigned>(body.size()),
                                    out, size)) ||
        size != RtfText().size() || std::memcmp(out, RtfText().data(), size) != 0) {
      state.SkipWithError("the body does not decode to its text");
    }
    std::free(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RtfText().size()));
  state.counters["bytes_in"] = static_cast<double>(body.size());
}

void DecompressZlib(benchmark::State& state) {
  static const std::string deflated = [] {
    // compressBound gives room for the worst case; compress2 then sets n to the length really
    // used, and the string is cut to it.
    uLongf n = compressBound(RtfText().size());
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(RtfText().data()),
              RtfText().size(), 6);
    out.resize(n);
    return out;
  }();
  std::string out(RtfText().size(), '\0');
  for (auto _ : state) {
    // The variable carries the room on the way in and the decoded length on the way out, so it is
    // set anew each time. The output buffer itself is reused.
    uLongf n = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(deflated.data()),
                   deflated.size()) != Z_OK)
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * RtfText().size()));
  state.counters["bytes_in"] = static_cast<double>(deflated.size());
}

// FetchGsf spells this name and the next one out in its shell command, so a change here has to be
// made there too.
const char16_t kAttachment[] = u"__attach_version1.0_#00000000";
const char16_t kData[] = u"__substg1.0_37010102";

// The message file with one attachment of 200 MB, and the same bytes as a plain file.
void Sources() {
  // The static initializer runs once, so whichever copying benchmark comes first pays for the
  // sources, before its timed loop.
  static const bool made = [] {
    std::filesystem::create_directories(Scratch("temp"));
    std::string bytes(kAttachmentBytes, '\0');
    // The generator shifts and xors its own state, so the start value must not be zero, or every
    // byte would be zero. It writes four bytes per step, which fits because the size is a multiple
    // of four.
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < bytes.size(); i += 4) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      std::memcpy(&bytes[i], &x, 4);
    }
    FILE* plain = fopen(Scratch("plain.bin").c_str(), "wb");
    if (plain == nullptr) std::abort();
    fwrite(bytes.data(), 1, bytes.size(), plain);
    fclose(plain);
    const std::string path = Scratch("big.msg");
    const std::u16string wide(path.begin(), path.end());
    IStorage* root = nullptr;
    IStorage* attachment = nullptr;
    IStream* data = nullptr;
    const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    if (FAILED(StgCreateDocfile(wide.c_str(), mode, 0, &root)) ||
        FAILED(root->CreateStorage(kAttachment, mode, 0, 0, &attachment)) ||
        FAILED(attachment->CreateStream(kData, mode, 0, 0, &data)) ||
        FAILED(data->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr)))
      std::abort();
    data->Release();
    attachment->Release();
    // The stream and the inner storage are released before the root is committed, and the root is
    // released last.
    if (FAILED(root->Commit(STGC_DEFAULT))) std::abort();
    root->Release();
    return true;
  }();
  (void)made;
}

void FetchOurs(benchmark::State& state) {
  Sources();
  // Fetched files are directed into the scratch directory that cp and gsf write to as well, so all
  // three have the same target.
  QivGuiBase::SetTempDirectory(QivGuiBase::Directory(Scratch("temp").c_str()).GetName());
  const std::string path = Scratch("big.msg");
  const std::u16string wide(path.begin(), path.end());
  IStorage* root = nullptr;
  IStorage* attachment = nullptr;
  if (FAILED(StgOpenStorage(wide.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0,
                            &root)) ||
      FAILED(root->OpenStorage(kAttachment, nullptr, STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0,
                               &attachment))) {
    state.SkipWithError("the message file does not open");
    return;
  }
  QivTP::ElementDescriptor element;
  {
    // The descriptor is looked up by stream name once, outside the timing. The enclosing block
    // ends the iterator before any fetch begins.
    QivTP::MessagePartIterator parts(attachment);
    while (parts.ToNext()) {
      if (std::u16string(parts.GetMessagePart().GetName()) == kData) element = parts.GetMessagePart();
    }
  }
  QivTP::PropertyReader reader;
  for (auto _ : state) {
    const QivGuiBase::File file = reader.FetchFile(attachment, element, QivTP::PropertyReader::ConversionNone);
    if (!file.IsValid()) state.SkipWithError("FetchFile failed");
    state.PauseTiming();
    file.Remove(true);
    state.ResumeTiming();
  }
  attachment->Release();
  root->Release();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAttachmentBytes));
}

void FetchCp(benchmark::State& state) {
  Sources();
  for (auto _ : state) {
    // The measured time includes starting a shell and the program, which is small beside 200 MB of
    // copying.
    if (!Run("cp '" + Scratch("plain.bin") + "' '" + Scratch("temp/cp.bin") + "'")) state.SkipWithError("cp failed");
    state.PauseTiming();
    std::filesystem::remove(Scratch("temp/cp.bin"));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAttachmentBytes));
}

void FetchGsf(benchmark::State& state) {
  Sources();
  for (auto _ : state) {
    if (!Run("gsf cat '" + Scratch("big.msg") + "' '__attach_version1.0_#00000000/__substg1.0_37010102' > '" +
             Scratch("temp/gsf.bin") + "'"))
      state.SkipWithError("gsf cat failed");
    state.PauseTiming();
    // The size is checked with the clock stopped, since a shortened copy would otherwise pass as a
    // quick one.
    if (std::filesystem::file_size(Scratch("temp/gsf.bin")) != kAttachmentBytes) state.SkipWithError("gsf cut it");
    std::filesystem::remove(Scratch("temp/gsf.bin"));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kAttachmentBytes));
}

}  // namespace

BENCHMARK(DecompressOurs)->Name("rtf_decompress/4MB::ours")->Unit(benchmark::kMillisecond);
BENCHMARK(DecompressZlib)->Name("rtf_decompress/4MB::zlib inflate")->Unit(benchmark::kMillisecond);
// The three copying runs get a fixed count of 3 iterations, so that the library does not repeat
// 200 MB copies to settle on a number itself.
BENCHMARK(FetchOurs)->Name("fetchfile/200MB::ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FetchCp)->Name("fetchfile/200MB::cp")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FetchGsf)->Name("fetchfile/200MB::gsf cat")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // The error code overload keeps this from throwing, for instance when a filter selected no
  // benchmark that creates the directory.
  std::filesystem::remove_all(Scratch(""), ignored);
  return 0;
}
