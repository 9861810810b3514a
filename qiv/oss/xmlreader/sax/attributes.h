// The attribute list of a start tag and the common base of the library's objects.
#pragma once

#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/oss/xmlreader/sax/saxtypes.h"

namespace QivOssXml {

// The base of the library's reference-counted objects: a counted particle with a value encoding that
// it stores and returns.
class QIVXML_API CXmlImp : public QivGuiBase::Reference, public QivGuiBase::ParticleAllocator {
 public:
  virtual ~CXmlImp() = default;
  virtual HRESULT SetValueEncoding(_XmlLibEncoding encoding);
  virtual HRESULT GetValueEncoding(_XmlLibEncoding& encoding);

 protected:
  // The body of every Release: drops a reference and destroys the object with the last one.
  ULONG DropReference() {
    const LONG left = UnlinkGet();
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  _XmlLibEncoding encoding_ = XmlLibEncodingUtf8;
};

// The IQIVSaxAttributes part of the attribute list.
class QIVXML_API CSaxAttributesImp : public IQIVSaxAttributes {
 protected:
  ~CSaxAttributesImp() = default;
};

class QIVXML_API LXSaxAttributesImp final : public CSaxAttributesImp, public CXmlImp {
 public:
  // A new list with one reference, or null when it cannot be allocated.
  static LXSaxAttributesImp* New();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CheckParser(_XmlLibParser kind) override;
  HRESULT SetValueEncoding(_XmlLibEncoding encoding) override { return CXmlImp::SetValueEncoding(encoding); }
  HRESULT GetValueEncoding(_XmlLibEncoding& encoding) override { return CXmlImp::GetValueEncoding(encoding); }
  HRESULT Clear() override;
  HRESULT AddAttribute(const char* uri, const char* localName, const char* qName, const char* type,
                       const char* value) override;
  HRESULT GetAttribute(int index, AnsiStr& uri, AnsiStr& localName, AnsiStr& qName, AnsiStr& type,
                       AnsiStr& value) override;
  HRESULT GetCount(int& count) override;

  ~LXSaxAttributesImp() override;

  // Appends an attribute whose texts are shared, not copied (the type stays empty); E_OUTOFMEMORY.
  HRESULT Append(const AnsiStr& uri, const AnsiStr& localName, const AnsiStr& qName, const AnsiStr& value);

  // Makes the text of a name that the parser gives (NUL-ended) for the views below.
  typedef AnsiStr (*NameMaker)(void* context, const char* name);
  // The texts of the views: used while the views are valid (the parser's event), cleared with Keep.
  void SetNameMaker(NameMaker maker, void* context) {
    maker_ = maker;
    makerContext_ = context;
  }
  // Appends an attribute as views that stay valid for the parser's event only (uri and localName
  // NUL-ended, null uri: none; value by its length), made into texts when it is read or the list is
  // kept. qName: the qualified name's text; null when it is the local name. qNameLasts: the text
  // stays as it is until the list is kept or cleared, and is referred to until then instead of
  // shared (which costs two atomic counts per attribute). E_OUTOFMEMORY.
  HRESULT AppendView(const char* uri, const char* localName, const AnsiStr* qName, bool qNameLasts, const char* value,
                     unsigned valueLength);
  // As AppendView, with a value of its own (a decoded one).
  HRESULT AppendView(const char* uri, const char* localName, const AnsiStr* qName, bool qNameLasts,
                     const AnsiStr& value);
  // Makes every view a text of its own, for a list that outlives the event; on failure the list is
  // emptied (E_OUTOFMEMORY). Afterwards the list makes no further names.
  HRESULT Keep();
  // The list as New gives it, for the next start tag: empty, in UTF-8. Most start tags have no
  // attribute, whose list has nothing to clear.
  void Reuse() {
    encoding_ = XmlLibEncodingUtf8;
    if (head_ != nullptr) Clear();
  }

 private:
  struct Entry {
    Entry* next;
    AnsiStr uri;
    AnsiStr localName;
    AnsiStr qName;
    AnsiStr type;  // always empty
    AnsiStr value;
    // An entry appended as views: they stand for the texts above until it is made (Make).
    const char* uriView;
    const char* localView;
    const char* valueView;  // null: the value is its own already
    const AnsiStr* qNameView;  // the text qName stands for until it is made; null: qName holds it
    unsigned valueLength;
    bool views;
    bool qNameIsLocal;
    bool holds;  // any text above may hold a body
  };

  LXSaxAttributesImp() = default;
  void AppendEntry(Entry* entry);
  HRESULT AppendViewEntry(const char* uri, const char* localName, const AnsiStr* qName, bool qNameLasts,
                          const char* value, unsigned valueLength, const AnsiStr* ownValue);
  // The texts of an entry's views; false when they cannot be made.
  bool Make(Entry* entry);
  // An entry's memory: a cleared one of this list, or a new particle; null when none can be had.
  void* EntryMemory();

  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  int count_ = 0;
  // The entry last given out: callers walk the list by index, which stays linear with it.
  Entry* cursor_ = nullptr;
  int cursorIndex_ = 0;
  // The memory of cleared entries, kept for the next: the reader clears one list for every start tag.
  struct SpareEntry {
    SpareEntry* next;
  };
  SpareEntry* spare_ = nullptr;
  NameMaker maker_ = nullptr;
  void* makerContext_ = nullptr;
};

}  // namespace QivOssXml
