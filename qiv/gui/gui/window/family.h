// The window family: child windows with or without border and scroll bars, pop-up and application
// windows with caption, frame, icon and menu, dialog windows, document and HTML windows, windows that
// adopt an existing window, and the notification item. All share the base's implementation object;
// they differ in the style they create their window with, their kind and what they make public.
#pragma once

#include "plat/winuser.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/geometry.h"
#include "qiv/gui/gui/window/window.h"

namespace QivGuiGui {

class Icon;
class Menu;
class ResID;
class UserEvtName;
class WndVertScrollBar;
class WndHorizScrollBar;

// 0 no border, 1 single-line border, 2 caption with dialog frame, 3 caption with sizing frame.
enum BorderType { BorderNone = 0, BorderSingle = 1, BorderDialog = 2, BorderSizing = 3 };

class QIVGUI_API BorderWindow : public Window {
 public:
  explicit BorderWindow(Window* parent);
  ~BorderWindow();
  // On sets WS_BORDER; off clears WS_BORDER, WS_DLGFRAME and WS_THICKFRAME.
  void EnableBorder(bool on);
  bool IsBorderEnabled() const;
  bool IsKindOf(unsigned kind) const override { return kind == 20 || Window::IsKindOf(kind); }
  unsigned GetKind() const override { return 20; }

 protected:
  BorderWindow(Window* parent, DWORD style, const char16_t* className, ProcKind kind);
  BorderWindow(HWND existing, Window* parent, ProcKind kind, bool owns);
};

class QIVGUI_API ScrollBarWindow : public BorderWindow {
 public:
  explicit ScrollBarWindow(Window* parent);
  ~ScrollBarWindow();
  // Sets or clears WS_VSCROLL (WS_HSCROLL). On: the window's scroll-bar object, made on first use
  // (none until the scroll-bar controls come); off: the object is destroyed and none returned.
  WndVertScrollBar* EnableVertScroll(bool on);
  WndHorizScrollBar* EnableHorizScroll(bool on);
  WndVertScrollBar* GetVertScroll() const;
  WndHorizScrollBar* GetHorizScroll() const;
  bool IsVertScrollEnabled() const;
  bool IsHorizScrollEnabled() const;
  bool IsKindOf(unsigned kind) const override { return kind == 40 || BorderWindow::IsKindOf(kind); }
  unsigned GetKind() const override { return 40; }

 protected:
  ScrollBarWindow(Window* parent, DWORD style, const char16_t* className, ProcKind kind);
  ScrollBarWindow(HWND existing, Window* parent, ProcKind kind, bool owns);

  // The frame, state, size, caption, icon and menu operations that pop-up and application windows
  // make public.
  void EnableBorder(BorderType type);
  BorderType GetBorderType() const;
  void EnableMaxBox(bool on);
  void EnableMinBox(bool on);
  void EnableSysMenu(bool on);
  bool IsMaxBoxEnabled() const;
  bool IsMinBoxEnabled() const;
  bool IsSysMenuEnabled() const;
  bool IsIconic() const;
  bool IsZoomed() const;
  bool IsNormal() const;
  // The restored rectangle; for a child window in the parent's client coordinates. Empty on failure.
  QivGuiBase::Rect GetNormalRect() const;
  void SetNormalRect(const QivGuiBase::Rect& rect);
  void SetMinSize(const QivGuiBase::Dimension& size);
  QivGuiBase::Dimension GetMinSize() const;
  void SetMaxSize(const QivGuiBase::Dimension& size);
  QivGuiBase::Dimension GetMaxSize() const;
  void SetCaption(const QivGuiBase::AnsiStr& caption);
  QivGuiBase::AnsiStr GetCaption() const;
  unsigned GetCaptionLen() const;
  // Keeps the icon (not owned) and gives its handles to the window; returns the previous one.
  Icon* SetIcon(Icon* icon);
  Icon* GetIcon() const;
  // Keeps the menu (not owned) as the window's menu bar; returns the previous one.
  Menu* SetMenu(Menu* menu);
  Menu* GetMenu() const;
};

class QIVGUI_API PopupWindow : public ScrollBarWindow {
 public:
  PopupWindow();
  explicit PopupWindow(Window* parent);
  ~PopupWindow();
  using Window::Show;
  void Show(bool activate, bool modeless);
  void Hide();
  void Iconize(bool activate, bool modeless);
  void Zoom(bool activate, bool modeless);
  using ScrollBarWindow::EnableBorder;
  using ScrollBarWindow::GetBorderType;
  using ScrollBarWindow::EnableMaxBox;
  using ScrollBarWindow::EnableMinBox;
  using ScrollBarWindow::EnableSysMenu;
  using ScrollBarWindow::IsMaxBoxEnabled;
  using ScrollBarWindow::IsMinBoxEnabled;
  using ScrollBarWindow::IsSysMenuEnabled;
  using ScrollBarWindow::IsIconic;
  using ScrollBarWindow::IsZoomed;
  using ScrollBarWindow::IsNormal;
  using ScrollBarWindow::GetNormalRect;
  using ScrollBarWindow::SetNormalRect;
  using ScrollBarWindow::SetMinSize;
  using ScrollBarWindow::GetMinSize;
  using ScrollBarWindow::SetMaxSize;
  using ScrollBarWindow::GetMaxSize;
  using ScrollBarWindow::SetCaption;
  using ScrollBarWindow::GetCaption;
  using ScrollBarWindow::GetCaptionLen;
  using ScrollBarWindow::SetIcon;
  using ScrollBarWindow::GetIcon;
  using ScrollBarWindow::SetMenu;
  using ScrollBarWindow::GetMenu;
  bool IsKindOf(unsigned kind) const override { return kind == 30 || ScrollBarWindow::IsKindOf(kind); }
  unsigned GetKind() const override { return 30; }
};

class QIVGUI_API AppWindow : public ScrollBarWindow {
 public:
  AppWindow();
  explicit AppWindow(Window* parent);
  ~AppWindow();
  using Window::Show;
  // Modeless: shows and activates. Modal: returns when the window is hidden.
  void Show(bool modeless);
  void Hide();
  void Iconize();
  void Iconize(bool modeless);
  void Zoom();
  void Zoom(bool modeless);
  // The window property of a user-event name, so that the name's events reach the window.
  bool Register(const UserEvtName& name);
  bool Deregister(const UserEvtName& name);
  using ScrollBarWindow::EnableBorder;
  using ScrollBarWindow::GetBorderType;
  using ScrollBarWindow::EnableMaxBox;
  using ScrollBarWindow::EnableMinBox;
  using ScrollBarWindow::EnableSysMenu;
  using ScrollBarWindow::IsMaxBoxEnabled;
  using ScrollBarWindow::IsMinBoxEnabled;
  using ScrollBarWindow::IsSysMenuEnabled;
  using ScrollBarWindow::IsIconic;
  using ScrollBarWindow::IsZoomed;
  using ScrollBarWindow::IsNormal;
  using ScrollBarWindow::GetNormalRect;
  using ScrollBarWindow::SetNormalRect;
  using ScrollBarWindow::SetMinSize;
  using ScrollBarWindow::GetMinSize;
  using ScrollBarWindow::SetMaxSize;
  using ScrollBarWindow::GetMaxSize;
  using ScrollBarWindow::SetCaption;
  using ScrollBarWindow::GetCaption;
  using ScrollBarWindow::GetCaptionLen;
  using ScrollBarWindow::SetIcon;
  using ScrollBarWindow::GetIcon;
  using ScrollBarWindow::SetMenu;
  using ScrollBarWindow::GetMenu;
  bool IsKindOf(unsigned kind) const override { return kind == 50 || ScrollBarWindow::IsKindOf(kind); }
  unsigned GetKind() const override { return 50; }

