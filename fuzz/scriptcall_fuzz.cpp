// A script address and its argument as the web application hands them to the desktop client: the
// parts of an address are pieces of it, and a call text that passes the checks is one dotted name,
// one opening parenthesis, the argument and one closing parenthesis, with no way out of the call.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/online/wincx/base/lentservices.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  // The first line is the address, the rest the argument.
  const size_t newline = input.find('\n');
  const std::string address = input.substr(0, newline);
  const std::string argument = newline == std::string::npos ? std::string() : input.substr(newline + 1);
  AnsiStr window, callback, function;
  if (CX::SplitScriptAddress(AnsiStr(address.c_str()), window, callback, function)) {
    FUZZ_CHECK(address[0] == '*');
    FUZZ_CHECK(std::strchr(window.GetStr(), '*') == nullptr);
    FUZZ_CHECK(std::strchr(callback.GetStr(), '*') == nullptr);
    FUZZ_CHECK(address.compare(1, window.GetLen(), window.GetStr()) == 0);
    FUZZ_CHECK(address.size() >= function.GetLen() &&
               address.compare(address.size() - function.GetLen(), function.GetLen(), function.GetStr()) == 0);
  }
  if (CX::IsSafeScriptCall(function, AnsiStr(argument.c_str()))) {
    FUZZ_CHECK(CX::IsDottedIdentifier(function));
    const std::string name = function.GetStr();
    FUZZ_CHECK(name.find_first_of("();|'\"` ") == std::string::npos);
    FUZZ_CHECK(!argument.empty());
  }
  return 0;
}
