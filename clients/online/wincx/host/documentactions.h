// The document members of the frame's external object that act on the Office document the window was
// opened for: the client sends the add-in's notification windows an action with the document's path
// and the call's arguments, and keeps to itself the clean state's read, the pending uploads, the work
// file of an import and the rescue of a dropped document. The working-folder members are in
// workfolders.h.
#pragma once

#include "clients/online/wincx/host/documentcall.h"

namespace CX {

// Each reads the window's source first (a missing one fails with the registry message and sends
// nothing) and answers through AssignExceptionInformation with it.
HRESULT SendDocumentAction(const DocumentCall& call);
HRESULT SendTrackAction(const DocumentCall& call);
HRESULT SendEmbedAction(const DocumentCall& call);
HRESULT InvokeRemoteDoc(const DocumentCall& call);
HRESULT DocumentHasPendingUploads(const DocumentCall& call);

// The handler the call names; E_NOTIMPL for a name none has.
HRESULT RunDocumentCall(const DocumentCall& call);

}  // namespace CX
