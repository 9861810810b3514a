// The buffer functions against gzip, bzip2 and python3's zlib, their level rules and the failure
// tables.
#include "qiv/oss/zip/buffers/buffers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivOssZip;

namespace {

// Each group of functions has one signature, so Pack and Back can run any of them and the tests
// can loop over them.
typedef HRESULT (*Compressor)(const char*, unsigned, char*, unsigned&, unsigned);
typedef HRESULT (*Expander)(const char*, unsigned, char*, unsigned&);

// Text with repeats and some noise, so that levels make a difference.
std::string Sample(size_t size) {
  // The fixed seed gives the same text in each run, so compressed results can be compared with one
  // another.
  std::mt19937 random(7);
  std::string text;
  // The loop may overshoot by part of a phrase; the resize below cuts the text to the exact size.
  while (text.size() < size) {
    text += "Offer ";
    text += std::to_string(random() % 1000);
    text += random() % 3 == 0 ? "\n" : " accepted; ";
  }
  text.resize(size);
  return text;
}

// Compresses in and checks the result code. A call that is expected to fail yields an empty
// string, since its size is still the capacity and not a length.
std::string Pack(Compressor f, const std::string& in, unsigned level, HRESULT expected = S_OK) {
  // The extra 1024 bytes hold wrappers and the block headers of stored data, which make the output
  // longer than the input, and give an empty input room too.
  std::vector<char> out(in.size() + 1024);
  unsigned size = static_cast<unsigned>(out.size());
  EXPECT_EQ(f(in.data(), static_cast<unsigned>(in.size()), out.data(), size, level), expected);
  return expected == S_OK ? std::string(out.data(), size) : std::string();
}

// Expands in into exactly capacity bytes and checks the code. On each failure it also checks that
// the size is untouched, so the failure tables need not do so themselves.
std::string Back(Expander f, const std::string& in, size_t capacity, HRESULT expected = S_OK) {
  // The spare byte keeps data() non-null for a capacity of 0. An E_POINTER in that case then comes
  // from the size, not from the pointer.
  std::vector<char> out(capacity + 1);
  unsigned size = static_cast<unsigned>(capacity);
  const HRESULT hr = f(in.data(), static_cast<unsigned>(in.size()), out.data(), size);
  EXPECT_EQ(hr, expected);
  if (hr != S_OK) {
    EXPECT_EQ(size, capacity) << "a failure leaves the size as it was";
  }
  return hr == S_OK ? std::string(out.data(), size) : std::string();
}

class BuffersTest : public QivTest::TempFiles {
 protected:
  // The output of a shell command given the bytes as a file.
  std::string Through(const std::string& command, const std::string& bytes) {
    Put(Path("in"), bytes);
    return Shell(command + " < " + Path("in"));
  }
  // The expression finds the bytes in d. The script writes to stdout.buffer because binary output
  // must not pass through Python's text encoding.
  std::string Python(const std::string& expression, const std::string& bytes) {
    Put(Path("in"), bytes);
    Put(Path("p.py"), "import sys, zlib, gzip\nd = open(sys.argv[1], 'rb').read()\nsys.stdout.buffer.write(" +
                          expression + ")\n");
    return Shell("python3 " + Path("p.py") + " " + Path("in"));
  }
};

TEST_F(BuffersTest, AnEmptyInputGivesATwentyByteGzipMemberAtEveryLevel) {
  // Ten bytes of header, two of an empty deflate block and eight of CRC and length make 20. Level
  // 0 is left out because an empty stored block takes five bytes instead of two.
  for (unsigned level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    const std::string member = Pack(DeflateBuffer2CompressedBufferGZip, "", level);
    ASSERT_EQ(member.size(), 20u);
    // The gzip magic followed by method 8, deflate. The bytes after the time are not compared, as
    // one of them depends on the level.
    EXPECT_EQ(member.substr(0, 3), std::string("\x1F\x8B\x08", 3));
    EXPECT_EQ(member.substr(4, 4), std::string(4, '\0')) << "no modification time";
    EXPECT_EQ(Through("gzip -dc", member), "");
    EXPECT_EQ(Back(InflateCompressedBuffer2BufferGZip, member, 16), "");
  }
}

TEST_F(BuffersTest, EveryFormRoundTripsWithTheStandardTools) {
  // At 200000 bytes the text needs more than one block from bzip2 -1c below, whose blocks hold 100
  // kB.
  const std::string text = Sample(200000);
  const std::string gz = Pack(DeflateBuffer2CompressedBufferGZip, text, 9);
  EXPECT_EQ(Through("gzip -dc", gz), text);
  EXPECT_EQ(Python("zlib.decompress(d, -15)", Pack(DeflateBuffer2CompressedBuffer, text, 6)), text);
  EXPECT_EQ(Python("zlib.decompress(d)", Pack(DeflateBuffer2CompressedBufferZLib, text, 1)), text);
  EXPECT_EQ(Python("zlib.decompress(d)", Pack(ZipBuffer2CompressedBuffer, text, 5)), text);
  EXPECT_EQ(Through("bzip2 -dc", Pack(BZipBuffer2CompressedBuffer, text, 9)), text);
  // And the other way: what the tools write reads back.
  EXPECT_EQ(Back(InflateCompressedBuffer2BufferGZip, Through("gzip -9c", text), text.size()), text);
  // The slice drops zlib's two header bytes and the four bytes of Adler-32, which leaves raw
  // deflate.
  EXPECT_EQ(Back(InflateCompressedBuffer2Buffer, Python("zlib.compress(d)[2:-4]", text), text.size()), text);
  EXPECT_EQ(Back(InflateCompressedBuffer2BufferZLib, Python("zlib.compress(d, 9)", text), text.size()), text);
  EXPECT_EQ(Back(ZipCompressedBuffer2Buffer, Python("zlib.compress(d, 1)", text), text.size()), text);
  EXPECT_EQ(Back(BZipCompressedBuffer2Buffer, Through("bzip2 -1c", text), text.size()), text);
}

TEST_F(BuffersTest, LevelsBeyondNineStoreForDeflateAndCompressAtNineForCompress2) {
  const std::string text = Sample(50000);
  for (Compressor f : {DeflateBuffer2CompressedBuffer, DeflateBuffer2CompressedBufferZLib,
                       DeflateBuffer2CompressedBufferGZip}) {
    const std::string stored = Pack(f, text, 10);
    EXPECT_EQ(stored, Pack(f, text, 0));
    // Stored blocks copy the text and add a header to each block, so the result has to be longer
    // than the input.
    EXPECT_GT(stored.size(), text.size()) << "stored blocks only";
    EXPECT_LT(Pack(f, text, 9).size(), text.size() / 2);
  }
  const std::string ten = Pack(ZipBuffer2CompressedBuffer, text, 10);
  EXPECT_EQ(ten, Pack(ZipBuffer2CompressedBuffer, text, 9));
  // Equal bytes ask for more than a round trip: window, memory level and strategy must match
  // Python's defaults too.
  EXPECT_EQ(Python("zlib.compress(d, 9)", text), ten);
  // bzip2: the block size in 100 kB units; 0 is refused, above 9 is 9.
  Pack(BZipBuffer2CompressedBuffer, text, 0, E_FAIL);
  EXPECT_EQ(Pack(BZipBuffer2CompressedBuffer, text, 12), Pack(BZipBuffer2CompressedBuffer, text, 9));
  // The fourth byte of a bzip2 header is the block size digit, so 12 shows up as 9.
  EXPECT_EQ(Pack(BZipBuffer2CompressedBuffer, text, 12).substr(0, 4), "BZh9");
}

TEST_F(BuffersTest, EachInflateTakesOnlyItsOwnWrapper) {
  const std::string text = Sample(3000);
  const std::string gz = Pack(DeflateBuffer2CompressedBufferGZip, text, 6);
  const std::string z = Pack(DeflateBuffer2CompressedBufferZLib, text, 6);
  // Read as a zlib header, 0x1F8B is 8075, which is not a multiple of 31, so the header check
  // fails with Z_DATA_ERROR.
  Back(InflateCompressedBuffer2BufferZLib, gz, text.size(), E_FAIL);
  Back(InflateCompressedBuffer2BufferGZip, z, text.size(), E_FAIL);
  // Raw inflate takes 0x1F as a block header: the lowest bit marks the last block and the next two
  // give type 3, which does not exist.
  Back(InflateCompressedBuffer2Buffer, gz, text.size(), E_FAIL);
  EXPECT_EQ(Back(InflateCompressedBuffer2BufferGZip, gz, text.size()), text);
}

TEST_F(BuffersTest, FailureTablesOfTruncatedCorruptAndTooSmallBuffers) {
  const std::string text = Sample(20000);
  const std::string raw = Pack(DeflateBuffer2CompressedBuffer, text, 6);
  const std::string z = Pack(ZipBuffer2CompressedBuffer, text, 6);
  const std::string bz = Pack(BZipBuffer2CompressedBuffer, text, 9);
  // The flip in the middle damages the compressed data. The flip in the last byte damages the
  // Adler-32, so even data that still decodes to the right text is refused.
  std::string corrupt = z;
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() - 1] ^= 0x55;
  // Capacity is what Back offers as output size. The corrupt cases get twice the text's size, so
  // that damaged data which decodes to something longer is less likely to be reported as a lack of
  // room.
  struct Case {
    const char* what;
    Expander f;
    std::string in;
    size_t capacity;
    HRESULT expected;
  } cases[] = {
      {"truncated deflate", InflateCompressedBuffer2Buffer, raw.substr(0, raw.size() / 2), text.size(), E_INVALIDARG},
      {"deflate, output too small", InflateCompressedBuffer2Buffer, raw, text.size() - 1, E_INVALIDARG},
      {"corrupt zlib", InflateCompressedBuffer2BufferZLib, corrupt, 2 * text.size(), E_FAIL},
      {"uncompress, corrupt", ZipCompressedBuffer2Buffer, corrupt, 2 * text.size(), E_UNEXPECTED},
      {"uncompress, too small", ZipCompressedBuffer2Buffer, z, text.size() - 1, E_OUTOFMEMORY},
      {"uncompress, size 0", ZipCompressedBuffer2Buffer, z, 0, E_POINTER},
      {"bzip2, truncated", BZipCompressedBuffer2Buffer, bz.substr(0, bz.size() / 2), text.size(), E_UNEXPECTED},
      {"bzip2, no magic", BZipCompressedBuffer2Buffer, "XYZ" + bz.substr(3), text.size(), E_UNEXPECTED},
      {"bzip2, too small", BZipCompressedBuffer2Buffer, bz, text.size() - 1, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Back(c.f, c.in, c.capacity, c.expected);
  }
  // Output that does not fit when compressing: E_INVALIDARG for deflate, E_OUTOFMEMORY for the pairs.
  std::vector<char> small(16);
  // The gzip header alone takes ten of these 16 bytes. The three calls share size without
  // resetting it, which works because a failure leaves it at 16.
  unsigned size = 16;
  EXPECT_EQ(DeflateBuffer2CompressedBufferGZip(text.data(), 20000, small.data(), size, 9), E_INVALIDARG);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(ZipBuffer2CompressedBuffer(text.data(), 20000, small.data(), size, 9), E_OUTOFMEMORY);
  EXPECT_EQ(BZipBuffer2CompressedBuffer(text.data(), 20000, small.data(), size, 9), E_OUTOFMEMORY);
  EXPECT_EQ(size, 16u);
  // A size of 0 is refused before the input is looked at.
  size = 0;
  EXPECT_EQ(ZipCompressedBuffer2Buffer(nullptr, 100, small.data(), size), E_POINTER);
  size = 16;
  // The size is valid again here, so the null output alone causes E_POINTER.
  EXPECT_EQ(ZipCompressedBuffer2Buffer(z.data(), static_cast<unsigned>(z.size()), nullptr, size), E_POINTER);
}

}  // namespace
