// The notification bulletins of the desktop client: the bulletin list window that the main window
// asks to show or hide its list. The list itself is built by the balloon and bulletin work; until
// then there is no list window and the posts go nowhere.
#pragma once

#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

constexpr UINT kBulletinShowMessage = 1085;
constexpr UINT kBulletinHideMessage = 1086;

class BulletinWin {
 public:
  static void Attach(const QivGuiBase::Registry& syncKey, HWND mainWindow, HINSTANCE instance);
  static void Detach();
  // Post 1085 or 1086 to the list window under the list's lock; no answer is awaited.
  static void PostShow();
  static void PostHide();
};

}  // namespace CX
