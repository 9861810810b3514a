// Raster images: a device-dependent bitmap with a stored description of its format (the 40-byte
// information header and the colour table of its DIB form), two optional monochrome masks (pixels
// that follow the foreground and the background colour) and a palette. Handles to shared,
// reference-counted bodies: copies share the body, and an operation that changes a bitmap first gives
// a shared one a deep copy of its own.
//
// BMP images are read with a length wherever the library knows it (files, resources): a header,
// colour table or rows that do not fit the bytes give an empty bitmap. Only the 40-byte information
// header and uncompressed rows are read.
#pragma once

#include "plat/gdi.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/geometry.h"
#include "qiv/gui/gui/graphics/palette.h"

namespace QivGuiGui {

class ResID;
struct BitmapImp;

enum BitmapType { BitmapMonochrome = 0, BitmapColor = 1 };

class QIVGUI_API Bitmap {
 public:
  Bitmap();
  // The image file read through the imaging component and scaled to size; COM must be initialised
  // on the calling thread.
  Bitmap(const QivGuiBase::Dimension& size, const QivGuiBase::AnsiStr& path);
  // A new bitmap: BitmapColor has 4 bits per pixel and the 16-colour table, any other type 1 bit and
  // black and white; bits are its rows in that format (bottom row first, rows padded to 4 bytes), or
  // null for a white bitmap.
  Bitmap(const QivGuiBase::Dimension& size, BitmapType type, const unsigned char* bits);
  // The bitmap resource (RT_BITMAP) with the id's number in the id's module.
  explicit Bitmap(const ResID& id);
  // Wraps the handles (either mask may be null): copied with copy, taken over otherwise. Without an
  // image, or when it cannot be copied, the masks are not taken.
  Bitmap(HBITMAP image, HBITMAP foreground, HBITMAP background, bool copy);
  // A BMP image in memory ("BM" first); the caller guarantees that the bytes hold all of it.
  explicit Bitmap(const unsigned char* bmp);
  Bitmap(const Bitmap& other);
  Bitmap& operator=(const Bitmap& other);
  ~Bitmap();

  void Clear();
  explicit operator bool() const;

  QivGuiBase::Dimension GetSize() const;
  BitmapType GetType() const;
  // 1 the foreground mask, 2 the background mask, any other value the image.
  HBITMAP GetHandle(unsigned int which = 0) const;
  const Palette& GetPalette() const;
  unsigned int GetBitsSize() const;
  unsigned int GetMaskSize() const;
  unsigned int GetImageSize() const;
  bool GetBits(unsigned char* buffer, unsigned int size) const;
  bool GetImage(unsigned char* buffer, unsigned int size) const;
  bool GetForegroundMask(unsigned char* buffer, unsigned int size) const;
  bool GetBackgroundMask(unsigned char* buffer, unsigned int size) const;

  bool SetBits(const unsigned char* bits);
  bool SetImage(const unsigned char* bmp);
  bool SetForegroundMask(const unsigned char* bits);
  bool SetBackgroundMask(const unsigned char* bits);
  bool GenerateForegroundMask(const QivGuiBase::Color& color);
  bool GenerateBackgroundMask(const QivGuiBase::Color& color);
  bool MergeForegroundMask(const QivGuiBase::Color& color);
  bool MergeBackgroundMask(const QivGuiBase::Color& color);
  void Stretch(const QivGuiBase::Dimension& size);
  bool Load(const QivGuiBase::AnsiStr& path);
  bool Save(const QivGuiBase::AnsiStr& path) const;

 private:
  // A bitmap drawer draws into a body of this object's own.
  friend class BitmapDrawer;
  // Gives this object a body of its own: a deep copy, or an empty one when empty is set.
  bool MakePrivate(bool empty);
  bool SetMask(HBITMAP BitmapImp::*mask, const unsigned char* bits);
  bool GenerateMask(HBITMAP BitmapImp::*mask, const QivGuiBase::Color& color);
  bool MergeMask(HBITMAP BitmapImp::*mask, const QivGuiBase::Color& color);

  BitmapImp* imp_;
};

}  // namespace QivGuiGui
