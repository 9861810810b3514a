// Lines of the shared cookie engine's list (and of cookie files): a line is read into a record, and
// an accepted one has a domain, a path and a name, is a session cookie, keeps the rules of the
// "__Secure-" and "__Host-" names, and written back (with a value) gives a line that reads as the
// same record.
#include <cstdint>
#include <string>

#include "clients/common/http/request/session/cookies.h"
#include "fuzz/fuzzcheck.h"

using namespace CXHttp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  HttpRequestCookie cookie;
  if (!HttpRequestCURLShare::ParseCookieLine(line.c_str(), cookie)) return 0;
  FUZZ_CHECK(cookie.domain.GetLen() > 0 && cookie.path.GetLen() > 0 && cookie.name.GetLen() > 0);
  FUZZ_CHECK(cookie.expiry == 0);
  const std::string name = cookie.name.GetStr();
  if (name.rfind("__Secure-", 0) == 0) FUZZ_CHECK(cookie.secure);
  if (name.rfind("__Host-", 0) == 0) FUZZ_CHECK(cookie.secure && !cookie.includeSubdomains && name.size() >= 7);
  // A line of no value column, or a domain that reads as a comment or loses another dot once
  // written, has no way back.
  const char first = cookie.domain.GetStr()[0];
  if (cookie.value.GetLen() == 0 || first == '#' || first == '.') return 0;
  QivGuiBase::AnsiStr written;
  if (FAILED(MakeCookieLine(cookie, written))) return 0;
  HttpRequestCookie again;
  FUZZ_CHECK(HttpRequestCURLShare::ParseCookieLine(written.GetStr(), again));
  FUZZ_CHECK(again.name.IsEqual(cookie.name) && again.value.IsEqual(cookie.value) && again.path.IsEqual(cookie.path));
  FUZZ_CHECK(again.secure == cookie.secure && again.httpOnly == cookie.httpOnly &&
             again.includeSubdomains == cookie.includeSubdomains);
  return 0;
}
