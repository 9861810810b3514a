// The network events of the user context: the handler that hears the Network List Manager, writes
// one line per event through its site (the user context's command target, command 1 of the context's
// command group) and asks the site to reconnect (command 2) when the machine comes online; and the
// texts of those lines.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "plat/netlistmgr.h"
#include "qiv/etc/tp/source/tpoevent/connection.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {


// The names of the IPv4 and of the IPv6 flags ("no traffic", "subnet", "local", "internet"), as one
// text: both families with different names "<v4> / <v6>", equal names once, one family alone with
// " (ipv4 only)" or " (ipv6 only)"; empty without flags.
QivGuiBase::AnsiStr ConnectivityText(DWORD flags);
// "CONNECTION", "DESCRIPTION", "NAME", "ICON", "CATEGORY" of the set flags joined by ", "; "PROPERTY"
// when none of them is set.
QivGuiBase::AnsiStr NetworkPropertyNames(DWORD flags);
// "AUTHENTICATION", or "PROPERTY".
QivGuiBase::AnsiStr ConnectionPropertyNames(DWORD flags);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
QivGuiBase::AnsiStr GuidText(const GUID& id);
// The network as the manager knows it: "[name], category, state [connectivity]" with what can be read;
// the id's text when the manager does not know it (or without manager).
QivGuiBase::AnsiStr NetworkText(INetworkListManager* manager, const GUID& id);
// The connection's id text, with " = state [connectivity]" when the manager knows it.
QivGuiBase::AnsiStr ConnectionText(INetworkListManager* manager, const GUID& id);

// Counted (one reference at birth); the last Release disconnects and frees it. A derived class made
// without manager (the tests' stand-ins) only attaches.
class NetworkEventHandler : public IObjectWithSite,
                            public INetworkEvents,
                            public INetworkConnectionEvents,
                            public INetworkListManagerEvents,
                            public QivGuiBase::Reference {
 public:
  // A handler over a new Network List Manager. E_POINTER without output; the manager's creation
  // error; E_OUTOFMEMORY.
  static HRESULT Create(NetworkEventHandler** handler);

  // The user context becomes the site.
  virtual void Attach(IOleCommandTarget& site);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // Null disconnects and lets manager and site go (the handler is inert afterwards); otherwise the
  // site's command target becomes the site and the three connections are made.
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) override;

  HRESULT STDMETHODCALLTYPE NetworkAdded(GUID network) override;
  HRESULT STDMETHODCALLTYPE NetworkDeleted(GUID network) override;
  HRESULT STDMETHODCALLTYPE NetworkConnectivityChanged(GUID network, NLM_CONNECTIVITY connectivity) override;
  HRESULT STDMETHODCALLTYPE NetworkPropertyChanged(GUID network, NLM_NETWORK_PROPERTY_CHANGE flags) override;
  HRESULT STDMETHODCALLTYPE NetworkConnectionConnectivityChanged(GUID connection,
                                                                 NLM_CONNECTIVITY connectivity) override;
  HRESULT STDMETHODCALLTYPE NetworkConnectionPropertyChanged(GUID connection,
                                                             NLM_CONNECTION_PROPERTY_CHANGE flags) override;
  HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY connectivity) override;

  INetworkListManager* GetManager() const { return manager_; }

 protected:
  NetworkEventHandler();
  virtual ~NetworkEventHandler();

 private:
  explicit NetworkEventHandler(INetworkListManager* manager);
  void Write(const QivGuiBase::AnsiStr& line);
  void Reconnect();

  QivTP::Office::Connection networkEvents_;
  QivTP::Office::Connection connectionEvents_;
  QivTP::Office::Connection listEvents_;
  INetworkListManager* manager_ = nullptr;
  IOleCommandTarget* site_ = nullptr;
};

}  // namespace CX
