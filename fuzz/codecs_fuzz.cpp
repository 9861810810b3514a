// Base16, Base64 (both alphabets) and Base36: encoded bytes decode to themselves with every layout
// of separators and lines; decoders take any text and never write past the buffer they are given;
// a number read as Base36 is written again as the same number.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/values/codecs.h"

using namespace QivGuiBase;

namespace {

typedef AnsiStr (*Encoder)(const void*, unsigned, char, unsigned, const char*);
typedef bool (*Decoder)(const AnsiStr&, void*, unsigned&, char);

void RoundTrip(Encoder encode, Decoder decode, const std::vector<uint8_t>& bytes, char separator, unsigned width,
               const char* lineBreak, const char* what) {
  if (bytes.empty()) return;
  const AnsiStr text = encode(bytes.data(), static_cast<unsigned>(bytes.size()), separator, width, lineBreak);
  FUZZ_CHECK(text.GetLen() != 0);
  std::vector<uint8_t> back(bytes.size());
  unsigned length = static_cast<unsigned>(back.size());
  if (!decode(text, back.data(), length, separator) || length != bytes.size() ||
      std::memcmp(back.data(), bytes.data(), bytes.size()) != 0) {
    std::fprintf(stderr, "%s: %zu bytes encoded as \"%s\" do not decode back\n", what, bytes.size(), text.GetStr());
    FUZZ_CHECK(false);
  }
}

void AnyText(Decoder decode, const AnsiStr& text, unsigned room, char separator) {
  std::vector<uint8_t> buffer(room + 1, 0xA5);
  unsigned length = room;
  if (decode(text, buffer.data(), length, separator)) FUZZ_CHECK(length <= room);
  else FUZZ_CHECK(length == room);
  FUZZ_CHECK(buffer[room] == 0xA5);
}

template <typename T>
void Base36(const char* text, bool withEnd) {
  T value = 0;
  const char* end = nullptr;
  if (!DecodeB36(text, value, withEnd ? &end : nullptr)) return;
  const AnsiStr written = EncodeB36(value);
  T back = 0;
  FUZZ_CHECK(DecodeB36(written.GetStr(), back) && back == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  const uint8_t mode = in.Byte();
  const char separator = static_cast<char>(in.Byte() & 0x7F);
  const unsigned width = in.Byte();
  const uint8_t breakKind = in.Byte();
  static const char* const kBreaks[] = {"\r\n", "\n", "", "\r"};
  // An empty line break stands in for the separator by leaving nothing, which no decoder can split:
  // with a separator the lines need a real break.
  const char* lineBreak = kBreaks[breakKind % 4];
  if (separator != 0 && *lineBreak == 0) lineBreak = "\r\n";
  // Separators that are digits or line ends of the alphabet cannot be told from the text.
  const bool plainSeparator = separator == 0 || (std::strchr("\r\n=+/-_", separator) == nullptr &&
                                                 !(separator >= '0' && separator <= '9') &&
                                                 !(separator >= 'a' && separator <= 'z') &&
                                                 !(separator >= 'A' && separator <= 'Z'));
  std::vector<uint8_t> bytes(in.Here(), in.Here() + in.Left());
  switch (mode % 4) {
    case 0:
      if (plainSeparator) {
        RoundTrip(Binary2B16Str, B16Str2Binary, bytes, separator, width, lineBreak, "base16");
        RoundTrip(Binary2B64Str, B64Str2Binary, bytes, separator, width, lineBreak, "base64");
        RoundTrip(Binary2B64UrlStr, B64UrlStr2Binary, bytes, separator, width, lineBreak, "base64url");
      }
      break;
    case 1: {
      const std::string text = in.Rest();
      const AnsiStr t(text.c_str());
      AnyText(B16Str2Binary, t, width, separator);
      AnyText(B64Str2Binary, t, width, separator);
      AnyText(B64UrlStr2Binary, t, width, separator);
      break;
    }
    case 2: {
      const std::string text = in.Rest();
      Base36<unsigned short>(text.c_str(), (mode & 4) != 0);
      Base36<unsigned int>(text.c_str(), (mode & 4) != 0);
      Base36<uint64_t>(text.c_str(), (mode & 4) != 0);
      break;
    }
    default: {
      // The in-place hexadecimal form and its inverse, with bit reversal and inversion.
      if (bytes.empty()) break;
      const bool reverse = (mode & 4) != 0, invert = (mode & 8) != 0;
      std::vector<char> buffer(2 * bytes.size() + 1);
      std::memcpy(buffer.data(), bytes.data(), bytes.size());
      Binary2Hex(buffer.data(), static_cast<unsigned>(bytes.size()), reverse, invert);
      FUZZ_CHECK(std::strlen(buffer.data()) == 2 * bytes.size());
      Hex2Binary(buffer.data(), reverse, invert);
      FUZZ_CHECK(std::memcmp(buffer.data(), bytes.data(), bytes.size()) == 0);
      break;
    }
  }
  return 0;
}
