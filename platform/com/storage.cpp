// Storages and streams of compound files. A file is read into a tree of elements when it is opened
// and written back whole; the file stays open (with the share mode asked for) until the last object
// made from it goes, so other processes see the same share rules as for any other open file.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/compoundfile.h"
#include "com/propertyset.h"
#include "com/taskenum_internal.h"
#include "com/unknown_internal.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/storage.h"
#include "plat/sync.h"
#include "plat/systime.h"

namespace QivPlatInternal {

namespace {

// Call it straight after the failed call, before anything else can change the last error. Codes
// without a case of their own go into the low half of a storage error: 112 (0x70) becomes
// 0x80030070. A failure that left the code at 0 becomes STG_E_UNKNOWN, so the result is an error
// in every case.
HRESULT FromLastError() {
  const DWORD code = GetLastError();
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return STG_E_FILENOTFOUND;
    case ERROR_PATH_NOT_FOUND: return STG_E_PATHNOTFOUND;
    case ERROR_ACCESS_DENIED: return STG_E_ACCESSDENIED;
    case ERROR_SHARING_VIOLATION: return STG_E_SHAREVIOLATION;
    case ERROR_LOCK_VIOLATION: return STG_E_LOCKVIOLATION;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return STG_E_FILEALREADYEXISTS;
    case 0: return STG_E_UNKNOWN;
    default: return code < 0x10000 ? static_cast<HRESULT>(0x80030000u | code) : STG_E_UNKNOWN;
  }
}

// Joins the two halves into one count of 100 ns ticks, the form the nodes keep their times in. The
// cast comes before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t Now() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}
FILETIME ToFileTime(uint64_t ticks) {
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return t;
}
uint64_t FromFileTime(const FILETIME& t) { return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// The low two bits hold a number, not separate flags: read is 0, write is 1 and read/write is 2.
// That is why they are compared and not tested bit by bit. The undefined value 3 counts as no
// write access.
bool WantsWrite(DWORD mode) { return (mode & 3u) == STGM_WRITE || (mode & 3u) == STGM_READWRITE; }

// The open file and the tree read from it, shared by every storage and stream made from it.
class Document {
 public:
  // Runs once the last storage or stream has let go, so no other user is left and the lock isn't
  // taken. In direct mode this is where pending changes reach the file. In transacted mode,
  // changes that weren't committed are dropped here.
  ~Document() {
    if (!transacted_ && writable_ && dirty_) Flush();
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

  // Sets out only on success. On a failure after CreateFileW, doc goes out of scope and its
  // destructor closes the handle.
  static HRESULT Open(const WCHAR* name, DWORD mode, bool create, uint16_t version, std::shared_ptr<Document>& out) {
    if (name == nullptr) return STG_E_INVALIDNAME;
    if ((mode & 3u) == 3u) return STG_E_INVALIDFLAG;
    auto doc = std::make_shared<Document>();
    doc->writable_ = create || WantsWrite(mode);
    doc->transacted_ = (mode & STGM_TRANSACTED) != 0;
    doc->path_ = name;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // The sharing mode is a number in these bits as well. The default case leaves reading and
    // writing open to others, which covers both STGM_SHARE_DENY_NONE and a mode that names no
    // sharing at all.
    switch (mode & 0x70u) {
      case STGM_SHARE_EXCLUSIVE: share = 0; break;
      case STGM_SHARE_DENY_WRITE: share = FILE_SHARE_READ; break;
      case STGM_SHARE_DENY_READ: share = FILE_SHARE_WRITE; break;
      default: break;
    }
    // Read access is asked for even in write-only mode, because Load has to read the existing tree
    // before anything can be changed.
    const DWORD access = GENERIC_READ | (doc->writable_ ? GENERIC_WRITE : 0u);
    // Without STGM_CREATE an existing file makes the call fail, and the caller gets
    // STG_E_FILEALREADYEXISTS. With it the old content is discarded.
    const DWORD disposition = create ? ((mode & STGM_CREATE) ? CREATE_ALWAYS : CREATE_NEW) : OPEN_EXISTING;
    doc->file_ = CreateFileW(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (doc->file_ == INVALID_HANDLE_VALUE) return FromLastError();
    if (create) {
      doc->root_ = std::make_shared<CompoundNode>();
      doc->root_->storage = true;
      doc->version_ = version;
      doc->dirty_ = true;
      // Writes the empty root at once, in transacted mode too, so the file on disk is a complete
      // compound file from the start and a later Revert has something to load.
      const HRESULT written = doc->Flush();
      if (FAILED(written)) return written;
    } else {
      const HRESULT read = doc->Load();
      if (FAILED(read)) return read;
    }
    out = std::move(doc);
    return S_OK;
  }

  // Reads the whole file into a fresh tree.
  HRESULT Load() {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_, &size)) return FromLastError();
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (static_cast<uint64_t>(size.QuadPart) > kMaxCompoundFileSize) return STG_E_DOCFILETOOLARGE;
    std::vector<unsigned char> bytes(static_cast<size_t>(size.QuadPart));
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file_, start, nullptr, FILE_BEGIN)) return FromLastError();
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD got = 0;
      // Asks for at most 1 MiB at a time, which keeps the count within a DWORD: a file of 2.5 MiB
      // takes at least three reads.
      const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
      if (!ReadFile(file_, bytes.data() + done, ask, &got, nullptr)) return FromLastError();
      // A read of nothing before the expected end means the file is shorter than its size said.
      // Without this check the loop would not end.
      if (got == 0) return STG_E_READFAULT;
      done += got;
    }
    std::shared_ptr<CompoundNode> root;
    uint16_t version = 0;
    const HRESULT parsed = ParseCompoundFile(bytes.data(), bytes.size(), root, version);
    if (FAILED(parsed)) return parsed;
    // The members change only after the whole file has parsed, so a failed load leaves the former
    // tree, version and dirty mark in place.
    root_ = std::move(root);
    version_ = version;
    dirty_ = false;
    return S_OK;
  }

  // Writes the tree over the file.
  HRESULT Flush() {
    if (!writable_) return STG_E_ACCESSDENIED;
    std::vector<unsigned char> bytes;
    // The complete image is built in memory before the file is touched, so a tree too large to
    // write leaves the file as it was.
    if (!WriteCompoundFile(*root_, version_, bytes)) return STG_E_DOCFILETOOLARGE;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file_, start, nullptr, FILE_BEGIN)) return FromLastError();
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD wrote = 0;
      const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
      if (!WriteFile(file_, bytes.data() + done, ask, &wrote, nullptr) || wrote == 0) return STG_E_WRITEFAULT;
      done += wrote;
    }
    // Cuts off what is left of a longer earlier image. It relies on the file pointer standing just
    // behind the last byte written.
    if (!SetEndOfFile(file_)) return STG_E_WRITEFAULT;
    dirty_ = false;
    return S_OK;
  }

  // Guards the tree and the dirty mark for all objects made from this file. It isn't recursive, so
  // a method has to release it before it calls another one that locks, even through an interface
  // pointer that may lead back to this document.
  std::mutex lock;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::shared_ptr<CompoundNode> root_;
  std::u16string path_;
  // Taken over from the file by Load, so that a file is written back in the version it was read
  // in.
  uint16_t version_ = 3;
  bool writable_ = false;
  bool transacted_ = false;
  // Set by whatever changes the tree and cleared after a complete load or flush. The destructor
  // writes only if it is set.
  bool dirty_ = false;
};

