// The document tool threads against the native tests' stand-in application (a real program with a
// real window in the test's window session), opened through a file type registered for the test.
#include "clients/online/wincx/opening/toolthread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/base/events/monitoringmodules.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/base/documents/activitytexts.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/doctests.h"
#include "clients/base/documents/iooperation.h"
#include "clients/online/wincx/opening/openingpeers.h"
#include "clients/online/wincx/testing/loginrecords.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "clients/online/wincx/opening/wordauto.h"
#include "clients/online/wincx/testing/wordstandin.h"
#include "plat/clock.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/sessionlock.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/gui/native/nattable.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::string S(const AnsiStr& text) { return text.GetStr(); }

template <class F>
bool WaitFor(F done) {
  for (unsigned i = 0; i < 1500; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

// The user context's main interface: the tool-thread list, the bulletin feeds and the references.
class ToolHost final : public cxtest::UserContextMainStub {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE StartToolThread(CX::ToolThread* thread) override {
    std::lock_guard<std::mutex> hold(lock);
    threads.push_back(thread);
    ++listed;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EndToolThread(CX::ToolThread* thread) override {
    std::lock_guard<std::mutex> hold(lock);
    // A tool thread leaves the list before it deletes itself and returns: its own handle tells when
    // it is really gone (a thread that failed to start is left by the test's thread).
    if (GetCurrentThreadId() != owner)
      if (HANDLE self = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId())) ending.push_back(self);
    for (auto it = threads.begin(); it != threads.end(); ++it) {
      if (*it == thread) {
        threads.erase(it);
        break;
      }
    }
    return 0;
  }
  void STDMETHODCALLTYPE FeedBulletin(int position, LONG display, const AnsiStr& first, const AnsiStr& second,
                                      const AnsiStr& third) override {
    std::lock_guard<std::mutex> hold(lock);
    feeds.push_back(std::to_string(position) + " " + std::to_string(display) + " " + S(first) +
                    (second.GetLen() > 0 ? " | " + S(second) : std::string()) +
                    (third.GetLen() > 0 ? " | " + S(third) : std::string()));
  }

  // What the user context does at its shutdown.
  void CancelAll() {
    std::lock_guard<std::mutex> hold(lock);
    for (CX::ToolThread* thread : threads) {
      thread->cancel.store(true);
      thread->Wake();
    }
  }
  size_t Listed() {
    std::lock_guard<std::mutex> hold(lock);
    return threads.size();
  }
  std::vector<std::string> Feeds() {
    std::lock_guard<std::mutex> hold(lock);
    return feeds;
  }
  ~ToolHost() {
    for (HANDLE thread : ending) CloseHandle(thread);
  }
  // Every thread has left the list, let go of the host and ended.
  bool AllGone() {
    if (Listed() != 0 || refs != 1) return false;
    std::lock_guard<std::mutex> hold(lock);
    for (HANDLE thread : ending)
      if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return false;
    return true;
  }

  std::atomic<ULONG> refs{1};
  std::atomic<unsigned> listed{0};
  std::mutex lock;
  std::vector<CX::ToolThread*> threads;
  std::vector<std::string> feeds;
  const DWORD owner = GetCurrentThreadId();
  std::vector<HANDLE> ending;
};

std::string HostDir() { return std::string(std::getenv("QIVPLAT_HOME")) + "/toolthreads"; }
std::string Windows(const std::string& host) {
  std::string path = "C:" + host;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The peer program with windows of given classes and titles, in a process of its own; the coded texts
// they received once it has quit.
class Peer {
 public:
  explicit Peer(const std::string& window) : process_(QIVPEER_TOOL, {window}) {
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

const char* const kClass = "QivToolFrame";

class ToolThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::SetOpeningPeers(nullptr);
    CX::BuildActivityTexts();
    CX::ActiveDocumentsRoot().RemoveKey();
    doctest::UserKey().RemoveKey();
    KroBase::ScopedKeyConfig().RemoveKey();
    std::filesystem::remove_all(HostDir());
    std::filesystem::create_directories(HostDir() + "/docs");
    std::filesystem::copy_file(QIVAPP_TOOL, HostDir() + "/qivapp.exe");
    const std::string command =
        Windows(HostDir() + "/qivapp.exe") + " --document \"%1\" \"" + kClass + "=%1 - Stand-in\"";
    ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\.qtool", nullptr, nullptr, "Tool.Standin"));
    ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\Tool.Standin\\shell\\open\\command", nullptr, nullptr,
                                        command.c_str()));
    const Registry parameters(AnsiStr("HKEY_COMPANY\\Process Parameters"));
    ASSERT_TRUE(parameters.Write(AnsiStr("qivapp"), AnsiStr("Class"), AnsiStr(kClass)));
    ASSERT_TRUE(parameters.Write(AnsiStr("qivapp"), AnsiStr("Class-0-0"), AnsiStr(kClass)));
  }
  void TearDown() override {
    host_.CancelAll();
    for (HWND frame; (frame = FindWindowW(u"QivToolFrame", nullptr)) != nullptr;) SendMessageW(frame, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitFor([this] { return host_.AllGone(); }));
    // The tracker's thread ends its last pass before the next test (or the process's end) begins.
    EXPECT_TRUE(WaitFor([] {
      return QivGuiGui::NatInternal::TrackedEntryCount() == 0 && !QivGuiGui::NatInternal::TrackingThreadRunning();
    }));
    // The tracker says it no longer runs before its thread has returned: the test waits for its
    // threads themselves, which the process must not end under.
    QivGuiGui::NatInternal::AwaitTrackerThreads();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    Registry(AnsiStr("HKEY_CLASSES_ROOT\\.qtool")).RemoveKey();
    Registry(AnsiStr("HKEY_CLASSES_ROOT\\Tool.Standin")).RemoveKey();
    Registry(AnsiStr("HKEY_COMPANY\\Process Parameters")).RemoveKey();
    KroBase::ScopedKeyConfig().RemoveKey();
    CX::ActiveDocumentsRoot().RemoveKey();
    doctest::UserKey().RemoveKey();
  }

  // An entry of a document in the test's folder with its active-documents key.
  static CX::DocEntry Entry(const std::string& name, const std::string& key = "file_7") {
    // Each document its own object.
    const std::string url = "https://srv.example/qrndav/x?mx=QOZ.1.1001.1." +
                            std::to_string(100000 + std::hash<std::string>{}(name) % 100000) + "&name=" + name;
    CX::DocEntry entry(AnsiStr("edit"), doctest::Reference(url.c_str()));
    const std::string file = HostDir() + "/docs/" + name;
    std::ofstream(file) << "draft\n";
    entry.file = AnsiStr(Windows(file).c_str());
    entry.keyName = AnsiStr(key.c_str());
    entry.bulletin.id = 7;
    entry.bulletin.wsid = AnsiStr("W7");
    entry.bulletinApp = AnsiStr("Stand-in");
    if (!key.empty()) {
      EXPECT_TRUE(Key(entry).Write(AnsiStr("Url"), AnsiStr(url.c_str())));
    }
    return entry;
  }
  static Registry Key(const CX::DocEntry& entry) {
    Registry key = CX::ActiveDocumentsRoot();
    key.Append(entry.keyName);
    return key;
  }
  static int State(const CX::DocEntry& entry, const char* operation) {
    datetime date{};
    uint64_t process = 0;
    return CX::IOOperation(AnsiStr(operation), entry.keyName, entry.objectKey).GetState(date, process, true);
  }
  static unsigned Starts(const CX::DocEntry& entry, const char* operation) {
    return CX::IOOperation(AnsiStr(operation), entry.keyName, entry.objectKey).GetStartCount();
  }
  static std::string Item(const CX::DocEntry& entry, const char* name) {
    return S(Key(entry).Read(AnsiStr(name), AnsiStr("<none>")));
  }
  HRESULT Start(const CX::DocEntry& entry, bool newTool) {
    AnsiStr message;
    const HRESULT result = CX::GetOpeningPeers().StartToolThread(host_, transaction_, message, entry, newTool);
    EXPECT_EQ(result, S_OK) << S(message);
    return result;
  }
  static HWND FrameOf(const CX::DocEntry& entry) {
    const std::u16string caption = QivGuiBase::WideStr(entry.file).GetStr() + std::u16string(u" - Stand-in");
    HWND frame = nullptr;
    WaitFor([&] { return (frame = FindWindowW(u"QivToolFrame", caption.c_str())) != nullptr; });
    return frame;
  }

  ToolHost host_;
  Monitoring::MonTransaction transaction_{0, KroBase::WsContext(), nullptr};
};

// The test switch, in capitals: both operations are recorded as started and succeeded, no tool
// starts and the running-tool values stay unwritten.
TEST_F(ToolThreads, TheTestSwitchRecordsBothOperationsAndStartsNothing) {
  ASSERT_TRUE(KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr("TEST_NOTOOLEXECUTION"), AnsiStr("TRUE")));
  const CX::DocEntry entry = Entry("Report.qtool");
  ASSERT_EQ(Start(entry, true), S_OK);
  ASSERT_TRUE(WaitFor([this] { return host_.AllGone(); }));
  EXPECT_EQ(host_.listed.load(), 1u);
  for (const char* operation : {"toolexecution", "tooltracking"}) {
    SCOPED_TRACE(operation);
    EXPECT_EQ(State(entry, operation), CX::IOOperation::HAS_SUCCEEDED);
    EXPECT_EQ(Starts(entry, operation), 1u);
  }
  for (const char* name : {"ExecProcess", "ExecWindow", "LockFile", "OpenAt"}) {
    EXPECT_EQ(Item(entry, name), "<none>") << name;
  }
  EXPECT_EQ(FindWindowW(u"QivToolFrame", nullptr), nullptr);
  EXPECT_EQ(host_.Feeds(), (std::vector<std::string>{"7 15 Closed"}));
  EXPECT_EQ(CX::ToolStartsInProgress(), 0);
}

