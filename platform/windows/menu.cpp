// Menus and the tracking of pop-up menus. See plat/menu.h.
//
// Menus live in one table of the process under one lock; no procedure is called under it.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/error.h"
#include "plat/menu.h"
#include "plat/msgqueue.h"
#include "plat/nls.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "windows/menu_internal.h"

namespace QivPlat {
namespace {

// Limits on the items of one menu and on the characters of one text. An extra item is refused with
// ERROR_NOT_ENOUGH_MEMORY, while a longer text is silently cut.
constexpr size_t kMaxItems = 4096;
constexpr size_t kMaxItemText = 4096;
// Fixed size of a pop-up in pixels: TrackPopupMenuEx multiplies the height by the number of items
// and uses the width as it is.
constexpr int kItemHeight = 20;
constexpr int kMenuWidth = 160;
// The value (UINT)-1, returned where no item answers the call. SetMenuDefaultItem also takes it as
// the request for no default.
constexpr UINT kNoItem = 0xFFFFFFFFu;

// One entry of a menu. Bitmaps and the sub-menu are held as plain handles, so copying or erasing
// an Item frees none of them; a sub-menu goes with its parent only through DestroyLocked.
struct Item {
  UINT type = MFT_STRING;  // MFT_SEPARATOR, MFT_BITMAP
  UINT state = 0;          // MFS_CHECKED, MFS_GRAYED, MFS_DEFAULT
  // For an item made by AppendMenuW with MF_POPUP this is the low 32 bits of the sub-menu's
  // handle, and such an item can be located by that value.
  UINT id = 0;
  HMENU sub = nullptr;
  std::u16string text;
  HBITMAP checked = nullptr;
  HBITMAP unchecked = nullptr;
  HBITMAP bitmap = nullptr;
  ULONG_PTR data = 0;
};

struct MenuBody {
  bool bar = false;
  std::vector<Item> items;
  MENUINFO info{};
};

// The one table of menus. A handle is a key in it, not a pointer, so a stale or made-up handle is
// simply not found. Keys are handed out by counting up, so the handle of a destroyed menu is not
// soon given to a new one.
struct Menus {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::unique_ptr<MenuBody>> table;
  uintptr_t next = 0x00A20000;
};

Menus& T() {
  // Allocated once and deliberately not deleted, so menu calls made while static objects are being
  // destroyed still find the table and its lock.
  static Menus* menus = new Menus;
  return *menus;
}

// Names ending in Locked expect the caller to hold the lock. The mutex is not recursive, so they
// must not take it again, and the pointer returned may be used only until the lock is released.
MenuBody* FindLocked(HMENU menu) {
  auto found = T().table.find(reinterpret_cast<uintptr_t>(menu));
  return found == T().table.end() ? nullptr : found->second.get();
}

// The menu and position of an item; by command the sub-menus are searched too, depth first.
bool LocateLocked(HMENU menu, UINT item, bool byPosition, MenuBody*& owner, size_t& index, int depth = 0) {
  MenuBody* body = FindLocked(menu);
  // Sub-menus can form a ring through several menus, as only a menu holding itself directly is
  // refused. The depth limit ends the search in that case.
  if (!body || depth > 32) return false;
  if (byPosition) {
    if (item >= body->items.size()) return false;
    owner = body;
    index = item;
    return true;
  }
  // Plain commands of this menu come first, then those inside its sub-menus, and an item that
  // opens a sub-menu matches last. If a pop-up item and a command within it both have id 7, the
  // command is found.
  for (size_t i = 0; i < body->items.size(); ++i) {
    const Item& it = body->items[i];
    if (!it.sub && it.type != MFT_SEPARATOR && it.id == item) {
      owner = body;
      index = i;
      return true;
    }
  }
  for (size_t i = 0; i < body->items.size(); ++i)
    if (body->items[i].sub && LocateLocked(body->items[i].sub, item, false, owner, index, depth + 1)) return true;
  for (size_t i = 0; i < body->items.size(); ++i)
    if (body->items[i].sub && body->items[i].id == item) {
      owner = body;
      index = i;
      return true;
    }
  return false;
}

// LocateLocked for a call that reports why it failed: an unknown menu, or no such item in it.
bool LocateCheckedLocked(HMENU menu, UINT item, bool byPosition, MenuBody*& owner, size_t& index) {
  if (!FindLocked(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return false;
  }
  if (!LocateLocked(menu, item, byPosition, owner, index)) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return false;
  }
  return true;
}

// Removes a menu and the menus below it from the table and lists their handles in gone. The caller
// passes these to ForgetMenuOfWindows after releasing the lock.
void DestroyLocked(HMENU menu, std::vector<HMENU>& gone, int depth = 0) {
  auto found = T().table.find(reinterpret_cast<uintptr_t>(menu));
  if (found == T().table.end() || depth > 32) return;
  // The body is taken out of the table before its items are visited. It stays alive in this local
  // for the loop, and a menu reached a second time, through a ring or two parents, is no longer
  // found.
  std::unique_ptr<MenuBody> body = std::move(found->second);
  T().table.erase(found);
  gone.push_back(menu);
  for (const Item& it : body->items)
    if (it.sub) DestroyLocked(it.sub, gone, depth + 1);
}

HMENU NewMenu(bool bar) {
  auto body = std::make_unique<MenuBody>();
  body->bar = bar;
  body->info.cbSize = sizeof(MENUINFO);
  // The body is built before the lock is taken, so only the new key and the insertion happen under
  // it.
  std::lock_guard<std::mutex> hold(T().lock);
  uintptr_t key = T().next++;
  T().table[key] = std::move(body);
  return reinterpret_cast<HMENU>(key);
}

// Counts up to kMaxItemText and stops there, so a text without a terminator in that range is cut
// at 4096 characters. The pointer must not be null; callers test that first.
size_t TextLength(LPCWSTR text) {
  size_t n = 0;
  while (n < kMaxItemText && text[n]) ++n;
  return n;
}

// Translates an item to the MF_ flags of GetMenuState. Only these four state bits pass, so other
// bits a caller stored through fState do not show.
UINT StateFlags(const Item& it) {
  UINT flags = it.state & (MFS_GRAYED | MFS_CHECKED | MFS_HILITE | MFS_DEFAULT);
  if (it.type & MFT_SEPARATOR) flags |= MF_SEPARATOR;
  if (it.type & MFT_BITMAP) flags |= MF_BITMAP;
  return flags;
}

// Common part of RemoveMenu and DeleteMenu, which differ in destroy: without it the sub-menu stays
// in the table and its handle remains usable, for example to append it elsewhere.
bool Removal(HMENU menu, UINT item, UINT flags, bool destroy) {
  std::vector<HMENU> gone;
  {
    std::lock_guard<std::mutex> hold(T().lock);
    MenuBody* owner = nullptr;
    size_t index = 0;
    if (!LocateCheckedLocked(menu, item, (flags & MF_BYPOSITION) != 0, owner, index)) return false;
    // Read before the erase, which ends the life of the item and shifts the ones after it.
    HMENU sub = owner->items[index].sub;
    owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(index));
    if (destroy && sub) DestroyLocked(sub, gone);
  }
  // Done after the block above has released the lock, as the call goes to the windows code. gone
  // is empty when no sub-menu was destroyed.
  for (HMENU m : gone) ForgetMenuOfWindows(m);
  return true;
}

// ---- tracking ----

struct Tracking {
  HMENU menu;
  UINT chosen = 0;
  bool done = false;
};

// Whether a command may end the tracking: it must be in the menu or its sub-menus, not open a
// sub-menu itself, and be neither a separator nor grayed.
bool ChoosableLocked(HMENU menu, UINT id) {
  MenuBody* owner = nullptr;
  size_t index = 0;
  if (!LocateLocked(menu, id, false, owner, index)) return false;
  const Item& it = owner->items[index];
  return !it.sub && !(it.type & MFT_SEPARATOR) && !(it.state & MFS_GRAYED);
}

}  // namespace

