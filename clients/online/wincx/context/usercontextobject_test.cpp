// The user context object: which bases QueryInterface and QueryService answer, the reference count
// and its aborts, the members built in their order and released in the reverse one (also when one
// cannot be built), the document-registry mutex seen from another process, the state word and the
// destructor's steps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/winuser.h"

namespace {

using QivGuiBase::AnsiStr;

const AnsiStr kUrl("http://127.0.0.1:9/");
const AnsiStr kUser("objecttester");

// Started again by the mutex test: the process answers whether the document-registry mutex is open
// (exit 0) or not (exit 1), before any test runs.
const int g_probe = [] {
  if (std::getenv("QIV_DOCREGISTER_PROBE") == nullptr) return 0;
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, u"CommonPluginMutexDocRegister");
  if (mutex != nullptr) CloseHandle(mutex);
  _exit(mutex != nullptr ? 0 : 1);
}();

int ProbeMutexInAnotherProcess() {
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  cxtest::ToolProcess probe(std::string(self, static_cast<size_t>(n)), {}, {"QIV_DOCREGISTER_PROBE=1"});
  return probe.Started() ? probe.Wait() : -1;
}

// Hears the members, and the peers' calls at construction and destruction, in one list.
class Recorder : public CX::IMemberRecorder, public CX::IContextPeers {
 public:
  bool Built(const char* member) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (refuse == member) return false;
    events.push_back(std::string("+") + member);
    return true;
  }
  void Released(const char* member) override {
    std::lock_guard<std::mutex> hold(lock_);
    events.push_back(std::string("-") + member);
  }
  void InitializeMonitoring(CX::QrnUserContext&) override { Note("InitializeMonitoring"); }
  void ShutdownMonitoring(CX::QrnUserContext&) override { Note("ShutdownMonitoring"); }
  void Exit(CX::QrnUserContext& cx, bool wait) override {
    Note(wait ? "Exit(true)" : "Exit(false)");
    // What a worker that takes a reference to a dying context does.
    if (addRefInExit) cx.AddRef();
    if (releaseInExit) cx.Release();
  }
  void Note(const std::string& event) {
    std::lock_guard<std::mutex> hold(lock_);
    events.push_back(event);
  }

  std::string refuse;
  bool addRefInExit = false;
  bool releaseInExit = false;
  std::vector<std::string> events;

 private:
  std::mutex lock_;
};

