#include "qiv/etc/tp/source/olestg/storagecopy.h"

#include "plat/storage.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::DiskFile;
using QivGuiBase::File;
using QivGuiBase::WideStr;

namespace QivTP {

namespace {

constexpr unsigned kStep = 4096;

// The elements that hold an object's cached pictures; an application draws them anew when missing.
OLECHAR kPresentation0[] = u"\x02OlePres000";
OLECHAR kPresentation1[] = u"\x02OlePres001";
OLECHAR kPresentation2[] = u"\x02OlePres002";
OLECHAR* kPresentation[] = {kPresentation0, kPresentation1, kPresentation2, nullptr};

// A new empty file in the temporary directory named after path's own name.
File TemporaryBeside(const File& path) { return File(QivGuiBase::FileTypeUnique, path.GetTail(), true); }

// The compound file rewritten into a new temporary file, read as it lies.
File RewriteStorage(const File& path, bool keepPresentation) {
  const WideStr name(path.GetName());
  if (StgIsStorageFile(name.GetStr()) != S_OK) return File();
  File temporary = TemporaryBeside(path);
  if (!temporary.IsValid()) return File();
  IStorage* source = nullptr;
  HRESULT result =
      StgOpenStorage(name.GetStr(), nullptr, STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0, &source);
  if (SUCCEEDED(result)) {
    IStorage* target = nullptr;
    result = StgCreateDocfile(WideStr(temporary.GetName()).GetStr(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                              0, &target);
    if (SUCCEEDED(result)) {
      result = source->CopyTo(0, nullptr, keepPresentation ? nullptr : kPresentation, target);
      // The file is written here, so a failure to write counts as a failed copy.
      if (SUCCEEDED(result)) result = target->Commit(STGC_DEFAULT);
      target->Release();
    }
    source->Release();
  }
  if (FAILED(result)) {
    temporary.Remove(true);
    return File();
  }
  return temporary;
}

// The rewritten copy of path as a new temporary file; with removeSource, path itself is a temporary
// copy that goes once it has been rewritten, or becomes the result when it cannot be.
File StructuredCopyFile(const File& path, bool removeSource, bool keepPresentation) {
  File result = RewriteStorage(path, keepPresentation);
  if (result.IsValid()) {
    if (removeSource) path.Remove(true);
    return result;
  }
  if (removeSource) return path;
  // A byte copy reads what another program holds open for reading, and the copy is ours alone.
  File copy = TemporaryBeside(path);
  if (!copy.IsValid()) return File();
  if (!path.Copy(copy, false)) {
    copy.Remove(true);
    return File();
  }
  return StructuredCopyFile(copy, true, keepPresentation);
}

}  // namespace

bool FlatCopy(const File& source, IStream* target) {
  if (target == nullptr) return false;
  DiskFile in;
  if (!in.Open(source)) return false;
  unsigned char buffer[kStep];
  for (;;) {
    unsigned got = 0;
    if (!in.Read(buffer, kStep, got)) return false;
    if (got > 0) {
      ULONG written = 0;
      if (FAILED(target->Write(buffer, got, &written)) || written != got) return false;
    }
    if (got < kStep) break;
  }
  return in.Close();
}

bool FlatCopy(IStream* source, const File& target) {
  if (source == nullptr) return false;
  DiskFile out;
  if (!out.Create(target)) return false;
  unsigned char buffer[kStep];
  for (;;) {
    ULONG got = 0;
    if (FAILED(source->Read(buffer, kStep, &got))) return false;
    if (got > kStep) return false;
    if (got > 0 && !out.Write(buffer, got)) return false;
    if (got < kStep) break;
  }
  return out.Close();
}

bool StructuredCopy(const File& source, const File& target, bool keepPresentation) {
  const File copy = StructuredCopyFile(source, false, keepPresentation);
  if (!copy.IsValid()) return false;
  if (copy.Move(target, false)) return true;
  copy.Remove(true);
  return false;
}

}  // namespace QivTP
