// The worker of one browser request: it parses the request, marks it with the host's main window
// ("src") and time stamps ("performance": "nmhost_enter", "nmhost_leave"), registers the tab of an
// "Init" at the main window, and forwards the request to the client UI process as "InvokeNative"
// (1801), starting that process when needed. It writes to the browser only when the request cannot be
// forwarded (519682 before "Init", 2007, 2024, 2023).
//
// Workers prepare in parallel but forward in reading order: each waits for its predecessor's
// completion event before it registers or forwards, and signals its own once it has sent (or given
// up). A worker that gives up early still waits for its predecessor first, so the chain never breaks
// and every event is closed: by its successor, or by the reader for the last one.
#pragma once

#include "clients/online/nmhost/link/browserlink.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace NM {

// The failure codes a worker answers with.
inline constexpr int kNotInitialised = 519682;
inline constexpr int kNoUIWindow = 2007;
inline constexpr int kUIStartFailed = 2024;
inline constexpr int kInvokeFailed = 2023;
inline constexpr unsigned kInvokeNativeCode = 1801;

// Starts the worker of one message: its predecessor is the chain slot's event, and the slot takes the
// worker's own. thread receives a handle of the worker's thread (null when none could be had), which
// the caller waits for before the process ends and then closes: a worker still leaving its body must
// not meet the process's end. False (nothing started, the slot unchanged, the message dropped) when
// the worker or its event cannot be made.
bool StartMsgSendThreadNM(NMHostBrowserLink* link, const AnsiStr& text, const AnsiStr& source, HWND hostWindow,
                          HANDLE& chainSlot, HANDLE& thread);

// Whether the UI process may take the foreground for the method (files, documents, encryption,
// clipboard, mail and import calls that show something).
bool IsForegroundNativeMethod(const AnsiStr& method);

// The mark "name": now, as ISO 8601 UTC with nanoseconds.
QivGuiBase::KVMap MakePerformanceMark(const char* name);

}  // namespace NM
