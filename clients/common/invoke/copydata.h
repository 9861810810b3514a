// The general sender of a coded text that returns the receiver's answer, blocking until the receiver
// has handled it; the message codes, their names and the enumeration callbacks are the client base's
// (clients/kro/base/actions). It sends the same WM_COPYDATA the peers read
// (dwData the code, the text with its terminating zero, cbData its length + 1).
#pragma once

#include "clients/common/export.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// -1 when there is no window; else the receiver's answer. The window's process may first take the
// foreground when foreground is set or the code is one that always allows it (1101, 1302, 1401,
// 1402, 1503, 1504, 2001, 2201, 2202).
CXCOMMON_API long long SendCopyData(HWND window, unsigned code, const QivGuiBase::AnsiStr& text, bool foreground);

}  // namespace CX
