// The content coding of an answer body: see contentdecoder.h.
#include "clients/common/http/request/engine/contentdecoder.h"

#include <zlib.h>

#include <new>

namespace CXHttp {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

bool Is(std::string_view token, const char* name) {
  for (size_t i = 0;; ++i) {
    if (name[i] == 0) return i == token.size();
    if (i == token.size()) return false;
    char c = token[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
}

// zlib's header: deflate with a window of at most 32 KiB and a check that divides by 31.
bool ZlibHeader(const unsigned char* head) {
  return (head[0] & 0x0f) == 8 && (head[0] >> 4) <= 7 && ((head[0] << 8) | head[1]) % 31 == 0;
}

}  // namespace

ContentDecoder::ContentDecoder() = default;
ContentDecoder::~ContentDecoder() { End(); }

void ContentDecoder::End() {
  if (started_) inflateEnd(stream_.get());
  started_ = false;
}

void ContentDecoder::Reset() {
  End();
  kind_ = Kind::None;
  received_ = ended_ = damaged_ = false;
  headLength_ = 0;
}

bool ContentDecoder::Begin(std::string_view coding) {
  Reset();
  Kind kind = Kind::None;
  while (!coding.empty()) {
    const size_t comma = coding.find(',');
    std::string_view token = coding.substr(0, comma);
    coding = comma == std::string_view::npos ? std::string_view() : coding.substr(comma + 1);
    while (!token.empty() && Blank(token.front())) token.remove_prefix(1);
    while (!token.empty() && Blank(token.back())) token.remove_suffix(1);
    if (token.empty() || Is(token, "identity")) continue;
    Kind named = Kind::None;
    if (Is(token, "gzip") || Is(token, "x-gzip"))
      named = Kind::Gzip;
    else if (Is(token, "deflate"))
      named = Kind::Deflate;
    // A coding this decoder does not undo, or a second one on top of the first.
    if (named == Kind::None || kind != Kind::None) return false;
    kind = named;
  }
  if (kind != Kind::None && piece_ == nullptr) piece_.reset(new (std::nothrow) unsigned char[kPieceSize]);
  if (kind != Kind::None && stream_ == nullptr) stream_.reset(new (std::nothrow) z_stream_s);
  if (kind != Kind::None && (piece_ == nullptr || stream_ == nullptr)) return false;
  kind_ = kind;
  return true;
}

bool ContentDecoder::Start(int windowBits) {
  *stream_ = z_stream{};
  if (inflateInit2(stream_.get(), windowBits) != Z_OK) {
    damaged_ = true;
    return false;
  }
  started_ = true;
  return true;
}

bool ContentDecoder::Write(const char* data, size_t size, Output output, void* user) {
  if (kind_ == Kind::None) return size == 0 || output(user, data, size);
  if (damaged_) return false;
  if (size == 0) return true;
  received_ = true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (!started_) {
    if (kind_ == Kind::Gzip) {
      // gzip, or zlib's wrapper from a server that mislabels it, as libcurl takes it.
      if (!Start(MAX_WBITS + 32)) return false;
    } else {
      while (headLength_ < 2 && size > 0) {
        head_[headLength_++] = *bytes++;
        --size;
      }
      if (headLength_ < 2) return true;
      if (!Start(ZlibHeader(head_) ? MAX_WBITS : -MAX_WBITS)) return false;
      if (!Inflate(head_, 2, output, user)) return false;
    }
  }
  return Inflate(bytes, size, output, user);
}

bool ContentDecoder::Inflate(const unsigned char* data, size_t size, Output output, void* user) {
  while (size > 0) {
    const uInt take = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
    stream_->next_in = const_cast<unsigned char*>(data);
    stream_->avail_in = take;
    for (;;) {
      if (ended_) {
        // More after the end: gzip allows members one after the other; anything else is damage.
        if (kind_ != Kind::Gzip || inflateReset(stream_.get()) != Z_OK) {
          damaged_ = true;
          return false;
        }
        ended_ = false;
      }
      stream_->next_out = piece_.get();
      stream_->avail_out = static_cast<uInt>(kPieceSize);
      const int code = inflate(stream_.get(), Z_NO_FLUSH);
      const size_t produced = kPieceSize - stream_->avail_out;
      if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
        damaged_ = true;
        return false;
      }
      if (produced > 0 && !output(user, reinterpret_cast<const char*>(piece_.get()), produced)) return false;
      if (code == Z_STREAM_END) {
        ended_ = true;
        if (stream_->avail_in == 0) break;
        continue;
      }
      // Z_BUF_ERROR: no progress without more input.
      if (code == Z_BUF_ERROR || (stream_->avail_in == 0 && stream_->avail_out > 0)) break;
    }
    data += take;
    size -= take;
  }
  return true;
}

bool ContentDecoder::Ended() const {
  if (kind_ == Kind::None || !received_) return true;
  return ended_ && !damaged_;
}

}  // namespace CXHttp
