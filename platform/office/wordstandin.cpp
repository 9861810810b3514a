// The Word document stand-in: a package read into memory, its custom XML parts as libxml2
// documents, and the automation objects that answer the suite's calls over them.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "plat/office.h"

namespace QivPlat::Office {

namespace {

// A package is a test document: these bounds only keep a broken or hostile file from taking the
// machine's memory.
constexpr unsigned kMaxEntries = 4096;
constexpr uint64_t kMaxEntryBytes = 64u << 20;

constexpr const char kRelationshipsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char kCustomXmlType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXml";
constexpr const char kCustomXmlPropsType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXmlProps";
constexpr const char kOfficeDocumentType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr const char kDataStoreNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/customXml";
constexpr const char kItemPropsContentType[] = "application/vnd.openxmlformats-officedocument.customXmlProperties+xml";

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT;

// Office's node types of AppendChildNode.
constexpr long kNodeElement = 1;
constexpr long kNodeAttribute = 2;
constexpr long kNodeText = 3;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const char* C(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

std::string Utf8(const char16_t* text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf16(const std::string& text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    uint32_t c = s[i];
    unsigned extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (extra == 9 || (extra > 0 && i + extra >= n)) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    c = extra == 0 ? c : c & (0x3F >> extra);
    bool bad = false;
    for (unsigned k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) bad = true;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (bad) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

bool EqualNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }
bool StartsNoCase(const std::string& a, const char* b) { return strncasecmp(a.c_str(), b, strlen(b)) == 0; }

std::string Dump(xmlDocPtr doc) {
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &buffer, &size, "UTF-8");
  std::string text(C(buffer), buffer != nullptr ? static_cast<size_t>(size) : 0);
  xmlFree(buffer);
  return text;
}

std::string NewItemId() {
  std::random_device random;
  char text[40];
  snprintf(text, sizeof(text), "{%08X-%04X-%04X-%04X-%04X%08X}", random(), random() & 0xFFFF,
           (random() & 0x0FFF) | 0x4000, (random() & 0x3FFF) | 0x8000, random() & 0xFFFF, random());
  return text;
}

}  // namespace

struct CustomPart {
  xmlDocPtr doc = nullptr;
  std::string itemId;
  bool deleted = false;
};

struct Failure {
  std::string object;
  DISPID dispid;
  HRESULT hr;
  std::u16string description;
  bool hasDescription;
};

class WordDocumentState {
 public:
  ~WordDocumentState() {
    for (xmlNodePtr node : removed) {
      if (node->type == XML_ATTRIBUTE_NODE)
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(node));
      else
        xmlFreeNode(node);
    }
    for (auto& part : parts) xmlFreeDoc(part->doc);
  }

  std::string path;
  std::vector<std::pair<std::string, std::string>> entries;  // name and bytes, in package order
  std::vector<std::unique_ptr<CustomPart>> parts;
  // Unlinked nodes: objects handed out may still point at them, so they live as long as the state.
  std::vector<xmlNodePtr> removed;
  std::vector<AutomationCall> calls;
  std::vector<Failure> failures;

  std::vector<CustomPart*> LiveParts() const {
    std::vector<CustomPart*> out;
    for (const auto& part : parts)
      if (!part->deleted) out.push_back(part.get());
    return out;
  }

  void Remove(xmlNodePtr node) {
    xmlUnlinkNode(node);
    removed.push_back(node);
  }
};

namespace {

// What a member answers: a result or an error with its description.
struct Outcome {
  HRESULT hr = S_OK;
  std::u16string description;
};

Outcome Error(HRESULT hr, const char16_t* description) { return Outcome{hr, description}; }

// The positional arguments of a call (1-based, in parameter order); an omitted one is null.
class Arguments {
 public:
  explicit Arguments(const DISPPARAMS* params) : params_(params) {}
  unsigned Count() const { return params_ != nullptr ? params_->cArgs : 0; }
  const VARIANT* At(unsigned n) const {
    if (params_ == nullptr || n == 0 || n > params_->cArgs) return nullptr;
    const VARIANT* v = &params_->rgvarg[params_->cArgs - n];
    if (v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
    if (v == nullptr || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND)) return nullptr;
    return v;
  }
  bool Text(unsigned n, std::string& out) const {
    const VARIANT* v = At(n);
    if (v == nullptr) return false;
    VARIANT copy;
    VariantInit(&copy);
    if (VariantChangeType(&copy, v, 0, VT_BSTR) < 0) return false;
    out = copy.bstrVal != nullptr ? Utf8(copy.bstrVal, SysStringLen(copy.bstrVal)) : std::string();
    VariantClear(&copy);
    return true;
  }
  bool Long(unsigned n, long& out) const {
    const VARIANT* v = At(n);
    if (v == nullptr) return false;
    VARIANT copy;
    VariantInit(&copy);
    if (VariantChangeType(&copy, v, 0, VT_I4) < 0) return false;
    out = copy.lVal;
    return true;
  }

