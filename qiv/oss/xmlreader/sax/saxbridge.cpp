#include "qiv/oss/xmlreader/sax/saxbridge_internal.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlmemory.h>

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

AnsiStr QualifiedName(const xmlChar* prefix, const xmlChar* localName) {
  if (prefix == nullptr) return AnsiStr(Text(localName));
  AnsiStr name(Text(prefix));
  name.Append(':');
  name.Append(Text(localName));
  return name;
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

LXSaxNamespaceScope* FindScope(LXSaxContext* sax, const AnsiStr& uri, const AnsiStr& localName) {
  for (LXSaxNamespaceScope* scope = sax->scopes; scope != nullptr; scope = scope->next) {
    if (scope->uri.GetLen() == uri.GetLen() && scope->localName.GetLen() == localName.GetLen() &&
        memcmp(scope->uri.GetStr(), uri.GetStr(), uri.GetLen()) == 0 &&
        memcmp(scope->localName.GetStr(), localName.GetStr(), localName.GetLen()) == 0) {
      return scope;
    }
  }
  return nullptr;
}

bool HasPair(const LXSaxNamespaceScope* scope, const AnsiStr& prefix, const AnsiStr& uri) {
  for (const LXSaxNamespacePair* pair = scope->pairs; pair != nullptr; pair = pair->next) {
    if (pair->prefix == prefix && pair->uri == uri) return true;
  }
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

LXSaxContext::~LXSaxContext() {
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
  AnsiStr text;
  HRESULT hr = ConvertValue(text, Text(bytes), count > 0 ? static_cast<unsigned>(count) : 0, encoding);
  if (FAILED(hr)) {
    Store(sax, hr);
    return;
  }
  Store(sax, text.IsValid() ? sax->handler->Characters(text) : S_OK);
}

void LXSaxStartElementNs(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                         int namespaceCount, const xmlChar** namespaces, int attributeCount, int,
                         const xmlChar** attributes) {
  LXSaxContext* sax = Usable(context);
  if (sax == nullptr) return;
  const AnsiStr elementUri(uri != nullptr ? Text(uri) : "");
  const AnsiStr elementLocal(Text(localName));
  const AnsiStr elementName = QualifiedName(prefix, localName);

  LXSaxAttributesImp* list = LXSaxAttributesImp::New();
  if (list == nullptr) {
    Store(sax, E_OUTOFMEMORY);
    return;
  }
  HRESULT hr = S_OK;
  // Five entries per attribute: local name, prefix, URI, start and end of the value.
  for (int i = 0; i < attributeCount && SUCCEEDED(hr); ++i) {
    const xmlChar** attribute = attributes + 5 * i;
    const AnsiStr name = QualifiedName(attribute[1], attribute[0]);
    const int length = static_cast<int>(attribute[4] - attribute[3]);
    AnsiStr value;
    if (memchr(attribute[3], '&', static_cast<size_t>(length)) != nullptr) {
      if (!DecodeValue(sax, attribute[3], length, value)) {
        hr = E_FAIL;
        break;
      }
    } else {
      value = AnsiStr(Text(attribute[3]), static_cast<unsigned>(length));
    }
    hr = list->AddAttribute(attribute[2] != nullptr ? Text(attribute[2]) : "", Text(attribute[0]), name.GetStr(), "",
                            value.GetStr());
  }

  if (namespaceCount > 0 && SUCCEEDED(hr)) {
    LXSaxNamespaceScope* scope = FindScope(sax, elementUri, elementLocal);
    // One start tag declares each prefix once: only a record kept from an enclosing element of the
    // same name can hold a pair already.
    const bool reused = scope != nullptr;
    if (scope == nullptr) {
      void* memory = AllocParticle(sizeof(LXSaxNamespaceScope));
      if (memory == nullptr) {
        hr = E_OUTOFMEMORY;
      } else {
        scope = new (memory) LXSaxNamespaceScope{nullptr, elementUri, elementLocal, nullptr, nullptr};
        LXSaxNamespaceScope** link = &sax->scopes;
        while (*link != nullptr) link = &(*link)->next;
        *link = scope;
      }
    }
    for (int i = 0; i < namespaceCount && SUCCEEDED(hr); ++i) {
      const AnsiStr declared(namespaces[2 * i] != nullptr ? Text(namespaces[2 * i]) : "");
      const AnsiStr declaredUri(namespaces[2 * i + 1] != nullptr ? Text(namespaces[2 * i + 1]) : "");
      if (!reused || !HasPair(scope, declared, declaredUri)) {
        void* memory = AllocParticle(sizeof(LXSaxNamespacePair));
        if (memory == nullptr) {
          hr = E_OUTOFMEMORY;
          break;
        }
        auto* pair = new (memory) LXSaxNamespacePair{nullptr, declared, declaredUri};
        if (scope->lastPair == nullptr) {
          scope->pairs = pair;
        } else {
          scope->lastPair->next = pair;
        }
        scope->lastPair = pair;
      }
      hr = sax->handler->StartPrefixMapping(declared, declaredUri);
      if (FAILED(hr)) break;
      AnsiStr name("xmlns");
      if (declared.IsValid()) {
        name.Append(':');
        name.Append(declared);
      }
      hr = list->AddAttribute("", "", name.GetStr(), "", declaredUri.GetStr());
    }
  }

  if (SUCCEEDED(hr)) hr = sax->handler->StartElement(elementUri, elementLocal, elementName, list);
  Store(sax, hr);
  list->Release();
}

void LXSaxEndElementNs(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
  LXSaxContext* sax = Usable(context);
  if (sax == nullptr) return;
  const AnsiStr elementUri(uri != nullptr ? Text(uri) : "");
  const AnsiStr elementLocal(Text(localName));
  HRESULT hr = sax->handler->EndElement(elementUri, elementLocal, QualifiedName(prefix, localName));

  if (LXSaxNamespaceScope* scope = FindScope(sax, elementUri, elementLocal)) {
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
