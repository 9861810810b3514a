/*
 * Turns the value bound to a content control into the text to show, and writes that text into the
 * control's content. FormatBoundValue picks a formatter by the kind element (date, drop-down list
 * or check box) and also records the raw value in that element's attributes. WriteBoundContent
 * then either replaces the text of a single existing text element or finds a paragraph or other
 * target, removes its runs and appends new ones. Both walk the XML through Held references, with
 * FirstChildElement and NextElement skipping nodes that aren't elements.
 */
#include "qiv/oss/zip/doccontent/binding.h"

#include <cstring>

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/zip/doccontent/xmlnode_internal.h"

namespace QivOssZip {

using QivOssXml::CXmlAttribute;
using QivOssXml::CXmlAttributeList;
using QivOssXml::CXmlNode;
using QivOssXml::CXmlNodeList;

namespace {

constexpr char kMainNs[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr char kW14Ns[] = "http://schemas.microsoft.com/office/word/2010/wordml";
// The namespace that the XML standard fixes for the xml prefix; KeepBlanks needs it for xml:space.
constexpr char kXmlNs[] = "http://www.w3.org/XML/1998/namespace";

// An exact comparison in which case counts: "True" is not "true".
bool Is(const AnsiStr& text, const char* expected) { return std::strcmp(text.GetStr(), expected) == 0; }

bool IsElement(CXmlNode* node, const char* localName, const char* uri) {
  return IsElementNamed(node, localName, uri);
}

// Moves node on to its next sibling that is an element; false (and node empty) at the end.
bool NextElement(Held<CXmlNode>& node) {
  if (!node) return false;
  Held<CXmlNode> current;
  // The reference moves out of node at once, so node stays empty unless an element is found
  // further on.
  current.Take(node);
  Held<CXmlNode> next;
  while (current->GetNextSibling(next.Out()) == S_OK && next) {
    if (next->GetKind() == QivOssXml::XmlNodeElement) {
      node.Take(next);
      return true;
    }
    current.Take(next);
  }
  return false;
}

Held<CXmlNode>& Hold(Held<CXmlNode>& holder, CXmlNode* node) {
  // The reference is added before the holder is touched, so the node stays alive even if the
  // holder's old reference was to the same node.
  if (node != nullptr) node->AddRef();
  *holder.Out() = node;
  return holder;
}

// Together with NextElement this gives the loop used throughout: start at the first child element,
// go on while the result is true. On false, child holds nothing.
bool FirstChildElement(CXmlNode* parent, Held<CXmlNode>& child) {
  child.Reset();
  if (parent == nullptr || parent->GetFirstChild(child.Out()) != S_OK || !child) return false;
  if (child->GetKind() == QivOssXml::XmlNodeElement) return true;
  return NextElement(child);
}

bool HasNextElement(CXmlNode* node) {
  // Walks on a reference of its own, so the caller's node stays where it is.
  Held<CXmlNode> walk;
  return NextElement(Hold(walk, node));
}

// Sets the first attribute of the local name in the namespace; nothing when it is missing.
void SetFirstAttribute(CXmlNode* element, const char* localName, const char* uri, const char* value) {
  Held<CXmlAttributeList> list;
  int count = 0;
  if (FAILED(element->GetAttributes(list.Out())) || !list || FAILED(list->GetCount(count))) return;
  for (int i = 0; i < count; ++i) {
    Held<CXmlAttribute> attribute;
    AnsiStr local, ns;
    if (FAILED(list->GetItem(i, attribute.Out())) || !attribute) continue;
    // The match goes by local name and namespace, so the prefix that the document happens to use
    // doesn't matter.
    if (SUCCEEDED(attribute->GetLocalName(local)) && Is(local, localName) &&
        SUCCEEDED(attribute->GetNamespaceUri(ns)) && Is(ns, uri)) {
      attribute->SetValue(value);
      return;
    }
  }
}

AnsiStr AttributeOf(CXmlNode* element, const char* localName, const char* uri) {
  AnsiStr value;
  // The call's result isn't looked at; callers judge the text instead, FormatDate by IsInvalid and
  // FormatCheckBox by its four hex digits.
  element->GetAttribute(localName, nullptr, uri, value);
  return value;
}

AnsiStr FormatDate(CXmlNode* kind, const AnsiStr& value) {
  // The raw value is recorded before anything can return, so the attribute follows the data even
  // when the value can't be formatted.
  SetFirstAttribute(kind, "fullDate", kMainNs, value.GetStr());
  if (value.IsInvalid()) return AnsiStr();
  Held<CXmlNode> format;
  AnsiStr pattern;
  if (kind->GetChildElement("dateFormat", kMainNs, format.Out()) == S_OK && format)
    pattern = AttributeOf(format.Get(), "val", kMainNs);
  // Without a usable pattern, or when the value doesn't parse as an ISO date, the raw value is
  // shown unchanged.
  datetime parsed{};
  if (pattern.IsInvalid() || QivGuiBase::ISOStr2DateTime(value.GetStr(), parsed, nullptr, nullptr, nullptr) != 0)
    return value;
  QivGuiBase::FormattingPattern picture(pattern.GetStr(), true, nullptr);
  QivGuiBase::DateTimeFormattingData data;
  data.Init(parsed);
  return QivGuiBase::ValueFormatter::Format(picture, data, false);
}

// Shows the displayText of the first listItem whose value is equal. With items 1 = Red and 2 =
// Blue, the value "2" gives "Blue" and "3" gives an empty text, though lastValue is set to "3" all
// the same.
AnsiStr FormatDropDown(CXmlNode* kind, const AnsiStr& value) {
  SetFirstAttribute(kind, "lastValue", kMainNs, value.GetStr());
  if (value.IsInvalid()) return AnsiStr();
  Held<CXmlNode> item;
  for (bool more = FirstChildElement(kind, item); more; more = NextElement(item)) {
    if (!IsElement(item.Get(), "listItem", kMainNs)) continue;
    if (Is(AttributeOf(item.Get(), "value", kMainNs), value.GetStr()))
      return AttributeOf(item.Get(), "displayText", kMainNs);
  }
  return AnsiStr();
}

bool IsHexCode(const AnsiStr& code) {
  if (code.GetLen() != 4) return false;
  for (unsigned i = 0; i < 4; ++i) {
    const char c = code[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

AnsiStr FormatCheckBox(CXmlNode* kind, const AnsiStr& value) {
  const bool checked = Is(value, "true");
  // An invalid value writes an empty state, "true" writes 1 and other values write 0.
  const char* state = value.IsInvalid() ? "" : (checked ? "1" : "0");
  Held<CXmlNode> child;
  Held<CXmlNode> stateElement;
  const char* wanted = checked ? "checkedState" : "uncheckedState";
  for (bool more = FirstChildElement(kind, child); more; more = NextElement(child)) {
    if (IsElement(child.Get(), "checked", kW14Ns)) SetFirstAttribute(child.Get(), "val", kW14Ns, state);
    // The child holder moves on with the loop, so the state element needs a reference of its own.
    // If several match, the last one is used.
    if (IsElement(child.Get(), wanted, kW14Ns)) Hold(stateElement, child.Get());
  }
  if (value.IsInvalid() || !stateElement) return AnsiStr();
  const AnsiStr code = AttributeOf(stateElement.Get(), "val", kW14Ns);
  if (!IsHexCode(code)) return AnsiStr();
  const AnsiStr literal = AnsiStr("\"\\u").Append(code).Append('"');
  AnsiStr out;
  QivGuiBase::AnsiStrBuilder builder(out);
  const char* end = nullptr;
  if (!QivGuiBase::UnQuoteEscapeJSON(literal.GetStr(), builder, nullptr, &end, true)) return AnsiStr();
  return builder.GetStr();
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Word drops leading and trailing blanks of a w:t unless it says to keep them.
HRESULT KeepBlanks(CXmlNode* t, const AnsiStr& text, bool always) {
  const unsigned length = text.GetLen();
  // The length test comes first, because length - 1 would wrap around for an empty text. Unless
  // always is set, " a" gets the attribute and "a b" doesn't.
  if (!always && (length == 0 || (!IsBlank(text[0u]) && !IsBlank(text[length - 1])))) return S_OK;
  return t->SetAttribute("xml:space", kXmlNs, "preserve");
}

// Appends to target one run per piece of the text's lines, as the writer describes.
HRESULT AppendRuns(CXmlNode* target, const AnsiStr& text, const AnsiStr& prefix, const char* uri) {
  // With the prefix w, the text "a", TAB, "b", LF, "c" gives three runs: w:t "a"; w:tab and w:t
  // "b"; w:br and w:t "c". An empty text gives no run and S_OK.
  const AnsiStr r = AnsiStr(prefix).Append(":r");
  const AnsiStr br = AnsiStr(prefix).Append(":br");
  const AnsiStr tab = AnsiStr(prefix).Append(":tab");
  const AnsiStr t = AnsiStr(prefix).Append(":t");
  HRESULT hr = S_OK;
  const char* at = text.GetStr();
  const char* const end = at + text.GetLen();
  bool firstLine = true;
  // A line end at the very end of the text adds no break, as the loop stops once nothing follows
  // it.
  while (at < end) {
    const char* lineEnd = at;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
    const char* piece = at;
    bool firstPiece = true;
    // Runs at least once per line, so an empty line between two others still gets its run with a
    // break.
    for (;;) {
      const char* pieceEnd = piece;
      while (pieceEnd < lineEnd && *pieceEnd != '\t') ++pieceEnd;
      Held<CXmlNode> run;
      hr = target->AppendChildElement(r.GetStr(), uri, run.Out());
      if (FAILED(hr)) return hr;
      Held<CXmlNode> child;
      // The break belongs to the first piece of each line but the first; later pieces of a line
      // start with a tab instead.
      if (firstPiece && !firstLine) {
        hr = run->AppendChildElement(br.GetStr(), uri, child.Out());
        if (FAILED(hr)) return hr;
      }
      if (!firstPiece) {
        hr = run->AppendChildElement(tab.GetStr(), uri, child.Out());
        if (FAILED(hr)) return hr;
      }
      if (pieceEnd > piece) {
        const AnsiStr content(piece, static_cast<unsigned>(pieceEnd - piece));
        hr = run->AppendChildElement(t.GetStr(), uri, child.Out());
        // Asks for the attribute on each piece, whether or not blanks stand at its ends.
        if (SUCCEEDED(hr)) hr = KeepBlanks(child.Get(), content, true);
        if (SUCCEEDED(hr)) hr = child->SetText(content.GetStr());
        if (FAILED(hr)) return hr;
      }
      firstPiece = false;
      if (pieceEnd >= lineEnd) break;
      piece = pieceEnd + 1;
    }
    firstLine = false;
    at = lineEnd;
    // CR LF counts as one line end; a lone CR or a lone LF counts as one too.
    if (at < end && *at == '\r') {
      ++at;
      if (at < end && *at == '\n') ++at;
    } else if (at < end) {
      ++at;
    }
  }
  return hr;
}

// The text without the characters that XML cannot hold (C0 controls other than TAB, LF and CR,
// U+FFFE and U+FFFF): a check box whose state code names one would otherwise make the part
// unreadable.
AnsiStr XmlCharacters(const AnsiStr& text) {
  const unsigned length = text.GetLen();
  // Unsigned bytes matter here: as negative chars, the bytes of multi-byte UTF-8 characters would
  // fall below 0x20 and be dropped.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.GetStr());
  // Gives the number of bytes to skip at i: 1 for a control character, 3 for U+FFFE or U+FFFF (EF
  // BF BE or EF BF BF in UTF-8), 0 for a byte to keep.
  auto excluded = [&](unsigned i) {
    if (bytes[i] < 0x20) return (bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\r') ? 1u : 0u;
    if (bytes[i] == 0xEF && i + 2 < length && bytes[i + 1] == 0xBF && (bytes[i + 2] == 0xBE || bytes[i + 2] == 0xBF))
      return 3u;
    return 0u;
  };
  unsigned i = 0;
  while (i < length && excluded(i) == 0) ++i;
  // Nothing to drop, so the text goes back without being rebuilt.
  if (i == length) return text;
  AnsiStr out;
  QivGuiBase::AnsiStrBuilder builder(out);
  for (i = 0; i < length;) {
    const unsigned skip = excluded(i);
    if (skip > 0) {
      i += skip;
      continue;
    }
    builder.Append(static_cast<char>(bytes[i]));
    ++i;
  }
  return builder.GetStr();
}

}  // namespace

// A missing node or a failed read counts as an empty value. A null kind, or one that is none of
// the three below, gives the text as it was read.
AnsiStr FormatBoundValue(CXmlNode* kind, CXmlNode* valueNode) {
  AnsiStr value;
  if (valueNode != nullptr && FAILED(valueNode->GetText(value))) value.Clear();
  if (kind == nullptr) return value;
  if (IsElement(kind, "date", kMainNs)) return FormatDate(kind, value);
  if (IsElement(kind, "dropDownList", kMainNs)) return FormatDropDown(kind, value);
  if (IsElement(kind, "checkbox", kW14Ns)) return FormatCheckBox(kind, value);
  return value;
}

// Puts displayText into content, under the prefix and namespace that the caller names. S_FALSE
// means that no paragraph was found to hold the text and no run was changed.
HRESULT WriteBoundContent(CXmlNode* content, const AnsiStr& displayText, bool multiLine, const char* prefix,
                          const char* uri) {
  if (content == nullptr || prefix == nullptr || uri == nullptr) return E_INVALIDARG;
  const AnsiStr w(prefix);
  const AnsiStr text = XmlCharacters(displayText);
  // The light way: with exactly one text element in the content, just its text changes and the run
  // around it keeps its formatting. None or several, or a query that fails, lead on to rebuilding
  // the runs.
  if (!multiLine && !text.Contains('\t') && text.Find("\r\n") == text.GetLen()) {
    Held<CXmlNodeList> list;
    int count = 0;
    const AnsiStr query = AnsiStr(".//").Append(w).Append(":t");
    // The query uses the prefix, so the prefix has to be bound to the namespace before
    // SelectNodes.
    if (SUCCEEDED(content->AddNamespace(prefix, uri)) && SUCCEEDED(content->SelectNodes(query.GetStr(), list.Out())) &&
        list && SUCCEEDED(list->GetCount(count)) && count == 1) {
      Held<CXmlNode> t;
      HRESULT hr = list->GetItem(0, t.Out());
      if (SUCCEEDED(hr) && t) hr = KeepBlanks(t.Get(), text, false);
      if (SUCCEEDED(hr) && t) hr = t->SetText(text.GetStr());
      return hr;
    }
  }

  // Where the runs go: the single cell's or the content's single paragraph, or the content itself
  // when it holds runs.
  Held<CXmlNode> container;
  Held<CXmlNode> child;
  for (bool more = FirstChildElement(content, child); more; more = NextElement(child)) {
    if (IsElement(child.Get(), "tc", uri)) {
      // A cell is entered only when no element follows it. With two cells container stays empty,
      // the search below sees a cell without a direct paragraph, and blocks is set.
      if (!HasNextElement(child.Get())) container.Take(child);
      break;
    }
  }
  CXmlNode* inside = container ? container.Get() : content;
  Held<CXmlNode> target;
  bool blocks = false;
  for (bool more = FirstChildElement(inside, child); more; more = NextElement(child)) {
    if (IsElement(child.Get(), "p", uri)) {
      target.Take(child);
      break;
    }
    if (IsElement(child.Get(), "tbl", uri) || IsElement(child.Get(), "tr", uri) || IsElement(child.Get(), "tc", uri))
      blocks = true;
  }
  if (!target) {
    // No paragraph and no table parts means that the content holds runs directly, so it is the
    // target itself.
    if (!blocks) {
      Hold(target, inside);
    } else {
      // Rows or tables without a paragraph of their own: the first paragraph inside them.
      Held<CXmlNodeList> list;
      int count = 0;
      const AnsiStr query = AnsiStr(".//").Append(w).Append(":p");
      if (FAILED(content->AddNamespace(prefix, uri)) || FAILED(inside->SelectNodes(query.GetStr(), list.Out())) ||
          !list || FAILED(list->GetCount(count)) || count == 0 || FAILED(list->GetItem(0, target.Out())) || !target)
        return S_FALSE;
    }
  }

  // The runs go; properties, bookmarks and proofing marks stay.
  Held<CXmlNode> run;
  for (bool more = FirstChildElement(target.Get(), child); more;) {
    AnsiStr local;
    const bool isRun = SUCCEEDED(child->GetLocalName(local)) && Is(local, "r");
    // Keeps the current node in run and moves child on before the removal, since a node taken out
    // of the tree no longer leads to its old sibling.
    Hold(run, child.Get());
    more = NextElement(child);
    if (isRun) {
      const HRESULT hr = target->RemoveChild(run.Get());
      if (FAILED(hr)) return hr;
    }
  }
  // The new runs go behind the children that stayed, so paragraph properties keep their place at
  // the front.
  return AppendRuns(target.Get(), text, w, uri);
}

}  // namespace QivOssZip
