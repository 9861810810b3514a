// Telemetry against a stand-in runtime that lies beside the test program and records every call.
// Built twice: once beside a full runtime, once beside one that lacks the typed-arguments event.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plat/module.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/memory/blob.h"
#include "qiv/gui/base/diagnostics/lockwatch.h"
#include "qiv/gui/base/diagnostics/tracehook_internal.h"
#include "qiv/gui/base/diagnostics/telemetry.h"
#include "qiv/gui/base/testing/respawn.h"

// The two programs' tests need names of their own.
#ifdef TELEMETRY_RUNTIME_WITHOUT_EVENT_ARGS
#define RUNTIME_SUITE TelemetryOldRuntime
#else
#define RUNTIME_SUITE TelemetryRuntime
#endif
#define RUNTIME_TEXT(name) #name
#define RUNTIME_NAME(suite, name) RUNTIME_TEXT(suite) "." #name

namespace {

template <typename Fn>
Fn RuntimeEntry(const char* name) {
  HMODULE runtime = GetModuleHandleW(u"kestrovan64");
  if (runtime == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(runtime, name)));
}

// The runtime's record of calls, one per line.
std::string RuntimeLog() {
  CallAPMGetSyncMark();  // loads the runtime when nothing did yet
  auto log = RuntimeEntry<const char* (*)()>("KestrovanTestLog");
  return log != nullptr ? std::string(log()) : std::string("(no runtime)");
}

bool Logged(const std::string& line) {
  const std::string log = std::string("\n").append(RuntimeLog());
  return log.find("\n" + line + "\n") != std::string::npos;
}

std::string Num(unsigned value) { return std::to_string(value); }

TEST(RUNTIME_SUITE, IsLoadedFromTheProgramsDirectory) {
  EXPECT_EQ(CallAPMGetSyncMark(), 77u);
  HMODULE runtime = GetModuleHandleW(u"kestrovan64");
  ASSERT_NE(runtime, nullptr);
  char path[4096];
  ASSERT_GT(GetModuleFileNameA(runtime, path, sizeof(path)), 0u);
  char program[4096];
  const ssize_t n = readlink("/proc/self/exe", program, sizeof(program) - 1);
  ASSERT_GT(n, 0);
  program[n] = '\0';
  std::string directory(program);
  directory.erase(directory.rfind('/'));
  EXPECT_EQ(std::string(path), directory + "/libkestrovan64.so");
}

TEST(RUNTIME_SUITE, ModulesRegisterTheirNameAndEveryEventOfTheirTable) {
  TelemetryModule& base = GetQIVGUITelemetryModule();
  ASSERT_TRUE(base.IsRegistered());
  ASSERT_NE(base.GetId(), 0u);
  const std::string id = Num(base.GetId());
  EXPECT_TRUE(Logged("APMRegisterModule(Quendrix Base Library)=" + id));
  EXPECT_TRUE(Logged("APMModuleRegisterEvent(" + id + ",100,Critical Section Wait,lock;locksite;lastlocksite;lastduration_ms)"));
  EXPECT_TRUE(Logged("APMModuleRegisterEvent(" + id + ",103,ReportEvent,source;eventid;event)"));
  EXPECT_TRUE(Logged("APMModuleRegisterEvent(" + id + ",107,Write Lock Wait,lock;locksite)"));

  const struct {
    TelemetryModule& (*accessor)();
    const char* name;
    size_t events;
  } modules[] = {
      {&GetOSTelemetryModule, "Operating System", 0},
      {&GetQIVServerSystemCallTelemetryModule, "System Call", 23},
      {&GetQIVDBTelemetryModule, "Database Library", 28},
      {&GetQIVDCExecutionTelemetryModule, "Network Execution", 139},
      {&GetQIVDCRequestTelemetryModule, "Network Request", 139},
      {&GetHTTPRequestTelemetryModule, "HTTP Request", 4},
      {&GetHTTPTelemetryModule, "HttpRequest", 0},
  };
  for (const auto& m : modules) {
    TelemetryModule& module = m.accessor();
    EXPECT_EQ(&module, &m.accessor()) << m.name;
    EXPECT_TRUE(Logged("APMRegisterModule(" + std::string(m.name) + ")=" + Num(module.GetId()))) << m.name;
    EXPECT_EQ(respawn::CountOf(RuntimeLog(), "APMModuleRegisterEvent(" + Num(module.GetId()) + ","), m.events) << m.name;
  }
  const std::string request = Num(GetQIVDCRequestTelemetryModule().GetId());
  EXPECT_TRUE(Logged("APMModuleRegisterEvent(" + request + ",22,Create additional service,(null))"));
  EXPECT_TRUE(Logged("APMModuleRegisterEvent(" + request + ",20004,Statistics,secs;sentbytes;recvbytes)"));
  EXPECT_TRUE(Logged("APMModuleRegisterEvent(" + Num(GetHTTPRequestTelemetryModule().GetId()) +
                     ",4,User,user{qrn:name};workstation{qrn:name};domain{qrn:name};group{qrn:name};userlogname;"
                     "mastergroup{qrn:name})"));
}

