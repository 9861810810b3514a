// The bridge between libxml2's SAX2 events and a content handler.
#pragma once

#include <libxml/parser.h>

#include "qiv/oss/xmlreader/sax/saxtypes.h"

namespace QivOssXml {

struct LXSaxNamespacePair {
  LXSaxNamespacePair* next;
  // The dictionary's own texts, which stay for the whole parse, or the copies.
  AnsiSubStr prefix;
  AnsiSubStr uri;
  AnsiStr prefixCopy;
  AnsiStr uriCopy;
};

// The namespaces declared by an element, from its start tag to its end tag.
struct LXSaxNamespaceScope {
  LXSaxNamespaceScope* next;
  // The element's names: the dictionary's own texts, which stay for the whole parse, or the copies.
  AnsiSubStr uri;
  AnsiSubStr localName;
  AnsiStr uriCopy;
  AnsiStr localCopy;
  LXSaxNamespacePair* pairs;  // in declaration order
  LXSaxNamespacePair* lastPair;
};

// Texts of the names libxml2 keeps in its parser's dictionary, by the dictionary's pointers: a name
// is made into a text once per parse, not once per tag. Only pointers the dictionary owns are kept,
// since only those keep their text for the whole parse.
struct LXSaxNameCache {
  static constexpr unsigned kSize = 256;
  const void* first[kSize] = {};
  const void* second[kSize] = {};
  AnsiStr text[kSize];

  // The names of elements, by the dictionary's pointers of their URI, prefix and local name: every
  // start and end tag hands on the three as views, with their lengths and the qualified name.
  static constexpr unsigned kElements = 256;
  struct Element {
    const void* uri;
    const void* prefix;
    const void* localName;
    const char* qualified;  // null for a slot not yet used
    unsigned uriLength;
    unsigned localLength;
    unsigned qualifiedLength;
    AnsiStr qualifiedName;  // holds the text of qualified
  };
  Element elements[kElements];
};

class LXSaxAttributesImp;

// A reusable text buffer of one parse, for the texts handed on as views: grown, never shrunk.
struct LXSaxScratch {
  LXSaxScratch() = default;
  ~LXSaxScratch();
  LXSaxScratch(const LXSaxScratch&) = delete;
  LXSaxScratch& operator=(const LXSaxScratch&) = delete;

  // Room for n bytes and a NUL, or null when it cannot be had.
  char* Reserve(size_t n);

  char* text = nullptr;
  size_t capacity = 0;
};

// The user data of one parse.
struct LXSaxContext {
  LXSaxContext(IQIVSaxContentHandler* handler, _XmlLibEncoding encoding, bool trim)
      : handler(handler), encoding(encoding), trim(trim) {}
  ~LXSaxContext();
  LXSaxContext(const LXSaxContext&) = delete;
  LXSaxContext& operator=(const LXSaxContext&) = delete;

  xmlParserCtxtPtr parser = nullptr;
  IQIVSaxContentHandler* handler;
  LXSaxNamespaceScope* scopes = nullptr;  // in order of creation
  _XmlLibEncoding encoding;
  bool trim;  // kept for the reader's creation; the text handed on is never trimmed
  HRESULT result = S_OK;
  LXSaxNameCache* names = nullptr;  // null: every name is made anew
  LXSaxScratch qualifiedName;      // the element name of the current start or end tag
  // The attribute list of the last start tag, kept for the next when its handler kept no reference.
  LXSaxAttributesImp* spareList = nullptr;
};

// The SAX2 handler table: the eight callbacks below, everything else null.
xmlSAXHandler* GetLXSaxHandler();

void LXSaxStartDocument(void* context);
void LXSaxEndDocument(void* context);
void LXSaxCharacters(void* context, const xmlChar* bytes, int count);
void LXSaxWarning(void* context, const char* format, ...);
void LXSaxError(void* context, const char* format, ...);
void LXSaxFatalError(void* context, const char* format, ...);
void LXSaxStartElementNs(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                         int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                         const xmlChar** attributes);
void LXSaxEndElementNs(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri);

}  // namespace QivOssXml
