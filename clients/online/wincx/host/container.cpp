// The browser host's container: see container.h.
#include "clients/online/wincx/host/container.h"

#include <new>
#include <vector>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/online/wincx/base/members.h"
#include "clients/online/wincx/base/windowmessages.h"
#include "clients/online/wincx/host/bits.h"
#include "clients/online/wincx/host/hostpeers.h"
#include "clients/online/wincx/host/nested.h"
#include "plat/thread.h"
#include "plat/winuser.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::FmtArgs;
using QivGuiBase::Registry;
using QivGuiBase::WideStr;

// Keeps one WebView2 environment for the pages of a user context and owns the frames that show
// them. The constructor starts the environment and the result arrives later in
// EnvironmentCompleted; a new browser version drops it and runs the same start again. Commands
// enter through the nested command target and go to Exec. A request from another thread waits in
// queue_ under queueLock_ until NEW without arguments gives it a frame and puts it in open_; the
// frame's ONUNLOAD takes it out. Frames, sites and handlers can call back in, so several methods
// hold a reference to the container meanwhile.
constexpr const char kFixedRuntimeValue[] = "ComponentWebView2FixedRuntimeX64";

// One open frame or queued request: the requester (null for a window made on direct request) and the
// frame (null while the request waits), both owned.
struct ContainedItem {
  IOleCommandTarget* requester = nullptr;
  IOleCommandTarget* frame = nullptr;

  ContainedItem() = default;
  // Copying is off because the destructor releases both pointers: a copy would release the same
  // references a second time.
  ContainedItem(const ContainedItem&) = delete;
  ContainedItem& operator=(const ContainedItem&) = delete;
  ~ContainedItem() {
    Trace(kTraceInfo, "[UIHOST] >>I>> ~");
    if (frame != nullptr) frame->Release();
    if (requester != nullptr) requester->Release();
    Trace(kTraceInfo, "[UIHOST] <<I<< ~");
  }

  // Records the window under the registry key the requester names (OPEN), or forgets it (CLOSE).
  HRESULT Track(DWORD command, DWORD option) {
    // A window made on direct request has no requester and so no key to be recorded under; S_FALSE
    // still counts as success.
    if (requester == nullptr) return S_FALSE;
    VARIANT value;
    VariantInit(&value);
    VARIANT out;
    VariantInit(&out);
    // The requester writes through pvarVal into value, so value is what gets cleared and out owns
    // nothing. The path is converted before the clear frees the BSTR.
    out.vt = VT_BYREF | VT_VARIANT;
    out.pvarVal = &value;
    const HRESULT hr = requester->Exec(nullptr, command, option, nullptr, &out);
    AnsiStr path;
    if (value.vt == VT_BSTR && value.bstrVal != nullptr) path = AnsiStr(value.bstrVal);
    VariantClear(&value);
    // A requester that succeeds without a path gets no record and keeps its window. A failed
    // answer to OPEN goes back to OpenQueued, which then closes the window it has just filled.
    if (FAILED(hr) || path.GetLen() == 0) return hr;
    const Registry key(path);
    if (command == OLECMDID_OPEN) {
      if (frame == nullptr) return E_UNEXPECTED;
      IOleWindow* owner = nullptr;
      if (FAILED(frame->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&owner))) || owner == nullptr)
        return OLE_E_BLANK;
      HWND window = nullptr;
      owner->GetWindow(&window);
      owner->Release();
      // Both branches must use the same two value names, or a closed window would leave its record
      // behind.
      key.Write(AnsiStr(""), AnsiStr("[pid]"), static_cast<unsigned long long>(GetCurrentProcessId()), false);
      key.Write(AnsiStr(""), AnsiStr("[win]"), static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)),
                false);
    } else {
      key.Delete(AnsiStr(""), AnsiStr("[pid]"));
      key.Delete(AnsiStr(""), AnsiStr("[win]"));
    }
    return hr;
  }
};

