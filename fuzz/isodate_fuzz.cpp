// The ISO 8601 readers: what reads is a valid date and time, and written by the ISO writers it reads
// back as the same fields, zone and fraction; time stamps read back as the same nanoseconds.
#include <cmath>
#include <cstring>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/time/datetime.h"

using namespace QivGuiBase;

namespace {

// Compares the six calendar and clock fields only; fraction and zone are checked apart, since one
// needs a tolerance and the other a flag.
bool SameFields(const datetime& a, const datetime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

// Both calling forms share this round trip. The end pointer is asked for only when withEnd is set,
// and must then lie past the first character but not beyond the terminating NUL.
void DateTimes(const char* text, bool withEnd) {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, bias = 0;
  double fraction = 0;
  bool hasZone = false;
  const char* end = nullptr;
  const int code = ISOStr2DateTime(text, withEnd ? &end : nullptr, &day, &month, &year, &hour, &minute, &second,
                                   &fraction, &bias, &hasZone);
  FUZZ_CHECK(code == 0 || code == -1 || code == -2);
  if (code != 0) return;
  const datetime dt{year, month, day, hour, minute, second};
  FUZZ_CHECK(IsValidDateTime(dt));
  FUZZ_CHECK(fraction >= 0 && fraction < 1);
  if (withEnd) FUZZ_CHECK(end > text && end <= text + std::strlen(text));
  // The zone is written only if the text had one, so a text without a zone must also come back
  // without one.
  const AnsiStr written = DateTime2ISOStr(dt, &fraction, hasZone ? &bias : nullptr);
  datetime again{};
  // These start values are deliberately wrong: -1 is no valid fraction, and the flag is the
  // opposite of the expected one. A reader that succeeds without setting them fails the checks
  // below.
  double fractionAgain = -1;
  LONG biasAgain = 7;
  bool zoneAgain = !hasZone;
  if (ISOStr2DateTime(written.GetStr(), again, &fractionAgain, &biasAgain, &zoneAgain) != 0) {
    // Printed first because the check on a constant false would report nothing about the text.
    std::fprintf(stderr, "written \"%s\" does not read back\n", written.GetStr());
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(SameFields(dt, again));
  FUZZ_CHECK(zoneAgain == hasZone);
  FUZZ_CHECK(biasAgain == (hasZone ? bias : 0));
  // The fraction passes through decimal text, so it is compared within a tolerance, not bit for
  // bit.
  FUZZ_CHECK(std::fabs(fractionAgain - fraction) < 1e-14);
}

void Dates(const char* text) {
  date d{};
  if (ISOStr2Date(text, d) != 0) return;
  FUZZ_CHECK(IsValidDate(d));
  date again{};
  FUZZ_CHECK(ISOStr2Date(Date2ISOStr(d).GetStr(), again) == 0);
  FUZZ_CHECK(again.year == d.year && again.month == d.month && again.day == d.day);
}

void Times(const char* text) {
  // The struct keyword keeps the name from meaning the C library's time function.
  struct time t{};
  LONG bias = 0;
  bool hasZone = false;
  double fraction = 0;
  if (ISOStr2Time(text, t, &fraction, &bias, &hasZone) != 0) return;
  FUZZ_CHECK(IsValidTime(t));
  // No fraction is written here, so it is left out of the comparison.
  const AnsiStr written = Time2ISOStr(t, nullptr, hasZone ? &bias : nullptr);
  struct time again{};
  LONG biasAgain = 7;
  bool zoneAgain = !hasZone;
  if (ISOStr2Time(written.GetStr(), again, nullptr, &biasAgain, &zoneAgain) != 0) {
    std::fprintf(stderr, "written \"%s\" does not read back\n", written.GetStr());
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(again.hour == t.hour && again.minute == t.minute && again.second == t.second);
  FUZZ_CHECK(zoneAgain == hasZone && biasAgain == (hasZone ? bias : 0));
}

void TimeStamps(const char* text) {
  // Starts at 1 so that the check for 0 after a failed read proves the reader cleared it.
  uint64_t ns = 1;
  const int code = ISOStr2TimeStamp(text, ns);
  if (code != 0) {
    FUZZ_CHECK(ns == 0);
    return;
  }
  const AnsiStr written = TimeStamp2ISOStr(ns, false);
  uint64_t again = 0;
  if (ISOStr2TimeStamp(written.GetStr(), again) != 0 || again != ns) {
    std::fprintf(stderr, "stamp %llu written as \"%s\" reads back as %llu\n", static_cast<unsigned long long>(ns),
                 written.GetStr(), static_cast<unsigned long long>(again));
    FUZZ_CHECK(false);
  }
}

// Has no round trip: it checks only the month of a successful conversion, and accepts 0 as well as
// 1 to 12.
void Conversions(const char* text) {
  datetime local{}, universal{};
  if (ISOStr2LocalDateTime(text, local) == 0) FUZZ_CHECK(local.month >= 0 && local.month <= 12);
  if (ISOStr2UniversalDateTime(text, universal) == 0) FUZZ_CHECK(universal.month >= 0 && universal.month <= 12);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  const uint8_t mode = bytes.Byte();
  const std::string text = bytes.Rest();
  // The first byte picks the reader: 8 gives 8 % 6 = 2, so Dates. Empty input gives mode 0 and an
  // empty text.
  switch (mode % 6) {
    case 0: DateTimes(text.c_str(), false); break;
    case 1: DateTimes(text.c_str(), true); break;
    case 2: Dates(text.c_str()); break;
    case 3: Times(text.c_str()); break;
    case 4: TimeStamps(text.c_str()); break;
    default: Conversions(text.c_str()); break;
  }
  return 0;
}
