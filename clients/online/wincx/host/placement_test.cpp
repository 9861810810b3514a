// Where a browser frame's window opens, over monitors and taskbars the tests set: the fitting rule,
// the stored show states, the corner next to the notification area, the hidden and the embedded
// mode, the placement written back when the window moves, and the keyboard handler of the active
// frame.
#include "clients/online/wincx/host/placement.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "clients/common/testing/toolprocess.h"
#include "clients/online/wincx/host/frame.h"
#include "clients/online/wincx/testing/webviewhost.h"
#include "clients/online/wincx/webapp/appload.h"
#include "qiv/gui/base/system/app.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using QivNatTest::CountTraced;

const bool g_places = (plattest::PrivatePlaces(), true);

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Text(const RECT& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "}";
}

// The screen of a test; the one before comes back afterwards.
class ScopedScreen {
 public:
  explicit ScopedScreen(const QivPlat::ScreenLayout& layout) : before_(QivPlat::GetScreenLayout()) {
    QivPlat::SetScreenLayout(layout);
  }
  ~ScopedScreen() { QivPlat::SetScreenLayout(before_); }

 private:
  QivPlat::ScreenLayout before_;
};

// Two monitors side by side, each with its work area above a 40-pixel taskbar.
QivPlat::ScreenLayout TwoMonitors() {
  QivPlat::ScreenLayout layout;
  layout.monitors.push_back({RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, u""});
  layout.monitors.push_back({RECT{1920, 0, 3200, 1024}, RECT{1920, 0, 3200, 1024}, u""});
  layout.taskbarEdge = ABE_BOTTOM;
  layout.taskbar = RECT{0, 1040, 1920, 1080};
  return layout;
}

