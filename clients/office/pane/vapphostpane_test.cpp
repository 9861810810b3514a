// The task-pane host control in a stand-in container: what it tells whoever reads "parent", what it
// asks of its site on each verb, the one pane window it makes, the hosted window's margin and close
// request, the focus it hands on and reports, the frame it paints, and a pane window that goes with
// the control.
#include "clients/office/pane/vapphostpane.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/kro/base/names/clientnames.h"
#include "clients/office/counters/counters.h"
#include "clients/office/ribbon/taskpanes.h"
#include "plat/controlsite.h"
#include "plat/draw.h"
#include "plat/msgqueue.h"
#include "plat/screen.h"
#include "plat/snapshot.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;
using QivPlat::Office::ControlSite;

namespace {

// The comma expression calls PrivatePlaces while the globals are initialised, so it has run before
// the first test starts.
const bool g_panePlaces = (plattest::PrivatePlaces(), true);

// A local static exists from its first use on, whichever line is traced first.
std::vector<std::string>& PaneLines() {
  static std::vector<std::string> lines;
  return lines;
}
bool PaneRecord(const char* line) {
  PaneLines().push_back(line);
  return true;
}
// Counts lines that contain the text, so a test can name just the telling part of a trace line.
size_t PaneTraced(const std::string& part) {
  size_t n = 0;
  for (const std::string& l : PaneLines())
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

// What the hosted window and the frame were sent, in order.
std::vector<UINT>& HostedMessages() {
  static std::vector<UINT> messages;
  return messages;
}
// Notes the close request and leaves the rest to the default procedure, which does nothing with
// that number. The hosted window therefore survives being asked.
LRESULT CALLBACK HostedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == VappHostPane::kCloseHosted) HostedMessages().push_back(message);
  return DefWindowProcW(window, message, wParam, lParam);
}

// An advise sink that only counts its references.
class CountedSink final : public IAdviseSink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown || riid == IID_IAdviseSink ? static_cast<IAdviseSink*>(this) : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // The sinks live on the test's stack, so Release counts down but deletes nothing. A count of 1
  // is the test's own share and means that the control holds none.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  void STDMETHODCALLTYPE OnDataChange(FORMATETC*, STGMEDIUM*) override {}
  void STDMETHODCALLTYPE OnViewChange(DWORD, LONG) override {}
  void STDMETHODCALLTYPE OnRename(IMoniker*) override {}
  void STDMETHODCALLTYPE OnSave() override {}
  void STDMETHODCALLTYPE OnClose() override {}
  ULONG references = 1;
};

constexpr uint32_t kAmbient = 0x00102030u;  // red 0x30, green 0x20, blue 0x10
// A COLORREF keeps red in its lowest byte, the pictures read by PixelAt keep blue there: 0x102030
// turns into 0x302010.
constexpr uint32_t kAmbientPixel = 0x302010u;
// kFocusColor in the pictures' byte order: 114 is 0x72 and 198 is 0xC6.
constexpr uint32_t kFocusPixel = 0x0072C6u;

