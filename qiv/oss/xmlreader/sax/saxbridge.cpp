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

// Whether the text is the dictionary's own. The dictionary's texts stay where they are until the
// parse ends, so a pointer found to be its own once is remembered as such; no other text can take
// its place meanwhile.
bool Cachable(LXSaxContext* sax, const xmlChar* text) {
  if (text == nullptr) return true;
  if (sax->parser->dict == nullptr) return false;
  LXSaxNameCache* cache = sax->names;
  const unsigned slot =
      static_cast<unsigned>((reinterpret_cast<uintptr_t>(text) * 0x9E3779B97F4A7C15ull) >> 58) % LXSaxNameCache::kOwned;
  if (cache != nullptr && cache->owned[slot] == text) return true;
  if (xmlDictOwns(sax->parser->dict, text) != 1) return false;
  if (cache != nullptr) cache->owned[slot] = text;
  return true;
}

// The qualified name of prefix and local name (no prefix: the local name), from the cache when
// both names are the dictionary's; otherwise made into `made`. The cache's text stays until the next
// look-up of a name.
// Whether a slot may take another name: not while the current start tag's list refers to its text.
bool Replaceable(const LXSaxNameCache* cache, unsigned slot) { return cache->pinnedAt[slot] != cache->tag; }

// The cache's text of a slot, held for the current start tag's list.
const AnsiStr& Pinned(LXSaxNameCache* cache, unsigned slot) {
  cache->pinnedAt[slot] = cache->tag;
  return cache->text[slot];
}

const AnsiStr& QualifiedName(LXSaxContext* sax, const xmlChar* prefix, const xmlChar* localName, AnsiStr& made) {
  LXSaxNameCache* cache = sax->names;
  if (cache == nullptr || localName == nullptr) return made = MakeQualifiedName(prefix, localName);
  const unsigned slot = Slot(prefix, localName, 1);
  if (cache->first[slot] != prefix || cache->second[slot] != localName || cache->text[slot].IsInvalid()) {
    made = MakeQualifiedName(prefix, localName);
    if (!Cachable(sax, prefix) || !Cachable(sax, localName) || made.IsInvalid() || !Replaceable(cache, slot))
      return made;
    cache->first[slot] = prefix;
    cache->second[slot] = localName;
    cache->text[slot] = made;
  }
  return Pinned(cache, slot);
}

