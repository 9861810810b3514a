// The hosts' thread (a single-threaded apartment with a message pump and the hosts' message filter),
// their activation through HKEY_CLASSES_ROOT and the layer's own classes, and the record and
// failures a test reads and sets.
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>

#include "kernel/location.h"
#include "office/hoststate.h"
#include "plat/msgqueue.h"
#include "plat/registry.h"
#include "plat/thread.h"
#include "plat/urlmon.h"
#include "plat/winuser.h"

namespace QivPlat::Office {

namespace {

constexpr UINT kHostWork = 0x8000u + 0x3B1u;  // WM_APP + n: work for the hosts' thread

struct Activation {
  Host host;
  CLSID clsid;
  const char16_t* progId;
};
constexpr CLSID Office(uint32_t a) { return CLSID{a, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }
const Activation kActivations[kHostCount] = {
    {Host::Word, Office(0x000209FFu), u"Word.Application"},
    {Host::Excel, Office(0x00024500u), u"Excel.Application"},
    {Host::PowerPoint, CLSID{0x91493441u, 0x5A91, 0x11CF, {0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B}},
     u"PowerPoint.Application"},
    {Host::Visio, Office(0x00021A20u), u"Visio.Application"},
    {Host::Outlook, Office(0x0006F03Au), u"Outlook.Application"},
    {Host::Shell, CLSID{0x13709620u, 0xC279, 0x11CE, {0xA4, 0x9E, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}},
     u"Shell.Application"},
};

std::mutex g_runningLock;
HostsState* g_running = nullptr;

std::u16string Braced(const GUID& g) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text = u"{";
  auto put = [&](uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) text += kDigits[(value >> (i * 4)) & 0xF];
  };
  put(g.Data1, 8);
  text += u'-';
  put(g.Data2, 4);
  text += u'-';
  put(g.Data3, 4);
  text += u'-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) text += u'-';
    put(g.Data4[i], 2);
  }
  return text + u"}";
}

void SetText(const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

// Work posted to the hosts' thread, awaited by its poster.
struct Posted {
  const std::function<void()>* work;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
};

// Runs work on the hosts' thread and waits for it.
void RunOn(HostsState* hosts, const std::function<void()>& work) {
  if (GetCurrentThreadId() == hosts->threadId) {
    work();
    return;
  }
  Posted posted;
  posted.work = &work;
  if (!PostThreadMessageW(hosts->threadId, kHostWork, 0, reinterpret_cast<LPARAM>(&posted))) return;
  std::unique_lock<std::mutex> hold(posted.lock);
  posted.done.wait(hold, [&] { return posted.finished; });
}

void KeepStoreNow(HostsState* hosts);

// What the work changed in a kept store is written before its poster goes on.
void RunPosted(HostsState* hosts, LPARAM lParam) {
  auto* posted = reinterpret_cast<Posted*>(lParam);
  (*posted->work)();
  KeepStoreNow(hosts);
  std::lock_guard<std::mutex> hold(posted->lock);
  posted->finished = true;
  posted->done.notify_one();
}

// The application for a caller: on the hosts' thread the object itself, elsewhere a proxy through
// which every call is carried to that thread.
template <int N>
HRESULT Make(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  HostsState* hosts;
  {
    std::lock_guard<std::mutex> hold(g_runningLock);
    hosts = g_running;
  }
  if (hosts == nullptr) return REGDB_E_CLASSNOTREG;
  if (GetCurrentThreadId() == hosts->threadId) {
    IDispatch* app = hosts->Application(kActivations[N].host);
    if (app == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = app->QueryInterface(riid, object);
    app->Release();
    return hr;
  }
  IStream* stream = nullptr;
  HRESULT hr = E_UNEXPECTED;
  RunOn(hosts, [&] {
    IDispatch* app = hosts->Application(kActivations[N].host);
    if (app == nullptr) {
      hr = E_OUTOFMEMORY;
      return;
    }
    hr = CoMarshalInterThreadInterfaceInStream(IID_IDispatch, app, &stream);
    app->Release();
  });
  if (FAILED(hr)) return hr;
  IDispatch* proxy = nullptr;
  hr = CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&proxy));
  if (FAILED(hr)) return hr;
  hr = proxy->QueryInterface(riid, object);
  proxy->Release();
  return hr;
}

constexpr QivPlat::BuiltInClassMaker kMakers[kHostCount] = {&Make<0>, &Make<1>, &Make<2>, &Make<3>, &Make<4>, &Make<5>};

