/*
 * Brushes, pens and fonts are handles to shared, reference-counted bodies that each hold one GDI
 * handle: copying an object links the body, and the last release frees it. Bodies made from a
 * standard colour or an interface font of the system are also entered in a locked list for their
 * kind, with the key they were made from. When the system's settings change, the two rebuild
 * functions at the end walk these lists and replace the handle inside each body, so all copies
 * follow at once. A handle read from an object is therefore good only until its body is rebuilt or
 * released. If a body cannot be allocated, the object stays usable and reports no handle.
 */
#include "qiv/gui/gui/graphics/drawtools.h"

#include <cstring>
#include <new>

#include "plat/icon.h"
#include "plat/screen.h"
#include "plat/winuser.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/gui/graphics/bitmap.h"
#include "qiv/gui/gui/module/instancelist.h"
#include "qiv/gui/gui/window/drawobjects_internal.h"

namespace QivGuiGui {

// The handle is null for an empty brush, and it may also be a system colour number in place of a
// real handle.
struct BrushImp : QivGuiBase::Reference {
  HBRUSH handle = nullptr;
  // False only for a lent brush, whose handle Release leaves to its real owner.
  bool owned = true;
};

// Has no owned flag, unlike the other two bodies: a pen's handle is deleted with its body in every
// case.
struct PenImp : QivGuiBase::Reference {
  HPEN handle = nullptr;
};

struct FontImp : QivGuiBase::Reference {
  HFONT handle = nullptr;
  bool owned = true;
  // The styling asked for at construction. RebuildSystemFonts starts again from the system's font
  // and has to apply it a second time.
  StdWeight weight = StdWeightAny;
  unsigned int effect = kFontKeepEffect;
  StdPitch pitch = StdPitchDefault;
};

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Color;
using QivGuiBase::Dimension;

// ---- the system-following lists ----

// One entry of a list: a body and its key (the standard colour or the standard font), newest first.
struct FollowNode {
  // Untyped because the three lists share this node: the InstanceClass given to Follow decides
  // what the body is cast back to. It is not counted as a reference, so a body must leave its list
  // before its memory is freed.
  void* body;
  int key;
  FollowNode* next;
};

// Holds the lock of one list for the length of a scope. There may be no list, in which case
// nothing is locked, so test the object before using the arrow. It cannot be copied, since a
// second destructor would leave the lock twice.
class ListHold {
 public:
  explicit ListHold(InstanceClass which) : list_(GetInstanceList(which)) {
    if (list_ != nullptr) list_->lock.Enter();
  }
  ~ListHold() {
    if (list_ != nullptr) list_->lock.Leave();
  }
  ListHold(const ListHold&) = delete;
  ListHold& operator=(const ListHold&) = delete;
  InstanceList* operator->() const { return list_; }
  explicit operator bool() const { return list_ != nullptr; }

