// The content coding of an answer body, undone with zlib as the body arrives, and whether its
// compressed stream ended. libcurl's own decoding does not tell a stream cut short from a whole one,
// so the request engine asks only for the codings this decoder can check.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "clients/common/http/request/export.h"

struct z_stream_s;

namespace CXHttp {

// The Accept-Encoding value of the request engine: the codings ContentDecoder undoes.
inline constexpr char kAcceptedContentCodings[] = "gzip, deflate";

class CXHTTPREQUEST_API ContentDecoder {
 public:
  // Takes one piece of the decoded body; false stops the decoding.
  using Output = bool (*)(void* user, const char* data, size_t size);

  ContentDecoder();
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // The answer's Content-Encoding value (the lines of a repeated header joined with commas). Empty
  // and "identity" leave the body as it is; "gzip", "x-gzip" and "deflate" (zlib's wrapper, or raw
  // deflate as some servers send it) are undone. False for any other coding, or for more than one.
  bool Begin(std::string_view coding);
  // Back to an answer without coding.
  void Reset();
  bool Decodes() const { return kind_ != Kind::None; }

  // One piece of the body as it came: passed on as it is, or decoded, in pieces of at most
  // kPieceSize bytes. False when the data are damaged (Damaged()), memory ran out (Damaged() too) or
  // the output stopped.
  bool Write(const char* data, size_t size, Output output, void* user);
  bool Damaged() const { return damaged_; }
  // Whether the body is whole as far as its coding tells: always without coding; with one, only
  // when nothing came at all (no body) or the last compressed stream ended (gzip's trailer checked).
  bool Ended() const;

  static constexpr size_t kPieceSize = 0x10000;

 private:
  enum class Kind { None, Gzip, Deflate };
  bool Start(int windowBits);
  bool Inflate(const unsigned char* data, size_t size, Output output, void* user);
  void End();

  Kind kind_ = Kind::None;
  std::unique_ptr<z_stream_s> stream_;  // zlib's state, made with the first coding
  bool started_ = false;   // stream_ is initialised
  bool received_ = false;  // some body byte came
  bool ended_ = false;     // the last stream reached its end
  bool damaged_ = false;
  // "deflate" is zlib's wrapper or raw deflate: the first two bytes tell which.
  unsigned char head_[2] = {};
  size_t headLength_ = 0;
  std::unique_ptr<unsigned char[]> piece_;
};

}  // namespace CXHttp
