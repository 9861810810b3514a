// The contact-sync and mail-move requests of the Office add-in, with a test window of the add-in's
// contact-sync class, the stand-in Outlook of the platform's hosts (whose add-in opens that window when
// Outlook starts), the real workers' wake-or-start rule, the dated tasks in the registry and the
// user's message log.
#include <gtest/gtest.h>

#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/context/contextworkers.h"
#include "clients/online/wincx/context/symaworker.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/online/wincx/testing/loginrecords.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/com.h"
#include "plat/office.h"
#include "plat/winuser.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using CX::QrnUserContext;
using QivGuiBase::AnsiStr;

constexpr CLSID kOutlook = {0x0006F03Au, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The add-in's contact-sync window: a top-level window of its class on the test's thread.
HWND OpenContactSyncWindow() {
  const QivGuiBase::WideStr className(KroBase::GetMapiSyncClassName());
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = className.GetStr();
  RegisterClassW(&wc);
  return CreateWindowExW(0, className.GetStr(), u"contact sync", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// Outlook as the hosts serve it; with the add-in, its contact-sync window appears when Outlook starts.
std::unique_ptr<QivPlat::Office::Hosts> StartOutlook(bool withAddIn) {
  std::string error;
  auto hosts = QivPlat::Office::Hosts::Start(error);
  EXPECT_NE(hosts, nullptr) << error;
  if (hosts != nullptr && withAddIn)
    hosts->OpenAddInWindow(QivGuiBase::WideStr(KroBase::GetMapiSyncClassName()).GetStr());
  return hosts;
}

bool TakePosted(HWND window, UINT message) {
  MSG msg{};
  return window != nullptr && PeekMessageW(&msg, window, message, message, PM_REMOVE) != FALSE;
}

class ContactSync : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    cx_ = QrnUserContext::Create(AnsiStr("http://127.0.0.1:9/"), AnsiStr("tester"));
    ASSERT_NE(cx_, nullptr);
    key_ = KroBase::GetCXRegistry(cx_->GetWsContext().GetDomainHref(), AnsiStr("tester"));
    CX::TasksKey(key_).RemoveKey();
    CX::GetMessageLogKey().RemoveKey();
    syma_ = new CX::UserContextSymaWorker(QivGuiBase::UriReference(AnsiStr("http://127.0.0.1:9/")), AnsiStr("tester"), cx_);
    syma_->AddRef();
    cx_->SetSymaWorker(syma_);
    move_ = new CX::UserContextMoveWorker(QivGuiBase::UriReference(AnsiStr("http://127.0.0.1:9/")), AnsiStr("tester"),
                                          AnsiStr("00-11-22-33-44-55"), cx_);
    move_->AddRef();
    cx_->SetMoveWorker(move_);
  }
  void TearDown() override {
    // A running worker keeps its context until it is stopped.
    if (syma_ != nullptr) syma_->Stop();
    if (cx_ != nullptr) cx_->Release();
    if (syma_ != nullptr) {
      EXPECT_FALSE(syma_->IsRunning());
      syma_->Release();
    }
    if (move_ != nullptr) {
      move_->Stop();
      move_->Release();
    }
    if (window_ != nullptr) {
      DestroyWindow(window_);
      // The class is the process's: left registered, a later test's add-in window on the hosts'
      // thread would get this one's procedure and its messages would go unrecorded.
      UnregisterClassW(QivGuiBase::WideStr(KroBase::GetMapiSyncClassName()).GetStr(), nullptr);
    }
    CX::TasksKey(key_).RemoveKey();
    CX::GetMessageLogKey().RemoveKey();
    CoUninitialize();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // Consumes the task: whether a fresh one of the kind was there.
  bool TakeTask(const char* name, char kind) { return CX::SetRegistryFlag(key_, name, kind, true); }

  QrnUserContext* cx_ = nullptr;
  CX::UserContextSymaWorker* syma_ = nullptr;
  CX::UserContextMoveWorker* move_ = nullptr;
  QivGuiBase::Registry key_;
  HWND window_ = nullptr;
};

TEST_F(ContactSync, ADeferredBootRecordsItsTaskAndPostsNothing) {
  window_ = OpenContactSyncWindow();
  ASSERT_NE(window_, nullptr);
  EXPECT_EQ(cx_->SymaBoot_X(2, false, true), 1);
  EXPECT_FALSE(TakePosted(window_, 1065));
  EXPECT_FALSE(cx_->IsSymaLogArmed());
  EXPECT_TRUE(TakeTask("boot", 'R'));
  // Catching up without a recent task does nothing either.
  EXPECT_EQ(cx_->SymaBoot_X(2, true, false), 1);
  EXPECT_FALSE(TakePosted(window_, 1065));
}

TEST_F(ContactSync, ABootPostsToTheAddInArmsTheLogAndTheFirstErrorIsLoggedOnce) {
  window_ = OpenContactSyncWindow();
  ASSERT_NE(window_, nullptr);
  EXPECT_EQ(cx_->SymaBoot_X(2, false, false), 1);
  EXPECT_TRUE(TakePosted(window_, 1065));
  EXPECT_TRUE(cx_->IsSymaLogArmed());
  EXPECT_FALSE(TakeTask("boot", 'R'));  // taken by the boot
  EXPECT_EQ(QivNatTest::CountTraced("|SYMA| CX ==> OX |BOOT|sink "), 1u);
  cx_->SymaLog(AnsiStr(""));
  EXPECT_TRUE(cx_->IsSymaLogArmed());
  cx_->SymaLog(AnsiStr("Contacts could not be synchronised"));
  cx_->SymaLog(AnsiStr("A second error"));
  const auto messages = cxtest::UserMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, 10u);
  EXPECT_EQ(messages[0].second, "Contacts could not be synchronised");
  EXPECT_FALSE(cx_->IsSymaLogArmed());
}

TEST_F(ContactSync, ABootWithoutWindowIsTracedTakesItsTaskAndFails) {
  EXPECT_EQ(cx_->SymaBoot_X(1, false, false), 0);
  EXPECT_EQ(QivNatTest::CountTraced("|SYMA| CX ==> OX |BOOT| ignored (no sink)"), 1u);
  EXPECT_FALSE(TakeTask("boot", 'L'));
  EXPECT_FALSE(cx_->IsSymaLogArmed());
  // Without a worker nothing happens at all.
  cx_->SetSymaWorker(nullptr);
  syma_->Release();
  syma_ = nullptr;
  EXPECT_EQ(cx_->SymaBoot_X(2, false, false), 0);
  EXPECT_FALSE(TakeTask("boot", 'R'));
}

TEST_F(ContactSync, AnOpenWithoutWindowStartsOutlookWhoseAddInGetsTheOpen) {
  auto outlook = StartOutlook(true);
  ASSERT_NE(outlook, nullptr);
  EXPECT_EQ(cx_->SymaOpen_X(2, false), 1);
  EXPECT_EQ(outlook->Started(QivPlat::Office::Host::Outlook), 1u);
  EXPECT_EQ(outlook->AddInMessages(), std::vector<UINT>{1064});
  EXPECT_EQ(QivNatTest::CountTraced("|SYMA| CX ==> OX |OPEN|sink "), 1u);
  // With the window there, Outlook is not started again.
  EXPECT_EQ(cx_->SymaOpen_X(2, false), 1);
  EXPECT_EQ(outlook->Started(QivPlat::Office::Host::Outlook), 1u);
  EXPECT_EQ(outlook->AddInMessages(), (std::vector<UINT>{1064, 1064}));
  outlook.reset();
}

TEST_F(ContactSync, AnOpenThatCannotReachOutlookOrItsAddInLogsWhyOnceArmed) {
  // Armed by a boot whose window then goes.
  window_ = OpenContactSyncWindow();
  ASSERT_EQ(cx_->SymaBoot_X(2, false, false), 1);
  DestroyWindow(window_);
  window_ = nullptr;
  // No Outlook installed: its class is not there. Text 664 with the class's error.
  auto outlook = StartOutlook(false);
  ASSERT_NE(outlook, nullptr);
  EXPECT_TRUE(QivPlat::RemoveBuiltInClass(kOutlook));
  EXPECT_EQ(cx_->SymaOpen_X(2, false), 0);
  auto messages = cxtest::UserMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, 10u);
  EXPECT_EQ(messages[0].second,
            KroBase::Annotate(AnsiStr("Unable to start Microsoft Outlook"), static_cast<int32_t>(REGDB_E_CLASSNOTREG)).GetStr());
  EXPECT_EQ(outlook->Started(QivPlat::Office::Host::Outlook), 0u);
  // Outlook starts, its add-in does not: text 665, once the log is armed again.
  outlook.reset();
  outlook = StartOutlook(false);
  ASSERT_NE(outlook, nullptr);
  ASSERT_EQ(cx_->SymaOpen_X(2, false), 0);
  EXPECT_EQ(cxtest::UserMessages().size(), 1u);
  window_ = OpenContactSyncWindow();
  ASSERT_EQ(cx_->SymaBoot_X(2, false, false), 1);
  DestroyWindow(window_);
  window_ = nullptr;
  EXPECT_EQ(cx_->SymaOpen_X(2, false), 0);
  EXPECT_EQ(outlook->Started(QivPlat::Office::Host::Outlook), 1u);
  messages = cxtest::UserMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].second,
            KroBase::Annotate(AnsiStr("Microsoft Outlook extension not active"), static_cast<int32_t>(E_FAIL)).GetStr());
  EXPECT_EQ(outlook->LiveObjects(), 1) << "only the application Outlook keeps itself";
  outlook.reset();
}