bool MenuExists(HMENU menu) {
  std::lock_guard<std::mutex> hold(T().lock);
  return FindLocked(menu) != nullptr;
}

// Procedure of the pop-up window. It does not end the tracking itself: it sets done, and the loop
// in TrackPopupMenuEx sees that and destroys the window.
LRESULT CALLBACK MenuWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* tracking = reinterpret_cast<Tracking*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // There is no state while the window is being created, nor after the loop has cleared the
  // pointer, so messages at those times get the default handling.
  if (!tracking) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case MN_GETHMENU: return reinterpret_cast<LRESULT>(tracking->menu);
    case WM_COMMAND: {
      // The whole low 32 bits are the identifier, not just the low word, so identifiers above
      // 65535 can be chosen too.
      const UINT id = static_cast<UINT>(wParam & 0xFFFFFFFFu);
      bool ok;
      {
        std::lock_guard<std::mutex> hold(T().lock);
        // The first choice stands: once done is set, a further command is answered with FALSE and
        // does not replace it.
        ok = !tracking->done && ChoosableLocked(tracking->menu, id);
      }
      if (!ok) return FALSE;
      tracking->chosen = id;
      tracking->done = true;
      PostMessageW(window, WM_NULL, 0, 0);  // the loop may be waiting: a send alone does not wake it
      return TRUE;
    }
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) {
        // chosen stays 0, which the loop's caller reads as nothing chosen.
        tracking->done = true;
        PostMessageW(window, WM_NULL, 0, 0);
      }
      return 0;
    case WM_CANCELMODE:
    case WM_CLOSE:
      tracking->done = true;
      PostMessageW(window, WM_NULL, 0, 0);
      return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

