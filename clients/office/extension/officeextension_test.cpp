// The notification window as the desktop client reaches it, with recording stand-ins for the parts
// of the add-in its messages hand on to.
#include "clients/office/extension/officeextension.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/office/calls/configreaders.h"
#include "clients/office/counters/counters.h"
#include "clients/office/extension/sinkclasses.h"
#include "plat/clock.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;
using QivGuiBase::AnsiStr;

namespace {

// Initialised before main and so before the first test body. The comma expression drops the call's
// result and yields true, which gives the call a variable to hang on.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// Copies by length rather than up to a terminator, so a zero byte inside the text would stay
// visible in a comparison, and failures print as ordinary strings.
std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

// The trace handler is a plain function without a context argument, so its lines need static
// storage. They outlive a test, which is why each test or fixture that reads them clears them
// first.
std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
bool Record(const char* line) {
  Lines().push_back(line);
  return true;
}
// Matches a part of a line, so expectations name the stable text and leave out whatever else the
// trace puts around it.
bool Traced(const std::string& part) {
  for (const std::string& l : Lines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Stands in for the parts the add-in hands work to. Each override appends one line to calls, so a
// single comparison checks what was called, with which values and in which order. The other
// members are inputs: a test sets them before it triggers the add-in.
class Recording final : public Later {
 public:
  std::vector<std::string> calls;
  // With the empty answer below, the default makes a request count as done (2). Set to false, it
  // makes the window answer 1.
  bool taken = true;
  std::string answer;
  bool locked = false;
  std::vector<AnsiStr> pictures;

  bool DocumentOperation(OfficeExtension&, uint32_t code, const AnsiStr& text, AnsiStr& out) override {
    calls.push_back("op " + std::to_string(code) + " " + S(text));
    // Filled even when the operation is not taken, so the window has to choose its answer from
    // both the return value and this text.
    out = AnsiStr(answer.c_str());
    return taken;
  }
  void ToplevelContextSwitchPossible(OfficeExtension&) override { calls.push_back("possible"); }
  void ToplevelContextSwitchPersist(OfficeExtension&) override { calls.push_back("persist"); }
  // With the model's first site, the title its open slot holds when the ribbon is invalidated.
  void InvalidateRibbon(OfficeExtension& addIn, const char* reason) override {
    // The title is read at the moment of the call, so the recorded line tells whether the model
    // had been reloaded before the ribbon was invalidated.
    std::string line = std::string("ribbon ") + reason;
    // One test alone fills afterSites. In the others this check keeps the index off an empty
    // vector and the line stays "ribbon " plus the reason.
    if (!addIn.GetRibbonModel().afterSites.empty())
      line += " [" + S(AnsiStr(addIn.GetRibbonModel().afterSites[0].typeGroups[0][0].title)) + "]";
    calls.push_back(line);
  }
  void InvalidateControl(OfficeExtension&, const AnsiStr& id) override { calls.push_back("control " + S(id)); }
  // Moving out leaves the member empty, so a second delivery would find no pictures and repeat no
  // control call.
  std::vector<AnsiStr> TakeDeliveredPictures(OfficeExtension&) override { return std::move(pictures); }
  bool StartImageLoader(OfficeExtension& addIn) override {
    // Recording the folder shows that the picture directory was already set when the loader was
    // started.
    calls.push_back("loader start " + S(addIn.GetPictureDir().GetName()));
    return true;
  }
  void StopImageLoader(OfficeExtension&) override { calls.push_back("loader stop"); }
  uint64_t ScheduleSelectionProcessing(OfficeExtension& addIn, uint32_t ms) override {
    // A real timer on the add-in's window. SetTimer with the same window and id replaces the
    // running timer and starts its delay again, which is how a run of selection changes ends in
    // one processing.
    return SetTimer(addIn.GetWindow(), OfficeExtension::kSelectionTimer, ms, nullptr);
  }
  void ProcessSelectionTimer(OfficeExtension&) override { calls.push_back("selection"); }
  void ProcessInitModulesEvent(OfficeExtension&) override { calls.push_back("modules"); }
  bool ControlListChange(OfficeExtension&, IDispatch*, bool added, bool) override {
    calls.push_back(std::string("list ") + (added ? "added" : "removed"));
    // True means that the list is locked: the add-in then neither marks the abilities stale nor
    // invalidates the ribbon, though the call itself has been recorded.
    return locked;
  }
};

// A custom task pane as the host hands it out: its Delete is recorded, its references counted.
class Pane final : public IDispatch {
 public:
  int deletes = 0;
  LONG references = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
  // Counts down without deleting, because the panes live on the test's stack. The count can
  // therefore still be read after the add-in has let go. It starts at 1 for the test itself.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    // Knows the one name the add-in needs for removing a pane. Any other lookup fails, so an
    // unexpected call cannot pass unnoticed as a deletion.
    if (count != 1 || std::u16string(names[0]) != u"Delete") return DISP_E_UNKNOWNNAME;
    ids[0] = 7;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    // The id must be the one GetIDsOfNames gave out, and the flags must ask for a method call.
    // Reading "Delete" as a property would not count.
    if (id != 7 || (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    ++deletes;
    return S_OK;
  }
};

// Gives each test a registered window class, one add-in with its window, and the recorder in place
// of the parts behind it. The window belongs to the test's thread, so sent messages run at once,
// while posted ones wait until the test pumps its queue.
class NotificationWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the add-in exists, so that calls made from its creation onwards land in the
    // recorder.
    SetLater(&later_);
    Lines().clear();
    QivGuiTrace::TraceSetStrHandler(&Record);
    // The class must be registered before CreateSink, since a window cannot be created from an
    // unknown class.
    ASSERT_TRUE(OfficeExtension::RegisterSink());
    addIn_ = new OfficeExtension(KroBase::WsContext(), QivGuiBase::Directory(), KroBase::WsContext());
    addIn_->CreateSink();
    ASSERT_NE(addIn_->GetWindow(), nullptr);
  }
  void TearDown() override {
    // The order matters: the window goes first, then the object, then the class, which Windows
    // does not unregister while one of its windows exists.
    addIn_->RemoveSink();
    addIn_->Release();
    // Catches a reference left behind: an add-in that outlives this Release keeps the count of its
    // family above zero and fails the test that leaked it.
    EXPECT_EQ(CountOf(kFamilyAddIn), 0);
    OfficeExtension::UnregisterSink();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    // The recorder is a member of the fixture and dies with it, so the pointer is cleared here,
    // after the add-in's last chance to call it.
    SetLater(nullptr);
  }
  LRESULT Request(uint32_t code, const char* text) {
    // The byte count includes the terminating zero: the text "x" gives 2. The cast is needed
    // because the block's pointer is not const; the text is only passed along.
    COPYDATASTRUCT block{code, static_cast<DWORD>(strlen(text) + 1), const_cast<char*>(text)};
    // Sent, not posted, so the window procedure runs before this returns and the result is the
    // request's answer.
    return SendMessageW(addIn_->GetWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block));
  }
  Recording later_;
  OfficeExtension* addIn_ = nullptr;
};

TEST_F(NotificationWindow, RequestsAnswerNotTakenDoneOrFailedWithEachCauseTraced) {
  // The three answers: not taken gives 1, taken with no text gives 2, taken with causes gives -1.
  // The last text holds two quoted values, the second with escaped quotes inside, so it checks
  // that causes are split and unescaped before they are traced.
  const struct {
    bool taken;
    const char* answer;
    LRESULT expected;
  } cases[] = {{false, "", 1}, {true, "", 2}, {true, "\"first cause\" \"second \\\"quoted\\\" cause\"", -1}};
  for (const auto& c : cases) {
    later_.taken = c.taken;
    later_.answer = c.answer;
    EXPECT_EQ(Request(7, "\"/tmp/a.docx\" \"x\""), c.expected) << c.answer;
  }
  // Three calls for three cases: the request answered with 1 also reached the operation, which is
  // what declined it.
  ASSERT_EQ(later_.calls.size(), 3u);
  EXPECT_EQ(later_.calls[0], "op 7 \"/tmp/a.docx\" \"x\"");
  EXPECT_TRUE(Traced("| OX |first cause|"));
  EXPECT_TRUE(Traced("| OX |second \"quoted\" cause|"));
  EXPECT_TRUE(Traced(" failed"));
  EXPECT_TRUE(Traced(" done"));
}

TEST_F(NotificationWindow, ARequestWithoutDataBlockAnswersZeroAndTextIsBoundedByItsCount) {
  // Without a block the answer is 0, which differs from the 1 of a request that was read but not
  // taken.
  EXPECT_EQ(SendMessageW(addIn_->GetWindow(), WM_COPYDATA, 0, 0), 0);
  EXPECT_TRUE(later_.calls.empty());
  // Four characters without a terminating zero and a count of 3: the operation must see "abc".
  // Reading up to a zero would take in the "d" and run past the array.
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  COPYDATASTRUCT block{9, 3, unterminated};
  later_.taken = false;
  EXPECT_EQ(SendMessageW(addIn_->GetWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block)), 1);
  ASSERT_EQ(later_.calls.size(), 1u);
  EXPECT_EQ(later_.calls[0], "op 9 abc");
}

