/*
 * Finds raw resources in a module and turns them into text. A ResFile shares a counted body that
 * holds the module and a name; the last release unloads the module if the body loaded it. A ResID
 * keeps its own ResFile, so the module stays loaded while the ID lives, and ResStr reads through
 * it by number.
 */
#include "qiv/gui/gui/graphics/resource.h"

#include <initializer_list>
#include <new>

#include "plat/error.h"
#include "plat/path.h"
#include "plat/resource.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiGui {

struct ResFileImp : QivGuiBase::Reference {
  bool loaded = false;
  HINSTANCE module = nullptr;
  QivGuiBase::AnsiStr name;
};

namespace {

ResFileImp* NewImp(HINSTANCE module, bool loaded) {
  void* memory = QivGuiBase::AllocParticle(sizeof(ResFileImp));
  if (memory == nullptr) return nullptr;
  auto* imp = new (memory) ResFileImp;
  imp->module = module;
  imp->loaded = loaded;
  return imp;
}

void Release(ResFileImp* imp) {
  if (imp == nullptr || !imp->Unlink()) return;
  // Handle values up to 32 are error codes of the old loader, never modules.
  if (imp->loaded && reinterpret_cast<ULONG_PTR>(imp->module) > 32) FreeLibrary(imp->module);
  // The body was built by placement new in particle memory, so it is destroyed by hand and freed
  // with the size it was allocated with.
  imp->~ResFileImp();
  QivGuiBase::FreeParticle(sizeof(ResFileImp), imp);
}

}  // namespace

ResFile::ResFile() : imp_(NewImp(GetModuleHandleA(nullptr), false)) {}

ResFile::ResFile(HINSTANCE module) : imp_(NewImp(module, false)) {}

ResFile::ResFile(const QivGuiBase::AnsiStr& path) : imp_(nullptr) {
  HINSTANCE module = nullptr;
  const QivGuiBase::WideStr wide(path);
  if (!wide.IsEmpty()) {
    // The system must show no error box for a file it cannot read.
    DWORD previous = 0;
    // The old mode is put back only if this call succeeded; otherwise previous is still 0 and
    // restoring it would wipe the thread's real mode.
    const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous) != FALSE;
    module = LoadLibraryExW(wide.GetStr(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (quiet) SetThreadErrorMode(previous, nullptr);
  }
  // The body is marked as loaded even when the module is null; Release checks the handle value
  // before it frees anything.
  imp_ = NewImp(module, true);
  if (imp_ == nullptr && module != nullptr) FreeLibrary(module);
}

ResFile::ResFile(const ResFile& other) : imp_(other.imp_) {
  if (imp_ != nullptr) imp_->Link();
}

ResFile& ResFile::operator=(const ResFile& other) {
  if (other.imp_ == imp_) return *this;
  if (other.imp_ != nullptr) other.imp_->Link();
  Release(imp_);
  imp_ = other.imp_;
  return *this;
}

ResFile::~ResFile() { Release(imp_); }

HINSTANCE ResFile::GetHandle(unsigned int) const { return imp_ != nullptr ? imp_->module : nullptr; }

const QivGuiBase::AnsiStr& ResFile::GetResName() const {
  // Gives the reference something lasting to point to when there is no body. Otherwise the
  // reference leads into the shared body, so a later SetResName through any copy changes what it
  // shows.
  static const QivGuiBase::AnsiStr kNone;
  return imp_ != nullptr ? imp_->name : kNone;
}

void ResFile::SetResName(const QivGuiBase::AnsiStr& name) const {
  if (imp_ != nullptr) imp_->name = name;
}

ResID::ResID(const QivGuiBase::AnsiStr& name) : number(0), file() { file.SetResName(name); }

ResID::ResID(const QivGuiBase::AnsiStr& name, const ResFile& file) : number(0), file(file) { this->file.SetResName(name); }

const unsigned char* FindResourceBytes(const ResID& id, LPCSTR type, DWORD& size) {
  // Stays 0 on each path that returns null, so callers can test either result. The bytes belong to
  // the module and must not be used after its last holder unloads it.
  size = 0;
  HINSTANCE module = id.file.GetHandle();
  if (module == nullptr) return nullptr;  // a file that could not be loaded finds nothing
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCE(id.number), type);
  if (resource == nullptr) return nullptr;
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, resource)));
  if (bytes != nullptr) size = SizeofResource(module, resource);
  return bytes;
}

ResStr::ResStr(const ResID& id) {
  DWORD size = 0;
  const unsigned char* bytes = FindResourceBytes(id, RT_RCDATA, size);
  if (bytes == nullptr || size == 0) return;
  auto starts = [&](std::initializer_list<unsigned char> mark) {
    // The length test comes first, so a one-byte resource holding FF is not read past its end and
    // counts as plain text.
    if (size < mark.size()) return false;
    size_t i = 0;
    for (unsigned char b : mark)
      if (bytes[i++] != b) return false;
    return true;
  };
  // UTF-32 marks first: FF FE 00 00 also begins with the UTF-16 mark.
  if (starts({0xFF, 0xFE, 0x00, 0x00}) || starts({0x00, 0x00, 0xFE, 0xFF}) || starts({0xFF, 0xFE}) ||
      starts({0xFE, 0xFF})) {
    return;
  }
  if (starts({0xEF, 0xBB, 0xBF})) {
    // With EF BB BF 61 62 63 the size is 6, so 3 bytes from offset 3 give "abc". A mark with
    // nothing after it leaves the string empty.
    if (size > 3) AnsiStr::operator=(AnsiStr(QivGuiBase::AnsiSubStr(reinterpret_cast<const char*>(bytes + 3), size - 3)));
    return;
  }
  // Counted, not cut at a zero byte: a stored terminator stays part of the text.
  AnsiStr::operator=(AnsiStr(QivGuiBase::AnsiSubStr(reinterpret_cast<const char*>(bytes), size)));
}

}  // namespace QivGuiGui
