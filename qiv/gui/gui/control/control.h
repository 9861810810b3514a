// Controls: each object wraps one child window of a parent Window (or one of a window's own scroll
// bars). A control is made as a new child window, attached to an item of a dialog the parent already
// made, or wrapped around an existing window; its notifications reach the parent's event operations
// through the parent's dispatch. Texts cross as UTF-8 and are UTF-16 at the window.
#pragma once

#include "plat/types.h"
#include "plat/winuser.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/geometry.h"
#include "qiv/gui/gui/window/event.h"
#include "qiv/gui/gui/window/window.h"

namespace QivGuiGui {

class ControlImp;
class Font;
class Brush;
class ResID;
class SingleLineEdit;

struct Range {
  int minimum = 0;
  int maximum = 0;
};

struct Selection {
  int start = 0;
  int end = 0;
};

enum TripleState { Checked = 0, Unchecked = 1, Indeterminate = 2 };

class QIVGUI_API Control : public QivGuiBase::ParticleAllocator {
 public:
  // Wraps an existing window (type code 1); owns decides whether destruction destroys it.
  Control(Window* parent, HWND window, bool owns);
  // Only the state, no window.
  Control(Window* parent, const ResID& id);
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  // Virtual, unlike a plain wrapper: controls are often kept and deleted through this base.
  virtual ~Control();

  // True for the control's own kind and that of each of its bases.
  virtual bool IsKindOf(unsigned kind) const;
  virtual unsigned GetKind() const { return 10; }

  HWND GetHandle(unsigned = 0) const;
  ID GetID() const;
  Window* GetParent() const;
  ControlImp* GetImp() const { return imp_; }

  void Enable(bool on);
  bool IsEnabled() const;
  void Show();
  void Hide();
  bool IsVisible() const;
  Font* GetFont() const;
  // Keeps the font (not owned) and gives it to the window with redraw; returns the previous one.
  Font* SetFont(Font* font);
  void SetBackgroundBrush(Brush* brush);
  Brush* GetBackgroundBrush() const;

  QivGuiBase::Point GetPosition() const;
  QivGuiBase::Dimension GetSize() const;
  // For a child window in the parent's client coordinates; empty on failure.
  QivGuiBase::Rect GetWindowRect() const;
  QivGuiBase::Rect GetCanvasRect() const;
  void SetPosition(const QivGuiBase::Point& position);
  void SetSize(const QivGuiBase::Dimension& size);
  void SetWindowRect(const QivGuiBase::Rect& rect);
  // Keeps the position and sizes the window so that its client area is as wide and high as rect.
  void SetCanvasRect(const QivGuiBase::Rect& rect);

  bool HasFocus() const;
  void SetFocus();
  bool HasTabStop() const;
  void SetTabStop(bool on);
  bool IsTop() const;
  void ToTop();
  void Invalidate();
  void Invalidate(const QivGuiBase::Rect& rect);
  void Validate();
  void Validate(const QivGuiBase::Rect& rect);
  void Update();
  void Update(const QivGuiBase::Rect& rect);
  void RePaint();
  void RePaint(const QivGuiBase::Rect& rect);
  void SetRePaintMode(bool on);
  // Only list boxes redraw by choice; every other control reports false.
  bool IsRePaintMode() const;

 protected:
  // Attaches to the dialog item id of the parent; the control does not own it.
  Control(Window* parent, const ID& id, unsigned typeCode);
  // A new child window of the type code's class and style.
  Control(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
          unsigned typeCode, AlignType align, bool border, DWORD exStyle);
  // A window's own scroll bar (type code 4 or 5).
  Control(WindowImp* window, unsigned typeCode);

  // Sends the parent WM_COMMAND with the code for this control, as the system would.
  void NotifyParent(UINT code) const;

 private:
  ControlImp* imp_;
};

// --- Scroll bars ---

class QIVGUI_API BaseScrollBar : public Control {
 public:
  void SetRange(const Range& range, bool redraw = true);
  Range GetRange() const;
  void SetSliderWidth(unsigned width, bool redraw = true);
  unsigned GetSliderWidth() const;
  void SetThumbPos(int position, bool redraw = true);
  int GetThumbPos() const;
  void SetBlock(unsigned block);
  unsigned GetBlock() const;
  void SetUnit(unsigned unit);
  unsigned GetUnit() const;
  // Sends the owner of the bar SB_THUMBPOSITION; its handler reads the whole position (beyond the
  // message's 16 bits) from the scroll request.
  void Scroll(int position);
  void Scroll();