HMENU WINAPI CreateMenu() { return NewMenu(true); }
HMENU WINAPI CreatePopupMenu() { return NewMenu(false); }

// Destroys the sub-menus too, which is why a sub-menu should be detached with RemoveMenu first if
// it is to be kept.
BOOL WINAPI DestroyMenu(HMENU menu) {
  std::vector<HMENU> gone;
  {
    std::lock_guard<std::mutex> hold(T().lock);
    if (!FindLocked(menu)) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    DestroyLocked(menu, gone);
  }
  for (HMENU m : gone) ForgetMenuOfWindows(m);
  return TRUE;
}

BOOL WINAPI IsMenu(HMENU menu) { return MenuExists(menu) ? TRUE : FALSE; }

// Builds the item before taking the lock and adds it as the last step, so a refused call leaves
// the menu unchanged.
BOOL WINAPI AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  Item it;
  if (flags & MF_SEPARATOR) {
    it.type = MFT_SEPARATOR;
  } else if (flags & MF_BITMAP) {
    it.type = MFT_BITMAP;
    // With MF_BITMAP the text argument is really a bitmap handle. It must be kept as one and not
    // read as characters, which is why this case comes before the text.
    it.bitmap = reinterpret_cast<HBITMAP>(const_cast<LPWSTR>(text));
  } else if (text) {
    it.text.assign(text, TextLength(text));
  }
  if (flags & MF_CHECKED) it.state |= MFS_CHECKED;
  // MF_DISABLED alone also grays the item, as the two are kept as one state here.
  if (flags & (MF_GRAYED | MF_DISABLED)) it.state |= MFS_GRAYED;
  if (flags & MF_DEFAULT) it.state |= MFS_DEFAULT;
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* body = FindLocked(menu);
  if (!body) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (flags & MF_POPUP) {
    it.sub = reinterpret_cast<HMENU>(idOrPopup);
    // The sub-menu must exist and must not be the menu itself.
    if (!FindLocked(it.sub) || it.sub == menu) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    it.id = static_cast<UINT>(idOrPopup & 0xFFFFFFFFu);
  } else {
    it.id = static_cast<UINT>(idOrPopup & 0xFFFFFFFFu);
  }
  if (body->items.size() >= kMaxItems) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  body->items.push_back(std::move(it));
  return TRUE;
}

