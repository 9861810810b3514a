// The embedded browser's fake runtime: the loader, environments, controllers on live windows, views,
// cookie stores per data folder and the events the driver raises. Every object belongs to the thread
// that made its environment; what it completes or announces is posted to that thread's runtime window.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "com/unknown_internal.h"
#include "kernel/location.h"
#include "plat/hostpath.h"
#include "plat/windows.h"
#include "kernel/text.h"
#include "webview/runtime_internal.h"

namespace QivPlatInternal::WebView {

namespace {

// As an HRESULT this is 0x80070002. The loader's functions answer it directly to their caller when
// there is no runtime, before any handler is involved.
constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr HRESULT kInvalidWindow = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(5023);  // ERROR_INVALID_STATE: the view was closed
// The message that brings one piece of work to a thread's runtime window. Its wParam is the key of
// the closure in Global::work. WM_APP starts the range left to applications, so no system message
// has this number.
constexpr UINT kRunWork = WM_APP + 0x3A7;
constexpr const char16_t kWindowClass[] = u"QivPlatWebViewRuntime";

struct EnvironmentObject;

// The state shared by all threads. The mutex is not recursive, so code that holds it must not call
// Faults, StoreOf, ThreadWindow, PostToThread, FindViewState or Trace, each of which takes it
// again. Handlers of the host must not be called under it either, since they come back into these
// functions.
struct Global {
  std::mutex lock;
  QivPlat::WebView::Faults faults;
  std::string installedVersion = "116.0.1938.69";
  QivPlat::WebView::TraceSink sink = nullptr;
  void* sinkContext = nullptr;
  // One message window for each thread that has created an environment. An entry whose window no
  // longer exists is dropped at the next lookup.
  std::map<DWORD, HWND> threadWindows;
  // Closures on their way to another thread or to a later turn of the same loop. An entry leaves
  // when its message is handled or when posting it fails.
  std::map<uint64_t, std::function<void()>> work;
  uint64_t nextWork = 1;
  unsigned nextView = 1;
  std::map<unsigned, std::shared_ptr<ViewState>> views;
  // Plain pointers without a reference: the constructor enters the object and the destructor takes
  // it out, both under the lock. Whoever wants to use one after unlocking must first win a
  // reference with TryAddRef.
  std::vector<EnvironmentObject*> environments;
  std::map<std::string, std::shared_ptr<std::vector<CookieInfo>>> stores;  // guarded by lock as well
};

Global& G() {
  // Kept for the life of the process: threads outlive static destruction.
  static Global* g = new Global;
  return *g;
}

// One counter for every event of every object, so a token names a single registration in the
// process. Counting starts at 1, and a token left at zero matches none.
std::atomic<int64_t> g_nextToken{1};

QivPlat::WebView::Faults Faults() {
  // The copy gives the caller one consistent set, and the lock is gone again before any handler
  // runs.
  std::lock_guard<std::mutex> hold(G().lock);
  return G().faults;
}

LRESULT CALLBACK RuntimeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kRunWork) return DefWindowProcW(window, message, wParam, lParam);
  std::function<void()> work;
  {
    std::lock_guard<std::mutex> hold(G().lock);
    auto it = G().work.find(static_cast<uint64_t>(wParam));
    if (it == G().work.end()) return 0;
    // The closure is taken out of the table first and run only after the lock is released, because
    // it calls handlers, traces and posts more work. A second message with the same id finds no
    // entry and does nothing.
    work = std::move(it->second);
    G().work.erase(it);
  }
  work();
  return 0;
}

HWND ThreadWindow(DWORD thread) {
  std::lock_guard<std::mutex> hold(G().lock);
  auto it = G().threadWindows.find(thread);
  if (it == G().threadWindows.end()) return nullptr;
  // Windows destroys a thread's windows when the thread ends, so this test also finds threads that
  // are gone. Callers take null to mean that the thread cannot be reached.
  if (!IsWindow(it->second)) {
    G().threadWindows.erase(it);
    return nullptr;
  }
  return it->second;
}

bool OnThread(DWORD owner) { return GetCurrentThreadId() == owner; }

std::string ToHostPath(const std::string& windowsPath) {
  std::string buffer(4096, '\0');
  const DWORD n = GetHostPathA(windowsPath.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // A length of 4096 or more counts as a failure, so a path is never used cut short. Failure is
  // reported as empty text, and the callers test for that.
  if (n == 0 || n >= buffer.size()) return std::string();
  buffer.resize(n);
  return buffer;
}

// The version of the runtime in the folder (empty text: the installed one); false when there is none.
bool RuntimeVersion(LPCWSTR folder, std::string& version) {
  if (folder == nullptr || folder[0] == 0) {
    std::lock_guard<std::mutex> hold(G().lock);
    // The noRuntime fault hides only the installed runtime. A folder named by the caller is looked
    // up on disk whatever the fault says.
    if (G().faults.noRuntime) return false;
    version = G().installedVersion;
    return true;
  }
  const std::string host = ToHostPath(Utf8(folder));
  if (host.empty()) return false;
  std::ifstream file(host + "/" + QivPlat::WebView::kVersionFileName);
  if (!file) return false;
  // Only the first line counts, up to 127 characters, and trailing blanks and carriage returns are
  // cut: a line "116.0.1" ending in CR LF gives 116.0.1. A file whose first line is empty counts
  // as no runtime.
  char line[128] = {};
  file.getline(line, sizeof line);
  version = line;
  while (!version.empty() && (version.back() == '\r' || version.back() == ' ')) version.pop_back();
  return !version.empty();
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  // Creates each leading part in turn: for /a/b the loop stops at 2 and at 4 and makes /a, then
  // /a/b. Beginning at 1 passes over the slash of the root.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // mkdir also answers EEXIST when the name belongs to a plain file, so only this last look tells
  // whether the path really is a directory.
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::shared_ptr<std::vector<CookieInfo>> StoreOf(const std::string& dataFolder) {
  std::lock_guard<std::mutex> hold(G().lock);
  // The key is the text of the folder, so views with the same text share one list. The pointer may
  // be kept after unlocking, but the list behind it may be read or changed only with the lock held
  // again.
  auto& store = G().stores[dataFolder];
  if (!store) store = std::make_shared<std::vector<CookieInfo>>();
  return store;
}

// Event registrations of one event: tokens in the order handlers were added.
template <class Handler>
struct Handlers {
  // Each entry owns one reference to its handler, taken in Add and given back in Remove or Clear.
  std::vector<std::pair<int64_t, Handler*>> list;
  HRESULT Add(Handler* handler, EventRegistrationToken* token) {
    if (token == nullptr) return E_POINTER;
    if (handler == nullptr) return E_INVALIDARG;
    handler->AddRef();
    token->value = g_nextToken++;
    list.emplace_back(token->value, handler);
    return S_OK;
  }
  HRESULT Remove(EventRegistrationToken token) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->first != token.value) continue;
      it->second->Release();
      list.erase(it);
      return S_OK;
    }
    return S_OK;  // an unknown token is no error, as the browser has it
  }
  // Calls every handler registered now; a handler may add or remove registrations meanwhile.
  template <class... Args>
  unsigned Fire(Args... args) {
    // The calls go over a copy with its own references, since a handler may change list while it
    // runs. If A and B are registered and A removes B, B is still called this time and the result
    // is 2; a handler added meanwhile waits for the next event.
    std::vector<Handler*> now;
    for (auto& entry : list) {
      entry.second->AddRef();
      now.push_back(entry.second);
    }
    for (Handler* h : now) {
      h->Invoke(args...);
      h->Release();
    }
    return static_cast<unsigned>(now.size());
  }
  void Clear() {
    for (auto& entry : list) entry.second->Release();
    list.clear();
  }
  ~Handlers() { Clear(); }
};

// ---- cookies ----

struct Uri {
  std::string scheme, host, path;
};

Uri ParseUri(const std::string& text) {
  Uri u;
  const size_t colon = text.find("://");
  if (colon == std::string::npos) return u;
  for (size_t i = 0; i < colon; ++i) u.scheme += static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
  size_t at = colon + 3;
  const size_t end = text.find_first_of("/?#", at);
  std::string authority = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // Everything up to the last @ is user information and does not belong to the host.
  const size_t user = authority.rfind('@');
  if (user != std::string::npos) authority.erase(0, user + 1);
  const size_t port = authority.find(':');
  if (port != std::string::npos) authority.resize(port);
  for (char& c : authority) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  u.host = authority;
  if (end != std::string::npos && text[end] == '/') {
    const size_t stop = text.find_first_of("?#", end);
    u.path = text.substr(end, stop == std::string::npos ? std::string::npos : stop - end);
  }
  // An address that stops after the host has the path /, so a cookie for / matches it.
  if (u.path.empty()) u.path.assign(1, '/');
  return u;
}

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, and the bytes of a UTF-8 text
  // beyond ASCII are negative where char is signed.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Seconds since 1970 on the layer's wall clock, which tests move with the manual clock.
double Now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // A FILETIME counts steps of 100 nanoseconds from 1601. The constant is the start of 1970 in
  // those steps, so 116444736010000000 ticks give 1.0.
  return (static_cast<double>(ticks) - 116444736000000000.0) / 1e7;
}

// An expiry of -1 marks a session cookie, which does not run out. A cookie that expires exactly
// now is already expired.
bool Expired(const CookieInfo& c, double now) { return c.expires != -1 && c.expires <= now; }

