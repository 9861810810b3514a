// Cache files: the scrambler's byte rule and its sequences, and cache files opened and written.
#include "qiv/gui/base/files/cachefile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivGuiBase;

namespace {

std::string Scramble(unsigned long key, const std::string& plain) {
  std::string out(plain.size(), '\0');
  CacheEncryption(key).Encrypt(out.data(), plain.data(), plain.size());
  return out;
}

TEST(CacheEncryptionTest, TheFirstByteIsThePlainByteXorTheKeysLowByte) {
  const unsigned long key = 0x12345678;
  const std::string plain = "Cache files";
  const std::string scrambled = Scramble(key, plain);
  EXPECT_EQ(static_cast<unsigned char>(scrambled[0]), static_cast<unsigned char>('C' ^ 0x78));
  // The later bytes follow the chain: the state after 'C'.
  unsigned chain = (kCacheChainStart << 1) ^ 'C';
  unsigned k = chain ^ (static_cast<unsigned>(key) >> 1);
  EXPECT_EQ(static_cast<unsigned char>(scrambled[1]), static_cast<unsigned char>('a' ^ (k & 0xFF)));
  // Equal plain bytes do not give equal scrambled bytes.
  const std::string same = Scramble(key, std::string(8, 'x'));
  EXPECT_NE(same, std::string(8, same[0]));
}

TEST(CacheEncryptionTest, SequencesGoBackWithTheSameKeyOnly) {
  std::string plain;
  for (int i = 0; i < 1000; ++i) plain += static_cast<char>(i * 13);
  const std::string scrambled = Scramble(77, plain);
  std::string back(plain.size(), '\0');
  CacheEncryption(77).Decrypt(back.data(), scrambled.data(), scrambled.size());
  EXPECT_EQ(back, plain);
  CacheEncryption(78).Decrypt(back.data(), scrambled.data(), scrambled.size());
  EXPECT_NE(back, plain);
  // In place too.
  std::string inPlace = scrambled;
  CacheEncryption(77).Decrypt(inPlace.data(), inPlace.size());
  EXPECT_EQ(inPlace, plain);
}

TEST(CacheEncryptionTest, SplittingASequenceOverCallsGivesTheSameBytes) {
  std::string plain(300, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7 + 1);
  const std::string whole = Scramble(5, plain);
  CacheEncryption pieces(5);
  std::string split = plain;
  pieces.Encrypt(split.data(), 1);
  pieces.Encrypt(split.data() + 1, 100);
  pieces.Encrypt(split.data() + 101, 0);
  pieces.Encrypt(split.data() + 101, 199);
  EXPECT_EQ(split, whole);
}

class CacheFileTest : public QivTest::TempFiles {};

TEST_F(CacheFileTest, AnEmptyCacheFileIsRefused) {
  const std::string path = Path("empty.cache");
  Put(path, "");
  CacheFile cache(1);
  EXPECT_FALSE(cache.Open(File(path.c_str())));
  EXPECT_FALSE(cache.GetFile().IsOpen());
  EXPECT_FALSE(cache.Open(File(Path("missing").c_str())));
}

TEST_F(CacheFileTest, ATenByteCacheFileLiesScrambledOnDiskAndOpensPlain) {
  const std::string path = Path("ten.cache");
  {
    CacheFile cache(0xC0FFEE);
    ASSERT_TRUE(cache.Create(File(path.c_str())));
    ASSERT_TRUE(cache.GetFile().Put("0123456789", 10));
    ASSERT_TRUE(cache.Close());
  }
  EXPECT_EQ(SizeOf(path), 10);
  EXPECT_EQ(Read(path), Scramble(0xC0FFEE, "0123456789"));
  CacheFile reader(0xC0FFEE);
  ASSERT_TRUE(reader.Open(File(path.c_str())));
  MemoryFile& file = reader.GetFile();
  ASSERT_EQ(file.GetCapacity(), 10u);
  EXPECT_FALSE(file.IsGrown());
  EXPECT_EQ(std::string(static_cast<const char*>(file.GetPtr()), 10), "0123456789");
  // Changes stay in private memory.
  static_cast<char*>(file.GetPtr())[0] = 'X';
  ASSERT_TRUE(reader.Close());
  EXPECT_EQ(Read(path), Scramble(0xC0FFEE, "0123456789"));
}

}  // namespace
