// The desktop client's item-information answer as the shell extension reads it from the shared
// buffer: four blank-separated tokens, quoted or plain, two of them decimal numbers. A read answer's
// texts can only be parts of the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "clients/online/shellx/link/syncinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The buffer holds one zero-terminated text of at most its 32768 bytes.
  if (size > 32768) return 0;
  const QivGuiBase::AnsiStr answer(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));
  int32_t state = 0, flags = 0;
  QivGuiBase::AnsiStr object, errorText;
  const HRESULT result = SxExt::ParseItemInfo(QivGuiBase::AnsiStr(answer.GetStr()), state, object, errorText, flags);
  if (result != S_OK && result != E_INVALIDARG) abort();
  if (result == S_OK && object.GetLen() + errorText.GetLen() > size) abort();
  return 0;
}
