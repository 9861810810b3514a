/*
 * Holds an enhanced metafile in a reference-counted body that copies of a Metafile share. The
 * content of a body is not edited once it is in use: Load and Clear give up the old body and start
 * a new one, so other holders keep what they had. Release deletes the metafile with the last link.
 * Failures to load, save or measure are written to the trace and reported by the return value.
 */
#include "qiv/gui/gui/graphics/metafile.h"

#include <cstdio>
#include <new>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiGui {

struct MetafileImp : QivGuiBase::Reference {
  HENHMETAFILE handle = nullptr;
};

namespace {

// Does not take over the handle on failure: it returns null and leaves the metafile alone, so the
// constructors check for that and delete what they made themselves.
MetafileImp* NewImp(HENHMETAFILE handle) {
  void* memory = QivGuiBase::AllocParticle(sizeof(MetafileImp));
  if (memory == nullptr) return nullptr;
  auto* imp = new (memory) MetafileImp;
  imp->handle = handle;
  return imp;
}

// Only the call that removes the last link deletes the metafile and frees the body.
void Release(MetafileImp* imp) {
  if (imp == nullptr || !imp->Unlink()) return;
  if (imp->handle != nullptr) DeleteEnhMetaFile(imp->handle);
  imp->~MetafileImp();
  QivGuiBase::FreeParticle(sizeof(MetafileImp), imp);
}

void TraceMetafile(unsigned level, const char* text) { QivGuiTrace::TraceStr(0x1000, level, "QIVGUI", "metafile", 0, text); }

}  // namespace

Metafile::Metafile() : imp_(NewImp(nullptr)) {}

Metafile::Metafile(HENHMETAFILE handle, bool copy) : imp_(nullptr) {
  // Without copy the object takes over the given handle and later deletes it, so the caller must
  // not. With copy the caller keeps the original.
  HENHMETAFILE own = copy && handle != nullptr ? CopyEnhMetaFileW(handle, nullptr) : handle;
  imp_ = NewImp(own);
  // Only a copy made here is deleted. A handle passed in without copy is left as it is when there
  // is no memory for a body.
  if (imp_ == nullptr && copy && own != nullptr) DeleteEnhMetaFile(own);
}

Metafile::Metafile(const unsigned char* bytes, unsigned long long size) : imp_(nullptr) {
  HENHMETAFILE handle = nullptr;
  // The function takes a 32-bit size, and a larger one would be cut by the cast: 0x100000010 would
  // become 0x10. Such a size, like null bytes, gives an empty metafile.
  if (bytes != nullptr && size <= 0xFFFFFFFFull) handle = SetEnhMetaFileBits(static_cast<UINT>(size), bytes);
  imp_ = NewImp(handle);
  if (imp_ == nullptr && handle != nullptr) DeleteEnhMetaFile(handle);
}

Metafile::Metafile(const Metafile& other) : imp_(other.imp_) {
  if (imp_ != nullptr) imp_->Link();
}

Metafile& Metafile::operator=(const Metafile& other) {
  // With the same body on both sides there is nothing to do; this covers self-assignment.
  if (other.imp_ == imp_) return *this;
  if (other.imp_ != nullptr) other.imp_->Link();
  Release(imp_);
  imp_ = other.imp_;
  return *this;
}

Metafile::~Metafile() { Release(imp_); }

void Metafile::Clear() {
  Release(imp_);
  imp_ = NewImp(nullptr);
}

Metafile::operator bool() const { return GetHandle() != nullptr; }

HENHMETAFILE Metafile::GetHandle(unsigned int) const { return imp_ != nullptr ? imp_->handle : nullptr; }