bool CookieMatches(const CookieInfo& c, const std::string& uri) {
  // An empty address asks for everything: Cookies then returns the whole store, and DeleteCookies
  // removes the name for every domain.
  if (uri.empty()) return true;
  const Uri u = ParseUri(uri);
  if (u.host.empty()) return false;
  std::string domain = Lower(c.domain);
  if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
  const bool hostMatch = u.host == domain ||
                         (u.host.size() > domain.size() && u.host.compare(u.host.size() - domain.size(), domain.size(), domain) == 0 &&
                          u.host[u.host.size() - domain.size() - 1] == '.');
  if (!hostMatch) return false;
  const std::string& p = c.path.empty() ? std::string("/") : c.path;
  // The cookie's path must be a whole leading part of the address's path: /app matches /app and
  // /app/x, and the next line refuses /apple. A path that ends in a slash needs no such check.
  if (u.path.compare(0, p.size(), p) != 0) return false;
  if (u.path.size() > p.size() && p.back() != '/' && u.path[p.size()] != '/') return false;
  if (c.secure && u.scheme != "https") return false;
  return true;
}

constexpr IID kIID_OwnCookie = {0x3C5E8A71u, 0x0D2Fu, 0x4B6Eu, {0x9A, 0x41, 0x7E, 0x12, 0xC8, 0x55, 0x03, 0xB9}};

// Holds its own copy of the cookie's data. The put methods change only that copy; the store learns
// of it when the host passes the object to AddOrUpdateCookie.
class CookieObject final : public QivPlatInternal::Unknown<ICoreWebView2Cookie> {
 public:
  explicit CookieObject(CookieInfo info) : info_(std::move(info)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2Cookie, kIID_OwnCookie});
  }
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* v) override { return OutString(info_.name, v); }
  HRESULT STDMETHODCALLTYPE get_Value(LPWSTR* v) override { return OutString(info_.value, v); }
  HRESULT STDMETHODCALLTYPE put_Value(LPCWSTR v) override {
    if (v == nullptr) return E_INVALIDARG;
    info_.value = Utf8(v);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR* v) override { return OutString(info_.domain, v); }
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* v) override { return OutString(info_.path, v); }
  HRESULT STDMETHODCALLTYPE get_Expires(double* v) override { return Out(v, info_.expires); }
  HRESULT STDMETHODCALLTYPE put_Expires(double v) override {
    // -1 turns the cookie into a session cookie, which get_IsSession reads back from the same
    // field. Other negative times are refused and leave the old value.
    if (v < 0 && v != -1) return E_INVALIDARG;
    info_.expires = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsHttpOnly(BOOL* v) override { return Out(v, info_.httpOnly ? TRUE : FALSE); }
  HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL v) override {
    info_.httpOnly = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND* v) override { return Out(v, info_.sameSite); }
  HRESULT STDMETHODCALLTYPE put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND v) override {
    if (v < COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE || v > COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT) return E_INVALIDARG;
    info_.sameSite = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsSecure(BOOL* v) override { return Out(v, info_.secure ? TRUE : FALSE); }
  HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL v) override {
    info_.secure = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsSession(BOOL* v) override { return Out(v, info_.expires == -1 ? TRUE : FALSE); }

  const CookieInfo& Info() const { return info_; }

 private:
  template <class T>
  static HRESULT Out(T* out, T value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
  CookieInfo info_;
};

const CookieObject* OwnCookie(ICoreWebView2Cookie* cookie) {
  // A cookie made elsewhere is no argument: only the runtime's own answer for its private identifier.
  void* own = nullptr;
  if (cookie == nullptr || FAILED(cookie->QueryInterface(kIID_OwnCookie, &own)) || own == nullptr) return nullptr;
  // The reference from QueryInterface is given back at once, so the returned pointer lives only as
  // long as the caller's own reference to cookie.
  cookie->Release();
  return static_cast<const CookieObject*>(static_cast<ICoreWebView2Cookie*>(own));
}

class CookieListObject final : public QivPlatInternal::Unknown<ICoreWebView2CookieList> {
 public:
  // The list is a snapshot: cookies set or deleted after it was made do not show in it.
  explicit CookieListObject(std::vector<CookieInfo> cookies) : cookies_(std::move(cookies)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2CookieList});
  }
  HRESULT STDMETHODCALLTYPE get_Count(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<UINT>(cookies_.size());
    return S_OK;
  }
  // Every call makes a new object from the snapshot. Changing the cookie read at index 0 affects
  // neither the list nor a second object read at the same index.
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT index, ICoreWebView2Cookie** cookie) override {
    if (cookie == nullptr) return E_POINTER;
    *cookie = nullptr;
    if (index >= cookies_.size()) return E_INVALIDARG;
    *cookie = new (std::nothrow) CookieObject(cookies_[index]);
    return *cookie != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<CookieInfo> cookies_;
};

// Works on the store of a data folder rather than of a view, so managers taken from different
// views with the same folder see the same cookies. Its cookie methods refuse any thread but the
// owner's.
class CookieManagerObject final : public QivPlatInternal::Unknown<ICoreWebView2CookieManager> {
 public:
  CookieManagerObject(DWORD owner, std::string dataFolder) : owner_(owner), folder_(std::move(dataFolder)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2CookieManager});
  }
  HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                         ICoreWebView2Cookie** cookie) override {
    if (!OnThread(owner_)) return RPC_E_WRONG_THREAD;
    if (cookie == nullptr) return E_POINTER;
    *cookie = nullptr;
    // An empty value is allowed and only a null one refused, while name and domain must have text.
    // A missing or empty path becomes / below. Nothing is stored yet; that takes
    // AddOrUpdateCookie.
    if (name == nullptr || name[0] == 0 || value == nullptr || domain == nullptr || domain[0] == 0) return E_INVALIDARG;
    CookieInfo info;
    info.name = Utf8(name);
    info.value = Utf8(value);
    info.domain = Utf8(domain);
    info.path = path != nullptr && path[0] != 0 ? Utf8(path) : "/";
    *cookie = new (std::nothrow) CookieObject(std::move(info));
    return *cookie != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE CopyCookie(ICoreWebView2Cookie* source, ICoreWebView2Cookie** cookie) override {
    if (!OnThread(owner_)) return RPC_E_WRONG_THREAD;
    if (cookie == nullptr) return E_POINTER;
    *cookie = nullptr;
    const CookieObject* own = OwnCookie(source);
    if (own == nullptr) return E_INVALIDARG;
    *cookie = new (std::nothrow) CookieObject(own->Info());
    return *cookie != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR uri, ICoreWebView2GetCookiesCompletedHandler* handler) override {
    if (!OnThread(owner_)) return RPC_E_WRONG_THREAD;
    if (handler == nullptr) return E_POINTER;
    const std::string address = uri != nullptr ? Utf8(uri) : std::string();
    handler->AddRef();
    // The closure takes copies of the folder and the address but not this, so the host may release
    // the manager before the answer comes. The reference just added to handler belongs to the
    // closure.
    const std::string folder = folder_;
    const bool posted = PostToThread(owner_, [handler, address, folder] {
      // The store is read when the loop gets here, not when GetCookies was called, so a cookie set
      // in between is part of the answer.
      auto list = QivPlat::WebView::Cookies(folder, address);
      Trace("cookies read|%zu|", list.size());
      auto* cookies = new (std::nothrow) CookieListObject(std::move(list));
      handler->Invoke(cookies != nullptr ? S_OK : E_OUTOFMEMORY, cookies);
      if (cookies != nullptr) cookies->Release();
      handler->Release();
    });
    if (!posted) {
      // The closure will not run, so the reference taken for it is given back here.
      handler->Release();
      return E_UNEXPECTED;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie* cookie) override {
    if (!OnThread(owner_)) return RPC_E_WRONG_THREAD;
    const CookieObject* own = OwnCookie(cookie);
    if (own == nullptr) return E_INVALIDARG;
    const CookieInfo& info = own->Info();
    auto store = StoreOf(folder_);
    {
      std::lock_guard<std::mutex> hold(G().lock);
      bool replaced = false;
      for (CookieInfo& c : *store) {
        // Name, domain without regard to case, and path identify a cookie. A cookie with the same
        // three is overwritten in place and keeps its position; otherwise the new one goes to the
        // end.
        if (c.name == info.name && Lower(c.domain) == Lower(info.domain) && c.path == info.path) {
          c = info;
          replaced = true;
        }
      }
      if (!replaced) store->push_back(info);
    }
    // The value is a secret of the page's session: only its length is traced.
    Trace("cookie set|%s|length|%zu|domain|%s|path|%s|httponly|%d|secure|%d|samesite|%d|", info.name.c_str(),
          Utf16(info.value).size(), info.domain.c_str(), info.path.c_str(), info.httpOnly, info.secure,
          static_cast<int>(info.sameSite));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DeleteCookie(ICoreWebView2Cookie* cookie) override {
    if (!OnThread(owner_)) return RPC_E_WRONG_THREAD;
    const CookieObject* own = OwnCookie(cookie);
    if (own == nullptr) return E_INVALIDARG;
    // Only the identity is compared, so a cookie object whose value or flags have since changed
    // still deletes its stored counterpart.
    return Erase([&](const CookieInfo& c) {
      return c.name == own->Info().name && Lower(c.domain) == Lower(own->Info().domain) && c.path == own->Info().path;
    });
  }
  HRESULT STDMETHODCALLTYPE DeleteCookies(LPCWSTR name, LPCWSTR uri) override {
    if (!OnThread(owner_)) return RPC_E_WRONG_THREAD;
    if (name == nullptr || uri == nullptr) return E_INVALIDARG;
    const std::string n = Utf8(name), u = Utf8(uri);
    return Erase([&](const CookieInfo& c) { return c.name == n && CookieMatches(c, u); });
  }
  HRESULT STDMETHODCALLTYPE DeleteCookiesWithDomainAndPath(LPCWSTR name, LPCWSTR domain, LPCWSTR path) override {
    if (!OnThread(owner_)) return RPC_E_WRONG_THREAD;
    if (name == nullptr || domain == nullptr) return E_INVALIDARG;
    const std::string n = Utf8(name), d = Lower(Utf8(domain)), p = path != nullptr ? Utf8(path) : std::string();
    // Without a path the cookies of that name and domain go for all paths. The domain has to be
    // equal here, whereas DeleteCookies matches an address and so reaches parent domains as well.
    return Erase([&](const CookieInfo& c) { return c.name == n && Lower(c.domain) == d && (p.empty() || c.path == p); });
  }
  HRESULT STDMETHODCALLTYPE DeleteAllCookies() override {
    if (!OnThread(owner_)) return RPC_E_WRONG_THREAD;
    return Erase([](const CookieInfo&) { return true; });
  }

 private:
  // The predicate runs with the global lock held, so it must not call anything that takes the
  // lock. Finding nothing to delete is still S_OK, with a count of 0 in the trace.
  template <class Match>
  HRESULT Erase(Match match) {
    auto store = StoreOf(folder_);
    size_t removed = 0;
    {
      std::lock_guard<std::mutex> hold(G().lock);
      for (auto it = store->begin(); it != store->end();) {
        if (match(*it)) {
          it = store->erase(it);
          ++removed;
        } else {
          ++it;
        }
      }
    }
    Trace("cookies deleted|%zu|", removed);
    return S_OK;
  }
  DWORD owner_;
  std::string folder_;
};

// ---- event arguments ----

class MoveFocusArgs final : public QivPlatInternal::Unknown<ICoreWebView2MoveFocusRequestedEventArgs> {
 public:
  explicit MoveFocusArgs(COREWEBVIEW2_MOVE_FOCUS_REASON reason) : reason_(reason) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2MoveFocusRequestedEventArgs});
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_MOVE_FOCUS_REASON* r) override {
    if (r == nullptr) return E_POINTER;
    *r = reason_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = handled ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v != FALSE;
    return S_OK;
  }
  // FireMoveFocusRequested reads this directly after the handlers have run. With several handlers
  // the last put_Handled decides.
  bool handled = false;

 private:
  COREWEBVIEW2_MOVE_FOCUS_REASON reason_;
};

