// The network events of the user context: see networkevents.h.
#include "clients/online/wincx/context/networkevents.h"

#include <cstdio>
#include <new>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/sync/offlinestate.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "plat/variant.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

// Builds the list for one address family; the caller passes that family's four masks, so the same
// table serves IPv4 and IPv6. The order of the table, not of the bits, fixes the order of the
// names, which ConnectivityText relies on when it compares the two lists as text.
AnsiStr FamilyNames(DWORD flags, DWORD noTraffic, DWORD subnet, DWORD local, DWORD internet) {
  AnsiStr names;
  const struct {
    DWORD flag;
    const char* name;
  } table[] = {{noTraffic, "no traffic"}, {subnet, "subnet"}, {local, "local"}, {internet, "internet"}};
  for (const auto& entry : table) {
    if ((flags & entry.flag) == 0) continue;
    // The separator goes before every name but the first, so the list never starts or ends with a
    // comma.
    if (names.GetLen() != 0) names += ", ";
    names += entry.name;
  }
  return names;
}

// The connected flag is tested first and outranks the other: without a connection the internet
// flag is not looked at. Comparing with VARIANT_FALSE counts every nonzero value as true.
AnsiStr StateText(VARIANT_BOOL connected, VARIANT_BOOL internet) {
  if (connected == VARIANT_FALSE) return AnsiStr("no connection");
  return AnsiStr(internet == VARIANT_FALSE ? "no internet connection" : "internet connection");
}

}  // namespace

// Each family is turned into its own list first, and the lists are then merged. With 64 | 2, IPv4
// gives "internet" and IPv6 "no traffic", so the result is "internet / no traffic"; with 16 | 256
// both give "subnet", which is written once.
AnsiStr ConnectivityText(DWORD flags) {
  const AnsiStr v4 = FamilyNames(flags, NLM_CONNECTIVITY_IPV4_NOTRAFFIC, NLM_CONNECTIVITY_IPV4_SUBNET,
                                 NLM_CONNECTIVITY_IPV4_LOCALNETWORK, NLM_CONNECTIVITY_IPV4_INTERNET);
  const AnsiStr v6 = FamilyNames(flags, NLM_CONNECTIVITY_IPV6_NOTRAFFIC, NLM_CONNECTIVITY_IPV6_SUBNET,
                                 NLM_CONNECTIVITY_IPV6_LOCALNETWORK, NLM_CONNECTIVITY_IPV6_INTERNET);
  if (v4.GetLen() != 0 && v6.GetLen() != 0) {
    if (v4 == v6) return v4;
    return v4 + " / " + v6;
  }
  if (v4.GetLen() != 0) return v4 + " (ipv4 only)";
  if (v6.GetLen() != 0) return v6 + " (ipv6 only)";
  // Reached for 0 and also for bits outside the eight masks, such as 4 | 8. NetworkText and
  // ConnectionText put the result in brackets, so a disconnected one ends in " []".
  return AnsiStr("");
}

// Works on a bit set, so one event can name several changes: 1 | 4 gives "CONNECTION, NAME".
AnsiStr NetworkPropertyNames(DWORD flags) {
  AnsiStr names;
  const struct {
    DWORD flag;
    const char* name;
  } table[] = {{NLM_NETWORK_PROPERTY_CHANGE_CONNECTION, "CONNECTION"},
               {NLM_NETWORK_PROPERTY_CHANGE_DESCRIPTION, "DESCRIPTION"},
               {NLM_NETWORK_PROPERTY_CHANGE_NAME, "NAME"},
               {NLM_NETWORK_PROPERTY_CHANGE_ICON, "ICON"},
               {NLM_NETWORK_PROPERTY_CHANGE_CATEGORY_VALUE, "CATEGORY"}};
  for (const auto& entry : table) {
    if ((flags & entry.flag) == 0) continue;
    if (names.GetLen() != 0) names += ", ";
    names += entry.name;
  }
  // The fallback keeps the event line readable when no known bit is set, as with 0 or 64.
  return names.GetLen() != 0 ? names : AnsiStr("PROPERTY");
}

AnsiStr ConnectionPropertyNames(DWORD flags) {
  return AnsiStr((flags & NLM_CONNECTION_PROPERTY_CHANGE_AUTHENTICATION) != 0 ? "AUTHENTICATION" : "PROPERTY");
}

