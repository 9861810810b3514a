// The page host object: see pagehost.h.
#include "clients/online/wincx/host/pagehost.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "clients/common/identity/machineid.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/utility/version.h"
#include "clients/online/wincx/base/nativecall.h"
#include "clients/online/wincx/host/external.h"
#include "clients/online/wincx/host/hostpeers.h"
#include "plat/urlmon.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/system/account.h"
#include "qiv/gui/base/system/typewithoutinfo.h"
#include "qiv/gui/base/values/json.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivGuiBase::WideStr;

// The user context's command that runs a native call.
constexpr DWORD kCmdNativeCall = 11;

void TraceWebView(const AnsiStr& text) { Trace(kTraceInfo, FmtArgs("|VAPP|   web view|%s|", text.GetStr())); }

AnsiStr Take(LPWSTR text) {
  AnsiStr taken = text != nullptr ? AnsiStr(WideStr(text)) : AnsiStr("");
  if (text != nullptr) CoTaskMemFree(text);
  return taken;
}

// A JSON text whose top level may also be a single value, so that a page's number or string is
// refused for what it is; a container's failure keeps the parser's reason.
bool ParseJSON(const AnsiStr& text, Val& value, AnsiStr& error) {
  if (QivGuiBase::JSON2Val(text, value, error)) return true;
  QivGuiBase::JSONParser parser(text);
  if (parser.ToNext() == QivGuiBase::JSONParser::kPunctuation) return false;
  Val single;
  if (!parser.ParseValue(single) || parser.GetToken() != QivGuiBase::JSONParser::kEnd) return false;
  value = single;
  error.Clear();
  return true;
}

