/*
 * Copies of a palette share one counted body: copying links it, and the release that drops the
 * last link deletes the GDI palette and frees the body. The body pointer is null after a failed
 * allocation, so it is checked before each use. Clear moves this object to a fresh empty body, so
 * other holders keep the old palette.
 */
#include "qiv/gui/gui/graphics/palette.h"

#include <new>
#include <vector>

#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/memory/reference.h"

namespace QivGuiGui {

struct PaletteImp : QivGuiBase::Reference {
  HPALETTE handle = nullptr;
};

namespace {

PaletteImp* NewImp(HPALETTE handle) {
  void* memory = QivGuiBase::AllocParticle(sizeof(PaletteImp));
  if (memory == nullptr) return nullptr;
  auto* imp = new (memory) PaletteImp;
  imp->handle = handle;
  return imp;
}

void Release(PaletteImp* imp) {
  if (imp == nullptr || !imp->Unlink()) return;
  if (imp->handle != nullptr) DeleteObject(imp->handle);  // the stock palette stays
  imp->~PaletteImp();
  QivGuiBase::FreeParticle(sizeof(PaletteImp), imp);
}

HPALETTE CopyOf(HPALETTE handle) {
  WORD count = 0;
  if (handle == nullptr || GetObjectW(handle, sizeof count, &count) != static_cast<int>(sizeof count) || count == 0)
    return nullptr;
  // LOGPALETTE already contains one entry, so the block has room for one more than needed: 256
  // entries take 8 + 1024 bytes, of which 1028 are used.
  std::vector<unsigned char> block(sizeof(LOGPALETTE) + count * sizeof(PALETTEENTRY));
  auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
  logical->palVersion = 0x300;
  logical->palNumEntries = count;
  if (GetPaletteEntries(handle, 0, count, logical->palPalEntry) != count) return nullptr;
  return CreatePalette(logical);
}

}  // namespace

Palette::Palette() : imp_(NewImp(nullptr)) {}

Palette::Palette(HPALETTE handle, bool copy) : imp_(nullptr) {
  HPALETTE own = copy ? CopyOf(handle) : handle;
  imp_ = NewImp(own);
  // Without a body nothing would own the new copy, so it is deleted here; a handle passed without
  // copy is left alone.
  if (imp_ == nullptr && own != nullptr && copy) DeleteObject(own);
}

Palette::Palette(StdPalette) : imp_(NewImp(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)))) {}

Palette::Palette(const Palette& other) : imp_(other.imp_) {
  if (imp_ != nullptr) imp_->Link();
}

Palette& Palette::operator=(const Palette& other) {
  if (other.imp_ == imp_) return *this;
  if (other.imp_ != nullptr) other.imp_->Link();
  Release(imp_);
  imp_ = other.imp_;
  return *this;
}

Palette::~Palette() { Release(imp_); }

HPALETTE Palette::GetHandle(unsigned int) const { return imp_ != nullptr ? imp_->handle : nullptr; }

void Palette::Clear() {
  Release(imp_);
  imp_ = NewImp(nullptr);
}

bool Palette::Load(const QivGuiBase::AnsiStr&) {
  Clear();
  return false;
}

// An existing file stays as it is: writing would only empty it, as there is no palette format.
bool Palette::Save(const QivGuiBase::AnsiStr&) const { return false; }

}  // namespace QivGuiGui