// A started tool: its process, window and opening time are registered once its window is found
// (a valid opening time is kept, a broken one replaced, a document without key writes nothing);
// "toolexecution" has succeeded then and "tooltracking" runs until the tool is closed.
TEST_F(ToolThreads, AStartedToolIsRegisteredAndTrackedUntilItCloses) {
  struct Case {
    const char* name;
    const char* key;
    const char* openAt;  // null: none
    bool kept;
  } cases[] = {
      {"no opening time yet", "file_7", nullptr, false},
      {"a valid opening time", "file_8", "2025-11-02T08:30:00", true},
      {"a broken opening time", "file_9", "yesterday", false},
      {"no document key", "", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.feeds.clear();
    CX::DocEntry entry = Entry(std::string("Report-") + (c.key[0] ? c.key : "nokey") + ".qtool", c.key);
    if (c.openAt != nullptr) {
      ASSERT_TRUE(Key(entry).Write(AnsiStr("OpenAt"), AnsiStr(c.openAt)));
    }
    ASSERT_EQ(Start(entry, true), S_OK);
    const HWND frame = FrameOf(entry);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(WaitFor([&] {
      const auto feeds = host_.Feeds();
      return !feeds.empty() && feeds[0] == "7 5 Opened in Stand-in";
    })) << ::testing::PrintToString(host_.Feeds());
    EXPECT_EQ(CX::ToolStartsInProgress(), 0);
    if (c.key[0] != 0) {
      // The bulletin is fed before the operations move on.
      ASSERT_TRUE(WaitFor([&] { return State(entry, "tooltracking") == CX::IOOperation::NOT_STOPPED; }));
      DWORD process = 0;
      GetWindowThreadProcessId(frame, &process);
      EXPECT_EQ(Item(entry, "ExecProcess"), std::to_string(process));
      EXPECT_EQ(Item(entry, "ExecWindow"), std::to_string(reinterpret_cast<uintptr_t>(frame)));
      EXPECT_EQ(Item(entry, "LockFile"), "");
      const std::string openAt = Item(entry, "OpenAt");
      if (c.kept) {
        EXPECT_EQ(openAt, c.openAt);
      } else {
        datetime date{};
        EXPECT_EQ(QivGuiBase::ISOStr2DateTime(openAt.c_str(), date, nullptr, nullptr, nullptr), 0) << openAt;
        EXPECT_TRUE(QivGuiBase::IsValidDateTime(date)) << openAt;
      }
      EXPECT_EQ(State(entry, "toolexecution"), CX::IOOperation::HAS_SUCCEEDED);
      EXPECT_EQ(State(entry, "tooltracking"), CX::IOOperation::NOT_STOPPED);
    } else {
      EXPECT_EQ(S(CX::ActiveDocumentsRoot().Read(AnsiStr("ExecProcess"), AnsiStr("<none>"))), "<none>");
    }
    EXPECT_EQ(SendMessageW(frame, WM_CLOSE, 0, 0), 0);
    ASSERT_TRUE(WaitFor([this] { return host_.AllGone(); }));
    if (c.key[0] != 0) {
      EXPECT_EQ(State(entry, "tooltracking"), CX::IOOperation::HAS_SUCCEEDED);
      EXPECT_EQ(Starts(entry, "toolexecution"), 1u);
    }
    EXPECT_EQ(host_.Feeds(), (std::vector<std::string>{"7 5 Opened in Stand-in", "7 15 Closed"}));
  }
}

// A second start waits for the start slot, polling with its trace, until the first tool's window has
// been found; the first tool's window shows its title only once the test gives it.
TEST_F(ToolThreads, ASecondStartWaitsUntilTheFirstWindowIsFound) {
  CX::DocEntry first = Entry("First.qtool", "file_1");
  first.title = AnsiStr("Quarterly figures");
  const CX::DocEntry second = Entry("Second.qtool", "file_2");
  ASSERT_EQ(Start(first, true), S_OK);
  HWND firstFrame = FrameOf(first);
  ASSERT_NE(firstFrame, nullptr);
  ASSERT_EQ(CX::ToolStartsInProgress(), 1);
  ASSERT_EQ(Start(second, true), S_OK);
  const std::string waiting = "|file_2|W7|another tool execution in progress|";
  ASSERT_TRUE(WaitFor([&] { return cxtest::CountTraceLines(waiting) >= 2; }));
  EXPECT_EQ(State(second, "toolexecution"), CX::IOOperation::NOT_STARTED);
  EXPECT_EQ(FindWindowW(u"QivToolFrame", QivGuiBase::WideStr(AnsiStr((S(second.file) + " - Stand-in").c_str())).GetStr()),
            nullptr);
  // The first window now shows its document's title: it is found and the second may start.
  ASSERT_TRUE(SetWindowTextW(firstFrame, u"Quarterly figures"));
  const HWND secondFrame = FrameOf(second);
  ASSERT_NE(secondFrame, nullptr);
  ASSERT_TRUE(WaitFor([&] { return State(first, "toolexecution") == CX::IOOperation::HAS_SUCCEEDED; }));
  ASSERT_TRUE(WaitFor([&] { return State(second, "toolexecution") == CX::IOOperation::HAS_SUCCEEDED; }));
  SendMessageW(firstFrame, WM_CLOSE, 0, 0);
  SendMessageW(secondFrame, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([this] { return host_.AllGone(); }));
  EXPECT_EQ(State(first, "tooltracking"), CX::IOOperation::HAS_SUCCEEDED);
  EXPECT_EQ(State(second, "tooltracking"), CX::IOOperation::HAS_SUCCEEDED);
}

// Attaching follows the running program at once (no start slot, no "toolexecution") and registers
// its lock file.
TEST_F(ToolThreads, AttachingTracksTheRunningToolWithoutAnExecution) {
  CX::DocEntry entry = Entry("Attached.qtool");
  PROCESS_INFORMATION info{};
  {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    std::u16string line = QivGuiBase::WideStr(AnsiStr((Windows(HostDir() + "/qivapp.exe") + " --document " +
                                                       S(entry.file) + " \"QivToolFrame=" + S(entry.file) +
                                                       " - Stand-in\"")
                                                          .c_str()))
                              .GetStr();
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  }
  const HWND frame = FrameOf(entry);
  ASSERT_NE(frame, nullptr);
  entry.execProcess = info.dwProcessId;
  entry.execWindow = reinterpret_cast<uintptr_t>(frame);
  entry.lockFile = AnsiStr((S(entry.file) + ".lock").c_str());
  ASSERT_EQ(Start(entry, false), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Item(entry, "LockFile") == S(entry.lockFile); }));
  EXPECT_EQ(Item(entry, "ExecProcess"), std::to_string(info.dwProcessId));
  EXPECT_EQ(State(entry, "tooltracking"), CX::IOOperation::NOT_STOPPED);
  EXPECT_EQ(SendMessageW(frame, WM_CLOSE, 0, 0), 0);
  ASSERT_TRUE(WaitFor([this] { return host_.AllGone(); }));
  EXPECT_EQ(State(entry, "tooltracking"), CX::IOOperation::HAS_SUCCEEDED);
  EXPECT_EQ(State(entry, "toolexecution"), CX::IOOperation::NOT_STARTED);
  EXPECT_EQ(Starts(entry, "toolexecution"), 0u);
  EXPECT_EQ(host_.Feeds(), (std::vector<std::string>{"7 2 Opened in Stand-in", "7 15 Closed"}));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

