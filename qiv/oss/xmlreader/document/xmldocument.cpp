/*
 * Keeps an XML document as a libxml2 tree and lets callers read, search, change and save it
 * through counted wrappers. DocumentImp feeds text or file chunks to a TreeBuild, and only a
 * complete, well-formed result replaces the current tree. The wrappers hold raw libxml2 pointers
 * plus a reference on the XmlTree, so a tree outlives a reload, or the document itself, while a
 * wrapper is left. Nodes taken out are parked in the tree rather than freed, which keeps those
 * pointers valid. Names and values pass through XmlTree::In and Out, since libxml2 works in UTF-8.
 */
#include "qiv/oss/xmlreader/document/xmldocument.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "plat/file.h"
#include "plat/nls.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/oss/xmlreader/sax/attributes.h"
#include "qiv/oss/xmlreader/sax/convert.h"
#include "qiv/oss/xmlreader/sax/parseoptions_internal.h"
#include "qiv/oss/xmlreader/sax/xmlerror.h"

namespace QivOssXml {

namespace {

constexpr unsigned kChunk = 64 * 1024;
constexpr DWORD kWriteFault = 29;  // ERROR_WRITE_FAULT

template <class T, class... Args>
T* Make(Args&&... args) {
  void* memory = QivGuiBase::AllocParticle(sizeof(T));
  return memory != nullptr ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const char* C(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// The XPath namespace mappings of a document, shared with every tree it loads.
struct Mapping {
  Mapping* next;
  AnsiStr prefix;
  AnsiStr uri;
};

// Starts with one reference, that of its maker, which Create passes on to the DocumentImp. Each
// tree adds its own, so the list survives until the document and the last tree are gone.
class MappingList : public CXmlImp {
 public:
  ~MappingList() override { Clear(); }
  void Clear() {
    while (head_ != nullptr) {
      Mapping* next = head_->next;
      head_->~Mapping();
      QivGuiBase::FreeParticle(sizeof(Mapping), head_);
      head_ = next;
    }
    tail_ = nullptr;
  }
  // Adds at the end without looking for the prefix: Select registers the list in order, so of two
  // entries with one prefix the later one counts.
  HRESULT Add(const AnsiStr& prefix, const AnsiStr& uri) {
    Mapping* mapping = Make<Mapping>(Mapping{nullptr, prefix, uri});
    if (mapping == nullptr) return E_OUTOFMEMORY;
    if (tail_ == nullptr) {
      head_ = mapping;
    } else {
      tail_->next = mapping;
    }
    tail_ = mapping;
    return S_OK;
  }
  const Mapping* Head() const { return head_; }
  void Hold() { Link(); }
  void Drop() {
    if (Unlink()) delete this;
  }

 private:
  Mapping* head_ = nullptr;
  Mapping* tail_ = nullptr;
};

// Nodes taken out of a tree: kept until the tree goes, since wrappers may still hold them.
struct Removed {
  Removed* next;
  xmlNodePtr node;
};

// One loaded tree with what its wrappers share.
class XmlTree : public CXmlImp {
 public:
  XmlTree(xmlDocPtr doc, _XmlLibEncoding encoding, MappingList* mappings) : doc_(doc), mappings_(mappings) {
    encoding_ = encoding;
    mappings_->Hold();
  }
  ~XmlTree() override {
    // The removed nodes go before the document: xmlFreeNode looks into the document's dictionary
    // to tell shared names from allocated ones, and xmlFreeDoc lets go of that dictionary.
    while (removed_ != nullptr) {
      Removed* next = removed_->next;
      xmlFreeNode(removed_->node);
      QivGuiBase::FreeParticle(sizeof(Removed), removed_);
      removed_ = next;
    }
    xmlFreeDoc(doc_);
    mappings_->Drop();
  }
  void Hold() { Link(); }
  void Drop() {
    if (Unlink()) delete this;
  }

  xmlDocPtr Doc() const { return doc_; }
  MappingList* Mappings() const { return mappings_; }
  _XmlLibEncoding Encoding() const { return encoding_; }

  // Takes the node out of its tree; false when the record of it cannot be made.
  bool Remove(xmlNodePtr node) {
    // The record is made first, so a failure leaves the node in its place. Once unlinked, the node
    // is reachable from no parent and would leak without the record.
    Removed* entry = Make<Removed>(Removed{removed_, node});
    if (entry == nullptr) return false;
    xmlUnlinkNode(node);
    removed_ = entry;
    return true;
  }

  // A text given out, in the tree's encoding.
  HRESULT Out(const xmlChar* text, AnsiStr& out) const {
    if (text == nullptr) {
      out.Clear();
      return S_OK;
    }
    const char* bytes = C(text);
    return ConvertValue(out, bytes, static_cast<unsigned>(strlen(bytes)), encoding_);
  }
  // A text given in, as UTF-8 for the tree.
  AnsiStr In(const char* text) const {
    if (text == nullptr) return AnsiStr();
    return encoding_ == XmlLibEncodingUtf8 ? AnsiStr(text) : AnsiStr(true, CP_UTF8, CP_ACP, text);
  }

 private:
  xmlDocPtr doc_;
  MappingList* mappings_;
  Removed* removed_ = nullptr;
};

HRESULT MakeNode(XmlTree* tree, xmlNodePtr node, CXmlNode** out);

void SilentXPathError(void*, xmlErrorPtr) {}

// The nodes the XPath selects below context (null: the whole document), with the mappings.
HRESULT Select(XmlTree* tree, xmlNodePtr context, const char* xpath, CXmlNodeList** list);

// A snapshot of a search. The nodes of the set stay valid even if they are taken out of the tree
// later, because the held tree frees removed nodes only at its own end.
class NodeListImp : public CXmlNodeList, public CXmlImp {
 public:
  NodeListImp(XmlTree* tree, xmlNodeSetPtr set) : tree_(tree), set_(set) { tree_->Hold(); }
  ~NodeListImp() override {
    xmlXPathFreeNodeSet(set_);
    tree_->Drop();
  }
  ULONG AddRef() override { return Link(); }
  ULONG Release() override { return DropReference(); }
  HRESULT GetCount(int& count) override {
    count = set_ != nullptr ? set_->nodeNr : 0;
    return S_OK;
  }
  HRESULT GetItem(int index, CXmlNode** node) override {
    if (node == nullptr) return E_POINTER;
    *node = nullptr;
    int count = 0;
    GetCount(count);
    if (index < 0 || index >= count) return E_INVALIDARG;
    return MakeNode(tree_, set_->nodeTab[index], node);
  }

 private:
  XmlTree* tree_;
  xmlNodeSetPtr set_;  // only nodes of the tree: namespace nodes are left out
};

class AttributeImp : public CXmlAttribute, public CXmlImp {
 public:
  AttributeImp(XmlTree* tree, xmlAttrPtr attribute) : tree_(tree), attribute_(attribute) { tree_->Hold(); }
  ~AttributeImp() override { tree_->Drop(); }
  ULONG AddRef() override { return Link(); }
  ULONG Release() override { return DropReference(); }
  HRESULT GetLocalName(AnsiStr& name) override { return tree_->Out(attribute_->name, name); }
  HRESULT GetNamespaceUri(AnsiStr& uri) override {
    return tree_->Out(attribute_->ns != nullptr ? attribute_->ns->href : nullptr, uri);
  }
  HRESULT GetValue(AnsiStr& value) override {
    xmlChar* text = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute_));
    HRESULT hr = tree_->Out(text, value);
    xmlFree(text);
    return hr;
  }
  HRESULT SetValue(const char* value) override {
    if (value == nullptr) return E_INVALIDARG;
    AnsiStr text = tree_->In(value);
    // The value as written, not as markup: entity references in it stay text.
    xmlChar* escaped = xmlEncodeSpecialChars(tree_->Doc(), X(text.GetStr()));
    if (escaped == nullptr) return E_OUTOFMEMORY;
    // xmlNodeSetContent parses entity references in the content of an attribute. In R&D the
    // ampersand would start a broken reference; escaped, it comes back from that parsing as the
    // plain character.
    xmlNodeSetContent(reinterpret_cast<xmlNodePtr>(attribute_), escaped);
    xmlFree(escaped);
    return S_OK;
  }

 private:
  XmlTree* tree_;
  xmlAttrPtr attribute_;
};

// A live view, unlike NodeListImp: both methods walk the element's property chain at each call, so
// an attribute set meanwhile is counted, and going through n items by index costs about n * n / 2
// steps. Namespace declarations are kept elsewhere by libxml2 and do not appear.
class AttributeListImp : public CXmlAttributeList, public CXmlImp {
 public:
  AttributeListImp(XmlTree* tree, xmlNodePtr element) : tree_(tree), element_(element) { tree_->Hold(); }
  ~AttributeListImp() override { tree_->Drop(); }
  ULONG AddRef() override { return Link(); }
  ULONG Release() override { return DropReference(); }
  HRESULT GetCount(int& count) override {
    count = 0;
    for (xmlAttrPtr a = element_->type == XML_ELEMENT_NODE ? element_->properties : nullptr; a != nullptr; a = a->next) ++count;
    return S_OK;
  }
  HRESULT GetItem(int index, CXmlAttribute** attribute) override {
    if (attribute == nullptr) return E_POINTER;
    *attribute = nullptr;
    if (index < 0 || element_->type != XML_ELEMENT_NODE) return E_INVALIDARG;
    xmlAttrPtr a = element_->properties;
    for (int i = 0; a != nullptr && i < index; ++i) a = a->next;
    if (a == nullptr) return E_INVALIDARG;
    *attribute = Make<AttributeImp>(tree_, a);
    return *attribute != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  XmlTree* tree_;
  xmlNodePtr element_;
};

// Several NodeImp objects can stand for one libxml2 node, since MakeNode builds a new one at each
// request: compare nodes by Node(), not by the address of the wrapper.
class NodeImp : public CXmlNode, public CXmlImp {
 public:
  NodeImp(XmlTree* tree, xmlNodePtr node) : tree_(tree), node_(node) { tree_->Hold(); }
  ~NodeImp() override { tree_->Drop(); }
  ULONG AddRef() override { return Link(); }
  ULONG Release() override { return DropReference(); }

