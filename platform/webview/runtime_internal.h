// What the runtime's objects, the page driver and the control socket share: the process's state, the
// trace, and the carrying of work to the thread that owns a view.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/webview2.h"
#include "plat/webviewdriver.h"

namespace QivPlatInternal::WebView {

using QivPlat::WebView::CookieInfo;
using QivPlat::WebView::PageEvent;
using QivPlat::WebView::Value;

// Writes one trace line ("[WEBVIEW] " and the text) to the debugger output and the test's sink.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs work on thread's queue, from its message loop; false (the work dropped) when the thread has no
// runtime window (it made no environment, or it has ended).
bool PostToThread(DWORD thread, std::function<void()> work);
// Makes the calling thread's runtime window, which runs the work posted to it.
bool EnsureThreadWindow();
// Runs work on thread and waits for it: inline on that thread itself, else posted and awaited (the
// waiting thread serves its own messages meanwhile when it has windows). False when it could not run.
bool RunOnThread(DWORD thread, const std::function<void()>& work);
// Waits for the layer's event, serving the calling thread's messages meanwhile.
void WaitPumping(HANDLE event);

std::string Utf8(const char16_t* text);
std::string Utf8(const char16_t* text, size_t length);
std::u16string Utf16(const std::string& text);
// A CoTaskMemAlloc'd copy for an LPWSTR out parameter; E_POINTER for a null out, E_OUTOFMEMORY.
HRESULT OutString(const std::string& text, LPWSTR* out);

// One entry of a page's table of objects it was given: a host object, or a member of one read as a
// property (then calling it calls the member). Only the window thread touches the objects.
struct PageObject {
  IDispatch* object = nullptr;
  DISPID member = DISPID_VALUE;
  bool function = false;
};

// The page's driver: its own thread runs the page's statements one at a time.
struct PageState {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool threadRunning = false;
  bool busy = false;  // a statement is running: the host's messages wait for its end
  std::vector<PageEvent> events;
  std::vector<std::string> deferred;
  std::vector<std::string> messages;
};

struct ControllerObject;
struct ViewObject;

// A view and everything the runtime knows of it. The objects are used on the owner thread only.
struct ViewState {
  unsigned id = 0;
  DWORD owner = 0;
  HWND parent = nullptr;
  std::string dataFolder;
  std::atomic<bool> closed{false};
  bool visible = false;
  RECT bounds{};
  double zoom = 1.0;
  int lastFocusReason = -1;
  unsigned focusMoves = 0;
  std::string source = "about:blank", title, statusText;
  std::vector<std::pair<std::string, IDispatch*>> hostObjects;  // references held
  std::map<unsigned, PageObject> pageObjects;                   // references held
  unsigned nextPageObject = 1;
  ControllerObject* controller = nullptr;  // no reference: cleared when it goes
  ViewObject* view = nullptr;              // no reference: cleared when it goes
  PageState page;
};

std::shared_ptr<ViewState> FindViewState(unsigned id);
// The messages the host posts to the page, in order (deferred while a statement runs).
void DeliverToPage(ViewState& view, const std::string& json);
// Releases what the page holds of the host (on the owner thread).
void DropPageObjects(ViewState& view);

// Starts the control socket of the process (once); false when it cannot listen.
bool StartControlSocket();

}  // namespace QivPlatInternal::WebView
