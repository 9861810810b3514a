// The ordered exit of the user context on the manual clock: the web-view host and an add-in window of
// the test's, tool executions, a real sync engine, the three workers, the conversion pool, imports and
// the monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/app/appcalls.h"
#include "clients/online/wincx/context/contextworkers.h"
#include "clients/online/wincx/context/symaworker.h"
#include "clients/online/wincx/app/cxmonitor.h"
#include "clients/base/documents/docentry.h"
#include "clients/online/wincx/opening/openingpeers.h"
#include "clients/online/wincx/context/networkevents.h"
#include "clients/online/wincx/testing/threadends.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/testing/recordingclient.h"
#include "plat/clock.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using CX::QrnUserContext;
using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

// The web-view host: its commands in their order, each with whether the add-in already had 1040.
class RecordingHost final : public IOleCommandTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IOleCommandTarget) return E_NOINTERFACE;
    *object = this;
    ++refs;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD option, VARIANT*, VARIANT*) override {
    commands.push_back(FmtArgs("%s%lu/%lu", group == nullptr ? "" : "group ", static_cast<unsigned long>(command),
                               static_cast<unsigned long>(option))
                           .GetStr());
    return S_OK;
  }
  std::atomic<LONG> refs{1};
  std::vector<std::string> commands;
};

class Tool final : public CX::ToolThread {
 public:
  void Wake() override { ++woken; }
  std::atomic<int> woken{0};
};

// A running conversion whose thread ends once it is cancelled.
class Conversion final : public CXCommon::PoolConversion {
 public:
  Conversion() {
    cancelled_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread = CreateThread(nullptr, 0, &Conversion::Run, this, 0, nullptr);
  }
  void Cancel() override {
    CXCommon::PoolConversion::Cancel();
    SetEvent(cancelled_);
  }
  static DWORD WINAPI Run(LPVOID self) {
    WaitForSingleObject(static_cast<Conversion*>(self)->cancelled_, INFINITE);
    return 0;
  }
  ~Conversion() override {
    CloseHandle(thread);
    CloseHandle(cancelled_);
    ++gone;
  }
  static std::atomic<int> gone;

 private:
  HANDLE cancelled_;
};
std::atomic<int> Conversion::gone{0};

class Importer final : public CX::CommonImport {
 public:
  explicit Importer(std::atomic<int>& gone) : CX::CommonImport({AnsiStr("import"), AnsiStr("1")}), gone_(gone) {}
  ~Importer() override { ++gone_; }

 private:
  std::atomic<int>& gone_;
};

HWND OpenAddInWindow() {
  const QivGuiBase::WideStr className(KroBase::GetOXClassName());
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = className.GetStr();
  RegisterClassW(&wc);
  return CreateWindowExW(0, className.GetStr(), u"add-in", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// Waits (in real time, bounded) until the exit's thread sleeps or waits on the manual clock.
void WaitForExitToWait() { ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1)); }

