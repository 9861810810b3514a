// The site of a page over the layer's browser runtime: the failures reported to the client UI process
// (tools/qivui) by stage, the cookies, the browser process's failures, new windows that go to the
// standard browser (recording stand-ins on the search path), the focus handed to the program the
// frame is embedded in, client certificates, titles and closing.
#include "clients/online/wincx/host/site.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/testing/toolprocess.h"
#include "clients/online/wincx/testing/webviewhost.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/registry/regvalues.h"

namespace {

namespace fs = std::filesystem;
namespace WV = QivPlat::WebView;
using QivGuiBase::AnsiStr;
using QivNatTest::CountTraced;

// The comma operator runs PrivatePlaces for its effect and yields true, so the call happens while
// this file's statics are initialised, before main starts a fixture or a test body. The constant
// itself carries no information.
const bool g_places = (plattest::PrivatePlaces(), true);

// Gives the code as a signed decimal number, the form in which the tool process prints a posted
// HRESULT. E_ACCESSDENIED, 0x80070005, becomes -2147024891.
std::string Hex(HRESULT hr) { return std::to_string(static_cast<long long>(hr)); }

// Adds two ways to reach a page to the shared fixture. ViewOf finds the runtime's view of an
// address, and SiteIn builds a site directly on a TestFrame, so that a test can see which commands
// and titles the site passes to its frame.
class SiteTest : public cxtest::HostFixture {
 protected:
  // The one open view of the page.
  static unsigned ViewOf(const std::string& page) {
    // The expectation does not stop the helper, because the fatal assertions of gtest need a
    // function returning void. With no open view the result is 0; with several it is the first
    // one.
    const std::vector<WV::ViewInfo> views = cxtest::OpenViews(page);
    EXPECT_EQ(views.size(), 1u) << page;
    return views.empty() ? 0 : views[0].id;
  }
  // The site of the test's own frame, its controller started by the container; the site's command target.
  IOleCommandTarget* SiteIn(cxtest::TestFrame& frame, const std::string& page, const std::string& cookies,
                            const std::string& domain) {
    // Receives the one reference that CreateSite hands out. It passes on to the test, which must
    // release it even after the site has been closed.
    IOleCommandTarget* site = nullptr;
    const QivGuiBase::WideStr address(AnsiStr(page.c_str()));
    // The site takes over the address string made by SysAllocString, so it is not freed here. The
    // cookie strings are temporaries that last until the call returns.
    EXPECT_EQ(CX::CreateSite(7, context_, &frame, SysAllocString(address.GetStr()), QivGuiBase::WideStr(AnsiStr(cookies.c_str())),
                             QivGuiBase::WideStr(AnsiStr(domain.c_str())), QivGuiBase::WideStr("/"), &site),
              S_OK);
    // Counted before the start is asked for, so that this controller's arrival shows as an
    // increase. Completions of sites made earlier in the same test cannot end the wait below.
    const size_t before = ControllerCompletions();
    VARIANT in;
    VariantInit(&in);
    // The variant only borrows the site: no reference is added for it, and so VariantClear must
    // not be called on it. Clearing it would release the reference that the caller is to get.
    in.vt = VT_UNKNOWN;
    in.punkVal = site;
    EXPECT_EQ(container_->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, &in, nullptr), S_OK);
    cxtest::PumpUntil([&] { return ControllerCompletions() > before; });
    return site;
  }
};

