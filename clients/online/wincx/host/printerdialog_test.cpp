// The printer dialog over a CUPS scheduler of the test's own with real print queues: a double click in
// the view or the select button ends it with the selected printer's name, Cancel and closing with
// none, and without a scheduler it ends at once. The site service's answers to the explorer browser.
#include "clients/online/wincx/host/printerdialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/explorerbrowser.h"
#include "plat/windows.h"
#include "platform/testing/cupsscheduler.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;
using QivNatTest::CountTraced;

// The comma expression runs PrivatePlaces during static initialization, before any test starts;
// the value itself is always true.
const bool g_places = (plattest::PrivatePlaces(), true);

std::string S(const WideStr& text) { return AnsiStr(text).GetStr(); }

// Each test runs with COM initialized, which the dialog needs to create its browser, and with
// trace lines kept so that CountTraced can look for them.
class PrinterDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    CoUninitialize();
  }
  // Looks only among the dialog's direct children, by the view's window class.
  static HWND ViewOf(CX::PrinterFolderHostDialog& dialog) {
    return FindWindowExW(dialog.GetHandle(), nullptr, kShellViewClass, nullptr);
  }
  // A mouse message on the view's row, taken when the dialog runs.
  static void PostToRow(CX::PrinterFolderHostDialog& dialog, UINT message, int row) {
    // The point lies 3 pixels below the top of the row, so row 0 is hit at y = 3 and row 1 at one
    // row height plus 3. The messages wait in the queue until Show runs its loop, so they are
    // posted before it and handled in order.
    PostMessageW(ViewOf(dialog), message, 0, MAKELPARAM(5, row * kShellViewRowHeight + 3));
  }
  static void PostClick(CX::PrinterFolderHostDialog& dialog, int button) {
    // The same WM_COMMAND a real button sends: id and BN_CLICKED in wParam, the button's window in
    // lParam.
    PostMessageW(dialog.GetHandle(), WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog.GetHandle(), button)));
  }
  // The scheduler's queues, in the order the view lists them.
  static std::vector<std::string> Rows(CX::PrinterFolderHostDialog& dialog) {
    std::vector<std::string> rows;
    IFolderView2* view = nullptr;
    if (dialog.GetBrowser() == nullptr ||
        FAILED(dialog.GetBrowser()->GetCurrentView(IID_IFolderView2, reinterpret_cast<void**>(&view))))
      return rows;
    // The view is not asked for a count; the first index without an item ends the list.
    for (int i = 0;; ++i) {
      IShellItem2* item = nullptr;
      if (view->GetItem(i, IID_IShellItem2, reinterpret_cast<void**>(&item)) != S_OK) break;
      LPWSTR name = nullptr;
      item->GetDisplayName(SIGDN_PARENTRELATIVEPARSING, &name);
      rows.push_back(S(WideStr(name)));
      CoTaskMemFree(name);
      item->Release();
    }
    view->Release();
    return rows;
  }
};

TEST_F(PrinterDialog, ADoubleClickEndsTheDialogWithThePrintersParsingName) {
  QivTest::CupsScheduler cups;
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_TRUE(cups.AddPdfQueue("PDF", "Office PDF writer"));
  ASSERT_TRUE(cups.AddPdfQueue("Draft", "Draft printer"));
  CX::PrinterFolderHostDialog dialog(AnsiStr("Select"), AnsiStr("Cancel"));
  ASSERT_NE(dialog.GetBrowser(), nullptr);
  const std::vector<std::string> rows = Rows(dialog);
  ASSERT_EQ(rows.size(), 2u);
  // One dialog is shown twice, which also proves that the second choice replaces the first.
  // Expected names come from the view's own rows, so the test does not depend on how the queues
  // are sorted. Traces are cleared each round so that the count of 1 belongs to that round.
  for (int row = 0; row < 2; ++row) {
    QivNatTest::ClearTraced();
    PostToRow(dialog, WM_LBUTTONDBLCLK, row);
    dialog.Show();
    EXPECT_EQ(S(dialog.GetPrinter()), rows[static_cast<size_t>(row)]);
    EXPECT_EQ(CountTraced("|PFOL|selected|" + rows[static_cast<size_t>(row)] + "|"), 1u);
  }
  EXPECT_EQ(dialog.GetResult(), 0);
}

TEST_F(PrinterDialog, TheSelectButtonTakesTheSelectionOrNothing) {
  QivTest::CupsScheduler cups;
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_TRUE(cups.AddPdfQueue("PDF"));
  CX::PrinterFolderHostDialog dialog(AnsiStr("Choose"), AnsiStr("Leave"));
  ASSERT_NE(dialog.GetBrowser(), nullptr);
  // The press selects the row, and the click on button 1 queued behind it then takes that
  // selection.
  PostToRow(dialog, WM_LBUTTONDOWN, 0);
  PostClick(dialog, 1);
  dialog.Show();
  EXPECT_EQ(S(dialog.GetPrinter()), "PDF");
  // A press below the rows takes the selection away: the button ends the dialog without a printer.
  PostToRow(dialog, WM_LBUTTONDOWN, 4);
  PostClick(dialog, 1);
  dialog.Show();
  EXPECT_EQ(S(dialog.GetPrinter()), "");
  // The two adjoining bars are the empty name, so the earlier line for PDF is not counted.
  EXPECT_EQ(CountTraced("|PFOL|selected||"), 1u);
}

