// Image lists of the common controls: images of one size, with a transparency mask each when the
// list is masked. A handle to a shared, reference-counted body that owns the list; an operation that
// changes the list first gives a shared one a deep copy of its own.
#pragma once

#include "plat/commctrl.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/system/geometry.h"

namespace QivGuiGui {

class Bitmap;
class Icon;
class Pointer;
struct ImageListImp;

// How an image is blended with the highlight colour: 0 not, 1 by a quarter, 2 by half.
enum BlendType { BlendNone = 0, Blend25 = 1, Blend50 = 2 };

class QIVGUI_API ImageList {
 public:
  ImageList();
  ImageList(const QivGuiBase::Dimension& size, bool masked, unsigned int initial, unsigned int grow);
  ImageList(const ImageList& other);
  ImageList& operator=(const ImageList& other);
  ~ImageList();

  void Clear();
  explicit operator bool() const { return GetHandle() != nullptr; }
  HIMAGELIST GetHandle(unsigned int which = 0) const;

  // The new image's index, -1 without list or image. A masked list takes the bitmap's background
  // mask, or without one makes the system window colour transparent.
  int Add(const Bitmap& bitmap);
  int Add(const Icon& icon);
  int Add(const Pointer& pointer);
  bool Replace(const Bitmap& bitmap, int index);
  bool Replace(const Icon& icon, int index);
  bool Replace(const Pointer& pointer, int index);
  bool Delete(int index);
  // overlay from 1 to 4.
  bool SetOverlayImage(int image, int overlay);

  unsigned int GetCount() const;
  QivGuiBase::Dimension GetSize() const;
  // The image with its mask as the background mask; empty for a negative index or without list.
  Bitmap GetBitmap(int index) const;
  Icon GetIcon(int index, BlendType blend) const;
  Pointer GetPointer(int index, BlendType blend) const;

 private:
  bool MakePrivate();
  bool ReplaceHandle(HICON handle, int index);
  int AddHandle(HICON handle);
  HICON Image(int index, BlendType blend) const;
  ImageListImp* imp_;
};

}  // namespace QivGuiGui
