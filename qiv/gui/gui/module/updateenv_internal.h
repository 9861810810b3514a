// Where the module contexts apply a module's environment update file.
//
// Every module context calls QivGuiBase::UpdateEnv through this one pointer, so that tests can watch
// which file a context chooses.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"

namespace QivGuiGui {

using UpdateEnvCall = void (*)(const QivGuiBase::File& program, const QivGuiBase::File& update, bool force);
// Replaces the call (null: UpdateEnv again); returns the one before.
QIVGUI_API UpdateEnvCall SetUpdateEnvCall(UpdateEnvCall call);
// The choice of a module's update file: "forceenvironmentupdate" on the command line (when allowed),
// NAME.upd beside the module, NAME.upd in the common application-data folder's "Quendrix".
QIVGUI_API void ApplyEnvironmentUpdate(const QivGuiBase::File& module, bool commandLineAllowed);

}  // namespace QivGuiGui
