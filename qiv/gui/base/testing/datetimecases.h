// Test helper: dates and times written compactly in tables, and their text in failure messages.
#pragma once

#include <cstdio>
#include <string>

#include "qiv/gui/base/time/datetypes.h"

namespace QivTest {

inline datetime DT(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return datetime{y, mo, d, h, mi, s}; }

inline std::string Text(const datetime& d) {
  char buffer[80];
  snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
           d.second);
  return buffer;
}

}  // namespace QivTest