TEST_F(ContactSync, AnUploadResultIsStoredWithoutStartingAStoppedWorkerAndADownloadStartsIt) {
  EXPECT_EQ(cx_->SymaUpload_X(2, 7), 1);
  EXPECT_EQ(syma_->GetUploadResult(), 7);
  EXPECT_FALSE(syma_->IsRunning());
  EXPECT_EQ(syma_->GetPasses(), 0u);
  // A disabled worker takes nothing.
  syma_->SetEnabled(false);
  EXPECT_EQ(cx_->SymaUpload_X(2, 8), 1);
  EXPECT_EQ(cx_->SymaDownload_X(2, 10), 1);
  EXPECT_EQ(syma_->GetUploadResult(), 7);
  EXPECT_EQ(syma_->GetPendingDownload(), 0);
  EXPECT_FALSE(syma_->IsRunning());
  syma_->SetEnabled(true);
  EXPECT_EQ(cx_->SymaDownload_X(2, 9), 1);
  EXPECT_TRUE(syma_->IsRunning());
  // Without the add-in's window the download waits for the next wake.
  EXPECT_EQ(syma_->GetPendingDownload(), 9);
  EXPECT_EQ(QivNatTest::CountTraced("|SYMA| OX ==> CX |DONE|"), 2u);
  EXPECT_EQ(QivNatTest::CountTraced("|SYMA| OX ==> CX | GET|"), 2u);
}