TEST_F(SiteTest, ASiteBeforeTheEnvironmentAndEachLaterStageReportTheirFailureAndCloseTheFrame) {
  // Plays the client UI process and prints one line for each message posted to it. Its window has
  // to exist before the first failure, or there would be nobody to receive the 1101 report.
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  // Stage 1: the environment has not completed yet.
  MakeContainer();
  IOleCommandTarget* frame = NewFrame();
  ASSERT_NE(frame, nullptr);
  // The frame answers S_FALSE when the container cannot start the controller; the report has the code.
  EXPECT_EQ(ShowPage(frame, "https://dms.example/qrn/early"), S_FALSE);
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "posted 1101 1 " + Hex(OLE_E_BLANK));
  EXPECT_EQ(CountTraced("The creation of a Web View controller has failed"), 1u);
  EXPECT_EQ(CountTraced("[UIHOST] --I--"), 1u);  // the frame's close took its item
  // The failed start has already closed the frame, so an explicit close finds nothing left. The
  // reference from NewFrame is still held and is released separately.
  EXPECT_EQ(frame->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_FALSE);
  frame->Release();
  // From here on the environment is complete, which lets the cases below get past stage 1 and fail
  // at the later stage each of them is made for.
  WaitForEnvironment(1);

  struct Case {
    const char* page;
    WV::Faults faults;
    int stage;
    HRESULT code;
    const char* report;
  };
  // Each set carries a single fault, so the runtime succeeds up to the stage under test. The first
  // two both end in stage 2: one fails the creation call itself, the other fails only in its
  // completion handler.
  WV::Faults controllerAtOnce, controllerLater, noView, noNavigation;
  controllerAtOnce.controllerAtOnce = E_ACCESSDENIED;
  controllerLater.controllerAtCompletion = E_OUTOFMEMORY;
  noView.view = E_NOINTERFACE;
  noNavigation.navigate = E_INVALIDARG;
  const Case cases[] = {
      {"https://dms.example/qrn/a", controllerAtOnce, 2, E_ACCESSDENIED, "The creation of a Web View controller has failed"},
      {"https://dms.example/qrn/b", controllerLater, 2, E_OUTOFMEMORY, "The creation of a Web View controller has failed"},
      {"https://dms.example/qrn/c", noView, 3, E_NOINTERFACE, "Web View controller failed to provide a view object"},
      {"https://dms.example/qrn/d", noNavigation, 4, E_INVALIDARG, "Web View failed to start navigation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    QivNatTest::ClearTraced();
    WV::SetFaults(c.faults);
    const size_t before = ControllerCompletions();
    IOleCommandTarget* shown = NewFrame();
    ASSERT_NE(shown, nullptr);
    const HRESULT asked = ShowPage(shown, c.page);
    // Only a creation refused at once is known before ShowPage returns, hence S_FALSE and no
    // completion to wait for. In the other cases ShowPage has already answered S_OK, and the
    // failure comes out while messages are pumped.
    if (c.faults.controllerAtOnce == S_OK) {
      EXPECT_EQ(asked, S_OK);
      cxtest::PumpUntil([&] { return ControllerCompletions() > before; });
    } else {
      EXPECT_EQ(asked, S_FALSE);
    }
    ASSERT_TRUE(ui.ReadLine(line));
    EXPECT_EQ(line, "posted 1101 " + std::to_string(c.stage) + " " + Hex(c.code));
    EXPECT_EQ(CountTraced(c.report), 1u);
    EXPECT_EQ(CountTraced("[UIHOST] --I--"), 1u);
    EXPECT_TRUE(cxtest::OpenViews(c.page).empty());
    shown->Release();
    // Taken back at the end of each turn, so that the last fault is not still set when the loop is
    // left.
    WV::SetFaults({});
  }
  EXPECT_EQ(ui.Quit(), 0);
}

TEST_F(SiteTest, CookiesAreHttpOnlyAndLaxAndSecureOnlyForAnHttpsPageWithoutTheirValuesInAnyText) {
  MakeContainer();
  WaitForEnvironment(1);
  // The upper-case HTTPS row shows that the scheme is compared without regard to case: its cookies
  // must be secure just like those of the first row.
  struct Case {
    const char* page;
    bool secure;
  } cases[] = {{"https://dms.example/qrn/s", true}, {"HTTPS://dms.example/qrn/u", true}, {"http://dms.example/qrn/p", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    QivNatTest::ClearTraced();
    // The doubled and the trailing semicolon leave empty pairs in the list. They must neither stop
    // the reading, since ext follows the first of them, nor spoil the two real cookies.
    IOleCommandTarget* frame = OpenPage(c.page, "QRN=s3cr3t-one;;ext=s3cr3t-two;");
    ASSERT_NE(frame, nullptr);
    const std::vector<WV::ViewInfo> views = cxtest::OpenViews(c.page);
    ASSERT_EQ(views.size(), 1u);
    // The runtime keeps cookies by data folder, not by page, so the list is narrowed to this
    // domain and the two names before it is counted.
    std::vector<WV::CookieInfo> cookies = WV::Cookies(views[0].dataFolder);
    std::vector<WV::CookieInfo> mine;
    for (const WV::CookieInfo& cookie : cookies)
      if (cookie.domain == "dms.example" && (cookie.name == "QRN" || cookie.name == "ext")) mine.push_back(cookie);
    ASSERT_EQ(mine.size(), 2u);
    for (const WV::CookieInfo& cookie : mine) {
      EXPECT_TRUE(cookie.httpOnly) << cookie.name;
      EXPECT_EQ(cookie.secure, c.secure) << cookie.name;
      EXPECT_EQ(cookie.sameSite, COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX) << cookie.name;
      EXPECT_EQ(cookie.path, "/");
    }
    // The length stands in for the value: "s3cr3t-one" has 10 characters, and so has "s3cr3t-two".
    EXPECT_EQ(CountTraced("Provided credentials|QRN|length|10|domain|dms.example|path|/"), 2u);  // traced and reported
    EXPECT_EQ(CountTraced("Provided credentials|ext|length|10|domain|dms.example|path|/"), 2u);
    // All values in this test share this prefix, so one search proves that none of them got into a
    // trace or a report.
    EXPECT_EQ(CountTraced("s3cr3t"), 0u);
    EXPECT_EQ(frame->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr), S_OK);
    frame->Release();
  }

  // Without a domain: no cookie, and the page is still shown.
  QivNatTest::ClearTraced();
  cxtest::TestFrame frame(nullptr);
  IOleCommandTarget* site = SiteIn(frame, "https://dms.example/qrn/nodomain", "QRN=s3cr3t-three", "");
  EXPECT_EQ(CountTraced("|VAPP|   web view|no credentials|"), 1u);
  EXPECT_EQ(CountTraced("Web View navigation has been started"), 1u);
  EXPECT_EQ(cxtest::OpenViews("https://dms.example/qrn/nodomain").size(), 1u);
  EXPECT_EQ(CountTraced("s3cr3t"), 0u);
  EXPECT_EQ(site->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_OK);
  // A second close finds nothing to do.
  EXPECT_EQ(site->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_FALSE);
  // The two closes above reach the frame as one command: the site tells its frame only when there
  // was something to close.
  EXPECT_EQ(frame.Count(OLECMDID_CLOSE), 1u);
  site->Release();
}

