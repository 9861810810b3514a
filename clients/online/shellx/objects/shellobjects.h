// The objects the class factories hand out that later parts of the extension make: the selection
// menus, the online action menu, the navigation and copy hooks, and the refresh marker's sink window
// class. Every kind is the real object; a test may put other objects, and the counted placeholder
// class stays for them.
#pragma once

#include "clients/online/shellx/export.h"
#include "plat/com.h"

namespace SxExt {

enum ShellObjectKind : int32_t {
  kObjectOfflineUI,
  kObjectDownloadTrigger,
  kObjectOnlineActionMenu,
  kObjectNavigationListener,
  kObjectMoveListener,
  kShellObjectKindCount
};

class ShellObjects {
 public:
  virtual ~ShellObjects() = default;
  // A new object with its one creation reference, which keeps its lock count from construction to
  // destruction; null when it cannot be made.
  virtual IUnknown* Create(ShellObjectKind kind) = 0;
  // The window class of the refresh marker's sink window.
  virtual void RegisterRefreshSink() = 0;
  virtual void UnregisterRefreshSink() = 0;
};

SXEXT_API ShellObjects& GetShellObjects();
// Null brings back the placeholders.
SXEXT_API void SetShellObjects(ShellObjects* objects);
// How many placeholders of the kind are alive (never the real objects).
SXEXT_API LONG PlaceholdersAlive(ShellObjectKind kind);

}  // namespace SxExt
