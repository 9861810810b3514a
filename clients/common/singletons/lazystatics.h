// The desktop client's process-wide objects, each made on first use under the base library's lock
// for lazily created statics and watched there: a hold longer than the lock's threshold is reported
// (event 500) with the accessor's watcher name as the lock site. Each object is built in place once
// and destroyed at process exit, in the reverse order of creation. Callers keep the pointer in a
// static of their own after the first call: the accessor always takes the lock. The client options'
// accessor is defined beside its class (clientoptions.cpp), which sits above this area.
#pragma once

#include "clients/common/export.h"

namespace CXCommon {

class CXShowBalloon;
class ConversionPool;
class DeviceTokenAuthMgr;
class HttpRequestSystraySession;
struct HttpRequestSystray;
class NativeClientOptions;

// Never null.
CXCOMMON_API CXShowBalloon* GetCXShowBalloon();
CXCOMMON_API ConversionPool* GetConversionPool();
CXCOMMON_API DeviceTokenAuthMgr* GetDeviceTokenAuthMgr();
CXCOMMON_API HttpRequestSystraySession* GetGlobalHttpRequestSystraySession();
CXCOMMON_API HttpRequestSystray* GetHttpRequestSystray();
CXCOMMON_API NativeClientOptions* GetNativeClientOptions();

}  // namespace CXCommon
