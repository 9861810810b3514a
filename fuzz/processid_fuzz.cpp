// Process identifications that other processes send: a text either parses whole, and then its text
// form parses to the same identification, or leaves every field cleared.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/kro/base/process/processid.h"
#include "fuzz/fuzzcheck.h"

using namespace KroBase;

namespace {

// Executables are compared by name only, and creation times field by field down to the second.
bool Same(const ProcessIdentification& a, const ProcessIdentification& b) {
  const datetime& x = a.GetCreationTime();
  const datetime& y = b.GetCreationTime();
  return a.GetProcessId() == b.GetProcessId() && x.year == y.year && x.month == y.month && x.day == y.day &&
         x.hour == y.hour && x.minute == y.minute && x.second == y.second &&
         a.GetExecutable().GetName() == b.GetExecutable().GetName();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // The input has no closing NUL of its own, so strnlen stops at size when it finds none.
  const std::string input(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  // Every field starts out filled, so a failed parse that left one of the checked fields untouched
  // would show below.
  ProcessIdentification id(7, datetime{2024, 3, 1, 9, 5, 7}, "C:\\x.exe");
  if (!id.FromString(AnsiStr(input.c_str()))) {
    FUZZ_CHECK(id.GetProcessId() == 0);
    FUZZ_CHECK(id.GetCreationTime().year == 0 && id.GetCreationTime().second == 0);
    FUZZ_CHECK(id.GetExecutable().GetName().GetLen() == 0);
    return 0;
  }
  // The round trip starts from this text, not from the input, which may spell the same
  // identification differently.
  const AnsiStr text = id.ToString();
  // Filled beforehand too, so a field that FromString skipped would keep 7 or the 2024 date and
  // normally differ from id.
  ProcessIdentification again(7, datetime{2024, 3, 1, 9, 5, 7}, "C:\\x.exe");
  FUZZ_CHECK(again.FromString(text));
  FUZZ_CHECK(Same(id, again));
  FUZZ_CHECK(again.ToString() == text);
  return 0;
}
