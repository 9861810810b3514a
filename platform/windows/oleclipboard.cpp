// The OLE clipboard over the session's clipboard, and the release of storage media. See
// plat/oledata.h.
//
// A snapshot holds every format's bytes; each GetData hands out a medium of its own (no release
// object), so what a caller does with it never reaches the snapshot or another caller.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "com/unknown_internal.h"
#include "kernel/location.h"
#include "kernel/pathmap.h"
#include "plat/commctrl.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/oledata.h"
#include "plat/screen.h"

namespace QivPlat {
namespace {

// Implements the OLE clipboard calls over the ordinary clipboard and frees storage media by kind.
// OleSetClipboard empties the clipboard and keeps a reference to the data object in one
// process-wide slot, without rendering anything. OleGetClipboard hands out that object while one
// is kept, and otherwise copies the clipboard's formats into a Snapshot. OleFlushClipboard takes
// the object out of the slot and renders its formats as plain clipboard data. Blocks, streams and
// storages are converted through byte vectors, storages by way of a scratch file, while bitmaps
// and metafiles are copied as handles.
constexpr size_t kMaxRendered = size_t(64) << 20;  // as the clipboard keeps at most
constexpr unsigned char kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The slot owns one reference to its object. Whoever takes the pointer out takes over that
// reference, and lock must be held to read or change the pointer.
struct Kept {
  std::mutex lock;
  IDataObject* object = nullptr;
};

// Built on first use, and left alive so that calls made while the process shuts down still find a
// valid mutex.
Kept& K() {
  static Kept* kept = new Kept;  // never destroyed
  return *kept;
}

// Draws the source into a new bitmap of the same size through two memory DCs. The caller owns the
// result; null means that some step failed and nothing is left behind.
HBITMAP CopyBitmap(HBITMAP source) {
  BITMAP info{};
  if (GetObjectW(source, sizeof(info), &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0) return nullptr;
  HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
  HBITMAP copy = CreateCompatibleBitmap(nullptr, info.bmWidth, info.bmHeight);
  bool ok = from && to && copy;
  if (ok) {
    HGDIOBJ oldFrom = SelectObject(from, source), oldTo = SelectObject(to, copy);
    ok = oldFrom && oldTo && BitBlt(to, 0, 0, info.bmWidth, info.bmHeight, from, 0, 0, SRCCOPY);
    // The old objects go back in before the DCs are deleted, since a bitmap still selected into a
    // DC cannot be deleted or selected elsewhere.
    if (oldFrom) SelectObject(from, oldFrom);
    if (oldTo) SelectObject(to, oldTo);
  }
  if (from) DeleteDC(from);
  if (to) DeleteDC(to);
  if (!ok && copy) {
    DeleteObject(copy);
    copy = nullptr;
  }
  return copy;
}

HGLOBAL BlockOf(const std::vector<BYTE>& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!block) return nullptr;
  // A block of zero bytes has no memory to lock, so a null from GlobalLock would look like a
  // failure.
  if (!bytes.empty()) {
    void* p = GlobalLock(block);
    if (!p) {
      GlobalFree(block);
      return nullptr;
    }
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(block);
  }
  return block;
}

// Copies GlobalSize bytes, which can be more than the owner asked for, so the end may hold
// padding. After a false return bytes may already be resized and must not be used.
bool BlockBytes(HGLOBAL block, std::vector<BYTE>& bytes) {
  const SIZE_T size = GlobalSize(block);
  if (size > kMaxRendered) return false;
  bytes.resize(size);
  if (size == 0) return true;
  const void* p = GlobalLock(block);
  if (!p) return false;
  std::memcpy(bytes.data(), p, size);
  GlobalUnlock(block);
  return true;
}

bool StreamBytes(IStream* stream, std::vector<BYTE>& bytes) {
  LARGE_INTEGER zero{};
  // Reads from the start wherever the source left the position; the stream stays at its end
  // afterwards.
  if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return false;
  bytes.clear();
  BYTE chunk[65536];
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(chunk, sizeof(chunk), &got);
    // A count larger than the buffer would make the insert below read past chunk.
    if (FAILED(hr) || got > sizeof(chunk)) return false;
    // Only a read of zero bytes counts as the end, so a stream that delivers short pieces is still
    // read in full.
    if (got == 0) return true;
    // Checked before the insert: a total of exactly 67,108,864 bytes passes, one more fails.
    if (bytes.size() + got > kMaxRendered) return false;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

// A file of this process's own beside the clipboard's formats (whose names are numbers).
bool ScratchFile(std::string& host, std::u16string& windows) {
  static std::atomic<unsigned> counter{0};
  std::string dir;
  if (!RuntimeSubdirectory("clipboard", dir)) return false;
  // The process id keeps processes apart and the counter keeps calls apart: process 812 gets
  // .storage-812-1, then .storage-812-2. Only the name is made here; the caller creates and
  // unlinks the file.
  host = dir + "/.storage-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  return FromHostPath(host, windows);
}

// Gets at a storage's bytes by copying it into a compound file on disk and reading that file back.
bool StorageBytes(IStorage* storage, std::vector<BYTE>& bytes) {
  std::string host;
  std::u16string path;
  if (!ScratchFile(host, path)) return false;
  IStorage* copy = nullptr;
  bool ok = SUCCEEDED(StgCreateDocfile(reinterpret_cast<LPCWSTR>(path.c_str()),
                                       STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &copy));
  if (ok) {
    ok = SUCCEEDED(storage->CopyTo(0, nullptr, nullptr, copy)) && SUCCEEDED(copy->Commit(0));
    // Must come before the read: the file is open with exclusive sharing for as long as copy
    // lives.
    copy->Release();
  }
  ok = ok && ReadWholeFile(reinterpret_cast<LPCWSTR>(path.c_str()), kMaxRendered, bytes);
  // Reached after success and failure alike, so the scratch file does not outlive the call.
  unlink(host.c_str());
  return ok;
}

// The storage read from the bytes of a compound file; the file it came through is gone again.
HRESULT StorageOf(const std::vector<BYTE>& bytes, IStorage** storage) {
  std::string host;
  std::u16string path;
  if (!ScratchFile(host, path)) return E_OUTOFMEMORY;
  // The x makes the open fail if the name already exists, so no present file is overwritten.
  FILE* out = std::fopen(host.c_str(), "wbx");
  if (!out) return STG_E_ACCESSDENIED;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Buffered bytes may reach the disk only at the close, so a full disk can show up here after
  // fwrite has succeeded.
  const bool closed = std::fclose(out) == 0;
  HRESULT hr = written && closed ? StgOpenStorage(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr,
                                                  STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, storage)
                                 : STG_E_MEDIUMFULL;
  // This removes only the name; a file that is still open stays readable until it is closed.
  unlink(host.c_str());
  return hr;
}

// Walks its own copy of the formats. at_ never passes formats_.size(), which Skip relies on when
// it subtracts the two.
class FormatList final : public QivPlatInternal::Unknown<IEnumFORMATETC> {
 public:
  explicit FormatList(std::vector<FORMATETC> formats, size_t at = 0) : formats_(std::move(formats)), at_(at) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IEnumFORMATETC});
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, FORMATETC* items, ULONG* fetched) override {
    // Without fetched the caller can learn the count only from the result, which is enough for at
    // most one item.
    if (items == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    while (n < count && at_ < formats_.size()) items[n++] = formats_[at_++];
    if (fetched) *fetched = n;
    // With three formats and at_ at 1, asking for 5 copies 2, sets fetched to 2 and returns
    // S_FALSE.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const size_t left = formats_.size() - at_;
    // Stops at the end: with four formats and at_ at 3, Skip(2) moves to 4 and returns S_FALSE.
    at_ += std::min<size_t>(left, count);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  // The copy starts at the current position and moves on independently.
  HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = new (std::nothrow) FormatList(formats_, at_);
    return *copy ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~FormatList() override = default;
  std::vector<FORMATETC> formats_;
  size_t at_;
};

// One format of a snapshot, held in just one of bytes, bitmap or metafile. media is the mask of
// TYMED kinds it can be handed out as. The handles are not freed here but by the Snapshot that
// owns the item.
struct Rendered {
  UINT format = 0;
  std::vector<BYTE> bytes;  // every format but the two below
  HBITMAP bitmap = nullptr;
  HENHMETAFILE metafile = nullptr;
  DWORD media = 0;
};

// Filled once by Take and only read after that, so its contents no longer follow the clipboard.
class Snapshot final : public QivPlatInternal::Unknown<IDataObject> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IDataObject});
  }

  // Takes the clipboard's formats; false when it cannot be opened.
  bool Take() {
    if (!OpenClipboard(nullptr)) return false;
    // A format whose data cannot be fetched or copied is left out, and the rest are still taken.
    for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) Add(format);
    // The text formats the clipboard makes from each other.
    if (Find(CF_TEXT) && !Find(CF_UNICODETEXT)) Add(CF_UNICODETEXT);
    // If the line above has just added CF_UNICODETEXT, CF_TEXT is present and this does nothing.
    if (Find(CF_UNICODETEXT) && !Find(CF_TEXT)) Add(CF_TEXT);
    CloseClipboard();
    return true;
  }

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (medium == nullptr) return E_INVALIDARG;
    *medium = STGMEDIUM{};
    const Rendered* item = nullptr;
    const HRESULT hr = Check(format, item);
    if (hr != S_OK) return hr;
    const DWORD wanted = format->tymed & item->media;
    // For a wanted mask of 12, stream (4) and storage (8), ~12 + 1 keeps bit 4 and clears the bits
    // below it, so the result is 4 and the caller gets a stream.
    const DWORD kind = wanted & (~wanted + 1);  // the lowest medium asked for and offered
    switch (kind) {
      case TYMED_HGLOBAL:
        medium->hGlobal = BlockOf(item->bytes);
        if (!medium->hGlobal) return E_OUTOFMEMORY;
        break;
      case TYMED_ISTREAM: {
        IStream* stream = nullptr;
        // TRUE lets the stream free its memory with its last Release, so the caller has only the
        // stream to release.
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return E_OUTOFMEMORY;
        ULONG put = 0;
        LARGE_INTEGER zero{};
        if (!item->bytes.empty() &&
            (FAILED(stream->Write(item->bytes.data(), static_cast<ULONG>(item->bytes.size()), &put)) ||
             put != item->bytes.size())) {
          stream->Release();
          return E_OUTOFMEMORY;
        }
        // Writing left the position at the end, where a reader would get nothing.
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        medium->pstm = stream;
        break;
      }
      case TYMED_ISTORAGE: {
        const HRESULT made = StorageOf(item->bytes, &medium->pstg);
        if (FAILED(made)) return made;
        break;
      }
      case TYMED_GDI:
        medium->hBitmap = CopyBitmap(item->bitmap);
        if (!medium->hBitmap) return E_OUTOFMEMORY;
        break;
      case TYMED_ENHMF:
        medium->hEnhMetaFile = CopyEnhMetaFileW(item->metafile, nullptr);
        if (!medium->hEnhMetaFile) return E_OUTOFMEMORY;
        break;
      default:
        return DV_E_TYMED;
    }
    // Set last: after a failure the medium still has a tymed of 0, and releasing it frees nothing.
    medium->tymed = kind;
    return S_OK;
  }

  // Fills a medium the caller already made. Its tymed picks the branch and must also be in the
  // request and in the item's media; bitmaps and metafiles have no branch and end in DV_E_TYMED.
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) override {
    if (medium == nullptr) return E_INVALIDARG;
    const Rendered* item = nullptr;
    const HRESULT hr = Check(format, item);
    if (hr != S_OK) return hr;
    if (medium->tymed == TYMED_ISTORAGE && (format->tymed & TYMED_ISTORAGE) && (item->media & TYMED_ISTORAGE)) {
      if (medium->pstg == nullptr) return E_INVALIDARG;
      IStorage* own = nullptr;
      const HRESULT made = StorageOf(item->bytes, &own);
      if (FAILED(made)) return made;
      const HRESULT copied = own->CopyTo(0, nullptr, nullptr, medium->pstg);
      own->Release();
      return copied;
    }
    if (medium->tymed == TYMED_ISTREAM && (format->tymed & TYMED_ISTREAM) && (item->media & TYMED_ISTREAM)) {
      if (medium->pstm == nullptr) return E_INVALIDARG;
      ULONG put = 0;
      if (item->bytes.empty()) return S_OK;
      // Writes at the stream's current position, without seeking before or after.
      const HRESULT written = medium->pstm->Write(item->bytes.data(), static_cast<ULONG>(item->bytes.size()), &put);
      return FAILED(written) ? written : put == item->bytes.size() ? S_OK : STG_E_MEDIUMFULL;
    }
    if (medium->tymed == TYMED_HGLOBAL && (format->tymed & TYMED_HGLOBAL) && (item->media & TYMED_HGLOBAL)) {
      // The caller's block is not grown: 100 bytes for a block of 80 give STG_E_MEDIUMFULL and
      // nothing is written.
      if (GlobalSize(medium->hGlobal) < item->bytes.size()) return STG_E_MEDIUMFULL;
      if (item->bytes.empty()) return S_OK;
      void* p = GlobalLock(medium->hGlobal);
      if (!p) return E_INVALIDARG;
      std::memcpy(p, item->bytes.data(), item->bytes.size());
      GlobalUnlock(medium->hGlobal);
      return S_OK;
    }
    return DV_E_TYMED;
  }

  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    const Rendered* item = nullptr;
    return Check(format, item);
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override {
    if (in == nullptr || out == nullptr) return E_INVALIDARG;
    *out = *in;
    // Check ignores the target device, so requests that differ only in ptd get the same data.
    out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override {
    if (formats == nullptr) return E_INVALIDARG;
    *formats = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    std::vector<FORMATETC> list;
    // Each format is listed once with its whole mask, and with the aspect and index that Check
    // demands, so an entry can be passed straight to GetData.
    for (const Rendered& item : items_)
      list.push_back(FORMATETC{static_cast<CLIPFORMAT>(item.format), nullptr, DVASPECT_CONTENT, -1, item.media});
    *formats = new (std::nothrow) FormatList(std::move(list));
    return *formats ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  // Private, so a snapshot goes only through Release. The byte vectors free themselves, the
  // handles need these calls.
  ~Snapshot() override {
    for (Rendered& item : items_) {
      if (item.bitmap) DeleteObject(item.bitmap);
      if (item.metafile) DeleteEnhMetaFile(item.metafile);
    }
  }

  const Rendered* Find(UINT format) const {
    for (const Rendered& item : items_)
      if (item.format == format) return &item;
    return nullptr;
  }

  // The clipboard is open.
  void Add(UINT format) {
    // The handle stays the clipboard's and is good only while the clipboard is open, hence the
    // copies below.
    HANDLE data = GetClipboardData(format);
    if (!data) return;
    Rendered item;
    item.format = format;
    if (format == CF_BITMAP) {
      item.bitmap = CopyBitmap(static_cast<HBITMAP>(data));
      item.media = TYMED_GDI;
      if (!item.bitmap) return;
    } else if (format == CF_ENHMETAFILE) {
      item.metafile = CopyEnhMetaFileW(static_cast<HENHMETAFILE>(data), nullptr);
      item.media = TYMED_ENHMF;
      if (!item.metafile) return;
    } else {
      if (!BlockBytes(data, item.bytes)) return;
      item.media = TYMED_HGLOBAL | TYMED_ISTREAM;
      // Such a block can be handed out as a storage too; one of 511 bytes stays a block or stream.
      // The size test also keeps memcmp inside the vector.
      if (item.bytes.size() >= 512 && std::memcmp(item.bytes.data(), kCompoundSignature, 8) == 0)
        item.media |= TYMED_ISTORAGE;
    }
    items_.push_back(std::move(item));
  }

  // Shared by GetData, GetDataHere and QueryGetData. item may be set even when a later test fails,
  // so use it only after S_OK, which also promises that the two masks overlap.
  HRESULT Check(const FORMATETC* format, const Rendered*& item) const {
    if (format == nullptr) return E_INVALIDARG;
    item = Find(format->cfFormat);
    if (!item) return DV_E_FORMATETC;
    if (format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (format->lindex != -1) return DV_E_LINDEX;
    if ((format->tymed & item->media) == 0) return DV_E_TYMED;
    return S_OK;
  }

  std::vector<Rendered> items_;
};

// One offered format put on the open clipboard; false when its data could not be had.
bool Render(IDataObject* object, const FORMATETC& offered) {
  FORMATETC format = offered;
  format.ptd = nullptr;
  STGMEDIUM medium{};
  if (FAILED(object->GetData(&format, &medium))) return false;
  bool ok = false;
  std::vector<BYTE> bytes;
  switch (medium.tymed) {
    case TYMED_HGLOBAL:
      ok = BlockBytes(medium.hGlobal, bytes);
      break;
    case TYMED_ISTREAM:
      ok = medium.pstm && StreamBytes(medium.pstm, bytes);
      break;
    case TYMED_ISTORAGE:
      ok = medium.pstg && StorageBytes(medium.pstg, bytes);
      break;
    case TYMED_GDI:
      // SetClipboardData takes over the handle it is given, while the medium may still belong to
      // the source, so a copy goes in. It is deleted here only if the clipboard refused it.
      if (HBITMAP copy = offered.cfFormat == CF_BITMAP ? CopyBitmap(medium.hBitmap) : nullptr) {
        ok = SetClipboardData(CF_BITMAP, copy) != nullptr;
        if (!ok) DeleteObject(copy);
      }
      ReleaseStgMedium(&medium);
      return ok;
    case TYMED_ENHMF:
      if (HENHMETAFILE copy = offered.cfFormat == CF_ENHMETAFILE ? CopyEnhMetaFileW(medium.hEnhMetaFile, nullptr) : nullptr) {
        ok = SetClipboardData(CF_ENHMETAFILE, copy) != nullptr;
        if (!ok) DeleteEnhMetaFile(copy);
      }
      ReleaseStgMedium(&medium);
      return ok;
    default:
      break;
  }
  // bytes is a copy by now, so the source's medium can go before the new block is made. An
  // unhandled medium also gets here, with ok still false.
  ReleaseStgMedium(&medium);
  if (!ok) return false;
  HGLOBAL block = BlockOf(bytes);
  if (!block) return false;
  // On success the block belongs to the clipboard and must not be freed here.
  if (SetClipboardData(offered.cfFormat, block) == nullptr) {
    GlobalFree(block);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

void WINAPI ReleaseStgMedium(STGMEDIUM* medium) {
  if (medium == nullptr) return;
  IUnknown* owner = medium->pUnkForRelease;
  // Handles are moved aside and the caller's medium is cleared first, so a second call on the same
  // medium finds nothing to free.
  const STGMEDIUM content = *medium;
  *medium = STGMEDIUM{};
  // With a release object the data is that object's business: only the object is released and the
  // handles are left alone.
  if (owner != nullptr) {
    owner->Release();
    return;
  }
  switch (content.tymed) {
    case TYMED_HGLOBAL:
    case TYMED_MFPICT:
      if (content.hGlobal) GlobalFree(content.hGlobal);
      break;
    case TYMED_FILE:
      if (content.lpszFileName) {
        // A file medium owns the file itself as well as its name, so both go.
        DeleteFileW(content.lpszFileName);
        CoTaskMemFree(content.lpszFileName);
      }
      break;
    case TYMED_ISTREAM:
      if (content.pstm) content.pstm->Release();
      break;
    case TYMED_ISTORAGE:
      if (content.pstg) content.pstg->Release();
      break;
    case TYMED_GDI:
      if (content.hBitmap) DeleteObject(content.hBitmap);
      break;
    case TYMED_ENHMF:
      if (content.hEnhMetaFile) DeleteEnhMetaFile(content.hEnhMetaFile);
      break;
    default:
      break;
  }
}

HRESULT WINAPI OleSetClipboard(IDataObject* object) {
  // If the clipboard cannot be opened or emptied, the kept object stays as it was. A null object
  // empties the clipboard and clears the slot.
  if (!OpenClipboard(nullptr)) return CLIPBRD_E_CANT_OPEN;
  const bool emptied = EmptyClipboard();
  CloseClipboard();
  if (!emptied) return CLIPBRD_E_CANT_SET;
  // Taken before the swap, so setting the object that is already kept adds one reference and drops
  // one without passing zero.
  if (object) object->AddRef();
  IDataObject* previous = nullptr;
  {
    std::lock_guard<std::mutex> hold(K().lock);
    previous = K().object;
    K().object = object;
  }
  // Done outside the lock, because the last Release runs foreign code that may call back into
  // these functions, and the mutex is not recursive.
  if (previous) previous->Release();
  return S_OK;
}

HRESULT WINAPI OleGetClipboard(IDataObject** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  {
    std::lock_guard<std::mutex> hold(K().lock);
    if (K().object) {
      // Under the lock, since another thread could otherwise swap the object out and release it
      // between the read and the AddRef.
      K().object->AddRef();
      *object = K().object;
      return S_OK;
    }
  }
  auto* snapshot = new (std::nothrow) Snapshot;
  if (!snapshot) return E_OUTOFMEMORY;
  if (!snapshot->Take()) {
    snapshot->Release();
    return CLIPBRD_E_CANT_OPEN;
  }
  *object = snapshot;
  return S_OK;
}

HRESULT WINAPI OleFlushClipboard() {
  IDataObject* object = nullptr;
  {
    std::lock_guard<std::mutex> hold(K().lock);
    object = K().object;
    // The slot's reference passes to the local pointer, so every path from here must release it or
    // put it back.
    K().object = nullptr;
  }
  if (!object) return S_OK;
  if (!OpenClipboard(nullptr)) {
    std::lock_guard<std::mutex> hold(K().lock);
    // Puts the object back so that a later flush can try again, unless another one was set
    // meanwhile; then that one stays and this reference is dropped.
    if (!K().object) K().object = object;
    else object->Release();
    return CLIPBRD_E_CANT_OPEN;
  }
  EmptyClipboard();
  IEnumFORMATETC* formats = nullptr;
  if (SUCCEEDED(object->EnumFormatEtc(DATADIR_GET, &formats)) && formats) {
    std::vector<UINT> done;
    FORMATETC format{};
    ULONG fetched = 0;
    formats->Reset();
    while (formats->Next(1, &format, &fetched) == S_OK && fetched == 1) {
      if (format.dwAspect != DVASPECT_CONTENT || format.lindex != -1) continue;
      // A source may list one format several times with different media. The first entry that
      // renders wins, and a failed one is not recorded, so a later entry still gets its turn.
      if (std::find(done.begin(), done.end(), format.cfFormat) != done.end()) continue;
      if (Render(object, format)) done.push_back(format.cfFormat);
    }
    formats->Release();
  }
  CloseClipboard();
  object->Release();
  return S_OK;
}

HRESULT WINAPI OleIsCurrentClipboard(IDataObject* object) {
  std::lock_guard<std::mutex> hold(K().lock);
  // Compares pointers, so a null object gives S_FALSE even when nothing is kept.
  return object != nullptr && K().object == object ? S_OK : S_FALSE;
}

HRESULT WINAPI SHCreateStdEnumFmtEtc(UINT count, const FORMATETC* formats, IEnumFORMATETC** enumerator) {
  if (enumerator == nullptr) return E_INVALIDARG;
  *enumerator = nullptr;
  // No array is fine when count is 0 and gives an empty enumerator.
  if (formats == nullptr && count != 0) return E_INVALIDARG;
  // The entries are copied, so the caller may drop its array as soon as this returns.
  std::vector<FORMATETC> copies(formats, formats + count);
  *enumerator = new (std::nothrow) QivPlat::FormatList(std::move(copies));
  return *enumerator ? S_OK : E_OUTOFMEMORY;
}

}  // extern "C"