// The hosts' filter: calls from other threads are admitted unless a "retry later" is due for the
// object and member called.
class Filter final : public IMessageFilter {
 public:
  explicit Filter(std::shared_ptr<Kit::Session> session) : session_(std::move(session)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMessageFilter) {
      AddRef();
      *object = static_cast<IMessageFilter*>(this);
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
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, INTERFACEINFO* info) override {
    if (info == nullptr || info->wMethod != 6) return SERVERCALL_ISHANDLED;
    Kit::Object* target = Kit::Object::From(info->pUnk);
    if (target == nullptr) return SERVERCALL_ISHANDLED;
    return session_->TakeRetry(target->Kind(), IncomingDispatchMember()) ? SERVERCALL_RETRYLATER : SERVERCALL_ISHANDLED;
  }
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override { return 0xFFFFFFFFu; }
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }

 private:
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<Kit::Session> session_;
};

LRESULT CALLBACK AddInWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= 0x400u) {
    std::lock_guard<std::mutex> hold(g_runningLock);
    if (g_running != nullptr && g_running->addInWindow == window) {
      std::lock_guard<std::mutex> keep(g_running->addInLock);
      g_running->addInMessages.push_back(message);
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A kept store lives in the home's "outlook" folder; a first run finds none and begins empty.
bool OpenKeptStore(HostsState* hosts, std::string& error) {
  const std::string& home = HomeDirectory();
  if (home.empty()) {
    error = "no home for Outlook's store";
    return false;
  }
  std::error_code failed;
  std::filesystem::create_directories(home + "/outlook", failed);
  if (failed) {
    error = "no folder for Outlook's store: " + failed.message();
    return false;
  }
  return OutlookStoreOpen(hosts, home + "/outlook/store.txt", error);
}

// After each message of the hosts' thread: what it changed in a kept store is written.
void KeepStoreNow(HostsState* hosts) {
  std::string error;
  if (!OutlookStoreKeep(hosts, error)) fprintf(stderr, "stand-in Outlook: %s\n", error.c_str());
}

}  // namespace

IDispatch* HostsState::Application(Host host) {
  const int n = static_cast<int>(host);
  if (applications[n] == nullptr) {
    if (host == Host::Outlook) {
      applications[n] = MakeOutlookApplication(this);
      if (!addInClass.empty() && addInWindow == nullptr) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = AddInWindowProc;
        wc.lpszClassName = addInClass.c_str();
        RegisterClassW(&wc);
        HWND made = CreateWindowExW(0, addInClass.c_str(), u"add-in", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        std::lock_guard<std::mutex> hold(g_runningLock);
        addInWindow = made;
      }
    } else if (host == Host::Shell) {
      applications[n] = MakeShellApplication(this);
    } else {
      applications[n] = MakeOfficeApplication(this, host);
    }
    ++started[n];
    // Office's applications are found by their item monikers while they run.
    IRunningObjectTable* table = nullptr;
    IMoniker* moniker = nullptr;
    if (SUCCEEDED(GetRunningObjectTable(0, &table)) &&
        SUCCEEDED(CreateItemMoniker(u"!", Braced(kActivations[n].clsid).c_str(), &moniker)))
      table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, applications[n], moniker, &rotCookies[n]);
    if (moniker != nullptr) moniker->Release();
    if (table != nullptr) table->Release();
  }
  applications[n]->AddRef();
  return applications[n];
}

void HostsState::Quit(Host host) {
  DWORD& cookie = rotCookies[static_cast<int>(host)];
  if (cookie != 0) {
    IRunningObjectTable* table = nullptr;
    if (SUCCEEDED(GetRunningObjectTable(0, &table))) table->Revoke(cookie);
    if (table != nullptr) table->Release();
    cookie = 0;
  }
  IDispatch*& held = applications[static_cast<int>(host)];
  IDispatch* app = held;
  held = nullptr;
  if (app != nullptr) app->Release();
}

std::string HostsState::NewEntryId() {
  char text[48];
  snprintf(text, sizeof text, "00000000A1B2C3D4E5F6%020u", nextEntry++);
  return text;
}

StoreItem* HostsState::Item(const std::string& entryId) {
  for (StoreItem& item : items)
    if (item.entryId == entryId && !item.deleted) return &item;
  return nullptr;
}

Hosts::Hosts(std::shared_ptr<HostsState> state) : state_(std::move(state)) {}

std::unique_ptr<Hosts> Hosts::Start(std::string& error) { return Start(error, OutlookStoreKeeping::InMemory); }

