// The tracking worker and its printouts: the descriptions it reads, claims and removes, and the
// printouts it starts through a print verb of a test file type that runs the native tests' stand-in
// application (a real program with a real window in the test's window session), one per wake.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "clients/base/documents/docpeers.h"
#include "clients/base/documents/iooperation.h"
#include "clients/common/testing/tracelines.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/context/contextworkers.h"
#include "clients/online/wincx/context/trackedprintout.h"
#include "clients/online/wincx/context/trdoc.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "plat/hostpath.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/gui/native/nattable.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
namespace fs = std::filesystem;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

const char* const kPrintClass = "QivPrintFrame";

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

template <class F>
bool WaitFor(F done) {
  for (unsigned i = 0; i < 1500; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

std::string HostDir() { return std::string(std::getenv("QIVPLAT_HOME")) + "/trackworker"; }
std::string Windows(const std::string& host) {
  std::string path = "C:" + host;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The bulletins a printout declares.
class DeclaredBulletins final : public CX::IDocumentPeers {
 public:
  void DeclareBulletin(uint32_t& id, const AnsiStr& displayName, const AnsiStr& docText, const AnsiStr& wsid,
                       uint32_t mask, uint32_t predicates, const AnsiStr&, const AnsiStr& text) override {
    std::lock_guard<std::mutex> hold(lock);
    id = 5;
    calls.push_back(S(displayName) + "|" + S(docText) + "|" + S(wsid) + "|" + std::to_string(mask) + "|" +
                    std::to_string(predicates) + "|" + S(text));
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock);
    return calls;
  }
  std::mutex lock;
  std::vector<std::string> calls;
};

// The user context as the printouts see it: counted, recording the bulletin's feeds and meter, and
// waking the worker as the context's tracking trigger does.
class PrintHost final : public cxtest::UserContextMainStub {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  void STDMETHODCALLTYPE WakeTracking() override {
    ++wakes;
    CX::UserContextTrackWorker* target = worker.load();
    if (target != nullptr) target->WakeOrStart();
  }
  void STDMETHODCALLTYPE FeedBulletin(int position, LONG display, const AnsiStr& first, const AnsiStr&,
                                      const AnsiStr&) override {
    Note("feed " + std::to_string(position) + " " + std::to_string(display) + " " + S(first));
  }
  void STDMETHODCALLTYPE UpdateBulletinMeter(int position, int64_t total, int64_t done, bool, bool) override {
    Note("meter " + std::to_string(position) + " " + std::to_string(done) + "/" + std::to_string(total));
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock);
    return calls;
  }
  void Note(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(text);
  }

  std::atomic<ULONG> refs{1};
  std::atomic<int> wakes{0};
  std::atomic<CX::UserContextTrackWorker*> worker{nullptr};
  std::mutex lock;
  std::vector<std::string> calls;
};

class TrackWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::SetDocumentPeers(&bulletins_);
    worker_ = new CX::UserContextTrackWorker(QivGuiBase::UriReference(AnsiStr("http://127.0.0.1:9/")),
                                             AnsiStr("tester"), &host_);
    host_.worker = worker_;
    folder_ = worker_->GetPlaces().folder.GetName().GetStr();
    objs_ = worker_->GetPlaces().objsRoot;
    objs_.RemoveKey();
    std::error_code ignored;
    fs::remove_all(HostFolder(), ignored);
    fs::create_directories(HostFolder());
    fs::remove_all(HostDir(), ignored);
    fs::create_directories(HostDir());
    fs::copy_file(QIVAPP_TOOL, HostDir() + "/qivapp.exe");
    const std::string command =
        Windows(HostDir() + "/qivapp.exe") + " --document \"%1\" \"" + kPrintClass + "=%1 - Stand-in\"";
    ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\.qprt", nullptr, nullptr, "Print.Standin"));
    ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\Print.Standin\\shell\\print\\command", nullptr, nullptr,
                                        command.c_str()));
    // A verb the layer's shell does not run.
    ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\Print.Standin\\shell\\delegated", "DelegateExecute",
                                        nullptr, "{00000000-0000-0000-0000-000000000001}"));
    const Registry parameters(AnsiStr("HKEY_COMPANY\\Process Parameters"));
    ASSERT_TRUE(parameters.Write(AnsiStr("qivapp"), AnsiStr("Class"), AnsiStr(kPrintClass)));
    ASSERT_TRUE(parameters.Write(AnsiStr("qivapp"), AnsiStr("Class-0-0"), AnsiStr(kPrintClass)));
  }
  void TearDown() override {
    for (HWND frame; (frame = FindWindowW(u"QivPrintFrame", nullptr)) != nullptr;) SendMessageW(frame, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitFor([] {
      return QivGuiGui::NatInternal::TrackedEntryCount() == 0 && !QivGuiGui::NatInternal::TrackingThreadRunning();
    }));
    QivGuiGui::NatInternal::AwaitTrackerThreads();
    host_.worker = nullptr;
    worker_->Stop();
    EXPECT_FALSE(worker_->HoldsContext());
    worker_->Release();
    EXPECT_EQ(host_.refs.load(), 1u) << "every printout and the thread let the context go";
    CX::SetDocumentPeers(nullptr);
    CX::SetTrackingProcessIdForTest(0);
    QivGuiTrace::TraceSetStrHandler(nullptr);
    Registry(AnsiStr("HKEY_CLASSES_ROOT\\.qprt")).RemoveKey();
    Registry(AnsiStr("HKEY_CLASSES_ROOT\\Print.Standin")).RemoveKey();
    Registry(AnsiStr("HKEY_COMPANY\\Process Parameters")).RemoveKey();
    objs_.RemoveKey();
  }

  // The tracking folder on the host.
  std::string HostFolder() const {
    const DWORD needed = GetHostPathA(folder_.c_str(), nullptr, 0);
    std::string host(needed, '\0');
    host.resize(GetHostPathA(folder_.c_str(), host.data(), needed));
    return host;
  }
  // A queued printout: the data file and its description with the UTF-8 mark.
  void Queue(const std::string& data, const std::string& json, bool withData = true) {
    if (withData) std::ofstream(HostFolder() + "/" + data, std::ios::binary) << "page\n";
    std::ofstream(HostFolder() + "/" + data + ".meta", std::ios::binary) << "\xEF\xBB\xBF" << json;
  }
  static std::string Meta(const std::string& data, const std::string& wsid, const std::string& verb = "print") {
    return "{\"data\":\"" + data + "\",\"verb\":\"" + verb + "\",\"wsid\":\"" + wsid +
           "\",\"wsenc\":false,\"wsenc1\":true,\"wsname\":\"Report " + wsid + "\"}";
  }
  bool Exists(const std::string& name) const { return fs::exists(HostFolder() + "/" + name); }
  void Pass(uint32_t passes) {
    worker_->WakeOrStart();
    ASSERT_TRUE(WaitFor([&] { return worker_->GetPasses() >= passes; }));
  }
  HWND Frame(const std::string& data) const {
    const std::u16string caption =
        QivGuiBase::WideStr(AnsiStr((Windows(HostFolder() + "/" + data) + " - Stand-in").c_str())).GetStr();
    return FindWindowW(u"QivPrintFrame", caption.c_str());
  }
  Registry PrintoutKey(const char* wsid) const {
    Registry key(objs_);
    key.Append(KroBase::MakeWsidKey(AnsiStr(wsid)));
    return key;
  }
  static int State(const Registry& key, const char* operation) {
    datetime date{};
    uint64_t process = 0;
    return CX::IOOperation(AnsiStr(operation), key.GetPath()).GetState(date, process, false);
  }
  static std::string Stamp(const Registry& key, const char* operation, const char* stamp, const char* value) {
    Registry place(key);
    place.Append(AnsiStr(operation)).Append(AnsiStr(stamp));
    return S(place.Read(AnsiStr(), AnsiStr(value), AnsiStr("<none>")));
  }

  DeclaredBulletins bulletins_;
  PrintHost host_;
  CX::UserContextTrackWorker* worker_ = nullptr;
  std::string folder_;
  Registry objs_;
};

