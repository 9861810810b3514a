// The move-box object on the manual clock: its top-level sink window found by class, the two
// one-shot timers, the message table, the check request to each box's desktop client window, and the
// reports it fires into the monitoring agent's ring.
#include "clients/office/mailbox/mapimove.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/testing/frozenclock.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/api/apm.h"
#include "clients/office/counters/counters.h"
#include "plat/variant.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;
using QivGuiBase::AnsiStr;

namespace {

// The comma expression runs PrivatePlaces() while the globals are initialised, ahead of the first
// fixture, and then yields true whatever that call returned; SetUp checks the flag.
const bool g_movePlaces = (plattest::PrivatePlaces(), true);

// A function-local static is built on first use, so a line traced early still finds the vector.
// Callers hold g_mvLock while they touch it.
std::vector<std::string>& MvLines() {
  static std::vector<std::string> lines;
  return lines;
}
std::mutex g_mvLock;
// The trace handler locks because the object under test also has a monitoring thread, so a line
// need not come from the test's own thread.
bool MvRecord(const char* line) {
  std::lock_guard<std::mutex> hold(g_mvLock);
  MvLines().push_back(line);
  return true;
}
// Counts lines, not occurrences: a line that holds the part twice still adds one.
size_t MvTraced(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_mvLock);
  size_t n = 0;
  for (const std::string& l : MvLines()) n += l.find(part) != std::string::npos;
  return n;
}

// Drains the calling thread's queue and returns as soon as it is empty instead of waiting. A timer
// that is not yet due on the manual clock therefore adds nothing.
void MvPump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The processing cycle's calls, recorded.
class MvLater final : public MoveBoxLater {
 public:
  std::vector<std::string> calls;
  LRESULT answer = 0;
  size_t Count(const std::string& call) const {
    size_t n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
  }
  LRESULT SetupConnection(MapiMove&, const AnsiStr& text) override {
    calls.push_back(std::string("setup:") + text.GetStr());
    return answer;
  }
  void InitBoxes(MapiMove&) override { calls.push_back("init"); }
  void ExitBoxes(MapiMove&) override { calls.push_back("exit"); }
  // Reports the refusal that the real AppendContext gives for a key without user or address:
  // false, with the index one past the last box.
  bool AppendContext(MapiMove& move, const AnsiStr&, unsigned& index) override {
    calls.push_back("append");
    index = static_cast<unsigned>(move.GetBoxes().size());
    return false;
  }
  void PrepareAll(MapiMove&) override { calls.push_back("prepare"); }
  // Writes the arguments into one comparable text: a timer cycle with no finished runs on a forced
  // object becomes "cycle:timer:0:forced", and three finished runs on an unforced one
  // "cycle:done:3".
  void Cycle(MapiMove& move, bool timer, int32_t doneCount) override {
    calls.push_back(std::string("cycle:") + (timer ? "timer" : "done") + ":" + std::to_string(doneCount) +
                    (move.IsForced() ? ":forced" : ""));
  }
};

// The using declarations make the two transition handlers callable from the tests, which drive
// start-up and shutdown without a host application.
class MvObject final : public MapiMove {
 public:
  using MapiMove::OnEnter;
  using MapiMove::OnLeave;
};

// A store of Outlook's object model: its display name, type, cached mode and data file.
class MvStore final : public IDispatch {
 public:
  std::u16string name, path;
  LONG type = 0;
  bool cached = false, dataFile = false;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the store lives on the test's stack: Release must not delete
  // it, and QueryInterface can hand out the pointer without counting.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Names are not resolved here, so the code under test reaches the store by numeric dispatch id
  // only.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    switch (id) {
      case 0x3001:
      case 0xFADD:
        result->vt = VT_BSTR;
        // The string is allocated afresh for each call, since the receiver of the VARIANT frees it
        // with VariantClear.
        result->bstrVal = SysAllocString((id == 0x3001 ? name : path).c_str());
        return S_OK;
      case 0xFADA:
        result->vt = VT_I4;
        result->lVal = type;
        return S_OK;
      case 0xFADE:
      case 0xFADF:
        result->vt = VT_BOOL;
        // Automation's true is -1, not 1, hence the named constants in place of a plain conversion
        // from bool.
        result->boolVal = (id == 0xFADE ? cached : dataFile) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }
};

const char kMvHref[] = "https://move.example.test/";
const char kMvUser[] = "anna";

class MoveBoxObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_movePlaces);
    {
      // The block gives the mutex back before the handler is installed and the object is built.
      // MvRecord takes the same non-recursive mutex, so a line traced with it still held would
      // block the test.
      std::lock_guard<std::mutex> hold(g_mvLock);
      MvLines().clear();
    }
    QivGuiTrace::TraceSetStrHandler(&MvRecord);
    SetMoveBoxLater(&later_);
    ASSERT_TRUE(MapiMove::RegisterSink());
    // The object is reference counted: TearDown gives up this first reference with Release, and
    // nothing here deletes it directly.
    move_ = new MvObject;
  }
  void TearDown() override {
    // Leaving comes before Release so that the sink window and timers end while the object still
    // exists. One test has already left by itself, so OnLeave has to bear a second call.
    move_->OnLeave(QivTP::ComAddIn::Server::kTransitionComplete);
    static_cast<IDTExtensibility2*>(move_)->Release();
    if (client_ != nullptr) DestroyWindow(client_);
    // The recorder and the trace handler are detached only after the object has left and been
    // released, because OnLeave still calls into both.
    SetMoveBoxLater(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  size_t SinkWindows() {
    const QivGuiBase::WideStr name(KroBase::GetMapiMoveClassName());
    size_t n = 0;
    // The second argument is the window after which the search resumes, so each step moves on to
    // the next top-level window of the class until none is left.
    for (HWND w = FindWindowExW(nullptr, nullptr, name.GetStr(), nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, name.GetStr(), nullptr))
      ++n;
    return n;
  }
  // The desktop client's window of the box's user context, as the client names it.
  static LRESULT CALLBACK ClientProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A window procedure has no object to write to, so the counter is static. It keeps its value
    // from test to test and must be zeroed before use.
    if (message == MapiMove::kCheckRequest) ++checks_;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  void OpenClient() {
    const QivGuiBase::WideStr className(KroBase::GetCXClassName());
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ClientProcedure;
    wc.lpszClassName = className.GetStr();
    RegisterClassW(&wc);
    const QivGuiBase::WideStr title(AnsiStr((std::string(kMvHref) + "|" + kMvUser).c_str()));
    client_ = CreateWindowExW(0, className.GetStr(), title.GetStr(), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(client_, nullptr);
  }
  void Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    SendMessageW(move_->GetSinkWindow(), message, wParam, lParam);
  }

  // As a member the clock is frozen before SetUp builds the object and stays so until after
  // TearDown, so the object's timers see no real time.
  CXTest::FrozenClock clock_{datetime{2026, 12, 29, 10, 30, 15}};
  MvLater later_;
  MvObject* move_ = nullptr;
  HWND client_ = nullptr;
  static inline int checks_ = 0;
};

TEST_F(MoveBoxObject, TheSinkWindowIsFoundByItsClassAndMadeOnlyOnce) {
  // The fixture's own object is already in this count, so the later rise by one belongs to the
  // monitor alone.
  const LONG before = CountOf(kFamilyMove);
  move_->OnEnter(QivTP::ComAddIn::Server::kTransitionComplete);
  ASSERT_NE(move_->GetSinkWindow(), nullptr);
  const QivGuiBase::WideStr name(KroBase::GetMapiMoveClassName());
  EXPECT_EQ(FindWindowW(name.GetStr(), nullptr), move_->GetSinkWindow());
  MapiMoveMonitor* monitor = move_->GetMonitor();
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(CountOf(kFamilyMove), before + 1) << "the monitor counts among the move-box objects";
  // Two more entries, one of each kind, must reuse the window and the monitor, while the boxes are
  // loaded anew every time: three entries give three "init" calls.
  move_->OnEnter(QivTP::ComAddIn::Server::kTransitionComplete);
  move_->OnEnter(QivTP::ComAddIn::Server::kTransitionOther);
  EXPECT_EQ(SinkWindows(), 1u);
  EXPECT_EQ(move_->GetMonitor(), monitor);
  EXPECT_EQ(later_.Count("init"), 3u);
  move_->OnLeave(QivTP::ComAddIn::Server::kTransitionComplete);
  EXPECT_EQ(SinkWindows(), 0u);
  EXPECT_EQ(move_->GetMonitor(), nullptr);
  EXPECT_EQ(later_.Count("exit"), 1u);
  // The monitoring thread ends by itself and takes its object with it; no later test sees it die.
  while (CountOf(kFamilyMove) != before) std::this_thread::yield();  // Sleep would wait on the manual clock
}

TEST_F(MoveBoxObject, TheMonitorStartsOnlyWhenStartUpIsComplete) {
  // Any transition but the completed one still makes the sink window; only the monitor is held
  // back, and the trace says so once.
  move_->OnEnter(QivTP::ComAddIn::Server::kTransitionOther);
  EXPECT_NE(move_->GetSinkWindow(), nullptr);
  EXPECT_EQ(move_->GetMonitor(), nullptr);
  EXPECT_EQ(MvTraced("|MOVE|top level context not configured|"), 1u);
}

TEST_F(MoveBoxObject, EachTimerFiresOnceAfterItsWait) {
  move_->CreateSink();
  OpenClient();
  move_->GetBoxes().emplace_back();
  move_->GetBoxes().back().context.Assign(AnsiStr(kMvHref), AnsiStr(kMvUser));
  move_->GetBoxes().emplace_back();  // a box whose client has no window is skipped
  move_->GetBoxes().back().context.Assign(AnsiStr("https://other.example.test/"), AnsiStr("bert"));
  checks_ = 0;
  move_->ScheduleCheck();
  move_->ScheduleCheck();  // an armed timer is not armed again
  move_->ScheduleNextCycle();
  // One millisecond short of the wait, so a timer that fires too early would show up here.
  QivPlat::ManualClock::AdvanceMilliseconds(MapiMove::kCheckMs - 1);
  MvPump();
  EXPECT_EQ(checks_, 0);
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  MvPump();
  MvPump();
  EXPECT_EQ(checks_, 1) << "message 1120 to the box's client window";
  EXPECT_EQ(move_->GetCheckTimer(), 0u);
  EXPECT_EQ(later_.Count("cycle:timer:0:forced"), 0u);
  // The earlier steps add up to kCheckMs, so this one brings the total to exactly kCycleMs,
  // counted from the moment both timers were armed.
  QivPlat::ManualClock::AdvanceMilliseconds(MapiMove::kCycleMs - MapiMove::kCheckMs);
  MvPump();
  EXPECT_EQ(later_.Count("cycle:timer:0:forced"), 1u);
  EXPECT_EQ(move_->GetCycleTimer(), 0u);
  // Ten further periods with nothing re-armed tell a one-shot timer from a repeating one.
  QivPlat::ManualClock::AdvanceMilliseconds(10 * MapiMove::kCycleMs);
  MvPump();
  MvPump();
  EXPECT_EQ(checks_, 1);
  EXPECT_EQ(later_.Count("cycle:timer:0:forced"), 1u);
}

TEST_F(MoveBoxObject, TheSinkAnswersItsMessagesAndOnlyTheConnectionRequest) {
  move_->CreateSink();
  later_.answer = 0;
  std::string text = "\"\",\"\",\"{}\",\"{}\"";
  // The size includes the terminating zero, so the receiver gets a complete C string in the copied
  // block.
  COPYDATASTRUCT block{MapiMove::kConnectNode, static_cast<DWORD>(text.size() + 1), text.data()};
  EXPECT_EQ(SendMessageW(move_->GetSinkWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block)), 0);
  EXPECT_EQ(later_.Count("setup:" + text), 1u);
  COPYDATASTRUCT other{605, static_cast<DWORD>(text.size() + 1), text.data()};
  EXPECT_EQ(SendMessageW(move_->GetSinkWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&other)), 0);
  EXPECT_EQ(later_.calls.size(), 1u) << "another code reaches nothing";
  const uint32_t start = move_->GetCycleStart();
  QivPlat::ManualClock::AdvanceMilliseconds(5);
  move_->ScheduleNextCycle();
  Send(MapiMove::kItemAdded);
  EXPECT_EQ(later_.Count("prepare"), 1u);
  EXPECT_EQ(move_->GetCycleTimer(), 0u) << "the cycle timer stops first";
  EXPECT_EQ(move_->GetCycleStart(), start + 5) << "the start of every handled message is kept";
  // The flag is cleared first so that ":forced" in the next record can only come from the handling
  // of the message itself.
  move_->SetForced(false);
  // The number of finished runs travels in lParam: the 3 sent here arrives as doneCount.
  Send(MapiMove::kRunDone, 0, 3);
  EXPECT_EQ(later_.Count("cycle:done:3:forced"), 1u);
  Send(MapiMove::kSwitched);
  EXPECT_EQ(later_.Count("append"), 1u);
}

