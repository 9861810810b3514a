// Content lists of transferred files. See contentlist.h.
#include "qiv/etc/tp/source/comcont/contentlist.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "plat/storage.h"
#include "qiv/etc/tp/source/oledata/transfertext.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivGuiBase::Store;

namespace {

constexpr unsigned kCategory = 0x1000;
// What the copy of a stream asks for at once, and writes at once.
constexpr ULONG kCopyBlock = 1u << 20;
constexpr size_t kLabelUnits = 502;

void Trace(unsigned level, const std::string& text) {
  QivGuiTrace::TraceMsg(kCategory, level, "QIVTP", __FILE__, __LINE__, text.c_str());
}

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
AnsiStr A(std::string_view text) { return AnsiStr(text.data(), static_cast<unsigned>(text.size())); }

std::string BlockBytes(HGLOBAL block) {
  RawMemory memory(block, 1);
  if (!memory) return {};
  return std::string(static_cast<const char*>(memory.GetData()), static_cast<size_t>(memory.GetSize()));
}

// The UTF-16 text at offset of the bytes, up to a zero or the end (and at most units characters).
AnsiStr WideAt(const std::string& bytes, size_t offset, size_t units = SIZE_MAX) {
  std::u16string text;
  for (size_t at = offset; at + 1 < bytes.size() && text.size() < units; at += 2) {
    char16_t unit;
    std::memcpy(&unit, bytes.data() + at, 2);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text.empty() ? AnsiStr() : AnsiStr(text.c_str(), static_cast<unsigned>(text.size()));
}

AnsiStr AnsiAt(const std::string& bytes, size_t offset, size_t most) {
  size_t n = 0;
  while (offset + n < bytes.size() && n < most && bytes[offset + n] != 0) ++n;
  if (n == 0) return AnsiStr();
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data() + offset, static_cast<int>(n), nullptr, 0);
  if (units <= 0) return AnsiStr();
  std::u16string wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data() + offset, static_cast<int>(n), reinterpret_cast<LPWSTR>(wide.data()), units);
  return AnsiStr(wide.c_str(), static_cast<unsigned>(wide.size()));
}

bool Fetch(uint32_t format, IDataObject* object, STGMEDIUM& medium, DWORD media = TYMED_HGLOBAL, LONG index = -1) {
  return FetchFormat(format, media, object, medium, index) && medium.tymed != TYMED_NULL;
}

std::string FetchBlock(uint32_t format, IDataObject* object) {
  STGMEDIUM medium{};
  if (!Fetch(format, object, medium)) return {};
  std::string bytes = medium.tymed == TYMED_HGLOBAL ? BlockBytes(medium.hGlobal) : std::string();
  ReleaseStgMedium(&medium);
  return bytes;
}

QivGuiBase::WideStr WidePath(const AnsiStr& file) { return QivGuiBase::WideStr(file); }

bool WriteAll(QivGuiBase::DiskFile& out, const char* data, size_t size) {
  while (size > 0) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
    if (!out.Write(data, chunk)) return false;
    data += chunk;
    size -= chunk;
  }
  return true;
}

// The stream is read straight into one buffer of kCopyBlock bytes, which goes to the file whenever it
// is full or the stream ends: a large virtual file costs few reads and few writes, and its bytes are
// copied once on their way.
//
// The file is mostly the empty one just made for the copy: it is opened as it is, for truncating a
// file costs a large copy dearly where the host writes out at its closing what follows a truncation
// (ext4 does, so that a rewritten file is never seen empty after a crash). A file with bytes in it
// is truncated as before.
bool CopyStream(IStream* stream, const AnsiStr& file, LONGLONG start) {
  QivGuiBase::DiskFile out;
  if (stream == nullptr || !out.Open(File(file), QivGuiBase::DiskFile::ModeOpenAlways)) return false;
  if (out.GetSize() != 0 && !out.Create(File(file))) return false;
  LARGE_INTEGER offset{};
  offset.QuadPart = start;
  if (FAILED(stream->Seek(offset, STREAM_SEEK_SET, nullptr))) return false;
  std::unique_ptr<char[]> batch(new (std::nothrow) char[kCopyBlock]);
  if (!batch) return false;
  ULONG filled = 0;
  for (;;) {
    const ULONG asked = kCopyBlock - filled;
    ULONG got = 0;
    if (FAILED(stream->Read(batch.get() + filled, asked, &got)) || got > asked) return false;
    filled += got;
    if (got == 0 || filled == kCopyBlock) {
      if (filled > 0 && !out.Write(batch.get(), static_cast<unsigned>(filled))) return false;
      filled = 0;
    }
    if (got == 0) return true;
  }
}

