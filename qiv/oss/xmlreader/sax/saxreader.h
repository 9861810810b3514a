// The SAX reader: parses a text or a file and hands the document to a content handler as events.
#pragma once

#include "qiv/oss/xmlreader/sax/saxtypes.h"

namespace QivOssXml {

class QIVXML_API CSaxReader : public IUnknown {
 public:
  // A reader whose handlers receive texts in the encoding; kind 0 or 2 (libxml2). E_POINTER for a
  // null out, E_INVALIDARG for another kind, E_OUTOFMEMORY.
  static HRESULT Create(_XmlLibEncoding encoding, _XmlLibParser kind, CSaxReader** reader);

  // The handler of the next parses (a reference is kept; null removes it).
  virtual HRESULT SetContentHandler(IQIVSaxContentHandler* handler) = 0;
  // Parses a zero-terminated text in memory. The result is the first failure: of a handler call, of
  // the bridge, or, when the handler let a well-formedness error pass, that error (its message in
  // the thread's error record); S_OK for a complete, well-formed document.
  virtual HRESULT Parse(const char* text) = 0;
  // Parses the file at the path, as Parse does.
  virtual HRESULT ParseFile(const char* path) = 0;

 protected:
  ~CSaxReader() = default;
};

}  // namespace QivOssXml
