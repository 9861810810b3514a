// The Network List Manager: the machine's networks (one per network interface other than loopback),
// their connections and connectivity, and the events of their changes through connection points.
// The manager is one of the layer's own classes (CLSID_NetworkListManager); it watches the kernel's
// links, addresses and routes over rtnetlink. Its events reach the thread that advised the sink
// through that thread's message loop.
//
// Connectivity of one interface: nothing while the link is down; a running link without an address
// of a family has that family's "no traffic" flag; an IPv4 address (IPv6: one that is not
// link-local) gives "subnet", a route through a gateway "local network", and a default route through
// the interface "internet" (each flag of a family replaces the weaker one). The category of every
// network is the setting QIVPLAT_NETWORK_CATEGORY of the environment (0 public, the default;
// 1 private; 2 domain).
//
// The enumerators of networks and connections are not built: the manager answers the questions the
// suite asks (connectivity and its events), nothing more.
#pragma once

#include "plat/com.h"
#include "plat/variant.h"

typedef enum NLM_CONNECTIVITY {
  NLM_CONNECTIVITY_DISCONNECTED = 0,
  NLM_CONNECTIVITY_IPV4_NOTRAFFIC = 0x1,
  NLM_CONNECTIVITY_IPV6_NOTRAFFIC = 0x2,
  NLM_CONNECTIVITY_IPV4_SUBNET = 0x10,
  NLM_CONNECTIVITY_IPV4_LOCALNETWORK = 0x20,
  NLM_CONNECTIVITY_IPV4_INTERNET = 0x40,
  NLM_CONNECTIVITY_IPV6_SUBNET = 0x100,
  NLM_CONNECTIVITY_IPV6_LOCALNETWORK = 0x200,
  NLM_CONNECTIVITY_IPV6_INTERNET = 0x400,
} NLM_CONNECTIVITY;

typedef enum NLM_NETWORK_CATEGORY {
  NLM_NETWORK_CATEGORY_PUBLIC = 0,
  NLM_NETWORK_CATEGORY_PRIVATE = 1,
  NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED = 2,
} NLM_NETWORK_CATEGORY;

typedef enum NLM_NETWORK_PROPERTY_CHANGE {
  NLM_NETWORK_PROPERTY_CHANGE_CONNECTION = 0x1,
  NLM_NETWORK_PROPERTY_CHANGE_DESCRIPTION = 0x2,
  NLM_NETWORK_PROPERTY_CHANGE_NAME = 0x4,
  NLM_NETWORK_PROPERTY_CHANGE_ICON = 0x8,
  NLM_NETWORK_PROPERTY_CHANGE_CATEGORY_VALUE = 0x10,
} NLM_NETWORK_PROPERTY_CHANGE;

typedef enum NLM_CONNECTION_PROPERTY_CHANGE {
  NLM_CONNECTION_PROPERTY_CHANGE_AUTHENTICATION = 0x1,
} NLM_CONNECTION_PROPERTY_CHANGE;

// {DCB00C01-570F-4A9B-8D69-199FDBA5723B}
inline constexpr CLSID CLSID_NetworkListManager = {0xDCB00C01u, 0x570Fu, 0x4A9Bu, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
// {DCB00000-570F-4A9B-8D69-199FDBA5723B}
inline constexpr IID IID_INetworkListManager = {0xDCB00000u, 0x570Fu, 0x4A9Bu, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
// {DCB00002-570F-4A9B-8D69-199FDBA5723B}
inline constexpr IID IID_INetwork = {0xDCB00002u, 0x570Fu, 0x4A9Bu, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
// {DCB00005-570F-4A9B-8D69-199FDBA5723B}
inline constexpr IID IID_INetworkConnection = {0xDCB00005u, 0x570Fu, 0x4A9Bu, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
// {DCB00001-570F-4A9B-8D69-199FDBA5723B}
inline constexpr IID IID_INetworkListManagerEvents = {0xDCB00001u, 0x570Fu, 0x4A9Bu, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
// {DCB00004-570F-4A9B-8D69-199FDBA5723B}
inline constexpr IID IID_INetworkEvents = {0xDCB00004u, 0x570Fu, 0x4A9Bu, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
// {DCB00007-570F-4A9B-8D69-199FDBA5723B}
inline constexpr IID IID_INetworkConnectionEvents = {0xDCB00007u, 0x570Fu, 0x4A9Bu, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

struct INetwork : public IUnknown {
  // The interface's name.
  virtual HRESULT STDMETHODCALLTYPE GetName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNetworkId(GUID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCategory(NLM_NETWORK_CATEGORY* category) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsConnected(VARIANT_BOOL* connected) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsConnectedToInternet(VARIANT_BOOL* connected) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectivity(NLM_CONNECTIVITY* connectivity) = 0;

 protected:
  ~INetwork() = default;
};

struct INetworkConnection : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetNetwork(INetwork** network) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsConnected(VARIANT_BOOL* connected) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsConnectedToInternet(VARIANT_BOOL* connected) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectivity(NLM_CONNECTIVITY* connectivity) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectionId(GUID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAdapterId(GUID* id) = 0;

 protected:
  ~INetworkConnection() = default;
};

// Also IConnectionPointContainer, with points for the three event interfaces below. A network or
// connection that is not known now gives E_INVALIDARG (with the output null).
struct INetworkListManager : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetNetwork(GUID id, INetwork** network) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNetworkConnection(GUID id, INetworkConnection** connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsConnectedToInternet(VARIANT_BOOL* connected) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsConnected(VARIANT_BOOL* connected) = 0;
  // Every network's flags together.
  virtual HRESULT STDMETHODCALLTYPE GetConnectivity(NLM_CONNECTIVITY* connectivity) = 0;

 protected:
  ~INetworkListManager() = default;
};

struct INetworkListManagerEvents : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY connectivity) = 0;

 protected:
  ~INetworkListManagerEvents() = default;
};

struct INetworkEvents : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE NetworkAdded(GUID network) = 0;
  virtual HRESULT STDMETHODCALLTYPE NetworkDeleted(GUID network) = 0;
  virtual HRESULT STDMETHODCALLTYPE NetworkConnectivityChanged(GUID network, NLM_CONNECTIVITY connectivity) = 0;
  virtual HRESULT STDMETHODCALLTYPE NetworkPropertyChanged(GUID network, NLM_NETWORK_PROPERTY_CHANGE flags) = 0;

 protected:
  ~INetworkEvents() = default;
};

struct INetworkConnectionEvents : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE NetworkConnectionConnectivityChanged(GUID connection,
                                                                         NLM_CONNECTIVITY connectivity) = 0;
  virtual HRESULT STDMETHODCALLTYPE NetworkConnectionPropertyChanged(GUID connection,
                                                                     NLM_CONNECTION_PROPERTY_CHANGE flags) = 0;

 protected:
  ~INetworkConnectionEvents() = default;
};