// Gives each test a registered pane class, a frame, a second top-level window to take the focus
// away, a site and a control that is not yet activated. The fixture owns one reference on the
// control; a test that releases it must set object_ to null, or TearDown would release it again.
class PaneControl : public ::testing::Test {
 protected:
  void SetUp() override {
    PaneLines().clear();
    HostedMessages().clear();
    // Set before RegisterPane, so the registration's own trace line is recorded too.
    QivGuiTrace::TraceSetStrHandler(&PaneRecord);
    VappHostPane::RegisterPane();
    ASSERT_TRUE(VappHostPane::PaneRegistered());
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"PaneTestFrame";
    RegisterClassExW(&wc);
    wc.lpfnWndProc = &HostedProc;
    wc.lpszClassName = u"PaneTestHosted";
    RegisterClassExW(&wc);
    // A popup without caption or border: its client area is the full 300 by 400 that the size and
    // pixel checks count on.
    frame_ = CreateWindowExW(0, u"PaneTestFrame", u"frame", WS_POPUP | WS_VISIBLE, 10, 10, 300, 400, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(frame_, nullptr);
    outside_ = CreateWindowExW(0, u"PaneTestFrame", u"outside", WS_POPUP | WS_VISIBLE, 400, 10, 50, 50, nullptr,
                               nullptr, nullptr, nullptr);
    site_ = std::make_unique<ControlSite>(frame_, kAmbient);
    ASSERT_EQ(VappHostPane::Create(IID_IOleObject, reinterpret_cast<void**>(&object_)), S_OK);
  }
  void TearDown() override {
    // The control goes first: its destructor still releases the site and destroys the pane window,
    // and a window class can be unregistered only once its windows are gone.
    if (object_ != nullptr) object_->Release();
    site_.reset();
    if (frame_ != nullptr) DestroyWindow(frame_);
    if (outside_ != nullptr) DestroyWindow(outside_);
    UnregisterClassW(u"PaneTestFrame", nullptr);
    UnregisterClassW(u"PaneTestHosted", nullptr);
    VappHostPane::UnregisterPane();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }

  // "parent" read by name, as the ribbon's actions read it.
  std::string Parent() {
    IDispatch* dispatch = nullptr;
    EXPECT_EQ(object_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    char16_t name[] = u"parent";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
    VARIANT value;
    VariantInit(&value);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr), S_OK);
    dispatch->Release();
    std::string text;
    // The text consists of decimal digits, so narrowing the characters loses nothing.
    if (value.vt == VT_BSTR)
      for (const char16_t* p = value.bstrVal; *p != 0; ++p) text += static_cast<char>(*p);
    // Frees the string that the control allocated for its caller.
    VariantClear(&value);
    return text;
  }
  // Asks the control and not the frame, so it shows what the control believes; E_FAIL becomes
  // null.
  HWND Pane() {
    HWND window = nullptr;
    IOleInPlaceObject* inPlace = nullptr;
    EXPECT_EQ(object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)), S_OK);
    if (inPlace->GetWindow(&window) != S_OK) window = nullptr;
    inPlace->Release();
    return window;
  }
  // The frame's child windows.
  int Panes() {
    // Walks the frame's direct children, so content hosted inside a pane is not counted.
    int n = 0;
    for (HWND w = GetWindow(frame_, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) ++n;
    return n;
  }
  // Starts at 0, 0 with 10 by 10: the margin comes when the pane next handles WM_SIZE, not when
  // the child is made.
  HWND Host(HWND pane) {
    return CreateWindowExW(0, u"PaneTestHosted", u"content", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, pane, nullptr,
                           nullptr, nullptr);
  }
  uint32_t PixelAt(HWND window, int x, int y) {
    QivPlat::WindowPicture picture;
    EXPECT_TRUE(QivPlat::PictureWindow(window, picture));
    // Outside the picture the answer has its top byte set, which none of the expected colours has,
    // so a wrong size fails the comparison instead of reading past the pixels.
    if (x >= picture.width || y >= picture.height) return 0xFFFFFFFFu;
    // Rows follow one another from the top: in a 300 by 400 picture the point 299, 399 is index
    // 119999, the last pixel.
    return picture.pixels[static_cast<size_t>(y) * picture.width + x];
  }

  HWND frame_ = nullptr;
  HWND outside_ = nullptr;
  std::unique_ptr<ControlSite> site_;
  IOleObject* object_ = nullptr;
};

