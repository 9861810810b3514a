// The move box's connection requests from another process (the desktop client's target selection):
// any bytes read as the request's four quoted values. A request is either refused with a reason or
// names a target workspace and a source, a folder record's directory or a folder with both ids.
#include <cstdint>
#include <string>

#include "clients/office/mailbox/mapimove.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const AnsiStr text(bytes.c_str());
  OxAddIn::ConnectionRequest request;
  AnsiStr what, detail;
  if (!OxAddIn::ReadConnectionRequest(text, request, what, detail)) {
    FUZZ_CHECK(what.GetLen() != 0);
    FUZZ_CHECK(detail.GetLen() != 0);
    return 0;
  }
  FUZZ_CHECK(request.workspace.GetLen() != 0);
  FUZZ_CHECK(request.workspaceName.GetLen() != 0);
  FUZZ_CHECK(request.directory.GetLen() != 0 || request.entryId.GetLen() != 0);
  FUZZ_CHECK((request.entryId.GetLen() != 0) == (request.storeId.GetLen() != 0));
  return 0;
}
