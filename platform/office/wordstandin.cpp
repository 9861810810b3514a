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
#include <cwctype>
#include <random>
#include <utility>

#include "office/kit.h"
#include "office/wordtext.h"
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

// No network access for external entities or DTDs, no messages on stderr, and no shared name
// dictionary, so each node owns its strings. There is no recovery option: text that is not
// well-formed gives a null document, which the callers test for.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT;

// Office's node types of AppendChildNode.
constexpr long kNodeElement = 1;
constexpr long kNodeAttribute = 2;
constexpr long kNodeText = 3;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
// Null becomes an empty string, so libxml2 results that may be null can go straight into strcmp or
// std::string.
const char* C(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

// The kit's converters, one for the whole library.
using Kit::Utf16;
using Kit::Utf8;

// Used for part names, which packages compare without regard to case, and for item ids, whose hex
// digits may come in either case.
bool EqualNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }
bool StartsNoCase(const std::string& a, const char* b) { return strncasecmp(a.c_str(), b, strlen(b)) == 0; }

std::string Dump(xmlDocPtr doc) {
  xmlChar* buffer = nullptr;
  int size = 0;
  // libxml2 allocates the buffer, so it goes back through xmlFree. A failed dump leaves it null
  // and gives an empty text.
  xmlDocDumpMemoryEnc(doc, &buffer, &size, "UTF-8");
  std::string text(C(buffer), buffer != nullptr ? static_cast<size_t>(size) : 0);
  xmlFree(buffer);
  return text;
}

std::string NewItemId() {
  std::random_device random;
  char text[40];
  // A random GUID in braces. 0x4000 and 0x8000 set the marks of a random GUID, so the third group
  // begins with 4 and the fourth with 8, 9, A or B. The text takes 38 characters and a terminator,
  // which fits the 40 bytes.
  snprintf(text, sizeof(text), "{%08X-%04X-%04X-%04X-%04X%08X}", random(), random() & 0xFFFF,
           (random() & 0x0FFF) | 0x4000, (random() & 0x3FFF) | 0x8000, random() & 0xFFFF, random());
  return text;
}

}  // namespace

// One custom XML part. The state owns it through a unique_ptr, so its address stays the same while
// the list of parts grows, and objects can keep a plain pointer to it. It does not free its
// document itself: the state's destructor does, or Open when the part has not joined the state
// yet.
struct CustomPart {
  xmlDocPtr doc = nullptr;
  std::string itemId;
  // Deleting only sets this mark, because objects handed out earlier may still point at the part
  // or at nodes in its document.
  bool deleted = false;
};

// A failure asked for with Fail. An empty object name matches the member on every kind of object;
// otherwise the name must equal the kind that the object's constructor was given.
struct Failure {
  std::string object;
  DISPID dispid;
  HRESULT hr;
  std::u16string description;
  bool hasDescription;
};

class WordDocumentState {
 public:
  // Removed nodes go first, while their documents still exist, because freeing a node looks at its
  // document. They are unlinked from their trees, so xmlFreeDoc does not reach them a second time.
  // Attributes need a free function of their own.
  ~WordDocumentState() {
    for (xmlNodePtr node : removed) {
      if (node->type == XML_ATTRIBUTE_NODE)
        xmlFreeProp(reinterpret_cast<xmlAttrPtr>(node));
      else
        xmlFreeNode(node);
    }
    for (auto& part : parts) xmlFreeDoc(part->doc);
    xmlFreeDoc(main);
  }

  std::string path;
  // The bytes as they were read from the file. Saving does not change them, so each save starts
  // again from the package that was opened.
  std::vector<std::pair<std::string, std::string>> entries;  // name and bytes, in package order
  std::vector<std::unique_ptr<CustomPart>> parts;
  // Unlinked nodes: objects handed out may still point at them, so they live as long as the state.
  std::vector<xmlNodePtr> removed;
  // The calls made on the classes derived from Object, in order, failed ones included.
  std::vector<AutomationCall> calls;
  std::vector<Failure> failures;
  // The main document part as XML (null when the package has none) and its name.
  xmlDocPtr main = nullptr;
  std::string mainName;
  // The content control (w:sdt) that holds the selection; null: the caret at the document's end.
  xmlNodePtr selection = nullptr;
  // Counts up with each control that ControlsObject adds, so the added controls get distinct ids.
  long nextControlId = 0x3A5B1000;
  // A document built from a picture: its text model answers every object instead.
  std::shared_ptr<TextDocument> text;
  // The custom document properties of docProps/custom.xml: a name, the element of its value
  // ("lpwstr", "bool", "i4", ...) and the value's text; their objects live in a session of their own.
  struct Property {
    std::u16string name;
    std::string kind;
    std::u16string value;
  };
  // Entries are only appended, never erased or moved, which is what lets a property object find
  // its entry by index.
  std::vector<Property> properties;
  // Set when the package came with a custom.xml, so that SaveAs writes that part again even if it
  // holds no properties.
  bool hadProperties = false;
  std::shared_ptr<Kit::Session> session = std::make_shared<Kit::Session>();

  // The position in this list is the part's index in the live CustomXMLParts collection and its
  // item number on saving. A deletion therefore moves the later parts down by one: after the first
  // of three is deleted, the old second one is item 1.
  std::vector<CustomPart*> LiveParts() const {
    std::vector<CustomPart*> out;
    for (const auto& part : parts)
      if (!part->deleted) out.push_back(part.get());
    return out;
  }

  // Unlinks instead of freeing and hands the node to the removed list. A node must not come here
  // twice, or the destructor would free it twice; NodeObject's check for a missing parent keeps to
  // that rule.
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

// A null description gives an empty one, and Invoke then sends no description text to the caller.
Outcome Error(HRESULT hr, const char16_t* description) { return Outcome{hr, description != nullptr ? description : u""}; }

// The positional arguments of a call (1-based, in parameter order); an omitted one is null.
class Arguments {
 public:
  // Keeps only the pointer, so it must not outlive the Invoke it was made in.
  explicit Arguments(const DISPPARAMS* params) : params_(params) {}
  unsigned Count() const { return params_ != nullptr ? params_->cArgs : 0; }
  const VARIANT* At(unsigned n) const {
    if (params_ == nullptr || n == 0 || n > params_->cArgs) return nullptr;
    // rgvarg is filled last argument first: with two arguments, the first is rgvarg[1] and the
    // second rgvarg[0]. A variant by reference is followed one step, and DISP_E_PARAMNOTFOUND is
    // how automation marks an argument that was left out.
    const VARIANT* v = &params_->rgvarg[params_->cArgs - n];
    if (v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
    if (v == nullptr || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND)) return nullptr;
    return v;
  }
  // Converts what it can, so a number also reads as text. On failure out is left as it was, which
  // lets callers preset a default for an optional argument.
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
    // A VARIANT_BOOL true converts to -1, so callers that want a flag test for not zero. The copy
    // holds a plain number and needs no clearing.
    if (VariantChangeType(&copy, v, 0, VT_I4) < 0) return false;
    out = copy.lVal;
    return true;
  }

 private:
  const DISPPARAMS* params_;
};

// The text recorded for one argument, its type and then its value: a VT_I2 of 7 and a VT_I4 of 7
// both give long:7, and an argument left out gives missing.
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

// Member tables end at the entry whose name is null. The id cannot mark the end, because 0 is a
// real member, the default one such as Item or Text.
struct MemberName {
  DISPID id;
  const char16_t* name;
};

// The base of the stand-in's objects: counting, the names of their members, the record of every
// call and the failures asked for.
class Object : public IDispatch {
 public:
  // kind and names are kept as plain pointers, so both must outlive the object, as string literals
  // and static tables do.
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
  // Only the first name is looked up, without regard to case. Further names would be argument
  // names, which these objects do not offer, so they get DISPID_UNKNOWN and the whole call answers
  // DISP_E_UNKNOWNNAME.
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
  // The one way in for the members: it records the call, looks for a failure asked for, otherwise
  // lets the derived class serve the member, and then turns the outcome into COM's result and
  // exception data.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override {
    AutomationCall call{kind_, member, flags, lcid, {}, S_OK, {}};
    // Walks rgvarg from its end, so the record lists the arguments in parameter order.
    if (params != nullptr)
      for (UINT i = params->cArgs; i > 0; --i) call.arguments.push_back(Describe(params->rgvarg[i - 1]));
    // Recorded before serving, so that calls which fail are in the record too.
    state_->calls.push_back(std::move(call));
    if (argError != nullptr) *argError = 0;
    VARIANT local;
    VariantInit(&local);
    // A caller may pass no result. The answer then goes into local, and clearing that at the end
    // releases an object or string that nobody took.
    VARIANT* out = result != nullptr ? result : &local;
    // This only initialises: a value the caller left in the result is overwritten, not freed.
    VariantInit(out);
    Outcome outcome;
    // A failure asked for replaces the member altogether. Serve does not run, so the document
    // stays unchanged.
    const Failure* failure = FindFailure(member);
    if (failure != nullptr) {
      outcome.hr = failure->hr;
      if (failure->hasDescription) outcome.description = failure->description;
    } else {
      outcome = Serve(member, flags, Arguments(params), *out);
    }
    // A failed member leaves no half-built result behind. The description is a new BSTR that
    // passes to the caller with the exception record, and scode repeats the code that is returned.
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
  // Answers one member. The result comes in empty, and on an error Invoke clears whatever was put
  // there.
  virtual Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) = 0;

  // Callers may set the method and property-get flags together, so both tests look for a bit and
  // not for an exact value.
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
  // The first match wins, in the order the failures were asked for, so an earlier entry hides a
  // later one for the same member.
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

// Takes the place of libxml2's error output for expressions that are not valid; the caller learns
// of them from the false result.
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
  // Goes from the context element up to the root, and a prefix already known is not registered
  // again, so the innermost declaration wins as it does in XML. Any other context, such as the
  // document itself, starts at the root element. A default namespace has no prefix to register, so
  // its elements are not found by bare names, which XPath 1.0 takes as names in no namespace.
  for (xmlNodePtr scope = context->type == XML_ELEMENT_NODE ? context : root; scope != nullptr;
       scope = scope->parent) {
    if (scope->type != XML_ELEMENT_NODE) break;
    for (xmlNsPtr ns = scope->nsDef; ns != nullptr; ns = ns->next)
      if (ns->prefix != nullptr && xmlXPathNsLookup(ctx, ns->prefix) == nullptr)
        xmlXPathRegisterNs(ctx, ns->prefix, ns->href);
  }
  xmlXPathObjectPtr found = xmlXPathEvalExpression(X(xpath.c_str()), ctx);
  // An expression that gives a number, string or boolean counts as a failure, while a valid one
  // that finds nothing is a success with no nodes.
  bool ok = found != nullptr && found->type == XPATH_NODESET;
  if (ok && found->nodesetval != nullptr) {
    for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
      xmlNodePtr node = found->nodesetval->nodeTab[i];
      // Namespace nodes are copies that die with the result; Office offers no such nodes.
      if (node->type == XML_NAMESPACE_DECL || node->type == XML_DOCUMENT_NODE) continue;
      // The node belongs to the document, so it outlasts the result object that is freed below.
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

class NodeObject;

class NodesObject final : public Object {
 public:
  // A fixed list, taken when the object was made. A node deleted later still counts in it, and the
  // pointer stays good because the state keeps removed nodes.
  NodesObject(std::shared_ptr<WordDocumentState> state, std::vector<xmlNodePtr> nodes)
      : Object(std::move(state), "CustomXMLNodes", kNodesNames), nodes_(std::move(nodes)) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) override;

 private:
  std::vector<xmlNodePtr> nodes_;
};

