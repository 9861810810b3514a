// HTTP status lines of any bytes: a line that parses has a code from 100 to 599, no error text and a
// reason without surrounding blanks; one that does not has no code, no reason and an error text of
// at most one message, ": " and 50 bytes of the line.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/values/uri.h"

using namespace QivGuiBase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  HttpStatusLine status;
  const bool ok = status.Parse(AnsiStr(input.c_str()));
  if (ok) {
    FUZZ_CHECK(status.GetStatusCode() >= 100 && status.GetStatusCode() < 600);
    FUZZ_CHECK(status.GetError().GetLen() == 0);
    const AnsiStr& reason = status.GetReason();
    if (reason.GetLen() > 0) {
      FUZZ_CHECK(reason.GetStr()[0] != ' ' && reason.GetStr()[reason.GetLen() - 1] != ' ');
    }
    FUZZ_CHECK(input.compare(0, 5, "HTTP/") == 0 || input.compare(0, 5, "HTTP ") == 0 ||
               input.compare(0, 5, "HTTP-") == 0);
  } else {
    FUZZ_CHECK(status.GetStatusCode() == 0);
    FUZZ_CHECK(status.GetReason().GetLen() == 0);
    FUZZ_CHECK(status.GetError().GetLen() > 0);
    FUZZ_CHECK(status.GetError().GetLen() <= std::strlen("Invalid HTTP version") + 2 + 50);
  }
  return 0;
}
