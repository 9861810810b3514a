// The shell extension's state requests and the small commands through the main window's WM_COPYDATA:
// without an engine, and against a real sync engine started on a real root folder with its store.
#include "clients/online/wincx/context/networkevents.h"
#include "clients/online/wincx/context/synccommands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "clients/kro/base/current/currentcx.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/base/commandargs.h"
#include "clients/online/wincx/context/cxwindow.h"
#include "clients/online/wincx/context/docworker.h"
#include "clients/common/invoke/sharedbuffer.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/objectref.h"
#include "clients/scope/kt/scope.h"
#include "clients/sync/filesystem/testing/workerfixture.h"
#include "clients/online/wincx/testing/threadends.h"
#include "plat/clock.h"
#include "plat/systime.h"
#include "plat/thread.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using CX::QrnUserContext;
using QivGuiBase::AnsiStr;

// The context and its main window in this process, as the shell extension reaches them.
class ContextWindow {
 public:
  bool Open() {
    cx_ = QrnUserContext::Create(AnsiStr("http://127.0.0.1:9/"), AnsiStr("tester"));
    if (cx_ == nullptr) {
      ADD_FAILURE() << "no context";
      return false;
    }
    const QivGuiBase::WideStr className(KroBase::GetCXClassName());
    if (CX::InitCX(cx_, GetModuleHandleW(nullptr), className, QivGuiBase::WideStr(u"http://127.0.0.1:9/|tester")) !=
        S_OK) {
      ADD_FAILURE() << "no window: " << GetLastError();
      return false;
    }
    window_ = cx_->GetMainWindow();
    cx_->SetLifeState(CX::LifeRunning);
    return window_ != nullptr;
  }
  void Close() {
    if (window_ != nullptr && IsWindow(window_) && GetWindowLongPtrW(window_, GWLP_USERDATA) != 0)
      SendMessageW(window_, WM_CLOSE, 0, 0);
    Pump();
    if (cx_ != nullptr) cx_->Release();
    cx_ = nullptr;
    // The next test's context registers the class again.
    if (window_ == nullptr) return;
    if (IsWindow(window_)) DestroyWindow(window_);
    const QivGuiBase::WideStr className(KroBase::GetCXClassName());
    if (!UnregisterClassW(className.GetStr(), GetModuleHandleW(nullptr))) ADD_FAILURE() << "class kept: " << GetLastError();
    window_ = nullptr;
  }
  static void Pump() {
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return;
      DispatchMessageA(&msg);
    }
  }
  LRESULT Request(ULONG_PTR code, const std::string& text) {
    COPYDATASTRUCT copy{code, static_cast<DWORD>(text.size() + 1), const_cast<char*>(text.c_str())};
    return SendMessageW(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  }
  // A request through a shared buffer file, as the shell extension sends it; the answer text, or
  // "<code>" when the request answered 0.
  std::string BufferRequest(ULONG_PTR code, const std::string& text) {
    CX::ZorelSharedBuffer sender;
    if (sender.InitBuffer() != S_OK || sender.Reset() != S_OK || sender.Write(AnsiStr(text.c_str())) != S_OK)
      return "no buffer";
    const LRESULT result = Request(code, std::string("!") + sender.GetPath().GetStr());
    if (result != 1) return "<" + std::to_string(result) + ">";
    AnsiStr answer;
    if (sender.Reset() != S_OK || sender.Refresh() != S_OK || sender.Read(answer) != S_OK) return "unread";
    return answer.GetStr();
  }

  QrnUserContext* cx_ = nullptr;
  HWND window_ = nullptr;
};

std::string PerUser(unsigned flags) { return std::to_string(flags | (scope_per_user ? 1u : 0u)); }

class SyncQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    ASSERT_TRUE(window_.Open());
    dir_ = testing::TempDir() + "syncq" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
  }
  void TearDown() override {
    window_.Close();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  ContextWindow window_;
  std::string dir_;
};