TEST_F(NotificationWindow, NotificationsReachTheirPartsInOrder) {
  later_.pictures = {AnsiStr("b1"), AnsiStr("b2")};
  // One site whose open slot the desktop client rewrites before it posts 1039.
  char pattern[] = "/tmp/qiv-oxnotify-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string slot = folder + "/open.json";
  auto writeSlot = [&](const char* title) {
    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // content is complete before anything reads it. The three leading bytes are the UTF-8 byte
    // order mark, which the reader has to accept before the JSON.
    std::ofstream(slot, std::ios::binary) << "\xEF\xBB\xBF{\"result\": {\"title\": \"" << title << "\", \"label\": \"g\"}}";
  };
  writeSlot("before");
  CustomUI& model = addIn_->GetRibbonModel();
  // One type and one position, so the only slot is [0][0], the one whose title the recorder reads.
  model.typeCount = 1;
  model.posCount = 1;
  model.afterSites.emplace_back();
  std::vector<AnsiStr> sets;
  model.afterSites[0].InitWith(AnsiStr("TabInsert"), CustomUISite::kAfter, 1, 1, QivGuiBase::Directory(),
                               QivGuiBase::Directory(), sets);
  // Set after InitWith and before Initialize, so that the slot points at the test's own file when
  // the model is initialised.
  model.afterSites[0].typeSources[0][0] = AnsiStr(slot.c_str());
  model.Initialize(0, 0);
  // Rewritten after the model was initialised with "before". The recorded "[after]" can come only
  // from the notification reading the file again ahead of the invalidation.
  writeSlot("after");
  HWND w = addIn_->GetWindow();
  // In the list below, 1039 gives "possible", the ribbon line and "persist"; 1041 gives one
  // control line per picture; 1042 gives "possible" and "persist"; 1050 gives "modules".
  for (UINT m : {1039u, 1041u, 1042u, 1050u}) EXPECT_EQ(SendMessageW(w, m, 0, 0), 0);
  // A timer id that is not the selection timer's adds nothing to the list; the single "selection"
  // belongs to the next line.
  EXPECT_EQ(SendMessageW(w, WM_TIMER, 5, 0), 0);
  EXPECT_EQ(SendMessageW(w, WM_TIMER, OfficeExtension::kSelectionTimer, 0), 0);
  const std::vector<std::string> expected = {"possible",   "ribbon ribbon configuration change [after]",
                                             "persist",    "control b1",
                                             "control b2", "possible",
                                             "persist",    "modules",
                                             "selection"};
  EXPECT_EQ(later_.calls, expected);
  std::filesystem::remove_all(folder);
}

