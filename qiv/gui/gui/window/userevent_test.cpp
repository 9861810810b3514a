// User events and text commands between windows of this process, of other threads and of another
// process; the global atom table.
#include "qiv/gui/gui/window/userevent.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/spawnself.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/userevent_internal.h"
#include "qiv/gui/gui/window/window.h"

namespace {

using namespace QivGuiGui;

// Per test process, so that windows of another run in the same session never answer.
std::string NameOf(long parent) { return "QivTestUserEvents-" + std::to_string(parent); }
// Widens the name one char at a time, which is right for the ASCII text used here. The parent's
// process id is in the title, so the parent finds its own child's window and not that of a
// parallel run.
std::u16string PeerTitle(long parent) {
  std::string t = "peer-" + std::to_string(parent);
  return std::u16string(t.begin(), t.end());
}
// Built from this process's id. In the spawned child that id differs, so Serve must not use kName
// and rebuilds the name from the parent's id instead.
const std::string kName = NameOf(static_cast<long>(getpid()));
constexpr UINT kCount = WM_USER + 1;   // child: how many user events arrived
constexpr UINT kForge = WM_USER + 2;   // child: send forged messages to the window in lParam
constexpr UINT kQuit = WM_USER + 3;

// A posted event only sits in the queue of the window's thread; a test that posts must run this
// before it looks at what its windows received.
void PumpAll() {
  while (QivGuiBase::PumpMessage(true, false)) {
  }
}

struct Received {
  unsigned id, type, size;
  std::string data;
  long offset;  // of the data behind the block's start
};

// A visible popup without WS_CHILD is a top-level window, the kind that a name counts and that
// ZOrder walks. It records what its handlers were given, so that a test can check it afterwards.
class EventWindow final : public Window {
 public:
  explicit EventWindow(const char16_t* title) : Window(nullptr, WS_POPUP | WS_VISIBLE, nullptr, ProcKind::Created) {
    SetWindowTextW(GetHandle(), title);
  }
  std::vector<Received> received;
  std::vector<std::string> texts;
  bool continueFirst = false;
  HANDLE released = nullptr;  // set by the sender once Send returned
  bool sawRelease = false;

 protected:
  void UserCommand(UserEvt& e) override {
    // The bytes are copied because the block need not be mapped any more once the handler returns.
    // The offset is measured from p2, which points at the block during the call, so data right
    // behind the 12-byte header gives 12.
    received.push_back({e.GetID(), e.GetType(), e.GetSize(),
                        std::string(static_cast<const char*>(e.GetData()), e.GetSize()),
                        static_cast<long>(static_cast<const char*>(e.GetData()) -
                                          reinterpret_cast<const char*>(e.Record()->p2))});
    if (continueFirst) {
      // Continue must come before the wait. The sender sets the event after Send returns, so
      // waiting first would leave both sides waiting until the 30 seconds ran out and sawRelease
      // stayed false.
      e.Continue();
      sawRelease = WaitForSingleObject(released, 30000) == WAIT_OBJECT_0;
    }
  }
  void TextCommand(TextEvt& e) override { texts.push_back(e.GetText().GetStr()); }
};

// The windows that a name reaches, in Z order.
std::vector<HWND> ZOrder(const std::vector<HWND>& among) {
  // The order depends on the system, so the tests ask for it instead of assuming that the newest
  // window is on top. A window missing from the walk makes the result shorter, which is why
  // callers check its size first.
  std::vector<HWND> order;
  for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT))
    for (HWND a : among)
      if (a == w) order.push_back(w);
  return order;
}

TEST(UserEvents, PostReachesTheFirstTwoRegisteredWindowsInZOrder) {
  GuiApplicationInit();
  UserEvtName name(kName.c_str());
  ASSERT_NE(name.GetAtom(), 0);
  EXPECT_FALSE(name.Post(1, 0, nullptr));  // nobody registered
  EventWindow a(u"a"), b(u"b"), c(u"c");
  for (EventWindow* w : {&a, &b, &c}) ASSERT_TRUE(name.Register(w->GetHandle()));
  EXPECT_EQ(name.GetCount(), 3u);
  // The array holds 13 chars with its terminator and 12 are sent, so the receiver has to rely on
  // the size and not on a closing zero.
  const char payload[] = "twelve bytes";
  ASSERT_TRUE(name.Post(7, 12, payload));
  PumpAll();
  std::vector<HWND> order = ZOrder({a.GetHandle(), b.GetHandle(), c.GetHandle()});
  ASSERT_EQ(order.size(), 3u);
  for (EventWindow* w : {&a, &b, &c}) {
    const bool first = w->GetHandle() == order[0] || w->GetHandle() == order[1];
    ASSERT_EQ(w->received.size(), first ? 1u : 0u);
    if (first) {
      EXPECT_EQ(w->received[0].id, name.GetAtom());
      EXPECT_EQ(w->received[0].type, 7u);
      EXPECT_EQ(w->received[0].data, "twelve bytes");
    }
  }
}

