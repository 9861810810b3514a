// Objects that Explorer or a browser window hosts: sited through IObjectWithSite, they proffer one
// service of their own in the host's service chain so that others find them, and (ShellAddIn) follow
// the window's navigation and closing through its browser events. They live in the host's
// single-threaded apartment; only the reference counts are atomic.
#pragma once

#include <atomic>

#include "plat/servprov.h"
#include "qiv/etc/tp/export.h"
#include "qiv/etc/tp/source/tpoevent/connection.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/typewithoutinfo.h"

namespace QivTP {

class QIVTP_API ShellSitedService : public IServiceProvider, public IOleCommandTarget, public IObjectWithSite {
 public:
  explicit ShellSitedService(const GUID& service) : service_(service) {}
  ShellSitedService(const ShellSitedService&) = delete;
  ShellSitedService& operator=(const ShellSitedService&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // The own service answers through QueryInterface; any other is E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override;
  // Every command unsupported.
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) override;
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD id, DWORD option, VARIANT* in, VARIANT* out) override;
  // Keeps the site and proffers the service there; S_OK whatever the proffer gives. A null site only
  // withdraws.
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) override;

  bool IsProffered() const { return proffer_ != nullptr; }

 protected:
  // The site is released; the proffer stays until the host calls SetSite with a null site.
  virtual ~ShellSitedService();
  HRESULT ProfferService(IUnknown* site);
  HRESULT RevokeService();
  void ReleaseSite();

 private:
  std::atomic<ULONG> refs_{1};
  IProfferService* proffer_ = nullptr;
  DWORD cookie_ = 0;
  GUID service_;
  IUnknown* site_ = nullptr;
};

class ShellEventHandler {
 public:
  virtual void LocationChanged(const QivGuiBase::AnsiStr& path) = 0;
  virtual void WindowClosed() = 0;

 protected:
  ~ShellEventHandler() = default;
};

// The browser events of one window, handed to a handler: NavigateComplete2 as the address's long
// path, OnQuit as the window's close.
class QIVTP_API ShellEventSink final : public QivGuiBase::TypeWithoutInfo {
 public:
  ShellEventSink(const GUID* events, uint32_t count, ShellEventHandler* handler);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  HRESULT Connect(IUnknown* object) { return connection_.Connect(object, static_cast<IDispatch*>(this)); }
  HRESULT Disconnect() { return connection_.Disconnect(); }
  void ForgetHandler() { handler_ = nullptr; }

 private:
  ~ShellEventSink() override;
  std::atomic<ULONG> refs_{1};
  Office::Connection connection_;
  ShellEventHandler* handler_;
};

class QIVTP_API ShellAddIn : public ShellSitedService, public ShellEventHandler {
 public:
  explicit ShellAddIn(const GUID& service);

  void LocationChanged(const QivGuiBase::AnsiStr&) override {}
  void WindowClosed() override {}

 protected:
  ~ShellAddIn() override;
  // E_OUTOFMEMORY without a sink (never made, or gone after DisconnectEvents).
  HRESULT ConnectEvents(IUnknown* browser);
  // No event reaches the handler afterwards; the sink goes. S_FALSE when nothing was connected.
  HRESULT DisconnectEvents();

 private:
  ShellEventSink* sink_;
};

}  // namespace QivTP