TEST_F(PaneControl, ParentIsZeroUntilActivationThenThePaneWindowInDecimal) {
  // No window exists yet, and a null handle is written as the digit 0.
  EXPECT_EQ(Parent(), "0");
  EXPECT_EQ(Pane(), nullptr);
  ASSERT_EQ(site_->Activate(object_, OLEIVERB_INPLACEACTIVATE), S_OK);
  // The order matters as much as the calls: activation first, then the ambient property -701,
  // which is DISPID_AMBIENT_BACKCOLOR, then the window context.
  EXPECT_EQ(site_->Calls(),
            (std::vector<std::string>{"CanInPlaceActivate", "OnInPlaceActivate", "ambient -701", "GetWindowContext"}));
  const HWND pane = Pane();
  ASSERT_NE(pane, nullptr);
  // The parent is the frame that the site names in its window context.
  EXPECT_EQ(GetParent(pane), frame_);
  EXPECT_EQ(Parent(), std::to_string(reinterpret_cast<uintptr_t>(pane)));
  const QivGuiBase::WideStr className(KroBase::GetOXPaneName());
  char16_t found[64] = {};
  ASSERT_GT(GetClassNameW(pane, found, 64), 0);
  EXPECT_EQ(std::u16string(found), std::u16string(className.GetStr()));
  EXPECT_EQ(std::u16string(found), u"QuendrixPaneKT23");
  RECT area{};
  GetClientRect(pane, &area);
  // The pane fills the frame's client area from the start, before the container sets a rectangle.
  EXPECT_EQ(area.right, 300);
  EXPECT_EQ(area.bottom, 400);
  const LONG style = GetWindowLongW(pane, GWL_STYLE);
  EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN), static_cast<LONG>(WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN));
}

TEST_F(PaneControl, EveryReadWhileContentIsHostedFirstAsksTheContentToClose) {
  ASSERT_EQ(site_->Activate(object_, OLEIVERB_SHOW), S_OK);
  const HWND pane = Pane();
  ASSERT_NE(pane, nullptr);
  // The first read comes before there is a child, so the handle is known and no close request may
  // have been sent.
  const std::string handle = Parent();
  EXPECT_TRUE(HostedMessages().empty()) << "nothing hosted yet";
  const HWND hosted = Host(pane);
  ASSERT_NE(hosted, nullptr);
  EXPECT_EQ(Parent(), handle);
  EXPECT_EQ(HostedMessages().size(), 1u);
  EXPECT_EQ(Parent(), handle);
  // The number is written out here, so a change of the constant shows up: the hosted side has to
  // know the same value.
  EXPECT_EQ(HostedMessages(), (std::vector<UINT>{1096, 1096}));
  EXPECT_TRUE(IsWindow(hosted)) << "the pane only asks";

  // The container's new rectangle sizes the pane; the pane keeps its content 2 pixels inside.
  IOleInPlaceObject* inPlace = nullptr;
  ASSERT_EQ(object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)), S_OK);
  // 205 - 5 gives 200 and 156 - 6 gives 150; less 2 pixels on both sides, the content gets 196 by
  // 146.
  const RECT position{5, 6, 205, 156};
  EXPECT_EQ(inPlace->SetObjectRects(&position, &position), S_OK);
  // A null position is accepted and must leave the size just set, which the checks below would
  // notice.
  EXPECT_EQ(inPlace->SetObjectRects(nullptr, &position), S_OK);
  inPlace->Release();
  RECT at{};
  // Both rectangles are in screen coordinates, so only their differences say where the content
  // lies in the pane.
  GetWindowRect(hosted, &at);
  RECT paneAt{};
  GetWindowRect(pane, &paneAt);
  EXPECT_EQ(paneAt.right - paneAt.left, 200);
  EXPECT_EQ(paneAt.bottom - paneAt.top, 150);
  EXPECT_EQ(at.left - paneAt.left, 2);
  EXPECT_EQ(at.top - paneAt.top, 2);
  EXPECT_EQ(at.right - at.left, 196);
  EXPECT_EQ(at.bottom - at.top, 146);
}

