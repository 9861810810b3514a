// The two windows of a browser frame and the reading of its window key. The top-level window is of
// the class "ZorelFrame"; an embedded frame also has a child window of the class "vAppHost" inside a
// window of another program, and that hosted window is then the frame's window. Window long 0 of the
// frame's window points to the frame; GWLP_USERDATA of each window holds its invocation port.
#pragma once

#include "plat/com.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

inline constexpr const char16_t kFrameClass[] = u"ZorelFrame";
inline constexpr const char16_t kHostedClass[] = u"vAppHost";

class FrameWindow {
 public:
  // Registers both classes once per process with these procedures and makes the invisible
  // top-level window (none when its class cannot be registered).
  FrameWindow(WNDPROC topLevelProcedure, WNDPROC hostedProcedure);
  ~FrameWindow();
  FrameWindow(const FrameWindow&) = delete;
  FrameWindow& operator=(const FrameWindow&) = delete;

  HWND Hosted() const { return hosted_; }
  HWND TopLevel() const { return topLevel_; }
  // The hosted window when there is one, else the top-level window.
  HWND Window() const { return hosted_ != nullptr ? hosted_ : topLevel_; }

  // A child of the parent (another process's window may be it) at (2, 2), 4 pixels smaller than its
  // client area; nothing when a hosted window exists or the parent's client area cannot be read.
  void CreateHosted(HWND parent);
  HRESULT GetClientRect(RECT* rect) const;
  // The caption of the top-level window, also for an embedded frame.
  HRESULT UpdateCaption(const QivGuiBase::WideStr& text);

 private:
  WNDPROC hostedProcedure_;
  HWND hosted_ = nullptr;
  HWND topLevel_ = nullptr;
};

// The text of the value (the default value for an empty name) of the subkey (the key itself for an
// empty one) of the window key; empty for an empty key or a missing value.
QivGuiBase::AnsiStr ReadRegistryValue(const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& subkey,
                                      const QivGuiBase::AnsiStr& name);
// The same; an empty text sets result to E_UNEXPECTED and appends "registry information[ at [path]]
// [, key [subkey]][, value [name]] missing" to message.
QivGuiBase::AnsiStr ReadRequiredRegistryValue(const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& subkey,
                                              const QivGuiBase::AnsiStr& name, HRESULT& result,
                                              QivGuiBase::AnsiStr& message);

// A window handle written as an unsigned decimal of at most 20 digits; null for anything else.
HWND ParseWindowHandle(const QivGuiBase::AnsiStr& text);

}  // namespace CX