TEST_F(NotificationWindow, TheEndOfTheUserContextDeletesTheCreatedPanesAsTheDesktopClientPostsIt) {
  Pane first, second;
  addIn_->AddCreatedTaskPane(&first);
  addIn_->AddCreatedTaskPane(&second);
  // One reference is the test's own, the second the add-in's, held for as long as it keeps the
  // pane.
  EXPECT_EQ(first.references, 2);
  KroBase::RunAction(1040, QivGuiBase::WideStr(KroBase::GetOXClassName()), 3);
  // The action posts its message to the window found by class name, so nothing has happened yet.
  // The loop delivers what is queued.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(first.deletes, 1);
  EXPECT_EQ(second.deletes, 1);
  // Back to the test's own reference: the add-in deleted the pane and also released it.
  EXPECT_EQ(first.references, 1);
  EXPECT_EQ(second.references, 1);
  EXPECT_EQ(addIn_->CreatedTaskPaneCount(), 0u);
  // Again with none left: nothing to do.
  EXPECT_EQ(SendMessageW(addIn_->GetWindow(), 1040, 0, 0), 0);
  EXPECT_EQ(first.deletes, 1);
}

TEST_F(NotificationWindow, AWindowWithoutItsAddInLeavesEverythingToTheDefaultProcedure) {
  // As a window whose user data RemoveSink already cleared.
  HWND orphan = CreateWindowExW(0, QivGuiBase::WideStr(SinkClassName(kWindowAddIn)).GetStr(), u"", WS_CAPTION, 0, 0, 0, 0,
                                nullptr, nullptr, ModuleInstance(), nullptr);
  // The window has the add-in's class and window procedure but no object in its user data, so each
  // message below must pass through without one being used.
  ASSERT_NE(orphan, nullptr);
  for (UINT m : {1039u, 1040u, 1041u, 1042u, 1050u}) EXPECT_EQ(SendMessageW(orphan, m, 0, 0), 0);
  EXPECT_EQ(SendMessageW(orphan, WM_TIMER, OfficeExtension::kSelectionTimer, 0), 0);
  COPYDATASTRUCT block{7, 2, const_cast<char*>("x")};
  // The answer 0 is that of the default procedure, not the 1 the add-in gives for a request it
  // does not take.
  EXPECT_EQ(SendMessageW(orphan, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block)), 0);
  EXPECT_TRUE(later_.calls.empty());
  // Destroyed here because TearDown unregisters the class, which fails while a window of it is
  // left.
  DestroyWindow(orphan);
}

TEST_F(NotificationWindow, ARunOfSelectionChangesIsProcessedOnceAfterTheLast) {
  // Installed before the first change, so the timer's delay is measured on the clock the test
  // moves by hand and does not depend on the machine's speed.
  QivPlat::ManualClock::Install();
  for (int i = 0; i < 10; ++i) {
    addIn_->SelectionChange(nullptr);
    // Ten steps of 19 milliseconds make 190. At the first pump the last change is 19 milliseconds
    // old, well short of the delay of 200, so nothing may be processed yet.
    QivPlat::ManualClock::AdvanceMilliseconds(19);
  }
  auto pump = [] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  };
  pump();
  EXPECT_TRUE(later_.calls.empty());
  // The last change is now 219 milliseconds old and the timer is due. The clock stands still while
  // the loop runs, so the repeating timer does not come due again and the loop ends.
  QivPlat::ManualClock::AdvanceMilliseconds(200);
  pump();
  // The processing itself decides about a further run; here the timer stays armed, so kill it.
  addIn_->StopSelectionTimer();
  pump();
  QivPlat::ManualClock::Uninstall();
  EXPECT_EQ(later_.calls, std::vector<std::string>{"selection"});
}

TEST_F(NotificationWindow, AControlSetChangeWhileTheListIsLockedMarksNothingStale) {
  // With the list locked, the change is recorded as "list added" but leaves no ribbon call. After
  // unlocking, the removal gives both its list line and the invalidation, so the expected list has
  // three entries, not four.
  later_.locked = true;
  addIn_->ControlSetChange(nullptr, true, false);
  EXPECT_FALSE(addIn_->AbilitiesStale());
  later_.locked = false;
  addIn_->ControlSetChange(nullptr, false, false);
  EXPECT_TRUE(addIn_->AbilitiesStale());
  EXPECT_EQ(later_.calls, (std::vector<std::string>{"list added", "list removed", "ribbon content control set change"}));
}

