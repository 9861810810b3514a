// The embedded browser's loader and fake runtime as a host uses them: environments over the installed
// runtime or a runtime folder, completions on the creating thread's loop, the thread rule, host
// objects called by the page from its driver thread, cookies, faults, and the control socket driven
// by tools/qivwebview from another process.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/webview2.h"
#include "plat/webviewdriver.h"
#include "plat/windows.h"
#include "platform/webview/controlwire_internal.h"

namespace {

namespace WV = QivPlat::WebView;
using WV::Value;

// Widens one char to one UTF-16 unit, so it suits ASCII text only: a character of two UTF-8 bytes
// would become two units.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The reverse of W: keeps the low byte of each unit, so it too is for ASCII. A null pointer gives
// an empty string, which is why callers can pass an out parameter that stayed null.
std::string N(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return out;
}

// Takes over a string returned through an LPWSTR out parameter: copies it, then frees it with
// CoTaskMemFree. Pass each returned pointer here once and don't use it afterwards; null gives ""
// because freeing null does nothing.
std::string Take(LPWSTR s) {
  std::string out = N(s);
  CoTaskMemFree(s);
  return out;
}

// A handler object over a function: the test's side of every completion and event.
template <class Interface, class... Args>
class Fn final : public Interface {
 public:
  // The count starts at one and that reference belongs to whoever wrote new, so each test calls
  // Release once it has handed the object over. iid must name the same interface as the template
  // argument, because QueryInterface compares against it alone.
  Fn(const IID& iid, std::function<HRESULT(Args...)> f) : iid_(iid), f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == iid_) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because delete this ends the life of refs_; reading the
    // member for the return value would touch freed memory.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Runs the test's lambda on whatever thread the runtime calls from. Most lambdas capture the
  // test's locals by reference, so those locals must live until the last call.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_(args...); }

 private:
  // Private, so a handler can't be a local variable or be deleted directly; it goes only through
  // the last Release.
  ~Fn() = default;
  std::atomic<ULONG> refs_{1};
  IID iid_;
  std::function<HRESULT(Args...)> f_;
};

using EnvHandler = Fn<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerHandler = Fn<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using CookiesHandler = Fn<ICoreWebView2GetCookiesCompletedHandler, HRESULT, ICoreWebView2CookieList*>;
using NewWindowHandler = Fn<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailedHandler = Fn<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using PlainViewHandler = Fn<ICoreWebView2DocumentTitleChangedEventHandler, ICoreWebView2*, IUnknown*>;
using CloseHandler = Fn<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>;
using MessageHandler = Fn<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using VersionHandler = Fn<ICoreWebView2NewBrowserVersionAvailableEventHandler, ICoreWebView2Environment*, IUnknown*>;

// Serves the thread's messages until the condition holds.
void PumpUntil(const std::function<bool()>& done) {
  // The condition is looked at before each wait, so one that already holds returns without
  // blocking. GetMessageW sleeps until a message comes, so the condition has to be changed by work
  // this thread dispatches; a flag set by another thread without a message would not wake it.
  while (!done()) {
    MSG msg;
    // Zero is WM_QUIT and a negative value an error. Both end the wait with the condition unmet,
    // and the caller's next expectation then reports it instead of the loop spinning.
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The fixture owns one reference each to the environment, the controller and the view.
// MakeEnvironment and MakeView fill them, a test that needs none leaves them null, and TearDown
// gives back those that were made.
class WebViewRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/webview-test-XXXXXX";
    root_ = mkdtemp(pattern);
    std::filesystem::create_directory(root_ + "/runtime");
    // The mode of a created directory depends on the umask; chmod sets it to owner-only whatever
    // the umask is.
    chmod((root_ + "/runtime").c_str(), 0700);
    // These variables belong to the whole process. The last argument overwrites the values an
    // earlier test left, so each test gets its own folders.
    setenv("QIVPLAT_RUNTIME", (root_ + "/runtime").c_str(), 1);
    setenv("QIVPLAT_HOME", (root_ + "/home").c_str(), 1);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"WebViewTestFrame";
    // The result is not checked: when several tests run in one process the class is already
    // registered and this call fails, while CreateWindowExW still finds the class.
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"WebViewTestFrame", u"frame", 0, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    // A failure here skips the test's body, but TearDown still runs, which is why it checks its
    // pointers for null.
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    // The controller is closed before its reference goes and before its parent window is
    // destroyed. Dropping the reference alone would not be the same as Close, after which the view
    // refuses calls.
    if (controller_ != nullptr) {
      controller_->Close();
      controller_->Release();
    }
    if (view_ != nullptr) view_->Release();
    if (environment_ != nullptr) environment_->Release();
    DestroyWindow(window_);
    // Faults and the trace sink are set for the process and not for one view, so both are reset
    // here or the next test would start with them.
    WV::SetFaults({});
    WV::SetTraceSink(nullptr, nullptr);
    std::filesystem::remove_all(root_);
  }

  // An environment over the installed runtime with a data folder of the test's own.
  ICoreWebView2Environment* MakeEnvironment() {
    // Starts as a failure, so a wait that ends without the completion can't pass for success.
    HRESULT result = E_FAIL;
    bool called = false;
    auto* handler = new EnvHandler(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   [&](HRESULT hr, ICoreWebView2Environment* env) {
                                     called = true;
                                     result = hr;
                                     if (env != nullptr) {
                                       // The pointer is lent for the length of the callback. This
                                       // reference keeps the environment alive afterwards, and
                                       // TearDown releases it.
                                       env->AddRef();
                                       environment_ = env;
                                     }
                                     return S_OK;
                                   });
    // The null folder picks the installed runtime. The string from W is a temporary that lives
    // until the call returns, so the runtime can't depend on the pointer later.
    EXPECT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, W(DataFolder()).c_str(), nullptr, handler), S_OK);
    // Gives up the creator's reference. The completion is still to come, so the runtime has to
    // hold a reference of its own until then.
    handler->Release();
    // The lambda writes to called and result in this stack frame, so the method must not return
    // before the completion has run.
    PumpUntil([&] { return called; });
    EXPECT_EQ(result, S_OK);
    return environment_;
  }
  std::string DataFolder() const { return root_ + "/data"; }

  // The controller and view of a page in the test's window.
  void MakeView() {
    // The method returns void because the ASSERT macros leave with a plain return; its results
    // therefore go to the members and not to the caller directly.
    ASSERT_NE(MakeEnvironment(), nullptr);
    bool called = false;
    auto* handler = new ControllerHandler(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                          [&](HRESULT hr, ICoreWebView2Controller* c) {
                                            called = true;
                                            EXPECT_EQ(hr, S_OK);
                                            if (c != nullptr) {
                                              // As with the environment, the controller is lent to
                                              // the callback and kept by this extra reference.
                                              c->AddRef();
                                              controller_ = c;
                                            }
                                            return S_OK;
                                          });
    ASSERT_EQ(environment_->CreateCoreWebView2Controller(window_, handler), S_OK);
    handler->Release();
    PumpUntil([&] { return called; });
    ASSERT_NE(controller_, nullptr);
    ASSERT_EQ(controller_->get_CoreWebView2(&view_), S_OK);
    // The id is not reported by the controller, so it is read from the driver's list: the last
    // entry is taken to be the view just made. Making another view between the completion and this
    // line would pick the wrong id.
    auto views = WV::Views();
    ASSERT_FALSE(views.empty());
    viewId_ = views.back().id;
  }

  std::string root_;
  HWND window_ = nullptr;
  ICoreWebView2Environment* environment_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* view_ = nullptr;
  unsigned viewId_ = 0;
};