// The cases run in turn on one control, so their order counts: a pane once made stays, and the two
// verbs that make none must come first. The later activations then show that the window is not
// made twice.
TEST_F(PaneControl, EachVerbAsksItsSiteAndOnlyActivatingVerbsMakeTheOneWindow) {
  const struct {
    LONG verb;
    std::vector<std::string> calls;
    bool window;
  } cases[] = {
      {OLEIVERB_HIDE, {"ambient -701", "GetWindowContext"}, false},
      {OLEIVERB_OPEN, {"ambient -701", "GetWindowContext"}, false},
      {OLEIVERB_UIACTIVATE, {"CanInPlaceActivate", "OnInPlaceActivate", "OnUIActivate", "ambient -701", "GetWindowContext"}, true},
      {OLEIVERB_PRIMARY, {"CanInPlaceActivate", "OnInPlaceActivate", "ambient -701", "GetWindowContext"}, true},
      {OLEIVERB_INPLACEACTIVATE, {"CanInPlaceActivate", "OnInPlaceActivate", "ambient -701", "GetWindowContext"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    site_->ClearCalls();
    EXPECT_EQ(site_->Activate(object_, c.verb), S_OK);
    EXPECT_EQ(site_->Calls(), c.calls);
    EXPECT_EQ(Pane() != nullptr, c.window);
    EXPECT_EQ(Panes(), c.window ? 1 : 0) << "one pane window whatever the verbs";
  }
}

TEST_F(PaneControl, TheAmbientColourIsReadOnHideAndAFailedReadKeepsTheColour) {
  IViewObject* view = nullptr;
  ASSERT_EQ(object_->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view)), S_OK);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(8, 8, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  // Leaves a border of one pixel in the 8 by 8 bitmap, to show that Draw keeps to its bounds.
  const RECTL bounds{1, 1, 7, 7};
  // Draws again on each call and reads a point well inside the bounds, so the result reflects the
  // colour held at that moment.
  auto drawn = [&] {
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
    return GetPixel(dc, 3, 3);
  };
  EXPECT_EQ(drawn(), RGB(255, 255, 255)) << "white before the container says";
  EXPECT_EQ(GetPixel(dc, 0, 0), 0u) << "only the bounds";
  // Hiding activates nothing and makes no window, yet it fetches the colour.
  EXPECT_EQ(site_->Activate(object_, OLEIVERB_HIDE), S_OK);
  EXPECT_EQ(drawn(), RGB(0x30, 0x20, 0x10));
  EXPECT_EQ(Pane(), nullptr);
  // A system colour goes through the system's table; a failing read leaves the colour.
  site_->SetAmbientBackColor(0x80000000u | COLOR_BTNFACE, false);
  EXPECT_EQ(site_->Activate(object_, OLEIVERB_HIDE), S_OK);
  EXPECT_EQ(drawn(), GetSysColor(COLOR_BTNFACE));
  site_->SetAmbientBackColor(kAmbient, true);
  // The read fails while another colour is on offer, so the system colour from the step before has
  // to remain.
  EXPECT_EQ(site_->Activate(object_, OLEIVERB_HIDE), S_OK);
  EXPECT_EQ(drawn(), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, nullptr, nullptr, nullptr, 0), E_INVALIDARG);
  // A bitmap still selected into a device context cannot be deleted, so the old one goes back
  // first.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  view->Release();
}

TEST_F(PaneControl, WithoutAnInPlaceSiteNoSiteIsAskedAndTheWindowStillComes) {
  // Takes the in-place site away and keeps the control site, so QueryInterface on the site fails.
  site_->Offer(false, true);
  // The site's refusal is what DoVerb returns, although the pane is made in the same call.
  EXPECT_EQ(site_->Activate(object_, OLEIVERB_INPLACEACTIVATE), E_NOINTERFACE);
  EXPECT_TRUE(site_->Calls().empty());
  EXPECT_NE(Pane(), nullptr) << "the parent passed in is where it goes";
  // No site at all: nothing to ask, success.
  object_->SetClientSite(nullptr);
  // With neither a stored nor a passed site nothing was asked, which counts as success. The pane
  // from before is still there, so the null parent is not needed.
  EXPECT_EQ(object_->DoVerb(OLEIVERB_SHOW, nullptr, nullptr, 0, nullptr, nullptr), S_OK);
}