AnsiStr GuidText(const GUID& id) {
  // The text takes 38 characters (32 digits, 4 hyphens, 2 braces) and the terminator, 39 bytes in
  // all, so it fits without being cut.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(id.Data1),
                static_cast<unsigned>(id.Data2), static_cast<unsigned>(id.Data3), id.Data4[0], id.Data4[1], id.Data4[2],
                id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return AnsiStr(text);
}

// Asks the manager for the network's present state, so the text describes the moment of the call
// and not the moment of the event. Each property is read on its own and a failed read leaves out
// just that part. A full result looks like "[veth0], public, internet connection [internet / no
// traffic]".
AnsiStr NetworkText(INetworkListManager* manager, const GUID& id) {
  AnsiStr text;
  INetwork* network = nullptr;
  if (manager != nullptr && SUCCEEDED(manager->GetNetwork(id, &network)) && network != nullptr) {
    BSTR name = nullptr;
    if (SUCCEEDED(network->GetName(&name)) && name != nullptr) {
      text = "[" + AnsiStr(QivGuiBase::WideStr(name)) + "]";
      // GetName hands over ownership of the string, so it is freed here once its text has been
      // copied.
      SysFreeString(name);
    }
    NLM_NETWORK_CATEGORY category = NLM_NETWORK_CATEGORY_PUBLIC;
    if (SUCCEEDED(network->GetCategory(&category))) {
      text += ", ";
      text += category == NLM_NETWORK_CATEGORY_PUBLIC    ? "public"
              : category == NLM_NETWORK_CATEGORY_PRIVATE ? "private"
              : category == NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED ? "domain"
                                                                      : "unknown";
    }
    VARIANT_BOOL connected = VARIANT_FALSE, internet = VARIANT_FALSE;
    // Both reads must succeed before the state is written; a default value left by a failed read
    // would otherwise pass for a real answer.
    if (SUCCEEDED(network->get_IsConnected(&connected)) && SUCCEEDED(network->get_IsConnectedToInternet(&internet)))
      text += ", " + StateText(connected, internet);
    NLM_CONNECTIVITY connectivity = NLM_CONNECTIVITY_DISCONNECTED;
    if (SUCCEEDED(network->GetConnectivity(&connectivity)))
      text += " [" + ConnectivityText(static_cast<DWORD>(connectivity)) + "]";
    network->Release();
  }
  // The text is still empty when there is no manager or the lookup failed, and the id then stands
  // in for it.
  return text.GetLen() != 0 ? text : GuidText(id);
}

// Starts from the id, because nothing here reads a name for a connection. A known connection
// yields "{...} = internet connection [internet / no traffic]"; an unknown one yields the bare id.
AnsiStr ConnectionText(INetworkListManager* manager, const GUID& id) {
  AnsiStr text = GuidText(id);
  INetworkConnection* connection = nullptr;
  if (manager != nullptr && SUCCEEDED(manager->GetNetworkConnection(id, &connection)) && connection != nullptr) {
    text += " = ";
    VARIANT_BOOL connected = VARIANT_FALSE, internet = VARIANT_FALSE;
    if (SUCCEEDED(connection->get_IsConnected(&connected)) &&
        SUCCEEDED(connection->get_IsConnectedToInternet(&internet)))
      text += StateText(connected, internet);
    NLM_CONNECTIVITY connectivity = NLM_CONNECTIVITY_DISCONNECTED;
    if (SUCCEEDED(connection->GetConnectivity(&connectivity)))
      text += " [" + ConnectivityText(static_cast<DWORD>(connectivity)) + "]";
    connection->Release();
  }
  return text;
}

// ---- the handler ----

NetworkEventHandler::NetworkEventHandler()
    : networkEvents_(1, &IID_INetworkEvents),
      connectionEvents_(1, &IID_INetworkConnectionEvents),
      listEvents_(1, &IID_INetworkListManagerEvents) {}

// Takes a reference of its own, which SetSite(nullptr) gives back. The manager must not be null;
// Create checks that before it gets here.
NetworkEventHandler::NetworkEventHandler(INetworkListManager* manager) : NetworkEventHandler() {
  manager_ = manager;
  manager_->AddRef();
}

// Sharing the null path of SetSite means that manager and site are let go in one place. Repeating
// that path is harmless, since the released pointers are already null.
NetworkEventHandler::~NetworkEventHandler() { SetSite(nullptr); }

