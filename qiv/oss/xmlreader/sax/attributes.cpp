/*
 * Keeps a start tag's attributes as a linked list in the order they were appended. An entry either
 * holds its texts or, when appended as views, only points at memory of the caller, which must stay
 * valid until Make has turned the views into texts. GetAttribute does that for the one entry it
 * reads, Keep for all that are left. Clear moves the entries to a spare list, from which
 * EntryMemory serves the next ones before it allocates. Reading changes the list too (cursor and
 * made texts), and nothing here locks.
 */
#include "qiv/oss/xmlreader/sax/attributes.h"

#include <new>

namespace QivOssXml {

using QivGuiBase::AllocParticle;
using QivGuiBase::FreeParticle;

HRESULT CXmlImp::SetValueEncoding(_XmlLibEncoding encoding) {
  encoding_ = encoding;
  return S_OK;
}

HRESULT CXmlImp::GetValueEncoding(_XmlLibEncoding& encoding) {
  encoding = encoding_;
  return S_OK;
}

LXSaxAttributesImp* LXSaxAttributesImp::New() {
  void* memory = AllocParticle(sizeof(LXSaxAttributesImp));
  if (memory == nullptr) return nullptr;
  return new (memory) LXSaxAttributesImp();
}

// Clear moves every entry to the spare list, so the loop has all the memory to free. The blocks
// were allocated as an Entry, hence that size and not the smaller SpareEntry's.
LXSaxAttributesImp::~LXSaxAttributesImp() {
  Clear();
  while (spare_ != nullptr) {
    SpareEntry* next = spare_->next;
    spare_->~SpareEntry();
    FreeParticle(sizeof(Entry), spare_);
    spare_ = next;
  }
}

// Returns raw memory in which the caller must construct an Entry. The spare list is a stack: after
// a, b and c are cleared in that order, c is handed out first.
void* LXSaxAttributesImp::EntryMemory() {
  if (spare_ == nullptr) return AllocParticle(sizeof(Entry));
  SpareEntry* memory = spare_;
  spare_ = memory->next;
  memory->~SpareEntry();
  return memory;
}

HRESULT LXSaxAttributesImp::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Both ids give the same pointer. The list has two bases, and a void pointer carries no type, so
  // the cast fixes which base the caller gets.
  if (riid == IID_IUnknown || riid == IID_IQIVSaxAttributes) {
    AddRef();
    *object = static_cast<IQIVSaxAttributes*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG LXSaxAttributesImp::AddRef() { return Link(); }

ULONG LXSaxAttributesImp::Release() { return DropReference(); }

HRESULT LXSaxAttributesImp::CheckParser(_XmlLibParser kind) { return kind == XmlLibParserLibxml2 ? S_OK : E_UNEXPECTED; }

// Texts must be destroyed before the SpareEntry overwrites them, and next read before that. The
// cursor is reset with the list, as it would otherwise point into spare memory.
HRESULT LXSaxAttributesImp::Clear() {
  Entry* entry = head_;
  while (entry != nullptr) {
    Entry* next = entry->next;
    // An entry of views alone holds no body: its strings are all null.
    if (entry->holds) entry->~Entry();
    spare_ = new (static_cast<void*>(entry)) SpareEntry{spare_};
    entry = next;
  }
  head_ = tail_ = cursor_ = nullptr;
  count_ = cursorIndex_ = 0;
  return S_OK;
}

HRESULT LXSaxAttributesImp::AddAttribute(const char* uri, const char* localName, const char* qName,
                                         const char* type, const char* value) {
  if (uri == nullptr || localName == nullptr || qName == nullptr || type == nullptr || value == nullptr) {
    return E_INVALIDARG;
  }
  void* memory = EntryMemory();
  if (memory == nullptr) return E_OUTOFMEMORY;
  // The type is required but not stored. An empty text is exempt from the check below, which takes
  // an invalid string as a failed copy only if there was something to copy.
  Entry* entry = new (memory) Entry{nullptr, AnsiStr(uri), AnsiStr(localName), AnsiStr(qName), AnsiStr(), AnsiStr(value),
                                    nullptr, nullptr,      nullptr,            nullptr,        0,         false,
                                    false,   true};
  // A text that could not be copied would silently change the document.
  if ((*uri != 0 && entry->uri.IsInvalid()) || (*localName != 0 && entry->localName.IsInvalid()) ||
      (*qName != 0 && entry->qName.IsInvalid()) || (*value != 0 && entry->value.IsInvalid())) {
    // The entry is not linked yet, so it can be freed directly.
    entry->~Entry();
    FreeParticle(sizeof(Entry), entry);
    return E_OUTOFMEMORY;
  }
  AppendEntry(entry);
  return S_OK;
}

HRESULT LXSaxAttributesImp::Append(const AnsiStr& uri, const AnsiStr& localName, const AnsiStr& qName,
                                   const AnsiStr& value) {
  void* memory = EntryMemory();
  if (memory == nullptr) return E_OUTOFMEMORY;
  AppendEntry(new (memory) Entry{nullptr, uri, localName, qName, AnsiStr(), value, nullptr, nullptr, nullptr, nullptr, 0,
                                 false, false, true});
  return S_OK;
}

HRESULT LXSaxAttributesImp::AppendViewEntry(const char* uri, const char* localName, const AnsiStr* qName,
                                            bool qNameLasts, const char* value, unsigned valueLength,
                                            const AnsiStr* ownValue) {
  void* memory = EntryMemory();
  if (memory == nullptr) return E_OUTOFMEMORY;
  // Three cases for the qualified name: null means it equals the local name, a lasting one is kept
  // as a pointer, any other is shared at once. Only a shared name or an own value sets holds; with
  // neither, Clear may skip the destructor.
  const bool sharesQName = qName != nullptr && !qNameLasts;
  Entry* entry = new (memory) Entry{nullptr,   AnsiStr(), AnsiStr(), AnsiStr(), AnsiStr(),        AnsiStr(),
                                    uri,       localName, value,     nullptr,   valueLength,      true,
                                    qName == nullptr, sharesQName || ownValue != nullptr};
  if (sharesQName) entry->qName = *qName;
  if (qNameLasts) entry->qNameView = qName;
  if (ownValue != nullptr) entry->value = *ownValue;
  AppendEntry(entry);
  return S_OK;
}

HRESULT LXSaxAttributesImp::AppendView(const char* uri, const char* localName, const AnsiStr* qName, bool qNameLasts,
                                       const char* value, unsigned valueLength) {
  // A null valueView marks an entry with its own value, so a missing value is passed as an empty
  // text, with length 0 expected.
  return AppendViewEntry(uri, localName, qName, qNameLasts, value != nullptr ? value : "", valueLength, nullptr);
}

HRESULT LXSaxAttributesImp::AppendView(const char* uri, const char* localName, const AnsiStr* qName, bool qNameLasts,
                                       const AnsiStr& value) {
  return AppendViewEntry(uri, localName, qName, qNameLasts, nullptr, 0, &value);
}

bool LXSaxAttributesImp::Make(Entry* entry) {
  // Set before any text is made, so that Clear also destroys an entry whose making failed halfway.
  entry->holds = true;
  auto name = [this](const char* text) {
    if (text == nullptr || *text == 0) return AnsiStr();
    return maker_ != nullptr ? maker_(makerContext_, text) : AnsiStr(text);
  };
  entry->uri = name(entry->uriView);
  entry->localName = name(entry->localView);
  // Needs the local name made just above; both names then come from one call of the maker.
  if (entry->qNameIsLocal) entry->qName = entry->localName;
  if (entry->qNameView != nullptr) {
    entry->qName = *entry->qNameView;
    entry->qNameView = nullptr;
  }
  // The value is taken by length because no NUL need follow it: for a="xy" the view starts at x
  // and the length is 2.
  if (entry->valueView != nullptr) entry->value = AnsiStr(entry->valueView, entry->valueLength);
  // A text that could not be made would silently change the document.
  if ((entry->uriView != nullptr && *entry->uriView != 0 && entry->uri.IsInvalid()) ||
      (*entry->localView != 0 && entry->localName.IsInvalid()) ||
      (entry->valueView != nullptr && entry->valueLength != 0 && entry->value.IsInvalid()))
    return false;
  entry->views = false;
  return true;
}

HRESULT LXSaxAttributesImp::Keep() {
  for (Entry* entry = head_; entry != nullptr; entry = entry->next) {
    if (entry->views && !Make(entry)) {
      // Clear turns the current entry into spare memory, so the loop must not go on after it.
      Clear();
      maker_ = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  maker_ = nullptr;
  makerContext_ = nullptr;
  return S_OK;
}

// Expects entry->next to be null, as it becomes the end of the list. Entries do not move, so the
// cursor stays valid.
void LXSaxAttributesImp::AppendEntry(Entry* entry) {
  if (tail_ == nullptr) {
    head_ = entry;
  } else {
    tail_->next = entry;
  }
  tail_ = entry;
  ++count_;
}

HRESULT LXSaxAttributesImp::GetAttribute(int index, AnsiStr& uri, AnsiStr& localName, AnsiStr& qName, AnsiStr&,
                                         AnsiStr& value) {
  if (index < 0 || index >= count_) return E_INVALIDARG;
  Entry* entry = head_;
  int at = 0;
  // The links only lead forward, so the cursor helps from its own index on: after a read of 2,
  // index 3 takes one step, while index 1 starts again at the head.
  if (cursor_ != nullptr && cursorIndex_ <= index) {
    entry = cursor_;
    at = cursorIndex_;
  }
  for (; at < index; ++at) entry = entry->next;
  cursor_ = entry;
  cursorIndex_ = index;
  // Made before any output is written: on failure the caller's strings are unchanged, and the
  // entry stays a view.
  if (entry->views && !Make(entry)) return E_OUTOFMEMORY;
  uri = entry->uri;
  localName = entry->localName;
  qName = entry->qName;
  value = entry->value;
  return S_OK;
}

HRESULT LXSaxAttributesImp::GetCount(int& count) {
  count = count_;
  return S_OK;
}

}  // namespace QivOssXml