TEST(UserEvents, AnEventWithoutDataHasItsDataBehindTheHeader) {
  GuiApplicationInit();
  UserEvtName name(kName.c_str());
  EventWindow w(u"empty");
  name.Register(w.GetHandle());
  const char ignored[] = "x";
  // A size of 0 with a pointer that is not null: nothing may be copied from it, and the handler
  // still gets a data pointer just past the header. No pumping is needed, since the send runs the
  // window's procedure directly on this thread.
  ASSERT_TRUE(name.Send(3, 0, ignored));
  ASSERT_EQ(w.received.size(), 1u);
  EXPECT_EQ(w.received[0].size, 0u);
  EXPECT_EQ(w.received[0].type, 3u);
  EXPECT_EQ(w.received[0].offset, 12);
}

TEST(UserEvents, SendReturnsOnceTheReceiverContinues) {
  GuiApplicationInit();
  UserEvtName name(kName.c_str());
  HANDLE released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND target = nullptr;
  bool sawRelease = false;
  // The window is created inside the thread because its messages go to the thread that created it.
  // Target is written before ready is set and read after the wait on it, so the two threads do not
  // race for it.
  std::thread receiver([&] {
    EventWindow w(u"continues");
    w.continueFirst = true;
    w.released = released;
    name.Register(w.GetHandle());
    target = w.GetHandle();
    SetEvent(ready);
    while (w.received.empty()) QivGuiBase::PumpMessage(true, true);
    // Copied out while the window still exists; it is destroyed when the lambda ends. The main
    // thread reads the copy after join.
    sawRelease = w.sawRelease;
  });
  WaitForSingleObject(ready, INFINITE);
  ASSERT_TRUE(name.Send(1, 4, "abcd"));
  SetEvent(released);
  PostMessageW(target, WM_NULL, 0, 0);  // the receiver's wait returns for posted messages only
  receiver.join();
  EXPECT_TRUE(sawRelease);  // the handler was still running when Send returned
  CloseHandle(released);
  CloseHandle(ready);
}

// This covers the accepted case, a pointer from the own process. The refused one needs a second
// process and is checked through kForge in the test across processes.
TEST(TextCommands, OnlyAPointerFromThisProcessIsRead) {
  GuiApplicationInit();
  EventWindow w(u"texts");
  EXPECT_TRUE(w.CommandText("first"));
  EXPECT_EQ(w.texts, std::vector<std::string>{"first"});
}

TEST(AtomTable, AddFindDelete) {
  EXPECT_FALSE(AtomTable::Find("QivTestAtomThatIsNot"));
  EXPECT_TRUE(AtomTable::Add("QivTestAtom"));
  // Global atom names are compared without regard to case, so the lower-case spelling finds the
  // atom. The one Delete then balances the one Add, which is why the next Find and Delete fail.
  EXPECT_TRUE(AtomTable::Find("qivtestatom"));
  EXPECT_TRUE(AtomTable::Delete("QivTestAtom"));
  EXPECT_FALSE(AtomTable::Find("QivTestAtom"));
  EXPECT_FALSE(AtomTable::Delete("QivTestAtom"));
}

// --- Across processes ---

class PeerWindow final : public Window {
 public:
  explicit PeerWindow(const std::u16string& title) : Window(nullptr, WS_POPUP | WS_VISIBLE, nullptr, ProcKind::Created) {
    SetWindowTextW(GetHandle(), title.c_str());
  }
  unsigned count = 0;
  std::string lastData;

 protected:
  void UserCommand(UserEvt& e) override {
    ++count;
    lastData.assign(static_cast<const char*>(e.GetData()), e.GetSize());
  }
  // Runs before the normal dispatch. The private messages return without DoDefault, which makes
  // the returned value the sender's answer; the rest call DoDefault, so that user events still go
  // on to UserCommand.
  long long GenericEvent(Event& e) override {
    if (e.GetCode() == kCount) {
      // Sends are served before posts, and a post may still be on its way: take posted messages
      // until the count the asker expects is reached (or long enough that it is not coming).
      const unsigned expected = static_cast<unsigned>(e.GetParameter1());
      MSG m;
      // Waits for at most 10000 sleeps of 1 ms. The queue is drained before the count is compared,
      // so an expected count of 0 still takes what has already arrived and would show an event too
      // many.
      for (int i = 0; i < 10000; ++i) {
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        if (count >= expected) break;
        Sleep(1);
      }
      return count;
    }
    if (e.GetCode() == kQuit) {
      PostQuitMessage(0);
      return 0;
    }
    if (e.GetCode() == kForge) {
      // Messages whose parameters name memory or handles of the receiver, not of this process.
      HWND victim = reinterpret_cast<HWND>(e.GetParameter2());
      // Header size 12 plus 4 bytes, in this process's memory. The address means nothing in the
      // receiver, which must refuse it without reading it.
      const char block[16] = {};
      LRESULT user = SendMessageA(victim, UserEventMessage(), 0, reinterpret_cast<LPARAM>(block));
      LRESULT text = SendMessageA(victim, TextEventMessage(), 0, reinterpret_cast<LPARAM>("forged"));
      LRESULT handle = SendMessageA(victim, UserEventMessage(), static_cast<WPARAM>(e.GetParameter1()), 0);
      // One bit for each answer, 7 when they are as expected. A refused user event is still
      // answered with kEventHandled, so the answer does not tell the sender of the refusal; a
      // refused text is answered with 0.
      return (user == static_cast<LRESULT>(kEventHandled) ? 1 : 0) | (text == 0 ? 2 : 0) |
             (handle == static_cast<LRESULT>(kEventHandled) ? 4 : 0);
    }
    e.DoDefault();
    return 0;
  }
};

