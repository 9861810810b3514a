/*
 * Makes an activation context from this module's manifest and switches a thread to it for the life
 * of a guard object. The first use creates the context and later guards reuse the handle; a failed
 * creation is remembered as null, which makes the guards do nothing.
 */
#include "clients/online/shellx/objects/actcontext.h"

#include <string>

#include "plat/actctx.h"
#include "plat/error.h"
#include "plat/module.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace SxExt {

namespace {

HANDLE MakeExtensionContext() {
  ACTCTXW description{};
  description.cbSize = sizeof description;
  description.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
  // The address of a function here finds the module holding this code, so the manifest isn't
  // looked up in the host program.
  description.hModule = QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&MakeExtensionContext));
  description.lpResourceName = MAKEINTRESOURCEW(ISOLATIONAWARE_NOSTATICIMPORT_MANIFEST_RESOURCE_ID);
  const DWORD saved = GetLastError();
  HANDLE context = CreateActCtxW(&description);
  // CreateActCtxW reports failure with this value, not null; it becomes null for the check in
  // ExtensionActivation.
  if (context == INVALID_HANDLE_VALUE) {
    QivGuiTrace::TraceStr(0x1000, 1, "shellx", __FILE__, __LINE__,
                          ("| SX |     actctx|none|" + std::to_string(GetLastError()) + "|").c_str());
    context = nullptr;
  }
  SetLastError(saved);
  return context;
}

}  // namespace

HANDLE ExtensionActivationContext() {
  // Kept for the process's life: windows made in it may outlive any one caller.
  static const HANDLE context = MakeExtensionContext();
  return context;
}

// Activation is a stack kept per thread, so a guard must end on the thread that made it, in
// reverse order.
ExtensionActivation::ExtensionActivation() {
  HANDLE context = ExtensionActivationContext();
  if (context != nullptr) active_ = ActivateActCtx(context, &cookie_) != FALSE;
}

ExtensionActivation::~ExtensionActivation() {
  if (!active_) return;
  // Lets code after the scope still read the error of a call made inside it.
  const DWORD saved = GetLastError();
  DeactivateActCtx(0, cookie_);
  SetLastError(saved);
}

}  // namespace SxExt
