// The RTF reader's allocation and byte-order-mark sites, for the library's tests: a hook that makes
// the site fail as if memory had run out or the mark could not be written. Null (no failures) in
// normal use.
#pragma once

#include "qiv/gui/base/export.h"

namespace QivGuiBase {

enum RtfFailSite : int {
  RtfFailPushGroup = 0,
  RtfFailAllocGroup = 1,
  RtfFailAllocWriteStream = 2,
  RtfFailWriteBOM = 3,
};

typedef bool (*RtfFailHook)(RtfFailSite site);
QIVGUI_API void SetRtfFailHook(RtfFailHook hook);

}  // namespace QivGuiBase