 private:
  const DISPPARAMS* params_;
};

std::string Describe(const VARIANT& given) {
  const VARIANT* v = given.vt == (VT_BYREF | VT_VARIANT) ? given.pvarVal : &given;
  if (v == nullptr) return "empty";
  switch (v->vt) {
    case VT_BSTR:
      return "text:" + (v->bstrVal != nullptr ? Utf8(v->bstrVal, SysStringLen(v->bstrVal)) : std::string());
    case VT_I4:
      return "long:" + std::to_string(v->lVal);
    case VT_I2:
      return "long:" + std::to_string(v->iVal);
    case VT_BOOL:
      return v->boolVal != 0 ? "bool:true" : "bool:false";
    case VT_DISPATCH:
      return v->pdispVal != nullptr ? "object" : "null-object";
    case VT_ERROR:
      return v->scode == DISP_E_PARAMNOTFOUND ? "missing" : "error:" + std::to_string(v->scode);
    case VT_EMPTY:
      return "empty";
    default:
      return "type:" + std::to_string(v->vt);
  }
}

struct MemberName {
  DISPID id;
  const char16_t* name;
};

// The base of the stand-in's objects: counting, the names of their members, the record of every
// call and the failures asked for.
class Object : public IDispatch {
 public:
  Object(std::shared_ptr<WordDocumentState> state, const char* kind, const MemberName* names)
      : state_(std::move(state)), kind_(kind), names_(names) {}
  virtual ~Object() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      if (i > 0) {
        hr = DISP_E_UNKNOWNNAME;
        continue;
      }
      const std::string wanted = Utf8(names[i], std::char_traits<char16_t>::length(names[i]));
      for (const MemberName* m = names_; m->name != nullptr; ++m) {
        const std::string name = Utf8(m->name, std::char_traits<char16_t>::length(m->name));
        if (strcasecmp(name.c_str(), wanted.c_str()) == 0) ids[i] = m->id;
      }
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override {
    AutomationCall call{kind_, member, flags, lcid, {}};
    if (params != nullptr)
      for (UINT i = params->cArgs; i > 0; --i) call.arguments.push_back(Describe(params->rgvarg[i - 1]));
    state_->calls.push_back(std::move(call));
    if (argError != nullptr) *argError = 0;
    VARIANT local;
    VariantInit(&local);
    VARIANT* out = result != nullptr ? result : &local;
    VariantInit(out);
    Outcome outcome;
    const Failure* failure = FindFailure(member);
    if (failure != nullptr) {
      outcome.hr = failure->hr;
      if (failure->hasDescription) outcome.description = failure->description;
    } else {
      outcome = Serve(member, flags, Arguments(params), *out);
    }
    if (outcome.hr < 0) {
      VariantClear(out);
      if (exception != nullptr) {
        *exception = EXCEPINFO{};
        exception->scode = outcome.hr;
        if (!outcome.description.empty())
          exception->bstrDescription =
              SysAllocStringLen(outcome.description.data(), static_cast<UINT>(outcome.description.size()));
      }
    }
    VariantClear(&local);
    return outcome.hr;
  }

 protected:
  virtual Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) = 0;

  static bool IsGet(WORD flags) { return (flags & DISPATCH_PROPERTYGET) != 0; }
  static bool IsCall(WORD flags) { return (flags & DISPATCH_METHOD) != 0; }

  static Outcome Hand(VARIANT& result, IDispatch* object) {
    result.vt = VT_DISPATCH;
    result.pdispVal = object;  // the new object's own reference goes to the caller
    return Outcome{};
  }
  static Outcome Text(VARIANT& result, const std::string& text) {
    const std::u16string wide = Utf16(text);
    result.vt = VT_BSTR;
    result.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return result.bstrVal != nullptr ? Outcome{} : Error(E_OUTOFMEMORY, nullptr);
  }
  static Outcome Long(VARIANT& result, long value) {
    result.vt = VT_I4;
    result.lVal = static_cast<LONG>(value);
    return Outcome{};
  }

  std::shared_ptr<WordDocumentState> state_;

 private:
  const Failure* FindFailure(DISPID member) const {
    for (const Failure& f : state_->failures)
      if (f.dispid == member && (f.object.empty() || f.object == kind_)) return &f;
    return nullptr;
  }