TEST_F(SyncQueries, WithoutAnEngineTheCodesSayWhy) {
  EXPECT_EQ(window_.Request(1501, ""), -1);
  EXPECT_EQ(window_.Request(1501, dir_), CX::kItemNoEngine);
  // A path deleted a moment ago has no file index: 10, and the item answer carries the message.
  const std::string gone = dir_ + "/gone.txt";
  ASSERT_EQ(system(("touch '" + gone + "' && rm '" + gone + "'").c_str()), 0);
  EXPECT_EQ(window_.Request(1501, gone), CX::kItemNoIndex);
  const std::string answer = window_.BufferRequest(1502, "\"" + gone + "\"");
  EXPECT_EQ(answer.rfind("\"10\" \"\" \"", 0), 0u) << answer;
  EXPECT_NE(answer.find("cannot find the file"), std::string::npos) << answer;
  EXPECT_EQ(window_.BufferRequest(1502, dir_), "\"13\" \"\" \"\" \"0\" \"0\"");
  // Another version of the sync key answers 9 without asking anyone.
  window_.cx_->GetSyncRootContext().Version = 2;
  EXPECT_EQ(window_.Request(1501, dir_), CX::kItemNoVersion);
  EXPECT_EQ(window_.BufferRequest(1502, dir_), "\"9\" \"\" \"\" \"0\" \"0\"");
  // Only the shared-buffer form is a request; no path, no answer.
  EXPECT_EQ(window_.Request(1502, dir_), 0);
  EXPECT_EQ(window_.BufferRequest(1502, ""), "<0>");
  // Neither the user query nor the folder commands have anything to ask.
  EXPECT_EQ(window_.BufferRequest(1506, "x"), "<0>");  // "CX-SyncGetUserInfo"
  EXPECT_EQ(window_.Request(3002, "ab" + dir_), 0);             // "CX-SyncFolderPin"
}

TEST(ItemAnswer, FiveQuotedFieldsWithQuotesAndBackslashesEscaped) {
  EXPECT_EQ(std::string(CX::MakeItemInfoAnswer(5, AnsiStr("W\"1"), AnsiStr("a\\b"), 0x15, true).GetStr()),
            "\"5\" \"W\\\"1\" \"a\\\\b\" \"21\" \"1\"");
  EXPECT_EQ(std::string(CX::MakeItemInfoAnswer(-1, AnsiStr(), AnsiStr(), 0, false).GetStr()),
            "\"4294967295\" \"\" \"\" \"0\" \"0\"");
}

TEST(ItemAnswer, EveryEngineKindHasItsCode) {
  const struct {
    uint32_t kind;
    int32_t code;
  } cases[] = {{1, 0}, {2, 5}, {3, 1}, {4, 2}, {0, 11}, {5, 11}, {0xFFFFFFFF, 11}};
  for (const auto& c : cases) EXPECT_EQ(CX::ItemStateOfKind(c.kind), c.code) << c.kind;
}

// The context given a real engine over a real root folder.
class EngineQueries : public TyvoTest::WorkerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TyvoTest::WorkerFixture::SetUp());
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    ASSERT_TRUE(window_.Open());
    window_.cx_->SetSyncEngine(engine_);
  }
  void TearDown() override {
    window_.Close();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    TyvoTest::WorkerFixture::TearDown();
  }
  ContextWindow window_;
};

TEST_F(EngineQueries, TheEnginesKindsGiveTheIconCodesAndTheRootItsFlags) {
  Tyvo::SEntry clean = Document("clean.txt", "WC", 0);
  Document("loading.txt", "WL", Tyvo::LOAD_UPLOAD);
  Tyvo::SEntry red = Document("red.txt", "WR", 0);
  red.red = Tyvo::RED_BLOCKING;
  red.redseenat = 5;
  red.note = "the server refused it";
  Store(red);
  Tyvo::SEntry pinned = Folder("p", "WP");
  pinned.fsflags = Tyvo::FLAG_PINNED;
  Store(pinned);
  Tyvo::SEntry purged = Folder("u", "WU");
  purged.fsflags = Tyvo::FLAG_PURGED;
  Store(purged);
  ASSERT_EQ(system(("touch '" + root_ + "/unknown.txt'").c_str()), 0);
  const struct {
    const char* name;
    LRESULT code;
  } icons[] = {{"clean.txt", 1}, {"loading.txt", 5}, {"red.txt", 2}, {"p", 1}, {"u", 0}, {"unknown.txt", 11}};
  for (const auto& c : icons) EXPECT_EQ(window_.Request(1501, root_ + "/" + c.name), c.code) << c.name;

  EXPECT_EQ(window_.BufferRequest(1502, root_ + "/clean.txt"), "\"1\" \"WC\" \"\" \"" + PerUser(0) + "\" \"1\"");
  EXPECT_EQ(window_.BufferRequest(1502, root_ + "/red.txt"),
            "\"2\" \"WR\" \"the server refused it\" \"" + PerUser(0) + "\" \"1\"");
  EXPECT_EQ(window_.BufferRequest(1502, root_ + "/p"), "\"1\" \"WP\" \"\" \"" + PerUser(4) + "\" \"1\"");
  EXPECT_EQ(window_.BufferRequest(1502, root_ + "/u"), "\"0\" \"WU\" \"\" \"" + PerUser(8) + "\" \"1\"");
  const std::string rootAnswer = window_.BufferRequest(1502, "\"" + root_ + "\"");
  EXPECT_TRUE(rootAnswer.find("\"" + PerUser(0x10 | 4) + "\"") != std::string::npos ||
              rootAnswer.find("\"" + PerUser(0x10 | 8) + "\"") != std::string::npos)
      << rootAnswer;
  // A file the store does not know: the engine answers kind 0.
  EXPECT_EQ(window_.BufferRequest(1502, root_ + "/unknown.txt"), "\"11\" \"\" \"\" \"" + PerUser(0) + "\" \"1\"");
  (void)clean;
}