TEST_F(NotificationWindow, AnAddInReleasedWithoutDisconnectingTakesItsWindowAlong) {
  HWND window = addIn_->GetWindow();
  // Released with its window still open and without RemoveSink: the object's own end has to
  // destroy the window, or its user data would point at freed memory.
  addIn_->Release();
  // Gives TearDown an object to release. It has no window, so the old handle is not taken by a new
  // one, and RemoveSink there has to cope with an add-in that never made one.
  addIn_ = new OfficeExtension(KroBase::WsContext(), QivGuiBase::Directory(), KroBase::WsContext());
  EXPECT_FALSE(IsWindow(window));
  later_.taken = true;
  EXPECT_EQ(SendMessageW(window, 1042, 0, 0), 0);
  EXPECT_TRUE(later_.calls.empty());
}

TEST_F(NotificationWindow, TheWindowIsAHiddenCaptionWithoutTitleOfTheAddInClass) {
  WNDCLASSEXW wc{};
  // cbSize has to be set before the call, as GetClassInfoExW uses it to recognise the structure.
  wc.cbSize = sizeof wc;
  const QivGuiBase::WideStr name(SinkClassName(kWindowAddIn));
  ASSERT_TRUE(GetClassInfoExW(ModuleInstance(), name.GetStr(), &wc));
  EXPECT_EQ(wc.cbWndExtra, 8);
  EXPECT_EQ(S(SinkClassName(kWindowAddIn)), "ZORELOXKT23");
  HWND w = addIn_->GetWindow();
  EXPECT_EQ(GetWindowTextLengthW(w), 0);
  // WS_CAPTION consists of two style bits. Masking and comparing the result demands both of them
  // and at the same time that WS_VISIBLE is clear.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)) & (WS_CAPTION | WS_VISIBLE), WS_CAPTION);
  EXPECT_EQ(GetParent(w), nullptr);
  // The link the window procedure follows from a message to its add-in. Without it the window
  // behaves like the one without an add-in tested above.
  EXPECT_EQ(reinterpret_cast<OfficeExtension*>(GetWindowLongPtrW(w, GWLP_USERDATA)), addIn_);
}

TEST(AddInContextServices, TheDomainReferenceAndThePictureLoaderComeAndGoOnce) {
  Recording later;
  SetLater(&later);
  auto* addIn = new OfficeExtension(KroBase::WsContext(AnsiStr("https://a.example/dms/"), AnsiStr("anna")),
                                    QivGuiBase::Directory("C:\\data\\ribbon"), KroBase::WsContext());
  addIn->StartContextServices();
  // The second start must change nothing: the expected list has one loader start, and likewise one
  // stop for the two stops below.
  addIn->StartContextServices();
  ASSERT_NE(addIn->GetDomainReference(), nullptr);
  EXPECT_NE(addIn->GetDomainReference()->GetFirstList().Find(AnsiStr("anna")), nullptr);
  addIn->StopContextServices();
  EXPECT_EQ(addIn->GetDomainReference(), nullptr);
  addIn->StopContextServices();
  // Released while the recorder is still installed, so a loader stop made by the object's end
  // would show up as an extra entry.
  addIn->Release();
  SetLater(nullptr);
  EXPECT_EQ(later.calls, (std::vector<std::string>{"loader start C:\\data\\ribbon\\png", "loader stop"}));
}

TEST(AddInErrors, NextErrorAppendsQuotedCausesAndTempErrorReportsOnlyText) {
  Lines().clear();
  QivGuiTrace::TraceSetStrHandler(&Record);
  AnsiStr error;
  // The result says whether to go on: true for no message, with the text untouched. The calls
  // after it return false and append, separated by a space, so one text collects several causes in
  // order.
  EXPECT_TRUE(OfficeExtension::NextError(error, nullptr));
  EXPECT_EQ(S(error), "");
  EXPECT_FALSE(OfficeExtension::NextError(error, "abc"));
  EXPECT_EQ(S(error), "\"abc\"");
  EXPECT_FALSE(OfficeExtension::NextError(error, "say \"hi\""));
  EXPECT_EQ(S(error), "\"abc\" \"say \\\"hi\\\"\"");
  EXPECT_TRUE(Traced("| OX |           |abc|"));

  // Emptied again so that the check for no lines after an empty text sees TempError alone.
  Lines().clear();
  AnsiStr temp;
  EXPECT_FALSE(OfficeExtension::TempError(temp, "Assign"));
  EXPECT_TRUE(Lines().empty());
  temp = AnsiStr("busy");
  EXPECT_TRUE(OfficeExtension::TempError(temp, "Assign"));
  EXPECT_EQ(S(temp), "");
  EXPECT_TRUE(Traced("| OX |           |Assign failed|busy|"));
  QivGuiTrace::TraceSetStrHandler(nullptr);
}

}  // namespace

