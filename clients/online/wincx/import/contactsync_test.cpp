// The contact-sync worker of a started user context, answering to a test window of the add-in's
// contact-sync class: against Radicale on loopback end to end, and against the loopback stand-in
// where the server's answers must be scripted or its requests counted. A cycle that must be caught
// while it runs waits at a gate in front of the real download. Then the switch that enables contact
// sync, with the per-user edition of the product scope in a child process.
#include "clients/online/wincx/import/contactsync.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/testing/tracelines.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/context/symaworker.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/import/sourcepeers.h"
#include "clients/online/wincx/login/davcollection.h"
#include "clients/online/wincx/server/webdavdrive.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/radicale.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/scope/kt/scope.h"
#include "plat/commctrl.h"
#include "plat/desktop.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/testing/respawn.h"

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);
// Stored logins go to the program's own file store, never to a desktop keyring.
const bool g_withoutBus = unsetenv("DBUS_SESSION_BUS_ADDRESS") == 0;

using QivGuiBase::AnsiStr;
namespace fs = std::filesystem;

constexpr UINT kInitialFailed = 1064;
constexpr UINT kUploaded = 1072;
constexpr UINT kDownloaded = 1075;
constexpr UINT kDownloadFailed = 1076;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The home as the stand-in answers it: no address book.
const char kEmptyHome[] =
    R"(<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\"><response><href>/carddav/</href><propstat><prop>)"
    R"(<getetag>\"h\"</getetag></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>)";

std::string HomeAnswer(int status) {
  return std::string(R"({"answers": {"PROPFIND /carddav/": {"status": )") + std::to_string(status) +
         R"(, "body": ")" + (status == 207 ? kEmptyHome : "no") + R"("}}})";
}