// "xmlns", or "xmlns:" and the prefix; as QualifiedName.
const AnsiStr& DeclarationName(LXSaxContext* sax, const xmlChar* prefix, AnsiStr& made) {
  LXSaxNameCache* cache = sax->names;
  if (cache == nullptr) return made = MakeQualifiedName(BAD_CAST "xmlns", prefix);
  const unsigned slot = Slot(prefix, nullptr, 2);
  if (cache->first[slot] != &kDeclaration || cache->second[slot] != prefix || cache->text[slot].IsInvalid()) {
    made = prefix != nullptr ? MakeQualifiedName(BAD_CAST "xmlns", prefix) : AnsiStr("xmlns");
    if (!Cachable(sax, prefix) || made.IsInvalid() || !Replaceable(cache, slot)) return made;
    cache->first[slot] = &kDeclaration;
    cache->second[slot] = prefix;
    cache->text[slot] = made;
  }
  return Pinned(cache, slot);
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
    if (made.IsInvalid() || !Replaceable(cache, slot)) return made;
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

// The first slot an element's names may sit in.
unsigned ElementHome(const xmlChar* uri, const xmlChar* prefix, const xmlChar* localName) {
  const uint64_t key = (reinterpret_cast<uintptr_t>(localName) ^ reinterpret_cast<uintptr_t>(prefix) * 31u ^
                        reinterpret_cast<uintptr_t>(uri) * 7u) *
                       0x9E3779B97F4A7C15ull;
  return static_cast<unsigned>(key >> 32) % LXSaxNameCache::kElements;
}

LXSaxNameCache::Element& ElementAt(LXSaxNameCache* cache, unsigned home, unsigned probe) {
  return cache->elements[(home + probe) % LXSaxNameCache::kElements];
}

// Where new names go: the first free slot of their run, or else their first slot.
LXSaxNameCache::Element& FreeElementSlot(LXSaxNameCache* cache, const xmlChar* uri, const xmlChar* prefix,
                                         const xmlChar* localName) {
  const unsigned home = ElementHome(uri, prefix, localName);
  for (unsigned probe = 0; probe < LXSaxNameCache::kProbes; ++probe) {
    LXSaxNameCache::Element& element = ElementAt(cache, home, probe);
    if (element.localName == nullptr) return element;
  }
  return ElementAt(cache, home, 0);
}

// The names not in the cache: kept there when they are the dictionary's, otherwise made anew into
// made.
__attribute__((noinline)) const LXSaxElementNames& MakeElementNames(LXSaxContext* sax, const xmlChar* uri,
                                                                   const xmlChar* prefix, const xmlChar* localName,
                                                                   LXSaxElementNames& made,
                                                                   const LXSaxNameCache::Element*& slot) {
  LXSaxNameCache* cache = sax->names;
  if (cache != nullptr && localName != nullptr && Cachable(sax, uri) && Cachable(sax, prefix) &&
      Cachable(sax, localName)) {
    AnsiStr qualified = MakeQualifiedName(prefix, localName);
    if (qualified.IsValid()) {
      LXSaxNameCache::Element& element = FreeElementSlot(cache, uri, prefix, localName);
      element.uri = uri;
      element.prefix = prefix;
      element.localName = localName;
      element.qualifiedName = qualified;
      element.names = {NameView(uri), NameView(localName), AnsiSubStr(element.qualifiedName), true};
      slot = &element;
      return element.names;
    }
  }
  made.uri = NameView(uri);
  made.localName = NameView(localName);
  made.qualifiedName = QualifiedView(sax->qualifiedName, prefix, made.localName);
  made.lasting = false;
  slot = nullptr;
  return made;
}

// From the cache when the three names are the dictionary's (looked at only when they are not in the
// cache yet: a pointer the cache holds is the dictionary's, whose names stay for the whole parse).
// The views stay until the event ends; slot: the cache's slot that holds them, or null.
inline const LXSaxElementNames& GetElementNames(LXSaxContext* sax, const xmlChar* uri, const xmlChar* prefix,
                                                const xmlChar* localName, LXSaxElementNames& made,
                                                const LXSaxNameCache::Element*& slot) {
  if (LXSaxNameCache* cache = sax->names; cache != nullptr && localName != nullptr) {
    // Slots are filled in order and never emptied: a free one ends the run.
    const unsigned home = ElementHome(uri, prefix, localName);
    for (unsigned probe = 0; probe < LXSaxNameCache::kProbes; ++probe) {
      const LXSaxNameCache::Element& element = ElementAt(cache, home, probe);
      if (element.localName == localName && element.prefix == prefix && element.uri == uri) {
        slot = &element;
        return element.names;
      }
      if (element.localName == nullptr) break;
    }
  }
  return MakeElementNames(sax, uri, prefix, localName, made, slot);
}

// The names of a start tag, its slot kept for its end tag.
inline const LXSaxElementNames& OpenElementNames(LXSaxContext* sax, const xmlChar* uri, const xmlChar* prefix,
                                                 const xmlChar* localName) {
  const LXSaxNameCache::Element* slot = nullptr;
  const LXSaxElementNames& names = GetElementNames(sax, uri, prefix, localName, sax->madeNames, slot);
  if (LXSaxNameCache* cache = sax->names) {
    if (cache->depth < LXSaxNameCache::kDepth) cache->open[cache->depth] = slot;
    ++cache->depth;
  }
  return names;
}

// The names of an end tag: those of its start tag while their slot still holds them.
inline const LXSaxElementNames& CloseElementNames(LXSaxContext* sax, const xmlChar* uri, const xmlChar* prefix,
                                                  const xmlChar* localName) {
  if (LXSaxNameCache* cache = sax->names; cache != nullptr && cache->depth > 0) {
    const unsigned depth = --cache->depth;
    const LXSaxNameCache::Element* open = depth < LXSaxNameCache::kDepth ? cache->open[depth] : nullptr;
    if (open != nullptr && open->localName == localName && open->prefix == prefix && open->uri == uri)
      return open->names;
  }
  const LXSaxNameCache::Element* slot = nullptr;
  return GetElementNames(sax, uri, prefix, localName, sax->madeNames, slot);
}

void FreePairs(LXSaxNamespacePair* pair) {
  while (pair != nullptr) {
    LXSaxNamespacePair* next = pair->next;
    pair->~LXSaxNamespacePair();
    FreeParticle(sizeof(LXSaxNamespacePair), pair);
    pair = next;
  }
}

void FreeScopes(LXSaxNamespaceScope* scope) {
  while (scope != nullptr) {
    LXSaxNamespaceScope* next = scope->next;
    FreePairs(scope->pairs);
    scope->~LXSaxNamespaceScope();
    FreeParticle(sizeof(LXSaxNamespaceScope), scope);
    scope = next;
  }
}

// A scope record with no pairs and no copies: a spare one or a new particle; null when none can be had.
LXSaxNamespaceScope* NewScope(LXSaxContext* sax) {
  if (LXSaxNamespaceScope* scope = sax->spareScopes) {
    sax->spareScopes = scope->next;
    scope->next = nullptr;
    return scope;
  }
  void* memory = AllocParticle(sizeof(LXSaxNamespaceScope));
  return memory != nullptr ? new (memory) LXSaxNamespaceScope{nullptr, AnsiSubStr(), AnsiSubStr(), AnsiStr(), AnsiStr(),
                                                              nullptr, nullptr}
                           : nullptr;
}

// As NewScope, for a pair.
LXSaxNamespacePair* NewPair(LXSaxContext* sax) {
  if (LXSaxNamespacePair* pair = sax->sparePairs) {
    sax->sparePairs = pair->next;
    pair->next = nullptr;
    return pair;
  }
  void* memory = AllocParticle(sizeof(LXSaxNamespacePair));
  return memory != nullptr ? new (memory) LXSaxNamespacePair{nullptr, AnsiSubStr(), AnsiSubStr(), AnsiStr(), AnsiStr()}
                           : nullptr;
}

void DropCopy(AnsiStr& copy) {
  if (copy.IsValid()) copy.Clear();
}

void RecyclePair(LXSaxContext* sax, LXSaxNamespacePair* pair) {
  DropCopy(pair->prefixCopy);
  DropCopy(pair->uriCopy);
  pair->next = sax->sparePairs;
  sax->sparePairs = pair;
}

// Hands an ended scope and its pairs back for the next declarations.
void RecycleScope(LXSaxContext* sax, LXSaxNamespaceScope* scope) {
  LXSaxNamespacePair* pair = scope->pairs;
  while (pair != nullptr) {
    LXSaxNamespacePair* next = pair->next;
    RecyclePair(sax, pair);
    pair = next;
  }
  scope->pairs = scope->lastPair = nullptr;
  DropCopy(scope->uriCopy);
  DropCopy(scope->localCopy);
  scope->next = sax->spareScopes;
  sax->spareScopes = scope;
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

bool WordHasNul(const xmlChar* bytes) {
  uint64_t word;
  memcpy(&word, bytes, sizeof word);
  return ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
}

bool HalfHasNul(const xmlChar* bytes) {
  uint32_t word;
  memcpy(&word, bytes, sizeof word);
  return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
}

// Whether the length (at least 1) of bytes holds a NUL: most texts of an event are short (a line
// feed between two tags), read a word at a time without a call, the last word overlapping the one
// before.
bool HasNul(const xmlChar* bytes, unsigned length) {
  if (length < 4) return bytes[0] == 0 || bytes[length / 2] == 0 || bytes[length - 1] == 0;
  if (length < 8) return HalfHasNul(bytes) || HalfHasNul(bytes + length - 4);
  if (length < 32) {
    for (unsigned i = 0; i + 8 < length; i += 8)
      if (WordHasNul(bytes + i)) return true;
    return WordHasNul(bytes + length - 8);
  }
  return memchr(bytes, 0, length) != nullptr;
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
  FreeScopes(scopes);
  FreeScopes(spareScopes);
  FreePairs(sparePairs);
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

namespace {

// Text in another encoding than the parser's: converted first.
__attribute__((noinline)) void ConvertedCharacters(LXSaxContext* sax, const xmlChar* bytes, unsigned length,
                                                   _XmlLibEncoding encoding) {
  AnsiStr text;
  HRESULT hr = ConvertValue(text, Text(bytes), length, encoding);
  if (FAILED(hr)) return Store(sax, hr);
  Store(sax, text.IsValid() ? sax->handler->Characters(AnsiSubStr(text)) : S_OK);
}

}  // namespace

void LXSaxCharacters(void* context, const xmlChar* bytes, int count) {
  LXSaxContext* sax = Usable(context);
  if (sax == nullptr) return;
  _XmlLibEncoding encoding = sax->encoding;
  if (FAILED(sax->handler->GetValueEncoding(encoding))) encoding = sax->encoding;
  if (count <= 0) return Store(sax, S_OK);
  const unsigned length = static_cast<unsigned>(count);
  if (encoding != XmlLibEncodingUtf8) return ConvertedCharacters(sax, bytes, length, encoding);
  // UTF-8 goes on as libxml2 holds it; a NUL inside would cut the text, as a copy would.
  if (HasNul(bytes, length)) return Store(sax, DISP_E_OVERFLOW);
  Store(sax, sax->handler->Characters(AnsiSubStr(Text(bytes), length)));
}

namespace {

// The attributes and namespace declarations of a start tag into its list, its declarations into
// scope records; calls StartPrefixMapping for each declaration.
__attribute__((noinline)) HRESULT AppendAttributes(LXSaxContext* sax, const LXSaxElementNames& element,
                                                   LXSaxAttributesImp* list, int namespaceCount,
                                                   const xmlChar** namespaces, int attributeCount,
                                                   const xmlChar** attributes) {
  const AnsiSubStr& elementUri = element.uri;
  const AnsiSubStr& elementLocal = element.localName;
  if (sax->names != nullptr) ++sax->names->tag;
  HRESULT hr = S_OK;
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
      hr = list->AppendView(Text(attribute[2]), Text(attribute[0]), qualified, qualified != &made, value);
    } else {
      hr = list->AppendView(Text(attribute[2]), Text(attribute[0]), qualified, qualified != &made, Text(attribute[3]),
                            static_cast<unsigned>(length));
    }
  }

  if (namespaceCount > 0 && SUCCEEDED(hr)) {
    LXSaxNamespaceScope* scope = FindScope(sax, elementUri, elementLocal);
    // One start tag declares each prefix once: only a record kept from an enclosing element of the
    // same name can hold a pair already.
    const bool reused = scope != nullptr;
    if (scope == nullptr) {
      scope = NewScope(sax);
      if (scope != nullptr) {
        scope->uri = elementUri;
        scope->localName = elementLocal;
        if (!element.lasting) {
          scope->uriCopy = elementUri;
          scope->localCopy = elementLocal;
          scope->uri = AnsiSubStr(scope->uriCopy);
          scope->localName = AnsiSubStr(scope->localCopy);
          if ((elementUri.GetLen() != 0 && scope->uriCopy.IsInvalid()) ||
              (elementLocal.GetLen() != 0 && scope->localCopy.IsInvalid())) {
            RecycleScope(sax, scope);
            scope = nullptr;
          }
        }
      }
      if (scope == nullptr) {
        hr = E_OUTOFMEMORY;
      } else {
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
        LXSaxNamespacePair* pair = NewPair(sax);
        if (pair == nullptr) {
          hr = E_OUTOFMEMORY;
          break;
        }
        pair->prefix = declared;
        pair->uri = declaredUri;
        if (!Lasting(sax, declaredPrefix, pair->prefix, pair->prefixCopy) ||
            !Lasting(sax, declaredName, pair->uri, pair->uriCopy)) {
          RecyclePair(sax, pair);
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
      hr = list->AppendView(nullptr, "", &declaration, &declaration != &made, declaredUri, declaredUri.GetLen());
    }
  }

  return hr;
}

}  // namespace

void LXSaxStartElementNs(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                         int namespaceCount, const xmlChar** namespaces, int attributeCount, int,
                         const xmlChar** attributes) {
  LXSaxContext* sax = Usable(context);
  if (sax == nullptr) return;
  const LXSaxElementNames& element = OpenElementNames(sax, uri, prefix, localName);
  const AnsiSubStr& elementUri = element.uri;
  const AnsiSubStr& elementLocal = element.localName;

  // A spare list is as a new one (Reuse).
  LXSaxAttributesImp* list = sax->spareList;
  sax->spareList = nullptr;
  if (list == nullptr) list = LXSaxAttributesImp::New();
  if (list == nullptr) {
    Store(sax, E_OUTOFMEMORY);
    return;
  }
  // The attributes go on as views of the parser's texts, made into texts of their own only when the
  // handler reads them or keeps the list.
  list->SetNameMaker(&MakeName, sax);
  HRESULT hr = attributeCount > 0 || namespaceCount > 0
                   ? AppendAttributes(sax, element, list, namespaceCount, namespaces, attributeCount, attributes)
                   : S_OK;
  if (SUCCEEDED(hr)) {
    const AnsiSubStr& elementName = element.qualifiedName;
    hr = static_cast<const char*>(elementName) != nullptr ? sax->handler->StartElement(elementUri, elementLocal, elementName, list)
                                         : E_OUTOFMEMORY;
  }
  Store(sax, hr);
  // A list its handler kept no reference to serves the next start tag; a kept one makes its views
  // into texts of its own now, as they end with the event.
  if (list->GetReferenceCount() == 1 && sax->spareList == nullptr) {
    list->Reuse();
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
  const LXSaxElementNames& element = CloseElementNames(sax, uri, prefix, localName);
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
    RecycleScope(sax, scope);
  }
  Store(sax, hr);
}

}  // namespace QivOssXml