// ---- environments ----

struct EnvironmentCase {
  const char* name;
  const char* folder;       // "" the installed runtime, else a folder under the test's root
  const char* versionFile;  // written into the folder; null for none
  // Installed before the version query as well as before the creation, so one row can show a fault
  // that hits both (no runtime) or the creation alone.
  WV::Faults faults;
  HRESULT atCall;
  // Read only when atCall succeeds. Rows that fail at the call hold S_OK here, which nothing
  // compares.
  HRESULT atCompletion;
  // What the version query must return, or null when it must find nothing. A row can have a
  // version and still fail to create, as "failure at once" does.
  const char* version;
};

using WebViewEnvironments = WebViewRuntime;

// Runs each row through the version query and then the creation. A creation that fails at the call
// must bring no callback; one that is accepted must call back only after returning, on the same
// thread, and must make the data folder only if it succeeds.
TEST_F(WebViewEnvironments, EachCompletesLaterOnTheCreatingThread) {
  WV::Faults none;
  WV::Faults noRuntime;
  noRuntime.noRuntime = true;
  WV::Faults atOnce;
  atOnce.environmentAtOnce = E_ACCESSDENIED;
  WV::Faults late;
  late.environmentAtCompletion = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  const HRESULT missing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const EnvironmentCase cases[] = {
      {"installed runtime", "", nullptr, none, S_OK, S_OK, "116.0.1938.69"},
      {"no installed runtime", "", nullptr, noRuntime, missing, S_OK, nullptr},
      {"custom folder with its version file", "fixed", "117.0.2045.31\n", none, S_OK, S_OK, "117.0.2045.31"},
      {"custom folder without a version file", "empty", nullptr, none, missing, S_OK, nullptr},
      {"failure at once", "", nullptr, atOnce, E_ACCESSDENIED, S_OK, "116.0.1938.69"},
      {"failure at completion", "", nullptr, late, S_OK, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "116.0.1938.69"},
  };
  const DWORD self = GetCurrentThreadId();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole set of faults, so a row's fault doesn't carry over to the next row.
    WV::SetFaults(c.faults);
    std::string folder;
    if (*c.folder) {
      folder = root_ + "/" + c.folder;
      std::filesystem::create_directories(folder);
      // The temporary stream is closed at the end of this statement, so the text is on disk before
      // the query below. The row's text ends in a newline and the expected version doesn't, so the
      // runtime must strip it.
      if (c.versionFile) std::ofstream(folder + "/" + WV::kVersionFileName) << c.versionFile;
    }
    // Starts null so that the failing rows can show the out parameter is null after an error.
    LPWSTR version = nullptr;
    const HRESULT found = GetAvailableCoreWebView2BrowserVersionString(W(folder).c_str(), &version);
    if (c.version) {
      EXPECT_EQ(found, S_OK);
      EXPECT_EQ(Take(version), c.version);
    } else {
      EXPECT_EQ(found, missing);
      EXPECT_EQ(version, nullptr);
    }

    // A new folder for each row, data1 for the first and data2 for the second. With a shared name,
    // the folder made by an earlier row would break the check that none exists yet.
    const std::string data = root_ + "/data" + std::to_string(++n);
    bool returned = false, called = false, calledBeforeReturn = false;
    DWORD thread = 0;
    HRESULT result = E_FAIL;
    ICoreWebView2Environment* env = nullptr;
    auto* handler = new EnvHandler(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   [&](HRESULT hr, ICoreWebView2Environment* e) {
                                     called = true;
                                     // returned turns true on the line after the creation call, so
                                     // a callback that sees it false was made from inside that
                                     // call.
                                     calledBeforeReturn = !returned;
                                     thread = GetCurrentThreadId();
                                     result = hr;
                                     if (e) {
                                       e->AddRef();
                                       env = e;
                                     }
                                     return S_OK;
                                   });
    const HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(W(folder).c_str(), W(data).c_str(), nullptr, handler);
    returned = true;
    // Released before the checks and before the early continue, so rows that fail at the call
    // don't leak the handler.
    handler->Release();
    EXPECT_EQ(hr, c.atCall);
    EXPECT_FALSE(called) << "completed inside the call";
    EXPECT_FALSE(std::filesystem::exists(data)) << "the data folder is made at completion";
    // No completion follows a refused call, so pumping here would wait without end.
    if (FAILED(hr)) continue;
    PumpUntil([&] { return called; });
    EXPECT_FALSE(calledBeforeReturn);
    // The data and the callback stay on the creating thread: the completion is delivered through
    // this thread's message loop, not from a worker.
    EXPECT_EQ(thread, self);
    EXPECT_EQ(result, c.atCompletion);
    EXPECT_EQ(env != nullptr, SUCCEEDED(c.atCompletion));
    // Compares both ways: the folder exists after success and is still absent after a failed
    // completion.
    EXPECT_EQ(std::filesystem::is_directory(data), SUCCEEDED(c.atCompletion));
    if (env) {
      LPWSTR text = nullptr;
      ASSERT_EQ(env->get_BrowserVersionString(&text), S_OK);
      EXPECT_EQ(Take(text), c.version);
      // This environment is held in the row's own local and not in environment_, so TearDown won't
      // release it.
      env->Release();
    }
  }
}

// Makes one call of each sort from a second thread: on the environment, the view, the controller,
// an event registration and the cookie manager. Every one must be refused, and Navigate must then
// work again on the owner thread.
TEST_F(WebViewRuntime, AnotherThreadIsRefusedEverywhere) {
  MakeView();
  ICoreWebView2_2* view2 = nullptr;
  ASSERT_EQ(view_->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(&view2)), S_OK);
  ICoreWebView2CookieManager* cookies = nullptr;
  ASSERT_EQ(view2->get_CookieManager(&cookies), S_OK);
  // The results are gathered here and compared after join, so the vector is used by one thread at
  // a time.
  std::vector<HRESULT> seen;
  std::thread other([&] {
    auto* handler = new ControllerHandler(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                          [](HRESULT, ICoreWebView2Controller*) { return S_OK; });
    seen.push_back(environment_->CreateCoreWebView2Controller(window_, handler));
    handler->Release();
    seen.push_back(view_->Navigate(u"https://example.test/"));
    seen.push_back(controller_->put_IsVisible(TRUE));
    EventRegistrationToken token{};
    auto* title = new PlainViewHandler(IID_ICoreWebView2DocumentTitleChangedEventHandler,
                                       [](ICoreWebView2*, IUnknown*) { return S_OK; });
    seen.push_back(view_->add_DocumentTitleChanged(title, &token));
    title->Release();
    ICoreWebView2Cookie* cookie = nullptr;
    seen.push_back(cookies->CreateCookie(u"a", u"b", u"example.test", u"/", &cookie));
  });
  // This thread serves no messages while it waits, so the refusals must come straight from the
  // calling thread. A call that was passed to the owner thread and awaited would hang here.
  other.join();
  for (HRESULT hr : seen) EXPECT_EQ(hr, RPC_E_WRONG_THREAD);
  // On its own thread the same calls work.
  EXPECT_EQ(view_->Navigate(u"https://example.test/"), S_OK);
  cookies->Release();
  view2->Release();
}

