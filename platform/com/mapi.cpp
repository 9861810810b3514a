// MAPI's chained buffers and the in-memory property object. See plat/mapi.h.
#include "plat/mapi.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kernel/text.h"
#include "plat/nls.h"

namespace {

// Every block starts with this header; a root's chain lists the blocks hung on it. The marker tells a
// live root from any other pointer, and is cleared when the root is freed.
struct alignas(16) Block {
  uint64_t marker;
  // In a root this is the head of the chain, in a chained block the one after it; null ends the
  // chain.
  Block* next;
};
constexpr uint64_t kRootMarker = 0x4D41504952304F54ull;
// A second value keeps a chained block from passing as a root: it can be neither extended nor
// freed on its own.
constexpr uint64_t kMoreMarker = 0x4D4150494D4F5245ull;
// With the 16-byte header added the total is at most 0x80000000, which still fits a 32-bit size_t.
constexpr size_t kMaxBlock = 0x7FFFFFF0u;

// One lock for all roots. It covers the marker check together with the change to the chain.
std::mutex& ChainLock() {
  static std::mutex lock;
  return lock;
}

// The memory is zeroed, and callers rely on it: GetPropList counts up from a zero cValues, and
// GetNamesFromIDs leaves the entries of unknown ids null.
Block* NewBlock(ULONG size, uint64_t marker) {
  if (size > kMaxBlock) return nullptr;
  void* memory = std::calloc(1, sizeof(Block) + size);
  if (memory == nullptr) return nullptr;
  Block* block = static_cast<Block*>(memory);
  block->marker = marker;
  block->next = nullptr;
  return block;
}

// Undoes the step from block to block + 1. The header takes 16 bytes, so a buffer at 0x1010 has
// its header at 0x1000.
Block* HeaderOf(LPVOID buffer) { return reinterpret_cast<Block*>(static_cast<BYTE*>(buffer) - sizeof(Block)); }

}  // namespace