  const char* kind_;
  const MemberName* names_;
  std::atomic<ULONG> refs_{1};
};

const char16_t kBadXPath[] = u"The XPath expression is not valid.";
const char16_t kBadIndex[] = u"The requested member of the collection does not exist.";
const char16_t kMissingArgument[] = u"A required argument is missing.";

void Quiet(void*, xmlErrorPtr) {}

// The nodes that xpath selects from the context node; false for an expression that is not valid
// or does not give a node set.
bool Select(xmlNodePtr context, const std::string& xpath, std::vector<xmlNodePtr>& out) {
  xmlDocPtr doc = context->doc;
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  if (ctx == nullptr) return false;
  ctx->error = &Quiet;
  ctx->node = context;
  // Prefixes declared in the part stand for their namespaces, as Office maps them.
  xmlNodePtr root = xmlDocGetRootElement(doc);
  for (xmlNodePtr scope = context->type == XML_ELEMENT_NODE ? context : root; scope != nullptr;
       scope = scope->parent) {
    if (scope->type != XML_ELEMENT_NODE) break;
    for (xmlNsPtr ns = scope->nsDef; ns != nullptr; ns = ns->next)
      if (ns->prefix != nullptr && xmlXPathNsLookup(ctx, ns->prefix) == nullptr)
        xmlXPathRegisterNs(ctx, ns->prefix, ns->href);
  }
  xmlXPathObjectPtr found = xmlXPathEvalExpression(X(xpath.c_str()), ctx);
  bool ok = found != nullptr && found->type == XPATH_NODESET;
  if (ok && found->nodesetval != nullptr) {
    for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
      xmlNodePtr node = found->nodesetval->nodeTab[i];
      // Namespace nodes are copies that die with the result; Office offers no such nodes.
      if (node->type == XML_NAMESPACE_DECL || node->type == XML_DOCUMENT_NODE) continue;
      out.push_back(node);
    }
  }
  xmlXPathFreeObject(found);
  xmlXPathFreeContext(ctx);
  return ok;
}

const MemberName kNodesNames[] = {{0, u"Item"}, {0x60030001, u"Count"}, {0, nullptr}};
const MemberName kNodeNames[] = {{0x60030001, u"Attributes"},     {0x60030002, u"BaseName"},
                                 {0x60030006, u"NamespaceURI"},   {0x60030009, u"NodeValue"},
                                 {0x6003000E, u"ParentNode"},     {0x60030013, u"AppendChildNode"},
                                 {0x60030015, u"Delete"},         {0x6003001C, u"SelectNodes"},
                                 {0x6003001D, u"SelectSingleNode"}, {0, nullptr}};
const MemberName kPartNames[] = {{0x60030001, u"DocumentElement"}, {0x60030003, u"NamespaceURI"},
                                 {0x60030007, u"XML"},             {0x60030009, u"Delete"},
                                 {0x6003000C, u"SelectNodes"},     {0, nullptr}};
const MemberName kPartsNames[] = {{0, u"Item"},
                                  {0x60030001, u"Count"},
                                  {0x60030003, u"Add"},
                                  {0x60030005, u"SelectByNamespace"},
                                  {0, nullptr}};
const MemberName kDocumentNames[] = {{521, u"CustomXMLParts"}, {0, nullptr}};

class NodeObject;

class NodesObject final : public Object {
 public:
  NodesObject(std::shared_ptr<WordDocumentState> state, std::vector<xmlNodePtr> nodes)
      : Object(std::move(state), "CustomXMLNodes", kNodesNames), nodes_(std::move(nodes)) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) override;

 private:
  std::vector<xmlNodePtr> nodes_;
};

