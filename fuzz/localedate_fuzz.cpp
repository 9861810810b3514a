// The readers of dates and times as a user types them, under several locales: what reads is a valid
// date or time; a time written in the user's notation (Time2Str) reads back as itself.
#include <cstring>

#include "fuzz/fuzzcheck.h"
#include "fuzz/fuzzlocale.h"
#include "qiv/gui/base/time/dateparse.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/time/datetime.h"

using namespace QivGuiBase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  // One byte settles two choices: its remainder by 3 picks the reader, and bit 4 asks for the end
  // pointer. A 4 gives a time with an end, a 6 a date with one.
  const uint8_t mode = bytes.Byte();
  // Set before the first reading, so that the time is read, written and read again under one
  // locale.
  fuzz::PickLocale(bytes.Byte());
  // Must stay alive and unchanged to the last check, as t points into it.
  const std::string text = bytes.Rest();
  const char* t = text.c_str();
  const bool withEnd = (mode & 4) != 0;
  const char* end = nullptr;
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  switch (mode % 3) {
    case 0: {
      const int code = Str2Date(t, withEnd ? &end : nullptr, &day, &month, &year);
      FUZZ_CHECK(code == 0 || code == -1 || code == -2);
      if (code == 0) FUZZ_CHECK(IsValidDate(day, month, year));
      break;
    }
    case 1: {
      const int code = Str2Time(t, withEnd ? &end : nullptr, &hour, &minute, &second);
      FUZZ_CHECK(code == 0 || code == -1 || code == -2);
      if (code != 0) break;
      FUZZ_CHECK(IsValidTime(hour, minute, second));
      char buffer[41];
      Time2Str(buffer, hour, minute, second);
      // Starting from -1 keeps a field that the second reading leaves unset from passing as a 0,
      // as at midnight.
      LONG h = -1, m = -1, s = -1;
      if (Str2Time(buffer, nullptr, &h, &m, &s) != 0 || h != hour || m != minute || s != second) {
        std::fprintf(stderr, "%02d:%02d:%02d written as \"%s\" reads back as %d:%d:%d\n", hour, minute, second, buffer,
                     h, m, s);
        FUZZ_CHECK(false);
      }
      break;
    }
    default: {
      const int code = Str2DateTime(t, withEnd ? &end : nullptr, &day, &month, &year, &hour, &minute, &second);
      FUZZ_CHECK(code == 0 || code == -1 || code == -2);
      if (code == 0) FUZZ_CHECK(IsValidDate(day, month, year) && IsValidTime(hour, minute, second));
      break;
    }
  }
  // Failed readings come here too. The bound is the first zero byte, where the text ends for the
  // readers, even when more input follows it.
  if (withEnd && end != nullptr) FUZZ_CHECK(end >= t && end <= t + std::strlen(t));
  return 0;
}