 protected:
  using Control::Control;
};

class QIVGUI_API VertScrollBar : public BaseScrollBar {
 public:
  VertScrollBar(Window* parent, const ID& id);
  VertScrollBar(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
                DWORD exStyle = 0);
  unsigned GetKind() const override { return 30; }
};

class QIVGUI_API HorizScrollBar : public BaseScrollBar {
 public:
  HorizScrollBar(Window* parent, const ID& id);
  HorizScrollBar(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
                 DWORD exStyle = 0);
  unsigned GetKind() const override { return 40; }
};

class QIVGUI_API BaseWndScrollBar : public BaseScrollBar {
 protected:
  using BaseScrollBar::BaseScrollBar;
};

// A window's own scroll bars; the window makes them (ScrollBarWindow::EnableVertScroll).
class QIVGUI_API WndVertScrollBar : public BaseWndScrollBar {
 public:
  // For the window family only.
  explicit WndVertScrollBar(WindowImp* window);
  unsigned GetKind() const override { return 60; }
};

class QIVGUI_API WndHorizScrollBar : public BaseWndScrollBar {
 public:
  explicit WndHorizScrollBar(WindowImp* window);
  unsigned GetKind() const override { return 70; }
};

// --- Progress bars, animations and the placeholders ---

class QIVGUI_API ProgressBar : public Control {
 public:
  ProgressBar(Window* parent, const ID& id);
  ProgressBar(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
              DWORD exStyle = 0);
  unsigned GetKind() const override { return 300; }
  // The message carries both ends in 16 bits each.
  void SetRange(const Range& range);
  Range GetRange() const;
  void SetPos(unsigned position);
  unsigned GetPos() const;
  void SetInc(unsigned step);
  unsigned GetInc() const { return 0; }
  void Step();
  void Step(unsigned delta);
  void SetText(const QivGuiBase::AnsiStr&) {}
  QivGuiBase::AnsiStr GetText() const { return QivGuiBase::AnsiStr(); }
};

class QIVGUI_API AnimationBox : public Control {
 public:
  AnimationBox(Window* parent, const ID& id);
  AnimationBox(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
               DWORD exStyle = 0);
  unsigned GetKind() const override { return 310; }
  bool Open(const QivGuiBase::AnsiStr& file);
  bool Play(int repeat);
  bool Stop();
  bool Close();
};

// Web content is not shown: loading does nothing and scripts give nothing.
class QIVGUI_API WebControl : public Control {
 public:
  WebControl(Window* parent, const ID& id);
  unsigned GetKind() const override { return 320; }
  void Load(const QivGuiBase::AnsiStr&) {}
  void SetUserAgent(const QivGuiBase::AnsiStr&) {}
  QivGuiBase::AnsiStr EvaluateScript(const QivGuiBase::AnsiStr&) { return QivGuiBase::AnsiStr(); }
};

// Images are not shown: setting one does nothing.
class QIVGUI_API ImageBox : public Control {
 public:
  ImageBox(Window* parent, const ID& id);
  unsigned GetKind() const override { return 330; }
  void SetImage(HBITMAP) {}
  HBITMAP GetImage() const { return nullptr; }
};

// --- Texts and buttons ---

class QIVGUI_API BaseText : public Control {
 public:
  // Set by the program: the change is not reported as the user's.
  void SetText(const QivGuiBase::AnsiStr& text);
  void Clear();
  QivGuiBase::AnsiStr GetText() const;
  // In UTF-16 units.
  unsigned GetTextLen() const;

 protected:
  using Control::Control;
};

class QIVGUI_API BaseButton : public BaseText {
 public:
  // Sends the parent BN_CLICKED for the button, as a user's click would.
  void Click();

 protected:
  using BaseText::BaseText;
  // The alignment of boxes: 2 when the text stands left of the box, else 0.
  AlignType GetBoxAlign() const;
  void SetBoxAlign(AlignType align);
};

class QIVGUI_API PushButton : public BaseButton {
 public:
  PushButton(Window* parent, const ID& id);
  PushButton(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
             DWORD exStyle = 0);
  unsigned GetKind() const override { return 130; }

