// The content cipher: round trips at the block edges, the damage it must refuse, and python's
// cryptography package reading and writing the documented form on its own.
#include "qiv/oss/sec/cipher/cryptionstream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using Bytes = std::vector<unsigned char>;
using QivGuiBase::AnsiStr;
using QivOssSec::CryptionStream;

// Both the block size the streams are given and the unit the tests compute sealed offsets from.
// The peer script seals with its own literal 100000, so the two have to change together.
constexpr size_t kBlock = 100000;

// Makes repeatable test bytes with a 32-bit xorshift generator: the same size gives the same bytes
// on each call, and a shorter pattern is the beginning of a longer one. The start value must not
// be 0, because shifts and XORs of 0 stay 0 and every byte would then be equal.
Bytes Pattern(size_t size) {
  Bytes bytes(size);
  uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x);
  }
  return bytes;
}

// Runs the bytes through a stream in pieces of the given size; false when a call failed.
bool Pass(bool encrypt, const AnsiStr& key, const Bytes& in, size_t piece, Bytes& out, size_t block = kBlock) {
  CryptionStream stream;
  size_t overhead = 0;
  if (!stream.CypherInit(encrypt, key, overhead)) return false;
  // Set after CypherInit and before the first write, the order the stream asks for. The buffer
  // then holds blockSize + overhead, which is enough for the output of one call.
  stream.blockSize = block;
  Bytes buffer(block + overhead);
  out.clear();
  // Empty input skips the loop, so CypherClose alone has to produce or refuse the stream. The
  // output of earlier calls is already in out when a later call fails, so out means nothing after
  // a false.
  for (size_t at = 0; at < in.size(); at += piece) {
    const size_t n = std::min(piece, in.size() - at);
    size_t written = 0;
    if (!stream.CypherWrite(in.data() + at, n, buffer.data(), buffer.size(), written)) return false;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
  }
  // The stream can't know that a block is the last until it is closed, so this call delivers what
  // was held back. Leaving it out would lose the end of the content.
  size_t written = 0;
  if (!stream.CypherClose(buffer.data(), buffer.size(), written)) return false;
  out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
  return true;
}

const AnsiStr kKey("3b5c1f0e-content-key");

// The sizes lie on and beside the block edges, where a wrong choice of the last block would show.
// The pieces of 1000 and 4096 bytes make a block gather over several writes.
TEST(CryptionStream, ContentComesBackWholeAtEveryBlockEdge) {
  for (size_t size : {size_t{0}, size_t{1}, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock, size_t{250000}}) {
    for (size_t piece : {size_t{1000}, size_t{4096}, kBlock}) {
      // Leaves the 1000-byte pieces to the sizes 0 and 1, which keeps the number of calls small.
      if (size > 20000 && piece < 4096) continue;
      const Bytes plain = Pattern(size);
      Bytes sealed, opened;
      ASSERT_TRUE(Pass(true, kKey, plain, piece, sealed)) << size;
      // Empty content still has one block, made of a tag alone: 16 + 0 + 16 = 32 bytes. A full
      // last block is not followed by an empty one, so 100,000 bytes give one block and 100,001
      // give two. For 250,000 bytes there are three blocks and 16 + 250,000 + 48 = 250,064 bytes.
      const size_t blocks = size == 0 ? 1 : (size + kBlock - 1) / kBlock;
      EXPECT_EQ(sealed.size(), CryptionStream::kHeaderSize + size + blocks * CryptionStream::kTagSize) << size;
      ASSERT_TRUE(Pass(false, kKey, sealed, piece, opened)) << size << " " << piece;
      EXPECT_EQ(opened, plain) << size << " " << piece;
    }
  }
}

// Key and content are equal, so only the random prefix can make the results differ. A prefix used
// twice would repeat both the derived key and the nonces.
TEST(CryptionStream, TwoEncryptionsOfOneContentDiffer) {
  const Bytes plain = Pattern(5000);
  Bytes a, b;
  ASSERT_TRUE(Pass(true, kKey, plain, kBlock, a));
  ASSERT_TRUE(Pass(true, kKey, plain, kBlock, b));
  EXPECT_NE(a, b);
}

// Sealed content of three blocks: header, blocks of 100,016 bytes and a last one of 50,016.
struct Damage {
  // Names the case in the failure message, since the cases share one EXPECT.
  const char* name;
  Bytes (*make)(const Bytes& sealed);
};

