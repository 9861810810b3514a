// The lock answer of a WebDAV server: a token is given only with a timeout of at least 10 seconds,
// and a refused answer leaves neither token nor timeout and always says why.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/online/wincx/opening/lockers.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  AnsiStr token("before");
  uint32_t timeout = 1;
  CX::DocResult result;
  const HRESULT hr = CX::ParseLockDiscovery(AnsiStr(input.c_str()), token, timeout, result);
  if (hr == S_OK) {
    FUZZ_CHECK(token.GetLen() > 0);
    FUZZ_CHECK(timeout >= 10);
    FUZZ_CHECK(result.message.GetLen() == 0);
  } else {
    FUZZ_CHECK(hr == static_cast<HRESULT>(0x800401E4L));
    FUZZ_CHECK(token.GetLen() == 0 && timeout == 0);
    FUZZ_CHECK(result.message.GetLen() > 0);
  }
  return 0;
}
