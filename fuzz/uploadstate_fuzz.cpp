// The upload-state file of a synchronised file's upload: whatever the bytes, a parse either fails
// with ERROR_INVALID_DATA or gives fields that, written back, are the same bytes up to the end of the
// last field.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/online/wincx/server/cxupload.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  AnsiStr id, token;
  uint64_t blobSize = 0, offset = 0, modified = 0;
  const HRESULT hr = CX::ParseUploadState(data, size, id, blobSize, offset, token, modified);
  if (FAILED(hr)) {
    FUZZ_CHECK(hr == HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    return 0;
  }
  const size_t used = id.GetLen() + 1 + 8 + 8 + token.GetLen() + 1 + 8;
  FUZZ_CHECK(used <= size);
  std::string again(id.GetStr(), id.GetLen());
  again.push_back('\0');
  again.append(reinterpret_cast<const char*>(&blobSize), 8);
  again.append(reinterpret_cast<const char*>(&offset), 8);
  again.append(token.GetStr(), token.GetLen());
  again.push_back('\0');
  again.append(reinterpret_cast<const char*>(&modified), 8);
  FUZZ_CHECK(std::memcmp(again.data(), data, used) == 0);
  return 0;
}
