// Short readable texts of values for diagnostics: the multi-line text of named fields in which event
// reports show their contents (Val::ToStr gives the one-line text of a single value), and the trace
// texts of COM VARIANT and PROPVARIANT values. None of them is meant to be read back.
#pragma once

#include "plat/variant.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/widestr.h"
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

// The text content of automation values: strings (BSTR), 16-bit elements taken as UTF-16 units and
// 8-bit elements taken as text of the ANSI code page; numbers, dates and other types give no text.
// An array is read when it has one dimension, data, elements and the element size of its type;
// otherwise it gives the empty text or no texts. The single forms give one text (an array of strings
// its first element); the list forms clear the list, append one text per string (or per variant of a
// VT_VARIANT array, or per element of a script array object) and return the number of texts.
QIVGUI_API WideStr GetTextFromArray(const SAFEARRAY* array, DWORD type);
QIVGUI_API unsigned GetTextFromArray(const SAFEARRAY* array, DWORD type, Store<WideStr>& texts);
QIVGUI_API WideStr GetTextFromValue(const VARIANT* value);
QIVGUI_API unsigned GetTextFromValue(const VARIANT* value, Store<WideStr>& texts);

// The trace text of a property description, in fewer than maxLength bytes: its type text, "[id]" and
// "{name}" (the name only when it fits); the type text alone when no more fits; "null" for null.
// The last parameter is unused, as in Value2TraceStr's signature.
QIVGUI_API AnsiStr Descr2TraceStr(const STATPROPSTG* description, unsigned maxLength, unsigned);
// Arrays are not rendered: "null" for a null array when it fits, else the empty text.
QIVGUI_API AnsiStr Array2TraceStr(const SAFEARRAY* array, unsigned maxLength, unsigned);
// The name itself, sharing its text.
QIVGUI_API AnsiStr GetPrettyName(const AnsiStr& name);

// Waiting for the automation issue, which writes the texts of variant types and values: until then
// the type name is "VT_" and the number (with "|VT_ARRAY" and "|VT_BYREF" marks) and no value part is
// written. Declared here so that the automation code fills these very call sites.
QIVGUI_API AnsiStr VarType2TraceStr(unsigned type, bool array, bool byReference);
QIVGUI_API AnsiStr VariantValue2TraceStr(unsigned type, const void* value, unsigned room, unsigned codePage);
QIVGUI_API AnsiStr SafeArray2TraceStr(unsigned type, const SAFEARRAY* array, unsigned room, unsigned codePage);

}  // namespace QivGuiBase
