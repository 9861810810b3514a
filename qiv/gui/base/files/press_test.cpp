// The compressed-file container: compression and expansion in place, the callback forms, and files
// that are left alone.
#include "qiv/gui/base/files/press.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <utime.h>

#include "plat/error.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivGuiBase;

namespace {

// Works in the directory dir_ of the TempFiles base. OtherEntries returning 0 shows that no
// temporary file stayed behind next to the tested one.
class PressTest : public QivTest::TempFiles {
 protected:
  // The names in the directory other than the given one.
  int OtherEntries(const std::string& keep) const {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      if (entry.path().filename() != keep) ++n;
    return n;
  }
  static long long MTimeNs(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    // Seconds and nanoseconds are joined into one number, so that a single comparison covers the
    // full precision; 1,000,000,000 seconds become 10^18, which fits in a long long.
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  static void SetOldTime(const std::string& path) {
    // A time far in the past, so that a rewritten file whose time was not carried over would show
    // a clearly different one.
    struct utimbuf times = {1000000000, 1000000000};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
};

// The explicit length is needed because the literal contains zero bytes: without it the string
// would end after 13 bytes, just behind the 0x01.
const std::string kHeader("QDRX\xAD\xAD\xAD\xADQDRX\x01\x00\x00\x00", 16);

// Gathers what the callback delivers. Its own address is passed as the context, which lets Collect
// check that the pointer comes through unchanged. It is shared by the tests, so each one that uses
// it clears it first.
std::string Collected;
void Collect(const char* data, unsigned* size, void* state) {
  EXPECT_EQ(state, &Collected);
  Collected.append(data, *size);
}

// 255 bytes is the largest size still left alone. The two forms report it differently: true in
// place, false with a callback.
TEST_F(PressTest, AFileBelow256BytesIsLeftAsItIs) {
  const std::string path = Path("small.txt");
  const std::string bytes(255, 'a');
  Put(path, bytes);
  EXPECT_TRUE(Compress(File(path.c_str())));
  EXPECT_EQ(Read(path), bytes);
  Collected.clear();
  EXPECT_FALSE(Compress(File(path.c_str()), Collect, &Collected));
  EXPECT_TRUE(Collected.empty());
  EXPECT_EQ(OtherEntries("small.txt"), 0);
}

TEST_F(PressTest, ThousandEqualBytesGoThereAndBackKeepingTheModificationTime) {
  const std::string path = Path("equal.bin");
  const std::string bytes(1000, 'z');
  Put(path, bytes);
  SetOldTime(path);
  const long long before = MTimeNs(path);
  ASSERT_TRUE(Compress(File(path.c_str())));
  const std::string packed = Read(path);
  // 1,000 bytes need about 32 matches of 32 bytes; at 20 bits each that is some 80 bytes, and
  // header and length word still leave it well under 200.
  EXPECT_LT(packed.size(), 200u);  // matches of at most 32 bytes: about 20 bits each
  EXPECT_EQ(packed.substr(0, 16), kHeader);
  // Behind the header the stream consists of whole 32-bit words.
  EXPECT_EQ((packed.size() - 16) % 4, 0u);
  EXPECT_EQ(MTimeNs(path), before);
  EXPECT_EQ(OtherEntries("equal.bin"), 0);  // no press<n>.tmp left
  ASSERT_TRUE(Expand(File(path.c_str())));
  EXPECT_EQ(Read(path), bytes);
  EXPECT_EQ(MTimeNs(path), before);
  EXPECT_EQ(OtherEntries("equal.bin"), 0);
}

TEST_F(PressTest, LargerFilesUseTheRunLengthStageAndComeBack) {
  std::string text;
  // The fixed seed makes the text the same in every run. Its length of at least 200,000 is above
  // the 65,536 at which ChooseParameters switches to method 1.
  std::mt19937 random(5);
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon "};
  while (text.size() < 200000) text += kWords[random() % 5];
  const std::string path = Path("text.txt");
  Put(path, text);
  ASSERT_TRUE(Compress(File(path.c_str())));
  EXPECT_LT(SizeOf(path), static_cast<long long>(text.size()) / 2);
  Collected.clear();
  // The callback form has to run first, because the in-place Expand that follows replaces the
  // container.
  ASSERT_TRUE(Expand(File(path.c_str()), Collect, &Collected));
  EXPECT_EQ(Collected, text);
  ASSERT_TRUE(Expand(File(path.c_str())));
  EXPECT_EQ(Read(path), text);
}

// 5,000 bytes are enough to be encoded, but random bytes do not shrink. So this takes the path
// where a temporary file is really written and then dropped, which the entry count checks.
TEST_F(PressTest, RandomDataIsLeftUnchanged) {
  std::string bytes(5000, '\0');
  std::mt19937 random(9);
  for (char& c : bytes) c = static_cast<char>(random());
  const std::string path = Path("random.bin");
  Put(path, bytes);
  EXPECT_TRUE(Compress(File(path.c_str())));
  EXPECT_EQ(Read(path), bytes);
  EXPECT_EQ(OtherEntries("random.bin"), 0);
}

TEST_F(PressTest, AContainerAndAPlainFileAreLeftAlone) {
  const std::string path = Path("twice.bin");
  Put(path, std::string(4000, 'q'));
  ASSERT_TRUE(Compress(File(path.c_str())));
  const std::string packed = Read(path);
  EXPECT_TRUE(Compress(File(path.c_str())));
  // A second Compress must not wrap the container once more.
  EXPECT_EQ(Read(path), packed);
  Collected.clear();
  EXPECT_FALSE(Compress(File(path.c_str()), Collect, &Collected));
  const std::string plainPath = Path("plain.txt");
  Put(plainPath, std::string(300, 'p'));
  EXPECT_TRUE(Expand(File(plainPath.c_str())));
  EXPECT_EQ(Read(plainPath), std::string(300, 'p'));
  // Collected was not cleared again, so the check after this covers both refused callback calls.
  EXPECT_FALSE(Expand(File(plainPath.c_str()), Collect, &Collected));
  EXPECT_TRUE(Collected.empty());
}

TEST_F(PressTest, AVersionWordOfTwoIsNoContainer) {
  const std::string path = Path("v2.bin");
  Put(path, std::string(4000, 'v'));
  ASSERT_TRUE(Compress(File(path.c_str())));
  std::string packed = Read(path);
  // Byte 12 is the low byte of the version word. One differing header byte is enough to make this
  // a plain file, which Expand leaves as it is and reports as true.
  packed[12] = 2;
  Put(path, packed);
  EXPECT_TRUE(Expand(File(path.c_str())));
  EXPECT_EQ(Read(path), packed);
  // And so compressing it is allowed: it is just a file.
  EXPECT_TRUE(IsPressHeader(kHeader.data(), 16));
  EXPECT_FALSE(IsPressHeader(packed.data(), packed.size()));
}

TEST_F(PressTest, TheCallbackFormGivesTheHeaderThenTheStream) {
  const std::string path = Path("cb.bin");
  const std::string bytes(1000, 'z');
  Put(path, bytes);
  Collected.clear();
  ASSERT_TRUE(Compress(File(path.c_str()), Collect, &Collected));
  EXPECT_EQ(Read(path), bytes);
  ASSERT_GT(Collected.size(), 16u);
  EXPECT_EQ(Collected.substr(0, 16), kHeader);
  // In place comes last, as it changes the file. Header and stream joined by the callback must
  // equal the container byte for byte.
  Compress(File(path.c_str()));
  EXPECT_EQ(Read(path), Collected);
}

TEST_F(PressTest, AContainerWhoseStreamComesOutShortIsRefusedAndKept) {
  const std::string path = Path("short.bin");
  Put(path, std::string(1000, 'z'));
  ASSERT_TRUE(Compress(File(path.c_str())));
  std::string packed = Read(path);
  // The stored length says 1,200 bytes; the stream holds 1,000.
  packed[16] = static_cast<char>(1200 & 0xFF);
  // The length word starts at byte 16, low byte first: 1,200 is 0x04B0, so 0xB0 and then 0x04 are
  // stored. The upper two bytes are already zero for a length of 1,000.
  packed[17] = static_cast<char>(1200 >> 8);
  Put(path, packed);
  // Cleared so that the code checked below can only come from this Expand.
  SetLastError(0);
  EXPECT_FALSE(Expand(File(path.c_str())));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(Read(path), packed);
  EXPECT_EQ(OtherEntries("short.bin"), 0);
  Collected.clear();
  EXPECT_FALSE(Expand(File(path.c_str()), Collect, &Collected));
  EXPECT_TRUE(Collected.empty());
  // A cut stream likewise.
  Put(path, packed.substr(0, packed.size() - 4));
  // The cut removes the last 32-bit word and leaves the header whole, so the file still counts as
  // a container and the refusal comes from decoding.
  EXPECT_FALSE(Expand(File(path.c_str())));
  EXPECT_EQ(Read(path), packed.substr(0, packed.size() - 4));
}

// A missing file has a usable path but cannot be opened, while a default File names nothing; both
// in-place forms must return false for either.
TEST_F(PressTest, AMissingFileOrAnEmptyPathFails) {
  EXPECT_FALSE(Compress(File(Path("missing.bin").c_str())));
  EXPECT_FALSE(Expand(File(Path("missing.bin").c_str())));
  EXPECT_FALSE(Compress(File()));
  EXPECT_FALSE(Expand(File()));
}

}  // namespace
