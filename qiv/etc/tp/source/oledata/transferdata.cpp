// Data kinds, formats, media and transfer data. See transferdata.h.
#include "qiv/etc/tp/source/oledata/transferdata.h"

#include <cstring>
#include <string>

#include "plat/screen.h"
#include "plat/winuser.h"
#include "qiv/etc/tp/source/oledata/transfertext.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::Store;

namespace {

// Registered format numbers lie in 0xC000 to 0xFFFF, so the narrowing to 16 bits loses nothing; a
// failed registration gives 0.
uint16_t Register(const char* name) { return static_cast<uint16_t>(RegisterClipboardFormatA(name)); }

// Registered once when the library loads; every read compares and asks through these numbers.
const RegisteredFormats g_formats = {
    Register("FileContents"),   Register("FileGroupDescriptor"), Register("FileGroupDescriptorW"),
    Register("FileNameMapW"),   Register("Object Descriptor"),   Register("Link Source Descriptor"),
    Register("Embedded Object"), Register("Embed Source"),       Register("UniformResourceLocatorW"),
    Register("HTML Format"),    Register("Rich Text Format"),
};

// The target device stays null and the aspect is plain content. An index of -1 asks for the whole
// data, 0 and up for one numbered piece, such as the contents of the first file.
FORMATETC Etc(uint32_t format, DWORD media, LONG index) {
  return FORMATETC{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, index, media};
}

// Clearing the lowest set bit leaves something only when a second bit is set: 13 & 12 is 12, so
// true, while 4 & 3 is 0. An empty set counts as single too.
bool HasManyBits(DWORD media) { return (media & (media - 1)) != 0; }

// The block's bytes; empty for another medium.
std::string BlockBytes(const STGMEDIUM& medium) {
  if (medium.tymed != TYMED_HGLOBAL || medium.hGlobal == nullptr) return {};
  // The minimum of 1 makes an empty block fail to lock, so it ends as an empty string like a
  // foreign medium does.
  RawMemory memory(medium.hGlobal, 1);
  if (!memory) return {};
  // The bytes are copied because callers release the medium right after this call, which may free
  // the block.
  return std::string(static_cast<const char*>(memory.GetData()), static_cast<size_t>(memory.GetSize()));
}

// The URL of one dragged Internet shortcut file.
bool ShortcutUrls(IDataObject* object, Store<AnsiStr>& urls) {
  STGMEDIUM medium{};
  // The descriptor block describes the whole group, hence index -1; the contents further down are
  // asked for by file number.
  if (!FetchFormat(Formats().fileGroupDescriptorW, TYMED_HGLOBAL, object, medium, -1)) return false;
  const std::string group = BlockBytes(medium);
  ReleaseStgMedium(&medium);
  // One descriptor needs 4 bytes of count and 592 bytes of FILEDESCRIPTORW, 596 in all. The check
  // comes before the reads at fixed offsets below, which rely on it.
  if (group.size() <= 595) return false;
  uint32_t count = 0;
  std::memcpy(&count, group.data(), 4);
  // A drag of several files is not taken as a link, even when the first is a shortcut; the caller
  // then turns to the HTML.
  if (count != 1) return false;
  std::u16string name;
  // The name field starts 72 bytes into the descriptor, after the 4-byte count, so at byte 76. The
  // last unit read starts at 594, which bounds a name without a terminator to 260 units.
  for (size_t at = 4 + 72; at + 1 < 4 + sizeof(FILEDESCRIPTORW); at += 2) {
    char16_t unit;
    std::memcpy(&unit, group.data() + at, 2);
    if (unit == 0) break;
    name.push_back(unit);
  }
  // The last dot counts, so "a.b.url" has the extension "url"; a name without a dot is no
  // shortcut.
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string::npos) return false;
  std::u16string extension = name.substr(dot + 1);
  // Only ASCII letters are folded, which is enough to match "URL" or "Url" and does not depend on
  // the locale.
  for (char16_t& c : extension)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (extension != u"url") return false;
  // The medium can be reused because it was released above and FetchFormat zeroes it first. Index
  // 0 is the one file of the group.
  if (!FetchFormat(Formats().fileContents, TYMED_HGLOBAL, object, medium, 0)) return false;
  const std::string contents = BlockBytes(medium);
  ReleaseStgMedium(&medium);
  return UrlStringsFromText(contents.data(), contents.size(), urls);
}

