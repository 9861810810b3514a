// The state of one control: what the control table holds for each control window, and what window
// dispatch reads of a control to route its notifications and scroll messages. The controls
// (gui/control) fill it; the accessors are virtual so that tests of the dispatch can stand in for a
// control without making one.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/export.h"

namespace QivGuiGui {

class Control;
class Window;
class Font;
class Brush;

class QIVGUI_API ControlImp {
 public:
  virtual ~ControlImp() = default;

  HWND handle = nullptr;
  // Set only while the control is drawn; measures the font.
  HDC context = nullptr;
  bool ownsWindow = true;
  Control* control = nullptr;
  Window* parent = nullptr;
  Font* font = nullptr;
  unsigned id = 0;
  Brush* background = nullptr;
  // 1 wrapped window, 2 and 3 scroll bars, 4 and 5 the window's own bars, 6 to 12 buttons and group
  // box, 13 to 16 edits, 17 fixed text, 18 and 19 combo boxes, 20 and 21 list boxes, 22 to 25 the
  // simple controls; a link button's is 10 and its kind 131.
  unsigned typeCode = 0;
  // Notifications are held back while the counter is above 0.
  int suppress = 0;
  unsigned block = 1;
  unsigned unit = 1;
  bool visible = true;
  bool enabled = true;
  // The position of a programmatic scroll while its message is delivered, else -1.
  int scrollRequest = -1;
  // The edit part of an editable combo box, made on first request; owned.
  Control* inner = nullptr;

  virtual Control* GetOwner() { return control; }
  virtual HWND GetHandle() const { return handle; }
  // The type code as the dispatcher routes it (a link button answers 131).
  virtual unsigned TypeCode() const;
  virtual unsigned Identifier() const { return id; }
  virtual bool NotifySuppressed() const { return suppress > 0; }
  virtual bool IsEnabled() const;
  // The window that holds the control.
  virtual HWND ParentHandle() const;

  // Scroll bars: position, range (minimum, maximum less the slider width), line and page step, the
  // track position of a programmatic scroll in progress (none: -1), and scrolling to a position.
  virtual int ScrollPos() const;
  virtual void ScrollRange(int& minimum, int& maximum) const;
  virtual int LineStep() const { return static_cast<int>(unit); }
  virtual int PageStep() const { return static_cast<int>(block); }
  virtual int TrackPos() const { return scrollRequest; }
  virtual void ScrollTo(int position);

  // The control's font, and its font operation without redraw.
  virtual Font* GetFont() const { return font; }
  virtual void SetFont(Font* f);
};

// The window that a control's scroll bar belongs to: the parent for a stand-alone bar, the window
// itself for its own bars.
QIVGUI_API HWND ScrollBarOwner(const ControlImp& c);

}  // namespace QivGuiGui
