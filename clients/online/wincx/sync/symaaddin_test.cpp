// The desktop client against the real Office add-in: the add-in's contact-sync object runs in the
// stand-in Outlook (on the hosts' thread, as Outlook's user-interface thread), the desktop client's
// context with its own main window and contact worker runs in this test's thread. The open request
// finds the add-in's window by its class, the add-in's download request reaches the context's
// window, and the worker's answer carries the add-in's load code back, which the add-in takes as its
// own. Only the folder step of the open, which the add-in builds elsewhere, is stubbed to succeed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/office/contacts/mapisync.h"
#include "clients/office/server/module.h"
#include "clients/online/wincx/base/davtype.h"
#include "clients/online/wincx/context/contextworkers.h"
#include "clients/online/wincx/context/cxwindow.h"
#include "clients/online/wincx/context/symaworker.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/addin.h"
#include "plat/com.h"
#include "plat/office.h"
#include "plat/winuser.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using CX::QrnUserContext;
using QivGuiBase::AnsiStr;

const AnsiStr kSaUrl("http://127.0.0.1:9/");
const AnsiStr kSaUser("outlooker");
// The contact-sync class of the add-in module.
constexpr char16_t kSaContactSync[] = u"{E3D05617-8CD3-4ADD-B557-7BD4CA7A4AA3}";

// Local seconds since 2021-01-01 00:00:00, as the add-in counts its load codes.
int64_t SaLocalSeconds() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond);
  const FILETIME now = QivGuiBase::DateTime2FileTime(datetime{year, month, day, hour, minute, second});
  const FILETIME start = QivGuiBase::DateTime2FileTime(datetime{2021, 1, 1, 0, 0, 0});
  const uint64_t a = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const uint64_t b = (static_cast<uint64_t>(start.dwHighDateTime) << 32) | start.dwLowDateTime;
  return static_cast<int64_t>((a - b) / 10000000ull);
}

// The add-in's parts that are built elsewhere: no folder state at start (the open makes the context
// anew), the open's folder step succeeds, nothing else is done.
class SaLater final : public OxAddIn::ContactSyncLater {
 public:
  bool ConnectFolders(OxAddIn::MapiSync&, OxAddIn::ContactContext&) override { return false; }
  bool SyncRootFolder(OxAddIn::MapiSync&, OxAddIn::ContactContext&, bool) override { return true; }
  void InvalidateState(OxAddIn::MapiSync&) override {}
  bool AccessRootFolder(OxAddIn::MapiSync&, OxAddIn::ContactContext&, IDispatch** folder) override {
    *folder = nullptr;
    return false;
  }
};

// The server side of the worker's download: no server here, the download fails; the test hears when
// the cycle has begun.
class SaPeers final : public CX::IContactSyncPeers {
 public:
  HRESULT Download(QrnUserContext&, const CX::ContactSyncPlaces&, std::string& err, std::string&,
                   bool& initialFailed, CX::IContactBooks*& books) override {
    err = "no server here";
    initialFailed = false;
    books = nullptr;
    began.set_value();
    return E_FAIL;
  }
  std::promise<void> began;
};

