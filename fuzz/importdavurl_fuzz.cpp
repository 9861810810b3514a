// An import session's WebDAV address and the user's decision codes, as the web application gives
// them. The base and tail together are the address (less one final "/"), the ids come from inside
// the tail, and every code gives a state that has a name.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/online/wincx/import/importcodes.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  const CX::DavUrlParts parts = CX::SplitDavUrl(AnsiStr(text.c_str()));
  const std::string joined = std::string(parts.base.GetStr()) + parts.tail.GetStr();
  FUZZ_CHECK(joined == text || joined + "/" == text);
  const std::string tail = parts.tail.GetStr();
  FUZZ_CHECK(tail.find(parts.workspaceId.GetStr()) != std::string::npos);
  FUZZ_CHECK(tail.find(parts.subId.GetStr()) != std::string::npos);
  FUZZ_CHECK(parts.workspaceId.GetLen() + parts.subId.GetLen() <= parts.tail.GetLen());
  FUZZ_CHECK(CX::ConflictStateText(CX::ParseConflictState(AnsiStr(text.c_str()))).GetStr()[0] > '9');
  FUZZ_CHECK(CX::ContactStateText(CX::ParseContactState(AnsiStr(text.c_str()))).GetStr()[0] > '9');
  FUZZ_CHECK(CX::MailSplitStateText(CX::ParseMailSplitState(AnsiStr(text.c_str()))).GetStr()[0] > '9');
  return 0;
}
