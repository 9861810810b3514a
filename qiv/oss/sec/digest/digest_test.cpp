// Digests and HMACs against the openssl program over the same bytes, and the random source.
#include "qiv/oss/sec/digest/digest.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivGuiBase::AnsiStr;
using QivOssSec::CreateDigest;
using QivOssSec::CreateHMAC;

// Removes the line end that openssl prints, since the texts under test have none.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// An encoder of the test's own, so that keys passed to openssl do not depend on the code under
// test. The loop variable is unsigned because a negative char would index before the table; 0xfe
// gives "f" and "e".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string LastErrorText() { return QivGuiBase::GetErrorMessage(GetLastError()).GetStr(); }

// The name serves both as the file's name and in the trace of a failed check.
struct Message {
  const char* name;
  std::string bytes;
};

std::vector<Message> Messages() {
  // Exactly the 1 MiB block of CreateFileDigest, so one read can fill the block and the end shows
  // up in a further read of zero bytes.
  std::string large(1 << 20, '\0');
  // A fixed pattern that is the same in every run: for i = 1, 7919 >> 3 is 989, whose low byte is
  // 0xDD.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 3);
  return {{"empty", ""},
          {"text", "Mon, 21 Dec 2026 08:00:00 GMT"},
          {"binary", std::string("\0\xff\x80\r\n\0abc", 9)},
          {"megabyte", large}};
}

class SecDigest : public QivTest::TempFiles {
 protected:
  // The file of the bytes, for the openssl program.
  std::string FileOf(const Message& message) {
    const std::string path = Path(message.name);
    // Written byte for byte, so that openssl hashes the same input as the calls under test.
    Put(path, message.bytes);
    return path;
  }
};

TEST_F(SecDigest, EveryKindAndEncodingEqualsOpensslDgst) {
  const struct {
    int32_t kind;
    const char* option;
  } kinds[] = {{QivOssSec::SecDigestSha1, "-sha1"}, {QivOssSec::SecDigestSha256, "-sha256"}};
  for (const Message& message : Messages()) {
    const std::string file = FileOf(message);
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(message.name) + " " + kind.option);
      const std::string hex = Trimmed(Shell(std::string("openssl dgst ") + kind.option + " -r " + file));
      // The raw digest is piped through a second openssl, where -A keeps the Base64 on one line,
      // as EncodeBytes writes it.
      const std::string base64 =
          Trimmed(Shell(std::string("openssl dgst ") + kind.option + " -binary " + file + " | openssl base64 -A"));
      const char* data = message.bytes.data();
      const size_t size = message.bytes.size();
      // "-r" writes the digest, a blank and "*" with the file name.
      EXPECT_EQ(std::string(CreateDigest(data, size, kind.kind, QivOssSec::SecEncodingHex).GetStr()) + " *" + file, hex);
      EXPECT_EQ(std::string(CreateDigest(data, size, kind.kind, QivOssSec::SecEncodingBase64).GetStr()), base64);
      // The file digest must match the same openssl output, which also covers the empty file and
      // the one that fills a whole block.
      EXPECT_EQ(std::string(QivOssSec::CreateFileDigest(AnsiStr(file.c_str()), kind.kind, QivOssSec::SecEncodingHex).GetStr()) +
                    " *" + file,
                hex);
    }
  }
}

TEST_F(SecDigest, APieceWiseDigestEqualsTheWholeOneForAnyCutOfTheBytes) {
  for (const Message& message : Messages()) {
    for (const int32_t kind : {QivOssSec::SecDigestSha1, QivOssSec::SecDigestSha256}) {
      const std::string whole(
          CreateDigest(message.bytes.data(), message.bytes.size(), kind, QivOssSec::SecEncodingHex).GetStr());
      // SHA-1 and SHA-256 work on blocks of 64 bytes. Pieces of 7 straddle them: the tenth covers
      // bytes 63 to 69. The last size is larger than the message, so everything goes in with one
      // call. The empty message gets no Update at all, and Finish must still give the digest of
      // empty input.
      for (const size_t piece : {size_t{1}, size_t{7}, size_t{16384}, message.bytes.size() + 1}) {
        SCOPED_TRACE(std::string(message.name) + " " + std::to_string(kind) + " " + std::to_string(piece));
        QivOssSec::DigestStream stream(kind);
        for (size_t at = 0; at < message.bytes.size(); at += piece)
          ASSERT_TRUE(stream.Update(message.bytes.data() + at, std::min(piece, message.bytes.size() - at)));
        EXPECT_EQ(std::string(stream.Finish(QivOssSec::SecEncodingHex).GetStr()), whole);
        // Finished: nothing more is taken.
        EXPECT_FALSE(stream.Update("x", 1));
      }
    }
  }
  // An unknown kind can still be constructed; the failure shows in Update and in the empty text of
  // Finish.
  QivOssSec::DigestStream unknown(1);
  EXPECT_FALSE(unknown.Update("x", 1));
  EXPECT_STREQ(unknown.Finish(QivOssSec::SecEncodingHex).GetStr(), "");
}

TEST_F(SecDigest, AFileThatCannotBeReadHasNoDigest) {
  EXPECT_STREQ(QivOssSec::CreateFileDigest(AnsiStr(Path("missing").c_str()), 0, 1).GetStr(), "");
  // The empty text alone does not tell why, so the thread's last error has to be set as well.
  EXPECT_NE(GetLastError(), 0u);
}

