// Property sets of compound files: every property of one set (by format identifier) read from a file
// and written back into it later, for instance after another program rewrote the file; and the parse
// of the property stream names of message files ("__substg1.0_" + 4-digit identifier + 4-digit type,
// optionally "-" and an 8-digit element index).
//
// The order of use: a read context on the file, its descriptions fetched into a store, a data array
// of that many properties fetched from the context's property storage, the context cleared and
// closed; later a write context on the file and the array stored into its property storage. Nothing
// throws; failures are HRESULTs. The read context holds the file with write access denied to others,
// the write context exclusively, each until Close.
#pragma once

#include <cstdint>

#include "plat/storage.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// Pointers into a stream name that the caller keeps; the descriptor owns nothing.
struct QIVTP_API PropertyDescriptor {
  explicit PropertyDescriptor(const WCHAR* name);
  // Parses name afresh (the old pointers go first); true when identifier and type were found. A name
  // of 8 characters or less has neither.
  bool Init(const WCHAR* name);
  // Character i of the identifier text; 0 past its four characters or without one.
  uint16_t operator[](uint32_t i) const;
  explicit operator bool() const { return id_ != nullptr && type_ != nullptr; }
  // The element index (hexadecimal), -1 without one.
  int64_t GetIndex() const;
  // Characters 1, 2 and 3 of the type text; hexadecimal letters without regard to case.
  bool HasType(uint16_t c1, uint16_t c2, uint16_t c3) const;
  bool IsAnsi() const { return HasType(u'0', u'1', u'E'); }    // PT_STRING8
  bool IsWide() const { return HasType(u'0', u'1', u'F'); }    // PT_UNICODE
  bool IsBinary() const { return HasType(u'1', u'0', u'2'); }  // PT_BINARY
  bool IsObject() const { return HasType(u'0', u'0', u'D'); }  // PT_OBJECT
  bool IsMulti() const { return type_ != nullptr && type_[0] == u'1'; }

  const WCHAR* id_ = nullptr;
  const WCHAR* type_ = nullptr;
  const WCHAR* index_ = nullptr;
};

// The caller's say over what is taken: a skip leaves the property out, a negative result ends the
// fetch with nothing taken.
class PropertyProcessing {
 public:
  virtual HRESULT CheckName(const WCHAR* name, bool& skip) = 0;
  virtual HRESULT CheckValue(const PROPVARIANT* value, bool& skip) = 0;

 protected:
  ~PropertyProcessing() = default;
};

// Up to 16 property descriptions of one enumeration step; an entry of type 0 is not wanted.
class QIVTP_API PropertyDescArray {
 public:
  static constexpr uint32_t kEntries = 16;

  PropertyDescArray() = default;
  ~PropertyDescArray() { Clear(); }
  PropertyDescArray(const PropertyDescArray&) = delete;
  PropertyDescArray& operator=(const PropertyDescArray&) = delete;

  // The next descriptions of enumerator; count gets the number wanted, last whether the enumeration
  // ended. S_FALSE without enumerator.
  HRESULT Fetch(IEnumSTATPROPSTG* enumerator, uint32_t& count, bool& last, PropertyProcessing* processing);
  // Selectors of the wanted entries, by name where they have one (the name then belongs to the selector),
  // else by identifier; at most maximum. The number filled.
  uint32_t AddIds(PROPSPEC* selectors, uint32_t maximum);

  uint32_t GetCount() const { return count_; }
  const STATPROPSTG& Get(uint32_t i) const { return entries_[i]; }

 private:
  void Clear();

  STATPROPSTG entries_[kEntries] = {};
  uint32_t count_ = 0;
};

// The values of n properties plus the set's code page (always the last entry, identifier 1), which
// is read but never written back.
class QIVTP_API PropertyDataArray {
 public:
  PropertyDataArray(QivGuiBase::PtrStore<PropertyDescArray>& descriptions, uint32_t count);
  ~PropertyDataArray();
  PropertyDataArray(const PropertyDataArray&) = delete;
  PropertyDataArray& operator=(const PropertyDataArray&) = delete;

  // Reads the values; count gets the number taken. S_FALSE for a null storage or no properties; a
  // failed read leaves the array without properties. A value the processing skips is left out of a
  // later Store.
  HRESULT Fetch(IPropertyStorage* storage, uint32_t& count, PropertyProcessing* processing);
  // Writes the properties (not the code page) and commits them; new names take identifiers from
  // 0xADAD on. S_FALSE for a null storage or no properties.
  HRESULT Store(IPropertyStorage* storage);

  uint32_t GetCount() const { return count_; }
  const PROPSPEC& GetSpec(uint32_t i) const { return specs_[i]; }
  const PROPVARIANT& GetValue(uint32_t i) const { return values_[i]; }
  // The set's code page as read; 0 before a read or when the set has none.
  unsigned GetCodePage() const { return codePage_; }

 private:
  PROPSPEC* specs_ = nullptr;
  PROPVARIANT* values_ = nullptr;
  uint32_t allocated_ = 0;  // entries of specs_ and values_, the code page's included
  uint32_t count_ = 0;      // properties, the code page's entry not counted
  unsigned codePage_ = 0;
};

class QIVTP_API PropertyReadContext {
 public:
  PropertyReadContext(const QivGuiBase::WideStr& path, const FMTID& fmtid);
  ~PropertyReadContext() { Close(); }
  PropertyReadContext(const PropertyReadContext&) = delete;
  PropertyReadContext& operator=(const PropertyReadContext&) = delete;

  // Every description of the set into descriptions (which owns the arrays appended), count the number
  // wanted. A context that could not open its set answers with that failure.
  HRESULT Fetch(QivGuiBase::PtrStore<PropertyDescArray>& descriptions, uint32_t& count, PropertyProcessing* processing);
  // Frees every array of descriptions and empties it; the context's HRESULT.
  HRESULT Clear(QivGuiBase::PtrStore<PropertyDescArray>& descriptions);
  void Close();

  IPropertyStorage* GetStorage() const { return storage_; }
  HRESULT GetResult() const { return result_; }

 private:
  IPropertySetStorage* sets_ = nullptr;
  IPropertyStorage* storage_ = nullptr;
  IEnumSTATPROPSTG* enumerator_ = nullptr;
  HRESULT result_ = S_FALSE;
};

// An existing property set of the file opened for writing (none is created).
class QIVTP_API PropertyWriteContext {
 public:
  PropertyWriteContext(const QivGuiBase::WideStr& path, const FMTID& fmtid);
  ~PropertyWriteContext() { Close(); }
  PropertyWriteContext(const PropertyWriteContext&) = delete;
  PropertyWriteContext& operator=(const PropertyWriteContext&) = delete;

  void Close();

  IPropertyStorage* GetStorage() const { return storage_; }
  HRESULT GetResult() const { return result_; }

 private:
  IPropertySetStorage* sets_ = nullptr;
  IPropertyStorage* storage_ = nullptr;
  HRESULT result_ = S_FALSE;
};

}  // namespace QivTP