extern "C" {

SCODE WINAPI MAPIAllocateBuffer(ULONG size, LPVOID* buffer) {
  if (buffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  Block* block = NewBlock(size, kRootMarker);
  *buffer = block != nullptr ? static_cast<void*>(block + 1) : nullptr;
  return block != nullptr ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

// The new buffer lives until root is freed and is not freed by itself. The root must be a pointer
// that MAPIAllocateBuffer returned, because the header is read from just before it.
SCODE WINAPI MAPIAllocateMore(ULONG size, LPVOID root, LPVOID* buffer) {
  if (buffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  *buffer = nullptr;
  if (root == nullptr) return MAPI_E_INVALID_PARAMETER;
  Block* head = HeaderOf(root);
  std::lock_guard<std::mutex> hold(ChainLock());
  if (head->marker != kRootMarker) return MAPI_E_INVALID_PARAMETER;
  Block* block = NewBlock(size, kMoreMarker);
  if (block == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  // Linked in right behind the root, so adding takes the same time however long the chain is.
  block->next = head->next;
  head->next = block;
  *buffer = block + 1;
  return S_OK;
}

// Frees the root and everything hung on it. Null is accepted and does nothing, which SetProps uses
// for values that never got a buffer. A chained block is refused by its marker.
ULONG WINAPI MAPIFreeBuffer(LPVOID buffer) {
  if (buffer == nullptr) return 0;
  Block* head = HeaderOf(buffer);
  Block* chain = nullptr;
  {
    std::lock_guard<std::mutex> hold(ChainLock());
    if (head->marker != kRootMarker) return static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
    head->marker = 0;
    chain = head->next;
  }
  while (chain != nullptr) {
    Block* next = chain->next;
    std::free(chain);
    chain = next;
  }
  std::free(head);
  return 0;
}

}  // extern "C"

namespace QivPlat {

namespace {

// Copies count elements byte by byte into memory hung on root. Pointers inside the elements still
// lead to the source, and callers with such elements replace them afterwards. An empty or null
// source gives a null target and S_OK.
template <typename T>
SCODE CopyArray(const T* source, ULONG count, T*& target, LPVOID root) {
  target = nullptr;
  if (count == 0 || source == nullptr) return S_OK;
  // Multiplied in 64 bits: 0x10000000 GUIDs of 16 bytes are 0x100000000 bytes, which would be 0 in
  // 32 bits and pass the check.
  if (static_cast<uint64_t>(count) * sizeof(T) > kMaxBlock) return MAPI_E_NOT_ENOUGH_MEMORY;
  void* memory = nullptr;
  SCODE result = MAPIAllocateMore(static_cast<ULONG>(count * sizeof(T)), root, &memory);
  if (result != S_OK) return result;
  std::memcpy(memory, source, count * sizeof(T));
  target = static_cast<T*>(memory);
  return S_OK;
}

template <typename C>
SCODE CopyText(const C* source, C*& target, LPVOID root) {
  target = nullptr;
  if (source == nullptr) return S_OK;
  size_t length = 0;
  while (source[length] != 0) ++length;
  // One more than the length, so that the terminator is copied too.
  return CopyArray(source, static_cast<ULONG>(length + 1), target, root);
}

SCODE CopyBinary(const SBinary& source, SBinary& target, LPVOID root) {
  // A null pointer with a count left beside it is copied as an empty value.
  target.cb = source.lpb != nullptr ? source.cb : 0;
  return CopyArray(source.lpb, target.cb, target.lpb, root);
}

// The first step copies the array of pointers, which still lead to the source strings; the loop
// then replaces each with a copy on root. After a failure some may still be the source's, so the
// caller must drop the whole root.
template <typename C>
SCODE CopyTexts(C* const* source, ULONG count, C**& target, LPVOID root) {
  SCODE result = CopyArray(source, count, target, root);
  for (ULONG i = 0; result == S_OK && target != nullptr && i < count; ++i) result = CopyText(source[i], target[i], root);
  return result;
}

}  // namespace

// Copies value so that everything it points to hangs on root, and freeing root frees it all. The
// assignment settles the plain types, and the cases below replace the pointers of the others.
// After a failure copy may still hold pointers into the source and must not be used.
SCODE CopyMapiPropValue(const SPropValue& value, SPropValue& copy, LPVOID root) {
  copy = value;
  const ULONG type = PROP_TYPE(value.ulPropTag);
  const _PV& from = value.Value;
  _PV& to = copy.Value;
  switch (type) {
    case PT_NULL: case PT_I2: case PT_LONG: case PT_R4: case PT_DOUBLE: case PT_CURRENCY: case PT_APPTIME:
    case PT_ERROR: case PT_BOOLEAN: case PT_I8: case PT_SYSTIME: case PT_OBJECT:
      return S_OK;
    case PT_STRING8: return CopyText(from.lpszA, to.lpszA, root);
    case PT_UNICODE: return CopyText(from.lpszW, to.lpszW, root);
    // A class identifier is held by pointer, so it is copied as an array of one, or of none when
    // the pointer is null.
    case PT_CLSID: return CopyArray(from.lpguid, from.lpguid != nullptr ? 1u : 0u, to.lpguid, root);
    case PT_BINARY: return CopyBinary(from.bin, to.bin, root);
    case PT_MV_I2: return CopyArray(from.MVi.lpi, from.MVi.cValues, to.MVi.lpi, root);
    case PT_MV_LONG: return CopyArray(from.MVl.lpl, from.MVl.cValues, to.MVl.lpl, root);
    case PT_MV_R4: return CopyArray(from.MVflt.lpflt, from.MVflt.cValues, to.MVflt.lpflt, root);
    case PT_MV_DOUBLE: return CopyArray(from.MVdbl.lpdbl, from.MVdbl.cValues, to.MVdbl.lpdbl, root);
    case PT_MV_CURRENCY: return CopyArray(from.MVcur.lpcur, from.MVcur.cValues, to.MVcur.lpcur, root);
    case PT_MV_APPTIME: return CopyArray(from.MVat.lpat, from.MVat.cValues, to.MVat.lpat, root);
    case PT_MV_SYSTIME: return CopyArray(from.MVft.lpft, from.MVft.cValues, to.MVft.lpft, root);
    case PT_MV_CLSID: return CopyArray(from.MVguid.lpguid, from.MVguid.cValues, to.MVguid.lpguid, root);
    case PT_MV_I8: return CopyArray(from.MVli.lpli, from.MVli.cValues, to.MVli.lpli, root);
    case PT_MV_STRING8: return CopyTexts(from.MVszA.lppszA, from.MVszA.cValues, to.MVszA.lppszA, root);
    case PT_MV_UNICODE: return CopyTexts(from.MVszW.lppszW, from.MVszW.cValues, to.MVszW.lppszW, root);
    // Two levels: first the array of binaries, then the bytes of each, since the copied entries
    // still point to the source bytes.
    case PT_MV_BINARY: {
      SCODE result = CopyArray(from.MVbin.lpbin, from.MVbin.cValues, to.MVbin.lpbin, root);
      for (ULONG i = 0; result == S_OK && to.MVbin.lpbin != nullptr && i < from.MVbin.cValues; ++i)
        result = CopyBinary(from.MVbin.lpbin[i], to.MVbin.lpbin[i], root);
      return result;
    }
    default:
      return MAPI_E_INVALID_TYPE;
  }
}

namespace {

// One stored property: its own root buffer holding the copied value.
struct Stored {
  SPropValue* value = nullptr;
};

// kind decides whether id or name counts; the other stays 0 or empty. The property id is not
// stored, as it follows from the position in named_.
struct NamedId {
  GUID guid;
  ULONG kind;
  LONG id;
  std::u16string name;
};

// Converts through UTF-16 in two calls, the first for the size and the second for the bytes. The
// length is passed explicitly, so no terminator is counted. Characters outside the ANSI code page
// do not survive.
std::string AnsiOf(const std::string& utf8) {
  const std::u16string wide = QivPlat::Utf8ToUtf16(utf8);
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0u, '\0');
  if (size > 0)
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

// A property store whose public calls, apart from the reference counting and the unsupported ones,
// work under one lock. The private helpers that touch members expect it to be held, as the mutex
// is not recursive. Results go out as one root buffer each, which the caller frees with a single
// MAPIFreeBuffer.
class MemoryProp final : public IMemoryMapiProp {
 public:
  ~MemoryProp() {
    for (auto& entry : props_) MAPIFreeBuffer(entry.second.value);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMAPIProp) {
      *object = static_cast<IMAPIProp*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Arms a result for the next call of that kind only. A later setting replaces an earlier one,
  // and S_OK disarms it.
  void FailCall(MapiPropCall call, HRESULT result) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (result == S_OK) failures_.erase(call); else failures_[call] = result;
  }
  void SetLastErrorText(const char* error, const char* component, bool refuseUnicode) override {
    std::lock_guard<std::mutex> hold(lock_);
    errorText_ = error != nullptr ? error : "";
    componentText_ = component != nullptr ? component : "";
    refuseUnicode_ = refuseUnicode;
  }
  ULONG SaveCount() const override {
    std::lock_guard<std::mutex> hold(lock_);
    return saves_;
  }

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG flags, LPMAPIERROR* error) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (error == nullptr) return MAPI_E_INVALID_PARAMETER;
    *error = nullptr;
    if (HRESULT failed = TakeFailure(MapiPropCall::GetLastError)) return failed;
    if ((flags & ~MAPI_UNICODE) != 0) return MAPI_E_UNKNOWN_FLAGS;
    const bool unicode = (flags & MAPI_UNICODE) != 0;
    if (unicode && refuseUnicode_) return MAPI_E_BAD_CHARWIDTH;
    // With no text set the call succeeds and leaves the error pointer null, so callers must check
    // it.
    if (errorText_.empty() && componentText_.empty()) return S_OK;
    void* root = nullptr;
    if (MAPIAllocateBuffer(sizeof(MAPIERROR), &root) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
    MAPIERROR* block = static_cast<MAPIERROR*>(root);
    block->ulVersion = MAPI_ERROR_VERSION;
    // Both strings hang on the structure's root. If only one text is set, the other comes back as
    // an empty string.
    if (Text(errorText_, unicode, root, block->lpszError) != S_OK ||
        Text(componentText_, unicode, root, block->lpszComponent) != S_OK) {
      MAPIFreeBuffer(root);
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    *error = block;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (HRESULT failed = TakeFailure(MapiPropCall::SaveChanges)) return failed;
    // Counts successful saves only; an armed failure returns before this.
    ++saves_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (count == nullptr || values == nullptr) return MAPI_E_INVALID_PARAMETER;
    *count = 0;
    *values = nullptr;
    if (HRESULT failed = TakeFailure(MapiPropCall::GetProps)) return failed;
    std::vector<ULONG> asked;
    if (tags != nullptr) {
      asked.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    } else {
      // Without a tag list every stored property is returned in ascending order of id, strings in
      // the width they are stored in, since the tags built here name that type.
      for (const auto& entry : props_) asked.push_back(entry.second.value->ulPropTag);
    }
    if (asked.empty()) return S_OK;
    void* root = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(asked.size() * sizeof(SPropValue)), &root) != S_OK)
      return MAPI_E_NOT_ENOUGH_MEMORY;
    SPropValue* out = static_cast<SPropValue*>(root);
    bool missing = false;
    for (size_t i = 0; i < asked.size(); ++i) {
      const ULONG tag = asked[i];
      const SPropValue* found = Find(tag, flags);
      if (found == nullptr) {
        // The entry keeps its place, so the results line up with the tags asked for; the type
        // tells the caller that the value is an error code.
        out[i].ulPropTag = CHANGE_PROP_TYPE(tag, PT_ERROR);
        out[i].Value.err = MAPI_E_NOT_FOUND;
        missing = true;
        continue;
      }
      // Copied before the next Find, which may overwrite the scratch value that found points to.
      if (CopyMapiPropValue(*found, out[i], root) != S_OK) {
        MAPIFreeBuffer(root);
        return MAPI_E_NOT_ENOUGH_MEMORY;
      }
    }
    *count = static_cast<ULONG>(asked.size());
    *values = out;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray* tags) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
    *tags = nullptr;
    if (HRESULT failed = TakeFailure(MapiPropCall::GetPropList)) return failed;
    void* root = nullptr;
    // Room for one tag more than stored, so an empty store still gives a valid list with a count
    // of 0.
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(props_.size() + 1)), &root) != S_OK)
      return MAPI_E_NOT_ENOUGH_MEMORY;
    SPropTagArray* list = static_cast<SPropTagArray*>(root);
    for (const auto& entry : props_) list->aulPropTag[list->cValues++] = entry.second.value->ulPropTag;
    *tags = list;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN* object) override {
    if (object != nullptr) *object = nullptr;
    return MAPI_E_NO_SUPPORT;
  }

  HRESULT STDMETHODCALLTYPE SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (problems != nullptr) *problems = nullptr;
    if (count > 0 && values == nullptr) return MAPI_E_INVALID_PARAMETER;
    if (HRESULT failed = TakeFailure(MapiPropCall::SetProps)) return failed;
    std::vector<SPropProblem> found;
    for (ULONG i = 0; i < count; ++i) {
      const ULONG type = PROP_TYPE(values[i].ulPropTag);
      void* root = nullptr;
      SCODE result = MAPI_E_INVALID_TYPE;
      // Types that carry no storable value, and the null id, are reported as problems for that
      // entry while the others are still stored.
      if (type != PT_ERROR && type != PT_NULL && type != PT_OBJECT && type != PT_UNSPECIFIED &&
          PROP_ID(values[i].ulPropTag) != PROP_ID_NULL) {
        result = MAPIAllocateBuffer(sizeof(SPropValue), &root);
        if (result == S_OK) result = CopyMapiPropValue(values[i], *static_cast<SPropValue*>(root), root);
      }
      if (result != S_OK) {
        MAPIFreeBuffer(root);
        found.push_back(SPropProblem{i, values[i].ulPropTag, result});
        continue;
      }
      // Keyed by id without the type: 0x0037001F and 0x0037001E share the slot 0x0037, and the
      // later one replaces the earlier. The new copy is complete by now, so a failed one leaves
      // the old value in place.
      Stored& slot = props_[PROP_ID(values[i].ulPropTag)];
      MAPIFreeBuffer(slot.value);
      slot.value = static_cast<SPropValue*>(root);
    }
    return Problems(found, problems);
  }

  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (problems != nullptr) *problems = nullptr;
    if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
    if (HRESULT failed = TakeFailure(MapiPropCall::DeleteProps)) return failed;
    std::vector<SPropProblem> found;
    for (ULONG i = 0; i < tags->cValues; ++i) {
      // Only the id counts, whatever type the tag names. A tag listed twice is deleted the first
      // time and reported as not found the second.
      auto it = props_.find(PROP_ID(tags->aulPropTag[i]));
      if (it == props_.end()) {
        found.push_back(SPropProblem{i, tags->aulPropTag[i], MAPI_E_NOT_FOUND});
        continue;
      }
      MAPIFreeBuffer(it->second.value);
      props_.erase(it);
    }
    return Problems(found, problems);
  }

  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, IMAPIProgress*, LPCIID, LPVOID, ULONG,
                                   LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, IMAPIProgress*, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray* problems) override {
    if (problems != nullptr) *problems = nullptr;
    return MAPI_E_NO_SUPPORT;
  }

  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray* tags, LPGUID propSet, ULONG, ULONG* count,
                                            LPMAPINAMEID** names) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (tags == nullptr || count == nullptr || names == nullptr) return MAPI_E_INVALID_PARAMETER;
    *count = 0;
    *names = nullptr;
    if (HRESULT failed = TakeFailure(MapiPropCall::GetNamesFromIDs)) return failed;
    std::vector<ULONG> asked;
    // A null list asks for all names, and the list made for it is a second buffer that the caller
    // must free. propSet filters only in this case.
    const bool every = *tags == nullptr;
    if (!every) {
      asked.assign((*tags)->aulPropTag, (*tags)->aulPropTag + (*tags)->cValues);
    } else {
      // Every named property, with the type of its value when it has one.
      for (size_t i = 0; i < named_.size(); ++i) {
        if (propSet != nullptr && !(named_[i].guid == *propSet)) continue;
        // The first named property has the id 0x8000, so index 2 gives 0x8002.
        const ULONG id = static_cast<ULONG>(0x8000u + i);
        auto value = props_.find(id);
        asked.push_back(PROP_TAG(value != props_.end() ? PROP_TYPE(value->second.value->ulPropTag) : PT_UNSPECIFIED, id));
      }
    }
    if (asked.empty()) return S_OK;
    if (every) {
      void* list = nullptr;
      if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(asked.size())), &list) != S_OK)
        return MAPI_E_NOT_ENOUGH_MEMORY;
      *tags = static_cast<LPSPropTagArray>(list);
      (*tags)->cValues = static_cast<ULONG>(asked.size());
      std::memcpy((*tags)->aulPropTag, asked.data(), asked.size() * sizeof(ULONG));
    }
    void* root = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(asked.size() * sizeof(LPMAPINAMEID)), &root) != S_OK) {
      // Only a list allocated by this call is taken back; one passed in belongs to the caller.
      if (every) {
        MAPIFreeBuffer(*tags);
        *tags = nullptr;
      }
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    LPMAPINAMEID* out = static_cast<LPMAPINAMEID*>(root);
    bool missing = false;
    for (size_t i = 0; i < asked.size(); ++i) {
      const ULONG id = PROP_ID(asked[i]);
      // Ids below the named range or beyond the names known keep the null pointer of the zeroed
      // array and turn the result into a warning.
      if (id < 0x8000u || id - 0x8000u >= named_.size()) {
        missing = true;
        continue;
      }
      const NamedId& entry = named_[id - 0x8000u];
      void* memory = nullptr;
      bool ok = MAPIAllocateMore(sizeof(MAPINAMEID) + sizeof(GUID), root, &memory) == S_OK;
      if (ok) {
        MAPINAMEID* name = static_cast<MAPINAMEID*>(memory);
        // The GUID sits right behind the structure in the same block, which was allocated large
        // enough for both.
        name->lpguid = reinterpret_cast<GUID*>(name + 1);
        *name->lpguid = entry.guid;
        name->ulKind = entry.kind;
        if (entry.kind == MNID_ID) name->Kind.lID = entry.id;
        else ok = CopyText(entry.name.c_str(), name->Kind.lpwstrName, root) == S_OK;
        out[i] = name;
      }
      if (!ok) {
        MAPIFreeBuffer(root);
        if (every) {
          MAPIFreeBuffer(*tags);
          *tags = nullptr;
        }
        return MAPI_E_NOT_ENOUGH_MEMORY;
      }
    }
    *count = static_cast<ULONG>(asked.size());
    *names = out;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags,
                                            LPSPropTagArray* tags) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (tags == nullptr || (count > 0 && names == nullptr)) return MAPI_E_INVALID_PARAMETER;
    *tags = nullptr;
    if (HRESULT failed = TakeFailure(MapiPropCall::GetIDsFromNames)) return failed;
    if (count == 0) return MAPI_E_NO_SUPPORT;
    void* root = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(count)), &root) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
    SPropTagArray* out = static_cast<SPropTagArray*>(root);
    out->cValues = count;
    bool missing = false;
    for (ULONG i = 0; i < count; ++i) {
      const MAPINAMEID* name = names[i];
      // The answer for a name that is malformed or unknown; the loop replaces it once an id is
      // found.
      ULONG tag = PROP_TAG(PT_ERROR, PROP_ID_NULL);
      if (name != nullptr && name->lpguid != nullptr && (name->ulKind == MNID_ID || name->ulKind == MNID_STRING) &&
          (name->ulKind == MNID_ID || name->Kind.lpwstrName != nullptr)) {
        NamedId wanted{*name->lpguid, name->ulKind, name->ulKind == MNID_ID ? name->Kind.lID : 0,
                       name->ulKind == MNID_STRING ? std::u16string(name->Kind.lpwstrName) : std::u16string()};
        size_t index = 0;
        while (index < named_.size() && !Same(named_[index], wanted)) ++index;
        // The new entry lands at index, so the next line finds it like an old one. At most 0x7FFE
        // names are kept, which makes 0xFFFD the highest id.
        if (index == named_.size() && (flags & MAPI_CREATE) != 0 && named_.size() < 0x7FFEu) named_.push_back(wanted);
        if (index < named_.size()) tag = PROP_TAG(PT_UNSPECIFIED, 0x8000u + index);
      }
      if (PROP_TYPE(tag) == PT_ERROR) missing = true;
      out->aulPropTag[i] = tag;
    }
    *tags = out;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }

 private:
  // The kind is compared first, so a numeric name never equals a string one, and only the member
  // that belongs to the kind is looked at.
  static bool Same(const NamedId& a, const NamedId& b) {
    return a.guid == b.guid && a.kind == b.kind && (a.kind == MNID_ID ? a.id == b.id : a.name == b.name);
  }

  // Removes the armed result as it returns it, so the call after this one works again. Callers
  // stop on any nonzero result, a success code such as S_FALSE included.
  HRESULT TakeFailure(MapiPropCall call) {
    auto it = failures_.find(call);
    if (it == failures_.end()) return S_OK;
    const HRESULT result = it->second;
    failures_.erase(it);
    return result;
  }

  // The stored value answering tag: its type must match, PT_UNSPECIFIED takes any, and a string
  // property answers in the width that was asked for (converted into a scratch value that lives until
  // the next conversion; the caller copies it at once).
  const SPropValue* Find(ULONG tag, ULONG flags) {
    auto it = props_.find(PROP_ID(tag));
    if (it == props_.end()) return nullptr;
    const SPropValue* value = it->second.value;
    ULONG type = PROP_TYPE(tag);
    const ULONG stored = PROP_TYPE(value->ulPropTag);
    // An open type is settled by the flags for strings. A value stored as PT_STRING8 and asked for
    // with MAPI_UNICODE goes on as PT_UNICODE and is converted below.
    if (type == PT_UNSPECIFIED && (stored == PT_UNICODE || stored == PT_STRING8))
      type = (flags & MAPI_UNICODE) != 0 ? PT_UNICODE : PT_STRING8;
    if (type == PT_UNSPECIFIED || type == stored) return value;
    if ((type == PT_UNICODE && stored == PT_STRING8) || (type == PT_STRING8 && stored == PT_UNICODE)) {
      Converted& made = converted_;
      made = Converted();
      made.value.ulPropTag = CHANGE_PROP_TYPE(value->ulPropTag, type);
      if (type == PT_UNICODE) {
        made.wide = QivPlat::Utf8ToUtf16(value->Value.lpszA != nullptr ? value->Value.lpszA : "");
        made.value.Value.lpszW = made.wide.data();
      } else {
        made.narrow = AnsiOf(QivPlat::Utf16ToUtf8(value->Value.lpszW != nullptr ? value->Value.lpszW : u""));
        made.value.Value.lpszA = made.narrow.data();
      }
      return &made.value;
    }
    // Other mismatches count as not found, among them multi-valued strings of the other width.
    return nullptr;
  }

  // Hangs a copy of the text on root. When unicode is set target really points to UTF-16 units in
  // spite of its type, and the reader must go by the flag it passed.
  static SCODE Text(const std::string& utf8, bool unicode, void* root, LPSTR& target) {
    target = nullptr;
    if (unicode) {
      const std::u16string wide = QivPlat::Utf8ToUtf16(utf8);
      WCHAR* copy = nullptr;
      SCODE result = CopyText(wide.c_str(), copy, root);
      target = reinterpret_cast<LPSTR>(copy);
      return result;
    }
    const std::string narrow = AnsiOf(utf8);
    return CopyText(narrow.c_str(), target, root);
  }

  // The call as a whole succeeds even when entries failed, and with a null problems the failures
  // go unreported. The entries that worked are already changed when this runs, also if it returns
  // MAPI_E_NOT_ENOUGH_MEMORY.
  static HRESULT Problems(const std::vector<SPropProblem>& found, LPSPropProblemArray* problems) {
    if (found.empty() || problems == nullptr) return S_OK;
    void* root = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropProblemArray(found.size())), &root) != S_OK)
      return MAPI_E_NOT_ENOUGH_MEMORY;
    SPropProblemArray* list = static_cast<SPropProblemArray*>(root);
    list->cProblem = static_cast<ULONG>(found.size());
    std::memcpy(list->aProblem, found.data(), found.size() * sizeof(SPropProblem));
    *problems = list;
    return S_OK;
  }

  struct Converted {
    // Points into wide or narrow below, so it is valid only until either string changes.
    SPropValue value{};
    std::u16string wide;
    std::string narrow;
  };

  std::atomic<ULONG> refs_{1};
  // Mutable so that the const SaveCount can take it.
  mutable std::mutex lock_;
  std::map<ULONG, Stored> props_;
  // Only ever appended to. Removing or reordering entries would change the ids already given out,
  // since an id is 0x8000 plus the index.
  std::vector<NamedId> named_;
  Converted converted_;
  std::map<MapiPropCall, HRESULT> failures_;
  std::string errorText_;
  std::string componentText_;
  bool refuseUnicode_ = false;
  ULONG saves_ = 0;
};

}  // namespace

// The caller gets the first reference and ends the object with Release; null when memory runs out.
IMemoryMapiProp* CreateMemoryMapiProp() { return new (std::nothrow) MemoryProp(); }

}  // namespace QivPlat