class NodeObject final : public Object {
 public:
  // Wraps a node without owning it. Each lookup makes a new object, so two different pointers may
  // stand for the same node.
  NodeObject(std::shared_ptr<WordDocumentState> state, xmlNodePtr node)
      : Object(std::move(state), "CustomXMLNode", kNodeNames), node_(node) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) override {
    switch (member) {
      case 0x60030001: {  // Attributes
        if (!IsGet(flags)) break;
        // Namespace declarations do not appear here, since libxml2 keeps them in nsDef, apart from
        // the attributes.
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
        // Reading an element gives an empty string, while a put to an element replaces all its
        // children with the text; see PutValue.
        if (node_->type == XML_ELEMENT_NODE) return Text(result, "");
        {
          xmlChar* content = xmlNodeGetContent(node_);
          Outcome o = Text(result, C(content));
          xmlFree(content);
          return o;
        }
      case 0x6003000E:  // ParentNode
        if (!IsGet(flags)) break;
        // The root element's parent is the document, which is no element, so the answer there is a
        // null object and not an error.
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
        // A node without a parent has been unlinked already. Refusing it here keeps it from
        // entering the removed list a second time.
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
        // The single form answers with the first node found; a valid query that finds nothing
        // gives a null object and not an error.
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
    // In a property put the new value is the last argument.
    if (!args.Text(args.Count(), value)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
    if (node_->type == XML_ATTRIBUTE_NODE) {
      // Setting the property keeps the attribute node and stores the text as it is.
      xmlSetNsProp(node_->parent, node_->ns, node_->name, X(value.c_str()));
      return Outcome{};
    }
    // The old children go through Remove, since node objects may still point at them.
    if (node_->type == XML_ELEMENT_NODE) {
      while (node_->children != nullptr) state_->Remove(node_->children);
    }
    // xmlNodeAddContent below appends, so a text node is emptied first. It also takes its text
    // literally: an ampersand in the value is stored as a character and escaped only on output.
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
    // The arguments are name, namespace URI, type and value. One that is left out keeps its
    // preset, so a call without a type appends an element.
    long type = kNodeElement;
    args.Text(1, name);
    const bool hasUri = args.Text(2, uri);
    args.Long(3, type);
    args.Text(4, value);
    if (type == kNodeText) {
      xmlNodePtr text = xmlNewDocText(node_->doc, X(value.c_str()));
      // xmlAddChild may merge the new text into a text node that is already the last child and
      // free the new one, so text must not be used after this.
      if (text == nullptr || xmlAddChild(node_, text) == nullptr) return Error(E_OUTOFMEMORY, nullptr);
      return Outcome{};
    }
    if (name.empty()) return Error(E_INVALIDARG, u"A node needs a name.");
    std::string prefix;
    std::string local = name;
    // For a:b the prefix is a and the local name b; without a colon the prefix stays empty.
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
      prefix = name.substr(0, colon);
      local = name.substr(colon + 1);
    }
    xmlNsPtr ns = nullptr;
    // The URI decides when there is one: a declaration in scope is used again unless the name asks
    // for a different prefix, and otherwise a new declaration is put on this element. With a
    // prefix alone, that prefix must already be in scope.
    if (hasUri && !uri.empty()) {
      ns = xmlSearchNsByHref(node_->doc, node_, X(uri.c_str()));
      if (ns == nullptr || (!prefix.empty() && strcmp(C(ns->prefix), prefix.c_str()) != 0))
        ns = xmlNewNs(node_, X(uri.c_str()), prefix.empty() ? nullptr : X(prefix.c_str()));
    } else if (!prefix.empty()) {
      ns = xmlSearchNs(node_->doc, node_, X(prefix.c_str()));
      if (ns == nullptr) return Error(E_INVALIDARG, u"The prefix of the name is not declared.");
    } else if (type == kNodeElement) {
      // An element with neither prefix nor URI takes the default namespace in scope. An attribute
      // does not, because in XML a default namespace does not apply to attributes.
      ns = xmlSearchNs(node_->doc, node_, nullptr);
    }
    if (type == kNodeAttribute) {
      // An attribute of that name that exists already gets the new value instead of a twin.
      xmlSetNsProp(node_, ns, X(local.c_str()), X(value.c_str()));
      return Outcome{};
    }
    if (type != kNodeElement) return Error(E_INVALIDARG, u"The node type is not supported.");
    xmlNodePtr element = xmlNewDocNode(node_->doc, ns, X(local.c_str()), nullptr);
    if (element == nullptr) return Error(E_OUTOFMEMORY, nullptr);
    // The value is added in a step of its own because this call takes it as literal text, with no
    // escaping needed.
    if (!value.empty()) xmlNodeAddContent(element, X(value.c_str()));
    xmlAddChild(node_, element);
    return Outcome{};
  }

  xmlNodePtr node_;
};

// Defined after NodeObject, whose objects it creates. Item runs from 1 to Count: with three nodes,
// 1 gives nodes_[0], and both 0 and 4 give DISP_E_BADINDEX.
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
  // Lets SetMapping find the part behind an object that a caller passes in.
  CustomPart* Part() const { return part_; }

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) override {
    // A deleted part refuses every member but NamespaceURI, which can still be read from the
    // document kept in memory.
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
        // From here on LiveParts leaves the part out, so it is gone from the live collection and
        // from the next save.
        part_->deleted = true;
        return Outcome{};
      case 0x6003000C: {  // SelectNodes
        if (!IsCall(flags)) break;
        std::string xpath;
        if (!args.Text(1, xpath)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        std::vector<xmlNodePtr> nodes;
        // In libxml2 a document can stand as a node too, so the query starts above the root
        // element and a path such as /root/item works.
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
    // The live list is worked out anew on each call. A chosen one is fixed, so a part deleted
    // after SelectByNamespace keeps its place in it.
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
        // The argument has been converted to UTF-8, so that encoding is forced here. An XML
        // declaration in the text that names UTF-16 would otherwise mislead the parser.
        xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", kParseOptions);
        if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr) {
          xmlFreeDoc(doc);
          return Error(E_INVALIDARG, u"The XML is not well-formed.");
        }
        auto part = std::make_unique<CustomPart>();
        part->doc = doc;
        // A new part needs its id at once, since SetMapping writes it into the bindings that refer
        // to the part.
        part->itemId = NewItemId();
        // Taken before the move below, which leaves part empty.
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
          // A part without a namespace counts as the empty string, so an empty URI selects exactly
          // those parts.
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

// ---- content controls: the w:sdt elements of the main document part ----

constexpr const char kWordNs[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char kWord2010Ns[] = "http://schemas.microsoft.com/office/word/2010/wordml";
constexpr const char kWord2012Ns[] = "http://schemas.microsoft.com/office/word/2012/wordml";
constexpr const char kPlaceholder[] = "Click or tap here to enter text.";

const char16_t kLocked[] = u"The content control is locked against changes to its contents.";
const char16_t kNotForType[] = u"This property does not apply to this type of content control.";

// Compares the namespace URI and not the prefix, so it works whatever prefix the document
// declares.
bool IsElement(xmlNodePtr node, const char* ns, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr && strcmp(C(node->ns->href), ns) == 0 &&
         strcmp(C(node->name), name) == 0;
}

// Looks at direct children only and gives the first match. A null parent gives null, so lookups
// can be nested without checks between them.
xmlNodePtr Child(xmlNodePtr parent, const char* ns, const char* name) {
  if (parent == nullptr) return nullptr;
  for (xmlNodePtr n = parent->children; n != nullptr; n = n->next)
    if (IsElement(n, ns, name)) return n;
  return nullptr;
}

// The namespace on the document's root, declared there when it is missing (Word's prefixes, and
// listed as ignorable where the part names its ignorable prefixes).
xmlNsPtr RootNs(xmlDocPtr doc, const char* href, const char* prefix) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  xmlNsPtr ns = xmlSearchNsByHref(doc, root, X(href));
  if (ns != nullptr) return ns;
  ns = xmlNewNs(root, X(href), X(prefix));
  // A reader that does not know an extension namespace may pass over its elements only if the
  // prefix is listed as ignorable. For example, the list w15 becomes w15 w14. The main namespace
  // is left out of this, as a reader of the format has to know it.
  if (strcmp(href, kWordNs) != 0) {
    for (xmlAttrPtr a = root->properties; a != nullptr; a = a->next) {
      if (strcmp(C(a->name), "Ignorable") != 0) continue;
      xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
      std::string list = C(value);
      xmlFree(value);
      list += list.empty() ? "" : " ";
      list += prefix;
      xmlSetNsProp(root, a->ns, X("Ignorable"), X(list.c_str()));
      break;
    }
  }
  return ns;
}

// A missing element, a missing attribute and an empty value all read as an empty string.
std::string Val(xmlNodePtr node) {
  if (node == nullptr) return std::string();
  xmlChar* v = xmlGetNsProp(node, X("val"), X(kWordNs));
  std::string out = C(v);
  xmlFree(v);
  return out;
}

// Where an element of w:sdtPr goes: the schema's sequence, the type choice, then the extensions.
int PropertyRank(xmlNodePtr node) {
  static const char* const kOrder[] = {"rPr",  "alias",         "tag",           "id",        "lock",
                                       "placeholder", "temporary", "showingPlcHdr", "dataBinding", "label",
                                       "tabIndex"};
  // For example alias is 1, tag 2 and id 3; a type element such as text or date is 20, an element
  // of the 2010 namespace 21, and anything else 30.
  if (node->ns != nullptr && strcmp(C(node->ns->href), kWordNs) == 0) {
    for (int i = 0; i < static_cast<int>(sizeof(kOrder) / sizeof(kOrder[0])); ++i)
      if (strcmp(C(node->name), kOrder[i]) == 0) return i;
    return 20;
  }
  if (node->ns != nullptr && strcmp(C(node->ns->href), kWord2010Ns) == 0) return 21;
  return 30;
}

class ControlState {
 public:
  // A short-lived view of one w:sdt element that reads and edits its properties and content. It
  // owns nothing, and its changes are made in the document itself.
  ControlState(WordDocumentState& state, xmlNodePtr sdt) : state_(state), sdt_(sdt) {}

  // Adds an empty sdtPr when there is none, so even reading a property can change the document. It
  // goes in as the first child, the place the schema gives it.
  xmlNodePtr Properties() {
    xmlNodePtr pr = Child(sdt_, kWordNs, "sdtPr");
    if (pr == nullptr) {
      pr = xmlNewDocNode(sdt_->doc, W(), X("sdtPr"), nullptr);
      if (sdt_->children != nullptr)
        xmlAddPrevSibling(sdt_->children, pr);
      else
        xmlAddChild(sdt_, pr);
    }
    return pr;
  }
  xmlNodePtr Property(const char* name, const char* ns = kWordNs) { return Child(Properties(), ns, name); }
  // The property element, made in its place when missing.
  xmlNodePtr Ensure(const char* name, const char* ns = kWordNs, const char* prefix = "w") {
    xmlNodePtr pr = Properties();
    xmlNodePtr found = Child(pr, ns, name);
    if (found != nullptr) return found;
    xmlNodePtr made = xmlNewDocNode(sdt_->doc, RootNs(sdt_->doc, ns, prefix), X(name), nullptr);
    const int rank = PropertyRank(made);
    // The new element goes before the first one of a higher rank, or to the end. With id (3) and
    // text (20) present, a new tag (2) lands before id and a new dataBinding (8) between the two.
    for (xmlNodePtr n = pr->children; n != nullptr; n = n->next)
      if (n->type == XML_ELEMENT_NODE && PropertyRank(n) > rank) return xmlAddPrevSibling(n, made);
    return xmlAddChild(pr, made);
  }
  void SetVal(xmlNodePtr node, const std::string& value) { xmlSetNsProp(node, W(), X("val"), X(value.c_str())); }
  // Accepts null, so a property can be dropped without first asking whether it is there.
  void Drop(xmlNodePtr node) {
    if (node != nullptr) state_.Remove(node);
  }

  // The type follows from which type element is present. None of them means 0, rich text, and so
  // does a kind that is not tested here, such as an equation.
  long Type() {
    xmlNodePtr pr = Properties();
    if (Child(pr, kWordNs, "text") != nullptr) return 1;
    if (Child(pr, kWordNs, "picture") != nullptr) return 2;
    if (Child(pr, kWordNs, "comboBox") != nullptr) return 3;
    if (Child(pr, kWordNs, "dropDownList") != nullptr) return 4;
    if (Child(pr, kWordNs, "docPartList") != nullptr) return 5;
    if (Child(pr, kWordNs, "date") != nullptr) return 6;
    if (Child(pr, kWordNs, "group") != nullptr) return 7;
    if (Child(pr, kWord2010Ns, "checkbox") != nullptr) return 8;
    return 0;
  }
  bool SetType(long type) {
    // Refused before anything is dropped, so a bad type leaves the control as it was. Types 2, 5
    // and 7 can be read but not set.
    if (type != 0 && type != 1 && type != 3 && type != 4 && type != 6 && type != 8) return false;
    static const char* const kTypes[] = {"richText", "text", "picture", "comboBox", "dropDownList", "docPartList",
                                         "date", "group", "equation", "citation", "bibliography", "docPartObj"};
    // The type elements exclude each other, so all of them go first, together with what they held:
    // a drop-down list that is set to type 4 again starts with no entries.
    for (const char* name : kTypes) Drop(Property(name));
    Drop(Property("checkbox", kWord2010Ns));
    xmlNsPtr w = W();
    switch (type) {
      case 1:
        Ensure("text");
        break;
      case 3:
        Ensure("comboBox");
        break;
      case 4:
        Ensure("dropDownList");
        break;
      case 6: {
        xmlNodePtr date = Ensure("date");
        // The display format and the storage format can be changed afterwards through members 13
        // and 20 of the control.
        SetVal(xmlNewChild(date, w, X("dateFormat"), nullptr), "M/d/yyyy");
        SetVal(xmlNewChild(date, w, X("lid"), nullptr), "en-US");
        SetVal(xmlNewChild(date, w, X("storeMappedDataAs"), nullptr), "dateTime");
        SetVal(xmlNewChild(date, w, X("calendar"), nullptr), "gregorian");
        break;
      }
      case 8: {
        // The val and font attributes here belong to the extension's namespace, taken from the
        // element just made. SetVal writes in the main namespace, so it does not fit.
        xmlNodePtr box = Ensure("checkbox", kWord2010Ns, "w14");
        xmlNsPtr w14 = box->ns;
        xmlSetNsProp(xmlNewChild(box, w14, X("checked"), nullptr), w14, X("val"), X("0"));
        xmlNodePtr on = xmlNewChild(box, w14, X("checkedState"), nullptr);
        xmlSetNsProp(on, w14, X("val"), X("2612"));
        xmlSetNsProp(on, w14, X("font"), X("MS Gothic"));
        xmlNodePtr off = xmlNewChild(box, w14, X("uncheckedState"), nullptr);
        xmlSetNsProp(off, w14, X("val"), X("2610"));
        xmlSetNsProp(off, w14, X("font"), X("MS Gothic"));
        break;
      }
      default:
        break;
    }
    return true;
  }

  // The lock kinds of WordprocessingML: the control itself, its contents, or both.
  bool ContentsLocked() {
    // sdtLocked keeps only the control itself from being deleted, so it does not count as locked
    // contents.
    const std::string lock = Val(Property("lock"));
    return lock == "contentLocked" || lock == "sdtContentLocked";
  }
  void LockContents(bool on) {
    const std::string lock = Val(Property("lock"));
    // One word holds two facts, so the lock on the control has to survive a change to the lock on
    // its contents: from sdtLocked, on gives sdtContentLocked, and off then gives sdtLocked again.
    // When neither lock is left, the element is dropped.
    const bool control = lock == "sdtLocked" || lock == "sdtContentLocked";
    if (!on && !control) {
      Drop(Property("lock"));
      return;
    }
    SetVal(Ensure("lock"), on ? (control ? "sdtContentLocked" : "contentLocked") : "sdtLocked");
  }

  // The nearest enclosing control, or null.
  static xmlNodePtr ParentOf(xmlNodePtr node) {
    // The search starts above the node, so a control is never given as its own parent.
    for (xmlNodePtr p = node->parent; p != nullptr; p = p->parent)
      if (IsElement(p, kWordNs, "sdt")) return p;
    return nullptr;
  }
  // True when a control around this one keeps its contents locked.
  bool InsideLocked() {
    // The control's own lock is not looked at here; a put of the range's text asks ContentsLocked
    // as well.
    for (xmlNodePtr p = ParentOf(sdt_); p != nullptr; p = ParentOf(p))
      if (ControlState(state_, p).ContentsLocked()) return true;
    return false;
  }

  // The shown text: one run in the content (in one paragraph for a control around paragraphs).
  // Content that holds other controls is left as it is.
  void ShowText(const std::string& text, bool placeholder) {
    xmlNodePtr content = Child(sdt_, kWordNs, "sdtContent");
    if (content == nullptr) content = xmlNewChild(sdt_, W(), X("sdtContent"), nullptr);
    bool block = false;
    // The children are looked at before anything is removed. A nested control at any depth ends
    // the call at once, which also leaves the placeholder mark as it is. One paragraph among the
    // children is enough to put the new run into a paragraph.
    for (xmlNodePtr n = content->children; n != nullptr; n = n->next) {
      if (IsElement(n, kWordNs, "p")) block = true;
      if (n->type == XML_ELEMENT_NODE && HoldsControl(n)) return;
    }
    while (content->children != nullptr) state_.Remove(content->children);
    xmlNsPtr w = W();
    xmlNodePtr holder = block ? xmlNewChild(content, w, X("p"), nullptr) : content;
    xmlNodePtr run = xmlNewChild(holder, w, X("r"), nullptr);
    xmlNodePtr t = xmlNewChild(run, w, X("t"), nullptr);
    // Added as literal text, and marked to preserve space, because blanks at either end of a w:t
    // element may otherwise be dropped by a reader.
    xmlNodeAddContent(t, X(text.c_str()));
    xmlNodeSetSpacePreserve(t, 1);
    if (placeholder)
      Ensure("showingPlcHdr");
    else
      Drop(Property("showingPlcHdr"));
  }
  bool ShowsPlaceholder() {
    if (Property("showingPlcHdr") != nullptr) return true;
    // Without the mark, empty or missing content counts as a placeholder too, so
    // SetPlaceholderText also works on a control that shows nothing.
    xmlChar* text = xmlNodeGetContent(Child(sdt_, kWordNs, "sdtContent"));
    const bool empty = text == nullptr || *text == 0;
    xmlFree(text);
    return empty;
  }

  xmlNodePtr Node() const { return sdt_; }

 private:
  // The node itself counts, as does everything below it.
  static bool HoldsControl(xmlNodePtr node) {
    if (IsElement(node, kWordNs, "sdt")) return true;
    for (xmlNodePtr n = node->children; n != nullptr; n = n->next)
      if (n->type == XML_ELEMENT_NODE && HoldsControl(n)) return true;
    return false;
  }
  xmlNsPtr W() { return RootNs(sdt_->doc, kWordNs, "w"); }

  WordDocumentState& state_;
  xmlNodePtr sdt_;
};

// Every control of the main part in document order (w:sdt elements, nested ones after their parent).
void Controls(xmlNodePtr node, std::vector<xmlNodePtr>& out) {
  // The order matters: a position in this list is the index that the unfiltered collection and
  // SelectInControl count by. A null node gives an empty list.
  for (xmlNodePtr n = node != nullptr ? node->children : nullptr; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (IsElement(n, kWordNs, "sdt")) out.push_back(n);
    Controls(n, out);
  }
}

// "xmlns:p='uri'" declarations, blank-separated, with either quote.
std::vector<std::pair<std::string, std::string>> PrefixMappings(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  // For xmlns:a='urn:x' the search stops at 0, the equals sign is at 7 and the closing quote at
  // 14, so the prefix is one character from 6 and the URI five characters from 9. Text that does
  // not fit this form ends the reading, and the declarations found so far are kept.
  while ((at = text.find("xmlns:", at)) != std::string::npos) {
    const size_t eq = text.find('=', at);
    if (eq == std::string::npos || eq + 1 >= text.size()) break;
    const char quote = text[eq + 1];
    const size_t end = text.find(quote, eq + 2);
    if ((quote != '\'' && quote != '"') || end == std::string::npos) break;
    out.emplace_back(text.substr(at + 6, eq - at - 6), text.substr(eq + 2, end - eq - 2));
    at = end + 1;
  }
  return out;
}

// The nodes an XPath of a data binding selects in a part, with the binding's prefixes.
bool SelectMapped(CustomPart* part, const std::string& xpath, const std::string& prefixes, std::vector<xmlNodePtr>& out) {
  xmlXPathContextPtr ctx = xmlXPathNewContext(part->doc);
  if (ctx == nullptr) return false;
  ctx->error = &Quiet;
  // Unlike in Select, only the prefixes that come with the binding are registered; those declared
  // in the part itself are not.
  for (const auto& [prefix, uri] : PrefixMappings(prefixes))
    xmlXPathRegisterNs(ctx, X(prefix.c_str()), X(uri.c_str()));
  xmlXPathObjectPtr found = xmlXPathEvalExpression(X(xpath.c_str()), ctx);
  const bool ok = found != nullptr && found->type == XPATH_NODESET;
  if (ok && found->nodesetval != nullptr)
    for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
      xmlNodePtr node = found->nodesetval->nodeTab[i];
      if (node->type != XML_NAMESPACE_DECL && node->type != XML_DOCUMENT_NODE) out.push_back(node);
    }
  xmlXPathFreeObject(found);
  xmlXPathFreeContext(ctx);
  return ok;
}

const MemberName kApplicationNames[] = {{3, u"ActiveDocument"}, {5, u"Selection"}, {0, nullptr}};
const MemberName kSelectionNames[] = {{1035, u"ParentContentControl"}, {0, nullptr}};
const MemberName kRangeNames[] = {{110, u"MoveStart"}, {111, u"MoveEnd"}, {65535, u"Select"}, {0, u"Text"}, {0, nullptr}};
const MemberName kControlsNames[] = {{103, u"Count"}, {0, u"Item"}, {1, u"Add"}, {0, nullptr}};
const MemberName kControlNames[] = {{1, u"Range"},
                                    {3, u"LockContents"},
                                    {4, u"XMLMapping"},
                                    {5, u"Type"},
                                    {9, u"DropdownListEntries"},
                                    {11, u"SetPlaceholderText"},
                                    {12, u"Title"},
                                    {13, u"DateDisplayFormat"},
                                    {15, u"MultiLine"},
                                    {16, u"ParentContentControl"},
                                    {20, u"DateStorageFormat"},
                                    {27, u"Tag"},
                                    {31, u"Color"},
                                    {0, nullptr}};
const MemberName kMappingNames[] = {{1, u"CustomXMLPart"}, {2, u"CustomXMLNode"}, {3, u"SetMapping"},
                                    {4, u"Delete"},        {6, u"XPath"},         {0, nullptr}};
const MemberName kEntriesNames[] = {{103, u"Count"}, {0, u"Item"}, {104, u"Clear"}, {106, u"Add"}, {0, nullptr}};
const MemberName kEntryNames[] = {{0, u"Text"}, {104, u"Value"}, {0, nullptr}};
const MemberName kDocumentNames[] = {{2, u"CustomDocumentProperties"}, {521, u"CustomXMLParts"}, {508, u"ContentControls"},
                                      {562, u"SelectContentControlsByTag"}, {0, nullptr}};

Outcome Bool(VARIANT& result, bool value) {
  result.vt = VT_BOOL;
  result.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return Outcome{};
}

bool IsPut(WORD flags) { return (flags & DISPATCH_PROPERTYPUT) != 0; }

class ControlObject;

class EntryObject final : public Object {
 public:
  EntryObject(std::shared_ptr<WordDocumentState> state, xmlNodePtr item)
      : Object(std::move(state), "ContentControlListEntry", kEntryNames), item_(item) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments&, VARIANT& result) override {
    // displayText is the default member. An attribute that is missing reads as an empty string.
    if ((member == 0 || member == 104) && IsGet(flags)) {
      xmlChar* v = xmlGetNsProp(item_, X(member == 0 ? "displayText" : "value"), X(kWordNs));
      Outcome o = Text(result, C(v));
      xmlFree(v);
      return o;
    }
    return Error(DISP_E_MEMBERNOTFOUND, nullptr);
  }

 private:
  xmlNodePtr item_;
};