class KeyArgs final : public QivPlatInternal::Unknown<ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  KeyArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key) : kind_(kind), key_(key) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2AcceleratorKeyPressedEventArgs});
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* v) override {
    if (v == nullptr) return E_POINTER;
    *v = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* v) override {
    if (v == nullptr) return E_POINTER;
    *v = key_;
    return S_OK;
  }
  // The layout is that of the lParam of WM_KEYDOWN and WM_KEYUP: a key going down gives 1, a key
  // coming up also sets bits 30 and 31. The scan code bits stay 0.
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* v) override {
    if (v == nullptr) return E_POINTER;
    // Repeat count 1; the transition and previous-state bits of a key coming up.
    const bool up = kind_ == COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP || kind_ == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
    *v = static_cast<INT>(up ? 0xC0000001u : 0x00000001u);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* v) override {
    if (v == nullptr) return E_POINTER;
    // The same state as in get_KeyEventLParam, as separate fields: one repeat, scan code 0, no
    // extended key and no menu key. A key coming up was down before and is now released, so the
    // last two fields change together.
    const bool up = kind_ == COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP || kind_ == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
    *v = COREWEBVIEW2_PHYSICAL_KEY_STATUS{1, 0, FALSE, FALSE, up ? TRUE : FALSE, up ? TRUE : FALSE};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = handled ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v != FALSE;
    return S_OK;
  }
  bool handled = false;

 private:
  COREWEBVIEW2_KEY_EVENT_KIND kind_;
  UINT key_;
};

class NewWindowArgs final : public QivPlatInternal::Unknown<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
  ~NewWindowArgs() override {
    if (newWindow_ != nullptr) newWindow_->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2NewWindowRequestedEventArgs});
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return OutString(uri_, v); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* w) override {
    // The new window gets its reference before the old one loses its own, so setting the same
    // window again cannot destroy it. Null just clears the choice.
    if (w != nullptr) w->AddRef();
    if (newWindow_ != nullptr) newWindow_->Release();
    newWindow_ = w;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** w) override {
    if (w == nullptr) return E_POINTER;
    *w = newWindow_;
    if (newWindow_ != nullptr) newWindow_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = handled ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** d) override {
    // Without deferrals the host has to decide before its handler returns; OpenWindow reads
    // handled as soon as Fire is done.
    if (d != nullptr) *d = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** f) override {
    if (f != nullptr) *f = nullptr;
    return E_NOTIMPL;
  }
  bool handled = false;

 private:
  std::string uri_;
  ICoreWebView2* newWindow_ = nullptr;
};

class ProcessFailedArgs final : public QivPlatInternal::Unknown<ICoreWebView2ProcessFailedEventArgs2> {
 public:
  ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason,
                    std::string description, int exitCode, bool second)
      : kind_(kind), reason_(reason), description_(std::move(description)), exitCode_(exitCode), second_(second) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // The object always has the methods of the second interface, but admits to it only when
    // second_ is set. The noProcessFailedArgs2 fault clears it, and the host then sees arguments
    // as an older runtime gives them.
    if (second_) return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs2});
    return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2ProcessFailedEventArgs});
  }
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override {
    if (v == nullptr) return E_POINTER;
    *v = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* v) override {
    if (v == nullptr) return E_POINTER;
    *v = reason_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* v) override {
    if (v == nullptr) return E_POINTER;
    *v = exitCode_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* v) override { return OutString(description_, v); }
  HRESULT STDMETHODCALLTYPE get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** v) override {
    if (v != nullptr) *v = nullptr;
    return E_NOTIMPL;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
  COREWEBVIEW2_PROCESS_FAILED_REASON reason_;
  std::string description_;
  int exitCode_;
  bool second_;
};

class CertificateObject final : public QivPlatInternal::Unknown<ICoreWebView2ClientCertificate> {
 public:
  CertificateObject(std::string subject, unsigned index) : subject_(std::move(subject)), index_(index) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2ClientCertificate});
  }
  HRESULT STDMETHODCALLTYPE get_Subject(LPWSTR* v) override { return OutString(subject_, v); }
  HRESULT STDMETHODCALLTYPE get_Issuer(LPWSTR* v) override { return OutString("QivPlat Test Issuer", v); }
  HRESULT STDMETHODCALLTYPE get_ValidFrom(double* v) override { return Number(v, 0); }
  HRESULT STDMETHODCALLTYPE get_ValidTo(double* v) override { return Number(v, 4102444800.0); }
  HRESULT STDMETHODCALLTYPE get_DerEncodedSerialNumber(LPWSTR* v) override {
    // The serial number is the position counted from one, so the first certificate offered has the
    // index 0 and the serial 1.
    return OutString(std::to_string(index_ + 1), v);
  }
  HRESULT STDMETHODCALLTYPE get_DisplayName(LPWSTR* v) override { return OutString(subject_, v); }
  HRESULT STDMETHODCALLTYPE ToPemEncoding(LPWSTR* v) override {
    if (v != nullptr) *v = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_PemEncodedIssuerCertificateChain(ICoreWebView2StringCollection** v) override {
    if (v != nullptr) *v = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CLIENT_CERTIFICATE_KIND* v) override {
    if (v == nullptr) return E_POINTER;
    *v = COREWEBVIEW2_CLIENT_CERTIFICATE_KIND_OTHER;
    return S_OK;
  }
  unsigned Index() const { return index_; }

 private:
  static HRESULT Number(double* out, double v) {
    if (out == nullptr) return E_POINTER;
    *out = v;
    return S_OK;
  }
  std::string subject_;
  unsigned index_;
};

class CertificateListObject final : public QivPlatInternal::Unknown<ICoreWebView2ClientCertificateCollection> {
 public:
  explicit CertificateListObject(std::vector<CertificateObject*> items) : items_(std::move(items)) {
    // The list takes its own references, so a host may keep it longer than the event arguments it
    // came from.
    for (auto* c : items_) c->AddRef();
  }
  ~CertificateListObject() override {
    for (auto* c : items_) c->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2ClientCertificateCollection});
  }
  HRESULT STDMETHODCALLTYPE get_Count(UINT* v) override {
    if (v == nullptr) return E_POINTER;
    *v = static_cast<UINT>(items_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT index, ICoreWebView2ClientCertificate** c) override {
    if (c == nullptr) return E_POINTER;
    *c = nullptr;
    if (index >= items_.size()) return E_INVALIDARG;
    // The host gets the very object that the arguments hold, not a copy. put_SelectedCertificate
    // depends on this, as it recognises a certificate by its address.
    items_[index]->AddRef();
    *c = items_[index];
    return S_OK;
  }

 private:
  std::vector<CertificateObject*> items_;
};

