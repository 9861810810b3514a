// The loader of one frame, made with it and held by it. Of its commands only CLOSE is built: with
// OLECMDEXECOPT_PROMPTUSER it asks "Discard Changes?" (caption "ui", OK and Cancel) and answers
// S_FALSE for OK and OLE_E_PROMPTSAVECANCELLED for anything else; every other option answers S_FALSE.
// Its other commands (the classic hosting) answer OLECMDERR_E_NOTSUPPORTED.
#pragma once

#include "plat/com.h"

namespace CX {

// The status of commands as every object of the browser host reports it: a command group gives
// OLECMDERR_E_UNKNOWNGROUP; otherwise each command has no flags, the text none, and S_OK.
HRESULT HostQueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text);

// A new loader's command target (one reference for the caller), or E_OUTOFMEMORY.
HRESULT CreateBits(IOleCommandTarget** bits);

}  // namespace CX