// The shutdown's cancel ends a running tracking while the tool still runs; the open operation stays
// unfinished.
TEST_F(ToolThreads, CancellationEndsARunningTracking) {
  const CX::DocEntry entry = Entry("Cancelled.qtool");
  ASSERT_EQ(Start(entry, true), S_OK);
  const HWND frame = FrameOf(entry);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(WaitFor([&] { return State(entry, "tooltracking") == CX::IOOperation::NOT_STOPPED; }));
  host_.CancelAll();
  ASSERT_TRUE(WaitFor([this] { return host_.AllGone(); }));
  EXPECT_TRUE(IsWindow(frame));
  EXPECT_EQ(State(entry, "tooltracking"), CX::IOOperation::NOT_STOPPED);
  EXPECT_EQ(cxtest::CountTraceLines("|file_7|W7|tracking cancelled|"), 1u);
  SendMessageW(frame, WM_CLOSE, 0, 0);
}

// A start that fails gives the start slot back and says so on the bulletin; the next start runs at once.
TEST_F(ToolThreads, AFailingStartGivesTheSlotBack) {
  const CX::DocEntry failing = Entry("Unknown.qnotype", "file_3");
  ASSERT_EQ(Start(failing, true), S_OK);
  ASSERT_TRUE(WaitFor([this] { return host_.AllGone(); }));
  EXPECT_EQ(CX::ToolStartsInProgress(), 0);
  EXPECT_EQ(State(failing, "toolexecution"), CX::IOOperation::HAS_FAILED);
  const auto feeds = host_.Feeds();
  ASSERT_EQ(feeds.size(), 2u) << ::testing::PrintToString(feeds);
  EXPECT_EQ(feeds[0].rfind("7 120 No editing context detected | ", 0), 0u) << feeds[0];
  const CX::DocEntry next = Entry("Next.qtool", "file_4");
  ASSERT_EQ(Start(next, true), S_OK);
  const HWND frame = FrameOf(next);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(WaitFor([&] { return State(next, "toolexecution") == CX::IOOperation::HAS_SUCCEEDED; }));
  EXPECT_EQ(cxtest::CountTraceLines("another tool execution in progress"), 0u);
  SendMessageW(frame, WM_CLOSE, 0, 0);
}

