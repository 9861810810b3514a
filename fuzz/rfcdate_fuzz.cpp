// The RFC 1123 (HTTP) and RFC 3501 (IMAP) date readers: what reads is a valid date and time; its
// universal time written by either writer reads back as the same universal time with zone 0.
#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/time/datetime.h"

using namespace QivGuiBase;

namespace {

bool Same(const datetime& a, const datetime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

void WrittenReadsBack(const datetime& universal) {
  if (!IsValidDateTime(universal)) return;  // the bias moved it out of the calendar
  const AnsiStr http = UniversalDateTime2RFC1123Str(universal);
  const AnsiStr imap = UniversalDateTime2RFC3501Str(universal);
  FUZZ_CHECK(http.GetLen() != 0 && imap.GetLen() != 0);
  datetime again{};
  LONG bias = 7;
  if (RFC1123Str2DateTime(http.GetStr(), again, bias) != 0 || !Same(again, universal) || bias != 0) {
    std::fprintf(stderr, "\"%s\" does not read back\n", http.GetStr());
    FUZZ_CHECK(false);
  }
  bias = 7;
  if (RFC3501Str2DateTime(imap.GetStr(), again, bias) != 0 || !Same(again, universal) || bias != 0) {
    std::fprintf(stderr, "\"%s\" does not read back\n", imap.GetStr());
    FUZZ_CHECK(false);
  }
}

void Read(const char* text, bool imap) {
  datetime dt{};
  LONG bias = 0;
  const int code = imap ? RFC3501Str2DateTime(text, dt, bias) : RFC1123Str2DateTime(text, dt, bias);
  FUZZ_CHECK(code == 0 || code == -1 || code == -2);
  if (code != 0) {
    FUZZ_CHECK(Same(dt, datetime{}) && bias == 0);
    return;
  }
  FUZZ_CHECK(IsValidDateTime(dt));
  datetime universal{};
  const int again = imap ? RFC3501Str2UniversalDateTime(text, universal) : RFC1123Str2UniversalDateTime(text, universal);
  FUZZ_CHECK(again == 0);
  datetime expected = dt;
  AddMinutes(expected, bias);
  FUZZ_CHECK(Same(universal, expected));
  WrittenReadsBack(universal);
  datetime local{};
  FUZZ_CHECK((imap ? RFC3501Str2LocalDateTime(text, local) : RFC1123Str2LocalDateTime(text, local)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  const bool imap = bytes.Flag();
  const std::string text = bytes.Rest();
  Read(text.c_str(), imap);
  return 0;
}
