// Test helper: a data object that offers what a test lists, as another program's drag source or
// clipboard owner would: each offer a format at an index with a set of media, answered from bytes, a
// bitmap, a metafile or the streams of a storage; an offer can answer QueryGetData with something
// other than S_OK or fail its fetch. Every call is logged. Streams are handed out positioned at their
// end, as some sources do, so readers must seek first. Storages are compound files made in the
// private runtime directory; their files are removed when the object goes.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plat/clipboard.h"
#include "plat/commctrl.h"
#include "plat/oledata.h"
#include "plat/path.h"
#include "platform/com/unknown_internal.h"

namespace plattest {

struct Offer {
  UINT format = 0;
  LONG index = -1;  // the lindex it answers; kAnyIndex answers every one
  DWORD media = TYMED_HGLOBAL;
  std::string bytes;                               // HGLOBAL and ISTREAM
  std::map<std::u16string, std::string> streams;  // ISTORAGE: the root's streams
  HBITMAP bitmap = nullptr;                        // GDI (kept by the test)
  HENHMETAFILE metafile = nullptr;                 // ENHMF (kept by the test)
  HRESULT query = S_OK;                            // the answer of QueryGetData
  bool fails = false;                              // GetData and GetDataHere fail
  static constexpr LONG kAnyIndex = -99;
};

class TestDataObject final : public QivPlatInternal::Unknown<IDataObject> {
 public:
  using Offer = plattest::Offer;  // the offers' type, not the base's member that offers an interface
  explicit TestDataObject(std::vector<Offer> offers) : offers_(std::move(offers)) {}

  std::vector<FORMATETC> queries, fetches, fetchesHere;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IDataObject});
  }
  ULONG Refs() const { return refs_; }

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    fetches.push_back(*format);
    *medium = STGMEDIUM{};
    const Offer* offer = Find(*format);
    if (offer == nullptr) return DV_E_FORMATETC;
    if (offer->fails) return E_FAIL;
    const DWORD wanted = format->tymed & offer->media;
    const DWORD kind = wanted & (~wanted + 1);
    switch (kind) {
      case TYMED_HGLOBAL: {
        medium->hGlobal = GlobalAlloc(GMEM_MOVEABLE, offer->bytes.size());
        if (!offer->bytes.empty()) {
          std::memcpy(GlobalLock(medium->hGlobal), offer->bytes.data(), offer->bytes.size());
          GlobalUnlock(medium->hGlobal);
        }
        break;
      }
      case TYMED_ISTREAM: {
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &medium->pstm))) return E_OUTOFMEMORY;
        ULONG put = 0;
        if (!offer->bytes.empty()) medium->pstm->Write(offer->bytes.data(), static_cast<ULONG>(offer->bytes.size()), &put);
        break;
      }
      case TYMED_ISTORAGE:
        medium->pstg = MakeStorage(*offer);
        if (medium->pstg == nullptr) return E_FAIL;
        break;
      case TYMED_GDI: {
        medium->hBitmap = offer->bitmap;  // the test keeps it: the medium has a release object
        medium->pUnkForRelease = this;
        AddRef();
        break;
      }
      case TYMED_ENHMF:
        medium->hEnhMetaFile = CopyEnhMetaFileW(offer->metafile, nullptr);
        break;
      default:
        return DV_E_TYMED;
    }
    medium->tymed = kind;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) override {
    fetchesHere.push_back(*format);
    const Offer* offer = Find(*format);
    if (offer == nullptr) return DV_E_FORMATETC;
    if (offer->fails || medium->tymed != TYMED_ISTORAGE || !(offer->media & TYMED_ISTORAGE)) return E_FAIL;
    return Fill(*offer, medium->pstg) ? S_OK : E_FAIL;
  }

  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    queries.push_back(*format);
    const Offer* offer = Find(*format);
    return offer == nullptr ? DV_E_FORMATETC : offer->query;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  const std::vector<Offer>& Offers() const { return offers_; }

 private:
  ~TestDataObject() {
    for (const std::string& path : files_) std::remove(path.c_str());
  }

  const Offer* Find(const FORMATETC& format) const {
    for (const Offer& offer : offers_)
      if (offer.format == format.cfFormat && (offer.index == Offer::kAnyIndex || offer.index == format.lindex) &&
          (format.tymed & offer.media) != 0)
        return &offer;
    return nullptr;
  }

  static bool Fill(const Offer& offer, IStorage* storage) {
    if (storage == nullptr) return false;
    for (const auto& [name, bytes] : offer.streams) {
      IStream* stream = nullptr;
      if (FAILED(storage->CreateStream(reinterpret_cast<const OLECHAR*>(name.c_str()),
                                       STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream)))
        return false;
      ULONG put = 0;
      if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &put);
      stream->Release();
    }
    return SUCCEEDED(storage->Commit(0));
  }

  IStorage* MakeStorage(const Offer& offer) {
    static std::atomic<unsigned> counter{0};
    const char* runtime = std::getenv("QIVPLAT_RUNTIME");
    const std::string host = std::string(runtime ? runtime : "/tmp") + "/teststorage-" + std::to_string(getpid()) +
                             "-" + std::to_string(++counter) + ".stg";
    files_.push_back(host);
    std::u16string path = u"C:";  // drive C: is the root
    for (char c : host) path.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    IStorage* storage = nullptr;
    if (FAILED(StgCreateDocfile(reinterpret_cast<const WCHAR*>(path.c_str()),
                                STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage)))
      return nullptr;
    if (!Fill(offer, storage)) {
      storage->Release();
      return nullptr;
    }
    return storage;
  }

  std::vector<Offer> offers_;
  std::vector<std::string> files_;
};