// Holds every download in front of the real one until opened; counts those that arrived.
class GatedDownloads final : public CX::IContactSyncPeers {
 public:
  HRESULT Download(CX::QrnUserContext& cx, const CX::ContactSyncPlaces& places, std::string& err, std::string& annot,
                   bool& initialFailed, CX::IContactBooks*& books) override {
    {
      std::unique_lock<std::mutex> hold(lock_);
      ++arrived_;
      changed_.notify_all();
      changed_.wait(hold, [this] { return open_; });
    }
    return IContactSyncPeers::Download(cx, places, err, annot, initialFailed, books);
  }
  void WaitForArrivals(int count) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return arrived_ >= count; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

class SymaWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    before_ = QivPlat::GetDesktopState();
    Interactive(false);
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
  }
  void TearDown() override {
    // A running worker keeps its context until it is stopped.
    if (worker_ != nullptr) worker_->Stop();
    CX::SetContactSyncPeers(nullptr);
    CX::SetUsesServicePasswordsForTest(-1);
    if (cx_ != nullptr) cx_->Release();
    if (sink_ != nullptr) {
      DestroyWindow(sink_);
      UnregisterClassW(QivGuiBase::WideStr(KroBase::GetMapiSyncClassName()).GetStr(), nullptr);
    }
    if (main_ != nullptr) DestroyWindow(main_);
    if (!target_.empty()) CXHttp::DeleteServiceCredential(AnsiStr(target_.c_str()));
    if (href_.GetLen() != 0) {
      KroBase::GetCXRegistry(href_, user_).RemoveKey();
      std::error_code ignored;
      if (!sync_.empty()) fs::remove_all(sync_, ignored);
    }
    QivPlat::SetDesktopState(before_);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  static void Interactive(bool on) {
    QivPlat::DesktopState state = QivPlat::GetDesktopState();
    state.interactive = state.visible = on;
    QivPlat::SetDesktopState(state);
  }
  // A started context of the server (its base address, without the closing slash), whose start made
  // the worker.
  void Make(const std::string& base) {
    href_ = AnsiStr((base + "/").c_str());
    user_ = AnsiStr("anna");
    const QivGuiBase::Registry key = KroBase::GetCXRegistry(href_, user_);
    key.RemoveKey();
    key.Write(AnsiStr(""), AnsiStr("HttpCurlWorking"), 1u, false);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"QivSymaWorkerMain";
    RegisterClassW(&wc);
    main_ = CreateWindowExW(0, u"QivSymaWorkerMain", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    cx_ = CX::QrnUserContext::Create(href_, user_);
    ASSERT_NE(cx_, nullptr);
    cx_->SetMainWindow(main_);
    ASSERT_EQ(cx_->Startup(), S_OK);
    worker_ = cx_->GetSymaWorker();
    ASSERT_NE(worker_, nullptr);
    sync_ = fs::path(worker_->GetPlaces().ds).parent_path().string();
    ASSERT_FALSE(sync_.empty());
  }
  // The add-in's contact-sync window, on the test's thread.
  void OpenSink() {
    ASSERT_EQ(S(KroBase::GetMapiSyncClassName()), "ZORELSYKT23");
    const QivGuiBase::WideStr className(KroBase::GetMapiSyncClassName());
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = className.GetStr();
    RegisterClassW(&wc);
    sink_ = CreateWindowExW(0, className.GetStr(), u"any title", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(sink_, nullptr);
  }
  // The next completion the sink gets (waits for it).
  MSG NextCompletion() {
    MSG msg{};
    EXPECT_GT(GetMessageW(&msg, sink_, kUploaded, kDownloadFailed), 0);
    return msg;
  }
  // Waits until the worker made that many passes.
  void WaitForPasses(uint32_t passes) {
    while (worker_->GetPasses() < passes) usleep(1000);
  }
  fs::path Folder(const char* name) const { return fs::path(sync_) / name; }

  AnsiStr href_, user_;
  std::string target_, sync_;
  CX::QrnUserContext* cx_ = nullptr;
  CX::UserContextSymaWorker* worker_ = nullptr;
  HWND main_ = nullptr;
  HWND sink_ = nullptr;
  QivPlat::DesktopState before_;
};

TEST_F(SymaWorker, TheStartMakesAWorkerOfTheServerAddressThatIsNotStarted) {
  cxtest::LoopbackServer server(HomeAnswer(207));
  Make(server.Url(""));
  const CX::ContactSyncPlaces& places = worker_->GetPlaces();
  EXPECT_EQ(places.hrefBase, server.Url(""));
  EXPECT_EQ(places.hrefRoot, "/carddav/");
  EXPECT_EQ(places.objsRoot, S(KroBase::GetCXRegistry(href_, user_).GetPath()) + "\\objs");
  EXPECT_EQ(places.syncRoot, S(KroBase::GetCXDataDir(AnsiStr("sync"), href_, user_).GetName()));
  for (const std::string* folder : {&places.ds, &places.dc, &places.uc, &places.us})
    EXPECT_EQ(fs::path(*folder).parent_path(), fs::path(sync_)) << *folder;
  EXPECT_EQ(fs::path(places.ds).filename(), "ds");
  EXPECT_EQ(fs::path(places.us).filename(), "us");
  const std::vector<std::string> lines = {"|SYMA| href base |" + places.hrefBase + "|", "|SYMA| href root |/carddav/|",
                                         "|SYMA| objs root |" + places.objsRoot + "|", "|SYMA| sync root |" + places.syncRoot + "|"};
  for (const std::string& line : lines)
    EXPECT_EQ(cxtest::CountTraceLines(line), 1u) << line;
  EXPECT_FALSE(worker_->IsRunning());
  EXPECT_EQ(cxtest::CountTraceLines("[CX][WAIT] UserContextSymaWorker"), 0u);
}

// The upload waits for a download to start the thread; its first wake serves the upload without a
// tree (nothing sent), and the download is served at the wake after.
TEST_F(SymaWorker, AnUploadBeforeAnyDownloadWaitsAndRunsWithoutTheServerAtTheFirstWake) {
  cxtest::LoopbackServer server(HomeAnswer(207));
  Make(server.Url(""));
  OpenSink();
  EXPECT_EQ(cx_->SymaUpload_X(2, 5), 1);
  EXPECT_FALSE(worker_->IsRunning());
  EXPECT_EQ(worker_->GetPasses(), 0u);
  EXPECT_EQ(cx_->SymaDownload_X(2, 6), 1);
  EXPECT_TRUE(worker_->IsRunning());
  const MSG uploaded = NextCompletion();
  EXPECT_EQ(uploaded.message, kUploaded);
  EXPECT_EQ(uploaded.wParam, 0u);
  EXPECT_EQ(uploaded.lParam, 5);
  WaitForPasses(1);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(worker_->GetUploadResult(), 0);
  EXPECT_EQ(worker_->GetPendingDownload(), 6);
  EXPECT_EQ(cxtest::CountTraceLines("|<UPL>|" + server.Url("") + "|/carddav/|"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("<UPL>|5|"), 1u);
  // The next wake serves the download.
  worker_->WakeOrStart();
  const MSG downloaded = NextCompletion();
  EXPECT_EQ(downloaded.message, kDownloaded);
  EXPECT_EQ(downloaded.lParam, 6);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "PROPFIND");
  EXPECT_EQ(server.Requests()[0].target, "/carddav/");
  EXPECT_EQ(server.Requests()[0].Header("Depth"), "1");
  EXPECT_TRUE(fs::exists(Folder("ds") / "this.folder"));
}

TEST_F(SymaWorker, ANegativeUploadValueRunsADownload) {
  cxtest::LoopbackServer server(HomeAnswer(207));
  Make(server.Url(""));
  OpenSink();
  EXPECT_EQ(cx_->SymaUpload_X(2, -3), 1);
  EXPECT_EQ(cx_->SymaDownload_X(2, 7), 1);
  const MSG msg = NextCompletion();
  EXPECT_EQ(msg.message, kDownloaded);
  EXPECT_EQ(msg.lParam, 7);
  // The post's trace line follows the post.
  WaitForPasses(1);
  EXPECT_EQ(cxtest::CountTraceLines("|<UPL>|" + server.Url("") + "|/carddav/|"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("<DNL>|7|"), 1u);
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Without the add-in's window a download sends nothing and stays pending; an upload runs and only
// its completion is lost.
TEST_F(SymaWorker, WithoutASinkADownloadWaitsAndAnUploadLosesOnlyItsCompletion) {
  cxtest::LoopbackServer server(HomeAnswer(207));
  Make(server.Url(""));
  EXPECT_EQ(cx_->SymaDownload_X(2, 8), 1);
  WaitForPasses(1);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(worker_->GetPendingDownload(), 8);
  EXPECT_FALSE(fs::exists(Folder("ds")));
  EXPECT_EQ(cx_->SymaUpload_X(2, 9), 1);
  WaitForPasses(2);
  EXPECT_EQ(worker_->GetUploadResult(), 0);
  EXPECT_EQ(worker_->GetPendingDownload(), 8);
  EXPECT_TRUE(server.Requests().empty());
  // Only the lost completion's line (level 4), no post.
  EXPECT_EQ(cxtest::CountTraceLines("|SYMA| CX ==> OX |"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("<UPL>|9|"), 0u);
}

// The context's window hears of the failed first request, the add-in of the failed download, and the
// server's side as downloaded goes while the add-in's folders stay.
TEST_F(SymaWorker, AFailedInitialRequestTellsTheContextAndTheSinkAndRemovesTheDownload) {
  cxtest::LoopbackServer server(HomeAnswer(500));
  Make(server.Url(""));
  OpenSink();
  for (const char* folder : {"ds", "dc", "uc", "us"}) WriteAll(Folder(folder) / "b" / "k.mapi", "{}");
  EXPECT_EQ(cx_->SymaDownload_X(2, 11), 1);
  const MSG msg = NextCompletion();
  EXPECT_EQ(msg.message, kDownloadFailed);
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(msg.lParam, 11);
  MSG told{};
  ASSERT_TRUE(PeekMessageW(&told, main_, kInitialFailed, kInitialFailed, PM_REMOVE));
  EXPECT_EQ(told.wParam, 0u);
  EXPECT_EQ(told.lParam, 1);
  WaitForPasses(1);
  EXPECT_FALSE(fs::exists(Folder("ds")));
  for (const char* folder : {"dc", "uc", "us"}) EXPECT_TRUE(fs::exists(Folder(folder) / "b" / "k.mapi")) << folder;
  EXPECT_FALSE(worker_->HoldsBooks());
  EXPECT_EQ(worker_->GetPendingDownload(), 0);
}

// In service-password mode the server's 401 brings the question; the user's Cancel ends the download
// as cancelled.
TEST_F(SymaWorker, ADeclinedServicePasswordCancelsTheDownload) {
  cxtest::LoopbackServer server(HomeAnswer(401));
  Make(server.Url(""));
  OpenSink();
  CX::SetUsesServicePasswordsForTest(1);
  WriteAll(Folder("ds") / "this.folder", "{}");
  Interactive(true);
  EXPECT_EQ(cx_->SymaDownload_X(2, 12), 1);
  HWND box = nullptr;
  while (box == nullptr || !IsWindowVisible(box)) {
    box = FindWindowW(u"#32770", nullptr);
    usleep(1000);
  }
  PostMessageW(box, TDM_CLICK_BUTTON, IDCANCEL, 0);
  const MSG msg = NextCompletion();
  EXPECT_EQ(msg.message, kDownloadFailed);
  EXPECT_EQ(msg.lParam, 12);
  MSG told{};
  EXPECT_FALSE(PeekMessageW(&told, main_, kInitialFailed, kInitialFailed, PM_REMOVE));
  WaitForPasses(1);
  EXPECT_FALSE(fs::exists(Folder("ds")));
  AnsiStr cancelled;
  KroBase::HrFromCancel(cancelled, true);
  EXPECT_EQ(cxtest::CountTraceLines("<DNL>|12|" + S(cancelled)), 1u);
  size_t homes = 0;
  for (const cxtest::LoopbackRequest& request : server.Requests()) homes += request.target == "/carddav/" ? 1 : 0;
  EXPECT_EQ(homes, 1u) << "nothing is sent after the answer";
}

class SymaRadicale : public SymaWorker {
 protected:
  // A context of the server with the stored login of its address books.
  void MakeOn(const cxtest::RadicaleServer& radicale) {
    Make(radicale.Base());
    target_ = S(CX::MakeDavCredentialTarget(cx_->GetSyncRootContext().GetDomainHref(), CX::kDavAddressBook,
                                            cx_->GetSyncRootContext().GetUserId()));
    ASSERT_TRUE(CXHttp::WriteServiceCredential(AnsiStr(target_.c_str()), cx_->GetSyncRootContext().GetUserId(),
                                               AnsiStr(R"({"username":"carddav","password":"x"})"), 1));
  }
};

// Down: the server's books into "ds"; the add-in applies them and queues a change; up: the change
// reaches the server.
TEST_F(SymaRadicale, ADownloadFillsTheStateAndTheQueuedChangeGoesUp) {
  cxtest::RadicaleServer radicale;
  ASSERT_TRUE(radicale.Running());
  ASSERT_TRUE(radicale.Send(cxtest::RadicaleServer::MakeBook("b", "Book") +
                            cxtest::RadicaleServer::PutCard("b", "p", "Pia") +
                            cxtest::RadicaleServer::PutCard("b", "q", "Quinn")));
  MakeOn(radicale);
  OpenSink();
  EXPECT_EQ(cx_->SymaDownload_X(2, 42), 1);
  const MSG downloaded = NextCompletion();
  EXPECT_EQ(downloaded.message, kDownloaded);
  EXPECT_EQ(downloaded.lParam, 42);
  for (const char* name : {"this.folder", "b/this.folder", "b/p.mapi", "b/p.meta", "b/q.mapi", "b/q.meta"})
    EXPECT_TRUE(fs::exists(Folder("ds") / name)) << name;
  WaitForPasses(1);
  EXPECT_TRUE(worker_->HoldsBooks());
  // The add-in applies the download and queues a change of p.
  fs::copy(Folder("ds"), Folder("dc"), fs::copy_options::recursive);
  fs::remove_all(Folder("ds"));
  std::string image = ReadAll(Folder("dc") / "b" / "p.mapi");
  for (size_t at = image.find("Pia"); at != std::string::npos; at = image.find("Pia", at)) image.replace(at, 3, "Pam");
  WriteAll(Folder("dc") / "b" / "p.mapi", image);
  WriteAll(Folder("us") / "b" / "p.mapi", "{}");
  EXPECT_EQ(cx_->SymaUpload_X(2, 43), 1);
  const MSG uploaded = NextCompletion();
  EXPECT_EQ(uploaded.message, kUploaded);
  EXPECT_EQ(uploaded.lParam, 43);
  const std::string card = radicale.Get("/carddav/b/p.vcf");
  EXPECT_NE(card.find("Pam"), std::string::npos) << card;
  EXPECT_EQ(radicale.Get("/carddav/b/q.vcf").find("Pam"), std::string::npos);
  EXPECT_FALSE(fs::exists(Folder("us") / "b" / "p.mapi"));
  WaitForPasses(2);
  EXPECT_FALSE(worker_->HoldsBooks()) << "an upload lets the tree go";
}

// A request that arrives while a cycle runs is answered by a cycle of its own, with its own value.
TEST_F(SymaRadicale, ARequestStoredDuringACycleGetsItsOwnCompletion) {
  cxtest::RadicaleServer radicale;
  ASSERT_TRUE(radicale.Running());
  ASSERT_TRUE(radicale.Send(cxtest::RadicaleServer::MakeBook("b", "Book") + cxtest::RadicaleServer::PutCard("b", "p", "Pia")));
  GatedDownloads gate;
  CX::SetContactSyncPeers(&gate);
  MakeOn(radicale);
  OpenSink();
  EXPECT_EQ(cx_->SymaDownload_X(2, 44), 1);
  gate.WaitForArrivals(1);
  EXPECT_EQ(cx_->SymaDownload_X(2, 45), 1);
  gate.Open();
  const MSG first = NextCompletion();
  EXPECT_EQ(first.message, kDownloaded);
  EXPECT_EQ(first.lParam, 44);
  const MSG second = NextCompletion();
  EXPECT_EQ(second.message, kDownloaded);
  EXPECT_EQ(second.lParam, 45);
  WaitForPasses(2);
  EXPECT_EQ(worker_->GetPendingDownload(), 0);
  MSG more{};
  EXPECT_FALSE(PeekMessageW(&more, sink_, kUploaded, kDownloadFailed, PM_REMOVE));
}

// Stop lets the cycle under way end and waits for it; a worker never started stops at once.
TEST_F(SymaRadicale, StopWaitsForTheCycleUnderWayAndANeverStartedWorkerStopsAtOnce) {
  cxtest::RadicaleServer radicale;
  ASSERT_TRUE(radicale.Running());
  ASSERT_TRUE(radicale.Send(cxtest::RadicaleServer::MakeBook("b", "Book") + cxtest::RadicaleServer::PutCard("b", "p", "Pia")));
  GatedDownloads gate;
  CX::SetContactSyncPeers(&gate);
  MakeOn(radicale);
  OpenSink();

  auto* idle = new CX::UserContextSymaWorker(QivGuiBase::UriReference(href_), user_, cx_);
  idle->Stop();
  EXPECT_FALSE(idle->IsRunning());
  EXPECT_EQ(idle->GetPasses(), 0u);
  EXPECT_FALSE(idle->StoreDownload(1)) << "a stopped worker takes no request";
  EXPECT_FALSE(idle->IsRunning());
  idle->Release();

  EXPECT_EQ(cx_->SymaDownload_X(2, 46), 1);
  gate.WaitForArrivals(1);
  std::atomic<bool> stopped{false};
  std::thread stopping([&] {
    worker_->Stop();
    stopped = true;
  });
  // The cycle is held at the gate: Stop cannot have returned.
  EXPECT_FALSE(stopped.load());
  gate.Open();
  stopping.join();
  EXPECT_TRUE(stopped.load());
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, sink_, kUploaded, kDownloadFailed, PM_REMOVE)) << "posted before Stop returned";
  EXPECT_EQ(msg.message, kDownloaded);
  EXPECT_EQ(msg.lParam, 46);
  EXPECT_FALSE(worker_->IsRunning());
  EXPECT_FALSE(worker_->HoldsContext());
  EXPECT_FALSE(worker_->HoldsBooks());
  EXPECT_EQ(cxtest::CountTraceLines("|SYMA|worker     |"), 2u);
  EXPECT_EQ(cxtest::CountTraceLines("|stop|" + radicale.Base() + "|/carddav/|"), 1u);
  // Requests after the stop are ignored.
  EXPECT_EQ(cx_->SymaDownload_X(2, 47), 1);
  EXPECT_EQ(worker_->GetPendingDownload(), 0);
}

// ---- The switch ----

class OutlookAnswer final : public CX::IImportSourcePeers {
 public:
  bool IsOutlookInstalled(AnsiStr* server, GUID* classId) override {
    if (!installed) return false;
    if (server != nullptr) *server = AnsiStr("Outlook.Application.16");
    if (classId != nullptr) *classId = GUID{0x0006F03Au, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    return true;
  }
  bool installed = true;
};

class ContactSyncSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    CX::SetImportSourcePeers(&outlook_);
    cx_ = CX::QrnUserContext::Create(AnsiStr("http://127.0.0.1:9/"), AnsiStr("anna"));
    ASSERT_NE(cx_, nullptr);
    Clear();
  }
  void TearDown() override {
    Clear();
    if (cx_ != nullptr) cx_->Release();
    CX::SetImportSourcePeers(nullptr);
  }
  QivGuiBase::Registry Policy() const {
    return QivGuiBase::Registry(AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Quendrix\\NativeClient\\") +
                                scope_subkey);
  }
  QivGuiBase::Registry Config() const {
    QivGuiBase::Registry key = cx_->GetSyncRootContext().GetRegistry();
    key.Append(AnsiStr("config"));
    return key;
  }
  void Clear() {
    Policy().Delete(AnsiStr(), AnsiStr(CX::kContactSyncPolicy));
    Config().Delete(AnsiStr(), AnsiStr(CX::kContactSyncSetting));
  }
  bool Enabled() { return CX::GetSyncSidePeers().IsContactSyncEnabled(*cx_); }

  OutlookAnswer outlook_;
  CX::QrnUserContext* cx_ = nullptr;
};

TEST_F(ContactSyncSwitch, OutlookThenThePolicyThenTheSettingDecide) {
  const struct Case {
    bool outlook;
    int policy;  // -1: none
    const char* setting;  // null: none
    bool enabled;
  } cases[] = {
      {false, 1, "true", false}, {true, 0, "TRUE", false}, {true, 1, nullptr, true}, {true, 1, "false", true},
      {true, -1, "True", true},  {true, -1, "yes", false}, {true, -1, "", false},
  };
  for (const Case& c : cases) {
    Clear();
    outlook_.installed = c.outlook;
    if (c.policy >= 0) {
      ASSERT_TRUE(Policy().Write(AnsiStr(), AnsiStr(CX::kContactSyncPolicy), static_cast<unsigned long>(c.policy), false));
    }
    if (c.setting != nullptr) {
      ASSERT_TRUE(Config().Write(AnsiStr(), AnsiStr(CX::kContactSyncSetting), AnsiStr(c.setting)));
    }
    EXPECT_EQ(Enabled(), c.enabled) << c.outlook << " " << c.policy << " " << (c.setting ? c.setting : "<none>");
  }
}

TEST_F(ContactSyncSwitch, OutlooksClassComesOutWhenItIsThere) {
  AnsiStr name("x");
  GUID id{};
  ASSERT_TRUE(Policy().Write(AnsiStr(), AnsiStr(CX::kContactSyncPolicy), 0ul, false));
  EXPECT_FALSE(CX::IsContactSyncEnabled(cx_->GetSyncRootContext(), &name, &id));
  EXPECT_EQ(S(name), "Outlook.Application.16");
  EXPECT_EQ(id.Data1, 0x0006F03Au);
  outlook_.installed = false;
  EXPECT_FALSE(CX::IsContactSyncEnabled(cx_->GetSyncRootContext(), nullptr, nullptr));
}

// Neither policy nor setting: the scope's default, enabled only in a per-user edition (the child runs
// with that edition of the scope library).
TEST_F(ContactSyncSwitch, WithNeitherThePerUserScopeEnablesIt) {
  if (respawn::InChild()) {
    ASSERT_TRUE(scope_per_user) << "the child runs with the per-user edition";
    EXPECT_TRUE(Enabled());
    return;
  }
  ASSERT_FALSE(scope_per_user);
  EXPECT_FALSE(Enabled());
  const respawn::Result child = respawn::Run("ContactSyncSwitch.WithNeitherThePerUserScopeEnablesIt", {},
                                             {std::string("LD_LIBRARY_PATH=") + SCOPE_PER_USER_DIR});
  EXPECT_EQ(child.exitStatus, 0) << child.output;
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

}  // namespace
