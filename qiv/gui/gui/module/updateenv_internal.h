// Where the module contexts apply a module's environment update file.
//
// Waiting for QivGuiBase::UpdateEnv (qiv/gui/base/registry/regfile.h, the registry files of another
// change): every module context calls it through this one pointer, which until then names a stand-in
// that only traces that no update was applied. The merge sets it to &QivGuiBase::UpdateEnv.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"

namespace QivGuiGui {

using UpdateEnvCall = void (*)(const QivGuiBase::File& program, const QivGuiBase::File& update, bool force);
// Replaces the call (tests watch the choice through it); returns the one before.
QIVGUI_API UpdateEnvCall SetUpdateEnvCall(UpdateEnvCall call);
// The choice of a module's update file: "forceenvironmentupdate" on the command line (when allowed),
// NAME.upd beside the module, NAME.upd in the common application-data folder's "Quendrix".
QIVGUI_API void ApplyEnvironmentUpdate(const QivGuiBase::File& module, bool commandLineAllowed);

}  // namespace QivGuiGui
