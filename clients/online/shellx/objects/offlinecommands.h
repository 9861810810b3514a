// What the offline commands do once the user picks one, for each of the two menu systems: the
// command menu's executor and the classic menu's, which reach the same effects in slightly
// different ways. Requests go to the client UI process, which is started when only its program is
// there.
#pragma once

#include <vector>

#include "clients/online/shellx/export.h"
#include "clients/online/shellx/objects/selection.h"
#include "plat/com.h"

namespace SxExt {

// The object's web view in the user's browser, the selected objects marked; the failure of the
// browser start, E_NOTIMPL when no browser was found.
SXEXT_API HRESULT ShowWSID(const QivGuiBase::AnsiStr& domainHref, const QivGuiBase::AnsiStr& object,
                           const QivGuiBase::AnsiStr& view, const std::vector<QivGuiBase::AnsiStr>& selection);

// S_OK when the client UI process has a window, or its program was found and started and now has
// one; otherwise the failure after the error box (text 35) shown with the owner.
SXEXT_API HRESULT CheckUIProcess(HWND owner);

// The command menu's executor of command type 1 to 8; S_FALSE when nothing was done.
SXEXT_API HRESULT InvokeOfflineCommand(const SelectedItems& items, HWND owner, unsigned type);
// The classic menu's executor, the command offset being the type.
SXEXT_API HRESULT InvokeClassicOfflineCommand(const SelectedItems& items, HWND owner, unsigned offset);

}  // namespace SxExt
