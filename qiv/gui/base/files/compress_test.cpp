// The compressor: the bit-exact forms of the stream, the run-length stage, the length code and the
// block-sorting rows; round trips of every method over a corpus; refusal of broken streams.
#include "qiv/gui/base/files/compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "plat/error.h"
#include "qiv/gui/base/files/compress_internal.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/files/memoryfile.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivGuiBase;
using Bytes = std::vector<unsigned char>;

namespace {

// The stream's words as written into a memory-only file.
std::vector<uint32_t> Encode(const Bytes& data, unsigned method, unsigned windowBits = 0, unsigned maxMatch = 0,
                             bool* ok = nullptr) {
  MemoryFile out;
  EXPECT_TRUE(out.Open(File(), MemoryFile::ModeCreateTemporary, 0));
  bool done;
  {
    // Inflate pads and writes out the last word itself, so leaving this block only frees the
    // writer's buffer; the file is complete when its bytes are read below.
    BitAccessBuffer writer(out, false);
    done = Inflate(data.data(), static_cast<unsigned>(data.size()), writer, method, windowBits, maxMatch);
  }
  // With ok null a failed Inflate fails the test; a caller that expects failure passes ok and
  // checks the result itself.
  if (ok != nullptr) *ok = done;
  else EXPECT_TRUE(done);
  const auto* bytes = static_cast<const unsigned char*>(out.GetPtr());
  const size_t n = out.GetUsedSize();
  // Output leaves the writer in whole 32-bit words, so any remainder here means a torn word, which
  // the loop below would silently drop.
  EXPECT_EQ(n % 4, 0u);
  std::vector<uint32_t> words(n / 4);
  // Words are put together byte by byte, low byte first, so the result doesn't depend on the
  // host's byte order. The top byte is widened to uint32_t first because shifting an int by 24
  // could reach its sign bit.
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 | uint32_t{bytes[4 * i + 3]} << 24;
  return words;
}

// A memory-only file holding exactly these bytes, the position at the start.
void Load(MemoryFile& file, const void* data, size_t size) {
  // A failed ASSERT returns from this helper only, not from the test that called it; the caller
  // goes on with a file that is not loaded.
  ASSERT_TRUE(file.Open(File(), MemoryFile::ModeCreateTemporary, 0));
  ASSERT_TRUE(file.Init(size, 0));
  // An empty file may have no view to copy into, and memcpy must not be given a null pointer even
  // for 0 bytes.
  if (size != 0) memcpy(file.GetPtr(), data, size);
}

// The inverse of the loop in Encode: the low byte of a word comes first, so 0x01020304 becomes 4,
// 3, 2, 1.
Bytes WordBytes(const std::vector<uint32_t>& words) {
  Bytes bytes;
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<unsigned char>(w >> (8 * k)));
  return bytes;
}

// Returns Deflate's verdict with the thread's last error for the caller to look at; on failure
// result keeps its old contents.
bool Decode(const Bytes& stream, Bytes& result) {
  MemoryFile in, out;
  Load(in, stream.data(), stream.size());
  EXPECT_TRUE(out.Open(File(), MemoryFile::ModeCreateTemporary, 0));
  BitAccessBuffer reader(in, true);
  if (!Deflate(reader, out)) return false;
  const auto* p = static_cast<const unsigned char*>(out.GetPtr());
  result.assign(p, p + out.GetUsedSize());
  return true;
}