 protected:
  using BaseButton::BaseButton;
};

class QIVGUI_API DefPushButton : public PushButton {
 public:
  DefPushButton(Window* parent, const ID& id);
  DefPushButton(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
                DWORD exStyle = 0);
  unsigned GetKind() const override { return 140; }
};

class QIVGUI_API LinkButton : public BaseButton {
 public:
  LinkButton(Window* parent, const ID& id);
  LinkButton(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
             DWORD exStyle = 0);
  unsigned GetKind() const override { return 131; }
};

class QIVGUI_API CheckBox : public BaseButton {
 public:
  CheckBox(Window* parent, const ID& id);
  CheckBox(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
           DWORD exStyle = 0);
  CheckBox(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
           AlignType align, DWORD exStyle = 0);
  unsigned GetKind() const override { return 110; }
  void Check(bool on);
  bool IsChecked() const;
  AlignType GetAlign() const { return GetBoxAlign(); }
  void SetAlign(AlignType align) { SetBoxAlign(align); }
};

class QIVGUI_API RadioButton : public BaseButton {
 public:
  RadioButton(Window* parent, const ID& id);
  RadioButton(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
              DWORD exStyle = 0);
  RadioButton(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
              AlignType align, DWORD exStyle = 0);
  unsigned GetKind() const override { return 100; }
  bool GetState() const;
  // Checking first unchecks the other automatic radio buttons of the group.
  void SetState(bool on);
  AlignType GetAlign() const { return GetBoxAlign(); }
  void SetAlign(AlignType align) { SetBoxAlign(align); }
};

class QIVGUI_API TripleBox : public BaseButton {
 public:
  TripleBox(Window* parent, const ID& id);
  TripleBox(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
            DWORD exStyle = 0);
  TripleBox(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
            AlignType align, DWORD exStyle = 0);
  unsigned GetKind() const override { return 120; }
  TripleState GetState() const;
  // A value outside the three states sets the indeterminate one.
  void SetState(TripleState state);
  AlignType GetAlign() const { return GetBoxAlign(); }
  void SetAlign(AlignType align) { SetBoxAlign(align); }
};

class QIVGUI_API GroupBox : public BaseText {
 public:
  GroupBox(Window* parent, const ID& id);
  GroupBox(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
           DWORD exStyle = 0);
  GroupBox(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
           AlignType align, DWORD exStyle = 0);
  unsigned GetKind() const override { return 150; }
  AlignType GetAlign() const;
  void SetAlign(AlignType align);
};

class QIVGUI_API FixedText : public BaseText {
 public:
  FixedText(Window* parent, const ID& id);
  FixedText(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
            bool border = false, DWORD exStyle = 0);
  FixedText(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
            AlignType align, bool border = false, DWORD exStyle = 0);
  unsigned GetKind() const override { return 200; }
  // Whether an ampersand marks the mnemonic (SS_NOPREFIX not set).
  bool HasPrefixMode() const;
  void SetPrefixMode(bool on);
  AlignType GetAlign() const;
  void SetAlign(AlignType align);
};

// --- Edits ---

class QIVGUI_API BaseEdit : public BaseText {
 public:
  Selection GetSelection() const;
  // The selected text; empty when nothing is selected.
  Selection GetSelection(QivGuiBase::AnsiStr& text) const;
  void SetSelection(const Selection& selection);
  void SetSelection();
  void ClearSelection();
  void CopySelection();
  void CutSelection();
  void DeleteSelection();
  void ReplaceSelection(const QivGuiBase::AnsiStr& text);
  // Pastes the clipboard over the selection.
  void ReplaceSelection();
  bool IsModified() const;
  void SetModified(bool on);
  bool IsReadOnly() const;
  void SetReadOnly(bool on);
  unsigned GetTextLimit() const;
  void SetTextLimit(unsigned limit);
  // The cue banner of single-line edits; other edits have none.
  QivGuiBase::AnsiStr GetPromptText() const;
  bool SetPromptText(const QivGuiBase::AnsiStr& text, bool hideWhileFocused);
  // Send the parent EN_CHANGE or EN_UPDATE, as if the user had changed the text.
  void Change();
  void Update();
  using Control::Update;

 protected:
  using BaseText::BaseText;
  bool IsRich() const;
};

class QIVGUI_API SingleLineEdit : public BaseEdit {
 public:
  SingleLineEdit(Window* parent, const ID& id);
  SingleLineEdit(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
                 bool border = false, DWORD exStyle = 0);
  SingleLineEdit(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
                 AlignType align, bool border = false, DWORD exStyle = 0);
  unsigned GetKind() const override { return 170; }
  AlignType GetAlign() const;
  void SetAlign(AlignType align);

