// The proxy script thread and its site: see pacscript.h.
#include "clients/common/http/request/proxy/pacscript.h"

#include <arpa/inet.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "clients/common/http/request/auth/authpool.h"
#include "plat/clock.h"
#include "plat/nls.h"
#include "plat/thread.h"
#include "plat/winsock.h"

namespace CXHttp {
namespace {

constexpr LCID kSystemLocale = 0x800;

enum HostFunctionId : DISPID {
  kDnsResolve = 1,
  kMyIpAddress = 2,
  kDnsResolveEx = 3,
  kMyIpAddressEx = 4,
  kSortIpAddressList = 5,
  kAlert = 6,
};

std::string Narrow(const char16_t* text, int length) {
  if (text == nullptr || length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

std::string FromBstr(BSTR text) { return text == nullptr ? std::string() : Narrow(text, static_cast<int>(SysStringLen(text))); }

// The text in the code page; empty when it is not valid there (or empty).
std::u16string Widen(const std::string& text, UINT codePage, DWORD flags) {
  if (text.empty()) return std::u16string();
  const int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

BSTR MakeBstr(const std::string& utf8) {
  const std::u16string wide = Widen(utf8, CP_UTF8, 0);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Hex(HRESULT code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(code));
  return buffer;
}

std::mutex g_runningLock;
std::condition_variable g_runningChanged;
unsigned g_running = 0;

// Under g_runningLock: the handles of the threads whose objects are gone. A thread lives on a little
// after its object (the object may go on the thread itself, or elsewhere just after the thread let go
// of it); a handle leaves once its thread has ended. Never destroyed: threads end during static
// destruction too.
std::vector<HANDLE>& EndingThreads() {
  static auto* const ending = new std::vector<HANDLE>;
  return *ending;
}

}  // namespace

AnsiStr PacHostKey(const AnsiStr& url) { return AnsiStr(BuildHostPortKey(url).c_str()); }

// ---- site ----

HttpRequestPACScriptSite::HttpRequestPACScriptSite(HttpRequestPACScriptThread* thread) : thread_(thread) {}

HRESULT HttpRequestPACScriptSite::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IActiveScriptSite) {
    *object = static_cast<IActiveScriptSite*>(this);
  } else if (riid == IID_IDispatch) {
    *object = static_cast<IDispatch*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG HttpRequestPACScriptSite::AddRef() { return static_cast<ULONG>(++count_); }

ULONG HttpRequestPACScriptSite::Release() {
  const LONG left = --count_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT HttpRequestPACScriptSite::GetLCID(LCID* lcid) {
  if (lcid != nullptr) *lcid = 0;
  return S_OK;
}

HRESULT HttpRequestPACScriptSite::GetItemInfo(LPCOLESTR, DWORD mask, IUnknown** item, ITypeInfo** typeInfo) {
  if ((mask & SCRIPTINFO_IUNKNOWN) != 0 && item != nullptr)
    return QueryInterface(IID_IDispatch, reinterpret_cast<void**>(item));
  if ((mask & SCRIPTINFO_ITYPEINFO) != 0 && typeInfo != nullptr) {
    *typeInfo = nullptr;
    return S_OK;
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT HttpRequestPACScriptSite::GetDocVersionString(BSTR* version) {
  if (version == nullptr) return E_POINTER;
  *version = SysAllocString(u"1.0");
  return S_OK;
}

HRESULT HttpRequestPACScriptSite::OnScriptTerminate(const VARIANT*, const EXCEPINFO*) { return S_OK; }
HRESULT HttpRequestPACScriptSite::OnStateChange(SCRIPTSTATE) { return S_OK; }
HRESULT HttpRequestPACScriptSite::OnEnterScript() { return S_OK; }
HRESULT HttpRequestPACScriptSite::OnLeaveScript() { return S_OK; }

HRESULT HttpRequestPACScriptSite::OnScriptError(IActiveScriptError* error) {
  std::string text;
  if (error != nullptr) {
    DWORD context = 0;
    ULONG line = 0;
    LONG position = 0;
    if (error->GetSourcePosition(&context, &line, &position) == S_OK)
      text = "Line: " + std::to_string(line) + ", Position: " + std::to_string(position);
    EXCEPINFO info{};
    if (error->GetExceptionInfo(&info) == S_OK) {
      const std::string description = FromBstr(info.bstrDescription);
      if (!description.empty()) text += (text.empty() ? "" : ": ") + description;
    }
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    BSTR source = nullptr;
    if (error->GetSourceLineText(&source) == S_OK) {
      text += std::string(text.empty() ? "" : "; ") + "Source Line: [" + FromBstr(source) + "]";
    }
    SysFreeString(source);
  }
  errorText_ = text;
  return S_OK;
}

HRESULT HttpRequestPACScriptSite::GetHostFunctionId(const std::string& name, DISPID* id) {
  static const struct {
    const char* name;
    DISPID id;
  } kTable[] = {{"dnsResolve", kDnsResolve},     {"myIpAddress", kMyIpAddress},
                {"dnsResolveEx", kDnsResolveEx}, {"myIpAddressEx", kMyIpAddressEx},
                {"sortIpAddressList", kSortIpAddressList}, {"alert", kAlert}};
  for (const auto& row : kTable) {
    if (name == row.name) {
      *id = row.id;
      return S_OK;
    }
  }
  *id = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT HttpRequestPACScriptSite::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT HttpRequestPACScriptSite::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  return E_NOTIMPL;
}

HRESULT HttpRequestPACScriptSite::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (names == nullptr || ids == nullptr) return E_POINTER;
  if (count != 1) return DISP_E_NONAMEDARGS;
  const char16_t* name = names[0];
  int length = 0;
  while (name != nullptr && name[length] != 0) ++length;
  return GetHostFunctionId(Narrow(name, length), ids);
}

bool HttpRequestPACScriptSite::ResolveHostAddresses(const std::string& host, unsigned maximum, int family,
                                                    std::string& text) {
  text.clear();
  WSADATA data;
  WSAStartup(0x0002, &data);
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const bool resolved = QivPlat::GetAddrInfo(host.c_str(), nullptr, &hints, &found) == 0;
  if (resolved) {
    unsigned taken = 0;
    for (addrinfo* at = found; at != nullptr && taken < maximum; at = at->ai_next) {
      char numeric[65] = {};
      if (QivPlat::GetNameInfo(at->ai_addr, at->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0)
        continue;
      if (taken++ != 0) text += ";";
      text += numeric;
    }
  }
  QivPlat::FreeAddrInfo(found);
  WSACleanup();
  return resolved;
}

std::string HttpRequestPACScriptSite::GetInvokeArgument(const DISPPARAMS* params, UINT index) {
  if (params == nullptr || params->rgvarg == nullptr) return std::string();
  const UINT positional = params->cArgs >= params->cNamedArgs ? params->cArgs - params->cNamedArgs : 0;
  const VARIANT* argument = nullptr;
  if (index < positional) {
    argument = &params->rgvarg[params->cArgs - 1 - index];
  } else if (params->rgdispidNamedArgs != nullptr) {
    for (UINT i = 0; i < params->cNamedArgs && i < params->cArgs; ++i) {
      if (params->rgdispidNamedArgs[i] == static_cast<DISPID>(index)) argument = &params->rgvarg[i];
    }
  }
  if (argument == nullptr) return std::string();
  if (argument->vt == VT_BSTR) return FromBstr(argument->bstrVal);
  VARIANT text;
  VariantInit(&text);
  std::string out;
  if (VariantChangeType(&text, argument, 0, VT_BSTR) == S_OK) out = FromBstr(text.bstrVal);
  VariantClear(&text);
  return out;
}

void HttpRequestPACScriptSite::SetInvokeResult(VARIANT* result, const std::string& text) {
  if (result == nullptr) return;
  VariantInit(result);
  const std::u16string wide = Widen(text, CP_THREAD_ACP, 0);
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

HRESULT HttpRequestPACScriptSite::SortIpAddressList(const std::string& list, std::string& sorted) {
  struct Entry {
    int family;
    unsigned char bytes[16];
    std::string text;
  };
  sorted.clear();
  std::vector<Entry> entries;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string piece = Trim(list.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    Entry entry{};
    entry.text = piece;
    if (inet_pton(AF_INET, piece.c_str(), entry.bytes) == 1) {
      entry.family = AF_INET;
    } else if (inet_pton(AF_INET6, piece.c_str(), entry.bytes) == 1) {
      entry.family = AF_INET6;
    } else {
      return E_FAIL;
    }
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.family != b.family) return a.family == AF_INET6;
    return std::memcmp(a.bytes, b.bytes, a.family == AF_INET6 ? 16 : 4) < 0;
  });
  for (size_t i = 0; i < entries.size(); ++i) sorted += (i != 0 ? ";" : "") + entries[i].text;
  return S_OK;
}

HRESULT HttpRequestPACScriptSite::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                         EXCEPINFO*, UINT*) {
  if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  if (thread_ != nullptr) thread_->PauseClock();
  HRESULT answer = S_OK;
  std::string text;
  bool hasResult = false;
  switch (member) {
    case kDnsResolve: {
      const std::string host = GetInvokeArgument(params, 0);
      if (ResolveHostAddresses(host, 1, AF_INET, text) && !text.empty()) {
        hasResult = true;
        callTrace_ += "DnsResolve[" + host + "]->[" + text + "];";
      } else {
        callTrace_ += "DnsResolve[" + host + "]->FAILED;";
      }
      break;
    }
    case kDnsResolveEx: {
      const std::string host = GetInvokeArgument(params, 0);
      ResolveHostAddresses(host, 10, AF_UNSPEC, text);
      hasResult = true;
      callTrace_ += "DnsResolve[" + host + "]->[" + text + "];";
      break;
    }
    case kMyIpAddress:
    case kMyIpAddressEx: {
      const bool ex = member == kMyIpAddressEx;
      char own[257] = {};
      if (QivPlat::GetHostName(own, 256) != 0 || !ResolveHostAddresses(own, ex ? 10 : 1, ex ? AF_UNSPEC : AF_INET, text) ||
          text.empty())
        text = "127.0.0.1";
      hasResult = true;
      callTrace_ += std::string(ex ? "MyIpAddressEx" : "MyIpAddress") + "->[" + text + "];";
      break;
    }
    case kSortIpAddressList: {
      const std::string list = GetInvokeArgument(params, 0);
      const HRESULT sortedCode = SortIpAddressList(list, text);
      if (FAILED(sortedCode)) text.clear();
      hasResult = true;
      callTrace_ += "SortIpAddressList[" + list + "]->[" + Hex(sortedCode) + "][" + text + "];";
      break;
    }
    case kAlert:
      callTrace_ += "Alert[" + GetInvokeArgument(params, 0) + "];";
      break;
    default:
      answer = DISP_E_MEMBERNOTFOUND;
  }
  if (hasResult && result != nullptr) SetInvokeResult(result, text);
  if (thread_ != nullptr) thread_->ResumeClock();
  return answer;
}

void HttpRequestPACScriptSite::ClearTexts() {
  errorText_.clear();
  callTrace_.clear();
}

// ---- thread ----

HttpRequestPACScriptThread::HttpRequestPACScriptThread(HttpRequestHostStatusCache* cache) : cache_(cache) {
  InitializeCriticalSectionAndSpinCount(&stateLock_, 4000);
  InitializeCriticalSectionAndSpinCount(&evaluationLock_, 4000);
  InitializeCriticalSectionAndSpinCount(&clockLock_, 4000);
  InitializeCriticalSectionAndSpinCount(&engineLock_, 4000);
  workEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  idleEvent_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  runningEvent_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  site_ = new (std::nothrow) HttpRequestPACScriptSite(this);
  if (cache_ != nullptr) cache_->AddRef();
  std::lock_guard<std::mutex> hold(g_runningLock);
  ++g_running;
}

HttpRequestPACScriptThread::~HttpRequestPACScriptThread() {
  CloseEngine();
  if (site_ != nullptr) site_->Release();
  if (cache_ != nullptr) cache_->Release();
  CloseHandle(workEvent_);
  CloseHandle(idleEvent_);
  CloseHandle(runningEvent_);
  DeleteCriticalSection(&stateLock_);
  DeleteCriticalSection(&evaluationLock_);
  DeleteCriticalSection(&clockLock_);
  DeleteCriticalSection(&engineLock_);
  HANDLE thread = nullptr;
  if (GetHandle() != nullptr &&
      !DuplicateHandle(GetCurrentProcess(), GetHandle(), GetCurrentProcess(), &thread, 0, FALSE, DUPLICATE_SAME_ACCESS))
    thread = nullptr;
  std::lock_guard<std::mutex> hold(g_runningLock);
  std::vector<HANDLE>& ending = EndingThreads();
  std::erase_if(ending, [](HANDLE ended) {
    if (WaitForSingleObject(ended, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(ended);
    return true;
  });
  if (thread != nullptr) ending.push_back(thread);
  --g_running;
  g_runningChanged.notify_all();
}

void HttpRequestPACScriptThread::WaitUntilNoneRuns() {
  std::vector<HANDLE> ending;
  {
    std::unique_lock<std::mutex> hold(g_runningLock);
    g_runningChanged.wait(hold, [] { return g_running == 0; });
    ending.swap(EndingThreads());
  }
  for (HANDLE thread : ending) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

DWORD HttpRequestPACScriptThread::EngineProcessId() {
  EnterCriticalSection(&engineLock_);
  const DWORD pid = engine_ != nullptr ? QivPlat::ScriptEngineHelperProcessId(engine_) : 0;
  LeaveCriticalSection(&engineLock_);
  return pid;
}

uint64_t HttpRequestPACScriptThread::Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(now.QuadPart);
}

void HttpRequestPACScriptThread::SetScript(const AnsiStr& text, const AnsiStr& url) {
  EnterCriticalSection(&stateLock_);
  scriptText_ = text;
  scriptUrl_ = url;
  newScript_ = true;
  LeaveCriticalSection(&stateLock_);
}

void HttpRequestPACScriptThread::RequestStop() {
  EnterCriticalSection(&stateLock_);
  stopRequest_ = true;
  LeaveCriticalSection(&stateLock_);
  SetEvent(workEvent_);
}

bool HttpRequestPACScriptThread::WaitForIdle() {
  EnterCriticalSection(&clockLock_);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  frequency_ = static_cast<uint64_t>(frequency.QuadPart);
  startTicks_ = Now();
  pauseStart_ = 0;
  LeaveCriticalSection(&clockLock_);
  DWORD remaining = kEvaluationLimitMs;
  for (;;) {
    const DWORD waited = WaitForSingleObject(idleEvent_, remaining);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return true;
    if (waited != WAIT_TIMEOUT) return false;
    // A host function call in progress finishes first: its time does not count.
    WaitForSingleObject(runningEvent_, INFINITE);
    EnterCriticalSection(&clockLock_);
    const uint64_t now = Now();
    const uint64_t elapsed = now > startTicks_ ? (now - startTicks_) * 1000 / (frequency_ != 0 ? frequency_ : 1) : 0;
    LeaveCriticalSection(&clockLock_);
    if (elapsed >= kEvaluationLimitMs) return false;
    remaining = kEvaluationLimitMs - static_cast<DWORD>(elapsed);
  }
}

void HttpRequestPACScriptThread::PauseClock() {
  EnterCriticalSection(&clockLock_);
  ResetEvent(runningEvent_);
  pauseStart_ = Now();
  LeaveCriticalSection(&clockLock_);
}

void HttpRequestPACScriptThread::ResumeClock() {
  EnterCriticalSection(&clockLock_);
  const uint64_t now = Now();
  // A wait that began during the call counts the call only from its own start.
  const uint64_t from = pauseStart_ > startTicks_ ? pauseStart_ : startTicks_;
  if (now > from) startTicks_ += now - from;
  LeaveCriticalSection(&clockLock_);
  SetEvent(runningEvent_);
}

HRESULT HttpRequestPACScriptThread::Evaluate(const AnsiStr& url, const AnsiStr& host, AnsiStr& result,
                                             AnsiStr& callTrace) {
  result = AnsiStr();
  EnterCriticalSection(&evaluationLock_);
  if (!WaitForIdle()) {
    LeaveCriticalSection(&evaluationLock_);
    return E_FAIL;
  }
  EnterCriticalSection(&stateLock_);
  url_ = url;
  host_ = host;
  const bool stop = stopRequest_;
  ResetEvent(idleEvent_);
  LeaveCriticalSection(&stateLock_);
  if (stop) {
    LeaveCriticalSection(&evaluationLock_);
    return E_FAIL;
  }
  // The thread is idle: an interrupt of an earlier evaluation that found no call to end must not end
  // one of this evaluation's. One that comes from now on is this evaluation's own.
  EnterCriticalSection(&engineLock_);
  if (engine_ != nullptr) QivPlat::ScriptEngineClearInterrupt(engine_);
  interruptRequested_ = false;
  LeaveCriticalSection(&engineLock_);
  SetEvent(workEvent_);
  HRESULT answer = E_FAIL;
  if (WaitForIdle()) {
    callTrace = callTrace_;
    result = result_;
    answer = resultCode_;
  } else {
    EnterCriticalSection(&engineLock_);
    interruptRequested_ = true;
    if (engine_ != nullptr) engine_->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
    LeaveCriticalSection(&engineLock_);
  }
  LeaveCriticalSection(&evaluationLock_);
  return answer;
}

void HttpRequestPACScriptThread::Report(const AnsiStr& key, const std::string& message, bool throttled) {
  if (cache_ != nullptr) cache_->ReportError(key, AnsiStr(message.c_str()), throttled);
}

HRESULT HttpRequestPACScriptThread::CreateEngine() {
  CloseEngine();
  if (site_ == nullptr) return E_OUTOFMEMORY;
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(u"JavaScript", &clsid);
  if (FAILED(hr)) return hr;
  IActiveScript* engine = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, reinterpret_cast<void**>(&engine));
  if (FAILED(hr)) return hr;
  EnterCriticalSection(&engineLock_);
  engine_ = engine;
  // An evaluation that timed out before the engine was there still ends the work it waited for.
  if (interruptRequested_) engine_->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
  LeaveCriticalSection(&engineLock_);
  hr = engine_->SetScriptSite(static_cast<IActiveScriptSite*>(site_));
  if (FAILED(hr)) return hr;
  hr = engine_->AddNamedItem(u"", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_GLOBALMEMBERS | SCRIPTITEM_NOCODE);
  if (FAILED(hr)) return hr;
  hr = engine_->QueryInterface(IID_IActiveScriptParse64, reinterpret_cast<void**>(&parser_));
  if (FAILED(hr)) return hr;
  return parser_->InitNew();
}

void HttpRequestPACScriptThread::CloseEngine() {
  if (parser_ != nullptr) {
    parser_->Release();
    parser_ = nullptr;
  }
  EnterCriticalSection(&engineLock_);
  IActiveScript* engine = engine_;
  engine_ = nullptr;
  if (engine != nullptr) engine->InterruptScriptThread(SCRIPTTHREADID_ALL, nullptr, 0);
  LeaveCriticalSection(&engineLock_);
  if (engine != nullptr) {
    engine->SetScriptState(SCRIPTSTATE_CLOSED);
    engine->Close();
    engine->Release();
  }
}

HRESULT HttpRequestPACScriptThread::Parse(const char16_t* text) {
  return parser_->ParseScriptText(text, nullptr, nullptr, nullptr, 0, 1, 0, nullptr, nullptr);
}

void HttpRequestPACScriptThread::Execute() {
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(joined)) {
    HRESULT setup = joined;
    std::string scriptUrl;
    for (;;) {
      WaitForSingleObject(workEvent_, INFINITE);
      EnterCriticalSection(&stateLock_);
      const bool stop = stopRequest_;
      const std::string text(scriptText_.GetStr(), scriptText_.GetLen());
      const bool fresh = newScript_;
      newScript_ = false;
      if (fresh) scriptUrl.assign(scriptUrl_.GetStr(), scriptUrl_.GetLen());
      const AnsiStr url = url_;
      const AnsiStr host = host_;
      LeaveCriticalSection(&stateLock_);
      if (stop) {
        SetEvent(idleEvent_);
        CloseEngine();
        CoUninitialize();
        break;
      }
      if (fresh) {
        setup = CreateEngine();
        const AnsiStr key = PacHostKey(AnsiStr(scriptUrl.c_str()));
        if (SUCCEEDED(setup)) {
          site_->ClearTexts();
          setup = Parse(PacPrelude());
          if (FAILED(setup)) {
            if (!site_->GetErrorText().empty())
              Report(key, "Parse PAC script: " + scriptUrl + ": Internal script error while parsing utility script: " +
                              site_->GetErrorText(), false);
          } else {
            std::u16string wide = Widen(text, CP_UTF8, MB_ERR_INVALID_CHARS);
            if (wide.empty()) wide = Widen(text, CP_ACP, 0);
            site_->ClearTexts();
            setup = Parse(wide.c_str());
            if (FAILED(setup)) {
              if (!site_->GetErrorText().empty())
                Report(key, "Parse PAC script: " + scriptUrl + ": Script error while parsing script: " +
                                site_->GetErrorText(), false);
            } else {
              site_->ClearTexts();
              setup = engine_->SetScriptState(SCRIPTSTATE_STARTED);
              if (!site_->GetErrorText().empty()) {
                Report(key, "Parse PAC script: " + scriptUrl + ": Script error while evaluating PAC script: " +
                                site_->GetErrorText(), false);
                if (SUCCEEDED(setup)) setup = E_FAIL;
              }
            }
          }
          site_->ClearTexts();
        }
      }
      const AnsiStr key = PacHostKey(url);
      result_ = AnsiStr();
      resultCode_ = E_FAIL;
      callTrace_ = AnsiStr();
      IDispatch* dispatch = nullptr;
      if (SUCCEEDED(setup) && engine_ != nullptr && SUCCEEDED(engine_->GetScriptDispatch(nullptr, &dispatch)) &&
          dispatch != nullptr) {
        LPOLESTR names[1] = {const_cast<LPOLESTR>(u"findProxyForURL")};
        DISPID id = DISPID_UNKNOWN;
        if (SUCCEEDED(dispatch->GetIDsOfNames(IID_NULL, names, 1, kSystemLocale, &id))) {
          site_->ClearTexts();
          VARIANT args[2];
          args[0].vt = VT_BSTR;  // last first: host, then url
          args[0].bstrVal = MakeBstr(std::string(host.GetStr(), host.GetLen()));
          args[1].vt = VT_BSTR;
          args[1].bstrVal = MakeBstr(std::string(url.GetStr(), url.GetLen()));
          DISPPARAMS params{args, nullptr, 2, 0};
          VARIANT value;
          VariantInit(&value);
          UINT argError = 0;
          const HRESULT called =
              dispatch->Invoke(id, IID_NULL, kSystemLocale, DISPATCH_METHOD, &params, &value, nullptr, &argError);
          if (FAILED(called)) {
            Report(key, "Parse PAC script: " + scriptUrl + ": Script error while calling [findProxyForURL] (url = " +
                            std::string(url.GetStr()) + ", host = " + std::string(host.GetStr()) +
                            "): " + site_->GetErrorText(), true);
          } else {
            resultCode_ = S_OK;
            std::string text;
            VARIANT converted;
            VariantInit(&converted);
            if (value.vt == VT_BSTR) {
              text = FromBstr(value.bstrVal);
            } else if (value.vt != VT_EMPTY && value.vt != VT_NULL &&
                       VariantChangeType(&converted, &value, 0, VT_BSTR) == S_OK) {
              text = FromBstr(converted.bstrVal);
            }
            VariantClear(&converted);
            result_ = AnsiStr(text.c_str());
          }
          VariantClear(&value);
          VariantClear(&args[0]);
          VariantClear(&args[1]);
          callTrace_ = AnsiStr((std::string(callTrace_.GetStr()) + site_->GetCallTrace()).c_str());
          site_->ClearTexts();
        }
        dispatch->Release();
      }
      SetEvent(idleEvent_);
    }
  }
  Release();
}

}  // namespace CXHttp