// ---- host objects ----

// The host object a page calls: its default member echoes, members are methods and one property.
class HostObject final : public IDispatch {
 public:
  // Numbering starts at 1 because 0 is DISPID_VALUE, the default member, which a page reaches by
  // calling the object itself.
  enum : DISPID { kEcho = 1, kValue = 2, kFail = 3, kPost = 4, kChild = 5 };
  explicit HostObject(ICoreWebView2* view, const char* prefix = "echo:") : view_(view), prefix_(prefix) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      AddRef();
      *object = this;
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
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    *info = nullptr;
    return E_NOTIMPL;
  }
  // Looks up the first name only and ignores the count and the locale. The comparison is
  // case-sensitive, so "echo" is unknown.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    const std::string name = N(names[0]);
    // The position in this table is the DISPID, so its order must follow the enum. The empty first
    // entry holds the place of the default member, and the loop starts at 1 so that it is not
    // matched.
    const char* known[] = {"", "Echo", "Value", "Fail", "Post", "Child"};
    for (DISPID i = 1; i < 6; ++i)
      if (name == known[i]) {
        ids[0] = i;
        return S_OK;
      }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  // Serves the page's calls and logs each one. The property is handled first, then anything that
  // isn't a method call is turned away, and the switch handles the methods, checking their
  // arguments itself.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT*) override {
    // Logged before any check, so refused calls appear too, and threads[i] belongs to calls[i].
    // There is no lock: the lists rely on calls arriving on the window thread, which a test
    // verifies.
    threads.push_back(GetCurrentThreadId());
    // named holds the first named argument's DISPID, or 0 when there is none.
    calls.push_back({member, flags, params->cArgs, params->cNamedArgs ? params->rgdispidNamedArgs[0] : 0});
    if (member == kValue) {
      if (flags & DISPATCH_PROPERTYPUT) {
        // By the IDispatch convention a property put carries its new value as one named argument
        // with DISPID_PROPERTYPUT. A plain positional argument is refused, so the runtime must
        // build the call that way.
        if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTFOUND;
        // VariantCopy clears the old value before copying, so repeated puts don't leak. The result
        // is left alone, as a put returns nothing.
        return VariantCopy(&value_, &params->rgvarg[0]);
      }
      if (flags & DISPATCH_PROPERTYGET) return VariantCopy(result, &value_);
      return DISP_E_MEMBERNOTFOUND;
    }
    // Everything else is a method: read as a property it is not found.
    if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    switch (member) {
      case DISPID_VALUE: {
        // Takes exactly one string. A number gives DISP_E_TYPEMISMATCH, which the page sees as the
        // text 0x80020005.
        if (params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
        const std::u16string text = W(prefix_) + params->rgvarg[0].bstrVal;
        result->vt = VT_BSTR;
        // The string passes to the caller with the result, and the caller frees it by clearing the
        // variant.
        result->bstrVal = SysAllocString(text.c_str());
        return S_OK;
      }
      case kEcho:
        if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        // Copies the argument whatever its type, so the page gets back just what the runtime made
        // of its value, arrays included.
        return VariantCopy(result, &params->rgvarg[0]);
      case kFail:
        // DISP_E_EXCEPTION tells the caller that the details are in the EXCEPINFO, whose strings
        // then belong to it. The description is the part the page receives as its error.
        exception->scode = E_ACCESSDENIED;
        exception->bstrSource = SysAllocString(u"json");
        exception->bstrDescription = SysAllocString(u"the host refused");
        return DISP_E_EXCEPTION;
      case kPost: {
        // The host answers the page with a message while the page still waits for this call.
        const HRESULT posted = view_->PostWebMessageAsJson(u"{\"during\":1}");
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(posted == S_OK ? u"done" : u"not posted");
        return S_OK;
      }
      case kChild:
        result->vt = VT_DISPATCH;
        // The new object's starting reference is handed over in the result, so there is no Release
        // here. The child has its own prefix, so its answers can be told from its parent's.
        result->pdispVal = new HostObject(view_, "child:");
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  // A record of one Invoke, for the tests to see how the runtime translated a page's statement
  // into flags and arguments.
  struct Call {
    DISPID member;
    WORD flags;
    UINT args;
    DISPID named;
  };
  std::vector<DWORD> threads;
  std::vector<Call> calls;

 private:
  ~HostObject() { VariantClear(&value_); }
  std::atomic<ULONG> refs_{1};
  // No reference is taken, so the view must outlive every call to this object and its children;
  // the fixture's view_ keeps it alive.
  ICoreWebView2* view_;
  std::string prefix_;
  // The braces make it VT_EMPTY, a valid empty variant. VariantCopy and VariantClear both read the
  // old type first, so it can't start uninitialised.
  VARIANT value_{};
};

// Adds a view with one host object registered under the name CX. The tests keep host_ so that they
// can read the object's logs directly.
class WebViewHostObjects : public WebViewRuntime {
 protected:
  void SetUp() override {
    WebViewRuntime::SetUp();
    MakeView();
    host_ = new HostObject(view_);
    VARIANT v;
    v.vt = VT_DISPATCH;
    // v only borrows host_ and is not cleared afterwards; clearing it would drop the reference
    // that TearDown releases.
    v.pdispVal = host_;
    ASSERT_EQ(view_->AddHostObjectToScript(u"CX", &v), S_OK);
  }
  void TearDown() override {
    // Gives back the fixture's reference only. The runtime may still hold one, so the object can
    // live until the view is closed in the base TearDown.
    host_->Release();
    WebViewRuntime::TearDown();
  }
  HostObject* host_ = nullptr;
};

// Calls the host object twice, once from a driver thread and once from the window thread, and
// checks that the object itself ran on the window thread both times.
TEST_F(WebViewHostObjects, TheDriverThreadsCallIsServedOnTheWindowThread) {
  WV::Page page(viewId_);
  // From a thread of the test while the window thread serves its loop.
  std::atomic<bool> done{false};
  WV::Outcome fromOther;
  const DWORD self = GetCurrentThreadId();
  std::thread driver([&] {
    fromOther = page.CallObject("CX", {Value::String("abc")});
    // Set after fromOther is written, so a loop that sees done can rely on the outcome being
    // complete.
    done = true;
    // Setting the flag doesn't wake a thread asleep in MsgWaitForMultipleObjects. This empty
    // message does, and without it the loop could sleep forever after the last real message.
    PostThreadMessageW(self, WM_NULL, 0, 0);
  });
  while (!done) {
    MSG msg;
    // With no handles to wait for, WAIT_OBJECT_0 means that messages have arrived. The inner loop
    // empties the queue, because the next wait may not return for messages that were already
    // there.
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0)
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  driver.join();
  ASSERT_TRUE(fromOther.ok) << fromOther.error;
  EXPECT_EQ(fromOther.value, Value::String("echo:abc"));
  // From the window thread itself: it pumps while the page waits.
  const WV::Outcome own = page.CallObject("CX", {Value::String("def")});
  ASSERT_TRUE(own.ok) << own.error;
  EXPECT_EQ(own.value, Value::String("echo:def"));
  // One entry from each of the two calls; the loop below then shows that neither ran on the
  // caller's helper thread.
  ASSERT_EQ(host_->threads.size(), 2u);
  for (DWORD t : host_->threads) EXPECT_EQ(t, self);
  EXPECT_EQ(host_->calls[0].member, DISPID_VALUE);
  EXPECT_EQ(host_->calls[0].flags, DISPATCH_METHOD);
}

// Sends each value through Echo and expects an equal one back. The list covers an empty string, a
// negative fraction, both booleans, null and an array within an array.
TEST_F(WebViewHostObjects, ScriptValuesReachTheHostAndComeBack) {
  WV::Page page(viewId_);
  const Value values[] = {Value::String("text"), Value::String(""), Value::Number(42), Value::Number(-1.5),
                          Value::Bool(true), Value::Bool(false), Value::Null(),
                          Value::Array({Value::Number(1), Value::String("two"), Value::Array({Value::Null()})})};
  for (const Value& v : values) {
    const WV::Outcome out = page.Call("CX", "Echo", {v});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, v);
  }
}