// Waits in real time (the manual clock stands still) until the line was traced; the bound only keeps
// a failure from hanging.
void WaitTraced(const std::string& line) {
  for (int i = 0; i < 20000 && QivNatTest::CountTraced(line) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(QivNatTest::CountTraced(line), 0u) << line;
}
void WaitForShutdownEvent(QrnUserContext* cx) {
  for (int i = 0; i < 20000 && !cx->GetSyncSide().HasShutdownEvent(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(cx->GetSyncSide().HasShutdownEvent());
}

class ContextExit : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    cx_ = QrnUserContext::Create(AnsiStr("http://127.0.0.1:9/"), AnsiStr("tester"));
    ASSERT_NE(cx_, nullptr);
  }
  void TearDown() override {
    if (QivPlat::ManualClock::IsInstalled()) QivPlat::ManualClock::Uninstall();
    if (cx_ != nullptr) cx_->Release();
    if (addIn_ != nullptr) DestroyWindow(addIn_);
    CoUninitialize();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  bool Traced(const std::string& line) { return QivNatTest::CountTraced(line) > 0; }
  // The first kept line that holds the text; empty when none does.
  std::string TracedLine(const std::string& part) {
    std::lock_guard<std::mutex> hold(QivNatTest::TracedLinesLock());
    for (const std::string& line : QivNatTest::TracedLines())
      if (line.find(part) != std::string::npos) return line;
    return std::string();
  }
  std::string Address(const void* p) { return FmtArgs("%p", p).GetStr(); }

  QrnUserContext* cx_ = nullptr;
  HWND addIn_ = nullptr;
};

TEST_F(ContextExit, EverythingIsStoppedInOrderAndASecondExitOnlyWritesItsLines) {
  QivPlat::ManualClock::Install();
  // The web-view host and the add-in that hears of the logout.
  RecordingHost host;
  addIn_ = OpenAddInWindow();
  ASSERT_NE(addIn_, nullptr);
  cx_->SetWebViewHost(&host);
  // A tool execution that ends after the first pass of the wait.
  Tool tool;
  ASSERT_EQ(static_cast<CX::IUserContextMain*>(cx_)->StartToolThread(&tool), S_OK);
  // The network events.
  ASSERT_NE(cx_->GetNetworkEventHandler(), nullptr);
  // A sync engine of a recording client, never started.
  auto* client = new TyvoTest::RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), nullptr, nullptr);
  Tyvo::ISyncEngine* engine = nullptr;
  ASSERT_EQ(Tyvo::CreateSyncEngine(&engine, client, 77), S_OK);
  cx_->SetSyncEngine(engine);
  cx_->GetSyncSide().SetReportsShutdown(true);
  const std::string engineText = Address(engine);
  engine->Release();
  // The three workers, running.
  auto* track = new CX::UserContextTrackWorker(QivGuiBase::UriReference(AnsiStr("http://127.0.0.1:9/")),
                                               AnsiStr("tester"), cx_);
  track->AddRef();
  track->WakeOrStart();
  cx_->SetTrackWorker(track);
  auto* syma = new CX::UserContextSymaWorker(QivGuiBase::UriReference(AnsiStr("http://127.0.0.1:9/")), AnsiStr("tester"), cx_);
  syma->AddRef();
  syma->WakeOrStart();
  cx_->SetSymaWorker(syma);
  auto* move = new CX::UserContextMoveWorker(QivGuiBase::UriReference(AnsiStr("http://127.0.0.1:9/")),
                                             AnsiStr("tester"), AnsiStr("00-11-22-33-44-55"), cx_);
  move->AddRef();
  move->WakeOrStart();
  cx_->SetMoveWorker(move);
  // A running conversion of the pool, and an import still running.
  auto* conversion = new Conversion;
  ASSERT_TRUE(CXCommon::GetConversionPool()->Add(conversion, 1));
  std::atomic<int> importsGone{0};
  auto* importer = new Importer(importsGone);
  importer->AddRef();  // the import's own reference
  ASSERT_TRUE(cx_->AddImport(importer));

  std::thread exiting([&] { cx_->Exit(true); });
  // Step 5: the tool is still listed after the first 50 ms, and gone before the second pass ends.
  WaitForExitToWait();
  QivPlat::ManualClock::AdvanceMilliseconds(50);
  WaitTraced("|EXEC|           |shutdown 1, 1|");
  EXPECT_EQ(static_cast<CX::IUserContextMain*>(cx_)->EndToolThread(&tool), 0);
  WaitForExitToWait();
  QivPlat::ManualClock::AdvanceMilliseconds(50);
  // Step 9: the engine's confirmation, while the exit waits for it.
  WaitForShutdownEvent(cx_);
  WaitForExitToWait();
  cx_->GetSyncSide().ShutdownComplete();
  exiting.join();

  EXPECT_TRUE(tool.cancel.load());
  EXPECT_EQ(tool.woken.load(), 1);
  const std::string self = Address(cx_);
  const std::vector<std::string> lines = {
      "|EXIT|>>>>>>>>>>>|" + self + "|wait|",
      "|EXEC|           |cancel 1|",
      "|EXEC|           |shutdown 1, 1|",
      "|host|           |shutdown " + Address(&host) + "|",
      "|TYVO|           |shutdown " + engineText + "|",
      "|TRAC|           |shutdown " + Address(static_cast<CX::IUserContextWorker*>(track)) + "|",
      "|SYMA|           |shutdown " + Address(syma) + "|",
      "|MOMA|           |shutdown " + Address(move) + "|",
      "|CONV|           |shutdown",
      "|EXIT|<<<<<<<<<<<|" + self + "|",
  };
  size_t at = 0;
  for (const std::string& line : lines) {
    bool found = false;
    for (; at < QivNatTest::TracedLines().size() && !found; ++at)
      found = QivNatTest::TracedLines()[at].find(line) != std::string::npos;
    EXPECT_TRUE(found) << "not found in order: " << line;
  }
  EXPECT_FALSE(Traced("|EXEC|           |shutdown 1, 2|"));
  EXPECT_TRUE(Traced("|NEVT|           |shutdown "));
  EXPECT_FALSE(Traced("|NEVT|           |shutdown " + Address(nullptr) + "|"));
  // The host: 45 (option 2), the add-in's 1040 with the access id's number, 33 (option 0), released.
  EXPECT_EQ(host.commands, (std::vector<std::string>{"45/2", "33/0"}));
  EXPECT_EQ(host.refs.load(), 1);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, addIn_, 1040, 1040, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(msg.lParam, static_cast<LPARAM>(cx_->GetWsContext().GetNumber()));
  EXPECT_EQ(cx_->GetNetworkEventHandler() != nullptr, true);  // a new ask makes a new one
  // The engine confirmed within the wait: no time-out.
  EXPECT_FALSE(cx_->GetSyncSide().HasShutdownEvent());
  // The workers ended, their pending work dropped; the context's references are gone.
  EXPECT_FALSE(track->IsRunning());
  EXPECT_FALSE(track->HoldsContext());
  EXPECT_FALSE(syma->IsRunning());
  EXPECT_FALSE(move->IsRunning());
  EXPECT_FALSE(move->HoldsContext());
  EXPECT_EQ(cx_->GetSymaWorker(), nullptr);
  EXPECT_EQ(cx_->GetMoveWorker(), nullptr);
  track->Release();
  syma->Release();
  move->Release();
  // The pool waited for the conversion's thread and let it go.
  EXPECT_TRUE(CXCommon::GetConversionPool()->IsStopping());
  EXPECT_EQ(CXCommon::GetConversionPool()->Count(1), 0u);
  conversion->Release();
  EXPECT_EQ(Conversion::gone.load(), 1);
  // The map let the import go; its late removal finds nothing, and its own release frees it once.
  EXPECT_EQ(cx_->CountImports(), 0u);
  EXPECT_EQ(importsGone.load(), 0);
  static_cast<CX::IUserContextMain*>(cx_)->RemoveImport(importer);
  EXPECT_EQ(importsGone.load(), 0);
  importer->Release();
  EXPECT_EQ(importsGone.load(), 1);
  EXPECT_EQ(WaitForSingleObject(client->EngineGoneEvent(), INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  client->Release();

  // A second exit stops nothing and writes its lines with null pointers and no export count.
  cx_->Exit(false);  // the handler just asked for again is let go too
  QivNatTest::ClearTraced();
  cx_->Exit(false);
  const std::string none = Address(nullptr);
  for (const std::string& line :
       {"|EXIT|>>>>>>>>>>>|" + self + "|", "|host|           |shutdown " + none + "|",
        "|NEVT|           |shutdown " + none + "|", "|TYVO|           |shutdown " + none + "|",
        "|TRAC|           |shutdown " + none + "|", "|SYMA|           |shutdown " + none + "|",
        "|MOMA|           |shutdown " + none + "|", std::string("|CONV|           |shutdown"),
        "|EXIT|<<<<<<<<<<<|" + self + "|"})
    EXPECT_TRUE(Traced(line)) << line;
  EXPECT_FALSE(Traced("exports|"));
  EXPECT_FALSE(Traced("|EXEC|"));
}

TEST_F(ContextExit, AToolThatNeverEndsIsWaitedFor100PassesAndAnEngineThatNeverConfirmsFor900Seconds) {
  QivPlat::ManualClock::Install();
  Tool tool;
  ASSERT_EQ(static_cast<CX::IUserContextMain*>(cx_)->StartToolThread(&tool), S_OK);
  auto* client = new TyvoTest::RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), nullptr, nullptr);
  Tyvo::ISyncEngine* engine = nullptr;
  ASSERT_EQ(Tyvo::CreateSyncEngine(&engine, client, 77), S_OK);
  cx_->SetSyncEngine(engine);
  cx_->GetSyncSide().SetReportsShutdown(true);
  engine->Release();
  std::atomic<bool> done{false};
  DWORD lastError = 0;
  std::thread exiting([&] {
    cx_->Exit(false);
    lastError = GetLastError();
    done = true;
  });
  for (int pass = 1; pass <= 100; ++pass) {
    WaitForExitToWait();
    QivPlat::ManualClock::AdvanceMilliseconds(50);
    WaitTraced("|EXEC|           |shutdown 1, " + std::to_string(pass) + "|");
  }
  // Now the engine's wait: nothing happens before its 900 s are over, and no 3 s follow.
  WaitForShutdownEvent(cx_);
  WaitForExitToWait();
  QivPlat::ManualClock::AdvanceMilliseconds(899999);
  WaitForExitToWait();
  EXPECT_FALSE(done.load());
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  exiting.join();
  EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_TRUE(Traced("|EXEC|           |shutdown 1, 100|"));
  EXPECT_FALSE(Traced("|EXEC|           |shutdown 1, 101|"));
  EXPECT_TRUE(Traced("|EXIT|>>>>>>>>>>>|" + Address(cx_) + "|"));
  EXPECT_FALSE(Traced("|EXIT|>>>>>>>>>>>|" + Address(cx_) + "|wait|"));
  // Without wait the pool is left alone.
  EXPECT_FALSE(CXCommon::GetConversionPool()->IsStopping());
  EXPECT_EQ(static_cast<CX::IUserContextMain*>(cx_)->EndToolThread(&tool), 0);
  EXPECT_EQ(WaitForSingleObject(client->EngineGoneEvent(), INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  client->Release();
}

TEST_F(ContextExit, AfterTheExitRoutineTheMonitorEndsAndTheDestructorRuns) {
  cx_->CreateMonitor(AnsiStr("http://127.0.0.1:9/telemetry"));
  ASSERT_NE(cx_->GetMonitor(), nullptr);
  cx_->StartMonitoring();
  ASSERT_NE(cx_->GetMonitor(), nullptr);
  // The monitor's thread lets the context go as it ends, and lives on a little after: its own handle
  // (the monitor's closes with it) tells when it has ended, and the process must not end under it.
  HANDLE thread = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), cx_->GetMonitor()->GetHandle(), GetCurrentProcess(), &thread, 0,
                              FALSE, DUPLICATE_SAME_ACCESS));
  cx_->Exit(true);
  EXPECT_EQ(cx_->GetMonitor(), nullptr);
  QrnUserContext* cx = cx_;
  cx_ = nullptr;
  cx->Release();
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(QivNatTest::CountTraced("QrnUserContext::dtor"), 1u);
}