TEST_F(SiteTest, AFailedBrowserProcessIsReportedAndClosesTheWindowUnlessItOnlyHangs) {
  MakeContainer();
  WaitForEnvironment(1);
  // Each row fires one kind and reason and gives the exact text expected. Crashed, launch failed
  // and out of memory have a wording of their own; unresponsive and terminated end in "No reason
  // available". A hanging renderer is also reported with the type Unknown.
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    COREWEBVIEW2_PROCESS_FAILED_REASON reason;
    bool args2;
    const char* report;
    bool closes;
  } cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, COREWEBVIEW2_PROCESS_FAILED_REASON_UNRESPONSIVE, true,
       "A Microsoft Web View process is unresponsive. [Type = Unknown]: No reason available", false},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, true,
       "A Microsoft Web View process has exited. [Type = Browser]: The process has crashed.", true},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED, true,
       "A Microsoft Web View process has exited. [Type = GPU]: The process failed to start.", true},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY, true,
       "A Microsoft Web View process has exited. [Type = Renderer]: The process ran out of memory.", true},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED, true,
       "A Microsoft Web View process has exited. [Type = Frame Renderer]: No reason available", true},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, true,
       "A Microsoft Web View process has exited. [Type = Unknown]: The process has crashed.", true},
      // The reason comes only with the later arguments.
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, false,
       "A Microsoft Web View process has exited. [Type = Utility]: No reason available", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string page = "https://dms.example/qrn/failed" + std::to_string(++n);
    SCOPED_TRACE(page);
    WV::Faults faults;
    // When set, the event arguments lack the later interface that carries the reason. The last row
    // therefore passes CRASHED and still expects "No reason available".
    faults.noProcessFailedArgs2 = !c.args2;
    WV::SetFaults(faults);
    IOleCommandTarget* frame = OpenPage(page);
    ASSERT_NE(frame, nullptr);
    const unsigned view = ViewOf(page);
    // The logged events are compared with the count taken just before the failure, because earlier
    // rows have already added theirs.
    const size_t boxes = QivNatTest::LoggedEvents("Microsoft Web View").size();
    QivNatTest::ClearTraced();
    const WV::EventOutcome outcome = WV::FireProcessFailed(view, c.kind, c.reason, "the process \"x\\y\"");
    EXPECT_EQ(outcome.handlers, 1u);
    EXPECT_EQ(CountTraced(c.report), 1u);
    // The box is answered unshown here, and reported.
    EXPECT_EQ(QivNatTest::LoggedEvents("Microsoft Web View").size(), boxes + (c.closes ? 1u : 0u));
    EXPECT_EQ(cxtest::OpenViews(page).empty(), c.closes);
    EXPECT_EQ(CountTraced("[UIHOST] --I--"), c.closes ? 1u : 0u);
    // Needed for the row that leaves the window open. For the others the page is already gone, so
    // the result differs by row and is not checked.
    frame->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
    frame->Release();
    WV::SetFaults({});
  }
}

