// Character data into the handler's value encoding.
//
// Only character data is converted; attribute values reach handlers in UTF-8 whatever the value
// encoding. In the ANSI code page a character beyond the BMP becomes two default characters.
#pragma once

#include "qiv/oss/xmlreader/sax/saxtypes.h"

namespace QivOssXml {

// The bytes as text in the encoding: 0 keeps the UTF-8 bytes, any other value converts them into the
// ANSI code page. S_OK; DISP_E_OVERFLOW when the bytes hold a zero byte (the text ends before it);
// the HRESULT of SetXmlError (0x8007AD9C) when the conversion fails, the message then recorded in the
// thread's error record and out left empty.
QIVXML_API HRESULT ConvertValue(AnsiStr& out, const char* bytes, unsigned count, _XmlLibEncoding encoding);

// A zero-terminated UTF-8 text in the ANSI code page; characters the page lacks become its default
// character. When a conversion step fails, the result is the step's message (also recorded with
// SetXmlError) and *failure, when given, receives the failure; otherwise *failure is S_OK.
QIVXML_API AnsiStr Utf8ToIso(const char* utf8, HRESULT* failure = nullptr);

}  // namespace QivOssXml
