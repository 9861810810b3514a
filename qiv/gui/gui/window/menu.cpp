// Menus: the shared body, its deep copy before a change, appending, clearing and tracking.

#include "qiv/gui/gui/window/menu.h"

#include <new>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/nls.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "plat/resource.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/gui/graphics/resource.h"
#include "qiv/gui/gui/window/menu_internal.h"
#include "qiv/gui/gui/window/window.h"
#include "qiv/gui/gui/window/wintable.h"

namespace QivGuiGui {

// A Menu points to a body holding one Windows menu and a count of the Menus sharing it, or to null
// when it has none. Operations that change items go through Own, which rebuilds a shared menu with
// CopyItems and then works on the private body; Clear swaps a shared body for a new empty one
// instead. Release empties and destroys the menu with the last reference. Windows refer to Menu
// objects through WindowTable, which the destructor walks to detach them and Refresh walks to
// redraw them.
struct MenuBody {
  // A plain long, so Menus sharing a body must not be copied or dropped on two threads at once.
  long references = 1;
  bool bar = true;
  // True when items come off with RemoveMenu, which leaves a sub-menu alive for the Menu that
  // holds it; false when DeleteMenu may destroy sub-menus along with their items.
  bool removable = true;
  bool owns = true;
  HMENU handle = nullptr;
  std::vector<HBITMAP> bitmaps;
};

namespace {

constexpr unsigned kMaxCopiedText = 261;
constexpr int kMaxDepth = 32;

std::u16string Wide(const QivGuiBase::AnsiStr& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()),
                        reinterpret_cast<LPWSTR>(out.data()), n);
  return out;
}

// The body's single reference belongs to the caller. On null the handle is untouched, so a caller
// that created the menu must destroy it.
MenuBody* NewBody(bool bar, bool removable, bool owns, HMENU handle) {
  void* memory = QivGuiBase::AllocParticle(sizeof(MenuBody));
  if (memory == nullptr) return nullptr;
  auto* body = new (memory) MenuBody();
  body->bar = bar;
  body->removable = removable;
  body->owns = owns;
  body->handle = handle;
  return body;
}

// Every item of from, inserted again into to; sub-menus copied the same way.
bool CopyItems(HMENU from, HMENU to, int depth) {
  // The top menu is depth 0, so depth 32 is still copied and a sub-menu at 33 makes the whole copy
  // fail.
  if (depth > kMaxDepth) return false;
  const int count = GetMenuItemCount(from);
  for (int i = 0; i < count; ++i) {
    char16_t text[kMaxCopiedText + 1] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_DATA | MIIM_STRING |
                 MIIM_BITMAP;
    info.dwTypeData = text;
    info.cch = kMaxCopiedText;
    if (!GetMenuItemInfoW(from, static_cast<UINT>(i), TRUE, &info)) return false;
    if (info.hSubMenu != nullptr) {
      HMENU sub = CreatePopupMenu();
      if (sub == nullptr || !CopyItems(info.hSubMenu, sub, depth + 1)) {
        if (sub != nullptr) DestroyMenu(sub);
        return false;
      }
      // With the source's handle left in place, both menus would share one sub-menu, and
      // destroying either would destroy it for the other.
      info.hSubMenu = sub;
    }
    info.dwTypeData = text;
    if (!InsertMenuItemW(to, static_cast<UINT>(i), TRUE, &info)) return false;
  }
  return true;
}

// Taking position 0 shifts the rest down, so each loop runs until the call fails on an empty menu.
// A menu that is neither removable nor owned keeps its items.
void EmptyBody(MenuBody* body) {
  if (body->handle == nullptr) return;
  if (body->removable) {
    while (RemoveMenu(body->handle, 0, MF_BYPOSITION)) {
    }
  } else if (body->owns) {
    while (DeleteMenu(body->handle, 0, MF_BYPOSITION)) {
    }
    body->removable = true;
  }
}

void Release(MenuBody* body) {
  if (body == nullptr || --body->references > 0) return;
  // Emptying comes first because DestroyMenu is recursive and would destroy attached sub-menus
  // that other Menu objects still hold.
  EmptyBody(body);
  if (body->owns && body->handle != nullptr) DestroyMenu(body->handle);
  // The item bitmaps are graphic objects; they come with the icons and are not made yet.
  body->~MenuBody();
  QivGuiBase::FreeParticle(sizeof(MenuBody), body);
}

UINT Lookup(HMENU menu, const ID& id) { return GetMenuState(menu, id, MF_BYCOMMAND); }

}  // namespace

Menu::Menu() : Menu(true) {}