// The wait for an expected file beside the document ends when such a file appears, and on cancel.
TEST_F(ToolThreads, TheExpectedFileWaitEndsWithTheFileOrTheCancel) {
  ASSERT_TRUE(KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr("TEST_NOTOOLEXECUTION"), AnsiStr("true")));
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "file created");
    cxtest::ClearTraceLines();
    std::filesystem::remove(HostDir() + "/docs/Result.done");
    CX::DocEntry entry = Entry("Awaiting.qtool", cancel ? "file_6" : "file_5");
    entry.expectedFile = AnsiStr("*.done");
    ASSERT_EQ(Start(entry, true), S_OK);
    ASSERT_TRUE(WaitFor([] { return cxtest::CountTraceLines("|waiting for a file like|*.done|") >= 1; }));
    if (cancel) {
      host_.CancelAll();
    } else {
      std::ofstream(HostDir() + "/docs/Result.done") << "done\n";
    }
    ASSERT_TRUE(WaitFor([this] { return host_.AllGone(); }));
    EXPECT_EQ(State(entry, "tooltracking"), cancel ? CX::IOOperation::NOT_STOPPED : CX::IOOperation::HAS_SUCCEEDED);
  }
}

// Legacy fields and identities reach the Office add-in's windows as one request of three quoted
// values once the new tool's window is found; a document without either sends nothing.
TEST_F(ToolThreads, LegacyFieldsAndIdentitiesAreSentToTheAddIn) {
  struct Case {
    const char* name;
    const char* legacy;
    const char* identities;
    const char* values;  // after the quoted document file; null: no request
  } cases[] = {
      {"both", "Name=Anna \"A\"", "id-1", "\"Name=Anna \\\"A\\\"\"\"id-1\""},
      {"identities only", "", "id-2", "\"\"\"id-2\""},
      {"neither", "", "", nullptr},
  };
  QivTest::HostClassLock lock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer addIn(S(KroBase::GetOXClassName()) + "=Office add-in");
    ASSERT_TRUE(addIn.ready());
    CX::DocEntry entry = Entry(std::string("Fields-") + c.name[0] + ".qtool", std::string("file_") + c.name[0]);
    entry.legacyFields = AnsiStr(c.legacy);
    entry.identities = AnsiStr(c.identities);
    ASSERT_EQ(Start(entry, true), S_OK);
    const HWND frame = FrameOf(entry);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(WaitFor([&] { return State(entry, "tooltracking") == CX::IOOperation::NOT_STOPPED; }));
    std::string file;
    for (char ch : S(entry.file)) file += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    const std::vector<std::string> texts = addIn.CodedTexts();
    if (c.values == nullptr) {
      EXPECT_TRUE(texts.empty()) << ::testing::PrintToString(texts);
    } else {
      const std::string request = "\"" + file + "\"" + c.values;
      EXPECT_EQ(texts, (std::vector<std::string>{"copydata 0 301 " + std::to_string(request.size() + 1) + " " + request +
                                                 " zero"}));
    }
    EXPECT_EQ(SendMessageW(frame, WM_CLOSE, 0, 0), 0);
    ASSERT_TRUE(WaitFor([this] { return host_.AllGone(); }));
  }
}

