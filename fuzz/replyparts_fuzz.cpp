// Reply parts as a peer sends them, one per line: the joiner refuses what does not belong, and what it
// joins is one JSON value. The input's own bytes, split and joined again, give the same value.
#include <cstdint>
#include <string>

#include "clients/common/invoke/replyparts.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Val;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);

  CX::ReplyPartJoiner joiner;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(start, end - start);
    if (line.find('\0') == std::string::npos) joiner.Add(AnsiStr(line.c_str()));
    start = end + 1;
  }
  Val joined;
  if (joiner.Join(joined)) FUZZ_CHECK(QivGuiBase::Val2JSONStr(joined, true).GetLen() > 0);

  // The input as an output text: its parts of the smallest size join to the value it was.
  if (input.find('\0') != std::string::npos || size > 4096) return 0;
  const Val value(AnsiStr(input.c_str()));
  AnsiStr text, error;
  if (!QivGuiBase::Val2JSON(value, text, error, true)) return 0;
  CX::MsgSendMultipart parts(AnsiStr("m"), AnsiStr("c"), AnsiStr(""), AnsiStr(""), AnsiStr("s"), true,
                             CX::kMaxMessageSize - 514 + text.GetLen(), text);
  FUZZ_CHECK(parts.Prepare());
  FUZZ_CHECK(parts.GetPartCount() == text.GetLen());
  CX::ReplyPartJoiner back;
  for (uint32_t i = parts.GetPartCount(); i-- > 0;) {
    AnsiStr part;
    FUZZ_CHECK(parts.MakePart(i, part));
    FUZZ_CHECK(back.Add(part));
  }
  Val again;
  FUZZ_CHECK(back.Join(again));
  FUZZ_CHECK(QivGuiBase::Val2JSONStr(again, true) == text);
  return 0;
}
