/*
 * Changes a window's font and clears pointers to drawing objects out of the windows and controls
 * that still hold them. The functions share two tables, one of windows and one of controls, whose
 * untyped entries are cast back to WindowImp or ControlImp. SetWindowFont is the central step:
 * DetachFont and ApplyFontsAgain go through it for windows, so a font change also corrects the
 * item height of owner-drawn boxes. The Detach functions compare addresses without looking inside
 * the object, and they ignore null, which would otherwise match each window that has nothing set.
 */
#include "qiv/gui/gui/window/drawobjects_internal.h"

#include "plat/icon.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/gui/gui/graphics/drawtools.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/control_internal.h"
#include "qiv/gui/gui/window/window.h"
#include "qiv/gui/gui/window/wintable.h"

namespace QivGuiGui {

namespace {

constexpr UINT kComboSetItemHeight = 0x0153;
constexpr UINT kListSetItemHeight = 0x01A0;
constexpr DWORD kOwnerDrawFixed = 0x10;

// Folds only A to Z, which is enough for the two ASCII class names compared here. The loop stops
// at the shorter text, so the last comparison is what tells "list" from "listbox".
bool SameText(const char16_t* a, const char16_t* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return *a == *b;
}

// Owner-drawn fixed list and combo boxes take the font's text height as their item height.
void FitItemHeight(HWND window, const Font* font) {
  char16_t name[32] = {};
  if (GetClassNameW(window, name, 32) <= 0) return;
  const bool combo = SameText(name, u"combobox");
  if (!combo && !SameText(name, u"listbox")) return;
  // The low style bits mean different things in different window classes, so this bit may be
  // tested only after the class name has matched.
  if ((static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & kOwnerDrawFixed) == 0) return;
  HDC context = GetDC(window);
  if (context == nullptr) return;
  // Without a font nothing is selected, and the font already in the context is measured.
  HGDIOBJ old = font != nullptr && font->GetHandle() != nullptr ? SelectObject(context, font->GetHandle()) : nullptr;
  TEXTMETRICW metrics{};
  const bool measured = GetTextMetricsW(context, &metrics) != FALSE;
  // The font must leave the context before the release, because GDI does not delete a font that is
  // still selected.
  if (old != nullptr) SelectObject(context, old);
  ReleaseDC(window, context);
  if (measured)
    SendMessageW(window, combo ? kComboSetItemHeight : kListSetItemHeight, 0, static_cast<LPARAM>(metrics.tmHeight));
}

}  // namespace

Font* SetWindowFont(WindowImp* window, Font* font, bool redraw) {
  if (window == nullptr) return nullptr;
  Font* previous = window->font;
  // With a drawing context set the window gets no message; the new font is merely recorded below.
  if (window->context == nullptr && window->handle != nullptr) {
    HFONT handle = font != nullptr ? font->GetHandle() : nullptr;
    SendMessageW(window->handle, WM_SETFONT, reinterpret_cast<WPARAM>(handle), redraw ? 1 : 0);
    FitItemHeight(window->handle, font);
  }
  window->font = font;
  return previous;
}

void DetachBrush(const Brush* brush) {
  if (brush == nullptr) return;
  WindowTable().Walk([brush](HWND, void* value) {
    auto* w = static_cast<WindowImp*>(value);
    if (w->background == brush) w->background = nullptr;
    if (w->brush == brush) w->brush = nullptr;
    return true;
  });
}

void DetachPen(const Pen* pen) {
  if (pen == nullptr) return;
  WindowTable().Walk([pen](HWND, void* value) {
    auto* w = static_cast<WindowImp*>(value);
    if (w->pen == pen) w->pen = nullptr;
    return true;
  });
}

void DetachFont(const Font* font) {
  if (font == nullptr) return;
  WindowTable().Walk([font](HWND, void* value) {
    auto* w = static_cast<WindowImp*>(value);
    if (w->font == font) SetWindowFont(w, nullptr, false);
    return true;
  });
  ControlTable().Walk([font](HWND, void* value) {
    auto* c = static_cast<ControlImp*>(value);
    if (c->GetFont() == font) c->SetFont(nullptr);
    return true;
  });
}

void DetachIcon(const Icon* icon) {
  if (icon == nullptr) return;
  WindowTable().Walk([icon](HWND handle, void* value) {
    auto* w = static_cast<WindowImp*>(value);
    if (w->icon == icon) {
      w->icon = nullptr;
      // The window keeps using the icon handles it was given until told otherwise, so clearing the
      // field alone would not be enough.
      SendMessageW(handle, WM_SETICON, ICON_SMALL, 0);
      SendMessageW(handle, WM_SETICON, ICON_BIG, 0);
    }
    return true;
  });
}

void DetachPointer(const Pointer* pointer) {
  if (pointer == nullptr) return;
  WindowTable().Walk([pointer](HWND, void* value) {
    auto* w = static_cast<WindowImp*>(value);
    if (w->pointer == pointer) w->pointer = nullptr;
    return true;
  });
  // The application's pointer is held outside the window table, so the walk cannot reach it.
  if (GuiApp::GetPointer() == pointer) GuiApp::SetPointer(nullptr);
}

void ApplyFontsAgain() {
  const DWORD self = GetCurrentThreadId();
  WindowTable().Walk([self](HWND handle, void* value) {
    auto* w = static_cast<WindowImp*>(value);
    // Setting the same font sends its current handle and measures the item height again. Windows
    // of other threads are left out, since SendMessage would wait for those threads to answer.
    if (w->font != nullptr && GetWindowThreadProcessId(handle, nullptr) == self) SetWindowFont(w, w->font, false);
    return true;
  });
  ControlTable().Walk([self](HWND handle, void* value) {
    auto* c = static_cast<ControlImp*>(value);
    if (Font* font = c->GetFont(); font != nullptr && GetWindowThreadProcessId(handle, nullptr) == self) c->SetFont(font);
    return true;
  });
}

}  // namespace QivGuiGui