class EntriesObject final : public Object {
 public:
  EntriesObject(std::shared_ptr<WordDocumentState> state, xmlNodePtr list)
      : Object(std::move(state), "ContentControlListEntries", kEntriesNames), list_(list) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) override {
    // Read from the document on each call, so entries added or cleared through another object are
    // seen.
    std::vector<xmlNodePtr> items;
    for (xmlNodePtr n = list_->children; n != nullptr; n = n->next)
      if (IsElement(n, kWordNs, "listItem")) items.push_back(n);
    switch (member) {
      case 103:
        if (!IsGet(flags)) break;
        return Long(result, static_cast<long>(items.size()));
      case 0: {
        long n = 0;
        if (!args.Long(1, n)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        if (n < 1 || static_cast<size_t>(n) > items.size()) return Error(DISP_E_BADINDEX, kBadIndex);
        return Hand(result, new EntryObject(state_, items[static_cast<size_t>(n - 1)]));
      }
      case 104:
        if (!IsCall(flags)) break;
        // Entry objects may still point at these items, hence Remove and not a direct free.
        for (xmlNodePtr item : items) state_->Remove(item);
        return Outcome{};
      case 106: {
        if (!IsCall(flags)) break;
        std::string text;
        std::string value;
        // An empty display name is refused like a missing one. The value is optional and stays
        // empty when it is left out.
        if (!args.Text(1, text) || text.empty()) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        args.Text(2, value);
        // The comparison is exact, so names that differ only in case count as different.
        for (xmlNodePtr item : items) {
          xmlChar* shown = xmlGetNsProp(item, X("displayText"), X(kWordNs));
          const bool same = text == C(shown);
          xmlFree(shown);
          if (same) return Error(E_INVALIDARG, u"The display name of an entry must be unique.");
        }
        // The list element is itself in this namespace, so a declaration is in scope for the
        // search to find.
        xmlNsPtr w = xmlSearchNsByHref(list_->doc, list_, X(kWordNs));
        xmlNodePtr item = xmlNewChild(list_, w, X("listItem"), nullptr);
        xmlSetNsProp(item, w, X("displayText"), X(text.c_str()));
        xmlSetNsProp(item, w, X("value"), X(value.c_str()));
        return Hand(result, new EntryObject(state_, item));
      }
      default:
        break;
    }
    return Error(DISP_E_MEMBERNOTFOUND, nullptr);
  }

 private:
  xmlNodePtr list_;
};

