// The key texts that name the registry tree of client contexts and their local data directories, made
// from domain hrefs, user ids, object addresses and workspace ids. They are stored state that the
// desktop client, the sync engine and the monitoring library build alike: every byte counts.
#pragma once

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// "[host]", then "{port}" for a port other than 0, then "(segment)" per non-empty path segment; host and
// segments percent-escaped in lower case. Never empty: an href without host gives "[]".
KROBASE_API AnsiStr MakeDomainKey(const AnsiStr& href);
// The parts between '.', ':' and '@' joined by '-', a leading "QOZ" part dropped; "#" when nothing is
// left. '\', '/' and control bytes are written as '%' and two lower-case hex digits, so that no id
// names a key or directory below another.
KROBASE_API AnsiStr MakeObjectKey(const AnsiStr& text);
// The object key of the part before the first '$', then "[object key]" of every further part.
KROBASE_API AnsiStr MakeWsidKey(const AnsiStr& wsid);
// The key that older client versions named their data directories with: the href's parts after the
// scheme in lower case, joined by '-'; "#" when nothing is left. '\' and control bytes are escaped as
// in MakeObjectKey.
KROBASE_API AnsiStr MakeDeprecatedKey(const AnsiStr& href);

// HKEY_COMPANY, the desktop client's process name, the domain key and the user key; nothing is opened
// or created.
KROBASE_API Registry GetCXRegistry(const AnsiStr& href, const AnsiStr& user);
// HKEY_COMPANY, the neutral process's name and the domain key.
KROBASE_API Registry GetINRegistry(const AnsiStr& href);
// Whether an entry of a registry area that several products share belongs to this product scope, by
// its "Scope" value (and, for a per-user scope without one, its "IsCloud" value).
KROBASE_API bool IsRelevantScope(const Registry& key);

}  // namespace KroBase