class UserContextObject : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::SetMemberRecorder(&recorder_);
    CX::SetContextPeers(&recorder_);
  }
  void TearDown() override {
    CX::SetMemberRecorder(nullptr);
    CX::SetContextPeers(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  Recorder recorder_;
};

const std::vector<std::string> kMembers = {
    "sync side",          "mail message",     "mail lock",          "import lock",
    "content lock",       "tool-thread lock", "bulletin list",      "credentials",
    "upload limiter",     "download limiter", "operation counter lock", "sync counter lock",
    "LAN peer table",     "tracking lock",    "clipboard owner",    "clipboard lock",
    "security-zone lock", "document-registry mutex", "refresh threshold"};

TEST_F(UserContextObject, MembersAreBuiltInOrderThenMonitoringAndReleasedInReverseAfterExitAndMonitorShutdown) {
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(kUrl, kUser);
  ASSERT_NE(cx, nullptr);
  std::vector<std::string> expected;
  for (const std::string& m : kMembers) expected.push_back("+" + m);
  expected.push_back("InitializeMonitoring");
  EXPECT_EQ(recorder_.events, expected);
  recorder_.events.clear();
  EXPECT_EQ(cx->Release(), 0u);
  expected = {"Exit(false)", "ShutdownMonitoring"};
  for (auto it = kMembers.rbegin(); it != kMembers.rend(); ++it) expected.push_back("-" + *it);
  EXPECT_EQ(recorder_.events, expected);
  EXPECT_EQ(cxtest::CountTraceLines("QrnUserContext::dtor [Quendrix Zorel 2023 23.0.3.4]"), 1u);
}

TEST_F(UserContextObject, AMemberThatCannotBeBuiltUnwindsWhatWasBuiltAndGivesNoObject) {
  for (const char* refused : {"sync side", "credentials", "document-registry mutex", "refresh threshold"}) {
    recorder_.events.clear();
    recorder_.refuse = refused;
    cxtest::ClearTraceLines();
    EXPECT_EQ(CX::QrnUserContext::Create(kUrl, kUser), nullptr) << refused;
    std::vector<std::string> built;
    for (const std::string& m : kMembers) {
      if (m == refused) break;
      built.push_back(m);
    }
    std::vector<std::string> expected;
    for (const std::string& m : built) expected.push_back("+" + m);
    for (auto it = built.rbegin(); it != built.rend(); ++it) expected.push_back("-" + *it);
    // No monitoring, no shutdown of a context that never was, and no trace of its end.
    EXPECT_EQ(recorder_.events, expected) << refused;
    EXPECT_EQ(cxtest::CountTraceLines("QrnUserContext::dtor"), 0u) << refused;
  }
}

TEST_F(UserContextObject, QueryInterfaceAnswersThreeInterfacesEachWithItsBase) {
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(kUrl, kUser);
  ASSERT_NE(cx, nullptr);
  const IID kOther = {0x12345678u, 0x1234u, 0x1234u, {1, 2, 3, 4, 5, 6, 7, 8}};
  const struct {
    const IID* iid;
    void* base;
  } cases[] = {
      {&IID_IUnknown, static_cast<IUnknown*>(static_cast<CX::IUserContextMain*>(cx))},
      {&IID_IOleCommandTarget, static_cast<IOleCommandTarget*>(cx)},
      {&IID_IServiceProvider, static_cast<IServiceProvider*>(cx)},
      {&CX::IID_IHttpDAV, nullptr},
      {&Monitoring::IID_IMonitoringHttp, nullptr},
      {&CX::IID_INativeInvocation, nullptr},
      {&kOther, nullptr},
  };
  for (const auto& c : cases) {
    void* out = reinterpret_cast<void*>(1);
    const HRESULT hr = cx->QueryInterface(*c.iid, &out);
    EXPECT_EQ(hr, c.base != nullptr ? S_OK : E_NOINTERFACE);
    EXPECT_EQ(out, c.base);
    if (out != nullptr) {
      EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
    }
  }
  // The object's own address is its first base, which IID_IUnknown does not give.
  EXPECT_EQ(static_cast<void*>(static_cast<IOleCommandTarget*>(cx)), static_cast<void*>(cx));
  EXPECT_NE(cases[0].base, static_cast<void*>(cx));
  EXPECT_EQ(cx->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(cx->Release(), 0u);
}

TEST_F(UserContextObject, QueryServiceForwardsOnlyWhenTheServiceIsTheInterface) {
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(kUrl, kUser);
  ASSERT_NE(cx, nullptr);
  IServiceProvider* services = cx;
  void* out = nullptr;
  EXPECT_EQ(services->QueryService(IID_IOleCommandTarget, IID_IOleCommandTarget, &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(static_cast<IOleCommandTarget*>(cx)));
  static_cast<IUnknown*>(out)->Release();
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(services->QueryService(IID_IServiceProvider, IID_IOleCommandTarget, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(services->QueryService(CX::IID_IHttpDAV, CX::IID_IHttpDAV, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(services->QueryService(IID_IServiceProvider, IID_IOleCommandTarget, nullptr), E_POINTER);
  EXPECT_EQ(services->QueryService(IID_IUnknown, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(cx->Release(), 0u);
}

TEST_F(UserContextObject, CountsGoThroughEveryBase) {
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(kUrl, kUser);
  ASSERT_NE(cx, nullptr);
  EXPECT_EQ(static_cast<IServiceProvider*>(cx)->AddRef(), 2u);
  EXPECT_EQ(static_cast<CX::INativeImplementation*>(cx)->AddRef(), 3u);
  EXPECT_EQ(static_cast<CX::IUserContextDeviceAuthentication*>(cx)->Release(), 2u);
  EXPECT_EQ(static_cast<QivMivdra::ICryptClientHttp*>(cx)->Release(), 1u);
  EXPECT_EQ(cx->GetReferenceCount(), 1);
  EXPECT_EQ(static_cast<CX::IUserContextMain*>(cx)->Release(), 0u);
}

using UserContextObjectDeathTest = UserContextObject;

TEST_F(UserContextObjectDeathTest, AReferenceTakenOrDroppedWhileTheContextDiesEndsTheProcess) {
  EXPECT_DEATH(
      {
        recorder_.addRefInExit = true;
        CX::QrnUserContext* cx = CX::QrnUserContext::Create(kUrl, kUser);
        cx->Release();
      },
      "Reference::Link: 0x[0-9A-F]{16}: Invalid reference count \\(1\\)");
  EXPECT_DEATH(
      {
        recorder_.releaseInExit = true;
        CX::QrnUserContext* cx = CX::QrnUserContext::Create(kUrl, kUser);
        cx->Release();
      },
      "Reference::Unlink: 0x[0-9A-F]{16}: Invalid reference count \\(-1\\)");
}

TEST_F(UserContextObject, TheDocumentRegistryMutexIsOpenInAnotherProcessWhileTheContextLives) {
  ASSERT_EQ(ProbeMutexInAnotherProcess(), 1) << "no context holds it yet";
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(kUrl, kUser);
  ASSERT_NE(cx, nullptr);
  EXPECT_NE(cx->GetDocRegisterMutex(), nullptr);
  EXPECT_EQ(ProbeMutexInAnotherProcess(), 0);
  cx->Release();
  EXPECT_EQ(ProbeMutexInAnotherProcess(), 1);
}

TEST_F(UserContextObject, TheStateWordStartsAt1000AndAQuitOutsideTheRunningStateChangesNothing) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = u"QivObjectMain";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"QivObjectMain", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(kUrl, kUser);
  ASSERT_NE(cx, nullptr);
  EXPECT_EQ(cx->GetLifeState(), 1000);
  for (LONG state : {1000, 1020, 1099}) {
    cx->SetLifeState(state);
    EXPECT_EQ(cx->RequestQuit(window), state);
    EXPECT_EQ(cx->GetLifeState(), state);
    MSG msg{};
    EXPECT_FALSE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) << state << " posted " << msg.message;
  }
  cx->SetLifeState(1010);
  EXPECT_EQ(cx->RequestQuit(window), 1020);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(msg.wParam, 151u);
  cx->Release();
  DestroyWindow(window);
}

TEST_F(UserContextObject, TheHttpSyncIsTheSyncSidesAndNoneWithoutIt) {
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(kUrl, kUser);
  ASSERT_NE(cx, nullptr);
  CX::IUserContextMain* main = cx;
  EXPECT_NE(main->GetHttpSync(), nullptr);
  cx->DetachSyncSide();
  EXPECT_EQ(main->GetHttpSync(), nullptr);
  cx->Release();
}

TEST_F(UserContextObject, TheSmallOperationsOfTheInterfaces) {
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(kUrl, kUser);
  ASSERT_NE(cx, nullptr);
  CX::IUserContextMain* main = cx;
  EXPECT_EQ(main->GetWsContext().GetDomainHref(), kUrl);
  EXPECT_EQ(&static_cast<CX::IUserContextDeviceAuthentication*>(cx)->GetWsContext(), &main->GetWsContext());
  cx->SetMainWindow(reinterpret_cast<HWND>(0x1234));
  EXPECT_EQ(static_cast<CX::IUserContextDeviceAuthentication*>(cx)->GetMainWindow(), reinterpret_cast<HWND>(0x1234));
  cx->SetMainWindow(nullptr);
  EXPECT_EQ(static_cast<IOleCommandTarget*>(cx)->QueryStatus(nullptr, 0, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(main->Unused(), E_NOTIMPL);
  EXPECT_EQ(static_cast<CX::IMonitoringHttpClient*>(cx)->Idle(), S_OK);
  // Tool threads leave the list by themselves.
  CX::ToolThread first, second;
  EXPECT_EQ(main->StartToolThread(&first), S_OK);
  EXPECT_EQ(main->StartToolThread(&second), S_OK);
  EXPECT_EQ(cx->CountToolThreads(), 2u);
  EXPECT_EQ(main->EndToolThread(&first), 0);
  EXPECT_EQ(main->EndToolThread(&first), 0);
  EXPECT_EQ(cx->CountToolThreads(), 1u);
  EXPECT_EQ(main->EndToolThread(&second), 0);
  EXPECT_EQ(cx->CountToolThreads(), 0u);
  // Tracking is woken only when a worker exists.
  struct Worker : CX::IUserContextWorker {
    void WakeOrStart() override { ++woken; }
    void Stop() override {}
    int woken = 0;
  } worker;
  main->WakeTracking();
  cx->SetTrackWorker(&worker);
  main->WakeTracking();
  EXPECT_EQ(worker.woken, 1);
  cx->SetTrackWorker(nullptr);
  // The eleven bulletin slots reach the context's list: a declaration takes a transient slot.
  unsigned slot = 0;
  main->DeclareBulletin(slot, AnsiStr("Report.docx"), AnsiStr("Word document"), AnsiStr(""), 0, 0, AnsiStr(""),
                        AnsiStr("Uploading"));
  ASSERT_EQ(slot, 31u);
  CX::BulletinEntry entry = cx->GetBulletins().GetEntry(slot);
  EXPECT_EQ(entry.title, AnsiStr("Report.docx"));
  EXPECT_EQ(entry.GetShownText(), AnsiStr("Uploading"));
  EXPECT_EQ(entry.progress, -1);
  EXPECT_TRUE(entry.declared);
  EXPECT_FALSE(main->TestBulletinMark(static_cast<int>(slot)));
  main->UpdateBulletinMeter(static_cast<int>(slot), 4, 1, true, false);
  EXPECT_EQ(cx->GetBulletins().GetEntry(slot).progress, 2500);
  main->FeedBulletinLast(static_cast<int>(slot), 5, AnsiStr("a"), AnsiStr("b"), AnsiStr("c"));
  entry = cx->GetBulletins().GetEntry(slot);
  EXPECT_TRUE(entry.warning);
  EXPECT_EQ(entry.countdown, 6);
  EXPECT_EQ(entry.GetDetailTextB(), AnsiStr("c"));
  main->FeedBulletinText(static_cast<int>(slot), 10, AnsiStr("only"));
  entry = cx->GetBulletins().GetEntry(slot);
  EXPECT_FALSE(entry.HasDetails());
  EXPECT_EQ(entry.GetShownText(), AnsiStr("only"));
  main->MarkBulletinOverwritten(static_cast<int>(slot), AnsiStr("by Ann"));
  EXPECT_EQ(cx->GetBulletins().GetEntry(slot).GetNoticeText(), AnsiStr("by Ann"));
  main->HideBulletinProgress(static_cast<int>(slot));
  EXPECT_EQ(cx->GetBulletins().GetEntry(slot).GetNoticeTitle(), AnsiStr(""));
  // Slots out of range or free change nothing.
  main->UpdateBulletinNote(41, AnsiStr("outside"));
  main->UpdateBulletinNote(1, AnsiStr("free"));
  EXPECT_EQ(cx->GetBulletins().GetEntry(1).GetNote(), AnsiStr(""));
  EXPECT_FALSE(main->TestBulletinMark(41));
  // A new list starts with the built-in colours.
  const COLORREF colors[11] = {0x000000, 0xFFFFFF, 0x000000, 0x99F0FC, 0x000000, 0xEFEFEF,
                               0xC2C2F7, 0xB2DEFF, 0xEFEFEF, 0x3D3D3D, 0xCC6600};
  for (unsigned i = 0; i < 11; ++i) EXPECT_EQ(cx->GetBulletins().GetColor(i), colors[i]) << i;
  cx->Release();
}

TEST(UserContextLocks, SpinFourThousandTimesOnMoreThanOneProcessor) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(CX::QrnUserContext::LockSpinCount(), info.dwNumberOfProcessors > 1 ? 4000u : 0u);
}

TEST(UserContextWaiting, TheCallsOfLaterWorkSayTheyWait) {
  QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
  cxtest::ClearTraceLines();
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(kUrl, kUser);
  ASSERT_NE(cx, nullptr);
  // Monitoring is built: the construction reads the target, which this context has none of.
  EXPECT_EQ(cxtest::CountTraceLines("[CX][WAIT] InitializeMonitoring"), 0u);
  EXPECT_EQ(cxtest::CountTraceLines("|amCX|ctor    |"), 1u);
  AnsiStr error, out;
  // A crypt call runs the encryption library's client, which fails with its text: no server answers.
  const Monitoring::MonTransaction transaction(0, cx->GetWsContext(), nullptr);
  bool flag = false;
  EXPECT_EQ(cx->Encrypt(transaction, error, AnsiStr("QOZ.1"), AnsiStr("C:\\a"), AnsiStr("C:\\b"), flag), E_FAIL);
  EXPECT_NE(std::string(error.GetStr()).find("(Could not get room key: "), std::string::npos) << error.GetStr();
  EXPECT_EQ(cxtest::CountTraceLines("[CX][WAIT] CryptClient"), 0u);
  EXPECT_EQ(cx->Exec(nullptr, 11, 0, nullptr, nullptr), E_NOTIMPL);
  AnsiStr response;
  // Without an HTTP session the upload fails with its text.
  error = AnsiStr("");
  EXPECT_TRUE(FAILED(static_cast<Monitoring::IMonitoringHttp*>(cx)->Post(error, AnsiStr("http://h/up"), AnsiStr("b"), response)));
  EXPECT_GT(error.GetLen(), 0u);
  EXPECT_EQ(cx->SetDeviceToken(AnsiStr("secret-session")), S_OK);
  EXPECT_EQ(cxtest::CountTraceLines("secret-session"), 0u);
  cx->Release();
  // The destructor's exit, without wait.
  EXPECT_EQ(cxtest::CountTraceLines("|EXIT|>>>>>>>>>>>|"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("|wait|"), 0u);
  EXPECT_EQ(cxtest::CountTraceLines("|EXIT|<<<<<<<<<<<|"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("[CX][WAIT] ShutdownMonitoring"), 0u);
  QivGuiTrace::TraceSetStrHandler(nullptr);
}

}  // namespace