// The destructor is private, so the object has to live on the heap and ends in Release when the
// count runs out.
class Container final : public IServiceProvider {
 public:
  Container(uint32_t module, const KroBase::WsContext& context, HWND mainWindow, const Directory& dataFolder,
            IOleCommandTarget* host, const GUID& hostGroup)
      : target_(*this),
        items_(*this),
        environmentDone_(*this),
        newVersion_(*this),
        module_(module),
        context_(context),
        mainWindow_(mainWindow),
        dataFolder_(dataFolder),
        host_(host),
        hostGroup_(hostGroup),
        queueLock_(CxLock::Inner{}) {
    if (host_ != nullptr) host_->AddRef();
    // Runs after the member initialisers because it uses the nested handler, the log context and
    // the data folder. The result is dropped: without an environment the container still makes
    // frames, and StartController answers OLE_E_BLANK.
    CreateEnvironmentWithFallback(false);
  }

  IOleCommandTarget* Target() { return &target_; }

  // Each interface is answered by the part that implements it, while IUnknown is answered by the
  // container itself, as COM compares that pointer to tell objects apart. The three container
  // interfaces form one inheritance chain, so one IOleItemContainer pointer serves them all.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IServiceProvider) return Answer<IServiceProvider>(this, object);
    if (riid == IID_IOleCommandTarget) return Answer<IOleCommandTarget>(&target_, object);
    if (riid == IID_IOleItemContainer || riid == IID_IOleContainer || riid == IID_IParseDisplayName)
      return Answer<IOleItemContainer>(&items_, object);
    if (riid == IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
      return Answer<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(&environmentDone_, object);
    if (riid == IID_ICoreWebView2NewBrowserVersionAvailableEventHandler)
      return Answer<ICoreWebView2NewBrowserVersionAvailableEventHandler>(&newVersion_, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.Up(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = 0;
    if (count_.Down(left)) delete this;
    return left;
  }
  // A service is found just under its own interface id: asking the service IOleCommandTarget for
  // IOleItemContainer gives E_NOINTERFACE, although QueryInterface would give that interface.
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (service == riid) return QueryInterface(riid, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }

 private:
  class CommandTarget final : public Nested<Container, IOleCommandTarget> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) override {
      return HostQueryStatus(group, count, commands, text);
    }
    HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD option, VARIANT* in, VARIANT* out) override {
      return owner_.Exec(group, command, option, in, out);
    }
  };

  class ItemContainer final : public Nested<Container, IOleItemContainer> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, LPOLESTR, ULONG* eaten, IMoniker** moniker) override {
      if (eaten != nullptr) *eaten = 0;
      if (moniker == nullptr) return E_POINTER;
      *moniker = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumObjects(DWORD, IEnumUnknown** objects) override {
      if (objects != nullptr) *objects = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE LockContainer(BOOL lock) override {
      QivGuiBase::App::Lock(lock != FALSE);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetObject(LPOLESTR, DWORD, IBindCtx*, REFIID, void** object) override {
      if (object != nullptr) *object = nullptr;
      return MK_E_NOOBJECT;
    }
    HRESULT STDMETHODCALLTYPE GetObjectStorage(LPOLESTR, IBindCtx*, REFIID, void** storage) override {
      if (storage != nullptr) *storage = nullptr;
      return MK_E_NOSTORAGE;
    }
    // A null or empty name gives S_OK, any other S_FALSE, in line with GetObject, which finds no
    // named item either.
    HRESULT STDMETHODCALLTYPE IsRunning(LPOLESTR item) override {
      return item != nullptr && item[0] != 0 ? S_FALSE : S_OK;
    }
  };

  class EnvironmentDone final : public Nested<Container, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) override {
      return owner_.EnvironmentCompleted(result, environment);
    }
  };

  class NewVersion final : public Nested<Container, ICoreWebView2NewBrowserVersionAvailableEventHandler> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment* sender, IUnknown* args) override {
      return owner_.NewBrowserVersion(sender, args);
    }
  };

  // The environment goes first, while the handler member registered with it still exists. The
  // items release their frames and requesters themselves; no CLOSE is sent from here.
  ~Container() {
    DeleteEnvironment();
    for (ContainedItem* item : open_) delete item;
    for (ContainedItem* item : queue_) delete item;
    if (host_ != nullptr) host_->Release();
  }

  void Report(const AnsiStr& text, const AnsiStr& detail = AnsiStr("")) const {
    ReportWebView(module_, context_, text, detail);
  }

  // ---- the environment ----

  HRESULT CreateEnvironment(AnsiStr label, bool unusable, const AnsiStr& runtimeLog, const AnsiStr& dataLog,
                            const AnsiStr& runtimeFolder, const AnsiStr& dataFolder) {
    // The wide copies must outlive both browser calls, which take bare pointers into them. An
    // empty folder is passed as null: for the runtime this means the installed browser, for the
    // data the default place.
    const WideStr runtime(runtimeFolder);
    const WideStr data(dataFolder);
    LPWSTR version = nullptr;
    // The version serves the log alone. If it can't be had, the label says so and the start is
    // still tried, its result replacing this one.
    HRESULT hr = GetAvailableCoreWebView2BrowserVersionString(runtimeFolder.GetLen() != 0 ? runtime.GetStr() : nullptr,
                                                              &version);
    if (SUCCEEDED(hr) && version != nullptr) {
      label += ", version |";
      label += AnsiStr(version);
      label += "|";
    } else {
      label += ", unknown version, ";
      label += ErrorText(hr);
    }
    if (version != nullptr) CoTaskMemFree(version);
    // Success means that the start was accepted, not that an environment exists. The environment,
    // or a later failure, reaches EnvironmentCompleted through the handler.
    hr = CreateCoreWebView2EnvironmentWithOptions(runtimeFolder.GetLen() != 0 ? runtime.GetStr() : nullptr,
                                                  dataFolder.GetLen() != 0 ? data.GetStr() : nullptr, nullptr,
                                                  &environmentDone_);
    if (FAILED(hr)) {
      label += " ... failed to start";
      Report(label, ErrorText(hr));
    } else {
      label += " ... started successfully.";
      Report(label);
    }
    if (unusable) Report(runtimeLog, AnsiStr("Unusable custom Web View"));
    if (runtimeLog.GetLen() != 0) Report(runtimeLog);
    if (dataLog.GetLen() != 0) Report(dataLog);
    return hr;
  }

  // The machine's key is read when the user's key gives no usable folder. With a vanished folder
  // in the first and a good one in the second, the log reads "Missing ..., Existing ...", unusable
  // stays true, and the machine's runtime is started as a custom one. The flag updating changes
  // just the first word of the label.
  HRESULT CreateEnvironmentWithFallback(bool updating) {
    AnsiStr runtimeLog;
    bool unusable = false;
    AnsiStr runtime = Internal::FindFixedRuntime(runtimeLog, unusable, KroBase::ScopedKeySetups());
    if (runtime.GetLen() == 0) runtime = Internal::FindFixedRuntime(runtimeLog, unusable, KroBase::ScopedKeySetupsLM());
    AnsiStr dataLog;
    const AnsiStr data = Internal::GetDataLocation(dataLog, dataFolder_.GetName());
    const char* mode = updating ? "Updating" : "Booting";
    const AnsiStr label = FmtArgs("%s%s Web View environment", mode, runtime.GetLen() != 0 ? " custom" : "");
    HRESULT hr = CreateEnvironment(label, unusable, runtimeLog, dataLog, runtime, data);
    // A second try makes sense for a custom runtime alone, as the installed one has nothing to
    // fall back to. It passes empty logs because the first call has already reported them. A
    // failure that shows at completion doesn't come through here.
    if (FAILED(hr) && runtime.GetLen() != 0) {
      hr = CreateEnvironment(FmtArgs("%s fallback Web View environment", mode), false, AnsiStr(""), AnsiStr(""),
                             AnsiStr(""), data);
    }
    return hr;
  }

  // The registration is removed while the environment is still held, as the token belongs to that
  // environment. The member is cleared before Release, so a call coming back in finds no
  // environment. Without one, just the token is reset, and DELETE may be repeated.
  void DeleteEnvironment() {
    if (environment_ != nullptr) {
      Trace(kTraceInfo, FmtArgs("|VAPP|   web view|environment %p|about to be dropped|", static_cast<void*>(environment_)));
      environment_->remove_NewBrowserVersionAvailable(versionToken_);
      ICoreWebView2Environment* environment = environment_;
      environment_ = nullptr;
      environment->Release();
    }
    versionToken_.value = 0;
  }

  // A failed completion is reported and answered S_FALSE, with environment_ left as it stands.
  // Success with a null environment is reported as E_POINTER.
  HRESULT EnvironmentCompleted(HRESULT result, ICoreWebView2Environment* environment) {
    Trace(kTraceInfo, FmtArgs("|VAPP|   web view|environment %p|creation attempt finished|%08lX|",
                              static_cast<void*>(environment), static_cast<unsigned long>(static_cast<uint32_t>(result))));
    if (FAILED(result) || environment == nullptr) {
      Report(AnsiStr("the creation of the Web View environment has failed"), ErrorText(FAILED(result) ? result : E_POINTER));
      return S_FALSE;
    }
    // The argument is borrowed and needs its own reference before the old environment is dropped.
    // The new handler has to be added after that drop, which sets versionToken_ to zero.
    environment->AddRef();
    // A previous environment goes with its registration.
    DeleteEnvironment();
    Report(AnsiStr("The creation of the Web View environment has finished"));
    environment_ = environment;
    environment_->add_NewBrowserVersionAvailable(&newVersion_, &versionToken_);
    return S_OK;
  }

  HRESULT NewBrowserVersion(ICoreWebView2Environment* sender, IUnknown* args) {
    Trace(kTraceInfo, FmtArgs("|VAPP|   web view|environment %p|update seen|%p|", static_cast<void*>(sender),
                              static_cast<void*>(args)));
    Report(AnsiStr("The Web View environment has been updated"));
    // The drop removes the registration of the very handler that is running, so the container
    // holds itself until the new start has been made.
    AddRef();
    DeleteEnvironment();
    // From the drop until the new completion environment_ is null, and a site that asks in between
    // gets OLE_E_BLANK.
    CreateEnvironmentWithFallback(true);
    Release();
    return S_OK;
  }

  // ---- commands ----

  HRESULT Exec(const GUID* group, DWORD command, DWORD option, VARIANT* in, VARIANT* out) {
    // Checked before the switch, because another group may use the same command numbers. A null
    // group and GUID_NULL both mean the standard one.
    if (group != nullptr && *group != GUID_NULL) return OLECMDERR_E_NOTSUPPORTED;
    switch (command) {
      case OLECMDID_NEW: return New(option, in, out);
      case OLECMDID_DELETE:
        Trace(kTraceInfo, "[UIHOST] >>H>> delete");
        DeleteEnvironment();
        Trace(kTraceInfo, "[UIHOST] <<H<< delete");
        return S_OK;
      case OLECMDID_ONUNLOAD: return Unload(option, in);
      case OLECMDID_CLOSE: return Close(option);
      default: return OLECMDERR_E_NOTSUPPORTED;
    }
  }

  // An object in the in argument decides before out is looked at, and VT_EMPTY counts as no
  // argument. Another type, or a null object, gives S_FALSE and changes nothing.
  HRESULT New(DWORD option, VARIANT* in, VARIANT* out) {
    if (in != nullptr && in->vt != VT_EMPTY) {
      if (in->vt != VT_UNKNOWN || in->punkVal == nullptr) return S_FALSE;
      IOleCommandTarget* requester = nullptr;
      HRESULT hr = in->punkVal->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(&requester));
      if (FAILED(hr)) return hr;
      if (requester == nullptr) return OLE_E_BLANK;
      // The controller handler is what tells a site from a requester: an object that has it gets
      // its controller during this call, one without it goes to the queue.
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler = nullptr;
      if (SUCCEEDED(in->punkVal->QueryInterface(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                                reinterpret_cast<void**>(&handler))) &&
          handler != nullptr) {
        hr = StartController(requester, handler);
        handler->Release();
      } else {
        hr = Queue(requester);
      }
      requester->Release();
      return hr;
    }
    if (out != nullptr) return NewFrameAtOnce(out);
    return OpenQueued(option);
  }

  // A.
  HRESULT StartController(IOleCommandTarget* site, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    AddRef();
    HRESULT hr = S_OK;
    if (environment_ == nullptr) {
      handler->Invoke(OLE_E_BLANK, nullptr);
      Release();
      return OLE_E_BLANK;
    }
    VARIANT host;
    VariantInit(&host);
    // The host is lent: no AddRef goes with it and the VARIANT isn't cleared, so a site that keeps
    // the pointer must take its own reference.
    if (host_ != nullptr) {
      host.vt = VT_UNKNOWN;
      host.punkVal = host_;
    }
    site->Exec(&hostGroup_, 0, OLECMDEXECOPT_DODEFAULT, &host, nullptr);
    IOleWindow* owner = nullptr;
    HWND window = nullptr;
    if (FAILED(site->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&owner))) || owner == nullptr) {
      hr = OLE_E_BLANK;
    } else {
      if (FAILED(owner->GetWindow(&window)) || window == nullptr || !IsWindow(window)) hr = OLE_E_INVALIDHWND;
      owner->Release();
    }
    if (SUCCEEDED(hr) && environment_ != nullptr) hr = environment_->CreateCoreWebView2Controller(window, handler);
    // The handler is told as well as the caller, since a start that failed here brings no
    // completion later.
    if (FAILED(hr)) {
      handler->Invoke(hr, nullptr);
    } else {
      Report(AnsiStr("Started the creation of a Web View controller"));
      hr = S_OK;
    }
    Release();
    return hr;
  }

  // B: may come from any thread.
  HRESULT Queue(IOleCommandTarget* requester) {
    // Without the main window nobody could be told of the request, so this comes before the item
    // is made. The item takes its own reference because this call returns before the window is
    // opened.
    if (!IsWindow(mainWindow_)) return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
    auto* item = new (std::nothrow) ContainedItem;
    if (item == nullptr) return E_OUTOFMEMORY;
    requester->AddRef();
    item->requester = requester;
    {
      // The push comes before the post, so the message can't be handled while its request is still
      // absent from the queue.
      CxLockHold hold(queueLock_);
      queue_.push_back(item);
    }
    if (!PostMessageW(mainWindow_, kMsgOpenQueuedWindows, 0, 0)) return KroBase::HrFromSystem();
    return S_OK;
  }

  // A frame with its loader, for an item that is then appended to the open ones.
  HRESULT MakeFrame(IOleCommandTarget** frame) {
    *frame = nullptr;
    // Each failure comes out as E_OUTOFMEMORY with a null frame, even a CreateFrame that succeeds
    // without giving one. The loader's first reference is given back whatever CreateFrame answers.
    IOleCommandTarget* loader = nullptr;
    if (FAILED(CreateBits(&loader)) || loader == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = GetHostPeers().CreateFrame(module_, context_, &target_, loader, frame);
    loader->Release();
    if (FAILED(hr) || *frame == nullptr) {
      if (*frame != nullptr) (*frame)->Release();
      *frame = nullptr;
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  void Append(ContainedItem* item) {
    open_.push_back(item);
    Trace(kTraceInfo, FmtArgs("[UIHOST] ++I++ %p, len = %u", static_cast<void*>(item), static_cast<unsigned>(open_.size())));
  }

  // C.
  HRESULT NewFrameAtOnce(VARIANT* out) {
    IOleCommandTarget* frame = nullptr;
    const HRESULT hr = MakeFrame(&frame);
    if (FAILED(hr)) return hr;
    auto* item = new (std::nothrow) ContainedItem;
    if (item == nullptr) {
      frame->Release();
      return E_OUTOFMEMORY;
    }
    item->frame = frame;
    Append(item);
    // The item keeps the reference the frame was made with and the caller gets a second one.
    // VariantClear frees what out held, so the caller must pass an initialised VARIANT.
    VariantClear(out);
    frame->AddRef();
    out->vt = VT_UNKNOWN;
    out->punkVal = frame;
    return S_OK;
  }

  // D: on the main window's thread.
  HRESULT OpenQueued(DWORD option) {
    std::vector<ContainedItem*> taken;
    {
      CxLockHold hold(queueLock_);
      // Taking the whole queue lets the frames be made without the lock, while other threads go on
      // queueing. What they add meanwhile waits for the next NEW without arguments.
      taken.swap(queue_);
    }
    AddRef();
    HRESULT result = S_FALSE;
    size_t next = 0;
    // The first failure ends the loop. If the second of three requests can't name its page, the
    // first keeps its window, the second's frame is closed, and next stands at the third, which is
    // deleted below unopened. An empty queue leaves S_FALSE.
    for (; next < taken.size() && !FAILED(result); ++next) {
      ContainedItem* item = taken[next];
      IOleCommandTarget* frame = nullptr;
      result = MakeFrame(&frame);
      if (FAILED(result)) break;
      item->frame = frame;
      Append(item);
      HRESULT hr = E_UNEXPECTED;
      if (item->requester != nullptr) {
        VARIANT page;
        VariantInit(&page);
        // The requester's answer becomes the frame's input. Track comes last, so a window is
        // recorded once the frame has accepted its page.
        hr = item->requester->Exec(nullptr, OLECMDID_NEW, option, nullptr, &page);
        if (SUCCEEDED(hr)) hr = frame->Exec(nullptr, OLECMDID_NEW, option, &page, nullptr);
        if (SUCCEEDED(hr)) hr = item->Track(OLECMDID_OPEN, option);
        VariantClear(&page);
      }
      if (FAILED(hr)) {
        // The frame's close takes its item out again.
        frame->AddRef();
        // The item held the frame and is deleted by Unload during this call; the extra reference
        // keeps the frame alive until the call returns. The item must not be used after this.
        frame->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
        frame->Release();
      }
      result = hr;
    }
    // The requests after a failure get no window.
    for (size_t i = next < taken.size() && FAILED(result) ? next : taken.size(); i < taken.size(); ++i) {
      if (taken[i]->frame == nullptr) delete taken[i];
    }
    Release();
    return result;
  }

  // E.
  HRESULT Unload(DWORD option, VARIANT* in) {
    AddRef();
    Trace(kTraceInfo, "[UIHOST] >>H>> unload");
    HRESULT hr = S_FALSE;
    IUnknown* frame = in != nullptr && in->vt == VT_UNKNOWN ? in->punkVal : nullptr;
    for (size_t i = 0; frame != nullptr && i < open_.size(); ++i) {
      ContainedItem* item = open_[i];
      // COM identity is compared rather than the pointers, as a frame may name itself through
      // another of its interfaces.
      if (item->frame == nullptr || !IsSameObject(item->frame, frame)) continue;
      Trace(kTraceInfo, FmtArgs("[UIHOST] --I-- %p, len = %u", static_cast<void*>(item), static_cast<unsigned>(open_.size())));
      // The requester is told while the item still holds it. The item then leaves the list before
      // it is deleted, so a call made during its releases meets no dangling entry.
      item->Track(OLECMDID_CLOSE, option);
      open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
      delete item;
      hr = S_OK;
      break;
    }
    Trace(kTraceInfo, "[UIHOST] <<H<< unload");
    // Under the stand-alone host group an empty list ends the thread's message loop; under other
    // groups the loop goes on without windows.
    if (open_.empty() && hostGroup_ == kStandaloneHostGroup) {
      PostQuitMessage(0);
      Trace(kTraceInfo, "[UIHOST] --H-- quit");
    }
    Release();
    return hr;
  }

  // F.
  HRESULT Close(DWORD option) {
    AddRef();
    Trace(kTraceInfo, "[UIHOST] >>H>> close");
    // Closing a frame erases its item from open_ through ONUNLOAD, so the loop runs over a copy
    // that holds a reference to each frame. The answers aren't combined: hr is the last frame's,
    // or S_FALSE with no window open.
    std::vector<IOleCommandTarget*> frames;
    for (ContainedItem* item : open_) {
      if (item->frame != nullptr) item->frame->AddRef();
      frames.push_back(item->frame);
    }
    HRESULT hr = S_FALSE;
    for (IOleCommandTarget* frame : frames) {
      hr = frame != nullptr ? frame->Exec(nullptr, OLECMDID_CLOSE, option, nullptr, nullptr) : S_FALSE;
      if (frame != nullptr) frame->Release();
    }
    Trace(kTraceInfo, "[UIHOST] <<H<< close");
    Release();
    return hr;
  }

  CommandTarget target_;
  ItemContainer items_;
  EnvironmentDone environmentDone_;
  NewVersion newVersion_;
  // Valid for the environment now in environment_ and replaced together with it.
  EventRegistrationToken versionToken_{0};
  PlainCount count_;
  uint32_t module_;
  KroBase::WsContext context_;
  HWND mainWindow_;
  Directory dataFolder_;
  ICoreWebView2Environment* environment_ = nullptr;
  IOleCommandTarget* host_;
  GUID hostGroup_;
  // Requests without a frame, owned here; touched under queueLock_ because Queue may run on any
  // thread.
  std::vector<ContainedItem*> queue_;
  CxLock queueLock_;
  // Items that have a frame, owned here. No lock guards this list, so the commands that use it
  // must stay on the main window's thread.
  std::vector<ContainedItem*> open_;
};

}  // namespace

namespace Internal {

// Both log and unusable carry over between calls: unusable is set but not cleared, so a miss under
// one key stays known after a hit under the next. A key without the value leaves both untouched.
AnsiStr FindFixedRuntime(AnsiStr& log, bool& unusable, const Registry& key) {
  const AnsiStr folder = key.Read(AnsiStr(""), AnsiStr(kFixedRuntimeValue), AnsiStr(""));
  if (folder.GetLen() == 0) return AnsiStr();
  const bool exists = Directory(folder).ExistsAsDirectory();
  if (log.GetLen() != 0) log += ", ";
  log += exists ? "Existing " : "Missing ";
  log += "custom Web View code |";
  log += folder;
  log += "| via |";
  log += key.GetPath();
  log += "|";
  Trace(kTraceInfo, FmtArgs("|VAPP|   web view|code|%s|", folder.GetStr()));
  if (exists) return folder;
  Trace(kTraceError, FmtArgs("|VAPP|   web view|code missing|ignore|%s|", key.GetPath().GetStr()));
  unusable = true;
  return AnsiStr();
}

// A folder that does not exist is returned all the same, since the browser creates its data folder
// itself; just the log wording differs.
AnsiStr GetDataLocation(AnsiStr& log, const AnsiStr& folder) {
  if (folder.GetLen() == 0) return AnsiStr();
  const bool exists = Directory(folder).ExistsAsDirectory();
  if (log.GetLen() != 0) log += ", ";
  log += exists ? "Existing " : "Virgin ";
  log += "Web View data |";
  log += folder;
  log += "|";
  Trace(kTraceInfo, FmtArgs("|VAPP|   web view|data|%s|", folder.GetStr()));
  if (!exists) Trace(kTraceInfo, "|VAPP|   web view|data directory does not yet exist|");
  return folder;
}

}  // namespace Internal

// S_OK says that the object exists, not that its environment could be started. No AddRef is made
// here: the caller takes over the reference the object starts with.
HRESULT CreateContainer(uint32_t module, const KroBase::WsContext& context, HWND mainWindow, const Directory& dataFolder,
                        IOleCommandTarget* host, const GUID& hostGroup, IOleCommandTarget** container) {
  if (container == nullptr) return E_POINTER;
  *container = nullptr;
  auto* made = new (std::nothrow) Container(module, context, mainWindow, dataFolder, host, hostGroup);
  if (made == nullptr) return E_OUTOFMEMORY;
  *container = made->Target();
  return S_OK;
}

}  // namespace CX
