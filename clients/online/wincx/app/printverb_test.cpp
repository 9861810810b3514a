// The print verb of a user context through the program's own printer dialog, over a CUPS scheduler of
// the test's own: what the user does in the dialog (driven from a window of the same thread while the
// dialog runs) becomes the verb of the chosen queue, for the context and for a print download's
// context alike; Cancel, closing and a missing scheduler give ERROR_CANCELLED.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/host/printerdialog.h"
#include "clients/online/wincx/opening/downloadcontext.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "plat/explorerbrowser.h"
#include "plat/windows.h"
#include "platform/testing/cupsscheduler.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/gui/native/natassoc.h"

namespace {

using QivGuiBase::AnsiStr;

const bool g_places = (plattest::PrivatePlaces(), true);
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7L);
constexpr UINT kActNow = WM_USER + 11;

// What the user does once the dialog shows: a window of the test's thread, told before the dialog
// runs, acts on the dialog when the dialog's loop hands it the message.
std::function<void(HWND dialog)> g_userAction;
LRESULT CALLBACK UserProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kActNow) return DefWindowProcW(window, message, wParam, lParam);
  HWND dialog = FindWindowW(nullptr, u"Select a Printer for \"Report.docx\"");
  if (dialog != nullptr && g_userAction) g_userAction(dialog);
  return 0;
}

class PrintVerb : public cxtest::ServerContextTest<> {
 protected:
  void SetUp() override {
    OpenContext(AnsiStr("http://127.0.0.1:9/"), AnsiStr("printing"), std::nullopt, "Print Client");
    WNDCLASSW wc{};
    wc.lpfnWndProc = &UserProcedure;
    wc.lpszClassName = u"PrintVerbUser";
    RegisterClassW(&wc);
    user_ = CreateWindowExW(0, u"PrintVerbUser", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(user_, nullptr);
  }
  void TearDown() override {
    g_userAction = nullptr;
    DestroyWindow(user_);
    ServerContextTest::TearDown();
  }
  // The user acts once the dialog runs.
  void WhenShown(std::function<void(HWND dialog)> action) {
    g_userAction = std::move(action);
    PostMessageW(user_, kActNow, 0, 0);
  }
  static void PostToFirstRow(HWND dialog, UINT message) {
    PostMessageW(FindWindowExW(dialog, nullptr, kShellViewClass, nullptr), message, 0, MAKELPARAM(4, 4));
  }
  static void PostClick(HWND dialog, int button) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
  }
  const AnsiStr asking_ = QivGuiGui::NatGetPrintVerb(AnsiStr("?"));
  HWND user_ = nullptr;
};

TEST_F(PrintVerb, ADoubleClickOnTheQueueGivesItsPrintVerb) {
  QivTest::CupsScheduler cups;
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_TRUE(cups.AddPdfQueue("PDF"));
  std::string seen;
  WhenShown([&seen](HWND dialog) {
    char16_t text[32] = {};
    GetWindowTextW(GetDlgItem(dialog, 1), text, 32);
    for (const char16_t* at = text; *at != 0; ++at) seen += static_cast<char>(*at);
    PostToFirstRow(dialog, WM_LBUTTONDBLCLK);
  });
  AnsiStr verb = asking_;
  EXPECT_EQ(cx_->ChoosePrintVerb(AnsiStr("Report.docx"), verb), S_OK);
  EXPECT_EQ(std::string(verb.GetStr()), QivGuiGui::NatGetPrintVerb(AnsiStr("PDF")).GetStr());
  EXPECT_EQ(seen, "Select");
}

TEST_F(PrintVerb, APrintDownloadsContextChoosesThroughTheSameDialog) {
  QivTest::CupsScheduler cups;
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_TRUE(cups.AddPdfQueue("PDF"));
  WhenShown([](HWND dialog) {
    PostToFirstRow(dialog, WM_LBUTTONDOWN);
    PostClick(dialog, 1);
  });
  std::unique_ptr<CX::IDownloadContext> download = CX::MakeDownloadContext(cx_);
  AnsiStr verb = asking_;
  EXPECT_EQ(download->ChoosePrinter(AnsiStr("Report.docx"), verb), S_OK);
  EXPECT_EQ(std::string(verb.GetStr()), QivGuiGui::NatGetPrintVerb(AnsiStr("PDF")).GetStr());
}

TEST_F(PrintVerb, CancelOrClosingTheDialogCancelsAndKeepsTheVerb) {
  QivTest::CupsScheduler cups;
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_TRUE(cups.AddPdfQueue("PDF"));
  for (bool close : {false, true}) {
    WhenShown([close](HWND dialog) {
      PostToFirstRow(dialog, WM_LBUTTONDOWN);
      if (close) PostMessageW(dialog, WM_CLOSE, 0, 0);
      else PostClick(dialog, 2);
    });
    AnsiStr verb = asking_;
    EXPECT_EQ(cx_->ChoosePrintVerb(AnsiStr("Report.docx"), verb), kCancelled) << close;
    EXPECT_EQ(std::string(verb.GetStr()), asking_.GetStr());
  }
}

TEST_F(PrintVerb, WithoutASchedulerNothingIsShownAndTheChoiceIsCancelled) {
  QivTest::CupsScheduler cups{QivTest::CupsScheduler::Absent{}};
  bool shown = false;
  WhenShown([&shown](HWND) { shown = true; });
  AnsiStr verb = asking_;
  EXPECT_EQ(cx_->ChoosePrintVerb(AnsiStr("Report.docx"), verb), kCancelled);
  EXPECT_FALSE(shown);
}

}  // namespace
