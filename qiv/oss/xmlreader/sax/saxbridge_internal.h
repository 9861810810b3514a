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

// The views of an element's URI, local and qualified name, as its start and end tag hand them on.
struct LXSaxElementNames {
  AnsiSubStr uri;
  AnsiSubStr localName;
  AnsiSubStr qualifiedName;  // a null text when it could not be made
  bool lasting;              // uri and localName are the dictionary's, kept for the whole parse
};

// Texts of the names libxml2 keeps in its parser's dictionary, by the dictionary's pointers: a name
// is made into a text once per parse, not once per tag. Only pointers the dictionary owns are kept,
// since only those keep their text for the whole parse.
struct LXSaxNameCache {
  static constexpr unsigned kSize = 256;
  const void* first[kSize] = {};
  const void* second[kSize] = {};
  AnsiStr text[kSize];
  // The start tag in which a slot's text was last handed to its attribute list by reference: within
  // that tag the slot takes no other name, so the list may hold the reference until the tag's event
  // ends (it makes its own copy when it is kept).
  unsigned pinnedAt[kSize] = {};
  unsigned tag = 1;

  // The names of elements, by the dictionary's pointers of their URI, prefix and local name: every
  // start and end tag hands on the three as views, with their lengths and the qualified name. A name
  // sits in its own slot or one of the next kProbes - 1, so that two names of one slot, which a
  // document may alternate all the way through, both stay.
  static constexpr unsigned kElements = 256;
  static constexpr unsigned kProbes = 4;
  struct Element {
    const void* uri;
    const void* prefix;
    const void* localName;  // null for a slot not yet used
    LXSaxElementNames names;
    AnsiStr qualifiedName;  // holds the text of names.qualifiedName
  };
  Element elements[kElements];

  // The slots of the open elements' names by depth (null: not in the cache), so that an end tag
  // finds its start tag's names without a look-up while the slot still holds them.
  static constexpr unsigned kDepth = 256;
  const Element* open[kDepth] = {};
  unsigned depth = 0;

  // Pointers found to be the dictionary's own, by a hash of the pointer.
  static constexpr unsigned kOwned = 64;
  const void* owned[kOwned] = {};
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
  LXSaxElementNames madeNames{};   // the names of the current tag when they are not in the cache
  // The attribute list of the last start tag, kept for the next when its handler kept no reference.
  LXSaxAttributesImp* spareList = nullptr;
  // Records of ended scopes and their pairs, for the next declarations: a document declares its
  // namespaces again and again on elements of one kind.
  LXSaxNamespaceScope* spareScopes = nullptr;
  LXSaxNamespacePair* sparePairs = nullptr;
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