bool HtmlUrls(IDataObject* object, Store<AnsiStr>& urls) {
  STGMEDIUM medium{};
  if (!FetchFormat(Formats().html, TYMED_HGLOBAL, object, medium, -1)) return false;
  const std::string html = BlockBytes(medium);
  ReleaseStgMedium(&medium);
  return UrlStringsFromHtml(html.data(), html.size(), urls);
}

// The metafile drawn on white into a bitmap of its bounds; null when it cannot be drawn.
HBITMAP RenderMetafile(HENHMETAFILE metafile, AnsiStr& description) {
  ENHMETAHEADER header{};
  // A header that is not returned in full size, as for a null or broken metafile, ends the drawing
  // before its bounds are used.
  if (GetEnhMetaFileHeader(metafile, sizeof(header), &header) != sizeof(header)) return nullptr;
  RECT bounds{header.rclBounds.left, header.rclBounds.top, header.rclBounds.right, header.rclBounds.bottom};
  // The subtraction is done in 64 bits, since the bounds come from the other application and a
  // difference of two extreme 32-bit values would overflow.
  const long long width = static_cast<long long>(bounds.right) - bounds.left;
  const long long height = static_cast<long long>(bounds.bottom) - bounds.top;
  // Empty or inverted bounds give no picture, and the limit of 16384 per side keeps a metafile
  // from demanding a huge bitmap and makes the casts to int below lossless.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
  HDC screen = GetDC(nullptr);
  // The bitmap is made from the screen's context, because a fresh memory context holds a
  // monochrome bitmap and would yield a monochrome one.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, static_cast<int>(width), static_cast<int>(height));
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  // Either creation may fail alone, so the one that succeeded has to be given back here.
  if (!bitmap || !dc) {
    if (bitmap) DeleteObject(bitmap);
    if (dc) DeleteDC(dc);
    return nullptr;
  }
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HBRUSH white = CreateSolidBrush(0xFFFFFF);
  HGDIOBJ oldBrush = SelectObject(dc, white);
  // The white ground under the picture: where the player cannot play a record, white remains.
  PatBlt(dc, 0, 0, static_cast<int>(width + 1), static_cast<int>(height + 1), PATCOPY);
  // The brush is selected out before it is deleted, as GDI objects must not be deleted while a
  // context uses them.
  SelectObject(dc, oldBrush);
  DeleteObject(white);
  const bool played = PlayEnhMetaFile(dc, metafile, &bounds);
  // The bitmap has to leave the context before it is deleted or handed out; a bitmap can be
  // selected into only one context at a time.
  SelectObject(dc, oldBitmap);
  DeleteDC(dc);
  if (!played) {
    DeleteObject(bitmap);
    return nullptr;
  }
  // The first call only asks for the length in characters. No description, an error or an
  // implausibly long text leaves the description as the caller passed it, and the picture is still
  // returned.
  const UINT count = GetEnhMetaFileDescriptionW(metafile, 0, nullptr);
  if (count != 0 && count != GDI_ERROR && count <= 65536) {
    std::u16string text(count, u'\0');
    GetEnhMetaFileDescriptionW(metafile, count, reinterpret_cast<LPWSTR>(text.data()));
    // The description holds the application, a null, the title and two nulls. Cutting at the first
    // null turns "QivPaint\0Two squares\0\0" into "QivPaint".
    text.resize(std::char_traits<char16_t>::length(text.c_str()));  // the creating application
    if (!text.empty()) description = AnsiStr(text.c_str(), static_cast<unsigned>(text.size()));
  }
  // The caller now owns the bitmap and must delete it or pass it on to an owner.
  return bitmap;
}

}  // namespace

const RegisteredFormats& Formats() { return g_formats; }

