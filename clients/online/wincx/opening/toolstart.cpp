#include "clients/online/wincx/opening/toolstart.h"

#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/opening/toolpolicy.h"
#include "plat/error.h"
#include "qiv/gui/gui/native/natexec.h"

namespace CX {

using QivGuiBase::AnsiStr;

HRESULT ExecUntracked(AnsiStr& message, const AnsiStr& file, const AnsiStr& verb) {
  const HRESULT allowed = IsToolAllowed(file, verb, message);
  if (allowed != S_OK) return allowed;
  SetLastError(0);
  if (QivGuiGui::NatExecAsync(AnsiStr(), file, verb, nullptr, nullptr, nullptr)) return S_OK;
  const DWORD error = GetLastError();
  const HRESULT result = error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
  message = QivGuiBase::FmtArgs("Unable to start the application of [%s] (0x%08X)", file.GetStr(),
                                static_cast<unsigned>(result));
  Trace(kTraceError, message);
  return result;
}

}  // namespace CX