 protected:
  // A window of the class and style with the procedure of the kind, for the derived windows.
  AppWindow(Window* parent, DWORD style, const char16_t* className, ProcKind kind);
  // Adopts a window made elsewhere (a dialog of a template).
  AppWindow(HWND existing, Window* parent, ProcKind kind, bool owns);
};

class QIVGUI_API DialogWindow : public AppWindow {
 public:
  // An empty dialog of the class "#32770".
  explicit DialogWindow(Window* parent);
  // A modeless dialog of the dialog resource, made from its copy with the registry's scale and font;
  // no window when the resource or the dialog fails.
  DialogWindow(Window* parent, const ResID& id);
  ~DialogWindow();
  // Shows modally and returns the dialog result.
  int Show();
  // Stores the result, hides (ending the modal loop) and returns the result.
  int Hide(int result);
  int GetResult() const { return GetDialogResult(); }
  bool IsKindOf(unsigned kind) const override { return kind == 60 || AppWindow::IsKindOf(kind); }
  unsigned GetKind() const override { return 60; }
};

class QIVGUI_API DocWindow : public AppWindow {
 public:
  DocWindow();
  explicit DocWindow(Window* parent);
  ~DocWindow();
  bool IsKindOf(unsigned kind) const override { return kind == 110 || AppWindow::IsKindOf(kind); }
  unsigned GetKind() const override { return 110; }
};

// A document window that shows no HTML: loading does nothing and scripts give nothing.
class QIVGUI_API HtmlWindow : public DocWindow {
 public:
  HtmlWindow();
  explicit HtmlWindow(Window* parent);
  ~HtmlWindow();
  void Load(const QivGuiBase::AnsiStr& address);
  QivGuiBase::AnsiStr EvaluateScript(const QivGuiBase::AnsiStr& script);
  bool IsKindOf(unsigned kind) const override { return kind == 120 || DocWindow::IsKindOf(kind); }
  unsigned GetKind() const override { return 120; }
};

// A notification item without window: the balloon and tool-tip operations do nothing, the icon and
// menu are only kept.
class QIVGUI_API StatusItem : public Window {
 public:
  StatusItem();
  explicit StatusItem(Window* parent);
  ~StatusItem();
  void ShowBalloon(const Window& balloon, unsigned milliseconds);
  void HideBalloon();
  void ShowToolTip(const QivGuiBase::AnsiStr& text, unsigned milliseconds);
  void HideToolTip();
  void SetSelectedIcon(Icon* icon);
  bool BalloonVisible() const { return false; }
  Icon* SetIcon(Icon* icon);
  Icon* GetIcon() const;
  Menu* SetMenu(Menu* menu);
  Menu* GetMenu() const;
  bool IsKindOf(unsigned kind) const override { return kind == 100 || Window::IsKindOf(kind); }
  unsigned GetKind() const override { return 100; }
};

// Adopts an existing window; without owns the window survives the object.
class QIVGUI_API CloneWindow : public Window {
 public:
  CloneWindow(HWND window, bool owns);
  ~CloneWindow();
  bool IsKindOf(unsigned kind) const override { return kind == 90 || Window::IsKindOf(kind); }
  unsigned GetKind() const override { return 90; }
};

}  // namespace QivGuiGui