HRESULT NetworkEventHandler::Create(NetworkEventHandler** handler) {
  if (handler == nullptr) return E_POINTER;
  *handler = nullptr;
  INetworkListManager* manager = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                      reinterpret_cast<void**>(&manager));
  if (FAILED(hr)) return hr;
  if (manager == nullptr) return E_NOINTERFACE;
  // The nothrow form turns a failed allocation into a null pointer, which becomes an error code
  // below instead of an exception leaving the method.
  auto* made = new (std::nothrow) NetworkEventHandler(manager);
  // Drops the creation reference in either case: a handler that was made holds its own, and
  // without one this call lets the manager go.
  manager->Release();
  if (made == nullptr) return E_OUTOFMEMORY;
  *handler = made;
  return hr;
}

void NetworkEventHandler::Attach(IOleCommandTarget& site) { SetSite(&site); }

// IUnknown is a base of each of the four interfaces, so a plain cast to it would be ambiguous. It
// is answered through IObjectWithSite each time, which gives callers the single identity pointer
// that COM requires.
HRESULT STDMETHODCALLTYPE NetworkEventHandler::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IObjectWithSite) {
    *object = static_cast<IObjectWithSite*>(this);
  } else if (riid == IID_INetworkEvents) {
    *object = static_cast<INetworkEvents*>(this);
  } else if (riid == IID_INetworkConnectionEvents) {
    *object = static_cast<INetworkConnectionEvents*>(this);
  } else if (riid == IID_INetworkListManagerEvents) {
    *object = static_cast<INetworkListManagerEvents*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE NetworkEventHandler::AddRef() { return Link(); }

ULONG STDMETHODCALLTYPE NetworkEventHandler::Release() {
  // The count is kept in a local because no member may be touched after the delete.
  const LONG left = UnlinkGet();
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// A null site tears everything down, any other replaces the old site and connects the event
// interfaces. The null path also gives up the manager, so a site set later is stored but brings no
// events.
HRESULT STDMETHODCALLTYPE NetworkEventHandler::SetSite(IUnknown* site) {
  if (site == nullptr) {
    // The connections end before the manager is released, while the object they were made on is
    // still held by this handler.
    networkEvents_.Disconnect();
    connectionEvents_.Disconnect();
    listEvents_.Disconnect();
    if (manager_ != nullptr) {
      INetworkListManager* manager = manager_;
      // The member is cleared before the Release, here and for the site, so code that calls back
      // in during the Release finds null and not a pointer on its way out.
      manager_ = nullptr;
      manager->Release();
    }
    if (site_ != nullptr) {
      IOleCommandTarget* old = site_;
      site_ = nullptr;
      old->Release();
    }
    return S_OK;
  }
  // The old site goes before the new one is asked for its command target. If that request fails,
  // the handler is left without a site.
  if (site_ != nullptr) {
    IOleCommandTarget* old = site_;
    site_ = nullptr;
    old->Release();
  }
  IOleCommandTarget* target = nullptr;
  HRESULT hr = site->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(&target));
  if (FAILED(hr)) return hr;
  if (target == nullptr) return OLE_E_BLANK;
  // The reference from QueryInterface is kept and belongs to this member until the next SetSite.
  // The site is stored before connecting, so an event arriving during Connect can already write
  // its line.
  site_ = target;
  if (manager_ == nullptr) return S_OK;
  auto* self = static_cast<INetworkEvents*>(this);
  // Each connection is tried only if the one before succeeded, and the first failure is the
  // result.
  hr = networkEvents_.Connect(manager_, self);
  if (SUCCEEDED(hr)) hr = connectionEvents_.Connect(manager_, static_cast<INetworkConnectionEvents*>(this));
  if (SUCCEEDED(hr)) hr = listEvents_.Connect(manager_, static_cast<INetworkListManagerEvents*>(this));
  return hr;
}

// Returns the interface with a reference the caller must release. The output is null on each
// failure, E_UNEXPECTED meaning that no site is set.
HRESULT STDMETHODCALLTYPE NetworkEventHandler::GetSite(REFIID riid, void** site) {
  if (site == nullptr) return E_POINTER;
  *site = nullptr;
  if (site_ == nullptr) return E_UNEXPECTED;
  const HRESULT hr = site_->QueryInterface(riid, site);
  if (FAILED(hr)) {
    *site = nullptr;
    return hr;
  }
  return *site == nullptr ? OLE_E_BLANK : hr;
}

void NetworkEventHandler::Write(const AnsiStr& line) {
  if (site_ == nullptr) return;
  // The local reference keeps the site alive through Exec, which may lead back to SetSite and drop
  // the member's reference. Reconnect does the same.
  IOleCommandTarget* site = site_;
  site->AddRef();
  VARIANT text;
  VariantInit(&text);
  const QivGuiBase::WideStr wide(line);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(wide.GetStr());
  // If the string could not be allocated the line is dropped and the event goes on.
  if (text.bstrVal != nullptr) site->Exec(&kUserContextCommandGroup, 1, 0, &text, nullptr);
  // Frees the string, which stays owned by this method after Exec.
  VariantClear(&text);
  site->Release();
}

void NetworkEventHandler::Reconnect() {
  if (site_ == nullptr) return;
  IOleCommandTarget* site = site_;
  site->AddRef();
  site->Exec(&kUserContextCommandGroup, 2, 0, nullptr, nullptr);
  site->Release();
}

HRESULT STDMETHODCALLTYPE NetworkEventHandler::ConnectivityChanged(NLM_CONNECTIVITY connectivity) {
  Write("<CC> OVERALL CONNECTIVITY CHANGED: " + ConnectivityText(static_cast<DWORD>(connectivity)));
  // Any connectivity other than disconnected is enough here, even a subnet alone, while
  // NetworkConnectivityChanged insists on internet. The line is written first, so the site sees it
  // before the reconnect; the site is tested again because Exec may have removed it.
  if (site_ != nullptr && connectivity != NLM_CONNECTIVITY_DISCONNECTED) Reconnect();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE NetworkEventHandler::NetworkAdded(GUID network) {
  Write("<CC> NETWORK ADDED: " + NetworkText(manager_, network));
  return S_OK;
}

// The id is not used: the line says only that a network went away.
HRESULT STDMETHODCALLTYPE NetworkEventHandler::NetworkDeleted(GUID) {
  Write(AnsiStr("<CC> NETWORK DELETED"));
  return S_OK;
}

// The connectivity passed in is ignored; both the line and the decision come from asking the
// manager again.
HRESULT STDMETHODCALLTYPE NetworkEventHandler::NetworkConnectivityChanged(GUID network, NLM_CONNECTIVITY) {
  Write("<CC> NETWORK CONNECTIVITY CHANGED: " + NetworkText(manager_, network));
  if (site_ == nullptr || manager_ == nullptr) return S_OK;
  INetwork* found = nullptr;
  if (FAILED(manager_->GetNetwork(network, &found)) || found == nullptr) return S_OK;
  VARIANT_BOOL connected = VARIANT_FALSE, internet = VARIANT_FALSE;
  // Reconnects only if both reads succeed and both flags are set, so a failed read counts as
  // offline.
  const bool online = SUCCEEDED(found->get_IsConnected(&connected)) && connected != VARIANT_FALSE &&
                      SUCCEEDED(found->get_IsConnectedToInternet(&internet)) && internet != VARIANT_FALSE;
  // Released before Reconnect, so no network object is held while the site runs its command.
  found->Release();
  if (online) Reconnect();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE NetworkEventHandler::NetworkPropertyChanged(GUID network, NLM_NETWORK_PROPERTY_CHANGE flags) {
  Write("<CC> NETWORK " + NetworkPropertyNames(static_cast<DWORD>(flags)) + " CHANGED: " + NetworkText(manager_, network));
  return S_OK;
}

// Writes a line but asks for no reconnect; that is left to the overall and the network events.
HRESULT STDMETHODCALLTYPE NetworkEventHandler::NetworkConnectionConnectivityChanged(GUID connection, NLM_CONNECTIVITY) {
  Write("<CC> CONNECTION CONNECTIVITY CHANGED: " + ConnectionText(manager_, connection));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE NetworkEventHandler::NetworkConnectionPropertyChanged(GUID connection,
                                                                              NLM_CONNECTION_PROPERTY_CHANGE flags) {
  Write("<CC> CONNECTION " + ConnectionPropertyNames(static_cast<DWORD>(flags)) +
        " CHANGED: " + ConnectionText(manager_, connection));
  return S_OK;
}

}  // namespace CX