TEST_F(EngineQueries, TheUserInfoIsTheRootInformationWithTheFirstValueIn1024s) {
  const uint64_t* values = engine_->GetRootInformation();
  ASSERT_NE(values, nullptr);
  const std::string expected = "\"" + std::to_string(values[0] * 1024) + "\" \"" + std::to_string(values[1]) +
                               "\" \"" + std::to_string(values[2]) + "\" \"" + std::to_string(values[3]) + "\"";
  EXPECT_EQ(window_.BufferRequest(1506, "anything"), expected);
}

TEST_F(EngineQueries, TheWorkStateIsSixDecimalArgumentsInTheBuffer) {
  const std::string answer = window_.BufferRequest(3106, "");
  CX::CommandArguments arguments{AnsiStr(answer.c_str())};
  std::vector<std::string> values;
  AnsiStr text;
  while (arguments.GetNext(text)) values.push_back(text.GetStr());
  ASSERT_EQ(values.size(), 6u) << answer;
  for (const std::string& value : values) {
    EXPECT_FALSE(value.empty()) << answer;
    EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << answer;
  }
  int32_t red = 0, blue = 0;
  uint32_t cycles = 0;
  const HRESULT hr = engine_->GetWorkState(red, blue, cycles);
  EXPECT_EQ(values[0], std::to_string(static_cast<uint32_t>(hr)));
  EXPECT_EQ(values[1], std::to_string(static_cast<uint32_t>(red)));
  EXPECT_EQ(values[4], std::to_string(getpid()));
  EXPECT_EQ(values[5], std::to_string(GetCurrentThreadId()));
  // Without an engine there is nothing to answer.
  window_.cx_->SetSyncEngine(nullptr);
  EXPECT_EQ(window_.BufferRequest(3106, ""), "<0>");
  window_.cx_->SetSyncEngine(engine_);
}

TEST_F(EngineQueries, AnEngineNeverStartedAnswers14) {
  // An engine of its own client, so that its end is not taken for the fixture's engine's.
  auto* client = new TyvoTest::RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), fs_, nullptr);
  Tyvo::ISyncEngine* fresh = nullptr;
  ASSERT_EQ(Tyvo::CreateSyncEngine(&fresh, client, 77), S_OK);
  window_.cx_->SetSyncEngine(fresh);
  EXPECT_EQ(window_.Request(1501, root_), CX::kItemNeverStarted);
  window_.cx_->SetSyncEngine(engine_);
  fresh->Release();
  EXPECT_EQ(WaitForSingleObject(client->EngineGoneEvent(), INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  client->Release();
}

TEST_F(EngineQueries, AStoppedEngineAnswers16ForEveryPath) {
  Document("clean.txt", "WC", 0);
  EXPECT_EQ(window_.Request(1501, root_ + "/clean.txt"), 1);
  engine_->Shutdown(nullptr);
  EXPECT_EQ(window_.Request(1501, root_ + "/clean.txt"), CX::kItemStopped);
  EXPECT_EQ(window_.Request(1501, root_), CX::kItemStopped);
}

TEST_F(EngineQueries, AFolderCommandTheEngineRefusesAnswers0AndSwitchesNothing) {
  Folder("f", "WF");
  const std::string path = root_ + "/f";
  // This engine runs no worker of its own: its commands fail.
  ASSERT_TRUE(FAILED(engine_->ForcePin(AnsiStr(path.c_str()))));
  QivNatTest::TracedLines().clear();
  EXPECT_EQ(window_.Request(3002, "ab" + path), 0);  // "CX-SyncFolderPin"
  EXPECT_EQ(window_.Request(3003, "ab" + path), 0);  // "CX-SyncFolderUnpin"
  EXPECT_EQ(window_.Request(3001, "ab" + path), 0);  // "CX-SyncFolderTouched"
  EXPECT_EQ(QivNatTest::CountTraced("[CX][WAIT] SwitchToSelf []"), 0u);
}

}  // namespace

