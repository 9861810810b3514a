// The hidden main window of the user context: its creation, its window procedure with the tables of
// window messages, WM_COPYDATA requests and private messages, the timers of log rotation (154) and
// of the close watch (151), and the shutdown code of the user context.
#pragma once

#include "clients/online/wincx/base/windowmessages.h"
#include "clients/online/wincx/context/usercontext.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Registers the class, creates the window with the user context, makes it the thread of the
// user-interface calls and starts the timers; the HRESULT of the last error when it fails.
HRESULT InitCX(QrnUserContext* context, HINSTANCE instance, const QivGuiBase::WideStr& className,
               const QivGuiBase::WideStr& title);
LRESULT CALLBACK RunCX(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The shutdown code; 0.
LRESULT ExitCX(QrnUserContext* context);

}  // namespace CX
