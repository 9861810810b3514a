// Error objects and the error object of each thread. See plat/variant.h.
#include <atomic>
#include <new>

#include "plat/variant.h"

namespace {

// Implements the COM error object and the slot that holds one such object per thread. A creator
// fills the object through ICreateErrorInfo and passes its IErrorInfo side to SetErrorInfo, which
// takes a reference for the calling thread. GetErrorInfo moves that reference out to its caller
// and leaves the slot empty, so an error is read once. The texts are held as BSTRs that the object
// owns, and the getters return fresh copies.
BSTR Copy(const OLECHAR* text) { return text != nullptr ? SysAllocString(text) : nullptr; }

class ErrorObject final : public ICreateErrorInfo, public IErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Both bases derive from IUnknown. Answering IUnknown with the same base each time gives the
    // object a single identity, which COM clients compare pointers for.
    if (riid == IID_IUnknown || riid == IID_ICreateErrorInfo) {
      *object = static_cast<ICreateErrorInfo*>(this);
    } else if (riid == IID_IErrorInfo) {
      *object = static_cast<IErrorInfo*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) override { return Set(source_, source); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) override { return Set(description_, description); }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) override { return Set(helpFile_, helpFile); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) override {
    helpContext_ = helpContext;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override { return Get(source_, source); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override { return Get(description_, description); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override { return Get(helpFile_, helpFile); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override {
    if (helpContext == nullptr) return E_INVALIDARG;
    *helpContext = helpContext_;
    return S_OK;
  }

 private:
  ~ErrorObject() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(helpFile_);
  }
  // The new text is copied before the old one is freed, so running out of memory leaves the field
  // as it was. A null text clears the field.
  static HRESULT Set(BSTR& field, const OLECHAR* text) {
    BSTR copy = Copy(text);
    if (text != nullptr && copy == nullptr) return E_OUTOFMEMORY;
    SysFreeString(field);
    field = copy;
    return S_OK;
  }
  // The caller frees the copy. A field that was never set gives a null string and S_OK.
  static HRESULT Get(BSTR field, BSTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = field != nullptr ? SysAllocStringLen(field, SysStringLen(field)) : nullptr;
    return field != nullptr && *out == nullptr ? E_OUTOFMEMORY : S_OK;
  }

  // Starts at 1, the reference CreateErrorInfo hands to its caller.
  std::atomic<ULONG> refs_{1};
  GUID guid_{};
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR helpFile_ = nullptr;
  DWORD helpContext_ = 0;
};

// The thread's error object, released when the thread ends.
struct ThreadError {
  IErrorInfo* info = nullptr;
  ~ThreadError() {
    if (info != nullptr) info->Release();
  }
};
thread_local ThreadError t_error;

}  // namespace

extern "C" {

HRESULT WINAPI SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // Counted before the old object is released, so setting the object that is already set does not
  // destroy it.
  if (info != nullptr) info->AddRef();
  IErrorInfo* old = t_error.info;
  t_error.info = info;
  if (old != nullptr) old->Release();
  return S_OK;
}

HRESULT WINAPI GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *info = t_error.info;
  // The slot's reference passes to the caller, so no AddRef is needed.
  t_error.info = nullptr;
  return *info != nullptr ? S_OK : S_FALSE;
}

HRESULT WINAPI CreateErrorInfo(ICreateErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = new (std::nothrow) ErrorObject();
  return *info != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // extern "C"
