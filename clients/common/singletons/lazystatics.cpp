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

DeviceTokenAuthMgr::DeviceTokenAuthMgr() {
  InitializeCriticalSection(&lock_);
  deviceText_ = GetMACAddress() + ";" + QivGuiBase::Account::GetComputerNameA() + ";400";
}

DeviceTokenAuthMgr::~DeviceTokenAuthMgr() { DeleteCriticalSection(&lock_); }


void DeviceTokenAuthMgr::SetDomainUserContext(const QivGuiBase::AnsiStr& domainHref, const QivGuiBase::AnsiStr& user) {
  const QivGuiBase::AnsiStr host = GetServerHost(domainHref);
  EnterCriticalSection(&lock_);
  domainHref_ = domainHref;
  user_ = user;
  host_ = host;
  LeaveCriticalSection(&lock_);
}

#define QIV_LOCKED_COPY(member)            \
  EnterCriticalSection(&lock_);            \
  const QivGuiBase::AnsiStr copy = member; \
  LeaveCriticalSection(&lock_);            \
  return copy

QivGuiBase::AnsiStr DeviceTokenAuthMgr::GetDeviceText() const { QIV_LOCKED_COPY(deviceText_); }
QivGuiBase::AnsiStr DeviceTokenAuthMgr::GetDomainHref() const { QIV_LOCKED_COPY(domainHref_); }
QivGuiBase::AnsiStr DeviceTokenAuthMgr::GetUser() const { QIV_LOCKED_COPY(user_); }
QivGuiBase::AnsiStr DeviceTokenAuthMgr::GetHost() const { QIV_LOCKED_COPY(host_); }
#undef QIV_LOCKED_COPY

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
