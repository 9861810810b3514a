// Events: typed views on the message a window is handling, and the handler's choice whether the
// default handling follows.
#pragma once

#include "plat/types.h"
#include "plat/winuser.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {

class Window;
class WindowImp;
class ControlImp;
class Control;
class Menu;

// Identifiers of timers, menu items and controls.
using ID = unsigned;

// One message being dispatched; lives on the stack of the window procedure.
struct EventRecord {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM p1 = 0;
  LPARAM p2 = 0;
  WindowImp* imp = nullptr;
  ControlImp* control = nullptr;
  bool isDefault = false;
  RECT update{};
  char keyChar = 0;
  bool keyCharKnown = false;
  int kind = 0;
};

class QIVGUI_API Event {
 public:
  explicit Event(EventRecord* record) : r_(record) {}
  unsigned GetCode() const { return r_->message; }
  HWND GetHandle() const { return r_->window; }
  unsigned long long GetParameter1() const { return r_->p1; }
  long long GetParameter2() const { return r_->p2; }
  void DoDefault() { r_->isDefault = true; }
  void NoDefault() { r_->isDefault = false; }
  bool IsDefault() const { return r_->isDefault; }
  // Runs the default procedure now; the mark stays as it is.
  long long CallDefault();
  long long CallDefault(unsigned long long p1, long long p2);
  EventRecord* Record() const { return r_; }

 protected:
  EventRecord* r_;
};

class QIVGUI_API KeyEvt : public Event {
 public:
  using Event::Event;
  unsigned GetKeyCode() const { return static_cast<unsigned>(r_->p1); }
  unsigned GetRepeatCount() const { return LOWORD(r_->p2); }
  bool IsSystem() const { return r_->message == WM_SYSKEYDOWN || r_->message == WM_SYSKEYUP; }
  QivGuiBase::AnsiChar GetChar() const;
  char GetCharByte() const;
  static bool IsAltDown();
  static bool IsShiftDown();
  static bool IsControlDown();
  bool IsCopyKey() const;
  bool IsCutKey() const;
  bool IsPasteKey() const;
  bool IsUndoKey() const;
  bool IsDeleteKey() const;
  bool IsHelpKey() const;
};

class QIVGUI_API MouseEvt : public Event {
 public:
  using Event::Event;
  POINT GetPosition() const { return POINT{GET_X_LPARAM(r_->p2), GET_Y_LPARAM(r_->p2)}; }
  bool IsLeftButton() const;
  bool IsRightButton() const;
  bool IsMiddleButton() const;
  bool IsNoButton() const { return false; }
  static bool IsAltDown() { return KeyEvt::IsAltDown(); }
  static bool IsShiftDown() { return KeyEvt::IsShiftDown(); }
  static bool IsControlDown() { return KeyEvt::IsControlDown(); }
};

class QIVGUI_API WheelEvt : public MouseEvt {
 public:
  using MouseEvt::MouseEvt;
  int GetDelta() const { return GET_WHEEL_DELTA_WPARAM(r_->p1); }
};

class QIVGUI_API ScrollEvt : public Event {
 public:
  using Event::Event;
  int GetOldPos() const;
  int GetNewPos() const;
  bool IsWindowScroll() const;
};

class QIVGUI_API ExposeEvt : public Event {
 public:
  using Event::Event;
  RECT GetArea() const { return r_->update; }
  // Whether the point, or any part of the rectangle, can be seen on a drawing context of the window.
  bool IsVisible(const POINT& point) const;
  bool IsVisible(const RECT& area) const;
};

class QIVGUI_API SysMenuEvt : public Event {
 public:
  using Event::Event;
  bool IsMinimize() const { return Command() == SC_MINIMIZE; }
  bool IsMaximize() const { return Command() == SC_MAXIMIZE; }
  bool IsClose() const { return Command() == SC_CLOSE; }
  bool IsRestore() const { return Command() == SC_RESTORE; }
  bool IsOk() const { return r_->message == WM_COMMAND && r_->p1 == 1; }
  bool IsShutdown() const { return r_->message == WM_QUERYENDSESSION; }

 private:
  unsigned Command() const { return r_->message == WM_SYSCOMMAND ? static_cast<unsigned>(r_->p1 & 0xFFF0u) : 0u; }
};

class QIVGUI_API TimerEvt : public Event {
 public:
  using Event::Event;
  ID GetID() const { return static_cast<ID>(r_->p1 & 0xFFFFFFFFu); }
};

class QIVGUI_API MenuEvt : public Event {
 public:
  using Event::Event;
  ID GetID() const;
  // The tracked menu for the private tracking message, else the window's menu.
  Menu* GetMenu() const;
};

class QIVGUI_API ControlEvt : public Event {
 public:
  using Event::Event;
  ID GetID() const;
  Control* GetControl() const;
};

class QIVGUI_API FocusEvt : public Event {
 public:
  using Event::Event;
  // The other window of the focus change lies inside this one.
  bool IsChild() const;
};

class QIVGUI_API DeFocusEvt : public FocusEvt {
 public:
  using FocusEvt::FocusEvt;
};

class QIVGUI_API TextEvt : public Event {
 public:
  using Event::Event;
  QivGuiBase::AnsiStr GetText() const;
  // Releases a sender on another thread at once.
  void Continue();
};

class QIVGUI_API UserEvt : public Event {
 public:
  using Event::Event;
  ID GetID() const;
  unsigned GetType() const;
  unsigned GetSize() const;
  // Valid only while the handler runs.
  const void* GetData() const;
  void Continue();
};

// The message the tracking of a pop-up menu sends for its command.
constexpr UINT kTrackCommandMessage = 0xE2F;

}  // namespace QivGuiGui
