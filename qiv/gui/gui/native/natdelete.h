// Deleting a file or a folder into the recycle bin through the shell's file operation, and the
// texts and HRESULTs of the operation's result codes.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {

// The HRESULT of a file-operation result code; message receives its text.
QIVGUI_API long NatFileOperationError(int code, QivGuiBase::AnsiStr& message);

// Moves the path into the recycle bin. Without interactive nothing asks or shows progress; a title
// asks for a simple progress with it. On failure the thread's last error holds the HRESULT.
QIVGUI_API bool NatDelete(const QivGuiBase::File& file, const QivGuiBase::AnsiStr& title, bool interactive,
                          bool noErrorInterface);
QIVGUI_API bool NatDelete(const QivGuiBase::Directory& directory, const QivGuiBase::AnsiStr& title, bool interactive,
                          bool noErrorInterface);

}  // namespace QivGuiGui
