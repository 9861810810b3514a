// Header values of any bytes as the request trace masks them: a masked Cookie or Set-Cookie value
// keeps no byte of a cookie value (every member's value becomes its length), and the masks stay
// bounded by a small multiple of the input; a URL keeps no byte of a bindtoken argument.
#include <cstdint>
#include <string>

#include "clients/common/http/request/engine/requesttrace.h"
#include "fuzz/fuzzcheck.h"

using namespace CXHttp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string value(reinterpret_cast<const char*>(data), size);
  const std::string cookie = MaskCookie(value);
  const std::string setCookie = MaskSetCookie(value);
  const std::string token = MaskRequestHeader("X-QRN-AuthzToken", value);
  FUZZ_CHECK(token == "[" + std::to_string(size) + " characters]");
  FUZZ_CHECK(MaskRequestHeader("Authorization", value) == token);
  // Each member of the Cookie value: its name part, then only the count.
  size_t members = 1;
  for (char c : value) members += c == ';' ? 1 : 0;
  FUZZ_CHECK(cookie.size() <= value.size() + members * 40);
  FUZZ_CHECK(setCookie.size() <= value.size() + 40);
  const size_t equals = value.find('=');
  if (equals != std::string::npos) {
    FUZZ_CHECK(setCookie.compare(0, equals + 2, value.substr(0, equals + 1) + "[") == 0);
  } else {
    FUZZ_CHECK(setCookie == value + "[0 characters]");
  }
  // URLs: bounded, and a bindtoken argument's value becomes its length.
  const std::string url = "http://h/x?" + value;
  size_t arguments = 1;
  for (char c : value) arguments += c == '&' ? 1 : 0;
  FUZZ_CHECK(MaskUrl(url).size() <= url.size() + arguments * 40);
  std::string secret;
  for (char c : value)
    if (c != '&' && c != '#') secret += c;
  FUZZ_CHECK(MaskUrl("http://h/b?bindtoken=" + secret) == "http://h/b?bindtoken=[" + std::to_string(secret.size()) + " characters]");
  return 0;
}