class NodeObject final : public Object {
 public:
  NodeObject(std::shared_ptr<WordDocumentState> state, xmlNodePtr node)
      : Object(std::move(state), "CustomXMLNode", kNodeNames), node_(node) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) override {
    switch (member) {
      case 0x60030001: {  // Attributes
        if (!IsGet(flags)) break;
        std::vector<xmlNodePtr> attributes;
        if (node_->type == XML_ELEMENT_NODE)
          for (xmlAttrPtr a = node_->properties; a != nullptr; a = a->next)
            attributes.push_back(reinterpret_cast<xmlNodePtr>(a));
        return Hand(result, new NodesObject(state_, std::move(attributes)));
      }
      case 0x60030002:  // BaseName
        if (!IsGet(flags)) break;
        return Text(result, node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE ? C(node_->name) : "");
      case 0x60030006:  // NamespaceURI
        if (!IsGet(flags)) break;
        return Text(result, (node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE) && node_->ns != nullptr
                                ? C(node_->ns->href)
                                : "");
      case 0x60030009:  // NodeValue
        if (flags & DISPATCH_PROPERTYPUT) return PutValue(args);
        if (!IsGet(flags)) break;
        if (node_->type == XML_ELEMENT_NODE) return Text(result, "");
        {
          xmlChar* content = xmlNodeGetContent(node_);
          Outcome o = Text(result, C(content));
          xmlFree(content);
          return o;
        }
      case 0x6003000E:  // ParentNode
        if (!IsGet(flags)) break;
        result.vt = VT_DISPATCH;
        result.pdispVal = nullptr;
        if (node_->parent != nullptr && node_->parent->type == XML_ELEMENT_NODE)
          result.pdispVal = new NodeObject(state_, node_->parent);
        return Outcome{};
      case 0x60030013:  // AppendChildNode
        if (!IsCall(flags)) break;
        return Append(args);
      case 0x60030015:  // Delete
        if (!IsCall(flags)) break;
        if (node_->parent == nullptr || node_->parent->type == XML_DOCUMENT_NODE)
          return Error(E_FAIL, u"The root element of a part cannot be deleted.");
        state_->Remove(node_);
        return Outcome{};
      case 0x6003001C:    // SelectNodes
      case 0x6003001D: {  // SelectSingleNode
        if (!IsCall(flags)) break;
        std::string xpath;
        if (!args.Text(1, xpath)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        std::vector<xmlNodePtr> nodes;
        if (!Select(node_, xpath, nodes)) return Error(E_FAIL, kBadXPath);
        if (member == 0x6003001C) return Hand(result, new NodesObject(state_, std::move(nodes)));
        result.vt = VT_DISPATCH;
        result.pdispVal = nodes.empty() ? nullptr : new NodeObject(state_, nodes.front());
        return Outcome{};
      }
      default:
        return Error(DISP_E_MEMBERNOTFOUND, nullptr);
    }
    return Error(DISP_E_MEMBERNOTFOUND, nullptr);
  }

 private:
  Outcome PutValue(const Arguments& args) {
    std::string value;
    if (!args.Text(args.Count(), value)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
    if (node_->type == XML_ATTRIBUTE_NODE) {
      // Setting the property keeps the attribute node and stores the text as it is.
      xmlSetNsProp(node_->parent, node_->ns, node_->name, X(value.c_str()));
      return Outcome{};
    }
    if (node_->type == XML_ELEMENT_NODE) {
      while (node_->children != nullptr) state_->Remove(node_->children);
    }
    if (node_->type == XML_TEXT_NODE || node_->type == XML_CDATA_SECTION_NODE)
      xmlNodeSetContent(node_, nullptr);
    xmlNodeAddContent(node_, X(value.c_str()));
    return Outcome{};
  }

  Outcome Append(const Arguments& args) {
    if (node_->type != XML_ELEMENT_NODE) return Error(E_FAIL, u"Only an element takes child nodes.");
    std::string name;
    std::string uri;
    std::string value;
    long type = kNodeElement;
    args.Text(1, name);
    const bool hasUri = args.Text(2, uri);
    args.Long(3, type);
    args.Text(4, value);
    if (type == kNodeText) {
      xmlNodePtr text = xmlNewDocText(node_->doc, X(value.c_str()));
      if (text == nullptr || xmlAddChild(node_, text) == nullptr) return Error(E_OUTOFMEMORY, nullptr);
      return Outcome{};
    }
    if (name.empty()) return Error(E_INVALIDARG, u"A node needs a name.");
    std::string prefix;
    std::string local = name;
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
      prefix = name.substr(0, colon);
      local = name.substr(colon + 1);
    }
    xmlNsPtr ns = nullptr;
    if (hasUri && !uri.empty()) {
      ns = xmlSearchNsByHref(node_->doc, node_, X(uri.c_str()));
      if (ns == nullptr || (!prefix.empty() && strcmp(C(ns->prefix), prefix.c_str()) != 0))
        ns = xmlNewNs(node_, X(uri.c_str()), prefix.empty() ? nullptr : X(prefix.c_str()));
    } else if (!prefix.empty()) {
      ns = xmlSearchNs(node_->doc, node_, X(prefix.c_str()));
      if (ns == nullptr) return Error(E_INVALIDARG, u"The prefix of the name is not declared.");
    } else if (type == kNodeElement) {
      ns = xmlSearchNs(node_->doc, node_, nullptr);
    }
    if (type == kNodeAttribute) {
      xmlSetNsProp(node_, ns, X(local.c_str()), X(value.c_str()));
      return Outcome{};
    }
    if (type != kNodeElement) return Error(E_INVALIDARG, u"The node type is not supported.");
    xmlNodePtr element = xmlNewDocNode(node_->doc, ns, X(local.c_str()), nullptr);
    if (element == nullptr) return Error(E_OUTOFMEMORY, nullptr);
    if (!value.empty()) xmlNodeAddContent(element, X(value.c_str()));
    xmlAddChild(node_, element);
    return Outcome{};
  }

  xmlNodePtr node_;
};

