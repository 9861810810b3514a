/*
 * Wraps a common-controls image list in a reference-counted body that several ImageList objects
 * can hold together. Copying and assigning only add a link; an operation that changes the list
 * calls MakePrivate first, which replaces a shared body by a deep copy. Release gives up one link
 * and destroys the list and its body with the last one. Reading goes through GetHandle, which is
 * null without a body or a list, and images are taken out by way of a newly made icon.
 */
#include "qiv/gui/gui/graphics/imagelist.h"

#include <new>

#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/gui/desktop/screen.h"
#include "qiv/gui/gui/graphics/bitmap.h"
#include "qiv/gui/gui/graphics/icon.h"

namespace QivGuiGui {

struct ImageListImp : QivGuiBase::Reference {
  // Kept beside the handle because Add and Replace choose by it whether a mask is passed on.
  bool masked = false;
  HIMAGELIST handle = nullptr;
};

namespace {

// Takes over the handle in either case: without memory for the body it destroys the list and
// returns null, so callers have nothing to clean up.
ImageListImp* NewImp(HIMAGELIST handle, bool masked) {
  void* memory = QivGuiBase::AllocParticle(sizeof(ImageListImp));
  if (memory == nullptr) {
    if (handle != nullptr) ImageList_Destroy(handle);
    return nullptr;
  }
  auto* imp = new (memory) ImageListImp;
  imp->handle = handle;
  imp->masked = masked;
  return imp;
}

// Unlink tells whether the last link is gone; until then the list stays for the other holders. The
// memory goes back with the same size it was requested with.
void Release(ImageListImp* imp) {
  if (imp == nullptr || !imp->Unlink()) return;
  if (imp->handle != nullptr) ImageList_Destroy(imp->handle);
  imp->~ImageListImp();
  QivGuiBase::FreeParticle(sizeof(ImageListImp), imp);
}

// A deep copy: the list written into a memory stream and read back from its start.
HIMAGELIST Copy(HIMAGELIST list) {
  IStream* stream = nullptr;
  // TRUE lets the stream free its memory block when it is released.
  if (list == nullptr || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
  HIMAGELIST copy = nullptr;
  LARGE_INTEGER start{};
  // After writing, the stream stands at its end. Without the seek to 0, ImageList_Read would find
  // no data.
  if (ImageList_Write(list, stream) && SUCCEEDED(stream->Seek(start, STREAM_SEEK_SET, nullptr)))
    copy = ImageList_Read(stream);
  stream->Release();
  return copy;
}

}  // namespace

ImageList::ImageList() : imp_(NewImp(nullptr, false)) {}

// When ImageList_Create fails, the body exists with a null handle, so the object tests false and
// the operations on it fail quietly.
ImageList::ImageList(const QivGuiBase::Dimension& size, bool masked, unsigned int initial, unsigned int grow)
    : imp_(NewImp(ImageList_Create(size.width, size.height, ILC_COLOR24 | (masked ? ILC_MASK : 0),
                                   static_cast<int>(initial), static_cast<int>(grow)),
                  masked)) {}

ImageList::ImageList(const ImageList& other) : imp_(other.imp_) {
  if (imp_ != nullptr) imp_->Link();
}

ImageList& ImageList::operator=(const ImageList& other) {
  // Covers self-assignment and two objects that already share a body; nothing has to be linked or
  // released.
  if (other.imp_ == imp_) return *this;
  if (other.imp_ != nullptr) other.imp_->Link();
  Release(imp_);
  imp_ = other.imp_;
  return *this;
}

ImageList::~ImageList() { Release(imp_); }

void ImageList::Clear() {
  Release(imp_);
  // Other holders keep the old body; this object goes on with a new, empty one.
  imp_ = NewImp(nullptr, false);
}

HIMAGELIST ImageList::GetHandle(unsigned int) const { return imp_ != nullptr ? imp_->handle : nullptr; }

// Every changing operation calls this before it touches the list, and it fails when there is none.
// With two holders, the caller gets a copy with a count of 1 and the old body drops from 2 to 1.
bool ImageList::MakePrivate() {
  if (imp_ == nullptr || imp_->handle == nullptr) return false;
  if (imp_->GetReferenceCount() <= 1) return true;
  HIMAGELIST copy = Copy(imp_->handle);
  if (copy == nullptr) return false;
  ImageListImp* own = NewImp(copy, imp_->masked);
  if (own == nullptr) return false;
  // The shared body is given up only once the copy and its new body exist, so a failure above
  // leaves this object as it was.
  Release(imp_);
  imp_ = own;
  return true;
}

int ImageList::Add(const Bitmap& bitmap) {
  HBITMAP image = bitmap.GetHandle(0);
  if (image == nullptr || !MakePrivate()) return -1;
  if (!imp_->masked) return ImageList_Add(imp_->handle, image, nullptr);
  // The bitmap's own mask comes first; only without one do pixels of the window colour become
  // transparent.
  if (HBITMAP mask = bitmap.GetHandle(2)) return ImageList_Add(imp_->handle, image, mask);
  const QivGuiBase::Color window = Screen::GetColor(StdColorWindow);
  return ImageList_AddMasked(imp_->handle, image, RGB(window.red, window.green, window.blue));
}

int ImageList::AddHandle(HICON handle) {
  if (handle == nullptr || !MakePrivate()) return -1;
  // The index -1 makes the call append the icon and return its new index.
  return ImageList_ReplaceIcon(imp_->handle, -1, handle);
}

int ImageList::Add(const Icon& icon) { return AddHandle(icon.GetHandle(0)); }
int ImageList::Add(const Pointer& pointer) { return AddHandle(pointer.GetHandle(0)); }

bool ImageList::Replace(const Bitmap& bitmap, int index) {
  HBITMAP image = bitmap.GetHandle(0);
  if (index < 0 || image == nullptr || !MakePrivate()) return false;
  return ImageList_Replace(imp_->handle, index, image, imp_->masked ? bitmap.GetHandle(2) : nullptr) != FALSE;
}

bool ImageList::ReplaceHandle(HICON handle, int index) {
  // A negative index must not get through, as -1 would append instead of replacing.
  if (index < 0 || handle == nullptr || !MakePrivate()) return false;
  return ImageList_ReplaceIcon(imp_->handle, index, handle) != -1;
}

bool ImageList::Replace(const Icon& icon, int index) { return ReplaceHandle(icon.GetHandle(0), index); }
bool ImageList::Replace(const Pointer& pointer, int index) { return ReplaceHandle(pointer.GetHandle(0), index); }

bool ImageList::Delete(int index) {
  if (index < 0 || !MakePrivate()) return false;
  return ImageList_Remove(imp_->handle, index) != FALSE;
}

bool ImageList::SetOverlayImage(int image, int overlay) {
  if (image < 0 || overlay < 1 || overlay > 4 || !MakePrivate()) return false;
  return ImageList_SetOverlayImage(imp_->handle, image, overlay) != FALSE;
}

unsigned int ImageList::GetCount() const {
  HIMAGELIST list = GetHandle();
  return list != nullptr ? static_cast<unsigned int>(ImageList_GetImageCount(list)) : 0;
}

QivGuiBase::Dimension ImageList::GetSize() const {
  int width = 0, height = 0;
  HIMAGELIST list = GetHandle();
  if (list == nullptr || !ImageList_GetIconSize(list, &width, &height)) return QivGuiBase::Dimension();
  return QivGuiBase::Dimension(width, height);
}

HICON ImageList::Image(int index, BlendType blend) const {
  HIMAGELIST list = GetHandle();
  if (list == nullptr || index < 0) return nullptr;
  const UINT style = blend == Blend25 ? ILD_BLEND25 : blend == Blend50 ? ILD_BLEND50 : ILD_NORMAL;
  return ImageList_GetIcon(list, index, style);
}

Bitmap ImageList::GetBitmap(int index) const {
  HICON icon = Image(index, BlendNone);
  if (icon == nullptr) return Bitmap();
  ICONINFO info{};
  const bool ok = GetIconInfo(icon, &info) != FALSE;
  // GetIconInfo has made separate bitmaps, so the icon can go before they are used, and it must go
  // on the failing path too.
  DestroyIcon(icon);
  if (!ok) return Bitmap();
  return Bitmap(info.hbmColor, nullptr, info.hbmMask, false);
}

Icon ImageList::GetIcon(int index, BlendType blend) const {
  HICON icon = Image(index, blend);
  return icon != nullptr ? Icon(icon, false) : Icon();
}

Pointer ImageList::GetPointer(int index, BlendType blend) const {
  HICON icon = Image(index, blend);
  return icon != nullptr ? Pointer(icon, false) : Pointer();
}

}  // namespace QivGuiGui
