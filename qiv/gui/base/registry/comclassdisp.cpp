// Display data of COM classes.
#include "qiv/gui/base/registry/comclassdisp.h"

#include <cstdio>

#include "qiv/gui/base/values/escape.h"

namespace QivGuiBase {

ComClassDisp::ComClassDisp(const AnsiStr& name, const AnsiStr& application, const AnsiStr& pictureFile, int iconIndex,
                           int bitmapIndex)
    : name_(name), application_(application) {
  InitPictDecl(pictureFile, iconIndex, bitmapIndex);
}

ComClassDisp::ComClassDisp(const AnsiStr& name, const AnsiStr& pictureFile, int iconIndex, int bitmapIndex)
    : name_(name) {
  InitPictDecl(pictureFile, iconIndex, bitmapIndex);
}

ComClassDisp::~ComClassDisp() = default;

void ComClassDisp::InitPictDecl(const AnsiStr& file, int iconIndex, int bitmapIndex) {
  if (!file.IsValid()) return;
  // A comma in the path would make the index ambiguous: such a path is quoted.
  const AnsiStr path = file.Find(',') < file.GetLen() ? ExtendedEscapeQuote(file, '"', '"', '\\') : file;
  char index[16];
  snprintf(index, sizeof(index), ",%d", iconIndex);
  iconDecl_ = path.Copy();
  iconDecl_ += index;
  if (bitmapIndex >= 0) {
    snprintf(index, sizeof(index), ",%d", bitmapIndex);
    bitmapDecl_ = path.Copy();
    bitmapDecl_ += index;
  }
}

}  // namespace QivGuiBase