namespace {

// The later work these commands call, recorded.
class RecordingPeers : public CX::ISyncCommandPeers {
 public:
  class Handler : public CX::NetworkEventHandler {
   public:
    explicit Handler(int& attached) : attached_(attached) {}
    void Attach(IOleCommandTarget&) override { ++attached_; }

   private:
    int& attached_;
  };
  bool SyncDeviceCheck(QrnUserContext&, int kind, bool flag) override {
    calls.push_back("SyncDeviceCheck " + std::to_string(kind) + (flag ? " 1" : " 0"));
    return true;
  }
  void PushExports(QrnUserContext&, int kind, bool flag) override {
    calls.push_back("PushExports " + std::to_string(kind) + (flag ? " 1" : " 0"));
  }
  CX::NetworkEventHandler* CreateNetworkEventHandler(QrnUserContext&) override {
    calls.push_back("CreateNetworkEventHandler");
    return new Handler(attached);
  }
  HRESULT App2020(QrnUserContext&, const QivGuiBase::UriReference& uri, int64_t number, const AnsiStr (&texts)[5],
                  uint32_t option, bool flag) override {
    calls.push_back(std::string("App2020 ") + uri.GetHost().GetStr() + uri.GetPath().GetStr() + " " + std::to_string(number) + " " +
                    texts[0].GetStr() + " " + texts[4].GetStr() + " " + std::to_string(option) + (flag ? " 1" : " 0"));
    return appResult;
  }
  std::vector<std::string> calls;
  int attached = 0;
  HRESULT appResult = S_OK;
};

class SyncCommands : public SyncQueries {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SyncQueries::SetUp());
    CX::SetSyncCommandPeers(&peers_);
    // The commands reload the sync-root context from the registry: the root is stored there.
    CX::SyncRootContext& root = window_.cx_->GetSyncRootContext();
    root.LoadFromRegistry(AnsiStr("http://127.0.0.1:9/"), AnsiStr("tester"));
    root.RootFolder = dir_.c_str();
    root.Version = 1;
    ASSERT_TRUE(root.SaveIntoRegistry());
    tasks_ = CX::TasksKey(KroBase::GetCXRegistry(window_.cx_->GetWsContext().GetDomainHref(), AnsiStr("tester")));
    tasks_.RemoveKey();
  }
  void TearDown() override {
    tasks_.RemoveKey();
    window_.cx_->GetSyncRootContext().GetRegistry().RemoveKey();
    CX::SetSyncCommandPeers(nullptr);
    if (QivPlat::TestWallClock::IsInstalled()) QivPlat::TestWallClock::Uninstall();
    if (QivPlat::ManualClock::IsInstalled()) QivPlat::ManualClock::Uninstall();
    SyncQueries::TearDown();
  }
  void StoreOffline(uint32_t state) {
    CX::SyncRootContext& root = window_.cx_->GetSyncRootContext();
    ASSERT_TRUE(root.GetRegistry().Write(AnsiStr(root.MakeSyncKey()), "Offline", state, false));
  }
  LRESULT Post(UINT message, WPARAM wParam) {
    return SendMessageW(window_.window_, message, wParam, 0);
  }
  RecordingPeers peers_;
  QivGuiBase::Registry tasks_;
};

