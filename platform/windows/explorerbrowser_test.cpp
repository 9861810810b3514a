// The explorer browser of the printers folder over a CUPS scheduler of the test's own: the listed
// destinations, their names, what the dialog's browser is asked when the view is filled, clicked and
// opened for its context menu, and the failures without a scheduler or for another folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/explorerbrowser.h"
#include "plat/shellitem.h"
#include "plat/windows.h"
#include "platform/testing/cupsscheduler.h"

namespace {

// Keeps the low byte of each unit, which is enough for the ASCII names used here; null gives an
// empty string.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// The dialog's side: records what the view asks, includes everything but the names it is told to hide.
class RecordingDialog final : public IServiceProvider, public ICommDlgBrowser2 {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IServiceProvider) {
      *object = static_cast<IServiceProvider*>(this);
    } else if (riid == IID_ICommDlgBrowser || riid == IID_ICommDlgBrowser2) {
      *object = static_cast<ICommDlgBrowser2*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Counts without deleting, because the dialog is a member of the fixture and lives as long as it
  // does.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override {
    *object = nullptr;
    // The service is matched by its id, then the requested interface is looked up as usual, which
    // adds the reference that the view releases.
    return service == IID_ICommDlgBrowser ? QueryInterface(riid, object) : E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OnDefaultCommand(IShellView* view) override {
    calls.push_back(view != nullptr ? "default" : "default without view");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStateChange(IShellView*, ULONG change) override {
    calls.push_back("state " + std::to_string(change));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IncludeObject(IShellView*, PCUITEMID_CHILD item) override {
    // The child is one item whose text is the destination's name.
    const auto* bytes = reinterpret_cast<const unsigned char*>(item);
    // The item opens with its own size in two little-endian bytes, the size field included.
    // Characters follow in two bytes, of which the low one is kept: a size of 8 puts i at 2, 4 and
    // 6, giving three characters.
    const USHORT size = static_cast<USHORT>(bytes[0] | (bytes[1] << 8));
    std::string name;
    for (USHORT i = 2; i + 1 < size; i += 2) name += static_cast<char>(bytes[i]);
    calls.push_back("include " + name);
    // S_FALSE is a success code too, so hiding a name also checks that the view compares with
    // S_OK.
    return name == hide ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Notify(IShellView*, DWORD notification) override {
    calls.push_back("notify " + std::to_string(notification));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultMenuText(IShellView*, LPWSTR, int size) override {
    calls.push_back("menu text " + std::to_string(size));
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetViewFlags(DWORD* flags) override {
    *flags = 0;
    return S_OK;
  }
  ULONG refs = 1;
  std::vector<std::string> calls;
  std::string hide;
};

class PrintersFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"PrinterHost";
    // The result is not checked: when several tests run in one process the class is still there,
    // so the registration fails and the existing class serves.
    RegisterClassW(&wc);
    host_ = CreateWindowExW(0, u"PrinterHost", u"host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr, nullptr,
                            nullptr);
    ASSERT_NE(host_, nullptr);
  }
  void TearDown() override {
    // The browser goes first, while the host window still exists and COM is still initialised. Its
    // last release takes down the view's window and gives back the reference on dialog_. It is
    // null in a test that does not call Make.
    if (browser_ != nullptr) browser_->Release();
    DestroyWindow(host_);
    CoUninitialize();
  }
  // A browser with the dialog as its site, initialised in the host window.
  HRESULT Make(EXPLORER_BROWSER_OPTIONS options = EBO_NAVIGATEONCE | EBO_NOBORDER) {
    HRESULT hr = CoCreateInstance(CLSID_ExplorerBrowser, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                  IID_IExplorerBrowser, reinterpret_cast<void**>(&browser_));
    if (FAILED(hr)) return hr;
    IObjectWithSite* withSite = nullptr;
    hr = browser_->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite));
    if (FAILED(hr)) return hr;
    // The cast picks one of the two IUnknown bases, since a direct conversion would be ambiguous.
    // The site is set before browsing because the view takes it over when it is created.
    withSite->SetSite(static_cast<IServiceProvider*>(&dialog_));
    withSite->Release();
    const RECT rect{0, 0, 400, 260};
    const FOLDERSETTINGS settings{FVM_TILE, FWF_SINGLESEL | FWF_NOCLIENTEDGE | FWF_NOCOLUMNHEADER};
    browser_->SetOptions(options);
    return browser_->Initialize(host_, &rect, &settings);
  }
  HRESULT Browse() {
    PIDLIST_ABSOLUTE folder = nullptr;
    HRESULT hr = SHParseDisplayName(kPrintersFolderParsingName, nullptr, &folder, 0, nullptr);
    if (FAILED(hr)) return hr;
    hr = browser_->BrowseToIDList(folder, SBSP_SAMEBROWSER);
    ILFree(folder);
    return hr;
  }
  // The caller owns the returned reference and releases it; after a failure the pointer is null.
  IFolderView2* View() {
    IFolderView2* view = nullptr;
    EXPECT_EQ(browser_->GetCurrentView(IID_IFolderView2, reinterpret_cast<void**>(&view)), S_OK);
    return view;
  }
  // Failures come back as text in angle brackets, so a test can compare them in the same way as
  // names.
  static std::string Name(IFolderView2* view, int index, SIGDN form) {
    IShellItem2* item = nullptr;
    if (view->GetItem(index, IID_IShellItem2, reinterpret_cast<void**>(&item)) != S_OK) return "<no item>";
    LPWSTR name = nullptr;
    const HRESULT hr = item->GetDisplayName(form, &name);
    item->Release();
    if (hr != S_OK) return "<" + std::to_string(static_cast<unsigned>(hr)) + ">";
    const std::string text = Narrow(name);
    CoTaskMemFree(name);
    return text;
  }
  HWND ViewWindow() const { return FindWindowExW(host_, nullptr, kShellViewClass, nullptr); }
  // A press on the row, as the mouse gives it.
  void Press(UINT message, int row) {
    // Aims at the middle of the row: with a height of 20, row 1 gives y 30, which the view divides
    // back to 1. A row past the end gives a position below the list.
    SendMessageW(ViewWindow(), message, 0, MAKELPARAM(5, row * kShellViewRowHeight + kShellViewRowHeight / 2));
  }

  HWND host_ = nullptr;
  IExplorerBrowser* browser_ = nullptr;
  RecordingDialog dialog_;
};

TEST_F(PrintersFolder, TheParsingNameIsAFolderWithoutPath) {
  for (const char16_t* name : {kPrintersFolderParsingName,
                               u"::{21ec2020-3aea-1069-a2dd-08002b30309d}\\::{2227a280-3aea-1069-a2de-08002b30309d}"}) {
    PIDLIST_ABSOLUTE folder = nullptr;
    ASSERT_EQ(SHParseDisplayName(name, nullptr, &folder, 0, nullptr), S_OK);
    char16_t path[MAX_PATH];
    // The folder is virtual, so no file path comes out of its list.
    EXPECT_FALSE(SHGetPathFromIDListW(folder, path));
    ILFree(folder);
  }
  PIDLIST_ABSOLUTE folder = nullptr;
  // The first part of the name alone is refused, and the output pointer stays null.
  EXPECT_TRUE(FAILED(SHParseDisplayName(u"::{21EC2020-3AEA-1069-A2DD-08002B30309D}", nullptr, &folder, 0, nullptr)));
  EXPECT_EQ(folder, nullptr);
}

TEST_F(PrintersFolder, TheViewListsTheSchedulersDestinationsByName) {
  QivTest::CupsScheduler cups;
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_TRUE(cups.AddPdfQueue("PDF", "Office PDF writer"));
  ASSERT_TRUE(cups.AddPdfQueue("Draft"));
  ASSERT_TRUE(cups.AddPdfQueue("Hidden"));
  dialog_.hide = "Hidden";
  ASSERT_EQ(Make(), S_OK);
  ASSERT_EQ(Browse(), S_OK);
  // Every destination was offered to the dialog; the one it refused is not listed.
  EXPECT_NE(std::find(dialog_.calls.begin(), dialog_.calls.end(), "include Hidden"), dialog_.calls.end());
  IFolderView2* view = View();
  ASSERT_NE(view, nullptr);
  std::vector<std::string> parsing, shown;
  // Three queues less the hidden one leave two rows, so index 2 is asked for on purpose: its
  // missing item shows that the list ends there.
  for (int i = 0; i < 3; ++i) {
    parsing.push_back(Name(view, i, SIGDN_PARENTRELATIVEPARSING));
    shown.push_back(Name(view, i, SIGDN_NORMALDISPLAY));
  }
  EXPECT_EQ(parsing[2], "<no item>");
  parsing.pop_back();
  // Sorted so that the test does not depend on the order in which the scheduler lists its queues.
  std::sort(parsing.begin(), parsing.end());
  EXPECT_EQ(parsing, (std::vector<std::string>{"Draft", "PDF"}));
  std::sort(shown.begin(), shown.end());
  // The failed third entry is still in shown, and its opening angle bracket sorts before letters,
  // so the names stand at 1 and 2.
  EXPECT_EQ(shown[1], "Draft");
  EXPECT_EQ(shown[2], "Office PDF writer");
  EXPECT_EQ(Name(view, 0, SIGDN_FILESYSPATH), std::to_string(static_cast<unsigned>(E_INVALIDARG)).insert(0, "<") + ">");
  // Nothing is selected until a row is pressed.
  int index = 7;
  EXPECT_EQ(view->GetSelectedItem(-1, &index), S_FALSE);
  EXPECT_EQ(index, -1);
  view->Release();
}

TEST_F(PrintersFolder, PressesSelectAndADoubleClickRunsTheDialogsDefaultCommand) {
  QivTest::CupsScheduler cups;
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_TRUE(cups.AddPdfQueue("PDF"));
  ASSERT_TRUE(cups.AddPdfQueue("Draft"));
  ASSERT_EQ(Make(), S_OK);
  ASSERT_EQ(Browse(), S_OK);
  ASSERT_NE(ViewWindow(), nullptr);
  IFolderView2* view = View();
  ASSERT_NE(view, nullptr);
  // Drops the include calls logged while the view was filled.
  dialog_.calls.clear();
  Press(WM_LBUTTONDOWN, 1);
  int index = -1;
  EXPECT_EQ(view->GetSelectedItem(-1, &index), S_OK);
  EXPECT_EQ(index, 1);
  const std::string second = Name(view, 1, SIGDN_PARENTRELATIVEPARSING);
  // Below the last row nothing is selected.
  Press(WM_LBUTTONDOWN, 5);
  EXPECT_EQ(view->GetSelectedItem(-1, &index), S_FALSE);
  // A double click on a row selects it and goes to the dialog; one below the rows does not.
  Press(WM_LBUTTONDBLCLK, 5);
  Press(WM_LBUTTONDBLCLK, 0);
  EXPECT_EQ(view->GetSelectedItem(-1, &index), S_OK);
  EXPECT_EQ(index, 0);
  EXPECT_NE(Name(view, 0, SIGDN_PARENTRELATIVEPARSING), second);
  // Row 1, then none, then row 0 make three selection changes. The double click below the rows
  // adds nothing, as the selection is already empty, and the one on row 0 adds the default command
  // after its change.
  const std::vector<std::string> expected{"state 2", "state 2", "state 2", "default"};
  EXPECT_EQ(dialog_.calls, expected);
  view->Release();
}

TEST_F(PrintersFolder, AContextMenuTellsTheDialogBeforeAndAfter) {
  QivTest::CupsScheduler cups;
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_TRUE(cups.AddPdfQueue("PDF"));
  ASSERT_EQ(Make(), S_OK);
  ASSERT_EQ(Browse(), S_OK);
  dialog_.calls.clear();
  POINT at{5, kShellViewRowHeight / 2};
  // WM_CONTEXTMENU carries screen coordinates, which the view converts back to find row 0.
  ClientToScreen(ViewWindow(), &at);
  SendMessageW(ViewWindow(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(ViewWindow()), MAKELPARAM(at.x, at.y));
  // The request first selects the row; then come the start notice, the text query with its buffer
  // of 80 characters and the done notice.
  const std::vector<std::string> expected{"state 2", "notify 2", "menu text 80", "notify 1"};
  EXPECT_EQ(dialog_.calls, expected);
}

TEST_F(PrintersFolder, WithoutASchedulerBrowsingFails) {
  QivTest::CupsScheduler cups{QivTest::CupsScheduler::Absent{}};
  ASSERT_EQ(Make(), S_OK);
  // The browse fails before a view is made, so there is neither a current view nor a child window.
  EXPECT_EQ(Browse(), HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE));
  IFolderView2* view = nullptr;
  EXPECT_EQ(browser_->GetCurrentView(IID_IFolderView2, reinterpret_cast<void**>(&view)), E_FAIL);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(ViewWindow(), nullptr);
}

TEST_F(PrintersFolder, OnlyThePrintersFolderAndOnlyOnceWhenNavigatingOnce) {
  QivTest::CupsScheduler cups;
  ASSERT_TRUE(cups.Ready()) << cups.Log();
  ASSERT_EQ(Make(), S_OK);
  PIDLIST_ABSOLUTE other = ILCreateFromPathW(u"C:\\tmp");
  ASSERT_NE(other, nullptr);
  // The refused folder does not count as a navigation, so the first Browse after it succeeds and
  // the second fails.
  EXPECT_EQ(browser_->BrowseToIDList(other, SBSP_SAMEBROWSER), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
  ILFree(other);
  EXPECT_EQ(Browse(), S_OK);
  EXPECT_EQ(Browse(), E_FAIL);
  // Initialising twice is refused.
  const RECT rect{0, 0, 10, 10};
  // The parent given in Make is still set, since Destroy has not been called.
  EXPECT_EQ(browser_->Initialize(host_, &rect, nullptr), E_UNEXPECTED);
}

}  // namespace
