// The callback interfaces of the XML reader: the content handler that callers implement, the
// attribute list handed to StartElement, value encodings and parser kinds.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "plat/error.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/oss/xmlreader/export.h"

// Not among the platform's codes yet: the overflow of a value conversion.
#ifndef DISP_E_OVERFLOW
#define DISP_E_OVERFLOW static_cast<HRESULT>(0x8002000AL)
#endif

namespace QivOssXml {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiSubStr;

// 0: texts in UTF-8 as the parser delivers them; any other value: texts in the ANSI code page.
enum _XmlLibEncoding : int32_t { XmlLibEncodingUtf8 = 0, XmlLibEncodingAnsi = 1 };
// 2 is the libxml2 parser; 0 asks for the library's default, which is that parser.
enum _XmlLibParser : int32_t { XmlLibParserDefault = 0, XmlLibParserLibxml2 = 2 };

// {48310836-46F0-4B54-979E-D04157D3B0C8}
inline constexpr IID IID_IQIVSaxAttributes = {0x48310836u, 0x46F0u, 0x4B54u, {0x97, 0x9E, 0xD0, 0x41, 0x57, 0xD3, 0xB0, 0xC8}};
// {5F24BC9F-4C46-4A5E-8D87-959FBF5EC59B}
inline constexpr IID IID_IQIVSaxContentHandler = {
    0x5F24BC9Fu, 0x4C46u, 0x4A5Eu, {0x8D, 0x87, 0x95, 0x9F, 0xBF, 0x5E, 0xC5, 0x9B}};

// The attributes of one start tag in document order, followed by its namespace declarations
// (qualified name "xmlns" or "xmlns:" and the prefix, the namespace URI as value).
struct IQIVSaxAttributes : public IUnknown {
  virtual HRESULT CheckParser(_XmlLibParser kind) = 0;
  virtual HRESULT SetValueEncoding(_XmlLibEncoding encoding) = 0;
  virtual HRESULT GetValueEncoding(_XmlLibEncoding& encoding) = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT AddAttribute(const char* uri, const char* localName, const char* qName, const char* type,
                               const char* value) = 0;
  // The type is never kept and its output is left as it is.
  virtual HRESULT GetAttribute(int index, AnsiStr& uri, AnsiStr& localName, AnsiStr& qName, AnsiStr& type,
                               AnsiStr& value) = 0;
  virtual HRESULT GetCount(int& count) = 0;

 protected:
  ~IQIVSaxAttributes() = default;
};

// What a caller implements to receive a document as events. A failure returned from any event ends
// the delivery: no further event of that parse arrives and the failure is the parse result.
// The names and texts of an event are views that stay valid for the call only: a handler that keeps
// one makes an AnsiStr of it. Names (URIs, local and qualified names, prefixes) end with a NUL after
// their length; the text of Characters is libxml2's own and does not, so it is read by its length.
struct IQIVSaxContentHandler : public IUnknown {
  virtual HRESULT CheckParser(_XmlLibParser kind) = 0;
  virtual HRESULT SetValueEncoding(_XmlLibEncoding encoding) = 0;
  virtual HRESULT GetValueEncoding(_XmlLibEncoding& encoding) = 0;
  virtual HRESULT Error(int line, int column, const AnsiStr& message, LONG hr) = 0;
  virtual HRESULT FatalError(int line, int column, const AnsiStr& message, LONG hr) = 0;
  virtual HRESULT IgnorableWarning(int line, int column, const AnsiStr& message, LONG hr) = 0;
  virtual HRESULT StartPrefixMapping(const AnsiSubStr& prefix, const AnsiSubStr& uri) = 0;
  virtual HRESULT EndPrefixMapping(const AnsiSubStr& prefix) = 0;
  virtual HRESULT StartDocument() = 0;
  virtual HRESULT EndDocument() = 0;
  virtual HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                               IQIVSaxAttributes* attributes) = 0;
  virtual HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) = 0;
  virtual HRESULT Characters(const AnsiSubStr& text) = 0;

 protected:
  ~IQIVSaxContentHandler() = default;
};

}  // namespace QivOssXml
