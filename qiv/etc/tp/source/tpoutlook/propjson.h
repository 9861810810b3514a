// MAPI property values as JSON text, for the export files of Outlook items and the traces of
// compared values. Converters never fail: a value without a form is written in a fixed fallback
// (the empty JSON string "\"\"", "0.0", null) and the reason goes to the trace.
#pragma once

#include "plat/mapi.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/files/diskfile.h"

namespace QivTP {

// 8-bit text of the ANSI code page, as a JSON string of its UTF-8 text.
QIVTP_API QivGuiBase::AnsiStr Ansi2JStr(const char* text);
QIVTP_API QivGuiBase::AnsiStr Unicode2JStr(const char16_t* text);
// "%.15g" in the C locale; a NaN or an infinity has no JSON number and is written as null.
QIVTP_API QivGuiBase::AnsiStr Double2JStr(double value);
// Widened to double first: 0.1f gives 0.100000001490116.
QIVTP_API QivGuiBase::AnsiStr Float2JStr(float value);
// Application times are not exported: always the empty JSON string.
QIVTP_API QivGuiBase::AnsiStr AppTime2JStr(double value);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; empty for null.
QIVTP_API QivGuiBase::AnsiStr GuidPtr2Str(const GUID* guid);
QIVTP_API QivGuiBase::AnsiStr Guid2JStr(const GUID* guid);
// Standard Base64 without line breaks; empty for no bytes and for 0x0FFFFFFF bytes or more.
QIVTP_API QivGuiBase::AnsiStr SBinary2Str(const SBinary& binary);
QIVTP_API QivGuiBase::AnsiStr SBinary2JStr(const SBinary& binary);
// ISO 8601 UTC with nanoseconds unless the time is on a whole second; empty for the zero time.
QIVTP_API QivGuiBase::AnsiStr FileTime2Str(const FILETIME& time);
QIVTP_API QivGuiBase::AnsiStr FileTime2JStr(const FILETIME& time);

// The value of a single-valued type into the open file; a type without a form is written as null
// (a warning trace names it). False when a write failed.
QIVTP_API bool OUTL_WriteSingle(QivGuiBase::DiskFile& file, const _PV& value, ULONG type);
// The elements of a multi-valued type, separated by ","; a type without a form writes nothing.
QIVTP_API bool OUTL_WriteMultiple(QivGuiBase::DiskFile& file, const _PV& value, ULONG type);

}  // namespace QivTP
