// The frame's loader: see bits.h.
#include "clients/online/wincx/host/bits.h"

#include <cstring>
#include <new>

#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/host/nested.h"
#include "plat/icon.h"
#include "plat/oledoc.h"
#include "plat/resource.h"
#include "plat/shellapi.h"
#include "plat/shellitem.h"
#include "plat/urlmon.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/registry/comclass.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

// The program's icon of the classic hosting's windows.
constexpr WORD kBitsProgramIcon = 200;

template <class Interface>
Interface* AskBits(IUnknown* object, REFIID iid) {
  Interface* answer = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&answer)))) return nullptr;
  return answer;
}

AnsiStr LoaderText(const char* name) {
  return QivGuiBase::SimpleUnQuote(QivGuiBase::App::FindOptEx(AnsiStr(name), true, AnsiStr("")));
}
bool LoaderFlag(const char* name) {
  return AnsiStr::Compare(QivGuiBase::App::FindOptEx(AnsiStr(name), true, AnsiStr("false")).GetStr(), "true", true) == 0;
}

class Bits final : public IServiceProvider {
 public:
  Bits() : target_(*this), context_(*this), status_(*this), negotiate_(*this), persist_(*this) {}

  IOleCommandTarget* Target() { return &target_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IServiceProvider) return Answer<IServiceProvider>(this, object);
    if (riid == IID_IOleCommandTarget) return Answer<IOleCommandTarget>(&target_, object);
    if (riid == IID_IBindCtx) return Answer<IBindCtx>(&context_, object);
    if (riid == IID_IBindStatusCallback) return Answer<IBindStatusCallback>(&status_, object);
    if (riid == IID_IHttpNegotiate) return Answer<IHttpNegotiate>(&negotiate_, object);
    if (riid == IID_IPersist) return Answer<IPersist>(&persist_, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.Up(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = 0;
    if (count_.Down(left)) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }

 private:
  class CommandTarget final : public Nested<Bits, IOleCommandTarget> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) override {
      return HostQueryStatus(group, count, commands, text);
    }
    HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD option, VARIANT* in, VARIANT* out) override {
      return owner_.Exec(group, command, option, in, out);
    }
  };
  // Every call goes to the bind context of the last load.
  class BindContext final : public Nested<Bits, IBindCtx> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown* object) override {
      return Bound() ? Bound()->RegisterObjectBound(object) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown* object) override {
      return Bound() ? Bound()->RevokeObjectBound(object) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() override { return Bound() ? Bound()->ReleaseBoundObjects() : E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS* options) override {
      return Bound() ? Bound()->SetBindOptions(options) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS* options) override {
      return Bound() ? Bound()->GetBindOptions(options) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** table) override {
      return Bound() ? Bound()->GetRunningObjectTable(table) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR key, IUnknown* object) override {
      return Bound() ? Bound()->RegisterObjectParam(key, object) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR key, IUnknown** object) override {
      return Bound() ? Bound()->GetObjectParam(key, object) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** keys) override {
      return Bound() ? Bound()->EnumObjectParam(keys) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR key) override {
      return Bound() ? Bound()->RevokeObjectParam(key) : E_UNEXPECTED;
    }

   private:
    IBindCtx* Bound() const { return owner_.bindContext_; }
  };
  class StatusCallback final : public Nested<Bits, IBindStatusCallback> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG, ULONG, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindFlags, BINDINFO*) override {
      if (bindFlags != nullptr) *bindFlags = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* medium) override {
      if (medium != nullptr && medium->tymed == TYMED_FILE && medium->lpszFileName != nullptr)
        owner_.local_ = WideStr(medium->lpszFileName);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
  };
  class Negotiate final : public Nested<Bits, IHttpNegotiate> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additional) override {
      if (additional != nullptr) *additional = nullptr;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnResponse(DWORD, LPCWSTR, LPCWSTR, LPWSTR* additional) override {
      if (additional != nullptr) *additional = nullptr;
      return S_OK;
    }
  };
  class Persist final : public Nested<Bits, IPersist> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override {
      if (classId == nullptr) return E_POINTER;
      *classId = owner_.class_;
      return S_OK;
    }
  };

  ~Bits() {
    Trace(kTraceInfo, "[UIHOST] >>B>> ~");
    if (bindContext_ != nullptr) bindContext_->Release();
    Trace(kTraceInfo, "[UIHOST] <<B<< ~");
  }

  HRESULT Exec(const GUID* group, DWORD command, DWORD option, VARIANT* in, VARIANT* out) {
    if (group != nullptr && *group != GUID_NULL) return OLECMDERR_E_NOTSUPPORTED;
    switch (command) {
      case OLECMDID_NEW: return New(out);
      case OLECMDID_OPEN: {
        if (in == nullptr) return DISP_E_PARAMNOTFOUND;
        if (in->vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        return Open(in->punkVal);
      }
      case OLECMDID_REFRESH: {
        if (in == nullptr) return DISP_E_PARAMNOTFOUND;
        if (in->vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        return Refresh(in->punkVal);
      }
      case OLECMDID_CLOSE: return Close(option);
      default: return OLECMDERR_E_NOTSUPPORTED;
    }
  }

  HRESULT Close(DWORD option) {
    if (option != OLECMDEXECOPT_PROMPTUSER) return S_FALSE;
    QivGuiGui::MessBox box(AnsiStr("ui"), AnsiStr("Discard Changes?"), QivGuiGui::OkCancel, QivGuiGui::StdIconError);
    return box.Show() == QivGuiGui::StdReply::Ok ? S_FALSE : OLE_E_PROMPTSAVECANCELLED;
  }

  // ---- NEW: the options and the class ----

  HRESULT New(VARIANT* out) {
    local_ = WideStr(LoaderText("local"));
    remote_ = WideStr(LoaderText("remote"));
    monikerName_ = WideStr(LoaderText("mkdisp"));
    shellName_ = WideStr(LoaderText("shdisp"));
    traceMoniker_ = LoaderFlag("tracemoniker");
    traceContext_ = LoaderFlag("tracecontext");
    traceStatus_ = LoaderFlag("tracestatus");
    async_ = LoaderFlag("async");
    class_ = GUID_NULL;
    const AnsiStr id = QivGuiBase::App::FindOptEx(AnsiStr("id"), true, AnsiStr("Shell.Explorer"));
    {
      QivGuiBase::ComClass named(id, QivGuiBase::ComClass::ID_PROGID, KEY_READ);
      if (named.IsValid()) class_ = named.GetGuid();
    }
    if (class_ == GUID_NULL && local_.GetLen() != 0) {
      QivGuiBase::ComClass ofFile(QivGuiBase::File(AnsiStr(local_)), KEY_READ);
      if (ofFile.IsValid()) class_ = ofFile.GetGuid();
    }
    if (class_ == GUID_NULL || out == nullptr) return S_FALSE;
    if (out->vt == VT_UNKNOWN) DressFrameWindow(out->punkVal);
    return S_OK;
  }

  void DressFrameWindow(IUnknown* frame) {
    IOleWindow* owner = AskBits<IOleWindow>(frame, IID_IOleWindow);
    if (owner == nullptr) return;
    HWND window = nullptr;
    owner->GetWindow(&window);
    owner->Release();
    if (window == nullptr || !IsWindow(window)) return;
    HICON large = nullptr, small = nullptr;
    if (local_.GetLen() != 0) {
      SHFILEINFOW info{};
      if (SHGetFileInfoW(local_.GetStr(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_ICON | SHGFI_USEFILEATTRIBUTES) != 0)
        large = info.hIcon;
      info = SHFILEINFOW{};
      if (SHGetFileInfoW(local_.GetStr(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                         SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES) != 0)
        small = info.hIcon;
    }
    if (large == nullptr) large = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kBitsProgramIcon));
    if (small == nullptr) small = large;
    if (small != nullptr) SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    if (large != nullptr) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
    if (local_.GetLen() != 0) SetWindowTextW(window, local_.GetStr());
    else if (remote_.GetLen() != 0) SetWindowTextW(window, remote_.GetStr());
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    if ((style & WS_SYSMENU) == 0) {
      SetWindowLongW(window, GWL_STYLE, style | static_cast<LONG>(WS_SYSMENU));
      SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    }
  }

  // ---- OPEN: initialising and loading ----

  HRESULT Open(IUnknown* object) {
    if (object == nullptr) return E_POINTER;
    const bool remote = remote_.GetLen() != 0, moniker = monikerName_.GetLen() != 0, shell = shellName_.GetLen() != 0;
    if (local_.GetLen() == 0 && !remote && !moniker && !shell) {
      HRESULT hr = E_NOINTERFACE;
      if (auto* init = AskBits<IPersistStreamInit>(object, IID_IPersistStreamInit)) {
        hr = init->InitNew();
        init->Release();
      } else if (auto* bag = AskBits<IPersistPropertyBag>(object, IID_IPersistPropertyBag)) {
        hr = bag->InitNew();
        bag->Release();
      } else if (auto* memory = AskBits<IPersistMemory>(object, IID_IPersistMemory)) {
        hr = memory->InitNew();
        memory->Release();
      } else if (auto* initialize = AskBits<IInitializeObject>(object, IID_IInitializeObject)) {
        hr = initialize->Initialize();
        initialize->Release();
      }
      if (FAILED(hr) && hr != E_NOINTERFACE) return hr;
    }
    if (local_.GetLen() != 0) {
      IPersistFile* file = AskBits<IPersistFile>(object, IID_IPersistFile);
      if (file == nullptr) return E_NOINTERFACE;
      const HRESULT hr = file->Load(local_.GetStr(), STGM_READ);
      file->Release();
      if (FAILED(hr)) return hr;
    }
    if (!remote && !moniker && !shell) return S_OK;

    if (bindContext_ != nullptr) {
      bindContext_->Release();
      bindContext_ = nullptr;
    }
    IPersistMoniker* persistMoniker = remote ? AskBits<IPersistMoniker>(object, IID_IPersistMoniker) : nullptr;
    IPersistStream* persistStream =
        remote && persistMoniker == nullptr ? AskBits<IPersistStream>(object, IID_IPersistStream) : nullptr;
    IPersistFolder* persistFolder = shell ? AskBits<IPersistFolder>(object, IID_IPersistFolder) : nullptr;
    HRESULT hr = S_OK;
    if (remote || persistFolder != nullptr) {
      if (async_) {
        hr = CreateAsyncBindCtx(0, &status_, nullptr, &bindContext_);
      } else {
        hr = CreateBindCtx(0, &bindContext_);
        if (SUCCEEDED(hr) && traceStatus_) TraceWaiting("RegisterBindStatusCallback");
      }
      if (FAILED(hr)) bindContext_ = nullptr;
    }
    IBindCtx* context = traceContext_ || bindContext_ == nullptr ? static_cast<IBindCtx*>(&context_) : bindContext_;
    hr = S_OK;
    if (remote && (persistMoniker != nullptr || persistStream != nullptr || traceMoniker_)) {
      IMoniker* url = nullptr;
      hr = CreateURLMonikerEx(nullptr, remote_.GetStr(), &url, URL_MK_UNIFORM);
      if (SUCCEEDED(hr) && url != nullptr) {
        if (persistMoniker != nullptr) {
          hr = persistMoniker->Load(async_ ? TRUE : FALSE, url, context, STGM_READ);
        } else {
          IStream* stream = nullptr;
          hr = url->BindToStorage(context, nullptr, IID_IStream, reinterpret_cast<void**>(&stream));
          if (SUCCEEDED(hr) && stream != nullptr && persistStream != nullptr) hr = persistStream->Load(stream);
          if (stream != nullptr) stream->Release();
        }
        url->Release();
      }
    }
    if (SUCCEEDED(hr) && persistFolder != nullptr) {
      PIDLIST_ABSOLUTE folder = nullptr;
      // The layer's parser takes no bind context.
      hr = SHParseDisplayName(shellName_.GetStr(), nullptr, &folder, 0, nullptr);
      if (SUCCEEDED(hr)) {
        hr = persistFolder->Initialize(folder);
        ILFree(folder);
      }
    }
    if (persistMoniker != nullptr) persistMoniker->Release();
    if (persistStream != nullptr) persistStream->Release();
    if (persistFolder != nullptr) persistFolder->Release();
    return FAILED(hr) ? hr : S_OK;
  }

  // ---- REFRESH: the binding's bind information is asked for and let go ----

  HRESULT Refresh(IUnknown* binding) {
    IBindStatusCallback* callback = AskBits<IBindStatusCallback>(binding, IID_IBindStatusCallback);
    if (callback == nullptr) return S_OK;
    union {
      BINDINFO info;
      unsigned char bytes[sizeof(BINDINFO) > 128 ? sizeof(BINDINFO) : 128];
    } room;
    std::memset(&room, 0, sizeof room);
    room.info.cbSize = 128;
    DWORD flags = 0;
    callback->GetBindInfo(&flags, &room.info);
    callback->Release();
    return S_OK;
  }

  CommandTarget target_;
  BindContext context_;
  StatusCallback status_;
  Negotiate negotiate_;
  Persist persist_;
  PlainCount count_;
  IBindCtx* bindContext_ = nullptr;
  WideStr local_;
  WideStr remote_;
  WideStr monikerName_;
  WideStr shellName_;
  CLSID class_ = GUID_NULL;
  bool traceMoniker_ = false;
  bool traceContext_ = false;
  bool traceStatus_ = false;
  bool async_ = false;
};

}  // namespace

HRESULT HostQueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) {
  if (group != nullptr && *group != GUID_NULL) return OLECMDERR_E_UNKNOWNGROUP;
  for (ULONG i = 0; commands != nullptr && i < count; ++i) commands[i].cmdf = 0;
  if (text != nullptr) text->cwActual = 0;
  return S_OK;
}

HRESULT CreateBits(IOleCommandTarget** bits) {
  if (bits == nullptr) return E_POINTER;
  auto* made = new (std::nothrow) Bits;
  *bits = made != nullptr ? made->Target() : nullptr;
  return made != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace CX
