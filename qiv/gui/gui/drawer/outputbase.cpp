// The drawing operations over a window handle and a device context: the font choice, the erase fill,
// the two colour-state variants, text, measuring, pixels, figures with their degenerate cases,
// bitmaps with mask painting and the disabled form, icons, image lists and metafiles.
#include "qiv/gui/gui/drawer/outputbase.h"

#include <string>
#include <vector>

#include "plat/commctrl.h"
#include "plat/draw.h"
#include "plat/gdi.h"
#include "plat/icon.h"
#include "plat/screen.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/gui/desktop/screen.h"
#include "qiv/gui/gui/graphics/bitmap.h"
#include "qiv/gui/gui/graphics/drawtools.h"
#include "qiv/gui/gui/graphics/icon.h"
#include "qiv/gui/gui/graphics/imagelist.h"
#include "qiv/gui/gui/graphics/maskpaint_internal.h"
#include "qiv/gui/gui/graphics/metafile.h"
#include "qiv/gui/gui/graphics/palette.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Color;
using QivGuiBase::Dimension;
using QivGuiBase::Point;
using QivGuiBase::Rect;
using QivGuiBase::WideStr;

namespace QivGuiGui {

namespace {

// Sent to a parent to ask for the colours of a child. The answer is a brush, and the parent may
// also set colours on the context that comes with the message.
constexpr UINT kCtlColorDlg = 0x0136;
constexpr UINT kGetFont = 0x0031;
// Shared by measuring and drawing, so that a measured height matches what is drawn. An ampersand
// counts as an ordinary character.
constexpr UINT kWordFormat = DT_WORDBREAK | DT_NOPREFIX | DT_WORD_ELLIPSIS;

COLORREF Ref(const Color& c) { return RGB(c.red, c.green, c.blue); }

// Windows lets a window class give a system colour index plus one in place of a brush. Such small
// values are no GDI objects, so they must be caught before a handle is selected or described.
bool IsSystemColorHandle(const void* handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  return value >= 1 && value <= 29;
}
COLORREF SystemColorOf(const void* handle) {
  // Takes the added one off again: 6 stands for index 5, COLOR_WINDOW. The mask keeps the three
  // colour bytes.
  return GetSysColor(static_cast<int>(reinterpret_cast<uintptr_t>(handle) - 1)) & 0xFFFFFF;
}

// The context of one operation: the stored one, or the window's (the screen's) for the call.
class Context {
 public:
  // A stored context is used as it is and stays with its owner. One taken here is marked, and the
  // destructor gives back just that; without a window, GetDC(nullptr) yields the context of the
  // screen. The result can still be null, so callers check dc() first.
  explicit Context(const DrawFields& f) : window_(f.window), dc_(f.dc) {
    if (dc_ == nullptr) {
      dc_ = ::GetDC(window_);
      taken_ = dc_ != nullptr;
    }
  }
  ~Context() {
    if (taken_) ReleaseDC(window_, dc_);
  }
  // A copy would release the same context twice.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  HDC dc() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
  bool taken_ = false;
};

// A font, pen or brush selected for the operation and selected back at its end.
class Selection {
 public:
  // With a null object or context, or when selecting fails, nothing is remembered and the
  // destructor does nothing. Declare it after the Context it uses: destruction runs in reverse, so
  // the old object is back before the context is released.
  Selection(HDC dc, HGDIOBJ object) : dc_(dc), old_(object != nullptr && dc != nullptr ? SelectObject(dc, object) : nullptr) {}
  ~Selection() {
    if (old_ != nullptr) SelectObject(dc_, old_);
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// The output's own font comes first, then the first answer from the window or the parents above
// it, then the stock system font, so the result does not depend on a font having been set. The
// handle is borrowed and must not be deleted.
HGDIOBJ FontChoice(const DrawFields& f) {
  if (f.font != nullptr && f.font->GetHandle() != nullptr) return f.font->GetHandle();
  for (HWND w = f.window; w != nullptr; w = GetParent(w)) {
    const LRESULT answer = SendMessageW(w, kGetFont, 0, 0);
    if (answer != 0) return reinterpret_cast<HGDIOBJ>(answer);
  }
  return GetStockObject(SYSTEM_FONT);
}

// The brush for erasing: the output's own, else the parent's answer, else the one of the window
// class. The result may be null or a system colour number, and FillWith takes both.
HBRUSH BackgroundBrush(const DrawFields& f, HDC dc) {
  HBRUSH brush = f.background != nullptr ? f.background->GetHandle() : nullptr;
  // Without a window there is nobody to ask, so null goes back as it is.
  if (brush != nullptr || f.window == nullptr) return brush;
  HWND parent = GetParent(f.window);
  if (parent != nullptr) {
    const LRESULT answer = SendMessageW(parent, kCtlColorDlg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(f.window));
    if (answer != 0) return reinterpret_cast<HBRUSH>(answer);
  }
  return reinterpret_cast<HBRUSH>(GetClassLongPtrW(f.window, GCLP_HBRBACKGROUND));
}

// A solid fill that makes no brush: an opaque rectangle of text without text.
void SolidFill(HDC dc, const RECT& area, COLORREF color) {
  // ETO_OPAQUE fills the rectangle with the background colour whatever the mode is. Mode and
  // colour stay changed on the context; text and figures set their own through ApplyColors before
  // they draw.
  SetBkMode(dc, TRANSPARENT);
  SetBkColor(dc, color);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &area, nullptr, 0, nullptr);
}

void FillWith(HDC dc, HBRUSH brush, const RECT& area) {
  // No brush at all means the system's window colour.
  if (brush == nullptr) {
    SolidFill(dc, area, GetSysColor(COLOR_WINDOW) & 0xFFFFFF);
    return;
  }
  if (IsSystemColorHandle(brush)) {
    SolidFill(dc, area, SystemColorOf(brush));
    return;
  }
  // Solid brushes are filled by colour, hatched and patterned ones by FillRect, and a null brush
  // paints nothing. A brush that cannot be described counts as solid white.
  LOGBRUSH description{};
  if (GetObjectW(brush, sizeof description, &description) != static_cast<int>(sizeof description))
    description = LOGBRUSH{BS_SOLID, RGB(255, 255, 255), 0};
  if (description.lbStyle == BS_SOLID) SolidFill(dc, area, description.lbColor);
  else if (description.lbStyle != BS_NULL) FillRect(dc, &area, brush);
}

// The colours an output call works with.
struct ColorState {
  // The colours are returned as well as set on the context, because mask painting and image lists
  // need the values themselves.
  int mode = OPAQUE;
  COLORREF background = 0;
  COLORREF text = 0;
};

// The full variant (text) or the background part only, applied to the context.
ColorState ApplyColors(const DrawFields& f, HDC dc, bool full, bool inverse) {
  HBRUSH brush = f.background != nullptr ? f.background->GetHandle() : nullptr;
  HPEN pen = f.pen != nullptr ? f.pen->GetHandle() : nullptr;
  bool consulted = false;
  // The parent is asked just when something is missing: the brush, or the pen when the text colour
  // is wanted too.
  if (f.window != nullptr && (brush == nullptr || (full && pen == nullptr))) {
    HWND parent = GetParent(f.window);
    if (parent != nullptr) {
      // Set even when the answer is 0, since the parent may still have put its colours on the
      // context, and these are read back below.
      consulted = true;
      const LRESULT answer =
          SendMessageW(parent, kCtlColorDlg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(f.window));
      // If the pen alone was missing, the output's own brush stands and the answer serves for its
      // effect on the context.
      if (brush == nullptr && answer != 0) brush = reinterpret_cast<HBRUSH>(answer);
    }
    if (brush == nullptr) brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(f.window, GCLP_HBRBACKGROUND));
  }
  // Used where no single colour can be had: the window colour for a window, white for other
  // outputs.
  const COLORREF fallback = f.window != nullptr ? GetSysColor(COLOR_WINDOW) & 0xFFFFFF : RGB(255, 255, 255);
  ColorState s;
  if (brush != nullptr) {
    if (IsSystemColorHandle(brush)) {
      s.background = SystemColorOf(brush);
    } else {
      LOGBRUSH description{};
      if (GetObjectW(brush, sizeof description, &description) != static_cast<int>(sizeof description)) {
        s.background = RGB(255, 255, 255);
      } else if (description.lbStyle == BS_SOLID) {
        s.background = description.lbColor;
      } else if (description.lbStyle == BS_NULL) {
        // A null brush means that what lies behind stays visible, so text is drawn without filling
        // its cells.
        s.mode = TRANSPARENT;
        s.background = 0;
      } else {
        // A hatch or pattern has no single colour to give as a text background.
        s.background = fallback;
      }
    }
  } else if (consulted) {
    // There is no brush, but a parent was asked: take the mode and colour it may have left on the
    // context.
    s.mode = GetBkMode(dc);
    s.background = GetBkColor(dc);
  } else {
    s.background = fallback;
  }
  if (full) {
    if (pen != nullptr) {
      if (IsSystemColorHandle(pen)) {
        s.text = SystemColorOf(pen);
      } else {
        // A pen that does not describe itself as a plain LOGPEN gives black.
        LOGPEN description{};
        s.text = GetObjectW(pen, sizeof description, &description) == static_cast<int>(sizeof description)
                     ? description.lopnColor
                     : 0;
      }
    } else if (consulted) {
      s.text = GetTextColor(dc);
    } else {
      // No pen and no parent: the system's window text colour for a window, black otherwise.
      s.text = f.window != nullptr ? GetSysColor(COLOR_WINDOWTEXT) & 0xFFFFFF : 0;
    }
  } else {
    s.text = GetTextColor(dc);
  }
  if (inverse) {
    // Swapped colours need filled cells, so the mode becomes opaque even over a null brush. With a
    // red background brush and a blue pen the cell turns blue and the glyph red.
    s.mode = OPAQUE;
    std::swap(s.background, s.text);
  }
  SetBkMode(dc, s.mode);
  SetBkColor(dc, s.background);
  if (full || inverse) SetTextColor(dc, s.text);
  return s;
}

// The text colour alone, as the full variant works it out (for two-colour devices).
COLORREF TextColorOf(const DrawFields& f, HDC dc) {
  // Follows the same order as the full variant but leaves the background alone, so the caller can
  // fill the area separately.
  HPEN pen = f.pen != nullptr ? f.pen->GetHandle() : nullptr;
  if (pen != nullptr) {
    if (IsSystemColorHandle(pen)) return SystemColorOf(pen);
    LOGPEN description{};
    return GetObjectW(pen, sizeof description, &description) == static_cast<int>(sizeof description)
               ? description.lopnColor
               : 0;
  }
  if (f.window != nullptr && GetParent(f.window) != nullptr) {
    // Sent for its effect on the context; the returned brush is not needed here.
    SendMessageW(GetParent(f.window), kCtlColorDlg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(f.window));
    return GetTextColor(dc);
  }
  return f.window != nullptr ? GetSysColor(COLOR_WINDOWTEXT) & 0xFFFFFF : 0;
}

// Gives a pen that can really be selected. A missing pen or a system colour number, which is no
// GDI object, becomes the stock black pen.
HPEN PenOf(const DrawFields& f) {
  HPEN pen = f.pen != nullptr ? f.pen->GetHandle() : nullptr;
  return pen != nullptr && !IsSystemColorHandle(pen) ? pen : static_cast<HPEN>(GetStockObject(BLACK_PEN));
}

// Common end of lines and polylines. Polyline leaves the last point undrawn, so a line from 3 to 8
// covers 3 to 7.
void PolylineWith(const DrawFields& f, const POINT* points, int count, bool xorMode) {
  Context c(f);
  if (c.dc() == nullptr) return;
  // The background colour and mode decide how the gaps of a broken pen look.
  ApplyColors(f, c.dc(), false, false);
  // In XOR mode drawing the same line again restores the pixels. The mode is set on both paths
  // because a stored context keeps the one from the call before.
  SetROP2(c.dc(), xorMode ? R2_XORPEN : R2_COPYPEN);
  Selection pen(c.dc(), PenOf(f));
  Polyline(c.dc(), points, count);
}

void LineWith(const DrawFields& f, const POINT& from, const POINT& to, bool xorMode) {
  if (from.x == to.x && from.y == to.y) return;
  const POINT points[2] = {from, to};
  PolylineWith(f, points, 2, xorMode);
}

// The figure with the pen and, when filled, the brush (black without one), else the null brush.
template <class Draw>
void Figure(const DrawFields& f, bool xorMode, bool filled, Draw draw) {
  // The caller passes just the GDI call for the shape; context, colours, raster mode, pen and
  // brush are prepared here, so circles and rectangles follow the same rules.
  Context c(f);
  if (c.dc() == nullptr) return;
  ApplyColors(f, c.dc(), false, false);
  SetROP2(c.dc(), xorMode ? R2_XORPEN : R2_COPYPEN);
  HBRUSH fill = f.brush != nullptr ? f.brush->GetHandle() : nullptr;
  bool made = false;
  // A system colour number cannot be selected, so a real brush is made for this call and deleted
  // at the end.
  if (filled && fill != nullptr && IsSystemColorHandle(fill)) {
    fill = CreateSolidBrush(SystemColorOf(fill));
    made = fill != nullptr;
  }
  // An unfilled figure takes the null brush, which leaves its inside untouched.
  HGDIOBJ brush = filled ? (fill != nullptr ? fill : GetStockObject(BLACK_BRUSH)) : GetStockObject(NULL_BRUSH);
  {
    // The inner scope puts the old pen and brush back before the made brush is deleted, since GDI
    // does not delete an object that is still selected.
    Selection pen(c.dc(), PenOf(f));
    Selection chosen(c.dc(), brush);
    draw(c.dc());
  }
  if (made) DeleteObject(fill);
}

// Measures a text in the given font. "size" covers the whole text even where "fit" stops earlier:
// eight characters of 4 pixels against a maximum of 22 give a fit of 5 and a width of 32. With a
// null "fit" the maximum has no effect.
bool Measure(HDC dc, HGDIOBJ font, const std::u16string& text, int maximum, int* fit, SIZE& size) {
  auto on = [&](HDC context) {
    Selection chosen(context, font);
    return GetTextExtentExPointW(context, text.data(), static_cast<int>(text.size()), maximum, fit, nullptr, &size) != FALSE;
  };
  // If the output's own context is missing or refuses, the screen's is tried, so a size can still
  // be had.
  if (dc != nullptr && on(dc)) return true;
  HDC screen = ::GetDC(nullptr);
  const bool ok = screen != nullptr && on(screen);
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return ok;
}

std::u16string Wide(const AnsiStr& text) {
  // Copied with its length into a string that outlives the converter and has a writable buffer, as
  // DrawTextExW wants.
  const WideStr wide(text);
  return std::u16string(wide.GetStr(), wide.GetLen());
}

// The monochrome form of the image: 1 where a pixel is the colour.
HBITMAP MonoOf(HDC screen, HBITMAP image, int w, int h, COLORREF color) {
  // Returns a new bitmap that the caller must delete, or null if a step fails; partial results are
  // cleaned up here.
  HBITMAP mono = CreateBitmap(w, h, 1, 1, nullptr);
  HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
  bool ok = mono != nullptr && from != nullptr && to != nullptr;
  HGDIOBJ a = ok ? SelectObject(from, image) : nullptr, b = ok ? SelectObject(to, mono) : nullptr;
  ok = ok && a != nullptr && b != nullptr;
  if (ok) {
    // When GDI copies colour to monochrome, pixels equal to the source context's background colour
    // become 1 and the others 0. This call therefore picks the colour to look for.
    SetBkColor(from, color);
    ok = BitBlt(to, 0, 0, w, h, from, 0, 0, SRCCOPY) != FALSE;
  }
  // The bitmaps come out of the contexts before these are deleted, and the image is free for its
  // next use.
  if (a != nullptr) SelectObject(from, a);
  if (b != nullptr) SelectObject(to, b);
  if (from != nullptr) DeleteDC(from);
  if (to != nullptr) DeleteDC(to);
  if (!ok && mono != nullptr) {
    DeleteObject(mono);
    mono = nullptr;
  }
  return mono;
}

}  // namespace

// The disabled form of an image: button face, with the highlight through the first mask and the
// shadow through the second; null when an intermediate object cannot be made.
static HBITMAP DisabledForm(HBITMAP image, int w, int h, COLORREF background) {
  HDC screen = ::GetDC(nullptr);
  // Background pixels are 1 here and drawn ones 0. The two masks below are worked out from this
  // bitmap and from itself moved by one pixel.
  HBITMAP mono = MonoOf(screen, image, w, h, background);
  HBITMAP maskA = CreateBitmap(w, h, 1, 1, nullptr), maskB = CreateBitmap(w, h, 1, 1, nullptr);
  HBITMAP result = CreateCompatibleBitmap(screen, w, h);
  HDC monoDc = CreateCompatibleDC(screen), maskDc = CreateCompatibleDC(screen), resultDc = CreateCompatibleDC(screen);
  // Drawing needs the whole set. If one object is missing, the work is skipped, but the cleanup
  // below still runs for those that were made.
  bool ok = mono != nullptr && maskA != nullptr && maskB != nullptr && result != nullptr && monoDc != nullptr &&
            maskDc != nullptr && resultDc != nullptr;
  HGDIOBJ oldMono = ok ? SelectObject(monoDc, mono) : nullptr;
  HGDIOBJ oldMask = ok ? SelectObject(maskDc, maskA) : nullptr;
  HGDIOBJ oldResult = ok ? SelectObject(resultDc, result) : nullptr;
  ok = ok && oldMono != nullptr && oldMask != nullptr && oldResult != nullptr;
  if (ok) {
    // A: mono, or-ed with the inverse of mono shifted by one pixel up and left.
    BitBlt(maskDc, 0, 0, w, h, monoDc, 0, 0, SRCCOPY);
    // A 0 in this mask lets the highlight through: a drawn pixel whose lower right neighbour is
    // background. The last row and column have no such neighbour and keep plain mono, so a drawn
    // pixel in the corner is highlighted. An image one pixel wide or high has nothing to shift.
    if (w > 1 && h > 1) BitBlt(maskDc, 0, 0, w - 1, h - 1, monoDc, 1, 1, MERGEPAINT);
    // B: ones, then the shifted mono, then or-ed with the inverse of mono.
    SelectObject(maskDc, maskB);
    // Starting from ones keeps the shadow out of the last row and column, which the shifted copy
    // does not reach.
    PatBlt(maskDc, 0, 0, w, h, WHITENESS);
    if (w > 1 && h > 1) BitBlt(maskDc, 0, 0, w - 1, h - 1, monoDc, 1, 1, SRCCOPY);
    // A 0 is left where the pixel is background and its lower right neighbour is drawn. In a 3 x 3
    // image with a drawn centre, (0, 0) is such a pixel and takes the shadow.
    BitBlt(maskDc, 0, 0, w, h, monoDc, 0, 0, MERGEPAINT);
    const COLORREF face = Ref(Screen::GetColor(StdColorButtonFace));
    HBRUSH faceBrush = CreateSolidBrush(face);
    if (faceBrush != nullptr) {
      const RECT all{0, 0, w, h};
      FillRect(resultDc, &all, faceBrush);
      DeleteObject(faceBrush);
    }
    // A monochrome source is coloured by the target's colours: 1 becomes white and 0 black. The
    // raster operation below relies on these two pure values.
    SetBkColor(resultDc, RGB(255, 255, 255));
    SetTextColor(resultDc, 0);
    const COLORREF colors[2] = {Ref(Screen::GetColor(StdColorButtonHighlight)), Ref(Screen::GetColor(StdColorButtonShadow))};
    HBITMAP masks[2] = {maskA, maskB};
    // First the highlight through mask A, then the shadow through mask B. A pixel cannot be 0 in
    // both, as one asks for a drawn pixel and the other for background, so the order does not
    // change the result.
    for (int i = 0; i < 2; ++i) {
      HBRUSH brush = CreateSolidBrush(colors[i]);
      if (brush == nullptr) {
        ok = false;
        break;
      }
      SelectObject(maskDc, masks[i]);
      HGDIOBJ old = SelectObject(resultDc, brush);
      BitBlt(resultDc, 0, 0, w, h, maskDc, 0, 0, 0xB8074A);
      // The brush has to be out of the context before it can be deleted.
      SelectObject(resultDc, old);
      DeleteObject(brush);
    }
  }
  // Runs on success and failure alike: old objects back first, then contexts, then bitmaps. The
  // result is the one bitmap that survives, and the caller deletes it.
  if (oldMono != nullptr) SelectObject(monoDc, oldMono);
  if (oldMask != nullptr) SelectObject(maskDc, oldMask);
  if (oldResult != nullptr) SelectObject(resultDc, oldResult);
  for (HDC dc : {monoDc, maskDc, resultDc})
    if (dc != nullptr) DeleteDC(dc);
  for (HBITMAP b : {mono, maskA, maskB})
    if (b != nullptr) DeleteObject(b);
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  if (!ok && result != nullptr) {
    DeleteObject(result);
    result = nullptr;
  }
  return result;
}

// Erasing for callers that hold a window, a context and a brush but no output object. The fields
// are filled just far enough for BackgroundBrush, so the choice of brush is the same as in Erase.
// False means there was no context.
bool EraseFill(HWND window, HDC dc, Brush* background, const RECT& area) {
  if (dc == nullptr) return false;
  DrawFields f;
  f.window = window;
  f.dc = dc;
  f.background = background;
  FillWith(dc, BackgroundBrush(f, dc), area);
  return true;
}

void OutputBase::Erase(const Rect& area) {
  const DrawFields f = GetFields();
  Context c(f);
  if (c.dc() == nullptr) return;
  // The brush is chosen with the context in hand, because a parent that is asked receives it with
  // the message.
  FillWith(c.dc(), BackgroundBrush(f, c.dc()), area);
}

void OutputBase::Erase() {
  const DrawFields f = GetFields();
  Context c(f);
  if (c.dc() == nullptr) return;
  RECT area{};
  // A window is erased over its client area, other outputs over the clip box of their context. If
  // neither can be had, nothing is painted.
  if (f.window != nullptr ? !GetClientRect(f.window, &area) : GetClipBox(c.dc(), &area) == ERROR) return;
  FillWith(c.dc(), BackgroundBrush(f, c.dc()), area);
}

Dimension OutputBase::GetCharSize() const {
  const DrawFields f = GetFields();
  Context c(f);
  HGDIOBJ font = FontChoice(f);
  TEXTMETRICW metrics{};
  auto on = [&](HDC dc) {
    Selection chosen(dc, font);
    return GetTextMetricsW(dc, &metrics) != FALSE;
  };
  // The output's context is tried first, then the screen's, as for text sizes; if both fail the
  // size is 0 x 0.
  bool ok = c.dc() != nullptr && on(c.dc());
  if (!ok) {
    HDC screen = ::GetDC(nullptr);
    ok = screen != nullptr && on(screen);
    if (screen != nullptr) ReleaseDC(nullptr, screen);
  }
  // The width is the font's average, so with a proportional font it is an estimate for layout and
  // not the width of a given character.
  return ok ? Dimension(metrics.tmAveCharWidth, metrics.tmHeight) : Dimension(0, 0);
}

Dimension OutputBase::GetTextSize(const AnsiStr& text, int width, AlignType align) const {
  const DrawFields f = GetFields();
  Context c(f);
  std::u16string wide = Wide(text);
  RECT r{0, 0, width, 0};
  // DT_CALCRECT measures without drawing. It may change the rectangle's width, which is why the
  // width passed in is returned and just the height is taken from the call.
  UINT format = kWordFormat | DT_CALCRECT | (align == AlignCenter ? DT_CENTER : align == AlignRight ? DT_RIGHT : 0u);
  int height = 0;
  if (c.dc() != nullptr) {
    Selection chosen(c.dc(), FontChoice(f));
    height = DrawTextExW(c.dc(), wide.data(), static_cast<int>(wide.size()), &r, format, nullptr);
  }
  return Dimension(width, height);
}

Dimension OutputBase::GetTextSize(const AnsiStr& text) const {
  const DrawFields f = GetFields();
  Context c(f);
  SIZE size{};
  // Without a maximum the full extent on a single line is measured; failure gives 0 x 0.
  if (!Measure(c.dc(), FontChoice(f), Wide(text), 0, nullptr, size)) return Dimension(0, 0);
  return Dimension(size.cx, size.cy);
}

Dimension OutputBase::AdjustText(AnsiStr& text, int width) const {
  // Too narrow to try: the text is emptied and nothing is measured.
  if (width < 4) {
    text = AnsiStr();
    return Dimension(0, 0);
  }
  std::u16string wide = Wide(text);
  if (wide.empty()) return Dimension(0, 0);
  const DrawFields f = GetFields();
  Context c(f);
  HGDIOBJ font = FontChoice(f);
  SIZE size{};
  int fit = 0;
  if (!Measure(c.dc(), font, wide, width, &fit, size)) {
    size = SIZE{0, 0};
    fit = 0;
  }
  Dimension result(size.cx, size.cy);
  // The whole text fits, so it is left alone and its own size returned.
  if (fit >= static_cast<int>(wide.size())) return result;
  // Starts one character below what fits, as the dots need room too; the loop takes off more if
  // needed. At 22 pixels with characters of 4, 5 fit, so it starts at "abcd..." (28) and ends at
  // "ab..." (20).
  wide.resize(fit > 0 ? static_cast<size_t>(fit - 1) : 0);
  std::u16string ellipsis = u"...";
  while (true) {
    const std::u16string candidate = wide + ellipsis;
    SIZE candidateSize{};
    if (!Measure(c.dc(), font, candidate, 0, nullptr, candidateSize)) candidateSize = SIZE{0, 0};
    result = Dimension(candidateSize.cx, candidateSize.cy);
    if (candidateSize.cx <= width) {
      wide = candidate;
      break;
    }
    // Letters go first, one per round; once they are gone the dots are shortened as well. Each
    // round removes a character, so the loop ends.
    if (!wide.empty()) {
      wide.pop_back();
    } else {
      ellipsis.pop_back();
      // Not even one dot fits: the text becomes empty with size 0 x 0.
      if (ellipsis.empty()) {
        wide.clear();
        result = Dimension(0, 0);
        break;
      }
    }
  }
  // The caller's text is replaced just here, after a cut; a text that fits has returned earlier
  // without being converted back.
  text = AnsiStr(wide.c_str(), static_cast<unsigned>(wide.size()));
  return result;
}

void OutputBase::SetPixel(const Point& at, const Color& color) {
  Context c(GetFields());
  if (c.dc() != nullptr) SetPixelV(c.dc(), at.x, at.y, Ref(color));
}

Color OutputBase::GetPixel(const Point& at) const {
  Context c(GetFields());
  // A missing context and a point outside the drawing area both give CLR_INVALID, whose three
  // colour bytes are 255, so the caller sees white.
  const COLORREF value = c.dc() != nullptr ? ::GetPixel(c.dc(), at.x, at.y) : CLR_INVALID;
  return Color(GetRValue(value), GetGValue(value), GetBValue(value));
}

void OutputBase::MoveTo(const Point& to) {
  const DrawFields f = GetFields();
  // The last point is kept outside this class and reached by pointer; an output without one
  // ignores the move.
  if (f.lastPoint != nullptr) *f.lastPoint = to;
}

void OutputBase::LineTo(const Point& to) {
  const DrawFields f = GetFields();
  if (f.lastPoint == nullptr) return;
  // The end point is not drawn but becomes the start of the next line, so joined lines cover the
  // shared point once.
  LineWith(f, *f.lastPoint, to, false);
  *f.lastPoint = to;
}

Point OutputBase::GetLastPoint() const {
  const DrawFields f = GetFields();
  return f.lastPoint != nullptr ? Point(f.lastPoint->x, f.lastPoint->y) : Point();
}

// Draws in the full text colours with the flags used for measuring, so the wrapped lines match the
// height that GetTextSize and DrawParagraph work out.
void OutputBase::DrawWrapped(const AnsiStr& text, const Rect& area, AlignType align, bool inverse) {
  const DrawFields f = GetFields();
  Context c(f);
  if (c.dc() == nullptr) return;
  ApplyColors(f, c.dc(), true, inverse);
  Selection chosen(c.dc(), FontChoice(f));
  std::u16string wide = Wide(text);
  // DrawTextExW takes a writable rectangle, so it gets a copy and the caller's area stays as it
  // was.
  RECT r = area;
  const UINT format = kWordFormat | (align == AlignCenter ? DT_CENTER : align == AlignRight ? DT_RIGHT : 0u);
  DrawTextExW(c.dc(), wide.data(), -1, &r, format, nullptr);
}

void OutputBase::DrawParagraph(const AnsiStr& text, int spacing, Rect& area, AlignType align, bool inverse) {
  // Kept because the top of the area moves before the text is drawn, and drawing needs the old
  // one.
  const Rect entry = area;
  {
    // The scope gives the measuring context back before Draw takes its own. Without a context the
    // method returns here, with the area unchanged and nothing drawn.
    const DrawFields f = GetFields();
    Context c(f);
    if (c.dc() == nullptr) return;
    Selection chosen(c.dc(), FontChoice(f));
    std::u16string wide = Wide(text);
    RECT measure = area;
    const UINT format =
        kWordFormat | DT_CALCRECT | (align == AlignCenter ? DT_CENTER : align == AlignRight ? DT_RIGHT : 0u);
    const int height = DrawTextExW(c.dc(), wide.data(), -1, &measure, format, nullptr);
    // With an 8 pixel line and a spacing of 2, a top of 0 becomes 10. If that passes the bottom,
    // or the area is reversed, the top is set to the bottom, which tells the caller that no room
    // is left.
    area.top = area.top + height + spacing;
    if (area.right < area.left || area.bottom < area.top) area.top = area.bottom;
  }
  // A call to the virtual overload, so the derived class decides how the paragraph is finally
  // drawn.
  Draw(text, entry, align, inverse);
}

void OutputBase::Draw(const AnsiStr& text, const Point& at, const Rect& clip, AlignType align, bool inverse) {
  const DrawFields f = GetFields();
  Context c(f);
  if (c.dc() == nullptr) return;
  ApplyColors(f, c.dc(), true, inverse);
  HGDIOBJ font = FontChoice(f);
  Selection chosen(c.dc(), font);
  const std::u16string wide = Wide(text);
  int x = at.x, y = at.y;
  if (!wide.empty()) {
    SIZE size{};
    int fit = 0;
    // The text is aligned only if at least one character fits between the start and the right
    // edge. The size is that of the whole text, so an overlong one can start left of the given
    // point and is then clipped.
    if (GetTextExtentExPointW(c.dc(), wide.data(), static_cast<int>(wide.size()), clip.right - x, &fit, nullptr, &size) &&
        fit >= 1) {
      if (align == AlignCenter) {
        // Centred between the given point and the clip's right and bottom: from x = 2 to 30, a 16
        // pixel text starts at 2 + (28 - 16) / 2 = 8. Right alignment gives 30 - 16 = 14 and
        // leaves y as it is.
        x += (clip.right - x - size.cx) / 2;
        y += (clip.bottom - y - size.cy) / 2;
      } else if (align == AlignRight) {
        x = clip.right - size.cx;
      }
    }
  }
  // The whole clip rectangle is filled with the background colour, even for an empty text or a
  // transparent mode.
  ExtTextOutW(c.dc(), x, y, ETO_CLIPPED | ETO_OPAQUE, &clip, wide.data(), static_cast<UINT>(wide.size()), nullptr);
}

void OutputBase::Draw(const AnsiStr& text, const Point& at, const Dimension& size, AlignType align, bool inverse) {
  // The point and size become the clip, so the text is aligned within that box and cut off at its
  // edges.
  const Rect clip(at.x, at.y, at.x + size.width, at.y + size.height);
  Draw(text, at, clip, align, inverse);
}

void OutputBase::Draw(const AnsiStr& text, const Point& at, bool inverse) {
  const DrawFields f = GetFields();
  Context c(f);
  if (c.dc() == nullptr) return;
  ApplyColors(f, c.dc(), true, inverse);
  Selection chosen(c.dc(), FontChoice(f));
  const std::u16string wide = Wide(text);
  // No rectangle is given, so just the character cells are filled, and only when the mode is
  // opaque.
  ExtTextOutW(c.dc(), at.x, at.y, 0, nullptr, wide.data(), static_cast<UINT>(wide.size()), nullptr);
}

void OutputBase::DrawStretched(const Icon& icon, const Rect& area, bool invert) {
  HICON handle = icon.GetHandle();
  if (handle == nullptr) return;
  Context c(GetFields());
  if (c.dc() == nullptr) return;
  // The inversion follows a successful draw; otherwise it would flip the bare background.
  if (DrawIconEx(c.dc(), area.left, area.top, handle, area.right - area.left, area.bottom - area.top, 0, nullptr,
                 DI_NORMAL) &&
      invert)
    InvertRect(c.dc(), &area);
}

void OutputBase::Draw(const Icon& icon, const Point& at, bool invert) {
  HICON handle = icon.GetHandle();
  if (handle == nullptr) return;
  Context c(GetFields());
  if (c.dc() == nullptr) return;
  if (DrawIcon(c.dc(), at.x, at.y, handle) && invert) {
    // DrawIcon uses the system's icon size, so the inverted area is taken from the same metrics.
    const RECT r{at.x, at.y, at.x + GetSystemMetrics(SM_CXICON), at.y + GetSystemMetrics(SM_CYICON)};
    InvertRect(c.dc(), &r);
  }
}

void OutputBase::Draw(const ImageList& list, int index, int overlay, const Point& at, BlendType blend, bool invert) {
  HIMAGELIST handle = list.GetHandle();
  if (handle == nullptr) return;
  const DrawFields f = GetFields();
  Context c(f);
  if (c.dc() == nullptr) return;
  // Only the background part is needed; a null background brush makes the mode transparent, which
  // then selects the image's masked drawing.
  const ColorState s = ApplyColors(f, c.dc(), false, false);
  UINT flags = s.mode == TRANSPARENT ? ILD_TRANSPARENT : ILD_NORMAL;
  if (blend == Blend25) flags |= ILD_BLEND25;
  else if (blend == Blend50) flags |= ILD_BLEND50;
  // Overlays count from 1 to 4. Other values, such as the 0 passed by the shorter overload, draw
  // the image without one.
  if (overlay >= 1 && overlay <= 4) flags |= INDEXTOOVERLAYMASK(overlay);
  if (ImageList_Draw(handle, index, c.dc(), at.x, at.y, flags) && invert) {
    const Dimension size = list.GetSize();
    const RECT r{at.x, at.y, at.x + size.width, at.y + size.height};
    InvertRect(c.dc(), &r);
  }
}

void OutputBase::Draw(const ImageList& list, int index, const Point& at, BlendType blend, bool invert) {
  Draw(list, index, 0, at, blend, invert);
}

void OutputBase::Draw(const Metafile& metafile, const Rect& area) {
  HENHMETAFILE handle = metafile.GetHandle();
  if (handle == nullptr) return;
  Context c(GetFields());
  // The recording is scaled to the area given, not played at its recorded size.
  if (c.dc() != nullptr) PlayEnhMetaFile(c.dc(), handle, &area);
}

// Two-colour images take the text and background colours, and on a two-colour device go by a path
// of their own. Others are copied as they are, after optional steps on a copy: the masks take the
// pen and background colours, then the disabled form replaces the image. The bitmap passed in is
// not changed.
void OutputBase::Draw(const Bitmap& bitmap, const Point& at, bool inverse, bool disabled) {
  HBITMAP image = bitmap.GetHandle();
  BITMAP info{};
  if (image == nullptr || GetObjectW(image, sizeof info, &info) < static_cast<int>(sizeof info)) return;
  const DrawFields f = GetFields();
  Context c(f);
  if (c.dc() == nullptr) return;
  const int w = info.bmWidth, h = info.bmHeight;
  HDC memory = CreateCompatibleDC(c.dc());
  if (memory == nullptr) return;
  // Collects the bitmaps made on the way, which are deleted at the end, once none is selected any
  // more.
  std::vector<HBITMAP> temporary;
  HBITMAP source = image;
  if (info.bmBitsPixel * info.bmPlanes < 2) {
    const int colors = GetDeviceCaps(c.dc(), NUMCOLORS);
    // Devices with many colours report -1, which becomes a very large unsigned number and so does
    // not count as a two-colour device.
    if (static_cast<unsigned>(colors) <= 2) {
      const COLORREF text = GetNearestColor(c.dc(), TextColorOf(f, c.dc()));
      // The text colour is reduced to dark or light, as such a device can show no more. With dark
      // text SRCAND prints the 0 pixels black; with light text MERGEPAINT prints them white.
      const bool dark = GetRValue(text) < 0x80 && GetGValue(text) < 0x80 && GetBValue(text) < 0x80;
      const DWORD rop = dark ? (inverse ? 0x7700E6u : SRCAND) : (inverse ? SRCERASE : MERGEPAINT);
      const RECT area{at.x, at.y, at.x + w, at.y + h};
      // Filled first, because the raster operations combine the image with what is already there.
      FillWith(c.dc(), BackgroundBrush(f, c.dc()), area);
      HGDIOBJ old = SelectObject(memory, image);
      if (old != nullptr) {
        BitBlt(c.dc(), at.x, at.y, w, h, memory, 0, 0, rop);
        SelectObject(memory, old);
      }
      DeleteDC(memory);
      return;
    }
    // The final copy turns 0 into the text colour and 1 into the background colour. Inversion has
    // already swapped the two here, so that copy must not invert again. The disabled form is not
    // used for these images.
    ApplyColors(f, c.dc(), true, inverse);
  } else {
    // Inversion is left out here, since for images with more colours it is done by the final copy.
    const ColorState s = ApplyColors(f, c.dc(), true, false);
    HBITMAP foreground = bitmap.GetHandle(1), background = bitmap.GetHandle(2);
    if (foreground != nullptr || background != nullptr) {
      // The copy has the image's own format: made in a context that holds the image.
      HBITMAP copy = nullptr;
      HGDIOBJ hold = SelectObject(memory, image);
      if (hold != nullptr) {
        copy = CreateCompatibleBitmap(memory, w, h);
        HDC target = CreateCompatibleDC(c.dc());
        HGDIOBJ held = copy != nullptr && target != nullptr ? SelectObject(target, copy) : nullptr;
        if (held != nullptr) {
          BitBlt(target, 0, 0, w, h, memory, 0, 0, SRCCOPY);
          // The copy is taken out of its context before PaintMask receives it as a bitmap.
          SelectObject(target, held);
        }
        if (target != nullptr) DeleteDC(target);
        SelectObject(memory, hold);
      }
      if (copy != nullptr) {
        // The foreground mask is painted in the text colour and the background mask in the
        // background colour. Either may be missing.
        if (foreground != nullptr) PaintMask(copy, foreground, s.text, w, h);
        if (background != nullptr) PaintMask(copy, background, s.background, w, h);
        temporary.push_back(copy);
        source = copy;
      }
    }
    // Built from the masked copy if there is one. If it cannot be made, the image is drawn in its
    // normal form.
    if (disabled) {
      HBITMAP form = DisabledForm(source, w, h, s.background);
      if (form != nullptr) {
        temporary.push_back(form);
        source = form;
      }
    } else if (HPALETTE palette = bitmap.GetPalette().GetHandle()) {
      // The bitmap's palette goes into both contexts before the copy, so that the same colours are
      // meant on both sides. The disabled form, made of system colours, does without.
      SelectPalette(c.dc(), palette, FALSE);
      RealizePalette(c.dc());
      SelectPalette(memory, palette, FALSE);
      RealizePalette(memory);
    }
  }
  HGDIOBJ old = SelectObject(memory, source);
  if (old != nullptr) {
    // Inverts only images of more than one bit per pixel; the others were inverted through their
    // colours.
    BitBlt(c.dc(), at.x, at.y, w, h, memory, 0, 0, inverse && info.bmBitsPixel * info.bmPlanes >= 2 ? NOTSRCCOPY : SRCCOPY);
    SelectObject(memory, old);
  }
  // Takes the bitmap's palette out of the memory context before that context is deleted.
  SelectPalette(memory, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  DeleteDC(memory);
  for (HBITMAP b : temporary) DeleteObject(b);
}

void OutputBase::Draw(const Circle& circle, bool xorMode, bool filled) {
  const LONG x = circle.center.x, y = circle.center.y, d = circle.diameter;
  // Halves are rounded so that the box is as wide as the diameter: 5 around 10 gives 8 to 13, and
  // 4 gives 8 to 12, with the right and bottom ends left out.
  Figure(GetFields(), xorMode, filled, [&](HDC dc) { Ellipse(dc, x - d / 2, y - d / 2, x + (d + 1) / 2, y + (d + 1) / 2); });
}

void OutputBase::Draw(const Rect& rect, bool xorMode, bool filled) {
  // Ordered corners are needed for the width and height tests and for the lines; Rectangle itself
  // accepts them in either order.
  const LONG left = std::min(rect.left, rect.right), right = std::max(rect.left, rect.right);
  const LONG top = std::min(rect.top, rect.bottom), bottom = std::max(rect.top, rect.bottom);
  const DrawFields f = GetFields();
  if (right - left == 0) return;
  // A width of 1 is tested before the height, and a rectangle without height then reaches LineWith
  // with equal ends, so it still draws nothing. Such thin shapes use the pen alone, and "filled"
  // has no effect.
  if (right - left == 1) {
    LineWith(f, POINT{left, top}, POINT{left, bottom}, xorMode);
    return;
  }
  if (bottom - top == 0) return;
  if (bottom - top == 1) {
    LineWith(f, POINT{left, top}, POINT{right, top}, xorMode);
    return;
  }
  Figure(f, xorMode, filled, [&](HDC dc) { Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom); });
}

void OutputBase::Draw(const QivGuiBase::Line& line, bool xorMode) { LineWith(GetFields(), line.start, line.end, xorMode); }

void OutputBase::Draw(const Point* points, unsigned int count, bool xorMode) {
  // Fewer than two points make no line. The upper limit also keeps the count within int for the
  // call below.
  if (points == nullptr || count < 2 || count > 0x100000) return;
  std::vector<POINT> copy(points, points + count);
  PolylineWith(GetFields(), copy.data(), static_cast<int>(count), xorMode);
}

void OutputBase::DrawFocus(const Rect& rect) {
  Context c(GetFields());
  // The focus frame is drawn by XOR, so drawing it a second time at the same place removes it.
  if (c.dc() != nullptr) DrawFocusRect(c.dc(), &rect);
}

void OutputBase::DrawInvert(const Rect& rect) {
  Context c(GetFields());
  // Inverting the same rectangle twice brings the old pixels back.
  if (c.dc() != nullptr) InvertRect(c.dc(), &rect);
}

Brush* OutputBase::SetBackground(Brush* brush) {
  // Read before storing, so the caller gets the former brush and can put it back later. Null
  // returns the choice to the parent, the window class or the fallback colour.
  Brush* previous = GetFields().background;
  StoreBackground(brush);
  return previous;
}
Brush* OutputBase::GetBackground() { return GetFields().background; }
const Brush* OutputBase::GetBackground() const { return GetFields().background; }
Brush* OutputBase::SetBrush(Brush* brush) {
  // This brush serves the inside of filled figures, black when null; text and erasing go by the
  // background brush.
  Brush* previous = GetFields().brush;
  StoreBrush(brush);
  return previous;
}
Brush* OutputBase::GetBrush() { return GetFields().brush; }
const Brush* OutputBase::GetBrush() const { return GetFields().brush; }
Pen* OutputBase::SetPen(Pen* pen) {
  // The pen gives both the line of figures and the colour of text. When null, figures use a black
  // pen and text takes its colour from the parent or the system.
  Pen* previous = GetFields().pen;
  StorePen(pen);
  return previous;
}
Pen* OutputBase::GetPen() { return GetFields().pen; }
const Pen* OutputBase::GetPen() const { return GetFields().pen; }
Font* OutputBase::SetFont(Font* font) {
  // With null, FontChoice goes back to asking the window and its parents, then to the system font.
  Font* previous = GetFields().font;
  StoreFont(font);
  return previous;
}
Font* OutputBase::GetFont() { return GetFields().font; }
const Font* OutputBase::GetFont() const { return GetFields().font; }

}  // namespace QivGuiGui