 private:
  InstanceList* list_;
};

// Call this once the body has its handle, because a rebuild may visit it as soon as the lock is
// released.
void Follow(InstanceClass which, void* body, int key) {
  ListHold list(which);
  if (!list) return;
  void* block = QivGuiBase::AllocParticle(sizeof(FollowNode));
  if (block == nullptr) return;  // the object keeps working, it only does not follow the system
  list->head = new (block) FollowNode{body, key, static_cast<FollowNode*>(list->head)};
}

// Returns only when no entry for the body is left, and does nothing for a body that was never
// entered. Since a walk holds the same lock, none can be using the body's entry after this
// returns.
void Unfollow(InstanceClass which, void* body) {
  ListHold list(which);
  if (!list) return;
  // The variable link points at the pointer that leads to the current node, the list head
  // included, so the first node is taken out in the same way as any other. After a removal it
  // stays where it is, as it already leads to the next node.
  for (auto** link = reinterpret_cast<FollowNode**>(&list->head); *link != nullptr;) {
    FollowNode* node = *link;
    if (node->body == body) {
      *link = node->next;
      QivGuiBase::FreeParticle(sizeof(FollowNode), node);
    } else {
      link = &node->next;
    }
  }
}

// The visitor runs with the lock held and the walk reads node->next after it returns, so a visitor
// must not add or remove entries.
template <class Visit>
void EachFollower(InstanceClass which, Visit&& visit) {
  ListHold list(which);
  if (!list) return;
  for (auto* node = static_cast<FollowNode*>(list->head); node != nullptr; node = node->next) visit(node->body, node->key);
}

// ---- handles ----

bool IsPseudo(const void* handle) {
  // Win32 accepts a system colour index plus one in place of a brush handle. Such a number names
  // no GDI object, so it must be kept away from GetObjectW and DeleteObject.
  const auto value = reinterpret_cast<uintptr_t>(handle);
  return value >= 1 && value <= 29;
}

// Valid only after IsPseudo has said yes. The value 6, for example, is index 5, COLOR_WINDOW.
COLORREF PseudoColor(const void* handle) {
  return GetSysColor(static_cast<int>(reinterpret_cast<uintptr_t>(handle) - 1));
}

COLORREF Ref(const Color& c) { return RGB(c.red, c.green, c.blue); }
Color FromRef(COLORREF c) { return Color(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Null and system colour numbers are passed over. Stock objects do reach DeleteObject, which
// leaves them in place.
void DeleteHandle(HGDIOBJ handle) {
  if (handle != nullptr && !IsPseudo(handle)) DeleteObject(handle);
}

// Gives null when there is no memory, so each constructor checks imp_ before it fills in the body.
template <class Imp>
Imp* NewImp() {
  void* memory = QivGuiBase::AllocParticle(sizeof(Imp));
  return memory != nullptr ? new (memory) Imp : nullptr;
}

template <class Imp>
void FreeImp(Imp* imp) {
  // The body was built with placement new, so its destructor is called by hand. The block goes
  // back with its size, so Imp must be the exact type that NewImp was given.
  imp->~Imp();
  QivGuiBase::FreeParticle(sizeof(Imp), imp);
}

// GetObjectW returns the number of bytes written, and anything but the full structure counts as
// failure. Use the description only when this returns true.
bool ReadBrush(HBRUSH handle, LOGBRUSH& description) {
  return handle != nullptr && !IsPseudo(handle) &&
         GetObjectW(handle, sizeof description, &description) == static_cast<int>(sizeof description);
}

bool ReadPen(HPEN handle, LOGPEN& description) {
  return handle != nullptr && !IsPseudo(handle) &&
         GetObjectW(handle, sizeof description, &description) == static_cast<int>(sizeof description);
}

bool ReadFont(HFONT handle, LOGFONTW& description) {
  return handle != nullptr && GetObjectW(handle, sizeof description, &description) == static_cast<int>(sizeof description);
}

// Horizontal is also the answer for any value not listed. MakeBrush handles the solid style before
// it comes here.
int HatchOf(StdHatchStyle style) {
  switch (style) {
    case StdHatchVertical: return HS_VERTICAL;
    case StdHatchForwardDiagonal: return HS_FDIAGONAL;
    case StdHatchBackwardDiagonal: return HS_BDIAGONAL;
    case StdHatchCross: return HS_CROSS;
    case StdHatchDiagonalCross: return HS_DIAGCROSS;
    default: return HS_HORIZONTAL;
  }
}

HBRUSH MakeBrush(COLORREF color, StdHatchStyle style) {
  return style == StdHatchSolid ? CreateSolidBrush(color) : CreateHatchBrush(HatchOf(style), color);
}

int LineStyleOf(StdLineStyle style) {
  // The cast needs StdLineDash to StdLineInvisible to have the same numbers as PS_DASH (1) to
  // PS_NULL (5). GetLineStyle relies on the same match in the other direction.
  return style >= StdLineDash && style <= StdLineInvisible ? static_cast<int>(style) : PS_SOLID;
}

// ---- fonts ----

struct FontRow {
  LONG height;  // points
  LONG weight;
  BYTE charSet;
  // Laid out like lfPitchAndFamily, with the pitch in the low two bits and the family in the high
  // four.
  BYTE pitchAndFamily;
  const char* face;
  // The name of the subkey of "Fonts" in the registry that can redefine this font.
  const char* key;
};

// Indexed directly by StdFont, so the rows must stay in the order of that enumeration. The last
// five, from CaptionFont on, supply the values only when the system's own font cannot be read.
constexpr FontRow kFonts[27] = {
    {0, 0, 1, 0x00, "", "Default"},
    {10, 400, 0, 0x31, "Consolas", "Courier10"},
    {12, 400, 0, 0x31, "Consolas", "Courier12"},
    {15, 400, 0, 0x31, "Consolas", "Courier15"},
    {8, 400, 0, 0x12, "Calibri", "Times8"},
    {10, 400, 0, 0x12, "Calibri", "Times10"},
    {12, 400, 0, 0x12, "Calibri", "Times12"},
    {14, 400, 0, 0x12, "Calibri", "Times14"},
    {18, 400, 0, 0x12, "Calibri", "Times18"},
    {24, 400, 0, 0x12, "Calibri", "Times24"},
    {8, 400, 0, 0x22, "Segoe UI", "Helvetica8"},
    {10, 400, 0, 0x22, "Segoe UI", "Helvetica10"},
    {12, 400, 0, 0x22, "Segoe UI", "Helvetica12"},
    {14, 400, 0, 0x22, "Segoe UI", "Helvetica14"},
    {18, 400, 0, 0x22, "Segoe UI", "Helvetica18"},
    {24, 400, 0, 0x22, "Segoe UI", "Helvetica24"},
    {8, 400, 2, 0x00, "Symbol", "Symbol8"},
    {10, 400, 2, 0x00, "Symbol", "Symbol10"},
    {12, 400, 2, 0x00, "Symbol", "Symbol12"},
    {14, 400, 2, 0x00, "Symbol", "Symbol14"},
    {18, 400, 2, 0x00, "Symbol", "Symbol18"},
    {24, 400, 2, 0x00, "Symbol", "Symbol24"},
    {10, 400, 0, 0x02, "System", "CaptionFont"},
    {10, 400, 0, 0x02, "System", "MenuFont"},
    {8, 400, 0, 0x22, "Arial", "StatusFont"},
    {8, 400, 0, 0x22, "Arial", "MessageFont"},
    {8, 400, 0, 0x22, "Arial", "IconFont"},
};

void SetFace(LOGFONTW& font, const AnsiStr& face) {
  // Clearing the whole field supplies the terminator, as at most LF_FACESIZE - 1 = 31 characters
  // are copied and a longer name is cut. An invalid name leaves the face empty, which lets GDI
  // choose.
  std::memset(font.lfFaceName, 0, sizeof font.lfFaceName);
  if (!face.IsValid()) return;
  const QivGuiBase::WideStr wide(face);
  const unsigned n = wide.GetLen() < LF_FACESIZE - 1 ? wide.GetLen() : LF_FACESIZE - 1;
  std::memcpy(font.lfFaceName, wide.GetStr(), n * sizeof(WCHAR));
}

LONG WeightOf(StdWeight weight) {
  switch (weight) {
    case StdWeightLight: return FW_LIGHT;
    case StdWeightNormal: return FW_NORMAL;
    case StdWeightBold: return FW_BOLD;
    default: return FW_DONTCARE;
  }
}

// Sets all three flags, so an effect that is not in the mask is switched off. Callers that want to
// keep the font's own effects must not call this.
void SetEffect(LOGFONTW& font, unsigned int effect) {
  font.lfItalic = (effect & kFontItalic) ? 1 : 0;
  font.lfUnderline = (effect & kFontUnderline) ? 1 : 0;
  font.lfStrikeOut = (effect & kFontStrikeOut) ? 1 : 0;
}

BYTE PitchOf(StdPitch pitch) {
  switch (pitch) {
    case StdPitchVariable: return VARIABLE_PITCH;
    case StdPitchFixed: return FIXED_PITCH;
    default: return DEFAULT_PITCH;
  }
}

// Sizes in points become pixels at the screen's resolution; 0 and less stay.
void PointsToPixels(LOGFONTW& font) {
  HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  // Without a screen context 96 dots per inch is assumed.
  const int dx = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  const int dy = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) DeleteDC(screen);
  if (font.lfWidth > 0) font.lfWidth = (dx * font.lfWidth + 36) / 72;
  // Adding 36, half of 72, rounds to the nearest pixel: 10 points at 96 dots per inch give (960 +
  // 36) / 72 = 13. The minus sign tells GDI that this is the character height and not the cell
  // height. It also marks the value as converted, because a height below zero is left alone.
  if (font.lfHeight > 0) font.lfHeight = -((dy * font.lfHeight + 36) / 72);
}

// The system's interface font that the standard font stands for; false when it cannot be read.
bool SystemFont(StdFont which, LOGFONTW& font) {
  if (which == StdFontIconTitle)
    return SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof font, &font, 0) != FALSE;
  // Expects the standard fonts from caption to message to be consecutive. The icon title font is
  // handled first because NONCLIENTMETRICSW does not contain it.
  if (which < StdFontCaption || which > StdFontMessage) return false;
  NONCLIENTMETRICSW metrics{};
  // SystemParametersInfoW checks this size, so it has to be set before the call.
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return false;
  switch (which) {
    case StdFontCaption: font = metrics.lfCaptionFont; break;
    case StdFontMenu: font = metrics.lfMenuFont; break;
    case StdFontStatus: font = metrics.lfStatusFont; break;
    default: font = metrics.lfMessageFont; break;
  }
  return true;
}

// The redefinition of a subkey of "Fonts": its unnamed value the face, its values the sizes; false
// when there is no such subkey.
bool Redefine(const QivGuiBase::Registry& fonts, const AnsiStr& sub, LOGFONTW& font) {
  if (!fonts.IsKey(sub)) return false;
  const AnsiStr face = fonts.Read(sub, AnsiStr());
  if (face.IsValid()) SetFace(font, face);
  // Each value falls back to what the font already has, so a subkey that holds only "Height"
  // changes the height and nothing else. Positive sizes count as points, since PointsToPixels runs
  // later.
  font.lfWidth = fonts.Read(sub, "Width", static_cast<int>(font.lfWidth), false);
  font.lfHeight = fonts.Read(sub, "Height", static_cast<int>(font.lfHeight), false);
  font.lfWeight = fonts.Read(sub, "Weight", static_cast<int>(font.lfWeight), false);
  font.lfCharSet = static_cast<BYTE>(fonts.Read(sub, "CharSet", static_cast<int>(font.lfCharSet), false));
  font.lfPitchAndFamily =
      static_cast<BYTE>(fonts.Read(sub, "PitchAndFamily", static_cast<int>(font.lfPitchAndFamily), false));
  return true;
}

// Each argument has a value that means leave the font as it is. For the pitch only the low two
// bits are replaced, so the family survives: 0x22 with a fixed pitch becomes 0x21.
void ApplyStyling(LOGFONTW& font, StdWeight weight, unsigned int effect, StdPitch pitch) {
  if (weight != StdWeightAny) font.lfWeight = WeightOf(weight);
  if (effect != kFontKeepEffect) SetEffect(font, effect);
  if (pitch != StdPitchDefault) font.lfPitchAndFamily = static_cast<BYTE>((font.lfPitchAndFamily & ~0x03) | PitchOf(pitch));
}

}  // namespace