class RangeObject final : public Object {
 public:
  // before_ and after_ belong to this one object, so MoveStart, MoveEnd and Select have to be
  // called on the same Range; asking the control for its range again gives a fresh one.
  RangeObject(std::shared_ptr<WordDocumentState> state, xmlNodePtr sdt)
      : Object(std::move(state), "Range", kRangeNames), sdt_(sdt) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) override {
    // The control's text: what it shows (its placeholder too); a put shows the text as typed.
    if (member == 0 && IsPut(flags)) {
      std::string text;
      if (!args.Text(args.Count(), text)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
      ControlState c(*state_, sdt_);
      // The contents can be locked by the control itself or by any control around it.
      if (c.ContentsLocked() || c.InsideLocked()) return Error(E_ACCESSDENIED, kLocked);
      // The false also takes the placeholder mark away, so the typed text is not taken for a
      // placeholder later.
      c.ShowText(text, false);
      return Outcome{};
    }
    if (member == 0 && IsGet(flags)) {
      xmlChar* shown = xmlNodeGetContent(Child(sdt_, kWordNs, "sdtContent"));
      const std::string text = shown != nullptr ? C(shown) : "";
      xmlFree(shown);
      return Text(result, text);
    }
    if (!IsCall(flags)) return Error(DISP_E_MEMBERNOTFOUND, nullptr);
    long count = 1;
    switch (member) {
      case 110:
        // The count is the second argument and stays 1 when it is left out; the first, the unit,
        // is not used. Only the sign matters: a negative count here reaches before the control,
        // and a positive one in MoveEnd reaches past its end.
        args.Long(2, count);
        if (count < 0) before_ = true;
        return Long(result, count);
      case 111:
        args.Long(2, count);
        if (count > 0) after_ = true;
        return Long(result, count);
      // For a control with no other around it the parent is null, which puts the caret at the
      // document's end.
      case 65535:
        // A range reaching past both ends of the control lies in the control's parent.
        state_->selection = before_ && after_ ? ControlState::ParentOf(sdt_) : sdt_;
        return Outcome{};
      default:
        return Error(DISP_E_MEMBERNOTFOUND, nullptr);
    }
  }

 private:
  xmlNodePtr sdt_;
  bool before_ = false;
  bool after_ = false;
};

class MappingObject final : public Object {
 public:
  MappingObject(std::shared_ptr<WordDocumentState> state, xmlNodePtr sdt)
      : Object(std::move(state), "XMLMapping", kMappingNames), sdt_(sdt) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) override;

 private:
  CustomPart* MappedPart(xmlNodePtr binding) {
    // The binding names its part by item id. An empty id matches nothing, and a deleted part is
    // not found, so a mapping to it answers as if there were no part.
    xmlChar* id = xmlGetNsProp(binding, X("storeItemID"), X(kWordNs));
    const std::string wanted = C(id);
    xmlFree(id);
    for (CustomPart* part : state_->LiveParts())
      if (!wanted.empty() && EqualNoCase(part->itemId, wanted.c_str())) return part;
    return nullptr;
  }
  static std::string Attribute(xmlNodePtr node, const char* name) {
    xmlChar* v = xmlGetNsProp(node, X(name), X(kWordNs));
    std::string out = v != nullptr ? C(v) : "";
    xmlFree(v);
    return out;
  }

  xmlNodePtr sdt_;
};

