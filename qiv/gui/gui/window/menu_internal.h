// What menus take from other parts of the library: menu resources of modules, and the bitmaps that
// icons give menu items (graphics/icon.cpp).
#pragma once

#include "plat/menu.h"

namespace QivGuiGui {

class Icon;
class ResID;

// LoadMenuA of the resource's number in its module; null when there is no such menu.
HMENU LoadMenuResource(const ResID& resource);
// The bitmap of an icon with its overlay at the menu's check-mark size, on the menu's background;
// null for no icon.
HBITMAP ItemBitmap(const Icon* icon, const Icon* overlay, HMENU menu);

}  // namespace QivGuiGui