QivGuiBase::Dimension Metafile::GetSize() const {
  HENHMETAFILE handle = GetHandle();
  if (handle == nullptr) return QivGuiBase::Dimension();
  ENHMETAHEADER header{};
  char line[256];
  // The call returns the number of bytes it copied, so anything but the full header size counts as
  // a failure.
  if (GetEnhMetaFileHeader(handle, sizeof header, &header) != sizeof header) {
    std::snprintf(line, sizeof line, "MetafileImp::GetSize: Could not get metafile header (%lu)",
                  static_cast<unsigned long>(GetLastError()));
    TraceMetafile(4, line);
    return QivGuiBase::Dimension();
  }
  std::snprintf(line, sizeof line, "MetafileImp::GetSize: frame [%06ld-%06ld-%06ld-%06ld]",
                static_cast<long>(header.rclFrame.left), static_cast<long>(header.rclFrame.top),
                static_cast<long>(header.rclFrame.right), static_cast<long>(header.rclFrame.bottom));
  TraceMetafile(2, line);
  std::snprintf(line, sizeof line, "MetafileImp::GetSize: bound [%06ld-%06ld-%06ld-%06ld]%s%s%s",
                static_cast<long>(header.rclBounds.left), static_cast<long>(header.rclBounds.top),
                static_cast<long>(header.rclBounds.right), static_cast<long>(header.rclBounds.bottom),
                header.nDescription != 0 ? ", has description" : "", header.nPalEntries != 0 ? ", has palette" : "",
                header.bOpenGL != 0 ? ", uses OpenGL" : "");
  TraceMetafile(1, line);
  std::snprintf(line, sizeof line, "MetafileImp::GetSize: width %06ld pixels, %06ld mm, %06ld um",
                static_cast<long>(header.szlDevice.cx), static_cast<long>(header.szlMillimeters.cx),
                static_cast<long>(header.szlMicrometers.cx));
  TraceMetafile(2, line);
  std::snprintf(line, sizeof line, "MetafileImp::GetSize: height %05ld pixels, %06ld mm, %06ld um",
                static_cast<long>(header.szlDevice.cy), static_cast<long>(header.szlMillimeters.cy),
                static_cast<long>(header.szlMicrometers.cy));
  TraceMetafile(2, line);
  // The frame is measured in hundredths of a millimetre, not in pixels: a frame from 0 to 21000
  // gives a width of 21000, which is 210 mm.
  return QivGuiBase::Dimension(header.rclFrame.right - header.rclFrame.left, header.rclFrame.bottom - header.rclFrame.top);
}

bool Metafile::Load(const QivGuiBase::AnsiStr& path) {
  // The body is replaced as a whole: a shared one stays with its other holders.
  Release(imp_);
  // The empty body is in place before the file is read, so a failed Load leaves the object empty
  // and not with its former picture.
  imp_ = NewImp(nullptr);
  if (imp_ == nullptr) return false;
  const QivGuiBase::WideStr wide(path);
  imp_->handle = GetEnhMetaFileW(wide.GetStr());
  if (imp_->handle != nullptr) return true;
  char line[1024];
  // A path too long for the buffer is cut in the trace line; snprintf does not write past the end.
  std::snprintf(line, sizeof line, "MetafileImp::Load: Could not load metafile from [%s] (%lu)", path.GetStr(),
                static_cast<unsigned long>(GetLastError()));
  TraceMetafile(4, line);
  return false;
}

bool Metafile::Save(const QivGuiBase::AnsiStr& path) const {
  HENHMETAFILE handle = GetHandle();
  if (handle == nullptr) return false;
  const QivGuiBase::WideStr wide(path);
  // With a file name the copy is written to disk and the returned handle refers to that file. Null
  // means that it could not be written.
  HENHMETAFILE copy = CopyEnhMetaFileW(handle, wide.GetStr());
  if (copy != nullptr) {
    DeleteEnhMetaFile(copy);  // the file has it; this metafile keeps its own handle
    return true;
  }
  char line[1024];
  std::snprintf(line, sizeof line, "MetafileImp::Save: Could not save metafile to [%s] (%lu)", path.GetStr(),
                static_cast<unsigned long>(GetLastError()));
  TraceMetafile(4, line);
  return false;
}

}  // namespace QivGuiGui