Menu::Menu(bool bar) {
  HMENU handle = bar ? CreateMenu() : CreatePopupMenu();
  if (handle != nullptr) {
    body_ = NewBody(bar, true, true, handle);
    if (body_ == nullptr) DestroyMenu(handle);
  }
}

Menu::Menu(const ResID& resource) {
  HMENU handle = LoadMenuResource(resource);
  if (handle != nullptr) {
    body_ = NewBody(true, false, true, handle);
    if (body_ == nullptr) DestroyMenu(handle);
  }
}

Menu::Menu(HMENU menu, bool bar, bool owns) {
  if (menu != nullptr) body_ = NewBody(bar, false, owns, menu);
}

Menu::Menu(const Menu& other) : body_(other.body_) {
  if (body_ != nullptr) ++body_->references;
}

Menu& Menu::operator=(const Menu& other) {
  // Counting up before the release keeps self-assignment from dropping the last reference: 1 goes
  // to 2 and back to 1.
  if (other.body_ != nullptr) ++other.body_->references;
  Release(body_);
  body_ = other.body_;
  return *this;
}

Menu::~Menu() {
  Menu* self = this;
  WindowTable().Walk([self](HWND handle, void* value) {
    auto* imp = static_cast<WindowImp*>(value);
    // Compares the Menu object, not the handle, so a window showing another Menu with the same
    // body keeps its menu.
    if (imp->menu == self) {
      imp->menu = nullptr;
      ::SetMenu(handle, nullptr);
    }
    return true;
  });
  Release(body_);
}

bool Menu::Own() {
  if (body_ == nullptr || body_->handle == nullptr) return false;
  if (body_->references < 2) return true;
  HMENU copy = body_->bar ? CreateMenu() : CreatePopupMenu();
  if (copy == nullptr) return false;
  if (!CopyItems(body_->handle, copy, 0)) {
    DestroyMenu(copy);
    return false;
  }
  // The copy owns its menu: every item was made again, sub-menus too.
  MenuBody* own = NewBody(body_->bar, body_->removable, true, copy);
  if (own == nullptr) {
    DestroyMenu(copy);
    return false;
  }
  own->removable = true;
  // Reached once the copy is complete, so a failure above leaves this Menu on the shared body. The
  // count was at least 2, so it cannot reach zero here.
  --body_->references;
  body_ = own;
  return true;
}

bool Menu::Append(const MenuItem& item) {
  if (body_ == nullptr || body_->handle == nullptr) return false;
  // A menu that is not removable would destroy the sub-menu with its own items while item.subMenu
  // still held it.
  if (item.subMenu != nullptr && !body_->removable) return false;
  if (item.text.GetLen() == 0) return false;
  if (!Own()) return false;
  std::u16string text = Wide(item.text);
  // The position counts UTF-16 units after conversion, not UTF-8 bytes: 3 in "Grüße" inserts at
  // index 2 and gives "Gr&üße". A position further than one past the end is ignored.
  if (item.mnemonic > 0 && item.mnemonic - 1 <= text.size()) text.insert(item.mnemonic - 1, u"&");
  if (item.shortcut.GetLen() != 0) text += u"\t" + Wide(item.shortcut);
  const bool popup = item.subMenu != nullptr && item.subMenu->GetHandle() != nullptr;
  // With MF_POPUP the id argument carries the sub-menu's handle, so item.id is unused. A subMenu
  // without a handle is appended as a plain command item.
  if (!AppendMenuW(body_->handle, popup ? MF_POPUP : MF_STRING,
                   popup ? reinterpret_cast<UINT_PTR>(item.subMenu->GetHandle()) : item.id, text.c_str()))
    return false;
  if (item.icon != nullptr || item.checkedIcon != nullptr) {
    const UINT last = static_cast<UINT>(GetMenuItemCount(body_->handle) - 1);
    HBITMAP unchecked = ItemBitmap(item.icon, item.iconOverlay, body_->handle);
    HBITMAP checked = ItemBitmap(item.checkedIcon, item.checkedIconOverlay, body_->handle);
    if (unchecked != nullptr) body_->bitmaps.push_back(unchecked);
    if (checked != nullptr) body_->bitmaps.push_back(checked);
    SetMenuItemBitmaps(body_->handle, last, MF_BYPOSITION, unchecked, checked);
  }
  return true;
}

bool Menu::AppendSeparator() {
  return Own() && AppendMenuW(body_->handle, MF_SEPARATOR, 0, nullptr) != FALSE;
}

void Menu::Clear() {
  if (body_ == nullptr) return;
  if (body_->references > 1) {
    const bool bar = body_->bar;
    --body_->references;
    // If no new menu can be made, this Menu ends up empty rather than pointing to a body that no
    // longer counts it.
    body_ = nullptr;
    HMENU handle = bar ? CreateMenu() : CreatePopupMenu();
    if (handle != nullptr) {
      body_ = NewBody(bar, true, true, handle);
      if (body_ == nullptr) DestroyMenu(handle);
    }
    return;
  }
  EmptyBody(body_);
}