// ---- queries and fetches ----

bool QueryFormat(uint32_t format, DWORD media, IDataObject* object, LONG index) {
  if (object == nullptr) return false;
  FORMATETC etc = Etc(format, media, index);
  // The comparison is with S_OK and not SUCCEEDED, because QueryGetData may answer S_FALSE, a
  // success code that still means not offered.
  if (object->QueryGetData(&etc) == S_OK) return true;
  if (!HasManyBits(media)) return false;
  // Some sources refuse a combined set though they support one of its media. For kContentMedia,
  // 13, this asks for 1, 4 and 8 in turn.
  for (unsigned bit = 0; bit < 32; ++bit) {
    if (!(media & (1u << bit))) continue;
    etc = Etc(format, 1u << bit, index);
    if (object->QueryGetData(&etc) == S_OK) return true;
  }
  return false;
}

bool FetchFormat(uint32_t format, DWORD media, IDataObject* object, STGMEDIUM& medium, LONG index) {
  // Zeroing first means that even the early returns leave TYMED_NULL, so a caller's old handle
  // cannot be mistaken for a fetched one.
  medium = STGMEDIUM{};
  if (object == nullptr) return false;
  const RegisteredFormats& f = Formats();
  // These three formats go straight to GetData, so a source that denies them in QueryGetData can
  // still deliver them.
  const bool unasked = format == f.fileContents || format == f.objectDescriptor || format == f.linkSourceDescriptor;
  if (!unasked && !QueryFormat(format, media, object, index)) return false;
  FORMATETC etc = Etc(format, media, index);
  if (SUCCEEDED(object->GetData(&etc, &medium))) return true;
  // A failed call may have left fields behind; they are wiped before the next attempt and before
  // the failure is reported.
  medium = STGMEDIUM{};
  if (HasManyBits(media)) {
    // The bits are tried in ascending order, so global memory is preferred to a stream and a
    // stream to a storage.
    for (unsigned bit = 0; bit < 32; ++bit) {
      if (!(media & (1u << bit))) continue;
      etc = Etc(format, 1u << bit, index);
      if (SUCCEEDED(object->GetData(&etc, &medium))) return true;
      medium = STGMEDIUM{};
    }
  }
  return false;
}

// ---- DataKind ----

DataKind::DataKind(const AnsiStr& name) : format(0) {
  const QivGuiBase::WideStr wide(name);
  // An empty name leaves format 0, which Test takes as any data and the text reads take as Unicode
  // text.
  if (wide.GetLen() > 0) format = RegisterClipboardFormatW(wide.GetStr());
}

DataKind::DataKind(UniversalDataKind kind)
    : format(kind == UniversalText ? CF_UNICODETEXT : kind == UniversalImage ? CF_BITMAP : 0) {}

// ---- TransferData ----

TransferData::TransferData() : base_(nullptr) {}

TransferData::TransferData(TransferDataKind kind) : base_(nullptr) {
  if (kind != TransferClipboard) return;
  IDataObject* object = nullptr;
  // OleGetClipboard hands over a reference that the destructor later releases, so no AddRef
  // belongs here.
  if (SUCCEEDED(OleGetClipboard(&object))) base_ = object;
}

TransferData::TransferData(const TransferData& other) : base_(other.base_) {
  if (base_) base_->AddRef();
}

TransferData& TransferData::operator=(const TransferData& other) {
  // SetBase does the counting; assigning an object to itself adds and drops one reference and
  // leaves the count as it was.
  SetBase(other.base_);
  return *this;
}

TransferData::~TransferData() {
  if (base_) base_->Release();
}

IDataObject* TransferData::SetBase(IDataObject* object) {
  // The new reference is taken before the old one is dropped. In the other order, setting the same
  // object again could destroy it when this was its last reference.
  if (object) object->AddRef();
  IDataObject* previous = base_;
  base_ = object;
  if (previous) previous->Release();
  return object;
}