// Cuts sealed block n out, tag included. Block 2 begins at 16 + 2 * 100,016 = 200,048; its nominal
// end lies past the 250,064 bytes, so the end is clipped and 50,016 bytes remain. The block must
// begin within s.
Bytes Block(const Bytes& s, size_t n, size_t length = kBlock + 16) {
  const size_t at = 16 + n * (kBlock + 16);
  return Bytes(s.begin() + static_cast<std::ptrdiff_t>(at),
               s.begin() + static_cast<std::ptrdiff_t>(std::min(at + length, s.size())));
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Header(const Bytes& s) { return Bytes(s.begin(), s.begin() + 16); }

// Each case changes one thing in the same sealed content. In "dropped last", block 1 becomes the
// end although it was sealed with the flag 0; in "dropped middle", block 2 is opened with the
// number 1 in its nonce.
TEST(CryptionStream, SwappedDroppedCutOrChangedBlocksFailLikeABadTag) {
  const Bytes plain = Pattern(2 * kBlock + 50000);
  Bytes sealed;
  ASSERT_TRUE(Pass(true, kKey, plain, kBlock, sealed));
  const Damage cases[] = {
      {"swapped", [](const Bytes& s) { return Join({Header(s), Block(s, 1), Block(s, 0), Block(s, 2)}); }},
      {"dropped middle", [](const Bytes& s) { return Join({Header(s), Block(s, 0), Block(s, 2)}); }},
      {"dropped last", [](const Bytes& s) { return Join({Header(s), Block(s, 0), Block(s, 1)}); }},
      {"cut inside", [](const Bytes& s) { return Bytes(s.begin(), s.end() - 100); }},
      {"header only", [](const Bytes& s) { return Header(s); }},
      {"half a header", [](const Bytes& s) { return Bytes(s.begin(), s.begin() + 9); }},
      {"bit flipped", [](const Bytes& s) {
         // The sixth cipher text byte of block 0, just after the 16-byte header.
         Bytes c = s;
         c[16 + 5] ^= 1;
         return c;
       }},
      {"block size changed", [](const Bytes& s) {
         Bytes c = s;
         c[7] ^= 0x10;  // 100000 becomes 100016, still within the block size
         return c;
       }},
      {"prefix changed", [](const Bytes& s) {
         Bytes c = s;
         // Byte 9 lies in the prefix (bytes 8 to 15), which enters the derived key, the nonce and
         // the associated data alike.
         c[9] ^= 1;
         return c;
       }},
      {"not ours", [](const Bytes& s) {
         Bytes c = s;
         c[0] = 'X';
         return c;
       }},
  };
  for (const Damage& d : cases) {
    Bytes opened;
    EXPECT_FALSE(Pass(false, kKey, d.make(sealed), kBlock, opened)) << d.name;
  }
  // The unchanged content must still open with the right key; otherwise the refusals above could
  // come from a bad sample and prove nothing.
  Bytes opened;
  EXPECT_FALSE(Pass(false, AnsiStr("another key"), sealed, kBlock, opened));
  ASSERT_TRUE(Pass(false, kKey, sealed, kBlock, opened));
  EXPECT_EQ(opened, plain);
}

// Goes through calls out of order and out of range on one stream object, so each step depends on
// the state the step before left behind.
TEST(CryptionStream, MisuseIsRefused) {
  CryptionStream stream;
  size_t overhead = 0;
  unsigned char out[256];
  size_t written = 0;
  EXPECT_FALSE(stream.CypherWrite("x", 1, out, sizeof(out), written));
  EXPECT_FALSE(stream.CypherInit(true, AnsiStr(), overhead));
  ASSERT_TRUE(stream.CypherInit(true, kKey, overhead));
  // The first block's call may have to write header and tag besides the block, 32 bytes in total.
  // With a block size of 100 that makes 132 bytes, which fit into out.
  EXPECT_EQ(overhead, CryptionStream::kHeaderSize + CryptionStream::kTagSize);
  stream.blockSize = 100;
  // One byte more than the block size set above.
  const Bytes big = Pattern(101);
  EXPECT_FALSE(stream.CypherWrite(big.data(), big.size(), out, sizeof(out), written));
  // A failed stream stays failed until it starts again.
  EXPECT_FALSE(stream.CypherWrite(big.data(), 10, out, sizeof(out), written));
  // CypherInit clears the failure, so the same object can be used again.
  ASSERT_TRUE(stream.CypherInit(true, kKey, overhead));
  stream.blockSize = 100;
  EXPECT_TRUE(stream.CypherWrite(big.data(), 100, out, sizeof(out), written));
  EXPECT_TRUE(stream.CypherClose(out, sizeof(out), written));
  // The stream is already closed, and a second close must not yield another last block.
  EXPECT_FALSE(stream.CypherClose(out, sizeof(out), written));
  // Content whose blocks are larger than the reader's own block size is refused before it is held.
  Bytes sealed, opened;
  // 3000 bytes in blocks of 2000 and 1000. The reader with a block size of 1000 must refuse the
  // 2000 in the header, while the reader with 2000 takes the same bytes.
  ASSERT_TRUE(Pass(true, kKey, Pattern(3000), 1000, sealed, 2000));
  EXPECT_FALSE(Pass(false, kKey, sealed, 1000, opened, 1000));
  EXPECT_TRUE(Pass(false, kKey, sealed, 1000, opened, 2000));
  EXPECT_EQ(opened, Pattern(3000));
}

// The documented form, written anew with python's cryptography package.
const char kPeer[] = R"PY(
import sys, os, struct
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes
mode, key, src, dst = sys.argv[1], sys.argv[2].encode(), sys.argv[3], sys.argv[4]
data = open(src, 'rb').read()
def derive(prefix):
    return AESGCM(HKDF(hashes.SHA256(), 32, prefix, b'qiv content cipher 1').derive(key))
out = bytearray()
if mode == 'open':
    header = data[:16]
    assert header[:4] == b'QCS1'
    size = struct.unpack('>I', header[4:8])[0]
    aes = derive(header[8:16])
    body, n = data[16:], 0
    while True:
        chunk, body = body[:size + 16], body[size + 16:]
        last = not body
        out += aes.decrypt(header[8:16] + struct.pack('>I', n), chunk, header + bytes([1 if last else 0]))
        n += 1
        if last: break
else:
    size, prefix = 100000, os.urandom(8)
    header = b'QCS1' + struct.pack('>I', size) + prefix
    aes = derive(prefix)
    out += header
    blocks = [data[i:i + size] for i in range(0, len(data), size)] or [b'']
    for n, block in enumerate(blocks):
        last = n == len(blocks) - 1
        out += aes.encrypt(prefix + struct.pack('>I', n), block, header + bytes([1 if last else 0]))
open(dst, 'wb').write(out)
)PY";

