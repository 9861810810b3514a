// The shell extension's and the client UI process's request texts: an application load's nine
// tokens, and the item answer, whose five quoted fields the extension reads back with the same
// argument rules, so any WSID or error text must come back unchanged.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/online/wincx/base/commandargs.h"
#include "clients/online/wincx/context/synccommands.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;

  CX::AppLoadRequest load;
  const bool accepted = CX::ParseAppLoadRequest(AnsiStr(input.c_str()), load);
  FUZZ_CHECK(accepted == (input.empty() || input[0] != '!'));

  const size_t newline = input.find('\n');
  const std::string wsid = input.substr(0, newline);
  const std::string error = newline == std::string::npos ? std::string() : input.substr(newline + 1);
  const AnsiStr answer = CX::MakeItemInfoAnswer(5, AnsiStr(wsid.c_str()), AnsiStr(error.c_str()), 0x15, true);
  CX::CommandArguments fields(answer);
  AnsiStr field;
  const char* expected[] = {"5", wsid.c_str(), error.c_str(), "21", "1"};
  for (const char* e : expected) {
    FUZZ_CHECK(fields.GetNext(field));
    FUZZ_CHECK(std::strcmp(field.GetStr(), e) == 0);
  }
  FUZZ_CHECK(!fields.GetNext(field));
  return 0;
}