bool TransferData::Test(DataKind kind) const {
  if (!base_) return false;
  if (kind.format == 0) return true;
  // A bitmap is also on offer when there is only an enhanced metafile, since reading a picture
  // draws it; the question goes to the picture test for that reason.
  if (kind.format == CF_BITMAP) return Test(MediumPicture);
  if (kind.format == CF_UNICODETEXT) return QueryFormat(CF_UNICODETEXT, TYMED_HGLOBAL, base_, -1);
  return QueryFormat(kind.format, kWideMedia, base_, -1);
}

bool TransferData::Test(DataMedium medium) const {
  if (!base_) return false;
  const RegisteredFormats& f = Formats();
  switch (medium) {
    case MediumAny:
      return true;
    case MediumMemory: {
      IEnumFORMATETC* formats = nullptr;
      // A source that cannot list its formats counts as offering nothing in memory, even if a
      // direct query would succeed.
      if (FAILED(base_->EnumFormatEtc(DATADIR_GET, &formats)) || formats == nullptr) return false;
      bool found = false;
      formats->Reset();
      FORMATETC etc{};
      ULONG fetched = 0;
      while (!found && formats->Next(1, &etc, &fetched) == S_OK && fetched == 1) found = (etc.tymed & TYMED_HGLOBAL) != 0;
      formats->Release();
      return found;
    }
    case MediumText:
    case MediumPlainText:
      return QueryFormat(CF_UNICODETEXT, TYMED_HGLOBAL, base_, -1);
    case MediumPicture:
      return QueryFormat(CF_BITMAP, TYMED_GDI, base_, -1) || QueryFormat(CF_ENHMETAFILE, TYMED_ENHMF, base_, -1);
    case MediumFiles:
      // The contents are asked for with index -1 and 0, as sources differ in which one they
      // accept. Unicode text or HTML alone is enough for a true answer.
      return QueryFormat(CF_HDROP, TYMED_HGLOBAL, base_, -1) || QueryFormat(f.fileContents, kContentMedia, base_, -1) ||
             QueryFormat(f.fileContents, kContentMedia, base_, 0) || QueryFormat(f.embeddedObject, kContentMedia, base_, -1) ||
             QueryFormat(f.embedSource, kContentMedia, base_, -1) || QueryFormat(CF_UNICODETEXT, TYMED_HGLOBAL, base_, -1) ||
             QueryFormat(f.html, kContentMedia, base_, -1);
    default:
      return false;
  }
}

bool TransferData::Read(Store<AnsiStr>& texts, DataKind kind) const {
  if (!base_) return false;
  const uint32_t format = kind.format == 0 ? CF_UNICODETEXT : kind.format;
  // Old entries go even when the fetch then fails; only a transfer without a base leaves the store
  // as it was.
  texts.Clear();
  STGMEDIUM medium{};
  if (FetchFormat(format, TYMED_HGLOBAL, base_, medium, -1)) {
    AnsiStr text;
    // Unicode text and the wide URL format hold UTF-16, so they need the wide reader; other
    // formats are read as narrow text.
    const bool wide = format == CF_UNICODETEXT || format == Formats().urlW;
    if ((wide ? GetTextW(text, medium.hGlobal) : GetText(text, medium.hGlobal)) && text.GetLen() > 0) texts.Append(text);
    ReleaseStgMedium(&medium);
  } else if (format == Formats().urlW) {
    // Reached when the wide URL format could not be fetched: a single dragged shortcut is tried
    // first, then the links of the HTML.
    if (!ShortcutUrls(base_, texts)) HtmlUrls(base_, texts);
  }
  texts.Reset();
  return texts.GetCount() > 0;
}

bool TransferData::Read(AnsiStr& text, DataKind kind) const {
  Store<AnsiStr> texts;
  if (!Read(texts, kind)) return false;
  // Stores count from 1. The text is assigned only on success, so a failed read keeps the caller's
  // value.
  text = texts.GetValue(1);
  return true;
}