TEST(WindowFitting, ARectangleMovesIntoItsWorkAreaOrIsDroppedWhenMoreThanAFifthLiesOutside) {
  const ScopedScreen screen(TwoMonitors());
  struct Case {
    const char* what;
    RECT given;
    bool fits;
    RECT fitted;
  };
  const Case cases[] = {
      {"inside", {100, 100, 900, 700}, true, {100, 100, 900, 700}},
      {"a small overhang below", {100, 400, 900, 1140}, true, {100, 300, 900, 1040}},
      {"more than a fifth below", {100, 500, 900, 1300}, false, {}},
      {"left of the work area: moved right first", {-300, 100, 500, 700}, true, {0, 100, 800, 700}},
      {"above the second monitor: moved down first", {2000, -400, 2800, 200}, true, {2000, 0, 2800, 600}},
      {"a small overhang right of the second monitor", {2500, 100, 3300, 700}, true, {2400, 100, 3200, 700}},
      {"on no monitor", {5000, 5000, 5800, 5600}, false, {}},
      {"narrower than the minimum", {100, 100, 399, 700}, false, {}},
      {"lower than the minimum", {100, 100, 900, 499}, false, {}},
      {"larger than the work area: cut to it", {0, 0, 2000, 1100}, true, {0, 0, 1920, 1040}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RECT r = c.given;
    EXPECT_EQ(CX::FitIntoWorkArea(r, 400, 500), c.fits);
    if (c.fits) {
      EXPECT_TRUE(SameRect(r, c.fitted)) << Text(r);
    }
  }
}

TEST(WindowFitting, TheNotificationAreaCornerFollowsTheTaskbarsEdge) {
  struct Case {
    UINT edge;
    RECT taskbar;
    RECT work;
    POINT at;
  };
  const Case cases[] = {
      {ABE_BOTTOM, {0, 1040, 1920, 1080}, {0, 0, 1920, 1040}, {1120, 440}},
      {ABE_TOP, {0, 0, 1920, 40}, {0, 40, 1920, 1080}, {1120, 40}},
      {ABE_LEFT, {0, 0, 60, 1080}, {60, 0, 1920, 1080}, {60, 480}},
      {ABE_RIGHT, {1860, 0, 1920, 1080}, {0, 0, 1860, 1080}, {1060, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    QivPlat::ScreenLayout layout;
    layout.monitors.push_back({RECT{0, 0, 1920, 1080}, c.work, u""});
    layout.taskbarEdge = c.edge;
    layout.taskbar = c.taskbar;
    const ScopedScreen screen(layout);
    POINT at{};
    ASSERT_TRUE(CX::GetNotificationAreaPosition(800, 600, at));
    EXPECT_EQ(at.x, c.at.x);
    EXPECT_EQ(at.y, c.at.y);
  }
  QivPlat::ScreenLayout none = TwoMonitors();
  none.hasTaskbar = false;
  const ScopedScreen screen(none);
  POINT at{};
  EXPECT_FALSE(CX::GetNotificationAreaPosition(800, 600, at));
}

class PlacementTest : public cxtest::HostFixture {
 protected:
  void SetUp() override {
    cxtest::HostFixture::SetUp();
    MakeContainer();
    WaitForEnvironment(1);
  }
  void TearDown() override {
    for (IOleCommandTarget* frame : frames_) {
      frame->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
      frame->Release();
    }
    for (const Registry& key : keys_) key.RemoveKey();
    cxtest::HostFixture::TearDown();
  }
  // A window key with these "pos" values (and "appmode" and "appparent" as the loader writes them).
  Registry Key(const std::string& name, const std::vector<std::pair<const char*, std::string>>& pos, int64_t mode = 0,
               const std::string& parent = "0") {
    const Registry key(AnsiStr(("HKEY_CURRENT_USER\\Software\\QivTest\\apps\\" + name).c_str()));
    key.RemoveKey();
    CX::VAppValues values;
    values.displayName = "Placed";
    values.url = ("https://dms.example/qrn/" + name).c_str();
    values.appMode = mode;
    values.appParent = parent.c_str();
    EXPECT_TRUE(CX::RegWriteVApp(key, values));
    for (const auto& [value, text] : pos) EXPECT_TRUE(key.Write(AnsiStr("pos"), AnsiStr(value), AnsiStr(text.c_str())));
    keys_.push_back(key);
    return key;
  }
  // The frame's window as made, and then opened for the key.
  HWND Open(const Registry& key, HWND* made = nullptr) {
    const size_t before = ControllerCompletions();
    IOleCommandTarget* frame = NewFrame();
    if (frame == nullptr) return nullptr;
    frames_.push_back(frame);
    if (made != nullptr) *made = Window(frame);
    EXPECT_EQ(ShowPage(frame, key.GetPath().GetStr()), S_OK);
    cxtest::PumpUntil([&] { return ControllerCompletions() > before; });
    return Window(frame);
  }
  static HWND Window(IOleCommandTarget* frame) {
    CX::IBrowserFrame* own = nullptr;
    if (FAILED(frame->QueryInterface(CX::IID_IBrowserFrame, reinterpret_cast<void**>(&own)))) return nullptr;
    HWND window = own->GetFrameWindow();
    own->Release();
    return window;
  }
  static RECT Border() {
    RECT border{};
    AdjustWindowRectEx(&border, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
    return border;
  }
  static RECT WindowRect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
  }
  std::vector<IOleCommandTarget*> frames_;
  std::vector<Registry> keys_;
};

TEST_F(PlacementTest, StoredShowStatesOpenRestoredOrMaximizedAndATooSmallRestoredRectangleFallsThrough) {
  const ScopedScreen screen(TwoMonitors());
  const std::vector<std::pair<const char*, std::string>> restored{
      {"resLeft", "100"}, {"resTop", "100"}, {"resRight", "1000"}, {"resBottom", "800"},
      {"winLeft", "2000"}, {"winTop", "50"}, {"winRight", "3100"}, {"winBottom", "750"}};
  auto with = [&](const char* state) {
    auto values = restored;
    values.emplace_back("state", state);
    return values;
  };
  HWND minimized = Open(Key("minimized", with("2")));
  ASSERT_NE(minimized, nullptr);
  EXPECT_TRUE(IsWindowVisible(minimized));
  EXPECT_FALSE(IsIconic(minimized));
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  ASSERT_TRUE(GetWindowPlacement(minimized, &placement));
  EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
  EXPECT_TRUE(SameRect(placement.rcNormalPosition, RECT{100, 100, 1000, 800})) << Text(placement.rcNormalPosition);

  HWND maximized = Open(Key("maximized", with("3")));
  ASSERT_NE(maximized, nullptr);
  EXPECT_TRUE(IsZoomed(maximized));

  // A restored rectangle below "minWidth" plus the border: the window rectangle serves.
  auto small = with("3");
  small.emplace_back("minWidth", "900");
  HWND fallen = Open(Key("fallen", small));
  ASSERT_NE(fallen, nullptr);
  EXPECT_FALSE(IsZoomed(fallen));
  EXPECT_TRUE(SameRect(WindowRect(fallen), RECT{2000, 50, 3100, 750})) << Text(WindowRect(fallen));

  // Neither rectangle on a monitor: the window stays where it was made.
  HWND made = nullptr;
  HWND lost = Open(Key("lost", {{"state", "1"}, {"winLeft", "5000"}, {"winTop", "5000"}, {"winRight", "5900"}, {"winBottom", "5700"}}),
                   &made);
  ASSERT_EQ(lost, made);
  EXPECT_TRUE(IsWindowVisible(lost));
  EXPECT_LT(WindowRect(lost).left, 3200);
}

TEST_F(PlacementTest, WithTheTaskbarAtTheTopANotificationAreaWindowOpensTopRightWithItsDefaultSize) {
  QivPlat::ScreenLayout layout;
  layout.monitors.push_back({RECT{0, 0, 1920, 1080}, RECT{0, 40, 1920, 1080}, u""});
  layout.taskbarEdge = ABE_TOP;
  layout.taskbar = RECT{0, 0, 1920, 40};
  const ScopedScreen screen(layout);
  const RECT border = Border();
  const LONG width = 800 + border.right - border.left;
  const LONG height = 800 + border.bottom - border.top;
  HWND corner = Open(Key("corner", {{"defMode", "NotificationArea"}}));
  ASSERT_NE(corner, nullptr);
  EXPECT_TRUE(SameRect(WindowRect(corner), RECT{1920 - width, 40, 1920, 40 + height})) << Text(WindowRect(corner));

  // The mode's name is compared with case: another spelling keeps the window where it was made.
  HWND made = nullptr;
  HWND plain = Open(Key("plain", {{"defMode", "notificationarea"}}), &made);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(IsWindowVisible(plain));
  EXPECT_FALSE(SameRect(WindowRect(plain), RECT{1920 - width, 40, 1920, 40 + height})) << Text(WindowRect(plain));
}

TEST_F(PlacementTest, AHiddenWindowStaysHiddenWithoutTakingTheForegroundAndMovingStoresAllThirteenValues) {
  HWND shown = Open(Key("shown", {}));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(GetForegroundWindow(), shown);
  HWND hidden = Open(Key("hidden", {}, 1));
  ASSERT_NE(hidden, nullptr);
  EXPECT_FALSE(IsWindowVisible(hidden));
  EXPECT_EQ(GetForegroundWindow(), shown);

  const Registry& key = keys_.front();
  const char* const names[] = {"winLeft", "winTop", "winRight", "winBottom", "state", "minX", "minY",
                               "maxX", "maxY", "resLeft", "resTop", "resRight", "resBottom"};
  for (const char* name : names) key.Delete(AnsiStr("pos"), AnsiStr(name));
  ASSERT_TRUE(SetWindowPos(shown, nullptr, 150, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  const RECT at = WindowRect(shown);
  for (const char* name : names) EXPECT_TRUE(key.IsValueName(AnsiStr("pos"), AnsiStr(name))) << name;
  EXPECT_STREQ(key.Read(AnsiStr("pos"), AnsiStr("winLeft"), AnsiStr("")).GetStr(), "150");
  EXPECT_STREQ(key.Read(AnsiStr("pos"), AnsiStr("winBottom"), AnsiStr("")).GetStr(), std::to_string(at.bottom).c_str());
  EXPECT_STREQ(key.Read(AnsiStr("pos"), AnsiStr("state"), AnsiStr("")).GetStr(), "1");
}

TEST_F(PlacementTest, AnEmbeddedFrameFillsItsParentAndTabLeavesItForTheEmbeddingProgram) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  HWND embedder = static_cast<HWND>(ui.ReadWindow());
  ASSERT_NE(embedder, nullptr);
  const Registry key = Key("embedded", {}, 2, std::to_string(reinterpret_cast<uintptr_t>(embedder)));
  HWND made = nullptr;
  HWND hosted = Open(key, &made);
  ASSERT_NE(hosted, nullptr);
  ASSERT_NE(hosted, made);
  EXPECT_EQ(GetParent(hosted), embedder);
  RECT parent{}, child{};
  ASSERT_TRUE(GetClientRect(embedder, &parent));
  ASSERT_TRUE(GetClientRect(hosted, &child));
  EXPECT_EQ(child.right, parent.right - 4);
  EXPECT_EQ(child.bottom, parent.bottom - 4);
  EXPECT_STREQ(key.Read(AnsiStr("window"), AnsiStr("handle"), AnsiStr("")).GetStr(),
               std::to_string(reinterpret_cast<uintptr_t>(hosted)).c_str());
  AnsiStr message;
  EXPECT_EQ(CX::AssignVisibility(false, key, message), E_INVALIDARG);
  EXPECT_STREQ(key.Read(AnsiStr("pos"), AnsiStr("appmode"), AnsiStr("")).GetStr(), "2");

  // The focus in the hosted window activates the frame; Tab then goes to the embedding program.
  SetFocus(hosted);
  const QivGuiBase::MessageHandler handler = QivGuiBase::App::GetMessageHandler();
  ASSERT_NE(handler, nullptr);
  MSG key_up{hosted, WM_KEYUP, VK_TAB, 0, 0, {}};
  EXPECT_FALSE(handler(true, &key_up));
  MSG tab{hosted, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_TRUE(handler(true, &tab));
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "focus main");
  for (IOleCommandTarget* frame : frames_) {
    frame->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
    frame->Release();
  }
  frames_.clear();
  EXPECT_EQ(ui.Quit(), 0);
}

TEST_F(PlacementTest, OfTwoFramesActivatedInTurnOnlyTheLastKeepsItsHandler) {
  HWND first = Open(Key("first", {}));
  HWND second = Open(Key("second", {}));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  QivNatTest::ClearTraced();
  SendMessageW(first, WM_ACTIVATE, WA_ACTIVE, 0);
  SendMessageW(second, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(CountTraced("frame handler installed"), 2u);
  SendMessageW(first, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_NE(QivGuiBase::App::GetMessageHandler(), nullptr);
  EXPECT_EQ(CountTraced("frame handler revoked"), 0u);
  SendMessageW(second, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(QivGuiBase::App::GetMessageHandler(), nullptr);
  EXPECT_EQ(CountTraced("frame handler revoked"), 1u);
  // A stand-alone frame's Tab goes on to the page.
  SendMessageW(first, WM_ACTIVATE, WA_ACTIVE, 0);
  SetFocus(first);
  MSG tab{first, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  EXPECT_FALSE(QivGuiBase::App::GetMessageHandler()(true, &tab));
}

}  // namespace
