// Dispatch windows, dispatch handles and the parent-window site: see dispatch.h.
#include "clients/common/http/request/dispatch/dispatch.h"

#include <climits>
#include <mutex>
#include <new>

#include "clients/scope/kt/scope.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/startup.h"

namespace CXHttp {
namespace {

// A handle released on another thread gives its use back on the window's own thread.
constexpr UINT kGiveBackUse = WM_USER + 1;

// The dispatch state of one thread (or, where thread-local records cannot be had, of the process).
struct ThreadRecord {
  DWORD threadId = 0;
  // Counts the handles bound to the window. The window exists while this is above zero and is
  // destroyed when it returns to zero.
  LONG uses = 0;
  HWND window = nullptr;
};

// The two variables form three states: no record yet (null, false), an own record (set, false),
// and own record impossible or already freed (null, true). In the last state the thread uses
// g_shared and never gets an own record again.
thread_local ThreadRecord* t_record = nullptr;
thread_local bool t_recordFreed = false;

// The one record of threads whose own record could not be kept; it alone needs a lock.
std::mutex g_sharedLock;
ThreadRecord g_shared;

// Counts DispatchRecord objects, not the ThreadRecord ones above.
std::atomic<LONG> g_liveRecords{0};

void TraceDispatch(const char* function, const QivGuiBase::AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, 1, "QuendrixZorelCX23", __FILE__, __LINE__, function, text.GetStr());
}

// Runs as the thread's exit handler. Both thread variables are changed before the window is
// destroyed, so a handle released during or after this step meets the shared record instead of
// freed memory.
void FreeThreadRecord() {
  ThreadRecord* record = t_record;
  t_record = nullptr;
  t_recordFreed = true;
  if (record == nullptr) return;
  if (record->window != nullptr && IsWindow(record->window)) DestroyWindow(record->window);
  delete record;
}

// The calling thread's record, under the shared lock when it is the shared one.
class RecordAccess {
 public:
  // Without create a thread that has never bound a handle stays without a record, and the object
  // tests false. This lets the query functions look without leaving anything behind.
  explicit RecordAccess(bool create) {
    if (t_record == nullptr && !t_recordFreed && create) {
      auto* record = new (std::nothrow) ThreadRecord;
      // A record without an exit handler would never be freed, nor would its window. If either
      // step fails, the thread is switched to the shared record for good.
      if (record != nullptr && QivGuiBase::SetThreadExitHandler(&FreeThreadRecord, INT_MAX)) {
        record->threadId = GetCurrentThreadId();
        t_record = record;
      } else {
        delete record;
        t_recordFreed = true;
      }
    }
    if (t_record != nullptr) {
      record_ = t_record;
    } else if (t_recordFreed) {
      // The lock is held as long as this object lives and is not recursive, so code that runs
      // meanwhile on the same thread must not open a second RecordAccess.
      lock_ = std::unique_lock<std::mutex>(g_sharedLock);
      record_ = &g_shared;
    }
  }
  ThreadRecord* operator->() const { return record_; }
  explicit operator bool() const { return record_ != nullptr; }

 private:
  ThreadRecord* record_ = nullptr;
  std::unique_lock<std::mutex> lock_;
};

// Must run on the window's own thread, because DestroyWindow fails on any other. With two handles
// bound, the first release takes uses from 2 to 1 and keeps the window; the second reaches 0 and
// destroys it.
void GiveBackUse(HWND window) {
  RecordAccess record(false);
  // A request to give back may arrive after the record has moved on to another window or been
  // freed; it is then ignored, so the count cannot fall below zero.
  if (!record || record->window != window || record->uses <= 0) return;
  if (--record->uses == 0) {
    record->window = nullptr;
    DestroyWindow(window);
  }
}

// What Dispatch hands to the window: one reference on each of request, sink and handle.
struct DispatchRecord {
  DispatchRecord(HttpRequest* r, HttpRequestNotificationType c, IHttpRequestNotification* s,
                 HttpRequestDispatchHandleSystray* h, bool p)
      : request(r), code(c), sink(s), handle(h), posted(p) {
    // The sink is a plain pointer and may be null, so its reference is taken and returned by hand.
    // A copied record would release it twice, which is why copying is deleted.
    if (sink != nullptr) sink->AddRef();
    g_liveRecords.fetch_add(1);
  }
  ~DispatchRecord() {
    if (sink != nullptr) sink->Release();
    g_liveRecords.fetch_sub(1);
  }
  DispatchRecord(const DispatchRecord&) = delete;
  DispatchRecord& operator=(const DispatchRecord&) = delete;

