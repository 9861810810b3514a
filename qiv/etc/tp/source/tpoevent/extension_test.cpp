// The add-in object's document events: an extension loaded into the stand-in hosts by the layer's
// add-in harness, as Office loads it, subscribing its sinks when Office's calls say so, following
// Word's active document and Outlook's explorer, and letting them go.
#include "qiv/etc/tp/source/tpoevent/extension.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "plat/office.h"
#include "qiv/etc/tp/source/tprunning/officetesting.h"
#include "qiv/gui/base/system/varobj.h"

namespace {

using QivGuiBase::AnsiStr;
using QivPlat::Office::EventSource;
using QivPlat::Office::Host;

// Loads a Follower, an Extension that logs what it hears, into a host through the add-in harness
// and checks which sink connections are subscribed after each step. MakeFollower, registered under
// the class ID below, leaves the new object in the MadeFollower slot, where Load picks it up and
// TearDown releases it. A test loads, connects, reports the start-up complete where that matters,
// and disconnects; work on the host objects themselves goes through hosts_->Run. This counter must
// be back at 0 after a test, which shows that neither host nor harness still holds the add-in.
std::atomic<int> g_followersAlive{0};

// An add-in that writes the events it hears and lets the test reach the protected operations.
class Follower final : public QivTP::Office::Extension {
 public:
  Follower() { ++g_followersAlive; }
  std::vector<std::string> log;

  HRESULT Follow() { return ConnectToDocument(); }
  HRESULT Unfollow() { return DisconnectFromDocument(); }
  // What a host that shut down leaves: the sinks let go by hand.
  void LetGo() {
    DisconnectFromDocument();
    // The transition passed is the completed one, not a host shutdown, for which OnLeave would
    // leave the sinks subscribed.
    OnLeave(kTransitionComplete);
  }
  bool Application(unsigned which) const { return GetApplicationSink().IsConnected(which); }
  bool Document(unsigned which) const { return GetDocumentSink().IsConnected(which); }
  HostType DocumentHost() const { return GetDocumentSink().GetHostType(); }

  void DocumentSwitch() override { log.push_back("DocumentSwitch"); }
  void DocumentClose() override {
    log.push_back("DocumentClose");
    // The base call is what unsubscribes the document sink. Without it Document(1) would still be
    // true after the followed document closes.
    Extension::DocumentClose();
  }
  void WindowCreate(IDispatch*) override { log.push_back("WindowCreate"); }