// A mail-merge document the tool opened: Word's running document of the file gets its data source
// bound, and Word and the document stay with the user.
TEST_F(ToolThreads, AMailMergeEntryPreparesTheRunningDocumentsMergeAndLeavesWordRunning) {
  cxtest::StandInWord word(HostDir());
  ASSERT_TRUE(word.Running());
  CX::DocEntry entry = Entry("Letter.qtool", "file_m");
  const std::string addresses = HostDir() + "/addresses.csv";
  std::ofstream(addresses, std::ios::binary) << "Name\nAlice\n";
  entry.datasource = AnsiStr(addresses.c_str());
  entry.isMailMerge = true;
  // The user's Word holds the document under the name the tool is started on.
  const KroBase::SinglethreadedComContext apartment;
  QivTP::WordRun user(0);
  user.Begin();
  QivTP::WordDoc open;
  open.Open(user, entry.file, false);
  ASSERT_TRUE(open.IsValid()) << S(open.GetMessage());
  word.Automation().Steps();
  word.Automation().calls.clear();
  ASSERT_EQ(Start(entry, true), S_OK);
  ASSERT_NE(FrameOf(entry), nullptr);
  ASSERT_TRUE(WaitFor([&] { return State(entry, "tooltracking") == CX::IOOperation::NOT_STOPPED; }));
  EXPECT_EQ(word.Automation().Steps(), (std::vector<std::string>{"prepare [" + addresses + "]"}));
  EXPECT_EQ(cxtest::CountTraceLines("mail merge not prepared"), 0u);
  EXPECT_EQ(user.GetDocCount(), 1u) << "left open";
  for (HWND frame; (frame = FindWindowW(u"QivToolFrame", nullptr)) != nullptr;) SendMessageW(frame, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([this] { return host_.AllGone(); }));
  open.Leave(0);
  user.Leave(0);
}

// A thread that cannot start: the system's error with its text, and the thread has left the list.
TEST_F(ToolThreads, AThreadThatCannotStartLeavesTheListWithTheSystemError) {
  const CX::DocEntry entry = Entry("Unstarted.qtool");
  AnsiStr message;
  QivPlat::SetThreadCreationFails(true);
  const HRESULT result = CX::GetOpeningPeers().StartToolThread(host_, transaction_, message, entry, true);
  QivPlat::SetThreadCreationFails(false);
  EXPECT_TRUE(FAILED(result));
  EXPECT_NE(message.GetLen(), 0u);
  EXPECT_EQ(host_.listed.load(), 1u);
  EXPECT_TRUE(host_.AllGone());
  EXPECT_EQ(State(entry, "toolexecution"), CX::IOOperation::NOT_STARTED);
}

