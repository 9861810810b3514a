// The lock and the refresh of the C library's zone state, shared by the zone and time conversions.
#pragma once

#include <mutex>
#include <string>

namespace QivPlat {

// Held around tzset and every localtime_r of the layer.
std::mutex& ZoneLock();
// Rereads TZ into the C library (caller holds ZoneLock); returns the TZ text seen ("=" and the value,
// empty without TZ), by which a caller can tell that the zone changed.
std::string RefreshZoneLocked();

}  // namespace QivPlat