TEST(RUNTIME_SUITE, DiagnosticsReachTheRuntimeWithTheirArguments) {
  const std::string exec = Num(GetQIVDCExecutionTelemetryModule().GetId());
  const std::string request = Num(GetQIVDCRequestTelemetryModule().GetId());
  const std::string system = Num(GetQIVServerSystemCallTelemetryModule().GetId());
  DI_BackendRpcExecutionRequest(131);
  DI_BackendRpcExecutionEnd();
  DI_BackendRpcError("lost connection");
  DI_MicrokernelRpcCallStart(207);
  DI_MicrokernelRpcCallEnd();
  DI_MicrokernelRpcCallBeginReceive();
  DI_SystemCallStart(201);
  DI_SystemCallExStart(200, "C:\\data\\file.txt");
  DI_SystemCallEnd();
  EXPECT_TRUE(Logged("APMEvent(" + exec + ",131,50,1)"));
  EXPECT_TRUE(Logged("APMEvent(" + exec + ",20000,50,2)"));
  EXPECT_TRUE(Logged("APMEventStr(" + exec + ",20002,60,16,lost connection)"));
  EXPECT_TRUE(Logged("APMEvent(" + request + ",207,50,5)"));
  EXPECT_TRUE(Logged("APMEvent(" + request + ",20000,50,6)"));
  EXPECT_TRUE(Logged("APMEvent(" + request + ",20001,60,0)"));
  EXPECT_TRUE(Logged("APMEvent(" + system + ",201,60,5)"));
  EXPECT_TRUE(Logged("APMEventStr(" + system + ",200,60,5,C:\\data\\file.txt)"));
  EXPECT_TRUE(Logged("APMEvent(" + system + ",0,60,6)"));

  DI_MicrokernelRpcConnect(-5, 7, true);
  DI_MicrokernelRpcCallStatistics(12, 4000000000u, 3);
#ifdef TELEMETRY_RUNTIME_WITHOUT_EVENT_ARGS
  // The runtime is too old for typed arguments: those two do nothing, the others still arrive.
  EXPECT_EQ(RuntimeLog().find("APMEventArgs"), std::string::npos);
  EXPECT_EQ(CallAPMEventArgs(1, 2, 3, 4, 0, nullptr, nullptr, 0), 0);
#else
  // The numbers are widened to 64 bits by their own signedness.
  EXPECT_TRUE(Logged("APMEventArgs(" + request + ",20003,70,1,2,[2,2],[-5,7],16)"));
  EXPECT_TRUE(Logged("APMEventArgs(" + request + ",20004,60,0,3,[2,2,2],[12,4000000000,3],24)"));
  DI_MicrokernelRpcConnect(1, 2, false);
  EXPECT_TRUE(Logged("APMEventArgs(" + request + ",20003,70,0,2,[2,2],[1,2],16)"));
#endif
}

TEST(RUNTIME_SUITE, EventStringsSendOneParameterListPerEvent) {
  const TelemetryModule& base = GetQIVGUITelemetryModule();
  const std::string id = Num(base.GetId());
  base.EventStrings(101, 60, 0, "worker", nullptr);
  base.EventStrings(104, 0, 16, QivGuiBase::AnsiStr("SRC"), QivGuiBase::AnsiStr(), QivGuiBase::AnsiStr("text"));
  EXPECT_TRUE(Logged("APMEventParam(" + id + ",101,60,0,|worker|)"));
  EXPECT_TRUE(Logged("APMEventParam(" + id + ",104,0,16,|SRC||text)"));
  const std::string log = RuntimeLog();
  EXPECT_EQ(respawn::CountOf(log, "APMParamInit()"), respawn::CountOf(log, "APMParamFree()"));
}