class ControlObject final : public Object {
 public:
  ControlObject(std::shared_ptr<WordDocumentState> state, xmlNodePtr sdt)
      : Object(std::move(state), "ContentControl", kControlNames), sdt_(sdt) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) override {
    ControlState c(*state_, sdt_);
    // In a put this is the position of the new value; the gets do not use it.
    const unsigned last = args.Count();
    std::string text;
    long number = 0;
    switch (member) {
      case 1:
        if (!IsGet(flags)) break;
        return Hand(result, new RangeObject(state_, sdt_));
      case 3:
        if (IsPut(flags)) {
          const VARIANT* v = args.At(last);
          if (v == nullptr || !args.Long(last, number)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
          c.LockContents(number != 0);
          return Outcome{};
        }
        if (!IsGet(flags)) break;
        return Bool(result, c.ContentsLocked());
      case 4:
        if (!IsGet(flags)) break;
        return Hand(result, new MappingObject(state_, sdt_));
      case 5:
        if (IsPut(flags)) {
          if (!args.Long(last, number)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
          if (!c.SetType(number)) return Error(E_INVALIDARG, u"The content control cannot be of this type.");
          return Outcome{};
        }
        if (!IsGet(flags)) break;
        return Long(result, c.Type());
      case 9: {
        if (!IsGet(flags)) break;
        // Both kinds keep their entries as w:listItem children, so one collection class serves
        // them. Any other type has no entries and fails.
        xmlNodePtr list = c.Property("dropDownList");
        if (list == nullptr) list = c.Property("comboBox");
        if (list == nullptr) return Error(E_FAIL, kNotForType);
        return Hand(result, new EntriesObject(state_, list));
      }
      case 11:
        if (!IsCall(flags)) break;
        // The text is the third argument; the two before it are not used. It is shown only while
        // the control shows a placeholder, so it does not overwrite entered text, and an empty
        // text brings back the default prompt.
        if (!args.Text(3, text)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        if (c.ShowsPlaceholder()) c.ShowText(text.empty() ? kPlaceholder : text, true);
        return Outcome{};
      case 12:
        if (IsPut(flags)) {
          if (!args.Text(last, text)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
          c.SetVal(c.Ensure("alias"), text);
          return Outcome{};
        }
        if (!IsGet(flags)) break;
        return Text(result, Val(c.Property("alias")));
      case 13: {
        if (!IsPut(flags)) break;
        if (!args.Text(last, text)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        xmlNodePtr date = c.Property("date");
        if (date == nullptr) return Error(E_FAIL, kNotForType);
        xmlNodePtr format = Child(date, kWordNs, "dateFormat");
        // A date control read from a package need not have this element, so it is made when
        // missing.
        if (format == nullptr) format = xmlNewChild(date, date->ns, X("dateFormat"), nullptr);
        c.SetVal(format, text);
        return Outcome{};
      }
      case 15: {
        if (!IsPut(flags)) break;
        if (!args.Long(last, number)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        xmlNodePtr plain = c.Property("text");
        if (plain == nullptr) return Error(E_FAIL, kNotForType);
        // Stored on the w:text element, so the setting goes when the type is changed.
        xmlSetNsProp(plain, plain->ns, X("multiLine"), X(number != 0 ? "1" : "0"));
        return Outcome{};
      }
      case 16: {
        if (!IsGet(flags)) break;
        // A control with none around it answers with a null object and not an error.
        xmlNodePtr parent = ControlState::ParentOf(sdt_);
        result.vt = VT_DISPATCH;
        result.pdispVal = parent != nullptr ? new ControlObject(state_, parent) : nullptr;
        return Outcome{};
      }
      case 20: {
        if (!IsPut(flags)) break;
        if (!args.Long(last, number)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        xmlNodePtr date = c.Property("date");
        if (date == nullptr) return Error(E_FAIL, kNotForType);
        static const char* const kStorage[] = {"text", "date", "dateTime"};
        // Checked before the number is used as an index into the table: 0 is text, 1 date and 2
        // dateTime.
        if (number < 0 || number > 2) return Error(E_INVALIDARG, u"The date storage format is not valid.");
        xmlNodePtr storage = Child(date, kWordNs, "storeMappedDataAs");
        if (storage == nullptr) storage = xmlNewChild(date, date->ns, X("storeMappedDataAs"), nullptr);
        c.SetVal(storage, kStorage[number]);
        return Outcome{};
      }
      case 27:
        if (IsPut(flags)) {
          if (!args.Text(last, text)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
          c.SetVal(c.Ensure("tag"), text);
          return Outcome{};
        }
        if (!IsGet(flags)) break;
        return Text(result, Val(c.Property("tag")));
      case 31: {
        if (!IsPut(flags)) break;
        if (!args.Long(last, number)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        // Word's colour values are 0x00BBGGRR; WordprocessingML keeps RRGGBB.
        char rgb[8];
        // For example 0x00FF8040 has red 40, green 80 and blue FF and gives 4080FF. Masking each
        // byte keeps the text at six digits, which fits the buffer.
        snprintf(rgb, sizeof(rgb), "%02X%02X%02X", static_cast<unsigned>(number & 0xFF),
                 static_cast<unsigned>((number >> 8) & 0xFF), static_cast<unsigned>((number >> 16) & 0xFF));
        c.SetVal(c.Ensure("color", kWord2012Ns, "w15"), rgb);
        return Outcome{};
      }
      default:
        break;
    }
    return Error(DISP_E_MEMBERNOTFOUND, nullptr);
  }

 private:
  xmlNodePtr sdt_;
};

Outcome MappingObject::Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) {
  ControlState c(*state_, sdt_);
  // Null for a control that is not mapped. Part and node then answer with a null object, XPath
  // with an empty string, and Delete does nothing, all without an error.
  xmlNodePtr binding = c.Property("dataBinding");
  switch (member) {
    case 1:
    case 2: {
      if (!IsGet(flags)) break;
      result.vt = VT_DISPATCH;
      result.pdispVal = nullptr;
      CustomPart* part = binding != nullptr ? MappedPart(binding) : nullptr;
      if (part == nullptr) return Outcome{};
      if (member == 1) return Hand(result, new PartObject(state_, part));
      std::vector<xmlNodePtr> nodes;
      // The outcome is not tested: an expression that selects nothing or is not valid leaves the
      // list empty and the answer null.
      SelectMapped(part, Attribute(binding, "xpath"), Attribute(binding, "prefixMappings"), nodes);
      if (!nodes.empty()) result.pdispVal = new NodeObject(state_, nodes.front());
      return Outcome{};
    }
    case 3: {
      if (!IsCall(flags)) break;
      std::string xpath;
      std::string prefixes;
      if (!args.Text(1, xpath) || xpath.empty()) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
      args.Text(2, prefixes);
      const VARIANT* source = args.At(3);
      CustomPart* part = nullptr;
      if (source != nullptr && source->vt == VT_DISPATCH && source->pdispVal != nullptr) {
        // Only a PartObject can be unwrapped to its part, so any other automation object is
        // refused.
        auto* given = dynamic_cast<PartObject*>(source->pdispVal);
        if (given == nullptr) return Error(E_INVALIDARG, u"The source is no custom XML part of this document.");
        part = given->Part();
      }
      // This and the checks below come before the first change to the binding, so a refused call
      // leaves an existing mapping in place.
      if (c.InsideLocked()) return Error(E_ACCESSDENIED, kLocked);
      std::vector<xmlNodePtr> nodes;
      if (part == nullptr) {
        // Without a source part Word binds to the first part where the XPath finds a node.
        for (CustomPart* candidate : state_->LiveParts()) {
          nodes.clear();
          // An expression that is not valid matches in no part and so ends in the error below.
          if (SelectMapped(candidate, xpath, prefixes, nodes) && !nodes.empty()) {
            part = candidate;
            break;
          }
        }
        if (part == nullptr) return Error(E_FAIL, u"The XPath selects no node of a custom XML part.");
      } else if (!SelectMapped(part, xpath, prefixes, nodes)) {
        return Error(E_FAIL, kBadXPath);
      }
      // A part that was given needs a valid expression but not a match; the binding is then
      // written and the shown text stays. An existing dataBinding element is used again with all
      // three attributes overwritten.
      xmlNodePtr bind = c.Ensure("dataBinding");
      xmlNsPtr w = bind->ns;
      xmlSetNsProp(bind, w, X("prefixMappings"), X(prefixes.c_str()));
      xmlSetNsProp(bind, w, X("xpath"), X(xpath.c_str()));
      xmlSetNsProp(bind, w, X("storeItemID"), X(part->itemId.c_str()));
      // Word shows the mapped value at once.
      if (!nodes.empty()) {
        xmlChar* value = xmlNodeGetContent(nodes.front());
        // An empty node does not replace what the control shows, so a placeholder stays.
        if (value != nullptr && *value != 0) c.ShowText(C(value), false);
        xmlFree(value);
      }
      return Bool(result, true);
    }
    case 4:
      if (!IsCall(flags)) break;
      // Only the link goes; the text that the control shows is left alone.
      c.Drop(binding);
      return Outcome{};
    case 6:
      if (!IsGet(flags)) break;
      return Text(result, binding != nullptr ? Attribute(binding, "xpath") : std::string());
    default:
      break;
  }
  return Error(DISP_E_MEMBERNOTFOUND, nullptr);
}

class ControlsObject final : public Object {
 public:
  ControlsObject(std::shared_ptr<WordDocumentState> state, bool byTag, std::string tag)
      : Object(std::move(state), "ContentControls", kControlsNames), byTag_(byTag), tag_(std::move(tag)) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) override {
    // Collected on each call, so the collection follows the document, and an index can shift when
    // a control is added ahead of others. Tags are compared exactly, with their case.
    std::vector<xmlNodePtr> all;
    if (state_->main != nullptr) Controls(xmlDocGetRootElement(state_->main), all);
    std::vector<xmlNodePtr> chosen;
    for (xmlNodePtr sdt : all)
      if (!byTag_ || Val(ControlState(*state_, sdt).Property("tag")) == tag_) chosen.push_back(sdt);
    switch (member) {
      case 103:
        if (!IsGet(flags)) break;
        return Long(result, static_cast<long>(chosen.size()));
      case 0: {
        long n = 0;
        if (!args.Long(1, n)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
        if (n < 1 || static_cast<size_t>(n) > chosen.size()) return Error(DISP_E_BADINDEX, kBadIndex);
        return Hand(result, new ControlObject(state_, chosen[static_cast<size_t>(n - 1)]));
      }
      case 1: {
        if (!IsCall(flags)) break;
        long type = 0;
        // A type that is left out stays 0, rich text.
        args.Long(1, type);
        if (args.At(2) != nullptr) return Error(E_NOTIMPL, u"The stand-in adds controls at the selection only.");
        return Add(type, result);
      }
      default:
        break;
    }
    return Error(DISP_E_MEMBERNOTFOUND, nullptr);
  }

 private:
  Outcome Add(long type, VARIANT& result) {
    xmlDocPtr doc = state_->main;
    if (doc == nullptr) return Error(E_FAIL, u"The document has no main part.");
    xmlNsPtr w = RootNs(doc, kWordNs, "w");
    xmlNodePtr holder = nullptr;
    if (state_->selection != nullptr) {
      ControlState around(*state_, state_->selection);
      if (around.ContentsLocked()) return Error(E_ACCESSDENIED, kLocked);
      holder = Child(state_->selection, kWordNs, "sdtContent");
      if (holder == nullptr) holder = xmlNewChild(state_->selection, w, X("sdtContent"), nullptr);
      // The new control goes to the end of the last paragraph that is a direct child. Content
      // without a paragraph, as in a control within a line, takes it directly.
      xmlNodePtr last = nullptr;
      for (xmlNodePtr n = holder->children; n != nullptr; n = n->next)
        if (IsElement(n, kWordNs, "p")) last = n;
      if (last != nullptr) holder = last;
    } else {
      xmlNodePtr body = Child(xmlDocGetRootElement(doc), kWordNs, "body");
      if (body == nullptr) return Error(E_FAIL, u"The document has no body.");
      xmlNodePtr last = nullptr;
      for (xmlNodePtr n = body->children; n != nullptr; n = n->next)
        if (IsElement(n, kWordNs, "p")) last = n;
      if (last == nullptr) {
        last = xmlNewDocNode(doc, w, X("p"), nullptr);
        // The section properties have to stay the last child of the body, so a new paragraph goes
        // in before them.
        xmlNodePtr section = Child(body, kWordNs, "sectPr");
        if (section != nullptr)
          xmlAddPrevSibling(section, last);
        else
          xmlAddChild(body, last);
      }
      holder = last;
    }
    xmlNodePtr sdt = xmlNewChild(holder, w, X("sdt"), nullptr);
    ControlState c(*state_, sdt);
    // The element is already in the tree when its type is tried, so a refused type has to take it
    // out again.
    if (!c.SetType(type)) {
      state_->Remove(sdt);
      return Error(E_INVALIDARG, u"The content control cannot be of this type.");
    }
    c.SetVal(c.Ensure("id"), std::to_string(state_->nextControlId++));
    c.ShowText(kPlaceholder, true);
    // The selection stays where it was, so a second Add puts its control after this one and not
    // inside it.
    return Hand(result, new ControlObject(state_, sdt));
  }

  bool byTag_;
  std::string tag_;
};

class SelectionObject final : public Object {
 public:
  explicit SelectionObject(std::shared_ptr<WordDocumentState> state)
      : Object(std::move(state), "Selection", kSelectionNames) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments&, VARIANT& result) override {
    if (member == 1035 && IsGet(flags)) {
      result.vt = VT_DISPATCH;
      // A caret outside any control gives a null object and not an error.
      result.pdispVal = state_->selection != nullptr ? new ControlObject(state_, state_->selection) : nullptr;
      return Outcome{};
    }
    return Error(DISP_E_MEMBERNOTFOUND, nullptr);
  }
};

// A custom document property of the package: Value (a Boolean for "bool", else its text) and Name.
class PackagePropertyObject final : public Kit::Object {
 public:
  // The base class is built first and reads the session from state, before state_ takes the
  // pointer over by move.
  PackagePropertyObject(std::shared_ptr<WordDocumentState> state, size_t index)
      : Kit::Object(state->session, "DocumentProperty", {}, {{0, Kit::kGetPut, 0}, {3, Kit::kGet, 0}}),
        state_(std::move(state)),
        index_(index) {}

 protected:
  const char16_t* Source() const override { return u"Microsoft Word"; }
  HRESULT Serve(Kit::Call& call) override {
    WordDocumentState::Property& p = state_->properties[index_];
    if (call.Id() == 3) return call.Return(p.name);
    // Every kind other than bool, i4 for example, is handed out as text.
    if (!call.IsPut()) return p.kind == "bool" ? call.ReturnBool(p.value == u"true") : call.Return(p.value);
    if (p.kind == "bool") {
      bool flag = false;
      if (HRESULT hr = call.PutBool(flag); FAILED(hr)) return hr;
      p.value = flag ? u"true" : u"false";
      return S_OK;
    }
    std::u16string text;
    if (HRESULT hr = call.PutText(text); FAILED(hr)) return hr;
    // A text put turns the property into a string: one that was read as i4 is saved as lpwstr from
    // then on.
    p.kind = "lpwstr";
    p.value = text;
    return S_OK;
  }

 private:
  std::shared_ptr<WordDocumentState> state_;
  size_t index_;
};

// The collection: Count (4), Item (0), its enumerator and Add (5: name, linked, type 2 or 4, value).
IDispatch* NewPackageProperties(const std::shared_ptr<WordDocumentState>& state) {
  return new Kit::Collection(
      state->session, "DocumentProperties", {}, 4, 0,
      [state] {
        std::vector<IDispatch*> out;
        // Each listing makes new objects, and each of them refers to its property by index.
        for (size_t k = 0; k < state->properties.size(); ++k) out.push_back(new PackagePropertyObject(state, k));
        return out;
      },
      nullptr, {{5, Kit::kMethod, 5}},
      [state](Kit::Call& c) -> HRESULT {
        // The arguments are read into a local property first, so a call that fails at any step
        // adds nothing.
        WordDocumentState::Property p;
        if (HRESULT hr = c.Text(1, p.name); FAILED(hr)) return hr;
        bool linked = false;
        if (HRESULT hr = c.Bool(2, linked); FAILED(hr)) return hr;
        if (linked) return c.Raise(E_INVALIDARG, u"The stand-in keeps no properties linked to content.");
        LONG type = 0;
        if (HRESULT hr = c.Long(3, type, false); FAILED(hr)) return hr;
        // The type decides how the fourth argument is read: 2 as a Boolean, which is kept as the
        // text true or false, and 4 as a string.
        if (type == 2) {
          bool flag = false;
          if (HRESULT hr = c.Bool(4, flag); FAILED(hr)) return hr;
          p.kind = "bool";
          p.value = flag ? u"true" : u"false";
        } else if (type == 4) {
          if (HRESULT hr = c.Text(4, p.value); FAILED(hr)) return hr;
          p.kind = "lpwstr";
        } else {
          return c.Raise(E_INVALIDARG, u"The stand-in keeps Boolean and string properties only.");
        }
        // Names are unique without regard to case. The sizes are compared first because this form
        // of std::equal reads as many characters from the second name as the first one has.
        for (const WordDocumentState::Property& q : state->properties)
          if (q.name.size() == p.name.size() &&
              std::equal(q.name.begin(), q.name.end(), p.name.begin(),
                         [](char16_t a, char16_t b) { return std::towlower(a) == std::towlower(b); }))
            return c.Raise(static_cast<HRESULT>(0x80004005), u"A property of that name exists already.");
        state->properties.push_back(std::move(p));
        // The new entry is the last one, so its index is the size less one.
        return c.Return(static_cast<IDispatch*>(new PackagePropertyObject(state, state->properties.size() - 1)));
      });
}

class DocumentObject final : public Object {
 public:
  explicit DocumentObject(std::shared_ptr<WordDocumentState> state)
      : Object(std::move(state), "Document", kDocumentNames) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments& args, VARIANT& result) override {
    // Each get makes a new object over the shared state. Parts and controls follow the document,
    // and the selection by tag is the same live collection of controls, narrowed to one tag.
    if (member == 2 && IsGet(flags)) return Hand(result, NewPackageProperties(state_));
    if (member == 521 && IsGet(flags)) return Hand(result, new PartsObject(state_, true, {}));
    if (member == 508 && IsGet(flags)) return Hand(result, new ControlsObject(state_, false, std::string()));
    if (member == 562 && IsCall(flags)) {
      std::string tag;
      if (!args.Text(1, tag)) return Error(DISP_E_PARAMNOTFOUND, kMissingArgument);
      return Hand(result, new ControlsObject(state_, true, std::move(tag)));
    }
    return Error(DISP_E_MEMBERNOTFOUND, nullptr);
  }
};

class ApplicationObject final : public Object {
 public:
  explicit ApplicationObject(std::shared_ptr<WordDocumentState> state)
      : Object(std::move(state), "Application", kApplicationNames) {}

 protected:
  Outcome Serve(DISPID member, WORD flags, const Arguments&, VARIANT& result) override {
    if (member == 3 && IsGet(flags)) return Hand(result, new DocumentObject(state_));
    if (member == 5 && IsGet(flags)) return Hand(result, new SelectionObject(state_));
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
    // minizip cuts a name that does not fit the buffer, so the full length is checked and a longer
    // name is refused rather than stored short.
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename >= sizeof(name)) {
      error = "unreadable entry";
      ok = false;
      break;
    }
    // Both limits are checked before memory is taken for the entry: the 4097th entry fails, as
    // does one whose unpacked size is given as more than 64 MiB.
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
    // One more byte is asked for and must not come, so the entry has exactly the size that the
    // directory gives. Closing the entry reports a wrong checksum, so that result counts too.
    const int rest = unzReadCurrentFile(zip, &more, 1);
    if (unzCloseCurrentFile(zip) != UNZ_OK || got != static_cast<int>(data.size()) || rest != 0) {
      error = std::string("damaged entry ") + name;
      ok = false;
      break;
    }
    entries.emplace_back(name, std::move(data));
    step = unzGoToNextFile(zip);
  }
  // The loop also ends when the next entry cannot be reached. Only the proper end of the list
  // means that the whole package was read.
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

// The pointer leads into the list, so it is good only while the list does not change. Of two names
// that differ only in case, the first is found.
const std::string* Find(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name) {
  for (const auto& entry : entries)
    if (EqualNoCase(entry.first, name.c_str())) return &entry.second;
  return nullptr;
}

// No encoding is forced, unlike in Add, so the parser takes it from the byte order mark or the XML
// declaration of the part.
xmlDocPtr Parse(const std::string& text) {
  return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions);
}

// The number N of "customXml/itemN.xml", or 0 for any other name.
unsigned ItemNumber(const std::string& name, const char* stem) {
  const std::string head = std::string("customXml/") + stem;
  if (!StartsNoCase(name, head.c_str())) return 0;
  const char* digits = name.c_str() + head.size();
  char* end = nullptr;
  // With the stem item, customXml/item12.xml gives 12, while customXml/itemProps1.xml gives 0
  // because no digit follows the stem. The upper limit keeps the number well within unsigned.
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
    // Entry names have no leading slash, so one in the target is cut to make the two match. If
    // several relationships have this type, the last one counts.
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
  // For example word/document.xml has its relationships in word/_rels/document.xml.rels, and
  // document.xml at the root has them in _rels/document.xml.rels.
  const size_t slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
}

// How many folders lie between the part and the package root: the "../" to reach customXml/.
std::string UpToRoot(const std::string& part) {
  // One step up for each slash: word/document.xml gives ../ and a part at the root gives an empty
  // text.
  std::string up;
  for (char c : part)
    if (c == '/') up += "../";
  return up;
}

bool WriteEntry(zipFile zip, const std::string& name, const std::string& data) {
  zip_fileinfo info{};
  // An entry needs the Zip64 form once its size no longer fits in 32 bits.
  const int large = data.size() >= 0xFFFFFFFFull ? 1 : 0;
  if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, large) != ZIP_OK)
    return false;
  bool ok = true;
  size_t done = 0;
  // Pieces of at most 1 MiB keep the length within the unsigned that minizip takes. The entry is
  // closed even after a failed write, and both results count.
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
  // A declaration has to sit on a node, so the element is made without a namespace first and given
  // this one afterwards.
  xmlNsPtr ds = xmlNewNs(item, X(kDataStoreNs), X("ds"));
  xmlSetNs(item, ds);
  xmlSetNsProp(item, ds, X("itemID"), X(part.itemId.c_str()));
  xmlNodePtr refs = xmlNewChild(item, ds, X("schemaRefs"), nullptr);
  xmlNodePtr root = xmlDocGetRootElement(part.doc);
  // A part whose root has no namespace gets an empty schemaRefs element.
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
    // The empty text returned with this message is the sign of failure that SaveAs looks for.
    error = "[Content_Types].xml is not well-formed";
    return std::string();
  }
  bool hasXml = false;
  bool hasRels = false;
  for (xmlNodePtr n = root->children; n != nullptr;) {
    // Taken now, because the node may be freed before the loop moves on.
    xmlNodePtr next = n->next;
    if (n->type == XML_ELEMENT_NODE && strcmp(C(n->name), "Override") == 0) {
      xmlChar* name = xmlGetProp(n, X("PartName"));
      // Saving numbers the custom parts anew, so an old override could name a part that no longer
      // exists.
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
  // For two parts this adds overrides for itemProps1.xml and itemProps2.xml. The items themselves
  // need one only when the package has no default type for the xml extension.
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
  // A missing relationships part is allowed and starts an empty one. A part that is there but
  // cannot be read is an error, so its other links are not dropped without notice.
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
      // Only the ids of the links that stay are collected; those of the dropped links are free to
      // be used again.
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
      // Ids must be unique within the part. If another link already has rIdCustomXml1, the first
      // custom part gets rIdCustomXml2. serial is not reset between parts, so the new ids do not
      // clash with each other either.
      id = "rIdCustomXml" + std::to_string(++serial);
    } while (std::find(ids.begin(), ids.end(), id) != ids.end());
    xmlNodePtr r = xmlNewChild(root, root->ns, X("Relationship"), nullptr);
    xmlSetProp(r, X("Id"), X(id.c_str()));
    xmlSetProp(r, X("Type"), X(kCustomXmlType));
    // The target is relative to the folder of the main part: for word/document.xml the first one
    // is ../customXml/item1.xml.
    xmlSetProp(r, X("Target"), X((up + "customXml/item" + std::to_string(k) + ".xml").c_str()));
  }
  std::string text = Dump(doc);
  xmlFreeDoc(doc);
  return text;
}

constexpr const char kCustomPropsType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";
constexpr const char kCustomPropsNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";
constexpr const char kVariantTypesNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
constexpr const char kCustomPropsPart[] = "docProps/custom.xml";
constexpr const char kCustomPropsContentType[] = "application/vnd.openxmlformats-officedocument.custom-properties+xml";

// The properties of a custom.xml text; false when it is not well-formed.
bool ReadCustomProperties(const std::string& text, std::vector<WordDocumentState::Property>& out) {
  xmlDocPtr doc = Parse(text);
  xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr) {
    xmlFreeDoc(doc);
    return false;
  }
  for (xmlNodePtr n = root->children; n != nullptr; n = n->next) {
    if (!IsElement(n, kCustomPropsNs, "property")) continue;
    xmlChar* name = xmlGetProp(n, X("name"));
    // Only the first child element is read: its name is the kind and its text the value. A
    // property without a child element is left out.
    for (xmlNodePtr v = n->children; v != nullptr; v = v->next) {
      if (v->type != XML_ELEMENT_NODE) continue;
      xmlChar* content = xmlNodeGetContent(v);
      out.push_back({Utf16(C(name)), C(v->name), Utf16(C(content))});
      xmlFree(content);
      break;
    }
    xmlFree(name);
  }
  xmlFreeDoc(doc);
  return true;
}