// The bytes live in the shared node, so two streams on the same element see each other's writes at
// once. Only the position and the mode belong to the object. Holding the document keeps the file
// open for as long as the stream exists.
class Stream final : public Unknown<IStream> {
 public:
  Stream(std::shared_ptr<Document> doc, std::shared_ptr<CompoundNode> node, DWORD mode)
      : doc_(std::move(doc)), node_(std::move(node)), mode_(mode) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ISequentialStream, IID_IStream});
  }
  // Reading at or past the end succeeds with a count of 0. With 10 bytes of data, position 8 and
  // cb 5, it copies 2 bytes and moves to 10; the next call returns S_OK with nothing read.
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* read) override {
    if (read != nullptr) *read = 0;
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(doc_->lock);
    // Set when the element was destroyed, replaced or reverted while this stream was open. The
    // shared_ptr keeps the node's memory valid, but its content no longer belongs to the file.
    if (node_->removed) return STG_E_REVERTED;
    const auto& data = node_->data;
    const uint64_t have = position_ < data.size() ? data.size() - position_ : 0;
    const ULONG n = static_cast<ULONG>(std::min<uint64_t>(have, cb));
    if (n > 0) memcpy(pv, data.data() + position_, n);
    position_ += n;
    if (read != nullptr) *read = n;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* written) override {
    if (written != nullptr) *written = 0;
    if (pv == nullptr && cb != 0) return STG_E_INVALIDPOINTER;
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> hold(doc_->lock);
    if (node_->removed) return STG_E_REVERTED;
    // An empty write succeeds without growing the stream or marking the document as changed, even
    // when the position is past the end.
    if (cb == 0) return S_OK;
    // The sum can't wrap: Seek keeps the position within the range of a signed 64-bit number and
    // cb has only 32 bits.
    if (position_ + cb > kMaxStreamSize) return STG_E_MEDIUMFULL;
    auto& data = node_->data;
    // Fills a gap left by seeking past the end with zeros. With 4 bytes of data, position 10 and
    // cb 2, the data grows to 12 and bytes 4 to 9 are zero.
    if (data.size() < position_ + cb) data.resize(static_cast<size_t>(position_ + cb), 0);
    memcpy(data.data() + position_, pv, cb);
    position_ += cb;
    doc_->dirty_ = true;
    if (written != nullptr) *written = cb;
    return S_OK;
  }
  // Moves only the position. A place past the end is allowed: Read finds nothing there and Write
  // fills the gap. With 100 bytes, a move of -10 from the end gives 90. A target before the start
  // is refused and the old position stays.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::lock_guard<std::mutex> hold(doc_->lock);
    int64_t base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(node_->data.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    const int64_t target = base + move.QuadPart;
    if (target < 0 || (move.QuadPart > 0 && target < base)) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(target);
    if (newPosition != nullptr) newPosition->QuadPart = position_;
    return S_OK;
  }
  // Growing adds zeros, shrinking drops the tail. The position isn't moved, so after shrinking it
  // may lie past the end.
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    if (size.QuadPart > kMaxStreamSize) return STG_E_MEDIUMFULL;
    std::lock_guard<std::mutex> hold(doc_->lock);
    if (node_->removed) return STG_E_REVERTED;
    node_->data.resize(static_cast<size_t>(size.QuadPart), 0);
    doc_->dirty_ = true;
    return S_OK;
  }
  // Read takes and releases the lock for each chunk, so it is free again when target->Write runs.
  // The target may be a stream of the same document, which needs that lock itself.
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* readOut,
                                   ULARGE_INTEGER* writtenOut) override {
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    uint64_t read = 0, written = 0;
    unsigned char buffer[4096];
    HRESULT result = S_OK;
    while (read < cb.QuadPart) {
      ULONG got = 0;
      result = Read(buffer, static_cast<ULONG>(std::min<uint64_t>(sizeof buffer, cb.QuadPart - read)), &got);
      // Nothing read means the source has ended, which isn't an error: the copy is then shorter
      // than asked for and the result is S_OK.
      if (FAILED(result) || got == 0) break;
      read += got;
      ULONG put = 0;
      result = target->Write(buffer, got, &put);
      written += put;
      if (FAILED(result)) break;
    }
    // Both counts are reported after a failure too, so the caller can tell how far the copy got.
    if (readOut != nullptr) readOut->QuadPart = read;
    if (writtenOut != nullptr) writtenOut->QuadPart = written;
    return FAILED(result) ? result : S_OK;
  }
  // Has nothing to do: writes go straight into the shared tree, and the file is written by the
  // root storage's Commit or when the document is closed.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* statstg, DWORD flags) override {
    if (statstg == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(doc_->lock);
    memset(statstg, 0, sizeof *statstg);
    // The name is allocated for the caller, who has to free it; STATFLAG_NONAME avoids that.
    if (!(flags & STATFLAG_NONAME)) {
      statstg->pwcsName = TaskString(node_->name);
      if (statstg->pwcsName == nullptr) return STG_E_INSUFFICIENTMEMORY;
    }
    statstg->type = STGTY_STREAM;
    statstg->cbSize.QuadPart = node_->data.size();
    statstg->grfMode = mode_;
    return S_OK;
  }
  // The clone shares the node and therefore the data, but from here on its position moves on its
  // own.
  HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override {
    if (stream == nullptr) return STG_E_INVALIDPOINTER;
    auto* copy = new Stream(doc_, node_, mode_);
    copy->position_ = position_;
    *stream = copy;
    return S_OK;
  }

 private:
  std::shared_ptr<Document> doc_;
  std::shared_ptr<CompoundNode> node_;
  DWORD mode_;
  uint64_t position_ = 0;
};