class CertificateArgs final : public QivPlatInternal::Unknown<ICoreWebView2ClientCertificateRequestedEventArgs> {
 public:
  CertificateArgs(std::string host, const std::vector<std::string>& subjects) : host_(std::move(host)) {
    for (size_t i = 0; i < subjects.size(); ++i) {
      // The index is the position in subjects and is what Selected reports later. If one object
      // cannot be allocated it is left out, and the others keep their own index.
      auto* c = new (std::nothrow) CertificateObject(subjects[i], static_cast<unsigned>(i));
      if (c != nullptr) items_.push_back(c);
    }
  }
  ~CertificateArgs() override {
    for (auto* c : items_) c->Release();
    if (selected_ != nullptr) selected_->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2ClientCertificateRequestedEventArgs});
  }
  HRESULT STDMETHODCALLTYPE get_Host(LPWSTR* v) override { return OutString(host_, v); }
  HRESULT STDMETHODCALLTYPE get_Port(int* v) override {
    if (v == nullptr) return E_POINTER;
    *v = 443;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsProxy(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowedCertificateAuthorities(ICoreWebView2StringCollection** v) override {
    if (v != nullptr) *v = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_MutuallyTrustedCertificates(ICoreWebView2ClientCertificateCollection** v) override {
    if (v == nullptr) return E_POINTER;
    *v = new (std::nothrow) CertificateListObject(items_);
    return *v != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_SelectedCertificate(ICoreWebView2ClientCertificate** v) override {
    if (v == nullptr) return E_POINTER;
    *v = selected_;
    if (selected_ != nullptr) selected_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_SelectedCertificate(ICoreWebView2ClientCertificate* v) override {
    // Only one of the offered certificates can be chosen.
    CertificateObject* found = nullptr;
    for (auto* c : items_)
      if (static_cast<ICoreWebView2ClientCertificate*>(c) == v) found = c;
    if (v != nullptr && found == nullptr) return E_INVALIDARG;
    // Reference first, release second: choosing the certificate that is already chosen must not
    // drop it. A null argument gets here with found null and clears the choice.
    if (found != nullptr) found->AddRef();
    if (selected_ != nullptr) selected_->Release();
    selected_ = found;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = cancel ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = handled ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** d) override {
    if (d != nullptr) *d = nullptr;
    return E_NOTIMPL;
  }
  // The position of the chosen certificate in the subjects that were passed in, or -1 when the
  // host chose none. With subjects A and B and B chosen it is 1.
  int Selected() const { return selected_ != nullptr ? static_cast<int>(selected_->Index()) : -1; }
  bool handled = false, cancel = false;

 private:
  std::string host_;
  std::vector<CertificateObject*> items_;
  CertificateObject* selected_ = nullptr;
};

class WebMessageArgs final : public QivPlatInternal::Unknown<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // The source is copied when the message is raised, so a navigation started by a handler does not
  // change what the later handlers read.
  WebMessageArgs(std::string source, std::string json) : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2WebMessageReceivedEventArgs});
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return OutString(source_, v); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override { return OutString(json_, v); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
    if (v == nullptr) return E_POINTER;
    *v = nullptr;
    // Only a JSON string is a string message: its text without quotes and escapes of quote and backslash.
    if (json_.size() < 2 || json_.front() != '"' || json_.back() != '"') return E_INVALIDARG;
    std::string text;
    for (size_t i = 1; i + 1 < json_.size(); ++i) {
      if (json_[i] == '\\' && i + 2 < json_.size()) ++i;
      text += json_[i];
    }
    return OutString(text, v);
  }

 private:
  std::string source_, json_;
};

// A JSON text as the page's JSON.parse would take it: bounded in depth, nothing after the value.
class JsonCheck {
 public:
  // Keeps only a reference, so the text must outlive the check.
  explicit JsonCheck(const std::string& t) : t_(t) {}
  // Blanks around the value are fine, anything else after it is not: "1 " passes and "1 2" fails.
  // An empty text fails in Value.
  bool Whole() {
    Space();
    if (!Value(0)) return false;
    Space();
    return at_ == t_.size();
  }

 private:
  void Space() {
    while (at_ < t_.size() && (t_[at_] == ' ' || t_[at_] == '\t' || t_[at_] == '\n' || t_[at_] == '\r')) ++at_;
  }
  bool Word(const char* w) {
    const size_t n = strlen(w);
    // When fewer characters are left than the word has, the comparison is unequal, so "tru" fails.
    // For "truex" the word itself passes and the caller then stumbles over the x.
    if (t_.compare(at_, n, w) != 0) return false;
    at_ += n;
    return true;
  }
  bool String() {
    if (at_ >= t_.size() || t_[at_] != '"') return false;
    // Starts on the opening quote and, on success, leaves at_ just behind the closing one. Running
    // out of text before that quote is a failure.
    for (++at_; at_ < t_.size(); ++at_) {
      const unsigned char c = static_cast<unsigned char>(t_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      // A raw control character, a line break for instance, may not stand in a JSON string; it has
      // to be written as an escape.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++at_ >= t_.size()) return false;
        const char e = t_[at_];
        if (e == 'u') {
          for (int i = 0; i < 4; ++i)
            if (++at_ >= t_.size() || !isxdigit(static_cast<unsigned char>(t_[at_]))) return false;
        } else if (!strchr("\"\\/bfnrt", e)) {
          return false;
        }
      }
    }
    return false;
  }
  bool Number() {
    const size_t start = at_;
    if (at_ < t_.size() && t_[at_] == '-') ++at_;
    if (at_ >= t_.size() || !isdigit(static_cast<unsigned char>(t_[at_]))) return false;
    // A leading zero stands alone: for "01" only the 0 is read, and the 1 left over makes the
    // caller refuse the text. A point or an exponent needs at least one digit after it, so "1."
    // and "1e" fail.
    if (t_[at_] == '0') ++at_;
    else while (at_ < t_.size() && isdigit(static_cast<unsigned char>(t_[at_]))) ++at_;
    if (at_ < t_.size() && t_[at_] == '.') {
      if (++at_ >= t_.size() || !isdigit(static_cast<unsigned char>(t_[at_]))) return false;
      while (at_ < t_.size() && isdigit(static_cast<unsigned char>(t_[at_]))) ++at_;
    }
    if (at_ < t_.size() && (t_[at_] == 'e' || t_[at_] == 'E')) {
      ++at_;
      if (at_ < t_.size() && (t_[at_] == '+' || t_[at_] == '-')) ++at_;
      if (at_ >= t_.size() || !isdigit(static_cast<unsigned char>(t_[at_]))) return false;
      while (at_ < t_.size() && isdigit(static_cast<unsigned char>(t_[at_]))) ++at_;
    }
    return at_ > start;
  }
  bool Value(unsigned depth) {
    // The outermost value has depth 0 and a value at depth 65 is refused. That also bounds the
    // recursion, however many brackets a text opens.
    if (depth > 64 || at_ >= t_.size()) return false;
    const char c = t_[at_];
    if (c == '"') return String();
    if (c == 't') return Word("true");
    if (c == 'f') return Word("false");
    if (c == 'n') return Word("null");
    if (c == '[' || c == '{') {
      const char close = c == '[' ? ']' : '}';
      ++at_;
      Space();
      if (at_ < t_.size() && t_[at_] == close) {
        ++at_;
        return true;
      }
      // Each round takes one item, with its name and colon first in an object. After a comma
      // another item has to follow: in "[1,]" the next round meets the bracket, takes it for a
      // number and fails.
      for (;;) {
        if (close == '}') {
          if (!String()) return false;
          Space();
          if (at_ >= t_.size() || t_[at_++] != ':') return false;
          Space();
        }
        if (!Value(depth + 1)) return false;
        Space();
        if (at_ >= t_.size()) return false;
        if (t_[at_] == ',') {
          ++at_;
          Space();
          continue;
        }
        if (t_[at_] != close) return false;
        ++at_;
        return true;
      }
    }
    // Whatever has not been recognised by its first character must be a number; a stray letter or
    // bracket fails there at the first digit.
    return Number();
  }
  const std::string& t_;
  size_t at_ = 0;
};

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      // The escape takes six characters and the terminator a seventh.
      char buffer[8];
      snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// ---- environment ----

struct EnvironmentObject final : public QivPlatInternal::Unknown<ICoreWebView2Environment> {
  EnvironmentObject(DWORD owner, std::string version, std::string dataFolder)
      : owner_(owner), version_(std::move(version)), folder_(std::move(dataFolder)) {
    std::lock_guard<std::mutex> hold(G().lock);
    G().environments.push_back(this);
  }
  ~EnvironmentObject() override {
    // A scan in AnnounceNewBrowserVersion holds this lock, so the memory cannot go while the scan
    // still looks at the object. By now the count is zero, and TryAddRef passes the object over.
    std::lock_guard<std::mutex> hold(G().lock);
    auto& list = G().environments;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it != this) continue;
      list.erase(it);
      break;
    }
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2Environment});
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (response != nullptr) *response = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    if (!OnThread(owner_)) return RPC_E_WRONG_THREAD;
    return OutString(version_, version);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* h,
                                                           EventRegistrationToken* token) override {
    if (!OnThread(owner_)) return RPC_E_WRONG_THREAD;
    return versionHandlers_.Add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
    if (!OnThread(owner_)) return RPC_E_WRONG_THREAD;
    return versionHandlers_.Remove(token);
  }
  unsigned FireNewVersion() { return versionHandlers_.Fire(static_cast<ICoreWebView2Environment*>(this), nullptr); }
  // A reference for the runtime's own announcements, unless the last one is already going.
  bool TryAddRef() {
    // The count is raised only from a value other than zero, since a plain AddRef could revive an
    // object whose destructor is already on its way. A failed exchange loads the current count
    // into n, so the loop ends with a reference or at zero. The caller must hold the global lock,
    // which keeps the object in memory meanwhile.
    ULONG n = refs_.load();
    while (n != 0)
      if (refs_.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }

  DWORD owner_;
  std::string version_, folder_;
  Handlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> versionHandlers_;
};

}  // namespace

// ---- view and controller ----