// custom.xml of the properties, numbered from 2 in their order.
std::string WriteCustomProperties(const std::vector<WordDocumentState::Property>& properties) {
  xmlDocPtr doc = xmlNewDoc(X("1.0"));
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("Properties"), nullptr);
  xmlDocSetRootElement(doc, root);
  xmlSetNs(root, xmlNewNs(root, X(kCustomPropsNs), nullptr));
  xmlNsPtr vt = xmlNewNs(root, X(kVariantTypesNs), X("vt"));
  // The ids 0 and 1 are reserved in OLE property sets, so 2 is the first that a property can have.
  int pid = 2;
  for (const WordDocumentState::Property& p : properties) {
    xmlNodePtr node = xmlNewChild(root, root->ns, X("property"), nullptr);
    xmlSetProp(node, X("fmtid"), X("{D5CDD505-2E9C-101B-9397-08002B2CF9AE}"));
    xmlSetProp(node, X("pid"), X(std::to_string(pid++).c_str()));
    xmlSetProp(node, X("name"), X(Utf8(p.name).c_str()));
    // The kind is used as the element's name, so a property that was read as i4 and not changed is
    // written as i4 again.
    xmlNodePtr value = xmlNewChild(node, vt, X(p.kind.c_str()), nullptr);
    xmlNodeAddContent(value, X(Utf8(p.value).c_str()));
  }
  std::string text = Dump(doc);
  xmlFreeDoc(doc);
  return text;
}

