// Short readable texts of values for diagnostics: the multi-line text of named fields in which event
// reports show their contents (Val::ToStr gives the one-line text of a single value), and the trace
// texts of COM VARIANT and PROPVARIANT values. None of them is meant to be read back.
#pragma once

#include "plat/variant.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/val.h"

namespace QivGuiBase {

// One field: a one-line string as "name: text", a string with line feeds as "name:" and each line on
// its own line after two blanks, a dictionary as the lines of its entries named "name.key", a vector
// as Vec2Text gives it, anything else as "name: " and its short text. Without a name the name and
// its colon are left out.
QIVGUI_API AnsiStr Val2Text(const Val& value, const AnsiStr& name);
// A vector field: "name:" and, for one plain element, a blank and the element; for more elements (or
// one string with line feeds) each element's lines on their own lines after two blanks. Dictionaries
// and vectors inside are written under "name[i]" (a single dictionary under "name"), without a head.
QIVGUI_API AnsiStr Vec2Text(const Array<Val>& vector, const AnsiStr& name);
// The entries' texts in insertion order, joined by line feeds, each named "prefix.key" (the key
// alone for an empty prefix).
QIVGUI_API AnsiStr Dic2Text(const KVMap& fields, const AnsiStr& prefix);

// The trace text of a COM value: its type name, then its value, in fewer than maxLength bytes; "null"
// for a null value (when it fits), the empty text when not even the type name fits. codePage tells
// how 8-bit strings inside are read.
QIVGUI_API AnsiStr Value2TraceStr(const VARIANT* value, unsigned maxLength, unsigned codePage);
QIVGUI_API AnsiStr Value2TraceStr(const PROPVARIANT* value, unsigned maxLength, unsigned codePage);

// Waiting for the automation issue, which writes the texts of variant types and values: until then
// the type name is "VT_" and the number (with "|VT_ARRAY" and "|VT_BYREF" marks) and no value part is
// written. Declared here so that the automation code fills these very call sites.
QIVGUI_API AnsiStr VarType2TraceStr(unsigned type, bool array, bool byReference);
QIVGUI_API AnsiStr VariantValue2TraceStr(unsigned type, const void* value, unsigned room, unsigned codePage);
QIVGUI_API AnsiStr SafeArray2TraceStr(unsigned type, const SAFEARRAY* array, unsigned room, unsigned codePage);

}  // namespace QivGuiBase