// Waits in real time for what the layer's clock does not move: another process, a window, a thread.
template <class F>
bool RealWaitFor(F done) {
  for (unsigned i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The layer's clock held still for the test's body and moved only by the test.
class SteppedClock {
 public:
  SteppedClock() { QivPlat::ManualClock::Install(); }
  ~SteppedClock() { QivPlat::ManualClock::Uninstall(); }
  SteppedClock(const SteppedClock&) = delete;
  SteppedClock& operator=(const SteppedClock&) = delete;
  // Moves the clock in small steps, each once some thread waits on it, until done.
  template <class F>
  static bool StepUntil(F done) {
    // About as fast as real time, so that what runs in real time (another process, its window) keeps
    // pace with the waits that step.
    for (unsigned i = 0; i < 3000; ++i) {
      if (done()) return true;
      QivPlat::ManualClock::WaitForWaiters(1, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (done()) return true;
      QivPlat::ManualClock::AdvanceMilliseconds(10);
    }
    return done();
  }
};

std::string DumpTraceTail() {
  std::lock_guard<std::mutex> hold(cxtest::TraceLock());
  std::string out;
  const auto& lines = cxtest::Traced();
  for (size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i) out += lines[i] + "\n";
  return out;
}

HWND FindToolFrame(const CX::DocEntry& entry) {
  const std::u16string caption = QivGuiBase::WideStr(entry.file).GetStr() + std::u16string(u" - Stand-in");
  return FindWindowW(u"QivToolFrame", caption.c_str());
}

// The tool threads on the stepped clock, with their monitoring events in a registered application.
class SteppedToolThreads : public ToolThreads {
 protected:
  void SetUp() override {
    ToolThreads::SetUp();
    Monitoring::MonTransaction::Init();
    CX::RegisterCxMonitoringModules(false);
    app_ = APMRegisterApplication("Tool Client", "https://srv.example/", "Tool Client", "CX", 0);
    monitored_ = std::make_unique<Monitoring::MonTransaction>(app_, KroBase::WsContext("https://srv.example/", "jdoe"),
                                                              nullptr);
    for (const char* extension : {".xls", ".xlsx"}) {
      ASSERT_TRUE(QivGuiBase::RegWriteStr((std::string("HKEY_CLASSES_ROOT\\") + extension).c_str(), nullptr, nullptr,
                                          "Tool.Standin"));
    }
  }
  void TearDown() override {
    for (const char* extension : {".xls", ".xlsx"})
      Registry(AnsiStr((std::string("HKEY_CLASSES_ROOT\\") + extension).c_str())).RemoveKey();
    ToolThreads::TearDown();
  }
  // A start whose thread fires its events into the test's application.
  HRESULT StartMonitored(const CX::DocEntry& entry, bool newTool) {
    AnsiStr message;
    const HRESULT result = CX::StartDocToolThread(host_, app_, *monitored_, message, entry, newTool);
    EXPECT_EQ(result, S_OK) << S(message);
    return result;
  }
  // The texts of the tool threads' events since the last Forget, oldest first.
  std::vector<std::string> ToolEvents() {
    std::vector<std::string> texts;
    for (const std::string& event : cxtest::ModuleEvents(app_, CX::GetCxMonitoringModules().documents))
      if (event.rfind("710,", 0) == 0) texts.push_back(event.substr(event.find(',', event.find(',', 4) + 1) + 1));
    texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(std::min(forgotten_, texts.size())));
    return texts;
  }
  void Forget() { forgotten_ += ToolEvents().size(); }
  bool Fired(const std::string& text) {
    for (const std::string& fired : ToolEvents())
      if (fired == text) return true;
    return false;
  }

  uint32_t app_ = 0;
  std::unique_ptr<Monitoring::MonTransaction> monitored_;
  size_t forgotten_ = 0;
};

// Of two new-tool requests the second polls once per second of the stepped clock, and no more once
// the first tool's window is found.
TEST_F(SteppedToolThreads, ASecondStartPollsOncePerSteppedSecondUntilTheFirstWindowIsFound) {
  CX::DocEntry first = Entry("First.qtool", "file_1");
  first.title = AnsiStr("Quarterly figures");
  const CX::DocEntry second = Entry("Second.qtool", "file_2");
  const std::string waiting = "|file_2|W7|another tool execution in progress|";
  HWND firstFrame = nullptr;
  HWND secondFrame = nullptr;
  {
    SteppedClock clock;
    ASSERT_EQ(Start(first, true), S_OK);
    ASSERT_TRUE(SteppedClock::StepUntil([&] { return (firstFrame = FindToolFrame(first)) != nullptr; }));
    ASSERT_EQ(CX::ToolStartsInProgress(), 1);
    ASSERT_EQ(Start(second, true), S_OK);
    ASSERT_TRUE(RealWaitFor([&] { return cxtest::CountTraceLines(waiting) == 1; }));
    // The first thread steps its window search, the second waits for the start slot.
    for (size_t polls = 1; polls <= 3; ++polls) {
      SCOPED_TRACE(polls);
      ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(2));
      EXPECT_EQ(QivPlat::ManualClock::WaiterCount(), 2u);
      QivPlat::ManualClock::AdvanceMilliseconds(999);
      ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(2));
      EXPECT_EQ(cxtest::CountTraceLines(waiting), polls);
      QivPlat::ManualClock::AdvanceMilliseconds(1);
      ASSERT_TRUE(RealWaitFor([&] { return cxtest::CountTraceLines(waiting) == polls + 1; }));
    }
    EXPECT_EQ(State(second, "toolexecution"), CX::IOOperation::NOT_STARTED);
    // The first window now shows its document's title: it is found and the slot is free.
    ASSERT_TRUE(SetWindowTextW(firstFrame, u"Quarterly figures"));
    ASSERT_TRUE(
        SteppedClock::StepUntil([&] { return State(first, "toolexecution") == CX::IOOperation::HAS_SUCCEEDED; }));
    const size_t polled = cxtest::CountTraceLines(waiting);
    ASSERT_TRUE(SteppedClock::StepUntil([&] { return (secondFrame = FindToolFrame(second)) != nullptr; }));
    ASSERT_TRUE(
        SteppedClock::StepUntil([&] { return State(second, "toolexecution") == CX::IOOperation::HAS_SUCCEEDED; }))
        << DumpTraceTail();
    for (unsigned i = 0; i < 3; ++i) {
      ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
      QivPlat::ManualClock::AdvanceMilliseconds(1000);
    }
    EXPECT_EQ(cxtest::CountTraceLines(waiting), polled);
    SendMessageW(firstFrame, WM_CLOSE, 0, 0);
    SendMessageW(secondFrame, WM_CLOSE, 0, 0);
    ASSERT_TRUE(SteppedClock::StepUntil([this] { return host_.Listed() == 0; }));
  }
  ASSERT_TRUE(WaitFor([this] { return host_.AllGone(); }));
  EXPECT_EQ(State(first, "tooltracking"), CX::IOOperation::HAS_SUCCEEDED);
  EXPECT_EQ(State(second, "tooltracking"), CX::IOOperation::HAS_SUCCEEDED);
}