BOOL WINAPI InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Item it;
  // Only members named in fMask are read; the rest keep the defaults of Item. Other type bits are
  // dropped, so a plain text item has type 0.
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) it.type = info->fType & (MFT_SEPARATOR | MFT_BITMAP);
  if (info->fMask & MIIM_STATE) it.state = info->fState;
  if (info->fMask & MIIM_ID) it.id = info->wID;
  if (info->fMask & MIIM_SUBMENU) it.sub = info->hSubMenu;
  if (info->fMask & MIIM_CHECKMARKS) {
    it.checked = info->hbmpChecked;
    it.unchecked = info->hbmpUnchecked;
  }
  if (info->fMask & MIIM_DATA) it.data = info->dwItemData;
  if (info->fMask & MIIM_BITMAP) it.bitmap = info->hbmpItem;
  // The text can be asked for by MIIM_STRING, or by the older MIIM_TYPE, which covers type and
  // text together. In the latter case dwTypeData is text only if the item is neither a separator
  // nor a bitmap.
  if (((info->fMask & MIIM_STRING) || ((info->fMask & MIIM_TYPE) && !(it.type & (MFT_SEPARATOR | MFT_BITMAP)))) &&
      info->dwTypeData)
    it.text.assign(info->dwTypeData, TextLength(info->dwTypeData));
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* body = FindLocked(menu);
  if (!body || (it.sub && (!FindLocked(it.sub) || it.sub == menu))) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (body->items.size() >= kMaxItems) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  size_t at = body->items.size();
  if (byPosition) {
    // A position past the end appends: 9 in a menu of three items becomes 3, and (UINT)-1 works
    // the same way.
    at = std::min<size_t>(item, body->items.size());
  } else {
    // By command the new item goes before the first one with that id. Sub-menus are not searched,
    // and with no match the item goes to the end.
    for (size_t i = 0; i < body->items.size(); ++i)
      if (body->items[i].id == item) {
        at = i;
        break;
      }
  }
  body->items.insert(body->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(it));
  return TRUE;
}

}  // extern "C"

namespace {
// Shared by the wide and ANSI calls, whose structures differ in size and character type. The
// stored text is UTF-16, so the ANSI form converts it under the lock before measuring or copying.
template <class Info, class Char>
BOOL GetItemInfo(HMENU menu, UINT item, BOOL byPosition, Info* info) {
  // The size check tells the two structures apart from anything else before a member is read or
  // written.
  if (!info || info->cbSize != sizeof(Info)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* owner = nullptr;
  size_t index = 0;
  if (!LocateCheckedLocked(menu, item, byPosition != FALSE, owner, index)) return FALSE;
  const Item& it = owner->items[index];
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = it.type;
  if (info->fMask & MIIM_STATE) info->fState = it.state;
  if (info->fMask & MIIM_ID) info->wID = it.id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = it.sub;
  if (info->fMask & MIIM_CHECKMARKS) {
    info->hbmpChecked = it.checked;
    info->hbmpUnchecked = it.unchecked;
  }
  if (info->fMask & MIIM_DATA) info->dwItemData = it.data;
  if (info->fMask & MIIM_BITMAP) info->hbmpItem = it.bitmap;
  if ((info->fMask & MIIM_STRING) || ((info->fMask & MIIM_TYPE) && !(it.type & (MFT_SEPARATOR | MFT_BITMAP)))) {
    std::basic_string<Char> text;
    if constexpr (sizeof(Char) == 2) {
      text = it.text;
    } else {
      // The first call asks for the number of bytes, the second fills them. An empty or
      // unconvertible text gives 0 and leaves text empty.
      int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(it.text.data()), static_cast<int>(it.text.size()),
                                  nullptr, 0, nullptr, nullptr);
      text.resize(static_cast<size_t>(std::max(n, 0)));
      if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(it.text.data()), static_cast<int>(it.text.size()),
                            reinterpret_cast<LPSTR>(text.data()), n, nullptr, nullptr);
    }
    // With a buffer, cch goes in as its size including the terminator and comes out as the
    // characters copied: "Open" with cch 3 gives "Op" and cch 2. Without one, cch receives the
    // full length, so a caller can ask first and allocate length + 1.
    if (info->dwTypeData && info->cch > 0) {
      const size_t n = std::min<size_t>(text.size(), info->cch - 1);
      std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), info->dwTypeData);
      info->dwTypeData[n] = 0;
      info->cch = static_cast<UINT>(n);
    } else {
      info->cch = static_cast<UINT>(text.size());
    }
  }
  return TRUE;
}
}  // namespace

extern "C" {

BOOL WINAPI GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info) {
  return GetItemInfo<MENUITEMINFOW, char16_t>(menu, item, byPosition, info);
}

BOOL WINAPI GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOA info) {
  return GetItemInfo<MENUITEMINFOA, char>(menu, item, byPosition, info);
}