// ---- Brush ----

Brush::Brush() : imp_(NewImp<BrushImp>()) {}

Brush::Brush(const Color& color, StdHatchStyle style) : imp_(NewImp<BrushImp>()) {
  if (imp_ != nullptr) imp_->handle = MakeBrush(Ref(color), style);
}

// The body is entered in the list, not this object, so copies follow the system's colour too. The
// constructor above, given a plain colour, makes a brush that keeps it.
Brush::Brush(StdColor color, StdHatchStyle style) : imp_(NewImp<BrushImp>()) {
  if (imp_ == nullptr) return;
  imp_->handle = MakeBrush(Ref(Screen::GetColor(color)), style);
  Follow(InstanceClass::BrushImp, imp_, color);
}

// Without copy the body takes the handle over and deletes it at the end. With copy the caller
// keeps its own, and a handle that cannot be described leaves the brush empty.
Brush::Brush(HBRUSH handle, bool copy) : imp_(NewImp<BrushImp>()) {
  if (imp_ == nullptr) return;
  LOGBRUSH description;
  if (!copy)
    imp_->handle = handle;
  else if (ReadBrush(handle, description))
    imp_->handle = CreateBrushIndirect(&description);
}

Brush::Brush(const Bitmap* bitmap) : imp_(NewImp<BrushImp>()) {
  // A null pointer or an empty bitmap gives a brush without a handle. GDI keeps what it needs of
  // the pattern, so the bitmap may be destroyed before the brush.
  if (imp_ != nullptr && bitmap != nullptr && bitmap->GetHandle() != nullptr)
    imp_->handle = CreatePatternBrush(bitmap->GetHandle());
}

