// The WebDAV multistatus handler: reads the body of a PROPFIND, REPORT or similar answer and turns
// it into calls of seven callbacks, per response its href, description and status, per property set
// its properties, description and status. The callbacks do nothing here; subclasses override the
// ones they need and keep StartElement and EndElement.
#pragma once

#include "qiv/etc/davcli/sax/chardata.h"
#include "qiv/gui/base/values/uri.h"

namespace QivDavCli {

using QivGuiBase::HttpStatusLine;

class QIVDAVCLI_API MultiStatusHandler : public SaxContentHandler {
 public:
  MultiStatusHandler();
  ~MultiStatusHandler() override;

  // Elements match by local name and the namespace "DAV:", both byte for byte, at the depth where
  // they are expected. The character data is dropped at every element end and never at a start, so
  // a text handed on is everything the reader delivered since the previous element end (white space
  // between tags included). Both always give 0.
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       IQIVSaxAttributes* attributes) override;
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) override;

 protected:
  // At the end of a response's href, description and status (the status text parsed; a line that
  // does not parse arrives with the fields the parse left), and at the response's end.
  virtual void ResponseHref(const AnsiStr& href);
  virtual void ResponseDesc(const AnsiStr& description);
  virtual void ResponseStat(const HttpStatusLine& status);
  virtual void ResponseDone();
  // At the start and the end of every element below a property set's "prop": the properties and
  // whatever is nested in them.
  virtual void PropertyAttr(const AnsiStr& uri, const AnsiStr& localName, IQIVSaxAttributes* attributes);
  virtual void PropertyData(const AnsiStr& uri, const AnsiStr& localName, const AnsiStr& data);
  // At the end of a "propstat", with its description and its parsed status.
  virtual void PropertySetDone(const AnsiStr& description, const HttpStatusLine& status);

  bool inMultistatus_ = false;
  bool inResponse_ = false;
  bool inResponseDescription_ = false;
  bool inHref_ = false;
  bool inStatus_ = false;
  bool inPropstat_ = false;
  bool inProp_ = false;
  int depth_ = 0;
  AnsiStr propertySetDescription_;
  AnsiStr propertySetStatus_;

 private:
  void Walk(const AnsiSubStr& uri, const AnsiSubStr& localName, IQIVSaxAttributes* attributes, bool start);
};

}  // namespace QivDavCli
