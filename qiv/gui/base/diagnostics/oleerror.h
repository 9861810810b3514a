// The readable text of an automation exception.
#pragma once

#include "plat/variant.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

// "source: description" (either alone when the other is empty), each cleaned of surrounding white
// space and trailing punctuation. When both are empty, the deferred fill-in is run and its texts
// taken; then, when an object is given that supports error information for IDispatch, the thread's
// error object. The exception's strings are freed and set to null in every case.
QIVGUI_API WideStr FetchMessageText(EXCEPINFO& exception, IDispatch* object);

}  // namespace QivGuiBase
