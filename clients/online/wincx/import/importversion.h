// The server version of the last import session made in this process; the source preparation
// compares against it.
#pragma once

#include "clients/online/wincx/context/usercontext.h"

namespace CX {

void SetImportServerVersion(const ServerVersion& version);
ServerVersion GetImportServerVersion();

}  // namespace CX