bool SaveStorage(const AnsiStr& file, IStorage* storage) {
  const AnsiStr packaged = ExtractPackage(file, storage);
  if (packaged.GetLen() > 0) {
    if (File(packaged).Move(File(file), false)) return true;
    File(packaged).Remove(true);
    return false;
  }
  IStorage* copy = nullptr;
  if (FAILED(StgCreateDocfile(WidePath(file).GetStr(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &copy)))
    return false;
  HRESULT hr = storage->CopyTo(0, nullptr, nullptr, copy);
  if (SUCCEEDED(hr)) hr = copy->Commit(0);
  copy->Release();
  return SUCCEEDED(hr);
}

// The class identifier and the name of an object or link descriptor.
AnsiStr FetchLabel(IDataObject* object, uint32_t format, bool skipSource, GUID* clsid) {
  const RegisteredFormats& f = Formats();
  if (format == CF_UNICODETEXT) {
    const std::string bytes = FetchBlock(format, object);
    return bytes.size() > 9 ? WideAt(bytes, 0, kLabelUnits) : AnsiStr();
  }
  if (format != f.objectDescriptor && format != f.linkSourceDescriptor) return AnsiStr();
  const std::string bytes = FetchBlock(format, object);
  if (bytes.size() <= 51) return AnsiStr();
  OBJECTDESCRIPTOR descriptor;
  std::memcpy(&descriptor, bytes.data(), sizeof(descriptor));
  if (clsid) *clsid = descriptor.clsid;
  AnsiStr name;
  const auto at = [&](DWORD offset) {
    return offset != 0 && offset < bytes.size() ? WideAt(bytes, offset, kLabelUnits) : AnsiStr();
  };
  if (!skipSource) {
    name = at(descriptor.dwSrcOfCopy);
    if (name.GetLen() == 0) name = at(descriptor.dwFullUserTypeName);
  }
  if (name.GetLen() == 0) name = QivGuiBase::ComInfo(descriptor.clsid).GetName(QivGuiBase::ComClass::NAME_FULL, true);
  return name;
}

AnsiStr Shortened(const AnsiStr& text) { return GetShortenedText(text, 50, 5, text.GetLen() > 500, true); }

AnsiStr FetchDefaultLabel(IDataObject* object, const AnsiStr& text, const AnsiStr& extension, uint32_t format) {
  const RegisteredFormats& f = Formats();
  AnsiStr label = Shortened(FetchLabel(object, CF_UNICODETEXT, false, nullptr));
  if (label.GetLen() == 0) label = Shortened(text);
  if (label.GetLen() == 0) label = FetchLabel(object, f.objectDescriptor, true, nullptr);
  if (label.GetLen() == 0) label = FetchLabel(object, f.linkSourceDescriptor, true, nullptr);
  if (label.GetLen() == 0 && extension.GetLen() > 0)
    label = QivGuiBase::ComInfo(extension, QivGuiBase::ComClass::ID_EXTENSION).GetName(QivGuiBase::ComClass::NAME_FULL, true);
  if (label.GetLen() == 0) label = Shortened(FetchLabel(object, f.objectDescriptor, false, nullptr));
  if (label.GetLen() == 0) label = Shortened(FetchLabel(object, f.linkSourceDescriptor, false, nullptr));
  if (label.GetLen() == 0 && extension.GetLen() > 0) label = QivGuiBase::ComRegType(extension, KEY_READ).GetName(true);
  if (label.GetLen() == 0 && format != 0) {
    WCHAR name[261];
    const int n = GetClipboardFormatNameW(format, name, 261);
    if (n > 0) label = AnsiStr(name, static_cast<unsigned>(n));
  }
  return label;
}

AnsiStr FetchExtension(IDataObject* object) {
  GUID clsid{};
  FetchLabel(object, Formats().objectDescriptor, true, &clsid);
  FetchLabel(object, Formats().linkSourceDescriptor, true, &clsid);
  AnsiStr extension = QivGuiBase::ComInfo(clsid).GetId(QivGuiBase::ComClass::ID_EXTENSION, true, false);
  if (extension.GetLen() == 0) extension = GuidStr::Get(clsid);
  return extension;
}

AnsiStr SaveText(Store<AnsiStr>& errors, HGLOBAL block, const AnsiStr& label) {
  const AnsiStr file = CreateImportFile(errors, label, "txt");
  if (file.GetLen() == 0) return file;
  const std::string bytes = BlockBytes(block);
  bool ok = bytes.size() >= 2;
  if (ok) {
    const std::string text = S(WideAt(bytes, 0));
    QivGuiBase::DiskFile out;
    ok = out.Create(File(file)) && out.Write("\xEF\xBB\xBF", 3) && WriteAll(out, text.data(), text.size());
  }
  if (!ok) {
    File(file).Remove(true);
    return AnsiStr();
  }
  return file;
}

AnsiStr SaveBitmap(Store<AnsiStr>& errors, const QivGuiGui::Bitmap& bitmap, const AnsiStr& label) {
  const AnsiStr file = CreateImportFile(errors, label, "bmp");
  if (file.GetLen() == 0) return file;
  if (!bitmap.Save(file)) {
    File(file).Remove(true);
    return AnsiStr();
  }
  return file;
}

AnsiStr SaveFormat(Store<AnsiStr>& errors, IDataObject* object, uint32_t format, const AnsiStr& label) {
  const AnsiStr file = CreateImportFile(errors, label, FetchExtension(object));
  if (file.GetLen() == 0) return file;
  if (!FetchData(format, object, file, -1)) {
    File(file).Remove(true);
    return AnsiStr();
  }
  return file;
}

// The last segment of a name between backslashes and slashes.
AnsiStr LastSegment(const AnsiStr& name) {
  const std::string text = S(name);
  const size_t slash = text.find_last_of("\\/");
  return A(slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1));
}

