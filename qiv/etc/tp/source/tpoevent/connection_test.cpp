// The subscription of a sink to a source's events: against the stand-in Word's application (three
// outgoing interfaces), its document collection (none), and a hand-made source for what no real
// one does (a container that comes back null, a point that will not let go).
#include "qiv/etc/tp/source/tpoevent/connection.h"

#include <gtest/gtest.h>

#include "qiv/etc/tp/source/tpoevent/eventtesting.h"
#include "qiv/etc/tp/source/tprunning/officetesting.h"
#include "qiv/gui/base/system/varobj.h"

namespace {

using QivPlat::Office::EventSource;
using QivPlat::Office::Host;
using QivTP::Office::Connection;
using tpoevent::CountingSink;
using tpoevent::OfficeGuid;

constexpr GUID kNoSuchEvents = {0x1234ABCDu, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kOtherEvents = {0x1234ABCEu, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// A source whose container and point behave as told: the container may come back null from a
// successful QueryInterface, the point's Unadvise may fail.
class HandMadeSource final : public IConnectionPointContainer, public IConnectionPoint {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IConnectionPointContainer) {
      if (nullContainer) return S_OK;
      *object = static_cast<IConnectionPointContainer*>(this);
    } else if (riid == IID_IUnknown) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID, IConnectionPoint** point) override {
    *point = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IUnknown*, DWORD* cookie) override {
    *cookie = 7;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    unadvised = cookie;
    return unadviseAnswer;
  }
  bool nullContainer = false;
  HRESULT unadviseAnswer = S_OK;
  DWORD unadvised = 0;
  ULONG refs = 1;
};

class EventConnection : public QivTest::OfficeFixture {
 protected:
  // Runs work on the hosts' thread with Word's application.
  template <class F>
  void WithWord(F work) {
    hosts_->Run([&] {
      IDispatch* word = hosts_->Application(Host::Word);
      work(word);
      word->Release();
    });
  }
  CountingSink sink_;
};

TEST_F(EventConnection, FirstIdWithAPointIsSubscribedAndOnlyIt) {
  const GUID ids[] = {kNoSuchEvents, kOtherEvents, OfficeGuid(0x00020A00u)};
  Connection connection(3, ids);
  WithWord([&](IDispatch* word) { EXPECT_EQ(connection.Connect(word, &sink_), S_OK); });
  EXPECT_TRUE(connection.IsConnected());
  ASSERT_TRUE(hosts_->FireEvent(Host::Word, EventSource::Application, 3, {}));
  // Word raises on all three of its interfaces: the sink hears through the one it was advised on.
  EXPECT_EQ(sink_.events, std::vector<DISPID>{3});

  // With two IDs that both have points, the first wins and the second is not advised as well.
  const GUID both[] = {OfficeGuid(0x000209FEu), OfficeGuid(0x00020A00u)};
  Connection first(2, both);
  CountingSink other;
  WithWord([&](IDispatch* word) { EXPECT_EQ(first.Connect(word, &other), S_OK); });
  ASSERT_TRUE(hosts_->FireEvent(Host::Word, EventSource::Application, 3, {}));
  EXPECT_EQ(other.events, std::vector<DISPID>{3});

  hosts_->Run([&] {
    EXPECT_EQ(connection.Disconnect(), S_OK);
    EXPECT_EQ(first.Disconnect(), S_OK);
  });
  ASSERT_TRUE(hosts_->FireEvent(Host::Word, EventSource::Application, 3, {}));
  EXPECT_EQ(sink_.events.size(), 2u);
  EXPECT_EQ(sink_.refs.load(), 1u) << "the points let the sink go";
}

TEST_F(EventConnection, UnsubscribedDisconnectAnswersFalse) {
  const GUID ids[] = {OfficeGuid(0x00020A00u)};
  Connection connection(1, ids);
  EXPECT_EQ(connection.Disconnect(), S_FALSE);
  Connection empty;
  EXPECT_EQ(empty.Disconnect(), S_FALSE);
  // Nothing to subscribe with: the unsubscription's answer.
  WithWord([&](IDispatch* word) {
    EXPECT_EQ(empty.Connect(word, &sink_), S_FALSE);
    EXPECT_EQ(connection.Connect(nullptr, &sink_), S_FALSE);
    EXPECT_EQ(connection.Connect(word, nullptr), S_FALSE);
  });
  EXPECT_FALSE(connection.IsConnected());
}

TEST_F(EventConnection, SourcesWithoutPointsAnswerTheirFailure) {
  const GUID ids[] = {kNoSuchEvents, OfficeGuid(0x00020A00u)};
  Connection connection(2, ids);
  WithWord([&](IDispatch* word) {
    IDispatch* documents = nullptr;
    QivGuiBase::Invocation(word, 0x6, nullptr, 0, true, 0x400).Get(&documents);
    ASSERT_NE(documents, nullptr);
    // The document collection is no container.
    EXPECT_EQ(connection.Connect(documents, &sink_), E_NOINTERFACE);
    documents->Release();
  });
  EXPECT_FALSE(connection.IsConnected());
  // None of the IDs has a point: the last failure.
  const GUID unknown[] = {kNoSuchEvents, kOtherEvents};
  Connection none(2, unknown);
  WithWord([&](IDispatch* word) { EXPECT_EQ(none.Connect(word, &sink_), CONNECT_E_NOCONNECTION); });
  EXPECT_FALSE(none.IsConnected());

  HandMadeSource source;
  source.nullContainer = true;
  EXPECT_EQ(connection.Connect(static_cast<IConnectionPointContainer*>(&source), &sink_), OLE_E_BLANK);
  EXPECT_FALSE(connection.IsConnected());
  EXPECT_EQ(source.refs, 1u);
}

TEST_F(EventConnection, FailingUnadviseKeepsThePointUnreleased) {
  const GUID ids[] = {kNoSuchEvents};
  HandMadeSource source;
  {
    Connection connection(1, ids);
    ASSERT_EQ(connection.Connect(static_cast<IConnectionPointContainer*>(&source), &sink_), S_OK);
    EXPECT_EQ(source.refs, 2u) << "the point, held; the container let go";
    source.unadviseAnswer = CONNECT_E_NOCONNECTION;
    EXPECT_EQ(connection.Disconnect(), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(source.unadvised, 7u);
    EXPECT_EQ(source.refs, 2u) << "a point that would not let go is not released";
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(connection.Disconnect(), S_FALSE);
  }
  source.refs = 1;
  source.unadviseAnswer = S_OK;
  {
    Connection connection(1, ids);
    ASSERT_EQ(connection.Connect(static_cast<IConnectionPointContainer*>(&source), &sink_), S_OK);
  }
  EXPECT_EQ(source.refs, 1u) << "the destructor unsubscribes and releases the point";
}

TEST_F(EventConnection, IdsAreCopiedAndAsked) {
  GUID ids[] = {kNoSuchEvents, kOtherEvents};
  Connection connection(2, ids);
  ids[0] = IID_NULL;
  EXPECT_TRUE(connection.HasInterface(kNoSuchEvents));
  EXPECT_TRUE(connection.HasInterface(kOtherEvents));
  EXPECT_FALSE(connection.HasInterface(IID_NULL));
  Connection none(0, ids);
  EXPECT_FALSE(none.HasInterface(kOtherEvents));
  none.Initialize(1, &kOtherEvents);
  EXPECT_TRUE(none.HasInterface(kOtherEvents));
}

}  // namespace
