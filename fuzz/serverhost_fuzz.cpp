// The host of a server address, which the device-token manager sends as "Host": the address comes
// from the command line and the registry, so any text must give a host without reading past its
// end. The host is never longer than the address, and without escapes it is exactly the part a
// plain model cuts out.
#include <string>

#include "clients/common/identity/machineid.h"
#include "fuzz/fuzzcheck.h"

namespace {

std::string Model(const std::string& text) {
  size_t start = text.find("//");
  start = start == std::string::npos ? 0 : start + 2;
  size_t end = text.find_first_of("/?#", start);
  if (end == std::string::npos) end = text.size();
  std::string authority = text.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return authority;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  const QivGuiBase::AnsiStr host = CXCommon::GetServerHost(QivGuiBase::AnsiStr(text.c_str()));
  FUZZ_CHECK(host.GetLen() <= text.size());
  if (text.find('%') == std::string::npos) FUZZ_CHECK(Model(text) == host.GetStr());
  return 0;
}
