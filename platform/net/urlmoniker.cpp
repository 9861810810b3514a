// URL monikers and their asynchronous bind to storage. See plat/urlmon.h.
//
// The worker only performs the exchange and queues what the callback is to hear; the binding thread
// hears it when its message window gets the notification, so the callback, which may be an STA object
// without locks, is only ever called on the thread that bound.
#include "plat/urlmon.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "com/unknown_internal.h"
#include "kernel/text.h"
#include "net/transfer.h"
#include "plat/variant.h"

namespace {

// Turns an http or https URL into an asynchronous download behind the COM moniker interfaces.
// CreateURLMonikerEx makes the moniker and CreateAsyncBindCtx wraps the caller's callback;
// BindToStorage joins the two in a Binding with its own message-only window, asks the callback for
// verb and body, and starts a thread that runs Perform. The results travel as Events through the
// locked queue in Shared, a posted message carrying the binding's id wakes the window procedure,
// and Drain turns the events into callback calls. Finish ends the path: it closes the queue,
// unlists the id, calls OnStopBinding and gives up the binding's own reference. The binding thread
// must pump messages, or nothing the worker queued is heard.
constexpr HRESULT kReducedToSelf = static_cast<HRESULT>(0x000401E2L);  // MK_S_REDUCED_TO_SELF
constexpr HRESULT kNoInverse = static_cast<HRESULT>(0x800401ECL);      // MK_E_NOINVERSE

constexpr char16_t kWindowClass[] = u"QivPlatUrlBinding";
constexpr UINT kNotify = 0x8000u + 0x3A1u;  // WM_APP + n; wParam: the binding's id

// {4C1E38A2-7F0B-4B56-9D35-2E1B7C6F9A10}: the layer's own bind contexts answer it.
constexpr IID kIidAsyncBindCtx = {0x4C1E38A2u, 0x7F0Bu, 0x4B56u, {0x9D, 0x35, 0x2E, 0x1B, 0x7C, 0x6F, 0x9A, 0x10}};

// Counts running workers, not bindings: Start raises it before the thread exists and the thread
// lowers it as its last act.
std::atomic<unsigned> g_active{0};

// ---- a read-only stream over the received body ----

class BodyStream final : public QivPlatInternal::Unknown<IStream> {
 public:
  explicit BodyStream(std::string bytes) : bytes_(std::move(bytes)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ISequentialStream, IID_IStream});
  }
  // A short read is a success with S_FALSE. With 10 bytes held and the position at 8, a request
  // for 4 copies 2, reports 2 and returns S_FALSE; a request for 0 bytes returns S_OK even at the
  // end, and only then may pv be null.
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (!pv && cb != 0) return STG_E_INVALIDPOINTER;
    const size_t left = bytes_.size() - position_;
    const size_t n = cb < left ? cb : left;
    if (n != 0) std::memcpy(pv, bytes_.data() + position_, n);
    position_ += n;
    if (pcbRead) *pcbRead = static_cast<ULONG>(n);
    return n == cb ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
    if (written) *written = 0;
    return STG_E_ACCESSDENIED;
  }
  // The position never leaves the range 0 to the body's size, which is what lets Read subtract it
  // from the size without wrapping. With 10 bytes and the position at 4, a move of +20 from the
  // current position stops at 10, and -3 from the end gives 7. A target before the start fails and
  // leaves the position as it was.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    int64_t base = 0;
    if (origin == STREAM_SEEK_CUR) base = static_cast<int64_t>(position_);
    else if (origin == STREAM_SEEK_END) base = static_cast<int64_t>(bytes_.size());
    else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
    const int64_t to = base + move.QuadPart;
    if (to < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<size_t>(to) < bytes_.size() ? static_cast<size_t>(to) : bytes_.size();
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    // Zeroing also leaves the name pointer null, so the caller has no string to free whichever
    // flag it passed.
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override {
    if (stream) *stream = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~BodyStream() = default;
  std::string bytes_;
  size_t position_ = 0;
};

// ---- what the worker hands the binding thread ----

struct Event {
  // The worker queues an exchange's outcome in one of three ways: kAuthenticate alone, kSecurity
  // alone, or a run that ends in kStop. kProgress may precede each of them.
  enum Kind { kProgress, kResponse, kData, kStop, kAuthenticate, kSecurity } kind;
  ULONG code = 0;       // progress status or HTTP status
  HRESULT result = S_OK;
  std::string bytes;    // response head or body
  std::u16string text;  // stop error text
  std::string body;     // with kAuthenticate: the 401's body, delivered when no credentials come
};

// The state the worker and the binding thread have in common. It is held by shared_ptr, because
// the worker reaches the cancel flag and the queue through it and never touches the Binding
// itself.
struct Shared {
  std::mutex lock;
  bool closed = false;  // under lock: the binding has stopped, nothing more is posted
  std::deque<Event> events;
  std::atomic<bool> cancel{false};
  HWND window = nullptr;
  uint64_t id = 0;

  // The closed check and the PostMessageW share one hold of the lock. Finish sets closed under the
  // same lock before it destroys the window, so no notification goes to a window that is already
  // gone.
  void Post(Event event) {
    std::lock_guard<std::mutex> hold(lock);
    if (closed) return;
    events.push_back(std::move(event));
    PostMessageW(window, kNotify, static_cast<WPARAM>(id), 0);
  }
};

// Translates the transfer layer's 12xxx codes into what OnStopBinding reports. Codes without a
// case of their own, such as kErrorRedirectFailed or kErrorConnectionError, become
// INET_E_DOWNLOAD_FAILURE.
HRESULT ResultOf(unsigned long code) {
  switch (code) {
    case QivPlatNet::kErrorInvalidUrl: return INET_E_INVALID_URL;
    case QivPlatNet::kErrorUnrecognizedScheme: return INET_E_UNKNOWN_PROTOCOL;
    case QivPlatNet::kErrorNameNotResolved: return INET_E_RESOURCE_NOT_FOUND;
    case QivPlatNet::kErrorCannotConnect: return INET_E_CANNOT_CONNECT;
    case QivPlatNet::kErrorTimeout: return INET_E_CONNECTION_TIMEOUT;
    case QivPlatNet::kErrorSecureFailure: return INET_E_INVALID_CERTIFICATE;
    case QivPlatNet::kErrorOperationCancelled: return E_ABORT;
    default: return INET_E_DOWNLOAD_FAILURE;
  }
}

// The "Name: value" lines of a header block, in order; lines without a colon are left out.
void AddHeaderLines(const std::u16string& block, QivPlatNet::Request& request) {
  // For the block "X-A: 1\r\nbad\r\nContent-Length: 5\r\n" only the pair X-A and 1 is added: the
  // second line has no colon and the third is the length header.
  const std::string text = QivPlat::Utf16ToUtf8(block);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string name = QivPlatNet::Trim(line.substr(0, colon));
    // The layer sets the body's length itself from the medium's size.
    if (QivPlatNet::SameNoCase(name, "Content-Length")) continue;
    request.headers.emplace_back(std::move(name), QivPlatNet::Trim(line.substr(colon + 1)));
  }
}

