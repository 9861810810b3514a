// A record ring: entries of a 32-bit little-endian length and the record's bytes, wrapping around
// the end of the data area; read = write means empty, and one byte always stays free.
#pragma once

#include "clients/monitoring/export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Monitoring {

struct ApmRingHeader {
  uint32_t capacity;
  uint32_t read;
  uint32_t write;
};

// Appends one record when more than its length + 4 bytes are free; else leaves the ring as it is.
MONITORING_API bool ApmRingAppend(ApmRingHeader& header, uint8_t* data, const char* record, uint32_t length);

// The records between read and write, oldest first; stops at an entry that does not fit.
MONITORING_API std::vector<std::string> ApmRingRecords(const ApmRingHeader& header, const uint8_t* data);

}  // namespace Monitoring
