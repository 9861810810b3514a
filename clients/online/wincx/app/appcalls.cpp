// The command target, the server version and the application calls: see appcalls.h.
#include "clients/online/wincx/app/appcalls.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "clients/common/logs/processlog.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/sync/offlinestate.h"
#include "clients/online/wincx/base/commandargs.h"
#include "clients/common/invoke/copydata.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/windowmessages.h"
#include "clients/online/wincx/base/lentservices.h"
#include "clients/online/wincx/login/loginconfirm.h"
#include "clients/common/invoke/sharedbuffer.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/webapp/appload.h"
#include "clients/kro/base/text/texthelpers.h"
#include "qiv/gui/base/system/version.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

// DISP_E_PARAMNOTOPTIONAL: a call without its URI.
constexpr HRESULT kParamNotOptional = static_cast<HRESULT>(0x8002000FL);

// Allocated on first use and never deleted, so the reference stays valid even for calls made while
// static objects are being destroyed.
IAppCallPeers& WaitingPeers() {
  static IAppCallPeers* const waiting = new IAppCallPeers;
  return *waiting;
}
// Null stands for the defaults. The pointer is borrowed: nothing here deletes it, so whoever sets
// it keeps the object alive while calls may use it.
std::atomic<IAppCallPeers*> g_peers{nullptr};

// A signed 64-bit decimal number, all of the text.
bool ParseInt64(const AnsiStr& text, int64_t& value) {
  const char* s = text.GetStr();
  if (s == nullptr || *s == '\0') return false;
  const char* p = s;
  if (*p == '-' || *p == '+') ++p;
  if (*p == '\0') return false;
  // Checks the digits first because strtoll alone would skip leading blanks and accept a number
  // followed by other text. "+5" and "-5" pass, "23x" and a lone sign do not.
  for (const char* q = p; *q != '\0'; ++q)
    if (*q < '0' || *q > '9') return false;
  // strtoll sets errno when the number does not fit but never clears it, so a value left by an
  // earlier call would look like an overflow. Twenty nines fail here, and value stays as it was.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(s, &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  value = parsed;
  return true;
}

// An unsigned decimal window handle, all of the text; 0 when it does not parse.
HWND ParseWindowToken(const AnsiStr& text) {
  const char* s = text.GetStr();
  // The largest 64-bit number has 20 digits, so anything longer is refused at once; a 20-digit
  // number that is still too large is caught through errno. The text "0" also ends up as the null
  // handle.
  if (s == nullptr || *s == '\0' || std::strlen(s) > 20) return nullptr;
  for (const char* q = s; *q != '\0'; ++q)
    if (*q < '0' || *q > '9') return nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(s, nullptr, 10);
  if (errno != 0) return nullptr;
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

}  // namespace

void IAppCallPeers::Reconnect(QrnUserContext& cx) { cx.Reconnect(); }
HRESULT IAppCallPeers::PrepareAppKey(QrnUserContext& cx, const AnsiStr& uri, AnsiStr& keyPath) {
  const QivGuiBase::UriReference reference(uri);
  VAppValues values;
  const AnsiStr object = VAppObjectFromUrl(reference, values.displayName);
  const KroBase::SyncDirContext& context = cx.GetSyncContext();
  const QivGuiBase::Registry key = MakeVAppRegistryKey(context.GetRegistry(), object);
  values.url = uri;
  values.dataLocation = context.MakeDataLocation().GetName();
  values.userId = context.GetUserId();
  // The error is fetched directly after the failed write, before another call can replace it.
  // keyPath is set on success alone.
  if (!RegWriteVApp(key, values)) return KroBase::HrFromSystem();
  keyPath = key.GetPath();
  return S_OK;
}
HRESULT IAppCallPeers::ExecAppCommand(QrnUserContext& cx, const AnsiStr& keyPath, const AnsiStr& token,
                                      std::vector<AnsiStr>& results) {
  std::vector<QivGuiBase::WideStr> texts;
  const HRESULT hr = cx.ExecAppCommand(keyPath, token, &texts, false);
  results.clear();
  // The results are handed over even when hr is a failure, so a caller has to look at hr before
  // using them.
  for (const QivGuiBase::WideStr& text : texts) results.emplace_back(text);
  return hr;
}