class Binding;

// Guards the map and the id counter. It must not be held while a binding is drained, since Finish
// locks it again and std::mutex is not recursive.
std::mutex g_bindingsLock;
// Maps the ids of live bindings to their objects without owning a reference. The map is allocated
// once and never destroyed, so a binding that ends during process exit still finds it.
std::map<uint64_t, Binding*>& Bindings() {
  static auto* bindings = new std::map<uint64_t, Binding*>;
  return *bindings;
}
uint64_t g_nextId = 1;  // under g_bindingsLock

// Gives back what the callback put into the BINDINFO: the stream, the medium's release object, the
// two strings and pUnk. The final zeroing makes a second call on the same structure do nothing.
void ReleaseBindInfo(BINDINFO& info) {
  if (info.stgmedData.tymed == TYMED_ISTREAM && info.stgmedData.pstm) info.stgmedData.pstm->Release();
  if (info.stgmedData.pUnkForRelease) info.stgmedData.pUnkForRelease->Release();
  CoTaskMemFree(info.szExtraInfo);
  CoTaskMemFree(info.szCustomVerb);
  if (info.pUnk) info.pUnk->Release();
  std::memset(&info, 0, sizeof info);
}

// One transfer, from the moniker's bind to OnStopBinding. Apart from the worker's lambda, its
// methods and fields belong to the binding thread, which is why stopped_, asked_ and the rest need
// no lock. It keeps itself alive through ownRef_ until Finish, whether or not the callback holds a
// reference.
class Binding final : public QivPlatInternal::Unknown<IBinding> {
 public:
  // Takes its own references on the callback and on negotiate, which may be null. The id is handed
  // out and listed here, before a worker exists that could post with it.
  Binding(IBindStatusCallback* callback, IHttpNegotiate* negotiate, HWND window)
      : callback_(callback), negotiate_(negotiate), shared_(std::make_shared<Shared>()) {
    callback_->AddRef();
    if (negotiate_) negotiate_->AddRef();
    std::memset(&info_, 0, sizeof info_);
    shared_->window = window;
    std::lock_guard<std::mutex> hold(g_bindingsLock);
    shared_->id = g_nextId++;
    Bindings()[shared_->id] = this;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IBinding});
  }

  // The flag is set before the join so that Perform gives up, which takes up to about a second;
  // the call blocks for that time. The join cannot deadlock on the queue, because Drain lets go of
  // the lock before it calls the callback. Events still queued are dropped by Finish, and the
  // callback hears E_ABORT. Once the binding has stopped, the answer is S_FALSE.
  HRESULT STDMETHODCALLTYPE Abort() override {
    if (stopped_) return S_FALSE;
    shared_->cancel = true;
    if (worker_.joinable()) worker_.join();
    Finish(E_ABORT, u"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Suspend() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPriority(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) override {
    if (!priority) return E_INVALIDARG;
    *priority = 0;
    return S_OK;
  }
  // Before the binding stops the result reads S_OK; afterwards it is the code given to
  // OnStopBinding. The text is not kept, so the pointer comes back null, and the protocol is the
  // zero CLSID.
  HRESULT STDMETHODCALLTYPE GetBindResult(CLSID* protocol, DWORD* result, LPOLESTR* text, DWORD*) override {
    if (!protocol || !result || !text) return E_INVALIDARG;
    std::memset(protocol, 0, sizeof *protocol);
    *result = static_cast<DWORD>(result_);
    *text = nullptr;
    return S_OK;
  }

  BINDINFO& Info() { return info_; }

  // After OnStartBinding: the headers the callback adds, then the transfer.
  HRESULT Begin(QivPlatNet::Request request, const std::u16string& url) {
    if (stopped_) return E_ABORT;  // aborted from OnStartBinding
    if (negotiate_) {
      LPWSTR additional = nullptr;
      const HRESULT hr = negotiate_->BeginningTransaction(url.c_str(), u"", 0, &additional);
      // The string is taken and freed before the result is looked at, so it is released also when
      // BeginningTransaction fails.
      if (additional) {
        AddHeaderLines(additional, request);
        CoTaskMemFree(additional);
      }
      if (FAILED(hr)) {
        Finish(hr, u"");
        return hr;
      }
      if (stopped_) return E_ABORT;
    }
    Start(std::move(request));
    // A success code that means the data comes later: the caller's object pointer stays null and
    // the body arrives through OnDataAvailable.
    return MK_S_ASYNCHRONOUS;
  }

  // Runs one attempt on a new thread, called by Begin for the first and by Authenticate for the
  // second. worker_ must not be joinable here, since assigning to a running std::thread ends the
  // process.
  void Start(QivPlatNet::Request request) {
    request.cancel = &shared_->cancel;
    // As on Windows, a GET carries no body, whatever medium the bind information names.
    if (info_.dwBindVerb != BINDVERB_GET && info_.stgmedData.tymed == TYMED_ISTREAM && info_.stgmedData.pstm) {
      // No reference is taken for the request. info_ owns the stream, and the destructor joins the
      // worker before it releases info_.
      request.stream = info_.stgmedData.pstm;
      request.streamSize = info_.cbstgmedData;
      // Remembers where the body begins, which need not be position 0. If the callback hands over
      // a stream standing at 100, the upload moves it on, and Authenticate seeks back to 100 for
      // the second attempt; by then rewound_ keeps the first value.
      if (!rewound_) {
        LARGE_INTEGER none{};
        ULARGE_INTEGER at{};
        if (SUCCEEDED(request.stream->Seek(none, STREAM_SEEK_CUR, &at))) bodyStart_ = at.QuadPart;
      }
    }
    // Credentials are asked for once, and only where they cannot be read on the way.
    const bool askCredentials = !asked_ && request.user.empty() && IsSecure(request.url);
    // The copy is taken before onData is set and before the request moves into the thread. It
    // already carries the stream and the added headers, so a second attempt needs only the
    // credentials and the rewind.
    retry_ = request;
    std::shared_ptr<Shared> shared = shared_;
    // The notice holds the state weakly and so does not prolong its life. The worker's own strong
    // pointer does that, and with it keeps valid the cancel flag that request.cancel points to.
    std::weak_ptr<Shared> notices = shared_;
    request.onData = [notices](bool uploading) {
      if (std::shared_ptr<Shared> alive = notices.lock())
        alive->Post(Event{Event::kProgress, uploading ? BINDSTATUS_UPLOADINGDATA : BINDSTATUS_DOWNLOADINGDATA, S_OK, {}, {}, {}});
    };
    ++g_active;
    worker_ = std::thread([shared, askCredentials, request = std::move(request)]() {
      shared->Post(Event{Event::kProgress, BINDSTATUS_SENDINGREQUEST, S_OK, {}, {}, {}});
      QivPlatNet::Response response;
      const unsigned long code = QivPlatNet::Perform(request, response);
      // After a cancel the worker stays silent: Abort delivers the stop itself, and a destructor
      // leaves nobody to tell.
      if (!shared->cancel) {
        if (code == 0 && response.status == 401 && askCredentials) {
          // The callback is asked on its own thread; the answer there starts the exchange again.
          Event ask{Event::kAuthenticate, 401, S_OK, std::move(response.headers), {}, {}};
          ask.body = std::move(response.body);
          shared->Post(std::move(ask));
        } else if (code == QivPlatNet::kErrorSecureFailure) {
          // A certificate failure has its own event, because the callback may first be asked for
          // IHttpSecurity; that must happen on the binding thread.
          shared->Post(Event{Event::kSecurity, 0, ResultOf(code), {}, QivPlatNet::ErrorText(code), {}});
        } else if (code == 0) {
          // The order is part of the contract with the callback: the head before the body, and the
          // stop last. The head is copied here, while the body, which may be large, is moved.
          shared->Post(Event{Event::kResponse, static_cast<ULONG>(response.status), S_OK, response.headers, {}, {}});
          shared->Post(Event{Event::kProgress, BINDSTATUS_ENDDOWNLOADDATA, S_OK, {}, {}, {}});
          shared->Post(Event{Event::kData, 0, S_OK, std::move(response.body), {}, {}});
          // The exchange is complete whatever its status: the callback judged that in OnResponse.
          shared->Post(Event{Event::kStop, 0, S_OK, {}, {}, {}});
        } else {
          shared->Post(Event{Event::kStop, 0, ResultOf(code), {}, QivPlatNet::ErrorText(code), {}});
        }
      }
      --g_active;
    });
  }

  // Delivers what the worker queued, in order, until the binding stops.
  void Drain() {
    AddRef();
    while (!stopped_) {
      Event event;
      {
        std::lock_guard<std::mutex> hold(shared_->lock);
        if (shared_->events.empty()) break;
        event = std::move(shared_->events.front());
        shared_->events.pop_front();
      }
      Deliver(event);
    }
    Release();
  }

  // The last word to the callback; afterwards the binding holds nothing of it.
  void Finish(HRESULT result, const std::u16string& text) {
    if (stopped_) return;
    stopped_ = true;
    result_ = result;
    {
      // From here the worker's posts are discarded, and what it queued earlier is never delivered.
      // It may still be running; the destructor waits for it.
      std::lock_guard<std::mutex> hold(shared_->lock);
      shared_->closed = true;
      shared_->events.clear();
    }
    {
      std::lock_guard<std::mutex> hold(g_bindingsLock);
      Bindings().erase(shared_->id);
    }
    // Balanced by the last Release below. Without it, giving up ownRef_, or the callback dropping
    // its reference in OnStopBinding, could destroy the object while this method still uses it.
    AddRef();
    IBindStatusCallback* callback = callback_;
    IHttpNegotiate* negotiate = negotiate_;
    callback_ = nullptr;
    negotiate_ = nullptr;
    callback->OnStopBinding(result, text.empty() ? nullptr : text.c_str());
    callback->Release();
    if (negotiate) negotiate->Release();
    if (shared_->window) {
      // A window can be destroyed only by the thread that created it, so Finish has to run on the
      // binding thread.
      DestroyWindow(shared_->window);
      shared_->window = nullptr;
    }
    if (ownRef_) {
      ownRef_ = false;
      Release();
    }
    Release();
  }

 private:
  ~Binding() {
    // Cancel, join, then release: the worker may still be reading the body stream that info_ owns.
    // The join never waits for its own thread, because the worker holds Shared and no reference to
    // the binding.
    shared_->cancel = true;
    if (worker_.joinable()) worker_.join();
    ReleaseBindInfo(info_);
    if (callback_) callback_->Release();
    if (negotiate_) negotiate_->Release();
    std::lock_guard<std::mutex> hold(g_bindingsLock);
    Bindings().erase(shared_->id);
  }

  // Turns one event into callback calls. callback_ is valid on entry because Drain and
  // Authenticate look at stopped_ before each call; a case that calls out more than once has to
  // look again itself.
  void Deliver(Event& event) {
    switch (event.kind) {
      case Event::kProgress:
        callback_->OnProgress(0, 0, event.code, nullptr);
        break;
      case Event::kResponse:
        // Without an IHttpNegotiate the status and head are told to nobody. The answer and any
        // extra headers are not used; the string is only freed.
        if (negotiate_) {
          const std::u16string head = QivPlat::Utf8ToUtf16(event.bytes);
          LPWSTR additional = nullptr;
          negotiate_->OnResponse(event.code, head.c_str(), nullptr, &additional);
          CoTaskMemFree(additional);
        }
        break;
      // The whole body goes out in a single notification flagged as first, last and complete. An
      // empty body is announced as well, with size 0.
      case Event::kData: {
        auto* stream = new (std::nothrow) BodyStream(std::move(event.bytes));
        if (!stream) {
          Finish(E_OUTOFMEMORY, u"");
          break;
        }
        ULARGE_INTEGER size{};
        STATSTG stat;
        stream->Stat(&stat, STATFLAG_NONAME);
        size = stat.cbSize;
        FORMATETC format{0, nullptr, 1, -1, TYMED_ISTREAM};
        STGMEDIUM medium;
        std::memset(&medium, 0, sizeof medium);
        medium.tymed = TYMED_ISTREAM;
        medium.pstm = stream;
        const HRESULT taken = callback_->OnDataAvailable(
            BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE,
            static_cast<DWORD>(size.QuadPart), &format, &medium);
        // Drops the creation reference. A callback that wants to read later must have taken its
        // own.
        stream->Release();
        // A callback that cannot take the data ends the transfer with its reason.
        if (FAILED(taken)) Finish(taken, u"");
        break;
      }
      case Event::kStop:
        Finish(event.result, event.text);
        break;
      case Event::kAuthenticate:
        Authenticate(event);
        break;
      case Event::kSecurity: {
        IHttpSecurity* security = nullptr;
        if (SUCCEEDED(callback_->QueryInterface(IID_IHttpSecurity, reinterpret_cast<void**>(&security))) && security) {
          // The peer stays refused whatever the answer: its certificate is never taken unchecked.
          security->OnSecurityProblem(kInvalidCa);
          security->Release();
        }
        if (!stopped_) Finish(event.result, event.text);
        break;
      }
    }
  }

  static bool IsSecure(const std::string& url) {
    return url.size() > 8 && (url.compare(0, 8, "https://") == 0 || url.compare(0, 8, "HTTPS://") == 0);
  }

  // A 401 over https: the callback may give credentials, with which the exchange starts again once;
  // without them the 401 is delivered as it came.
  void Authenticate(Event& event) {
    // Set before the callback is called, so that Start does not ask again. If the second attempt
    // also ends in 401, that answer is delivered as an ordinary response.
    asked_ = true;
    LPWSTR user = nullptr;
    LPWSTR password = nullptr;
    IAuthenticateEx* extended = nullptr;
    IAuthenticate* plain = nullptr;
    HWND window = nullptr;
    // IAuthenticateEx is preferred and IAuthenticate is the fallback. Their return values are not
    // used; what counts is the strings they leave.
    if (SUCCEEDED(callback_->QueryInterface(IID_IAuthenticateEx, reinterpret_cast<void**>(&extended))) && extended) {
      AUTHENTICATEINFO info{};
      extended->AuthenticateEx(&window, &user, &password, &info);
      extended->Release();
    } else if (SUCCEEDED(callback_->QueryInterface(IID_IAuthenticate, reinterpret_cast<void**>(&plain))) && plain) {
      plain->Authenticate(&window, &user, &password);
      plain->Release();
    }
    if (stopped_) return;
    // The user name must not be empty, but an empty password is accepted. A null password means
    // that no credentials were given.
    const bool given = user && user[0] != 0 && password;
    if (given) {
      // The first worker queued the question as its last event, so this wait is short. It must end
      // before Start assigns worker_ anew and before the stream is moved under a possible reader.
      if (worker_.joinable()) worker_.join();
      QivPlatNet::Request again = retry_;
      again.user = QivPlat::Utf16ToUtf8(user);
      again.password = QivPlat::Utf16ToUtf8(password);
      if (again.stream) {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(bodyStart_);
        again.stream->Seek(to, STREAM_SEEK_SET, nullptr);
        rewound_ = true;
      }
      Start(std::move(again));
    }
    if (password) {
      // Overwrites the callback's password buffer before it goes back to the allocator.
      for (LPWSTR p = password; *p; ++p) *p = 0;
      CoTaskMemFree(password);
    }
    CoTaskMemFree(user);
    if (given) return;
    // Repeats by hand what the worker would have queued for another status: head, body, then a
    // stop with S_OK. The checks between the steps are needed because OnResponse may abort and
    // OnDataAvailable may refuse the data.
    Event response{Event::kResponse, event.code, S_OK, std::move(event.bytes), {}, {}};
    Deliver(response);
    if (stopped_) return;
    Event data{Event::kData, 0, S_OK, std::move(event.body), {}, {}};
    Deliver(data);
    if (!stopped_) Finish(S_OK, u"");
  }

  static constexpr DWORD kInvalidCa = 12045;  // ERROR_INTERNET_INVALID_CA
  bool asked_ = false;    // credentials were asked for once
  bool rewound_ = false;  // the body's start is known from the first attempt
  uint64_t bodyStart_ = 0;
  QivPlatNet::Request retry_;
  bool ownRef_ = true;  // the bind's own reference, given up when it stops
  bool stopped_ = false;
  HRESULT result_ = S_OK;
  IBindStatusCallback* callback_;
  IHttpNegotiate* negotiate_;
  BINDINFO info_;
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

// The message carries an id and not a pointer, so a notification that arrives after its binding
// has finished finds no entry and is ignored.
LRESULT CALLBACK BindingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kNotify) return DefWindowProcW(window, message, wParam, lParam);
  Binding* binding = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_bindingsLock);
    auto found = Bindings().find(static_cast<uint64_t>(wParam));
    if (found == Bindings().end()) return 0;
    binding = found->second;
    // The reference is taken while the entry is still listed and lasts across Drain, in which
    // Finish may give up the binding's own one. The lock ends with this block, since Finish needs
    // it.
    binding->AddRef();
  }
  binding->Drain();
  binding->Release();
  return 0;
}