// A program that writes its arguments, one a line, into the record of its name.
std::string Recorder(const std::string& relative) {
  // The script writes to a ".part" file and renames it to ".record" only when all arguments are in
  // it. A reader that waits for the record therefore never finds half of it.
  const std::string host = cxtest::HostFolder(relative);
  fs::create_directories(fs::path(host).parent_path());
  // The stream is a temporary that is closed at the end of this statement, so the whole script is
  // on disk before it is made executable.
  std::ofstream(host) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << host << ".part'\nmv '"
                      << host << ".part' '" << host << ".record'\n";
  chmod(host.c_str(), 0755);
  return host;
}

std::vector<std::string> Recorded(const std::string& host) {
  const std::string record = host + ".record";
  while (!fs::exists(record)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Removed once read, so that a later call waits for a new start of the program instead of
  // reading the old record again.
  fs::remove(record);
  return lines;
}

TEST_F(SiteTest, ANewWindowGoesToTheStandardBrowserOnlyForAWebAddress) {
  const std::string edge = Recorder("Edge/msedge.exe");
  // A mail handler is registered as well, so that the refusal of the mailto address below comes
  // from the check of the scheme and not from the lack of a program to start.
  const std::string mailer = Recorder("Mail/mailer.exe");
  const QivGuiBase::Registry https(AnsiStr("HKEY_CLASSES_ROOT\\https")), mailto(AnsiStr("HKEY_CLASSES_ROOT\\mailto"));
  ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\https\\shell\\open\\command", nullptr, nullptr,
                                      ("\"" + cxtest::WindowsPath(edge) + "\" --single-argument %1").c_str()));
  ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\mailto\\shell\\open\\command", nullptr, nullptr,
                                      ("\"" + cxtest::WindowsPath(mailer) + "\" \"%1\"").c_str()));
  MakeContainer();
  WaitForEnvironment(1);
  IOleCommandTarget* frame = OpenPage("https://dms.example/qrn/links");
  ASSERT_NE(frame, nullptr);
  WV::Page page(ViewOf("https://dms.example/qrn/links"));

  // Addresses of other schemes reach nobody and open no window.
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "mailto:someone@example.com"}) {
    SCOPED_TRACE(address);
    QivNatTest::ClearTraced();
    const WV::EventOutcome outcome = page.OpenWindow(address);
    // The request counts as handled even when the address is refused. That keeps the browser from
    // opening a window of its own for it.
    EXPECT_TRUE(outcome.handled);
    EXPECT_EQ(CountTraced("Opening standard browser failed: only http and https addresses"), 1u);
    EXPECT_EQ(CountTraced("Opened standard browser"), 0u);
  }

  QivNatTest::ClearTraced();
  const std::string address = "https://other.example/a%20b/c?first=1&second=two%20words&empty";
  const WV::EventOutcome outcome = page.OpenWindow(address);
  EXPECT_TRUE(outcome.handled);
  // The address arrives as one argument with its escapes intact: "%20" is not decoded and "&" does
  // not split it, although the registered command has no quotes around %1.
  EXPECT_EQ(Recorded(edge), (std::vector<std::string>{"--single-argument", address}));
  EXPECT_EQ(CountTraced("Web View ==> standard browser navigation requested"), 1u);
  EXPECT_EQ(CountTraced("|VAPP|   web view|https|"), 1u);
  EXPECT_EQ(CountTraced("|VAPP|   web view|other.example|"), 1u);
  // The trace shows the query decoded and in columns: the name is filled up to 24 characters (6 +
  // 18) and the value to 76 (9 + 67). For "first" the sums are 5 + 19 and 1 + 75.
  EXPECT_EQ(CountTraced("|VAPP|   web view|" + std::string("second") + std::string(18, ' ') + "|two words" +
                        std::string(67, ' ') + "|"),
            1u);
  EXPECT_EQ(CountTraced("|VAPP|   web view|first" + std::string(19, ' ') + "|1" + std::string(75, ' ') + "|"), 1u);
  EXPECT_EQ(CountTraced("Opened standard browser"), 1u);
  EXPECT_GE(CountTraced(address), 1u);  // the report of the address
  // The mail client was never started: its handler got nothing.
  EXPECT_FALSE(fs::exists(mailer + ".record"));
  frame->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
  frame->Release();
  https.RemoveKey();
  mailto.RemoveKey();
}