Outcome NodesObject::Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) {
  if (member == 0x60030001 && IsGet(flags)) return Long(result, static_cast<long>(nodes_.size()));
  if (member == 0 && IsGet(flags)) {
    long n = 0;
    if (!args.Long(1, n)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
    if (n < 1 || static_cast<size_t>(n) > nodes_.size()) return Error(DISP_E_BADINDEX, kBadIndex);
    return Hand(result, new NodeObject(state_, nodes_[static_cast<size_t>(n - 1)]));
  }
  return Error(DISP_E_MEMBERNOTFOUND, nullptr);
}

class PartObject final : public Object {
 public:
  PartObject(std::shared_ptr<WordDocumentState> state, CustomPart* part)
      : Object(std::move(state), "CustomXMLPart", kPartNames), part_(part) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) override {
    if (part_->deleted && member != 0x60030003)
      return Error(E_FAIL, u"The custom XML part has been deleted.");
    xmlNodePtr root = xmlDocGetRootElement(part_->doc);
    switch (member) {
      case 0x60030001:  // DocumentElement
        if (!IsGet(flags)) break;
        result.vt = VT_DISPATCH;
        result.pdispVal = root != nullptr ? new NodeObject(state_, root) : nullptr;
        return Outcome{};
      case 0x60030003:  // NamespaceURI
        if (!IsGet(flags)) break;
        return Text(result, root != nullptr && root->ns != nullptr ? C(root->ns->href) : "");
      case 0x60030007:  // XML
        if (!IsGet(flags)) break;
        return Text(result, Dump(part_->doc));
      case 0x60030009:  // Delete
        if (!IsCall(flags)) break;
        part_->deleted = true;
        return Outcome{};
      case 0x6003000C: {  // SelectNodes
        if (!IsCall(flags)) break;
        std::string xpath;
        if (!args.Text(1, xpath)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        std::vector<xmlNodePtr> nodes;
        if (!Select(reinterpret_cast<xmlNodePtr>(part_->doc), xpath, nodes)) return Error(E_FAIL, kBadXPath);
        return Hand(result, new NodesObject(state_, std::move(nodes)));
      }
      default:
        break;
    }
    return Error(DISP_E_MEMBERNOTFOUND, nullptr);
  }

 private:
  CustomPart* part_;
};

// The document's collection (live: it follows Add and Delete) or the answer of SelectByNamespace
// (the parts of that namespace when it was asked).
class PartsObject final : public Object {
 public:
  PartsObject(std::shared_ptr<WordDocumentState> state, bool live, std::vector<CustomPart*> chosen)
      : Object(std::move(state), "CustomXMLParts", kPartsNames), live_(live), chosen_(std::move(chosen)) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) override {
    const std::vector<CustomPart*> parts = live_ ? state_->LiveParts() : chosen_;
    switch (member) {
      case 0x60030001:
        if (!IsGet(flags)) break;
        return Long(result, static_cast<long>(parts.size()));
      case 0: {
        if (!IsGet(flags)) break;
        long n = 0;
        if (!args.Long(1, n)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        if (n < 1 || static_cast<size_t>(n) > parts.size()) return Error(DISP_E_BADINDEX, kBadIndex);
        return Hand(result, new PartObject(state_, parts[static_cast<size_t>(n - 1)]));
      }
      case 0x60030003: {  // Add
        if (!IsCall(flags)) break;
        std::string xml;
        if (!args.Text(1, xml)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", kParseOptions);
        if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr) {
          xmlFreeDoc(doc);
          return Error(E_INVALIDARG, u"The XML is not well-formed.");
        }
        auto part = std::make_unique<CustomPart>();
        part->doc = doc;
        part->itemId = NewItemId();
        CustomPart* added = part.get();
        state_->parts.push_back(std::move(part));
        return Hand(result, new PartObject(state_, added));
      }
      case 0x60030005: {  // SelectByNamespace
        if (!IsCall(flags)) break;
        std::string uri;
        if (!args.Text(1, uri)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        std::vector<CustomPart*> matches;
        for (CustomPart* part : parts) {
          xmlNodePtr root = xmlDocGetRootElement(part->doc);
          const char* href = root != nullptr && root->ns != nullptr ? C(root->ns->href) : "";
          if (uri == href) matches.push_back(part);
        }
        return Hand(result, new PartsObject(state_, false, std::move(matches)));
      }
      default:
        break;
    }
    return Error(DISP_E_MEMBERNOTFOUND, nullptr);
  }

 private:
  bool live_;
  std::vector<CustomPart*> chosen_;
};

class DocumentObject final : public Object {
 public:
  explicit DocumentObject(std::shared_ptr<WordDocumentState> state)
      : Object(std::move(state), "Document", kDocumentNames) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments&, VARIANT& result) override {
    if (member == 521 && IsGet(flags)) return Hand(result, new PartsObject(state_, true, {}));
    return Error(DISP_E_MEMBERNOTFOUND, nullptr);
  }
};

// ---- the package ----

bool ReadPackage(const std::string& path, std::vector<std::pair<std::string, std::string>>& entries,
                 std::string& error) {
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr) {
    error = "not a ZIP package: " + path;
    return false;
  }
  bool ok = true;
  int step = unzGoToFirstFile(zip);
  while (ok && step == UNZ_OK) {
    char name[1024];
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename >= sizeof(name)) {
      error = "unreadable entry";
      ok = false;
      break;
    }
    if (entries.size() >= kMaxEntries || info.uncompressed_size > kMaxEntryBytes) {
      error = "package too large";
      ok = false;
      break;
    }
    std::string data;
    data.resize(static_cast<size_t>(info.uncompressed_size));
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
      error = std::string("cannot open entry ") + name;
      ok = false;
      break;
    }
    const int got = data.empty() ? 0 : unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
    char more = 0;
    const int rest = unzReadCurrentFile(zip, &more, 1);
    if (unzCloseCurrentFile(zip) != UNZ_OK || got != static_cast<int>(data.size()) || rest != 0) {
      error = std::string("damaged entry ") + name;
      ok = false;
      break;
    }
    entries.emplace_back(name, std::move(data));
    step = unzGoToNextFile(zip);
  }
  if (ok && step != UNZ_END_OF_LIST_OF_FILE) {
    error = "damaged package directory";
    ok = false;
  }
  unzClose(zip);
  if (ok && entries.empty()) {
    error = "empty package";
    ok = false;
  }
  return ok;
}