// The stream is a temporary and closes at the end of the statement, so the file is complete before
// the script starts.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as empty, which equals the plain text of size 0. The exit code
// of the script is therefore asserted before its output is compared.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CryptionPeer : public QivTest::TempFiles {};

// Checks both directions, so an error made alike in sealing and opening can't hide as it could in
// a round trip. The sizes give a single empty block, a single full block, and three blocks with a
// last one of 7 bytes. Pieces of 4096 bytes don't line up with the blocks.
TEST_F(CryptionPeer, AnIndependentPeerReadsAndWritesTheSameForm) {
  const std::string script = Path("peer.py"), plainPath = Path("plain"), sealedPath = Path("sealed"),
                    backPath = Path("back");
  std::ofstream(script) << kPeer;
  for (size_t size : {size_t{0}, kBlock, 2 * kBlock + 7}) {
    const Bytes plain = Pattern(size);
    Bytes sealed, opened;
    ASSERT_TRUE(Pass(true, kKey, plain, 4096, sealed));
    WriteFile(sealedPath, sealed);
    // The script takes mode, key, source and target in this order. A failed assert or a bad tag
    // ends python with a nonzero exit code.
    const std::string open = "python3 " + script + " open '" + kKey.GetStr() + "' " + sealedPath + " " + backPath;
    ASSERT_EQ(std::system(open.c_str()), 0) << size;
    EXPECT_EQ(ReadFile(backPath), plain) << size;
    WriteFile(plainPath, plain);
    // Overwrites the sealed file with the peer's own stream, which has another random prefix, so
    // the read below opens bytes that CryptionStream did not make.
    const std::string seal = "python3 " + script + " seal '" + kKey.GetStr() + "' " + plainPath + " " + sealedPath;
    ASSERT_EQ(std::system(seal.c_str()), 0) << size;
    ASSERT_TRUE(Pass(false, kKey, ReadFile(sealedPath), 4096, opened)) << size;
    EXPECT_EQ(opened, plain) << size;
  }
}

}  // namespace
