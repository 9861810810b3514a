// Arrays made by a script engine: plain IDispatch objects whose elements are properties named by
// their decimal index and whose size is the property "length".
#pragma once

#include "plat/variant.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

// The "length" property as a number; 0 for a null object, on any failure and below 1.
QIVGUI_API unsigned GetJScriptArrayLength(IDispatch* array);
// The element of that index as text (converted to a string when it is none); empty for a null object
// or on any failure.
QIVGUI_API WideStr GetTextFromJScriptArray(IDispatch* array, unsigned index);

}  // namespace QivGuiBase