class TestFormatList final : public QivPlatInternal::Unknown<IEnumFORMATETC> {
 public:
  explicit TestFormatList(std::vector<FORMATETC> formats) : formats_(std::move(formats)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IEnumFORMATETC});
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, FORMATETC* items, ULONG* fetched) override {
    ULONG n = 0;
    while (n < count && at_ < formats_.size()) items[n++] = formats_[at_++];
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    at_ += count;
    if (at_ > formats_.size()) at_ = formats_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC**) override { return E_NOTIMPL; }

 private:
  ~TestFormatList() = default;
  std::vector<FORMATETC> formats_;
  size_t at_ = 0;
};

inline HRESULT STDMETHODCALLTYPE TestDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) {
  *formats = nullptr;
  if (direction != DATADIR_GET) return E_NOTIMPL;
  std::vector<FORMATETC> list;
  for (const Offer& offer : offers_)
    list.push_back(FORMATETC{static_cast<CLIPFORMAT>(offer.format), nullptr, DVASPECT_CONTENT,
                             offer.index == Offer::kAnyIndex ? -1 : offer.index, offer.media});
  *formats = new TestFormatList(std::move(list));
  return S_OK;
}

// A block of global memory holding the bytes.
inline HGLOBAL BlockOf(const std::string& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!bytes.empty()) {
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
  }
  return block;
}

inline std::string BytesOf(HGLOBAL block) {
  const char* p = static_cast<const char*>(GlobalLock(block));
  std::string bytes(p ? p : "", p ? GlobalSize(block) : 0);
  if (p) GlobalUnlock(block);
  return bytes;
}

// UTF-16 text as the bytes of a block, with its terminator.
inline std::string WideBytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
}

// The bytes of a dropped-files block (CF_HDROP): the DROPFILES header, then the wide paths, each
// with its terminator, and the empty one that ends the list.
inline std::string DropFilesBytes(const std::vector<std::u16string>& paths) {
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  for (const std::u16string& path : paths)
    bytes.append(reinterpret_cast<const char*>(path.c_str()), (path.size() + 1) * sizeof(char16_t));
  bytes.append(2, '\0');
  return bytes;
}

// A data object as the file manager hands a context-menu handler its selection: the paths as
// dropped files in global memory.
inline TestDataObject* DroppedFiles(const std::vector<std::u16string>& paths) {
  Offer offer;
  offer.format = CF_HDROP;
  offer.media = TYMED_HGLOBAL;
  offer.bytes = DropFilesBytes(paths);
  return new TestDataObject({offer});
}

}  // namespace plattest
