// The watched accessors: see lazystatics.h.
#include "clients/common/singletons/lazystatics.h"

#include <cstdlib>
#include <new>

#include "clients/common/identity/machineid.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/watched_internal.h"
#include "plat/process.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {

ConversionPool::ConversionPool() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  capacity_ = info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
  InitializeCriticalSection(&queueLock_);
  InitializeCriticalSection(&workLock_);
}

ConversionPool::~ConversionPool() {
  DeleteCriticalSection(&workLock_);
  DeleteCriticalSection(&queueLock_);
}

CXShowBalloon* GetCXShowBalloon() { return WatchedLazyStatic<CXShowBalloon>("CXShowBalloonWatcher CXShowBalloonwatcher"); }

ConversionPool* GetConversionPool() {
  return WatchedLazyStatic<ConversionPool>("ConversionPoolWatcher ConversionPoolwatcher");
}

DeviceTokenAuthMgr* GetDeviceTokenAuthMgr() {
  return WatchedLazyStatic<DeviceTokenAuthMgr>("DeviceTokenAuthMgrWatcher DeviceTokenAuthMgrwatcher");
}

HttpRequestSystraySession* GetGlobalHttpRequestSystraySession() {
  return WatchedLazyStatic<HttpRequestSystraySession>(
      "GlobalHttpRequestSystraySessionWatcher GlobalHttpRequestSystraySessionwatcher");
}

HttpRequestSystray* GetHttpRequestSystray() {
  return WatchedLazyStatic<HttpRequestSystray>("HttpRequestSystrayWatcher HttpRequestSystraywatcher");
}

NativeClientOptions* GetNativeClientOptions() {
  return WatchedLazyStatic<NativeClientOptions>("NativeClientOptionsWatcher NativeClientOptionswatcher");
}

}  // namespace CXCommon