class ModelImplementation final : public QivGuiBase::ParticleAllocator, public IDispatch {
 public:
  ModelImplementation(IOleCommandTarget* target, const GUID& group, IUnknown* frame, ICoreWebView2Controller* controller,
                      const WideStr& page)
      : cookies_(*this), target_(target), group_(group), controller_(controller), page_(page) {
    if (target_ != nullptr) target_->AddRef();
    if (controller_ != nullptr) controller_->AddRef();
    IOleWindow* window = nullptr;
    if (frame != nullptr && SUCCEEDED(frame->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window))) &&
        window != nullptr) {
      HWND handle = nullptr;
      if (SUCCEEDED(window->GetWindow(&handle))) window_ = handle;
      window->Release();
    }
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
    } else if (riid == IID_ICoreWebView2GetCookiesCompletedHandler) {
      *object = static_cast<ICoreWebView2GetCookiesCompletedHandler*>(&cookies_);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }
  ULONG STDMETHODCALLTYPE Release() override {
    const int32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    if (ids == nullptr) return E_INVALIDARG;
    ids[0] = 0;
    return count != 0 ? DISP_E_UNKNOWNNAME : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT*) override {
    if (id != 0) return DISP_E_MEMBERNOTFOUND;
    return Call(params, result, exception);
  }

 private:
  class CookieHandler final : public ICoreWebView2GetCookiesCompletedHandler {
   public:
    explicit CookieHandler(ModelImplementation& owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override { return owner_.QueryInterface(riid, object); }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2CookieList* list) override {
      owner_.CookiesArrived(result, list);
      return S_OK;
    }

   private:
    ModelImplementation& owner_;
  };

  ~ModelImplementation() {
    if (target_ != nullptr) target_->Release();
    if (controller_ != nullptr) controller_->Release();
  }

  static HRESULT Refuse(HRESULT result, EXCEPINFO* exception, const AnsiStr& text) {
    return AssignExceptionInformation(result, exception, AnsiStr("json"), text);
  }

  HRESULT Call(DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception) {
    // 1
    const long slot = QivGuiBase::TypeWithoutInfo::GetIndex(0, params);
    const VARIANT* argument = slot >= 0 ? &params->rgvarg[slot] : nullptr;
    if (argument != nullptr && argument->vt == VT_ERROR && argument->scode == DISP_E_PARAMNOTFOUND) argument = nullptr;
    if (argument == nullptr) return Refuse(DISP_E_PARAMNOTFOUND, exception, AnsiStr("single string parameter expected"));
    // 2
    if (argument->vt != VT_BSTR) return Refuse(DISP_E_TYPEMISMATCH, exception, AnsiStr("string parameter expected"));
    const BSTR bstr = argument->bstrVal;
    const AnsiStr text = bstr != nullptr ? AnsiStr(WideStr(bstr, SysStringLen(bstr))) : AnsiStr("");
    // 3
    if (text.GetLen() == 0) return Refuse(OLE_E_BLANK, exception, AnsiStr("non-empty string expected"));
    // 4
    Val value;
    AnsiStr error;
    if (!ParseJSON(text, value, error))
      return Refuse(MK_E_SYNTAX, exception, KroBase::Annotate(AnsiStr("invalid parameter syntax"), error));
    // 5
    if (value.GetType() != QivGuiBase::VAL_DIC)
      return Refuse(DISP_E_TYPEMISMATCH, exception,
                    KroBase::Annotate(AnsiStr("invalid parameter value"), AnsiStr(QivGuiBase::ValType2Str(value.GetType()))));
    KVMap request = value.GetDic();
    // 6
    const Val* method = request.GetPtr(AnsiStr("method"));
    if (method == nullptr) return Refuse(DISP_E_TYPEMISMATCH, exception, AnsiStr("no method identifier"));
    if (method->GetType() != QivGuiBase::VAL_STR)
      return Refuse(DISP_E_TYPEMISMATCH, exception,
                    KroBase::Annotate(AnsiStr("invalid method identifier"), AnsiStr(QivGuiBase::ValType2Str(method->GetType()))));
    const AnsiStr name = method->GetStr();
    // 7
    if (group_ == kHostCommandGroup) return NativeCall(request, result);
    // 8, 9
    if (name == "Init") return Init(request, result);
    TraceWebView(FmtArgs("ignoring|%s", name.GetStr()));
    return S_OK;
  }

  HRESULT NativeCall(KVMap& request, VARIANT* result) {
    if (target_ == nullptr) return E_UNEXPECTED;
    request.Set(AnsiStr("src"), Val(FmtArgs("wv%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window_)))));
    auto* call = new (std::nothrow) MsgSendExecThread(request);
    if (call == nullptr) return E_OUTOFMEMORY;
    VARIANT in;
    VariantInit(&in);
    in.vt = VT_UNKNOWN;
    in.punkVal = static_cast<INativeInvocation*>(call);
    const HRESULT hr = target_->Exec(&group_, kCmdNativeCall, 0, &in, result);
    VariantClear(&in);
    return hr;
  }

  HRESULT Init(const KVMap& request, VARIANT* result) {
    if (controller_ == nullptr) return E_UNEXPECTED;
    ICoreWebView2* view = nullptr;
    HRESULT hr = controller_->get_CoreWebView2(&view);
    if (FAILED(hr)) return hr;
    if (view == nullptr) return hr;
    ICoreWebView2_2* view2 = nullptr;
    hr = view->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(&view2));
    view->Release();
    if (FAILED(hr)) return hr;
    if (view2 == nullptr) return OLE_E_BLANK;
    ICoreWebView2CookieManager* manager = nullptr;
    hr = view2->get_CookieManager(&manager);
    view2->Release();
    if (FAILED(hr)) return hr;
    if (manager == nullptr) return hr;
    kept_ = request;
    hr = manager->GetCookies(page_.GetStr(), &cookies_);
    manager->Release();
    if (FAILED(hr)) return hr;
    TraceWebView(AnsiStr("awaiting cookies"));
    if (result == nullptr) return S_OK;
    KVMap outdata;
    outdata.Set(AnsiStr("macaddress"), Val(CXCommon::GetMACAddress()));
    outdata.Set(AnsiStr("computername"), Val(QivGuiBase::Account::GetComputerNameA()));
    outdata.Set(AnsiStr("version"), Val(FmtArgs("%u", static_cast<unsigned>(KroBase::KroVersionFull()))));
    KVMap answer;
    answer.Set(AnsiStr("outdata"), Val(outdata));
    const AnsiStr json = QivGuiBase::Val2JSONStr(Val(answer), true);
    const BSTR text = SysAllocString(WideStr(json).GetStr());
    if (text == nullptr) return E_OUTOFMEMORY;
    VariantClear(result);
    result->vt = VT_BSTR;
    result->bstrVal = text;
    TraceWebView(FmtArgs("Init|%s", json.GetStr()));
    return S_OK;
  }

  // The page's session cookie goes into the kept request's input, for whoever passes it on.
  void CookiesArrived(HRESULT result, ICoreWebView2CookieList* list) {
    if (FAILED(result) || list == nullptr) return;
    UINT count = 0;
    if (FAILED(list->get_Count(&count))) return;
    AnsiStr session;
    bool found = false;
    for (UINT i = 0; i < count; ++i) {
      ICoreWebView2Cookie* cookie = nullptr;
      if (FAILED(list->GetValueAtIndex(i, &cookie)) || cookie == nullptr) continue;
      LPWSTR raw = nullptr;
      const AnsiStr name = SUCCEEDED(cookie->get_Name(&raw)) ? Take(raw) : AnsiStr("");
      Trace(kTraceInfo, FmtArgs("name  |%s|", name.GetStr()));
      if (!found && name == "QRN") {
        raw = nullptr;
        const AnsiStr value = SUCCEEDED(cookie->get_Value(&raw)) ? Take(raw) : AnsiStr("");
        session = AnsiStr("QRN=") + value;
        found = true;
      }
      cookie->Release();
    }
    if (!kept_.IsValid()) return;
    const Val* indata = kept_.GetPtr(AnsiStr("indata"));
    if (indata == nullptr || indata->GetType() != QivGuiBase::VAL_DIC) return;
    KVMap input = indata->GetDic();
    if (!input.IsValid()) return;
    const Val* token = input.GetPtr(AnsiStr("devicebindtoken"));
    const bool hasToken = token != nullptr && token->GetType() == QivGuiBase::VAL_STR && token->GetStr().GetLen() != 0;
    if (!found && !hasToken) return;
    input.Set(AnsiStr("cookies"), Val(session));
    kept_.Set(AnsiStr("indata"), Val(input));
    kept_.Set(AnsiStr("srcurl"), Val(AnsiStr(page_)));
    kept_.Set(AnsiStr("callid"), Val(AnsiStr("")));
  }

  CookieHandler cookies_;
  std::atomic<int32_t> refs_{1};
  IOleCommandTarget* target_;
  GUID group_;
  HWND window_ = nullptr;
  ICoreWebView2Controller* controller_;
  WideStr page_;
  KVMap kept_;
};

}  // namespace

HRESULT CreatePageHostObject(IOleCommandTarget* target, const GUID& group, IUnknown* frame,
                             ICoreWebView2Controller* controller, const WideStr& page, IDispatch** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  void* place = QivGuiBase::AllocParticle(sizeof(ModelImplementation));
  if (place == nullptr) return E_OUTOFMEMORY;
  *object = new (place) ModelImplementation(target, group, frame, controller, page);
  return S_OK;
}

// The page host object of every page.
HRESULT IHostPeers::CreatePageHostObject(IOleCommandTarget* host, const GUID& group, IOleCommandTarget* frame,
                                         ICoreWebView2Controller* controller, const WideStr& page, IDispatch** object) {
  return CX::CreatePageHostObject(host, group, frame, controller, page, object);
}

}  // namespace CX