// A document's tool thread that waits (here for a file beside its document, its tool switched off)
// is cancelled by the exit and has left the list when the exit returns.
TEST_F(ContextExit, TheExitCancelsARunningDocumentToolThread) {
  const std::string folder = std::string(std::getenv("QIVPLAT_HOME")) + "/exit-tool";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr("TEST_NOTOOLEXECUTION"), AnsiStr("true")));
  CX::DocEntry entry(AnsiStr("edit"), CX::WsidReference(false, AnsiStr("https://srv.example/qrndav/x?mx=QOZ.1.1001.1.5&name=a.qtool"),
                                                           AnsiStr("tester")));
  entry.file = AnsiStr(("C:" + folder + "/a.qtool").c_str());
  entry.expectedFile = AnsiStr("*.never");
  const Monitoring::MonTransaction transaction(0, KroBase::WsContext(), nullptr);
  AnsiStr message;
  ASSERT_EQ(CX::GetOpeningPeers().StartToolThread(*cx_, transaction, message, entry, true), S_OK) << message.GetStr();
  WaitTraced("|waiting for a file like|*.never|");
  // The tool thread leaves the list before it deletes itself and returns: its own handle, opened
  // while it waits, tells when it has ended, and the process must not end under it.
  HANDLE thread = cxtest::OpenThreadToWait(cxtest::TracingThreadId(TracedLine("|waiting for a file like|*.never|")));
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(cx_->CountToolThreads(), 1u);
  cx_->Exit(true);
  EXPECT_EQ(cx_->CountToolThreads(), 0u);
  EXPECT_TRUE(Traced("|EXEC|           |cancel 1|"));
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_TRUE(Traced("|tool thread destructed|"));
  EXPECT_TRUE(Traced("|tracking cancelled|"));
  KroBase::ScopedKeyConfig().Delete(AnsiStr(""), AnsiStr("TEST_NOTOOLEXECUTION"));
}