TEST_F(PaneControl, FocusFromOutsideIsReportedFocusInsideOnlyRepaints) {
  ASSERT_EQ(site_->Activate(object_, OLEIVERB_INPLACEACTIVATE), S_OK);
  const HWND pane = Pane();
  ASSERT_NE(pane, nullptr);
  const HWND hosted = Host(pane);
  site_->ClearCalls();
  // Puts the focus on a foreign window first, so that the pane's WM_SETFOCUS names a window
  // outside it.
  SetFocus(outside_);
  SetFocus(pane);
  EXPECT_EQ(site_->Calls(), std::vector<std::string>{"OnFocus 1"});
  // Into the hosted window: the pane loses the focus to a window inside it.
  SetFocus(hosted);
  EXPECT_EQ(GetFocus(), hosted);
  // Unchanged: WM_KILLFOCUS named the hosted window, which lies inside the pane, so it was traced
  // and not reported.
  EXPECT_EQ(site_->Calls(), std::vector<std::string>{"OnFocus 1"});
  EXPECT_EQ(PaneTraced("[UIHOST] **X** focus to "), 1u);
  EXPECT_EQ(PaneTraced("inside pane"), 1u);
  // The notifications from outside: 1094 lost, 1095 got, inside or not by their wParam.
  SendMessageW(pane, VappHostPane::kFocusLost, reinterpret_cast<WPARAM>(outside_), 0);
  SendMessageW(pane, VappHostPane::kFocusGot, reinterpret_cast<WPARAM>(hosted), 0);
  SendMessageW(pane, VappHostPane::kFocusGot, 0, 0);
  EXPECT_EQ(site_->Calls(), (std::vector<std::string>{"OnFocus 1", "OnFocus 0", "OnFocus 1"}));
  // A site without a control site hears nothing and nothing fails.
  site_->Offer(true, false);
  SendMessageW(pane, VappHostPane::kFocusLost, 0, 0);
  EXPECT_EQ(site_->Calls().size(), 3u);
  // Two lines against one report: the trace is written before the site is asked for its control
  // site, so the loss that the site could not hear still leaves its line.
  EXPECT_EQ(PaneTraced("[UIHOST] **X** pane lost focus"), 2u);
}

TEST_F(PaneControl, TabHandsTheFocusToTheHostedWindowAndWithoutOneDoesNothing) {
  ASSERT_EQ(site_->Activate(object_, OLEIVERB_INPLACEACTIVATE), S_OK);
  const HWND pane = Pane();
  ASSERT_NE(pane, nullptr);
  IOleInPlaceActiveObject* active = nullptr;
  ASSERT_EQ(object_->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active)), S_OK);
  SetFocus(pane);
  MSG tab{pane, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
  MSG other{pane, WM_KEYDOWN, 'A', 0, 0, {0, 0}};
  // Without a hosted window Tab stays with the container, and sent straight to the pane it changes
  // nothing.
  EXPECT_EQ(active->TranslateAccelerator(&tab), S_FALSE);
  EXPECT_EQ(SendMessageW(pane, WM_KEYDOWN, VK_TAB, 0), 0);
  EXPECT_EQ(GetFocus(), pane);
  const HWND hosted = Host(pane);
  // A key other than Tab is refused even though there is now a child to take the focus.
  EXPECT_EQ(active->TranslateAccelerator(&other), S_FALSE);
  EXPECT_EQ(GetFocus(), pane);
  EXPECT_EQ(active->TranslateAccelerator(&tab), S_OK);
  EXPECT_EQ(GetFocus(), hosted);
  // Back to the pane, to try the second way: the key as a window message instead of through the
  // container.
  SetFocus(pane);
  SendMessageW(pane, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(GetFocus(), hosted);
  EXPECT_EQ(active->TranslateAccelerator(nullptr), S_FALSE);
  active->Release();
}

TEST_F(PaneControl, ThePaneIsBlueOnlyWhileItHoldsTheFocus) {
  ASSERT_EQ(site_->Activate(object_, OLEIVERB_INPLACEACTIVATE), S_OK);
  const HWND pane = Pane();
  ASSERT_NE(pane, nullptr);
  SetFocus(outside_);
  EXPECT_EQ(PixelAt(pane, 0, 0), kAmbientPixel);
  // The far corner would keep its old colour if the rectangle were drawn without the extra row and
  // column that the null pen leaves out.
  EXPECT_EQ(PixelAt(pane, 299, 399), kAmbientPixel) << "no edge left unpainted";
  SetFocus(pane);
  EXPECT_EQ(PixelAt(pane, 0, 0), kFocusPixel);
  EXPECT_EQ(PixelAt(pane, 299, 399), kFocusPixel);
  EXPECT_EQ(PixelAt(pane, 150, 200), kFocusPixel);
  // With content placed 2 pixels inside, the margin is the frame.
  const HWND hosted = Host(pane);
  IOleInPlaceObject* inPlace = nullptr;
  ASSERT_EQ(object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)), S_OK);
  const RECT all{0, 0, 300, 400};
  inPlace->SetObjectRects(&all, &all);
  inPlace->Release();
  // The innermost points of the margin: the content covers 2 to 297 across and 2 to 397 down, so 1
  // and 298 or 398 still belong to the pane.
  EXPECT_EQ(PixelAt(pane, 1, 1), kFocusPixel);
  EXPECT_EQ(PixelAt(pane, 298, 398), kFocusPixel);
  // With the focus on the content, GetFocus no longer names the pane and the margin returns to the
  // ambient colour.
  SetFocus(hosted);
  EXPECT_EQ(PixelAt(pane, 0, 0), kAmbientPixel) << "the frame around content that has the focus";
  EXPECT_EQ(PixelAt(pane, 1, 398), kAmbientPixel);
}

