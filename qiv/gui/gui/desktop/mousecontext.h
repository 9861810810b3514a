// A scoped mouse-pointer shape on a window of the calling thread: from the constructor to the
// destructor the window shows the mode's pointer (2 the wait pointer, 3 the application-starting
// pointer, any other mode none), then its previous pointer again.
#pragma once

#include "qiv/gui/base/export.h"

namespace QivGuiGui {
class Window;
class Pointer;
}  // namespace QivGuiGui

namespace QivGuiTools {

class QIVGUI_API MouseContext {
 public:
  // Without a window the application's top window; with topLevel the window's nearest application or
  // pop-up window (or its topmost parent). Inactive when there is none or it belongs to another thread.
  MouseContext(unsigned mode, QivGuiGui::Window* window, bool topLevel);
  ~MouseContext();
  MouseContext(const MouseContext&) = delete;
  MouseContext& operator=(const MouseContext&) = delete;
  bool IsActive() const { return window_ != nullptr; }
  QivGuiGui::Window* GetWindow() const { return window_; }

 private:
  QivGuiGui::Window* window_ = nullptr;
  QivGuiGui::Pointer* previous_ = nullptr;
};

}  // namespace QivGuiTools