TEST_F(SyncCommands, TheLegacyLoginAnswers1AtOnceAndLogsInWhenTheWindowGetsToIt) {
  QivNatTest::TracedLines().clear();
  EXPECT_EQ(window_.Request(1105, "legacy login text"), 1);  // "CX-LogMeInLegacy"
  EXPECT_EQ(QivNatTest::CountTraced("LogHimIn: request [legacy login text]"), 0u);
  ContextWindow::Pump();
  // The login itself fails (it is later work) after the sender had its 1.
  EXPECT_EQ(QivNatTest::CountTraced("LogHimIn: request [legacy login text]"), 1u);
}

TEST_F(SyncCommands, AdviseReconnectsOnlyOnlineOrWithoutConnection) {
  const struct {
    uint32_t offline;
    bool checks;
  } cases[] = {{0, true}, {15, true}, {20, true}, {25, true}, {21, false}, {16, false}, {10, false}};
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(StoreOffline(c.offline));
    peers_.calls.clear();
    EXPECT_EQ(window_.Request(1901, ""), 1);  // "CX-Advise"
    EXPECT_EQ(peers_.calls, c.checks ? std::vector<std::string>{"SyncDeviceCheck 4 0"} : std::vector<std::string>{})
        << c.offline;
  }
  // Without a root folder there is nothing to check.
  ASSERT_NO_FATAL_FAILURE(StoreOffline(0));
  window_.cx_->GetSyncRootContext().Version = 2;
  peers_.calls.clear();
  EXPECT_EQ(window_.Request(1901, ""), 1);
  EXPECT_TRUE(peers_.calls.empty());
}

TEST_F(SyncCommands, SyncOpenWritesAFreshMarkAndConsumesItAsItOpens) {
  EXPECT_EQ(window_.Request(3107, ""), 1);  // "CX-SyncOpen" posts 1053
  ContextWindow::Pump();
  ASSERT_EQ(peers_.calls.size(), 1u);
  EXPECT_EQ(peers_.calls[0].rfind("SyncDeviceCheck ", 0), 0u);
  EXPECT_EQ(peers_.calls[0].substr(peers_.calls[0].size() - 2), " 1");
  EXPECT_FALSE(tasks_.IsValueName(AnsiStr("open")));
  EXPECT_TRUE(window_.cx_->IsOpenPending(0) && window_.cx_->IsOpenPending(1));
}

TEST_F(SyncCommands, TheInitsOpenNeedsAMarkOfAtMost15Minutes) {
  QivPlat::ManualClock::Install();
  QivPlat::TestWallClock::Install(133000000000000000ull);
  // No mark: true, nothing opened.
  EXPECT_EQ(Post(CX::kMsgSyncOpen, 1), 1);
  EXPECT_TRUE(peers_.calls.empty());
  // A mark 16 minutes old: nothing opened, and the mark is gone.
  ASSERT_TRUE(CX::SetRegistryFlag(KroBase::GetCXRegistry(window_.cx_->GetWsContext().GetDomainHref(),
                                                          AnsiStr("tester")),
                                  "open", 'F', false));
  EXPECT_TRUE(tasks_.IsValueName(AnsiStr("open")));
  QivPlat::ManualClock::AdvanceMilliseconds(16 * 60 * 1000);
  EXPECT_EQ(Post(CX::kMsgSyncOpen, 1), 1);
  EXPECT_TRUE(peers_.calls.empty());
  EXPECT_FALSE(tasks_.IsValueName(AnsiStr("open")));
  // A mark of 14 minutes opens.
  ASSERT_TRUE(CX::SetRegistryFlag(KroBase::GetCXRegistry(window_.cx_->GetWsContext().GetDomainHref(),
                                                          AnsiStr("tester")),
                                  "open", 'F', false));
  QivPlat::ManualClock::AdvanceMilliseconds(14 * 60 * 1000);
  EXPECT_EQ(Post(CX::kMsgSyncOpen, 1), 1);
  EXPECT_EQ(peers_.calls.size(), 1u);
  EXPECT_FALSE(tasks_.IsValueName(AnsiStr("open")));
}

