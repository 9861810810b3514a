// Which of several running desktop-client contexts a request that names none addresses: the current
// top-level and external contexts kept in the desktop-client key, with the context the browser used
// last as fallback. Also the two bulk removals of contexts: every user context with its data and sync
// root, and the domain keys left without users.
#pragma once

#include <cstdint>

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// 0 is the top-level context (value "toplevel"); any other the external one (value "external").
enum CurrentDomain : int { CurrentDomainTopLevel = 0, CurrentDomainExternal = 1 };

// The context of the base settings' "UrlBase" and "UserId", or an empty key when either is empty.
KROBASE_API Registry GetBrowserCX();
// The recorded context when its key exists; else the browser's (fallback) or an empty key.
KROBASE_API Registry GetCurrentCX(CurrentDomain which, bool fallback);
KROBASE_API Registry GetCurrentCX(CurrentDomain which);
// Records the context as current; only one whose user key is stored can become current.
KROBASE_API bool PersistCurrentCX(CurrentDomain which, const AnsiStr& href, const AnsiStr& user);

// Asks first (OK and Cancel) when a context has a sync root; 0x800704C7 when cancelled, with nothing
// changed. Otherwise 0, also when some contexts stayed (they are listed in an error box).
KROBASE_API HRESULT NukeAllContexts(const AnsiStr& question);
// Removes the domain keys without user keys, under the mutex "UpdateContextList"; the count.
KROBASE_API uint32_t PurgeEmptyDomains();

}  // namespace KroBase
