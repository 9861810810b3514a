// What window dispatch needs of a control, until the controls themselves arrive: the control table
// holds objects of this interface, and the controls will implement it.
#pragma once

#include "plat/types.h"

namespace QivGuiGui {

class Control;
class Font;

class ControlImp {
 public:
  virtual Control* GetOwner() = 0;
  virtual HWND GetHandle() const = 0;
  // The control's type code: 2 and 3 scroll bars, 6 to 11 buttons, 13 to 16 edits, 18 and 19 combo
  // boxes, 20 and 21 list boxes, 131 link buttons.
  virtual unsigned TypeCode() const = 0;
  virtual unsigned Identifier() const = 0;
  // Notifications are held back while the counter is above 0.
  virtual bool NotifySuppressed() const = 0;
  virtual bool IsEnabled() const = 0;
  // The window that holds the control.
  virtual HWND ParentHandle() const = 0;

  // Scroll bars: position, range (minimum, maximum less the page), line and page step, the track
  // position of a programmatic scroll in progress (none: -1), and scrolling to a position.
  virtual int ScrollPos() const { return 0; }
  virtual void ScrollRange(int& minimum, int& maximum) const { minimum = maximum = 0; }
  virtual int LineStep() const { return 1; }
  virtual int PageStep() const { return 1; }
  virtual int TrackPos() const { return -1; }
  virtual void ScrollTo(int) {}

  // The control's font (none until the controls keep one), and its font operation without redraw.
  virtual Font* GetFont() const { return nullptr; }
  virtual void SetFont(Font*) {}

 protected:
  ~ControlImp() = default;
};

}  // namespace QivGuiGui