AnsiStr FetchFile(Store<AnsiStr>& errors, IDataObject* object, const AnsiStr& name, LONG index, uint32_t count,
                  AnsiStr& label) {
  const std::string text = S(name);
  const size_t dot = text.rfind('.');
  const AnsiStr extension = A(dot == std::string::npos ? std::string_view(text) : std::string_view(text).substr(dot + 1));
  const AnsiStr file = CreateImportFile(errors, label, extension);
  if (file.GetLen() > 0) {
    const uint32_t contents = Formats().fileContents;
    if (FetchData(contents, object, file, index)) return file;
    if (count == 1 && FetchData(contents, object, file, -1)) return file;
    File(file).Remove(true);
  }
  label = LastSegment(name);
  Trace(2, "|as directory|" + S(label) + "|");
  return file;
}

AnsiStr FetchDispOfPath(const AnsiStr& path, Store<AnsiStr>& names, unsigned index, unsigned mapped) {
  AnsiStr name;
  if (index < mapped) {
    name = names.GetValue(index + 1);
    char number[16];
    std::snprintf(number, sizeof(number), "%03u", index);
    Trace(2, std::string("|filename ") + number + "|" + S(name) + "|");
  }
  return FetchDisp(nullptr, name.GetLen() > 0 ? name : path);
}