// The release here pairs with the acquire in GetAppCallPeers: a thread that sees the new pointer
// also sees the finished object behind it.
void SetAppCallPeers(IAppCallPeers* peers) { g_peers.store(peers, std::memory_order_release); }
IAppCallPeers& GetAppCallPeers() {
  // Loaded once into a local, so the null test and the use concern the same pointer even if
  // another thread changes it in between.
  IAppCallPeers* peers = g_peers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : WaitingPeers();
}

AnsiStr JoinCommandLine(const std::vector<AnsiStr>& results) {
  // The results first and two words become "first" "two words", each in its quotes; no results
  // give an empty line.
  AnsiStr line;
  for (const AnsiStr& result : results) AppendCommandLineArgument(line, result);
  return line;
}

bool ParseServerVersion(const AnsiStr& text, ServerVersion& version) {
  // A position below the length means that a dot was found, which selects the dotted form.
  if (text.Find('.') < text.GetLen()) {
    // Parsed into a local first, so a malformed text leaves the caller's version untouched.
    QivGuiBase::Version dotted;
    if (!dotted.Parse(text)) return false;
    for (unsigned i = 0; i < 4; ++i) version.part[i] = dotted[i];
    return true;
  }
  int64_t v = 0;
  if (!ParseInt64(text, v)) return false;
  // Cuts off the four build digits. For 23030004 this leaves 2303, from which the short form takes
  // minor 0 and patch 3, with major 23 and build 4.
  const int64_t c = v / 10000;
  int64_t major, minor, patch;
  if (v < 100000000) {
    major = v / 1000000;
    minor = (c % 100) / 10;
    patch = c % 10;
  } else {
    // From nine digits on, minor and patch have two digits each: 2301120004 has c = 230112, whose
    // last four digits 0112 give minor 1 and patch 12.
    major = v / 100000000;
    minor = (c % 10000) / 100;
    patch = c % 100;
  }
  version.part[0] = static_cast<uint16_t>(major);
  version.part[1] = static_cast<uint16_t>(minor);
  version.part[2] = static_cast<uint16_t>(patch);
  version.part[3] = static_cast<uint16_t>(v % 10000);
  return true;
}

// ---- The user context's side ----

HRESULT STDMETHODCALLTYPE QrnUserContext::Exec(const GUID* group, DWORD command, DWORD, VARIANT* in, VARIANT* out) {
  if (group == nullptr || *group != kUserContextCommandGroup) return E_NOTIMPL;
  switch (command) {
    case 1: {
      if (in == nullptr) return S_OK;
      VARIANT text;
      VariantInit(&text);
      // Converts into a variant of its own, so a number such as 42 is logged as text and the
      // caller's variant stays unchanged. The VariantClear below frees the converted string.
      if (SUCCEEDED(VariantChangeType(&text, in, 0, VT_BSTR)) && text.bstrVal != nullptr) {
        const AnsiStr line(QivGuiBase::WideStr(text.bstrVal));
        if (line.GetLen() != 0) CXCommon::LogThreadLine(1, line.GetStr());
      }
      VariantClear(&text);
      return S_OK;
    }
    case 2:
      GetAppCallPeers().Reconnect(*this);
      return S_OK;
    case 3:
      if (out == nullptr) return E_POINTER;
      // Frees whatever the caller's variant held, so it must arrive initialised.
      VariantClear(out);
      out->vt = VT_BOOL;
      out->boolVal = KroBase::SawMissingConnection(syncContext_.Offline) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case 11: {
      if (in == nullptr) return E_POINTER;
      // The type is checked before the pointer, so a VT_DISPATCH variant is a type mismatch even
      // when its pointer is null.
      if (in->vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
      if (in->punkVal == nullptr) return E_POINTER;
      INativeInvocation* call = nullptr;
      // A successful query hands over a counted reference, which the Release after InvokeNative
      // gives back.
      const HRESULT hr = in->punkVal->QueryInterface(IID_INativeInvocation, reinterpret_cast<void**>(&call));
      if (FAILED(hr)) return hr;
      if (call == nullptr) return E_POINTER;
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|VAPP|   web view|%s|%s|", call->GetMethod().GetStr(),
                                            call->GetCallId().GetStr()));
      // The answer of the call travels in out. S_OK below says that the call was handed on, not
      // that it succeeded.
      InvokeNative(call, true, out);
      call->Release();
      return S_OK;
    }
    default:
      return E_NOTIMPL;
  }
}