namespace {

std::vector<std::string>& Posted() {
  static std::vector<std::string> posted;
  return posted;
}

LRESULT CALLBACK RecordPosted(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == OfficeExtension::kToplevelSwitched) {
    // Zero-filled with room for 63 characters and the terminator. The class name is recorded
    // instead of the handle because the test compares names.
    char16_t name[64] = {};
    GetClassNameW(window, name, 63);
    Posted().push_back(S(AnsiStr(QivGuiBase::WideStr(name))));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void StoreExternalUser(const char* href, const char* user) {
  QivGuiBase::Registry userKey = KroBase::GetCXRegistry(AnsiStr(href), AnsiStr(user));
  // A copy, because Reduce shortens the key it is called on to its parent and the user's key is
  // still needed below.
  QivGuiBase::Registry domainKey = userKey;
  domainKey.Reduce();
  // The address is stored at the domain's key and the user id at the user's key beneath it. A
  // failed assertion leaves this helper but not the calling test, which goes on.
  ASSERT_TRUE(domainKey.Write(AnsiStr::GetEmpty(), AnsiStr("DomainHref"), AnsiStr(href)));
  ASSERT_TRUE(userKey.Write(AnsiStr::GetEmpty(), AnsiStr("UserId"), AnsiStr(user)));
}

}  // namespace

TEST_F(NotificationWindow, AnExternalSwitchTellsEveryWindowThatFollowsIt) {
  Posted().clear();
  const std::vector<AnsiStr> others = {KroBase::GetSapClassName(), KroBase::GetMapiMoveClassName(),
                                       KroBase::GetMapiSyncClassName(), KroBase::GetUIClassName()};
  std::vector<HWND> windows;
  // One recording window for each of the four class names. The wide name is held in a variable
  // because the class structure keeps only a pointer to it while registering.
  for (const AnsiStr& name : others) {
    const QivGuiBase::WideStr wide(name);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &RecordPosted;
    wc.hInstance = ModuleInstance();
    wc.lpszClassName = wide.GetStr();
    ASSERT_NE(RegisterClassW(&wc), 0) << S(name);
    windows.push_back(CreateWindowExW(0, wide.GetStr(), u"", WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr, ModuleInstance(), nullptr));
    ASSERT_NE(windows.back(), nullptr);
  }
  auto pump = [] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  };
  Pane pane;
  addIn_->AddCreatedTaskPane(&pane);

  // One token, or a user not stored: nothing changes and nobody is told.
  for (const char* tag : {"\"https://a.example/\"", "\"https://a.example/\" \"\"", "\"https://a.example/\" \"jdoe\""}) {
    // The first tag has no user, the second an empty one, and the third is complete but names a
    // user with no stored key. The same third text succeeds further down once the user is stored.
    addIn_->SwitchExternalContext(AnsiStr(tag));
    pump();
  }
  EXPECT_TRUE(Posted().empty());
  EXPECT_TRUE(later_.calls.empty());
  EXPECT_EQ(addIn_->CreatedTaskPaneCount(), 1u);

  StoreExternalUser("https://a.example/", "jdoe");
  addIn_->SwitchExternalContext(AnsiStr("\"https://a.example/\" \"jdoe\""));
  pump();
  // A successful switch also deletes the panes made for the previous user; the refused tags above
  // left this one in place.
  EXPECT_EQ(pane.deletes, 1);
  EXPECT_EQ(addIn_->CreatedTaskPaneCount(), 0u);
  std::vector<std::string> expectedPosted;
  for (const AnsiStr& name : others) expectedPosted.push_back(S(name));
  // Both lists are sorted because the test asks that each window is told once, not in which order.
  std::sort(Posted().begin(), Posted().end());
  std::sort(expectedPosted.begin(), expectedPosted.end());
  EXPECT_EQ(Posted(), expectedPosted);
  // The add-in's own window is of the notification class and follows as well.
  const std::vector<std::string> expectedCalls = {"ribbon context switch", "possible", "persist"};
  EXPECT_EQ(later_.calls, expectedCalls);
  EXPECT_EQ(S(addIn_->GetRibbonModel().externalContext.GetUserId()), "jdoe");
  for (size_t i = 0; i < windows.size(); ++i) {
    // The window goes before its class, as a class with a living window stays registered and would
    // disturb a later registration of the same name.
    DestroyWindow(windows[i]);
    UnregisterClassW(QivGuiBase::WideStr(others[i]).GetStr(), ModuleInstance());
  }
  // Reduce steps up to the domain's key, so the stored domain goes together with its user.
  KroBase::GetCXRegistry(AnsiStr("https://a.example/"), AnsiStr("jdoe")).Reduce().RemoveKey();
}

namespace {

// An add-in object whose host hooks the test calls directly, in the context the desktop client had.
class SwitchingAddIn final : public OfficeExtension {
 public:
  // The external context is left empty. The using declarations make the protected host hooks
  // callable, so tests can play the host's connecting and disconnecting.
  SwitchingAddIn(const KroBase::WsContext& toplevel, const QivGuiBase::Directory& ribbon)
      : OfficeExtension(toplevel, ribbon, KroBase::WsContext()) {}
  using OfficeExtension::OnEnter;
  using OfficeExtension::OnLeave;
};

// Counts lines, not occurrences within a line. The tests use it to show that a change is traced
// once and a repetition not at all.
size_t CountTraced(const std::string& part) {
  size_t n = 0;
  for (const std::string& l : Lines())
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

std::vector<UINT>& HotSwitchMessages() {
  static std::vector<UINT> messages;
  return messages;
}

LRESULT CALLBACK RecordHotSwitch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == OfficeExtension::kHotSwitchReload) {
    HotSwitchMessages().push_back(message);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// No recorder is installed here and SetUp makes no window: the tests work on the add-in's own
// switching logic, the registry and the trace. The add-in is loaded for the first stored user; the
// second plays the owner of a document.
class ToplevelSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    Lines().clear();
    HotSwitchMessages().clear();
    QivGuiTrace::TraceSetStrHandler(&Record);
    ASSERT_TRUE(OfficeExtension::RegisterSink());
    StoreExternalUser("https://home.example/", "jdoe");
    StoreExternalUser("https://other.example/", "ann");
    char pattern[] = "/tmp/qiv-oxswitch-XXXXXX";
    // mkdtemp writes the chosen name into its argument, which is why the pattern is a local array
    // and not a literal.
    folder_ = mkdtemp(pattern);
    addIn_ = new SwitchingAddIn(KroBase::WsContext(AnsiStr("https://home.example/"), AnsiStr("jdoe")),
                                QivGuiBase::Directory(AnsiStr(folder_.c_str())));
  }
  void TearDown() override {
    addIn_->Release();
    // The add-in is gone and the pointer cleared before the window is destroyed, so no reload
    // request can be posted to a dead handle.
    SetHotSwitchWindow(nullptr);
    if (hotSwitch_ != nullptr) DestroyWindow(hotSwitch_);
    OfficeExtension::UnregisterSink();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    // Takes the recorded context along, so the next test again starts with an empty "toplevel".
    QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()).RemoveKey();
    std::filesystem::remove_all(folder_);
  }
  void MakeHotSwitchWindow() {
    // Registered once per process, as the class is not unregistered between tests and a second
    // registration of the same name would fail.
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &RecordHotSwitch;
      wc.hInstance = ModuleInstance();
      wc.lpszClassName = u"ToplevelSwitchHotSwitchStandIn";
      return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    hotSwitch_ = CreateWindowExW(0, u"ToplevelSwitchHotSwitchStandIn", u"", WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr,
                                 ModuleInstance(), nullptr);
    ASSERT_NE(hotSwitch_, nullptr);
    SetHotSwitchWindow(hotSwitch_);
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  std::string Recorded(const char* role) {
    // The last argument is the default, so an empty result means that nothing was recorded for the
    // role.
    return S(QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName())
                 .Read(AnsiStr::GetEmpty(), AnsiStr(role), AnsiStr()));
  }
  std::string folder_;
  SwitchingAddIn* addIn_ = nullptr;
  HWND hotSwitch_ = nullptr;
};

