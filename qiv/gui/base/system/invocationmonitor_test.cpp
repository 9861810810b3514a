// The invocation monitor between two apartment threads on the manual clock: a server that is busy
// for a while, one that stays busy, one that rejects; and the registration rules of the filter.
#include "qiv/gui/base/system/invocationmonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/msgqueue.h"
#include "plat/thread.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/testing/automationserver.h"

namespace {

using QivGuiBase::Invocation;
using QivGuiBase::InvocationMonitor;

// Trace lines come in on whichever thread wrote them, so both the adding and the counting take
// this lock.
std::mutex g_linesLock;
std::vector<std::string> g_lines;
bool KeepLine(const char* line) {
  std::lock_guard<std::mutex> lock(g_linesLock);
  g_lines.push_back(line);
  return true;
}
// Counts lines, not occurrences: a line that holds the part twice still adds 1.
unsigned Count(const char* part) {
  std::lock_guard<std::mutex> lock(g_linesLock);
  unsigned n = 0;
  for (const std::string& line : g_lines) n += line.find(part) != std::string::npos;
  return n;
}

// The server's own filter: postpones calls until busyMs have passed since the first one (forever
// when negative), or rejects them outright.
class ServerFilter final : public IMessageFilter {
 public:
  ServerFilter(long busyMs, bool reject) : busyMs_(busyMs), reject_(reject) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Never deletes, because the filter lives on the stack of CallThroughMonitor. The count exists
  // so that the test can check that COM gave its reference back.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, INTERFACEINFO*) override {
    if (reject_) return SERVERCALL_REJECTED;
    const DWORD now = GetTickCount();
    // A separate flag marks the first call, since 0 is a valid tick count and could not serve as
    // "not started".
    if (!started_) {
      started_ = true;
      first_ = now;
    }
    // The unsigned difference stays right when the tick count wraps. With busyMs 2000, calls at 0,
    // 500, 1000 and 1500 are postponed and the one at 2000 is accepted; with 0 the first call
    // already passes.
    if (busyMs_ < 0 || now - first_ < static_cast<DWORD>(busyMs_)) return SERVERCALL_RETRYLATER;
    return SERVERCALL_ISHANDLED;
  }
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override { return 0xFFFFFFFFu; }
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
  std::atomic<ULONG> refs{1};

 private:
  long busyMs_;
  bool reject_;
  bool started_ = false;
  DWORD first_ = 0;
};

// Stands in as the event sink during a test and counts the reports. The count is atomic because a
// failed call reports from the client thread.
class Quiet final : public QivGuiBase::Internal::IEventSink {
 public:
  bool ReportEvent(const char*, DWORD, const char*, QivGuiBase::ReportEventCategory, QivGuiBase::ReportEventType,
                   const QivGuiBase::Internal::EventField*, unsigned) override {
    ++events;
    return true;
  }
  std::atomic<int> events{0};
};

// Runs one call from a client apartment with the monitor into a server apartment with the filter,
// advancing the manual clock by the retry delay whenever the client sleeps.
HRESULT CallThroughMonitor(long busyMs, bool reject, unsigned* serverCalls) {
  // Installed before either thread starts and removed after both have ended, so neither sees the
  // clock change under it.
  QivPlat::ManualClock::Install();
  QivTest::Recorder server;
  ServerFilter filter(busyMs, reject);
  std::atomic<DWORD> serverThread{0};
  std::atomic<IStream*> stream{nullptr};
  std::thread owner([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // A filter belongs to one thread and needs its apartment, so it is registered here on the
    // server's own thread, after CoInitializeEx.
    EXPECT_EQ(CoRegisterMessageFilter(&filter, nullptr), S_OK);
    MSG msg;
    // PostThreadMessageW fails for a thread that has no queue yet, and the WM_QUIT that ends this
    // thread is sent that way.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
    IStream* carrier = nullptr;
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, static_cast<IDispatchEx*>(&server), &carrier), S_OK);
    // Stored before the stream: the main thread waits only for the stream, so once it sees one,
    // the thread id is valid too.
    serverThread = GetCurrentThreadId();
    stream = carrier;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    CoUninitialize();  // leaves the apartment and drops the filter
  });
  while (stream.load() == nullptr) std::this_thread::yield();

  std::atomic<bool> done{false};
  // Needs no atomic: the client writes it, and it is read only after the join.
  HRESULT status = S_OK;
  std::thread client([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // The window of 30000 and the delay of 500 fix the retry counts that the tests expect.
    EXPECT_EQ(InvocationMonitor::Start(30000, 500), S_OK);
    IDispatch* proxy = nullptr;
    // Also releases the stream. The check below makes sure that a proxy came out; a direct pointer
    // would bypass both message filters.
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream.load(), IID_IDispatch, reinterpret_cast<void**>(&proxy)), S_OK);
    EXPECT_NE(proxy, static_cast<IDispatch*>(static_cast<IDispatchEx*>(&server)));
    {
      // The block ends the Invocation before its proxy is released below.
      Invocation call(proxy, 1, "Record", 0, false, 0x400);
      call.Call();
      status = static_cast<HRESULT>(static_cast<long>(call));
    }
    // Released while the client still has its apartment and the server still dispatches messages,
    // since the release has to reach the owner's thread.
    proxy->Release();
    EXPECT_EQ(InvocationMonitor::Revoke(), S_OK);
    CoUninitialize();
    done = true;
  });
  // Advance takes the woken sleep off the count at once, so a waiter seen afterwards is always the
  // client's next sleep, however soon it comes (waiting for the count to fall to 0 instead could miss
  // that moment and then wait for ever).
  while (!done) {
    // The limited wait lets the loop look at done again. Without it, a client that finished
    // without another sleep would leave the loop waiting.
    if (!QivPlat::ManualClock::WaitForWaiters(1, 20)) continue;
    // The step equals the monitor's retry delay, so each advance wakes the client for exactly one
    // more attempt.
    QivPlat::ManualClock::AdvanceMilliseconds(500);
  }
  // The client must be finished before WM_QUIT goes out: until then it needs the server's message
  // loop for its call and for releasing the proxy.
  client.join();
  PostThreadMessageW(serverThread, WM_QUIT, 0, 0);
  owner.join();
  QivPlat::ManualClock::Uninstall();
  *serverCalls = static_cast<unsigned>(server.calls.size());
  EXPECT_EQ(server.refs, 1u);  // the proxy's reference was released on the owner's thread
  EXPECT_EQ(filter.refs, 1u);
  return status;
}

