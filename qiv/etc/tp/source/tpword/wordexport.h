// Word's PDF export, its page picture and its selection, on a document held late-bound. The export
// refuses a protected document before anything is written; the picture is the first page Word can
// hand out as enhanced-metafile bytes.
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/gui/graphics/metafile.h"

namespace QivTP {

// The document exported as PDF into file, pages first..last (last 0: all). S_FALSE without a
// document or a file; otherwise the export call's HRESULT, its message in error.
QIVTP_API long WORD_Export(QivGuiBase::AnsiStr& error, IDispatch* document, const char* file, unsigned first,
                           unsigned last);
// The first page that can be pictured; an empty metafile when none can.
QIVTP_API QivGuiGui::Metafile WORD_GetPage(IDispatch* document);
// The selection of the document's active window, or of its application when it has none.
QIVTP_API bool WORD_GetActiveSelection(QivGuiBase::AnsiStr& error, IDispatch* document, IDispatch** selection);

}  // namespace QivTP