TEST_F(ToplevelSwitch, TheFlagFollowsTheDocumentsContextWithOneTracePerChange) {
  const KroBase::WsContext other(AnsiStr("https://other.example/"), AnsiStr("ann"));
  addIn_->ToplevelContextSwitchPossible(other);
  addIn_->ToplevelContextSwitchPossible(other);
  EXPECT_TRUE(addIn_->IsSwitchPossible());
  EXPECT_EQ(CountTraced("|https://other.example/|ann|associated with active document|"), 1u);
  EXPECT_EQ(CountTraced("|https://home.example/|jdoe|associated with loaded add-in|"), 1u);
  // Back to the add-in's own context (case does not count).
  addIn_->ToplevelContextSwitchPossible(KroBase::WsContext(AnsiStr("https://HOME.example/"), AnsiStr("JDoe")));
  // The flag falls although the address and user are written with other capitals, so contexts are
  // compared without regard to case.
  EXPECT_FALSE(addIn_->IsSwitchPossible());
  EXPECT_EQ(CountTraced("|unchanged context|"), 1u);
  // With the flag clear this must do nothing, as the empty record on the next line shows.
  addIn_->ToplevelContextSwitchPersist();
  EXPECT_EQ(Recorded("toplevel"), "");
  // A domain without user is a broken context.
  addIn_->ToplevelContextSwitchPossible(other);
  // The flag was set again just before, so this shows that an incomplete context takes a possible
  // switch back instead of making one.
  addIn_->ToplevelContextSwitchPossible(KroBase::WsContext(AnsiStr("https://other.example/"), AnsiStr()));
  EXPECT_FALSE(addIn_->IsSwitchPossible());
  EXPECT_EQ(CountTraced("| OX | ?? WSCX ??|https://other.example/||broken context seen|"), 1u);
  // Neither traces again while the flag is clear.
  addIn_->ToplevelContextSwitchPossible(KroBase::WsContext());
  addIn_->ToplevelContextSwitchPossible(KroBase::WsContext(AnsiStr("https://home.example/"), AnsiStr("jdoe")));
  EXPECT_EQ(CountTraced("broken context seen"), 1u);
  EXPECT_EQ(CountTraced("|unchanged context|"), 1u);
}

TEST_F(ToplevelSwitch, PersistRecordsTheContextAndPostsOneReloadRequest) {
  // A document of the other context: the ribbon's top-level context becomes it.
  CustomUI& model = addIn_->GetRibbonModel();
  // Sets the ribbon's context, which is what gets recorded, and returns it for the comparison that
  // makes the switch possible.
  const KroBase::WsContext other = model.SetToplevelContext({}, {}, AnsiStr("https://other.example/"), AnsiStr("ann"), true);
  addIn_->ToplevelContextSwitchPossible(other);
  // Without a hot switch the context is recorded all the same.
  addIn_->ToplevelContextSwitchPersist();
  EXPECT_FALSE(addIn_->IsSwitchPossible());
  EXPECT_EQ(CountTraced("| OX | !! WSCX !!|no hot switch add-in present|"), 1u);
  EXPECT_EQ(Recorded("toplevel"), "[other.example]\\ann");

  MakeHotSwitchWindow();
  // The earlier persist cleared the flag even without a hot switch, so the switch has to become
  // possible again before a request can be posted.
  addIn_->ToplevelContextSwitchPossible(other);
  addIn_->ToplevelContextSwitchPersist();
  Pump();
  EXPECT_EQ(HotSwitchMessages().size(), 1u);
  EXPECT_TRUE(addIn_->IsReloadRequested());
  EXPECT_EQ(CountTraced("|leaving context, posted reload-request to hot switch add-in|"), 1u);
  // Once requested, later persists only say that the reload is pending.
  addIn_->ToplevelContextSwitchPossible(other);
  addIn_->ToplevelContextSwitchPersist();
  Pump();
  // Still one message: after the first request a further possible switch is traced as pending but
  // not posted again.
  EXPECT_EQ(HotSwitchMessages().size(), 1u);
  EXPECT_EQ(CountTraced("| OX |<---WSCX---|leaving context pending|"), 1u);
  // Without a possible switch nothing happens at all.
  addIn_->ToplevelContextSwitchPersist();
  // The persist before this line found the flag cleared by the previous one, so the count stays at
  // 1.
  EXPECT_EQ(CountTraced("leaving context pending"), 1u);
}

