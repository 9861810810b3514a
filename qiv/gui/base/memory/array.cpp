// The parts of the array template that every instance in every module shares.
#include "qiv/gui/base/memory/array.h"

#include <cstdint>

#include "qiv/gui/base/diagnostics/eventreport.h"

namespace QivGuiBase {

unsigned GetArrayGrowth(unsigned n, unsigned added) {
  uint64_t capacity;
  if (n < 20) {
    capacity = static_cast<uint64_t>(n) + 10;
  } else if (added > n / 4) {
    capacity = n;
  } else if (n < 100000) {
    capacity = static_cast<uint64_t>(n) + n / 2;
  } else {
    capacity = static_cast<uint64_t>(n) + 50000;
  }
  // Near the 32-bit limit the rule would wrap to a capacity below n; the largest one there is serves.
  return capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(capacity);
}

namespace {

void RaiseArrayEvent(DWORD id, const char* message, const char* name1, unsigned value1, const char* name2,
                     unsigned value2) {
  const Internal::EventField fields[] = {{name1, static_cast<long long>(value1)},
                                         {name2, static_cast<long long>(value2)}};
  Internal::RaiseEvent("QIVGUI", id, message, ReportCategoryInternal, ReportEventError, fields, 2);
}

}  // namespace

void ReportArrayAllocFail(unsigned capacity, unsigned length) {
  RaiseArrayEvent(800, "Array allocation failed", "size_bytes", capacity, "length", length);
}

void ReportArrayIndexFail(unsigned index, unsigned length) {
  RaiseArrayEvent(800, "Array access failed", "index", index, "length", length);
}

void ReportArrayOverflow(unsigned length1, unsigned length2) {
  RaiseArrayEvent(801, "Array overflow detected", "length1", length1, "length2", length2);
}

}  // namespace QivGuiBase
