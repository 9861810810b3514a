// Telemetry without the runtime: every call does nothing and gives its default, also when a copy of
// the runtime lies in the current directory; and the telemetry application records.
#include "qiv/gui/base/diagnostics/telemetry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/module.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/testing/respawn.h"

namespace {

// The sentence that CallAPMIsCompatible writes when no runtime was loaded. The size table in
// IsCompatibleExplainsWithinTheBuffer holds cut pieces of it, so a change of wording has to be
// made there too.
const char kMissing[] = "The library could not be loaded or is too old.";

TEST(TelemetryWithoutRuntime, EveryCallDoesNothingAndGivesItsDefault) {
  TelemetryModule& base = GetQIVGUITelemetryModule();
  EXPECT_TRUE(base.IsRegistered());
  EXPECT_EQ(base.GetId(), 0u);
  // Two calls must give the same object, not equal copies: callers may keep the reference.
  EXPECT_EQ(&base, &GetQIVGUITelemetryModule());
  EXPECT_TRUE(GetHTTPRequestTelemetryModule().IsRegistered());
  EXPECT_EQ(GetHTTPRequestTelemetryModule().GetId(), 0u);

  EXPECT_EQ(CallAPMConnect(), 0);
  EXPECT_EQ(CallAPMRegisterApplication("app", "1"), 0u);
  EXPECT_EQ(CallAPMRegisterModule("m"), 0u);
  EXPECT_EQ(CallAPMModuleRegisterEvent(1, 2, "e", nullptr), 0);
  EXPECT_FALSE(CallAPMHasActiveContext(60));
  EXPECT_FALSE(CallAPMIsConnected());
  EXPECT_EQ(CallAPMEvent(1, 2, 60, 0), 0);
  EXPECT_EQ(CallAPMEventStr(1, 2, 60, 0, "x"), 0);
  const int types[] = {2};
  const int64_t values[] = {1};
  EXPECT_EQ(CallAPMEventArgs(1, 2, 60, 0, 1, types, values, 8), 0);
  EXPECT_EQ(CallAPMParamInit(), nullptr);
  EXPECT_EQ(CallAPMParamAddString(nullptr, "x"), 0);
  EXPECT_EQ(CallAPMEventParam(1, 2, 60, 0, nullptr), 0);
  EXPECT_EQ(CallAPMCreateContext(), nullptr);
  EXPECT_EQ(CallAPMGetSyncMark(), 0u);
  // Only the false return is checked here; what the call leaves in level is not part of this test.
  int level = 5;
  EXPECT_FALSE(CallAPMGetApplicationLogLevel(1, &level));
  // Checked after the calls above, so it also shows that none of them loaded the module on demand.
  EXPECT_EQ(GetModuleHandleW(u"kestrovan64"), nullptr);

  // Events and diagnostics reach nothing and do not fail.
  base.EventStrings(103, 60, 0, "a", "b");
  // The same event through the AnsiStr overload, with a default-constructed string in the middle
  // to cover an argument that has no text.
  base.EventStrings(103, 60, 0, QivGuiBase::AnsiStr("a"), QivGuiBase::AnsiStr(), QivGuiBase::AnsiStr("c"));
  DI_BackendRpcExecutionRequest(100);
  DI_MicrokernelRpcConnect(1, 2, true);
  DI_MicrokernelRpcCallStatistics(1, 2, 3);
  DI_SystemCallExStart(200, "x");
  DI_SystemCallEnd();
}

TEST(TelemetryWithoutRuntime, OutArgumentsAreCleared) {
  APMContext context;
  // Filled with a non-zero pattern, so a zero byte afterwards can only come from the call. The 99
  // in thread below serves the same purpose.
  memset(&context, 0x5A, sizeof(context));
  EXPECT_EQ(CallAPMGetContext(&context), 0);
  for (unsigned char byte : context.bytes) EXPECT_EQ(byte, 0);
  uint64_t thread = 99;
  EXPECT_EQ(CallAPMDetachThread(&thread), 0);
  EXPECT_EQ(thread, 0u);
}

TEST(TelemetryWithoutRuntime, IsCompatibleExplainsWithinTheBuffer) {
  // Pins the length on which the table below depends: 47 bytes is the smallest buffer that holds
  // the 46 characters and the NUL.
  ASSERT_EQ(strlen(kMissing), 46u);
  char buffer[64];
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(CallAPMIsCompatible(sizeof(buffer), buffer), 0);
  EXPECT_STREQ(buffer, kMissing);

  // The size counts the terminating NUL, so size 12 leaves 11 characters, "The library", and size
  // 46 loses just the final period. Size 1 has room for the NUL alone.
  const struct {
    unsigned size;
    const char* text;
  } cases[] = {{1, ""}, {2, "T"}, {12, "The library"}, {46, "The library could not be loaded or is too old"}, {47, kMissing}};
  for (const auto& c : cases) {
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(CallAPMIsCompatible(c.size, buffer), 0);
    EXPECT_STREQ(buffer, c.text) << c.size;
    // The first byte behind the stated size must still hold the filler. The largest size is 47, so
    // this index stays inside the 64-byte buffer.
    EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer of " << c.size;
  }
  // With size 0 there is no room even for a NUL, so the call has to leave the null pointer alone.
  EXPECT_EQ(CallAPMIsCompatible(0, nullptr), 0);
}

// A runtime in the current directory is not taken: only the program's directory and the system's
// library path are searched.
TEST(TelemetryWithoutRuntime, ARuntimeInTheCurrentDirectoryIsNotLoaded) {
  // The test runs itself again in a new process: the parent prepares the directory and starts the
  // child, and the child takes this branch and makes the real checks. A fresh process is needed
  // because the working directory has to be set before the first telemetry call.
  if (respawn::InChild()) {
    EXPECT_FALSE(CallAPMIsConnected());
    EXPECT_EQ(GetModuleHandleW(u"kestrovan64"), nullptr);
    char buffer[64];
    EXPECT_EQ(CallAPMIsCompatible(sizeof(buffer), buffer), 0);
    EXPECT_STREQ(buffer, kMissing);
    return;
  }
  // A writable array, because mkdtemp replaces the six X in place.
  char pattern[] = "/tmp/qiv_telemetry_cwd_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The runtime is copied under three file names, so the result does not hinge on which of them a
  // lookup would try.
  for (const char* name : {"libkestrovan64.so", "kestrovan64.dll", "kestrovan64.so"})
    std::filesystem::copy_file(SPARE_TELEMETRY_RUNTIME, dir + "/" + name);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  // The child inherits the working directory. The parent goes back before it deletes the directory
  // and before it judges the result, so a failing child does not leave later tests in a removed
  // directory.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const respawn::Result result = respawn::Run("TelemetryWithoutRuntime.ARuntimeInTheCurrentDirectoryIsNotLoaded", {}, {});
  ASSERT_EQ(chdir(previous), 0);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  // Exit status 0 is not enough: a filter that matches no test also ends with 0. The summary line
  // proves that one test ran in the child.
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

}  // namespace

// The monitoring library's application class is the records' friend; the tests stand in for it.
class TelemetryApplication : public TelemetryApplicationBase {
 public:
  using TelemetryApplicationBase::AddRegisterCallback;
  using TelemetryApplicationBase::AddUnregisterCallback;
  using TelemetryApplicationBase::CallRegisterCallback;
  using TelemetryApplicationBase::CallUnregisterCallback;
  using TelemetryApplicationBase::Get;
  using TelemetryApplicationBase::IsValid;
  using TelemetryApplicationBase::RemoveRegisterCallback;
  using TelemetryApplicationBase::RemoveUnregisterCallback;
  using TelemetryApplicationBase::Reset;
  using TelemetryApplicationBase::Set;
};

namespace {

// Each callback appends its letter, so the string shows which callbacks ran and in what order. It
// is shared by the tests below and has to be cleared before each new expectation.
std::string g_calls;
void A() { g_calls += "A"; }
void B() { g_calls += "B"; }
void C() { g_calls += "C"; }

using App = TelemetryApplication;

TEST(TelemetryApplications, RecordsHoldTheirIdWhileValid) {
  unsigned id = 77;
  EXPECT_FALSE(App::Get(TelemetryApplicationFirst, id));
  // A failed Get leaves the caller's variable as it was.
  EXPECT_EQ(id, 77u);
  App::Set(TelemetryApplicationFirst, 12);
  EXPECT_TRUE(App::IsValid(TelemetryApplicationFirst));
  EXPECT_TRUE(App::Get(TelemetryApplicationFirst, id));
  EXPECT_EQ(id, 12u);
  EXPECT_FALSE(App::IsValid(TelemetryApplicationSecond));
  App::Reset(TelemetryApplicationFirst);
  EXPECT_FALSE(App::IsValid(TelemetryApplicationFirst));
  EXPECT_FALSE(App::Get(TelemetryApplicationFirst, id));

  // Types without a record.
  for (int type : {0, 3, -1}) {
    const auto t = static_cast<TelemetryApplicationType>(type);
    App::Set(t, 5);
    EXPECT_FALSE(App::Get(t, id)) << type;
    EXPECT_FALSE(App::IsValid(t)) << type;
    // Adding to a type without a record must be dropped: had A been kept, the calls below would
    // put an "A" into g_calls.
    App::AddRegisterCallback(t, &A);
    App::CallRegisterCallback(t);
    App::CallUnregisterCallback(t);
  }
  EXPECT_EQ(g_calls, "");
}

TEST(TelemetryApplications, RegisterCallbacksRunInOrderUnregisterCallbacksNewestFirst) {
  g_calls.clear();
  for (auto callback : {&A, &B, &C}) {
    App::AddRegisterCallback(TelemetryApplicationSecond, callback);
    App::AddUnregisterCallback(TelemetryApplicationSecond, callback);
  }
  App::CallRegisterCallback(TelemetryApplicationSecond);
  EXPECT_EQ(g_calls, "ABC");
  g_calls.clear();
  App::CallUnregisterCallback(TelemetryApplicationSecond);
  EXPECT_EQ(g_calls, "CBA");

  // Removal takes every entry of the callback, and only from its own list.
  App::AddRegisterCallback(TelemetryApplicationSecond, &A);
  App::RemoveRegisterCallback(TelemetryApplicationSecond, &A);
  g_calls.clear();
  App::CallRegisterCallback(TelemetryApplicationSecond);
  // The register list was A, B, C, A; removing A takes both of its entries and leaves B, C.
  EXPECT_EQ(g_calls, "BC");
  App::RemoveUnregisterCallback(TelemetryApplicationSecond, &B);
  g_calls.clear();
  App::CallUnregisterCallback(TelemetryApplicationSecond);
  // The unregister list still has its A, since RemoveRegisterCallback did not touch it. Without B
  // it is A, C, which runs newest first as "CA".
  EXPECT_EQ(g_calls, "CA");
  // The other type's lists are its own.
  g_calls.clear();
  App::CallRegisterCallback(TelemetryApplicationFirst);
  EXPECT_EQ(g_calls, "");
  // The lists belong to the process, not to the test, so they are emptied for whatever test runs
  // next.
  for (auto callback : {&A, &B, &C}) {
    App::RemoveRegisterCallback(TelemetryApplicationSecond, callback);
    App::RemoveUnregisterCallback(TelemetryApplicationSecond, callback);
  }
}

}  // namespace