TEST_F(WebViewHostObjects, MemberReadAsPropertyThenCalledActsAsTheMember) {
  WV::Page page(viewId_);
  // The host object refuses to read Echo as a property, because it is a method. The runtime must
  // take that refusal as a sign of a method and give the page a function value instead of an
  // error.
  const WV::Outcome f = page.Get("CX", "Echo");
  ASSERT_TRUE(f.ok) << f.error;
  ASSERT_EQ(f.value.kind, Value::Kind::Object);
  const WV::Outcome called = page.CallValue(f.value, {Value::String("x")});
  ASSERT_TRUE(called.ok) << called.error;
  EXPECT_EQ(called.value, Value::String("x"));
  // The later call reaches Echo itself and not the default member: "x" comes back without the
  // "echo:" prefix.
  EXPECT_EQ(host_->calls.back().member, HostObject::kEcho);
  EXPECT_EQ(host_->calls.back().flags, DISPATCH_METHOD);
}

TEST_F(WebViewHostObjects, PropertyPutNamesItsArgumentAndGetReadsItBack) {
  WV::Page page(viewId_);
  ASSERT_TRUE(page.Put("CX", "Value", Value::Number(7)).ok);
  // The log's last entry is the put, since nothing else has called the object since.
  EXPECT_EQ(host_->calls.back().flags, DISPATCH_PROPERTYPUT);
  EXPECT_EQ(host_->calls.back().named, DISPID_PROPERTYPUT);
  // The value is read back from the host's own variant, so this checks both conversions, in and
  // out.
  const WV::Outcome got = page.Get("CX", "Value");
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, Value::Number(7));
}

TEST_F(WebViewHostObjects, AReturnedObjectIsCalledAsAFunction) {
  WV::Page page(viewId_);
  const WV::Outcome child = page.Call("CX", "Child");
  ASSERT_TRUE(child.ok) << child.error;
  ASSERT_EQ(child.value.kind, Value::Kind::Object);
  // Calls the returned object's default member. The answer starts with "child:", which proves the
  // call went to the new object and not to CX.
  const WV::Outcome out = page.CallValue(child.value, {Value::String("y")});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value, Value::String("child:y"));
  EXPECT_EQ(page.CallOn(child.value, "Echo", {Value::Number(3)}).value, Value::Number(3));
}

// Follows three kinds of failure to the page: an exception from the host gives its description, a
// plain failing HRESULT gives its number as text, and an object that was not registered fails
// without reaching the host.
TEST_F(WebViewHostObjects, TheHostsExceptionIsTheScriptError) {
  WV::Page page(viewId_);
  const WV::Outcome out = page.Call("CX", "Fail");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "the host refused");
  EXPECT_EQ(page.Events().back().kind, WV::PageEvent::Kind::Error);
  // A call the host cannot take fails with its HRESULT; an unknown name or object as well.
  EXPECT_EQ(page.CallObject("CX", {Value::Number(1)}).error, "0x80020005");
  // This is DISP_E_UNKNOWNNAME from GetIDsOfNames, so the lookup fails before any Invoke is made.
  EXPECT_EQ(page.Call("CX", "Missing").error, "0x80020006");
  EXPECT_FALSE(page.CallObject("TP").ok);
}

// Posts one message before the page's call and lets the host post another inside it. The second
// must wait until the call's result has been recorded, as a script would see it.
TEST_F(WebViewHostObjects, AMessagePostedDuringACallArrivesAfterItsResult) {
  WV::Page page(viewId_);
  ASSERT_EQ(view_->PostWebMessageAsJson(u"{\"before\":true}"), S_OK);
  const WV::Outcome out = page.Call("CX", "Post");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value, Value::String("done"));
  const auto events = page.Events();
  std::vector<std::string> seen;
  // Navigations are left out, so the comparison covers just messages and results in their order.
  for (const auto& e : events)
    if (e.kind != WV::PageEvent::Kind::Navigated) seen.push_back(e.text);
  // The middle entry is the call's result, written as JSON and so in quotes. Post ran before that
  // result existed, yet its message comes after it.
  EXPECT_EQ(seen, (std::vector<std::string>{"{\"before\":true}", "\"done\"", "{\"during\":1}"}));
  // Messages lists only what the host posted, so the result is absent here.
  EXPECT_EQ(page.Messages(), (std::vector<std::string>{"{\"before\":true}", "{\"during\":1}"}));
  // The page takes only JSON.
  EXPECT_EQ(view_->PostWebMessageAsJson(u"{broken"), E_INVALIDARG);
}

TEST_F(WebViewHostObjects, ThePageNavigatesAndPostsToTheHost) {
  WV::Page page(viewId_);
  ASSERT_EQ(view_->Navigate(u"https://example.test/start"), S_OK);
  // The navigation is started by the page and not by the host, and get_Source must follow it all
  // the same.
  EXPECT_TRUE(page.NavigateSelf("https://example.test/redirected"));
  LPWSTR source = nullptr;
  ASSERT_EQ(view_->get_Source(&source), S_OK);
  EXPECT_EQ(Take(source), "https://example.test/redirected");
  std::string received;
  EventRegistrationToken token{};
  auto* handler = new MessageHandler(IID_ICoreWebView2WebMessageReceivedEventHandler,
                                     [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                       LPWSTR json = nullptr;
                                       args->get_WebMessageAsJson(&json);
                                       received = Take(json);
                                       return S_OK;
                                     });
  ASSERT_EQ(view_->add_WebMessageReceived(handler, &token), S_OK);
  handler->Release();
  // One handler was told, and received is already set when this returns, so no pumping is needed
  // between the two checks.
  EXPECT_EQ(page.PostToHost("{\"method\":\"Close\"}").handlers, 1u);
  EXPECT_EQ(received, "{\"method\":\"Close\"}");
}

// ---- controllers ----