// What a description gives: unusable ones are removed with their reasons and their data file kept;
// a data name that leaves the folder counts as missing; a foreign host is claimed and the object is
// written anew behind the mark, "host" in its place.
TEST_F(TrackWorker, ADescriptionIsReadClaimedOrRemovedWithItsReasons) {
  const QivGuiBase::Directory folder(AnsiStr(folder_.c_str()));
  const std::string pid = std::to_string(GetCurrentProcessId());
  struct Case {
    const char* name;
    const char* json;
    bool withData;
    bool valid;
    const char* reason;  // null: none
  } cases[] = {
      {"not JSON", "{\"data\":", true, false, ""},
      {"no wsid", "{\"data\":\"nowsid.qprt\",\"wsname\":\"N\"}", true, false, "wsid: explicit VAL_STR required"},
      {"missing data file", "{\"data\":\"gone.qprt\",\"wsid\":\"W\",\"wsname\":\"G\"}", false, false, "file missing"},
      {"data outside the folder", "{\"data\":\"..\\\\outside.qprt\",\"wsid\":\"W\",\"wsname\":\"O\"}", true, false,
       "file missing"},
      {"no host yet", "{\"data\":\"nohost.qprt\",\"wsid\":\"W8\",\"wsname\":\"H\"}", true, true, nullptr},
      {"foreign host", "{\"host\":1,\"data\":\"foreign.qprt\",\"verb\":\"print\",\"wsid\":\"W9\",\"wsname\":\"F\"}",
       true, true, nullptr},
  };
  std::ofstream(HostFolder() + "/../outside.qprt") << "x";
  unsigned number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = "case" + std::to_string(++number) + ".qprt";
    const std::string json = std::string(c.json);
    const std::string dataName = json.find("\"data\":\"") != std::string::npos
                                     ? json.substr(json.find("\"data\":\"") + 8, json.find('"', json.find("\"data\":\"") + 8) -
                                                                                    json.find("\"data\":\"") - 8)
                                     : data;
    if (c.withData && dataName.find('\\') == std::string::npos)
      std::ofstream(HostFolder() + "/" + dataName, std::ios::binary) << "page\n";
    const std::string meta = data + ".meta";
    std::ofstream(HostFolder() + "/" + meta, std::ios::binary) << "\xEF\xBB\xBF" << json;
    const CX::TrDoc doc(folder, meta.c_str(), false);
    EXPECT_EQ(doc.IsValid(), c.valid);
    EXPECT_EQ(Exists(meta), c.valid);
    if (c.withData && dataName.find('\\') == std::string::npos) {
      EXPECT_TRUE(Exists(dataName)) << "the data file stays";
    }
    if (c.reason != nullptr) {
      ASSERT_GE(doc.reasons.GetCount(), 1u);
      if (c.reason[0] != 0) {
        QivGuiBase::Array<AnsiStr> reasons = doc.reasons;
        EXPECT_EQ(S(reasons.Get(0)), c.reason);
      }
    } else {
      EXPECT_EQ(doc.reasons.GetCount(), 0u);
      EXPECT_FALSE(doc.claimed);
      if (std::string(c.name) == "no host yet") {
        // Appended after the members that were there.
        EXPECT_EQ(ReadAll(HostFolder() + "/" + meta),
                  "\xEF\xBB\xBF{\"data\":\"nohost.qprt\",\"wsid\":\"W8\",\"wsname\":\"H\",\"host\":" + pid + "}");
        continue;
      }
      EXPECT_EQ(S(doc.verb), "print");
      EXPECT_EQ(S(doc.wsid), "W9");
      EXPECT_EQ(ReadAll(HostFolder() + "/" + meta),
                "\xEF\xBB\xBF{\"host\":" + pid + ",\"data\":\"foreign.qprt\",\"verb\":\"print\",\"wsid\":\"W9\","
                "\"wsname\":\"F\"}");
      // Claimed by this worker, it counts as this process's own.
      const CX::TrDoc again(folder, meta.c_str(), true);
      EXPECT_TRUE(again.claimed);
      EXPECT_EQ(S(again.verb), "") << "a claimed record reads no more";
    }
  }
}

