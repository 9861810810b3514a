// The refresh marker in a stand-in browser window (platform/testing/browsersite.h): the folders it
// records, the shell notifications an "SX-Refresh" gives (seen by a window of the file manager's
// registered for them), and its end with the window.
#include "clients/online/shellx/objects/refreshmarker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/online/shellx/counts/lockcounts.h"
#include "plat/winuser.h"
#include "platform/testing/browsersite.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/shellchanges.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace SxExt;
using QivGuiBase::AnsiStr;

namespace {

const bool g_privateMarkerPlaces = (plattest::PrivatePlaces(), true);

std::vector<std::string> g_markerLines;

bool KeepMarkerLine(const char* line) {
  g_markerLines.emplace_back(line);
  return true;
}

size_t MarkerLinesWith(const std::string& text) {
  size_t n = 0;
  for (const std::string& line : g_markerLines) n += line.find(text) != std::string::npos;
  return n;
}

// The text the online menu hands the marker for a shown folder.
HRESULT ShowFolder(RefreshMarker* marker, const std::string& quotedParts) {
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_BSTR;
  in.bstrVal = SysAllocString(QivGuiBase::WideStr(AnsiStr(quotedParts.c_str())).GetStr());
  const HRESULT hr = marker->Exec(nullptr, 0, 0, &in, nullptr);
  VariantClear(&in);
  return hr;
}

LRESULT SendToSink(HWND sink, ULONG_PTR code, const std::string& text) {
  COPYDATASTRUCT copy{};
  copy.dwData = code;
  copy.cbData = static_cast<DWORD>(text.size() + 1);
  copy.lpData = const_cast<char*>(text.c_str());
  return SendMessageW(sink, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
}

class Marker : public ::testing::Test {
 protected:
  void SetUp() override {
    RefreshMarker::RegisterSink();
    g_markerLines.clear();
    QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
    QivGuiTrace::TraceSetStrHandler(KeepMarkerLine);
    marker = new RefreshMarker(static_cast<IServiceProvider*>(&site), AnsiStr("https://a.example/"), AnsiStr("ann"),
                               AnsiStr("C:\\Roots\\Ann"), AnsiStr("QOZ.root"), AnsiStr("C:\\Roots\\Ann\\Docs"), AnsiStr("QOZ.docs"));
  }
  void TearDown() override {
    if (marker != nullptr) {
      site.Fire(DISPID_ONQUIT);
      marker->Release();
    }
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  QivTest::BrowserSite site{true, true};
  RefreshMarker* marker = nullptr;
};

}  // namespace

TEST_F(Marker, ItOffersItselfInTheWindowAndOwnsASinkWindowTitledWithItsContext) {
  ASSERT_EQ(site.proffered.size(), 1u);
  void* found = nullptr;
  ASSERT_EQ(site.QueryService(site.proffered.begin()->second.first, IID_IOleCommandTarget, &found), S_OK);
  EXPECT_EQ(found, static_cast<IOleCommandTarget*>(marker));
  static_cast<IUnknown*>(found)->Release();
  const HWND sink = marker->SinkWindow();
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(FindWindowW(QivGuiBase::WideStr(KroBase::GetSXClassName()).GetStr(), u"https://a.example/|ann"), sink);
  EXPECT_EQ(MarkerLinesWith("[SXONLINE] marker [QOZ.root] initialized with [QOZ.docs]"), 1u);
  ASSERT_EQ(marker->Records().size(), 1u);
  EXPECT_EQ(marker->Records()[0].objectIds, std::vector<std::string>{"QOZ.docs"});
}

TEST_F(Marker, ShownFoldersAreRecordedOncePerParentAndAnEmptyObjectIdChangesNothing) {
  EXPECT_EQ(ShowFolder(marker, R"("C:\\Roots\\Ann""QOZ.root""C:\\Roots\\Ann\\Docs""QOZ.docs")"), S_OK);
  EXPECT_EQ(MarkerLinesWith("[SXONLINE] marker [QOZ.root] saw selection on [QOZ.docs] again"), 1u);
  EXPECT_EQ(ShowFolder(marker, R"("C:\\Roots\\Ann""QOZ.root""C:\\Roots\\Ann\\Mail""QOZ.mail")"), S_OK);
  EXPECT_EQ(MarkerLinesWith("[SXONLINE] marker [QOZ.root] saw selection on [QOZ.mail]"), 1u);
  EXPECT_EQ(ShowFolder(marker, R"("C:\\Roots\\Ann\\Docs""QOZ.docs""C:\\Roots\\Ann\\Docs\\Old""")"), S_OK);
  EXPECT_EQ(ShowFolder(marker, R"("C:\\Roots\\Ann\\Docs""QOZ.docs""C:\\Roots\\Ann\\Docs\\Old")"), S_OK);
  ASSERT_EQ(marker->Records().size(), 1u);
  EXPECT_EQ(marker->Records()[0].objectIds, (std::vector<std::string>{"QOZ.docs", "QOZ.mail"}));
  EXPECT_EQ(marker->Records()[0].objectFolders, (std::vector<std::string>{"C:\\Roots\\Ann\\Docs", "C:\\Roots\\Ann\\Mail"}));
}

TEST_F(Marker, ARefreshNotifiesEveryRecordThatListsTheObject) {
  plattest::ShellChangeRecorder recorder;
  ASSERT_TRUE(recorder.ready());
  // The same object shown under a second parent.
  ASSERT_EQ(ShowFolder(marker, R"("C:\\Shared""QOZ.shared""C:\\Shared\\Docs""QOZ.docs")"), S_OK);
  ASSERT_EQ(ShowFolder(marker, R"("C:\\Shared""QOZ.shared""C:\\Shared\\Other""QOZ.other")"), S_OK);
  ASSERT_EQ(marker->Records().size(), 2u);
  EXPECT_EQ(SendToSink(marker->SinkWindow(), kSxRefreshCode, "QOZ.docs"), 1);
  const std::vector<std::string> expected{"2000 C:\\Roots\\Ann\\Docs", "1000 C:\\Roots\\Ann", "2000 C:\\Shared\\Docs",
                                          "1000 C:\\Shared"};
  EXPECT_EQ(recorder.Take(), expected);
  EXPECT_EQ(MarkerLinesWith("[SXONLINE] marker [QOZ.root] saw attrchange of [QOZ.docs]"), 1u);
  EXPECT_EQ(MarkerLinesWith("[SXONLINE] marker [QOZ.shared] saw attrchange of [QOZ.docs]"), 1u);
  EXPECT_EQ(MarkerLinesWith("[SXONLINE] ignoring"), 0u);
}

TEST_F(Marker, AnUnknownObjectIsIgnoredAndOtherMessagesGoToTheDefaultProcedure) {
  plattest::ShellChangeRecorder recorder;
  EXPECT_EQ(SendToSink(marker->SinkWindow(), kSxRefreshCode, "QOZ.nobody"), 1);
  EXPECT_EQ(MarkerLinesWith("[SXONLINE] ignoring [QOZ.nobody]"), 1u);
  EXPECT_EQ(MarkerLinesWith("[SXONLINE] marker [QOZ.root] never has invoked [QOZ.nobody]"), 1u);
  // The default procedure answers a coded text of another code with 0 and nothing is refreshed.
  EXPECT_EQ(SendToSink(marker->SinkWindow(), kSxRefreshCode + 1, "QOZ.docs"), 0);
  EXPECT_TRUE(recorder.Take().empty());
  EXPECT_EQ(MarkerLinesWith("saw attrchange"), 0u);
}

// After an upload the desktop client sends the document's address to every window of the class;
// an address is no object id, so the marker ignores it.
TEST_F(Marker, TheDesktopClientsRefreshAfterAnUploadIsAnsweredAndIgnored) {
  KroBase::RunActionInWindows(4200, QivGuiBase::WideStr(KroBase::GetSXClassName()),
                              AnsiStr("https://a.example/qrndav/Docs/report.docx"));
  EXPECT_EQ(MarkerLinesWith("[SXONLINE] ignoring [https://a.example/qrndav/Docs/report.docx]"), 1u);
}

TEST_F(Marker, ClosingTheWindowRemovesTheSinkWindowAndTheService) {
  const HWND sink = marker->SinkWindow();
  ASSERT_TRUE(IsWindow(sink));
  EXPECT_EQ(site.sinks.size(), 1u);
  site.Fire(DISPID_NAVIGATECOMPLETE2, u"C:\\Roots\\Ann\\Docs");
  EXPECT_EQ(MarkerLinesWith("RefreshMarker: [C:\\Roots\\Ann\\Docs]"), 1u);
  const LONG held = LockValue(kLockOnline);
  site.Fire(DISPID_ONQUIT);
  EXPECT_EQ(MarkerLinesWith("RefreshMarker: window closed"), 1u);
  EXPECT_FALSE(IsWindow(sink));
  EXPECT_EQ(marker->SinkWindow(), nullptr);
  EXPECT_TRUE(site.proffered.empty());
  EXPECT_TRUE(site.sinks.empty());
  EXPECT_EQ(MarkerLinesWith("has been removed"), 1u);
  // The test's own reference is the last one.
  EXPECT_EQ(marker->Release(), 0u);
  marker = nullptr;
  EXPECT_EQ(MarkerLinesWith("[SXONLINE] marker released"), 1u);
  EXPECT_EQ(LockValue(kLockOnline), held - 1);
}

TEST(MarkerAlone, WithoutAProfferingSiteItHasNoSinkWindow) {
  RefreshMarker::RegisterSink();
  QivTest::BrowserSite site(false, true);
  g_markerLines.clear();
  QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
  QivGuiTrace::TraceSetStrHandler(KeepMarkerLine);
  auto* marker = new RefreshMarker(static_cast<IServiceProvider*>(&site), AnsiStr("https://a.example/"), AnsiStr("ann"),
                                   AnsiStr("C:\\Roots\\Ann"), AnsiStr("QOZ.root"), AnsiStr("C:\\Roots\\Ann\\Docs"), AnsiStr("QOZ.docs"));
  EXPECT_EQ(marker->SinkWindow(), nullptr);
  EXPECT_TRUE(marker->Records().empty());
  EXPECT_EQ(MarkerLinesWith("[SXONLINE] failed to initialize marker: "), 1u);
  EXPECT_EQ(marker->Release(), 0u);
  auto* alone = new RefreshMarker(nullptr, AnsiStr("https://a.example/"), AnsiStr("ann"), AnsiStr("C:\\R"), AnsiStr("P"),
                                  AnsiStr("C:\\R\\O"), AnsiStr("O"));
  EXPECT_EQ(alone->SinkWindow(), nullptr);
  EXPECT_EQ(alone->Release(), 0u);
  QivGuiTrace::TraceSetStrHandler(nullptr);
}
