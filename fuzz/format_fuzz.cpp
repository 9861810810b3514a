// The format engine. Fixed formats with fuzzed flags, widths, precisions and argument values give
// what the C library gives for the conversions whose conventions the suite shares (over 128
// characters "(error)"); a fuzzed format text, as a registry override of a UI text would bring it,
// runs through the checked form with typed arguments.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/strings/format.h"

using namespace QivGuiBase;

namespace {

void Expect(const AnsiStr& got, const char* format, const std::string& expected) {
  if (std::strcmp(got.GetStr(), expected.c_str()) == 0) return;
  std::fprintf(stderr, "%s gives \"%s\", the C library \"%s\"\n", format, got.GetStr(), expected.c_str());
  FUZZ_CHECK(false);
}

std::string Limit(const char* text, int length, unsigned width) {
  const unsigned bound = width > 128 ? width : 128;
  return length > static_cast<int>(bound) ? std::string("(error)") : std::string(text);
}

void Fixed(fuzz::Bytes& bytes) {
  static const char* const kFlags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", "#0", "-#", "+ ", "0#"};
  const char* flags = kFlags[bytes.Byte() % 12];
  const unsigned width = bytes.Byte() % 40;
  const int precision = static_cast<int>(bytes.Byte() % 40) - 1;  // -1: none
  const uint8_t kind = bytes.Byte();
  std::string head = std::string("%") + flags;
  if (width != 0) head += std::to_string(width);
  if (precision >= 0) head += "." + std::to_string(precision);
  char expected[1024];
  switch (kind % 4) {
    case 0: {  // 32-bit integers
      static const char kConversions[] = "diuoxX";
      const std::string format = head + kConversions[(kind >> 2) % 6];
      const int32_t value = static_cast<int32_t>(bytes.U32());
      const int n = std::snprintf(expected, sizeof expected, format.c_str(), value);
      Expect(FmtArgs(format.c_str(), value), format.c_str(), Limit(expected, n, width));
      break;
    }
    case 1: {  // 64-bit integers
      static const char kConversions[] = "diuoxX";
      const char conversion = kConversions[(kind >> 2) % 6];
      const std::string format = head + "ll" + conversion;
      const long long value = static_cast<long long>(bytes.U64());
      const int n = std::snprintf(expected, sizeof expected, format.c_str(), value);
      Expect(FmtArgs(format.c_str(), value), format.c_str(), Limit(expected, n, width));
      Expect(FmtArgs((head + "I64" + conversion).c_str(), value), format.c_str(), Limit(expected, n, width));
      break;
    }
    case 2: {  // doubles
      static const char kConversions[] = "eEfgG";
      const char conversion = kConversions[(kind >> 2) % 5];
      uint64_t bits = bytes.U64();
      double value;
      std::memcpy(&value, &bits, sizeof value);
      if (std::isnan(value)) break;  // the C library writes the sign of a NaN
      // The C library drops the zeros '#' keeps when %g rounds up to the next power of ten.
      if (std::strchr(flags, '#') != nullptr && (conversion == 'g' || conversion == 'G')) break;
      const std::string format = head + conversion;
      const int n = std::snprintf(expected, sizeof expected, format.c_str(), value);
      if (n < 0 || n >= static_cast<int>(sizeof expected)) {
        FUZZ_CHECK(std::strcmp(FmtArgs(format.c_str(), value).GetStr(), "(error)") == 0);
        break;
      }
      Expect(FmtArgs(format.c_str(), value), format.c_str(), Limit(expected, n, width));
      break;
    }
    default: {  // texts and characters: never cut
      const std::string text = bytes.Rest();
      if (std::strchr(flags, '#') != nullptr || std::strchr(flags, '0') != nullptr) break;  // undefined in C
      const std::string format = head + "s";
      std::string want(width > text.size() + 1 ? width : text.size() + 1, ' ');
      const int n = std::snprintf(&want[0], want.size() + 1, format.c_str(), text.c_str());
      want.resize(static_cast<size_t>(n));
      Expect(FmtArgs(format.c_str(), text.c_str()), format.c_str(), want);
      Expect(FmtArgs(format.c_str(), {text.c_str()}), format.c_str(), want);
      break;
    }
  }
}

void Checked(fuzz::Bytes& bytes) {
  const int32_t i = static_cast<int32_t>(bytes.U32());
  const uint64_t u = bytes.U64();
  uint64_t bits = bytes.U64();
  double d;
  std::memcpy(&d, &bits, sizeof d);
  const char c = static_cast<char>(bytes.Byte());
  const std::string text = bytes.Text();
  const std::string format = bytes.Rest();
  static const char16_t kWide[] = u"wide \xE9\xD800 text";
  const AnsiStr out = FmtArgs(format.c_str(), {i, u, d, c, text.c_str(), kWide, static_cast<const void*>(&i), 7u,
                                               static_cast<long long>(i), u'\x263A'});
  (void)out.GetLen();
  // The same arguments by number, from a callback: the program's own form, whose values (widths
  // included) are the program's, so they stay small here.
  struct Context {
    int32_t i;
    uint64_t u;
    double d;
    const char* s;
  } context{i % 4096, u, d, text.c_str()};
  // Nor does the program write widths of five digits.
  bool shortNumbers = true;
  for (size_t k = 0, run = 0; k < format.size(); ++k) {
    run = format[k] >= '0' && format[k] <= '9' ? run + 1 : 0;
    if (run > 4) shortNumbers = false;
  }
  if (!shortNumbers) return;
  const AnsiStr fetched = FmtList(
      format.c_str(),
      [](unsigned number, unsigned type, FmtValues& value, const void* raw) {
        const Context& x = *static_cast<const Context*>(raw);
        if (number > 4) return false;
        switch (type) {
          case FmtTypeInt: case FmtTypeLong: case FmtTypeUInt: case FmtTypeULong: value.i32 = x.i; return true;
          case FmtTypeHyper: case FmtTypeUHyper: value.u64 = x.u; return true;
          case FmtTypeDouble: value.d = x.d; return true;
          case FmtTypeChar: value.c = 'c'; return true;
          case FmtTypeWChar: value.wc = u'w'; return true;
          case FmtTypePointer: value.p = raw; return true;
          case FmtTypeText: value.s = x.s; return true;
          case FmtTypeWText: value.ws = u"wide"; return true;
          default: return false;
        }
      },
      &context);
  (void)fetched.GetLen();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  if (bytes.Flag())
    Fixed(bytes);
  else
    Checked(bytes);
  return 0;
}