class ContactSyncWithTheAddIn : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
    OxAddIn::SetContactSyncLater(&later_);
    CX::SetContactSyncPeers(&peers_);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The client's registry names this context and makes it the current one.
    QivGuiBase::Registry key = KroBase::GetCXRegistry(kSaUrl, kSaUser);
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("UserId"), kSaUser));
    key.Reduce();
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("DomainHref"), kSaUrl));
    ASSERT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, kSaUrl, kSaUser));
    // The desktop client's context with its main window and contact worker.
    cx_ = QrnUserContext::Create(kSaUrl, kSaUser);
    ASSERT_NE(cx_, nullptr);
    const QivGuiBase::WideStr className(KroBase::GetCXClassName());
    ASSERT_EQ(CX::InitCX(cx_, GetModuleHandleW(nullptr), className,
                         QivGuiBase::WideStr(u"http://127.0.0.1:9/|outlooker")),
              S_OK);
    window_ = cx_->GetMainWindow();
    cx_->SetLifeState(CX::LifeRunning);
    syma_ = new CX::UserContextSymaWorker(QivGuiBase::UriReference(kSaUrl), kSaUser, cx_);
    syma_->AddRef();
    cx_->SetSymaWorker(syma_);
    // Outlook with the add-in module's contact sync loaded at its start.
    ASSERT_EQ(DllInstall(TRUE, u"user"), S_OK);
    std::string error;
    hosts_ = QivPlat::Office::Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    before_ = SaLocalSeconds();
    harness_ = QivPlat::Office::AddInHarness::Load(*hosts_, QivPlat::Office::Host::Outlook, kSaContactSync, error);
    ASSERT_NE(harness_, nullptr) << error;
    ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
    ASSERT_EQ(harness_->StartupComplete(), S_OK);
    after_ = SaLocalSeconds();
  }
  void TearDown() override {
    if (harness_ != nullptr) {
      EXPECT_EQ(harness_->Disconnect(ext_dm_HostShutdown), S_OK);
    }
    harness_.reset();
    hosts_.reset();
    if (syma_ != nullptr) {
      syma_->Stop();
      syma_->Release();
    }
    if (window_ != nullptr && IsWindow(window_)) SendMessageW(window_, WM_CLOSE, 0, 0);
    Pump();
    if (cx_ != nullptr) cx_->Release();
    if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
    DllInstall(FALSE, u"user");
    CoUninitialize();
    CX::SetContactSyncPeers(nullptr);
    OxAddIn::SetContactSyncLater(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // What was posted to this thread's windows is handled.
  void Pump() {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  // The hosts' thread has handled what was posted to its windows before now.
  void HostsCatchUp() { hosts_->Run([] {}); }

  SaLater later_;
  SaPeers peers_;
  QrnUserContext* cx_ = nullptr;
  CX::UserContextSymaWorker* syma_ = nullptr;
  HWND window_ = nullptr;
  std::unique_ptr<QivPlat::Office::Hosts> hosts_;
  std::unique_ptr<QivPlat::Office::AddInHarness> harness_;
  int64_t before_ = 0, after_ = 0;
};

TEST_F(ContactSyncWithTheAddIn, AnOpenReachesTheAddInsWindowAndItsDownloadRequestComesBackWithItsLoadCode) {
  ASSERT_EQ(QivNatTest::CountTraced("|SYMA|           |notification sink instance created"), 1u);
  const HWND sink = FindWindowW(QivGuiBase::WideStr(KroBase::GetMapiSyncClassName()).GetStr(), nullptr);
  ASSERT_NE(sink, nullptr) << "the add-in's contact-sync window";
  EXPECT_EQ(GetWindowThreadProcessId(sink, nullptr), hosts_->ThreadId()) << "on Outlook's thread";

  // The client's open finds the add-in's window by its class and posts 1064 to it.
  EXPECT_EQ(cx_->SymaOpen_X(CX::kDavAddressBook, false), 1);
  EXPECT_EQ(QivNatTest::CountTraced("|SYMA| CX ==> OX |OPEN|sink "), 1u);
  HostsCatchUp();
  EXPECT_EQ(QivNatTest::CountTraced("|SYMA|      <00> |creation|pending|"), 1u) << "the open makes the context";
  // The add-in's download request 1074 reaches SymaDownload_X through the context's window.
  EXPECT_EQ(QivNatTest::CountTraced("|SYMA| OX ==> CX | GET|"), 0u);
  Pump();
  EXPECT_EQ(QivNatTest::CountTraced("|SYMA| OX ==> CX | GET|"), 1u);

  // The worker runs its download and answers the add-in with the load code it was given.
  peers_.began.get_future().wait();
  syma_->Stop();
  bool found = false;
  int64_t code = 0;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> hold(QivNatTest::TracedLinesLock());
    lines = QivNatTest::TracedLines();
  }
  for (const std::string& line : lines) {
    const size_t at = line.find("|<DNL>|");
    if (at == std::string::npos || line.find("|SYMA| CX ==> OX |") == std::string::npos) continue;
    EXPECT_FALSE(found) << "one answer";
    found = true;
    code = std::strtoll(line.c_str() + at + 7, nullptr, 10);
  }
  ASSERT_TRUE(found) << "the worker's answer to the add-in";
  EXPECT_GE(code, before_) << "the load code of the add-in's only context: its base, index 0";
  EXPECT_LE(code, after_);
  // The add-in takes the answer as its own context's.
  HostsCatchUp();
  EXPECT_EQ(QivNatTest::CountTraced("<< [0] download"), 1u);
  EXPECT_EQ(QivNatTest::CountTraced("|SYMA|   loadcode|"), 0u);
  EXPECT_EQ(QivNatTest::CountTraced("|SYMA|   cx index|"), 0u);
}

}  // namespace
