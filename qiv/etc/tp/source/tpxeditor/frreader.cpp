// The text-variable reader and the quick count of variables.
#include "qiv/etc/tp/source/tpxeditor/frreader.h"

#include <cstring>

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiSubStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivOssXml::IQIVSaxAttributes;

namespace {

// The file and line passed are those of this helper, so the text has to tell where it comes from.
void Trace(const AnsiStr& text) { QivGuiTrace::TraceStr(0x1000, 2, "QIVTP", __FILE__, __LINE__, text.GetStr()); }
// Messages are for the developer's eyes: they may also show in a box while trace messages are on.
void TraceMessage(const AnsiStr& text) {
  QivGuiTrace::TraceMsg(0x1000, 32, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

// Compares up to the terminating zero and with case, so "Text-Variable" is not "text-variable".
bool Is(const AnsiSubStr& name, const char* wanted) { return strcmp(name, wanted) == 0; }

// A signed decimal number that is not 0; -1 (absent) with a trace message otherwise.
int64_t ColumnNumber(const AnsiStr& name, const AnsiStr& value) {
  // Negative numbers pass: "-5" comes back as -5, and the caller drops it with its tests for at
  // least 1.
  int64_t number = 0;
  if (QivGuiBase::Str2Hyper(value.GetStr(), nullptr, &number, true, 20) != 0 || number == 0) {
    TraceMessage(QivGuiBase::FmtArgs("FrReader::TakeColspec: invalid |%s| value |%s|", name.GetStr(), value.GetStr()));
    return -1;
  }
  return number;
}

}  // namespace

// ---- Lifetime ------------------------------------------------------------------------------

HRESULT FrReader::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == QivOssXml::IID_IQIVSaxContentHandler) {
    *object = static_cast<QivOssXml::IQIVSaxContentHandler*>(this);
    // The caller gets a reference of its own and has to release it.
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The count starts at 1, so whoever creates the reader already holds a reference and needs no
// AddRef.
ULONG FrReader::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG FrReader::Release() {
  // The new count is kept in a local because refs_ is gone once the object is deleted.
  const LONG count = --refs_;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

// ---- Events --------------------------------------------------------------------------------

HRESULT FrReader::CheckParser(QivOssXml::_XmlLibParser) { return S_OK; }

HRESULT FrReader::SetValueEncoding(QivOssXml::_XmlLibEncoding encoding) {
  encoding_ = encoding;
  return S_OK;
}

HRESULT FrReader::GetValueEncoding(QivOssXml::_XmlLibEncoding& encoding) {
  encoding = encoding_;
  return S_OK;
}

// Handing hr back unchanged leaves the outcome of the parse to the code that the caller passed in.
HRESULT FrReader::Error(int line, int column, const AnsiStr& message, LONG hr) {
  TraceMessage(QivGuiBase::FmtArgs("FrReader, pos %i/%i: %s", line, column, message.GetStr()));
  // Later errors are traced but do not replace the first. If there is neither a message nor a
  // failure code, only the position is stored, and the next error may still overwrite it.
  if (errorMessage.IsValid()) return hr;
  if (message.IsValid())
    errorMessage = QivGuiBase::CleanStrPunct(message);
  else if (hr < 0)
    errorMessage = QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr)));
  errorLine = line;
  errorColumn = column;
  return hr;
}

HRESULT FrReader::FatalError(int line, int column, const AnsiStr& message, LONG hr) {
  return Error(line, column, message, hr);
}

// Warnings are dropped without a trace, and S_OK lets the parse go on.
HRESULT FrReader::IgnorableWarning(int, int, const AnsiStr&, LONG) { return S_OK; }
HRESULT FrReader::StartPrefixMapping(const AnsiSubStr&, const AnsiSubStr&) { return S_OK; }
HRESULT FrReader::EndPrefixMapping(const AnsiSubStr&) { return S_OK; }
HRESULT FrReader::StartDocument() { return S_OK; }
HRESULT FrReader::EndDocument() { return S_OK; }
HRESULT FrReader::Characters(const AnsiSubStr&) { return S_OK; }

HRESULT FrReader::StartElement(const AnsiSubStr&, const AnsiSubStr& localName, const AnsiSubStr&,
                               IQIVSaxAttributes* attributes) {
  // Raised before any test, so the root element has level 0, and -1 means that no element is open.
  ++level_;
  // Inside a table variable, text variables and further table variables are passed over.
  if (tableLevel_ == -1) {
    if (Is(localName, "text-variable")) {
      TakeText(attributes);
    } else if (Is(localName, "table-variable")) {
      TakeTable(attributes);
      // Set even when TakeTable rejects the table, so the content of an invisible table is passed
      // over too.
      tableLevel_ = level_;
    }
  } else if (level_ == tableLevel_ + 3) {
    // Column data counts only at one depth, with two elements in between: for a table variable at
    // level 1, colspec and thead must be at level 4. Deeper ones, as in a nested table, are
    // ignored.
    if (Is(localName, "colspec"))
      TakeColspec(attributes);
    else if (!headSeen_ && Is(localName, "thead"))
      headSeen_ = true;
  }
  return S_OK;
}

