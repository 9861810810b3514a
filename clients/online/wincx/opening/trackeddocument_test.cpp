// The tracker's target of a viewed document: its answers to the tracker's notices, the entry's
// operations and bulletin, the legacy fields it hands to the Office add-in (a peer program's window
// of the add-in's class) on the stepped clock, and the continuation of a viewed document through the
// client's own peers, which tracks the stand-in application it starts.
#include "clients/online/wincx/opening/trackeddocument.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/base/documents/activitytexts.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/doctests.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/common/testing/tracelines.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/opening/openingpeers.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "plat/clock.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/sessionlock.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/gui/native/nattable.h"
#include "qiv/gui/gui/native/nattrack.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
namespace fs = std::filesystem;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

template <class F>
bool WaitFor(F done) {
  for (unsigned i = 0; i < 1500; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}
// Waits in real time, for use while the layer's clock stands still.
template <class F>
bool RealWaitFor(F done) {
  for (unsigned i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

std::string HostDir() { return std::string(std::getenv("QIVPLAT_HOME")) + "/trackeddocs"; }
std::string Windows(const std::string& host) {
  std::string path = "C:" + host;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The peer program with a window of the Office add-in's class; the coded texts it received once it
// has quit.
class AddInPeer {
 public:
  AddInPeer() : process_(QIVPEER_TOOL, {S(KroBase::GetOXClassName()) + "=Office add-in"}) {
    std::string line;
    while (process_.ReadLine(line))
      if (line == "ready") {
        ready_ = true;
        break;
      }
  }
  bool ready() const { return ready_; }
  std::vector<std::string> CodedTexts() {
    std::vector<std::string> notes;
    if (!process_.Send("quit")) return notes;
    std::string line;
    while (process_.ReadLine(line))
      if (line.rfind("copydata ", 0) == 0) notes.push_back(line);
    process_.Wait();
    return notes;
  }

 private:
  cxtest::ToolProcess process_;
  bool ready_ = false;
};

class ViewerHost final : public cxtest::UserContextMainStub {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  void STDMETHODCALLTYPE FeedBulletin(int position, LONG display, const AnsiStr& first, const AnsiStr&,
                                      const AnsiStr&) override {
    Note("feed " + std::to_string(position) + " " + std::to_string(display) + " " + S(first));
  }
  void STDMETHODCALLTYPE UpdateBulletinMeter(int position, int64_t total, int64_t done, bool, bool) override {
    Note("meter " + std::to_string(position) + " " + std::to_string(done) + "/" + std::to_string(total));
  }
  void Note(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(text);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock);
    return calls;
  }
  std::atomic<ULONG> refs{1};
  std::mutex lock;
  std::vector<std::string> calls;
};

class TrackedDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::SetOpeningPeers(nullptr);
    CX::BuildActivityTexts();
    CX::ActiveDocumentsRoot().RemoveKey();
    doctest::UserKey().RemoveKey();
    std::error_code ignored;
    fs::remove_all(HostDir(), ignored);
    fs::create_directories(HostDir() + "/docs");
    fs::copy_file(QIVAPP_TOOL, HostDir() + "/qivapp.exe");
    const std::string command = Windows(HostDir() + "/qivapp.exe") + " --document \"%1\" \"QivViewFrame=%1 - Stand-in\"";
    ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\.qview", nullptr, nullptr, "View.Standin"));
    ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\View.Standin\\shell\\open\\command", nullptr, nullptr,
                                        command.c_str()));
    const Registry parameters(AnsiStr("HKEY_COMPANY\\Process Parameters"));
    ASSERT_TRUE(parameters.Write(AnsiStr("qivapp"), AnsiStr("Class"), AnsiStr("QivViewFrame")));
    ASSERT_TRUE(parameters.Write(AnsiStr("qivapp"), AnsiStr("Class-0-0"), AnsiStr("QivViewFrame")));
  }
  void TearDown() override {
    for (HWND frame; (frame = FindWindowW(u"QivViewFrame", nullptr)) != nullptr;) SendMessageW(frame, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitFor([] {
      return QivGuiGui::NatInternal::TrackedEntryCount() == 0 && !QivGuiGui::NatInternal::TrackingThreadRunning();
    }));
    QivGuiGui::NatInternal::AwaitTrackerThreads();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    Registry(AnsiStr("HKEY_CLASSES_ROOT\\.qview")).RemoveKey();
    Registry(AnsiStr("HKEY_CLASSES_ROOT\\View.Standin")).RemoveKey();
    Registry(AnsiStr("HKEY_COMPANY\\Process Parameters")).RemoveKey();
    CX::ActiveDocumentsRoot().RemoveKey();
    doctest::UserKey().RemoveKey();
  }
  static CX::DocEntry Entry(const std::string& name, bool withFile = true) {
    CX::DocEntry entry(AnsiStr("read"), doctest::Reference());
    if (withFile) {
      const std::string file = HostDir() + "/docs/" + name;
      std::ofstream(file) << "draft\n";
      entry.file = AnsiStr(Windows(file).c_str());
    }
    entry.keyName = AnsiStr("file_3");
    entry.bulletin.id = 4;
    entry.bulletinApp = AnsiStr("Viewer");
    EXPECT_TRUE(CX::ActiveDocumentsRoot().CreateKey(entry.keyName));
    return entry;
  }
  static int State(const CX::DocEntry& entry, const char* operation) {
    datetime date{};
    uint64_t process = 0;
    return CX::IOOperation(AnsiStr(operation), entry.keyName, entry.objectKey).GetState(date, process, false);
  }
  static HRESULT Exec(IOleCommandTarget* target, DWORD command, VARIANT* in = nullptr, VARIANT* out = nullptr) {
    return target->Exec(nullptr, command, 0, in, out);
  }

  ViewerHost host_;
};