// Expects a zeroed s, since the class and state bits are filled in for storages only. The name and
// access mode are left to the caller, who also has to hold the document's lock.
void FillStat(const CompoundNode& node, STATSTG& s) {
  s.type = node.storage ? STGTY_STORAGE : STGTY_STREAM;
  s.cbSize.QuadPart = node.storage ? 0 : node.data.size();
  s.mtime = ToFileTime(node.modifiedTime);
  s.ctime = ToFileTime(node.creationTime);
  if (node.storage) {
    s.clsid = node.clsid;
    s.grfStateBits = node.stateBits;
  }
}

using ElementEnum = TaskEnum<IEnumSTATSTG, STATSTG, &STATSTG::pwcsName, IID_IEnumSTATSTG>;

// Takes a snapshot, so elements added or destroyed later don't disturb an enumeration under way.
// The caller holds the lock while the children are walked.
ElementEnum* EnumerateElements(const CompoundNode& storage) {
  std::vector<STATSTG> items;
  for (const auto& child : storage.children) {
    STATSTG s{};
    FillStat(*child, s);
    s.pwcsName = TaskString(child->name);
    items.push_back(s);
  }
  return new ElementEnum(std::move(items));
}

// The list ends with a null pointer, and a null list excludes nothing. Names are compared by the
// same function that DestroyElement and CreateElement use to find an element.
bool InList(SNB names, const std::u16string& name) {
  if (names == nullptr) return false;
  for (OLECHAR** n = names; *n != nullptr; ++n) {
    if (CompareElementNames(*n, name) == 0) return true;
  }
  return false;
}