TEST_F(ToplevelSwitch, AServerDocumentEmptiesTheSaveTargetTracingTheOldValueFirst) {
  QivGuiBase::Registry config = KroBase::GetCXRegistry(AnsiStr("https://home.example/"), AnsiStr("jdoe"));
  config.Append("config");
  ASSERT_TRUE(config.Write(AnsiStr::GetEmpty(), GetConfigSelectionPath(31, AnsiStr("open")), AnsiStr("QOZ.1.1001.7.1")));
  ASSERT_TRUE(config.Write(AnsiStr::GetEmpty(), GetConfigSelectionPath(31, AnsiStr("save")), AnsiStr("QOZ.1.1001.7.2")));
  ASSERT_TRUE(config.Write(AnsiStr::GetEmpty(), GetConfigSelectionPath(31, AnsiStr("fields")), AnsiStr("QOZ.1.1001.7.3")));
  const std::string local = folder_ + "/local.docx";
  // The file has to exist under the path that is compared later with the viewed object's entry.
  std::ofstream(local) << "x";
  addIn_->ToplevelContextSwitchPossible(AnsiStr(local.c_str()), AnsiStr(), AnsiStr(".docx"));
  EXPECT_EQ(S(addIn_->GetOpenTarget()), "QOZ.1.1001.7.1");
  EXPECT_EQ(S(addIn_->GetSaveTarget()), "QOZ.1.1001.7.2");
  EXPECT_EQ(S(addIn_->GetFieldsTarget()), "QOZ.1.1001.7.3");
  // The trace puts the old value before the new one: empty, then the configured target. When the
  // target is emptied further down, the two sides change places.
  EXPECT_EQ(CountTraced("| OX |       save||>>|QOZ.1.1001.7.2|"), 1u);
  // Unchanged targets trace nothing.
  addIn_->ToplevelContextSwitchPossible(AnsiStr(local.c_str()), AnsiStr(), AnsiStr(".docx"));
  EXPECT_EQ(CountTraced("| OX |       open|"), 1u);
  // A document with a workspace id (here from its viewed object key) has no save target.
  QivGuiBase::Registry object = KroBase::GetCXRegistry(AnsiStr("https://other.example/"), AnsiStr("ann"));
  object.Append("objs").Append("QOZ-1-1001-9-9");
  // Links the same local file to an object of the other user. The next call has unchanged
  // arguments, so the emptied save target and the possible switch come from this key alone.
  ASSERT_TRUE(object.Write(AnsiStr::GetEmpty(), AnsiStr("[viewedfile]"), AnsiStr(local.c_str())));
  ASSERT_TRUE(object.Write(AnsiStr::GetEmpty(), AnsiStr("wsid"), AnsiStr("QOZ.1.1001.9.9")));
  addIn_->ToplevelContextSwitchPossible(AnsiStr(local.c_str()), AnsiStr(), AnsiStr(".docx"));
  EXPECT_EQ(S(addIn_->GetSaveTarget()), "");
  EXPECT_EQ(CountTraced("| OX |       save|QOZ.1.1001.7.2|>>||"), 1u);
  EXPECT_TRUE(addIn_->IsSwitchPossible());  // the viewed object belongs to the other context
}

TEST_F(ToplevelSwitch, ConnectionTransitionsMakeOneWindowAndTheBeginningOfShutdownRemovesIt) {
  const struct {
    OfficeExtension::Transition enter;
  } cases[] = {{OfficeExtension::kTransitionStartup}, {OfficeExtension::kTransitionOther}};
  for (const auto& c : cases) {
    // Either transition makes the window, whether the host is starting or the add-in is connected
    // later. The completion that follows must find it and keep it.
    addIn_->OnEnter(c.enter);
    const HWND window = addIn_->GetWindow();
    ASSERT_NE(window, nullptr) << c.enter;
    addIn_->OnEnter(OfficeExtension::kTransitionComplete);
    EXPECT_EQ(addIn_->GetWindow(), window) << c.enter;
    EXPECT_TRUE(std::filesystem::is_directory(folder_ + "/png")) << c.enter;
    // On leaving, the completion transition marks the beginning of the host's shutdown, and the
    // window is already removed here.
    addIn_->OnLeave(OfficeExtension::kTransitionComplete);
    EXPECT_EQ(addIn_->GetWindow(), nullptr) << c.enter;
    EXPECT_FALSE(IsWindow(window)) << c.enter;
    addIn_->OnLeave(OfficeExtension::kTransitionStartup);  // nothing of its own at host shutdown
    EXPECT_EQ(addIn_->GetWindow(), nullptr) << c.enter;
  }
  // Two rounds with two enters and two leaves each, yet two traces of each kind: only the
  // transition that makes or removes the window is traced. Counted before the third entry below
  // adds another.
  EXPECT_EQ(CountTraced("|https://home.example/|jdoe|add-in enters host application|"), 2u);
  EXPECT_EQ(CountTraced("|https://home.example/|jdoe|add-in leaves host application|"), 2u);
  // The user disconnecting the add-in removes the window as well.
  addIn_->OnEnter(OfficeExtension::kTransitionOther);
  addIn_->OnLeave(OfficeExtension::kTransitionOther);
  EXPECT_EQ(addIn_->GetWindow(), nullptr);
}

}  // namespace