struct ViewObject final : public QivPlatInternal::Unknown<ICoreWebView2_12> {
  ViewObject(std::shared_ptr<ViewState> state, EnvironmentObject* environment)
      : state_(std::move(state)), environment_(environment) {
    // The view keeps its environment alive, while the state gets only a plain pointer back to the
    // view. The state may live on in the global table, so the destructor has to clear that
    // pointer.
    environment_->AddRef();
    state_->view = this;
  }
  ~ViewObject() override {
    state_->view = nullptr;
    Drop();
    environment_->Release();
  }
  // Runs when the controller shuts the view and again in the destructor, where the lists are then
  // empty. Each handler list of the view belongs here: one left out would keep its handlers, and
  // whatever they hold, alive after the close.
  void Drop() {
    newWindow.Clear();
    processFailed.Clear();
    closeRequested.Clear();
    titleChanged.Clear();
    statusChanged.Clear();
    certificate.Clear();
    webMessage.Clear();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The faults make the view look like an older runtime: noView2 hides everything from the
    // second interface up, the twelfth included, and noView12 hides just that one. They are read
    // at each query, so a change also affects views that already exist.
    const QivPlat::WebView::Faults f = Faults();
    if (Offer(riid, object, {IID_IUnknown, IID_ICoreWebView2})) return S_OK;
    if (!f.noView2 && Offer(riid, object,
                            {IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4, IID_ICoreWebView2_5,
                             IID_ICoreWebView2_6, IID_ICoreWebView2_7, IID_ICoreWebView2_8, IID_ICoreWebView2_9,
                             IID_ICoreWebView2_10, IID_ICoreWebView2_11}))
      return S_OK;
    if (!f.noView2 && !f.noView12 && Offer(riid, object, {IID_ICoreWebView2_12})) return S_OK;
    *object = nullptr;
    return E_NOINTERFACE;
  }

// Opens the methods that need a live view. The thread is checked first, because the rest of the
// state belongs to the owner's thread. The closing semicolon comes from the place of use.
#define QIV_VIEW_CALL                               \
  if (!OnThread(state_->owner)) return RPC_E_WRONG_THREAD; \
  if (state_->closed) return kInvalidState
// The parameter is variadic because a method's signature contains commas, which would otherwise
// split it into several macro arguments.
#define QIV_NOT_OFFERED(...) \
  HRESULT STDMETHODCALLTYPE __VA_ARGS__ override { return E_NOTIMPL; }
// Makes the add and remove pair for an event that the view can raise. After the close both answer
// kInvalidState; Drop has released the handlers by then, so the host has nothing left to remove.
#define QIV_EVENT(Name, Handler, list)                                                                 \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* h, EventRegistrationToken* token) override {           \
    QIV_VIEW_CALL;                                                                                     \
    return list.Add(h, token);                                                                         \
  }                                                                                                    \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                     \
    QIV_VIEW_CALL;                                                                                     \
    return list.Remove(token);                                                                         \
  }
// Makes the pair for an event that is not raised: add fails, takes no reference to the handler and
// writes no token.
#define QIV_NO_EVENT(Name, Handler)                                                                       \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler*, EventRegistrationToken*) override { return E_NOTIMPL; } \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (settings != nullptr) *settings = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    QIV_VIEW_CALL;
    return OutString(state_->source, uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    QIV_VIEW_CALL;
    if (uri == nullptr) return E_INVALIDARG;
    // The injected failure comes after the checks of thread, close and null, but before the
    // address is looked at, and it leaves the source unchanged.
    const HRESULT fault = Faults().navigate;
    if (FAILED(fault)) return fault;
    const std::string address = Utf8(uri);
    // Only absolute addresses are navigated to, as the browser has it.
    if (address.find(':') == std::string::npos) return E_INVALIDARG;
    Navigated(address);
    return S_OK;
  }
  // Only records the address; nothing is loaded and no event is raised to the host. Navigate,
  // Reload and the page's own NavigateSelf all end here, on the view's thread.
  void Navigated(const std::string& address) {
    state_->source = address;
    Trace("view %u|navigated|%s|", state_->id, address.c_str());
    std::lock_guard<std::mutex> hold(state_->page.lock);
    state_->page.events.push_back({PageEvent::Kind::Navigated, address});
  }
  QIV_NOT_OFFERED(NavigateToString(LPCWSTR))
  QIV_NO_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  QIV_NO_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  QIV_NO_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  QIV_NO_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  QIV_NO_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  QIV_NO_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  QIV_NO_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  QIV_NO_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  QIV_NO_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  QIV_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, processFailed)
  QIV_NOT_OFFERED(AddScriptToExecuteOnDocumentCreated(LPCWSTR,
                                                      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*))
  QIV_NOT_OFFERED(RemoveScriptToExecuteOnDocumentCreated(LPCWSTR))
  QIV_NOT_OFFERED(ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*))
  QIV_NOT_OFFERED(CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                 ICoreWebView2CapturePreviewCompletedHandler*))
  HRESULT STDMETHODCALLTYPE Reload() override {
    QIV_VIEW_CALL;
    // Counts as a navigation to the same address, so the page's events get one more Navigated
    // entry.
    Navigated(state_->source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    QIV_VIEW_CALL;
    if (json == nullptr) return E_INVALIDARG;
    const std::string text = Utf8(json);
    // The text is checked but not rewritten, so the page gets the host's own spelling, blanks
    // included.
    if (!JsonCheck(text).Whole()) return E_INVALIDARG;
    DeliverToPage(*state_, text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    QIV_VIEW_CALL;
    if (text == nullptr) return E_INVALIDARG;
    // Strings travel as JSON too: hello is recorded with quotes around it, in the same form as a
    // message posted as JSON.
    DeliverToPage(*state_, JsonString(Utf8(text)));
    return S_OK;
  }
  QIV_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, webMessage)
  QIV_NOT_OFFERED(CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*))
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(uint32_t* value) override {
    QIV_VIEW_CALL;
    // No separate browser process exists, so the answer is the id of the host's own process.
    if (value == nullptr) return E_POINTER;
    *value = GetCurrentProcessId();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* v) override {
    QIV_VIEW_CALL;
    if (v == nullptr) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* v) override { return get_CanGoBack(v); }
  QIV_NOT_OFFERED(GoBack())
  QIV_NOT_OFFERED(GoForward())
  QIV_NOT_OFFERED(GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**))
  HRESULT STDMETHODCALLTYPE Stop() override {
    QIV_VIEW_CALL;
    return S_OK;
  }
  QIV_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, newWindow)
  QIV_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler, titleChanged)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    QIV_VIEW_CALL;
    return OutString(state_->title, title);
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override {
    QIV_VIEW_CALL;
    if (name == nullptr || name[0] == 0 || object == nullptr) return E_INVALIDARG;
    IDispatch* dispatch = nullptr;
    // Each successful branch leaves exactly one reference in dispatch, from AddRef or from
    // QueryInterface. The list takes it over, whether the entry is replaced or new, so it is not
    // released here.
    if (object->vt == VT_DISPATCH && object->pdispVal != nullptr) {
      dispatch = object->pdispVal;
      dispatch->AddRef();
    } else if (object->vt == VT_UNKNOWN && object->punkVal != nullptr) {
      if (FAILED(object->punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch)
        return E_INVALIDARG;
    } else {
      return E_INVALIDARG;
    }
    const std::string key = Utf8(name);
    for (auto& entry : state_->hostObjects) {
      if (entry.first != key) continue;
      // Registering a name again replaces the object. The new reference is already held at this
      // point, so registering the same object under its own name survives this Release.
      entry.second->Release();
      entry.second = dispatch;
      return S_OK;
    }
    state_->hostObjects.emplace_back(key, dispatch);
    Trace("view %u|host object|%s|", state_->id, key.c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override {
    QIV_VIEW_CALL;
    if (name == nullptr) return E_INVALIDARG;
    const std::string key = Utf8(name);
    for (auto it = state_->hostObjects.begin(); it != state_->hostObjects.end(); ++it) {
      if (it->first != key) continue;
      // Only the name goes away. Handles that the page already got from this object have
      // references of their own in pageObjects and keep working until the view is closed.
      it->second->Release();
      state_->hostObjects.erase(it);
      return S_OK;
    }
    // An unknown name is an error here, unlike an unknown token in Handlers::Remove.
    return E_INVALIDARG;
  }
  QIV_NOT_OFFERED(OpenDevToolsWindow())
  QIV_NO_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* v) override { return get_CanGoBack(v); }
  QIV_NO_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  QIV_NOT_OFFERED(AddWebResourceRequestedFilter(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT))
  QIV_NOT_OFFERED(RemoveWebResourceRequestedFilter(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT))
  QIV_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, closeRequested)

  // _2
  QIV_NO_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler)
  QIV_NOT_OFFERED(NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*))
  QIV_NO_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** manager) override {
    QIV_VIEW_CALL;
    // Each call makes a new manager. It carries nothing but the thread and the folder, so two of
    // them are interchangeable.
    if (manager == nullptr) return E_POINTER;
    *manager = new (std::nothrow) CookieManagerObject(state_->owner, state_->dataFolder);
    return *manager != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override {
    QIV_VIEW_CALL;
    if (environment == nullptr) return E_POINTER;
    environment_->AddRef();
    *environment = environment_;
    return S_OK;
  }
  // _3
  QIV_NOT_OFFERED(TrySuspend(ICoreWebView2TrySuspendCompletedHandler*))
  QIV_NOT_OFFERED(Resume())
  QIV_NOT_OFFERED(get_IsSuspended(BOOL*))
  QIV_NOT_OFFERED(SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR, int32_t))
  QIV_NOT_OFFERED(ClearVirtualHostNameToFolderMapping(LPCWSTR))
  // _4
  QIV_NO_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
  QIV_NO_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
  // _5
  QIV_EVENT(ClientCertificateRequested, ICoreWebView2ClientCertificateRequestedEventHandler, certificate)
  // _6 to _11
  QIV_NOT_OFFERED(OpenTaskManagerWindow())
  QIV_NOT_OFFERED(PrintToPdf(LPCWSTR, ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfCompletedHandler*))
  QIV_NO_EVENT(IsMutedChanged, ICoreWebView2IsMutedChangedEventHandler)
  QIV_NOT_OFFERED(get_IsMuted(BOOL*))
  QIV_NOT_OFFERED(put_IsMuted(BOOL))
  QIV_NO_EVENT(IsDocumentPlayingAudioChanged, ICoreWebView2IsDocumentPlayingAudioChangedEventHandler)
  QIV_NOT_OFFERED(get_IsDocumentPlayingAudio(BOOL*))
  QIV_NO_EVENT(IsDefaultDownloadDialogOpenChanged, ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler)
  QIV_NOT_OFFERED(get_IsDefaultDownloadDialogOpen(BOOL*))
  QIV_NOT_OFFERED(OpenDefaultDownloadDialog())
  QIV_NOT_OFFERED(CloseDefaultDownloadDialog())
  QIV_NOT_OFFERED(get_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT*))
  QIV_NOT_OFFERED(put_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT))
  QIV_NOT_OFFERED(get_DefaultDownloadDialogMargin(POINT*))
  QIV_NOT_OFFERED(put_DefaultDownloadDialogMargin(POINT))
  QIV_NO_EVENT(BasicAuthenticationRequested, ICoreWebView2BasicAuthenticationRequestedEventHandler)
  QIV_NOT_OFFERED(CallDevToolsProtocolMethodForSession(LPCWSTR, LPCWSTR, LPCWSTR,
                                                       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*))
  QIV_NO_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler)
  // _12
  QIV_EVENT(StatusBarTextChanged, ICoreWebView2StatusBarTextChangedEventHandler, statusChanged)
  HRESULT STDMETHODCALLTYPE get_StatusBarText(LPWSTR* text) override {
    QIV_VIEW_CALL;
    return OutString(state_->statusText, text);
  }

  std::shared_ptr<ViewState> state_;
  EnvironmentObject* environment_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindow;
  Handlers<ICoreWebView2ProcessFailedEventHandler> processFailed;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> closeRequested;
  Handlers<ICoreWebView2DocumentTitleChangedEventHandler> titleChanged;
  Handlers<ICoreWebView2StatusBarTextChangedEventHandler> statusChanged;
  Handlers<ICoreWebView2ClientCertificateRequestedEventHandler> certificate;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> webMessage;
};

