// Outlook's "documents" and "nodes" as the add-in server knows them: a document is an explorer or
// inspector window named by its handle ("/4660/"), a node an item or folder found by its MAPI entry
// ids or as a default folder.
#pragma once

#include "plat/winuser.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// The window's handle through its IOleWindow; null without one or when the call fails.
QIVTP_API HWND OUTL_GetWindowHandle(IUnknown* window);
// The first window of the collection (explorers or inspectors) with that handle, with a reference;
// null when none has it.
QIVTP_API void OUTL_FindWindowByHandle(HWND handle, IDispatch* windows, IDispatch** window);
// "/" + the handle in unsigned decimal + "/"; "." for a window without a handle.
QIVTP_API QivGuiBase::AnsiStr OUTL_GetWindowName(IUnknown* window);
// The Word document editing the item the window shows (an explorer's inline response, an
// inspector's item); null for other objects. The error text gets the call's message.
QIVTP_API void OUTL_GetCurrentItem(QivGuiBase::AnsiStr& error, IUnknown* window, IDispatch** document);
// The item (item set) or folder of the keys "entryId" and "storeId", or without an entry id the
// default folder of the type (a folder only). The status is left alone; the error text is the
// call's message or why no call was made. The node is written only by a call.
QIVTP_API void OUTL_GetNodeFromKeys(LONG& status, QivGuiBase::AnsiStr& error, IDispatch* space,
                                    const QivGuiBase::KVMap& keys, bool item, LONG type, IDispatch** node);

}  // namespace QivTP