  RefPtr<HttpRequest> request;
  HttpRequestNotificationType code;
  IHttpRequestNotification* sink;
  // Holding the handle also holds its use of the window, so the window is not given back while the
  // record waits.
  RefPtr<HttpRequestDispatchHandleSystray> handle;
  bool posted;
};

// Only the two private messages with a non-zero lParam are handled here; everything else,
// including such a message with zero, goes to the default procedure.
LRESULT CALLBACK DispatchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if ((message == WM_USER || message == kGiveBackUse) && lParam != 0) {
    // The record is a pointer of this process: what another process sends or posts is never read.
    if (QivPlat::MessageSenderProcess() != GetCurrentProcessId()) {
      TraceDispatch("DispatchWindowProc", QivGuiBase::FmtArgs("|HTTP|dispatch| message %u of process %u dropped", message,
                                                              static_cast<unsigned>(QivPlat::MessageSenderProcess())));
      return 0;
    }
    if (message == kGiveBackUse) {
      GiveBackUse(window);
      return 0;
    }
    auto* record = reinterpret_cast<DispatchRecord*>(lParam);
    HRESULT result = S_OK;
    if (record->sink != nullptr) result = record->sink->OnHttpRequestNotification(record->request.Get(), record->code);
    // A posted record has no other owner left, while a sent one is deleted by the waiting sender.
    // Deleting it may release the last handle and so destroy this very window, hence only the
    // saved result is used afterwards.
    if (record->posted) delete record;
    return static_cast<LRESULT>(result);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeDispatchWindow() {
  const QivGuiBase::WideStr className = DispatchWindowClassName();
  WNDCLASSW wc{};
  wc.lpfnWndProc = DispatchWindowProc;
  wc.lpszClassName = className.GetStr();
  // Registered at every creation: an existing registration is no failure.
  RegisterClassW(&wc);
  // The window belongs to the calling thread, whose message loop has to serve it. It is created
  // without WS_VISIBLE and so is never shown. Null is returned on failure.
  return CreateWindowExW(0, className.GetStr(), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

QivGuiBase::WideStr DispatchWindowClassName() {
  return QivGuiBase::WideStr(QivGuiBase::AnsiStr("HttpRequestDispatchHandleSystray") + scope_techname);
}

HWND CurrentThreadDispatchWindow() {
  RecordAccess record(false);
  return record ? record->window : nullptr;
}

LONG CurrentThreadDispatchUses() {
  RecordAccess record(false);
  return record ? record->uses : 0;
}

LONG LiveDispatchRecords() { return g_liveRecords.load(); }

HttpRequestDispatchHandleSystray* HttpRequestDispatchHandleSystray::CreateBound() {
  auto* handle = new (std::nothrow) HttpRequestDispatchHandleSystray;
  if (handle == nullptr) return nullptr;
  RecordAccess record(true);
  if (!record) return handle;
  if (record->window == nullptr) record->window = MakeDispatchWindow();
  if (record->window == nullptr) return handle;
  // The use is counted only once a window exists. A handle that leaves earlier has a null window,
  // and its destructor then gives nothing back, so the count stays balanced.
  ++record->uses;
  handle->window_ = record->window;
  handle->threadId_ = GetCurrentThreadId();
  return handle;
}

HttpRequestDispatchHandleSystray* HttpRequestDispatchHandleSystray::CreateDetached() {
  return new (std::nothrow) HttpRequestDispatchHandleSystray;
}

HttpRequestDispatchHandleSystray::~HttpRequestDispatchHandleSystray() {
  if (window_ == nullptr) return;
  if (GetCurrentThreadId() == threadId_) {
    GiveBackUse(window_);
  } else if (!PostMessageW(window_, kGiveBackUse, 0, 1)) {
    TraceDispatch("HttpRequestDispatchHandleSystray::~HttpRequestDispatchHandleSystray",
                  QivGuiBase::AnsiStr("|HTTP|dispatch| a use of a gone dispatch window is not given back"));
  }
}

// The record is made before the window is tested, so each failure exit has to delete it, which
// returns its references. If the allocation fails, the constructor has not run and no reference
// was taken.
HRESULT DispatchRequestNotification(HttpRequest* request, HttpRequestNotificationType code, bool post,
                                    IHttpRequestNotification* sink, HttpRequestDispatchHandle* handle) {
  // A null handle or one of another class gives null and ends in E_FAIL, like a detached handle.
  auto* bound = dynamic_cast<HttpRequestDispatchHandleSystray*>(handle);
  auto* record = new (std::nothrow) DispatchRecord(request, code, sink, bound, post);
  if (record == nullptr) return E_OUTOFMEMORY;
  const HWND window = bound != nullptr ? bound->GetWindow() : nullptr;
  if (window == nullptr || !IsWindow(window)) {
    delete record;
    return E_FAIL;
  }
  if (post) {
    // After a successful post the record belongs to the window procedure, which may already have
    // deleted it on the other thread, so it must not be touched here again.
    if (PostMessageW(window, WM_USER, 0, reinterpret_cast<LPARAM>(record))) return S_OK;
    delete record;
    return E_FAIL;
  }
  const LRESULT result = SendMessageW(window, WM_USER, 0, reinterpret_cast<LPARAM>(record));
  // The record has to live until the send returns, as the window procedure reads it and leaves
  // unposted ones to this line.
  delete record;
  return static_cast<HRESULT>(result);
}

ParentProvider* ParentProvider::Create(HWND parent) { return new (std::nothrow) ParentProvider(parent); }

HRESULT ParentProvider::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Each of the three bases brings its own IUnknown. Going through IServiceProvider for both
  // identifiers makes the cast unambiguous and gives the same identity pointer every time, as COM
  // requires.
  if (riid == IID_IUnknown || riid == IID_IServiceProvider) {
    *object = static_cast<IServiceProvider*>(this);
  } else if (riid == IID_IOleWindow) {
    *object = static_cast<IOleWindow*>(this);
  } else {
    // The client-site part is never handed out, though the object has one.
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG ParentProvider::AddRef() { return static_cast<ULONG>(references_.fetch_add(1) + 1); }

ULONG ParentProvider::Release() {
  // The new count is taken from the atomic result and kept in a local, because the member must not
  // be read once the object may be deleted.
  const LONG left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// The service identifier is ignored; only the requested interface decides. A successful answer
// carries a reference that the caller must release.
HRESULT ParentProvider::QueryService(REFGUID, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IOleWindow) return E_NOINTERFACE;
  *object = static_cast<IOleWindow*>(this);
  AddRef();
  return S_OK;
}

HRESULT ParentProvider::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  *window = parent_;
  // With a null parent the caller gets both a null window and E_FAIL.
  return parent_ != nullptr ? S_OK : E_FAIL;
}

HRESULT ParentProvider::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }
HRESULT ParentProvider::SaveObject() { return E_NOTIMPL; }

HRESULT ParentProvider::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  // The out pointer is cleared even though the method is not implemented, so a caller that ignores
  // the result does not use a stray value.
  if (moniker == nullptr) return E_POINTER;
  *moniker = nullptr;
  return E_NOTIMPL;
}

HRESULT ParentProvider::GetContainer(IOleContainer** container) {
  if (container == nullptr) return E_POINTER;
  *container = nullptr;
  return E_NOTIMPL;
}

HRESULT ParentProvider::ShowObject() { return E_NOTIMPL; }
HRESULT ParentProvider::OnShowWindow(BOOL) { return S_OK; }
HRESULT ParentProvider::RequestNewObjectLayout() { return E_NOTIMPL; }

}  // namespace CXHttp
