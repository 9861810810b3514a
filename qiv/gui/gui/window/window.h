// The base of every window of the windowing library: a thin object over its implementation, which
// holds the window handle and subclasses the window with one of the library's window procedures, so
// that each message reaches the object's event operations.
//
// Windows keep no pixels between paints, so Scroll moves none: the scrolled area is painted again
// at the new offsets, and no child window moves with it. The image box and the web control only
// stand in: they show nothing, load nothing and run no script.
#pragma once

#include "plat/types.h"
#include "plat/winuser.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/geometry.h"
#include "qiv/gui/gui/drawer/outputbase.h"
#include "qiv/gui/gui/window/event.h"

namespace QivGuiGui {

class Brush;
class Pen;
class Font;
class Pointer;
class Icon;

// The mouse button that chooses in a tracked pop-up menu (AlignType, of the drawing interface, says
// where it lies against its position).
enum ButtonType { ButtonLeft = 0, ButtonRight = 1 };

// How a window came to the library: created by it, adopted, a dialog, or the window of a control.
enum class ProcKind : int { Created = 0, Adopted = 1, Dialog = 2, Control = 3 };

// The state of one window.
class QIVGUI_API WindowImp {
 public:
  HWND handle = nullptr;
  HDC context = nullptr;
  bool ownsWindow = true;
  Brush* background = nullptr;
  Brush* brush = nullptr;
  Pen* pen = nullptr;
  Font* font = nullptr;
  POINT lastPoint{};
  Window* owner = nullptr;
  Window* parent = nullptr;
  Control* control = nullptr;
  WNDPROC previous = nullptr;
  unsigned showState = 0;
  bool counted = false;
  bool repaintMode = true;
  Pointer* pointer = nullptr;
  // The window's own scroll bars, as controls (they come with the window family).
  ControlImp* vertScroll = nullptr;
  ControlImp* horizScroll = nullptr;
  Icon* icon = nullptr;
  Menu* menu = nullptr;
  SIZE minimum{};
  SIZE maximum{};
  int dialogResult = 0;
  ProcKind kind = ProcKind::Created;
};

// A window draws with the operations of every drawer, on the first fields of its state; it supplies
// the word-wrapped text and the stretched icon itself, and its font operation applies the font to the
// window.
class QIVGUI_API Window : public OutputBase {
 public:
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The stored drawing context (none: every drawing operation takes the window's for the call).
  HDC SetDC(HDC dc);
  HDC GetDC() const { return imp_->context; }
  using OutputBase::Draw;
  void Draw(const QivGuiBase::AnsiStr& text, int spacing, QivGuiBase::Rect& area, AlignType align,
            bool inverse) override;
  void Draw(const QivGuiBase::AnsiStr& text, const QivGuiBase::Rect& area, AlignType align, bool inverse) override;
  void Draw(const Icon& icon, const QivGuiBase::Rect& area, bool invert) override;
  Font* SetFont(Font* font) override;

  HWND GetHandle(unsigned = 0) const { return imp_->handle; }
  WindowImp* GetImp() const { return imp_; }
  Window* GetParent() const { return imp_->parent; }
  Control* GetControl() const { return imp_->control; }
  bool IsEnabled() const;
  void Enable(bool on);
  // An identifier no child of the window uses; 0 when every candidate is taken.
  ID GetFreeChildID() const;
  bool CreateTimer(const ID& id, unsigned milliseconds);
  bool DestroyTimer(const ID& id);
  bool SetMouseTrap(bool on);
  bool IsMouseTrap() const;
  // Sends the text command to the window itself; true when a handler took it.
  bool CommandText(const QivGuiBase::AnsiStr& text);
  void SetRePaintMode(bool on);
  bool IsRePaintMode() const { return imp_->repaintMode; }
  // Scrolls the contents of the area by the delta (the contents move against it); with clip nothing
  // outside the area changes.
  void Scroll(const POINT& delta, const RECT& area, bool clip);
  // The window's background brush (a copy) when one is set; otherwise, lent, the parent's answer to
  // WM_CTLCOLORDLG, else the class background brush.
  Brush SearchBackground() const;
  // The window's font (a copy) when one is set; otherwise, lent, the first answer to WM_GETFONT of the
  // window or one of its parents; an empty font without one.
  Font SearchFont() const;
  int GetDialogResult() const { return imp_->dialogResult; }
  void SetMinimumSize(SIZE size) { imp_->minimum = size; }
  void SetMaximumSize(SIZE size) { imp_->maximum = size; }

  // Shows the window modeless and activates it; hides it. For a modal window hiding only ends its
  // modal loop, whose end hides it.
  void Show();
  void Hide();
  // For the window of a control the control's visibility, otherwise WS_VISIBLE.
  bool IsVisible() const;

  // The window's pointer (not owned), shown at once when the cursor is over the window.
  Pointer* SetPointer(Pointer* pointer);
  Pointer* GetPointer() const { return imp_->pointer; }

  // Menu operations on the window's menu (the one set with SetMenu); nothing without one.
  void InitMenu();
  void ExitMenu();
  void SelectMenu(const ID& id);
  void CommandMenu(const ID& id);
  void CommandSysMenuClose();
  void CommandSysMenuMaximize();
  void CommandSysMenuMinimize();
  void CommandSysMenuRestore();
  // Logs the user off.
  void CommandSysMenuShutdown();
  // Shows the menu as a pop-up at the position (client coordinates) and hands the chosen command to
  // MenuCommand; true when that took it.
  bool Track(const Menu& menu, QivGuiBase::Point position, AlignType align, ButtonType button);
  bool Track(const Menu& menu, QivGuiBase::Point position, AlignType align, ButtonType button,
             const QivGuiBase::Rect& exclude);

  virtual bool IsKindOf(unsigned kind) const { return kind == 10; }
  virtual unsigned GetKind() const { return 10; }
  virtual bool EnableMenuCommand() { return true; }
  virtual bool EnableSysMenuCommand() { return true; }

  // The dispatch of one message to the window's object; the library's window procedures call it.
  static LRESULT Dispatch(HWND window, UINT message, WPARAM p1, LPARAM p2, int kind);

 protected:
  // The show requests of the window family: how (0 normal, 1 maximised, 2 minimised), modal or not,
  // with activation or not. The modal form returns the dialog result once the window is hidden.
  void ShowAs(int how, bool modal, bool activate);
  int ShowModal(int how);
  void HideWindow();

  // A child window of the class "window".
  explicit Window(Window* parent);
  // The common creation: a window of the class (the class "window" when none is named) with the
  // style, subclassed with the procedure of the kind.
  Window(Window* parent, DWORD style, const char16_t* className, ProcKind kind);
  // Adopts an existing window (adopted windows, dialogs, control windows): subclasses and enters it.
  Window(HWND existing, Window* parent, ProcKind kind, bool ownsWindow);
  ~Window() override;

  DrawFields GetFields() const override;
  void StoreBackground(Brush* brush) override;
  void StoreBrush(Brush* brush) override;
  void StorePen(Pen* pen) override;
  void StoreFont(Font* font) override;

  virtual void MouseButtonDn(MouseEvt& e) { e.DoDefault(); }
  virtual void MouseButtonUp(MouseEvt& e) { e.DoDefault(); }
  virtual void MouseButtonDblClk(MouseEvt& e) { e.DoDefault(); }
  virtual void MouseMove(MouseEvt& e) { e.DoDefault(); }
  virtual void MouseDrag(MouseEvt& e) { e.DoDefault(); }
  virtual void WheelRotate(WheelEvt& e) { e.DoDefault(); }
  virtual void KeyDown(KeyEvt& e) { e.DoDefault(); }
  virtual void KeyUp(KeyEvt& e) { e.DoDefault(); }
  virtual void Timer(TimerEvt& e) { e.DoDefault(); }
  virtual void Activate(Event& e) { e.DoDefault(); }
  virtual void DeActivate(Event& e) { e.DoDefault(); }
  virtual void Focus(FocusEvt& e) { e.DoDefault(); }
  virtual void DeFocus(DeFocusEvt& e) { e.DoDefault(); }
  virtual void ReSize(Event& e) { e.DoDefault(); }
  virtual void Move(Event& e) { e.DoDefault(); }
  virtual void Close(Event& e) { e.DoDefault(); }
  virtual void Expose(ExposeEvt& e) { e.DoDefault(); }
  virtual void MenuInit(Event& e) { e.DoDefault(); }
  virtual void MenuExit(Event& e) { e.DoDefault(); }
  virtual void MenuSelect(MenuEvt& e) { e.DoDefault(); }
  virtual void MenuCommand(MenuEvt& e) { e.DoDefault(); }
  virtual void SysMenuCommand(SysMenuEvt& e) { e.DoDefault(); }
  virtual void TimeChange(Event& e) { e.DoDefault(); }
  virtual void DisplayChange(Event& e) { e.DoDefault(); }
  virtual void ColorChange(Event& e) { e.DoDefault(); }
  virtual void SettingChange(Event& e) { e.DoDefault(); }
  virtual void UserCommand(UserEvt& e) { e.DoDefault(); }
  virtual void TextCommand(TextEvt& e) { e.DoDefault(); }
  virtual long long GenericEvent(Event& e) {
    e.DoDefault();
    return 0;
  }
  virtual void VertScroll(ScrollEvt&) {}
  virtual void HorizScroll(ScrollEvt&) {}
  virtual void ButtonClk(ControlEvt&) {}
  virtual void EditEnter(ControlEvt&) {}
  virtual void EditLeave(ControlEvt&) {}
  virtual void EditChange(ControlEvt&) {}
  virtual void EditUpdate(ControlEvt&) {}
  virtual void ListBoxEnter(ControlEvt&) {}
  virtual void ListBoxLeave(ControlEvt&) {}
  virtual void ListBoxSel(ControlEvt&) {}
  virtual void ListBoxClk(ControlEvt&) {}
  virtual void ComboBoxSelEndOk(ControlEvt&) {}
  virtual void ComboBoxSelEndCancel(ControlEvt&) {}
  virtual void ComboBoxDropDown(ControlEvt&) {}
  virtual void ComboBoxCloseUp(ControlEvt&) {}
  virtual long long GenericNotify(ControlEvt&) { return 0; }

 private:
  friend class Dispatcher;
  void Create(Window* parent, DWORD style, const char16_t* className, ProcKind kind);
  void Attach(HWND handle, ProcKind kind);

  WindowImp* imp_;
};

// The library's window procedure of a kind.
QIVGUI_API WNDPROC WindowProcedure(ProcKind kind);
// The default procedure of the record: the previous procedure of the window, adjusted.
QIVGUI_API LRESULT CallDefaultProcedure(EventRecord& record);

}  // namespace QivGuiGui