using FocusHandler = Fn<ICoreWebView2FocusChangedEventHandler, ICoreWebView2Controller*, IUnknown*>;
using KeyHandler = Fn<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                      ICoreWebView2AcceleratorKeyPressedEventArgs*>;
using CertificateHandler = Fn<ICoreWebView2ClientCertificateRequestedEventHandler, ICoreWebView2*,
                              ICoreWebView2ClientCertificateRequestedEventArgs*>;

// Follows one controller through its life: layout and focus are recorded, key and certificate
// events carry the host's answer back, and after Close the view refuses calls while its record can
// still be read.
TEST_F(WebViewRuntime, TheControllerKeepsItsLayoutFocusAndKeysUntilClosed) {
  MakeView();
  // The fields are left, top, right and bottom, so the 300 checked further down is the right edge
  // and not a width.
  const RECT bounds{10, 20, 300, 400};
  ASSERT_EQ(controller_->put_Bounds(bounds), S_OK);
  ASSERT_EQ(controller_->put_IsVisible(TRUE), S_OK);
  unsigned got = 0;
  EventRegistrationToken t1{}, t2{}, t3{};
  auto* focus = new FocusHandler(IID_ICoreWebView2FocusChangedEventHandler, [&](ICoreWebView2Controller*, IUnknown*) {
    ++got;
    return S_OK;
  });
  ASSERT_EQ(controller_->add_GotFocus(focus, &t1), S_OK);
  focus->Release();
  ASSERT_EQ(controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS), S_OK);
  // MoveFocus only queues the event. A host that is called back inside its own call could be
  // re-entered at a point where it isn't ready.
  EXPECT_EQ(got, 0u) << "the focus event came inside the call";
  PumpUntil([&] { return got == 1; });
  WV::ViewInfo info;
  ASSERT_TRUE(WV::FindView(viewId_, info));
  EXPECT_EQ(info.lastFocusReason, COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS);
  EXPECT_TRUE(info.visible);
  EXPECT_EQ(info.bounds.right, 300);
  EXPECT_EQ(info.parent, window_);

  // F6 down is handled by the host, every other key left to the page.
  auto* keys = new KeyHandler(IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
                              [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                                COREWEBVIEW2_KEY_EVENT_KIND kind;
                                UINT key = 0;
                                args->get_KeyEventKind(&kind);
                                args->get_VirtualKey(&key);
                                // Both the kind and the key must match, so the three calls below
                                // differ in one of them each time: key down 117 is handled, key up
                                // 117 and key down 9 are not.
                                if (kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && key == 117) args->put_Handled(TRUE);
                                return S_OK;
                              });
  ASSERT_EQ(controller_->add_AcceleratorKeyPressed(keys, &t2), S_OK);
  keys->Release();
  EXPECT_TRUE(WV::FireAcceleratorKey(viewId_, COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, 117).handled);
  EXPECT_FALSE(WV::FireAcceleratorKey(viewId_, COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP, 117).handled);
  EXPECT_FALSE(WV::FireAcceleratorKey(viewId_, COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, 9).handled);

  // With exactly one mutually trusted certificate the host picks it.
  auto* certificates = new CertificateHandler(IID_ICoreWebView2ClientCertificateRequestedEventHandler,
                                              [](ICoreWebView2*, ICoreWebView2ClientCertificateRequestedEventArgs* args) {
                                                ICoreWebView2ClientCertificateCollection* list = nullptr;
                                                // The collection and the item taken from it are both
                                                // returned with a reference, which is why each is
                                                // released below. The selected certificate is handed
                                                // over before its own Release.
                                                args->get_MutuallyTrustedCertificates(&list);
                                                UINT count = 0;
                                                list->get_Count(&count);
                                                if (count == 1) {
                                                  ICoreWebView2ClientCertificate* only = nullptr;
                                                  list->GetValueAtIndex(0, &only);
                                                  args->put_SelectedCertificate(only);
                                                  args->put_Handled(TRUE);
                                                  only->Release();
                                                }
                                                list->Release();
                                                return S_OK;
                                              });
  ICoreWebView2_5* view5 = nullptr;
  ASSERT_EQ(view_->QueryInterface(IID_ICoreWebView2_5, reinterpret_cast<void**>(&view5)), S_OK);
  ASSERT_EQ(view5->add_ClientCertificateRequested(certificates, &t3), S_OK);
  certificates->Release();
  view5->Release();
  const WV::EventOutcome one = WV::FireClientCertificateRequested(viewId_, "example.test", {"CN=Only"});
  EXPECT_TRUE(one.handled);
  // An index into the names passed to the call, so 0 is "CN=Only".
  EXPECT_EQ(one.selected, 0);
  const WV::EventOutcome two = WV::FireClientCertificateRequested(viewId_, "example.test", {"CN=A", "CN=B"});
  EXPECT_FALSE(two.handled);
  // With two certificates the handler leaves the arguments alone, so the event stays unhandled and
  // no index is chosen.
  EXPECT_EQ(two.selected, -1);

  // Closed, the view answers no more and the runtime raises nothing on it.
  ASSERT_EQ(controller_->Close(), S_OK);
  EXPECT_EQ(view_->Navigate(u"https://example.test/"), HRESULT_FROM_WIN32(5023));
  EXPECT_EQ(controller_->put_IsVisible(TRUE), HRESULT_FROM_WIN32(5023));
  // The driver reports the closed view with a code of its own, different from the one the view and
  // the controller return.
  EXPECT_EQ(WV::FireAcceleratorKey(viewId_, COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, 117).result, RPC_E_DISCONNECTED);
  EXPECT_FALSE(WV::Page(viewId_).CallObject("CX").ok);
  // The record outlives Close, marked as closed, so a driver can tell a closed view from an id
  // that was never given out.
  ASSERT_TRUE(WV::FindView(viewId_, info));
  EXPECT_TRUE(info.closed);
}

// ---- cookies ----

void LineOf(const char* line, void* context) {
  auto* lines = static_cast<std::vector<std::string>*>(context);
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  lines->push_back(line);
}