// The content types with an override for custom.xml, when it has none.
std::string WithCustomPropsType(const std::string& types) {
  xmlDocPtr doc = Parse(types);
  xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr) {
    xmlFreeDoc(doc);
    return types;
  }
  // An override that is there already is enough, and the text then goes back unchanged; a second
  // one for the same part would make the content types invalid.
  for (xmlNodePtr n = root->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || strcmp(C(n->name), "Override") != 0) continue;
    xmlChar* name = xmlGetProp(n, X("PartName"));
    const bool found = name != nullptr && EqualNoCase(C(name), "/docProps/custom.xml");
    xmlFree(name);
    if (found) {
      xmlFreeDoc(doc);
      return types;
    }
  }
  xmlNodePtr o = xmlNewChild(root, root->ns, X("Override"), nullptr);
  xmlSetProp(o, X("PartName"), X("/docProps/custom.xml"));
  xmlSetProp(o, X("ContentType"), X(kCustomPropsContentType));
  std::string text = Dump(doc);
  xmlFreeDoc(doc);
  return text;
}

// The package relationships with one to custom.xml, when they have none.
std::string WithCustomPropsRelationship(const std::string* rels) {
  xmlDocPtr doc = rels != nullptr ? Parse(*rels) : nullptr;
  if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr) {
    xmlFreeDoc(doc);
    doc = xmlNewDoc(X("1.0"));
    xmlNodePtr root = xmlNewDocNode(doc, nullptr, X("Relationships"), nullptr);
    xmlDocSetRootElement(doc, root);
    xmlSetNs(root, xmlNewNs(root, X(kRelationshipsNs), nullptr));
  }
  xmlNodePtr root = xmlDocGetRootElement(doc);
  std::vector<std::string> ids;
  for (xmlNodePtr n = root->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    xmlChar* type = xmlGetProp(n, X("Type"));
    xmlChar* id = xmlGetProp(n, X("Id"));
    const bool found = type != nullptr && strcmp(C(type), kCustomPropsType) == 0;
    if (id != nullptr) ids.emplace_back(C(id));
    xmlFree(type);
    xmlFree(id);
    // The link exists, so nothing is added and the relationships are written out as they were
    // parsed.
    if (found) {
      std::string text = Dump(doc);
      xmlFreeDoc(doc);
      return text;
    }
  }
  std::string id = "rIdCustomProps";
  // The first choice has no number. When it is taken, rIdCustomProps1, rIdCustomProps2 and so on
  // are tried until one is free.
  for (unsigned serial = 1; std::find(ids.begin(), ids.end(), id) != ids.end(); ++serial)
    id = "rIdCustomProps" + std::to_string(serial);
  xmlNodePtr r = xmlNewChild(root, root->ns, X("Relationship"), nullptr);
  xmlSetProp(r, X("Id"), X(id.c_str()));
  xmlSetProp(r, X("Type"), X(kCustomPropsType));
  xmlSetProp(r, X("Target"), X(kCustomPropsPart));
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
  // SaveAs relies on this check: it takes the content types entry without testing for null.
  if (Find(state->entries, "[Content_Types].xml") == nullptr) {
    error = "no [Content_Types].xml in " + path;
    return nullptr;
  }
  // The items in the order of their numbers, each with the item id of its properties part.
  std::vector<std::pair<unsigned, const std::pair<std::string, std::string>*>> items;
  // items points into entries, so entries must not change until the loop over the items is done.
  for (const auto& entry : state->entries) {
    const unsigned n = ItemNumber(entry.first, "item");
    if (n != 0) items.emplace_back(n, &entry);
  }
  // Sorted as numbers, so item2 comes before item10 whatever the order in the package.
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [n, entry] : items) {
    auto part = std::make_unique<CustomPart>();
    part->doc = Parse(entry->second);
    // The part is not in the state yet, so the state's destructor would not reach its document,
    // and it has to be freed here.
    if (part->doc == nullptr || xmlDocGetRootElement(part->doc) == nullptr) {
      error = entry->first + " is not well-formed";
      xmlFreeDoc(part->doc);
      return nullptr;
    }
    // The properties part is found by the same number in its name, not through the item's
    // relationships. A part left without an id gets a new one, since data bindings refer to parts
    // by id.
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
  if (const std::string* custom = Find(state->entries, kCustomPropsPart); custom != nullptr) {
    if (!ReadCustomProperties(*custom, state->properties)) {
      error = std::string(kCustomPropsPart) + " is not well-formed";
      return nullptr;
    }
    state->hadProperties = true;
  }
  state->mainName = MainPart(state->entries);
  // A package without its main part can still be opened. main then stays null, the collection of
  // controls is empty, and adding a control fails.
  if (const std::string* main = Find(state->entries, state->mainName); main != nullptr) {
    state->main = Parse(*main);
    if (state->main == nullptr || xmlDocGetRootElement(state->main) == nullptr) {
      error = state->mainName + " is not well-formed";
      return nullptr;
    }
  }
  return std::unique_ptr<WordDocumentStandIn>(new WordDocumentStandIn(std::move(state)));
}

// No package is read here, so entries, parts and main stay empty. The methods below test for the
// text model and hand their work to it when there is one.
std::unique_ptr<WordDocumentStandIn> WordDocumentStandIn::FromText(const std::string& picture, std::string& error) {
  auto state = std::make_shared<WordDocumentState>();
  state->text = NewTextDocument(picture, error);
  if (state->text == nullptr) return nullptr;
  return std::unique_ptr<WordDocumentStandIn>(new WordDocumentStandIn(std::move(state)));
}