bool FetchPicture(IDataObject* object, QivGuiGui::Bitmap& bitmap, AnsiStr& description) {
  bitmap.Clear();
  description = AnsiStr();
  STGMEDIUM medium{};
  if (FetchFormat(CF_ENHMETAFILE, TYMED_ENHMF, object, medium, -1)) {
    // The source fills in the medium, so its type is checked before the matching handle is used.
    if (medium.tymed == TYMED_ENHMF && medium.hEnhMetaFile) {
      if (HBITMAP drawn = RenderMetafile(medium.hEnhMetaFile, description)) bitmap = QivGuiGui::Bitmap(drawn, nullptr, nullptr, false);
    }
    ReleaseStgMedium(&medium);
  }
  // The bitmap is the second choice, also when a metafile was fetched but could not be drawn. The
  // description is emptied again, as it belongs to the metafile alone.
  if (!bitmap) {
    description = AnsiStr();
    if (FetchFormat(CF_BITMAP, TYMED_GDI, object, medium, -1)) {
      if (medium.tymed == TYMED_GDI && medium.hBitmap) bitmap = QivGuiGui::Bitmap(medium.hBitmap, nullptr, nullptr, true);
      ReleaseStgMedium(&medium);
    }
  }
  return static_cast<bool>(bitmap);
}

bool TransferData::Read(QivGuiGui::Bitmap& bitmap, DataKind) const {
  if (!base_) return false;
  AnsiStr description;
  return FetchPicture(base_, bitmap, description);
}

bool TransferData::Read(QivGuiGui::Metafile& metafile, DataKind) const {
  if (!base_) return false;
  metafile.Clear();
  STGMEDIUM medium{};
  // There is no way back from a bitmap to a metafile, so unlike the picture read this one has no
  // second choice.
  if (FetchFormat(CF_ENHMETAFILE, TYMED_ENHMF, base_, medium, -1)) {
    if (medium.tymed == TYMED_ENHMF && medium.hEnhMetaFile) metafile = QivGuiGui::Metafile(medium.hEnhMetaFile, true);
    ReleaseStgMedium(&medium);
  }
  return static_cast<bool>(metafile);
}

bool TransferData::Read(void* buffer, uint32_t length, DataKind kind) const {
  // Format 0 is refused here instead of standing for text, because raw bytes have no default
  // format.
  if (!base_ || kind.format == 0 || (buffer == nullptr && length > 0)) return false;
  STGMEDIUM medium{};
  if (!FetchFormat(kind.format, TYMED_HGLOBAL, base_, medium, -1)) return false;
  bool ok = false;
  if (medium.tymed == TYMED_HGLOBAL) {
    // An empty block does not lock with a minimum of 1 and makes the read fail. The lock ends with
    // this scope, before the medium is released below.
    RawMemory memory(medium.hGlobal, 1);
    if (memory) {
      // A block shorter than asked gives what it holds; the rest of the buffer is zeroed.
      const uint64_t copied = std::min<uint64_t>(memory.GetSize(), length);
      std::memcpy(buffer, memory.GetData(), static_cast<size_t>(copied));
      std::memset(static_cast<char*>(buffer) + copied, 0, static_cast<size_t>(length - copied));
      ok = true;
    }
  }
  ReleaseStgMedium(&medium);
  return ok;
}

// ---- ComFormat ----

void ComFormat::Init(uint16_t format, DWORD media, DWORD aspect, LONG index) {
  cfFormat = format;
  ptd = nullptr;
  dwAspect = aspect;
  lindex = index;
  // Without a given medium the format's usual one is chosen: CF_BITMAP gets TYMED_GDI, and a
  // registered format gets global memory.
  if (media == 0) {
    switch (format) {
      case CF_BITMAP:
      case CF_PALETTE:
        media = TYMED_GDI;
        break;
      case CF_METAFILEPICT:
        media = TYMED_MFPICT;
        break;
      case CF_ENHMETAFILE:
        media = TYMED_ENHMF;
        break;
      default:
        media = TYMED_HGLOBAL;
        break;
    }
  }
  tymed = media;
}