 protected:
  using BaseEdit::BaseEdit;
};

class QIVGUI_API PassWordEdit : public SingleLineEdit {
 public:
  PassWordEdit(Window* parent, const ID& id);
  PassWordEdit(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
               bool border = false, DWORD exStyle = 0);
  unsigned GetKind() const override { return 190; }
  char GetPassWordCharacter() const;
  void SetPassWordCharacter(char c);
};

class QIVGUI_API MultiLineEdit : public BaseEdit {
 public:
  MultiLineEdit(Window* parent, const ID& id);
  MultiLineEdit(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
                bool border = false, DWORD exStyle = 0);
  unsigned GetKind() const override { return 180; }
  // Line -1 is the caret's line; AddLine with -1 appends.
  int AddLine(const QivGuiBase::AnsiStr& text, int line);
  bool DeleteLine(int line);
  int ReplaceLine(const QivGuiBase::AnsiStr& text, int line);
  QivGuiBase::AnsiStr GetLine(int line) const;
  unsigned GetLineLen(int line) const;
  unsigned GetLineCount() const;
  int GetFirstVisibleLine() const;
  int FindLine(const QivGuiBase::AnsiStr&, bool) const { return -1; }
  // y the caret's line, x its distance from the line's start.
  QivGuiBase::Point GetCursorPos() const;
  // Reads x as a line count and y as an offset after those lines (the other way round from
  // GetCursorPos), as callers of the control have always passed it.
  void SetCursorPos(const QivGuiBase::Point& position);
  void SetCursorPos();
  bool CanUndo() const;
  void Undo();
  void LineUp();
  void LineDown();
  void PageUp();
  void PageDown();
  void ScrollHoriz(int characters);
  void ScrollVert(int lines);
  void EnableHorizScroll(bool on);
  void EnableVertScroll(bool on);
  bool IsHorizScrollEnabled() const;
  bool IsVertScrollEnabled() const;

 protected:
  MultiLineEdit(Window* parent, const ID& id, unsigned typeCode);
  MultiLineEdit(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
                unsigned typeCode, bool border, DWORD exStyle);

 private:
  int LineStart(int line) const;
};

class QIVGUI_API RichEdit : public MultiLineEdit {
 public:
  RichEdit(Window* parent, const ID& id);
  RichEdit(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
           bool border = false, DWORD exStyle = 0);
  unsigned GetKind() const override { return 185; }
};

// --- List and combo boxes ---

class QIVGUI_API BaseComboBox : public Control {
 public:
  // Index -1 is the current item; AddString with -1 appends. Each returns the failure value for a
  // control of another type.
  int AddString(const QivGuiBase::AnsiStr& text, int index = -1);
  bool DeleteString(int index);
  void Clear();
  int FindString(const QivGuiBase::AnsiStr& text, bool exact) const;
  int SelectString(const QivGuiBase::AnsiStr& text, int after = -1) const;
  int GetCurrentIndex() const;
  void SetCurrentIndex(int index);
  QivGuiBase::AnsiStr GetString(int index) const;
  unsigned GetStringLen(int index) const;
  unsigned GetStringCount() const;
  int ReplaceString(const QivGuiBase::AnsiStr& text, int index);
  // Send the parent the selection change (and for combo boxes the end of selection with OK), or the
  // double click, as the system would.
  void Select();
  void Click();

 protected:
  using Control::Control;
  bool IsCombo() const;
  bool IsList() const;
  bool IsMulti() const;
};

class QIVGUI_API ComboBox : public BaseComboBox {
 public:
  ComboBox(Window* parent, const ID& id);
  ComboBox(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
           bool border = false, DWORD exStyle = 0);
  unsigned GetKind() const override { return 220; }
};

class QIVGUI_API EditComboBox : public BaseComboBox {
 public:
  EditComboBox(Window* parent, const ID& id);
  EditComboBox(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
               bool border = false, DWORD exStyle = 0);
  unsigned GetKind() const override { return 225; }
  QivGuiBase::AnsiStr GetText() const;
  unsigned GetTextLen() const;
  void SetText(const QivGuiBase::AnsiStr& text);
  void Change();
  void Update();
  using Control::Update;
  // The edit part, once the combo box's window has a window object of the library; null otherwise.
  SingleLineEdit* GetSingleLineEdit() const;
};

class QIVGUI_API BaseListBox : public BaseComboBox {
 public:
  int GetTop() const;
  void SetTop(int index);

 protected:
  using BaseComboBox::BaseComboBox;
};

class QIVGUI_API ListBox : public BaseListBox {
 public:
  ListBox(Window* parent, const ID& id);
  ListBox(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
          bool border = false, DWORD exStyle = 0);
  unsigned GetKind() const override { return 240; }
};

class QIVGUI_API MultiSelListBox : public BaseListBox {
 public:
  MultiSelListBox(Window* parent, const ID& id);
  MultiSelListBox(Window* parent, const ID& id, const QivGuiBase::Point& position, const QivGuiBase::Dimension& size,
                  bool border = false, DWORD exStyle = 0);
  unsigned GetKind() const override { return 250; }
  bool GetSel(int index) const;
  unsigned GetSelCount() const;
  void SetSel(int index, bool on);
  void ClearSel();
};

}  // namespace QivGuiGui