TEST_F(SecDigest, HmacEqualsOpensslDgstWithATextKeyAndWithABinaryKey) {
  // The 200-byte key is longer than the 64-byte block of both digests, a case in which HMAC hashes
  // the key first. The binary key starts with a NUL, so it works only if its length of 8 is
  // respected.
  const struct {
    const char* name;
    std::string key;
    bool text;  // given to openssl with -hmac, else as hexkey
  } keys[] = {{"text key", "lan-secret", true},
              // openssl takes no empty key; a key is padded with zero bytes, so one zero byte is the same key.
              {"empty key", "", false},
              {"binary key", std::string("\0\x01\xfe\xff key", 8), false},
              {"long key", std::string(200, 'k'), true}};
  const struct {
    int32_t kind;
    const char* digest;
  } kinds[] = {{QivOssSec::SecDigestSha1, "sha1"}, {QivOssSec::SecDigestSha256, "sha256"}};
  for (const Message& message : Messages()) {
    const std::string file = FileOf(message);
    for (const auto& key : keys) {
      for (const auto& kind : kinds) {
        SCOPED_TRACE(std::string(message.name) + ", " + key.name + ", " + kind.digest);
        // A NUL cannot be part of a command-line argument, so binary keys go over as hexadecimal
        // digits. Text keys are put into the shell command without quotes and must therefore hold
        // no blanks or shell characters.
        const std::string keyOption = key.text ? std::string("-hmac ") + key.key
                                               : std::string("-mac HMAC -macopt hexkey:") +
                                                     (key.key.empty() ? std::string("00") : Hex(key.key));
        const std::string command = std::string("openssl dgst -") + kind.digest + " " + keyOption;
        const std::string hex = Trimmed(Shell(command + " -r " + file));
        const std::string base64 = Trimmed(Shell(command + " -binary " + file + " | openssl base64 -A"));
        // Key and message are passed with their lengths, because both may hold NUL bytes or be
        // empty.
        EXPECT_EQ(std::string(CreateHMAC(key.key.data(), key.key.size(), message.bytes.data(), message.bytes.size(),
                                         kind.kind, QivOssSec::SecEncodingHex)
                                  .GetStr()) +
                      " *" + file,
                  hex);
        EXPECT_EQ(std::string(CreateHMAC(key.key.data(), key.key.size(), message.bytes.data(), message.bytes.size(),
                                         kind.kind, QivOssSec::SecEncodingBase64)
                                  .GetStr()),
                  base64);
      }
    }
  }
}

TEST(SecDigestTable, NumbersOutsideTheTableGiveAnEmptyTextAndAReason) {
  // Each case pairs one unknown number with a valid one, so the reason is unambiguous. The numbers
  // 1 and 3 are encodings but no kinds, and 0 and 2 are kinds but no encodings, so swapped
  // arguments are refused too.
  const struct {
    int32_t kind;
    int32_t encoding;
    const char* reason;
  } cases[] = {{1, 1, "Unknown digest kind 1"}, {3, 3, "Unknown digest kind 3"}, {-1, 1, "Unknown digest kind -1"},
               {0, 0, "Unknown text encoding 0"}, {2, 2, "Unknown text encoding 2"}, {2, 4, "Unknown text encoding 4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Cleared before both calls because they must leave the same text; otherwise the second check
    // could pass on what the first call left behind.
    SetLastError(0);
    EXPECT_EQ(CreateDigest(AnsiStr("abc"), c.kind, c.encoding).GetLen(), 0u);
    EXPECT_EQ(LastErrorText(), c.reason);
    SetLastError(0);
    EXPECT_EQ(CreateHMAC(AnsiStr("k"), AnsiStr("abc"), c.kind, c.encoding).GetLen(), 0u);
    EXPECT_EQ(LastErrorText(), c.reason);
  }
  // The same text for the same bytes, every time.
  EXPECT_EQ(std::string(CreateDigest(AnsiStr("abc"), 0, 1).GetStr()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // 32 bytes are ten groups of three and two left over, hence 44 characters with a single "=" at
  // the end.
  EXPECT_EQ(std::string(CreateDigest(AnsiStr("abc"), 2, 3).GetStr()), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(SecRandom, BytesComeFromTheRandomSourceInAnyAmount) {
  // Two draws of 16 bytes are equal by chance once in 2^128, so equal texts would mean that the
  // buffer was not filled with random bytes.
  unsigned char first[16] = {}, second[16] = {};
  ASSERT_TRUE(QivOssSec::GetRandomBytes(first, sizeof(first)));
  ASSERT_TRUE(QivOssSec::GetRandomBytes(second, sizeof(second)));
  EXPECT_NE(std::string(reinterpret_cast<char*>(first), 16), std::string(reinterpret_cast<char*>(second), 16));
  // Null is accepted for zero bytes; the last check of this test shows that it is refused once
  // bytes are wanted.
  EXPECT_TRUE(QivOssSec::GetRandomBytes(nullptr, 0));
  // Of 3145728 bytes about 12288 fall on each value, so a value missing by chance is practically
  // impossible.
  std::string large(3 << 20, '\0');
  ASSERT_TRUE(QivOssSec::GetRandomBytes(large.data(), large.size()));
  // Not one byte value missing among three million random bytes.
  bool seen[256] = {};
  // The unsigned type keeps the index within 0 to 255; a plain char can be negative from 0x80 on.
  for (unsigned char c : large) seen[c] = true;
  for (int value = 0; value < 256; ++value) EXPECT_TRUE(seen[value]) << value;
  EXPECT_FALSE(QivOssSec::GetRandomBytes(nullptr, 4));
}

}  // namespace