TEST(TaskMarks, OnlyAMarkOfTheKindCountsAndIsRemoved) {
  const QivGuiBase::Registry context(AnsiStr("HKEY_CURRENT_USER\\Software\\QivTest\\TaskMarks"));
  context.RemoveKey();
  const QivGuiBase::Registry tasks = CX::TasksKey(context);
  ASSERT_TRUE(CX::SetRegistryFlag(context, "open", 'W', false));
  EXPECT_FALSE(CX::SetRegistryFlag(context, "open", 'F', true));
  EXPECT_TRUE(tasks.IsValueName(AnsiStr("open")));
  EXPECT_TRUE(CX::SetRegistryFlag(context, "open", 'W', true));
  EXPECT_FALSE(tasks.IsValueName(AnsiStr("open")));
  EXPECT_FALSE(CX::SetRegistryFlag(context, "open", 'W', true));
  // A mark dated in the future (a clock set back) is stale and goes.
  ASSERT_TRUE(tasks.Write(AnsiStr(""), AnsiStr("open"), AnsiStr("F 2999-01-01T00:00:00")));
  EXPECT_FALSE(CX::SetRegistryFlag(context, "open", 'F', true));
  EXPECT_FALSE(tasks.IsValueName(AnsiStr("open")));
  // A mark that is no date-time is no mark, and goes when consumed.
  ASSERT_TRUE(tasks.Write(AnsiStr(""), AnsiStr("open"), AnsiStr("F soon")));
  EXPECT_FALSE(CX::SetRegistryFlag(context, "open", 'F', true));
  EXPECT_FALSE(tasks.IsValueName(AnsiStr("open")));
  // The one writer writes the local time after the letter and a blank.
  ASSERT_TRUE(CX::SetRegistryFlag(context, "open", 'F', false));
  const std::string written = tasks.Read(AnsiStr(""), AnsiStr("open"), AnsiStr("")).GetStr();
  EXPECT_EQ(written.substr(0, 2), "F ");
  datetime at{};
  EXPECT_EQ(QivGuiBase::ISOStr2DateTime(written.c_str() + 2, at, nullptr, nullptr, nullptr), 0) << written;
  EXPECT_EQ(written.find('Z'), std::string::npos) << written;
  context.RemoveKey();
}

TEST_F(SyncCommands, TheNetworkEventHandlerIsMadeOnceAndAttached) {
  EXPECT_EQ(Post(CX::kMsgNetworkEventHandler, 0), 1);
  CX::NetworkEventHandler* first = window_.cx_->GetNetworkEventHandler();
  EXPECT_EQ(Post(CX::kMsgNetworkEventHandler, 0), 1);
  EXPECT_EQ(window_.cx_->GetNetworkEventHandler(), first);
  EXPECT_EQ(peers_.calls, std::vector<std::string>{"CreateNetworkEventHandler"});
  EXPECT_EQ(peers_.attached, 1);
}

TEST_F(SyncCommands, WithoutAHandlerTheAnswerIs0AndTheNextAskTriesAgain) {
  CX::SetSyncCommandPeers(nullptr);
  // A manager class that answers no manager: the handler cannot be made.
  struct Nothing : IUnknown {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
  } nothing;
  QivPlat::PlantClassObject(CLSID_NetworkListManager, &nothing);
  EXPECT_EQ(Post(CX::kMsgNetworkEventHandler, 0), 0);
  EXPECT_EQ(window_.cx_->GetNetworkEventHandler(), nullptr);
  // The real manager on the next ask: the handler has the context as its site.
  QivPlat::PlantClassObject(CLSID_NetworkListManager, nullptr);
  EXPECT_EQ(Post(CX::kMsgNetworkEventHandler, 0), 1);
  CX::NetworkEventHandler* handler = window_.cx_->GetNetworkEventHandler();
  ASSERT_NE(handler, nullptr);
  IOleCommandTarget* site = nullptr;
  ASSERT_EQ(handler->GetSite(IID_IOleCommandTarget, reinterpret_cast<void**>(&site)), S_OK);
  EXPECT_EQ(site, static_cast<IOleCommandTarget*>(window_.cx_));
  site->Release();
}

