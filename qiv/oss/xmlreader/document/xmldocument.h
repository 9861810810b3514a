// An XML document held as a tree: loading, XPath selection with namespace mappings, node and
// attribute operations, the document's text and file.
//
// Texts given out are in the document's value encoding (0: UTF-8, otherwise the ANSI code page);
// texts given in are read in the same encoding. The document's own XML text is always UTF-8.
// Nodes, lists and attributes hold the tree they come from: they stay valid after the document is
// released or loaded again, and a removed node stays valid (outside the tree) as long as it is held.
#pragma once

#include "qiv/oss/xmlreader/sax/saxtypes.h"

namespace QivOssXml {

class CXmlNodeList;
class CXmlAttributeList;

// The namespace of Word's main document part, where a bare attribute name is also looked for.
inline constexpr const char kWordNamespace[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Node kinds, numbered as in the DOM.
enum XmlNodeKind : int32_t {
  XmlNodeElement = 1,
  XmlNodeAttribute = 2,
  XmlNodeText = 3,
  XmlNodeCData = 4,
  XmlNodeEntityReference = 5,
  XmlNodeProcessingInstruction = 7,
  XmlNodeComment = 8,
  XmlNodeDocument = 9,
  XmlNodeOther = 0,
};

class QIVXML_API CXmlNode {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  virtual XmlNodeKind GetKind() = 0;
  // Navigation: S_OK with a node, S_FALSE with null where there is none.
  virtual HRESULT GetParent(CXmlNode** parent) = 0;
  virtual HRESULT GetFirstChild(CXmlNode** child) = 0;
  virtual HRESULT GetNextSibling(CXmlNode** sibling) = 0;
  // The first child element with the local name in the namespace (empty or null: no namespace).
  virtual HRESULT GetChildElement(const char* localName, const char* uri, CXmlNode** child) = 0;
  virtual HRESULT GetLocalName(AnsiStr& name) = 0;
  virtual HRESULT GetNamespaceUri(AnsiStr& uri) = 0;
  // All text below the node; writing replaces the node's children by one text.
  virtual HRESULT GetText(AnsiStr& text) = 0;
  virtual HRESULT SetText(const char* text) = 0;
  // By name: "p:name" through the prefix declared in scope; a bare name an attribute without a
  // namespace or, failing that, of that local name in Word's namespace. S_FALSE and an empty value
  // when there is none.
  virtual HRESULT GetAttribute(const char* name, AnsiStr& value) = 0;
  // By local name in the namespace URI; an empty URI takes the namespace the prefix has in scope.
  virtual HRESULT GetAttribute(const char* localName, const char* prefix, const char* uri, AnsiStr& value) = 0;
  // The node's attributes in document order (namespace declarations are not among them).
  virtual HRESULT GetAttributes(CXmlAttributeList** list) = 0;
  // Sets the attribute "prefix:local" or "local" of an element to the text, adding it when missing:
  // the prefix "xml" is XML's own namespace; another prefix takes the namespace URI, declared on
  // the element unless it is in scope already. E_INVALIDARG for other nodes and a prefix without URI.
  virtual HRESULT SetAttribute(const char* qualifiedName, const char* uri, const char* value) = 0;
  // E_INVALIDARG when child is not a child of this node.
  virtual HRESULT RemoveChild(CXmlNode* child) = 0;
  // A new last child element "prefix:local" or "local" in the namespace (empty: none); the prefix is
  // declared on it unless that binding is in scope already.
  virtual HRESULT AppendChildElement(const char* qualifiedName, const char* uri, CXmlNode** child) = 0;
  // XPath relative to this node, with the document's namespace mappings.
  virtual HRESULT ClearNamespaces() = 0;
  virtual HRESULT AddNamespace(const char* prefix, const char* uri) = 0;
  virtual HRESULT SelectNodes(const char* xpath, CXmlNodeList** list) = 0;

 protected:
  ~CXmlNode() = default;
};

class QIVXML_API CXmlNodeList {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT GetCount(int& count) = 0;
  // E_INVALIDARG for an index outside the list.
  virtual HRESULT GetItem(int index, CXmlNode** node) = 0;

 protected:
  ~CXmlNodeList() = default;
};

class QIVXML_API CXmlAttribute {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT GetLocalName(AnsiStr& name) = 0;
  virtual HRESULT GetNamespaceUri(AnsiStr& uri) = 0;
  virtual HRESULT GetValue(AnsiStr& value) = 0;
  virtual HRESULT SetValue(const char* value) = 0;

 protected:
  ~CXmlAttribute() = default;
};

class QIVXML_API CXmlAttributeList {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT GetCount(int& count) = 0;
  virtual HRESULT GetItem(int index, CXmlAttribute** attribute) = 0;

 protected:
  ~CXmlAttributeList() = default;
};

class QIVXML_API CXmlDocument : public IUnknown {
 public:
  // An empty document; kind 0 or 2. E_POINTER, E_INVALIDARG (other kinds), E_OUTOFMEMORY.
  static HRESULT Create(_XmlLibParser kind, _XmlLibEncoding encoding, CXmlDocument** document);

  // Replace the document by the one parsed from a zero-terminated text, whose texts are then given
  // in the encoding. A text that is not well-formed XML gives the HRESULT of SetXmlError (its message
  // in CXmlGetLastErrorText) and leaves the document as it was.
  virtual HRESULT LoadFromStr(const char* text, _XmlLibEncoding encoding) = 0;
  // As LoadFromStr, from a file; without preserveWhiteSpace, text nodes of white space alone are
  // dropped.
  virtual HRESULT Load(const char* path, bool preserveWhiteSpace) = 0;
  virtual HRESULT ClearNamespaces() = 0;
  virtual HRESULT AddNamespace(const char* prefix, const char* uri) = 0;
  // An XPath that matches nothing gives an empty list; one that is not valid XPath E_INVALIDARG.
  virtual HRESULT SelectNodes(const char* xpath, CXmlNodeList** list) = 0;
  virtual HRESULT GetDocumentElement(CXmlNode** node) = 0;
  virtual HRESULT GetXml(AnsiStr& text) = 0;
  virtual HRESULT Save(const char* path) = 0;

 protected:
  ~CXmlDocument() = default;
};

}  // namespace QivOssXml
