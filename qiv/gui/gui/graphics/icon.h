// Icons and mouse pointers: up to four handles of one picture (large and small, colour and
// monochrome; a pointer's are cursors of the system cursor size), in shared, reference-counted
// bodies that destroy the handles with the last holder when they own them. Windows show an Icon in
// their caption and a Pointer over their client area and keep plain pointers to them: destroying
// such an object first detaches it from every window (by address; a copy sharing the body stays).
#pragma once

#include "plat/icon.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/geometry.h"

namespace QivGuiGui {

class Bitmap;
class ResID;
class Window;
class Control;
struct IconImp;
struct PointerImp;

// 1 question, 2 warning, 3 information; 0 and every other value the error icon.
enum StdIcon { StdIconError = 0, StdIconQuestion = 1, StdIconWarning = 2, StdIconInformation = 3 };

// System cursors; 5 and 6 are the library's own column and row splitters; 0 and every value not
// named here the arrow.
enum StdPointer {
  StdPointerArrow = 0,
  StdPointerWait = 1,
  StdPointerAppStarting = 2,
  StdPointerCross = 3,
  StdPointerNo = 4,
  StdPointerColumnSplit = 5,
  StdPointerRowSplit = 6,
  StdPointerHelp = 7,
  StdPointerIBeam = 8,
  StdPointerUpArrow = 9,
  StdPointerHand = 10,
  StdPointerMove = 11,
  StdPointerSizeWE = 12,
  StdPointerSizeNS = 13,
  StdPointerSizeNWSE = 14,
  StdPointerSizeNESW = 15,
};

class QIVGUI_API Icon {
 public:
  Icon();
  // Each bitmap becomes an icon stored under its kind (a later one of the same kind replaces an
  // earlier one).
  explicit Icon(const QivGuiBase::PtrStore<Bitmap>& bitmaps);
  // The icon of that index in an executable, library or .ico file, large and small; noSmall and
  // noLarge leave either out. An index of 0xFFFFFFFF is index 0; another index that gives nothing
  // falls back to index 0.
  Icon(const QivGuiBase::AnsiStr& path, unsigned int index, bool noSmall, bool noLarge);
  // The icon resource at both sizes, in colour and monochrome.
  explicit Icon(const ResID& id);
  // With copy the icon is duplicated, otherwise taken over; owned in both cases.
  Icon(HICON handle, bool copy);
  explicit Icon(const Bitmap* bitmap);
  // The shared system icon, not owned.
  explicit Icon(StdIcon which);
  Icon(const Icon& other);
  Icon& operator=(const Icon& other);
  ~Icon();

  void Clear();
  explicit operator bool() const;
  // 1 large colour, 2 small colour, 3 large monochrome, 4 small monochrome; any other value the
  // first set of large colour, large monochrome, small colour, small monochrome.
  HICON GetHandle(unsigned int which = 0) const;
  QivGuiBase::Point GetHotSpot() const;

  static QivGuiBase::Dimension GetSize(bool large);
  static unsigned int GetCount(const QivGuiBase::AnsiStr& path);
  // "path,index": the icon of the file in the wanted size, else the file read as an image; "." gives
  // none, any other location that loads nothing the default document icon (or none when that fails).
  static Icon ParseLocation(const QivGuiBase::AnsiStr& location, bool large);
  static Icon GetDocumentDefault(bool large);
  static Icon GetFolderDefault(bool large);

 private:
  void Release();
  void Store(HICON handle);
  IconImp* imp_;
};

class QIVGUI_API Pointer {
 public:
  Pointer();
  explicit Pointer(const QivGuiBase::PtrStore<Bitmap>& bitmaps);
  explicit Pointer(const ResID& id);
  Pointer(HICON handle, bool copy);
  explicit Pointer(const Bitmap* bitmap);
  explicit Pointer(StdPointer which);
  Pointer(const Pointer& other);
  Pointer& operator=(const Pointer& other);
  ~Pointer();

  void Clear();
  explicit operator bool() const;
  // 1 to 4 the kinds colour, monochrome, colour and monochrome (second copies); any other value the
  // first set of them.
  HICON GetHandle(unsigned int which = 0) const;
  QivGuiBase::Point GetHotSpot() const;

  static QivGuiBase::Dimension GetSize();
  static QivGuiBase::Point GetPosition();
  // In the window's client coordinates; the screen's without a window.
  static QivGuiBase::Point GetPosition(const Window* window);
  // In the control's client coordinates; the screen's without a control.
  static QivGuiBase::Point GetPosition(const Control* control);
  static void SetPosition(const QivGuiBase::Point& at);
  static void SetPosition(const Window* window, const QivGuiBase::Point& at);
  static void SetPosition(const Control* control, const QivGuiBase::Point& at);
  static void Show();
  static void Hide();

 private:
  void Release();
  void Store(HICON handle);
  PointerImp* imp_;
};

}  // namespace QivGuiGui