// The answers: a foreign group and an unknown command are refused; command 2 gives the local path
// (blank without one, S_FALSE without a place for it); 25 answers the "viewtracking" key and keeps the
// maximum, without which 26 changes nothing; 45 ends "viewtracking" with "Closed".
TEST_F(TrackedDocuments, TheTrackerAnswersItsNoticesAndRecordsTheEntrysOperations) {
  const CX::DocEntry entry = Entry("Answers.qview");
  auto* tracker = new CX::TrackedDocument(&host_, entry, false);
  EXPECT_EQ(host_.refs.load(), 2u);
  EXPECT_EQ(State(entry, "viewexecution"), CX::IOOperation::NOT_STOPPED);
  EXPECT_EQ(cxtest::CountTraceLines("[TRACK] tracker started"), 1u);
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(tracker->Exec(&other, 1, 0, nullptr, nullptr), OLECMDERR_E_UNKNOWNGROUP);
  EXPECT_EQ(Exec(tracker, 6), OLECMDERR_E_NOTSUPPORTED);

  EXPECT_EQ(Exec(tracker, 2), S_FALSE);
  VARIANT path;
  VariantInit(&path);
  EXPECT_EQ(Exec(tracker, 2, nullptr, &path), S_OK);
  ASSERT_EQ(path.vt, VT_BSTR);
  EXPECT_EQ(S(AnsiStr(QivGuiBase::WideStr(path.bstrVal))), S(entry.file));
  VariantClear(&path);
  auto* blank = new CX::TrackedDocument(&host_, Entry("", false), false);
  EXPECT_EQ(Exec(blank, 2, nullptr, &path), OLE_E_BLANK);
  EXPECT_EQ(path.vt, VT_EMPTY);
  blank->Release();

  VARIANT in;
  VariantInit(&in);
  in.vt = VT_UI4;
  in.ulVal = 5;
  EXPECT_EQ(Exec(tracker, 26, &in), S_OK);
  EXPECT_TRUE(host_.Calls().empty()) << "26 before 25 changes nothing";
  VARIANT key;
  VariantInit(&key);
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BYREF | VT_VARIANT;
  out.pvarVal = &key;
  in.ulVal = 50;
  EXPECT_EQ(Exec(tracker, 25, &in, &out), S_OK);
  ASSERT_EQ(key.vt, VT_BSTR);
  const std::string answered = S(AnsiStr(QivGuiBase::WideStr(key.bstrVal)));
  VariantClear(&key);
  EXPECT_EQ(answered, S(entry.objectKey) + "\\viewtracking");
  in.ulVal = 5;
  EXPECT_EQ(Exec(tracker, 26, &in), S_OK);
  EXPECT_EQ(Exec(tracker, 1), S_OK);
  EXPECT_EQ(State(entry, "viewexecution"), CX::IOOperation::HAS_SUCCEEDED);
  EXPECT_EQ(State(entry, "viewtracking"), CX::IOOperation::NOT_STOPPED);
  EXPECT_EQ(Exec(tracker, 3), S_OK);
  EXPECT_EQ(Exec(tracker, 45), S_OK);
  EXPECT_EQ(State(entry, "viewtracking"), CX::IOOperation::HAS_SUCCEEDED);
  EXPECT_EQ(host_.Calls(), (std::vector<std::string>{"meter 4 5/50", "feed 4 10 Opened in Viewer", "feed 4 10 Closed"}));
  EXPECT_EQ(cxtest::CountTraceLines("[CX][WAIT] DocEntry::FindWorkingCopy"), 1u);
  tracker->Release();
  EXPECT_EQ(host_.refs.load(), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("[TRACK] tracker released"), 2u);
}

