// The item window of one bulletin (dialog 2101 below the list window): its texts, its progress bar and
// link, its colours and icon area, its context menu and keys, and the commands it hands on: posts
// 1107-1111 to the client UI process, posts 1051, 1052, 1059 and 1063 to the user context's main
// window, and dated task values below the entry's operand key (bulletinstore.h).
#pragma once

#include <vector>

#include "clients/online/wincx/context/bulletin.h"

namespace CX {

// The item windows' behaviour, unless a test replaced it (SetBulletinItems).
IBulletinItems& BulletinItemWindows();

// The subclassed icon area: paints the entry's icon and overlay double-buffered on the state's
// background; everything else goes to the static's own procedure.
LRESULT CALLBACK BulletinIconAreaProc(HWND area, UINT message, WPARAM wParam, LPARAM lParam);

// The window and all its children invalidated.
void InvalidateWindowTree(HWND window);
// Posted to the client UI process (wParam 0).
void PostBulletinToUi(UINT message, LPARAM lParam);
// Range 0 to 10000; the built-in colours give the bar 0xA56700 on 0xE5DEDB, otherwise the defaults.
void InitMeter(HWND item, bool builtInColors);

// One item of an entry's context menu.
struct BulletinMenuItem {
  AnsiStr caption;
  AnsiStr command;
  AnsiStr argument;
};
// The items of the entry's menu, in order: its details action, "default", "show_ws" and "copy_ws" for
// an entry with a workspace id, and the texts of the custom menu its key names.
std::vector<BulletinMenuItem> BuildBulletinMenu(const BulletinWin& list, const BulletinEntry& entry);
// The command of the chosen menu item for the item window's shown entry.
void RunBulletinMenuCommand(BulletinWin& list, HWND item, const BulletinMenuItem& choice);

}  // namespace CX
