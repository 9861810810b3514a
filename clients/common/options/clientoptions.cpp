// The client options and the HTTP start-up: see clientoptions.h.
#include "clients/common/options/clientoptions.h"

#include <atomic>

#include "clients/common/options/httplayer.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/common/singletons/watched_internal.h"
#include "clients/kro/base/KroBase.h"

namespace CXCommon {
namespace {

struct Hold {
  explicit Hold(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
  ~Hold() { LeaveCriticalSection(&section_); }
  CRITICAL_SECTION& section_;
};

// An option's value: in one list element "-NAME VALUE" the lookup keeps the blank before the value.
AnsiStr OptionValue(const QivGuiBase::CmdLine& line, const char* name) {
  const AnsiStr value = line.FindOptEx(AnsiStr(name), true, AnsiStr(""));
  return value.GetLen() > 0 && value[0u] == ' ' ? AnsiStr(value.GetStr() + 1) : value;
}

DWORD Number(const QivGuiBase::CmdLine& line, const char* name, DWORD def) {
  const AnsiStr text = OptionValue(line, name);
  if (text.GetLen() == 0) return def;
  unsigned value = 0;
  const char* end = nullptr;
  if (QivGuiBase::Str2UInt(text.GetStr(), &end, &value, false, 10) != 0 || end == text.GetStr() || *end != 0)
    return def;
  return value;
}

// "true" in any case (ASCII): the option's texts are the web application's and the registry's, never
// localised.
bool IsTrueText(const AnsiStr& text) {
  const char* p = text.GetStr();
  static const char kTrue[] = "true";
  for (int i = 0; i < 4; ++i)
    if (p[i] == 0 || (p[i] | 0x20) != kTrue[i]) return false;
  return p[4] == 0;
}

Registry CommandLineUserKey() {
  const AnsiStr url = QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr(""));
  const AnsiStr user = QivGuiBase::App::FindOptEx(AnsiStr("user"), true, AnsiStr(""));
  return KroBase::GetCXRegistry(url, user);
}

}  // namespace

// Watched like the other process-wide objects (lazystatics.h), defined here where its class is whole.
NativeClientOptions* GetNativeClientOptions() {
  return WatchedLazyStatic<NativeClientOptions>("NativeClientOptionsWatcher NativeClientOptionswatcher");
}

NativeClientOptions::NativeClientOptions() { InitializeCriticalSection(&lock_); }
NativeClientOptions::~NativeClientOptions() { DeleteCriticalSection(&lock_); }

void NativeClientOptions::Update(QivGuiBase::Array<QivGuiBase::Val> list) {
  Hold hold(lock_);
  QivGuiBase::Store<AnsiStr> args;
  args.Append(AnsiStr("x"));
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    QivGuiBase::Val& item = list[static_cast<int>(i)];
    if (item.GetType() != QivGuiBase::VAL_STR) continue;
    const AnsiStr text = item.GetStr();
    if (text.GetLen() > 0) args.Append(text);
  }
  const QivGuiBase::CmdLine line(args);
  const AnsiStr curl = OptionValue(line, "HTTP_USECURL_AUTODETECT");
  curlAutodetect_.store(curl.GetLen() == 0 || IsTrueText(curl),
                        std::memory_order_relaxed);
  deleteAfterDays_ = Number(line, "DELETEAFTERDAYS", kDefaultDeleteAfterDays);
  wordTimeout_ = Number(line, "MSWORD_timeout", kDefaultWordTimeoutMs);
  wordRetryDelay_ = Number(line, "MSWORD_retrydelay", kDefaultWordRetryDelayMs);
}

DWORD NativeClientOptions::Override(const char* name, DWORD field) {
  Hold hold(lock_);
  const DWORD value = ReadConfigValue(AnsiStr(name), 0);
  return value != 0 ? value : field;
}

bool NativeClientOptions::IsCurlAutodetect() {
  const AnsiStr text = RegReadConfigValue(AnsiStr("HTTP_USECURL_AUTODETECT"), AnsiStr(""));
  if (text.GetLen() > 0) return IsTrueText(text);
  return curlAutodetect_.load(std::memory_order_relaxed);
}

DWORD NativeClientOptions::GetDeleteAfterDays() { return Override("DELETEAFTERDAYS", deleteAfterDays_); }
DWORD NativeClientOptions::GetWordTimeout() { return Override("MSWORD_timeout", wordTimeout_); }
DWORD NativeClientOptions::GetWordRetryDelay() { return Override("MSWORD_retrydelay", wordRetryDelay_); }

AnsiStr RegReadConfigValue(const AnsiStr& name, const AnsiStr& def) {
  return KroBase::ScopedKeyConfig().Read(AnsiStr(""), name, def);
}

DWORD ReadConfigValue(const AnsiStr& name, DWORD def) {
  return KroBase::ScopedKeyConfig().Read(AnsiStr(""), name, static_cast<unsigned>(def), false);
}

bool IsCurlEnabled(const Registry& userContextKey) {
  if (!GetNativeClientOptions()->IsCurlAutodetect()) return false;
  return userContextKey.Read(AnsiStr(""), AnsiStr("HttpCurlWorking"), 1u, false) != 0;
}

bool IsCurlEnabled() { return IsCurlEnabled(CommandLineUserKey()); }

void WriteHttpCurlWorking(bool working, const Registry& userContextKey) {
  userContextKey.Write(AnsiStr(""), AnsiStr("HttpCurlWorking"), working ? 1u : 0u, false);
}

void RecordHttpCurlWorking(bool working) { WriteHttpCurlWorking(working, CommandLineUserKey()); }

}  // namespace CXCommon

namespace CXCommon {

namespace {
std::atomic<const HttpLayer*> g_httpLayer{nullptr};
}  // namespace

void SetHttpLayer(const HttpLayer* layer) { g_httpLayer.store(layer, std::memory_order_release); }

HRESULT HttpRequestInitialize(const AnsiStr& clientDescription) {
  const HttpLayer* layer = g_httpLayer.load(std::memory_order_acquire);
  return layer != nullptr ? layer->initialize(clientDescription) : S_OK;
}

HRESULT CreateHttpCallbackProvider(HttpRequestSystraySession* session) {
  const HttpLayer* layer = g_httpLayer.load(std::memory_order_acquire);
  return layer != nullptr && layer->createProvider != nullptr ? layer->createProvider(session) : S_OK;
}

void StopAllTransfers() {
  if (const HttpLayer* layer = g_httpLayer.load(std::memory_order_acquire)) layer->stopAllTransfers();
}

HRESULT HttpInitialize(const AnsiStr& clientDescription) {
  const HRESULT started = HttpRequestInitialize(clientDescription);
  if (FAILED(started)) return started;
  GetHttpRequestSystray();
  GetGlobalHttpRequestSystraySession();
  return CreateHttpCallbackProvider(GetGlobalHttpRequestSystraySession());
}

void AbortHttpActivity() {
  StopAllTransfers();
  if (IHttpCallbackProvider* provider = GetGlobalHttpRequestSystraySession()->GetProvider())
    provider->CancelAllAuthentications();
}

}  // namespace CXCommon
