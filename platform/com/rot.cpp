// The process's running-object table, its bind context and the file and item monikers it is keyed by.
// One table per process: the applications that register documents in it are the process's own (the
// tests' stand-ins), so nothing of another process is found. See plat/urlmon.h.
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "com/apartment.h"
#include "com/unknown_internal.h"
#include "plat/thread.h"
#include "plat/urlmon.h"

namespace {

char16_t Folded(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool SameText(const std::u16string& a, const std::u16string& b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ignoreCase ? Folded(a[i]) != Folded(b[i]) : a[i] != b[i]) return false;
  return true;
}

// A file or item moniker: its kind and display name are all it is. Nothing binds through it here;
// the table finds objects by it.
class SimpleMoniker final : public QivPlatInternal::Unknown<IMoniker> {
 public:
  SimpleMoniker(DWORD kind, std::u16string name) : kind_(kind), name_(std::move(name)) {}
  DWORD Kind() const { return kind_; }
  const std::u16string& Name() const { return name_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IMoniker, kIidSimple});
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    if (clsid != nullptr) *clsid = CLSID{};
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** reduced) override {
    if (reduced != nullptr) *reduced = nullptr;
    return MK_S_REDUCED_TO_SELF_VALUE;
  }
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker** composite) override {
    if (composite != nullptr) *composite = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker** monikers) override {
    if (monikers != nullptr) *monikers = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) override;
  HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) override {
    if (hash == nullptr) return E_POINTER;
    DWORD h = kind_;
    for (char16_t c : name_) h = h * 31u + Folded(c);
    *hash = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override;
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return MK_E_UNAVAILABLE; }
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker** inverse) override {
    if (inverse != nullptr) *inverse = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker** prefix) override {
    if (prefix != nullptr) *prefix = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker** path) override {
    if (path != nullptr) *path = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (name == nullptr) return E_POINTER;
    const size_t bytes = (name_.size() + 1) * sizeof(char16_t);
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (*name == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*name, name_.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* eaten, IMoniker** out) override {
    if (eaten != nullptr) *eaten = 0;
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

  static SimpleMoniker* From(IMoniker* moniker) {
    void* self = nullptr;
    if (moniker == nullptr || FAILED(moniker->QueryInterface(kIidSimple, &self)) || self == nullptr) return nullptr;
    auto* simple = static_cast<SimpleMoniker*>(static_cast<IMoniker*>(self));
    simple->Release();
    return simple;
  }

 private:
  static constexpr IID kIidSimple = {0x6B2F0A11u, 0x3C4Du, 0x4E5Fu, {0x90, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};
  static constexpr HRESULT MK_S_REDUCED_TO_SELF_VALUE = 0x000401E2;
  ~SimpleMoniker() override = default;
  DWORD kind_;
  std::u16string name_;
};

// File names compare without regard to case, as the file system does; items as given.
bool Same(SimpleMoniker* a, SimpleMoniker* b) {
  return a != nullptr && b != nullptr && a->Kind() == b->Kind() &&
         SameText(a->Name(), b->Name(), a->Kind() == MKSYS_FILEMONIKER);
}

HRESULT STDMETHODCALLTYPE SimpleMoniker::IsEqual(IMoniker* other) {
  return Same(this, From(other)) ? S_OK : S_FALSE;
}

class MonikerList final : public QivPlatInternal::Unknown<IEnumMoniker> {
 public:
  explicit MonikerList(std::vector<IMoniker*> monikers) : monikers_(std::move(monikers)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IEnumMoniker});
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    if (monikers == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && at_ < monikers_.size(); ++n, ++at_) {
      monikers_[at_]->AddRef();
      monikers[n] = monikers_[at_];
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const size_t left = monikers_.size() - at_;
    at_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** copy) override {
    if (copy == nullptr) return E_POINTER;
    for (IMoniker* m : monikers_) m->AddRef();
    auto* made = new (std::nothrow) MonikerList(monikers_);
    if (made == nullptr) {
      for (IMoniker* m : monikers_) m->Release();
      *copy = nullptr;
      return E_OUTOFMEMORY;
    }
    made->at_ = at_;
    *copy = made;
    return S_OK;
  }

 private:
  ~MonikerList() override {
    for (IMoniker* m : monikers_) m->Release();
  }
  std::vector<IMoniker*> monikers_;
  size_t at_ = 0;
};

struct Registration {
  DWORD cookie;
  IMoniker* moniker;  // a reference each
  IUnknown* object;
  DWORD owner;  // the registering thread when it is a single-threaded apartment; 0 otherwise
};

// The table lives as long as the process; the registrations hold their references until revoked.
class Table final : public IRunningObjectTable {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IRunningObjectTable) {
      *object = static_cast<IRunningObjectTable*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE Register(DWORD, IUnknown* object, IMoniker* name, DWORD* cookie) override {
    if (cookie == nullptr) return E_INVALIDARG;
    *cookie = 0;
    if (object == nullptr || name == nullptr) return E_INVALIDARG;
    SimpleMoniker* key = SimpleMoniker::From(name);
    if (key == nullptr) return E_INVALIDARG;  // only the layer's monikers are keys here
    object->AddRef();
    name->AddRef();
    const DWORD owner = QivPlatInternal::InSingleThreadedApartment() ? GetCurrentThreadId() : 0;
    std::lock_guard<std::mutex> hold(lock_);
    bool already = false;
    for (const Registration& r : registrations_) already = already || Same(SimpleMoniker::From(r.moniker), key);
    *cookie = ++last_;
    registrations_.push_back(Registration{*cookie, name, object, owner});
    return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Revoke(DWORD cookie) override {
    Registration gone{};
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto it = registrations_.begin();
      while (it != registrations_.end() && it->cookie != cookie) ++it;
      if (it == registrations_.end()) return E_INVALIDARG;
      gone = *it;
      registrations_.erase(it);
    }
    // Released outside the lock: an object's last release may register or revoke in turn.
    gone.moniker->Release();
    gone.object->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsRunning(IMoniker* name) override {
    IUnknown* object = nullptr;
    DWORD owner = 0;
    if (!Find(name, object, owner)) return S_FALSE;
    object->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetObject(IMoniker* name, IUnknown** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    IUnknown* found = nullptr;
    DWORD owner = 0;
    if (!Find(name, found, owner)) return MK_E_UNAVAILABLE;
    HRESULT hr = S_OK;
    if (owner == 0) {
      *object = found;
      return S_OK;
    }
    hr = QivPlatInternal::ObjectForCaller(found, owner, object);
    found->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE NoteChangeTime(DWORD, FILETIME*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IMoniker*, FILETIME*) override { return MK_E_UNAVAILABLE; }
  HRESULT STDMETHODCALLTYPE EnumRunning(IEnumMoniker** monikers) override {
    if (monikers == nullptr) return E_POINTER;
    std::vector<IMoniker*> list;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (const Registration& r : registrations_) {
        r.moniker->AddRef();
        list.push_back(r.moniker);
      }
    }
    auto* made = new (std::nothrow) MonikerList(std::move(list));
    *monikers = made;
    return made != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // The object registered under name, with a reference, and its apartment's thread.
  bool Find(IMoniker* name, IUnknown*& object, DWORD& owner) {
    SimpleMoniker* key = SimpleMoniker::From(name);
    if (key == nullptr) return false;
    std::lock_guard<std::mutex> hold(lock_);
    for (const Registration& r : registrations_) {
      if (!Same(SimpleMoniker::From(r.moniker), key)) continue;
      r.object->AddRef();
      object = r.object;
      owner = r.owner;
      return true;
    }
    return false;
  }

  std::mutex lock_;
  std::vector<Registration> registrations_;
  DWORD last_ = 0;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: registrations may outlive static destruction
  return *table;
}

HRESULT STDMETHODCALLTYPE SimpleMoniker::IsRunning(IBindCtx*, IMoniker*, IMoniker*) {
  return TheTable().IsRunning(this);
}

class BindContext final : public QivPlatInternal::Unknown<IBindCtx> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IBindCtx});
  }
  HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** table) override {
    return ::GetRunningObjectTable(0, table);
  }
  HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR, IUnknown** object) override {
    if (object != nullptr) *object = nullptr;
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** keys) override {
    if (keys != nullptr) *keys = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR) override { return E_FAIL; }

 private:
  ~BindContext() override = default;
};

