// What a ribbon control's visibility and enabled state may depend on besides its fixed flags: the
// abilities of the document and of the selection, the document's field store, the fields part's
// category sources and whether there are modification problems.
#pragma once

#include "clients/office/ribbon/customui.h"

namespace OxAddIn {

// The field insertion controls, which always ask their condition.
inline constexpr int64_t kKindFieldInsertion = 31;
inline constexpr int64_t kKindFieldInsertionMenu = 32;

// The document's abilities.
struct HasModules {
  bool legacy = false;
  bool protectable = false;
  bool touchable = false;
  bool present = false;
  bool untouchable = false;
  bool dissolvable = false;
};

// The abilities of the single selected module.
struct SelModules {
  bool touchable = false;
  bool removable = false;
};

}  // namespace OxAddIn
