// The lock and the refresh of the C library's zone state, shared by the zone and time conversions.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace QivPlat {

// Held around tzset and every localtime_r of the layer.
std::mutex& ZoneLock();
// Rereads TZ into the C library (caller holds ZoneLock); returns the TZ text seen ("=" and the value,
// empty without TZ), by which a caller can tell that the zone changed.
std::string RefreshZoneLocked();

// Seconds since 1970 of universal time now: the test wall clock's while it is installed.
int64_t NowUnixSeconds();

}  // namespace QivPlat