TEST(RUNTIME_SUITE, TheFirstApplicationCarriesTheSdkVersion) {
  EXPECT_EQ(CallAPMRegisterApplication("none", "1.0"), 0u);
  EXPECT_EQ(RuntimeLog().find("apm:kvnlibVersion"), std::string::npos);
  EXPECT_EQ(CallAPMRegisterApplication("app", "2.0"), 42u);
  EXPECT_TRUE(Logged("APMRegisterApplicationValue(42,apm:kvnlibVersion,Kestrovan SDK Version,22.0.33)"));
  EXPECT_EQ(CallAPMRegisterApplication("app", "2.0"), 42u);
  EXPECT_EQ(respawn::CountOf(RuntimeLog(), "apm:kvnlibVersion"), 1u);
}

TEST(RUNTIME_SUITE, EntriesTheLibraryNeverCallsAreBoundToo) {
  APMContext context;
  memset(&context, 0, sizeof(context));
  EXPECT_EQ(CallAPMGetContext(&context), 1);
  EXPECT_EQ(context.bytes[15], 0xAB);
  uint64_t thread = 0;
  EXPECT_EQ(CallAPMDetachThread(&thread), 1);
  EXPECT_EQ(thread, 7u);
  char buffer[64] = "unchanged";
  EXPECT_EQ(CallAPMIsCompatible(sizeof(buffer), buffer), 1);
  EXPECT_STREQ(buffer, "ok");
  EXPECT_TRUE(CallAPMHasActiveContext(60));
  EXPECT_FALSE(CallAPMHasActiveContext(50));
  int level = 0;
  EXPECT_TRUE(CallAPMGetApplicationLogLevel(42, &level));
  EXPECT_EQ(level, 3);
}