TEST_F(SyncCommands, AReconnectActsOnlyWithoutConnectionOrCredentialsAndPushesTheExportsFirst) {
  const struct {
    uint32_t offline;
    bool acts;
  } cases[] = {{15, true},  {16, true},  {20, true},  {21, true}, {25, true},
               {26, true},  {0, false},  {10, false}, {13, false}, {30, false}};
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(StoreOffline(c.offline));
    peers_.calls.clear();
    // Command 2 of the context's command group, as the network-event handler sends it.
    EXPECT_EQ(window_.cx_->Exec(&CX::kUserContextCommandGroup, 2, 0, nullptr, nullptr), S_OK);
    const std::vector<std::string> expected =
        c.acts ? std::vector<std::string>{"PushExports 4 0", "SyncDeviceCheck 4 0"} : std::vector<std::string>{};
    EXPECT_EQ(peers_.calls, expected) << c.offline;
  }
  // Without a sync root only the exports are pushed.
  ASSERT_NO_FATAL_FAILURE(StoreOffline(15));
  window_.cx_->GetSyncRootContext().Version = 2;
  peers_.calls.clear();
  window_.cx_->Reconnect();
  EXPECT_EQ(peers_.calls, std::vector<std::string>{"PushExports 4 0"});
}

TEST_F(SyncCommands, TheApplicationLoadPassesItsTokensAndRefusesTheBufferForm) {
  EXPECT_EQ(window_.Request(1401, "\"https://srv/app x\" two 7 a b c d e 9"), 1);  // "CX-AppLoad"
  EXPECT_EQ(peers_.calls, std::vector<std::string>{"App2020 srv/app x 7 a e 9 0"});
  EXPECT_EQ(window_.Request(1401, "!/tmp/fsb-1-2.args"), 0);
  peers_.appResult = E_FAIL;
  EXPECT_EQ(window_.Request(1401, "https://srv/app"), 0);
  EXPECT_EQ(peers_.calls.size(), 2u);
}

}  // namespace

namespace {

// "CX-DocManage" goes on with each document being viewed through the client's own peers: the
// document entry's continuation, which with no viewer running only says so.
TEST_F(SyncCommands, TheClientsOwnPeersContinueTheReadingOfAViewedDocument) {
  CX::ISyncCommandPeers own;
  CX::DocEntry entry(CX::AppendReadMarker(nullptr, true),
                     CX::WsidReference(false, AnsiStr("http://127.0.0.1:9/qrn/QOZ.1.1001.1.7"), AnsiStr("tester")));
  entry.file = AnsiStr((dir_ + "/viewed.docx").c_str());
  QivNatTest::ClearTraced();
  own.ContinueRead(*window_.cx_, entry, false, false);
  EXPECT_EQ(QivNatTest::CountTraced("|EXEC|           |Reading ["), 1u);
  EXPECT_EQ(QivNatTest::CountTraced("[CX][WAIT]"), 0u);
}

TEST_F(SyncCommands, DocManageWithoutListedOperandsAnswers1AfterResumingTheWorker) {
  cxtest::NewThreads threads;
  CX::UserContextMainWorker* worker = nullptr;
  for (ULONG_PTR code : {1301, 1302}) {  // "CX-DocManage", "CX-DocManageForeground"
    // The worker's thread traces too.
    QivNatTest::ClearTraced();
    EXPECT_EQ(window_.Request(code, ""), 1);
    // The worker is made by the first and resumed by both.
    ASSERT_NE(window_.cx_->GetMainWorker(), nullptr);
    if (worker == nullptr) worker = window_.cx_->GetMainWorker();
    EXPECT_EQ(window_.cx_->GetMainWorker(), worker);
    EXPECT_EQ(QivNatTest::CountTraced("[CX][WAIT] DocEntry::ContinueRead [0 0]"), 0u);
  }
  // The worker's thread would go on using the context while the process ends: detached, it ends
  // within a pass, and the test waits for it.
  window_.cx_->DetachMainWorker();
  threads.WaitForAll();
}

}  // namespace