// The worker's scan: a description in capitals is not read; unusable ones are traced with their
// reasons and removed; no printout starts without a usable one.
TEST_F(TrackWorker, TheScanSkipsCapitalsAndTracesWhatItRemoves) {
  Queue("caps.qprt", Meta("caps.qprt", "WC"));
  fs::rename(HostFolder() + "/caps.qprt.meta", HostFolder() + "/caps.qprt.META");
  Queue("bad.qprt", "no json");
  Pass(1);
  EXPECT_TRUE(Exists("caps.qprt.META"));
  EXPECT_EQ(ReadAll(HostFolder() + "/caps.qprt.META").find("host"), std::string::npos);
  EXPECT_FALSE(Exists("bad.qprt.meta"));
  EXPECT_TRUE(Exists("bad.qprt"));
  EXPECT_EQ(cxtest::CountTraceLines("|TR| failed |bad.qprt.meta|"), 1u);
  EXPECT_GE(cxtest::CountTraceLines("|TR| reason |"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("|TR|starting|"), 0u);
  EXPECT_TRUE(bulletins_.Calls().empty());
}

// The notices of one printout in the tracker's order: 25 starts "printexecution" and answers the
// tracking key, 26 feeds the meter, 1 ends the execution and starts "printtracking", 45 ends it,
// says "Closed", removes both files and wakes the worker. A foreign group or command is refused.
TEST_F(TrackWorker, APrintoutsNoticesRecordItsOperationsAndEndWithItsFiles) {
  Queue("notes.qprt", Meta("notes.qprt", "WN"));
  const CX::TrDoc doc(QivGuiBase::Directory(AnsiStr(folder_.c_str())), "notes.qprt.meta", false);
  ASSERT_TRUE(doc.IsValid());
  const Registry key = PrintoutKey("WN");
  auto* printout = new CX::TrackedPrintout(&host_, doc, key);
  EXPECT_EQ(bulletins_.Calls(), (std::vector<std::string>{"Report WN|Third-party application|WN|3221225472|" +
                                                          std::to_string(0x80000000u) + "|Opening in Third-party application"}));
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(printout->Exec(&other, 1, 0, nullptr, nullptr), OLECMDERR_E_UNKNOWNGROUP);
  EXPECT_EQ(printout->Exec(nullptr, 2, 0, nullptr, nullptr), OLECMDERR_E_NOTSUPPORTED);
  EXPECT_EQ(printout->Exec(nullptr, 26, 0, nullptr, nullptr), S_OK);
  VARIANT in;
  VariantInit(&in);
  in.vt = VT_UI4;
  in.ulVal = 3;
  EXPECT_EQ(printout->Exec(nullptr, 26, 0, &in, nullptr), S_OK);
  EXPECT_TRUE(host_.Calls().empty()) << "no meter before the maximum";
  VARIANT answer;
  VariantInit(&answer);
  VARIANT out;
  VariantInit(&out);
  out.vt = VT_BYREF | VT_VARIANT;
  out.pvarVal = &answer;
  in.ulVal = 40;
  EXPECT_EQ(printout->Exec(nullptr, 25, 0, &in, &out), S_OK);
  ASSERT_EQ(answer.vt, VT_BSTR);
  EXPECT_EQ(S(AnsiStr(QivGuiBase::WideStr(answer.bstrVal))), S(key.GetPath()) + "\\printtracking");
  VariantClear(&answer);
  EXPECT_EQ(State(key, "printexecution"), CX::IOOperation::NOT_STOPPED);
  in.ulVal = 10;
  EXPECT_EQ(printout->Exec(nullptr, 26, 0, &in, nullptr), S_OK);
  EXPECT_EQ(printout->Exec(nullptr, 1, 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(State(key, "printexecution"), CX::IOOperation::HAS_SUCCEEDED);
  EXPECT_EQ(State(key, "printtracking"), CX::IOOperation::NOT_STOPPED);
  EXPECT_EQ(printout->Exec(nullptr, 3, 0, nullptr, nullptr), S_OK);
  EXPECT_TRUE(Exists("notes.qprt"));
  EXPECT_EQ(printout->Exec(nullptr, 45, 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(State(key, "printtracking"), CX::IOOperation::HAS_SUCCEEDED);
  EXPECT_EQ(Registry(key).Append(AnsiStr("printtracking")).Append(AnsiStr("Started")).Read(AnsiStr(), AnsiStr("process"), 0ull, true),
            static_cast<unsigned long long>(GetCurrentProcessId()));
  EXPECT_FALSE(Exists("notes.qprt"));
  EXPECT_FALSE(Exists("notes.qprt.meta"));
  EXPECT_EQ(host_.wakes.load(), 1);
  EXPECT_EQ(host_.Calls(), (std::vector<std::string>{"meter 5 10/40", "feed 5 10 Opened in Third-party application",
                                                     "feed 5 10 Closed"}));
  printout->Release();
  EXPECT_EQ(cxtest::CountTraceLines("|TR|released|"), 1u);
}

// Two printouts through the print verb: the first wake starts one; closing its application records
// both operations, removes its files and starts the other, which a stale claim of this process's id
// (an earlier process of the same id) does not hold back.
TEST_F(TrackWorker, PrintoutsStartOneAtATimeThroughThePrintVerb) {
  Queue("one.qprt", Meta("one.qprt", "W1"));
  Queue("two.qprt", "{\"host\":" + std::to_string(GetCurrentProcessId()) +
                        ",\"data\":\"two.qprt\",\"verb\":\"print\",\"wsid\":\"W2\",\"wsname\":\"Report W2\"}");
  worker_->WakeOrStart();
  HWND first = nullptr;
  std::string firstName, secondName;
  ASSERT_TRUE(WaitFor([&] {
    if (Frame("one.qprt") != nullptr) firstName = "one.qprt", secondName = "two.qprt";
    if (Frame("two.qprt") != nullptr) firstName = "two.qprt", secondName = "one.qprt";
    return !firstName.empty() && (first = Frame(firstName)) != nullptr;
  }));
  const char* firstWsid = firstName == "one.qprt" ? "W1" : "W2";
  const char* secondWsid = firstName == "one.qprt" ? "W2" : "W1";
  ASSERT_TRUE(WaitFor([&] { return State(PrintoutKey(firstWsid), "printtracking") == CX::IOOperation::NOT_STOPPED; }));
  // Another wake starts nothing while the first prints.
  const uint32_t passes = worker_->GetPasses();
  Pass(passes + 1);
  EXPECT_EQ(Frame(secondName), nullptr);
  EXPECT_TRUE(Exists(secondName + ".meta"));
  EXPECT_EQ(State(PrintoutKey(firstWsid), "printexecution"), CX::IOOperation::HAS_SUCCEEDED);

  SendMessageW(first, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return State(PrintoutKey(firstWsid), "printtracking") == CX::IOOperation::HAS_SUCCEEDED; }));
  ASSERT_TRUE(WaitFor([&] { return !Exists(firstName) && !Exists(firstName + ".meta"); }));
  HWND second = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (second = Frame(secondName)) != nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return State(PrintoutKey(secondWsid), "printtracking") == CX::IOOperation::NOT_STOPPED; }));
  EXPECT_NE(ReadAll(HostFolder() + "/" + secondName + ".meta").find("\"host\":" + std::to_string(GetCurrentProcessId())),
            std::string::npos);
  SendMessageW(second, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !Exists(secondName) && !Exists(secondName + ".meta"); }));
  const std::vector<std::string> calls = host_.Calls();
  size_t closed = 0;
  for (const std::string& call : calls) closed += call == "feed 5 10 Closed" ? 1 : 0;
  EXPECT_EQ(closed, 2u);
  EXPECT_EQ(bulletins_.Calls().size(), 2u);
}

