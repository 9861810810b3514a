// The thread that runs proxy auto-config scripts in the script engine "JavaScript", and the site
// through which the engine reports errors and the scripts call the host's functions.
//
// A slow or endless script must not hold a request thread: every evaluation gets 5000 ms of script
// time (time inside host functions, name lookups above all, does not count) and is interrupted after
// that; the next evaluation works again.
#pragma once

#include <atomic>
#include <string>

#include "clients/common/http/request/engine/httprequest.h"
#include "plat/activscp.h"
#include "plat/sync.h"
#include "qiv/gui/base/system/thread.h"

namespace CXHttp {

class HttpRequestPACScriptThread;

// The utility functions compiled before every script (UTF-16, terminated).
CXHTTPREQUEST_API const char16_t* PacPrelude();

// host + ":" + port, or 443 for https and 80 for any other scheme when the URL names none.
CXHTTPREQUEST_API AnsiStr PacHostKey(const AnsiStr& url);

class CXHTTPREQUEST_API HttpRequestPACScriptSite : public QivGuiBase::Reference, public IActiveScriptSite, public IDispatch {
 public:
  explicit HttpRequestPACScriptSite(HttpRequestPACScriptThread* thread);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetLCID(LCID* lcid) override;
  HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** typeInfo) override;
  HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR* version) override;
  HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT* result, const EXCEPINFO* exception) override;
  HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE state) override;
  HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) override;
  HRESULT STDMETHODCALLTYPE OnEnterScript() override;
  HRESULT STDMETHODCALLTYPE OnLeaveScript() override;
  virtual HRESULT GetHostFunctionId(const std::string& name, DISPID* id);

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  void ClearTexts();
  const std::string& GetErrorText() const { return errorText_; }
  const std::string& GetCallTrace() const { return callTrace_; }

  // The helpers of the host functions.
  static bool ResolveHostAddresses(const std::string& host, unsigned maximum, int family, std::string& text);
  static std::string GetInvokeArgument(const DISPPARAMS* params, UINT index);
  static void SetInvokeResult(VARIANT* result, const std::string& text);
  // The sorted list and its HRESULT (S_OK, E_FAIL for a piece that is no address).
  static HRESULT SortIpAddressList(const std::string& list, std::string& sorted);

 protected:
  virtual ~HttpRequestPACScriptSite() = default;

 private:
  std::atomic<LONG> count_{1};
  std::string errorText_;
  std::string callTrace_;
  HttpRequestPACScriptThread* thread_;  // no reference: the thread outlives the site's use
};

class CXHTTPREQUEST_API HttpRequestPACScriptThread : public QivGuiBase::Thread, public HttpRequestRefObject {
 public:
  // The evaluation time limit, in milliseconds of script time.
  static constexpr DWORD kEvaluationLimitMs = 5000;

  explicit HttpRequestPACScriptThread(HttpRequestHostStatusCache* cache);

  void SetScript(const AnsiStr& text, const AnsiStr& url);
  HRESULT Evaluate(const AnsiStr& url, const AnsiStr& host, AnsiStr& result, AnsiStr& callTrace);
  bool WaitForIdle();
  void PauseClock();
  void ResumeClock();
  // The parser's stop: the thread closes its engine and ends on its own.
  void RequestStop();
  void Execute() override;

  // For tests: blocks until no script thread of the process runs any more.
  static void WaitUntilNoneRuns();
  // For tests: the engine's helper process now running (0 when none).
  DWORD EngineProcessId();

 protected:
  ~HttpRequestPACScriptThread() override;

 private:
  HRESULT CreateEngine();
  void CloseEngine();
  HRESULT Parse(const char16_t* text);
  void Report(const AnsiStr& key, const std::string& message, bool throttled);
  uint64_t Now();

  HttpRequestHostStatusCache* cache_;
  HttpRequestPACScriptSite* site_;
  IActiveScript* engine_ = nullptr;
  IActiveScriptParse64* parser_ = nullptr;
  AnsiStr scriptText_, scriptUrl_;
  AnsiStr url_, host_;
  bool newScript_ = false;
  AnsiStr result_;
  HRESULT resultCode_ = E_FAIL;
  AnsiStr callTrace_;
  CRITICAL_SECTION stateLock_;
  CRITICAL_SECTION evaluationLock_;
  HANDLE workEvent_;
  HANDLE idleEvent_;
  CRITICAL_SECTION clockLock_;
  uint64_t startTicks_ = 0, frequency_ = 0, pauseStart_ = 0;
  HANDLE runningEvent_;
  bool stopRequest_ = false;
  // The engine pointer as other threads' interrupts read it, and whether the evaluation now waited
  // for timed out.
  CRITICAL_SECTION engineLock_;
  bool interruptRequested_ = false;
};

}  // namespace CXHttp