TEST_F(SiteTest, F6InAFrameEmbeddedInAnotherProgramHandsItTheFocus) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  // This window belongs to the tool's process, which makes it the foreign program that the walk up
  // from the focus window has to find.
  HWND embedder = static_cast<HWND>(ui.ReadWindow());
  ASSERT_NE(embedder, nullptr);
  MakeContainer();
  WaitForEnvironment(1);

  cxtest::TestFrame embedded(embedder);
  ASSERT_NE(embedded.window, nullptr);
  IOleCommandTarget* site = SiteIn(embedded, "https://dms.example/qrn/embedded", "", "");
  const unsigned view = ViewOf("https://dms.example/qrn/embedded");
  // The walk starts at the focus window, so the focus must be inside the embedded frame before the
  // key is fired.
  SetFocus(embedded.window);
  ASSERT_EQ(GetFocus(), embedded.window);
  // A key up, and other keys, stay with the page.
  EXPECT_FALSE(WV::FireAcceleratorKey(view, COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP, 117).handled);
  // 117 is the virtual key code of F6 and 118 that of F7. Only the F6 key going down may be taken
  // from the page.
  EXPECT_FALSE(WV::FireAcceleratorKey(view, COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, 118).handled);
  EXPECT_EQ(GetFocus(), embedded.window);
  EXPECT_TRUE(WV::FireAcceleratorKey(view, COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, 117).handled);
  // GetFocus knows only the windows of the calling thread, so null means that the focus has left
  // them. The line read from the tool below proves where it went.
  EXPECT_EQ(GetFocus(), nullptr);
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "focus main");
  site->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
  site->Release();

  // A stand-alone frame keeps F6 for its page.
  cxtest::TestFrame alone(nullptr);
  site = SiteIn(alone, "https://dms.example/qrn/alone", "", "");
  SetFocus(alone.window);
  // Without a window of another process above the frame the focus has nowhere to go. The key is
  // then reported as not handled, which leaves it to the page, and the focus stays put.
  EXPECT_FALSE(WV::FireAcceleratorKey(ViewOf("https://dms.example/qrn/alone"), COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, 117).handled);
  EXPECT_EQ(GetFocus(), alone.window);
  site->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
  site->Release();
  EXPECT_EQ(ui.Quit(), 0);
}

TEST_F(SiteTest, OneClientCertificateIsChosenAndTitlesReachTheFrame) {
  MakeContainer();
  WaitForEnvironment(1);
  cxtest::TestFrame frame(nullptr);
  IOleCommandTarget* site = SiteIn(frame, "https://dms.example/qrn/cert", "", "");
  const unsigned view = ViewOf("https://dms.example/qrn/cert");
  // The page's focus follows the controller's arrival.
  WV::ViewInfo info;
  ASSERT_TRUE(WV::FindView(view, info));
  EXPECT_EQ(info.lastFocusReason, COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  EXPECT_TRUE(info.visible);
  EXPECT_EQ(info.bounds.right, 400);
  // The page host object, which has no named members; a frame without an external object gives
  // the page no "TP".
  EXPECT_EQ(info.hostObjects, (std::vector<std::string>{"CX"}));
  WV::Page script(view);
  // The error is DISP_E_UNKNOWNNAME: the object is there for the script, but looking up a member
  // by name fails.
  EXPECT_EQ(script.Call("CX", "invoke", {WV::Value::String("{}")}).error, "0x80020006");

  // A single certificate leaves nothing to choose, so the site selects index 0 and marks the
  // request handled. With two it selects none (-1) and leaves the request unhandled.
  WV::EventOutcome one = WV::FireClientCertificateRequested(view, "dms.example", {"CN=tester"});
  EXPECT_TRUE(one.handled);
  EXPECT_EQ(one.selected, 0);
  WV::EventOutcome two = WV::FireClientCertificateRequested(view, "dms.example", {"CN=tester", "CN=other"});
  EXPECT_FALSE(two.handled);
  EXPECT_EQ(two.selected, -1);

  WV::Page page(view);
  page.SetTitle("Documents");
  // The title travels from the page's event through the site to the frame as its SETTITLE command,
  // while the status text below is only checked in the trace.
  EXPECT_EQ(frame.title, "Documents");
  EXPECT_EQ(CountTraced("Title |Documents|"), 1u);
  page.SetStatusText("Loading");
  EXPECT_EQ(CountTraced("Status |Loading|"), 1u);
  // The page's own close closes the site, which tells its frame.
  page.RequestClose();
  EXPECT_EQ(CountTraced("[UIHOST] close requested"), 1u);
  EXPECT_EQ(frame.Count(OLECMDID_CLOSE), 1u);
  EXPECT_TRUE(cxtest::OpenViews("https://dms.example/qrn/cert").empty());
  // The close asked for by the page has already done the work, so the container's side finds
  // nothing left. The site object itself lives on until the release that follows.
  EXPECT_EQ(site->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_FALSE);
  site->Release();
}

}  // namespace
