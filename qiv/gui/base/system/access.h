// Access to kernel objects and files for other accounts, and stretches of code that run as the
// process's own identity on a thread that impersonates.
//
// AllowAccess opens an object to every account for reading and listing only: its access list gives
// the acting user, the process's user, local system and the administrators full access and
// everyone else read, list and traverse (0x1200A9), so only the owner and administrators write.
// RestrictAccess leaves the acting user alone with full access. Owner and primary group become the
// acting user (the impersonated one when the thread impersonates). The object's earlier list is
// replaced, not merged.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

QIVGUI_API bool AllowAccess(void* handle);
QIVGUI_API bool RestrictAccess(void* handle);
// On the handle when it is not null, else on the path (a Windows path in UTF-8). inherit gives
// every entry the inheritance flags, so what is later made in a directory takes them; open chooses
// between AllowAccess's list and RestrictAccess's.
QIVGUI_API bool ModifyObjectAccess(void* handle, const AnsiStr& path, bool inherit, bool open);

// Used, restored and destroyed on the thread that called Revert: Revert saves the thread's
// impersonation token (when it has one) and makes the thread run as the process; Restore puts the
// saved token back (and may be repeated); the destructor restores and closes it.
class QIVGUI_API ImpersonationContext {
 public:
  ImpersonationContext();
  ~ImpersonationContext();
  ImpersonationContext(const ImpersonationContext&) = delete;
  ImpersonationContext& operator=(const ImpersonationContext&) = delete;

  bool Revert();
  bool Restore();

 private:
  HANDLE saved_;
};

}  // namespace QivGuiBase