struct ControllerObject final : public QivPlatInternal::Unknown<ICoreWebView2Controller> {
  // The controller takes over the creator's reference to the view: there is no AddRef here, and
  // the destructor gives it back. The state's pointer to the controller holds no reference, so it
  // does not keep the controller alive.
  ControllerObject(std::shared_ptr<ViewState> state, ViewObject* view) : state_(std::move(state)), view_(view) {
    state_->controller = this;
  }
  ~ControllerObject() override {
    // The last reference closes the view, as the browser's does.
    Shut();
    // From here on work that still arrives through OnView or MoveFocus finds no controller and
    // does nothing. The view is released last, since Shut still needs it.
    state_->controller = nullptr;
    view_->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_ICoreWebView2Controller});
  }
#define QIV_CONTROLLER_CALL                                \
  if (!OnThread(state_->owner)) return RPC_E_WRONG_THREAD; \
  if (state_->closed) return kInvalidState
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
    QIV_CONTROLLER_CALL;
    if (v == nullptr) return E_POINTER;
    *v = state_->visible ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    QIV_CONTROLLER_CALL;
    state_->visible = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
    QIV_CONTROLLER_CALL;
    if (r == nullptr) return E_POINTER;
    *r = state_->bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    QIV_CONTROLLER_CALL;
    state_->bounds = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* z) override {
    QIV_CONTROLLER_CALL;
    if (z == nullptr) return E_POINTER;
    *z = state_->zoom;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double z) override {
    QIV_CONTROLLER_CALL;
    // Written this way round the test also refuses NaN, for which every comparison is false.
    if (!(z > 0)) return E_INVALIDARG;
    state_->zoom = z;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT r, double z) override {
    QIV_CONTROLLER_CALL;
    // Checked before anything is stored, so a bad zoom leaves the bounds as they were.
    if (!(z > 0)) return E_INVALIDARG;
    state_->bounds = r;
    state_->zoom = z;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    QIV_CONTROLLER_CALL;
    if (reason < COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC || reason > COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS)
      return E_INVALIDARG;
    state_->lastFocusReason = reason;
    ++state_->focusMoves;
    // The page takes the focus: the host hears of it from its loop.
    std::weak_ptr<ViewState> weak = state_;
    // The weak pointer keeps queued work from prolonging the life of the state. The view may be
    // closed or its controller released before the loop gets here, hence the three tests.
    PostToThread(state_->owner, [weak] {
      auto state = weak.lock();
      if (state && !state->closed && state->controller != nullptr) state->controller->FireFocus(true);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    QIV_CONTROLLER_CALL;
    return moveFocus.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken t) override {
    QIV_CONTROLLER_CALL;
    return moveFocus.Remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* h, EventRegistrationToken* t) override {
    QIV_CONTROLLER_CALL;
    return gotFocus.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken t) override {
    QIV_CONTROLLER_CALL;
    return gotFocus.Remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* h, EventRegistrationToken* t) override {
    QIV_CONTROLLER_CALL;
    return lostFocus.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken t) override {
    QIV_CONTROLLER_CALL;
    return lostFocus.Remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                                      EventRegistrationToken* t) override {
    QIV_CONTROLLER_CALL;
    return keys.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken t) override {
    QIV_CONTROLLER_CALL;
    return keys.Remove(t);
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* w) override {
    QIV_CONTROLLER_CALL;
    if (w == nullptr) return E_POINTER;
    *w = state_->parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND w) override {
    QIV_CONTROLLER_CALL;
    // Null is accepted and leaves the view without a parent; any other value has to be a live
    // window.
    if (w != nullptr && !IsWindow(w)) return kInvalidWindow;
    state_->parent = w;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    QIV_CONTROLLER_CALL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // There is no test for a closed view, so closing a second time is S_OK; Shut returns at once
    // then.
    if (!OnThread(state_->owner)) return RPC_E_WRONG_THREAD;
    Shut();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    QIV_CONTROLLER_CALL;
    if (view == nullptr) return E_POINTER;
    *view = nullptr;
    // The controller exists, but its view cannot be had: this fault lets a test stop the host
    // between the two steps.
    const HRESULT fault = Faults().view;
    if (FAILED(fault)) return fault;
    view_->AddRef();
    *view = view_;
    return S_OK;
  }

  void FireFocus(bool got) {
    (got ? gotFocus : lostFocus).Fire(static_cast<ICoreWebView2Controller*>(this), static_cast<IUnknown*>(nullptr));
  }
  void Shut() {
    if (state_->closed) return;
    // Set before anything is released. Releasing handlers and host objects can run the host's
    // code, and if that comes back here, it must find the view closed instead of starting a second
    // round.
    state_->closed = true;
    state_->visible = false;
    Trace("view %u|closed|", state_->id);
    moveFocus.Clear();
    gotFocus.Clear();
    lostFocus.Clear();
    keys.Clear();
    view_->Drop();
    for (auto& entry : state_->hostObjects) entry.second->Release();
    state_->hostObjects.clear();
    DropPageObjects(*state_);
    {
      // The driver's wait tests closed under this lock. Taking it after closed is set means the
      // loop has either yet to test or is already waiting, so the wake-up is not lost. With
      // nothing queued the thread then ends.
      std::lock_guard<std::mutex> hold(state_->page.lock);
      state_->page.wake.notify_all();
    }
  }

  std::shared_ptr<ViewState> state_;
  ViewObject* view_;
  Handlers<ICoreWebView2MoveFocusRequestedEventHandler> moveFocus;
  Handlers<ICoreWebView2FocusChangedEventHandler> gotFocus;
  Handlers<ICoreWebView2FocusChangedEventHandler> lostFocus;
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> keys;
};

namespace {

HRESULT STDMETHODCALLTYPE EnvironmentObject::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (!OnThread(owner_)) return RPC_E_WRONG_THREAD;
  if (handler == nullptr) return E_POINTER;
  if (parent == nullptr || !IsWindow(parent)) return kInvalidWindow;
  const QivPlat::WebView::Faults f = Faults();
  if (FAILED(f.controllerAtOnce)) return f.controllerAtOnce;
  handler->AddRef();
  // The closure uses both the handler and this environment after the call has returned. It gives
  // the two references back at its end; when posting fails, the code below does.
  AddRef();
  // The failure to report is captured now, so changing the faults later does not affect a creation
  // already under way.
  const bool posted = PostToThread(owner_, [this, handler, parent, late = f.controllerAtCompletion] {
    HRESULT hr = late;
    ControllerObject* controller = nullptr;
    // The parent was a window when the call was made, but may have been destroyed before the loop
    // got here.
    if (SUCCEEDED(hr) && !IsWindow(parent)) hr = kInvalidWindow;
    if (SUCCEEDED(hr)) {
      auto state = std::make_shared<ViewState>();
      state->owner = owner_;
      state->parent = parent;
      state->dataFolder = folder_;
      {
        std::lock_guard<std::mutex> hold(G().lock);
        state->id = G().nextView++;
        // The state can be found by its id before its view and controller exist. OnView tests both
        // pointers for that reason.
        G().views[state->id] = state;
      }
      auto* view = new (std::nothrow) ViewObject(state, this);
      controller = view != nullptr ? new (std::nothrow) ControllerObject(state, view) : nullptr;
      if (controller == nullptr) {
        if (view != nullptr) view->Release();
        hr = E_OUTOFMEMORY;
      } else {
        Trace("view %u|controller|window %p|", state->id, static_cast<void*>(parent));
      }
    }
    // The handler is called in every case, with a null controller when hr is a failure.
    handler->Invoke(hr, controller);
    // A host that wants to keep the controller must have taken a reference in its handler.
    // Otherwise this is the last one, and the destructor closes the view right away.
    if (controller != nullptr) controller->Release();
    handler->Release();
    Release();
  });
  if (!posted) {
    handler->Release();
    Release();
    return E_UNEXPECTED;
  }
  return S_OK;
}

std::shared_ptr<ViewState> LiveView(unsigned id) {
  auto state = FindViewState(id);
  return state && !state->closed ? state : nullptr;
}

// Runs an event of a live view on its thread; RPC_E_DISCONNECTED when the view or its thread is gone.
QivPlat::WebView::EventOutcome OnView(unsigned id, const std::function<void(ViewState&, QivPlat::WebView::EventOutcome&)>& fire) {
  QivPlat::WebView::EventOutcome outcome;
  auto state = LiveView(id);
  if (!state) {
    outcome.result = RPC_E_DISCONNECTED;
    return outcome;
  }
  bool ran = false;
  const bool carried = RunOnThread(state->owner, [&] {
    // The view was alive when the caller looked, but may have closed while the work was on its
    // way, so it is tested again on its own thread. ran tells the caller which of the two
    // happened.
    if (state->closed || state->controller == nullptr || state->view == nullptr) return;
    ran = true;
    fire(*state, outcome);
  });
  if (!carried || !ran) outcome.result = RPC_E_DISCONNECTED;
  return outcome;
}

}  // namespace

