// The Network List Manager in a network namespace of the test's own, changed with `ip`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/com.h"
#include "plat/msgqueue.h"
#include "plat/thread.h"
#include "plat/netlistmgr.h"
#include "plat/variant.h"
#include "platform/testing/netspace.h"

namespace {

using QivTest::Ip;

// Records every event it hears, on the thread that advised it.
class Recorder final : public INetworkListManagerEvents, public INetworkEvents, public INetworkConnectionEvents {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_INetworkListManagerEvents) {
      *object = static_cast<INetworkListManagerEvents*>(this);
    } else if (riid == IID_INetworkEvents) {
      *object = static_cast<INetworkEvents*>(this);
    } else if (riid == IID_INetworkConnectionEvents) {
      *object = static_cast<INetworkConnectionEvents*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    ++refs;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY value) override {
    overall.push_back(static_cast<DWORD>(value));
    thread = GetCurrentThreadId();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NetworkAdded(GUID id) override {
    added.push_back(id);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NetworkDeleted(GUID id) override {
    deleted.push_back(id);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NetworkConnectivityChanged(GUID id, NLM_CONNECTIVITY value) override {
    network.push_back({id, static_cast<DWORD>(value)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NetworkPropertyChanged(GUID, NLM_NETWORK_PROPERTY_CHANGE) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NetworkConnectionConnectivityChanged(GUID id, NLM_CONNECTIVITY value) override {
    connection.push_back({id, static_cast<DWORD>(value)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NetworkConnectionPropertyChanged(GUID, NLM_CONNECTION_PROPERTY_CHANGE) override {
    return S_OK;
  }

  struct Change {
    GUID id;
    DWORD value;
  };
  ULONG refs = 1;
  DWORD thread = 0;
  std::vector<DWORD> overall;
  std::vector<GUID> added, deleted;
  std::vector<Change> network, connection;
};

// Runs the thread's messages until the condition holds; the bound only keeps a broken build from
// hanging (the kernel reports within milliseconds).
template <class Condition>
bool PumpUntil(Condition condition) {
  const ULONGLONG end = GetTickCount64() + 20000;
  while (!condition()) {
    if (GetTickCount64() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

// The last change that carries the flag, or null.
const Recorder::Change* LastWith(const std::vector<Recorder::Change>& changes, NLM_CONNECTIVITY flag) {
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    if ((change->value & static_cast<DWORD>(flag)) != 0) return &*change;
  }
  return nullptr;
}

class NetworkList : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string entered = QivTest::EnterOwnNetworkSpace();
    ASSERT_EQ(entered, "");
    ASSERT_EQ(Ip("link add veth0 type veth peer name veth1"), "");
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                               reinterpret_cast<void**>(&manager)),
              S_OK);
    ASSERT_EQ(manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  }
  void TearDown() override {
    for (auto& point : points) {
      point.first->Unadvise(point.second);
      point.first->Release();
    }
    if (container != nullptr) container->Release();
    if (manager != nullptr) manager->Release();
    CoUninitialize();
  }
  void Advise(REFIID iid) {
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(iid, &point), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<INetworkListManagerEvents*>(&recorder), &cookie), S_OK);
    ASSERT_NE(cookie, 0u);
    points.push_back({point, cookie});
  }

  INetworkListManager* manager = nullptr;
  IConnectionPointContainer* container = nullptr;
  Recorder recorder;
  std::vector<std::pair<IConnectionPoint*, DWORD>> points;
};

TEST_F(NetworkList, ADefaultRouteGivesInternetAndTheLinkGoingDownDisconnects) {
  Advise(IID_INetworkListManagerEvents);
  Advise(IID_INetworkEvents);
  Advise(IID_INetworkConnectionEvents);
  NLM_CONNECTIVITY now = NLM_CONNECTIVITY_IPV4_INTERNET;
  ASSERT_EQ(manager->GetConnectivity(&now), S_OK);
  EXPECT_EQ(now, NLM_CONNECTIVITY_DISCONNECTED);  // both ends down

  ASSERT_EQ(Ip("addr add 10.77.0.1/24 dev veth0"), "");
  ASSERT_EQ(Ip("link set veth1 up"), "");
  ASSERT_EQ(Ip("link set veth0 up"), "");
  ASSERT_TRUE(PumpUntil([&] { return !recorder.overall.empty() && (recorder.overall.back() & 0x10) != 0; }));
  EXPECT_EQ(recorder.overall.back() & 0xF0u, static_cast<DWORD>(NLM_CONNECTIVITY_IPV4_SUBNET));
  EXPECT_EQ(recorder.thread, GetCurrentThreadId());

  ASSERT_EQ(Ip("route add default via 10.77.0.2 dev veth0"), "");
  // Each sink hears through a message of its own, so the three events arrive apart; and veth1 has
  // events of its own, so each event is looked for by what it says, not by coming last.
  const Recorder::Change* reached = nullptr;
  const Recorder::Change* connected = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    reached = LastWith(recorder.network, NLM_CONNECTIVITY_IPV4_INTERNET);
    connected = LastWith(recorder.connection, NLM_CONNECTIVITY_IPV4_INTERNET);
    return (recorder.overall.back() & NLM_CONNECTIVITY_IPV4_INTERNET) != 0 && reached != nullptr &&
           connected != nullptr;
  }));
  // The network that reached the internet is veth0, found by the id of its event, with its connection.
  const GUID id = reached->id;
  EXPECT_EQ(reached->value & 0xF0u, static_cast<DWORD>(NLM_CONNECTIVITY_IPV4_INTERNET));
  INetwork* network = nullptr;
  ASSERT_EQ(manager->GetNetwork(id, &network), S_OK);
  BSTR name = nullptr;
  ASSERT_EQ(network->GetName(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"veth0");
  SysFreeString(name);
  VARIANT_BOOL internet = VARIANT_FALSE;
  ASSERT_EQ(network->get_IsConnectedToInternet(&internet), S_OK);
  EXPECT_EQ(internet, VARIANT_TRUE);
  network->Release();
  INetworkConnection* connection = nullptr;
  ASSERT_EQ(manager->GetNetworkConnection(connected->id, &connection), S_OK);
  NLM_CONNECTIVITY flags = NLM_CONNECTIVITY_DISCONNECTED;
  ASSERT_EQ(connection->GetConnectivity(&flags), S_OK);
  EXPECT_NE(flags & NLM_CONNECTIVITY_IPV4_INTERNET, 0);
  connection->Release();

  ASSERT_EQ(Ip("link set veth0 down"), "");
  ASSERT_TRUE(PumpUntil([&] { return recorder.overall.back() == NLM_CONNECTIVITY_DISCONNECTED; }));
}

TEST_F(NetworkList, NewAndRemovedLinksAreNetworksAddedAndDeleted) {
  Advise(IID_INetworkEvents);
  ASSERT_EQ(Ip("link add veth2 type veth peer name veth3"), "");
  ASSERT_TRUE(PumpUntil([&] { return recorder.added.size() >= 2; }));
  INetwork* network = nullptr;
  ASSERT_EQ(manager->GetNetwork(recorder.added[0], &network), S_OK);
  network->Release();
  ASSERT_EQ(Ip("link del veth2"), "");
  ASSERT_TRUE(PumpUntil([&] { return recorder.deleted.size() >= 2; }));
  EXPECT_EQ(manager->GetNetwork(recorder.deleted[0], &network), E_INVALIDARG);
  EXPECT_EQ(network, nullptr);
}

TEST_F(NetworkList, AnUnadvisedSinkHearsNothingMoreAndTheContainerKnowsOnlyItsThreePoints) {
  IConnectionPoint* point = nullptr;
  EXPECT_EQ(container->FindConnectionPoint(IID_IUnknown, &point), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point, nullptr);
  Advise(IID_INetworkEvents);
  Advise(IID_INetworkListManagerEvents);
  EXPECT_EQ(points[0].first->Unadvise(points[0].second + 1000), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(points[0].first->Unadvise(points[0].second), S_OK);
  EXPECT_EQ(points[0].first->Unadvise(points[0].second), CONNECT_E_NOCONNECTION);
  points[0].second = 0;
  ASSERT_EQ(Ip("link add veth2 type veth peer name veth3"), "");
  ASSERT_EQ(Ip("link set veth2 up"), "");
  ASSERT_EQ(Ip("link set veth3 up"), "");
  // The list's sink still hears; the network sink, unadvised first, never does.
  ASSERT_TRUE(PumpUntil([&] { return !recorder.overall.empty(); }));
  EXPECT_TRUE(recorder.added.empty());
}

}  // namespace