TEST_F(PaneControl, ReleasingTheLastReferenceTakesThePaneWindowAlong) {
  // Taken while the fixture's control already counts, hence one less after its release.
  const LONG before = CountOf(kFamilyAddIn);
  ASSERT_EQ(site_->Activate(object_, OLEIVERB_INPLACEACTIVATE), S_OK);
  const HWND pane = Pane();
  ASSERT_NE(pane, nullptr);
  const HWND hosted = Host(pane);
  site_->Remove(object_);
  EXPECT_TRUE(IsWindow(pane)) << "deactivation and removal keep the window";
  // Zero proves that the container gave back its references; one left over would keep the window
  // alive and fail the checks below.
  EXPECT_EQ(object_->Release(), 0u);
  object_ = nullptr;
  EXPECT_FALSE(IsWindow(pane));
  // Not destroyed by the control itself: a child window goes with its parent.
  EXPECT_FALSE(IsWindow(hosted));
  EXPECT_EQ(CountOf(kFamilyAddIn), before - 1);
  // The destructor clears the window's user data before destroying it, so WM_DESTROY finds no
  // owner and leaves this line.
  EXPECT_GE(PaneTraced("nothing attached"), 1u) << "its last messages found no control";
  // A message addressed to the frame's former child reaches nothing.
  EXPECT_EQ(SendMessageW(pane, VappHostPane::kFocusGot, 0, 0), 0);
}