TEST_F(MoveBoxObject, StoresAreDescribedByModeKindNameAndFile) {
  // An empty name or path leaves no separator behind, as the second case shows; the kinds 0, 1 and
  // 4 have words of their own, while 3 is printed as a number.
  const struct {
    LONG type;
    bool cached, dataFile;
    const char16_t* name;
    const char16_t* path;
    const char* text;
  } cases[] = {
      {3, false, false, u"Shared", u"", "online type 3|Shared"},
      {0, true, false, u"", u"", "cached primary"},
      {1, false, false, u"Boss", u"", "online delegate|Boss"},
      {4, false, true, u"Archive", u"C:\\mail\\archive.pst", "online addition|Archive|file based|C:\\mail\\archive.pst"},
  };
  for (const auto& c : cases) {
    MvStore store;
    store.type = c.type;
    store.cached = c.cached;
    store.dataFile = c.dataFile;
    store.name = c.name;
    store.path = c.path;
    AnsiStr text;
    MapiMove::DescribeStore(&store, text);
    EXPECT_STREQ(text.GetStr(), c.text);
  }
}

// The records fired on the application's ring since the given count: "module,event,kind,flags,text".
std::vector<std::string> MvRecords(uint32_t application) {
  std::vector<std::string> out;
  Monitoring::ApmAgent::Instance().WithApplication(application, [&](Monitoring::ApmApplicationRecord& r) {
    for (const std::string& record : Monitoring::ApmRingRecords(*r.ringHeader, r.ringData)) {
      size_t p = 0;
      // Skips the first four comma-separated fields: in "1,2,3,4,5,581" p goes 2, 4, 6, 8 and the
      // rest is "5,581". The record must have these fields, since a missing comma would send p
      // back to 0.
      for (int i = 0; i < 4; ++i) p = record.find(',', p) + 1;
      out.push_back(record.substr(p));
    }
  });
  return out;
}