std::unique_ptr<Hosts> Hosts::Start(std::string& error, OutlookStoreKeeping keeping) {
  auto state = std::make_shared<HostsState>();
  if (keeping == OutlookStoreKeeping::InFile && !OpenKeptStore(state.get(), error)) return nullptr;
  {
    std::lock_guard<std::mutex> hold(g_runningLock);
    if (g_running != nullptr) {
      error = "another set of stand-in hosts runs";
      return nullptr;
    }
    g_running = state.get();
  }
  char pattern[] = "/tmp/qivplat-hosts-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::lock_guard<std::mutex> hold(g_runningLock);
    g_running = nullptr;
    error = "no private folder for exports";
    return nullptr;
  }
  state->scratch = pattern;
  {
    HostsState* self = state.get();
    state->onHostsThread = [self](const std::function<void()>& work) { RunOn(self, work); };
  }
  std::mutex lock;
  std::condition_variable ready;
  bool up = false;
  HostsState* raw = state.get();
  state->thread = std::thread([raw, &lock, &ready, &up] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    raw->filter = new Filter(raw->session);
    CoRegisterMessageFilter(raw->filter, nullptr);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here
    {
      // Signalled under the lock: the starter's condition variable lives on its stack only until it
      // sees up, which it cannot before the lock is let go.
      std::lock_guard<std::mutex> hold(lock);
      raw->threadId = GetCurrentThreadId();
      up = true;
      ready.notify_one();
    }
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.hwnd == nullptr && msg.message == kHostWork) {
        RunPosted(raw, msg.lParam);
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      KeepStoreNow(raw);
    }
    KeepStoreNow(raw);
    // Office's servers end: what the hosts hold goes, and with the last references elsewhere the rest.
    if (raw->editor != nullptr) raw->editor->Release();
    raw->editor = nullptr;
    // The panes' controls and windows go with the hosts.
    for (const std::shared_ptr<MadePane>& pane : raw->panes) {
      for (IDispatch** held : {&pane->control, &pane->window}) {
        IDispatch* gone = *held;
        *held = nullptr;
        if (gone != nullptr) gone->Release();
      }
    }
    for (int i = 0; i < kHostCount; ++i) raw->Quit(static_cast<Host>(i));
    // References released by callers meanwhile still arrive as messages: take them.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.hwnd == nullptr && msg.message == kHostWork) {
        RunPosted(raw, msg.lParam);
        continue;
      }
      DispatchMessageW(&msg);
    }
    if (raw->addInWindow != nullptr) DestroyWindow(raw->addInWindow);
    if (raw->explorerWindow != nullptr) DestroyWindow(raw->explorerWindow);
    for (auto& [id, window] : raw->inspectorWindows) DestroyWindow(window);
    CoRegisterMessageFilter(nullptr, nullptr);
    raw->filter->Release();
    raw->filter = nullptr;
    CoUninitialize();
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    ready.wait(hold, [&] { return up; });
  }
  for (int i = 0; i < kHostCount; ++i) {
    const Activation& a = kActivations[i];
    QivPlat::RegisterBuiltInClass(a.clsid, kMakers[i]);
    const std::u16string clsid = Braced(a.clsid);
    const std::u16string versioned = std::u16string(a.progId) + u".16";
    SetText(std::u16string(a.progId) + u"\\CLSID", clsid);
    SetText(std::u16string(a.progId) + u"\\CurVer", versioned);
    SetText(versioned + u"\\CLSID", clsid);
    SetText(u"CLSID\\" + clsid + u"\\ProgID", versioned);
  }
  return std::unique_ptr<Hosts>(new Hosts(std::move(state)));
}

Hosts::~Hosts() {
  for (const Activation& a : kActivations) {
    QivPlat::RemoveBuiltInClass(a.clsid);
    const std::u16string clsid = Braced(a.clsid);
    RegDeleteTreeW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + std::u16string(a.progId)).c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + std::u16string(a.progId) + u".16").c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, (u"Software\\Classes\\CLSID\\" + clsid).c_str());
  }
  PostThreadMessageW(state_->threadId, WM_QUIT, 0, 0);
  state_->thread.join();
  {
    std::lock_guard<std::mutex> hold(g_runningLock);
    g_running = nullptr;
  }
  std::error_code ignored;
  std::filesystem::remove_all(state_->scratch, ignored);
}

void Hosts::Run(const std::function<void()>& work) { RunOn(state_.get(), work); }
DWORD Hosts::ThreadId() const { return state_->threadId; }
IDispatch* Hosts::Application(Host host) {
  return GetCurrentThreadId() == state_->threadId ? state_->Application(host) : nullptr;
}
unsigned Hosts::Started(Host host) const {
  unsigned n = 0;
  const_cast<Hosts*>(this)->Run([&] { n = state_->started[static_cast<int>(host)]; });
  return n;
}

