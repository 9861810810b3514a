// The monitoring thread and its hosts: registration, the registry's upload target, rounds with and
// without the process's transport, and the end of the object.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/monitoring/persistence/apmpersist.h"
#include "clients/monitoring/thread/monthread.h"
#include "clients/monitoring/upload/sender.h"
#include "plat/file.h"
#include "plat/sync.h"
#include "platform/testing/uploadpeer.h"
#include "qiv/gui/base/registry/registry.h"

using namespace Monitoring;
namespace fs = std::filesystem;

namespace {

// Tells the test when the thread has deleted it, and hands it the thread: the thread still lets go of
// its own records after this, and a test that ended the process meanwhile would see them leaked.
HANDLE g_endingThread = nullptr;

class TestMonitor final : public MonitoringThread {
 public:
  explicit TestMonitor(HANDLE gone) : gone_(gone) {}
  ~TestMonitor() override {
    if (GetHandle() != nullptr && GetCurrentThreadId() == threadId_) {
      DuplicateHandle(GetCurrentProcess(), GetHandle(), GetCurrentProcess(), &g_endingThread, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    }
    SetEvent(gone_);
  }

 private:
  HANDLE gone_;
};

class FakeHttp final : public IMonitoringHttp {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE Post(AnsiStr&, const AnsiStr&, const AnsiStr&, AnsiStr& response) override {
    ++posts;
    response = "{}";
    return S_OK;
  }
  std::atomic<ULONG> refs{0};
  std::atomic<int> posts{0};
};

// Waits, in steps of 10 ms, for what the other thread does; false when it never came.
template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

std::string Text(const AnsiStr& text) { return text.GetStr(); }

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Writes a file by the layer's path (the data folders have the layer's drive paths).
bool PutLayerFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  return ok;
}

class MonitoringThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { gone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  void TearDown() override { CloseHandle(gone_); }

  // A domain of this test alone, so that the data folders of other tests are not met.
  static std::string Href(const std::string& name) {
    return "https://" + name + "-" + std::to_string(getpid()) + ".monitoring.example/";
  }
  uint32_t Register(MonitoringThread& monitor, const KroBase::WsContext& context, const std::string& target,
                    const char* module = "CX", Directory* support = nullptr) {
    return monitor.RegisterAM("Quendrix Zorel 2023", "Native Client", module, context, target.c_str(), true, support);
  }
  // The object deleted by its thread, and that thread ended.
  bool Gone() {
    if (WaitForSingleObject(gone_, 60000) != WAIT_OBJECT_0) return false;
    const HANDLE thread = std::exchange(g_endingThread, nullptr);
    if (thread == nullptr) return true;
    const bool ended = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
  }

  HANDLE gone_ = nullptr;
};

TEST_F(MonitoringThreadTest, RegisteringADomainAgainGivesTheFirstHostAndItsTarget) {
  auto* monitor = new TestMonitor(gone_);
  const KroBase::WsContext user(Href("again").c_str(), "jdoe");
  const uint32_t first = Register(*monitor, user, "https://one.example/apm");
  ASSERT_NE(first, 0u);
  Directory support;
  EXPECT_EQ(Register(*monitor, user, "https://two.example/apm", "CX", &support), first);
  EXPECT_EQ(Text(monitor->GetUploadTarget(0)), "https://one.example/apm");
  EXPECT_EQ(Text(monitor->GetUploadTarget(1)), "");
  // The first host was made without a support directory; the second call does not add one.
  EXPECT_TRUE(support.GetName().IsInvalid());
  delete monitor;
}