BOOL WINAPI SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info) {
  if (!info || info->cbSize != sizeof(MENUITEMINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* owner = nullptr;
  size_t index = 0;
  if (!LocateCheckedLocked(menu, item, byPosition != FALSE, owner, index)) return FALSE;
  // Checked before the first write, so a refused call changes nothing. A null hSubMenu is allowed
  // and detaches the sub-menu without destroying it.
  if ((info->fMask & MIIM_SUBMENU) && info->hSubMenu && (!FindLocked(info->hSubMenu) || info->hSubMenu == menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  Item& it = owner->items[index];
  // The type is updated before the text is looked at, because the MIIM_TYPE test below depends on
  // the new type. A null dwTypeData keeps the old text.
  if (info->fMask & (MIIM_FTYPE | MIIM_TYPE)) it.type = info->fType & (MFT_SEPARATOR | MFT_BITMAP);
  if (info->fMask & MIIM_STATE) it.state = info->fState;
  if (info->fMask & MIIM_ID) it.id = info->wID;
  if (info->fMask & MIIM_SUBMENU) it.sub = info->hSubMenu;
  if (info->fMask & MIIM_CHECKMARKS) {
    it.checked = info->hbmpChecked;
    it.unchecked = info->hbmpUnchecked;
  }
  if (info->fMask & MIIM_DATA) it.data = info->dwItemData;
  if (info->fMask & MIIM_BITMAP) it.bitmap = info->hbmpItem;
  if (((info->fMask & MIIM_STRING) || ((info->fMask & MIIM_TYPE) && !(it.type & (MFT_SEPARATOR | MFT_BITMAP)))) &&
      info->dwTypeData)
    it.text.assign(info->dwTypeData, TextLength(info->dwTypeData));
  return TRUE;
}

int WINAPI GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* body = FindLocked(menu);
  if (!body) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return -1;
  }
  return static_cast<int>(body->items.size());
}

UINT WINAPI GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* body = FindLocked(menu);
  // Unknown menu, bad position and, below, an item with a sub-menu give the same kNoItem, without
  // setting the last error.
  if (!body || position < 0 || static_cast<size_t>(position) >= body->items.size()) return kNoItem;
  const Item& it = body->items[static_cast<size_t>(position)];
  return it.sub ? kNoItem : it.id;
}

HMENU WINAPI GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* body = FindLocked(menu);
  if (!body || position < 0 || static_cast<size_t>(position) >= body->items.size()) return nullptr;
  return body->items[static_cast<size_t>(position)].sub;
}

// Returns the state before the change, or kNoItem if the item is not found. MF_UNCHECKED is 0, so
// leaving out MF_CHECKED clears the mark.
DWORD WINAPI CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* owner = nullptr;
  size_t index = 0;
  if (!LocateLocked(menu, item, (flags & MF_BYPOSITION) != 0, owner, index)) return kNoItem;
  Item& it = owner->items[index];
  const DWORD previous = (it.state & MFS_CHECKED) ? MF_CHECKED : MF_UNCHECKED;
  it.state = (flags & MF_CHECKED) ? (it.state | MFS_CHECKED) : (it.state & ~MFS_CHECKED);
  return previous;
}

BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* owner = nullptr;
  size_t index = 0;
  if (!LocateLocked(menu, item, (flags & MF_BYPOSITION) != 0, owner, index)) return static_cast<BOOL>(kNoItem);
  Item& it = owner->items[index];
  const BOOL previous = static_cast<BOOL>(it.state & MFS_GRAYED);
  // The gray bits are cleared first and then taken from flags. MF_ENABLED is 0, so passing neither
  // bit enables the item.
  it.state = (it.state & ~MFS_GRAYED) | (flags & (MF_GRAYED | MF_DISABLED));
  return previous;
}

UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* owner = nullptr;
  size_t index = 0;
  if (!LocateLocked(menu, item, (flags & MF_BYPOSITION) != 0, owner, index)) return kNoItem;
  const Item& it = owner->items[index];
  UINT state = StateFlags(it);
  if (it.sub) {
    MenuBody* sub = FindLocked(it.sub);
    // For a pop-up the second byte holds the number of items: three items give 0x310, which is 3
    // << 8 with MF_POPUP. The count stops at 255 to stay in its byte, and is 0 if the sub-menu has
    // since been destroyed.
    state |= MF_POPUP | (static_cast<UINT>(std::min<size_t>(sub ? sub->items.size() : 0, 0xFF)) << 8);
  }
  return state;
}