const std::string* Find(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name) {
  for (const auto& entry : entries)
    if (EqualNoCase(entry.first, name.c_str())) return &entry.second;
  return nullptr;
}

xmlDocPtr Parse(const std::string& text) {
  return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions);
}

// The number N of "customXml/itemN.xml", or 0 for any other name.
unsigned ItemNumber(const std::string& name, const char* stem) {
  const std::string head = std::string("customXml/") + stem;
  if (!StartsNoCase(name, head.c_str())) return 0;
  const char* digits = name.c_str() + head.size();
  char* end = nullptr;
  const unsigned long n = strtoul(digits, &end, 10);
  if (end == digits || !EqualNoCase(end, ".xml") || n == 0 || n > 100000) return 0;
  return static_cast<unsigned>(n);
}

// The main document part, from the package relationships ("word/document.xml" when they name none).
std::string MainPart(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string main = "word/document.xml";
  const std::string* rels = Find(entries, "_rels/.rels");
  if (rels == nullptr) return main;
  xmlDocPtr doc = Parse(*rels);
  if (doc == nullptr) return main;
  for (xmlNodePtr r = xmlDocGetRootElement(doc)->children; r != nullptr; r = r->next) {
    if (r->type != XML_ELEMENT_NODE) continue;
    xmlChar* type = xmlGetProp(r, X("Type"));
    xmlChar* target = xmlGetProp(r, X("Target"));
    if (type != nullptr && target != nullptr && strcmp(C(type), kOfficeDocumentType) == 0) {
      main = C(target);
      if (!main.empty() && main[0] == '/') main.erase(0, 1);
    }
    xmlFree(type);
    xmlFree(target);
  }
  xmlFreeDoc(doc);
  return main;
}

std::string RelsOf(const std::string& part) {
  const size_t slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
}

// How many folders lie between the part and the package root: the "../" to reach customXml/.
std::string UpToRoot(const std::string& part) {
  std::string up;
  for (char c : part)
    if (c == '/') up += "../";
  return up;
}

bool WriteEntry(zipFile zip, const std::string& name, const std::string& data) {
  zip_fileinfo info{};
  const int large = data.size() >= 0xFFFFFFFFull ? 1 : 0;
  if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, large) != ZIP_OK)
    return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < data.size()) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(data.size() - done, 1u << 20));
    ok = zipWriteInFileInZip(zip, data.data() + done, chunk) == ZIP_OK;
    done += chunk;
  }
  return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

std::string ItemProps(const CustomPart& part) {
  xmlDocPtr doc = xmlNewDoc(X("1.0"));
  xmlNodePtr item = xmlNewDocNode(doc, nullptr, X("datastoreItem"), nullptr);
  xmlDocSetRootElement(doc, item);
  xmlNsPtr ds = xmlNewNs(item, X(kDataStoreNs), X("ds"));
  xmlSetNs(item, ds);
  xmlSetNsProp(item, ds, X("itemID"), X(part.itemId.c_str()));
  xmlNodePtr refs = xmlNewChild(item, ds, X("schemaRefs"), nullptr);
  xmlNodePtr root = xmlDocGetRootElement(part.doc);
  if (root != nullptr && root->ns != nullptr && root->ns->href != nullptr) {
    xmlNodePtr ref = xmlNewChild(refs, ds, X("schemaRef"), nullptr);
    xmlSetNsProp(ref, ds, X("uri"), root->ns->href);
  }
  std::string text = Dump(doc);
  xmlFreeDoc(doc);
  return text;
}