// Words from a text of 0 and 1, padded with zeros.
std::vector<uint32_t> WordsOf(const std::string& bits) {
  // Rounds up to whole words: 33 bits take (33 + 31) / 32 = 2 words, and the 31 unused bits of the
  // second stay 0, as the writer's padding does.
  std::vector<uint32_t> words((bits.size() + 31) / 32, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') words[i / 32] |= 1u << (31 - i % 32);
  return words;
}

// The low n bits of value as text, most significant first, matching the order of PutBits:
// BitsOf(10, 5) is 01010.
std::string BitsOf(unsigned value, unsigned n) {
  std::string s;
  for (unsigned i = n; i-- > 0;) s += (value >> i & 1) ? '1' : '0';
  return s;
}

// The bits one writer call leaves, as text.
std::string LengthCodeBits(unsigned length) {
  // The code is read straight from the writer's current word, without a flush, since padding would
  // hide where the code ends.
  MemoryFile out;
  EXPECT_TRUE(out.Open(File(), MemoryFile::ModeCreateTemporary, 0));
  BitAccessBuffer writer(out, false);
  BitAccess& a = writer;
  EXPECT_TRUE(Compression::PutLength(a, length));
  // Written bits sit at the top of the word and count tells how many low bits are free, so the
  // shift brings them down. The codes of 496 and 497 are 32 bits long and leave count at 0;
  // reading them here relies on the writer holding a full word until the next put.
  const unsigned used = 32 - a.count;
  std::string s = BitsOf(a.bits >> a.count, used);
  return s;
}

Bytes TextOf(size_t size) {
  static const char* const kWords[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dogs, ",
                                       "and ", "then ", "rests.\n", "Compression ", "works ", "on ", "text "};
  Bytes text;
  // The seed is fixed and the output of mt19937 is laid down by the standard, so the text is the
  // same on each run and platform.
  std::mt19937 random(7);
  while (text.size() < size) {
    const char* w = kWords[random() % (sizeof(kWords) / sizeof(kWords[0]))];
    text.insert(text.end(), w, w + strlen(w));
  }
  // The loop stops at or past size, so the last word may be cut in the middle.
  text.resize(size);
  return text;
}

Bytes RandomOf(size_t size, unsigned seed) {
  Bytes data(size);
  std::mt19937 random(seed);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  return data;
}

// Bytes with no two equal neighbours, so that their run-length form is themselves.
Bytes NoRunsOf(size_t size) {
  // Values are 32 to 95 and last starts at 0, so the first byte is accepted at once; later bytes
  // are drawn again until they differ from their neighbour. With no runs to code, size is also the
  // exact length of the run-length form, which lets the tests place chunk and block borders.
  Bytes data(size);
  std::mt19937 random(11);
  unsigned char last = 0;
  for (auto& b : data) {
    unsigned char c;
    do c = static_cast<unsigned char>(random() % 64 + 32);
    while (c == last);
    b = last = c;
  }
  return data;
}

TEST(CompressTest, AStreamOfLengthZeroIsOneWordZero) {
  for (unsigned method = 0; method <= 3; ++method) EXPECT_EQ(Encode({}, method), std::vector<uint32_t>{0});
  Bytes result{1, 2, 3};
  EXPECT_TRUE(Decode(WordBytes({0}), result));
}

TEST(CompressTest, OneByteWithMethodZeroAndWindowTen) {
  // The fields are window bits 10, longest match 32, flag 1 with the literal 0x41, then flag 0
  // with length 34. That length is the longest match plus 2 and marks the end, with no distance
  // after it. Method 0 writes no method field. The bits add up to 5 + 9 + 9 + 10 = 33, so they
  // spill into a second word.
  const std::string bits = "01010" "000100000" "1" "01000001" "0" + LengthCodeBits(34);
  EXPECT_EQ(LengthCodeBits(34), "000111110");
  std::vector<uint32_t> expected{1};
  for (uint32_t w : WordsOf(bits)) expected.push_back(w);
  EXPECT_EQ(Encode({0x41}, 0, 10), expected);
}

TEST(CompressTest, LengthCodes) {
  // Group k holds k lengths and ends at 1 + k(k + 1) / 2, and each of its codes has k + 1 bits.
  // Length 34 is in group 8, which starts at 30, as its fifth member: three zeros, five ones and a
  // closing zero.
  EXPECT_EQ(LengthCodeBits(2), "10");
  EXPECT_EQ(LengthCodeBits(3), "010");
  EXPECT_EQ(LengthCodeBits(4), "110");
  EXPECT_EQ(LengthCodeBits(5), "0010");
  EXPECT_EQ(LengthCodeBits(6), "0110");
  EXPECT_EQ(LengthCodeBits(7), "1110");
  EXPECT_EQ(LengthCodeBits(11), "11110");
  // Group 31 is the last one tested. The longest match allowed is 494, so its end mark of 496
  // still has a code.
  EXPECT_EQ(LengthCodeBits(496), "0" + std::string(30, '1') + "0");
  EXPECT_EQ(LengthCodeBits(497), std::string(31, '1') + "0");
  // Every length reads back as itself.
  MemoryFile out;
  ASSERT_TRUE(out.Open(File(), MemoryFile::ModeCreateTemporary, 0));
  {
    BitAccessBuffer writer(out, false);
    // Written back to back, the codes start at varying bit positions and many cross a word border,
    // which single codes in a fresh word never do.
    for (unsigned length = 2; length <= 497; ++length) ASSERT_TRUE(Compression::PutLength(writer, length));
    // PutLength alone leaves the last partial word in the writer, and destroying the writer only
    // frees its buffer, so without this flush the last codes would be missing from the file.
    ASSERT_TRUE(Compression::FlushBits(writer));
  }
  MemoryFile in;
  Load(in, out.GetPtr(), out.GetUsedSize());
  BitAccessBuffer reader(in, true);
  for (unsigned length = 2; length <= 497; ++length) {
    unsigned got = 0;
    ASSERT_TRUE(Compression::GetLength(reader, got));
    EXPECT_EQ(got, length);
  }
}

TEST(CompressTest, TenEqualBytesAreALiteralAndAMatchOfNineAtDistanceOne) {
  const Bytes ten(10, 0x41);
  // After the literal comes flag 0, length 9 and the distance less one in as many bits as the
  // window has, so distance 1 is ten zeros. The match overlaps its own output: each copied byte is
  // the source of the next.
  const std::string bits = "01010" "000100000" "1" "01000001" "0" + LengthCodeBits(9) + BitsOf(0, 10) + "0" +
                           LengthCodeBits(34);
  std::vector<uint32_t> expected{10};
  for (uint32_t w : WordsOf(bits)) expected.push_back(w);
  const auto words = Encode(ten, 0, 10);
  EXPECT_EQ(words, expected);
  Bytes back;
  ASSERT_TRUE(Decode(WordBytes(words), back));
  EXPECT_EQ(back, ten);
}

TEST(CompressTest, RunLengthForms) {
  // Two equal bytes are followed by a count of further repeats, 0 to 255, so one code covers at
  // most 257 bytes. 300 sevens are 7 7 255 (257 bytes) and 7 7 41 (the other 43); 258 ones leave a
  // single 1 after the first code.
  struct Case {
    Bytes input, form;
  } cases[] = {
      {Bytes(300, 7), {7, 7, 255, 7, 7, 41}},
      {{5, 5}, {5, 5, 0}},
      {{5}, {5}},
      {Bytes(258, 1), {1, 1, 255, 1}},
      {{1, 2, 2, 3}, {1, 2, 2, 0, 3}},
  };
  for (const Case& c : cases) {
    Compression::RunLengthEncoder encoder(c.input.data(), c.input.size());
    // Twice the input plus 4 is more than the longest form, where each pair takes three bytes, so
    // one call of Fill delivers all of it.
    Bytes form(c.input.size() * 2 + 4);
    form.resize(encoder.Fill(form.data(), static_cast<unsigned>(form.size())));
    EXPECT_EQ(form, c.form);
    // Expanding it in pieces of one byte gives the input back: a run's code may span pieces.
    Bytes back(c.input.size());
    // The sink has room for exactly the input, so a decoder that expands too far is refused
    // instead of writing past back.
    Compression::ByteSink sink(back.data(), back.size());
    Compression::RunLengthDecoder decoder(sink);
    for (unsigned char b : form) ASSERT_TRUE(decoder.Feed(&b, 1));
    // Feed holds back a byte that might start a run; for the input of a single 5 it's Finish that
    // writes it.
    ASSERT_TRUE(decoder.Finish());
    EXPECT_EQ(sink.Size(), c.input.size());
    EXPECT_EQ(back, c.input);
  }
}

TEST(CompressTest, AnExplicitSizeOtherThanTheStoredLengthIsRefused) {
  const Bytes eleven(11, 'x');
  MemoryFile in;
  const Bytes stream = WordBytes(Encode(eleven, 0));
  Load(in, stream.data(), stream.size());
  unsigned char buffer[11];
  {
    BitAccessBuffer reader(in, true);
    EXPECT_FALSE(Deflate(reader, buffer, 10));
  }
  // The refused call has already taken the length word, so the position must go back to the start
  // before a new reader is set up.
  in.SetInx(in.GetPtr());
  BitAccessBuffer reader(in, true);
  EXPECT_TRUE(Deflate(reader, buffer, 11));
  EXPECT_EQ(Bytes(buffer, buffer + 11), eleven);
}

TEST(CompressTest, MethodsOutsideZeroToThreeAreRefused) {
  bool ok = true;
  // Inflate is expected to fail here, so ok is passed to keep Encode from reporting it.
  Encode({1, 2, 3}, 7, 0, 0, &ok);
  EXPECT_FALSE(ok);
  // A stream naming method 7, as an encoder of the same layout would write it.
  const std::string bits = BitsOf(7, 5) + BitsOf(10, 5) + BitsOf(32, 9) + "1" + BitsOf(0x41, 8) + "0" + LengthCodeBits(34);
  std::vector<uint32_t> words{1};
  for (uint32_t w : WordsOf(bits)) words.push_back(w);
  Bytes result;
  // Clears the thread's error so that a code left by an earlier call can't satisfy the check
  // below.
  SetLastError(0);
  EXPECT_FALSE(Decode(WordBytes(words), result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // The same stream with method 0 decodes.
  words = {1};
  // Replaces the five method bits with zeros. The encoder leaves the field out for method 0, but
  // the decoder also takes it when it is written as 0.
  for (uint32_t w : WordsOf(BitsOf(0, 5) + bits.substr(5))) words.push_back(w);
  ASSERT_TRUE(Decode(WordBytes(words), result));
  EXPECT_EQ(result, Bytes{0x41});
}

class CompressFileTest : public QivTest::TempFiles {};

TEST_F(CompressFileTest, ADiskFileIsLeftJustAfterTheStreamsLastWord) {
  const Bytes data = TextOf(5000);
  const std::string path = Path("stream.bin");
  long long streamBytes = 0;
  {
    DiskFile file;
    ASSERT_TRUE(file.Create(File(path.c_str())));
    BitAccessBuffer writer(file, false);
    ASSERT_TRUE(Inflate(data.data(), static_cast<unsigned>(data.size()), writer, 1, 0, 0));
    // Inflate has written out its buffer, so the file position is the true end of the stream while
    // the writer still exists.
    streamBytes = file.GetPos();
    ASSERT_TRUE(file.Write("TAIL", 4));
  }
  DiskFile file;
  ASSERT_TRUE(file.Open(File(path.c_str())));
  Bytes back(data.size());
  {
    // The reader's buffer of 262,144 bytes is larger than the whole file, so the first refill also
    // takes TAIL. The position is right afterwards only because Deflate gives those 4 bytes back.
    BitAccessBuffer reader(file, true);
    ASSERT_TRUE(Deflate(reader, back.data(), static_cast<unsigned>(back.size())));
  }
  EXPECT_EQ(back, data);
  EXPECT_EQ(file.GetPos(), streamBytes);
  char tail[4];
  ASSERT_TRUE(file.Read(tail, 4));
  EXPECT_EQ(std::string(tail, 4), "TAIL");
}

TEST(CompressTest, AOneByteBlocksRows) {
  const unsigned char x = 'x';
  uint32_t rows[2];
  ASSERT_TRUE(Compression::SortSuffixes(&x, 1, rows));
  // Row 0 is the suffix at 0 (its byte is 0: nothing precedes it), row 1 the empty suffix (x).
  EXPECT_EQ(rows[0], 0u);
  EXPECT_EQ(rows[1], 1u);
  // The chunk: length 1, block length 1, start row 1, sentinel row 0.
  MemoryFile out;
  ASSERT_TRUE(out.Open(File(), MemoryFile::ModeCreateTemporary, 0));
  {
    BitAccessBuffer writer(out, false);
    ASSERT_TRUE(Compression::EncodeBlockSortChunk(writer, &x, 1));
    ASSERT_TRUE(Compression::FlushBits(writer));
  }
  MemoryFile in;
  Load(in, out.GetPtr(), out.GetUsedSize());
  BitAccessBuffer reader(in, true);
  uint32_t length = 0, block = 0, start = 0, sentinel = 0;
  // The chunk starts with four plain 32-bit fields, read here without the decoder to pin their
  // order.
  ASSERT_TRUE(Compression::GetBits(reader, 32, length));
  ASSERT_TRUE(Compression::GetBits(reader, 32, block));
  ASSERT_TRUE(Compression::GetBits(reader, 32, start));
  ASSERT_TRUE(Compression::GetBits(reader, 32, sentinel));
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(block, 1u);
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(sentinel, 0u);
}

TEST(CompressTest, SuffixSortMatchesAPlainSortOnPeriodicAndRandomBlocks) {
  // For banana the rows are 1, 3, 5, 0, 2, 4, 6: anana comes before ana and ana before a, since
  // the longer suffix goes first. For fifty equal bytes each suffix is a prefix of the longer
  // ones, so the rows are simply 0 to 50.
  const Bytes inputs[] = {Bytes{'b', 'a', 'n', 'a', 'n', 'a'}, Bytes(50, 'a'), RandomOf(300, 3),
                          [] {
                            Bytes p(1000);
                            for (size_t i = 0; i < p.size(); ++i) p[i] = "abcab"[i % 5];
                            return p;
                          }()};
  for (const Bytes& data : inputs) {
    const unsigned b = static_cast<unsigned>(data.size());
    std::vector<uint32_t> rows(b + 1), expected(b + 1);
    ASSERT_TRUE(Compression::SortSuffixes(data.data(), b, rows.data()));
    // There are b + 1 entries because the empty suffix counts too; being a prefix of all the
    // others, it sorts last.
    for (unsigned i = 0; i <= b; ++i) expected[i] = i;
    std::sort(expected.begin(), expected.end(), [&](uint32_t x, uint32_t y) {
      // A proper prefix sorts after the longer suffix.
      const unsigned n = std::min(b - x, b - y);
      const int c = memcmp(data.data() + x, data.data() + y, n);
      if (c != 0) return c < 0;
      return (b - x) > (b - y);
    });
    EXPECT_EQ(rows, expected);
  }
}

TEST(CompressTest, EmptyChunksOfTheArithmeticAndBlockSortingCoders) {
  // Coder 0 is the arithmetic one, coder 1 the block-sorting one. Both must handle an empty chunk,
  // since one closes a run-length form that is an exact multiple of 1 MiB.
  for (int coder = 0; coder < 2; ++coder) {
    MemoryFile out;
    ASSERT_TRUE(out.Open(File(), MemoryFile::ModeCreateTemporary, 0));
    {
      BitAccessBuffer writer(out, false);
      ASSERT_TRUE(coder == 0 ? Compression::EncodeArithmeticChunk(writer, nullptr, 0)
                             : Compression::EncodeBlockSortChunk(writer, nullptr, 0));
      ASSERT_TRUE(Compression::FlushBits(writer));
    }
    if (coder == 1) {
      // An empty block-sorting chunk is just its length word, 0, with no block after it.
      ASSERT_EQ(out.GetUsedSize(), 4u);
      EXPECT_EQ(*static_cast<uint32_t*>(out.GetPtr()), 0u);
    }
    MemoryFile in;
    Load(in, out.GetPtr(), out.GetUsedSize());
    BitAccessBuffer reader(in, true);
    unsigned char room[4];
    Compression::ByteSink sink(room, sizeof(room));
    ASSERT_TRUE(coder == 0 ? Compression::DecodeArithmeticChunk(reader, sink)
                           : Compression::DecodeBlockSortChunk(reader, sink));
    EXPECT_EQ(sink.Size(), 0u);
  }
}

struct CorpusCase {
  const char* name;
  Bytes data;
};

std::vector<CorpusCase> Corpus() {
  std::vector<CorpusCase> corpus;
  corpus.push_back({"text", TextOf(20000)});
  corpus.push_back({"random", RandomOf(20000, 1)});
  Bytes all;
  // 7 is odd, so v * 7 takes each value modulo 256 once per round, and round shifts the sequence:
  // 300 rounds give 76,800 bytes with all values equally frequent.
  for (int round = 0; round < 300; ++round)
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<unsigned char>((v * 7 + round) & 0xFF));
  corpus.push_back({"all byte values", all});
  Bytes periodic(100000);
  for (size_t i = 0; i < periodic.size(); ++i) periodic[i] = "abcdefg"[i % 7];
  corpus.push_back({"periodic", periodic});
  corpus.push_back({"banana", Bytes{'b', 'a', 'n', 'a', 'n', 'a'}});
  corpus.push_back({"one byte", Bytes{0}});
  corpus.push_back({"long runs", [] {
                      Bytes runs;
                      // Runs of 1,000 to 2,443 bytes pass the 257 that one run code covers, so
                      // each takes several codes in a row.
                      for (int i = 0; i < 40; ++i) runs.insert(runs.end(), 1000 + i * 37, static_cast<unsigned char>(i));
                      return runs;
                    }()});
  corpus.push_back({"text of two blocks", NoRunsOf(300000)});
  // Exactly one full chunk, after which the stream still carries an empty one; the next case does
  // the same after two.
  corpus.push_back({"run-length form of exactly 1 MiB", NoRunsOf(1 << 20)});
  corpus.push_back({"run-length form of exactly 2 MiB", NoRunsOf(2 << 20)});
  return corpus;
}

TEST(CompressTest, EveryMethodRoundTripsTheCorpus) {
  for (const CorpusCase& c : Corpus()) {
    for (unsigned method = 0; method <= 3; ++method) {
      SCOPED_TRACE(std::string(c.name) + ", method " + std::to_string(method));
      const Bytes stream = WordBytes(Encode(c.data, method));
      Bytes back;
      ASSERT_TRUE(Decode(stream, back));
      EXPECT_TRUE(back == c.data);
      // The check-only form agrees.
      MemoryFile in;
      Load(in, stream.data(), stream.size());
      BitAccessBuffer reader(in, true);
      EXPECT_TRUE(Deflate(reader));
      // The reader is still alive here, so it's Deflate itself, not the reader's end, that sets
      // the position to the stream's last byte plus one.
      EXPECT_EQ(static_cast<unsigned char*>(in.GetInx()) - static_cast<unsigned char*>(in.GetPtr()),
                static_cast<long>(stream.size()));
    }
  }
}

TEST(CompressTest, MethodTwoCutsThreeHundredThousandBytesIntoTwoBlocks) {
  const Bytes data = NoRunsOf(300000);
  const Bytes stream = WordBytes(Encode(data, 2));
  MemoryFile in;
  Load(in, stream.data(), stream.size());
  BitAccessBuffer reader(in, true);
  uint32_t length = 0, method = 0, window = 0, maxMatch = 0, chunk = 0, block = 0;
  ASSERT_TRUE(Compression::GetBits(reader, 32, length));
  ASSERT_TRUE(Compression::GetBits(reader, 5, method));
  ASSERT_TRUE(Compression::GetBits(reader, 5, window));
  ASSERT_TRUE(Compression::GetBits(reader, 9, maxMatch));
  // The header fields before this take 5 + 5 + 9 = 19 bits, so the chunk length isn't word-aligned
  // and spans two words.
  ASSERT_TRUE(Compression::GetBits(reader, 32, chunk));
  ASSERT_TRUE(Compression::GetBits(reader, 32, block));
  EXPECT_EQ(length, 300000u);
  EXPECT_EQ(method, 2u);
  EXPECT_EQ(window, 12u);
  EXPECT_EQ(maxMatch, 32u);
  // The chunk length counts bytes of the run-length form, which equals the input here; 300,000 is
  // below 1 MiB, so there is one chunk. Its first block is full and 37,856 bytes remain for the
  // second.
  EXPECT_EQ(chunk, 300000u);
  EXPECT_EQ(block, 262144u);
}

TEST(CompressTest, TruncatedStreamsAreRefused) {
  const Bytes data = TextOf(70000);
  for (unsigned method = 0; method <= 3; ++method) {
    SCOPED_TRACE(method);
    const auto words = Encode(data, method);
    // The cuts remove only the last word, half of the stream, and all but the stored length.
    for (size_t keep : {words.size() - 1, words.size() / 2, size_t{1}}) {
      std::vector<uint32_t> cut(words.begin(), words.begin() + static_cast<long>(keep));
      Bytes result;
      EXPECT_FALSE(Decode(WordBytes(cut), result));
    }
  }
}

TEST(CompressTest, AStoredLengthThePayloadDoesNotFillIsRefused) {
  const Bytes data = TextOf(3000);
  for (unsigned method = 0; method <= 3; ++method) {
    SCOPED_TRACE(method);
    auto words = Encode(data, method);
    // One byte too many, one too few, and a claim of almost 2 GiB. Only the length word changes,
    // so the payload still decodes to 3,000 bytes and the mismatch has to be noticed by the
    // decoder.
    for (uint32_t wrong : {3001u, 2999u, 0x7FFFFFFFu}) {
      words[0] = wrong;
      Bytes result;
      SetLastError(0);
      EXPECT_FALSE(Decode(WordBytes(words), result));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    }
  }
}

TEST(CompressTest, MemoryFileInflatesAndDeflatesInPlace) {
  const Bytes data = TextOf(50000);
  MemoryFile file;
  Load(file, data.data(), data.size());
  ASSERT_TRUE(file.Inflate());
  EXPECT_LT(file.GetUsedSize(), data.size());
  EXPECT_FALSE(file.IsGrown());
  EXPECT_EQ(file.GetInx(), file.GetPtr());
  ASSERT_TRUE(file.Deflate());
  ASSERT_EQ(file.GetUsedSize(), data.size());
  EXPECT_EQ(memcmp(file.GetPtr(), data.data(), data.size()), 0);
  // Bytes that are no stream stay as they were.
  const Bytes junk{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  MemoryFile bad;
  Load(bad, junk.data(), junk.size());
  EXPECT_FALSE(bad.Deflate());
  ASSERT_EQ(bad.GetUsedSize(), junk.size());
  EXPECT_EQ(memcmp(bad.GetPtr(), junk.data(), junk.size()), 0);
  EXPECT_EQ(bad.GetInx(), bad.GetPtr());
  // Only the memory-only form.
  MemoryFile closed;
  EXPECT_FALSE(closed.Inflate());
}

}  // namespace