namespace {

// The object task asks the real engine for the object's local folder: a known folder is prepared
// and an unknown one is fully missing (the context becomes the current one either way); what the
// engine cannot prepare is 3 and switches nothing.
TEST_F(EngineQueries, TheObjectTaskAnswersByWhatTheEngineDid) {
  // The context and another one the registry knows; the other is the current one.
  for (const auto& [href, user] : {std::pair<const char*, const char*>{"http://127.0.0.1:9/", "tester"},
                                   {"https://other.example/", "bob"}}) {
    QivGuiBase::Registry key = KroBase::GetCXRegistry(AnsiStr(href), AnsiStr(user));
    ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("UserId"), AnsiStr(user)));
    key.Reduce();
    ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("DomainHref"), AnsiStr(href)));
  }
  Folder("f", "WF");
  Monitoring::MonTransaction transaction(0, KroBase::WsContext(), nullptr);
  const struct Case {
    const char* wsid;
    const char* path;
    bool lock;
    uint32_t result;
    const char* traced;
    bool switched;
  } cases[] = {
      {"WF", "[]", true, 2, nullptr, false},
      {"WF", "[]", false, 0, "| CX |object task|open|result|0|", true},
      {"WX", "[]", false, 1, "| CX |object task|open|fully missing|result|1|", true},
      // An unknown object below a known folder: the engine, which runs no worker here, cannot bring
      // it there.
      {"WX", "[WF]", false, 3, "| CX |object task|open|unable to prepare path|[WF]|", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wsid) + " " + c.path);
    ASSERT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, AnsiStr("https://other.example/"),
                                          AnsiStr("bob")));
    QivNatTest::ClearTraced();
    EXPECT_EQ(window_.cx_->ObjLocal_Task(transaction, AnsiStr("open"), AnsiStr(c.wsid), AnsiStr(c.path), c.lock, true),
              c.result);
    EXPECT_EQ(QivNatTest::CountTraced(std::string("| CX |object task|open|wsid|") + c.wsid +
                                      (c.lock ? "|lock" : "") + "|load|path|" + c.path + "|"),
              1u);
    if (c.traced != nullptr) {
      EXPECT_EQ(QivNatTest::CountTraced(c.traced), 1u) << c.traced;
    }
    EXPECT_EQ(QivNatTest::CountTraced("| CX |to --WSCX->|"), c.switched ? 1u : 0u);
    if (c.lock) {
      EXPECT_EQ(QivNatTest::CountTraced("|result|"), 0u) << "nothing else happens";
    }
  }
  // Without an engine the object is fully missing; a lock is still not this task's work.
  window_.cx_->SetSyncEngine(nullptr);
  QivNatTest::ClearTraced();
  EXPECT_EQ(window_.cx_->ObjLocal_Task(transaction, AnsiStr("open"), AnsiStr("WF"), AnsiStr("[]"), false, false), 1u);
  EXPECT_EQ(QivNatTest::CountTraced("| CX |object task|open|fully missing|result|1|"), 1u);
  EXPECT_EQ(window_.cx_->ObjLocal_Task(transaction, AnsiStr("open"), AnsiStr("WF"), AnsiStr("[]"), true, false), 2u);
  window_.cx_->SetSyncEngine(engine_);
  for (const char* href : {"http://127.0.0.1:9/", "https://other.example/"})
    KroBase::GetCXRegistry(AnsiStr(href), AnsiStr(std::string(href).find("other") != std::string::npos ? "bob" : "tester"))
        .RemoveKey();
}

TEST(AppLoadRequest, NineTokensQuotedOrPlainAndTheBufferFormRefused) {
  CX::AppLoadRequest load;
  ASSERT_TRUE(CX::ParseAppLoadRequest(AnsiStr("https://srv/app"), load));
  EXPECT_STREQ(load.uri.GetStr(), "https://srv/app");
  EXPECT_EQ(load.number, 0);
  EXPECT_EQ(load.option, 0u);
  for (const AnsiStr& text : load.texts) EXPECT_EQ(text.GetLen(), 0u);
  ASSERT_TRUE(CX::ParseAppLoadRequest(
      AnsiStr("\"https://srv/a b\\\"c\" ignored -42 t1 \"t 2\" t3 t4 t5 4294967295"), load));
  EXPECT_STREQ(load.uri.GetStr(), "https://srv/a b\"c");
  EXPECT_EQ(load.number, -42);
  EXPECT_STREQ(load.texts[1].GetStr(), "t 2");
  EXPECT_STREQ(load.texts[4].GetStr(), "t5");
  EXPECT_EQ(load.option, 4294967295u);
  ASSERT_TRUE(CX::ParseAppLoadRequest(AnsiStr("u x 12z a b c d e -1"), load));
  EXPECT_EQ(load.number, 0);
  EXPECT_EQ(load.option, 0u);
  EXPECT_FALSE(CX::ParseAppLoadRequest(AnsiStr("!/tmp/fsb-1-2.args"), load));
}

}  // namespace

namespace {

// A lasting cookie: the store keeps one without expiry only for the session that saved it.

}  // namespace