namespace {

// A pane the factory below makes: Delete and Visible by name, and a content control whose "parent"
// names where the client UI process places its window.
class ShownPane final : public IDispatch {
 public:
  // Serves as pane and, in the test below, as the control inside a pane. Its count does not delete
  // it, because the factory or the test's stack owns it.
  int deletes = 0;
  bool visible = false;
  LONG references = 1;
  IDispatch* control = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    const std::u16string name(names[0]);
    // Each name gets the id that Invoke switches on; -1 stands for an unknown name and becomes the
    // matching error.
    ids[0] = name == u"Delete" ? 1 : name == u"Visible" ? 2 : name == u"ContentControl" ? 3 : name == u"parent" ? 4 : -1;
    return ids[0] == -1 ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    switch (id) {
      case 1: ++deletes; return S_OK;
      case 2: visible = params->rgvarg[0].boolVal != VARIANT_FALSE; return S_OK;
      case 3:
        // A pane without a control fails here, the case in which the caller's "parent" text is to
        // end up empty.
        if (control == nullptr) return DISP_E_MEMBERNOTFOUND;
        // The result hands the caller a reference of its own, which it must release. The test
        // checks that the control's count is back at 1 afterwards.
        control->AddRef();
        result->vt = VT_DISPATCH;
        result->pdispVal = control;
        return S_OK;
      case 4:
        result->vt = VT_BSTR;
        // The string passes to the caller, who frees it together with the result.
        result->bstrVal = SysAllocString(u"0x1234");
        return S_OK;
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }
};

class OfficeWindow final : public IDispatch, public IOleWindow {
 public:
  // Holds a handle that is merely reported through IOleWindow. It need not belong to a real
  // window, since the test uses it just to tell two Office windows apart.
  explicit OfficeWindow(HWND window) : window_(window) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IOleWindow ? static_cast<IOleWindow*>(this) : nullptr;
    return *object != nullptr ? S_OK : E_NOINTERFACE;
  }
  // Fixed numbers instead of a count: the object lives on the test's stack and is not destroyed by
  // a release.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    *window = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

 private:
  HWND window_;
};

class PaneFactory final : public ICustomTaskPaneFactory {
 public:
  std::vector<ShownPane*> made;
  IDispatch* control = nullptr;
  ~PaneFactory() {
    // The panes do not delete themselves when released, so the factory frees them. They stay
    // readable for the test's checks until then.
    for (ShownPane* p : made) delete p;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE CreateCTP(BSTR, BSTR, VARIANT, IDispatch** pane) override {
    made.push_back(new ShownPane);
    // Handed on without a reference; the pane adds one each time it gives the control out.
    made.back()->control = control;
    *pane = made.back();
    return S_OK;
  }
};

}  // namespace

TEST_F(NotificationWindow, ClicksShowOnePanePerWindowAndTheEndOfTheUserContextDeletesThem) {
  PaneFactory factory;
  ShownPane control;  // any dispatch object with a "parent"
  factory.control = &control;
  ASSERT_EQ(addIn_->CustomTaskPaneFactoryAvailable(&factory), S_OK);
  OfficeWindow first(reinterpret_cast<HWND>(0x3001));
  OfficeWindow second(reinterpret_cast<HWND>(0x3002));
  // Filled beforehand, so the check after the first call shows that the text is replaced and not
  // appended to.
  AnsiStr parent("stale");
  addIn_->ShowTaskPane(AnsiStr("Bdroptargetpane"), &first, parent);
  EXPECT_EQ(S(parent), "0x1234");
  // The same id and the same window: the pane already made is shown again and the factory is not
  // asked. The call for the second window below does make another.
  addIn_->ShowTaskPane(AnsiStr("Bdroptargetpane"), &first, parent);
  ASSERT_EQ(factory.made.size(), 1u);
  EXPECT_TRUE(factory.made[0]->visible);
  addIn_->ShowTaskPane(AnsiStr("Bdroptargetpane"), &second, parent);
  ASSERT_EQ(factory.made.size(), 2u);
  EXPECT_EQ(addIn_->CreatedTaskPaneCount(), 2u);
  EXPECT_EQ(control.references, 1);  // the control was let go after reading its "parent"

  KroBase::RunAction(1040, QivGuiBase::WideStr(KroBase::GetOXClassName()), 3);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(addIn_->CreatedTaskPaneCount(), 0u);
  for (ShownPane* p : factory.made) EXPECT_EQ(p->deletes, 1);
  // Withdraws the factory, a local of this test, before it is destroyed; the add-in lives on until
  // TearDown and must not keep a pointer to it.
  ASSERT_EQ(addIn_->CustomTaskPaneFactoryAvailable(nullptr), S_FALSE);
}

TEST_F(NotificationWindow, AnExternalSwitchReachesTheClientUIProcess) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  // Reading the window first makes sure that the other process has created it, since a message
  // posted earlier would find no receiver.
  ASSERT_NE(ui.ReadWindow(), nullptr);
  StoreExternalUser("https://b.example/", "bob");
  addIn_->SwitchExternalContext(AnsiStr("\"https://b.example/\" \"bob\""));
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  // The other process reports the message number followed by its two parameters, both zero: the
  // notification carries no context of its own.
  EXPECT_EQ(line, "posted 1042 0 0");
  KroBase::GetCXRegistry(AnsiStr("https://b.example/"), AnsiStr("bob")).Reduce().RemoveKey();
}
