#include "qiv/oss/xmlreader/sax/saxbridge_internal.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlmemory.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "qiv/gui/base/memory/alloc.h"
#include "qiv/oss/xmlreader/sax/attributes.h"
#include "qiv/oss/xmlreader/sax/convert.h"

namespace QivOssXml {

using QivGuiBase::AllocParticle;
using QivGuiBase::FreeParticle;

namespace {

const char* Text(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// The second key of a cache slot that holds a single name, the first of one that holds a
// declaration's name.
constexpr char kNameOnly = 0;
constexpr char kDeclaration = 0;

AnsiStr MakeQualifiedName(const xmlChar* prefix, const xmlChar* localName) {
  if (prefix == nullptr) return AnsiStr(Text(localName));
  if (localName == nullptr) return AnsiStr(Text(prefix));
  AnsiStr name(Text(prefix));
  name.Append(':');
  name.Append(Text(localName));
  return name;
}

// The cache slot of one or two names of a kind. libxml2's dictionary packs its names a few bytes
// apart, so every bit of the pointers is mixed in, not only the high ones.
unsigned Slot(const void* first, const void* second, uint64_t kind) {
  const uint64_t key = (reinterpret_cast<uintptr_t>(first) + kind) * 0x9E3779B97F4A7C15ull ^
                       reinterpret_cast<uintptr_t>(second) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<unsigned>((key >> 32) % LXSaxNameCache::kSize);
}

bool Cachable(LXSaxContext* sax, const xmlChar* text) {
  return text == nullptr || (sax->parser->dict != nullptr && xmlDictOwns(sax->parser->dict, text) == 1);
}

// The qualified name of prefix and local name (no prefix: the local name), from the cache when
// both names are the dictionary's; otherwise made into `made`. The cache's text stays until the next
// look-up of a name.
const AnsiStr& QualifiedName(LXSaxContext* sax, const xmlChar* prefix, const xmlChar* localName, AnsiStr& made) {
  LXSaxNameCache* cache = sax->names;
  if (cache == nullptr || localName == nullptr) return made = MakeQualifiedName(prefix, localName);
  const unsigned slot = Slot(prefix, localName, 1);
  if (cache->first[slot] != prefix || cache->second[slot] != localName || cache->text[slot].IsInvalid()) {
    made = MakeQualifiedName(prefix, localName);
    if (!Cachable(sax, prefix) || !Cachable(sax, localName) || made.IsInvalid()) return made;
    cache->first[slot] = prefix;
    cache->second[slot] = localName;
    cache->text[slot] = made;
  }
  return cache->text[slot];
}

// "xmlns", or "xmlns:" and the prefix; as QualifiedName.
const AnsiStr& DeclarationName(LXSaxContext* sax, const xmlChar* prefix, AnsiStr& made) {
  LXSaxNameCache* cache = sax->names;
  if (cache == nullptr) return made = MakeQualifiedName(BAD_CAST "xmlns", prefix);
  const unsigned slot = Slot(prefix, nullptr, 2);
  if (cache->first[slot] != &kDeclaration || cache->second[slot] != prefix || cache->text[slot].IsInvalid()) {
    made = prefix != nullptr ? MakeQualifiedName(BAD_CAST "xmlns", prefix) : AnsiStr("xmlns");
    if (!Cachable(sax, prefix) || made.IsInvalid()) return made;
    cache->first[slot] = &kDeclaration;
    cache->second[slot] = prefix;
    cache->text[slot] = made;
  }
  return cache->text[slot];
}

// A namespace URI or a name alone (null: the empty text); its cache slots have no second pointer.
AnsiStr Name(LXSaxContext* sax, const xmlChar* text) {
  if (text == nullptr) return AnsiStr();
  LXSaxNameCache* cache = sax->names;
  if (cache == nullptr) return AnsiStr(Text(text));
  const unsigned slot = Slot(text, nullptr, 0);
  if (cache->first[slot] != text || cache->second[slot] != &kNameOnly || cache->text[slot].IsInvalid()) {
    if (!Cachable(sax, text)) return AnsiStr(Text(text));
    AnsiStr made(Text(text));
    if (made.IsInvalid()) return made;
    cache->first[slot] = text;
    cache->second[slot] = &kNameOnly;
    cache->text[slot] = made;
  }
  return cache->text[slot];
}

AnsiStr MakeName(void* context, const char* name) {
  return Name(static_cast<LXSaxContext*>(context), reinterpret_cast<const xmlChar*>(name));
}

// A name as a view (null: the empty text); libxml2's names end with their NUL and outlive the event.
AnsiSubStr NameView(const xmlChar* text) { return text != nullptr ? AnsiSubStr(Text(text)) : AnsiSubStr("", 0); }

// prefix ':' localName in the scratch buffer (no prefix: the local name itself, whose view is given),
// or a view with a null text when the buffer cannot grow.
AnsiSubStr QualifiedView(LXSaxScratch& scratch, const xmlChar* prefix, const AnsiSubStr& localName) {
  if (prefix == nullptr) return localName;
  const size_t prefixLength = strlen(Text(prefix));
  const size_t localLength = localName.GetLen();
  const size_t length = prefixLength + 1 + localLength;
  char* text = length < 0xFFFFFFFFu ? scratch.Reserve(length) : nullptr;
  if (text == nullptr) return AnsiSubStr();
  memcpy(text, prefix, prefixLength);
  text[prefixLength] = ':';
  memcpy(text + prefixLength + 1, static_cast<const char*>(localName), localLength + 1);
  return AnsiSubStr(text, static_cast<unsigned>(length));
}

// The views of an element's URI, local and qualified name.
struct ElementNames {
  AnsiSubStr uri;
  AnsiSubStr localName;
  AnsiSubStr qualifiedName;  // a null text when it could not be made
  bool lasting;              // uri and localName are the dictionary's, kept for the whole parse
};

LXSaxNameCache::Element& ElementSlot(LXSaxNameCache* cache, const xmlChar* uri, const xmlChar* prefix,
                                     const xmlChar* localName) {
  const uint64_t key = (reinterpret_cast<uintptr_t>(localName) ^ reinterpret_cast<uintptr_t>(prefix) * 31u ^
                        reinterpret_cast<uintptr_t>(uri) * 7u) *
                       0x9E3779B97F4A7C15ull;
  return cache->elements[(key >> 32) % LXSaxNameCache::kElements];
}

ElementNames CachedElementNames(const LXSaxNameCache::Element& element, const xmlChar* uri, const xmlChar* localName) {
  return {uri != nullptr ? AnsiSubStr(Text(uri), element.uriLength) : AnsiSubStr("", 0),
          AnsiSubStr(Text(localName), element.localLength), AnsiSubStr(element.qualified, element.qualifiedLength),
          true};
}

// The names not in the cache: kept there when they are the dictionary's, otherwise made anew.
__attribute__((noinline)) ElementNames MakeElementNames(LXSaxContext* sax, const xmlChar* uri, const xmlChar* prefix,
                                                        const xmlChar* localName) {
  LXSaxNameCache* cache = sax->names;
  if (cache != nullptr && localName != nullptr && Cachable(sax, uri) && Cachable(sax, prefix) &&
      Cachable(sax, localName)) {
    AnsiStr qualified = MakeQualifiedName(prefix, localName);
    if (qualified.IsValid()) {
      LXSaxNameCache::Element& element = ElementSlot(cache, uri, prefix, localName);
      element.uri = uri;
      element.prefix = prefix;
      element.localName = localName;
      element.uriLength = uri != nullptr ? static_cast<unsigned>(strlen(Text(uri))) : 0;
      element.localLength = static_cast<unsigned>(strlen(Text(localName)));
      element.qualifiedName = qualified;
      element.qualified = element.qualifiedName.GetStr();
      element.qualifiedLength = element.qualifiedName.GetLen();
      return CachedElementNames(element, uri, localName);
    }
  }
  ElementNames names;
  names.uri = NameView(uri);
  names.localName = NameView(localName);
  names.qualifiedName = QualifiedView(sax->qualifiedName, prefix, names.localName);
  names.lasting = false;
  return names;
}

// From the cache when the three names are the dictionary's (looked at only when they are not in the
// cache yet: a pointer the cache holds is the dictionary's, whose names stay for the whole parse).
inline ElementNames GetElementNames(LXSaxContext* sax, const xmlChar* uri, const xmlChar* prefix,
                                    const xmlChar* localName) {
  if (LXSaxNameCache* cache = sax->names; cache != nullptr && localName != nullptr) {
    const LXSaxNameCache::Element& element = ElementSlot(cache, uri, prefix, localName);
    if (element.localName == localName && element.prefix == prefix && element.uri == uri && element.qualified != nullptr)
      return CachedElementNames(element, uri, localName);
  }
  return MakeElementNames(sax, uri, prefix, localName);
}

void FreeScope(LXSaxNamespaceScope* scope) {
  LXSaxNamespacePair* pair = scope->pairs;
  while (pair != nullptr) {
    LXSaxNamespacePair* next = pair->next;
    pair->~LXSaxNamespacePair();
    FreeParticle(sizeof(LXSaxNamespacePair), pair);
    pair = next;
  }
  scope->~LXSaxNamespaceScope();
  FreeParticle(sizeof(LXSaxNamespaceScope), scope);
}

// The context when a handler may be called; otherwise null, with the result set where the context
// says why.
LXSaxContext* Usable(void* context) {
  auto* sax = static_cast<LXSaxContext*>(context);
  if (sax == nullptr) return nullptr;
  if (sax->handler == nullptr) {
    sax->result = E_POINTER;
    return nullptr;
  }
  if (sax->parser == nullptr) {
    sax->result = E_POINTER;
    return nullptr;
  }
  if (FAILED(sax->result)) return nullptr;
  return sax;
}

// Stores the outcome; a failure stops the parser, so that it does no further work for nobody.
void Store(LXSaxContext* sax, HRESULT hr) {
  sax->result = hr;
  if (FAILED(hr) && sax->parser != nullptr) xmlStopParser(sax->parser);
}

void Report(void* context, HRESULT (IQIVSaxContentHandler::*event)(int, int, const AnsiStr&, LONG)) {
  LXSaxContext* sax = Usable(context);
  if (sax == nullptr) return;
  xmlParserCtxtPtr parser = sax->parser;
  int line = parser->input != nullptr ? parser->input->line : 0;
  int column = parser->input != nullptr ? parser->input->col : 0;
  AnsiStr message(parser->lastError.message != nullptr ? parser->lastError.message : "");
  Store(sax, (sax->handler->*event)(line, column, message, E_FAIL));
}

// A value with an entity or character reference, decoded; false when it cannot be.
bool DecodeValue(LXSaxContext* sax, const xmlChar* value, int length, AnsiStr& out) {
  xmlParserCtxtPtr parser = sax->parser;
  ++parser->depth;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  xmlChar* decoded = xmlStringLenDecodeEntities(parser, value, length, XML_SUBSTITUTE_REF, 0, 0, 0);
#pragma GCC diagnostic pop
  --parser->depth;
  if (decoded == nullptr) return false;
  out = AnsiStr(Text(decoded));
  xmlFree(decoded);
  return true;
}

LXSaxNamespaceScope* FindScope(LXSaxContext* sax, const AnsiSubStr& uri, const AnsiSubStr& localName) {
  for (LXSaxNamespaceScope* scope = sax->scopes; scope != nullptr; scope = scope->next) {
    // Most end tags are of other elements: the lengths tell them apart; the same name is mostly the
    // dictionary's same text.
    const unsigned localLength = localName.GetLen();
    const unsigned uriLength = uri.GetLen();
    if (scope->localName.GetLen() != localLength || scope->uri.GetLen() != uriLength) continue;
    const char* const scopeLocal = scope->localName;
    const char* const scopeUri = scope->uri;
    if ((scopeLocal == static_cast<const char*>(localName) || memcmp(scopeLocal, localName, localLength) == 0) &&
        (scopeUri == static_cast<const char*>(uri) || memcmp(scopeUri, uri, uriLength) == 0)) {
      return scope;
    }
  }
  return nullptr;
}

bool SameText(const AnsiSubStr& a, const AnsiSubStr& b) {
  return a.GetLen() == b.GetLen() && (static_cast<const char*>(a) == static_cast<const char*>(b) ||
                                      memcmp(static_cast<const char*>(a), static_cast<const char*>(b), a.GetLen()) == 0);
}

bool HasPair(const LXSaxNamespaceScope* scope, const AnsiSubStr& prefix, const AnsiSubStr& uri) {
  for (const LXSaxNamespacePair* pair = scope->pairs; pair != nullptr; pair = pair->next) {
    if (SameText(pair->prefix, prefix) && SameText(pair->uri, uri)) return true;
  }
  return false;
}

// A view that stays for the whole parse: the dictionary's text itself, or a copy the holder keeps;
// false when the copy cannot be made.
bool Lasting(LXSaxContext* sax, const xmlChar* text, AnsiSubStr& view, AnsiStr& copy) {
  if (text == nullptr || Cachable(sax, text)) return true;
  copy = view;
  if (view.GetLen() != 0 && copy.IsInvalid()) return false;
  view = AnsiSubStr(copy);
  return true;
}

// Whether the bytes hold a NUL: most texts of an event are short, read eight bytes a step without a
// call.
bool HasNul(const xmlChar* bytes, unsigned length) {
  if (length >= 32) return memchr(bytes, 0, length) != nullptr;
  unsigned i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, sizeof word);
    if (((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0) return true;
  }
  for (; i < length; ++i)
    if (bytes[i] == 0) return true;
  return false;
}

xmlSAXHandler MakeHandler() {
  xmlSAXHandler handler;
  memset(&handler, 0, sizeof(handler));
  handler.startDocument = &LXSaxStartDocument;
  handler.endDocument = &LXSaxEndDocument;
  handler.characters = &LXSaxCharacters;
  handler.warning = &LXSaxWarning;
  handler.error = &LXSaxError;
  handler.fatalError = &LXSaxFatalError;
  handler.startElementNs = &LXSaxStartElementNs;
  handler.endElementNs = &LXSaxEndElementNs;
  handler.initialized = XML_SAX2_MAGIC;
  return handler;
}

}  // namespace

LXSaxScratch::~LXSaxScratch() { QivGuiBase::FreeMemory(text); }

char* LXSaxScratch::Reserve(size_t n) {
  if (n < capacity) return text;
  size_t grown = capacity * 2 > n + 1 ? capacity * 2 : n + 1;
  if (grown < 256) grown = 256;
  char* block = static_cast<char*>(QivGuiBase::AllocMemory(grown));
  if (block == nullptr) return nullptr;
  QivGuiBase::FreeMemory(text);
  text = block;
  capacity = grown;
  return text;
}

LXSaxContext::~LXSaxContext() {
  if (spareList != nullptr) spareList->Release();
  delete names;
  while (scopes != nullptr) {
    LXSaxNamespaceScope* next = scopes->next;
    FreeScope(scopes);
    scopes = next;
  }
}

xmlSAXHandler* GetLXSaxHandler() {
  static xmlSAXHandler handler = MakeHandler();
  return &handler;
}

void LXSaxStartDocument(void* context) {
  if (LXSaxContext* sax = Usable(context)) Store(sax, sax->handler->StartDocument());
}

void LXSaxEndDocument(void* context) {
  if (LXSaxContext* sax = Usable(context)) Store(sax, sax->handler->EndDocument());
}

void LXSaxWarning(void* context, const char*, ...) { Report(context, &IQIVSaxContentHandler::IgnorableWarning); }
void LXSaxError(void* context, const char*, ...) { Report(context, &IQIVSaxContentHandler::Error); }
void LXSaxFatalError(void* context, const char*, ...) { Report(context, &IQIVSaxContentHandler::FatalError); }

void LXSaxCharacters(void* context, const xmlChar* bytes, int count) {
  LXSaxContext* sax = Usable(context);
  if (sax == nullptr) return;
  _XmlLibEncoding encoding = sax->encoding;
  if (FAILED(sax->handler->GetValueEncoding(encoding))) encoding = sax->encoding;
  const unsigned length = count > 0 ? static_cast<unsigned>(count) : 0;
  if (length == 0) return Store(sax, S_OK);
  if (encoding != XmlLibEncodingUtf8) {
    AnsiStr text;
    HRESULT hr = ConvertValue(text, Text(bytes), length, encoding);
    if (FAILED(hr)) return Store(sax, hr);
    return Store(sax, text.IsValid() ? sax->handler->Characters(AnsiSubStr(text)) : S_OK);
  }
  // UTF-8 goes on as libxml2 holds it; a NUL inside would cut the text, as a copy would.
  if (HasNul(bytes, length)) return Store(sax, DISP_E_OVERFLOW);
  Store(sax, sax->handler->Characters(AnsiSubStr(Text(bytes), length)));
}

void LXSaxStartElementNs(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                         int namespaceCount, const xmlChar** namespaces, int attributeCount, int,
                         const xmlChar** attributes) {
  LXSaxContext* sax = Usable(context);
  if (sax == nullptr) return;
  const ElementNames element = GetElementNames(sax, uri, prefix, localName);
  const AnsiSubStr& elementUri = element.uri;
  const AnsiSubStr& elementLocal = element.localName;

  LXSaxAttributesImp* list = sax->spareList;
  sax->spareList = nullptr;
  if (list != nullptr)
    list->SetValueEncoding(XmlLibEncodingUtf8);  // as a new list has it
  else
    list = LXSaxAttributesImp::New();
  if (list == nullptr) {
    Store(sax, E_OUTOFMEMORY);
    return;
  }
  HRESULT hr = S_OK;
  // The attributes go on as views of the parser's texts, made into texts of their own only when the
  // handler reads them or keeps the list.
  list->SetNameMaker(&MakeName, sax);
  // Five entries per attribute: local name, prefix, URI, start and end of the value.
  for (int i = 0; i < attributeCount && SUCCEEDED(hr); ++i) {
    const xmlChar** attribute = attributes + 5 * i;
    AnsiStr made;
    const AnsiStr* qualified = nullptr;
    if (attribute[1] != nullptr) {
      qualified = &QualifiedName(sax, attribute[1], attribute[0], made);
      if (qualified->IsInvalid()) {
        hr = E_OUTOFMEMORY;
        break;
      }
    }
    const int length = static_cast<int>(attribute[4] - attribute[3]);
    if (memchr(attribute[3], '&', static_cast<size_t>(length)) != nullptr) {
      AnsiStr value;
      if (!DecodeValue(sax, attribute[3], length, value)) {
        hr = E_FAIL;
        break;
      }
      hr = list->AppendView(Text(attribute[2]), Text(attribute[0]), qualified, value);
    } else {
      hr = list->AppendView(Text(attribute[2]), Text(attribute[0]), qualified, Text(attribute[3]),
                            static_cast<unsigned>(length));
    }
  }

  if (namespaceCount > 0 && SUCCEEDED(hr)) {
    LXSaxNamespaceScope* scope = FindScope(sax, elementUri, elementLocal);
    // One start tag declares each prefix once: only a record kept from an enclosing element of the
    // same name can hold a pair already.
    const bool reused = scope != nullptr;
    if (scope == nullptr) {
      void* memory = AllocParticle(sizeof(LXSaxNamespaceScope));
      AnsiStr scopeUri, scopeLocal;
      if (!element.lasting) {
        scopeUri = elementUri;
        scopeLocal = elementLocal;
      }
      if (memory == nullptr || (!element.lasting && ((elementUri.GetLen() != 0 && scopeUri.IsInvalid()) ||
                                                     (elementLocal.GetLen() != 0 && scopeLocal.IsInvalid())))) {
        if (memory != nullptr) FreeParticle(sizeof(LXSaxNamespaceScope), memory);
        hr = E_OUTOFMEMORY;
      } else {
        scope = new (memory) LXSaxNamespaceScope{nullptr,  elementUri, elementLocal, scopeUri, scopeLocal,
                                                 nullptr, nullptr};
        if (!element.lasting) {
          scope->uri = AnsiSubStr(scope->uriCopy);
          scope->localName = AnsiSubStr(scope->localCopy);
        }
        LXSaxNamespaceScope** link = &sax->scopes;
        while (*link != nullptr) link = &(*link)->next;
        *link = scope;
      }
    }
    for (int i = 0; i < namespaceCount && SUCCEEDED(hr); ++i) {
      const xmlChar* const declaredPrefix = namespaces[2 * i];
      const xmlChar* const declaredName = namespaces[2 * i + 1];
      const AnsiSubStr declared = NameView(declaredPrefix);
      const AnsiSubStr declaredUri = NameView(declaredName);
      if (!reused || !HasPair(scope, declared, declaredUri)) {
        void* memory = AllocParticle(sizeof(LXSaxNamespacePair));
        if (memory == nullptr) {
          hr = E_OUTOFMEMORY;
          break;
        }
        auto* pair = new (memory) LXSaxNamespacePair{nullptr, declared, declaredUri, AnsiStr(), AnsiStr()};
        if (!Lasting(sax, declaredPrefix, pair->prefix, pair->prefixCopy) ||
            !Lasting(sax, declaredName, pair->uri, pair->uriCopy)) {
          pair->~LXSaxNamespacePair();
          FreeParticle(sizeof(LXSaxNamespacePair), pair);
          hr = E_OUTOFMEMORY;
          break;
        }
        if (scope->lastPair == nullptr) {
          scope->pairs = pair;
        } else {
          scope->lastPair->next = pair;
        }
        scope->lastPair = pair;
      }
      hr = sax->handler->StartPrefixMapping(declared, declaredUri);
      if (FAILED(hr)) break;
      AnsiStr made;
      const AnsiStr& declaration = DeclarationName(sax, declaredPrefix, made);
      if (declaration.IsInvalid()) {
        hr = E_OUTOFMEMORY;
        break;
      }
      hr = list->AppendView(nullptr, "", &declaration, declaredUri, declaredUri.GetLen());
    }
  }

  if (SUCCEEDED(hr)) {
    const AnsiSubStr& elementName = element.qualifiedName;
    hr = static_cast<const char*>(elementName) != nullptr ? sax->handler->StartElement(elementUri, elementLocal, elementName, list)
                                         : E_OUTOFMEMORY;
  }
  Store(sax, hr);
  // A list its handler kept no reference to serves the next start tag; a kept one makes its views
  // into texts of its own now, as they end with the event.
  if (list->GetReferenceCount() == 1 && sax->spareList == nullptr) {
    list->Clear();
    sax->spareList = list;
  } else {
    const HRESULT kept = list->Keep();
    if (FAILED(kept) && SUCCEEDED(sax->result)) Store(sax, kept);
    list->Release();
  }
}

void LXSaxEndElementNs(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
  LXSaxContext* sax = Usable(context);
  if (sax == nullptr) return;
  const ElementNames element = GetElementNames(sax, uri, prefix, localName);
  const AnsiSubStr& elementUri = element.uri;
  const AnsiSubStr& elementLocal = element.localName;
  const AnsiSubStr& elementName = element.qualifiedName;
  HRESULT hr = static_cast<const char*>(elementName) != nullptr ? sax->handler->EndElement(elementUri, elementLocal, elementName)
                                               : E_OUTOFMEMORY;

  if (LXSaxNamespaceScope* scope = sax->scopes != nullptr ? FindScope(sax, elementUri, elementLocal) : nullptr) {
    // The first failure ends the delivery here too: no mapping ends after it.
    for (LXSaxNamespacePair* pair = scope->pairs; pair != nullptr && SUCCEEDED(hr); pair = pair->next) {
      hr = sax->handler->EndPrefixMapping(pair->prefix);
    }
    LXSaxNamespaceScope** link = &sax->scopes;
    while (*link != scope) link = &(*link)->next;
    *link = scope->next;
    FreeScope(scope);
  }
  Store(sax, hr);
}

}  // namespace QivOssXml
