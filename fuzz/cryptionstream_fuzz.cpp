// Encrypted content as a server or a file delivers it, read through the content cipher in pieces
// of the input's choosing: whatever it holds, nothing opens without its tag, and content sealed
// with the same key from the input's bytes comes back whole.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "qiv/oss/sec/cipher/cryptionstream.h"

using QivGuiBase::AnsiStr;
using QivOssSec::CryptionStream;

namespace {

constexpr size_t kBlock = 1000;

bool Pass(bool encrypt, const uint8_t* data, size_t size, size_t piece, std::vector<unsigned char>& out) {
  CryptionStream stream;
  size_t overhead = 0;
  if (!stream.CypherInit(encrypt, AnsiStr("fuzz key"), overhead)) return false;
  stream.blockSize = kBlock;
  std::vector<unsigned char> buffer(kBlock + overhead);
  out.clear();
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    size_t written = 0;
    if (!stream.CypherWrite(data + at, n, buffer.data(), buffer.size(), written)) return false;
    FUZZ_CHECK(written <= buffer.size());
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
  }
  size_t written = 0;
  if (!stream.CypherClose(buffer.data(), buffer.size(), written)) return false;
  out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const size_t piece = 1 + data[0] % kBlock;
  std::vector<unsigned char> opened, sealed, back;
  // Random bytes never authenticate (the header's prefix makes each key new).
  if (Pass(false, data + 1, size - 1, piece, opened)) FUZZ_CHECK(false);
  FUZZ_CHECK(Pass(true, data + 1, size - 1, piece, sealed));
  FUZZ_CHECK(Pass(false, sealed.data(), sealed.size(), piece, back));
  FUZZ_CHECK(back.size() == size - 1 && (size == 1 || std::memcmp(back.data(), data + 1, size - 1) == 0));
  // One changed byte of the sealed content is refused.
  sealed[(data[0] * 131u) % sealed.size()] ^= 0x20;
  FUZZ_CHECK(!Pass(false, sealed.data(), sealed.size(), piece, back));
  return 0;
}
