// What a COM class shows to the user once registered: its display name, the application it belongs
// to, and where its icon and toolbox bitmap come from ("file,index", as DefaultIcon and
// ToolboxBitmap32 take them).
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

class QIVGUI_API ComClassDisp {
 public:
  // A bitmap index below 0 means the class has no toolbox bitmap; an empty picture file gives
  // neither an icon nor a bitmap.
  ComClassDisp(const AnsiStr& name, const AnsiStr& application, const AnsiStr& pictureFile, int iconIndex,
               int bitmapIndex);
  ComClassDisp(const AnsiStr& name, const AnsiStr& pictureFile, int iconIndex, int bitmapIndex);
  ~ComClassDisp();

  const AnsiStr& GetName() const { return name_; }
  const AnsiStr& GetApplication() const { return application_; }
  const AnsiStr& GetIconDecl() const { return iconDecl_; }
  const AnsiStr& GetBitmapDecl() const { return bitmapDecl_; }

 private:
  void InitPictDecl(const AnsiStr& file, int iconIndex, int bitmapIndex);

  AnsiStr name_;
  AnsiStr application_;
  AnsiStr iconDecl_;
  AnsiStr bitmapDecl_;
};

}  // namespace QivGuiBase