// Registers the class on the first call and remembers the outcome, a failure included. A class
// that already exists under this name counts as success.
bool RegisterWindowClass() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = BindingWindowProc;
    wc.lpszClassName = kWindowClass;
    ok = RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  });
  return ok;
}

// Carries the callback from CreateAsyncBindCtx to BindToStorage and holds a reference to it. Apart
// from the running object table, which is passed on to the system call, the other bind context
// services are refused or do nothing.
class BindContext final : public QivPlatInternal::Unknown<IBindCtx> {
 public:
  explicit BindContext(IBindStatusCallback* callback) : callback_(callback) {
    if (callback_) callback_->AddRef();
  }
  IBindStatusCallback* Callback() const { return callback_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IBindCtx, kIidAsyncBindCtx});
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
    if (object) *object = nullptr;
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** keys) override {
    if (keys) *keys = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR) override { return E_FAIL; }

 private:
  ~BindContext() {
    if (callback_) callback_->Release();
  }
  IBindStatusCallback* callback_;
};

// Holds the URL text as given and does no network work until BindToStorage. It has no parts, so
// composing, common prefixes and relative paths are not implemented.
class UrlMoniker final : public QivPlatInternal::Unknown<IMoniker> {
 public:
  explicit UrlMoniker(std::u16string url) : url_(std::move(url)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IMoniker});
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    // CLSID_StdURLMoniker {79EAC9E0-BAF9-11CE-8C82-00AA004BA90B}
    *clsid = {0x79EAC9E0u, 0xBAF9u, 0x11CEu, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* context, IMoniker* left, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** reduced) override {
    if (!reduced) return E_POINTER;
    *reduced = this;
    // The caller gets the same object back and owns this additional reference.
    AddRef();
    return kReducedToSelf;
  }
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker** composite) override {
    if (composite) *composite = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker** monikers) override {
    if (!monikers) return E_POINTER;
    *monikers = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) override { return other == this ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) override {
    if (!hash) return E_POINTER;
    // Multiplies by 31 and adds each UTF-16 unit, wrapping at 32 bits: "ab" gives 97 * 31 + 98 =
    // 3105. An empty text would give 0.
    DWORD h = 0;
    for (char16_t c : url_) h = h * 31u + c;
    *hash = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker** inverse) override {
    if (inverse) *inverse = nullptr;
    return kNoInverse;
  }
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker** prefix) override {
    if (prefix) *prefix = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker** path) override {
    if (path) *path = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    const size_t bytes = (url_.size() + 1) * sizeof(char16_t);
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*name) return E_OUTOFMEMORY;
    std::memcpy(*name, url_.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* eaten, IMoniker** out) override {
    if (eaten) *eaten = 0;
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* kind) override {
    if (!kind) return E_POINTER;
    *kind = 6;  // MKSYS_URLMONIKER
    return S_OK;
  }

 private:
  ~UrlMoniker() = default;
  std::u16string url_;
};

