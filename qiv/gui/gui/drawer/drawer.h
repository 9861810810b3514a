// Drawers: the drawing operations over a window handle and a device context (Drawer), into a bitmap
// (BitmapDrawer) and into a recorded metafile (MetafileDrawer). The two word-wrapped text operations
// and the stretched icon stay for a derived class to supply; Drawer's bodies of the text operations
// may be called from there (Drawer::Draw).
#pragma once

#include "qiv/gui/gui/drawer/outputbase.h"

namespace QivGuiGui {

struct DrawerImp;

class QIVGUI_API Drawer : public OutputBase {
 public:
  // Either may be null: without a context every operation takes the window's (the screen's) for the
  // call.
  Drawer(HWND window, HDC dc);
  Drawer(const Drawer&) = delete;
  Drawer& operator=(const Drawer&) = delete;
  ~Drawer() override;

  HDC SetDC(HDC dc);
  HDC GetDC() const;

  using OutputBase::Draw;
  void Draw(const QivGuiBase::AnsiStr& text, int spacing, QivGuiBase::Rect& area, AlignType align,
            bool inverse) override = 0;
  void Draw(const QivGuiBase::AnsiStr& text, const QivGuiBase::Rect& area, AlignType align,
            bool inverse) override = 0;
  void Draw(const Icon& icon, const QivGuiBase::Rect& area, bool invert) override = 0;

 protected:
  DrawFields GetFields() const override;
  void StoreBackground(Brush* brush) override;
  void StoreBrush(Brush* brush) override;
  void StorePen(Pen* pen) override;
  void StoreFont(Font* font) override;

 private:
  DrawerImp* imp_;
};

class Bitmap;
class Metafile;

// Draws into the bitmap, whose image stays selected into the drawer's memory context until the
// drawer is gone: only then may the bitmap be drawn elsewhere.
class QIVGUI_API BitmapDrawer : public Drawer {
 public:
  explicit BitmapDrawer(Bitmap& bitmap);
  ~BitmapDrawer() override;

 private:
  struct Record;
  Record* record_;
};

// Records into the metafile, which holds the new picture once the drawer is gone. bounds is the
// picture frame in 0.01 mm.
class QIVGUI_API MetafileDrawer : public Drawer {
 public:
  MetafileDrawer(Metafile& metafile, const QivGuiBase::Rect& bounds, const QivGuiBase::AnsiStr& description);
  ~MetafileDrawer() override;

 private:
  struct Record;
  Record* record_;
};

}  // namespace QivGuiGui
