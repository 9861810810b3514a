// Two MAPI property values compared before a property is written: equality of single and multiple
// values, whether a value counts as empty, and the trace lines that show a value when two differ or
// a property is deleted. A property that does not exist reads back as PT_ERROR MAPI_E_NOT_FOUND.
#pragma once

#include "plat/mapi.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// 1 for a single value, the element count of a known multiple type, 0 for other multiple types.
QIVTP_API ULONG OUTL_GetValueCount(const SPropValue& value);
// By the type of the first value; types without a rule are never equal. A NaN is never equal.
QIVTP_API bool OUTL_IsEqualSingle(const SPropValue& a, const SPropValue& b);
// Equal counts and equal element pairs. index: the first differing element, the count when all are
// equal, or the larger count when the counts differ.
QIVTP_API bool OUTL_IsEqualMultiple(const SPropValue& a, const SPropValue& b, ULONG& index);
QIVTP_API bool OUTL_IsEmptyValue(const SPropValue& value);
// Equal tags and values: true. The same property otherwise: both values are traced and, unless
// strict, two empty values are equal (strict and both empty: false without a trace). Different
// properties: "property mismatch?" and false.
QIVTP_API bool OUTL_IsEqualValue(const SPropValue& current, const SPropValue& other, bool strict);

// "%08lX|    |    |<text>" of a single value; of a multiple one "%08lX|%04lu|%04lu|<element>" for
// an index below its count, else "%08lX|%04lu elements".
QIVTP_API QivGuiBase::AnsiStr OUTL_ValueLogText(const SPropValue& value, ULONG tag, ULONG index);
QIVTP_API QivGuiBase::AnsiStr OUTL_ValueText(const SPropValue& value);
QIVTP_API QivGuiBase::AnsiStr OUTL_ElementText(const SPropValue& value, ULONG index);
// "|OUTL|           |<log text>|" at level 1 (OUTL_LogX: level 2); with a text, that text after it.
QIVTP_API void OUTL_Log(const SPropValue& value, ULONG index);
QIVTP_API void OUTL_LogX(const SPropValue& value, ULONG index);
QIVTP_API void OUTL_Log(const SPropValue& value, const char* text);

}  // namespace QivTP