void Hosts::SetVersion(Host host, const std::u16string& version) {
  Run([&] {
    state_->versionSet[static_cast<int>(host)] = true;
    state_->versions[static_cast<int>(host)] = version;
  });
}

std::vector<AutomationCall> Hosts::Calls() const { return state_->session->Calls(); }
void Hosts::ClearCalls() { state_->session->ClearCalls(); }
void Hosts::Fail(const std::string& object, DISPID dispid, HRESULT hr, const char16_t* description) {
  Kit::Fault fault;
  fault.object = object;
  fault.dispid = dispid;
  fault.hr = hr;
  fault.hasDescription = description != nullptr;
  if (description != nullptr) fault.description = description;
  state_->session->AddFault(std::move(fault));
}
void Hosts::FailNext(const std::string& object, DISPID dispid, HRESULT hr, const char16_t* description,
                     unsigned times) {
  Kit::Fault fault;
  fault.object = object;
  fault.dispid = dispid;
  fault.hr = hr;
  fault.hasDescription = description != nullptr;
  if (description != nullptr) fault.description = description;
  fault.limited = true;
  fault.times = times;
  state_->session->AddFault(std::move(fault));
}
void Hosts::Protect(const std::string& file) {
  const std::string host = HostPath(Kit::Utf16(file));
  Run([&] { state_->protectedFiles.push_back(host); });
}
void Hosts::EmptyExports(unsigned times) { state_->emptyExports.store(times); }

void Hosts::RetryLater(const std::string& object, DISPID dispid, unsigned times) {
  Kit::Fault fault;
  fault.object = object;
  fault.dispid = dispid;
  fault.retry = true;
  fault.times = times;
  state_->session->AddFault(std::move(fault));
}
bool Hosts::FireEvent(Host host, EventSource source, DISPID dispid, const std::vector<VARIANT*>& arguments) {
  bool fired = false;
  HostsState* state = state_.get();
  RunOn(state, [&] {
    const int n = static_cast<int>(host);
    IDispatch* application = state->applications[n];
    Kit::Object* target = nullptr;
    IDispatch* held = nullptr;
    switch (source) {
      case EventSource::Application:
        target = Kit::Object::From(application);
        break;
      case EventSource::OutlookInspectors:
      case EventSource::OutlookExplorer:
      case EventSource::OutlookExplorerSource:
        if (host == Host::Outlook && application != nullptr)
          target = state->outlookSources[static_cast<int>(source) - static_cast<int>(EventSource::OutlookInspectors)];
        break;
      case EventSource::WordDocument: {
        if (host != Host::Word || application == nullptr) break;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        if (SUCCEEDED(application->Invoke(0x3, IID_NULL, 0x400, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr)) &&
            result.vt == VT_DISPATCH && result.pdispVal != nullptr) {
          held = result.pdispVal;
          result.vt = VT_EMPTY;
          target = Kit::Object::From(held);
        }
        VariantClear(&result);
        break;
      }
    }
    if (target != nullptr) {
      target->FireAll(dispid, arguments);
      fired = true;
    }
    if (held != nullptr) held->Release();
  });
  return fired;
}

void Hosts::Before(const std::string& object, DISPID dispid, std::function<void()> work, unsigned times) {
  state_->session->AddHook(object, dispid, std::move(work), times);
}
void Hosts::ClearFailures() { state_->session->ClearFaults(); }
unsigned Hosts::RetriesLeft() const { return state_->session->RetriesLeft(); }
long Hosts::LiveObjects() const {
  // Releases through proxies arrive as messages: a round trip through the queue takes them first.
  const_cast<Hosts*>(this)->Run([] {});
  return state_->session->live.load();
}

void Hosts::OpenAddInWindow(const std::u16string& className) {
  Run([&] { state_->addInClass = className; });
}
std::vector<UINT> Hosts::AddInMessages() const {
  // A round trip through the hosts' queue: what was posted before has been dispatched after it.
  const_cast<Hosts*>(this)->Run([] {});
  std::lock_guard<std::mutex> hold(state_->addInLock);
  return state_->addInMessages;
}

std::string Hosts::AddMail(LONG folder, const std::u16string& subject) {
  std::string id;
  Run([&] {
    id = state_->NewEntryId();
    StoreItem item;
    item.entryId = id;
    item.folder = folder;
    item.subject = subject;
    item.mapi.reset(CreateMemoryMapiProp(), MapiObjectRelease());
    if (item.mapi) {
      // What every mail has: its entry id, class and subject.
      std::u16string messageClass = u"IPM.Note";
      std::u16string text = subject;
      SPropValue values[3] = {};
      values[0].ulPropTag = PR_ENTRYID;
      values[0].Value.bin = SBinary{static_cast<ULONG>(id.size()), reinterpret_cast<LPBYTE>(id.data())};
      values[1].ulPropTag = PR_MESSAGE_CLASS;
      values[1].Value.lpszW = messageClass.data();
      values[2].ulPropTag = PR_SUBJECT;
      values[2].Value.lpszW = text.data();
      item.mapi->SetProps(3, values, nullptr);
    }
    state_->items.push_back(std::move(item));
  });
  return id;
}

