#include "clients/common/http/request/engine/contentdecoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

namespace {

using CXHttp::ContentDecoder;

// zlib's deflate with the given window bits: 31 gzip, 15 zlib's wrapper, -15 raw.
std::string Pack(const std::string& text, int windowBits) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, text.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

bool Append(void* user, const char* data, size_t size) {
  static_cast<std::string*>(user)->append(data, size);
  return true;
}

struct Decoded {
  bool written = true, damaged = false, ended = false;
  std::string text;
};

// The body written in pieces of the given size.
Decoded Decode(const char* coding, const std::string& body, size_t piece) {
  ContentDecoder decoder;
  Decoded d;
  EXPECT_TRUE(decoder.Begin(coding)) << coding;
  for (size_t at = 0; at < body.size() && d.written; at += piece)
    d.written = decoder.Write(body.data() + at, std::min(piece, body.size() - at), &Append, &d.text);
  d.damaged = decoder.Damaged();
  d.ended = decoder.Ended();
  return d;
}

// Each coding in pieces of one byte and whole: the text comes back and the stream ended; what comes
// after a stream's end is a further gzip member or damage.
TEST(ContentDecoder, UndoesTheCodingsInPiecesOfAnySizeAndKnowsTheirEnd) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "row " + std::to_string(i * 7919 % 1000) + "\n";
  const std::string gzip = Pack(text, 31), zlib = Pack(text, 15), raw = Pack(text, -15);
  struct Case {
    const char* what;
    const char* coding;
    std::string body, text;
    bool damaged, ended;
  };
  const Case cases[] = {
      {"gzip", "gzip", gzip, text, false, true},
      {"x-gzip beside identity", " X-Gzip , identity", gzip, text, false, true},
      {"zlib's wrapper as deflate", "deflate", zlib, text, false, true},
      {"raw deflate as deflate", "deflate", raw, text, false, true},
      {"zlib's wrapper as gzip", "gzip", zlib, text, false, true},
      {"two gzip members", "gzip", gzip + Pack("tail", 31), text + "tail", false, true},
      {"a gzip member and the start of another", "gzip", gzip + gzip.substr(0, 12), text, false, false},
      {"gzip without its trailer", "gzip", gzip.substr(0, gzip.size() - 8), text, false, false},
      {"half of gzip", "gzip", gzip.substr(0, gzip.size() / 2), "", false, false},
      {"one byte of deflate", "deflate", zlib.substr(0, 1), "", false, false},
      {"bytes after zlib's stream", "deflate", zlib + "x", text, true, false},
      {"no coding", "identity", "as it is", "as it is", false, true},
      {"no body", "gzip", "", "", false, true},
  };
  for (const Case& c : cases) {
    for (const size_t piece : {size_t{1}, c.body.size() + 1}) {
      SCOPED_TRACE(std::string(c.what) + " in pieces of " + std::to_string(piece));
      const Decoded d = Decode(c.coding, c.body, piece);
      EXPECT_EQ(d.written, !c.damaged);
      EXPECT_EQ(d.damaged, c.damaged);
      EXPECT_EQ(d.ended, c.ended);
      if (!c.text.empty() || c.body.empty()) {
        EXPECT_EQ(d.text, c.text);
      } else {
        EXPECT_EQ(text.compare(0, d.text.size(), d.text), 0);
      }
    }
  }
}

TEST(ContentDecoder, RefusesCodingsItCannotCheck) {
  for (const char* coding : {"br", "zstd", "compress", "gzip, gzip", "gzip, br", "gzip;q=1"}) {
    ContentDecoder decoder;
    EXPECT_FALSE(decoder.Begin(coding)) << coding;
  }
}

// A large inflate comes out in bounded pieces, and a refusing output stops it without damage.
TEST(ContentDecoder, OutputComesInBoundedPiecesAndMayStop) {
  const std::string zeros(8u << 20, '\0');
  const std::string gzip = Pack(zeros, 31);
  ContentDecoder decoder;
  ASSERT_TRUE(decoder.Begin("gzip"));
  struct Count {
    size_t total = 0, largest = 0, limit = 0;
  } count;
  count.limit = 3u << 20;
  auto take = [](void* user, const char*, size_t size) {
    auto* c = static_cast<Count*>(user);
    if (c->total + size > c->limit) return false;
    c->total += size;
    if (size > c->largest) c->largest = size;
    return true;
  };
  EXPECT_FALSE(decoder.Write(gzip.data(), gzip.size(), take, &count));
  EXPECT_FALSE(decoder.Damaged());
  EXPECT_LE(count.largest, ContentDecoder::kPieceSize);
  EXPECT_GT(count.total, (3u << 20) - ContentDecoder::kPieceSize);
  EXPECT_LE(count.total, 3u << 20);
}

}  // namespace
