// A pasted or dropped text as the import reads it: object addresses, bracketed lists and URIs. The
// lists only ever hold what the text gave: every WSID is an address the text holds or an object of the
// own server's URI, every href a token of the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/online/wincx/base/importdata.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  CX::ValList wsids, hrefs;
  hrefs.Append(QivGuiBase::Val(AnsiStr("kept")));
  CX::FetchObjectsFromText(AnsiStr("own.example"), wsids, hrefs, AnsiStr(text.c_str()));
  FUZZ_CHECK(hrefs.GetCount() >= 1);
  FUZZ_CHECK(std::strcmp(hrefs[0].GetStr().GetStr(), "kept") == 0);
  for (unsigned i = 1; i < hrefs.GetCount(); ++i) {
    const std::string href = hrefs[static_cast<int>(i)].GetStr().GetStr();
    FUZZ_CHECK(!href.empty() && text.find(href) != std::string::npos);
  }
  for (unsigned i = 0; i < wsids.GetCount(); ++i) FUZZ_CHECK(wsids[static_cast<int>(i)].GetStr().GetLen() > 0);
  // Objects of the own server beside hrefs come only from URIs, never from a list of addresses.
  FUZZ_CHECK(wsids.GetCount() == 0 || hrefs.GetCount() == 1 || text.find("://") != std::string::npos);
  return 0;
}
