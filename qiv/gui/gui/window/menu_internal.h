// What menus need of parts of the library that come later: menu resources of modules and the
// bitmaps that icons give menu items. Until those arrive both give nothing, so Menu(const ResID&)
// makes an empty handle and items get no bitmaps.
#pragma once

#include "plat/menu.h"

namespace QivGuiGui {

class Icon;
class ResID;

// LoadMenuA of the resource's module; null until the resource modules come.
HMENU LoadMenuResource(const ResID& resource);
// The bitmap of an icon with its overlay at the menu's check-mark size, on the menu's background;
// null for no icon and until the icons come.
HBITMAP ItemBitmap(const Icon* icon, const Icon* overlay, HMENU menu);

}  // namespace QivGuiGui
