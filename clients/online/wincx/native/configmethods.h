// The settings the web application keeps through native calls: the configuration values of the user
// context (the subkey "config" of its sync directory context's key), the user-interface texts below
// the strings key, the ribbon configuration's mark, and the URL arguments of the user's domain.
#pragma once

#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {
class SyncDirContext;
}

namespace CX {

// The configuration value that switches the local sync of the context.
inline constexpr const char* kEnableLocalSync = "QRNVAPP@1.1001:enablelocalsync";

// The configuration key of the context; empty while the context names no domain and user.
QivGuiBase::Registry ContextConfigKey(const KroBase::SyncDirContext& context);
// The string value name of the configuration key, or the default.
QivGuiBase::AnsiStr RegReadContextConfig(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& defaultValue,
                                         const KroBase::SyncDirContext& context);
// A root being removed syncs; else the machine policy DWORD "SYNC_FS" decides when present; else the
// configuration value "true" (any case), which per-user builds assume when it is missing.
bool IsLocalSyncEnabled(const KroBase::SyncDirContext& context);
// Nothing for an empty name; an empty text deletes the value, so that the built-in text applies again.
void RegWriteLangString(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& text);
// The web application's language ("qozlang", which has no built-in text).
QivGuiBase::AnsiStr GetLanguageName();
// Its part before the first "-", in lower case ("de-AT" gives "de").
QivGuiBase::AnsiStr RegReadLanguage();

}  // namespace CX