// Once the viewer has the document, legacy fields reach the add-in: an old Excel file only after
// 2000 ms of the stepped clock, a newer one at once.
TEST_F(TrackedDocuments, AnOldExcelFileWaitsTwoSteppedSecondsBeforeItsLegacyFields) {
  struct Case {
    const char* name;
    bool awaits;
  } cases[] = {{"report.XLS", true}, {"report.xlsx", false}};
  QivTest::HostClassLock lock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddInPeer addIn;
    ASSERT_TRUE(addIn.ready());
    CX::DocEntry entry = Entry(c.name);
    entry.legacyFields = AnsiStr("Name=Anna");
    auto* tracker = new CX::TrackedDocument(&host_, entry, false);
    std::atomic<bool> returned{false};
    {
      QivPlat::ManualClock::Install();
      std::thread opened([&] {
        EXPECT_EQ(Exec(tracker, 1), S_OK);
        returned = true;
      });
      if (c.awaits) {
        ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
        QivPlat::ManualClock::AdvanceMilliseconds(1999);
        ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
        EXPECT_FALSE(returned.load()) << "nothing is sent before the 2000 ms";
        QivPlat::ManualClock::AdvanceMilliseconds(1);
      }
      // A newer file gets there with the clock standing still.
      EXPECT_TRUE(RealWaitFor([&] { return returned.load(); }));
      opened.join();
      QivPlat::ManualClock::Uninstall();
    }
    std::string file;
    for (char ch : S(entry.file)) file += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    const std::string request = "\"" + file + "\"\"Name=Anna\"\"\"";
    EXPECT_EQ(addIn.CodedTexts(), (std::vector<std::string>{"copydata 0 301 " + std::to_string(request.size() + 1) +
                                                              " " + request + " zero"}));
    EXPECT_EQ(Exec(tracker, 45), S_OK);
    tracker->Release();
  }
}