// The content types without overrides of custom XML parts, with one for each item-properties part
// and the defaults the custom parts need.
std::string ContentTypes(const std::string& original, size_t count, std::string& error) {
  xmlDocPtr doc = Parse(original);
  xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr) {
    xmlFreeDoc(doc);
    error = "[Content_Types].xml is not well-formed";
    return std::string();
  }
  bool hasXml = false;
  bool hasRels = false;
  for (xmlNodePtr n = root->children; n != nullptr;) {
    xmlNodePtr next = n->next;
    if (n->type == XML_ELEMENT_NODE && strcmp(C(n->name), "Override") == 0) {
      xmlChar* name = xmlGetProp(n, X("PartName"));
      if (name != nullptr && StartsNoCase(C(name), "/customXml/")) {
        xmlUnlinkNode(n);
        xmlFreeNode(n);
      }
      xmlFree(name);
    } else if (n->type == XML_ELEMENT_NODE && strcmp(C(n->name), "Default") == 0) {
      xmlChar* ext = xmlGetProp(n, X("Extension"));
      if (ext != nullptr && strcasecmp(C(ext), "xml") == 0) hasXml = true;
      if (ext != nullptr && strcasecmp(C(ext), "rels") == 0) hasRels = true;
      xmlFree(ext);
    }
    n = next;
  }
  xmlNsPtr ns = root->ns;
  if (!hasRels) {
    xmlNodePtr d = xmlNewChild(root, ns, X("Default"), nullptr);
    xmlSetProp(d, X("Extension"), X("rels"));
    xmlSetProp(d, X("ContentType"), X("application/vnd.openxmlformats-package.relationships+xml"));
  }
  for (size_t k = 1; k <= count; ++k) {
    if (!hasXml) {
      xmlNodePtr o = xmlNewChild(root, ns, X("Override"), nullptr);
      xmlSetProp(o, X("PartName"), X(("/customXml/item" + std::to_string(k) + ".xml").c_str()));
      xmlSetProp(o, X("ContentType"), X("application/xml"));
    }
    xmlNodePtr o = xmlNewChild(root, ns, X("Override"), nullptr);
    xmlSetProp(o, X("PartName"), X(("/customXml/itemProps" + std::to_string(k) + ".xml").c_str()));
    xmlSetProp(o, X("ContentType"), X(kItemPropsContentType));
  }
  std::string text = Dump(doc);
  xmlFreeDoc(doc);
  return text;
}

// The main document's relationships with those to the custom XML parts replaced.
std::string DocumentRels(const std::string* original, const std::string& up, size_t count, std::string& error) {
  xmlDocPtr doc = original != nullptr ? Parse(*original) : nullptr;
  if (original != nullptr && (doc == nullptr || xmlDocGetRootElement(doc) == nullptr)) {
    xmlFreeDoc(doc);
    error = "the document relationships are not well-formed";
    return std::string();
  }
  if (doc == nullptr) {
    doc = xmlNewDoc(X("1.0"));
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("Relationships"), nullptr);
    xmlDocSetRootElement(doc, root);
    xmlSetNs(root, xmlNewNs(root, X(kRelationshipsNs), nullptr));
  }
  xmlNodePtr root = xmlDocGetRootElement(doc);
  std::vector<std::string> ids;
  for (xmlNodePtr n = root->children; n != nullptr;) {
    xmlNodePtr next = n->next;
    if (n->type == XML_ELEMENT_NODE) {
      xmlChar* type = xmlGetProp(n, X("Type"));
      xmlChar* id = xmlGetProp(n, X("Id"));
      if (type != nullptr && strcmp(C(type), kCustomXmlType) == 0) {
        xmlUnlinkNode(n);
        xmlFreeNode(n);
      } else if (id != nullptr) {
        ids.emplace_back(C(id));
      }
      xmlFree(type);
      xmlFree(id);
    }
    n = next;
  }
  unsigned serial = 0;
  for (size_t k = 1; k <= count; ++k) {
    std::string id;
    do {
      id = "rIdCustomXml" + std::to_string(++serial);
    } while (std::find(ids.begin(), ids.end(), id) != ids.end());
    xmlNodePtr r = xmlNewChild(root, root->ns, X("Relationship"), nullptr);
    xmlSetProp(r, X("Id"), X(id.c_str()));
    xmlSetProp(r, X("Type"), X(kCustomXmlType));
    xmlSetProp(r, X("Target"), X((up + "customXml/item" + std::to_string(k) + ".xml").c_str()));
  }
  std::string text = Dump(doc);
  xmlFreeDoc(doc);
  return text;
}

}  // namespace

// ---- the stand-in ----

WordDocumentStandIn::WordDocumentStandIn(std::shared_ptr<WordDocumentState> state) : state_(std::move(state)) {}
WordDocumentStandIn::~WordDocumentStandIn() = default;