bool ComFormat::Includes(const FORMATETC& other) const {
  // This format is the pattern: 0 matches any format and index -1 or 0 any index. Media and
  // aspects of the other must be subsets, so media 5 include 4 (4 & ~5 is 0) but not 8.
  return (cfFormat == 0 || cfFormat == other.cfFormat) && (other.tymed & ~tymed) == 0 &&
         (other.dwAspect & ~dwAspect) == 0 && (lindex == -1 || lindex == 0 || lindex == other.lindex);
}

bool ComFormat::IsEqual(const FORMATETC& other) const {
  // Here nothing is a wildcard, so index -1 and 0 differ. The other must have no target device, as
  // this one has none from Init.
  return cfFormat == other.cfFormat && tymed == other.tymed && dwAspect == other.dwAspect &&
         lindex == other.lindex && other.ptd == nullptr;
}

// ---- ComMedium ----

void ComMedium::Init(bool release, DWORD tymed) {
  medium = STGMEDIUM{};
  medium.tymed = tymed;
  // Being its own release object, the medium can be handed out by value: ReleaseStgMedium on the
  // copy then calls Release here. The first reference belongs to the creator.
  medium.pUnkForRelease = this;
  refs_ = 1;
  release_ = release;
}

ComMedium::ComMedium(HENHMETAFILE metafile, bool copy, bool release) {
  Init(release, TYMED_ENHMF);
  medium.hEnhMetaFile = copy && metafile ? CopyEnhMetaFileW(metafile, nullptr) : metafile;
}

ComMedium::ComMedium(IStorage* storage, bool, bool release) {
  Init(release, TYMED_ISTORAGE);
  medium.pstg = storage;
  // The medium holds its own reference, so the storage outlives a release by the caller.
  if (storage) storage->AddRef();
}

ComMedium::ComMedium(IStream* stream, bool, bool release) {
  Init(release, TYMED_ISTREAM);
  medium.pstm = stream;
  if (stream) stream->AddRef();
}

ComMedium::ComMedium(HGLOBAL memory, bool copy, bool release, bool) {
  Init(release, TYMED_HGLOBAL);
  medium.hGlobal = copy ? nullptr : memory;
}

void ComMedium::Exit() {
  // The destructor is already running here, so Release must not reach 0 and delete the object
  // again. Clearing the release object avoids the call; a count of 2 lets it drop to 1 only.
  if (release_) medium.pUnkForRelease = nullptr;  // ReleaseStgMedium frees the content
  else refs_ = 2;                                 // ReleaseStgMedium only releases this medium
  ReleaseStgMedium(&medium);
}

ComMedium::~ComMedium() {
  // Whoever takes the content out can set the type to TYMED_NULL beforehand, and the end of the
  // object then leaves it alone.
  if (medium.tymed != TYMED_NULL) Exit();
}

HRESULT ComMedium::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG ComMedium::AddRef() { return ++refs_; }

ULONG ComMedium::Release() {
  // The count is kept in a local because the members are gone after the delete.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// ---- global memory ----

RawMemory::RawMemory(HGLOBAL handle, uint32_t minimum) : handle_(handle), size_(MemorySize(handle)), data_(nullptr) {
  // A block below the minimum stays unlocked with null data, yet GetSize still tells its real
  // size.
  data_ = MemoryLock(handle, size_, minimum);
}

// With null data nothing was locked, so no unlock is made and the block's lock count stays
// balanced.
RawMemory::~RawMemory() { MemoryUnlock(handle_, data_); }

void* MemoryLock(HGLOBAL handle, uint64_t size, uint64_t minimum) {
  // The size is the caller's word and is not measured here, so it should come from MemorySize of
  // the same handle.
  if (handle == nullptr || size < minimum) return nullptr;
  return GlobalLock(handle);
}

// GlobalUnlock answers zero when the last lock is gone, so false is also the normal result of the
// final unlock; true means that other locks remain.
bool MemoryUnlock(HGLOBAL handle, void* locked) { return locked != nullptr && GlobalUnlock(handle); }

uint64_t MemorySize(HGLOBAL handle) { return handle ? GlobalSize(handle) : 0; }

}  // namespace QivTP