// A view of one storage node in the shared tree. Substorages share the document, so their changes
// are visible everywhere at once. The object for the file's root is the one whose Commit and
// Revert act on the file. Each object keeps its own mode, which limits what can be changed or
// opened through it.
class Storage final : public Unknown<IStorage> {
 public:
  Storage(std::shared_ptr<Document> doc, std::shared_ptr<CompoundNode> node, DWORD mode, bool root)
      : doc_(std::move(doc)), node_(std::move(node)), mode_(mode), root_(root) {}

  // Property sets are served by a separate object made on request, which is why that interface
  // isn't in the list given to Offer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (Offer(riid, object, {IID_IUnknown, IID_IStorage})) return S_OK;
    if (riid == IID_IPropertySetStorage) {
      *object = MakePropertySetStorage(this);
      return *object != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  // The stream keeps the mode given here, not the storage's, and later writes are checked against
  // it. CreateElement has by then made sure that both modes allow writing.
  HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStream** stream) override {
    if (stream == nullptr) return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    std::shared_ptr<CompoundNode> node;
    const HRESULT made = CreateElement(name, mode, false, node);
    if (FAILED(made)) return made;
    *stream = new Stream(doc_, node, mode);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* name, void*, DWORD mode, DWORD, IStream** stream) override {
    if (stream == nullptr) return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    std::shared_ptr<CompoundNode> node;
    const HRESULT found = OpenElement(name, mode, false, node);
    if (FAILED(found)) return found;
    *stream = new Stream(doc_, node, mode);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStorage** storage) override {
    if (storage == nullptr) return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    std::shared_ptr<CompoundNode> node;
    const HRESULT made = CreateElement(name, mode, true, node);
    if (FAILED(made)) return made;
    *storage = new Storage(doc_, node, mode, false);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD,
                                        IStorage** storage) override {
    if (storage == nullptr) return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    // Priority storages and exclusion on opening aren't supported, so such a request is refused
    // and not silently ignored.
    if (priority != nullptr || exclude != nullptr) return STG_E_INVALIDPARAMETER;
    std::shared_ptr<CompoundNode> node;
    const HRESULT found = OpenElement(name, mode, true, node);
    if (FAILED(found)) return found;
    *storage = new Storage(doc_, node, mode, false);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CopyTo(DWORD excludedIidCount, const IID* excludedIids, SNB exclude,
                                   IStorage* target) override {
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    // A copy into itself or one of its own storages would copy what it has just copied, without end.
    if (const auto* inside = dynamic_cast<Storage*>(target); inside != nullptr && inside->doc_ == doc_) {
      std::lock_guard<std::mutex> hold(doc_->lock);
      // Holds starts with this node itself, so copying a storage onto itself is refused as well.
      // The lock ends with this block, because SetClass below may need the same one.
      if (Holds(*node_, inside->node_.get())) return STG_E_ACCESSDENIED;
    }
    // Of the excluded interfaces these two have an effect; other identifiers in the list are
    // passed over.
    bool skipStorages = false, skipStreams = false;
    for (DWORD i = 0; excludedIids != nullptr && i < excludedIidCount; ++i) {
      if (excludedIids[i] == IID_IStorage) skipStorages = true;
      if (excludedIids[i] == IID_IStream) skipStreams = true;
    }
    // The elements are taken first, so a target inside this file cannot change what is copied.
    std::vector<std::shared_ptr<CompoundNode>> children;
    CLSID clsid;
    DWORD stateBits;
    {
      // The lock covers just this snapshot and must be free again before target is called, as
      // target may belong to this document. The copied pointers keep the children alive even if
      // they are destroyed meanwhile.
      std::lock_guard<std::mutex> hold(doc_->lock);
      if (node_->removed) return STG_E_REVERTED;
      children = node_->children;
      clsid = node_->clsid;
      stateBits = node_->stateBits;
    }
    HRESULT result = target->SetClass(clsid);
    if (FAILED(result)) return result;
    // A mask of all ones replaces the target's state bits completely.
    result = target->SetStateBits(stateBits, 0xFFFFFFFFu);
    if (FAILED(result)) return result;
    for (const auto& child : children) {
      if (InList(exclude, child->name)) continue;
      if (child->storage ? skipStorages : skipStreams) continue;
      result = CopyElement(child, target, child->name.c_str());
      if (FAILED(result)) return result;
    }
    return S_OK;
  }
  // A move is a copy followed by destroying the source element, so a failed copy leaves the source
  // in place. The lock is held only for the lookup, since both later steps take it themselves.
  HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName,
                                          DWORD flags) override {
    if (target == nullptr || name == nullptr || newName == nullptr) return STG_E_INVALIDPOINTER;
    if (flags != STGMOVE_MOVE && flags != STGMOVE_COPY) return STG_E_INVALIDFLAG;
    std::shared_ptr<CompoundNode> node;
    {
      std::lock_guard<std::mutex> hold(doc_->lock);
      node = FindElement(*node_, name);
    }
    if (node == nullptr) return STG_E_FILENOTFOUND;
    const HRESULT copied = CopyElement(node, target, newName);
    if (FAILED(copied) || flags == STGMOVE_COPY) return copied;
    return DestroyElement(name);
  }
  // Only the root writes the file. On a substorage this succeeds without writing; its changes are
  // already in the shared tree and go out with the root's next flush. A read-only document has
  // nothing to write.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
    std::lock_guard<std::mutex> hold(doc_->lock);
    if (!root_ || !doc_->writable_) return S_OK;
    return doc_->Flush();
  }
  HRESULT STDMETHODCALLTYPE Revert() override {
    std::lock_guard<std::mutex> hold(doc_->lock);
    // In direct mode there is no earlier state to go back to, and a substorage can't be reverted
    // on its own, so both succeed without doing anything.
    if (!root_ || !doc_->transacted_) return S_OK;
    // Everything opened from the old tree is reverted with it.
    std::vector<CompoundNode*> all{doc_->root_.get()};
    while (!all.empty()) {
      CompoundNode* n = all.back();
      all.pop_back();
      n->removed = true;
      for (auto& c : n->children) all.push_back(c.get());
    }
    // Reads the last state written to the file into a new tree, and this object moves over to its
    // root. If loading fails, node_ remains the old root, already marked removed, so later changes
    // through it return STG_E_REVERTED.
    const HRESULT loaded = doc_->Load();
    if (SUCCEEDED(loaded)) node_ = doc_->root_;
    return loaded;
  }
  HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** elements) override {
    if (elements == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(doc_->lock);
    if (node_->removed) return STG_E_REVERTED;
    *elements = EnumerateElements(*node_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* name) override {
    if (name == nullptr) return STG_E_INVALIDPOINTER;
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> hold(doc_->lock);
    if (node_->removed) return STG_E_REVERTED;
    auto& children = node_->children;
    for (auto it = children.begin(); it != children.end(); ++it) {
      if (CompareElementNames((*it)->name, name) != 0) continue;
      // Marked before it leaves the tree, so that objects still open on the element or on anything
      // below it stop working on data that will no longer be saved.
      MarkRemoved(**it);
      children.erase(it);
      Touch();
      return S_OK;
    }
    return STG_E_FILENOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
    if (oldName == nullptr || newName == nullptr) return STG_E_INVALIDPOINTER;
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    if (!ValidElementName(newName)) return STG_E_INVALIDNAME;
    std::lock_guard<std::mutex> hold(doc_->lock);
    if (node_->removed) return STG_E_REVERTED;
    auto node = FindElement(*node_, oldName);
    if (node == nullptr) return STG_E_FILENOTFOUND;
    if (FindElement(*node_, newName) != nullptr) return STG_E_FILEALREADYEXISTS;
    node->name = newName;
    // The name is the sort key, so the children have to be put back in order after a rename.
    SortChildren();
    Touch();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR* name, const FILETIME* creation, const FILETIME*,
                                            const FILETIME* modification) override {
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> hold(doc_->lock);
    // A null name means this storage itself. Null times are left as they are, and the access time
    // is ignored because nodes are given only creation and modification times here.
    auto node = name == nullptr ? node_ : FindElement(*node_, name);
    if (node == nullptr) return STG_E_FILENOTFOUND;
    if (creation != nullptr) node->creationTime = FromFileTime(*creation);
    if (modification != nullptr) node->modifiedTime = FromFileTime(*modification);
    doc_->dirty_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) override {
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> hold(doc_->lock);
    if (node_->removed) return STG_E_REVERTED;
    node_->clsid = clsid;
    doc_->dirty_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStateBits(DWORD bits, DWORD mask) override {
    if (!WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> hold(doc_->lock);
    if (node_->removed) return STG_E_REVERTED;
    // Changes only the bits chosen by mask. State 0xF0 with bits 0x0F and mask 0x3C keeps 0xC0,
    // takes 0x0C and ends as 0xCC.
    node_->stateBits = (node_->stateBits & ~mask) | (bits & mask);
    doc_->dirty_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* statstg, DWORD flags) override {
    if (statstg == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(doc_->lock);
    memset(statstg, 0, sizeof *statstg);
    FillStat(*node_, *statstg);
    statstg->grfMode = mode_;
    if (!(flags & STATFLAG_NONAME)) {
      // The root reports the path the file was opened with; other storages report their element
      // name.
      statstg->pwcsName = TaskString(root_ ? doc_->path_ : node_->name);
      if (statstg->pwcsName == nullptr) return STG_E_INSUFFICIENTMEMORY;
    }
    return S_OK;
  }

 private:
  // Walks the tree with its own stack, so deep nesting doesn't use up the call stack. The caller
  // holds the lock. The node top counts as held by itself.
  static bool Holds(const CompoundNode& top, const CompoundNode* node) {
    std::vector<const CompoundNode*> all{&top};
    while (!all.empty()) {
      const CompoundNode* n = all.back();
      all.pop_back();
      if (n == node) return true;
      for (const auto& c : n->children) all.push_back(c.get());
    }
    return false;
  }
  // Flags the whole subtree, because an open object checks only its own node and not the storages
  // above it. The caller holds the lock.
  static void MarkRemoved(CompoundNode& node) {
    std::vector<CompoundNode*> all{&node};
    while (!all.empty()) {
      CompoundNode* n = all.back();
      all.pop_back();
      n->removed = true;
      for (auto& c : n->children) all.push_back(c.get());
    }
  }
  void SortChildren() {
    std::stable_sort(node_->children.begin(), node_->children.end(),
                     [](const auto& a, const auto& b) { return CompareElementNames(a->name, b->name) < 0; });
  }
  // Called under the lock after the list or names of the children have changed. The root's
  // modification time is left alone; the document is marked as changed in either case.
  void Touch() {
    if (!root_) node_->modifiedTime = Now();
    doc_->dirty_ = true;
  }

  HRESULT CreateElement(const OLECHAR* name, DWORD mode, bool storage, std::shared_ptr<CompoundNode>& out) {
    if (!ValidElementName(name)) return name == nullptr ? STG_E_INVALIDPOINTER : STG_E_INVALIDNAME;
    // Both this storage and the requested mode must allow writing, as creating an element changes
    // the parent too.
    if (!WantsWrite(mode_) || !WantsWrite(mode)) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> hold(doc_->lock);
    if (node_->removed) return STG_E_REVERTED;
    auto& children = node_->children;
    for (auto it = children.begin(); it != children.end(); ++it) {
      if (CompareElementNames((*it)->name, name) != 0) continue;
      // With STGM_CREATE an element of that name is replaced whatever its kind, so a new stream
      // can take the place of a whole storage. Without it the existing element stays untouched.
      if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      MarkRemoved(**it);
      children.erase(it);
      // Erasing has made the iterator invalid, so the loop must stop here.
      break;
    }
    auto node = std::make_shared<CompoundNode>();
    node->name = name;
    node->storage = storage;
    // Only storages are given times on creation.
    if (storage) node->creationTime = node->modifiedTime = Now();
    children.push_back(node);
    SortChildren();
    Touch();
    out = std::move(node);
    return S_OK;
  }
  HRESULT OpenElement(const OLECHAR* name, DWORD mode, bool storage, std::shared_ptr<CompoundNode>& out) {
    if (name == nullptr) return STG_E_INVALIDPOINTER;
    if ((mode & 3u) == 3u) return STG_E_INVALIDFLAG;
    // An element can't be opened with more access than its parent storage has: a storage opened
    // for reading hands out only readers.
    if (WantsWrite(mode) && !WantsWrite(mode_)) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> hold(doc_->lock);
    if (node_->removed) return STG_E_REVERTED;
    auto node = FindElement(*node_, name);
    // A stream asked for as a storage, or the reverse, is reported as not found, just like a
    // missing name.
    if (node == nullptr || node->storage != storage) return STG_E_FILENOTFOUND;
    out = std::move(node);
    return S_OK;
  }

  // Copies one element of this file into target under name, merging into a storage already there.
  HRESULT CopyElement(const std::shared_ptr<CompoundNode>& child, IStorage* target, const OLECHAR* name) {
    const DWORD writeMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    if (!child->storage) {
      IStream* out = nullptr;
      // STGM_CREATE makes this replace a stream already in the target, whereas storages are merged
      // further down.
      HRESULT result = target->CreateStream(name, writeMode | STGM_CREATE, 0, 0, &out);
      if (FAILED(result)) return result;
      std::vector<unsigned char> data;
      {
        std::lock_guard<std::mutex> hold(doc_->lock);
        // Copies the bytes under the lock and writes them after releasing it, since the target
        // stream may belong to the same document.
        data = child->data;
      }
      size_t done = 0;
      while (SUCCEEDED(result) && done < data.size()) {
        ULONG wrote = 0;
        const ULONG ask = static_cast<ULONG>(std::min<size_t>(data.size() - done, 1u << 20));
        result = out->Write(data.data() + done, ask, &wrote);
        // A target that reports success but takes nothing would keep this loop running forever, so
        // it is treated as a write fault.
        if (SUCCEEDED(result) && wrote == 0) result = STG_E_WRITEFAULT;
        done += wrote;
      }
      out->Release();
      return FAILED(result) ? result : S_OK;
    }
    IStorage* sub = nullptr;
    // Opening comes first, so an existing storage is kept and filled. Only if that fails is one
    // created, without STGM_CREATE, so that nothing of the same name is replaced by it.
    HRESULT result = target->OpenStorage(name, nullptr, writeMode, nullptr, 0, &sub);
    if (FAILED(result)) result = target->CreateStorage(name, writeMode, 0, 0, &sub);
    if (FAILED(result)) return result;
    // A temporary read-only view of the child, whose CopyTo calls back here for each element below
    // it. The recursion is as deep as the storages are nested.
    Storage source(doc_, child, STGM_READ, false);
    result = source.CopyTo(0, nullptr, nullptr, sub);
    if (SUCCEEDED(result)) {
      // The times can be set only after the content has been copied, because adding elements to
      // the new storage updates its modification time.
      const FILETIME created = ToFileTime(child->creationTime), modified = ToFileTime(child->modifiedTime);
      sub->Release();
      // The copy keeps the times of the element it copies.
      target->SetElementTimes(name, &created, nullptr, &modified);
      return S_OK;
    }
    sub->Release();
    return result;
  }

 public:
  // Kept alive on the stack by CopyElement only; the reference count is not used there.
  ~Storage() override = default;

 private:
  std::shared_ptr<Document> doc_;
  // Stays the same for the object's whole life except in Revert, which points the root at the
  // newly loaded tree.
  std::shared_ptr<CompoundNode> node_;
  DWORD mode_;
  bool root_;
};

HRESULT OpenRoot(const WCHAR* name, DWORD mode, bool create, uint16_t version, IStorage** storage) {
  if (storage == nullptr) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  std::shared_ptr<Document> doc;
  const HRESULT opened = Document::Open(name, mode, create, version, doc);
  if (FAILED(opened)) return opened;
  // Fetched first because doc is moved away in the next statement. That statement also gives a
  // created file read/write mode: STGM_WRITE (1) combined with STGM_READWRITE (2) is 3, and
  // clearing the 1 leaves 2.
  std::shared_ptr<CompoundNode> root = doc->root_;
  *storage = new Storage(std::move(doc), std::move(root), create ? (mode | STGM_READWRITE) & ~STGM_WRITE : mode, true);
  return S_OK;
}

// QueryInterface adds a reference for the caller, and the release then drops the one from opening.
// If the interface is refused, that release gives up the storage just opened.
HRESULT Answer(IStorage* storage, REFIID riid, void** object) {
  const HRESULT asked = storage->QueryInterface(riid, object);
  storage->Release();
  return asked;
}

}  // namespace

}  // namespace QivPlatInternal

using namespace QivPlatInternal;

// Returns S_OK for a compound file, S_FALSE for a readable file of another kind and an error if it
// can't be opened. Sharing everything, deletion included, keeps the check from blocking other
// users of the file.
HRESULT WINAPI StgIsStorageFile(const WCHAR* name) {
  if (name == nullptr) return STG_E_INVALIDNAME;
  const HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FromLastError();
  unsigned char header[512];
  DWORD got = 0, total = 0;
  // A read may return less than asked for, so it repeats until the header is full or the file
  // ends. For a shorter file the parser is given the true count, not the buffer's size.
  while (total < sizeof header && ReadFile(file, header + total, sizeof header - total, &got, nullptr) && got > 0) {
    total += got;
  }
  CloseHandle(file);
  CompoundHeader parsed;
  return ParseCompoundHeader(header, total, parsed) ? S_OK : S_FALSE;
}

HRESULT WINAPI StgOpenStorage(const WCHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                              IStorage** storage) {
  // Cleared before the checks, so the caller finds null after any failure. A null storage is left
  // for OpenRoot to refuse.
  if (storage != nullptr) *storage = nullptr;
  if (priority != nullptr || exclude != nullptr || reserved != 0) return STG_E_INVALIDPARAMETER;
  if (mode & STGM_CREATE) return STG_E_INVALIDFLAG;
  // The version passed here has no effect on opening, as Load takes it from the file.
  return OpenRoot(name, mode, false, 3, storage);
}

HRESULT WINAPI StgCreateDocfile(const WCHAR* name, DWORD mode, DWORD reserved, IStorage** storage) {
  if (storage != nullptr) *storage = nullptr;
  if (reserved != 0) return STG_E_INVALIDPARAMETER;
  return OpenRoot(name, mode, true, 3, storage);
}

HRESULT WINAPI StgOpenStorageEx(const WCHAR* name, DWORD mode, DWORD format, DWORD, STGOPTIONS* options,
                                void* reserved, REFIID riid, void** object) {
  if (object == nullptr) return STG_E_INVALIDPOINTER;
  *object = nullptr;
  if (format != STGFMT_STORAGE && format != STGFMT_DOCFILE && format != STGFMT_ANY) return STG_E_INVALIDPARAMETER;
  if (options != nullptr || reserved != nullptr) return STG_E_INVALIDPARAMETER;
  // Checked before the file is opened, so asking for an interface that can't be had doesn't touch
  // the file.
  if (riid != IID_IStorage && riid != IID_IPropertySetStorage && riid != IID_IUnknown) return E_NOINTERFACE;
  IStorage* storage = nullptr;
  const HRESULT opened = StgOpenStorage(name, nullptr, mode, nullptr, 0, &storage);
  if (FAILED(opened)) return opened;
  return Answer(storage, riid, object);
}

HRESULT WINAPI StgCreateStorageEx(const WCHAR* name, DWORD mode, DWORD format, DWORD, STGOPTIONS* options,
                                  void* reserved, REFIID riid, void** object) {
  if (object == nullptr) return STG_E_INVALIDPOINTER;
  *object = nullptr;
  // STGFMT_ANY is accepted for opening but not here, since a new file needs a definite format.
  if (format != STGFMT_STORAGE && format != STGFMT_DOCFILE) return STG_E_INVALIDPARAMETER;
  if (reserved != nullptr) return STG_E_INVALIDPARAMETER;
  uint16_t version = 3;
  if (options != nullptr) {
    // The sector size decides the version: 4096 bytes gives version 4, 512 bytes gives version 3,
    // and other sizes are refused. Without options it is version 3.
    if (options->ulSectorSize == 4096) {
      version = 4;
    } else if (options->ulSectorSize != 512) {
      return STG_E_INVALIDPARAMETER;
    }
  }
  // Has to come before OpenRoot, which with STGM_CREATE would already have emptied an existing
  // file by the time the interface was refused.
  if (riid != IID_IStorage && riid != IID_IPropertySetStorage && riid != IID_IUnknown) return E_NOINTERFACE;
  IStorage* storage = nullptr;
  const HRESULT made = OpenRoot(name, mode, true, version, &storage);
  if (FAILED(made)) return made;
  return Answer(storage, riid, object);
}
