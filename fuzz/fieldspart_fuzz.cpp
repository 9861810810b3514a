// The metadata tree over any sequence of reader steps (elements and attributes of a stored fields
// part) and field values: the JSON form always reads back with as many records and displays as the
// tree holds, the XML form is well-formed whenever the texts given were, and sorting, transports and
// both forms never fault.
#include <libxml/parser.h>

#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/QivTP.h"

using namespace QivGuiBase;
using QivTP::DocumentNode;
using QivTP::MetadataNode;

namespace {

const char* const kElements[] = {"fields", "record", "display", "field", "item"};
const char* const kAttributes[] = {"ref",   "val",      "text",  "date", "item",  "bool",   "multiline", "package",
                                   "edit",  "dateonly", "dirty", "regexp", "inx", "autoupdate"};

// Texts an XML parser could have handed over: well-formed UTF-8 of characters XML allows.
bool XmlText(const std::string& s) {
  if (!IsValidUTF8(s.c_str(), s.size())) return false;
  // These two byte sequences encode U+FFFE and U+FFFF, which pass as UTF-8 but which XML excludes.
  return s.find("\xEF\xBF\xBE") == std::string::npos && s.find("\xEF\xBF\xBF") == std::string::npos;
}

void Silence(void*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initialiser runs on the first call only, so the handler is installed once per
  // process however many inputs follow.
  static const bool once = [] {
    xmlSetGenericErrorFunc(nullptr, &Silence);
    return true;
  }();
  (void)once;
  fuzz::Bytes in(data, size);
  DocumentNode doc(AnsiStr(in.Text().c_str()));
  // Attribute steps act on this node: the document itself until an element step replaces it.
  MetadataNode* node = &doc;
  // Once false, this stays false; it decides only whether the XML form must parse, and the JSON
  // checks run regardless.
  bool clean = true;
  // Values and field texts are drawn through here so that one bad text clears the flag. Element
  // and attribute names are read directly and leave it alone.
  auto text = [&]() {
    std::string t = in.Text();
    if (!XmlText(t)) clean = false;
    return t;
  };
  for (unsigned step = 0; step < 400 && in.Left() > 0; ++step) {
    const uint8_t op = in.Byte();
    switch (op % 4) {
      case 0: {
        const uint8_t which = in.Byte();
        // Byte values below 200 pick a known name, so 7 gives "display" (7 % 5 = 2); the other 56
        // take a name from the input.
        const std::string name = which < 5 * 40 ? kElements[which % 5] : in.Text();
        node = MetadataNode::AppendElement(nullptr, AnsiStr(name.c_str()), &doc);
        break;
      }
      case 1:
      case 2: {
        const uint8_t which = in.Byte();
        const std::string name = which < 14 * 16 ? kAttributes[which % 14] : in.Text();
        const std::string value = text();
        // The last element step may have returned null. The name and value are consumed even so,
        // and only the call is skipped.
        if (node != nullptr) node->Init(AnsiStr(name.c_str()), AnsiStr(value.c_str()));
        break;
      }
      default: {
        const std::string ref = text(), value = text(), disp = text(), name = text(), context = text();
        Array<AnsiStr> itemTexts;
        Array<int64_t> itemVals;
        for (unsigned n = in.Byte() % 4; n > 0; --n) {
          itemTexts.Append(AnsiStr(text().c_str()));
          itemVals.Append(static_cast<int64_t>(in.U64()));
        }
        const uint8_t flags = in.Byte();
        // One byte supplies both the kind and the four booleans, so they are not independent: 13
        // gives kind 3 with only the first boolean set.
        doc.AppendField(AnsiStr(ref.c_str()), static_cast<int64_t>(in.Byte() % 4), static_cast<MetadataNode::Kind>(flags % 5),
                        AnsiStr(value.c_str()), AnsiStr(disp.c_str()), AnsiStr(name.c_str()), AnsiStr(context.c_str()),
                        itemTexts, itemVals, (flags & 8) != 0, (flags & 16) != 0, (flags & 32) != 0, AnsiStr(text().c_str()),
                        (flags & 64) != 0);
        break;
      }
    }
  }
  if (!XmlText(doc.GetCatSources().GetStr())) clean = false;
  const uint8_t flags = in.Byte();
  // Sorting comes before the transports and both forms, so all of them run on the sorted tree.
  if (flags & 1) doc.SortChildren();
  Array<Val> transport;
  doc.CreateTransport(transport);
  doc.CreateObjectUpdateTransport(transport, (flags & 2) != 0);

  unsigned records = 0, displays = 0;
  // Children are numbered from 1, and whatever is not a record counts as a display.
  for (unsigned i = 1; i <= doc.GetChildCount(); ++i)
    (doc.GetChild(i)->GetType() == MetadataNode::TypeRecord ? records : displays)++;
  const bool displaysOnly = (flags & 4) != 0;
  Val value;
  AnsiStr error;
  const AnsiStr json = doc.GetJSON(displaysOnly);
  FUZZ_CHECK(JSON2Val(json, value, error));
  KVMap root = value.GetDic();
  FUZZ_CHECK(root.Has("xmlns") && root.Has("catsources"));
  // The array counts are compared only for a full document; the two keys above are required in
  // either case.
  if (doc.IsFull()) {
    FUZZ_CHECK(root.Get("menu").GetVec().GetCount() == displays);
    FUZZ_CHECK(displaysOnly ? !root.Has("fields") : root.Get("fields").GetVec().GetCount() == records);
  }

  const AnsiStr xml = doc.GetXML((flags & 8) != 0, displaysOnly);
  // Malformed input text may yield XML that does not parse, so GetXML still runs on it but its
  // result goes unchecked.
  if (clean) {
    xmlDocPtr parsed = xmlReadMemory(xml.GetStr(), static_cast<int>(xml.GetLen()), "fields.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    FUZZ_CHECK(parsed != nullptr);
    xmlFreeDoc(parsed);
  }
  return 0;
}
