// The common base of the response handlers: a reference-counted content handler of the XML reader
// that collects the character data of the element being read and keeps the first parse error with
// its position. The element structure is left to the subclasses.
#pragma once

#include "plat/types.h"
#include "qiv/etc/davcli/export.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/oss/xmlreader/sax/saxtypes.h"

namespace QivDavCli {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiSubStr;
using QivOssXml::_XmlLibEncoding;
using QivOssXml::_XmlLibParser;
using QivOssXml::IQIVSaxAttributes;
using QivOssXml::IQIVSaxContentHandler;

class QIVDAVCLI_API SaxContentHandler : public QivGuiBase::Reference, public IQIVSaxContentHandler {
 public:
  // One reference; the last Release destroys the handler.
  SaxContentHandler();
  SaxContentHandler(const SaxContentHandler&) = delete;
  SaxContentHandler& operator=(const SaxContentHandler&) = delete;

  // IUnknown and the content handler's own id give this object; E_NOINTERFACE for any other id (also
  // with a null out), E_POINTER for a null out.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT CheckParser(_XmlLibParser kind) override;
  HRESULT SetValueEncoding(_XmlLibEncoding encoding) override;
  HRESULT GetValueEncoding(_XmlLibEncoding& encoding) override;
  // Traces the error and keeps the first one: its text (cleaned of trailing punctuation, or the
  // system text of a failing code when the message is empty) and its position. Gives back the code,
  // so that the reader decides whether to go on.
  HRESULT Error(int line, int column, const AnsiStr& message, LONG hr) override;
  // The same as Error, through its slot.
  HRESULT FatalError(int line, int column, const AnsiStr& message, LONG hr) override;
  HRESULT IgnorableWarning(int line, int column, const AnsiStr& message, LONG hr) override;
  HRESULT StartPrefixMapping(const AnsiSubStr& prefix, const AnsiSubStr& uri) override;
  HRESULT EndPrefixMapping(const AnsiSubStr& prefix) override;
  HRESULT StartDocument() override;
  HRESULT EndDocument() override;
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       IQIVSaxAttributes* attributes) override = 0;
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) override = 0;
  // Appends to the character data: the reader may deliver one element's text in several calls.
  HRESULT Characters(const AnsiSubStr& text) override;

  virtual ~SaxContentHandler();

  // With a tag, traces every line of the character data as "|tag|line|"; then drops the data (a copy
  // a subclass still holds stays valid).
  void ClearData(const char* tag);

  const AnsiStr& GetCharacterData() const { return data_; }
  _XmlLibEncoding GetEncoding() const { return encoding_; }
  int GetErrorLine() const { return errorLine_; }
  int GetErrorColumn() const { return errorColumn_; }
  const AnsiStr& GetErrorText() const { return errorText_; }

 protected:
  _XmlLibEncoding encoding_;
  AnsiStr data_;
  int errorLine_;
  int errorColumn_;
  AnsiStr errorText_;
};

}  // namespace QivDavCli
