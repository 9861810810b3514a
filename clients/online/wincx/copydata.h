// The sender of coded texts to the windows of other client processes, as the web-app messaging will
// give it: until that work lands, these forms send the same WM_COPYDATA the desktop client's peers
// read (dwData the code, the text with its terminating zero, cbData its length + 1).
#pragma once

#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// -1 when there is no window; else the receiver's answer. The window's process may first take the
// foreground when foreground is set or the code is one that always allows it (1101, 1302, 1401,
// 1402, 1503, 1504, 2001, 2201, 2202).
long long SendCopyData(HWND window, unsigned code, const QivGuiBase::AnsiStr& text, bool foreground);

// A coded text for every top-level window of a class (EnumWindows with SendExternalMessage).
struct ExternalMessage {
  unsigned code = 0;
  QivGuiBase::AnsiStr className;
  QivGuiBase::AnsiStr text;
};
// The enumeration callback: a window whose class equals the request's (exact) gets the text; a
// failed send is traced as "%s ==> %ls" (the code's name, the class). Always goes on.
BOOL CALLBACK SendExternalMessage(HWND window, LPARAM request);

// The name of a message code of the codes this side sends; "XX-Unknown" for any other.
const char* ActionName(unsigned code);

}  // namespace CX