bool ReadPackageParagraphs(const std::string& path, std::vector<std::u16string>& paragraphs, std::string& error) {
  std::vector<std::pair<std::string, std::string>> entries;
  if (!ReadPackage(path, entries, error)) return false;
  const std::string name = MainPart(entries);
  const std::string* main = Find(entries, name);
  xmlDocPtr doc = main != nullptr ? Parse(*main) : nullptr;
  if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr) {
    xmlFreeDoc(doc);
    error = name + " is missing or not well-formed";
    return false;
  }
  // Paragraphs in document order, each the text of its runs; a tab and a break are characters.
  std::vector<xmlNodePtr> found;
  // Matching by local name needs no registered prefix, so it works whatever prefix the part uses
  // for its elements.
  Select(xmlDocGetRootElement(doc), "//*[local-name()='p']", found);
  for (xmlNodePtr p : found) {
    std::vector<xmlNodePtr> pieces;
    Select(p, ".//*[local-name()='t' or local-name()='tab' or local-name()='br']", pieces);
    std::string text;
    for (xmlNodePtr piece : pieces) {
      if (strcmp(C(piece->name), "t") == 0) {
        xmlChar* content = xmlNodeGetContent(piece);
        text += C(content);
        xmlFree(content);
      } else {
        // A break becomes a vertical tab, the character that Word's own text has for a manual line
        // break.
        text += strcmp(C(piece->name), "tab") == 0 ? '\t' : '\v';
      }
    }
    paragraphs.push_back(Utf16(text));
  }
  xmlFreeDoc(doc);
  return true;
}

// For a package document, each call makes a new object whose one reference belongs to the caller.
IDispatch* WordDocumentStandIn::Document() {
  return state_->text != nullptr ? TextDocumentObject(state_->text) : new DocumentObject(state_);
}
IDispatch* WordDocumentStandIn::Application() {
  return state_->text != nullptr ? TextApplicationObject(state_->text) : new ApplicationObject(state_);
}

// Null for a document read from a package, which has no text model to take positions from.
IDispatch* WordDocumentStandIn::Range(unsigned story, long start, long end) {
  return state_->text != nullptr ? TextRangeObject(state_->text, story, start, end) : nullptr;
}
bool WordDocumentStandIn::Select(unsigned story, long start, long end) {
  return state_->text != nullptr && TextSelect(*state_->text, story, start, end);
}
std::string WordDocumentStandIn::Picture() const { return state_->text != nullptr ? TextPicture(*state_->text) : ""; }
long WordDocumentStandIn::AddShape(unsigned story, long anchor, long type, long group, const std::string& frame,
                                   std::string& error) {
  if (state_->text == nullptr) {
    error = "the document has no text model";
    return 0;
  }
  // The group is passed on less one, so 1 becomes 0 and 0 becomes -1. A negative id from the text
  // model is returned as 0, the same answer as for a document without one.
  const long id = TextAddShape(*state_->text, story, anchor, type, group - 1, frame, error);
  return id < 0 ? 0 : id;
}
std::vector<std::string> WordDocumentStandIn::Shapes() const {
  return state_->text != nullptr ? TextShapes(*state_->text) : std::vector<std::string>();
}
std::vector<std::string> WordDocumentStandIn::Hyperlinks() const {
  return state_->text != nullptr ? TextHyperlinks(*state_->text) : std::vector<std::string>();
}
std::vector<std::string> WordDocumentStandIn::Fields() const {
  return state_->text != nullptr ? TextFields(*state_->text) : std::vector<std::string>();
}

std::vector<std::string> WordDocumentStandIn::UndoEntries() const {
  return state_->text != nullptr ? TextUndoEntries(*state_->text) : std::vector<std::string>();
}

std::vector<std::string> WordDocumentStandIn::Properties() const {
  if (state_->text != nullptr) return TextProperties(*state_->text);
  std::vector<std::string> out;
  // These are the type numbers that the collection's Add takes. Everything but bool is listed as
  // 4, so an i4 property is too.
  for (const WordDocumentState::Property& p : state_->properties)
    out.push_back(Utf8(p.name) + (p.kind == "bool" ? " type 2 " : " type 4 ") + Utf8(p.value));
  return out;
}

void WordDocumentStandIn::AddProperty(const std::u16string& name, long type, bool flag, const std::u16string& text) {
  if (state_->text != nullptr) TextAddProperty(*state_->text, name, type, flag, text);
}
// A document read from a package keeps no such flag: it always answers true, and SetSaved has no
// effect on it.
bool WordDocumentStandIn::Saved() const { return state_->text == nullptr || TextSaved(*state_->text); }
void WordDocumentStandIn::SetSaved(bool saved) {
  if (state_->text != nullptr) TextSetSaved(*state_->text, saved);
}

void WordDocumentStandIn::SelectEnd() { state_->selection = nullptr; }

bool WordDocumentStandIn::SelectInControl(unsigned n) {
  std::vector<xmlNodePtr> all;
  if (state_->main != nullptr) Controls(xmlDocGetRootElement(state_->main), all);
  // n counts from 1 in document order, with nested controls after their parent. An n out of range
  // leaves the selection as it was.
  if (n == 0 || n > all.size()) return false;
  state_->selection = all[n - 1];
  return true;
}

// The XML as it stands now, with the changes made so far; empty for a document without a main
// part.
std::string WordDocumentStandIn::MainDocumentText() const {
  return state_->main != nullptr ? Dump(state_->main) : std::string();
}

const std::vector<AutomationCall>& WordDocumentStandIn::Calls() const {
  // The text model keeps a record of its own, which is copied over on each request. The reference
  // returned is to the state's list, so its contents change as more calls are recorded or the
  // record is cleared.
  if (state_->text != nullptr) state_->calls = TextCalls(*state_->text);
  return state_->calls;
}
void WordDocumentStandIn::ClearCalls() {
  state_->calls.clear();
  if (state_->text != nullptr) TextClearCalls(*state_->text);
}

void WordDocumentStandIn::Fail(const std::string& object, DISPID dispid, HRESULT hr, const char16_t* description) {
  // The text model matches failures by itself, so it is told as well; the state's own list is the
  // one that Object looks through.
  if (state_->text != nullptr) TextFail(*state_->text, object, dispid, hr, description);
  state_->failures.push_back(
      Failure{object, dispid, hr, description != nullptr ? description : u"", description != nullptr});
}
void WordDocumentStandIn::FailPuts(const std::string& object, DISPID dispid, HRESULT hr, const char16_t* description) {
  // This reaches the text model only. Failures of a package document match by object and member,
  // without regard to the kind of call.
  if (state_->text != nullptr) TextFail(*state_->text, object, dispid, hr, description, DISPATCH_PROPERTYPUT);
}
void WordDocumentStandIn::ClearFailures() {
  state_->failures.clear();
  if (state_->text != nullptr) TextClearFailures(*state_->text);
}

std::vector<std::string> WordDocumentStandIn::PartTexts() const {
  std::vector<std::string> out;
  for (CustomPart* part : state_->LiveParts()) out.push_back(Dump(part->doc));
  return out;
}

bool WordDocumentStandIn::Save(std::string& error) { return SaveAs(state_->path, error); }

bool WordDocumentStandIn::SaveAs(const std::string& path, std::string& error) {
  if (state_->text != nullptr) {
    error = "a document built from a picture has no package";
    return false;
  }
  // The texts that can fail to build are made before the output file is opened, so an error in
  // them leaves nothing on disk.
  const std::vector<CustomPart*> parts = state_->LiveParts();
  const std::string main = MainPart(state_->entries);
  const std::string mainRels = RelsOf(main);
  std::string types = ContentTypes(*Find(state_->entries, "[Content_Types].xml"), parts.size(), error);
  if (types.empty()) return false;
  // The custom document properties go into custom.xml, made (with its type and relationship) when
  // the package had none.
  const bool properties = state_->hadProperties || !state_->properties.empty();
  if (properties) types = WithCustomPropsType(types);
  const std::string packageRels =
      properties ? WithCustomPropsRelationship(Find(state_->entries, "_rels/.rels")) : std::string();
  const std::string rels = DocumentRels(Find(state_->entries, mainRels), UpToRoot(main), parts.size(), error);
  if (rels.empty()) return false;

  // Written under another name in the same folder and renamed at the end, so the target keeps its
  // old content until the new package is complete, and the rename stays within one file system.
  const std::string temp = path + ".saving";
  zipFile zip = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    error = "cannot create " + temp;
    return false;
  }
  bool ok = true;
  bool relsWritten = false;
  bool propertiesWritten = false;
  bool packageRelsWritten = false;
  // Entries keep their order. Those that depend on the changes get new text in place and the rest
  // are written with the bytes that were read. The flags note which of the special parts were met,
  // so that the missing ones can be added after the loop.
  for (const auto& [name, data] : state_->entries) {
    if (!ok) break;
    // The custom XML parts are written below, numbered from 1 without gaps: when item1 has been
    // deleted, the part that was item2 becomes item1. Data bindings still find their parts, since
    // they use the item id and not the number.
    if (StartsNoCase(name, "customXml/")) continue;
    if (properties && EqualNoCase(name, kCustomPropsPart)) {
      ok = WriteEntry(zip, name, WriteCustomProperties(state_->properties));
      propertiesWritten = true;
    } else if (properties && EqualNoCase(name, "_rels/.rels")) {
      ok = WriteEntry(zip, name, packageRels);
      packageRelsWritten = true;
    } else if (EqualNoCase(name, "[Content_Types].xml")) {
      ok = WriteEntry(zip, name, types);
    } else if (EqualNoCase(name, mainRels.c_str())) {
      ok = WriteEntry(zip, name, rels);
      relsWritten = true;
    } else if (state_->main != nullptr && EqualNoCase(name, main.c_str())) {
      // The main part is written from its tree, so it is serialised anew even when nothing in it
      // has changed.
      ok = WriteEntry(zip, name, Dump(state_->main));
    } else {
      ok = WriteEntry(zip, name, data);
    }
  }
  if (ok && !relsWritten) ok = WriteEntry(zip, mainRels, rels);
  if (ok && properties && !propertiesWritten) ok = WriteEntry(zip, kCustomPropsPart, WriteCustomProperties(state_->properties));
  if (ok && properties && !packageRelsWritten) ok = WriteEntry(zip, "_rels/.rels", packageRels);
  for (size_t k = 1; ok && k <= parts.size(); ++k) {
    const std::string n = std::to_string(k);
    // Each part takes three entries: its data, the properties that hold its item id, and the
    // relationship that joins the two. The relationship's target is relative to the customXml
    // folder.
    ok = WriteEntry(zip, "customXml/item" + n + ".xml", Dump(parts[k - 1]->doc)) &&
         WriteEntry(zip, "customXml/itemProps" + n + ".xml", ItemProps(*parts[k - 1])) &&
         WriteEntry(zip, "customXml/_rels/item" + n + ".xml.rels",
                    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"") +
                        kRelationshipsNs + "\"><Relationship Id=\"rId1\" Type=\"" + kCustomXmlPropsType +
                        "\" Target=\"itemProps" + n + ".xml\"/></Relationships>");
  }
  // Closed after an error as well, because this also frees the handle. The package's directory is
  // written here, so a failure now spoils the whole file.
  if (zipClose(zip, nullptr) != ZIP_OK) ok = false;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path;
    unlink(temp.c_str());
    return false;
  }
  // Removes the unfinished file; whatever was at the target path before has not been touched.
  if (!ok) {
    error = "cannot write " + temp;
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace QivPlat::Office