 protected:
  // Protected, as in the base, so a test cannot delete a Follower or put one on the stack: it goes
  // when its last reference is released.
  ~Follower() override { --g_followersAlive; }
};

// {5D0E6C1A-2B47-4E93-8F61-A7C3D9E0B214}
constexpr CLSID kFollowerClass = {0x5D0E6C1Au, 0x2B47u, 0x4E93u, {0x8F, 0x61, 0xA7, 0xC3, 0xD9, 0xE0, 0xB2, 0x14}};
// The same class ID as text, the form the harness takes. Change both together, or the harness asks
// for a class that SetUp did not register.
constexpr char16_t kFollowerClassText[] = u"{5D0E6C1A-2B47-4E93-8F61-A7C3D9E0B214}";

// Returned by reference so that callers can empty the slot. It holds one object: a second load
// overwrites the pointer, so a test that loads twice must release the first object itself.
Follower*& MadeFollower() {
  static Follower* made = nullptr;
  return made;
}

// The new object starts with the creation reference and QueryInterface adds one for the caller. If
// the interface is refused, releasing the creation reference destroys the object and the slot
// stays as it was.
HRESULT MakeFollower(REFIID riid, void** object) {
  auto* made = new Follower();
  const HRESULT hr = made->QueryInterface(riid, object);
  if (SUCCEEDED(hr)) MadeFollower() = made;  // the creation reference goes to the test
  else made->Release();
  return hr;
}

class OfficeExtension : public QivTest::OfficeFixture {
 protected:
  void SetUp() override {
    OfficeFixture::SetUp();
    ASSERT_TRUE(QivPlat::RegisterBuiltInClass(kFollowerClass, &MakeFollower));
  }
  void TearDown() override {
    // The harness goes first, so that the creation reference released below is the last one and
    // the destructor has run before the counter is checked.
    harness_.reset();
    Follower* made = MadeFollower();
    MadeFollower() = nullptr;
    // Null when the test loaded nothing or has emptied the slot itself.
    if (made != nullptr) hosts_->Run([made] { made->Release(); });
    QivPlat::RemoveBuiltInClass(kFollowerClass);
    OfficeFixture::TearDown();
    EXPECT_EQ(g_followersAlive.load(), 0);
  }
  // The pointer returned is borrowed: its reference belongs to the slot and is released in
  // TearDown. After a failed load it can be null, so tests assert on it before use.
  Follower* Load(Host host) {
    std::string error;
    harness_ = QivPlat::Office::AddInHarness::Load(*hosts_, host, kFollowerClassText, error);
    EXPECT_NE(harness_, nullptr) << error;
    return MadeFollower();
  }
  // Opens a text file in Word, which makes it the active document.
  void OpenInWord(const std::string& name) {
    const std::string path = File(name, "text\n");
    hosts_->Run([&] {
      IDispatch* word = hosts_->Application(Host::Word);
      IDispatch* documents = nullptr;
      IDispatch* opened = nullptr;
      QivGuiBase::Invocation(word, 0x6, nullptr, 0, true, 0x400).Get(&documents);
      QivGuiBase::Invocation(documents, 0x13, nullptr, 1, true, 0x400).Arg(1, AnsiStr(path.c_str())).Call().Res(&opened);
      ASSERT_NE(opened, nullptr);
      // The test needs no reference of its own: Word keeps the document open and active, and
      // Follow finds it there.
      opened->Release();
      documents->Release();
      word->Release();
    });
  }
  void CloseActiveWordDocument() {
    hosts_->Run([&] {
      IDispatch* word = hosts_->Application(Host::Word);
      IDispatch* active = nullptr;
      QivGuiBase::Invocation(word, 0x3, nullptr, 0, true, 0x400).Get(&active);
      ASSERT_NE(active, nullptr);
      QivGuiBase::Invocation(active, 0x451, nullptr, 3, true, 0x400).Call();
      active->Release();
      word->Release();
    });
  }
  std::unique_ptr<QivPlat::Office::AddInHarness> harness_;
};

TEST_F(OfficeExtension, WordLoadedAtStartupSubscribesWhenTheStartupIsComplete) {
  Follower* addIn = Load(Host::Word);
  ASSERT_NE(addIn, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  // At start-up the connection alone subscribes nothing; OnEnter acts when the start-up is
  // reported complete.
  EXPECT_FALSE(addIn->Application(1));
  EXPECT_TRUE(addIn->log.empty());
  ASSERT_EQ(harness_->StartupComplete(), S_OK);
  EXPECT_TRUE(addIn->Application(1));
  // Connection 2 is for Outlook's window collection, so in Word it stays unsubscribed.
  EXPECT_FALSE(addIn->Application(2));
  EXPECT_EQ(addIn->log, std::vector<std::string>{"DocumentSwitch"});
  // Word's own events now reach the add-in: the active document changed.
  ASSERT_TRUE(hosts_->FireEvent(Host::Word, EventSource::Application, 3, {}));
  EXPECT_EQ(addIn->log, (std::vector<std::string>{"DocumentSwitch", "DocumentSwitch"}));
  ASSERT_EQ(harness_->Disconnect(ext_dm_UserClosed), S_OK);
  EXPECT_FALSE(addIn->Application(1));
}

TEST_F(OfficeExtension, WordStartedByAutomationSubscribesNothing) {
  Follower* addIn = Load(Host::Word);
  ASSERT_NE(addIn, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_AfterStartup), S_OK);
  EXPECT_FALSE(addIn->Application(1));
  EXPECT_TRUE(addIn->log.empty());
  ASSERT_EQ(harness_->Disconnect(ext_dm_UserClosed), S_OK);

  // The same connection to a Word a user sees subscribes at once.
  harness_.reset();
  hosts_->Run([&] {
    IDispatch* word = hosts_->Application(Host::Word);
    // The one difference from the first half: Word is now visible, so a connection after start-up
    // subscribes without waiting.
    QivGuiBase::Invocation(word, 0x17, nullptr, 1, true, 0x400).Put(true);
    word->Release();
  });
  // The first object is still in the slot. It is taken out and released here because the next Load
  // overwrites the slot, and TearDown would then leave the counter at 1.
  Follower* first = MadeFollower();
  MadeFollower() = nullptr;
  hosts_->Run([first] { first->Release(); });
  Follower* visible = Load(Host::Word);
  ASSERT_EQ(harness_->Connect(ext_cm_AfterStartup), S_OK);
  EXPECT_TRUE(visible->Application(1));
  EXPECT_EQ(visible->log, std::vector<std::string>{"DocumentSwitch"});
  ASSERT_EQ(harness_->Disconnect(ext_dm_UserClosed), S_OK);
}

TEST_F(OfficeExtension, ExcelHasNoDocumentToFollow) {
  Follower* addIn = Load(Host::Excel);
  ASSERT_NE(addIn, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  ASSERT_EQ(harness_->StartupComplete(), S_OK);
  HRESULT followed = E_FAIL;
  hosts_->Run([&] { followed = addIn->Follow(); });
  // Compared exactly, since S_FALSE also passes SUCCEEDED. It is the result of unsubscribing a
  // sink that had no subscription.
  EXPECT_EQ(followed, S_FALSE);
  EXPECT_FALSE(addIn->Document(1));
  EXPECT_FALSE(addIn->Document(2));
  ASSERT_EQ(harness_->Disconnect(ext_dm_UserClosed), S_OK);
}

TEST_F(OfficeExtension, ClosingTheFollowedWordDocumentUnsubscribesIt) {
  Follower* addIn = Load(Host::Word);
  ASSERT_NE(addIn, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  ASSERT_EQ(harness_->StartupComplete(), S_OK);
  OpenInWord("followed.txt");
  HRESULT followed = E_FAIL;
  hosts_->Run([&] { followed = addIn->Follow(); });
  EXPECT_EQ(followed, S_OK);
  EXPECT_TRUE(addIn->Document(1));
  EXPECT_EQ(addIn->DocumentHost(), QivTP::ComAddIn::Server::kHostWord);
  CloseActiveWordDocument();
  // The one DocumentSwitch comes from the completed start-up; opening and closing the file add no
  // other.
  EXPECT_EQ(addIn->log, (std::vector<std::string>{"DocumentSwitch", "DocumentClose"}));
  // The add-in unsubscribed the document sink from within the close event, while the application
  // sink stays subscribed.
  EXPECT_FALSE(addIn->Document(1));
  EXPECT_TRUE(addIn->Application(1));
  // Following again without a document: Word answers none, quietly.
  hosts_->Run([&] { followed = addIn->Follow(); });
  EXPECT_EQ(followed, S_FALSE);
  ASSERT_EQ(harness_->Disconnect(ext_dm_UserClosed), S_OK);
}

TEST_F(OfficeExtension, OutlookFollowsItsWindowsAndExplorer) {
  Follower* addIn = Load(Host::Outlook);
  ASSERT_NE(addIn, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  ASSERT_EQ(harness_->StartupComplete(), S_OK);
  EXPECT_TRUE(addIn->Application(1));
  EXPECT_TRUE(addIn->Application(2)) << "the window collection";
  HRESULT followed = E_FAIL;
  hosts_->Run([&] { followed = addIn->Follow(); });
  EXPECT_EQ(followed, S_OK);
  EXPECT_TRUE(addIn->Document(1));
  EXPECT_TRUE(addIn->Document(2));
  IDispatch* window = nullptr;
  hosts_->Run([&] { window = hosts_->Application(Host::Outlook); });
  VARIANT given;
  VariantInit(&given);
  given.vt = VT_DISPATCH;
  // The application object serves as the window, because the sink hands the pointer on without
  // calling it.
  given.pdispVal = window;
  ASSERT_TRUE(hosts_->FireEvent(Host::Outlook, EventSource::OutlookInspectors, 61441, {&given}));
  // Comes through the document sink, whose DocumentClose unsubscribes both of its connections.
  ASSERT_TRUE(hosts_->FireEvent(Host::Outlook, EventSource::OutlookExplorer, 61448, {}));
  hosts_->Run([&] { window->Release(); });
  EXPECT_EQ(addIn->log, (std::vector<std::string>{"DocumentSwitch", "WindowCreate", "DocumentClose"}));
  EXPECT_FALSE(addIn->Document(1));
  EXPECT_FALSE(addIn->Document(2));
  ASSERT_EQ(harness_->Disconnect(ext_dm_UserClosed), S_OK);
  EXPECT_FALSE(addIn->Application(1));
  EXPECT_FALSE(addIn->Application(2));
}

TEST_F(OfficeExtension, HostShutdownLeavesBothSinksSubscribed) {
  Follower* addIn = Load(Host::Word);
  ASSERT_NE(addIn, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  ASSERT_EQ(harness_->StartupComplete(), S_OK);
  OpenInWord("open.txt");
  hosts_->Run([&] { addIn->Follow(); });
  ASSERT_EQ(harness_->Disconnect(ext_dm_HostShutdown), S_OK);
  EXPECT_TRUE(addIn->Application(1));
  EXPECT_TRUE(addIn->Document(1));
  // Needed before TearDown: a host's reference to a sink also counts on the add-in, so a
  // subscription left over would keep the Follower alive.
  hosts_->Run([&] { addIn->LetGo(); });
  EXPECT_FALSE(addIn->Application(1));
  EXPECT_FALSE(addIn->Document(1));
}

}  // namespace