// ---- shared helpers ----

void Trace(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // A longer text is cut to 1023 bytes instead of overrunning the buffer.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const std::string line = std::string("[WEBVIEW] ") + text;
  OutputDebugStringA((line + "\n").c_str());
  QivPlat::WebView::TraceSink sink;
  void* context;
  {
    // The sink is copied under the lock and called without it, so it may itself call functions
    // that take the lock. For the same reason Trace must not be called with the lock held.
    std::lock_guard<std::mutex> hold(G().lock);
    sink = G().sink;
    context = G().sinkContext;
  }
  if (sink != nullptr) sink(line.c_str(), context);
}

// Must run on the thread that is to receive the work, because a window belongs to the thread that
// creates it. When the thread already has a live window nothing happens.
bool EnsureThreadWindow() {
  const DWORD thread = GetCurrentThreadId();
  if (ThreadWindow(thread) != nullptr) return true;
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = RuntimeWindowProc;
    wc.lpszClassName = kWindowClass;
    // The class is registered once for the process and the outcome kept for later threads. Finding
    // the class already there is as good as registering it.
    registered = RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  });
  if (!registered) return false;
  // HWND_MESSAGE makes a window that is never shown and gets no broadcasts; it serves only as an
  // address for posted work.
  HWND window = CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window == nullptr) return false;
  std::lock_guard<std::mutex> hold(G().lock);
  G().threadWindows[thread] = window;
  return true;
}

bool PostToThread(DWORD thread, std::function<void()> work) {
  HWND window = ThreadWindow(thread);
  if (window == nullptr) return false;
  uint64_t id;
  {
    std::lock_guard<std::mutex> hold(G().lock);
    id = G().nextWork++;
    // The closure must be in the table before the message is posted, since the other thread may
    // handle the message before PostMessageW returns.
    G().work[id] = std::move(work);
  }
  if (PostMessageW(window, kRunWork, static_cast<WPARAM>(id), 0)) return true;
  std::lock_guard<std::mutex> hold(G().lock);
  // False means the work will not run. Dropping the closure does not release plain COM pointers
  // captured in it, so the caller has to give back the references it took for the work.
  G().work.erase(id);
  return false;
}

void WaitPumping(HANDLE event) {
  bool quit = false;
  int quitCode = 0;
  for (;;) {
    // The thread goes on serving its windows while it waits, so other work and the host's handlers
    // may run inside this call. The event comes first in the numbering: WAIT_OBJECT_0 is the
    // event, and one more means messages.
    const DWORD woke = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) break;
    if (woke != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    // The queue is emptied completely, because the wait above reports only messages that have
    // arrived since the queue was last looked at; one left behind could lie there unnoticed.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The quit is remembered and the wait goes on, because the work waited for may still use
        // variables of the caller's frame.
        quit = true;
        quitCode = static_cast<int>(msg.wParam);
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // A quit met while waiting belongs to the loop that waits around this one.
  if (quit) PostQuitMessage(quitCode);
}

bool RunOnThread(DWORD thread, const std::function<void()>& work) {
  if (GetCurrentThreadId() == thread) {
    work();
    return true;
  }
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) return false;
  // Set only after work has returned, so that a wait which ended for another reason does not pass
  // for a finished run.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // work is captured by reference; this holds only because the caller stays in this function until
  // done is signalled.
  const bool posted = PostToThread(thread, [&work, done, finished] {
    work();
    finished->store(true);
    SetEvent(done);
  });
  if (posted) {
    // A thread with a runtime window may own views itself, so it has to serve its messages while
    // it waits. Two such threads calling each other would otherwise block for good.
    if (ThreadWindow(GetCurrentThreadId()) != nullptr) WaitPumping(done);
    else WaitForSingleObject(done, INFINITE);
  }
  CloseHandle(done);
  return posted && finished->load();
}

// The layer's converter, so a page's text reads as every other UTF-16 text of the layer.
std::string Utf8(const char16_t* text) { return QivPlat::Utf16ToUtf8(text); }

std::string Utf8(const char16_t* text, size_t n) { return QivPlat::Utf16ToUtf8(std::u16string_view(text, n)); }

std::u16string Utf16(const std::string& text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const uint32_t lead = s[i];
    // The number of bytes that follow the lead byte: 0x41 has 0, 0xC3 has 1, 0xE2 has 2 and 0xF0
    // has 3. The 4 marks a byte that cannot begin a character, which the next lines turn into ok
    // being false.
    const size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : 4;
    // The shifted mask keeps the payload bits of the lead byte. For E2 82 AC it leaves 2; the
    // following bytes then add six bits each and give 0x82 and at last 0x20AC, the euro sign.
    uint32_t c = extra == 0 ? lead : lead & (0x3Fu >> extra);
    bool ok = extra < 4 && i + extra < n;
    for (size_t k = 1; ok && k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (!ok || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
      // A bad byte costs one replacement character and one step, and decoding resumes at the very
      // next byte. A text that ends in the cut sequence E2 82 thus ends in two replacement
      // characters.
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      // Characters beyond 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
      // upper bits give D83D and whose lower ten bits give DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

HRESULT OutString(const std::string& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::u16string wide = Utf16(text);
  // The caller owns the text and frees it with CoTaskMemFree. The extra character is the
  // terminator, which c_str supplies to the copy; without memory the result is null.
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(char16_t)));
  *out = copy;
  if (copy == nullptr) return E_OUTOFMEMORY;
  memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  return S_OK;
}

std::shared_ptr<ViewState> FindViewState(unsigned id) {
  std::lock_guard<std::mutex> hold(G().lock);
  // Closed views are found as well; LiveView adds that test. The returned pointer keeps the state
  // alive after the lock is gone.
  auto it = G().views.find(id);
  return it != G().views.end() ? it->second : nullptr;
}

// Events raised by the page or the runtime: called through the view's objects.
void FireWebMessage(ViewState& state, const std::string& json, QivPlat::WebView::EventOutcome& outcome) {
  auto* args = new (std::nothrow) WebMessageArgs(state.source, json);
  if (args == nullptr) {
    outcome.result = E_OUTOFMEMORY;
    return;
  }
  // state.view is used without a test, so this has to run on the view's thread with the view
  // present, as OnView sees to.
  outcome.handlers = state.view->webMessage.Fire(static_cast<ICoreWebView2*>(state.view), args);
  args->Release();
}

}  // namespace QivPlatInternal::WebView

using namespace QivPlatInternal::WebView;