TEST_F(PrinterDialog, CancelAndClosingLeaveTheResultEmpty) {
  QivTest::CupsScheduler cups;
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_TRUE(cups.AddPdfQueue("PDF"));
  CX::PrinterFolderHostDialog dialog(AnsiStr("Select"), AnsiStr("Cancel"));
  ASSERT_NE(dialog.GetBrowser(), nullptr);
  // A printer is selected first, so the empty result shows that Cancel ignores the selection and
  // not merely that there was none.
  PostToRow(dialog, WM_LBUTTONDOWN, 0);
  PostClick(dialog, 2);
  dialog.Show();
  EXPECT_EQ(S(dialog.GetPrinter()), "");
  PostToRow(dialog, WM_LBUTTONDOWN, 0);
  PostMessageW(dialog.GetHandle(), WM_CLOSE, 0, 0);
  dialog.Show();
  EXPECT_EQ(S(dialog.GetPrinter()), "");
  // PrinterSelected traces this prefix on each run, even with an empty name; a count of zero shows
  // that neither Cancel nor closing went through it.
  EXPECT_EQ(CountTraced("|PFOL|selected|"), 0u);
}

TEST_F(PrinterDialog, TheCaptionsAreTheCallersAndTheViewFillsTheSpaceAboveTheButtons) {
  QivTest::CupsScheduler cups;
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  CX::PrinterFolderHostDialog dialog(AnsiStr("Print here"), AnsiStr("Not now"));
  char16_t text[64] = {};
  GetWindowTextW(GetDlgItem(dialog.GetHandle(), 1), text, 64);
  EXPECT_EQ(S(WideStr(text)), "Print here");
  GetWindowTextW(GetDlgItem(dialog.GetHandle(), 2), text, 64);
  EXPECT_EQ(S(WideStr(text)), "Not now");
  // An empty scheduler is still a folder to show.
  ASSERT_NE(dialog.GetBrowser(), nullptr);
  EXPECT_TRUE(Rows(dialog).empty());
  RECT client{}, view{};
  GetClientRect(dialog.GetHandle(), &client);
  GetWindowRect(ViewOf(dialog), &view);
  EXPECT_EQ(view.right - view.left, client.right);
  // The 40 repeats kPrinterButtonRoom, which is local to the dialog's source file; a change there
  // must be made here as well.
  EXPECT_EQ(view.bottom - view.top, client.bottom - 40);
  for (unsigned kind : {10u, 20u, 40u, 50u, 60u}) EXPECT_TRUE(dialog.IsKindOf(kind)) << kind;
  // 30 falls between accepted kinds, so this catches a range test put in place of the separate
  // comparisons.
  EXPECT_FALSE(dialog.IsKindOf(30));
  EXPECT_EQ(dialog.GetKind(), 60u);
}

TEST_F(PrinterDialog, TheViewsContextMenuIsTraced) {
  QivTest::CupsScheduler cups;
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_TRUE(cups.AddPdfQueue("PDF"));
  CX::PrinterFolderHostDialog dialog(AnsiStr("Select"), AnsiStr("Cancel"));
  ASSERT_NE(dialog.GetBrowser(), nullptr);
  POINT at{5, 3};
  // WM_CONTEXTMENU carries screen coordinates, so the point inside row 0 is converted first.
  ClientToScreen(ViewOf(dialog), &at);
  // Sent, not posted: the view has handled the message when the call returns, and the traces can
  // be counted without showing the dialog.
  SendMessageW(ViewOf(dialog), WM_CONTEXTMENU, 0, MAKELPARAM(at.x, at.y));
  EXPECT_EQ(CountTraced("|PFOL|ctx menu|>>>|"), 1u);
  EXPECT_EQ(CountTraced("|PFOL|ctx menu|<<<|"), 1u);
}

TEST_F(PrinterDialog, WithoutASchedulerTheDialogEndsAtOnceWithoutPrinter) {
  QivTest::CupsScheduler cups{QivTest::CupsScheduler::Absent{}};
  CX::PrinterFolderHostDialog dialog(AnsiStr("Select"), AnsiStr("Cancel"));
  EXPECT_EQ(dialog.GetBrowser(), nullptr);
  // The constructor has already hidden the window, before Show is called.
  EXPECT_FALSE(IsWindowVisible(dialog.GetHandle()));
  EXPECT_EQ(dialog.Show(), 0);
  EXPECT_EQ(S(dialog.GetPrinter()), "");
  // The code is the failed step's HRESULT, printed as eight hex digits. A count of one also shows
  // that the failure is reported by the constructor alone and not again by Show.
  EXPECT_EQ(CountTraced("|PFOL|no printers folder|0x80070426|"), 1u);
}

