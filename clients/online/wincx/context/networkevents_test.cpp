// The network events of the user context: the texts of their lines, and the handler over the real
// Network List Manager in a network namespace of the test's own, changed with `ip`.
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/online/wincx/context/networkevents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/msgqueue.h"
#include "plat/variant.h"
#include "platform/testing/netspace.h"

namespace {

using QivGuiBase::AnsiStr;
using QivTest::Ip;

// Covers the ways two families can combine: one alone, both different, both equal, and none. The
// row 4 | 8 sets bits that belong to no name and must give the same empty text as 0.
TEST(NetworkTexts, TheFlagsOfEachFamilyAreNamedAndJoined) {
  const struct {
    DWORD flags;
    const char* text;
  } cases[] = {
      {1 | 64, "no traffic, internet (ipv4 only)"},
      {16 | 32, "subnet, local (ipv4 only)"},
      {1024, "internet (ipv6 only)"},
      {64 | 2, "internet / no traffic"},
      {16 | 256, "subnet"},
      {1 | 16 | 32 | 64 | 2 | 256 | 512 | 1024, "no traffic, subnet, local, internet"},
      {0, ""},
      {4 | 8, ""},
  };
  // The flags are appended to the message, since the loop would otherwise not show which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(std::string(CX::ConnectivityText(c.flags).GetStr()), c.text) << c.flags;
}

TEST(NetworkTexts, PropertyNamesInTheirOrderOrProperty) {
  EXPECT_EQ(std::string(CX::NetworkPropertyNames(0).GetStr()), "PROPERTY");
  EXPECT_EQ(std::string(CX::NetworkPropertyNames(1 | 4).GetStr()), "CONNECTION, NAME");
  EXPECT_EQ(std::string(CX::NetworkPropertyNames(31).GetStr()), "CONNECTION, DESCRIPTION, NAME, ICON, CATEGORY");
  // 64 lies just outside the five known bits, which together make 31, so it must read like no flag
  // at all.
  EXPECT_EQ(std::string(CX::NetworkPropertyNames(64).GetStr()), "PROPERTY");
  EXPECT_EQ(std::string(CX::ConnectionPropertyNames(1).GetStr()), "AUTHENTICATION");
  EXPECT_EQ(std::string(CX::ConnectionPropertyNames(0).GetStr()), "PROPERTY");
}

TEST(NetworkTexts, ANetworkTheManagerDoesNotKnowIsNamedByItsGuid) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  INetworkListManager* manager = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                             reinterpret_cast<void**>(&manager)),
            S_OK);
  // The digits run upwards through all fields, so a swapped field or byte would show in the text.
  // The first two bytes of the last member form the fourth group, "0123".
  const GUID unknown = {0x01234567u, 0x89ABu, 0xCDEFu, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_EQ(std::string(CX::NetworkText(manager, unknown).GetStr()), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(std::string(CX::ConnectionText(manager, unknown).GetStr()), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // Without a manager the lookup is skipped and the same id text comes back.
  EXPECT_EQ(std::string(CX::NetworkText(nullptr, unknown).GetStr()), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  // The manager is released before CoUninitialize, as COM objects must not outlive the apartment
  // they were made in.
  manager->Release();
  CoUninitialize();
}

// The handler's site: the lines of command 1 and the reconnects of command 2, in their order.
class RecordingSite final : public IOleCommandTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IOleCommandTarget) {
      *object = static_cast<IOleCommandTarget*>(this);
      // The caller receives a counted reference; the handler keeps this one as its site until
      // SetSite(nullptr).
      ++refs;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Counts but never deletes, because the site is a member of the fixture. The count lets the
  // tests see whether the handler gave back what it took.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD, VARIANT* in, VARIANT*) override {
    if (group == nullptr || *group != CX::kUserContextCommandGroup) return E_NOTIMPL;
    // The string belongs to the caller and is freed after Exec, so its text is copied into the
    // list.
    if (command == 1 && in != nullptr && in->vt == VT_BSTR)
      said.push_back(AnsiStr(QivGuiBase::WideStr(in->bstrVal)).GetStr());
    if (command == 2) said.push_back("reconnect");
    return S_OK;
  }
  // The entries after the first line that begins with the text, up to the next line.
  int ReconnectsAfter(const std::string& begin) const {
    // Only the first matching line is examined, which is why the tests clear the list between
    // steps. With "A", "reconnect", "reconnect", "B" the answer is 2 for "A", 0 for "B" and -1 for
    // a text not found.
    for (size_t i = 0; i < said.size(); ++i) {
      if (said[i].rfind(begin, 0) != 0) continue;
      int count = 0;
      for (size_t j = i + 1; j < said.size() && said[j] == "reconnect"; ++j) ++count;
      return count;
    }
    return -1;
  }
  // Zero reconnects still means that the line is there; only -1 means it is missing.
  bool Has(const std::string& begin) const { return ReconnectsAfter(begin) >= 0; }

  LONG refs = 1;
  std::vector<std::string> said;
};

// Events for a single-threaded apartment arrive through its message queue, so a test that merely
// slept would not receive them. The condition is tested before each wait and returns at once if
// already met.
template <class Condition>
bool PumpUntil(Condition condition) {
  // The bound only keeps a broken build from hanging: the kernel reports within milliseconds.
  const ULONGLONG end = GetTickCount64() + 20000;
  while (!condition()) {
    if (GetTickCount64() > end) return false;
    // Wakes on new input or after 50 ms, so the condition and the time limit are checked again
    // even when no message comes.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

// Gives each test a fresh network namespace, one link pair and a handler connected to the
// recording site. The tests then change the network and pump until the expected line appears.
class NetworkEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the link commands and the manager, so that the links are made, and the
    // events observed, in the test's own namespace.
    ASSERT_EQ(QivTest::EnterOwnNetworkSpace(), "");
    ASSERT_EQ(Ip("link add veth0 type veth peer name veth1"), "");
    // A veth end has a carrier only while its peer is up too; with veth1 up already, the tests
    // control the link through veth0 alone.
    ASSERT_EQ(Ip("link set veth1 up"), "");
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(CX::NetworkEventHandler::Create(&handler), S_OK);
    ASSERT_NE(handler->GetManager(), nullptr);
    ASSERT_EQ(handler->SetSite(&site), S_OK);
  }
  void TearDown() override {
    // While connected the manager's points hold the handler: the owner lets the site go first, as the
    // context's exit does.
    if (handler != nullptr) {
      handler->SetSite(nullptr);
      // Zero shows that the connections gave back their references and that the creation reference
      // was the last one, so the handler is freed here.
      EXPECT_EQ(handler->Release(), 0u);
    }
    // Back to the initial count: the handler has released its site, and no test has kept a
    // reference from GetSite.
    EXPECT_EQ(site.refs, 1);
    CoUninitialize();
  }
  CX::NetworkEventHandler* handler = nullptr;
  RecordingSite site;
};

// Walks one link through three states, subnet only, internet and down, and checks after each which
// lines are followed by a reconnect.
TEST_F(NetworkEvents, ADefaultRouteReconnectsAndTheLinkGoingDownOnlyWritesItsLine) {
  ASSERT_EQ(Ip("addr add 10.78.0.1/24 dev veth0"), "");
  ASSERT_EQ(Ip("link set veth0 up"), "");
  ASSERT_TRUE(PumpUntil([&] { return site.Has("<CC> OVERALL CONNECTIVITY CHANGED: no traffic, subnet"); }));
  // A network on its subnet alone does not reconnect.
  ASSERT_TRUE(PumpUntil([&] { return site.Has("<CC> NETWORK CONNECTIVITY CHANGED: [veth0]"); }));
  EXPECT_EQ(site.ReconnectsAfter("<CC> NETWORK CONNECTIVITY CHANGED: [veth0]"), 0);
  // Without clearing, the searches below could stop at a line from the subnet step, since they
  // take the first match.
  site.said.clear();

  ASSERT_EQ(Ip("route add default via 10.78.0.2 dev veth0"), "");
  const std::string overall = "<CC> OVERALL CONNECTIVITY CHANGED: no traffic, internet / no traffic";
  ASSERT_TRUE(PumpUntil([&] { return site.Has(overall); }));
  // The line and its reconnect are added within one handler call, so both are in the list once the
  // pump has seen the line.
  EXPECT_EQ(site.ReconnectsAfter(overall), 1);
  const std::string network =
      "<CC> NETWORK CONNECTIVITY CHANGED: [veth0], public, internet connection [internet / no traffic]";
  ASSERT_TRUE(PumpUntil([&] { return site.Has(network); }));
  EXPECT_EQ(site.ReconnectsAfter(network), 1);
  ASSERT_TRUE(PumpUntil([&] { return site.Has("<CC> CONNECTION CONNECTIVITY CHANGED: {"); }));
  EXPECT_EQ(site.ReconnectsAfter("<CC> CONNECTION CONNECTIVITY CHANGED: {"), 0);
  // Several connection lines may arrive, in an order the test does not fix, so it is enough that
  // one of them carries the full state.
  bool named = false;
  for (const std::string& line : site.said)
    named = named || (line.rfind("<CC> CONNECTION CONNECTIVITY CHANGED: {", 0) == 0 &&
                      line.find("} = internet connection [internet / no traffic]") != std::string::npos);
  EXPECT_TRUE(named);
  site.said.clear();

  ASSERT_EQ(Ip("link set veth0 down"), "");
  // The disconnected line (no flags, an empty text) is not followed by a reconnect.
  const std::string down = "<CC> OVERALL CONNECTIVITY CHANGED: ";
  // Compares whole entries instead of using Has: the text is a prefix of every overall line, and
  // only the disconnected one ends right after it.
  ASSERT_TRUE(PumpUntil([&] { return std::find(site.said.begin(), site.said.end(), down) != site.said.end(); }));
  // Stepping past the entry is valid because the pump has just confirmed that it is in the list.
  auto after = std::find(site.said.begin(), site.said.end(), down) + 1;
  EXPECT_TRUE(after == site.said.end() || *after != "reconnect");
}

// The new link is never brought up, so its line shows "no connection" and empty brackets. Deleting
// one end of a veth pair removes the other as well.
TEST_F(NetworkEvents, ANewLinkIsAddedWithItsTextAndARemovedOneDeleted) {
  ASSERT_EQ(Ip("link add veth2 type veth peer name veth3"), "");
  ASSERT_TRUE(PumpUntil([&] { return site.Has("<CC> NETWORK ADDED: [veth2], public, no connection []"); }));
  ASSERT_EQ(Ip("link del veth2"), "");
  ASSERT_TRUE(PumpUntil([&] { return site.Has("<CC> NETWORK DELETED"); }));
}

// Calls the event methods directly on a handler that has let go of manager and site: they must
// still return S_OK, write nothing and ask for no reconnect. TearDown then repeats
// SetSite(nullptr), which must be harmless.
TEST_F(NetworkEvents, AfterSetSiteNullEventsDoNothing) {
  ASSERT_EQ(handler->SetSite(nullptr), S_OK);
  EXPECT_EQ(handler->GetManager(), nullptr);
  EXPECT_EQ(site.refs, 1);
  // Starts as a non-null pointer so that the check below proves GetSite clears its output on
  // failure.
  IUnknown* out = reinterpret_cast<IUnknown*>(&site);
  EXPECT_EQ(handler->GetSite(IID_IUnknown, reinterpret_cast<void**>(&out)), E_UNEXPECTED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(handler->ConnectivityChanged(NLM_CONNECTIVITY_IPV4_INTERNET), S_OK);
  const GUID id{};
  EXPECT_EQ(handler->NetworkConnectivityChanged(id, NLM_CONNECTIVITY_IPV4_INTERNET), S_OK);
  EXPECT_EQ(handler->NetworkAdded(id), S_OK);
  EXPECT_TRUE(site.said.empty());
}

TEST_F(NetworkEvents, TheSiteIsTheCommandTargetAndAWrongOneIsRefused) {
  IOleCommandTarget* target = nullptr;
  ASSERT_EQ(handler->GetSite(IID_IOleCommandTarget, reinterpret_cast<void**>(&target)), S_OK);
  EXPECT_EQ(target, static_cast<IOleCommandTarget*>(&site));
  // Gives back the reference from GetSite; without it the count checked in TearDown would be one
  // too high.
  target->Release();
  EXPECT_EQ(handler->GetSite(IID_IOleCommandTarget, nullptr), E_POINTER);
  IDispatch* none = nullptr;
  // The recording site knows just IUnknown and IOleCommandTarget, so its refusal must come through
  // GetSite unchanged, with a null output.
  EXPECT_EQ(handler->GetSite(IID_IDispatch, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // The handler answers its four interfaces.
  INetworkEvents* events = nullptr;
  ASSERT_EQ(handler->QueryInterface(IID_INetworkEvents, reinterpret_cast<void**>(&events)), S_OK);
  // Releasing through another interface lowers the same shared count, so TearDown still finds the
  // creation reference as the last.
  events->Release();
  EXPECT_EQ(CX::NetworkEventHandler::Create(nullptr), E_POINTER);
}

}  // namespace
