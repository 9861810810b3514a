// Scoped pointer shapes.

#include "qiv/gui/gui/desktop/mousecontext.h"

#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/family_internal.h"
#include "qiv/gui/gui/window/window.h"

namespace QivGuiTools {

// Picks the window, swaps in the mode's pointer and keeps the previous one for the destructor to
// give back; window_ stays null when a check fails, and that turns the destructor into a no-op.
MouseContext::MouseContext(unsigned mode, QivGuiGui::Window* window, bool topLevel) {
  if (window == nullptr) window = QivGuiGui::GuiApp::GetTopWindow();
  if (window == nullptr) return;
  if (topLevel)
    while (window->GetParent() != nullptr && !window->IsKindOf(50) && !window->IsKindOf(30)) window = window->GetParent();
  if (window->GetHandle() == nullptr || GetWindowThreadProcessId(window->GetHandle(), nullptr) != GetCurrentThreadId())
    return;
  // From here on the window must outlive this object, as the destructor calls it.
  window_ = window;
  QivGuiGui::Pointer* shape = mode == 2 ? QivGuiGui::StandardPointer(1) : mode == 3 ? QivGuiGui::StandardPointer(2) : nullptr;
  previous_ = window_->SetPointer(shape);
}

MouseContext::~MouseContext() {
  if (window_ != nullptr) window_->SetPointer(previous_);
}

}  // namespace QivGuiTools