Brush::Brush(StdBrush which) : imp_(NewImp<BrushImp>()) {
  if (imp_ == nullptr) return;
  int stock = WHITE_BRUSH;
  switch (which) {
    case StdBrushLightGray: stock = LTGRAY_BRUSH; break;
    case StdBrushGray: stock = GRAY_BRUSH; break;
    case StdBrushDarkGray: stock = DKGRAY_BRUSH; break;
    case StdBrushBlack: stock = BLACK_BRUSH; break;
    case StdBrushHollow: stock = NULL_BRUSH; break;
    default: break;
  }
  // Stock brushes belong to the system. The body still counts as owner, because DeleteObject does
  // nothing to them.
  imp_->handle = static_cast<HBRUSH>(GetStockObject(stock));
}

Brush::Brush(const Brush& other) : imp_(other.imp_) {
  if (imp_ != nullptr) imp_->Link();
}

// The new body is linked before the old one is released. Two objects that already share a body, or
// one assigned to itself, return early with the count unchanged.
Brush& Brush::operator=(const Brush& other) {
  if (other.imp_ == imp_) return *this;
  if (other.imp_ != nullptr) other.imp_->Link();
  Release();
  imp_ = other.imp_;
  return *this;
}

// DetachBrush gets the address first, while the object still holds its body.
Brush::~Brush() {
  DetachBrush(this);
  Release();
}

