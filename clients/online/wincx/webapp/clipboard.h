// The clipboard methods of the web application: "ReadFromClipboard" answers what the clipboard holds
// that the page can take, "WriteToClipboard" places the page's texts, files and object references on
// it, marked as this context's. Both run under the context's clipboard lock (usercontext.h).
#pragma once

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class QrnUserContext;

// The clipboard reader of the browser host: the answer dictionary for the page's "types". The default
// reads the clipboard: the own server's objects, else the files, entries and picture, else the text,
// each only when asked, and what the clipboard offers; "canimport" is always true.
class IClipboardReader {
 public:
  virtual ~IClipboardReader() = default;
  virtual QivGuiBase::KVMap ReadClipboardData(QrnUserContext& cx, const QivGuiBase::KVMap& types);
};
// Null: the waiting default.
void SetClipboardReader(IClipboardReader* reader);
IClipboardReader& GetClipboardReader();

// The elements of the vector joined with ";"; an element that is no text counts as empty.
QivGuiBase::AnsiStr JoinObjectList(const QivGuiBase::Val& list);

}  // namespace CX