// A verb the shell cannot run: "printtracking" fails with the system's text, the bulletin shows it
// for 60, both files go, and the next printout still starts.
TEST_F(TrackWorker, APrintoutThatCannotStartFailsAndTheNextStillStarts) {
  Queue("broken.qprt", Meta("broken.qprt", "WB", "delegated"));
  worker_->WakeOrStart();
  // The failure removes the description, then the data, then wakes the worker: wait for its last step,
  // as the worker's thread may still be between them when the description is gone.
  ASSERT_TRUE(WaitFor([&] { return host_.wakes.load() >= 1; }));
  EXPECT_FALSE(Exists("broken.qprt.meta"));
  // Recorded as failed (the start never came), with the system's text.
  ASSERT_TRUE(WaitFor([&] { return Stamp(PrintoutKey("WB"), "printtracking", "Failed", "message") != "<none>"; }));
  EXPECT_NE(Stamp(PrintoutKey("WB"), "printtracking", "Failed", ""), "<none>");
  EXPECT_EQ(Stamp(PrintoutKey("WB"), "printtracking", "Started", ""), "<none>");
  EXPECT_EQ(S(PrintoutKey("WB").Read(AnsiStr(), AnsiStr("recent"), AnsiStr())).rfind("!printtracking ", 0), 0u);
  EXPECT_FALSE(Exists("broken.qprt"));
  bool shown = false;
  for (const std::string& call : host_.Calls()) shown = shown || call.rfind("feed 5 60 ", 0) == 0;
  EXPECT_TRUE(shown) << ::testing::PrintToString(host_.Calls());
  EXPECT_EQ(host_.wakes.load(), 1);
  Queue("after.qprt", Meta("after.qprt", "WA"));
  worker_->WakeOrStart();
  HWND frame = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (frame = Frame("after.qprt")) != nullptr; }));
  // Closed once the tracker follows it.
  ASSERT_TRUE(WaitFor([&] { return State(PrintoutKey("WA"), "printtracking") == CX::IOOperation::NOT_STOPPED; }));
  SendMessageW(frame, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return !Exists("after.qprt.meta"); }));
}

}  // namespace