extern "C" {

HRESULT WINAPI GetAvailableCoreWebView2BrowserVersionString(LPCWSTR folder, LPWSTR* versionInfo) {
  if (versionInfo == nullptr) return E_POINTER;
  *versionInfo = nullptr;
  std::string version;
  if (!RuntimeVersion(folder, version)) return kNoRuntime;
  return OutString(version, versionInfo);
}

HRESULT WINAPI CreateCoreWebView2EnvironmentWithOptions(LPCWSTR folder, LPCWSTR userDataFolder,
                                                        ICoreWebView2EnvironmentOptions* options,
                                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  (void)options;
  if (handler == nullptr) return E_POINTER;
  const QivPlat::WebView::Faults f = Faults();
  // This fault is the function's own answer, and the handler is then not called.
  // environmentAtCompletion further down is the other kind: the call succeeds and the handler gets
  // the failure.
  if (FAILED(f.environmentAtOnce)) return f.environmentAtOnce;
  std::string version;
  if (!RuntimeVersion(folder, version)) return kNoRuntime;
  std::string data;
  if (userDataFolder != nullptr && userDataFolder[0] != 0) {
    data = ToHostPath(Utf8(userDataFolder));
    if (data.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  } else {
    const std::string& home = QivPlat::HomeDirectory();
    if (home.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    // Without a folder the data goes below the home directory. The path is settled now, but the
    // directory is only made when the completion runs.
    data = home + "/webview/default";
  }
  // PostToThread can only reach a thread that has its runtime window, so this must come before the
  // post below.
  if (!EnsureThreadWindow()) return E_UNEXPECTED;
  StartControlSocket();
  Trace("environment|version|%s|data|%s|", version.c_str(), data.c_str());
  handler->AddRef();
  const DWORD owner = GetCurrentThreadId();
  const bool posted = PostToThread(owner, [handler, owner, version, data, late = f.environmentAtCompletion] {
    HRESULT hr = late;
    EnvironmentObject* environment = nullptr;
    // A data folder that cannot be made is reported to the handler, not to the caller, who has
    // long had S_OK.
    if (SUCCEEDED(hr) && !MakeDirectories(data)) hr = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    if (SUCCEEDED(hr)) {
      environment = new (std::nothrow) EnvironmentObject(owner, version, data);
      if (environment == nullptr) hr = E_OUTOFMEMORY;
    }
    Trace("environment|completed|%08X|", static_cast<unsigned>(hr));
    handler->Invoke(hr, environment);
    // The host must have taken its own reference in the handler; without one this Release ends the
    // environment.
    if (environment != nullptr) environment->Release();
    handler->Release();
  });
  if (!posted) {
    handler->Release();
    return E_UNEXPECTED;
  }
  return S_OK;
}

}  // extern "C"

namespace QivPlat::WebView {

void SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> hold(G().lock);
  // Replaces the whole set. To change one fault and keep the rest, start from what CurrentFaults
  // returns.
  G().faults = faults;
}

Faults CurrentFaults() { return QivPlatInternal::WebView::Faults(); }

void SetInstalledVersion(const std::string& version) {
  std::lock_guard<std::mutex> hold(G().lock);
  // Only environments created afterwards get this version; existing ones keep theirs, and no
  // handler is told. AnnounceNewBrowserVersion is the call that also tells them.
  G().installedVersion = version;
}

void SetTraceSink(TraceSink sink, void* context) {
  std::lock_guard<std::mutex> hold(G().lock);
  // Both are set under one lock, so Trace does not pair a sink with another sink's context.
  G().sink = sink;
  G().sinkContext = context;
}

bool Value::operator==(const Value& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Undefined: case Kind::Null: return true;
    case Kind::Boolean: return boolean == o.boolean;
    // Compared as doubles: NaN differs even from itself, and 0 equals -0. An array that contains
    // NaN is therefore unequal to its own copy.
    case Kind::Number: return number == o.number;
    case Kind::String: return text == o.text;
    case Kind::Array: return items == o.items;
    case Kind::Object: return object == o.object;
  }
  return false;
}

static ViewInfo InfoOf(const ViewState& s) {
  ViewInfo info;
  info.id = s.id;
  info.thread = s.owner;
  info.parent = s.parent;
  info.source = s.source;
  info.title = s.title;
  info.statusText = s.statusText;
  info.dataFolder = s.dataFolder;
  info.visible = s.visible;
  info.closed = s.closed;
  info.bounds = s.bounds;
  info.lastFocusReason = s.lastFocusReason;
  info.focusMoves = s.focusMoves;
  // Only the names are given out, in the order of registration; the objects stay on the view's
  // thread.
  for (const auto& entry : s.hostObjects) info.hostObjects.push_back(entry.first);
  return info;
}

// Read on the view's thread, which alone changes it (directly when that thread has gone).
static ViewInfo ReadInfo(const std::shared_ptr<ViewState>& s) {
  ViewInfo info;
  if (!RunOnThread(s->owner, [&] { info = InfoOf(*s); })) info = InfoOf(*s);
  return info;
}

std::vector<ViewInfo> Views() {
  std::vector<std::shared_ptr<ViewState>> all;
  {
    std::lock_guard<std::mutex> hold(G().lock);
    // Only the pointers are gathered under the lock. ReadInfo waits for other threads, which may
    // need the same lock before they can answer. Closed views are listed too, and the map puts
    // them in order of id.
    for (auto& entry : G().views) all.push_back(entry.second);
  }
  std::vector<ViewInfo> out;
  for (auto& s : all) out.push_back(ReadInfo(s));
  return out;
}

bool FindView(unsigned id, ViewInfo& info) {
  auto s = FindViewState(id);
  if (!s) return false;
  info = ReadInfo(s);
  return true;
}

EventOutcome FireProcessFailed(unsigned view, COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                               COREWEBVIEW2_PROCESS_FAILED_REASON reason, const std::string& description, int exitCode) {
  // Read once before going to the view's thread, so the setting is that of the moment the event
  // was raised.
  const bool second = !CurrentFaults().noProcessFailedArgs2;
  return OnView(view, [&](ViewState& s, EventOutcome& out) {
    auto* args = new (std::nothrow) ProcessFailedArgs(kind, reason, description, exitCode, second);
    if (args == nullptr) {
      out.result = E_OUTOFMEMORY;
      return;
    }
    Trace("view %u|process failed|kind|%d|reason|%d|", s.id, static_cast<int>(kind), static_cast<int>(reason));
    out.handlers = s.view->processFailed.Fire(static_cast<ICoreWebView2*>(s.view),
                                              static_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
    args->Release();
  });
}

EventOutcome FireFocus(unsigned view, bool got) {
  return OnView(view, [&](ViewState& s, EventOutcome& out) {
    auto& list = got ? s.controller->gotFocus : s.controller->lostFocus;
    // The event carries no arguments, so the handlers get null in their place.
    out.handlers = list.Fire(static_cast<ICoreWebView2Controller*>(s.controller), static_cast<IUnknown*>(nullptr));
  });
}

EventOutcome FireMoveFocusRequested(unsigned view, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  return OnView(view, [&](ViewState& s, EventOutcome& out) {
    auto* args = new (std::nothrow) MoveFocusArgs(reason);
    if (args == nullptr) {
      out.result = E_OUTOFMEMORY;
      return;
    }
    out.handlers = s.controller->moveFocus.Fire(static_cast<ICoreWebView2Controller*>(s.controller),
                                                static_cast<ICoreWebView2MoveFocusRequestedEventArgs*>(args));
    // Must be read before the Release, which may destroy the arguments.
    out.handled = args->handled;
    args->Release();
  });
}

EventOutcome FireAcceleratorKey(unsigned view, COREWEBVIEW2_KEY_EVENT_KIND kind, UINT virtualKey) {
  return OnView(view, [&](ViewState& s, EventOutcome& out) {
    auto* args = new (std::nothrow) KeyArgs(kind, virtualKey);
    if (args == nullptr) {
      out.result = E_OUTOFMEMORY;
      return;
    }
    out.handlers = s.controller->keys.Fire(static_cast<ICoreWebView2Controller*>(s.controller),
                                           static_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(args));
    // Tells the caller whether the host took the key for itself; with no handlers registered it
    // stays false.
    out.handled = args->handled;
    args->Release();
  });
}

EventOutcome FireClientCertificateRequested(unsigned view, const std::string& host,
                                            const std::vector<std::string>& subjects) {
  return OnView(view, [&](ViewState& s, EventOutcome& out) {
    auto* args = new (std::nothrow) CertificateArgs(host, subjects);
    if (args == nullptr) {
      out.result = E_OUTOFMEMORY;
      return;
    }
    out.handlers = s.view->certificate.Fire(static_cast<ICoreWebView2*>(s.view),
                                            static_cast<ICoreWebView2ClientCertificateRequestedEventArgs*>(args));
    out.handled = args->handled;
    out.cancel = args->cancel;
    // An index into subjects, or -1 when the host chose none. It is reported as it stands, even
    // when the host also cancelled.
    out.selected = args->Selected();
    args->Release();
  });
}

EventOutcome AnnounceNewBrowserVersion(const std::string& version) {
  std::vector<EnvironmentObject*> all;
  {
    std::lock_guard<std::mutex> hold(G().lock);
    // Set before any handler runs, so a handler that asks for the available version already gets
    // the new one.
    G().installedVersion = version;
    for (auto* e : G().environments)
      if (e->TryAddRef()) all.push_back(e);
  }
  EventOutcome outcome;
  for (auto* e : all) {
    unsigned called = 0;
    // An environment whose thread cannot be reached marks the outcome as disconnected, but the
    // others are still told. called stays 0 for it, so the sum counts only handlers that ran.
    if (!RunOnThread(e->owner_, [&] { called = e->FireNewVersion(); })) outcome.result = RPC_E_DISCONNECTED;
    outcome.handlers += called;
    // The last reference may only go on the owner's thread, where the handlers live.
    if (!PostToThread(e->owner_, [e] { e->Release(); })) e->Release();
  }
  return outcome;
}

std::vector<CookieInfo> Cookies(const std::string& dataFolder, const std::string& uri) {
  auto store = StoreOf(dataFolder);
  std::vector<CookieInfo> out;
  const double now = Now();
  std::lock_guard<std::mutex> hold(G().lock);
  // An expired cookie is gone, as the browser drops it.
  for (auto it = store->begin(); it != store->end();) {
    // Expired cookies leave the store whichever address was asked for; the address only narrows
    // what is returned. Both loops run under one lock, so no change can fall between them.
    if (Expired(*it, now)) it = store->erase(it);
    else ++it;
  }
  for (const auto& c : *store)
    if (CookieMatches(c, uri)) out.push_back(c);
  return out;
}

// ---- events the page raises ----

EventOutcome Page::PostToHost(const std::string& json) {
  // Checked before the view is looked up, so a bad text gives E_INVALIDARG even when the view is
  // already closed.
  if (!JsonCheck(json).Whole()) {
    EventOutcome bad;
    bad.result = E_INVALIDARG;
    return bad;
  }
  return OnView(view_, [&](ViewState& s, EventOutcome& out) { FireWebMessage(s, json, out); });
}

bool Page::NavigateSelf(const std::string& uri) {
  // The same rule as in the host's Navigate, but the navigate fault does not apply here. False
  // means either an address without a colon or a view that is gone.
  if (uri.find(':') == std::string::npos) return false;
  return SUCCEEDED(OnView(view_, [&](ViewState& s, EventOutcome&) { s.view->Navigated(uri); }).result);
}

EventOutcome Page::SetTitle(const std::string& title) {
  return OnView(view_, [&](ViewState& s, EventOutcome& out) {
    // Stored before the handlers run, because the event itself carries no title and a handler
    // reads it with get_DocumentTitle. The event is raised even when the title is the same as
    // before.
    s.title = title;
    out.handlers = s.view->titleChanged.Fire(static_cast<ICoreWebView2*>(s.view), static_cast<IUnknown*>(nullptr));
  });
}

EventOutcome Page::SetStatusText(const std::string& text) {
  return OnView(view_, [&](ViewState& s, EventOutcome& out) {
    // As with the title, the text has to be in place before the handlers ask for it.
    s.statusText = text;
    out.handlers = s.view->statusChanged.Fire(static_cast<ICoreWebView2*>(s.view), static_cast<IUnknown*>(nullptr));
  });
}

EventOutcome Page::OpenWindow(const std::string& uri) {
  return OnView(view_, [&](ViewState& s, EventOutcome& out) {
    auto* args = new (std::nothrow) NewWindowArgs(uri);
    if (args == nullptr) {
      out.result = E_OUTOFMEMORY;
      return;
    }
    out.handlers = s.view->newWindow.Fire(static_cast<ICoreWebView2*>(s.view),
                                          static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
    // Only the host's decision is reported. A window that the host put into the arguments is
    // released together with them, and no view is opened here.
    out.handled = args->handled;
    args->Release();
  });
}

EventOutcome Page::RequestClose() {
  return OnView(view_, [&](ViewState& s, EventOutcome& out) {
    // This only asks: the view stays open unless a handler closes its controller.
    out.handlers = s.view->closeRequested.Fire(static_cast<ICoreWebView2*>(s.view), static_cast<IUnknown*>(nullptr));
  });
}

}  // namespace QivPlat::WebView