TEST(UserEventPeer, Serve) {
  const char* parent = std::getenv("QIVGUI_USEREVENT_PEER");
  if (!parent) GTEST_SKIP() << "runs only as a child of UserEvents.AcrossProcesses";
  GuiApplicationInit();
  UserEvtName name(NameOf(std::atol(parent)).c_str());
  PeerWindow w(PeerTitle(std::atol(parent)));
  name.Register(w.GetHandle());
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

// An ASSERT that fails returns from the test early, and this keeps the child from outliving it.
// The test sets pid to 0 after its own waitpid, because the number may then belong to another
// process and kill with 0 would signal the whole process group.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(UserEvents, AcrossProcessesTheFirstTwoInZOrderAndForgeriesAreRefused) {
  GuiApplicationInit();
  UserEvtName name(kName.c_str());
  EventWindow first(u"first");
  name.Register(first.GetHandle());
  const pid_t child = plattest::SpawnSelf("UserEventPeer.Serve",
                                         {"QIVGUI_USEREVENT_PEER=" + std::to_string(getpid())});
  ASSERT_GT(child, 0);
  ChildGuard guard{child};
  HWND peer = nullptr;
  // Both conditions are needed: the peer sets its title in its constructor and registers
  // afterwards, so a window found by title may not be registered yet. The count goes from 1, for
  // first, to 2. "window" is the class that Window::Create uses when none is given.
  for (int i = 0; i < 30000 && !(peer && name.GetCount() == 2); ++i) {
    peer = FindWindowW(u"window", PeerTitle(getpid()).c_str());
    if (!(peer && name.GetCount() == 2)) Sleep(1);
  }
  ASSERT_NE(peer, nullptr);
  EventWindow last(u"last");
  name.Register(last.GetHandle());
  EXPECT_EQ(name.GetCount(), 3u);

  std::vector<HWND> order = ZOrder({first.GetHandle(), peer, last.GetHandle()});
  ASSERT_EQ(order.size(), 3u);
  ASSERT_TRUE(name.Post(5, 6, "across"));
  auto reached = [&](HWND w) { return w == order[0] || w == order[1]; };
  const LRESULT peerCount = SendMessageW(peer, kCount, reached(peer) ? 1 : 0, 0);
  PumpAll();
  EXPECT_EQ(peerCount, reached(peer) ? 1 : 0);
  EXPECT_EQ(first.received.size(), reached(first.GetHandle()) ? 1u : 0u);
  EXPECT_EQ(last.received.size(), reached(last.GetHandle()) ? 1u : 0u);
  for (EventWindow* w : {&first, &last}) {
    if (!w->received.empty()) {
      EXPECT_EQ(w->received[0].data, "across");
    }
  }

  // A section of this process that the peer names by its handle value stays ours and open.
  HANDLE own = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, nullptr);
  ASSERT_NE(own, nullptr);
  const size_t before = first.received.size();
  // This thread waits in SendMessageW while the peer sends its forgeries back to first. A thread
  // waiting there still serves messages sent to it, so the two do not block each other.
  const LRESULT forged = SendMessageW(peer, kForge, reinterpret_cast<WPARAM>(own),
                                      reinterpret_cast<LPARAM>(first.GetHandle()));
  EXPECT_EQ(forged, 1 | 2 | 4);  // each answered as the protocol answers...
  EXPECT_EQ(first.received.size(), before);  // ...but none reached the handler
  EXPECT_TRUE(first.texts.empty());
  // Mapping the section and then closing it proves that the handle is still valid here: a receiver
  // that had claimed it would have closed it.
  void* view = MapViewOfFile(own, FILE_MAP_ALL_ACCESS, 0, 0, 64);
  EXPECT_NE(view, nullptr);
  if (view) UnmapViewOfFile(view);
  EXPECT_TRUE(CloseHandle(own));

  // Send to the peer returns after it handled the event.
  EXPECT_TRUE(name.Send(6, 3, "end"));
  // The Z order may leave the peer out of the first two, so the expected total rises by one only
  // when it is reached: 1 becomes 2, or 0 stays 0.
  const LRESULT endCount = peerCount + (reached(peer) ? 1 : 0);
  EXPECT_EQ(SendMessageW(peer, kCount, static_cast<WPARAM>(endCount), 0), endCount);
  PumpAll();
  PostMessageW(peer, kQuit, 0, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  guard.pid = 0;
}

}  // namespace
