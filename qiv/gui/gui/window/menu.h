// Menus of the windowing library: a handle to a reference-counted body that owns the Windows menu.
// Copies share the body; an operation that changes the menu first gives a shared handle a deep copy
// of its own, so changing one copy never changes another.
#pragma once

#include "plat/menu.h"
#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/gui/window/event.h"

namespace QivGuiGui {

class Icon;
class Menu;
class ResID;
struct MenuBody;

// One item for Menu::Append, filled by the caller.
struct QIVGUI_API MenuItem {
  ID id = 0;
  Menu* subMenu = nullptr;  // none for a command item
  QivGuiBase::AnsiStr text;
  QivGuiBase::AnsiStr shortcut;
  unsigned mnemonic = 0;  // 1-based position of the mnemonic character, 0 for none
  Icon* icon = nullptr;
  Icon* checkedIcon = nullptr;
  Icon* iconOverlay = nullptr;
  Icon* checkedIconOverlay = nullptr;
};

class QIVGUI_API Menu {
 public:
  // A new menu bar (the default) or pop-up menu whose items are removable.
  Menu();
  explicit Menu(bool bar);
  // The menu resource (LoadMenuA) with the id's number in the id's module; an empty handle when it is
  // missing or damaged.
  explicit Menu(const ResID& resource);
  // Wraps an existing menu; its items are not removable.
  Menu(HMENU menu, bool bar, bool owns);
  Menu(const Menu& other);
  Menu& operator=(const Menu& other);
  // Detaches the menu from every window that shows it, then releases the body.
  ~Menu();

  // False for an item with a sub-menu on a menu whose items are not removable, an empty text or a
  // failed AppendMenuW.
  bool Append(const MenuItem& item);
  bool AppendSeparator();
  // A shared body is replaced by a new empty one of the same kind; an own one is emptied.
  void Clear();
  void Check(const ID& id, bool on);
  bool IsChecked(const ID& id) const;
  void Enable(const ID& id, bool on);
  bool IsEnabled(const ID& id) const;
  bool SetDefault(const ID& id);
  // The default command, searched into pop-ups and including disabled items; 0 for none.
  ID GetDefault() const;
  // An identifier from 5000 up that no item of the menu has; 0 when none is free.
  ID GetFreeItemID() const;
  bool IsBar() const;
  HMENU GetHandle(unsigned = 0) const;
  explicit operator bool() const { return GetHandle() != nullptr; }
  // Redraws the menu bar of every window of this thread that shows the menu.
  void Refresh() const;
  // Shows the menu as a pop-up at the cursor, at x, y, or below the rectangle (outside it) and returns
  // the chosen command; 0 for none.
  int Exec(HWND window) const;
  int Exec(HWND window, int x, int y) const;
  int Exec(HWND window, const RECT& exclude) const;

 private:
  bool Own();
  MenuBody* body_ = nullptr;
};

}  // namespace QivGuiGui
