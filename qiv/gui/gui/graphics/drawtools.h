// The drawing tools: brushes, pens and fonts. Handles to shared, reference-counted bodies that own
// their platform handles. Brushes and pens made from a standard colour, and fonts that stand for one
// of the system's interface fonts, follow the system: their bodies get new handles in place when the
// system colours or interface fonts change, so every copy and every window using one sees the change.
//
// Windows keep plain pointers to these objects; destroying an object first detaches it from every
// window that uses it (by address: a copy sharing the body stays where it is).
//
// Brush and pen handle values from 1 to 29 stand for the system colour of the value minus 1; they
// are never described or deleted.
#pragma once

#include "plat/gdi.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/geometry.h"
#include "qiv/gui/gui/desktop/screen.h"

namespace QivGuiGui {

class Bitmap;
struct BrushImp;
struct PenImp;
struct FontImp;

enum StdBrush {
  StdBrushWhite = 0,
  StdBrushLightGray = 1,
  StdBrushGray = 2,
  StdBrushDarkGray = 3,
  StdBrushBlack = 4,
  StdBrushHollow = 5,
};

// 0 solid; 1 and any value not named here horizontal hatching.
enum StdHatchStyle {
  StdHatchSolid = 0,
  StdHatchHorizontal = 1,
  StdHatchVertical = 2,
  StdHatchForwardDiagonal = 3,
  StdHatchBackwardDiagonal = 4,
  StdHatchCross = 5,
  StdHatchDiagonalCross = 6,
};

enum StdLineStyle {
  StdLineSolid = 0,
  StdLineDash = 1,
  StdLineDot = 2,
  StdLineDashDot = 3,
  StdLineDashDotDot = 4,
  StdLineInvisible = 5,
};

// Pens of width 0 (one pixel); values not named here give the stock white pen.
enum StdPen {
  StdPenWhite = 0,
  StdPenLightGray = 1,
  StdPenGray = 2,
  StdPenDarkGray = 3,
  StdPenBlack = 4,
  StdPenInvisible = 5,
};

enum StdFamily { StdFamilyAny = 0, StdFamilyModern = 1, StdFamilyRoman = 2, StdFamilySwiss = 3, StdFamilySymbol = 4 };
enum StdWeight { StdWeightAny = 0, StdWeightLight = 1, StdWeightNormal = 2, StdWeightBold = 3 };
enum StdPitch { StdPitchDefault = 0, StdPitchVariable = 1, StdPitchFixed = 2 };

// Effect bits of fonts. For standard fonts the value 1 keeps what the standard font has.
constexpr unsigned int kFontItalic = 2;
constexpr unsigned int kFontUnderline = 4;
constexpr unsigned int kFontStrikeOut = 8;
constexpr unsigned int kFontKeepEffect = 1;

// The 27 standard fonts; 22 to 26 stand for the system's caption, menu, status, message and icon
// title fonts. Each may be redefined under the "Fonts" key of HKEY_COMPANY.
enum StdFont {
  StdFontDefault = 0,
  StdFontCourier10 = 1,
  StdFontCourier12 = 2,
  StdFontCourier15 = 3,
  StdFontTimes8 = 4,
  StdFontTimes10 = 5,
  StdFontTimes12 = 6,
  StdFontTimes14 = 7,
  StdFontTimes18 = 8,
  StdFontTimes24 = 9,
  StdFontHelvetica8 = 10,
  StdFontHelvetica10 = 11,
  StdFontHelvetica12 = 12,
  StdFontHelvetica14 = 13,
  StdFontHelvetica18 = 14,
  StdFontHelvetica24 = 15,
  StdFontSymbol8 = 16,
  StdFontSymbol10 = 17,
  StdFontSymbol12 = 18,
  StdFontSymbol14 = 19,
  StdFontSymbol18 = 20,
  StdFontSymbol24 = 21,
  StdFontCaption = 22,
  StdFontMenu = 23,
  StdFontStatus = 24,
  StdFontMessage = 25,
  StdFontIconTitle = 26,
};

class QIVGUI_API Brush {
 public:
  Brush();
  Brush(const QivGuiBase::Color& color, StdHatchStyle style);
  // The standard colour's current value; the brush follows changes of the system colours.
  Brush(StdColor color, StdHatchStyle style);
  // With copy a new brush of the handle's description, otherwise the handle taken over.
  Brush(HBRUSH handle, bool copy);
  // The handle as it is, not owned: it stays when the last holder goes (another's brush, lent).
  static Brush Lent(HBRUSH handle);
  // A pattern brush of the bitmap's image.
  explicit Brush(const Bitmap* bitmap);
  explicit Brush(StdBrush which);
  Brush(const Brush& other);
  Brush& operator=(const Brush& other);
  ~Brush();

  void Clear();
  explicit operator bool() const { return GetHandle() != nullptr; }
  HBRUSH GetHandle(unsigned int which = 0) const;

  QivGuiBase::Color GetColor() const;
  StdHatchStyle GetHatchStyle() const;
  bool IsSolidBrush() const;
  bool IsNullBrush() const;
  bool IsHatchedBrush() const;
  bool IsPatternBrush() const;

 private:
  void Release();
  BrushImp* imp_;
};

class QIVGUI_API Pen {
 public:
  Pen();
  Pen(const QivGuiBase::Color& color, StdLineStyle style, int width);
  // The standard colour's current value; the pen follows changes of the system colours.
  Pen(StdColor color, StdLineStyle style, int width);
  Pen(HPEN handle, bool copy);
  explicit Pen(StdPen which);
  Pen(const Pen& other);
  Pen& operator=(const Pen& other);
  ~Pen();

  void Clear();
  explicit operator bool() const { return GetHandle() != nullptr; }
  HPEN GetHandle(unsigned int which = 0) const;

  QivGuiBase::Color GetColor() const;
  StdLineStyle GetLineStyle() const;
  int GetWidth() const;

 private:
  void Release();
  PenImp* imp_;
};

class QIVGUI_API Font {
 public:
  Font();
  Font(HFONT handle, bool copy);
  // The handle as it is, not owned: it stays when the last holder goes (another's font, lent).
  static Font Lent(HFONT handle);
  // A font described directly; the size is in points (values of 0 or less are taken as they are:
  // a negative height is a character height in pixels).
  Font(const QivGuiBase::AnsiStr& face, StdFamily family, const QivGuiBase::Dimension& size, StdWeight weight,
       unsigned int effect, StdPitch pitch);
  // A standard font, possibly redefined in the registry; name is looked up as a further redefinition
  // under "Fonts" of HKEY_COMPANY and then of HKEY_APPLICATION.
  Font(const QivGuiBase::AnsiStr& name, StdFont font, StdWeight weight, unsigned int effect, StdPitch pitch);
  Font(const Font& other);
  Font& operator=(const Font& other);
  ~Font();

  void Clear();
  explicit operator bool() const { return GetHandle() != nullptr; }
  HFONT GetHandle(unsigned int which = 0) const;

  QivGuiBase::AnsiStr GetFaceName() const;
  StdFamily GetFamily() const;
  StdPitch GetPitch() const;
  StdWeight GetWeight() const;
  unsigned int GetEffect() const;
  QivGuiBase::Dimension GetSize() const;

 private:
  void Release();
  FontImp* imp_;
};

// The rebuilds of the system-following objects, called when a top-level window hears of a change:
// every brush and pen made from a standard colour gets that colour's current value; every font that
// stands for a system interface font reads it again.
QIVGUI_API void RebuildColorObjects();
QIVGUI_API void RebuildSystemFonts();

}  // namespace QivGuiGui
