/*
 * Walks the elements of a compound file and turns a chosen one into an open stream or storage, a
 * text, a blob or a temporary file. MessagePartIterator fills one ElementDescriptor per step, and
 * PropertyReader takes that descriptor together with the storage it was found in. Texts and blobs
 * go through OpenStream and ReadStart, files through CopyStream or CopyStorage. The outcome lies
 * in the reader's status, which a later call overwrites, so it has to be looked at right after the
 * call. StringPropertyPicker puts a filter by property identifier before the text readers.
 */
#include "qiv/etc/tp/source/tpmsgfile/msgparts.h"

#include <cstring>
#include <string>

#include "plat/error.h"
#include "qiv/etc/tp/source/tpmsgfile/rtfstream.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/memoryfile.h"
#include "qiv/gui/base/files/unique.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Blob;
using QivGuiBase::File;
using QivGuiBase::WideStr;

namespace QivTP {
namespace {

// Exclusive sharing means an element has to be released before it can be opened again.
constexpr DWORD kOpenStorageMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ;  // 0x10010
// CopyStream extends its target and reads by at most this many bytes (1 MiB) at a time.
constexpr uint32_t kCopyChunk = 0x100000;
// {00020D0B-0000-0000-C000-000000000046}: a mail message.
constexpr CLSID kMailMessageClass = {0x00020D0Bu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The property stream of a message inside another has a header of 24 bytes, that of a message
// file's root one of 32 (eight reserved bytes more).
constexpr char16_t kPropertiesName[] = u"__properties_version1.0";
constexpr uint32_t kEmbeddedHeader = 24;
constexpr uint32_t kRootHeader = 32;

void PartsTrace(const AnsiStr& text) { QivGuiTrace::TraceStr(0x1000, 1, "QIVTP", __FILE__, __LINE__, text.GetStr()); }

// CopyStorage takes a storage without a class for a message and one with a class for some other
// object.
bool HasClass(const CLSID& id) { return !(id == GUID{}); }

// HRESULT_FROM_WIN32(0) is S_OK, so a failure that set no error code would pass for success;
// E_FAIL stands in for it.
HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// The element's name goes into the file's name in braces, as in "stg{__substg1.0_3701000D}";
// sample supplies the extension.
File NewTempFile(const char* prefix, const WCHAR* name, const char* sample) {
  const AnsiStr base = AnsiStr(prefix) + "{" + AnsiStr(name) + "}";
  return CreateUniqueFileIn(QivGuiBase::Directory(QivGuiBase::GetTempDirectory()), base, sample);
}

// A message taken out of another gets the root's longer header, so readers of message files find
// its records where they look for them.
HRESULT LengthenPropertyHeader(IStorage* message) {
  IStream* stream = nullptr;
  // Opened for writing, so message must be a writable storage: CopyStorage passes its copy, before
  // the commit.
  HRESULT hr = message->OpenStream(kPropertiesName, nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (FAILED(hr)) return S_OK;  // a message without properties stays as it is
  STATSTG stat{};
  hr = stream->Stat(&stat, STATFLAG_NONAME);
  const unsigned long long size = stat.cbSize.QuadPart;
  // Only a stream made of a 24-byte header and whole 16-byte records is changed. A stream of 64
  // bytes that already has the long header fails the test, as 64 - 24 = 40 is no multiple of 16,
  // so a second run changes nothing. The bound of 2^31 keeps the casts to ULONG exact.
  if (SUCCEEDED(hr) && size >= kEmbeddedHeader && size < (1ull << 31) && (size - kEmbeddedHeader) % 16 == 0) {
    std::string bytes(static_cast<size_t>(size), '\0');
    ULONG read = 0;
    hr = stream->Read(bytes.data(), static_cast<ULONG>(size), &read);
    if (SUCCEEDED(hr) && read == size) {
      // The new zero bytes go between the old header and the first record: 56 bytes (24 + 2 * 16)
      // become 64 (32 + 2 * 16).
      bytes.insert(kEmbeddedHeader, kRootHeader - kEmbeddedHeader, '\0');
      LARGE_INTEGER start{};
      // The read left the position at the end; without the seek the new content would be appended
      // to the old.
      hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
      ULONG written = 0;
      if (SUCCEEDED(hr)) hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    } else if (SUCCEEDED(hr)) {
      hr = STG_E_READFAULT;
    }
  }
  stream->Release();
  return hr;
}

}  // namespace

// ---- ElementDescriptor ----

ElementDescriptor& ElementDescriptor::operator=(const ElementDescriptor& other) {
  // Without this check Free would destroy the very name that is to be copied.
  if (this == &other) return *this;
  Free();
  stat_ = other.stat_;
  // The struct copy brought the other's pointer along. It is dropped at once, or both descriptors
  // would free the same name.
  stat_.pwcsName = nullptr;
  if (other.stat_.pwcsName != nullptr) {
    size_t n = 0;
    while (other.stat_.pwcsName[n] != 0) ++n;
    auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
    // The count n + 1 takes the terminating zero along. If the allocation fails the name is null
    // while the other fields are still copied.
    if (copy != nullptr) std::memcpy(copy, other.stat_.pwcsName, (n + 1) * sizeof(WCHAR));
    stat_.pwcsName = copy;
  }
  return *this;
}

// Frees nothing because the constructor calls it on a record that is not yet initialised, where
// the name pointer is garbage.
void ElementDescriptor::Init() { stat_ = STATSTG{}; }

// The old pointer is overwritten, not freed, so the descriptor should hold no name at this point.
// The new one must come from CoTaskMemAlloc, since Free gives it to CoTaskMemFree.
WCHAR* ElementDescriptor::Init(WCHAR* name) {
  stat_.pwcsName = name;
  return name;
}

// Free has to come first: Init zeroes the pointer, and the name could no longer be released.
void ElementDescriptor::Clear() {
  Free();
  Init();
}

void ElementDescriptor::Free() {
  CoTaskMemFree(stat_.pwcsName);
  // CoTaskMemFree accepts null, so with the pointer reset a second Free, such as the destructor's,
  // does no harm.
  stat_.pwcsName = nullptr;
}

uint32_t ElementDescriptor::GetSize(uint32_t limit) const {
  const auto low = static_cast<uint32_t>(stat_.cbSize.QuadPart & 0xFFFFFFFFu);
  return low < limit ? low : limit;
}

// ---- MessagePartIterator ----

MessagePartIterator::MessagePartIterator(IStorage* storage) { Init(storage); }

MessagePartIterator::~MessagePartIterator() {
  Free();
  element_.Free();
}

// The member initialisers have already set enumerator_ to null, so the assignment finds nothing to
// release.
MessagePartIterator::MessagePartIterator(const MessagePartIterator& other) { *this = other; }

MessagePartIterator& MessagePartIterator::operator=(const MessagePartIterator& other) {
  if (this == &other) return *this;
  // The enumerator is shared, not cloned: a step by one iterator moves the other's position too.
  // The current element, in contrast, is a copy with its own name.
  if (other.enumerator_ != nullptr) other.enumerator_->AddRef();
  if (enumerator_ != nullptr) enumerator_->Release();
  enumerator_ = other.enumerator_;
  element_ = other.element_;
  status_ = other.status_;
  return *this;
}

MessagePartIterator& MessagePartIterator::Init(IStorage* storage) {
  if (storage == nullptr) {
    status_ = E_POINTER;
    return *this;
  }
  if (enumerator_ != nullptr) {
    enumerator_->Release();
    enumerator_ = nullptr;
  }
  // The current element stays as it was until the next ToNext; only the enumerator and the status
  // are replaced.
  status_ = storage->EnumElements(0, nullptr, 0, &enumerator_);
  if (FAILED(status_)) {
    enumerator_ = nullptr;
    return *this;
  }
  status_ = enumerator_ != nullptr ? enumerator_->Reset() : E_FAIL;
  return *this;
}

bool MessagePartIterator::ToNext() {
  if (enumerator_ == nullptr) return false;
  // Next overwrites the whole record, including the name pointer, so the previous name is freed
  // first. Names obtained from GetMessagePart are therefore valid only up to the next step.
  element_.Clear();
  status_ = enumerator_->Next(1, element_, nullptr);
  // S_FALSE marks the end and a failure code an error; both give false, and GetStatus tells them
  // apart.
  return status_ == S_OK;
}

void MessagePartIterator::Reset() {
  if (enumerator_ != nullptr) status_ = enumerator_->Reset();
}

MessagePartIterator& MessagePartIterator::Free() {
  if (enumerator_ != nullptr) {
    enumerator_->Release();
    enumerator_ = nullptr;
    status_ = CO_E_RELEASED;
  }
  return *this;
}

// ---- PropertyReader ----

IStream* PropertyReader::OpenStream(IStorage* storage, const ElementDescriptor& element, Conversion conversion) {
  if (storage == nullptr) {
    status = E_POINTER;
    return nullptr;
  }
  // The checks run from storage to element type to conversion, so the first one that fails decides
  // the status, and nothing has been opened yet.
  if (!element.IsStream()) {
    status = E_UNEXPECTED;
    return nullptr;
  }
  if (conversion < ConversionNone || conversion > ConversionCompressed) {
    status = E_NOTIMPL;
    return nullptr;
  }
  IStream* stream = nullptr;
  status = storage->OpenStream(element.GetName(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &stream);
  if (FAILED(status)) return nullptr;
  LARGE_INTEGER start{};
  status = stream->Seek(start, STREAM_SEEK_SET, nullptr);
  // Just this conversion changes the bytes. For the two text conversions the raw stream is
  // returned, and decoding is left to FetchStr.
  if (SUCCEEDED(status) && conversion == ConversionCompressed) {
    CXStream* decoded = nullptr;
    status = OpenRtfStream(&decoded, stream);
    // This method's own reference to the raw stream is given up whether or not the decoder could
    // be opened; the caller releases just what is returned.
    stream->Release();
    return decoded;
  }
  if (FAILED(status)) {
    stream->Release();
    return nullptr;
  }
  return stream;
}

IStorage* PropertyReader::OpenStorage(IStorage* storage, const ElementDescriptor& element, Conversion conversion) {
  if (storage == nullptr) {
    status = E_POINTER;
    return nullptr;
  }
  if (!element.IsStorage()) {
    status = E_UNEXPECTED;
    return nullptr;
  }
  IStorage* opened = nullptr;
  status = storage->OpenStorage(element.GetName(), nullptr, kOpenStorageMode, nullptr, 0, &opened);
  if (FAILED(status)) return nullptr;
  // Storages have no conversion. This is tested after opening, so an element that can't be opened
  // reports that error instead, and the opened storage must be released here.
  if (conversion != ConversionNone) {
    opened->Release();
    status = E_NOTIMPL;
    return nullptr;
  }
  return opened;
}

long long PropertyReader::ReadStart(IStorage* storage, const ElementDescriptor& element, void* buffer,
                                    uint32_t limit) {
  IStream* stream = OpenStream(storage, element, ConversionNone);
  if (stream == nullptr) return -1;
  uint32_t have = 0;
  // Read may deliver fewer bytes than asked for, so it is repeated until limit is reached or it
  // gives nothing more. With a limit of 0 no read takes place and the result is 0, not -1.
  while (have < limit) {
    ULONG read = 0;
    status = stream->Read(static_cast<char*>(buffer) + have, limit - have, &read);
    if (FAILED(status) || read == 0) break;
    have += read;
  }
  stream->Release();
  if (FAILED(status)) return -1;
  return have;
}

void PropertyReader::TraceCut(const ElementDescriptor& element) {
  // Compares the full 64-bit size: a text of exactly 65536 bytes is complete and leaves no trace.
  if (element.GetSize() <= kTextLimit) return;
  PartsTrace(QivGuiBase::FmtArgs("PropertyReader: the text of %s is cut at %u of %llu bytes",
                                 AnsiStr(element.GetName()).GetStr(), kTextLimit, element.GetSize()));
}

AnsiStr PropertyReader::FetchAnsiStr(IStorage* storage, const ElementDescriptor& element) {
  const uint32_t limit = element.GetSize(kTextLimit);
  std::string buffer(limit + 1, '\0');
  const long long read = ReadStart(storage, element, buffer.data(), limit);
  if (read < 0) return AnsiStr();
  TraceCut(element);
  return AnsiStr(buffer.data(), static_cast<unsigned>(read));
}

WideStr PropertyReader::FetchWideStr(IStorage* storage, const ElementDescriptor& element) {
  // Rounded down to whole UTF-16 units: an element of 7 bytes is read as 6, which gives 3
  // characters.
  const uint32_t limit = element.GetSize(kTextLimit) & ~1u;
  std::u16string buffer(limit / 2 + 1, u'\0');
  const long long read = ReadStart(storage, element, buffer.data(), limit);
  if (read < 0) return WideStr();
  unsigned n = static_cast<unsigned>(read / 2);
  if (element.GetSize() > kTextLimit) {
    // The cut may fall between the halves of a pair: the high half alone would be no character.
    if (n > 0 && buffer[n - 1] >= 0xD800 && buffer[n - 1] <= 0xDBFF) --n;
    TraceCut(element);
  }
  return WideStr(buffer.data(), n);
}

AnsiStr PropertyReader::FetchStr(IStorage* storage, const ElementDescriptor& element, Conversion conversion) {
  if (conversion == ConversionAnsi) {
    const AnsiStr bytes = FetchAnsiStr(storage, element);
    // Goes by way of UTF-16: the bytes are decoded with the reader's code page and then turned
    // into UTF-8.
    return AnsiStr(WideStr(true, codePage, bytes));
  }
  if (conversion == ConversionWide) return AnsiStr(FetchWideStr(storage, element));
  return AnsiStr();
}

Blob PropertyReader::FetchBlob(IStorage* storage, const ElementDescriptor& element) {
  Blob blob;
  if (!element.IsStream()) return blob;
  const uint32_t size = element.GetSize(0xFFFFFFFFu);
  if (size == 0) {
    // An empty stream is opened all the same, so that status tells whether it could be.
    IStream* stream = OpenStream(storage, element, ConversionNone);
    if (stream != nullptr) stream->Release();
    return blob;
  }
  BYTE* buffer = blob.Alloc(size);
  if (buffer == nullptr) {
    status = E_OUTOFMEMORY;
    return Blob();
  }
  const long long read = ReadStart(storage, element, buffer, size);
  if (read < 0) return Blob();
  // Reached when the stream ended before the size in its record.
  if (read < size) blob.Clone(size, static_cast<unsigned>(read), false);
  return blob;
}

HRESULT PropertyReader::CopyStorage(IStorage* storage, const ElementDescriptor& element, Conversion conversion,
                                    File& file) {
  IStorage* source = OpenStorage(storage, element, conversion);
  if (source == nullptr) return status;
  const bool message = !HasClass(element.GetClass());
  file = NewTempFile("stg", element.GetName(), message ? "x.msg" : "x.tmp");
  if (!file.IsValid()) {
    source->Release();
    return LastErrorResult();
  }
  IStorage* target = nullptr;
  const WideStr path(file.GetName());
  // NewTempFile has already made the file, so STGM_CREATE is needed to replace it.
  HRESULT hr = StgCreateDocfile(path.GetStr(), STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                                0, &target);
  if (SUCCEEDED(hr)) hr = source->CopyTo(0, nullptr, nullptr, target);
  if (SUCCEEDED(hr) && message) {
    hr = WriteClassStg(target, kMailMessageClass);
    IStorage* names = nullptr;
    if (SUCCEEDED(hr)) {
      // Without STGM_CREATE an existing mapping is reported as an error and not replaced by an
      // empty one.
      hr = target->CreateStorage(u"__nameid_version1.0", STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                                 0, &names);
      if (hr == STG_E_FILEALREADYEXISTS) hr = S_OK;  // the copy brought a mapping of its own
    }
    if (names != nullptr) names->Release();
    if (SUCCEEDED(hr)) hr = LengthenPropertyHeader(target);
  }
  // The target is transacted: the copy, the class, the mapping and the longer header reach the
  // file only with this commit.
  if (SUCCEEDED(hr)) hr = target->Commit(STGC_DEFAULT);
  // Closed before returning, so that FetchFile can remove the file after a failure.
  if (target != nullptr) target->Release();
  source->Release();
  return hr;
}

HRESULT PropertyReader::CopyStream(IStorage* storage, const ElementDescriptor& element, Conversion conversion,
                                   File& file) {
  IStream* source = OpenStream(storage, element, conversion);
  if (source == nullptr) return status;
  unsigned long long count = element.GetSize();
  STATSTG stat{};
  // The opened stream's own size is preferred because decoded RTF differs in length from the
  // element; the element's size serves if Stat fails.
  if (SUCCEEDED(source->Stat(&stat, STATFLAG_NONAME))) count = stat.cbSize.QuadPart;
  file = NewTempFile("stm", element.GetName(), "x.tmp");
  if (!file.IsValid()) {
    source->Release();
    return LastErrorResult();
  }
  QivGuiBase::MemoryFile mapped;
  HRESULT hr = S_OK;
  if (!mapped.Create(file)) hr = LastErrorResult();
  unsigned long long done = 0;
  while (SUCCEEDED(hr) && done < count) {
    // The last chunk is the rest: 2.5 MiB are copied as 1, 1 and 0.5 MiB. An empty stream skips
    // the loop and gives an empty file.
    const auto chunk = static_cast<uint32_t>(count - done < kCopyChunk ? count - done : kCopyChunk);
    if (!mapped.Extend(chunk)) {
      hr = LastErrorResult();
      break;
    }
    ULONG read = 0;
    hr = source->Read(mapped.GetInx(), chunk, &read);
    if (FAILED(hr)) break;
    // Advances by what was read, not by the chunk, so the bytes after a short read follow without
    // a gap.
    mapped.SetInx(static_cast<BYTE*>(mapped.GetInx()) + read);
    done += read;
    if (read == 0) break;  // the stream ends before the size it told
  }
  // A failure to close counts only if nothing failed before; the first error is the one kept.
  if (mapped.IsOpen() && !mapped.Close() && SUCCEEDED(hr)) hr = LastErrorResult();
  source->Release();
  return hr;
}

File PropertyReader::FetchFile(IStorage* storage, const ElementDescriptor& element, Conversion conversion) {
  File file;
  HRESULT hr;
  if (element.IsStorage()) {
    hr = CopyStorage(storage, element, conversion, file);
  } else {
    // An element that is neither storage nor stream also ends up here, and OpenStream refuses it
    // with E_UNEXPECTED.
    hr = CopyStream(storage, element, conversion, file);
  }
  status = hr;
  if (FAILED(hr)) {
    // The copy methods set file before they fill it, so a failure halfway leaves a partial file to
    // delete.
    if (file.IsValid()) file.Remove(true);
    return File();
  }
  return file;
}

// ---- StringPropertyPicker ----

bool PropertyIdIs(const PropertyDescriptor& descriptor, const WCHAR* id) {
  if (!descriptor || id == nullptr) return false;
  // id needs no terminating zero, since exactly four units are compared at most;
  // StringPropertyPicker's array has none.
  for (uint32_t i = 0; i < 4; ++i) {
    if (descriptor.id_[i] != id[i]) return false;
  }
  return true;
}

bool PropertyIdIs(const PropertyDescriptor& descriptor, const char* id) {
  if (!descriptor || id == nullptr || std::strlen(id) != 4) return false;
  for (uint32_t i = 0; i < 4; ++i) {
    // The cast keeps a byte above 0x7F from being sign-extended, where char is signed, before it
    // meets a UTF-16 unit.
    if (descriptor.id_[i] != static_cast<unsigned char>(id[i])) return false;
  }
  return true;
}

StringPropertyPicker& StringPropertyPicker::Pick(IStorage* storage, const ElementDescriptor& element) {
  const PropertyDescriptor descriptor(element.GetName());
  // Elements of other properties leave text alone, so Pick can be called for each step of a walk.
  // A matching text element replaces it, with the empty text if reading fails.
  if (!PropertyIdIs(descriptor, id)) return *this;
  if (descriptor.IsAnsi()) {
    // The system's code page, whatever the reader's.
    text = AnsiStr(WideStr(true, 0, reader.FetchAnsiStr(storage, element)));
  } else if (descriptor.IsWide()) {
    text = AnsiStr(reader.FetchWideStr(storage, element));
  }
  return *this;
}

}  // namespace QivTP