TEST_F(ContactSync, AMailMoveWithFlag4ArmsItsLogAndWithFlag1ClearsTheSnooze) {
  EXPECT_FALSE(move_->IsSnoozing());
  move_->SetSnoozing(true);
  EXPECT_EQ(cx_->MapiMove_X(4), 1);
  EXPECT_TRUE(cx_->IsMoveLogArmed());
  EXPECT_TRUE(move_->IsSnoozing());
  EXPECT_TRUE(move_->IsRunning());
  EXPECT_EQ(QivNatTest::CountTraced("|MOVE| OX=>CX |thread started|"), 1u);
  EXPECT_EQ(cx_->MapiMove_X(1), 1);
  EXPECT_FALSE(move_->IsSnoozing());
  EXPECT_EQ(QivNatTest::CountTraced("|MOVE| OX=>CX |work pending|"), 1u);
  EXPECT_EQ(QivNatTest::CountTraced("|MOVE| OX=>CX |thread started|"), 1u);  // woken, not started again
  cx_->MoveLog(AnsiStr("The mail could not be filed"));
  cx_->MoveLog(AnsiStr("again"));
  const auto messages = cxtest::UserMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].second, "The mail could not be filed");
  // Without a worker: false, and the log stays as it is.
  cx_->SetMoveWorker(nullptr);
  EXPECT_EQ(cx_->MapiMove_X(4), 0);
  EXPECT_FALSE(cx_->IsMoveLogArmed());
}

}  // namespace
