// The plain date and time structures that values, texts, clocks and file times share. The
// functions that work on them are in datetime.h.
#pragma once

#include <cstdint>

// "long" fields are signed 32-bit throughout, whatever the host's long is.
struct date {
  int32_t year;
  int32_t month;  // 1-12
  int32_t day;    // 1-31
};

// The C library's time() shares this name: where <ctime> is seen, name the type "struct time".
struct time {
  int32_t hour;    // 0-23
  int32_t minute;  // 0-59
  int32_t second;  // 0-59
};

// The first three fields are a date: functions that carry into days work on that embedded date.
struct datetime {
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
};

#pragma pack(push, 1)
struct packeddate {
  int16_t year;
  int8_t month;
  int8_t day;
};

struct packedtime {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};

struct packeddatetime {
  int16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};
#pragma pack(pop)

static_assert(sizeof(date) == 12 && sizeof(struct time) == 12 && sizeof(datetime) == 24);
static_assert(sizeof(packeddate) == 4 && sizeof(packedtime) == 3 && sizeof(packeddatetime) == 7);
