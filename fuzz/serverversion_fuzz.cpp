// The server version the web application sends with its native calls: a dotted version or one
// decimal number. A text that does not parse leaves the version as it was; one that parses gives the
// same four numbers each time.
#include <cstdint>
#include <string>

#include "clients/online/wincx/app/appcalls.h"
#include "clients/online/wincx/context/usercontext.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  CX::ServerVersion version;
  for (uint16_t& part : version.part) part = 7;
  const bool parsed = CX::ParseServerVersion(AnsiStr(input.c_str()), version);
  if (!parsed) {
    for (uint16_t part : version.part) FUZZ_CHECK(part == 7);
    return 0;
  }
  CX::ServerVersion again;
  FUZZ_CHECK(CX::ParseServerVersion(AnsiStr(input.c_str()), again));
  for (unsigned i = 0; i < 4; ++i) FUZZ_CHECK(again.part[i] == version.part[i]);
  return 0;
}