void Menu::Check(const ID& id, bool on) {
  // MF_BYCOMMAND also finds ids inside sub-menus, which is why a private copy needs its own
  // sub-menus.
  if (Own()) CheckMenuItem(body_->handle, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

bool Menu::IsChecked(const ID& id) const {
  if (GetHandle() == nullptr) return false;
  const UINT state = Lookup(body_->handle, id);
  // A missing id gives all bits set, which would pass the MF_CHECKED test, so it is ruled out
  // first.
  return state != 0xFFFFFFFFu && (state & MF_CHECKED) != 0;
}

void Menu::Enable(const ID& id, bool on) {
  if (Own()) EnableMenuItem(body_->handle, id, MF_BYCOMMAND | (on ? MF_ENABLED : (MF_DISABLED | MF_GRAYED)));
}

bool Menu::IsEnabled(const ID& id) const {
  if (GetHandle() == nullptr) return false;
  const UINT state = Lookup(body_->handle, id);
  return state != 0xFFFFFFFFu && (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

bool Menu::SetDefault(const ID& id) { return Own() && SetMenuDefaultItem(body_->handle, id, FALSE) != FALSE; }

ID Menu::GetDefault() const {
  if (GetHandle() == nullptr) return 0;
  const UINT id = GetMenuDefaultItem(body_->handle, FALSE, GMDI_GOINTOPOPUPS | GMDI_USEDISABLED);
  return id == 0xFFFFFFFFu ? 0 : id;
}

ID Menu::GetFreeItemID() const {
  if (GetHandle() == nullptr) return 0;
  // Each try takes the tick count modulo a range that grows by one: with n at 5001, tick 12345
  // gives 2343, so 7343. Candidates lie between 5000 and 29998. Nothing reserves the result until
  // an item uses it.
  for (unsigned n = 5001; n <= 24999; ++n) {
    const unsigned candidate = GetTickCount() % n + 5000;
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID;
    if (!GetMenuItemInfoA(body_->handle, candidate, FALSE, &info)) return candidate;
  }
  return 0;
}

bool Menu::IsBar() const { return body_ != nullptr && body_->bar; }

HMENU Menu::GetHandle(unsigned) const { return body_ != nullptr ? body_->handle : nullptr; }

void Menu::Refresh() const {
  const Menu* self = this;
  const DWORD thread = GetCurrentThreadId();
  WindowTable().Walk([self, thread](HWND handle, void* value) {
    auto* imp = static_cast<WindowImp*>(value);
    // Compares handles, unlike the destructor, so windows showing another Menu that shares this
    // body are redrawn as well.
    if (imp->menu != nullptr && imp->menu->GetHandle() == self->GetHandle() &&
        GetWindowThreadProcessId(handle, nullptr) == thread)
      DrawMenuBar(handle);
    return true;
  });
}

namespace {
int Tracked(BOOL chosen, HWND window) {
  // The menu closes properly only once its owner's queue has moved on.
  PostMessageA(window, WM_NULL, 0, 0);
  return static_cast<int>(chosen);
}
}  // namespace

int Menu::Exec(HWND window) const {
  POINT at{};
  if (!GetCursorPos(&at)) at = POINT{0, 0};
  return Exec(window, at.x, at.y);
}

int Menu::Exec(HWND window, int x, int y) const {
  if (GetHandle() == nullptr) return 0;
  // Without the foreground, a click outside the menu would not close it.
  SetForegroundWindow(window);
  return Tracked(TrackPopupMenu(body_->handle, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, 0, window, nullptr),
                 window);
}

int Menu::Exec(HWND window, const RECT& exclude) const {
  if (GetHandle() == nullptr) return 0;
  SetForegroundWindow(window);
  // The menu opens at the rectangle's lower left corner, and Windows moves it if it would overlap:
  // {10, 20, 110, 40} starts at 10, 40.
  TPMPARAMS params{sizeof(TPMPARAMS), exclude};
  return Tracked(TrackPopupMenuEx(body_->handle, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, exclude.left,
                                  exclude.bottom, window, &params),
                 window);
}

}  // namespace QivGuiGui

namespace QivGuiGui {

HMENU LoadMenuResource(const ResID& resource) {
  HINSTANCE module = resource.file.GetHandle();
  if (module == nullptr) return nullptr;
  return LoadMenuA(module, MAKEINTRESOURCE(resource.number));
}


}  // namespace QivGuiGui
