// The embedded browser's runtime as tests drive it: the faults it injects, the views it shows and the
// page inside each view, whose script calls host objects the way the browser's synchronous host-object
// proxies do, receives the host's web messages, navigates and raises events with their arguments.
//
// A page's call is sent to the view's window thread and served there from its message loop while the
// page waits: the caller of a page operation is the page. Called on the window thread itself, the
// operation pumps that thread's messages until the page is done; on any other thread it waits. Web
// messages that the host posts while the page waits for a call reach the page after the call's result,
// as a script engine delivers its events only between statements.
//
// Another process drives the same things through the control socket that every process with views
// listens on, QIVPLAT_RUNTIME/webview/<pid>.sock (peers of this user only), with tools/qivwebview.
//
// Library qivplat_webview.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plat/webview2.h"

namespace QivPlat::WebView {

// What the runtime is to get wrong, for the host's failure roads. A failing HRESULT of "at once" is
// returned by the call, one of "at completion" reaches the completion handler (with no object).
struct Faults {
  bool noRuntime = false;  // no installed runtime: the loader finds none for an empty folder
  HRESULT environmentAtOnce = S_OK;
  HRESULT environmentAtCompletion = S_OK;
  HRESULT controllerAtOnce = S_OK;
  HRESULT controllerAtCompletion = S_OK;
  HRESULT view = S_OK;      // get_CoreWebView2 fails with it
  HRESULT navigate = S_OK;  // Navigate fails with it
  bool noView2 = false;     // the view answers none of ICoreWebView2_2 and later
  bool noView12 = false;    // the view does not answer ICoreWebView2_12
  bool noProcessFailedArgs2 = false;
};
QIVPLAT_API void SetFaults(const Faults& faults);
QIVPLAT_API Faults CurrentFaults();

// The installed runtime's version (the default is the layer's own).
QIVPLAT_API void SetInstalledVersion(const std::string& version);
// The file whose first line is the version of a runtime folder.
inline constexpr const char kVersionFileName[] = "qivplat-webview-version";

// Every trace line the runtime writes also goes to the sink (null: none). Lines never hold a cookie's
// value, only its length.
using TraceSink = void (*)(const char* line, void* context);
QIVPLAT_API void SetTraceSink(TraceSink sink, void* context);

// A value of the page's script.
struct QIVPLAT_API Value {
  enum class Kind { Undefined, Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Undefined;
  bool boolean = false;
  double number = 0;
  std::string text;           // UTF-8
  std::vector<Value> items;   // Array
  unsigned object = 0;        // Object: the page's handle of a host object it was given

  static Value Null() { Value v; v.kind = Kind::Null; return v; }
  static Value Bool(bool b) { Value v; v.kind = Kind::Boolean; v.boolean = b; return v; }
  static Value Number(double n) { Value v; v.kind = Kind::Number; v.number = n; return v; }
  static Value String(std::string s) { Value v; v.kind = Kind::String; v.text = std::move(s); return v; }
  static Value Array(std::vector<Value> a) { Value v; v.kind = Kind::Array; v.items = std::move(a); return v; }
  bool operator==(const Value& other) const;
};

// What a statement of the page ends with: a value, or the script error it raised.
struct Outcome {
  bool ok = false;
  Value value;
  std::string error;  // the host's exception description, or the failing HRESULT as "0x8XXXXXXX"
};

// One thing that reached the page, in the order the page saw it.
struct PageEvent {
  enum class Kind { Result, Error, Message, Navigated };
  Kind kind = Kind::Result;
  std::string text;  // the result's JSON-like text, the error, the message's JSON, the new address
};

// A cookie of a data folder's store.
struct CookieInfo {
  std::string name, value, domain, path;
  bool httpOnly = false, secure = false;
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND sameSite = COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
  double expires = -1;
};

// What the host's handlers made of an event.
struct EventOutcome {
  HRESULT result = S_OK;  // E_INVALIDARG for an unknown event; RPC_E_DISCONNECTED when the view is gone
  bool handled = false;
  bool cancel = false;
  int selected = -1;      // client certificates: the index the host selected, -1 for none
  unsigned handlers = 0;  // how many handlers were called
};

struct ViewInfo {
  unsigned id = 0;
  DWORD thread = 0;
  HWND parent = nullptr;
  std::string source, title, statusText, dataFolder;
  bool visible = false, closed = false;
  RECT bounds{};
  int lastFocusReason = -1;  // the reason of the last MoveFocus, -1 for none
  unsigned focusMoves = 0;
  std::vector<std::string> hostObjects;
};

QIVPLAT_API std::vector<ViewInfo> Views();
QIVPLAT_API bool FindView(unsigned id, ViewInfo& info);

// The page of a view. Members are safe to call from any thread but the view's window thread may only
// call them while it is free to pump its messages.
class QIVPLAT_API Page {
 public:
  explicit Page(unsigned view) : view_(view) {}