// The legacy fields of an old Excel file (".XLS" in any case) are written only once the file format
// had 2000 ms of the stepped clock to settle; a newer file's are written at once.
TEST_F(SteppedToolThreads, AnOldExcelFileWaitsTwoSteppedSecondsBeforeItsLegacyFields) {
  struct Case {
    const char* name;
    bool awaits;
  } cases[] = {{"x.XLS", true}, {"x.xlsx", false}};
  QivTest::HostClassLock lock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer addIn(S(KroBase::GetOXClassName()) + "=Office add-in");
    ASSERT_TRUE(addIn.ready());
    CX::DocEntry entry = Entry(c.name, c.awaits ? "file_x" : "file_y");
    entry.legacyFields = AnsiStr("Name=Anna");
    Forget();
    HWND frame = nullptr;
    {
      SteppedClock clock;
      ASSERT_EQ(StartMonitored(entry, true), S_OK);
      // Until the window is found, the tool thread is the only one on the clock; each step waits
      // until it is back in its wait, so the clock stands still from its "Found window" on.
      ASSERT_TRUE(SteppedClock::StepUntil([&] {
        if (!QivPlat::ManualClock::WaitForWaiters(1)) return false;
        for (const std::string& fired : ToolEvents())
          if (fired.rfind("Found window ", 0) == 0) return true;
        return false;
      })) << ::testing::PrintToString(ToolEvents()) << DumpTraceTail();
      if (c.awaits) {
        EXPECT_TRUE(Fired("await legacy format")) << ::testing::PrintToString(ToolEvents());
        QivPlat::ManualClock::AdvanceMilliseconds(1999);
        ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
        EXPECT_FALSE(Fired("write legacy fields")) << ::testing::PrintToString(ToolEvents());
        QivPlat::ManualClock::AdvanceMilliseconds(1);
      }
      // A newer file gets there with the clock standing still since its window was found.
      ASSERT_TRUE(RealWaitFor([&] { return Fired("write legacy fields"); })) << ::testing::PrintToString(ToolEvents());
      EXPECT_EQ(Fired("await legacy format"), c.awaits);
      ASSERT_TRUE(RealWaitFor([&] { return State(entry, "tooltracking") == CX::IOOperation::NOT_STOPPED; }));
      frame = FindToolFrame(entry);
      ASSERT_NE(frame, nullptr);
    }
    std::string file;
    for (char ch : S(entry.file)) file += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    const std::string request = "\"" + file + "\"\"Name=Anna\"\"\"";
    EXPECT_EQ(addIn.CodedTexts(), (std::vector<std::string>{"copydata 0 301 " + std::to_string(request.size() + 1) +
                                                              " " + request + " zero"}));
    EXPECT_EQ(SendMessageW(frame, WM_CLOSE, 0, 0), 0);
    ASSERT_TRUE(WaitFor([this] { return host_.AllGone(); }));
  }
}

// Whether the thread is blocked in the kernel's wait of the layer's objects (a futex).
bool BlockedInWait(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
  std::string number;
  in >> number;
  return number == std::to_string(SYS_futex);
}

