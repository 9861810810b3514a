// Enhanced metafiles: a handle to a shared, reference-counted body that owns the metafile handle.
#pragma once

#include "plat/gdi.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/geometry.h"

namespace QivGuiGui {

struct MetafileImp;

class QIVGUI_API Metafile {
 public:
  Metafile();
  // With copy the body holds a copy in memory and the caller keeps its handle; otherwise the body
  // takes the handle over.
  Metafile(HENHMETAFILE handle, bool copy);
  // The metafile made from the bytes of an enhanced metafile; empty for null or bytes that are none.
  Metafile(const unsigned char* bytes, unsigned long long size);
  Metafile(const Metafile& other);
  Metafile& operator=(const Metafile& other);
  ~Metafile();

  void Clear();
  explicit operator bool() const;

  HENHMETAFILE GetHandle(unsigned int which = 0) const;
  // The picture frame's width and height in 0.01 mm; (0, 0) without a metafile.
  QivGuiBase::Dimension GetSize() const;
  bool Load(const QivGuiBase::AnsiStr& path);
  bool Save(const QivGuiBase::AnsiStr& path) const;

 private:
  MetafileImp* imp_;
};

}  // namespace QivGuiGui