  // hostObjects.sync.<object>(args...): the object's default member.
  Outcome CallObject(const std::string& object, const std::vector<Value>& args = {});
  // hostObjects.sync.<object>.<member>: a property read. A member that is no property reads as a
  // function that calls the member.
  Outcome Get(const std::string& object, const std::string& member);
  // hostObjects.sync.<object>.<member> = value
  Outcome Put(const std::string& object, const std::string& member, const Value& value);
  // hostObjects.sync.<object>.<member>(args...)
  Outcome Call(const std::string& object, const std::string& member, const std::vector<Value>& args = {});
  // f(args...) for a value the page was given: a returned object is called through its default
  // member, a member read as a property is called as the member.
  Outcome CallValue(const Value& function, const std::vector<Value>& args = {});
  // The same on a returned object: object.<member>(args...) and object.<member>.
  Outcome CallOn(const Value& object, const std::string& member, const std::vector<Value>& args = {});
  Outcome GetOn(const Value& object, const std::string& member);

  // chrome.webview.postMessage(json): the host's WebMessageReceived handlers get it.
  EventOutcome PostToHost(const std::string& json);
  // The page follows a link or is redirected: its address changes as a navigation does.
  bool NavigateSelf(const std::string& uri);
  // The page's title and status text change; the host's handlers are told.
  EventOutcome SetTitle(const std::string& title);
  EventOutcome SetStatusText(const std::string& text);
  // window.open(uri): NewWindowRequested.
  EventOutcome OpenWindow(const std::string& uri);
  // window.close(): WindowCloseRequested.
  EventOutcome RequestClose();

  // Everything that reached the page so far, and the web messages among it.
  std::vector<PageEvent> Events() const;
  std::vector<std::string> Messages() const;

 private:
  unsigned view_;
};

// The runtime's own events of a view.
QIVPLAT_API EventOutcome FireProcessFailed(unsigned view, COREWEBVIEW2_PROCESS_FAILED_KIND kind,
                                           COREWEBVIEW2_PROCESS_FAILED_REASON reason, const std::string& description,
                                           int exitCode = 0);
QIVPLAT_API EventOutcome FireFocus(unsigned view, bool got);
QIVPLAT_API EventOutcome FireMoveFocusRequested(unsigned view, COREWEBVIEW2_MOVE_FOCUS_REASON reason);
QIVPLAT_API EventOutcome FireAcceleratorKey(unsigned view, COREWEBVIEW2_KEY_EVENT_KIND kind, UINT virtualKey);
// A server asks for a client certificate; the candidates are given by subject.
QIVPLAT_API EventOutcome FireClientCertificateRequested(unsigned view, const std::string& host,
                                                        const std::vector<std::string>& subjects);
// A new browser version: every live environment's handlers are told, on their threads.
QIVPLAT_API EventOutcome AnnounceNewBrowserVersion(const std::string& version);

// The cookies of a data folder's store that a request to uri would carry (empty uri: all of them).
QIVPLAT_API std::vector<CookieInfo> Cookies(const std::string& dataFolder, const std::string& uri = "");

// The control socket of this process (its path), started with the first environment.
QIVPLAT_API std::string ControlSocketPath();

}  // namespace QivPlat::WebView