// A read copy whose viewer runs but is not tracked by this process ("CX-DocManage"): the client's own
// peers continue it with a new tracker, which starts "viewtracking" once the viewer has it.
TEST_F(TrackedDocuments, TheContinuationOfAViewedDocumentTracksItsViewer) {
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(AnsiStr("http://127.0.0.1:9/"), AnsiStr("tester"));
  ASSERT_NE(cx, nullptr);
  CX::DocEntry entry = Entry("Viewed.qview");
  CX::ISyncCommandPeers own;
  own.ContinueRead(*cx, entry, true, false);
  EXPECT_EQ(cxtest::CountTraceLines("[TRACK] tracker started"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("[CX][WAIT] TrackedDocument"), 0u);
  ASSERT_TRUE(WaitFor([&] { return State(entry, "viewtracking") == CX::IOOperation::NOT_STOPPED; }));
  EXPECT_EQ(State(entry, "viewexecution"), CX::IOOperation::HAS_SUCCEEDED);
  HWND frame = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (frame = FindWindowW(u"QivViewFrame", nullptr)) != nullptr; }));
  SendMessageW(frame, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return State(entry, "viewtracking") == CX::IOOperation::HAS_SUCCEEDED; }));
  ASSERT_TRUE(WaitFor([] { return cxtest::CountTraceLines("[TRACK] tracker released") == 1u; }));
  cx->Release();
}


// "CX-DocManage" over a document being read whose viewer still runs, started by another process of
// the client: the entry is continued with a new tracker, which starts "viewtracking".
TEST_F(TrackedDocuments, DocManageOverAReadingEntryWhoseViewerRunsTracksItAnew) {
  cxtest::RecordingNativePeers natives;
  CX::SetNativePeers(&natives);
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(AnsiStr(doctest::kDomain), AnsiStr(doctest::kUser));
  ASSERT_NE(cx, nullptr);
  // The viewer, running.
  const std::string file = HostDir() + "/docs/report.qview";
  std::ofstream(file) << "draft\n";
  const std::string caption = Windows(file) + " - Stand-in";
  PROCESS_INFORMATION info{};
  {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    std::u16string line = QivGuiBase::WideStr(AnsiStr((Windows(HostDir() + "/qivapp.exe") + " --document \"" +
                                                        Windows(file) + "\" \"QivViewFrame=" + caption + "\"")
                                                           .c_str()))
                              .GetStr();
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  }
  HWND viewer = nullptr;
  const std::u16string wide = QivGuiBase::WideStr(AnsiStr(caption.c_str())).GetStr();
  ASSERT_TRUE(WaitFor([&] { return (viewer = FindWindowW(u"QivViewFrame", wide.c_str())) != nullptr; }));
  // The reading registration of another process, and the viewer recorded under its tracking key.
  CX::DocEntry reading(AnsiStr("read"), doctest::Reference());
  reading.file = AnsiStr(Windows(file).c_str());
  reading.url = AnsiStr(doctest::kUrl);
  ASSERT_TRUE(reading.RegisterRead(AnsiStr(doctest::kDomain), AnsiStr(doctest::kUser)));
  const Registry object(reading.objectKey);
  ASSERT_TRUE(object.Write(AnsiStr(), AnsiStr("[viewhost]"), 1ull, true));
  QivGuiGui::NatWriteTrackingKey(Registry(object).Append(AnsiStr("viewtracking")).GetPath(), info.dwProcessId, viewer);
  const CX::IOOperation viewtracking(AnsiStr("viewtracking"), AnsiStr(), reading.objectKey);
  datetime date{};
  uint64_t process = 0;
  EXPECT_EQ(viewtracking.GetState(date, process, false), CX::IOOperation::NOT_STARTED);

  EXPECT_EQ(cx->DocManage(AnsiStr(), false), 1);
  EXPECT_EQ(cxtest::CountTraceLines("|EXEC|           |Running orphaned: ["), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("[TRACK] tracker started"), 1u);
  ASSERT_TRUE(WaitFor([&] { return viewtracking.GetState(date, process, false) == CX::IOOperation::NOT_STOPPED; }));
  for (HWND frame; (frame = FindWindowW(u"QivViewFrame", nullptr)) != nullptr;) SendMessageW(frame, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return viewtracking.GetState(date, process, false) == CX::IOOperation::HAS_SUCCEEDED; }));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  cx->Release();
  CX::SetNativePeers(nullptr);
}

}  // namespace