// Unlink says whether this was the last reference. If others remain, imp_ keeps its old value, so
// the caller must overwrite it, as operator= and Clear do, or be the destructor.
void Brush::Release() {
  if (imp_ == nullptr || !imp_->Unlink()) return;
  // The body leaves the list before its handle and memory go, or a rebuild on another thread could
  // visit a freed body.
  Unfollow(InstanceClass::BrushImp, imp_);
  if (imp_->owned) DeleteHandle(imp_->handle);
  FreeImp(imp_);
  imp_ = nullptr;
}

// Only this object becomes empty; copies keep the old body and its handle.
void Brush::Clear() {
  Release();
  imp_ = NewImp<BrushImp>();
}

HBRUSH Brush::GetHandle(unsigned int) const { return imp_ != nullptr ? imp_->handle : nullptr; }

Color Brush::GetColor() const {
  // A system colour number is looked up at each call, so the answer follows the system. White is
  // the answer when there is no readable brush.
  HBRUSH h = GetHandle();
  if (IsPseudo(h)) return FromRef(PseudoColor(h));
  LOGBRUSH description;
  return ReadBrush(h, description) ? FromRef(description.lbColor) : Color(255, 255, 255);
}

StdHatchStyle Brush::GetHatchStyle() const {
  LOGBRUSH description;
  if (!ReadBrush(GetHandle(), description) || description.lbStyle != BS_HATCHED || description.lbHatch > HS_DIAGCROSS)
    return StdHatchSolid;
  // The HS_ values run from 0 for HS_HORIZONTAL to 5 for HS_DIAGCROSS, and the styles here lie one
  // higher, with solid in front. HS_CROSS, 4, becomes 5.
  return static_cast<StdHatchStyle>(description.lbHatch + 1);
}

// A brush that cannot be read counts as solid, and that includes an empty one and a system colour
// number.
bool Brush::IsSolidBrush() const {
  LOGBRUSH description;
  return !ReadBrush(GetHandle(), description) || description.lbStyle == BS_SOLID;
}

// Means the hollow brush of GDI. An object without a handle gives false here.
bool Brush::IsNullBrush() const {
  LOGBRUSH description;
  return ReadBrush(GetHandle(), description) && description.lbStyle == BS_NULL;
}

bool Brush::IsHatchedBrush() const {
  LOGBRUSH description;
  return ReadBrush(GetHandle(), description) && description.lbStyle == BS_HATCHED;
}

bool Brush::IsPatternBrush() const {
  LOGBRUSH description;
  return ReadBrush(GetHandle(), description) &&
         (description.lbStyle == BS_PATTERN || description.lbStyle == BS_DIBPATTERN);
}

// ---- Pen ----

Pen::Pen() : imp_(NewImp<PenImp>()) {}

// GDI draws the dashed and dotted styles only at a width of 1 or less.
Pen::Pen(const Color& color, StdLineStyle style, int width) : imp_(NewImp<PenImp>()) {
  if (imp_ != nullptr) imp_->handle = CreatePen(LineStyleOf(style), width, Ref(color));
}

// As with brushes, it is the body that follows the system's colour. The style and width stay,
// since a rebuild reads them back from the old handle.
Pen::Pen(StdColor color, StdLineStyle style, int width) : imp_(NewImp<PenImp>()) {
  if (imp_ == nullptr) return;
  imp_->handle = CreatePen(LineStyleOf(style), width, Ref(Screen::GetColor(color)));
  Follow(InstanceClass::PenImp, imp_, color);
}

