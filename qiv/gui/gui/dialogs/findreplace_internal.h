// What the window dispatcher hands the find and replace boxes: the request or help press of an open,
// visible find (else replace) dialog of the owner window.
#pragma once

#include "plat/winuser.h"

struct tagFINDREPLACEW;

namespace QivGuiGui {

// True when a box of the owner took the request.
bool DeliverFindReplace(HWND owner, tagFINDREPLACEW* record);
// True when the dialog is an open box of the owner, whose help operation then ran.
bool DeliverFindHelp(HWND owner, HWND dialog);

}  // namespace QivGuiGui