std::unique_ptr<WordDocumentStandIn> WordDocumentStandIn::Open(const std::string& path, std::string& error) {
  auto state = std::make_shared<WordDocumentState>();
  state->path = path;
  if (!ReadPackage(path, state->entries, error)) return nullptr;
  if (Find(state->entries, "[Content_Types].xml") == nullptr) {
    error = "no [Content_Types].xml in " + path;
    return nullptr;
  }
  // The items in the order of their numbers, each with the item id of its properties part.
  std::vector<std::pair<unsigned, const std::pair<std::string, std::string>*>> items;
  for (const auto& entry : state->entries) {
    const unsigned n = ItemNumber(entry.first, "item");
    if (n != 0) items.emplace_back(n, &entry);
  }
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [n, entry] : items) {
    auto part = std::make_unique<CustomPart>();
    part->doc = Parse(entry->second);
    if (part->doc == nullptr || xmlDocGetRootElement(part->doc) == nullptr) {
      error = entry->first + " is not well-formed";
      xmlFreeDoc(part->doc);
      return nullptr;
    }
    const std::string* props = Find(state->entries, "customXml/itemProps" + std::to_string(n) + ".xml");
    if (props != nullptr) {
      xmlDocPtr p = Parse(*props);
      xmlNodePtr root = p != nullptr ? xmlDocGetRootElement(p) : nullptr;
      xmlChar* id = root != nullptr ? xmlGetNsProp(root, X("itemID"), X(kDataStoreNs)) : nullptr;
      if (id != nullptr) part->itemId = C(id);
      xmlFree(id);
      xmlFreeDoc(p);
    }
    if (part->itemId.empty()) part->itemId = NewItemId();
    state->parts.push_back(std::move(part));
  }
  return std::unique_ptr<WordDocumentStandIn>(new WordDocumentStandIn(std::move(state)));
}

IDispatch* WordDocumentStandIn::Document() { return new DocumentObject(state_); }

const std::vector<AutomationCall>& WordDocumentStandIn::Calls() const { return state_->calls; }
void WordDocumentStandIn::ClearCalls() { state_->calls.clear(); }

void WordDocumentStandIn::Fail(const std::string& object, DISPID dispid, HRESULT hr, const char16_t* description) {
  state_->failures.push_back(
      Failure{object, dispid, hr, description != nullptr ? description : u"", description != nullptr});
}
void WordDocumentStandIn::ClearFailures() { state_->failures.clear(); }

std::vector<std::string> WordDocumentStandIn::PartTexts() const {
  std::vector<std::string> out;
  for (CustomPart* part : state_->LiveParts()) out.push_back(Dump(part->doc));
  return out;
}

bool WordDocumentStandIn::Save(std::string& error) { return SaveAs(state_->path, error); }

bool WordDocumentStandIn::SaveAs(const std::string& path, std::string& error) {
  const std::vector<CustomPart*> parts = state_->LiveParts();
  const std::string main = MainPart(state_->entries);
  const std::string mainRels = RelsOf(main);
  const std::string types = ContentTypes(*Find(state_->entries, "[Content_Types].xml"), parts.size(), error);
  if (types.empty()) return false;
  const std::string rels = DocumentRels(Find(state_->entries, mainRels), UpToRoot(main), parts.size(), error);
  if (rels.empty()) return false;

  const std::string temp = path + ".saving";
  zipFile zip = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    error = "cannot create " + temp;
    return false;
  }
  bool ok = true;
  bool relsWritten = false;
  for (const auto& [name, data] : state_->entries) {
    if (!ok) break;
    if (StartsNoCase(name, "customXml/")) continue;
    if (EqualNoCase(name, "[Content_Types].xml")) {
      ok = WriteEntry(zip, name, types);
    } else if (EqualNoCase(name, mainRels.c_str())) {
      ok = WriteEntry(zip, name, rels);
      relsWritten = true;
    } else {
      ok = WriteEntry(zip, name, data);
    }
  }
  if (ok && !relsWritten) ok = WriteEntry(zip, mainRels, rels);
  for (size_t k = 1; ok && k <= parts.size(); ++k) {
    const std::string n = std::to_string(k);
    ok = WriteEntry(zip, "customXml/item" + n + ".xml", Dump(parts[k - 1]->doc)) &&
         WriteEntry(zip, "customXml/itemProps" + n + ".xml", ItemProps(*parts[k - 1])) &&
         WriteEntry(zip, "customXml/_rels/item" + n + ".xml.rels",
                    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"") +
                        kRelationshipsNs + "\"><Relationship Id=\"rId1\" Type=\"" + kCustomXmlPropsType +
                        "\" Target=\"itemProps" + n + ".xml\"/></Relationships>");
  }
  if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path;
    unlink(temp.c_str());
    return false;
  }
  if (!ok) {
    error = "cannot write " + temp;
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace QivPlat::Office
