// The extension's own activation context: window classes, windows and task dialogs of the extension
// are made in it, so that they get the common controls and the DPI awareness its manifest (resource
// 3) asks for whatever the hosting file manager's own manifest says.
#pragma once

#include "clients/online/shellx/export.h"
#include "plat/types.h"

namespace SxExt {

// Made once from the manifest; null when the system gives no activation context.
SXEXT_API HANDLE ExtensionActivationContext();

// The extension's context active for the object's lifetime; without a context the calls run in
// whatever context is active.
class SXEXT_API ExtensionActivation {
 public:
  ExtensionActivation();
  ~ExtensionActivation();
  ExtensionActivation(const ExtensionActivation&) = delete;
  ExtensionActivation& operator=(const ExtensionActivation&) = delete;

 private:
  ULONG_PTR cookie_ = 0;
  bool active_ = false;
};

}  // namespace SxExt
