// The search for a sync root that moved: the directory with the recorded index number, handed back in
// directory, or in recycled when it lies in the recycle bin.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

bool TrackRootIdentity(uint64_t indexNumber, QivGuiBase::Directory& directory, QivGuiBase::Directory& recycled);

}  // namespace KroBase