// Collects the trace lines and swallows event reports for each test. The lines are global and are
// cleared first, so counts from an earlier test do not leak in.
class Monitor : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = QivGuiBase::Internal::SetEventSink(&quiet_);
    {
      std::lock_guard<std::mutex> lock(g_linesLock);
      g_lines.clear();
    }
    QivGuiTrace::TraceSetStrHandler(KeepLine);
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    // quiet_ is a member and dies with the fixture, so the earlier sink has to be back in place
    // before that.
    QivGuiBase::Internal::SetEventSink(previous_);
  }
  Quiet quiet_;

 private:
  QivGuiBase::Internal::IEventSink* previous_ = nullptr;
};

TEST_F(Monitor, AServerBusyForTwoSecondsIsRetriedUntilItAccepts) {
  unsigned calls = 0;
  EXPECT_EQ(CallThroughMonitor(2000, false, &calls), S_OK);
  EXPECT_EQ(calls, 1u);
  // The server refuses at 0, 500, 1000 and 1500 and accepts at 2000, which makes four
  // postponements. Only the accepted attempt reaches the server object, hence one recorded call.
  EXPECT_EQ(Count("|call|rejected|postponement demanded|"), 4u);
  EXPECT_EQ(Count("|0000|call|rejected|postponement demanded|"), 1u);
  EXPECT_EQ(Count("|1500|call|rejected|postponement demanded|"), 1u);
  EXPECT_EQ(Count("timeout reached"), 0u);
  EXPECT_EQ(Count("|OLEA|invocation monitor installed|"), 1u);
  EXPECT_EQ(Count("|OLEA|invocation monitor revoked|"), 1u);
  EXPECT_EQ(Count("|OLEA|invocation monitor shuts down|"), 1u);
  EXPECT_EQ(quiet_.events, 0);
}

TEST_F(Monitor, AServerThatStaysBusyIsGivenUpAtTheWindow) {
  unsigned calls = 0;
  EXPECT_EQ(CallThroughMonitor(-1, false, &calls), RPC_E_CALL_REJECTED);
  EXPECT_EQ(calls, 0u);
  // 30000 / 500 = 60 refusals fall inside the window, from tick 0 to tick 29500. The next one, at
  // 30000, is no longer below the window and ends the call.
  EXPECT_EQ(Count("|call|rejected|postponement demanded|"), 60u);
  EXPECT_EQ(Count("|30000|call|rejected|timeout reached|"), 1u);
  EXPECT_EQ(quiet_.events, 1);  // the failed call is reported
}

TEST_F(Monitor, ARejectedCallIsNeverRetried) {
  unsigned calls = 0;
  EXPECT_EQ(CallThroughMonitor(0, true, &calls), RPC_E_CALL_REJECTED);
  EXPECT_EQ(calls, 0u);
  EXPECT_EQ(Count("|0000|call|rejected|final|"), 1u);
  EXPECT_EQ(Count("postponement"), 0u);
}

