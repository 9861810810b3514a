// The tracked starts and attachments that callers use: every form fills in its defaults and goes
// through NatExecAndTrack. The synchronous forms return once the document is closed, dispatching the
// thread's messages meanwhile; the asynchronous ones return once the program runs and report the
// close (and saves) through their callbacks; NatTrack reports through the caller's command target.
// All are true when the start or attachment succeeded; after false the status (where given) holds
// what went wrong and the thread's last error says why.
#pragma once

#include "plat/com.h"
#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/gui/native/native.h"
#include "qiv/gui/gui/native/nattable.h"

struct HWND__;

namespace QivGuiBase {
class Condition;
}

namespace QivGuiGui {

// Starts the command (or opens the file with the verb) and waits until the document is closed. The
// forms without a condition wait on an event of their own, and start nothing when it cannot be made.
QIVGUI_API bool NatExecSync(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& verb);
QIVGUI_API bool NatExecSync(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& verb, NatStatus* status);
QIVGUI_API bool NatExecSync(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& verb, NatStatus* status,
                            NatWindowCallback windowCallback, void* context);
// Waits until the caller's condition is set, which the tracking does at the close.
QIVGUI_API bool NatExecSync(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& verb, NatStatus* status,
                            NatWindowCallback windowCallback, void* context, const QivGuiBase::Condition& stop);
QIVGUI_API bool NatExecSync(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& file);
QIVGUI_API bool NatExecSync(const QivGuiBase::AnsiStr& command);

// Starts and returns at once; closed gets the tracking id at the close, saved at every save seen.
QIVGUI_API bool NatExecAsync(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& verb,
                             NatTrackingCallback closed, unsigned* trackingId);
QIVGUI_API bool NatExecAsync(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& verb, NatStatus* status,
                             NatTrackingCallback closed, NatTrackingCallback saved, unsigned* trackingId);
QIVGUI_API bool NatExecAsync(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& verb, NatStatus* status,
                             NatTrackingCallback closed, unsigned* trackingId);
QIVGUI_API bool NatExecAsync(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& verb, NatStatus* status,
                             NatWindowCallback windowCallback, void* context, NatTrackingCallback closed,
                             NatTrackingCallback saved, unsigned* trackingId);
QIVGUI_API bool NatExecAsync(const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& file, NatTrackingCallback closed,
                             unsigned* trackingId);
QIVGUI_API bool NatExecAsync(const QivGuiBase::AnsiStr& command, NatTrackingCallback closed, unsigned* trackingId);

// Opens the document and tracks it for the target. With a title, the title rather than the file
// name identifies the document's window. The forms with a process id and window attach to that
// application instead of starting one.
QIVGUI_API bool NatTrack(const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& title, const QivGuiBase::AnsiStr& verb, IOleCommandTarget* target);
QIVGUI_API bool NatTrack(const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& verb, IOleCommandTarget* target);
QIVGUI_API bool NatTrack(const QivGuiBase::AnsiStr& document, IOleCommandTarget* target);
QIVGUI_API bool NatTrack(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& title,
                         const QivGuiBase::AnsiStr& verb, IOleCommandTarget* target);
QIVGUI_API bool NatTrack(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& verb,
                         IOleCommandTarget* target);
QIVGUI_API bool NatTrack(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& document, IOleCommandTarget* target);

// Tracks an application that already runs and waits until its document is closed.
QIVGUI_API bool NatAttachSync(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& document,
                              const QivGuiBase::AnsiStr& verb, NatStatus* status, NatWindowCallback windowCallback, void* context,
                              const QivGuiBase::Condition& stop);
QIVGUI_API bool NatAttachSync(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& document,
                              const QivGuiBase::AnsiStr& verb, NatStatus* status, NatWindowCallback windowCallback, void* context);
QIVGUI_API bool NatAttachSync(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& document,
                              const QivGuiBase::AnsiStr& verb, NatStatus* status);
QIVGUI_API bool NatAttachSync(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& document,
                              const QivGuiBase::AnsiStr& verb);
QIVGUI_API bool NatAttachSync(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& document);
QIVGUI_API bool NatAttachSync(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& command);

// Tracks an application that already runs and returns at once.
QIVGUI_API bool NatAttachAsync(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& command,
                               const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& verb, NatStatus* status,
                               NatWindowCallback windowCallback, void* context, NatTrackingCallback closed,
                               NatTrackingCallback saved, unsigned* trackingId);
QIVGUI_API bool NatAttachAsync(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& command,
                               const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& verb, NatStatus* status,
                               NatTrackingCallback closed, NatTrackingCallback saved, unsigned* trackingId);
QIVGUI_API bool NatAttachAsync(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& command,
                               const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& verb, NatStatus* status,
                               NatTrackingCallback closed, unsigned* trackingId);
QIVGUI_API bool NatAttachAsync(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& command,
                               const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& verb, NatTrackingCallback closed,
                               unsigned* trackingId);
QIVGUI_API bool NatAttachAsync(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& command,
                               const QivGuiBase::AnsiStr& document, NatTrackingCallback closed, unsigned* trackingId);
QIVGUI_API bool NatAttachAsync(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& command,
                               NatTrackingCallback closed, unsigned* trackingId);

}  // namespace QivGuiGui

// The plain-name forms for callers outside C++: 1 for success, 0 for failure. The W forms take
// UTF-16 texts, the A forms texts in the system ANSI code page; a null text is an empty one.
extern "C" {
QIVGUI_API int NatExecSyncW(const char16_t* command, const char16_t* file, const char16_t* verb);
QIVGUI_API int NatExecSyncA(const char* command, const char* file, const char* verb);
QIVGUI_API int NatExecAsyncW(const char16_t* command, const char16_t* file, const char16_t* verb,
                             QivGuiGui::NatTrackingCallback closed, unsigned* trackingId);
QIVGUI_API int NatExecAsyncA(const char* command, const char* file, const char* verb,
                             QivGuiGui::NatTrackingCallback closed, unsigned* trackingId);
}