Pen::Pen(HPEN handle, bool copy) : imp_(NewImp<PenImp>()) {
  if (imp_ == nullptr) return;
  LOGPEN description;
  if (!copy)
    imp_->handle = handle;
  else if (ReadPen(handle, description))
    imp_->handle = CreatePenIndirect(&description);
}

Pen::Pen(StdPen which) : imp_(NewImp<PenImp>()) {
  if (imp_ == nullptr) return;
  switch (which) {
    // A width of 0 gives a line of one pixel whatever the mapping mode is.
    case StdPenWhite: imp_->handle = CreatePen(PS_SOLID, 0, RGB(255, 255, 255)); break;
    case StdPenLightGray: imp_->handle = CreatePen(PS_SOLID, 0, RGB(0xC0, 0xC0, 0xC0)); break;
    case StdPenGray: imp_->handle = CreatePen(PS_SOLID, 0, RGB(0x80, 0x80, 0x80)); break;
    case StdPenDarkGray: imp_->handle = CreatePen(PS_SOLID, 0, RGB(0x40, 0x40, 0x40)); break;
    case StdPenBlack: imp_->handle = CreatePen(PS_SOLID, 0, RGB(0, 0, 0)); break;
    case StdPenInvisible: imp_->handle = CreatePen(PS_NULL, 0, RGB(0, 0, 0)); break;
    default: imp_->handle = static_cast<HPEN>(GetStockObject(WHITE_PEN)); break;
  }
}

Pen::Pen(const Pen& other) : imp_(other.imp_) {
  if (imp_ != nullptr) imp_->Link();
}

Pen& Pen::operator=(const Pen& other) {
  if (other.imp_ == imp_) return *this;
  if (other.imp_ != nullptr) other.imp_->Link();
  Release();
  imp_ = other.imp_;
  return *this;
}

Pen::~Pen() {
  DetachPen(this);
  Release();
}

// Keeps the same order as Brush::Release: out of the list first, then the handle, then the memory.
void Pen::Release() {
  if (imp_ == nullptr || !imp_->Unlink()) return;
  Unfollow(InstanceClass::PenImp, imp_);
  DeleteHandle(imp_->handle);
  FreeImp(imp_);
  imp_ = nullptr;
}

void Pen::Clear() {
  Release();
  imp_ = NewImp<PenImp>();
}

HPEN Pen::GetHandle(unsigned int) const { return imp_ != nullptr ? imp_->handle : nullptr; }

Color Pen::GetColor() const {
  HPEN h = GetHandle();
  if (IsPseudo(h)) return FromRef(PseudoColor(h));
  LOGPEN description;
  return ReadPen(h, description) ? FromRef(description.lopnColor) : Color(0, 0, 0);
}

StdLineStyle Pen::GetLineStyle() const {
  LOGPEN description;
  // Styles outside 1 to 5, PS_INSIDEFRAME for one, are reported as solid.
  if (!ReadPen(GetHandle(), description) || description.lopnStyle < 1 || description.lopnStyle > 5) return StdLineSolid;
  return static_cast<StdLineStyle>(description.lopnStyle);
}

int Pen::GetWidth() const {
  LOGPEN description;
  // The width is stored in a POINT of which GDI uses only x.
  return ReadPen(GetHandle(), description) ? description.lopnWidth.x : 1;
}

// ---- Font ----

Font::Font() : imp_(NewImp<FontImp>()) {}

// The handle stays the lender's, who must keep it alive while this brush or any copy uses it, as
// the flag sits in the shared body. A lent body is never entered in a list, so a rebuild does not
// delete its handle either.
Brush Brush::Lent(HBRUSH handle) {
  Brush lent(handle, false);
  if (lent.imp_ != nullptr) lent.imp_->owned = false;
  return lent;
}

// Works like Brush::Lent, with the same duty for the lender.
Font Font::Lent(HFONT handle) {
  Font lent(handle, false);
  if (lent.imp_ != nullptr) lent.imp_->owned = false;
  return lent;
}

Font::Font(HFONT handle, bool copy) : imp_(NewImp<FontImp>()) {
  if (imp_ == nullptr) return;
  LOGFONTW description;
  if (!copy)
    imp_->handle = handle;
  else if (ReadFont(handle, description))
    imp_->handle = CreateFontIndirectW(&description);
}

