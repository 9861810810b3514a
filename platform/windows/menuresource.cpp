// Menus read from a module's menu resource. The template comes from a module file, so every item is
// checked against the resource's size before it is read.
#include <cstring>
#include <string>

#include "plat/error.h"
#include "plat/menu.h"
#include "plat/resource.h"

namespace QivPlat {
namespace {

// Turns a binary menu template into live menus. Both exported loaders go through LoadMenuResource,
// which finds the resource, checks its header and passes a Reader to ReadItems. ReadItems calls
// itself for each pop-up and shares the one read position, so a pop-up's children are consumed
// before its next sibling.
constexpr unsigned kMenuEnd = 0x80;
// Bounds the recursion that template data can cause: the top level is 1, level 16 is still read
// and level 17 is refused.
constexpr int kDepthLimit = 16;

struct Reader {
  const unsigned char* data;
  size_t size;
  size_t at;

  bool Word(unsigned& out) {
    // at never passes size, so the subtraction cannot wrap. Two bytes 34 12 (hex) give 0x1234,
    // whatever their alignment.
    if (size - at < 2) return false;
    out = static_cast<unsigned>(data[at]) | static_cast<unsigned>(data[at + 1]) << 8;
    at += 2;
    return true;
  }
  bool Text(std::u16string& out) {
    out.clear();
    for (;;) {
      unsigned unit;
      if (!Word(unit)) return false;
      if (unit == 0) return true;
      out.push_back(static_cast<char16_t>(unit));
    }
  }
};

// The items of one level, appended to menu; false when the template is damaged.
bool ReadItems(Reader& reader, HMENU menu, int depth) {
  if (depth > kDepthLimit) return false;
  for (;;) {
    unsigned flags, id = 0;
    if (!reader.Word(flags)) return false;
    const bool popup = (flags & MF_POPUP) != 0;
    // A pop-up entry has no identifier word; its text follows the flags directly.
    if (!popup && !reader.Word(id)) return false;
    std::u16string text;
    if (!reader.Text(text)) return false;
    const UINT itemFlags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE);
    if (popup) {
      HMENU sub = CreatePopupMenu();
      if (sub == nullptr) return false;
      // The pop-up is attached only once it is complete, so until then this call owns it and must
      // destroy it on failure.
      if (!ReadItems(reader, sub, depth + 1) ||
          !AppendMenuW(menu, itemFlags | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub), text.c_str())) {
        DestroyMenu(sub);
        return false;
      }
    } else if (flags == 0 && id == 0 && text.empty()) {
      if (!AppendMenuW(menu, MF_SEPARATOR, 0, nullptr)) return false;
    } else if (!AppendMenuW(menu, itemFlags | MF_STRING, id, text.c_str())) {
      return false;
    }
    // Tested after the children are read, because the mark on a pop-up ends the level the pop-up
    // stands in.
    if (flags & kMenuEnd) return true;
  }
}

HMENU LoadMenuResource(HINSTANCE module, ULONG_PTR name) {
  HRSRC resource = FindResourceA(module, reinterpret_cast<LPCSTR>(name), RT_MENU);
  if (resource == nullptr) return nullptr;
  Reader reader{static_cast<const unsigned char*>(LockResource(LoadResource(module, resource))),
                SizeofResource(module, resource), 0};
  unsigned version, offset;
  if (reader.data == nullptr || !reader.Word(version) || !reader.Word(offset) || version != 0 ||
      offset > reader.size - reader.at) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // The offset counts from the end of the two header words: 0 puts the first item at byte 4.
  reader.at += offset;
  HMENU menu = CreateMenu();
  if (menu == nullptr) return nullptr;
  if (!ReadItems(reader, menu, 1)) {
    DestroyMenu(menu);
    // Set after DestroyMenu, so that the cleanup cannot replace the error code.
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return menu;
}

}  // namespace
}  // namespace QivPlat

extern "C" {

HMENU WINAPI LoadMenuA(HINSTANCE module, LPCSTR name) {
  return QivPlat::LoadMenuResource(module, reinterpret_cast<ULONG_PTR>(name));
}

HMENU WINAPI LoadMenuW(HINSTANCE module, LPCWSTR name) {
  return QivPlat::LoadMenuResource(module, reinterpret_cast<ULONG_PTR>(name));
}

}  // extern "C"