bool IsDirectoryOrFile(const AnsiStr& path) {
  return File(path).Exists() || QivGuiBase::Directory(path).Exists();
}

bool ReadDrop(IDataObject* object, ContentList& list, uint32_t format) {
  Store<AnsiStr> names, paths;
  unsigned mapped = 0;
  STGMEDIUM medium{};
  if (Fetch(Formats().fileNameMapW, object, medium)) {
    if (medium.tymed == TYMED_HGLOBAL && MemorySize(medium.hGlobal) > 0) {
      GetTextListW(names, medium.hGlobal);
      mapped = names.GetCount();
    }
    ReleaseStgMedium(&medium);
  }
  if (format != CF_HDROP && mapped == 0) return false;
  if (Fetch(CF_HDROP, object, medium)) {
    if (medium.tymed == TYMED_HGLOBAL) GetTextListD(paths, medium.hGlobal);
    ReleaseStgMedium(&medium);
  }
  for (unsigned i = 0; i < paths.GetCount(); ++i) {
    const AnsiStr path = paths.GetValue(i + 1);
    const AnsiStr label = FetchDispOfPath(path, names, i, mapped);
    list.Add(AnsiStr(), IsDirectoryOrFile(path) ? path : AnsiStr(), label, mapped > 0, nullptr);
  }
  return list.GetCount() > 0;
}

bool ReadVirtualFiles(Store<AnsiStr>& errors, IDataObject* object, ContentList& list) {
  const RegisteredFormats& f = Formats();
  std::string group = FetchBlock(f.fileGroupDescriptorW, object);
  const bool wide = !group.empty();
  if (!wide) group = FetchBlock(f.fileGroupDescriptor, object);
  const size_t size = wide ? sizeof(FILEDESCRIPTORW) : sizeof(FILEDESCRIPTORA);
  if (group.size() < (wide ? 596u : 336u)) return false;
  uint32_t count = 0;
  std::memcpy(&count, group.data(), 4);
  if ((group.size() - 4) / size < count) return false;  // too short for its count: ignored whole
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 4 + static_cast<size_t>(i) * size;
    const AnsiStr name = wide ? WideAt(group, at + 72, 260) : AnsiAt(group, at + 72, 260);
    AnsiStr folder;
    AnsiStr label = FetchDisp(&folder, name);
    const AnsiStr file = FetchFile(errors, object, name, static_cast<LONG>(i), count, label);
    FILEDESCRIPTORW descriptor;
    if (wide) std::memcpy(&descriptor, group.data() + at, sizeof(descriptor));
    list.Add(folder, file, label, false, wide ? &descriptor : nullptr);
  }
  return list.GetCount() > 0;
}

bool ReadContents(Store<AnsiStr>& errors, IDataObject* object, ContentList& list, uint32_t format) {
  const RegisteredFormats& f = Formats();
  list.Reset(format != CF_HDROP);
  if (format == CF_UNICODETEXT) {
    STGMEDIUM medium{};
    if (!Fetch(CF_UNICODETEXT, object, medium)) return false;
    if (medium.tymed == TYMED_HGLOBAL) {
      const AnsiStr label = FetchDefaultLabel(object, AnsiStr(), "txt", 0);
      list.Add(AnsiStr(), SaveText(errors, medium.hGlobal, label), label, false, nullptr);
    }
    ReleaseStgMedium(&medium);
  } else if (format == CF_BITMAP) {
    QivGuiGui::Bitmap bitmap;
    AnsiStr description;
    if (!FetchPicture(object, bitmap, description)) return false;
    const AnsiStr label = FetchDefaultLabel(object, description, "bmp", 0);
    list.Add(AnsiStr(), SaveBitmap(errors, bitmap, label), label, false, nullptr);
  } else if (format == CF_HDROP || format == f.fileNameMapW) {
    ReadDrop(object, list, format);
  } else if (format == f.fileContents) {
    ReadVirtualFiles(errors, object, list);
  } else {
    if (!QueryFormat(format, kContentMedia, object, -1)) return false;
    const AnsiStr label = FetchDefaultLabel(object, AnsiStr(), AnsiStr(), format);
    list.Add(AnsiStr(), SaveFormat(errors, object, format, label), label, false, nullptr);
  }
  return list.GetCount() > 0;
}

}  // namespace

