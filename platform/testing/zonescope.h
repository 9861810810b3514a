// Test helper: sets TZ for one test and puts the old value back.
#pragma once

#include <cstdlib>
#include <string>

#include "plat/process.h"

namespace QivTest {

class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    SetEnvironmentVariableA("TZ", zone);
  }
  ~ZoneScope() { SetEnvironmentVariableA("TZ", had_ ? old_.c_str() : nullptr); }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace QivTest