BOOL WINAPI SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* body = FindLocked(menu);
  if (!body) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // One past the last index stands for no target. Passing kNoItem as the item skips the search,
  // and the loop at the end then clears the flag everywhere.
  size_t target = body->items.size();
  if (item != kNoItem) {
    for (size_t i = 0; i < body->items.size(); ++i)
      if (byPosition ? i == item : (body->items[i].id == item && body->items[i].type != MFT_SEPARATOR)) {
        target = i;
        break;
      }
    if (target == body->items.size()) {
      SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
      return FALSE;
    }
  }
  // Setting and clearing in one pass leaves at most one default item in the menu.
  for (size_t i = 0; i < body->items.size(); ++i)
    body->items[i].state = i == target ? (body->items[i].state | MFS_DEFAULT) : (body->items[i].state & ~MFS_DEFAULT);
  return TRUE;
}

// Finds the first item marked as default and, with GMDI_GOINTOPOPUPS, follows it down through
// sub-menus. The loop is limited to 32 levels, so a ring of menus ends with kNoItem.
UINT WINAPI GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags) {
  std::lock_guard<std::mutex> hold(T().lock);
  HMENU current = menu;
  for (int depth = 0; depth < 32; ++depth) {
    MenuBody* body = FindLocked(current);
    if (!body) return kNoItem;
    size_t i = 0;
    for (; i < body->items.size(); ++i)
      if (body->items[i].state & MFS_DEFAULT) break;
    if (i == body->items.size()) return kNoItem;
    const Item& it = body->items[i];
    if ((it.state & MFS_GRAYED) && !(flags & GMDI_USEDISABLED)) return kNoItem;
    if (it.sub && (flags & GMDI_GOINTOPOPUPS)) {
      MenuBody* sub = FindLocked(it.sub);
      bool inner = false;
      if (sub)
        for (const Item& s : sub->items)
          if (s.state & MFS_DEFAULT) inner = true;
      // The search goes down only if the sub-menu has a default of its own. Otherwise the item
      // that opens it is the answer.
      if (inner) {
        current = it.sub;
        continue;
      }
    }
    // A position counts within the menu the search ended in, which may be a sub-menu of the one
    // passed.
    return byPosition ? static_cast<UINT>(i) : it.id;
  }
  return kNoItem;
}

BOOL WINAPI SetMenuItemBitmaps(HMENU menu, UINT item, UINT flags, HBITMAP unchecked, HBITMAP checked) {
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* owner = nullptr;
  size_t index = 0;
  if (!LocateLocked(menu, item, (flags & MF_BYPOSITION) != 0, owner, index)) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  owner->items[index].unchecked = unchecked;
  owner->items[index].checked = checked;
  return TRUE;
}

BOOL WINAPI RemoveMenu(HMENU menu, UINT item, UINT flags) { return Removal(menu, item, flags, false) ? TRUE : FALSE; }
BOOL WINAPI DeleteMenu(HMENU menu, UINT item, UINT flags) { return Removal(menu, item, flags, true) ? TRUE : FALSE; }

