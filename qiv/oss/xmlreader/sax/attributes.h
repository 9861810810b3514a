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

class QIVXML_API LXSaxAttributesImp : public CSaxAttributesImp, public CXmlImp {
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

 private:
  struct Entry {
    Entry* next;
    AnsiStr uri;
    AnsiStr localName;
    AnsiStr qName;
    AnsiStr type;  // always empty
    AnsiStr value;
  };

  LXSaxAttributesImp() = default;
  void AppendEntry(Entry* entry);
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
};

}  // namespace QivOssXml