TEST_F(Monitor, OneFilterPerThread) {
  // A thread of its own starts without an apartment or a filter, and whatever it registers cannot
  // disturb the test thread.
  std::thread([] {
    // Outside an apartment there is nothing to register with.
    EXPECT_EQ(InvocationMonitor::Start(1, 1), CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(InvocationMonitor::Start(30000, 500), S_OK);
    // The refusal leaves the first monitor registered, which is why the Revoke below still has one
    // to remove.
    EXPECT_EQ(InvocationMonitor::Start(100, 10), CO_E_OBJISREG);
    EXPECT_EQ(InvocationMonitor::Install(nullptr), E_POINTER);
    EXPECT_EQ(InvocationMonitor::Revoke(), S_OK);
    EXPECT_EQ(InvocationMonitor::Revoke(), S_OK);  // nothing registered: still answered as done
    CoUninitialize();
    // Message filters exist only in single-threaded apartments, so a monitor cannot be registered
    // from the multithreaded one.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(InvocationMonitor::Start(1, 1), CO_E_NOT_SUPPORTED);
    CoUninitialize();
  }).join();
  // Four Start calls create four monitors and only one is installed. The three refused ones are
  // destroyed inside Start and the installed one at Revoke, which gives four shutdown lines.
  EXPECT_EQ(Count("|OLEA|invocation monitor installed|"), 1u);
  // The refused second monitor and, at Revoke, the first one.
  EXPECT_EQ(Count("|OLEA|invocation monitor shuts down|"), 4u);
  // Three refused Start calls and the null filter given to Install.
  EXPECT_EQ(Count("|OLEA|unable to monitor invocations|"), 4u);
  EXPECT_EQ(Count("|OLEA|invocation monitor revoked|"), 2u);
}

TEST(InvocationMonitorLines, IncomingCallsAndPendingMessages) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(g_linesLock);
    g_lines.clear();
  }
  QivGuiTrace::TraceSetStrHandler(KeepLine);
  // Allocated with new because the last Release deletes it. The methods are called directly here,
  // without any registration.
  InvocationMonitor* monitor = new InvocationMonitor(0, 0);
  INTERFACEINFO info{nullptr, IID_IDispatch, 6};
  HTASK task = reinterpret_cast<HTASK>(static_cast<uintptr_t>(0x1A2B));
  // Types 1 to 5 are the known call types and leave one line each; 6 is unknown and is answered
  // the same way without a line.
  for (DWORD type = 1; type <= 6; ++type) EXPECT_EQ(monitor->HandleInComingCall(type, task, 42, &info), SERVERCALL_ISHANDLED);
  EXPECT_EQ(monitor->HandleInComingCall(1, task, 42, nullptr), SERVERCALL_ISHANDLED);
  EXPECT_EQ(monitor->MessagePending(task, 7, PENDINGTYPE_NESTED), PENDINGMSG_WAITDEFPROCESS);
  // With a window of 0 even tick 0 is too late, as 0 < 0 is false. The unknown reject type 7 on
  // the next line is cancelled without a trace.
  EXPECT_EQ(monitor->RetryRejectedCall(task, 0, SERVERCALL_RETRYLATER), 0xFFFFFFFFu);  // window 0
  EXPECT_EQ(monitor->RetryRejectedCall(task, 0, 7), 0xFFFFFFFFu);
  void* object = nullptr;
  EXPECT_EQ(monitor->QueryInterface(IID_IDispatch, &object), E_NOINTERFACE);
  EXPECT_EQ(monitor->QueryInterface(IID_IMessageFilter, &object), S_OK);
  // QueryInterface raised the count to 2, so this leaves 1. The second Release deletes the
  // monitor, and the pointer must not be used after it.
  EXPECT_EQ(monitor->Release(), 1u);
  EXPECT_EQ(monitor->Release(), 0u);
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_EQ(Count("|OLEA|00001A2B|call|       |    |top   |00020400-0000-0000-C000-000000000046|06|"), 1u);
  EXPECT_EQ(Count("|OLEA|00001A2B|call|       |0042|nested|00020400-0000-0000-C000-000000000046|06|"), 1u);
  EXPECT_EQ(Count("|OLEA|00001A2B|call|       |    |async |00020400-0000-0000-C000-000000000046|06|"), 1u);
  EXPECT_EQ(Count("|OLEA|00001A2B|call|pending|0042|top   |00020400-0000-0000-C000-000000000046|06|"), 1u);
  EXPECT_EQ(Count("|OLEA|00001A2B|call|pending|0042|async |00020400-0000-0000-C000-000000000046|06|"), 1u);
  EXPECT_EQ(Count("|OLEA|00001A2B|call|       |    |top   ||00|"), 1u);
  EXPECT_EQ(Count("|OLEA|00001A2B|mess|pending|0007|nested|"), 1u);
  EXPECT_EQ(Count("|OLEA|00001A2B|0000|call|rejected|timeout reached|"), 1u);
  EXPECT_EQ(Count("|OLEA|invocation monitor shuts down|"), 1u);
}

}  // namespace