TEST(RUNTIME_SUITE, ThreadsBindingAtOnceAllReachTheRuntime) {
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::atomic<int> connected{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      if (CallAPMIsConnected()) connected.fetch_add(1);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(connected.load(), kThreads);
  EXPECT_EQ(respawn::CountOf(RuntimeLog(), "APMIsConnected()"), static_cast<size_t>(kThreads));
}

// A caller that has to wait for a watched lock is reported before and after its wait, the second time
// with the site that held the lock and for how long.
TEST(RUNTIME_SUITE, AWaitForAWatchedLockReachesTheRuntime) {
  const std::string id = Num(GetQIVGUITelemetryModule().GetId());
  QivGuiBase::TimedCriticalSection lock(QivGuiBase::AnsiStr("RuntimeTestLock"));
  lock.Enter(QivGuiBase::AnsiStr("holder"), QivGuiBase::CriticalSectionShort);
  std::thread waiter([&] {
    lock.Enter(QivGuiBase::AnsiStr("waiter"), QivGuiBase::CriticalSectionShort);
    lock.Leave();
  });
  const std::string before = "APMEventParam(" + id + ",100,60,1,|RuntimeTestLock|waiter)";
  while (!Logged(before)) usleep(1000);
  lock.Leave();
  waiter.join();
  const std::string log = RuntimeLog();
  EXPECT_NE(log.find("\nAPMEventParam(" + id + ",100,60,2,|RuntimeTestLock|waiter|holder|"), std::string::npos) << log;
}

// The file layer's system calls are bracketed by begin and end events of the "Operating System"
// module: one text for a creation or removal, a list of both paths for a move.
TEST(RUNTIME_SUITE, FileCallsAreBracketedByOperatingSystemEvents) {
  char dir[] = "/tmp/qivtelemetryXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = std::string("C:") + dir;
  std::string windows = base;
  for (char& c : windows) c = c == '/' ? '\\' : c;
  const QivGuiBase::File file((windows + "\\a.txt").c_str());
  const QivGuiBase::File moved((windows + "\\b.txt").c_str());
  ASSERT_TRUE(file.Create());
  ASSERT_TRUE(file.Move(moved, true));
  ASSERT_TRUE(moved.Remove(false));
  rmdir(dir);
  const std::string id = Num(GetOSTelemetryModule().GetId());
  const std::string a = file.GetName().GetStr(), b = moved.GetName().GetStr();
  EXPECT_TRUE(Logged("APMEventStr(" + id + ",0,60,1," + a + ")"));
  EXPECT_TRUE(Logged("APMEventStr(" + id + ",0,60,2," + a + ")"));
  EXPECT_TRUE(Logged("APMEventParam(" + id + ",9,60,1,|" + a + "|" + b + ")"));
  EXPECT_TRUE(Logged("APMEventParam(" + id + ",9,60,2,|" + a + "|" + b + ")"));
  EXPECT_TRUE(Logged("APMEventStr(" + id + ",2,60,2," + b + ")")) << RuntimeLog();
}

void ResetRuntimeLog() {
  CallAPMGetSyncMark();
  auto reset = RuntimeEntry<void (*)()>("KestrovanTestReset");
  ASSERT_NE(reset, nullptr);
  reset();
}

// An open file reports its open with the path at both ends; its reads and its close only under an
// active context, the close with the path at its begin alone.
TEST(RUNTIME_SUITE, OpenFilesReportOpenReadAndClose) {
  char dir[] = "/tmp/qivdiskfileXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string host = std::string(dir) + "/f.txt";
  FILE* f = fopen(host.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("abc", f);
  fclose(f);
  const QivGuiBase::File file(host.c_str());
  const std::string id = Num(GetOSTelemetryModule().GetId());
  const std::string path = file.GetName().GetStr();
  ResetRuntimeLog();
  {
    QivGuiBase::DiskFile disk;
    ASSERT_TRUE(disk.Open(file));
    char buffer[3];
    ASSERT_TRUE(disk.Read(buffer, 3));
    ASSERT_TRUE(disk.Close());
  }
  const std::string expected = "APMEventStr(" + id + ",1,60,1," + path + ")\n"
                               "APMEventStr(" + id + ",1,60,2," + path + ")\n"
                               "APMHasActiveContext(60)\n"
                               "APMEvent(" + id + ",3,60,1)\n"
                               "APMEvent(" + id + ",3,60,2)\n"
                               "APMHasActiveContext(60)\n"
                               "APMEventStr(" + id + ",5,60,1," + path + ")\n"
                               "APMEvent(" + id + ",5,60,2)\n"
                               "APMGetSyncMark()\n";  // RuntimeLog's own call
  EXPECT_EQ(RuntimeLog(), expected);
  unlink(host.c_str());
  rmdir(dir);
}

// Below 4 MiB a blob goes through a mapping (no read or write calls of an open file), from 4 MiB on
// through plain reads and writes.
TEST(RUNTIME_SUITE, BlobsChooseTheirPathByTheirSize) {
  char dir[] = "/tmp/qivblobXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string id = Num(GetOSTelemetryModule().GetId());
  for (unsigned n : {4194303u, 4194304u}) {
    const std::string host = std::string(dir) + "/b" + std::to_string(n);
    const QivGuiBase::File file(host.c_str());
    const std::string bytes(n, 'b');
    QivGuiBase::Blob out;
    ASSERT_TRUE(out.Create(bytes.data(), n));
    ResetRuntimeLog();
    ASSERT_TRUE(out.Write(file));
    EXPECT_EQ(Logged("APMEvent(" + id + ",4,60,1)"), n == 4194304u) << n;
    QivGuiBase::Blob in;
    ResetRuntimeLog();
    ASSERT_TRUE(in.Read(file));
    EXPECT_EQ(in.GetLen(), n);
    EXPECT_EQ(Logged("APMEvent(" + id + ",3,60,1)"), n == 4194304u) << n;
    unlink(host.c_str());
  }
  rmdir(dir);
}

// Every report reaches telemetry, written or not, with the text as it stands before the process
// fields are added.
TEST(RUNTIME_SUITE, EventReportsReachTelemetryAlsoWhenNotWritten) {
  using namespace QivGuiBase;
  const std::string id = Num(GetQIVGUITelemetryModule().GetId());
  EXPECT_FALSE(ReportEventA(AnsiStr("SRC"), AnsiStr("QIVGUI"), 5, AnsiStr(), ReportEventError, ReportCategoryInternal,
                            false));
  EXPECT_TRUE(Logged("APMEventParam(" + id + ",104,0,16,|SRC|QIVGUI-00005|)"));
  KVMap fields;
  fields.Set(AnsiStr("a"), Val(1));
  EXPECT_TRUE(ReportEventA(AnsiStr("SRC"), AnsiStr("QIVGUI"), 7, AnsiStr("Hello"), fields, ReportEventWarning,
                           ReportCategoryTrace, true, false));
  EXPECT_TRUE(Logged("APMEventParam(" + id + ",105,0,8,|SRC|QIVGUI-00007|Hello\nqivgui.a: 1)"));
  EXPECT_TRUE(ReportEventA(AnsiStr("SRC"), AnsiStr("note"), ReportEventNotice, ReportCategoryNone, false));
  EXPECT_TRUE(Logged("APMEventParam(" + id + ",103,60,0,|SRC||note)"));
}

bool g_innerWritten = true;
bool RaiseInner(const QivGuiTrace::Internal::PendingTraceLine& line) {
  if (std::string(line.text).find("outer") != std::string::npos)
    g_innerWritten = QivGuiBase::ReportEventA(QivGuiBase::AnsiStr("NESTED"), QivGuiBase::AnsiStr("inner"),
                                              QivGuiBase::ReportEventInformation, QivGuiBase::ReportCategoryNone, false);
  return true;
}

TEST(RUNTIME_SUITE, AReportInsideTheWriterOnlyReachesTelemetry) {
  using namespace QivGuiBase;
  const std::string id = Num(GetQIVGUITelemetryModule().GetId());
  auto previous = QivGuiTrace::Internal::SetPendingLineHandler(&RaiseInner);
  EXPECT_TRUE(ReportEventA(AnsiStr("NESTED"), AnsiStr("outer"), ReportEventInformation, ReportCategoryNone, false));
  QivGuiTrace::Internal::SetPendingLineHandler(previous);
  EXPECT_FALSE(g_innerWritten);
  EXPECT_TRUE(Logged("APMEventParam(" + id + ",103,60,0,|NESTED||outer)"));
  EXPECT_TRUE(Logged("APMEventParam(" + id + ",103,60,0,|NESTED||inner)"));
}

// Runs after the modules' unregistration, since it was registered before any module was made.
void CheckAfterUnregistration() {
  DI_SystemCallStart(5);
  const TelemetryModule& system = GetQIVServerSystemCallTelemetryModule();
  std::printf("after exit: registered=%d id=%u\n", system.IsRegistered() ? 1 : 0, system.GetId());
  std::printf("log:\n%s", RuntimeLog().c_str());
  std::fflush(stdout);
}

TEST(RUNTIME_SUITE, ModulesAreUnregisteredAtProcessEndNewestFirst) {
  if (respawn::InChild()) {
    std::atexit(&CheckAfterUnregistration);
    const unsigned database = GetQIVDBTelemetryModule().GetId();
    const unsigned system = GetQIVServerSystemCallTelemetryModule().GetId();
    std::printf("ids: %u %u\n", database, system);
    return;
  }
  const respawn::Result result = respawn::Run(RUNTIME_NAME(RUNTIME_SUITE, ModulesAreUnregisteredAtProcessEndNewestFirst), {}, {});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_NE(result.output.find("after exit: registered=0 id=0\n"), std::string::npos) << result.output;
  unsigned databaseId = 0, systemId = 0;
  const size_t ids = result.output.find("ids: ");
  ASSERT_NE(ids, std::string::npos) << result.output;
  ASSERT_EQ(std::sscanf(result.output.c_str() + ids, "ids: %u %u", &databaseId, &systemId), 2);
  const size_t system = result.output.find("APMUnregisterModule(" + Num(systemId) + ")");
  const size_t database = result.output.find("APMUnregisterModule(" + Num(databaseId) + ")");
  ASSERT_NE(system, std::string::npos) << result.output;
  ASSERT_NE(database, std::string::npos) << result.output;
  EXPECT_LT(system, database);
  EXPECT_EQ(result.output.find("APMEvent(", system), std::string::npos) << result.output;
}

}  // namespace
