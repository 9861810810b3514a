// The number of shown top-level windows of the library, which the window family keeps and
// GuiApp::IsVisible reads (possibly on another thread).
#pragma once

#include <atomic>

namespace QivGuiGui {

std::atomic<long>& VisibleWindowCount();

}  // namespace QivGuiGui