TEST_F(PaneControl, APaneWindowThatGoesWithItsParentIsForgottenAndCloseKeepsItsWindow) {
  ASSERT_EQ(site_->Activate(object_, OLEIVERB_INPLACEACTIVATE), S_OK);
  const HWND pane = Pane();
  ASSERT_NE(pane, nullptr);
  // The default handling of WM_CLOSE would destroy the window; the pane answers 0 without passing
  // it on.
  EXPECT_EQ(SendMessageW(pane, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(object_->Close(OLECLOSE_NOSAVE), S_OK);
  EXPECT_TRUE(IsWindow(pane)) << "the pane does not close itself";
  // The child window is destroyed along with the frame, and its WM_DESTROY makes the control
  // forget the handle.
  DestroyWindow(frame_);
  // Keeps TearDown from destroying the frame a second time.
  frame_ = nullptr;
  EXPECT_FALSE(IsWindow(pane));
  EXPECT_EQ(Pane(), nullptr);
  EXPECT_EQ(Parent(), "0");
  EXPECT_EQ(object_->Release(), 0u) << "nothing left to destroy";
  object_ = nullptr;
}

TEST_F(PaneControl, InterfacesAnswerAsTheContainerExpects) {
  IUnknown* unknown = nullptr;
  IDispatch* dispatch = nullptr;
  IOleWindow* window = nullptr;
  IOleInPlaceActiveObject* active = nullptr;
  // Starts as a non-null value, to show that a refused interface clears the pointer.
  void* none = reinterpret_cast<void*>(1);
  ASSERT_EQ(object_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  ASSERT_EQ(object_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  ASSERT_EQ(object_->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window)), S_OK);
  ASSERT_EQ(object_->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active)), S_OK);
  // Identity by address: both requests must lead to the same IDispatch part of the object, and
  // IOleWindow to the same part as the active object.
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(dispatch));
  EXPECT_EQ(static_cast<void*>(window), static_cast<void*>(active));
  EXPECT_EQ(object_->QueryInterface(IID_IDispatchEx, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(object_->QueryInterface(IID_IOleControlSite, nullptr), E_POINTER);

  // Automation: only reading "parent"; other ids answer nothing, successfully.
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 7;
  DISPPARAMS params{&value, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  // The property can be read but not set, and below it cannot be called as a method either.
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), E_INVALIDARG);
  DISPPARAMS empty{nullptr, nullptr, 0, 0};
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &empty, &result, nullptr, nullptr), E_INVALIDARG);
  // Filled beforehand: the id is unknown and Get leaves the result alone, yet the caller must find
  // it empty and not holding the old 5.
  result.vt = VT_I4;
  result.lVal = 5;
  EXPECT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYGET, &empty, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_EMPTY);

  SIZEL extent{};
  // Asked for the icon aspect on purpose, since the extent does not depend on the aspect.
  EXPECT_EQ(object_->GetExtent(DVASPECT_ICON, &extent), S_OK);
  EXPECT_EQ(extent.cx, 333);
  EXPECT_EQ(extent.cy, 555);
  DWORD status = 0;
  EXPECT_EQ(object_->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
  EXPECT_EQ(status, OLEMISC_RECOMPOSEONRESIZE);
  EXPECT_EQ(object_->GetMiscStatus(DVASPECT_CONTENT, nullptr), E_POINTER);
  CLSID clsid{};
  EXPECT_EQ(object_->GetUserClassID(&clsid), S_OK);
  EXPECT_TRUE(clsid == kPaneClassId);
  LPOLESTR type = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(object_->GetUserType(1, &type), OLE_S_USEREG);
  EXPECT_EQ(type, nullptr);
  IOleClientSite* site = reinterpret_cast<IOleClientSite*>(1);
  // No site has been set and the control has not been activated, so there is none to hand out. The
  // pointer must still be cleared.
  EXPECT_EQ(object_->GetClientSite(&site), E_UNEXPECTED);
  EXPECT_EQ(site, nullptr);
  EXPECT_EQ(object_->SetClientSite(site_->ClientSite()), S_OK);
  EXPECT_EQ(object_->GetClientSite(&site), S_OK);
  EXPECT_EQ(site, site_->ClientSite());
  site->Release();
  IMoniker* moniker = nullptr;
  EXPECT_EQ(object_->GetMoniker(0, 0, &moniker), E_UNEXPECTED);
  HWND handle = reinterpret_cast<HWND>(1);
  // Fails for want of a pane, as this test does not activate the control.
  EXPECT_EQ(window->GetWindow(&handle), E_FAIL);
  EXPECT_EQ(window->GetWindow(nullptr), E_POINTER);

  // One object advise connection with cookie 1; the view's advise kept and handed back.
  CountedSink first;
  CountedSink second;
  // A value that no answer uses, so the 0 after the refused Advise must have been written by the
  // control.
  DWORD cookie = 9;
  EXPECT_EQ(object_->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(object_->Advise(&first, nullptr), E_POINTER);
  EXPECT_EQ(object_->Advise(&first, &cookie), S_OK);
  EXPECT_EQ(cookie, 1u);
  EXPECT_EQ(object_->Advise(&second, &cookie), S_OK);
  // Back to the test's own reference: the control let the first sink go when the second took its
  // place.
  EXPECT_EQ(first.references, 1u) << "replaced and let go";
  EXPECT_EQ(object_->Unadvise(2), OLE_E_NOCONNECTION);
  EXPECT_EQ(object_->Unadvise(1), S_OK);
  EXPECT_EQ(second.references, 1u);
  // The connection ended just before, so the same cookie no longer names one.
  EXPECT_EQ(object_->Unadvise(1), OLE_E_NOCONNECTION);
  IViewObject* view = nullptr;
  ASSERT_EQ(object_->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view)), S_OK);
  EXPECT_EQ(view->SetAdvise(DVASPECT_CONTENT, 2, &first), S_OK);
  DWORD aspects = 0, flags = 0;
  IAdviseSink* sink = nullptr;
  EXPECT_EQ(view->GetAdvise(&aspects, &flags, &sink), S_OK);
  EXPECT_EQ(aspects, DVASPECT_CONTENT);
  EXPECT_EQ(flags, 2u);
  EXPECT_EQ(sink, &first);
  // One reference belongs to the test, one to the control and one came with the pointer that
  // GetAdvise handed out.
  EXPECT_EQ(first.references, 3u);
  sink->Release();
  DWORD frozen = 7;
  EXPECT_EQ(view->Freeze(DVASPECT_CONTENT, -1, nullptr, &frozen), E_NOTIMPL);
  EXPECT_EQ(frozen, 0u);
  // The object advise sink of the end goes with the control.
  EXPECT_EQ(object_->Advise(&second, &cookie), S_OK);
  view->Release();
  active->Release();
  window->Release();
  dispatch->Release();
  unknown->Release();
  object_->Release();
  object_ = nullptr;
  // Both sinks were still connected when the control went, so its destructor has to release them.
  EXPECT_EQ(first.references, 1u);
  EXPECT_EQ(second.references, 1u);
}

