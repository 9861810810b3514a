// The information of a registered COM class. So far it holds the kinds of text that name a class,
// which the identifier resolution (comid.h) tells apart.
#pragma once

#include <cstdint>

#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class QIVGUI_API ComClass {
 public:
  enum IdType : int32_t {
    ID_UNKNOWN = -1,    // no kind fits
    ID_CLSID = 0,       // a braced class identifier text
    ID_MIMETYPE = 1,    // a content type of the registry's MIME database
    ID_PROGID = 2,      // a ProgID such as Word.Document.12
    ID_EXTENSION = 3,   // a file extension, with or without its dot
  };
};

}  // namespace QivGuiBase