BOOL WINAPI GetMenuInfo(HMENU menu, LPMENUINFO info) {
  if (!info || info->cbSize != sizeof(MENUINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* body = FindLocked(menu);
  if (!body) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // fMask is the caller's choice of members, and those not named are left untouched in the
  // caller's structure.
  if (info->fMask & MIM_BACKGROUND) info->hbrBack = body->info.hbrBack;
  if (info->fMask & MIM_STYLE) info->dwStyle = body->info.dwStyle;
  if (info->fMask & MIM_MAXHEIGHT) info->cyMax = body->info.cyMax;
  if (info->fMask & MIM_HELPID) info->dwContextHelpID = body->info.dwContextHelpID;
  if (info->fMask & MIM_MENUDATA) info->dwMenuData = body->info.dwMenuData;
  return TRUE;
}

BOOL WINAPI SetMenuInfo(HMENU menu, LPCMENUINFO info) {
  if (!info || info->cbSize != sizeof(MENUINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(T().lock);
  MenuBody* body = FindLocked(menu);
  if (!body) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // Members not named in fMask keep their earlier values, so settings can be made one at a time.
  if (info->fMask & MIM_BACKGROUND) body->info.hbrBack = info->hbrBack;
  if (info->fMask & MIM_STYLE) body->info.dwStyle = info->dwStyle;
  if (info->fMask & MIM_MAXHEIGHT) body->info.cyMax = info->cyMax;
  if (info->fMask & MIM_HELPID) body->info.dwContextHelpID = info->dwContextHelpID;
  if (info->fMask & MIM_MENUDATA) body->info.dwMenuData = info->dwMenuData;
  return TRUE;
}

// Shows the menu and runs its own message loop until something is chosen, it is cancelled, or the
// owner or the pop-up is gone. The menu lock is held only to count the items, since the messages
// sent below may lead back into menu calls.
BOOL WINAPI TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params) {
  size_t count;
  {
    std::lock_guard<std::mutex> hold(T().lock);
    MenuBody* body = FindLocked(menu);
    if (!body) {
      SetLastError(ERROR_INVALID_MENU_HANDLE);
      return FALSE;
    }
    count = body->items.size();
  }
  // The loop reads the queue of the calling thread, so the owner must belong to that thread.
  if (!IsWindow(owner) || GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  EnsureBuiltInClasses();
  const int width = kMenuWidth;
  // An empty menu still gets the height of one row. Three items make 60 pixels, so
  // TPM_VCENTERALIGN moves y up by 30, and TPM_CENTERALIGN moves x left by 80, half the width.
  const int height = static_cast<int>(std::max<size_t>(count, 1)) * kItemHeight;
  if (flags & TPM_CENTERALIGN) x -= width / 2;
  else if (flags & TPM_RIGHTALIGN) x -= width;
  if (flags & TPM_VCENTERALIGN) y -= height / 2;
  else if (flags & TPM_BOTTOMALIGN) y -= height;
  // If the rows of the pop-up overlap those of the excluded rectangle, it is moved to start just
  // below it. Only the vertical extent is compared.
  if (params && params->cbSize == sizeof(TPMPARAMS) && y < params->rcExclude.bottom && y + height > params->rcExclude.top)
    y = params->rcExclude.bottom;
  if (!(flags & TPM_NONOTIFY)) {
    SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  }
  Tracking tracking{menu};
  HWND popup = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, u"#32768", u"", WS_POPUP | WS_BORDER, x, y, width,
                               height, owner, nullptr, nullptr, nullptr);
  if (!popup) return FALSE;
  // From here on the window procedure answers for this menu. The pointer is to a local, so it must
  // be cleared before this function returns.
  SetWindowLongPtrW(popup, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&tracking));
  ShowWindow(popup, SW_SHOWNOACTIVATE);
  bool quit = false;
  int quitCode = 0;
  while (!tracking.done && IsWindow(owner) && IsWindow(popup)) {
    MSG msg;
    // The owner is told of idleness only when the queue is empty, just before GetMessageW would
    // wait. Its handler may choose an item by sending to the pop-up, so done is tested again at
    // once.
    if (!(flags & TPM_NONOTIFY) && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      SendMessageW(owner, WM_ENTERIDLE, MSGF_MENU, reinterpret_cast<LPARAM>(popup));
      if (tracking.done) break;
    }
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) break;
    // WM_QUIT was meant for the program's own loop, but this one has taken it. The code is kept
    // and posted again after the clean-up, so the outer loop still ends with it.
    if (got == 0) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The pop-up may already be gone, for instance together with its owner. Clearing the pointer
  // first sends the messages of the destruction to the default procedure.
  if (IsWindow(popup)) {
    SetWindowLongPtrW(popup, GWLP_USERDATA, 0);
    DestroyWindow(popup);
  }
  if (quit) PostQuitMessage(quitCode);
  const UINT chosen = tracking.chosen;
  // With TPM_RETURNCMD the result is the identifier itself, 0 for none, and no WM_COMMAND is
  // posted.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen == 0) return FALSE;
  // Posted rather than sent, so the owner handles the command after this function has returned.
  PostMessageW(owner, WM_COMMAND, chosen, 0);
  return TRUE;
}

BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* reserved2) {
  (void)reserved;
  (void)reserved2;
  // The reserved arguments are ignored, and without TPMPARAMS no rectangle is excluded.
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

}  // extern "C"