TEST_F(PaneControl, DeactivationTellsTheSiteAndKeepsTheWindow) {
  ASSERT_EQ(site_->Activate(object_, OLEIVERB_UIACTIVATE), S_OK);
  IOleInPlaceObject* inPlace = nullptr;
  ASSERT_EQ(object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)), S_OK);
  site_->ClearCalls();
  EXPECT_EQ(inPlace->UIDeactivate(), S_OK);
  EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
  // The 0 is the FALSE passed to OnUIDeactivate: no undo state is offered.
  EXPECT_EQ(site_->Calls(), (std::vector<std::string>{"OnUIDeactivate 0", "OnInPlaceDeactivate"}));
  EXPECT_NE(Pane(), nullptr);
  inPlace->Release();
}

TEST_F(PaneControl, ThePaneClassIsRegisteredOnceAndUnregisteredOnce) {
  // Drops the line that the registration in SetUp left, so the counts below start from nothing.
  PaneLines().clear();
  VappHostPane::RegisterPane();
  EXPECT_EQ(PaneTraced("| OX |           | registered pane class"), 0u) << "registered in SetUp";
  VappHostPane::UnregisterPane();
  EXPECT_FALSE(VappHostPane::PaneRegistered());
  // Finds the class already gone and traces nothing, which keeps the count below at 1.
  VappHostPane::UnregisterPane();
  EXPECT_EQ(PaneTraced("| OX |           | unregistered pane class"), 1u);
  // Without the class an activation makes no window.
  EXPECT_EQ(site_->Activate(object_, OLEIVERB_INPLACEACTIVATE), S_OK);
  // The activation reported success all the same, because its result comes from the site and not
  // from the window.
  EXPECT_EQ(Pane(), nullptr);
  VappHostPane::RegisterPane();
  EXPECT_EQ(PaneTraced("| OX |           | registered pane class"), 1u);
  // The same control makes its pane once the class is back; the earlier activation without a
  // window left nothing in the way.
  EXPECT_EQ(site_->Activate(object_, OLEIVERB_INPLACEACTIVATE), S_OK);
  EXPECT_NE(Pane(), nullptr);
}

}  // namespace
