// The option text of a document load as the web application sends it, and the document URI beside
// it: the option lists keep their shape (an option that occurs opens its list with "true") and the
// object reference's names split the URI's name at its last dot.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/base/documents/objectref.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  // The first line is the option text, the rest a URI.
  const size_t newline = input.find('\n');
  const std::string text = input.substr(0, newline);
  const std::string uri = newline == std::string::npos ? std::string() : input.substr(newline + 1);

  const CX::ParsedOptions options{AnsiStr(text.c_str())};
  for (uint32_t i = 1; i < CX::kOptionCount; ++i) {
    const auto& list = options.GetList(i);
    if (!list.empty()) FUZZ_CHECK(std::strcmp(list[0].GetStr(), "true") == 0);
  }
  // An option is never given without its name in the text.
  for (uint32_t i = 1; i < CX::kOptionCount; ++i)
    if (options.IsGiven(i)) FUZZ_CHECK(text.find(CX::DocOptionName(i)) != std::string::npos);

  const CX::WsidReference reference(false, AnsiStr(uri.c_str()), AnsiStr("user"));
  const std::string name = reference.GetName().GetStr();
  const std::string base = reference.GetBaseName().GetStr();
  const std::string extension = reference.GetExtension().GetStr();
  if (!name.empty()) FUZZ_CHECK(name == base || name == base + "." + extension);
  if (reference.GetObjectKey().GetPath().GetLen() > 0) FUZZ_CHECK(reference.GetWsidHead().GetLen() > 0);
  return 0;
}