HRESULT FrReader::EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&) {
  if (level_ < 0) {
    TraceMessage(
        QivGuiBase::FmtArgs("FrReader::EndElement: |%s|%s| at level %d?", static_cast<const char*>(uri), static_cast<const char*>(localName), level_));
    return E_UNEXPECTED;
  }
  // The level is compared before it is lowered, matching StartElement, which raises it before
  // storing it. A nested table variable ends at a deeper level and does not close the outer one.
  if (level_ == tableLevel_ && Is(localName, "table-variable")) {
    // Both maps are filled only by accepted elements, so a table that is invisible, has no target
    // id or has no column with an id is not listed.
    if (table_.IsValid() && columns_.IsValid()) {
      table_.Set("cols", Val(columns_));
      table_.Set("heads", Val(headSeen_));
      tables.Append(Val(table_));
    }
    // Cleared in either case; otherwise columns of a rejected table would turn up in the next one.
    table_.Clear();
    columns_.Clear();
    tableLevel_ = -1;
    headSeen_ = false;
  }
  --level_;
  return S_OK;
}

// ---- Attributes ----------------------------------------------------------------------------

int FrReader::GetAttributeCount(IQIVSaxAttributes* attributes) {
  // Null, a failed call and a negative count all give 0, so the loops of the callers never touch
  // the attributes then.
  if (attributes == nullptr) return 0;
  int count = 0;
  const HRESULT hr = attributes->GetCount(count);
  if (FAILED(hr)) {
    TraceMessage(QivGuiBase::FmtArgs("FrReader::GetAttributeCount: %s",
                                     QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr)).GetStr()));
    return 0;
  }
  if (count < 0) {
    TraceMessage(QivGuiBase::FmtArgs("FrReader::GetAttributeCount: %d attributes?", count));
    return 0;
  }
  return count;
}

// Collects into locals first and appends at the end, because an attribute that rules the variable
// out may come last.
void FrReader::TakeText(IQIVSaxAttributes* attributes) {
  AnsiStr ref, value, display, type;
  bool hasValue = false, editable = false;
  const int count = GetAttributeCount(attributes);
  for (int i = 0; i < count; ++i) {
    AnsiStr uri, name, qName, attrType, text;
    if (FAILED(attributes->GetAttribute(i, uri, name, qName, attrType, text))) continue;
    if (Is(name, "target-id")) {
      ref = text;
    } else if (Is(name, "value")) {
      // The first value attribute counts, even an empty one: value="" with display-value="A" gives
      // the empty text.
      if (!hasValue) value = text;
      hasValue = true;
    } else if (Is(name, "display-value")) {
      if (!hasValue) display = text;
    } else if (Is(name, "type")) {
      type = text;
    } else if (Is(name, "editable")) {
      // Anything but "true" or "1" rejects the variable at once, while visible below rejects only
      // on "false" or "0". So "no" means not editable, yet still visible.
      if (!IsTrue(text)) return;
      editable = true;
    } else if (Is(name, "visible")) {
      if (IsFalse(text)) return;
    }
  }
  // A variable without an editable attribute is not collected.
  if (!editable || ref.IsInvalid()) return;
  // Types not named below, and a missing type, stay at 1.
  int kind = 1;
  if (Is(type, "xs:date") || Is(type, "xs:datetime"))
    kind = 2;
  else if (Is(type, "xs:long"))
    kind = 3;
  else if (Is(type, "xs:boolean"))
    kind = 4;
  KVMap entry;
  entry.Set("ref", Val(ref));
  entry.Set("kind", Val(kind));
  entry.Set("text", Val(hasValue ? value : display));
  entry.Set("type", Val(type));
  texts.Append(Val(entry));
}