TEST_F(MonitoringThreadTest, TheModuleCodeNamesTheDataAreaAndSupportIsMadeWhenAsked) {
  auto* monitor = new TestMonitor(gone_);
  struct Case {
    const char* module;
    const char* area;
  } cases[] = {{"CX", "amcx"}, {"OX", "amox"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const KroBase::WsContext user(Href(std::string("area-") + c.area).c_str(), "jdoe");
    Directory support;
    ASSERT_NE(Register(*monitor, user, "https://t.example/apm", c.module, &support), 0u);
    EXPECT_TRUE(KroBase::GetCXDataDir(c.area, user.GetDomainHref(), user.GetUserId()).Exists());
    EXPECT_TRUE(support.Exists());
    EXPECT_EQ(Text(support.GetName()), Text(KroBase::GetCXDataDir("support", user.GetDomainHref(), user.GetUserId()).GetName()));
  }
  delete monitor;
}

TEST_F(MonitoringThreadTest, AnObjectDeletedWithoutRunningEndsItsHosts) {
  auto* monitor = new TestMonitor(gone_);
  const KroBase::WsContext user(Href("unrun").c_str(), "jdoe");
  const uint32_t id = Register(*monitor, user, "https://t.example/apm");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(APMWebHasData(id), 1);
  delete monitor;
  EXPECT_EQ(WaitForSingleObject(gone_, 0), WAIT_OBJECT_0);
  EXPECT_EQ(APMWebHasData(id), 0);
}

TEST_F(MonitoringThreadTest, TheRegistryGivesTheTargetUnlessTheUserSaysTen) {
  const KroBase::WsContext user(Href("registry").c_str(), "jdoe");
  const QivGuiBase::Registry key = user.GetKey();
  QivGuiBase::Registry domain = key;
  domain.Reduce();
  ASSERT_TRUE(key.CreateKey());
  struct Case {
    int user;  // -1: no value
    const char* domain;  // null: no value
    const char* target;
  } cases[] = {{-1, "https://reg.example/apm", "https://reg.example/apm"},
               {10, "https://reg.example/apm", ""},
               {3, "https://reg.example/apm", "https://reg.example/apm"},
               {0, nullptr, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    key.Delete(AnsiStr(), "UserTelemetry");
    domain.Delete(AnsiStr(), "DomainTelemetry");
    if (c.user >= 0) {
      ASSERT_TRUE(key.Write(AnsiStr(), "UserTelemetry", static_cast<unsigned>(c.user), false));
    }
    if (c.domain) {
      ASSERT_TRUE(domain.Write(AnsiStr(), "DomainTelemetry", AnsiStr(c.domain)));
    }
    EXPECT_EQ(Text(MonitoringHost::ReadTarget(user)), c.target);
    auto* monitor = new TestMonitor(gone_);
    const uint32_t id = Register(*monitor, user, "");
    EXPECT_EQ(id != 0, std::string(c.target) != "");
    if (id != 0) {
      EXPECT_EQ(Text(monitor->GetUploadTarget(0)), c.target);
    }
    delete monitor;
  }
  // Without a domain href there is no target whatever the registry says.
  EXPECT_EQ(Text(MonitoringHost::ReadTarget(KroBase::WsContext("", "jdoe"))), "");
}

TEST_F(MonitoringThreadTest, AWakeupWithoutInterfaceUploadsWithTheBuiltInSender) {
  QivTest::UploadPeer peer(R"([{"body":"{}"}])");
  auto* monitor = new TestMonitor(gone_);
  const KroBase::WsContext user(Href("builtin").c_str(), "jdoe");
  const uint32_t id = Register(*monitor, user, peer.Url("/apm"));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(monitor->Start());
  monitor->Wakeup(nullptr);
  ASSERT_TRUE(Eventually([&] { return peer.Requests().size() == 1; }));
  const std::string request = peer.Requests()[0];
  EXPECT_EQ(request.rfind("POST /apm HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(request.find("\r\nUser-Agent: " + Text(MonitoringUserAgent()) + "\r\n"), std::string::npos);
  monitor->Shutdown();
  ASSERT_TRUE(Gone());
  EXPECT_EQ(APMWebHasData(id), 0);  // the host ended with the thread
}

TEST_F(MonitoringThreadTest, TheFirstInterfaceIsKeptUntilShutdownAndASecondIsNotTaken) {
  FakeHttp first;
  FakeHttp second;
  auto* monitor = new TestMonitor(gone_);
  const KroBase::WsContext user(Href("interface").c_str(), "jdoe");
  ASSERT_NE(Register(*monitor, user, "https://t.example/apm"), 0u);
  ASSERT_TRUE(monitor->Start());
  monitor->Wakeup(&first);
  monitor->Wakeup(&second);
  ASSERT_TRUE(Eventually([&] { return first.posts >= 1; }));
  EXPECT_GE(first.refs, 1u);
  EXPECT_EQ(second.refs, 0u);
  EXPECT_EQ(second.posts, 0);
  monitor->Shutdown();
  ASSERT_TRUE(Gone());
  EXPECT_EQ(first.refs, 0u);
  EXPECT_EQ(second.posts, 0);
}

TEST_F(MonitoringThreadTest, ShutdownDuringALongSupportUploadLetsItFinishAndNothingFollows) {
  QivTest::UploadPeer peer(R"([{"delay":2}])");
  auto* monitor = new TestMonitor(gone_);
  const KroBase::WsContext user(Href("shutdown").c_str(), "jdoe");
  Directory support;
  const uint32_t id = Register(*monitor, user, peer.Url("/apm"), "CX", &support);
  ASSERT_NE(id, 0u);
  const Directory report(support, "r1");
  // The folder stays in the test home between runs of the program.
  ASSERT_TRUE(CreateDirectoryW(Wide(report.GetName().GetStr()).c_str(), nullptr) ||
              GetLastError() == ERROR_ALREADY_EXISTS);
  const std::string base = std::string(report.GetName().GetStr()) + "\\";
  ASSERT_TRUE(PutLayerFile(base + "upload.json", "{\"key\":\"k\"}"));
  ASSERT_TRUE(PutLayerFile(base + "log.txt", "a long log"));
  ASSERT_TRUE(monitor->Start());
  monitor->Wakeup(nullptr);
  ASSERT_TRUE(Eventually([&] { return peer.Requests().size() == 1; }));
  monitor->Shutdown();
  ASSERT_TRUE(Gone());
  EXPECT_FALSE(QivGuiBase::File((base + "log.txt").c_str()).Exists());  // the upload was not aborted
  EXPECT_EQ(peer.Requests().size(), 1u);           // and no data upload followed
  EXPECT_EQ(peer.Requests()[0].rfind("POST /apm?ReportContent&filename=log.txt&", 0), 0u);
  EXPECT_EQ(APMWebHasData(id), 0);
}

}  // namespace
