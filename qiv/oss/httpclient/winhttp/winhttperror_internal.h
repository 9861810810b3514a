// The error texts of the WinHTTP back end and its web sockets.
#pragma once

#include "plat/error.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivOssHttpCli {

// "QIVHTTP-WINHTTP[label]: 0x%08lX name" into slot; the HRESULT of the code (0 gives E_FAIL).
HRESULT SetWinHttpError(QivGuiBase::AnsiStr& slot, LONG code, const char* label);
// The SDK name of a WinHTTP back end's error code, or "".
const char* WinHttpErrorName(LONG code);

}  // namespace QivOssHttpCli