// Stores three cookies, reads two back through the host's interface and checks their flags, then
// searches the whole trace to make sure no cookie value was written there.
TEST_F(WebViewRuntime, CookiesReadBackWithTheirFlagsAndNoTraceHoldsAValue) {
  std::vector<std::string> lines;
  // Installed before MakeView so that the lines written while the environment and view are made
  // are searched too.
  WV::SetTraceSink(LineOf, &lines);
  MakeView();
  ICoreWebView2_2* view2 = nullptr;
  ASSERT_EQ(view_->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(&view2)), S_OK);
  ICoreWebView2CookieManager* manager = nullptr;
  ASSERT_EQ(view2->get_CookieManager(&manager), S_OK);
  struct Made {
    const char16_t *name, *value, *domain, *path;
    BOOL httpOnly, secure;
    COREWEBVIEW2_COOKIE_SAME_SITE_KIND sameSite;
  } made[] = {{u"QRN", u"s3cr3t-session-value", u"example.test", u"/", TRUE, TRUE, COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX},
              {u"pref", u"plain-looking-v4lue", u"example.test", u"/app", FALSE, FALSE,
               COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT},
              {u"other", u"elsewhere-v4lue", u"other.test", u"/", TRUE, FALSE, COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE}};
  for (const auto& m : made) {
    ICoreWebView2Cookie* cookie = nullptr;
    // CreateCookie only makes the object; the flags are set on it next, and AddOrUpdateCookie then
    // stores it. Flags set after that call would not be part of this step.
    ASSERT_EQ(manager->CreateCookie(m.name, m.value, m.domain, m.path, &cookie), S_OK);
    cookie->put_IsHttpOnly(m.httpOnly);
    cookie->put_IsSecure(m.secure);
    cookie->put_SameSite(m.sameSite);
    ASSERT_EQ(manager->AddOrUpdateCookie(cookie), S_OK);
    cookie->Release();
  }

  bool called = false, calledInside = false, returned = false;
  std::vector<std::string> got;
  auto* handler = new CookiesHandler(IID_ICoreWebView2GetCookiesCompletedHandler, [&](HRESULT hr, ICoreWebView2CookieList* list) {
    called = true;
    // The same test as for environments: the completion must come after GetCookies has returned.
    calledInside = !returned;
    EXPECT_EQ(hr, S_OK);
    UINT count = 0;
    list->get_Count(&count);
    for (UINT i = 0; i < count; ++i) {
      ICoreWebView2Cookie* c = nullptr;
      list->GetValueAtIndex(i, &c);
      LPWSTR name, value, domain, path;
      BOOL httpOnly, secure;
      COREWEBVIEW2_COOKIE_SAME_SITE_KIND sameSite;
      c->get_Name(&name);
      c->get_Value(&value);
      c->get_Domain(&domain);
      c->get_Path(&path);
      c->get_IsHttpOnly(&httpOnly);
      c->get_IsSecure(&secure);
      c->get_SameSite(&sameSite);
      // Joins each cookie into one line, ending in three digits for http-only, secure and
      // same-site. Take frees the four strings as it copies them.
      got.push_back(Take(name) + "=" + Take(value) + ";" + Take(domain) + ";" + Take(path) + ";" +
                    std::to_string(httpOnly) + std::to_string(secure) + std::to_string(sameSite));
      c->Release();
    }
    return S_OK;
  });
  ASSERT_EQ(manager->GetCookies(u"https://www.example.test/app/page", handler), S_OK);
  returned = true;
  EXPECT_FALSE(called);
  PumpUntil([&] { return called; });
  EXPECT_FALSE(calledInside);
  // 111 means http-only, secure and Lax (1); 002 means neither flag and Strict (2).
  EXPECT_EQ(got, (std::vector<std::string>{"QRN=s3cr3t-session-value;example.test;/;111",
                                           "pref=plain-looking-v4lue;example.test;/app;002"}));
  // Over plain http the secure cookie stays behind; the other domain's never comes.
  EXPECT_EQ(WV::Cookies(DataFolder(), "http://example.test/app").size(), 1u);
  // Without an address nothing is filtered, so all three stored cookies are listed.
  EXPECT_EQ(WV::Cookies(DataFolder()).size(), 3u);
  handler->Release();

  ASSERT_FALSE(lines.empty());
  // Checks every line against every stored value, including the cookie that GetCookies did not
  // return.
  for (const auto& line : lines)
    for (const auto& m : made) EXPECT_EQ(line.find(N(m.value)), std::string::npos) << line;
  bool lengthTraced = false;
  // The trace may tell how long a value is: "s3cr3t-session-value" has 20 characters.
  for (const auto& line : lines) lengthTraced |= line.find("QRN|length|20|") != std::string::npos;
  EXPECT_TRUE(lengthTraced);
  manager->Release();
  view2->Release();
  WV::SetTraceSink(nullptr, nullptr);
}

TEST_F(WebViewRuntime, ACookieExpiresOnTheLayersClock) {
  // Both clocks are fixed before the view is made, so time stands still until the test moves it.
  QivPlat::ManualClock::Install();
  QivPlat::TestWallClock::Install(133000000000000000ull);  // 2022-06-17, in file time
  MakeView();
  ICoreWebView2_2* view2 = nullptr;
  ASSERT_EQ(view_->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(&view2)), S_OK);
  ICoreWebView2CookieManager* manager = nullptr;
  ASSERT_EQ(view2->get_CookieManager(&manager), S_OK);
  // File time counts 100-nanosecond steps from 1601. Taking off the 1601 to 1970 offset and
  // dividing by 1e7 gives the seconds since 1970 that put_Expires uses: 16555264000000000 / 1e7 =
  // 1655526400.
  const double now = (133000000000000000.0 - 116444736000000000.0) / 1e7;
  ICoreWebView2Cookie* cookie = nullptr;
  ASSERT_EQ(manager->CreateCookie(u"short", u"v", u"example.test", u"/", &cookie), S_OK);
  ASSERT_EQ(cookie->put_Expires(now + 60), S_OK);
  // Starts TRUE, so the check below passes only if the getter really wrote FALSE. An expiry time
  // is what turns a session cookie into a lasting one.
  BOOL session = TRUE;
  cookie->get_IsSession(&session);
  EXPECT_FALSE(session);
  ASSERT_EQ(manager->AddOrUpdateCookie(cookie), S_OK);
  cookie->Release();
  EXPECT_EQ(WV::Cookies(DataFolder()).size(), 1u);
  // Goes one second past the 60 given above, without really waiting. The cookie must then be gone
  // from the list though nothing deleted it.
  QivPlat::ManualClock::AdvanceMilliseconds(61000);
  EXPECT_TRUE(WV::Cookies(DataFolder()).empty());
  manager->Release();
  view2->Release();
  // The clocks were replaced for the whole process, so they are put back in reverse order before
  // other tests run.
  QivPlat::TestWallClock::Uninstall();
  QivPlat::ManualClock::Uninstall();
}

// ---- faults ----

TEST_F(WebViewRuntime, ControllerFaultsComeAtOnceOrAtCompletion) {
  ASSERT_NE(MakeEnvironment(), nullptr);
  struct Case {
    const char* name;
    WV::Faults faults;
    HWND window;
    HRESULT atCall, atCompletion;
  };
  WV::Faults atOnce, late;
  atOnce.controllerAtOnce = E_ABORT;
  late.controllerAtCompletion = E_OUTOFMEMORY;
  // The third row sets no fault: the window handle itself is the cause, and it must be refused at
  // the call and not at completion.
  const Case cases[] = {{"at once", atOnce, window_, E_ABORT, S_OK},
                        {"at completion", late, window_, S_OK, E_OUTOFMEMORY},
                        {"dead window", {}, reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFFFFF0)),
                         HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), S_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WV::SetFaults(c.faults);
    bool called = false;
    HRESULT result = S_OK;
    ICoreWebView2Controller* got = nullptr;
    auto* handler = new ControllerHandler(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                          [&](HRESULT hr, ICoreWebView2Controller* controller) {
                                            called = true;
                                            result = hr;
                                            // Kept without a reference because it is only compared
                                            // with null: a failed completion must not bring a
                                            // controller.
                                            got = controller;
                                            return S_OK;
                                          });
    EXPECT_EQ(environment_->CreateCoreWebView2Controller(c.window, handler), c.atCall);
    // Only an accepted request has a completion to wait for; pumping after a refusal would block.
    if (SUCCEEDED(c.atCall)) {
      PumpUntil([&] { return called; });
      EXPECT_EQ(result, c.atCompletion);
      EXPECT_EQ(got, nullptr);
    }
    EXPECT_FALSE(called && FAILED(c.atCall));
    handler->Release();
  }
}

