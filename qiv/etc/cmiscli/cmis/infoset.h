// A content handler that traces every event of a document as an indented infoset: the tag in bars,
// two blanks per open element, element and attribute names with the path of their namespace, texts
// between bars with their leading and trailing control bytes shown as decimal numbers.
#pragma once

#include "qiv/etc/cmiscli/export.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/oss/xmlreader/sax/saxtypes.h"

namespace QivCmisCli {

using QivGuiBase::AnsiStr;
using QivOssXml::_XmlLibEncoding;
using QivOssXml::_XmlLibParser;
using QivOssXml::IQIVSaxAttributes;
using QivOssXml::IQIVSaxContentHandler;

class QIVCMISCLI_API InfosetLogger : public QivGuiBase::Reference, public IQIVSaxContentHandler {
 public:
  // The tag "CMIS".
  InfosetLogger();
  // The tag as it is (null: no tag); one reference, the last Release destroys the logger.
  explicit InfosetLogger(const char* tag);
  InfosetLogger(const InfosetLogger&) = delete;
  InfosetLogger& operator=(const InfosetLogger&) = delete;
  virtual ~InfosetLogger();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CheckParser(_XmlLibParser kind) override;
  HRESULT SetValueEncoding(_XmlLibEncoding encoding) override;
  HRESULT GetValueEncoding(_XmlLibEncoding& encoding) override;
  HRESULT Error(int line, int column, const AnsiStr& message, LONG hr) override;
  HRESULT FatalError(int line, int column, const AnsiStr& message, LONG hr) override;
  HRESULT IgnorableWarning(int line, int column, const AnsiStr& message, LONG hr) override;
  HRESULT StartPrefixMapping(const AnsiStr& prefix, const AnsiStr& uri) override;
  HRESULT EndPrefixMapping(const AnsiStr& prefix) override;
  HRESULT StartDocument() override;
  HRESULT EndDocument() override;
  HRESULT StartElement(const AnsiStr& uri, const AnsiStr& localName, const AnsiStr& qName,
                       IQIVSaxAttributes* attributes) override;
  HRESULT EndElement(const AnsiStr& uri, const AnsiStr& localName, const AnsiStr& qName) override;
  HRESULT Characters(const AnsiStr& text) override;

  // The start of every line: the tag in bars and the indentation of the open elements.
  const AnsiStr& GetPrefix() const { return prefix_; }

 protected:
  _XmlLibEncoding encoding_;
  AnsiStr prefix_;
};

}  // namespace QivCmisCli
