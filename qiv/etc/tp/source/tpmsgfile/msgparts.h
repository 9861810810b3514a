// The elements of message files (compound files with one stream per property, see the header of
// olestg/propsets.h for their names) walked and read: an element as the storage enumeration reports
// it, the enumeration of one storage, and a reader that opens an element as a stream (compressed RTF
// decoded), a storage, a text, bytes or a temporary file.
//
// Texts are read from their first 65536 bytes at most; a longer text is cut there (a UTF-16 text
// never on the high half of a pair), and each cut is traced with the element's name. Failures are
// the reader's status and an empty result; a failed copy to a file leaves no file.
#pragma once

#include <cstdint>

#include "plat/storage.h"
#include "qiv/etc/tp/export.h"
#include "qiv/etc/tp/source/olestg/propsets.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// One element's record; it owns its name (CoTaskMemAlloc).
class QIVTP_API ElementDescriptor {
 public:
  ElementDescriptor() { Init(); }
  ~ElementDescriptor() { Free(); }
  ElementDescriptor(const ElementDescriptor& other) : ElementDescriptor() { *this = other; }
  ElementDescriptor& operator=(const ElementDescriptor& other);

  // Every field zero (the name is not freed).
  void Init();
  // Takes over name and returns it.
  WCHAR* Init(WCHAR* name);
  void Clear();
  void Free();

  bool IsStorage() const { return stat_.type == STGTY_STORAGE; }
  bool IsStream() const { return stat_.type == STGTY_STREAM; }
  unsigned long long GetSize() const { return stat_.cbSize.QuadPart; }
  // The low 32 bits of the size, at most limit.
  uint32_t GetSize(uint32_t limit) const;
  const CLSID& GetClass() const { return stat_.clsid; }
  const STATSTG& GetStat() const { return stat_; }
  // For an enumerator to fill.
  operator STATSTG*() { return &stat_; }
  operator const WCHAR*() const { return stat_.pwcsName; }
  const WCHAR* GetName() const { return stat_.pwcsName; }

 private:
  STATSTG stat_;
};

class QIVTP_API MessagePartIterator {
 public:
  explicit MessagePartIterator(IStorage* storage);
  ~MessagePartIterator();
  MessagePartIterator(const MessagePartIterator& other);
  MessagePartIterator& operator=(const MessagePartIterator& other);

  // A null storage: E_POINTER and nothing else changes.
  MessagePartIterator& Init(IStorage* storage);
  // The next element into the current one; true when there was one.
  bool ToNext();
  void Reset();
  // Releases the enumerator (CO_E_RELEASED).
  MessagePartIterator& Free();
  const ElementDescriptor& GetMessagePart() const { return element_; }
  HRESULT GetStatus() const { return status_; }

 private:
  ElementDescriptor element_;
  IEnumSTATSTG* enumerator_ = nullptr;
  HRESULT status_ = S_FALSE;
};

class QIVTP_API PropertyReader {
 public:
  enum Conversion : int32_t {
    ConversionNone = 0,
    ConversionAnsi = 1,        // 8-bit text in the reader's code page
    ConversionWide = 2,        // UTF-16 text
    ConversionCompressed = 3,  // compressed RTF, read decoded
  };

  static constexpr uint32_t kTextLimit = 0x10000;

  IStream* OpenStream(IStorage* storage, const ElementDescriptor& element, Conversion conversion);
  IStorage* OpenStorage(IStorage* storage, const ElementDescriptor& element, Conversion conversion);
  QivGuiBase::AnsiStr FetchAnsiStr(IStorage* storage, const ElementDescriptor& element);
  QivGuiBase::WideStr FetchWideStr(IStorage* storage, const ElementDescriptor& element);
  // As UTF-8 (conversions 1 and 2; others give the empty text without reading).
  QivGuiBase::AnsiStr FetchStr(IStorage* storage, const ElementDescriptor& element, Conversion conversion);
  QivGuiBase::Blob FetchBlob(IStorage* storage, const ElementDescriptor& element);
  // A new file in the base library's temporary directory, which belongs to the caller.
  QivGuiBase::File FetchFile(IStorage* storage, const ElementDescriptor& element, Conversion conversion);

  HRESULT status = S_FALSE;
  unsigned codePage = 0;  // 0: the system's ANSI code page

 private:
  void TraceCut(const ElementDescriptor& element);
  // At most limit bytes from the start of the element into buffer; the count read, or -1.
  long long ReadStart(IStorage* storage, const ElementDescriptor& element, void* buffer, uint32_t limit);
  HRESULT CopyStorage(IStorage* storage, const ElementDescriptor& element, Conversion conversion,
                      QivGuiBase::File& file);
  HRESULT CopyStream(IStorage* storage, const ElementDescriptor& element, Conversion conversion,
                     QivGuiBase::File& file);
};

// The text of the property whose identifier is id (four UTF-16 hexadecimal characters).
class QIVTP_API StringPropertyPicker {
 public:
  StringPropertyPicker& Pick(IStorage* storage, const ElementDescriptor& element);

  PropertyReader reader;
  WCHAR id[4] = {};
  QivGuiBase::AnsiStr text;
};

// Whether the identifier part of a split name is the four characters of id (exactly).
QIVTP_API bool PropertyIdIs(const PropertyDescriptor& descriptor, const WCHAR* id);
QIVTP_API bool PropertyIdIs(const PropertyDescriptor& descriptor, const char* id);

}  // namespace QivTP