// Builds a font from explicit values, with the size in points. It never follows the system, and
// the registry is not consulted.
Font::Font(const AnsiStr& face, StdFamily family, const Dimension& size, StdWeight weight, unsigned int effect,
           StdPitch pitch)
    : imp_(NewImp<FontImp>()) {
  if (imp_ == nullptr) return;
  LOGFONTW font{};
  font.lfCharSet = ANSI_CHARSET;
  SetFace(font, face);
  BYTE familyBits = FF_DONTCARE;
  switch (family) {
    case StdFamilyModern: familyBits = FF_MODERN; break;
    case StdFamilyRoman: familyBits = FF_ROMAN; break;
    case StdFamilySwiss: familyBits = FF_SWISS; break;
    case StdFamilySymbol: font.lfCharSet = SYMBOL_CHARSET; break;
    default: break;
  }
  font.lfWidth = size.width;
  font.lfHeight = size.height;
  font.lfWeight = WeightOf(weight);
  SetEffect(font, effect);
  font.lfPitchAndFamily = static_cast<BYTE>(PitchOf(pitch) | familyBits);
  PointsToPixels(font);
  imp_->handle = CreateFontIndirectW(&font);
  imp_->weight = weight;
  imp_->effect = effect;
  imp_->pitch = pitch;
}

// Later sources override earlier ones: the system's font or the table row, then the company's
// redefinition of the standard font, then its redefinition of the name, then the application's,
// and last the styling arguments.
Font::Font(const AnsiStr& name, StdFont which, StdWeight weight, unsigned int effect, StdPitch pitch)
    : imp_(NewImp<FontImp>()) {
  if (imp_ == nullptr) return;
  LOGFONTW font{};
  bool following = false;
  // Guards the index into kFonts. Any other value starts from an all-zero description that only
  // the registry and the styling fill in.
  const bool known = which >= StdFontDefault && which <= StdFontIconTitle;
  // Only a font really read from the system follows it; one that falls back to its table row does
  // not.
  if (known && which >= StdFontCaption && SystemFont(which, font)) {
    following = true;
  } else if (known) {
    const FontRow& row = kFonts[which];
    font.lfHeight = row.height;
    font.lfWeight = row.weight;
    font.lfCharSet = row.charSet;
    font.lfPitchAndFamily = row.pitchAndFamily;
    SetFace(font, row.face);
  }
  const QivGuiBase::Registry company(QivGuiBase::RegistryCompany, "Fonts");
  // A redefinition ends the following, because a rebuild starts from the system's font again and
  // would lose the registry's values.
  if (known && Redefine(company, kFonts[which].key, font)) following = false;
  if (name.IsValid()) {
    if (Redefine(company, name, font)) following = false;
    if (Redefine(QivGuiBase::Registry(QivGuiBase::RegistryApplication, "Fonts"), name, font)) following = false;
  }
  ApplyStyling(font, weight, effect, pitch);
  // Runs last so that heights from the table and the registry are both converted. Fonts from the
  // system normally arrive with a negative height, already in pixels, and pass unchanged.
  PointsToPixels(font);
  imp_->handle = CreateFontIndirectW(&font);
  imp_->weight = weight;
  imp_->effect = effect;
  imp_->pitch = pitch;
  if (following) Follow(InstanceClass::FontImp, imp_, which);
}

Font::Font(const Font& other) : imp_(other.imp_) {
  if (imp_ != nullptr) imp_->Link();
}

Font& Font::operator=(const Font& other) {
  if (other.imp_ == imp_) return *this;
  if (other.imp_ != nullptr) other.imp_->Link();
  Release();
  imp_ = other.imp_;
  return *this;
}

Font::~Font() {
  DetachFont(this);
  Release();
}

void Font::Release() {
  if (imp_ == nullptr || !imp_->Unlink()) return;
  Unfollow(InstanceClass::FontImp, imp_);
  if (imp_->owned) DeleteHandle(imp_->handle);
  FreeImp(imp_);
  imp_ = nullptr;
}

void Font::Clear() {
  Release();
  imp_ = NewImp<FontImp>();
}

HFONT Font::GetHandle(unsigned int) const { return imp_ != nullptr ? imp_->handle : nullptr; }

