// The origin check of a page's host objects: see originguard.h.
#include "clients/online/wincx/host/originguard.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/online/wincx/host/external.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiBase::WideStr;

// Scheme and host compare without regard to case; an origin needs both.
bool SameOrigin(const AnsiStr& a, const AnsiStr& b) {
  if (a.GetLen() == 0 || a.GetLen() != b.GetLen()) return false;
  for (unsigned i = 0; i < a.GetLen(); ++i) {
    char x = a.GetStr()[i], y = b.GetStr()[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  const char* text = a.GetStr();
  const char* host = strstr(text, "://");
  return host != nullptr && host[3] != 0;
}

class GuardedObject final : public IDispatch {
 public:
  GuardedObject(IDispatch* object, ICoreWebView2* view, const AnsiStr& domainHref, const AnsiStr& source)
      : object_(object), view_(view), domainHref_(domainHref), source_(source) {
    object_->AddRef();
    view_->AddRef();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }
  ULONG STDMETHODCALLTYPE Release() override {
    const int32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return object_->GetTypeInfoCount(count); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return object_->GetTypeInfo(index, lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return object_->GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argError) override {
    if (!IsPageOriginAllowed(view_, domainHref_)) {
      if (result != nullptr) VariantInit(result);
      return AssignExceptionInformation(E_ACCESSDENIED, exception, source_, AnsiStr("page origin not allowed"));
    }
    const HRESULT hr = object_->Invoke(id, riid, lcid, flags, params, result, exception, argError);
    // What the page is handed stays behind the same check.
    if (SUCCEEDED(hr) && result != nullptr && result->vt == VT_DISPATCH && result->pdispVal != nullptr) {
      IDispatch* guarded = nullptr;
      if (FAILED(GuardPageObject(result->pdispVal, view_, domainHref_, source_, &guarded))) {
        VariantClear(result);
        return E_OUTOFMEMORY;
      }
      result->pdispVal->Release();
      result->pdispVal = guarded;
    }
    return hr;
  }

 private:
  ~GuardedObject() {
    object_->Release();
    view_->Release();
  }
  std::atomic<int32_t> refs_{1};
  IDispatch* object_;
  ICoreWebView2* view_;
  AnsiStr domainHref_;
  AnsiStr source_;
};

}  // namespace

bool IsPageOriginAllowed(ICoreWebView2* view, const AnsiStr& domainHref) {
  if (view == nullptr || domainHref.GetLen() == 0) return false;
  LPWSTR source = nullptr;
  if (FAILED(view->get_Source(&source))) return false;
  const AnsiStr address = source != nullptr ? AnsiStr(WideStr(source)) : AnsiStr("");
  if (source != nullptr) CoTaskMemFree(source);
  const AnsiStr origin = KroBase::MakeOriginUri(address);
  const bool allowed = SameOrigin(origin, KroBase::MakeOriginUri(domainHref));
  if (!allowed) Trace(kTraceInfo, FmtArgs("[UIHOST] page origin [%s] not allowed", origin.GetStr()));
  return allowed;
}

HRESULT GuardPageObject(IDispatch* object, ICoreWebView2* view, const AnsiStr& domainHref, const AnsiStr& source,
                        IDispatch** guarded) {
  if (guarded == nullptr) return E_POINTER;
  *guarded = nullptr;
  if (object == nullptr || view == nullptr) return E_POINTER;
  *guarded = new (std::nothrow) GuardedObject(object, view, domainHref, source);
  return *guarded != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace CX