TEST_F(PrinterDialog, TheSiteServiceAnswersTheBrowserAsADialog) {
  // A plain window takes the dialog's place, so the message posted by the default command stays in
  // the queue, where the test can look at it.
  WNDCLASSW wc{};
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = u"PrinterSiteOwner";
  RegisterClassW(&wc);
  HWND owner = CreateWindowExW(0, u"PrinterSiteOwner", u"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  IServiceProvider* service = nullptr;
  ASSERT_EQ(CX::CreatePrinterFolderSiteService(owner, WideStr("Select"), &service), S_OK);
  // The interfaces, and the service that gives the second one.
  void* object = &object;
  // object starts as a non-null pointer, so the null found afterwards must have been written by
  // the refused query.
  EXPECT_EQ(service->QueryInterface(IID_IOleWindow, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(service->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(service->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(service));
  unknown->Release();
  object = &object;
  // The interface asked for is one the object has; the call fails because of the service id alone.
  EXPECT_EQ(service->QueryService(IID_IOleWindow, IID_ICommDlgBrowser, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  ICommDlgBrowser2* browser = nullptr;
  ASSERT_EQ(service->QueryService(IID_ICommDlgBrowser, IID_ICommDlgBrowser2, reinterpret_cast<void**>(&browser)), S_OK);
  ICommDlgBrowser* base = nullptr;
  ASSERT_EQ(service->QueryInterface(IID_ICommDlgBrowser, reinterpret_cast<void**>(&base)), S_OK);
  // Asking the service and asking the object directly must lead to the same browser object.
  EXPECT_EQ(static_cast<void*>(base), static_cast<void*>(browser));
  base->Release();

  // The default menu text: the caption ("Select", 6 units) needs a seventh for its end.
  struct Case {
    int size;
    HRESULT result;
    const char* text;
  };
  // Sizes 6, 0 and -1 are refused and must leave the buffer as it was, which its starting text
  // shows. 7 is the smallest size that fits, and 32 is the whole array.
  for (const Case& c : {Case{6, S_FALSE, "untouched"}, Case{0, S_FALSE, "untouched"}, Case{-1, S_FALSE, "untouched"},
                        Case{7, S_OK, "Select"}, Case{32, S_OK, "Select"}}) {
    char16_t buffer[32] = u"untouched";
    EXPECT_EQ(browser->GetDefaultMenuText(nullptr, buffer, c.size), c.result) << c.size;
    EXPECT_EQ(S(WideStr(buffer)), c.text) << c.size;
  }
  EXPECT_EQ(browser->GetDefaultMenuText(nullptr, nullptr, 32), E_POINTER);
  // Every object is shown, whatever it is.
  ITEMIDLIST empty{};
  EXPECT_EQ(browser->IncludeObject(nullptr, &empty), S_OK);
  EXPECT_EQ(browser->IncludeObject(nullptr, nullptr), S_OK);
  EXPECT_EQ(browser->OnStateChange(nullptr, CDBOSC_SELCHANGE), S_OK);
  // Starts at a value other than 0, so the check below proves that the flags were written.
  DWORD flags = 7;
  EXPECT_EQ(browser->GetViewFlags(&flags), S_OK);
  EXPECT_EQ(flags, 0u);
  QivNatTest::ClearTraced();
  EXPECT_EQ(browser->Notify(nullptr, CDB2N_CONTEXTMENU_START), S_OK);
  // A notification that is neither the start nor the end of the menu is accepted without a trace,
  // so the counts below stay at one each.
  EXPECT_EQ(browser->Notify(nullptr, 77), S_OK);
  EXPECT_EQ(browser->Notify(nullptr, CDB2N_CONTEXTMENU_DONE), S_OK);
  EXPECT_EQ(CountTraced("|PFOL|ctx menu|>>>|"), 1u);
  EXPECT_EQ(CountTraced("|PFOL|ctx menu|<<<|"), 1u);
  // The default command goes to the dialog as 1097.
  EXPECT_EQ(browser->OnDefaultCommand(nullptr), S_OK);
  MSG message{};
  // Lowest and highest message are the same, so only this one can be taken from the queue.
  EXPECT_TRUE(PeekMessageW(&message, owner, CX::kMsgPrinterSelected, CX::kMsgPrinterSelected, PM_REMOVE));
  browser->Release();
  // Both interfaces share one count. With the browser reference given back just before, only the
  // creator's is left, so this Release returns 0; any other value would mean an unbalanced
  // reference above.
  EXPECT_EQ(service->Release(), 0u);
  DestroyWindow(owner);
}

}  // namespace