// A second process that holds the document register: it takes the mutex, says so, and on a byte
// releases it (and lives on) or is killed while holding it.
class RegisterHolder {
 public:
  RegisterHolder() {
    if (pipe(said_) != 0 || pipe(go_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      void* mutex = QivGuiBase::CreateMutexA(false, "CommonPluginMutexDocRegister");
      char c = mutex != nullptr && QivGuiBase::WaitForMutex(mutex, INFINITE) ? 'y' : 'n';
      if (write(said_[1], &c, 1) != 1) _exit(2);
      if (read(go_[0], &c, 1) != 1) _exit(3);
      QivGuiBase::DropMutex(mutex);
      for (;;) pause();
    }
    char c = 0;
    holds_ = pid_ > 0 && read(said_[0], &c, 1) == 1 && c == 'y';
  }
  ~RegisterHolder() {
    Kill();
    for (int fd : {said_[0], said_[1], go_[0], go_[1]})
      if (fd >= 0) close(fd);
  }
  RegisterHolder(const RegisterHolder&) = delete;
  RegisterHolder& operator=(const RegisterHolder&) = delete;
  bool holds() const { return holds_; }
  bool Release() {
    const char c = 'g';
    return write(go_[1], &c, 1) == 1;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int said_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holds_ = false;
};

// The running tool's process and window reach the document's key only through the document register:
// while another process holds it the write waits, and it goes on once the holder lets go, by release
// or by being killed (an abandoned register). Both numbers keep all their 64 bits.
TEST_F(ToolThreads, TheRegisterWriteWaitsForAnotherProcessHoldingTheDocumentRegister) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "holder killed" : "holder releases");
    CX::DocEntry entry = Entry(killed ? "Abandoned.qtool" : "Released.qtool", killed ? "file_k" : "file_r");
    entry.execProcess = 0xFFFFFFF0u;
    entry.execWindow = 0x123456789ABCull;
    entry.lockFile = AnsiStr("C:\\docs\\~$Released.qtool");
    RegisterHolder holder;
    ASSERT_TRUE(holder.holds());
    CX::DocToolThread attaching(&host_, 0, AnsiStr(), entry, false);
    std::atomic<pid_t> writer{0};
    std::atomic<bool> written{false};
    std::thread registering([&] {
      writer = static_cast<pid_t>(syscall(SYS_gettid));
      attaching.RegisterExecution();
      written = true;
    });
    // The writer is joined on every way out: no assertion may leave before.
    EXPECT_TRUE(RealWaitFor([&] { return written.load() || (writer.load() != 0 && BlockedInWait(writer.load())); }));
    EXPECT_FALSE(written.load());
    EXPECT_EQ(Item(entry, "ExecProcess"), "<none>");
    EXPECT_EQ(Item(entry, "ExecWindow"), "<none>");
    if (killed) {
      holder.Kill();
    } else {
      EXPECT_TRUE(holder.Release());
    }
    registering.join();
    EXPECT_TRUE(written.load());
    EXPECT_EQ(Key(entry).Read(AnsiStr("ExecProcess"), 0ull), 0xFFFFFFF0ull);
    EXPECT_EQ(Key(entry).Read(AnsiStr("ExecWindow"), 0ull), 0x123456789ABCull);
    EXPECT_EQ(Item(entry, "LockFile"), S(entry.lockFile));
  }
}

// With the test switch, a document without key leaves the active documents untouched.
TEST_F(ToolThreads, TheTestSwitchWithoutDocumentKeyWritesNothingBelowTheActiveDocuments) {
  ASSERT_TRUE(KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr("TEST_NOTOOLEXECUTION"), AnsiStr("TRUE")));
  // Another document is open: the key of the active documents exists.
  const CX::DocEntry other = Entry("Other.qtool", "file_o");
  const CX::DocEntry entry = Entry("Keyless.qtool", "");
  ASSERT_EQ(Start(entry, true), S_OK);
  ASSERT_TRUE(WaitFor([this] { return host_.AllGone(); }));
  EXPECT_EQ(cxtest::CountTraceLines("|tool closed|"), 1u);
  const Registry root = CX::ActiveDocumentsRoot();
  ASSERT_EQ(root.GetKeyCount(), 1u);
  EXPECT_EQ(S(root.GetKey(0)), "file_o");
  EXPECT_EQ(Key(other).GetKeyCount(), 1u) << "its Url only";
  EXPECT_EQ(host_.Feeds(), (std::vector<std::string>{"7 15 Closed"}));
}

// A document whose active-documents key has gone: nothing is written there, and the tool is followed
// until its window closes all the same.
TEST_F(ToolThreads, AMissingDocumentKeyWritesNothingAndTheToolIsFollowedAllTheSame) {
  const CX::DocEntry entry = Entry("Unkeyed.qtool", "file_u");
  ASSERT_TRUE(Key(entry).RemoveKey());
  ASSERT_FALSE(Key(entry).IsKey());
  ASSERT_EQ(Start(entry, true), S_OK);
  const HWND frame = FrameOf(entry);
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    const auto feeds = host_.Feeds();
    return !feeds.empty() && feeds[0] == "7 5 Opened in Stand-in";
  })) << ::testing::PrintToString(host_.Feeds());
  EXPECT_EQ(cxtest::CountTraceLines("|file_u|W7|tool closed|"), 0u);
  EXPECT_EQ(SendMessageW(frame, WM_CLOSE, 0, 0), 0);
  ASSERT_TRUE(WaitFor([this] { return host_.AllGone(); }));
  EXPECT_EQ(cxtest::CountTraceLines("|file_u|W7|tool closed|"), 1u);
  EXPECT_FALSE(Key(entry).IsKey());
  const Registry root = CX::ActiveDocumentsRoot();
  EXPECT_EQ(root.GetKeyCount(), 0u);
  // The object's own records tell that the tool ran and was followed to its end.
  datetime date{};
  uint64_t process = 0;
  EXPECT_EQ(CX::IOOperation(AnsiStr("tooltracking"), entry.keyName, entry.objectKey).GetState(date, process, false),
            CX::IOOperation::HAS_SUCCEEDED);
  EXPECT_EQ(CX::IOOperation(AnsiStr("toolexecution"), entry.keyName, entry.objectKey).GetState(date, process, false),
            CX::IOOperation::HAS_SUCCEEDED);
  EXPECT_EQ(host_.Feeds(), (std::vector<std::string>{"7 5 Opened in Stand-in", "7 15 Closed"}));
}

}  // namespace