TEST_F(MoveBoxObject, AChangedIdFiresTheStoredAndThenTheCurrentValue) {
  Monitoring::MonTransaction::Init();
  const uint32_t application =
      APMRegisterApplication("Native Client", "https://move.example.test/", "Native Client", "OX", 0);
  ASSERT_NE(application, 0u);
  const KroBase::WsContext context{AnsiStr(kMvHref), AnsiStr(kMvUser)};
  const std::string module = std::to_string(MapiMove::EventModule());
  {
    const Monitoring::MonTransaction transaction(application, context, nullptr);
    // Counted after the transaction is opened, so that records from its opening stay out of the
    // differences below.
    const size_t before = MvRecords(application).size();
    move_->DescribeChange(transaction, 581, AnsiStr("E1"), AnsiStr("E1"), AnsiStr("entry id"));
    EXPECT_EQ(MvRecords(application).size(), before) << "equal ids only trace";
    EXPECT_EQ(MvTraced("|MOVE|entry id|E1|"), 1u);
    move_->DescribeChange(transaction, 581, AnsiStr("E1"), AnsiStr("E2"), AnsiStr("entry id"));
    const std::vector<std::string> records = MvRecords(application);
    // A change gives three records: the caption with flag value 8, then the stored id and the
    // current one, both with 0. Their order is what tells old from new.
    ASSERT_EQ(records.size(), before + 3);
    EXPECT_EQ(records[before], module + ",581,0,8,\"entry id\"");
    EXPECT_EQ(records[before + 1], module + ",581,0,0,\"E1\"");
    EXPECT_EQ(records[before + 2], module + ",581,0,0,\"E2\"");
    EXPECT_EQ(MvTraced("|MOVE|seen id |E2|"), 1u);
    move_->Error(transaction, 592, AnsiStr("failed to conclude connection"), AnsiStr("denied"));
    EXPECT_EQ(MvRecords(application).back(), module + ",592,0,16,\"failed to conclude connection|denied|\"");
    EXPECT_EQ(MvTraced("|MOVE| ERROR! |failed to conclude connection|denied|"), 1u);
  }
}

TEST_F(MoveBoxObject, AFailedFilingRemovesItsTemporaryFile) {
  // mkdtemp writes the generated name over the X characters, so the pattern has to be a writable
  // array and not a pointer to a literal.
  char pattern[] = "/tmp/qiv-movecleanup-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const QivGuiBase::File file(AnsiStr((dir + "/x.msg").c_str()));
  ASSERT_TRUE(file.Create());
  // The first argument says whether the filing succeeded: true leaves the file alone, false
  // removes it.
  MapiMove::Cleanup(true, file);
  EXPECT_TRUE(file.Exists());
  MapiMove::Cleanup(false, file);
  EXPECT_FALSE(file.Exists());
  // rmdir removes empty directories only, so this works because the file is gone by now.
  rmdir(dir.c_str());
}

}  // namespace