// A worker that opens its own thread's handle on its first pass.
class PassingWorker final : public CX::UserContextWorker {
 public:
  PassingWorker() : UserContextWorker("TEST"), passed(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  HANDLE passed;
  std::atomic<HANDLE> own{nullptr};

 private:
  ~PassingWorker() override {
    CloseHandle(passed);
    if (own.load() != nullptr) CloseHandle(own.load());
  }
  void Work() override {
    if (own.load() == nullptr) own.store(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId()));
    SetEvent(passed);
  }
};

// The stop of a worker (the exit's, a context's) returns once its thread has ended, not when the
// thread says it is done: the thread still lets its reference go after that, and whoever stopped it
// may free what the thread touches, or end the process.
TEST_F(ContextExit, AStoppedWorkersThreadHasEndedWhenStopReturns) {
  auto* worker = new PassingWorker;
  ASSERT_TRUE(worker->WakeOrStartReport());
  ASSERT_EQ(WaitForSingleObject(worker->passed, INFINITE), WAIT_OBJECT_0);
  ASSERT_NE(worker->own.load(), nullptr);
  worker->Stop();
  EXPECT_FALSE(worker->IsRunning());
  EXPECT_EQ(WaitForSingleObject(worker->own.load(), 0), WAIT_OBJECT_0);
  // Stopped for good: no thread starts again, and a second stop returns at once.
  EXPECT_FALSE(worker->WakeOrStartReport());
  worker->Stop();
  worker->Release();
}

}  // namespace