ContentList& ContentList::operator=(const ContentList& other) {
  if (this != &other) {
    Clear();
    temp_ = other.temp_;
    entries_ = other.entries_;
  }
  return *this;
}

void ContentList::Add(const AnsiStr& folder, const AnsiStr& file, const AnsiStr& label, bool fromFileList,
                      const FILEDESCRIPTORW* descriptor) {
  if (file.GetLen() == 0) return;
  ContentNames names;
  names.folder = folder;
  names.file = file;
  names.label = label;
  names.temporary = temp_ && !fromFileList;
  if (descriptor) {
    const auto time = [](const FILETIME& t) {
      return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 100u;
    };
    if (descriptor->dwFlags & FD_CREATETIME) names.created = time(descriptor->ftCreationTime);
    if (descriptor->dwFlags & FD_WRITESTIME) names.modified = time(descriptor->ftLastWriteTime);
    if (descriptor->dwFlags & FD_ACCESSTIME) names.accessed = time(descriptor->ftLastAccessTime);
  }
  entries_.push_back(names);
}

AnsiStr FetchDisp(AnsiStr* folder, const AnsiStr& name) {
  const std::string text = S(name);
  Trace(2, "|display name|" + text + "|");
  std::vector<std::string_view> segments;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find_first_of("\\/", at), text.size());
    const std::string_view segment = std::string_view(text).substr(at, end - at);
    // A dropped name must not climb out of the import's folder nor name a drive.
    if (!segment.empty() && segment != "." && segment != ".." && segment.find(':') == std::string_view::npos)
      segments.push_back(segment);
    at = end + 1;
  }
  if (segments.empty()) return AnsiStr();
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    Trace(2, "|path segment|" + std::string(segments[i]) + "|");
    if (folder) {
      *folder += A(segments[i]);
      *folder += '\\';
    }
  }
  std::string_view last = segments.back();
  const size_t dot = last.rfind('.');
  if (dot == 0) last.remove_prefix(1);
  else if (dot != std::string_view::npos) last = last.substr(0, dot);
  AnsiStr label = A(last);
  if (label.GetLen() > 500) label = GetShortenedText(label, 50, 5, true, true);
  Trace(2, "|usable label|" + S(label) + "|");
  return label;
}

AnsiStr CreateImportFile(Store<AnsiStr>& errors, const AnsiStr& label, const AnsiStr& extension) {
  AnsiStr prefix("import");
  if (label.GetLen() > 0) {
    prefix += '{';
    prefix += GetShortenedText(label, 32, 5, label.GetLen() > 500, false);
    prefix += '}';
  }
  const File file(QivGuiBase::FileTypeUnique, prefix, extension.GetLen() > 0 ? extension : AnsiStr("tmp"), true);
  if (file.GetName().GetLen() == 0) {
    AppendError(errors, "failed to create temporary file");
    return AnsiStr();
  }
  return file.GetName();
}

void AppendError(Store<AnsiStr>& errors, const char* text) {
  const DWORD code = GetLastError();
  if (code != 0) {
    const HRESULT hr = static_cast<HRESULT>(code) < 0 ? static_cast<HRESULT>(code)
                                                      : static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
    if (hr != E_FAIL) {
      errors.AppendUnique(QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(code)));
      SetLastError(code);  // the error stays the thread's for the caller's next step
      return;
    }
  }
  errors.AppendUnique(AnsiStr(text));
}

