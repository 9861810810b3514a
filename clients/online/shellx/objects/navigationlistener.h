// The browser helper in every Explorer window: each completed navigation tells the client UI process
// which folder the window now shows, so the desktop client of that folder's sync root can look at it.
#pragma once

#include <atomic>

#include "clients/online/shellx/export.h"
#include "plat/com.h"
#include "qiv/etc/tp/source/tpoevent/connection.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/typewithoutinfo.h"

namespace SxExt {

// The client UI process's code for a folder a window shows.
inline constexpr unsigned kSyncFolderTouchedCode = 3001;

// Its own class factory. One reference at construction; holds the navigation listener count while
// it lives.
class SXEXT_API NavigationListener final : public QivGuiBase::TypeWithoutInfo, public IClassFactory, public IObjectWithSite {
 public:
  NavigationListener();
  NavigationListener(const NavigationListener&) = delete;
  NavigationListener& operator=(const NavigationListener&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;
  // A site connects the listener to its browser events, a null site disconnects it.
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) override;

  // The canonical path of the last completed navigation.
  const QivGuiBase::AnsiStr& LastLocation() const { return lastLocation_; }

 private:
  ~NavigationListener() override;

  std::atomic<LONG> references_{1};
  IUnknown* site_ = nullptr;
  QivTP::Office::Connection connection_;
  QivGuiBase::AnsiStr lastLocation_;
};

}  // namespace SxExt
