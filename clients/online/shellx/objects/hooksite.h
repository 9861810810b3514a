// The site handling both Explorer hooks share: the site kept with its own reference, and the
// answer to a request for it.
#pragma once

#include "clients/online/shellx/export.h"
#include "plat/com.h"

namespace SxExt {

// The new site takes a reference before the old one is given back, so setting the same site twice
// never frees it in between.
SXEXT_API void KeepHookSite(IUnknown*& slot, IUnknown* site);
// E_POINTER for a null out-pointer, which is otherwise nulled; 0x8000FFFF without a site; else the
// site's own answer, OLE_E_BLANK when it reports success with no pointer.
SXEXT_API HRESULT AnswerHookSite(IUnknown* site, REFIID riid, void** out);

}  // namespace SxExt
