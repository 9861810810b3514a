// Drawers over a window and a context, over a bitmap's memory context and over a recording.
#include "qiv/gui/gui/drawer/drawer.h"

#include <new>

#include "plat/gdi.h"
#include "plat/screen.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/gui/graphics/bitmap.h"
#include "qiv/gui/gui/graphics/metafile.h"

namespace QivGuiGui {

// The state behind a Drawer. The context and the drawing tools are only referred to: the drawer's
// destructor frees this block and none of them.
struct DrawerImp {
  HWND window = nullptr;
  HDC dc = nullptr;
  Brush* background = nullptr;
  Brush* brush = nullptr;
  Pen* pen = nullptr;
  Font* font = nullptr;
  POINT lastPoint{0, 0};
};

namespace {

// Gives null when there is no memory, which the other methods of Drawer check for. The block must
// go back through FreeParticle with the same size, after its destructor was called by hand.
DrawerImp* NewImp(HWND window, HDC dc) {
  void* memory = QivGuiBase::AllocParticle(sizeof(DrawerImp));
  if (memory == nullptr) return nullptr;
  auto* imp = new (memory) DrawerImp();
  imp->window = window;
  imp->dc = dc;
  return imp;
}

// Without memory the drawer draws nothing: every operation sees a state without window and context
// that is not the screen's.
DrawerImp& Empty() {
  static DrawerImp none;
  return none;
}

}  // namespace

Drawer::Drawer(HWND window, HDC dc) : imp_(NewImp(window, dc)) {}

Drawer::~Drawer() {
  if (imp_ != nullptr) {
    imp_->~DrawerImp();
    QivGuiBase::FreeParticle(sizeof(DrawerImp), imp_);
  }
}

// Hands back the former context so that the caller can restore or release it; nothing is released
// here. Null means either that there was none or that the drawer has no state.
HDC Drawer::SetDC(HDC dc) {
  if (imp_ == nullptr) return nullptr;
  HDC previous = imp_->dc;
  imp_->dc = dc;
  return previous;
}

HDC Drawer::GetDC() const { return imp_ != nullptr ? imp_->dc : nullptr; }

DrawFields Drawer::GetFields() const {
  DrawerImp& s = imp_ != nullptr ? *imp_ : Empty();
  // The position goes out by address, so a drawing operation can move it for the next one. The
  // other values are those of the moment: fields fetched before a SetDC or a Store call do not
  // follow the change.
  return DrawFields{s.window, s.dc, s.background, s.brush, s.pen, s.font, &s.lastPoint};
}

// Only the pointer is kept, here and in the three methods below, so the tool has to live as long
// as it is in use.
void Drawer::StoreBackground(Brush* brush) {
  if (imp_ != nullptr) imp_->background = brush;
}
void Drawer::StoreBrush(Brush* brush) {
  if (imp_ != nullptr) imp_->brush = brush;
}
void Drawer::StorePen(Pen* pen) {
  if (imp_ != nullptr) imp_->pen = pen;
}
void Drawer::StoreFont(Font* font) {
  if (imp_ != nullptr) imp_->font = font;
}

// The class declares this operation pure and still gives it a body. A derived override reaches it
// as Drawer::Draw; an unqualified call would come back to the override.
void Drawer::Draw(const QivGuiBase::AnsiStr& text, int spacing, QivGuiBase::Rect& area, AlignType align,
                  bool inverse) {
  DrawParagraph(text, spacing, area, align, inverse);
}

void Drawer::Draw(const QivGuiBase::AnsiStr& text, const QivGuiBase::Rect& area, AlignType align, bool inverse) {
  DrawWrapped(text, area, align, inverse);
}

void Drawer::Draw(const Icon& icon, const QivGuiBase::Rect& area, bool invert) { DrawStretched(icon, area, invert); }

// --- Bitmap drawer ---

struct BitmapDrawer::Record {
  // Owned by the drawer, together with the duty to select the previous object back before the
  // context is deleted.
  HDC memory = nullptr;
  HGDIOBJ previous = nullptr;
};

namespace {

// Selecting fails, and previous stays null, when the image is still selected into another context.
// The memory context is returned even then, and also for a bitmap without an image.
HDC SelectInto(Bitmap& bitmap, HGDIOBJ& previous) {
  previous = nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  if (memory == nullptr) return nullptr;
  HBITMAP image = bitmap.GetHandle();
  if (image != nullptr) previous = SelectObject(memory, image);
  return memory;
}

}  // namespace

BitmapDrawer::BitmapDrawer(Bitmap& bitmap) : Drawer(nullptr, nullptr), record_(new (std::nothrow) Record) {
  if (record_ == nullptr) return;
  // The bitmap gets a body of its own first, so that the drawing reaches no copy sharing it.
  bitmap.MakePrivate(false);
  record_->memory = SelectInto(bitmap, record_->previous);
  // From here on the inherited operations draw into the bitmap. If no context could be made, this
  // leaves the drawer without one.
  SetDC(record_->memory);
}

BitmapDrawer::~BitmapDrawer() {
  // The base class outlives this body, so it must let go of the context before that is deleted.
  SetDC(nullptr);
  if (record_ == nullptr) return;
  if (record_->memory != nullptr) {
    // The image has to leave the context first; as long as it is selected, it can be neither
    // deleted nor selected elsewhere.
    if (record_->previous != nullptr) SelectObject(record_->memory, record_->previous);
    DeleteDC(record_->memory);
  }
  delete record_;
}

// --- Metafile drawer ---

struct MetafileDrawer::Record {
  HDC recording = nullptr;
  // Written to in the destructor, so the metafile must outlive the drawer.
  Metafile* target = nullptr;
};

MetafileDrawer::MetafileDrawer(Metafile& metafile, const QivGuiBase::Rect& bounds, const QivGuiBase::AnsiStr& description)
    : Drawer(nullptr, nullptr), record_(new (std::nothrow) Record) {
  if (record_ == nullptr) return;
  record_->target = &metafile;
  const QivGuiBase::WideStr wide(description);
  // The description as the recording takes it: the text, its zero and the closing zero.
  std::u16string text(wide.GetStr(), wide.GetLen());
  text.push_back(u'\0');
  text.push_back(u'\0');
  const RECT frame = bounds;
  // Without a file name the recording is kept in memory, and without a reference device it is
  // measured against the screen.
  record_->recording = CreateEnhMetaFileW(nullptr, nullptr, &frame, description.IsValid() ? text.c_str() : nullptr);
  SetDC(record_->recording);
}

MetafileDrawer::~MetafileDrawer() {
  SetDC(nullptr);
  if (record_ == nullptr) return;
  if (record_->recording != nullptr) {
    // Closing ends the context and yields the picture. If that fails, the target keeps what it
    // held before.
    HENHMETAFILE made = CloseEnhMetaFile(record_->recording);
    if (made != nullptr) *record_->target = Metafile(made, false);
  }
  delete record_;
}

}  // namespace QivGuiGui