// Takes interfaces and calls away one by one, as a host would meet them on an older or failing
// runtime. The first half sets its faults before the view exists, the second half while it is in
// use.
TEST_F(WebViewRuntime, ViewFaultsTakeAwayWhatTheHostWouldUse) {
  WV::Faults faults;
  faults.noView2 = true;
  faults.noProcessFailedArgs2 = true;
  WV::SetFaults(faults);
  MakeView();
  void* out = nullptr;
  EXPECT_EQ(view_->QueryInterface(IID_ICoreWebView2_2, &out), E_NOINTERFACE);
  EXPECT_EQ(view_->QueryInterface(IID_ICoreWebView2_12, &out), E_NOINTERFACE);
  // Starts true, so the final check can't pass unless the handler ran and found the second
  // interface missing.
  bool hadArgs2 = true;
  EventRegistrationToken token{};
  auto* handler = new ProcessFailedHandler(IID_ICoreWebView2ProcessFailedEventHandler,
                                           [&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                             void* second = nullptr;
                                             hadArgs2 = SUCCEEDED(args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2, &second));
                                             if (second) static_cast<IUnknown*>(second)->Release();
                                             return S_OK;
                                           });
  ASSERT_EQ(view_->add_ProcessFailed(handler, &token), S_OK);
  handler->Release();
  EXPECT_EQ(WV::FireProcessFailed(viewId_, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED,
                                  COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, "").handlers, 1u);
  EXPECT_FALSE(hadArgs2);

  faults = {};
  faults.noView12 = true;
  faults.navigate = E_ABORT;
  faults.view = E_NOINTERFACE;
  // The view already exists, so the faults must be looked up at each call and not copied when the
  // view was made. _5 is available again here, while _12 stays away.
  WV::SetFaults(faults);
  ICoreWebView2_5* view5 = nullptr;
  EXPECT_EQ(view_->QueryInterface(IID_ICoreWebView2_5, reinterpret_cast<void**>(&view5)), S_OK);
  if (view5) view5->Release();
  EXPECT_EQ(view_->QueryInterface(IID_ICoreWebView2_12, &out), E_NOINTERFACE);
  EXPECT_EQ(view_->Navigate(u"https://example.test/"), E_ABORT);
  ICoreWebView2* again = nullptr;
  // Only new requests for the view fail. The view_ fetched in MakeView still works as a pointer,
  // as the calls above show.
  EXPECT_EQ(controller_->get_CoreWebView2(&again), E_NOINTERFACE);
  EXPECT_EQ(again, nullptr);
}

// Announces a version from another thread and expects the handler on the environment's own thread,
// so this thread has to serve messages until the announcer is done.
TEST_F(WebViewRuntime, ANewBrowserVersionReachesTheEnvironmentsThread) {
  ASSERT_NE(MakeEnvironment(), nullptr);
  DWORD thread = 0;
  EventRegistrationToken token{};
  auto* handler = new VersionHandler(IID_ICoreWebView2NewBrowserVersionAvailableEventHandler,
                                     [&](ICoreWebView2Environment* sender, IUnknown*) {
                                       EXPECT_EQ(sender, environment_);
                                       thread = GetCurrentThreadId();
                                       return S_OK;
                                     });
  ASSERT_EQ(environment_->add_NewBrowserVersionAvailable(handler, &token), S_OK);
  handler->Release();
  WV::EventOutcome out;
  std::atomic<bool> done{false};
  const DWORD self = GetCurrentThreadId();
  std::thread announcer([&] {
    // Returns the number of handlers told, so it has to wait for the window thread to run them.
    // Joining the thread before pumping would therefore deadlock.
    out = WV::AnnounceNewBrowserVersion("117.0.1.2");
    done = true;
    PostThreadMessageW(self, WM_NULL, 0, 0);
  });
  while (!done) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  announcer.join();
  // The environment's last references go back to its thread.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  // Read after join, when the announcer can no longer write to it.
  EXPECT_EQ(out.handlers, 1u);
  EXPECT_EQ(thread, GetCurrentThreadId());
  LPWSTR version = nullptr;
  // The announced version also becomes the answer to later queries for the installed runtime.
  ASSERT_EQ(GetAvailableCoreWebView2BrowserVersionString(nullptr, &version), S_OK);
  EXPECT_EQ(Take(version), "117.0.1.2");
}

// ---- the control socket, from another process ----