HRESULT MakeMoniker(DWORD kind, std::u16string name, IMoniker** moniker) {
  if (moniker == nullptr) return E_INVALIDARG;
  *moniker = new (std::nothrow) SimpleMoniker(kind, std::move(name));
  return *moniker != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT WINAPI CreateBindCtx(DWORD reserved, IBindCtx** context) {
  if (context == nullptr) return E_INVALIDARG;
  *context = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *context = new (std::nothrow) BindContext;
  return *context != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT WINAPI GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table) {
  if (table == nullptr) return E_INVALIDARG;
  *table = nullptr;
  if (reserved != 0) return E_UNEXPECTED;
  *table = &TheTable();
  return S_OK;
}

HRESULT WINAPI CreateFileMoniker(LPCOLESTR path, IMoniker** moniker) {
  if (moniker != nullptr) *moniker = nullptr;
  if (path == nullptr || *path == 0) return MK_E_SYNTAX;
  return MakeMoniker(MKSYS_FILEMONIKER, path, moniker);
}

HRESULT WINAPI CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker) {
  if (moniker != nullptr) *moniker = nullptr;
  if (item == nullptr) return MK_E_SYNTAX;
  return MakeMoniker(MKSYS_ITEMMONIKER, std::u16string(delimiter != nullptr ? delimiter : u"") + item, moniker);
}