AnsiStr Font::GetFaceName() const {
  LOGFONTW font;
  if (!ReadFont(GetHandle(), font)) return AnsiStr();
  // Makes sure that the name ends inside the field before it is converted.
  font.lfFaceName[LF_FACESIZE - 1] = 0;
  return AnsiStr(font.lfFaceName);
}

StdFamily Font::GetFamily() const {
  LOGFONTW font;
  if (!ReadFont(GetHandle(), font)) return StdFamilyAny;
  // The character set is tested first, since a symbol font can carry any family bits.
  if (font.lfCharSet == SYMBOL_CHARSET) return StdFamilySymbol;
  switch (font.lfPitchAndFamily & 0xF0) {
    case FF_ROMAN: return StdFamilyRoman;
    case FF_SWISS: return StdFamilySwiss;
    case FF_MODERN: return StdFamilyModern;
    default: return StdFamilyAny;
  }
}

StdPitch Font::GetPitch() const {
  LOGFONTW font;
  if (!ReadFont(GetHandle(), font)) return StdPitchDefault;
  switch (font.lfPitchAndFamily & 0x03) {
    case FIXED_PITCH: return StdPitchFixed;
    case VARIABLE_PITCH: return StdPitchVariable;
    default: return StdPitchDefault;
  }
}

StdWeight Font::GetWeight() const {
  LOGFONTW font;
  if (!ReadFont(GetHandle(), font)) return StdWeightLight;
  // The limits lie midway between the standard weights, so 500 reads as normal and 600 as bold. A
  // font made with no particular weight has 0 here and reads as light.
  if (font.lfWeight > 550) return StdWeightBold;
  if (font.lfWeight < 350) return StdWeightLight;
  return StdWeightNormal;
}

unsigned int Font::GetEffect() const {
  LOGFONTW font;
  if (!ReadFont(GetHandle(), font)) return 0;
  return (font.lfItalic ? kFontItalic : 0) | (font.lfUnderline ? kFontUnderline : 0) |
         (font.lfStrikeOut ? kFontStrikeOut : 0);
}

// Gives what the font was created with, in pixels and not in points: a height of 10 points at 96
// dots per inch comes back as -13.
Dimension Font::GetSize() const {
  LOGFONTW font;
  if (!ReadFont(GetHandle(), font)) return Dimension();
  return Dimension(font.lfWidth, font.lfHeight);
}

// ---- following the system ----

void RebuildColorObjects() {
  EachFollower(InstanceClass::BrushImp, [](void* body, int key) {
    auto* imp = static_cast<BrushImp*>(body);
    LOGBRUSH description{BS_SOLID, 0, 0};
    // Starts from the old brush so that its hatch survives and only the colour changes. When it
    // cannot be read, a plain solid brush takes its place.
    if (!ReadBrush(imp->handle, description)) description = LOGBRUSH{BS_SOLID, 0, 0};
    description.lbColor = Ref(Screen::GetColor(static_cast<StdColor>(key)));
    DeleteHandle(imp->handle);
    // The new handle goes into the same body, so every copy sees it. A handle that a caller read
    // earlier has been deleted by now.
    imp->handle = CreateBrushIndirect(&description);
  });
  EachFollower(InstanceClass::PenImp, [](void* body, int key) {
    auto* imp = static_cast<PenImp*>(body);
    LOGPEN description{PS_SOLID, POINT{1, 0}, 0};
    if (!ReadPen(imp->handle, description)) description = LOGPEN{PS_SOLID, POINT{1, 0}, 0};
    description.lopnColor = Ref(Screen::GetColor(static_cast<StdColor>(key)));
    DeleteHandle(imp->handle);
    imp->handle = CreatePenIndirect(&description);
  });
}

void RebuildSystemFonts() {
  EachFollower(InstanceClass::FontImp, [](void* body, int key) {
    auto* imp = static_cast<FontImp*>(body);
    LOGFONTW font{};
    // When the system's font cannot be read, the old font stays in use.
    if (key < StdFontCaption || key > StdFontIconTitle || !SystemFont(static_cast<StdFont>(key), font)) return;
    // The same two steps in the same order as in the constructor, so a rebuilt font differs from
    // the first one only by what the system changed.
    ApplyStyling(font, imp->weight, imp->effect, imp->pitch);
    PointsToPixels(font);
    HFONT made = CreateFontIndirectW(&font);
    DeleteHandle(imp->handle);
    imp->handle = made;
  });
}

}  // namespace QivGuiGui
