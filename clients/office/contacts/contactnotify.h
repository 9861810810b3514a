// The messages without data that contact sync's sinks post to its hidden window, and the post.
#pragma once

#include "clients/office/export.h"
#include "plat/winuser.h"

namespace OxAddIn {

inline constexpr UINT kContactItemAdded = 1066;
inline constexpr UINT kContactItemChanged = 1067;
inline constexpr UINT kContactUnsupported = 1068;
inline constexpr UINT kContactFolderDeleted = 1069;
inline constexpr UINT kContactFolderMoved = 1070;

// Posts the message with wParam and lParam 0; what names the change for the trace. False (traced)
// without a window or when the post failed.
OXADDIN_API bool ContactNotify(HWND window, UINT message, const char* what);

}  // namespace OxAddIn
