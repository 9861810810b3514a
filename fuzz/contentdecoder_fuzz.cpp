// Compressed answer bodies as servers send them: the first byte picks the coding (gzip or deflate),
// the second the size of the pieces the body arrives in, the rest is the body. The decoded output
// comes in bounded pieces, a damaged body stops the writes and says so, and a body decodes to the
// same text and the same end however it is cut into pieces.
#include <cstdint>
#include <string>

#include "clients/common/http/request/engine/contentdecoder.h"
#include "fuzz/fuzzcheck.h"

using CXHttp::ContentDecoder;

namespace {

constexpr size_t kOutputMost = 8u << 20;

struct Result {
  std::string text;
  bool written = true, damaged = false, ended = false, piecesBounded = true;
};

bool Take(void* user, const char* data, size_t size) {
  auto* result = static_cast<Result*>(user);
  if (size == 0 || size > ContentDecoder::kPieceSize) result->piecesBounded = false;
  // An answer that inflates beyond this is not followed further: the output stops it.
  if (result->text.size() + size > kOutputMost) return false;
  result->text.append(data, size);
  return true;
}

Result Decode(const char* coding, const uint8_t* body, size_t size, size_t piece) {
  ContentDecoder decoder;
  Result result;
  FUZZ_CHECK(decoder.Begin(coding));
  for (size_t at = 0; at < size && result.written; at += piece) {
    const size_t take = size - at < piece ? size - at : piece;
    result.written = decoder.Write(reinterpret_cast<const char*>(body) + at, take, &Take, &result);
  }
  result.damaged = decoder.Damaged();
  result.ended = decoder.Ended();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  const char* coding = bytes.Flag() ? "gzip" : "deflate";
  const size_t piece = 1 + bytes.Byte() % 64;
  const size_t head = size < 2 ? size : 2;
  const uint8_t* body = data + head;
  const size_t length = size - head;
  const Result whole = Decode(coding, body, length, length == 0 ? 1 : length);
  const Result pieces = Decode(coding, body, length, piece);
  for (const Result* r : {&whole, &pieces}) {
    FUZZ_CHECK(r->piecesBounded);
    if (r->damaged) FUZZ_CHECK(!r->written && !r->ended);
    if (length == 0) FUZZ_CHECK(r->ended && r->text.empty());
  }
  // Where neither stopped at the output's bound, the cut into pieces changes nothing.
  if (whole.text.size() < kOutputMost - ContentDecoder::kPieceSize &&
      pieces.text.size() < kOutputMost - ContentDecoder::kPieceSize) {
    FUZZ_CHECK(whole.damaged == pieces.damaged);
    FUZZ_CHECK(whole.ended == pieces.ended);
    if (!whole.damaged) FUZZ_CHECK(whole.text == pieces.text);
  }
  return 0;
}
