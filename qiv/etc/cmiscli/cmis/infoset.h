// A content handler that traces every event of a document as an indented infoset: the tag in bars,
// two blanks per open element, element and attribute names with the path of their namespace, texts
// between bars with their leading and trailing control bytes shown as decimal numbers.
#pragma once

#include "qiv/etc/cmiscli/export.h"
#include "qiv/etc/davcli/sax/chardata.h"

namespace QivCmisCli {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiSubStr;
using QivOssXml::_XmlLibEncoding;
using QivOssXml::_XmlLibParser;
using QivOssXml::IQIVSaxAttributes;
using QivOssXml::IQIVSaxContentHandler;

// The counting, the interface answer and the value encoding come from the handler base; the logger
// traces where the base collects.
class QIVCMISCLI_API InfosetLogger : public QivDavCli::SaxContentHandler {
 public:
  // The tag "CMIS".
  InfosetLogger();
  // The tag as it is (null: no tag); one reference, the last Release destroys the logger.
  explicit InfosetLogger(const char* tag);
  InfosetLogger(const InfosetLogger&) = delete;
  InfosetLogger& operator=(const InfosetLogger&) = delete;
  ~InfosetLogger() override;

  HRESULT Error(int line, int column, const AnsiStr& message, LONG hr) override;
  HRESULT FatalError(int line, int column, const AnsiStr& message, LONG hr) override;
  HRESULT IgnorableWarning(int line, int column, const AnsiStr& message, LONG hr) override;
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       IQIVSaxAttributes* attributes) override;
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) override;
  HRESULT Characters(const AnsiSubStr& text) override;

  // The start of every line: the tag in bars and the indentation of the open elements.
  const AnsiStr& GetPrefix() const { return prefix_; }

 protected:
  AnsiStr prefix_;
};

}  // namespace QivCmisCli
