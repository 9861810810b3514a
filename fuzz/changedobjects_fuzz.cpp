// The changed objects' answer of the change subscription: the reader never reads more ids than the
// text has strings, nor more dates than ids of text could hold, and a successful read ends on the
// object's closing brace.
#include <cstdint>
#include <string>

#include "clients/online/wincx/sync/wssubscription.h"
#include "fuzz/fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  Tyvo::TextList ids;
  Tyvo::TimeList dates;
  QivGuiBase::JSONParser parser{QivGuiBase::AnsiStr(input.c_str())};
  CX::ChangedObjectsReader reader(ids, dates);
  const bool read = reader.Read(parser);
  size_t quotes = 0;
  for (const char c : input) quotes += c == '"' ? 1 : 0;
  FUZZ_CHECK(ids.GetCount() + dates.GetCount() <= quotes / 2);
  if (read) {
    FUZZ_CHECK(parser.GetToken() == QivGuiBase::JSONParser::kPunctuation && parser.GetPunctuation() == '}');
  }
  // Every description is a text, whatever token the reading stopped at.
  FUZZ_CHECK(CX::DescribeToken(parser).GetStr() != nullptr);
  return 0;
}