#ifdef QIVWEBVIEW_TOOL
class WebViewTool : public WebViewHostObjects {
 protected:
  // Runs the command as another process while this thread serves the view; its output and status.
  std::string Run(const std::string& arguments, int* status = nullptr) {
    // The command goes through a shell, so arguments with spaces need their own quotes. Error
    // output is merged in so that the tests can compare the tool's error lines as well.
    const std::string command = std::string(QIVWEBVIEW_TOOL) + " " + arguments + " 2>&1";
    std::string output;
    int code = -1;
    std::atomic<bool> done{false};
    const DWORD self = GetCurrentThreadId();
    // The tool's requests are served on this window thread, so reading its output here would block
    // the very answers it waits for. A helper thread reads instead.
    std::thread runner([&] {
      FILE* pipe = popen(command.c_str(), "r");
      char buffer[512];
      while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
      // pclose waits for the tool to end and returns its status in the form waitpid uses.
      code = pipe ? pclose(pipe) : -1;
      done = true;
      PostThreadMessageW(self, WM_NULL, 0, 0);
    });
    while (!done) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    runner.join();
    // A tool that was killed by a signal, or that could not be started, gives -1, which no
    // ordinary exit code can equal.
    if (status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
    return output;
  }
  // Names a view to the tool as process id, dot, view id: view 3 of process 4711 is 4711.3.
  std::string View() const { return std::to_string(getpid()) + "." + std::to_string(viewId_); }
};

TEST_F(WebViewTool, NewWindowRequestedReportsTheHandledFlag) {
  // The second round registers a new handler, so the old one is removed at the end of each round;
  // otherwise the count of handlers in the output would be 2.
  for (bool handle : {true, false}) {
    std::string uri;
    EventRegistrationToken token{};
    auto* handler = new NewWindowHandler(IID_ICoreWebView2NewWindowRequestedEventHandler,
                                         [&](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                           LPWSTR text = nullptr;
                                           args->get_Uri(&text);
                                           uri = Take(text);
                                           if (handle) args->put_Handled(TRUE);
                                           return S_OK;
                                         });
    ASSERT_EQ(view_->add_NewWindowRequested(handler, &token), S_OK);
    handler->Release();
    int status = -1;
    const std::string out = Run("fire " + View() + " new-window https://example.test/popup?a=1", &status);
    EXPECT_EQ(status, 0) << out;
    // The tool prints the event's outcome in one line. Only the first number depends on the host
    // here; selected is -1 because no certificate is involved.
    EXPECT_EQ(out, std::string("handled ") + (handle ? "1" : "0") + " cancel 0 selected -1 handlers 1\n");
    EXPECT_EQ(uri, "https://example.test/popup?a=1");
    view_->remove_NewWindowRequested(token);
  }
}

TEST_F(WebViewTool, ProcessFailedComesWithEachKindAndReason) {
  std::vector<std::string> seen;
  EventRegistrationToken token{};
  auto* handler = new ProcessFailedHandler(IID_ICoreWebView2ProcessFailedEventHandler,
                                           [&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                             COREWEBVIEW2_PROCESS_FAILED_KIND kind;
                                             args->get_ProcessFailedKind(&kind);
                                             ICoreWebView2ProcessFailedEventArgs2* second = nullptr;
                                             args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2,
                                                                  reinterpret_cast<void**>(&second));
                                             COREWEBVIEW2_PROCESS_FAILED_REASON reason;
                                             LPWSTR description = nullptr;
                                             // second is used without a null check, so this test
                                             // relies on the fault that hides the interface being
                                             // off.
                                             second->get_Reason(&reason);
                                             second->get_ProcessDescription(&description);
                                             second->Release();
                                             seen.push_back(std::to_string(kind) + "/" + std::to_string(reason) + "/" +
                                                            Take(description));
                                             return S_OK;
                                           });
  ASSERT_EQ(view_->add_ProcessFailed(handler, &token), S_OK);
  handler->Release();
  std::vector<std::string> expected;
  for (int kind = 0; kind <= 9; ++kind) {
    // Wraps the reasons round to 0 to 6 while the kinds go up to 9: kind 8 comes with reason 1, so
    // the host must record "8/1/GPU process 8".
    const int reason = kind % 7;
    int status = -1;
    const std::string out = Run("fire " + View() + " process-failed " + std::to_string(kind) + " " +
                                std::to_string(reason) + " 'GPU process " + std::to_string(kind) + "'", &status);
    EXPECT_EQ(status, 0) << out;
    expected.push_back(std::to_string(kind) + "/" + std::to_string(reason) + "/GPU process " + std::to_string(kind));
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(WebViewTool, TitleChangesAndCloseRequestsReachTheHost) {
  std::string title;
  unsigned closes = 0;
  EventRegistrationToken t1{}, t2{};
  auto* titles = new PlainViewHandler(IID_ICoreWebView2DocumentTitleChangedEventHandler, [&](ICoreWebView2* sender, IUnknown*) {
    LPWSTR text = nullptr;
    sender->get_DocumentTitle(&text);
    title = Take(text);
    return S_OK;
  });
  auto* close = new CloseHandler(IID_ICoreWebView2WindowCloseRequestedEventHandler, [&](ICoreWebView2*, IUnknown*) {
    ++closes;
    return S_OK;
  });
  ASSERT_EQ(view_->add_DocumentTitleChanged(titles, &t1), S_OK);
  ASSERT_EQ(view_->add_WindowCloseRequested(close, &t2), S_OK);
  titles->Release();
  close->Release();
  int status = -1;
  Run("fire " + View() + " title 'Monthly report'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(title, "Monthly report");
  Run("fire " + View() + " close-request", &status);
  EXPECT_EQ(status, 0);
  // The tool's close asks the host in the same way as close-request, so both count as a request
  // and closes becomes 2. The host doesn't act on them, and the view still answers the commands
  // below.
  Run("close " + View(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(closes, 2u);
  // The host's objects, calls and the list from the other process as well.
  EXPECT_EQ(Run("call " + View() + " CX s:42"), "\"echo:42\"\n");
  // The host's refusal comes out as the tool's error text, and its exit code is 1.
  EXPECT_EQ(Run("invoke " + View() + " CX Fail", &status), "qivwebview: the host refused\n");
  EXPECT_EQ(status, 1);
  EXPECT_NE(Run("list").find(View() + " thread"), std::string::npos);
  // Messages both ways.
  ASSERT_EQ(view_->PostWebMessageAsJson(u"{\"method\":\"Close\"}"), S_OK);
  EXPECT_EQ(Run("messages " + View()), "{\"method\":\"Close\"}\n");
  // No handler for messages is registered in this test, so a well-formed post is accepted and
  // reports 0 handlers.
  EXPECT_EQ(Run("post " + View() + " '[1,2]'", &status), "handled 0 cancel 0 selected -1 handlers 0\n");
  // Compares just the first 12 characters, the tool's own prefix, so the wording of the JSON error
  // may change.
  EXPECT_EQ(Run("post " + View() + " '{oops'", &status).substr(0, 12), "qivwebview: ");
  EXPECT_EQ(status, 1);
}

TEST_F(WebViewTool, APeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const std::string path = WV::ControlSocketPath();
  ASSERT_FALSE(path.empty());
  // The child keeps off the test framework and leaves by _exit, so it doesn't run the parent's
  // exit handlers or report results twice. Its exit code tells what happened: 0 refused, 1
  // answered, 3 no change of user, 4 no connection.
  const pid_t child = fork();
  if (child == 0) {
    // Another user knocks with a well-formed request; the file stays reachable, the credential says 65534.
    if (seteuid(65534) != 0) _exit(3);
    // seteuid also moves the id used for file access. Setting that one back to 0 lets the child
    // through the owner-only folder, so it is the check of the peer's credential that is tested
    // and not the folder's mode.
    setfsuid(0);
    // A sequenced-packet socket keeps message borders, so one send is one whole frame.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
    QivPlatInternal::WebViewWire::Frame frame;
    frame.op = QivPlatInternal::WebViewWire::kList;
    const auto bytes = QivPlatInternal::WebViewWire::Encode(frame);
    // If the server has already closed the connection, this fails with an error instead of raising
    // SIGPIPE, which would kill the child and spoil its exit code.
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char reply[256];
    const ssize_t got = recv(fd, reply, sizeof reply, 0);
    // End of stream or an error counts as refused; a single byte of reply counts as answered.
    _exit(got <= 0 ? 0 : 1);
  }
  int status = -1;
  // This thread serves no messages while it waits, so the refusal has to be made without its help.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's request was answered";
  // This user's own request is still served.
  EXPECT_NE(Run("list").find(View()), std::string::npos);
}

TEST_F(WebViewTool, CookiesAreListedWithTheLengthOfTheirValues) {
  ICoreWebView2_2* view2 = nullptr;
  ASSERT_EQ(view_->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(&view2)), S_OK);
  ICoreWebView2CookieManager* manager = nullptr;
  ASSERT_EQ(view2->get_CookieManager(&manager), S_OK);
  ICoreWebView2Cookie* cookie = nullptr;
  ASSERT_EQ(manager->CreateCookie(u"QRN", u"hidden-value", u"example.test", u"/", &cookie), S_OK);
  cookie->put_IsHttpOnly(TRUE);
  ASSERT_EQ(manager->AddOrUpdateCookie(cookie), S_OK);
  cookie->Release();
  manager->Release();
  view2->Release();
  const std::string out = Run("cookies " + View());
  // The tool shows the length and not the value: "hidden-value" has 12 characters. Same-site was
  // not set above, so the 1 is the default, Lax.
  EXPECT_EQ(out, "QRN domain example.test path / httponly 1 secure 0 samesite 1 length 12\n");
}
#endif

}  // namespace