bool QrnUserContext::HasServerVersion() const {
  for (uint16_t part : serverVersion_.part)
    if (part != 0) return true;
  return false;
}

// The parse result is dropped on purpose of the rule that a bad text changes nothing: the version
// stays unset and a later call can still supply it.
void QrnUserContext::SetServerVersion(const AnsiStr& text) { ParseServerVersion(text, serverVersion_); }

void QrnUserContext::ParseApp2017Arguments(CommandArguments& tokens) {
  AnsiStr first, process, third, fourth;
  tokens.GetNext(first);
  tokens.GetNext(process);
  tokens.GetNext(third);
  tokens.GetNext(fourth);
  // Of the four leading arguments only the second is kept. The others are read to move tokens on,
  // so that the caller's next GetNext yields the URI.
  processId_.FromString(process);
}

LRESULT QrnUserContext::App2017(const AnsiStr& text) {
  // A leading "!" names a shared buffer: the call runs within this request and its results go back
  // into that same buffer. Any other text takes the posted way below.
  if (text.GetLen() != 0 && text.GetStr()[0] == '!') {
    ZorelSharedBuffer buffer(SharedBufferPathOf(text));
    AnsiStr request;
    if (FAILED(ResolveSharedBufferArgument(request, buffer, text))) return 0;
    CommandArguments tokens(request);
    ParseApp2017Arguments(tokens);
    AnsiStr uri;
    tokens.GetNext(uri);
    std::vector<AnsiStr> results;
    if (FAILED(RunApp2017Call(uri, results))) return 0;
    return SUCCEEDED(WriteSharedBufferArgument(buffer, JoinCommandLine(results))) ? 1 : 0;
  }
  // Cleared before parsing, so a request without a URI leaves nothing pending from an earlier one.
  pendingCallUri_ = AnsiStr("");
  pendingCallWindow_ = nullptr;
  CommandArguments tokens(text);
  ParseApp2017Arguments(tokens);
  AnsiStr uri;
  if (!tokens.GetNext(uri)) return 0;
  pendingCallUri_ = uri;
  AnsiStr window;
  // The window is optional. Without one, or with a token such as "12x", the call still runs and
  // nobody is answered.
  if (tokens.GetNext(window)) pendingCallWindow_ = ParseWindowToken(window);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("App2017: uri [%s]", pendingCallUri_.GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("App2017: result will be returned to [%p]", static_cast<void*>(pendingCallWindow_)));
  // The 1 says that the message was posted. The overload without arguments does the work when the
  // window takes it, after the sender has its reply.
  return PostMessageA(mainWindow_, kMsgApp2017Completion, 0, 0) != FALSE ? 1 : 0;
}

LRESULT QrnUserContext::App2017() {
  std::vector<AnsiStr> results;
  if (pendingCallUri_.GetLen() != 0) {
    const HRESULT hr = RunApp2017Call(pendingCallUri_, results);
    Trace(kTraceInfo, QivGuiBase::FmtArgs(SUCCEEDED(hr) ? "App2017: uri [%s], call succeeded"
                                                        : "App2017: uri [%s], call failed",
                                          pendingCallUri_.GetStr()));
    // A failed command may still have filled the results; clearing them gives the caller's window
    // an empty line.
    if (FAILED(hr)) results.clear();
  }
  if (pendingCallWindow_ != nullptr) {
    // The caller may have closed its window between its request and this message.
    if (!IsWindow(pendingCallWindow_)) return 0;
    SendCopyData(pendingCallWindow_, 106, JoinCommandLine(results), false);
  }
  return results.empty() ? 0 : 1;
}

HRESULT QrnUserContext::RunApp2017Call(const AnsiStr& uri, std::vector<AnsiStr>& results) {
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  if (uri.GetLen() == 0) return kParamNotOptional;
  if (LoginStateRefresh(transaction)) {
    // The token is read after the refresh, here and for the command below, so both use the login
    // state the refresh left.
    const AnsiStr token = credentials_.GetToken();
    ForwardToken(credentials_, 0, &transaction, workspace_, syncContext_, token);
  }
  AnsiStr keyPath;
  IAppCallPeers& peers = GetAppCallPeers();
  const HRESULT prepared = peers.PrepareAppKey(*this, uri, keyPath);
  if (FAILED(prepared)) return prepared;
  return peers.ExecAppCommand(*this, keyPath, credentials_.GetToken(), results);
}

}  // namespace CX
