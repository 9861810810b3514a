// The client options the web application sends, with per-user registry overrides below the
// configuration key (a non-zero DWORD, a non-empty text wins), the choice of the libcurl transport
// and the process's HTTP start-up.
#pragma once

#include "clients/common/export.h"
#include "plat/sync.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

constexpr DWORD kDefaultDeleteAfterDays = 21;
constexpr DWORD kDefaultWordTimeoutMs = 30000;
constexpr DWORD kDefaultWordRetryDelayMs = 1000;

// One per process (GetNativeClientOptions).
class CXCOMMON_API NativeClientOptions {
 public:
  NativeClientOptions();
  ~NativeClientOptions();
  NativeClientOptions(const NativeClientOptions&) = delete;
  NativeClientOptions& operator=(const NativeClientOptions&) = delete;

  // The web application's option texts ("-NAME VALUE", "-NAME:VALUE", "-NAME=VALUE"); every call sets
  // every option again, so one missing from the list returns to its default.
  void Update(QivGuiBase::Array<QivGuiBase::Val> list);

  bool IsCurlAutodetect();
  DWORD GetDeleteAfterDays();
  DWORD GetWordTimeout();
  DWORD GetWordRetryDelay();

 private:
  DWORD Override(const char* name, DWORD field);

  CRITICAL_SECTION lock_;
  std::atomic<bool> curlAutodetect_{true};
  DWORD deleteAfterDays_ = kDefaultDeleteAfterDays;
  DWORD wordTimeout_ = kDefaultWordTimeoutMs;
  DWORD wordRetryDelay_ = kDefaultWordRetryDelayMs;
};

// A text and a DWORD of the configuration key.
CXCOMMON_API AnsiStr RegReadConfigValue(const AnsiStr& name, const AnsiStr& def);
CXCOMMON_API DWORD ReadConfigValue(const AnsiStr& name, DWORD def);

// Whether libcurl may carry the requests of the user context of the key ("HttpCurlWorking" is not 0)
// or, without a key, of the one the command line's "url" and "user" name.
CXCOMMON_API bool IsCurlEnabled(const Registry& userContextKey);
CXCOMMON_API bool IsCurlEnabled();
CXCOMMON_API void WriteHttpCurlWorking(bool working, const Registry& userContextKey);
CXCOMMON_API void RecordHttpCurlWorking(bool working);

// Starts the process's HTTP layer with the client description.
CXCOMMON_API HRESULT HttpInitialize(const AnsiStr& clientDescription);
// Stops the HTTP layer's running transfers and cancels the authentications that wait, before a forced
// close.
CXCOMMON_API void AbortHttpActivity();

}  // namespace CXCommon