IMemoryMapiProp* Hosts::MapiObject(const std::string& entryId) {
  IMemoryMapiProp* object = nullptr;
  Run([&] {
    StoreItem* item = state_->Item(entryId);
    if (item != nullptr && item->mapi) {
      object = item->mapi.get();
      object->AddRef();
    }
  });
  return object;
}
void Hosts::SetEncrypted(const std::string& entryId, unsigned saves) {
  Run([&] {
    StoreItem* item = state_->Item(entryId);
    if (item == nullptr || !item->mapi) return;
    SPropValue flags{};
    flags.ulPropTag = kSecurityFlagsTag;
    flags.Value.l = 1;
    item->mapi->SetProps(1, &flags, nullptr);
    item->encryptedSaves = saves;
  });
}

void Hosts::AddAttachment(const std::string& entryId, const std::u16string& displayName, const std::u16string& fileName,
                          const std::string& content) {
  Run([&] {
    StoreItem* item = state_->Item(entryId);
    if (item == nullptr) return;
    StoreAttachment attachment{displayName, fileName, content, {}};
    attachment.mapi.reset(CreateMemoryMapiProp(), MapiObjectRelease());
    item->attachments.push_back(std::move(attachment));
  });
}

void Hosts::AddAttachment(const std::string& entryId, const std::u16string& displayName, const std::string& content,
                          LONG type, bool hidden, bool locked) {
  Run([&] {
    StoreItem* item = state_->Item(entryId);
    if (item == nullptr) return;
    StoreAttachment attachment{displayName, displayName, content, {}, type, locked};
    attachment.mapi.reset(CreateMemoryMapiProp(), MapiObjectRelease());
    if (hidden && attachment.mapi) {
      SPropValue flag{};
      flag.ulPropTag = 0x7FFE000Bu;  // PR_ATTACHMENT_HIDDEN
      flag.Value.b = 1;
      attachment.mapi->SetProps(1, &flag, nullptr);
    }
    item->attachments.push_back(std::move(attachment));
  });
}

std::vector<std::u16string> Hosts::Attachments(const std::string& entryId) const {
  std::vector<std::u16string> names;
  const_cast<Hosts*>(this)->Run([&] {
    const StoreItem* item = state_->Item(entryId);
    for (size_t i = 0; item != nullptr && i < item->attachments.size(); ++i) names.push_back(item->attachments[i].displayName);
  });
  return names;
}

void Hosts::AddRecipient(const std::string& entryId, const std::u16string& name, const std::u16string& address,
                         bool resolved) {
  Run([&] {
    StoreItem* item = state_->Item(entryId);
    if (item == nullptr) return;
    StoreRecipient recipient{name, address, {}};
    if (resolved) {
      recipient.entry.reset(CreateMemoryMapiProp(), MapiObjectRelease());
      if (recipient.entry) {
        std::u16string display = name;
        SPropValue value{};
        value.ulPropTag = PROP_TAG(PT_UNICODE, 0x3001u);
        value.Value.lpszW = display.data();
        recipient.entry->SetProps(1, &value, nullptr);
      }
    }
    item->recipients.push_back(std::move(recipient));
  });
}

std::vector<std::string> Hosts::ItemsIn(LONG folder) const {
  std::vector<std::string> ids;
  const_cast<Hosts*>(this)->Run([&] {
    for (const StoreItem& item : state_->items)
      if (!item.deleted && item.folder == folder) ids.push_back(item.entryId);
  });
  return ids;
}

void Hosts::Select(const std::vector<std::string>& entryIds) {
  Run([&] { state_->selection = entryIds; });
}
void Hosts::SetWordEditor(IDispatch* document) {
  Run([&] {
    if (document != nullptr) document->AddRef();
    if (state_->editor != nullptr) state_->editor->Release();
    state_->editor = document;
  });
}
void Hosts::RespondInline(const std::string& entryId) {
  Run([&] { state_->inlineResponse = entryId; });
}

void Hosts::Inspect(const std::string& entryId) {
  Run([&] { state_->inspected = entryId; });
}

}  // namespace QivPlat::Office