  xmlNodePtr Node() const { return node_; }
  XmlTree* Tree() const { return tree_; }

  XmlNodeKind GetKind() override {
    switch (node_->type) {
      case XML_ELEMENT_NODE: return XmlNodeElement;
      case XML_ATTRIBUTE_NODE: return XmlNodeAttribute;
      case XML_TEXT_NODE: return XmlNodeText;
      case XML_CDATA_SECTION_NODE: return XmlNodeCData;
      case XML_ENTITY_REF_NODE: return XmlNodeEntityReference;
      case XML_PI_NODE: return XmlNodeProcessingInstruction;
      case XML_COMMENT_NODE: return XmlNodeComment;
      case XML_DOCUMENT_NODE: return XmlNodeDocument;
      default: return XmlNodeOther;
    }
  }
  // The parent of the root element is the document node. A node without a parent, such as the
  // document or a node taken out, gives S_FALSE and null.
  HRESULT GetParent(CXmlNode** parent) override { return Give(node_->parent, parent); }
  HRESULT GetFirstChild(CXmlNode** child) override {
    // libxml2 keeps the text of an attribute as child nodes. They are not given out, because
    // setting the attribute frees them and a wrapper would be left with a dead pointer.
    return Give(node_->type == XML_ATTRIBUTE_NODE ? nullptr : node_->children, child);
  }
  HRESULT GetNextSibling(CXmlNode** sibling) override { return Give(node_->next, sibling); }
  HRESULT GetChildElement(const char* localName, const char* uri, CXmlNode** child) override {
    if (localName == nullptr) return E_INVALIDARG;
    AnsiStr name = tree_->In(localName);
    // No uri means no namespace, not any namespace: for a child p in namespace u, a call with p
    // and null finds nothing, a call with p and u finds it.
    AnsiStr wanted = tree_->In(uri != nullptr ? uri : "");
    xmlNodePtr found = nullptr;
    if (node_->type == XML_ELEMENT_NODE || node_->type == XML_DOCUMENT_NODE) {
      for (xmlNodePtr c = node_->children; c != nullptr && found == nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || !xmlStrEqual(c->name, X(name.GetStr()))) continue;
        const xmlChar* href = c->ns != nullptr ? c->ns->href : X("");
        if (xmlStrEqual(href, X(wanted.GetStr()))) found = c;
      }
    }
    return Give(found, child);
  }
  HRESULT GetLocalName(AnsiStr& name) override {
    // In a document structure the same field holds a file name, so it is not given out as a node
    // name.
    if (node_->type == XML_DOCUMENT_NODE) {
      name.Clear();
      return S_OK;
    }
    return tree_->Out(node_->name, name);
  }
  HRESULT GetNamespaceUri(AnsiStr& uri) override {
    bool named = node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE;
    return tree_->Out(named && node_->ns != nullptr ? node_->ns->href : nullptr, uri);
  }
  HRESULT GetText(AnsiStr& text) override {
    xmlChar* content = xmlNodeGetContent(node_);
    HRESULT hr = tree_->Out(content, text);
    xmlFree(content);
    return hr;
  }
  HRESULT SetText(const char* text) override {
    if (text == nullptr) return E_INVALIDARG;
    AnsiStr value = tree_->In(text);
    // Text, CDATA, comment and processing instruction nodes store the content as it comes, so
    // escaping it here would leave the escapes in the text.
    if (node_->type != XML_ELEMENT_NODE && node_->type != XML_ATTRIBUTE_NODE) {
      xmlNodeSetContent(node_, X(value.GetStr()));
      return S_OK;
    }
    if (node_->type == XML_ATTRIBUTE_NODE) {
      xmlChar* escaped = xmlEncodeSpecialChars(tree_->Doc(), X(value.GetStr()));
      if (escaped == nullptr) return E_OUTOFMEMORY;
      xmlNodeSetContent(node_, escaped);
      xmlFree(escaped);
      return S_OK;
    }
    // Children that wrappers may hold are taken out, not freed.
    xmlNodePtr textNode = xmlNewDocText(tree_->Doc(), X(value.GetStr()));
    // Made before anything is taken out, so running out of memory here leaves the old children in
    // place. xmlNewDocText takes the text raw, so no escaping is needed.
    if (textNode == nullptr) return E_OUTOFMEMORY;
    while (node_->children != nullptr) {
      if (!tree_->Remove(node_->children)) {
        xmlFreeNode(textNode);
        return E_OUTOFMEMORY;
      }
    }
    xmlAddChild(node_, textNode);
    return S_OK;
  }
  // S_FALSE with an empty value means that the attribute is missing, S_OK with an empty value that
  // it is there and empty. A name with a colon is resolved by the prefixes in scope at this
  // element, not by the XPath mappings.
  HRESULT GetAttribute(const char* name, AnsiStr& value) override {
    value.Clear();
    if (name == nullptr) return E_INVALIDARG;
    if (node_->type != XML_ELEMENT_NODE) return S_FALSE;
    AnsiStr wanted = tree_->In(name);
    const char* colon = strchr(wanted.GetStr(), ':');
    xmlChar* found = nullptr;
    if (colon != nullptr) {
      AnsiStr prefix(wanted.GetStr(), static_cast<unsigned>(colon - wanted.GetStr()));
      xmlNsPtr ns = xmlSearchNs(tree_->Doc(), node_, X(prefix.GetStr()));
      if (ns != nullptr) found = xmlGetNsProp(node_, X(colon + 1), ns->href);
    } else {
      found = xmlGetNoNsProp(node_, X(wanted.GetStr()));
      if (found == nullptr) found = xmlGetNsProp(node_, X(wanted.GetStr()), X(kWordNamespace));
    }
    return Found(found, value);
  }
  HRESULT GetAttribute(const char* localName, const char* prefix, const char* uri, AnsiStr& value) override {
    value.Clear();
    if (localName == nullptr) return E_INVALIDARG;
    if (node_->type != XML_ELEMENT_NODE) return S_FALSE;
    AnsiStr name = tree_->In(localName);
    AnsiStr href = tree_->In(uri != nullptr ? uri : "");
    if (href.IsInvalid() && prefix != nullptr && *prefix != 0) {
      AnsiStr p = tree_->In(prefix);
      xmlNsPtr ns = xmlSearchNs(tree_->Doc(), node_, X(p.GetStr()));
      if (ns == nullptr) return S_FALSE;
      href = AnsiStr(C(ns->href));
    }
    xmlChar* found = href.IsValid() ? xmlGetNsProp(node_, X(name.GetStr()), X(href.GetStr()))
                                    : xmlGetNoNsProp(node_, X(name.GetStr()));
    return Found(found, value);
  }
  HRESULT GetAttributes(CXmlAttributeList** list) override {
    if (list == nullptr) return E_POINTER;
    *list = Make<AttributeListImp>(tree_, node_);
    return *list != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SetAttribute(const char* qualifiedName, const char* uri, const char* text) override {
    if (qualifiedName == nullptr || *qualifiedName == 0 || text == nullptr) return E_INVALIDARG;
    if (node_->type != XML_ELEMENT_NODE) return E_INVALIDARG;
    AnsiStr qname = tree_->In(qualifiedName);
    AnsiStr href = tree_->In(uri != nullptr ? uri : "");
    AnsiStr value = tree_->In(text);
    const char* colon = strchr(qname.GetStr(), ':');
    AnsiStr prefix = colon != nullptr ? AnsiStr(qname.GetStr(), static_cast<unsigned>(colon - qname.GetStr())) : AnsiStr();
    const char* local = colon != nullptr ? colon + 1 : qname.GetStr();
    if (*local == 0 || (colon != nullptr && prefix.IsInvalid())) return E_INVALIDARG;
    xmlNsPtr ns = nullptr;
    if (prefix.IsValid()) {
      ns = xmlSearchNs(tree_->Doc(), node_, X(prefix.GetStr()));
      const bool xmlPrefix = strcmp(prefix.GetStr(), "xml") == 0;
      // The prefix found in scope is used when it already means href, or when no uri was given.
      // Otherwise it is declared on this element: with w bound to u1 on an ancestor and u2 asked
      // for, a new w for u2 is made here. The xml prefix is built into libxml2 and is not
      // declared.
      if (!xmlPrefix && (ns == nullptr || (href.IsValid() && !xmlStrEqual(ns->href, X(href.GetStr()))))) {
        if (href.IsInvalid()) return E_INVALIDARG;
        ns = xmlNewNs(node_, X(href.GetStr()), X(prefix.GetStr()));
      }
      if (ns == nullptr) return E_OUTOFMEMORY;
    }
    // An existing attribute of that name gets the new value. Unlike xmlNodeSetContent, this call
    // takes the value raw. Without a prefix ns is null and uri plays no part.
    xmlAttrPtr attribute = xmlSetNsProp(node_, ns, X(local), X(value.GetStr()));
    return attribute != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT RemoveChild(CXmlNode* child) override {
    auto* imp = dynamic_cast<NodeImp*>(child);
    // A node taken out has no parent, so it cannot be removed and recorded twice. An attribute has
    // its element as parent but is no child, hence the last test. A null child fails the cast.
    if (imp == nullptr || imp->tree_ != tree_ || imp->node_->parent != node_ || imp->node_->type == XML_ATTRIBUTE_NODE) {
      return E_INVALIDARG;
    }
    return tree_->Remove(imp->node_) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT AppendChildElement(const char* qualifiedName, const char* uri, CXmlNode** child) override {
    if (child == nullptr) return E_POINTER;
    *child = nullptr;
    if (qualifiedName == nullptr || *qualifiedName == 0) return E_INVALIDARG;
    if (node_->type != XML_ELEMENT_NODE && node_->type != XML_DOCUMENT_NODE) return E_INVALIDARG;
    AnsiStr qname = tree_->In(qualifiedName);
    AnsiStr href = tree_->In(uri != nullptr ? uri : "");
    const char* colon = strchr(qname.GetStr(), ':');
    AnsiStr prefix = colon != nullptr ? AnsiStr(qname.GetStr(), static_cast<unsigned>(colon - qname.GetStr())) : AnsiStr();
    const char* local = colon != nullptr ? colon + 1 : qname.GetStr();
    // A prefix needs a uri here, even when it is in scope; a uri without a prefix gives a default
    // namespace.
    if (*local == 0 || (colon != nullptr && prefix.IsInvalid()) || (prefix.IsValid() && href.IsInvalid())) return E_INVALIDARG;
    // A document has one root element. On an empty document, the XPath / gives the document node,
    // and appending to that creates the root.
    if (node_->type == XML_DOCUMENT_NODE && xmlDocGetRootElement(tree_->Doc()) != nullptr) return E_INVALIDARG;

    xmlNodePtr element = xmlNewDocNode(tree_->Doc(), nullptr, X(local), nullptr);
    if (element == nullptr) return E_OUTOFMEMORY;
    if (href.IsValid()) {
      // The namespace in scope at the parent is reused when prefix and uri both match, which
      // avoids repeating the declaration on each child. Under the document node nothing is in
      // scope, so the new root declares its own.
      xmlNsPtr ns = node_->type == XML_ELEMENT_NODE
                        ? xmlSearchNs(tree_->Doc(), node_, prefix.IsValid() ? X(prefix.GetStr()) : nullptr)
                        : nullptr;
      if (ns == nullptr || !xmlStrEqual(ns->href, X(href.GetStr()))) {
        ns = xmlNewNs(element, X(href.GetStr()), prefix.IsValid() ? X(prefix.GetStr()) : nullptr);
      }
      if (ns == nullptr) {
        xmlFreeNode(element);
        return E_OUTOFMEMORY;
      }
      xmlSetNs(element, ns);
    }
    xmlAddChild(node_, element);
    return MakeNode(tree_, element, child);
  }
  HRESULT ClearNamespaces() override {
    // The list belongs to the document too: clearing or adding here changes the searches of the
    // document and of each of its trees.
    tree_->Mappings()->Clear();
    return S_OK;
  }
  HRESULT AddNamespace(const char* prefix, const char* uri) override {
    if (prefix == nullptr || uri == nullptr || *prefix == 0) return E_INVALIDARG;
    return tree_->Mappings()->Add(tree_->In(prefix), tree_->In(uri));
  }
  HRESULT SelectNodes(const char* xpath, CXmlNodeList** list) override { return Select(tree_, node_, xpath, list); }

 private:
  HRESULT Give(xmlNodePtr node, CXmlNode** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (node == nullptr) return S_FALSE;
    return MakeNode(tree_, node, out);
  }
  HRESULT Found(xmlChar* found, AnsiStr& value) {
    if (found == nullptr) return S_FALSE;
    HRESULT hr = tree_->Out(found, value);
    xmlFree(found);
    return hr;
  }

  XmlTree* tree_;
  xmlNodePtr node_;
};

HRESULT MakeNode(XmlTree* tree, xmlNodePtr node, CXmlNode** out) {
  *out = Make<NodeImp>(tree, node);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT Select(XmlTree* tree, xmlNodePtr context, const char* xpath, CXmlNodeList** list) {
  if (list == nullptr) return E_POINTER;
  *list = nullptr;
  if (xpath == nullptr) return E_INVALIDARG;
  xmlXPathContextPtr xp = xmlXPathNewContext(tree->Doc());
  if (xp == nullptr) return E_OUTOFMEMORY;
  xp->error = &SilentXPathError;
  // Relative paths start at this node, but a path with a leading slash starts at the document,
  // even in a search made on a node.
  xp->node = context != nullptr ? context : reinterpret_cast<xmlNodePtr>(tree->Doc());
  for (const Mapping* m = tree->Mappings()->Head(); m != nullptr; m = m->next) {
    xmlXPathRegisterNs(xp, X(m->prefix.GetStr()), X(m->uri.GetStr()));
  }
  AnsiStr expression = tree->In(xpath);
  xmlXPathObjectPtr result = xmlXPathEvalExpression(X(expression.GetStr()), xp);
  xmlXPathFreeContext(xp);
  if (result == nullptr) {
    SetXmlError(QivGuiBase::FmtArgs("QIVXML: Invalid XPath %s", xpath), 0, 0, AnsiStr(xpath));
    return E_INVALIDARG;
  }
  // An expression whose result is a number, a text or a truth value, such as count(//a), leaves
  // set null: the caller gets S_OK and a list of length 0.
  xmlNodeSetPtr set = nullptr;
  if (result->type == XPATH_NODESET && result->nodesetval != nullptr) {
    // Namespace nodes are copies that live only with the result: they are left out.
    xmlNodeSetPtr nodes = result->nodesetval;
    int kept = 0;
    for (int i = 0; i < nodes->nodeNr; ++i) {
      // Moves the kept nodes to the front in their order: from node, namespace, node the entries 0
      // and 2 become 0 and 1, and kept ends at 2. The dropped copy is freed here, because the
      // shortened set no longer reaches it.
      if (nodes->nodeTab[i]->type != XML_NAMESPACE_DECL) nodes->nodeTab[kept++] = nodes->nodeTab[i];
      else xmlXPathNodeSetFreeNs(reinterpret_cast<xmlNsPtr>(nodes->nodeTab[i]));
    }
    nodes->nodeNr = kept;
    set = nodes;
    // Takes the set out of the result, so that xmlXPathFreeObject does not free what the list will
    // own.
    result->nodesetval = nullptr;
  }
  xmlXPathFreeObject(result);
  NodeListImp* imp = Make<NodeListImp>(tree, set);
  if (imp == nullptr) {
    xmlXPathFreeNodeSet(set);
    return E_OUTOFMEMORY;
  }
  *list = imp;
  return S_OK;
}

// Builds a tree from bytes fed in pieces.
class TreeBuild {
 public:
  ~TreeBuild() {
    if (parser_ != nullptr) {
      // After a failure the context still holds a partial tree, which xmlFreeParserCtxt does not
      // free. After a success Finish has set myDoc to null.
      if (parser_->myDoc != nullptr) xmlFreeDoc(parser_->myDoc);
      xmlFreeParserCtxt(parser_);
    }
  }
  bool Begin(bool preserveWhiteSpace) {
    parser_ = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
    if (parser_ == nullptr) return false;
    // libxml2 still records the last error with these flags; they only stop it from being printed,
    // and Finish reads the record.
    int options = kSafeParseOptions | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (!preserveWhiteSpace) options |= XML_PARSE_NOBLANKS;
    xmlCtxtUseOptions(parser_, options);
    return true;
  }
  bool Feed(const char* bytes, unsigned length, bool last) {
    if (parser_->disableSAX != 0) return false;
    xmlParseChunk(parser_, bytes, static_cast<int>(length), last ? 1 : 0);
    return parser_->disableSAX == 0;
  }
  // The tree, or null with the failure in hr.
  xmlDocPtr Finish(HRESULT& hr) {
    if (parser_ == nullptr) {
      hr = E_OUTOFMEMORY;
      return nullptr;
    }
    // wellFormed alone is not enough: an undeclared prefix clears only nsWellFormed, and input
    // whose last piece was never fed may look fine so far without having reached XML_PARSER_EOF.
    if (parser_->wellFormed == 0 || parser_->nsWellFormed == 0 || parser_->instate != XML_PARSER_EOF ||
        parser_->myDoc == nullptr) {
      const xmlError& error = parser_->lastError;
      AnsiStr message("QIVXML: ");
      message.Append(error.message != nullptr ? error.message : "the document is not complete");
      while (message.GetLen() > 0 && message[message.GetLen() - 1] == '\n') message = message.Copy(message.GetLen() - 1);
      hr = SetXmlError(message, error.line, error.int2, AnsiStr(error.file != nullptr ? error.file : ""));
      return nullptr;
    }
    xmlDocPtr doc = parser_->myDoc;
    parser_->myDoc = nullptr;
    hr = S_OK;
    return doc;
  }

 private:
  xmlParserCtxtPtr parser_ = nullptr;
};

class DocumentImp : public CXmlDocument, public CXmlImp {
 public:
  DocumentImp(_XmlLibEncoding encoding, MappingList* mappings) : mappings_(mappings) { encoding_ = encoding; }
  ~DocumentImp() override {
    if (tree_ != nullptr) tree_->Drop();
    mappings_->Drop();
  }
  // Gives the document an empty tree from the start, so the other methods can use tree_ without a
  // null test.
  bool Init() {
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    if (doc == nullptr) return false;
    return Replace(doc, encoding_);
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) {
      AddRef();
      *object = static_cast<IUnknown*>(static_cast<CXmlDocument*>(this));
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return Link(); }
  ULONG Release() override { return DropReference(); }

  HRESULT LoadFromStr(const char* text, _XmlLibEncoding encoding) override {
    if (text == nullptr) return E_INVALIDARG;
    InitXmlParser();
    ClearXmlError();
    SafeParseScope scope;
    TreeBuild build;
    HRESULT hr = S_OK;
    if (build.Begin(true)) {
      size_t length = strlen(text);
      size_t at = 0;
      bool going = true;
      // Whole chunks go first and what is left goes last with the end mark: 150000 bytes are fed
      // as 65536, 65536 and 18928. An empty text is a single last piece of 0 bytes and fails as
      // incomplete.
      while (going && length - at > kChunk) {
        going = build.Feed(text + at, kChunk, false);
        at += kChunk;
      }
      if (going) build.Feed(text + at, static_cast<unsigned>(length - at), true);
    }
    xmlDocPtr doc = build.Finish(hr);
    if (doc == nullptr) return hr;
    // encoding applies to the strings of this tree only, whereas Load uses the document's own.
    // When the parse fails, the old tree stays in use.
    return Replace(doc, encoding) ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT Load(const char* path, bool preserveWhiteSpace) override {
    if (path == nullptr) return E_INVALIDARG;
    InitXmlParser();
    ClearXmlError();
    HANDLE file = CreateFileA(path, GENERIC_READ, kShareForReading, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      // Read at once, since building the message below may change the thread's last error.
      DWORD error = GetLastError();
      SetXmlError(QivGuiBase::FmtArgs("QIVXML: Cannot open the file %s", path), 0, 0, AnsiStr(path));
      return HRESULT_FROM_WIN32(error);
    }
    char* buffer = static_cast<char*>(malloc(kChunk));
    if (buffer == nullptr) {
      CloseHandle(file);
      return E_OUTOFMEMORY;
    }
    SafeParseScope scope;
    TreeBuild build;
    HRESULT hr = S_OK;
    if (build.Begin(preserveWhiteSpace)) {
      for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, kChunk, &got, nullptr)) {
          hr = HRESULT_FROM_WIN32(GetLastError());
          SetXmlError(QivGuiBase::FmtArgs("QIVXML: Cannot read the file %s", path), 0, 0, AnsiStr(path));
          break;
        }
        // The end of the file is a read of 0 bytes, which also serves as the last, empty piece for
        // the parser: with full reads, a file of 70000 bytes is fed as 65536, 4464 and 0. A feed
        // that fails ends the reading early.
        if (!build.Feed(buffer, got, got == 0) || got == 0) break;
      }
    }
    free(buffer);
    CloseHandle(file);
    // A read error returns here, because Finish would overwrite hr with a parse failure.
    if (FAILED(hr)) return hr;
    xmlDocPtr doc = build.Finish(hr);
    if (doc == nullptr) return hr;
    return Replace(doc, encoding_) ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT ClearNamespaces() override {
    mappings_->Clear();
    return S_OK;
  }
  HRESULT AddNamespace(const char* prefix, const char* uri) override {
    if (prefix == nullptr || uri == nullptr || *prefix == 0) return E_INVALIDARG;
    return mappings_->Add(tree_->In(prefix), tree_->In(uri));
  }
  HRESULT SelectNodes(const char* xpath, CXmlNodeList** list) override { return Select(tree_, nullptr, xpath, list); }
  HRESULT GetDocumentElement(CXmlNode** node) override {
    if (node == nullptr) return E_POINTER;
    *node = nullptr;
    xmlNodePtr root = xmlDocGetRootElement(tree_->Doc());
    if (root == nullptr) return S_FALSE;
    return MakeNode(tree_, root, node);
  }
  HRESULT GetXml(AnsiStr& text) override {
    xmlChar* memory = nullptr;
    int size = 0;
    // The text bypasses XmlTree::Out: it is UTF-8 whatever the tree's encoding, as its XML
    // declaration says.
    xmlDocDumpMemoryEnc(tree_->Doc(), &memory, &size, "UTF-8");
    if (memory == nullptr) return E_OUTOFMEMORY;
    text = AnsiStr(C(memory), static_cast<unsigned>(size));
    xmlFree(memory);
    return S_OK;
  }
  HRESULT Save(const char* path) override {
    if (path == nullptr) return E_INVALIDARG;
    AnsiStr text;
    // Serialised before the file is opened, because CREATE_ALWAYS empties an existing file: a
    // failure here leaves it as it was.
    HRESULT hr = GetXml(text);
    if (FAILED(hr)) return hr;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.GetStr(), text.GetLen(), &written, nullptr);
    DWORD error = ok ? 0 : GetLastError();
    // Some write errors show only at the close, so they count too; an earlier write error is kept.
    // A short write without an error ends as kWriteFault.
    if (!CloseHandle(file) && ok) {
      ok = FALSE;
      error = GetLastError();
    }
    if (!ok) return HRESULT_FROM_WIN32(error);
    return written == text.GetLen() ? S_OK : HRESULT_FROM_WIN32(kWriteFault);
  }

 private:
  // Takes over doc in either case and frees it on failure. The old tree is dropped only once the
  // new one exists, and lives on while wrappers hold it.
  bool Replace(xmlDocPtr doc, _XmlLibEncoding encoding) {
    XmlTree* tree = Make<XmlTree>(doc, encoding, mappings_);
    if (tree == nullptr) {
      xmlFreeDoc(doc);
      return false;
    }
    if (tree_ != nullptr) tree_->Drop();
    tree_ = tree;
    return true;
  }

  MappingList* mappings_;
  XmlTree* tree_ = nullptr;
};

}  // namespace

HRESULT CXmlDocument::Create(_XmlLibParser kind, _XmlLibEncoding encoding, CXmlDocument** document) {
  if (document == nullptr) return E_POINTER;
  *document = nullptr;
  if (kind != XmlLibParserDefault && kind != XmlLibParserLibxml2) return E_INVALIDARG;
  InitXmlParser();
  MappingList* mappings = Make<MappingList>();
  if (mappings == nullptr) return E_OUTOFMEMORY;
  DocumentImp* imp = Make<DocumentImp>(encoding, mappings);
  if (imp == nullptr) {
    // The DocumentImp that would have taken over this reference does not exist, so it is given
    // back here. Once it exists, its Release drops the list as well.
    mappings->Drop();
    return E_OUTOFMEMORY;
  }
  if (!imp->Init()) {
    imp->Release();
    return E_OUTOFMEMORY;
  }
  *document = imp;
  return S_OK;
}

}  // namespace QivOssXml