bool FetchData(uint32_t format, IDataObject* object, const AnsiStr& file, LONG index) {
  STGMEDIUM medium{};
  if (FetchFormat(format, kContentMedia, object, medium, index)) {
    bool ok = false;
    switch (medium.tymed) {
      case TYMED_HGLOBAL: {
        RawMemory memory(medium.hGlobal, 0);
        QivGuiBase::DiskFile out;
        ok = out.Create(File(file)) &&
             (memory.GetSize() == 0 ||
              (memory && WriteAll(out, static_cast<const char*>(memory.GetData()), static_cast<size_t>(memory.GetSize()))));
        break;
      }
      case TYMED_ISTREAM:
        ok = CopyStream(medium.pstm, file, 0);
        break;
      case TYMED_ISTORAGE:
        ok = medium.pstg != nullptr && SaveStorage(file, medium.pstg);
        break;
      default:
        break;
    }
    ReleaseStgMedium(&medium);
    if (ok) return true;
  }
  if (format != Formats().fileContents && !QueryFormat(format, TYMED_ISTORAGE, object, index)) return false;
  IStorage* storage = nullptr;
  if (FAILED(StgCreateDocfile(WidePath(file).GetStr(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, &storage)))
    return false;
  FORMATETC etc{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, index, TYMED_ISTORAGE};
  STGMEDIUM here{};
  here.tymed = TYMED_ISTORAGE;
  here.pstg = storage;
  const bool filled = SUCCEEDED(object->GetDataHere(&etc, &here)) && SUCCEEDED(storage->Commit(0));
  AnsiStr packaged;
  if (filled) packaged = ExtractPackage(file, storage);
  storage->Release();
  if (!filled) return false;
  if (packaged.GetLen() == 0) return true;  // the compound file itself
  if (File(packaged).Move(File(file), false)) return true;
  File(packaged).Remove(true);
  return false;
}

AnsiStr ExtractPackage(const AnsiStr& target, IStorage* storage) {
  if (storage == nullptr) return AnsiStr();
  IStream* stream = nullptr;
  LONGLONG start = 0;
  if (FAILED(storage->OpenStream(u"Package", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream))) {
    stream = nullptr;
    if (FAILED(storage->OpenStream(u"\x01Ole10Native", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream)))
      return AnsiStr();
    start = 4;  // after its 32-bit size
  }
  Store<AnsiStr> ownErrors;
  const AnsiStr file = CreateImportFile(ownErrors, target, AnsiStr());
  bool ok = file.GetLen() > 0 && CopyStream(stream, file, start);
  stream->Release();
  if (!ok) {
    if (file.GetLen() > 0) File(file).Remove(true);
    return AnsiStr();
  }
  return file;
}

bool TransferData::Read(Store<AnsiStr>& errors, ContentList& list, DataKind kind) const {
  if (!base_) {
    errors.Reset();
    for (unsigned i = 0; i < errors.GetCount(); ++i) Trace(4, "TransferData::Read(ContentList): " + S(errors.GetValue(i + 1)));
    return false;
  }
  bool found = false;
  if (kind.format != 0) {
    found = ReadContents(errors, base_, list, kind.format);
  } else {
    const RegisteredFormats& f = Formats();
    const uint32_t order[] = {f.fileNameMapW, f.fileContents, f.embeddedObject, f.embedSource, CF_HDROP, CF_UNICODETEXT, f.html};
    for (uint32_t format : order)
      if ((found = ReadContents(errors, base_, list, format))) break;
  }
  if (found) {
    errors.Clear();
    return true;
  }
  for (unsigned i = 0; i < errors.GetCount(); ++i) Trace(4, "TransferData::Read(ContentList): " + S(errors.GetValue(i + 1)));
  errors.Reset();
  return false;
}

bool TransferData::Read(ContentList& list, DataKind kind) const {
  Store<AnsiStr> errors;
  return Read(errors, list, kind);
}

}  // namespace QivTP
