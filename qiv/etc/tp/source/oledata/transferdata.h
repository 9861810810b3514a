// What another application offers through OLE data transfer (the clipboard's data object or one
// handed over by a drop), read by kind: tests for offered kinds and media, and reads as texts, URLs,
// pictures, metafiles, raw bytes and (contentlist.h) files. The clipboard formats the library uses
// are registered when it loads. ComFormat, ComMedium and RawMemory serve code that hands data out.
//
// Pictures are read from enhanced metafiles as far as the layer's player draws them (the rest stays
// white), else from the bitmap; file-type and application names come from the registry, else from
// the desktop's MIME database and desktop entries, never from program version resources.
#pragma once

#include <atomic>
#include <cstdint>

#include "plat/oledata.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/gui/graphics/bitmap.h"
#include "qiv/gui/gui/graphics/metafile.h"

namespace QivTP {

class ContentList;

// The formats registered at load (0 when a registration failed).
struct RegisteredFormats {
  uint16_t fileContents, fileGroupDescriptor, fileGroupDescriptorW, fileNameMapW, objectDescriptor,
      linkSourceDescriptor, embeddedObject, embedSource, urlW, html, rtf;
};
QIVTP_API const RegisteredFormats& Formats();

// The medium sets that recur: HGLOBAL, ISTREAM and ISTORAGE; every medium but TYMED_FILE.
inline constexpr DWORD kContentMedia = TYMED_HGLOBAL | TYMED_ISTREAM | TYMED_ISTORAGE;
inline constexpr DWORD kWideMedia = 125;

enum UniversalDataKind : int { UniversalText = 0, UniversalImage = 1 };

struct QIVTP_API DataKind {
  DataKind() : format(0) {}
  DataKind(uint32_t number) : format(number) {}
  // Registers the name; 0 when it cannot be registered.
  explicit DataKind(const QivGuiBase::AnsiStr& name);
  DataKind(UniversalDataKind kind);
  uint32_t format;
};

enum DataMedium : int {
  MediumAny = 0,
  MediumMemory = 1,
  MediumText = 2,
  MediumPlainText = 3,
  MediumPicture = 4,
  MediumFiles = 8,
};

enum TransferDataKind : int { TransferClipboard = 0 };

// Step 1 and 2 of every read: a query that retries each single medium of a set, and a fetch that
// does the same (the medium zeroed on failure; the caller releases a fetched one).
QIVTP_API bool QueryFormat(uint32_t format, DWORD media, IDataObject* object, LONG index);
QIVTP_API bool FetchFormat(uint32_t format, DWORD media, IDataObject* object, STGMEDIUM& medium, LONG index);

class QIVTP_API TransferData {
 public:
  TransferData();
  // TransferClipboard: the clipboard's data object (none when it cannot be had); any other kind none.
  explicit TransferData(TransferDataKind kind);
  TransferData(const TransferData& other);
  TransferData& operator=(const TransferData& other);
  ~TransferData();

  // Takes a reference to object (may be null), releases the previous base, answers object.
  IDataObject* SetBase(IDataObject* object);
  IDataObject* GetBase() const { return base_; }

  bool Test(DataKind kind) const;
  bool Test(DataMedium medium) const;
  bool Read(QivGuiBase::Store<QivGuiBase::AnsiStr>& texts, DataKind kind) const;
  bool Read(QivGuiBase::AnsiStr& text, DataKind kind) const;
  bool Read(QivGuiGui::Bitmap& bitmap, DataKind kind) const;
  bool Read(QivGuiGui::Metafile& metafile, DataKind kind) const;
  // The block's first length bytes; a shorter block gives its bytes and zeros after them.
  bool Read(void* buffer, uint32_t length, DataKind kind) const;
  bool Read(ContentList& list, DataKind kind) const;
  bool Read(QivGuiBase::Store<QivGuiBase::AnsiStr>& errors, ContentList& list, DataKind kind) const;

 private:
  IDataObject* base_;
};

// The picture of a data object: its metafile drawn on white, else its bitmap; the description is
// the metafile's creating application. False when there is none.
QIVTP_API bool FetchPicture(IDataObject* object, QivGuiGui::Bitmap& bitmap, QivGuiBase::AnsiStr& description);

class QIVTP_API ComFormat : public FORMATETC {
 public:
  ComFormat(uint16_t format = 0, DWORD media = 0, DWORD aspect = DVASPECT_CONTENT, LONG index = -1) {
    Init(format, media, aspect, index);
  }
  ~ComFormat() { Exit(); }
  bool Includes(const FORMATETC& other) const;
  bool IsEqual(const FORMATETC& other) const;

 private:
  void Init(uint16_t format, DWORD media, DWORD aspect, LONG index);
  void Exit() {}
};

// A reference-counted medium that is its own release object; with release set its end frees the
// content, otherwise the content stays its owner's.
class QIVTP_API ComMedium : public IUnknown {
 public:
  ComMedium(HENHMETAFILE metafile, bool copy, bool release);
  ComMedium(IStorage* storage, bool unused, bool release);
  ComMedium(IStream* stream, bool unused, bool release);
  // With copy no block is kept (the medium holds a null block).
  ComMedium(HGLOBAL memory, bool copy, bool release, bool unused);
  virtual ~ComMedium();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  STGMEDIUM medium;

 private:
  void Init(bool release, DWORD tymed);
  void Exit();
  std::atomic<ULONG> refs_;
  bool release_;
};

// A global-memory block locked while the object lives when it holds at least minimum bytes.
class QIVTP_API RawMemory {
 public:
  RawMemory(HGLOBAL handle, uint32_t minimum);
  ~RawMemory();
  RawMemory(const RawMemory&) = delete;
  RawMemory& operator=(const RawMemory&) = delete;
  void* GetData() const { return data_; }
  uint64_t GetSize() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  HGLOBAL handle_;
  uint64_t size_;
  void* data_;
};

QIVTP_API void* MemoryLock(HGLOBAL handle, uint64_t size, uint64_t minimum);
QIVTP_API bool MemoryUnlock(HGLOBAL handle, void* locked);
QIVTP_API uint64_t MemorySize(HGLOBAL handle);

}  // namespace QivTP