// Runs on the thread that is to hear the callback. It collects the callback's interfaces, creates
// the window and the Binding, asks for the bind information, and hands over to Begin. Once the
// Binding exists, a failure is ended through Finish, which also destroys the window and gives up
// the references.
HRESULT UrlMoniker::BindToStorage(IBindCtx* context, IMoniker*, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!context) return E_INVALIDARG;
  if (riid != IID_IStream) return E_NOINTERFACE;
  void* own = nullptr;
  // Only BindContext answers this private id, and the downcast on the next line rests on that.
  // Another implementation of IBindCtx is refused with E_INVALIDARG.
  if (FAILED(context->QueryInterface(kIidAsyncBindCtx, &own)) || !own) return E_INVALIDARG;
  auto* bindContext = static_cast<BindContext*>(static_cast<IBindCtx*>(own));
  IBindStatusCallback* callback = bindContext->Callback();
  if (callback) callback->AddRef();
  bindContext->Release();
  if (!callback) return E_INVALIDARG;
  if (!RegisterWindowClass()) {
    callback->Release();
    return HRESULT_FROM_WIN32(GetLastError());
  }

  IHttpNegotiate* negotiate = nullptr;
  // The negotiate interface may come from the callback itself or from its service provider. Having
  // none is no error; the transfer then runs without extra headers.
  if (FAILED(callback->QueryInterface(IID_IHttpNegotiate, reinterpret_cast<void**>(&negotiate)))) {
    negotiate = nullptr;
    IServiceProvider* services = nullptr;
    if (SUCCEEDED(callback->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services))) && services) {
      if (FAILED(services->QueryService(IID_IHttpNegotiate, IID_IHttpNegotiate, reinterpret_cast<void**>(&negotiate))))
        negotiate = nullptr;
      services->Release();
    }
  }

  // A message-only window belongs to the thread that creates it, and this is what brings the
  // worker's notifications back to the binding thread.
  HWND window = CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!window) {
    const HRESULT failed = HRESULT_FROM_WIN32(GetLastError());
    if (negotiate) negotiate->Release();
    callback->Release();
    return failed;
  }
  auto* binding = new (std::nothrow) Binding(callback, negotiate, window);
  if (negotiate) negotiate->Release();
  // The Binding has taken its own references by now. The raw callback pointer is still used below
  // and stays valid because the Binding keeps its reference until Finish.
  callback->Release();
  if (!binding) {
    DestroyWindow(window);
    return E_OUTOFMEMORY;
  }

  BINDINFO& info = binding->Info();
  info.cbSize = sizeof(BINDINFO);
  DWORD flags = 0;
  HRESULT hr = S_OK;
  IBindStatusCallbackEx* extended = nullptr;
  // GetBindInfoEx takes precedence where the callback offers it. Either call fills the structure
  // inside the Binding, so what it hands over is released with the Binding.
  if (SUCCEEDED(callback->QueryInterface(IID_IBindStatusCallbackEx, reinterpret_cast<void**>(&extended))) && extended) {
    DWORD flags2 = 0, reserved = 0;
    hr = extended->GetBindInfoEx(&flags, &info, &flags2, &reserved);
    extended->Release();
  } else {
    hr = callback->GetBindInfo(&flags, &info);
  }
  if (FAILED(hr)) {
    binding->Finish(hr, u"");
    return hr;
  }

  QivPlatNet::Request request;
  request.url = QivPlat::Utf16ToUtf8(url_);
  switch (info.dwBindVerb) {
    case BINDVERB_GET: request.method = "GET"; break;
    case BINDVERB_POST: request.method = "POST"; break;
    case BINDVERB_PUT: request.method = "PUT"; break;
    default:
      request.method = info.szCustomVerb ? QivPlat::Utf16ToUtf8(info.szCustomVerb) : std::string();
      // The verb goes into the request line, where a space or line end would split it. "PROPFIND"
      // passes; "GET /x" and a missing verb are refused.
      if (request.method.empty() || request.method.find_first_of(" \t\r\n") != std::string::npos) {
        binding->Finish(E_INVALIDARG, u"");
        return E_INVALIDARG;
      }
      break;
  }
  // The transfer ends when the caller aborts it; it sets its own limits.
  request.receiveMs = 0;
  // 0 means no limit for sending and receiving. Resolving and connecting keep the defaults of
  // Request.
  request.sendMs = 0;

  // The callback receives the IBinding here, before a worker exists, so no progress can come ahead
  // of the start.
  hr = callback->OnStartBinding(0, binding);
  if (FAILED(hr)) {
    binding->Finish(hr, u"");
    return hr;
  }
  return binding->Begin(std::move(request), url_);
}

}  // namespace