void FrReader::TakeTable(IQIVSaxAttributes* attributes) {
  AnsiStr ref, id, name;
  const int count = GetAttributeCount(attributes);
  for (int i = 0; i < count; ++i) {
    AnsiStr uri, local, qName, attrType, text;
    if (FAILED(attributes->GetAttribute(i, uri, local, qName, attrType, text))) continue;
    if (Is(local, "target-id"))
      ref = text;
    else if (Is(local, "id"))
      id = text;
    else if (Is(local, "display-name"))
      name = text;
    else if (Is(local, "visible") && IsFalse(text))
      return;
  }
  // Returning here or above leaves table_ empty, which makes EndElement drop the table.
  if (ref.IsInvalid()) return;
  table_.Set("ref", Val(ref));
  table_.Set("id", Val(id));
  table_.Set("name", Val(name));
}

void FrReader::TakeColspec(IQIVSaxAttributes* attributes) {
  AnsiStr column;
  // In all three, -1 stands for absent.
  int64_t width = -1, direction = -1, index = -1;
  const int count = GetAttributeCount(attributes);
  for (int i = 0; i < count; ++i) {
    AnsiStr uri, local, qName, attrType, text;
    if (FAILED(attributes->GetAttribute(i, uri, local, qName, attrType, text))) continue;
    if (Is(local, "column-id")) {
      column = text;
    } else if (Is(local, "width")) {
      width = ColumnNumber(local, text);
    } else if (Is(local, "sort-up")) {
      // 1 sorts up, 2 sorts down, and 0 marks a text that is neither and becomes absent again.
      direction = IsTrue(text) ? 1 : IsFalse(text) ? 2 : 0;
      if (direction == 0) {
        TraceMessage(QivGuiBase::FmtArgs("FrReader::TakeColspec: invalid |%s| value |%s|", local.GetStr(), text.GetStr()));
        direction = -1;
      }
    } else if (Is(local, "sort-index")) {
      index = ColumnNumber(local, text);
    }
  }
  if (column.IsInvalid()) return;
  KVMap layout;
  if (width >= 1) layout.Set("w", Val(static_cast<long long>(width)));
  // From here direction and index complete each other. With sort-index="3" alone the result is
  // direction 1, index 3; with sort-up="false" alone it is direction 2, index 1.
  if (direction < 1 && index >= 1) direction = 1;
  if (direction >= 1 && index < 1) {
    Trace(QivGuiBase::FmtArgs("FrReader::TakeColspec: |%s| implicit sort index 1", column.GetStr()));
    index = 1;
  }
  // After the completion above, "m" and "x" are stored together or not at all.
  if (direction >= 1 || index >= 1) {
    layout.Set("m", Val(static_cast<long long>(direction)));
    layout.Set("x", Val(static_cast<long long>(index)));
  }
  // A column without width or sorting is stored with an empty layout, so it still counts as a
  // column of its table.
  columns_.Set(column, Val(layout));
}

// ---- Other operations ----------------------------------------------------------------------

bool FrReader::IsTrue(const AnsiStr& text) { return Is(text, "true") || Is(text, "1"); }
bool FrReader::IsFalse(const AnsiStr& text) { return Is(text, "false") || Is(text, "0"); }

void FrReader::LogRefs(const char* tag, Array<Val>& list) {
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    // An entry that is no dictionary is reported by GetDic as a value of the wrong type.
    const AnsiStr ref = list.Get(static_cast<int>(i)).GetDic().Get("ref").GetStr();
    Trace(QivGuiBase::FmtArgs("|%s|%s|", tag, ref.GetStr()));
  }
}

void FrReader::ClearData(const char* tag) {
  // The refs must be logged before the list is emptied; a null tag clears silently.
  if (tag != nullptr) LogRefs(tag, texts);
  texts.Clear();
}

void FrReader::ClearTables(const char* tag) {
  if (tag != nullptr) LogRefs(tag, tables);
  tables.Clear();
}

uint32_t FrSniff(const char* text, uint32_t size, uint32_t& textCount, uint32_t& tableCount, bool all) {
  // Zeroed before the null check, so the caller gets valid counts on each way out.
  textCount = 0;
  tableCount = 0;
  if (text == nullptr) return 0;
  QivGuiBase::TagIterator tags(AnsiStr(), text, size, false);
  QivGuiBase::TagIterator::Tag tag;
  while (tags.ToNext()) {
    tags.GetTag(tag);
    // End tags are skipped, so an element counts once whether or not it closes itself.
    if (!tag.opening) continue;
    // Attributes and nesting are not looked at, so the counts may exceed what FrReader collects:
    // hidden variables and those inside tables count too.
    if (Is(tag.name, "text-variable"))
      ++textCount;
    else if (Is(tag.name, "table-variable"))
      ++tableCount;
    // After an early stop the counts are lower bounds, fit only for asking whether there are any.
    // A text with one kind only is still read to its end.
    if (!all && textCount > 0 && tableCount > 0) break;
  }
  return textCount + tableCount;
}

}  // namespace QivTP
