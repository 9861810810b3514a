// The loader of one frame, made with it and held by it. CLOSE with OLECMDEXECOPT_PROMPTUSER asks
// "Discard Changes?" (caption "ui", OK and Cancel) and answers S_FALSE for OK and
// OLE_E_PROMPTSAVECANCELLED for anything else; every other option answers S_FALSE.
//
// Its other commands are the classic hosting's, which no flow of the client starts: NEW (out: the
// frame) reads the program's options "local", "remote", "mkdisp", "shdisp" (quotes removed),
// "tracemoniker", "tracecontext", "tracestatus" and "async" ("true" in any case) and chooses the class
// of option "id" (a ProgID, "Shell.Explorer" by default) or the class of the local file, gives the
// frame's window the local file's icons (the program's icon 200 without), the local path or remote
// address as its text and a system menu; S_FALSE when no class is found. OPEN (in: the created object)
// initialises it as new when nothing is to be loaded, loads the local file, binds the remote address
// through a URL moniker to the object's IPersistMoniker or IPersistStream, and gives the shell name's
// folder to its IPersistFolder; "mkdisp" only counts as content, nothing binds it. REFRESH (in: a
// binding) asks the binding's callback for its bind information. The loader answers IPersist with the
// chosen class, IBindStatusCallback and IHttpNegotiate (no headers added), and IBindCtx, forwarded to
// the bind context of its last load (E_UNEXPECTED without one).
//
// "tracestatus" registers the loader's callback on a synchronous bind context: the layer's bind
// contexts carry no registered callback, so it waits ("[CX][WAIT] RegisterBindStatusCallback").
#pragma once

#include "plat/com.h"

namespace CX {

// The status of commands as every object of the browser host reports it: a command group gives
// OLECMDERR_E_UNKNOWNGROUP; otherwise each command has no flags, the text none, and S_OK.
HRESULT HostQueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text);

// A new loader's command target (one reference for the caller), or E_OUTOFMEMORY.
HRESULT CreateBits(IOleCommandTarget** bits);

}  // namespace CX
