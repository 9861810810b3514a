// The address a page asks to open in a new window: only an http or https address counts as a web
// address, the parameters read stay within their bound, and each is a piece of the query.
#include <cstdint>
#include <string>

#include "clients/online/wincx/host/newwindow.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  const CX::NewWindowAddress read = CX::ReadNewWindowAddress(AnsiStr(input.c_str(), static_cast<unsigned>(input.size())));
  const std::string scheme(read.scheme.GetStr(), read.scheme.GetLen());
  std::string lower;
  for (char c : scheme) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  FUZZ_CHECK(read.web == (lower == "http" || lower == "https"));
  FUZZ_CHECK(read.parameters.size() <= CX::kMaxNewWindowParameters);
  // Unescaping only shortens.
  for (const auto& [name, value] : read.parameters) FUZZ_CHECK(name.GetLen() + value.GetLen() <= input.size());
  return 0;
}