extern "C" {

// The reserved value and the format enumerator are ignored. The callback is required, and the new
// context's first reference goes to the caller.
HRESULT WINAPI CreateAsyncBindCtx(DWORD, IBindStatusCallback* callback, IEnumFORMATETC*, IBindCtx** context) {
  if (!context) return E_INVALIDARG;
  *context = nullptr;
  if (!callback) return E_INVALIDARG;
  auto* made = new (std::nothrow) BindContext(callback);
  if (!made) return E_OUTOFMEMORY;
  *context = made;
  return S_OK;
}

// Accepts absolute http and https URLs only; a base moniker is answered with E_NOTIMPL. The output
// is set to null before the other checks, so it is null on those failures.
HRESULT WINAPI CreateURLMonikerEx(IMoniker* context, LPCWSTR url, IMoniker** moniker, DWORD) {
  if (!moniker) return E_INVALIDARG;
  *moniker = nullptr;
  if (!url) return E_INVALIDARG;
  if (context) return E_NOTIMPL;
  const std::u16string text(url);
  auto starts = [&](const char16_t* prefix) {
    const size_t n = std::char_traits<char16_t>::length(prefix);
    if (text.size() <= n) return false;
    for (size_t i = 0; i < n; ++i) {
      char16_t c = text[i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (!starts(u"http://") && !starts(u"https://")) return MK_E_SYNTAX;
  auto* made = new (std::nothrow) UrlMoniker(text);
  if (!made) return E_OUTOFMEMORY;
  *moniker = made;
  return S_OK;
}

}  // extern "C"

namespace QivPlat {
// The number of exchanges whose thread is still running. A binding whose worker has finished is
// not counted, even if its events still wait for delivery.
unsigned ActiveUrlBindings() { return g_active.load(); }
}  // namespace QivPlat
