// The worker's events over a real folder and store, on the hand-moved clock: the recording, the
// silence before the event step, the step itself and the root watcher beside inotifywait.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clients/sync/filesystem/detect/paths.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "clients/sync/filesystem/events/rootwatcher.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/sync/filesystem/testing/keptthreads.h"
#include "clients/sync/filesystem/testing/memoryworkspace.h"
#include "clients/sync/filesystem/testing/rootstore.h"
#include "clients/sync/filesystem/testing/startedengine.h"
#include "plat/clock.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::DirectoryWatcher;
using Tyvo::ContextWorkerSync;
using Tyvo::TextList;

std::vector<std::string> Strings(const TextList& list) {
  std::vector<std::string> out;
  for (const AnsiStr& text : list) out.push_back(text.GetStr());
  return out;
}

// ---- recording and the event step ----

class EventsTest : public TyvoTest::StartedEngine {
 protected:
  void SetUp() override {
    StartedEngine::SetUp();
    QivPlat::ManualClock::Install();
    Tyvo::IContextWorker* made = nullptr;
    ASSERT_EQ(ContextWorkerSync::Make(&made, engine_, root_.c_str(), "", kRoot), S_OK);
    worker_ = static_cast<ContextWorkerSync*>(made);
  }
  void TearDown() override {
    if (worker_ != nullptr) worker_->Release();
    QivPlat::ManualClock::Uninstall();
    StartedEngine::TearDown();
  }
  Tyvo::WorkerEvents& Events() { return worker_->GetEvents(); }
  std::vector<std::string> TakeDue() {
    TextList folders;
    if (!Events().TakeDue(folders)) return {"(not due)"};
    return Strings(folders);
  }
  HRESULT EventStep() {
    Tyvo::WorkerParts parts;
    Tyvo::WorkerStores stores;
    stores.db = store_;
    stores.fs = fs_;
    return parts.FsEvents(*worker_, stores);
  }

  ContextWorkerSync* worker_ = nullptr;
};

TEST_F(EventsTest, TenChangesInAFolderGiveOneEventFolderTakenTwoSecondsAfterTheLast) {
  const AnsiStr folder = (root_ + "/sub").c_str();
  for (int i = 0; i < 10; ++i) {
    worker_->RecordEvent(folder, ("f" + std::to_string(i)).c_str(), DirectoryWatcher::ChangeModified);
    QivPlat::ManualClock::AdvanceMilliseconds(150);
  }
  // 150 ms after the last: the rest of the silence and 50 more.
  EXPECT_EQ(Events().SilenceTime(), 1900u);
  EXPECT_EQ(TakeDue(), std::vector<std::string>{"(not due)"});
  QivPlat::ManualClock::AdvanceMilliseconds(1849);
  EXPECT_EQ(TakeDue(), std::vector<std::string>{"(not due)"});
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  EXPECT_EQ(Events().SilenceTime(), 0u);
  EXPECT_EQ(TakeDue(), std::vector<std::string>{folder.GetStr()});
  EXPECT_EQ(TakeDue(), std::vector<std::string>{"(not due)"});
  EXPECT_EQ(LinesFrom(0, "|evnt| recording |*|{f3}[" + root_ + "/sub]").size(), 1u);
}

TEST_F(EventsTest, TheWatcherRecordsTheRootItselfAndIgnoresTheEnginesOwnNamesAsLastComponent) {
  Tyvo::RootDirectoryWatcher watcher(root_.c_str(), worker_, ".idmap.json", "desktop.ini", "\xE2\x80\xA2pending");
  watcher.OnChange(DirectoryWatcher::ChangeModified, "");
  watcher.OnChange(DirectoryWatcher::ChangeAdded, "sub\\.idmap.json");
  watcher.OnChange(DirectoryWatcher::ChangeAdded, "sub\\deep\\desktop.ini");
  watcher.OnChange(DirectoryWatcher::ChangeAdded, "sub\\\xE2\x80\xA2pending");
  watcher.OnChange(DirectoryWatcher::ChangeAdded, "x\\x.idmap.json");
  watcher.OnChange(DirectoryWatcher::ChangeRenamedNew, "y\\z\\b.txt");
  QivPlat::ManualClock::AdvanceMilliseconds(2000);
  EXPECT_EQ(TakeDue(), (std::vector<std::string>{root_, root_ + "/x", root_ + "/y/z"}));
  EXPECT_EQ(LinesFrom(0, "|evnt| ROOT      |*|[" + root_ + "]").size(), 1u);
  EXPECT_EQ(LinesFrom(0, "|evnt| recording |<|{b.txt}[" + root_ + "/y/z]").size(), 1u);
  EXPECT_TRUE(watcher.IsIgnored("a/desktop.ini"));
  EXPECT_FALSE(watcher.IsIgnored("desktop.ini"));
  EXPECT_FALSE(watcher.IsIgnored("a\\mydesktop.ini"));
}

TEST_F(EventsTest, TouchesPinsAndUnpinsGoToTheirSetsAndTheLastTouchIsHeldBack) {
  worker_->Touch("A");
  worker_->Touch("B");
  worker_->Pin("P");
  worker_->Pin("P");
  worker_->Unpin("U");
  TextList touched, pinned, unpinned;
  ASSERT_TRUE(Events().TakeTouched(touched));
  ASSERT_TRUE(Events().TakePinned(pinned));
  ASSERT_TRUE(Events().TakeUnpinned(unpinned));
  EXPECT_EQ(Strings(touched), std::vector<std::string>{"A"});
  EXPECT_EQ(Strings(pinned), std::vector<std::string>{"P"});
  EXPECT_EQ(Strings(unpinned), std::vector<std::string>{"U"});
  EXPECT_TRUE(Events().HasLastTouched());
  EXPECT_STREQ(Events().TakeLastTouched(), "B");
  EXPECT_FALSE(Events().HasLastTouched());
  EXPECT_EQ(LinesFrom(0, "|UI| TOUCHED   [B]").size(), 1u);
  EXPECT_EQ(LinesFrom(0, "|UI| PINNED    [P]").size(), 2u);
  EXPECT_EQ(LinesFrom(0, "|UI| UNPINNED  [U]").size(), 1u);
  // None of them is a file-system event.
  EXPECT_EQ(Events().SilenceTime(), 0u);
}

TEST_F(EventsTest, TheEventStepSkipsAFolderWithAPendingMoveAndUnpurgesAPurgedFolderWithChildren) {
  struct Case {
    const char* name;
    uint32_t move;
    uint32_t flags;
    size_t events;
    uint32_t pinningAfter;
  } cases[] = {
      {"plain", 0, Tyvo::FLAG_PINNED, 1, Tyvo::FLAG_PINNED},
      {"moving", Tyvo::MOVE_FS_GONE, Tyvo::FLAG_PINNED, 0, Tyvo::FLAG_PINNED},
      {"purged", 0, Tyvo::FLAG_PURGED, 1, Tyvo::FLAG_UNFIRM},
  };
  Tyvo::FsSyncId rootId;
  ASSERT_TRUE(TyvoTest::FolderStore::ReadId(root_, rootId));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = root_ + "/" + c.name;
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::ofstream(folder + "/child.txt") << "x";
    Tyvo::FsSyncId id;
    ASSERT_TRUE(TyvoTest::FolderStore::ReadId(folder, id));
    Tyvo::SEntry e(id);
    e.fstype = e.wstype = Tyvo::TYPE_FOLDER;
    e.fsname = e.wsname = c.name;
    e.fsidparent = rootId.index;
    e.fsixparent = rootId.createdAt;
    e.fsflags = c.flags;
    e.move = c.move;
    ASSERT_EQ(store_->Insert(e), S_OK);
    const size_t from = Lines().size();
    worker_->RecordEvent(folder.c_str(), "child.txt", DirectoryWatcher::ChangeAdded);
    // Not due yet: nothing is done.
    EXPECT_EQ(EventStep(), 1);
    EXPECT_EQ(LinesFrom(from, "|work| EVENT").size(), 0u);
    QivPlat::ManualClock::AdvanceMilliseconds(2000);
    ASSERT_TRUE(SUCCEEDED(EventStep()));
    EXPECT_EQ(LinesFrom(from, "|work| EVENT     ").size(), c.events);
    const Tyvo::SEntry after = Get(id.index);
    EXPECT_EQ(after.fsflags & 0x700u, c.pinningAfter);
    // The child arrived where the folder was compared.
    Tyvo::FsSyncId child;
    ASSERT_TRUE(TyvoTest::FolderStore::ReadId(folder + "/child.txt", child));
    EXPECT_EQ(Get(child.index).HasFSSide(), c.events != 0);
  }
}

TEST_F(EventsTest, AnObjectRootGetsNoWatcherAndAFolderRootOne) {
  Tyvo::WorkerParts parts;
  ASSERT_EQ(parts.RestartWatcher(*worker_, root_.c_str()), S_OK);
  EXPECT_NE(Events().watcher, nullptr);
  EXPECT_EQ(LinesFrom(0, "|work| >>WATCH>> ").size(), 1u);
  context_->SyncObjectId = "OBJ1";
  AnsiStr error;
  uint32_t flags = 0;
  ASSERT_TRUE(SUCCEEDED(engine_->Start(nullptr, error, *context_, flags)));
  ASSERT_TRUE(engine_->IsObjectRoot());
  EXPECT_EQ(parts.RestartWatcher(*worker_, root_.c_str()), 0);
  EXPECT_EQ(Events().watcher, nullptr);
  // The running watcher was stopped first; no new one was made.
  EXPECT_EQ(LinesFrom(0, "|work| <<WATCH<< ").size(), 1u);
  EXPECT_EQ(LinesFrom(0, "|work| >>WATCH>> ").size(), 1u);
}

TEST_F(EventsTest, AWatcherOnAMissingFolderSaysWhyAndAnswersTheFailure) {
  Tyvo::WorkerParts parts;
  const HRESULT hr = parts.RestartWatcher(*worker_, (root_ + "/missing").c_str());
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(Events().watcher, nullptr);
  EXPECT_EQ(LinesFrom(0, "|work| unable to initialize root watcher: ").size(), 1u);
}

// ---- the watcher beside inotifywait ----

// inotifywait -m -r on a folder: the folders of the changes it reports.
class InotifyWait {
 public:
  explicit InotifyWait(const std::string& root) {
    // The shell names its own process, which then becomes inotifywait.
    const std::string command =
        "echo $$; exec inotifywait -m -r -e create,delete,modify,moved_from,moved_to --format '%w%f' '" + root +
        "' 2>&1";
    pipe_ = popen(command.c_str(), "r");
    if (pipe_ == nullptr) return;
    std::string line;
    if (!Read(line)) return;
    pid_ = static_cast<pid_t>(std::stol(line));
    while (Read(line))
      if (line == "Watches established.") {
        ready_ = true;
        break;
      }
  }
  ~InotifyWait() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (pipe_ != nullptr) pclose(pipe_);
  }
  bool Ready() const { return ready_; }
  // The next reported path.
  bool Read(std::string& line) {
    line.clear();
    for (int c; (c = fgetc(pipe_)) != EOF;) {
      if (c == '\n') return true;
      line.push_back(static_cast<char>(c));
    }
    return false;
  }

 private:
  FILE* pipe_ = nullptr;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST_F(EventsTest, TheRootWatcherRecordsTheFoldersInotifywaitReportsForTheSavePatterns) {
  ASSERT_EQ(mkdir((root_ + "/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "/b").c_str(), 0755), 0);
  std::ofstream(root_ + "/a/doc.txt") << "one";
  InotifyWait peer(root_);
  ASSERT_TRUE(peer.Ready()) << "inotifywait is needed (scripts/install-deps)";
  Tyvo::WorkerParts parts;
  ASSERT_EQ(parts.RestartWatcher(*worker_, root_.c_str()), S_OK);

  struct Step {
    const char* name;
    std::function<void()> act;
    unsigned reports;  // what inotifywait reports for it
  };
  const std::vector<Step> steps = {
      {"save by new file and rename", [&] {
         std::ofstream(root_ + "/a/doc.txt.tmp") << "two";
         rename((root_ + "/a/doc.txt.tmp").c_str(), (root_ + "/a/doc.txt").c_str());
       }, 4},
      {"rename in place", [&] { rename((root_ + "/a/doc.txt").c_str(), (root_ + "/a/new.txt").c_str()); }, 2},
      {"move to another folder", [&] { rename((root_ + "/a/new.txt").c_str(), (root_ + "/b/new.txt").c_str()); }, 2},
      {"id map beside", [&] { std::ofstream(root_ + "/b/.idmap.json") << "{}"; }, 2},
      {"remove", [&] { unlink((root_ + "/b/new.txt").c_str()); }, 1},
  };
  std::set<std::string> peerFolders;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    for (unsigned i = 0; i < step.reports; ++i) {
      std::string path;
      ASSERT_TRUE(peer.Read(path));
      if (Tyvo::PathTail(path.c_str()) == AnsiStr(".idmap.json")) continue;
      peerFolders.insert(Tyvo::PathParent(path.c_str()).GetStr());
    }
  }
  // The watcher's thread has seen them once it reported the last one (a guard, not a measure).
  const std::string last = "|evnt| recording |-|{new.txt}[" + root_ + "/b]";
  for (int i = 0; i < 2000 && LinesFrom(0, last).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(LinesFrom(0, last).empty());
  parts.StopWatcher(*worker_);
  QivPlat::ManualClock::AdvanceMilliseconds(2000);
  const std::vector<std::string> recorded = TakeDue();
  EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()), peerFolders);
  EXPECT_EQ(LinesFrom(0, "|evnt| recording |+|{.idmap.json}").size(), 0u);
}

}  // namespace

// ---- the road of one local change through the running worker ----

namespace {

ContextWorkerSync* g_running = nullptr;
HRESULT MakeRunningWorker(Tyvo::IContextWorker** worker, Tyvo::ISyncSystem* engine, const AnsiStr& root,
                          const AnsiStr& recycle, uint64_t index) {
  const HRESULT hr = ContextWorkerSync::Make(worker, engine, root, recycle, index);
  g_running = static_cast<ContextWorkerSync*>(*worker);
  return hr;
}

// Every step of the worker up to the selection is the real one; only its waits are counted, and the
// periodic workspace rescan is left out, whose sleep on the same clock would count as the worker's.
// The selection finds nothing to do: the new file's to-do, which the processing does not settle yet,
// would be picked at every pass and keep the worker from ever waiting again.
class CountedWaits : public TyvoTest::KeptThreadsParts {
 public:
  void Waiting(ContextWorkerSync&, DWORD timeout) override {
    std::lock_guard<std::mutex> hold(lock_);
    waits_.push_back(timeout);
    changed_.notify_all();
  }
  HRESULT StartWsRescan(ContextWorkerSync&) override { return 1; }
  HRESULT Select(ContextWorkerSync& worker, const Tyvo::WorkerStores& stores) override {
    if (realSelection_) return WorkerParts::Select(worker, stores);
    worker.IdleStep();
    return 1;
  }
  // The selection as it is, for a test whose work is the transfers it hands out.
  void UseRealSelection() { realSelection_ = true; }
  // The n-th wait, once the worker is in it; 0 when none came (a guard against a hang).
  DWORD Await(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_for(hold, std::chrono::seconds(20), [&] { return waits_.size() >= n; })) return 0;
    const DWORD timeout = waits_[n - 1];
    hold.unlock();
    if (timeout != INFINITE) {
      EXPECT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    }
    return timeout;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<DWORD> waits_;
  bool realSelection_ = false;
};

class WorkerRoadTest : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    plattest::PrivatePlaces();
    QivTest::TempFiles::SetUp();
    QivPlat::ManualClock::Install();
    Tyvo::SetWorkerFactory(&MakeRunningWorker);
    Tyvo::SetWorkerParts(&parts_);
    root_ = Path("root");
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_TRUE(TyvoTest::FolderStore::ReadId(root_, rootId_));
    context_ = new KroBase::SyncDirContext(
        AnsiStr(("https://road" + std::to_string(getpid()) + ".example").c_str()), "u1", QivGuiBase::Registry());
    context_->RootFolder = root_.c_str();
    context_->DataLocation = QivGuiBase::Directory(Path("data").c_str());
    context_->Tracker = 3;
    context_->RootId = rootId_.index;
    context_->GetRegistry().RemoveKey();
    fs_ = new TyvoTest::FolderStore(root_, Path("rescue"));
    ws_ = new TyvoTest::MemoryWorkspace(Path("ws"));
    client_ = new TyvoTest::RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), fs_, ws_);
    ASSERT_NO_FATAL_FAILURE(TyvoTest::MakeEngineAndRootStore(client_, 77, *context_, root_, rootId_.index,
                                                             rootId_.createdAt, engine_, store_));
  }
  void TearDown() override {
    if (store_ != nullptr) store_->Release();
    parts_.Keep(g_running);  // the last run's thread, which the engine's worker still holds
    engine_->Shutdown(nullptr);
    engine_->Release();
    EXPECT_EQ(WaitForSingleObject(client_->EngineGoneEvent(), INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    // The worker's threads still run a little after they let the engine go.
    EXPECT_TRUE(parts_.AwaitThreads());
    client_->Release();
    fs_->Release();
    ws_->Release();
    context_->GetRegistry().RemoveKey();
    delete context_;
    Tyvo::SetWorkerParts(nullptr);
    Tyvo::SetWorkerFactory(nullptr);
    QivPlat::ManualClock::Uninstall();
    QivTest::TempFiles::TearDown();
  }
  size_t CountLines(const std::string& head) const {
    size_t n = 0;
    for (const std::string& line : client_->InformationLines()) n += line.rfind(head, 0) == 0 ? 1 : 0;
    return n;
  }

  CountedWaits parts_;
  std::string root_;
  Tyvo::FsSyncId rootId_;
  KroBase::SyncDirContext* context_ = nullptr;
  TyvoTest::FolderStore* fs_ = nullptr;
  TyvoTest::MemoryWorkspace* ws_ = nullptr;
  TyvoTest::RecordingClient* client_ = nullptr;
  Tyvo::ISyncSystem* engine_ = nullptr;
  Tyvo::IDBStore* store_ = nullptr;
};

TEST_F(WorkerRoadTest, ASavedFileIsComparedByTheEventStepOnceTheFileSystemWasQuiet) {
  uint32_t flags = 0;
  AnsiStr error;
  ASSERT_TRUE(SUCCEEDED(engine_->Start(nullptr, error, *context_, flags))) << error.GetStr();
  // The push's wake ends the first wait; in the second the worker watches its root.
  ASSERT_EQ(parts_.Await(1), 1000u);
  ASSERT_EQ(parts_.Await(2), 1000u);
  ASSERT_EQ(CountLines("|work| >>WATCH>> "), 1u);
  std::ofstream(root_ + "/saved.txt") << "text";
  Tyvo::FsSyncId saved;
  ASSERT_TRUE(TyvoTest::FolderStore::ReadId(root_ + "/saved.txt", saved));
  // The watcher's report wakes the worker; every wait after it is let pass on the clock until the
  // event step has compared the root (a guard on the number of waits, never a measure of time).
  Tyvo::EntryList found;
  for (size_t n = 3; n < 40 && found.GetCount() == 0; ++n) {
    const DWORD timeout = parts_.Await(n);
    ASSERT_NE(timeout, 0u) << n;
    if (CountLines("|evnt| recording |") != 0 && timeout != INFINITE) QivPlat::ManualClock::AdvanceMilliseconds(timeout);
    found.Clear();
    ASSERT_EQ(store_->SelectByField(&saved.index, nullptr, 1, 1, found), S_OK);
  }
  ASSERT_EQ(found.GetCount(), 1u);
  EXPECT_EQ(found[0].todo, static_cast<uint32_t>(Tyvo::TODO_FS_NEW));
  EXPECT_GE(CountLines("|evnt| recording |+|{saved.txt}[" + root_ + "]"), 1u);
  EXPECT_EQ(CountLines("|work| EVENT     "), 1u);
  EXPECT_EQ(CountLines("|work| insert >> "), 1u);
}

// A server tree without content hashes arrives through the download threads while the network's
// look-up would stay pending for good: no other client could prove that it holds such a version, so
// the engine goes to the server at once. Every wait is let pass on the clock; the tree must be there
// within a few of them (a count of waits, not a measure of time).
TEST_F(WorkerRoadTest, FilesWithoutAContentHashArriveWithoutWaitingForTheNetworksPeers) {
  parts_.UseRealSelection();
  client_->SetBlobAnswer(static_cast<HRESULT>(0x8000000AL), "", "");
  ASSERT_EQ(mkdir(Path("ws").c_str(), 0755), 0);
  TyvoTest::MemoryWorkspace::Object rootObject;
  rootObject.wsid = "W1";
  rootObject.name = "Root";
  rootObject.type = Tyvo::TYPE_FOLDER;
  ws_->Put(rootObject);
  constexpr int kFolders = 3, kFiles = 30;
  for (int f = 0; f < kFolders; ++f)
    ws_->Put("F" + std::to_string(f), "W1", "folder" + std::to_string(f), Tyvo::TYPE_FOLDER);
  auto local = [&](int i) {
    return root_ + "/folder" + std::to_string(i % kFolders) + "/file" + std::to_string(i) + ".bin";
  };
  for (int i = 0; i < kFiles; ++i)
    ws_->Put("D" + std::to_string(i), "F" + std::to_string(i % kFolders), "file" + std::to_string(i) + ".bin",
             Tyvo::TYPE_DOCUMENT, "content " + std::to_string(i));
  uint64_t changed = 0;
  ASSERT_EQ(QivGuiBase::ISOStr2TimeStamp("2026-05-01T00:00:00Z", changed), 0);
  ws_->ScriptChanges({{"W1", static_cast<int64_t>(changed)}});
  auto arrived = [&] {
    int n = 0;
    for (int i = 0; i < kFiles; ++i) {
      std::ifstream in(local(i));
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      n += text == "content " + std::to_string(i) ? 1 : 0;
    }
    return n;
  };
  uint32_t flags = 0;
  AnsiStr error;
  ASSERT_TRUE(SUCCEEDED(engine_->Start(nullptr, error, *context_, flags))) << error.GetStr();
  constexpr size_t kWaits = 12;
  size_t n = 1;
  for (; n <= kWaits && arrived() < kFiles; ++n) {
    const DWORD timeout = parts_.Await(n);
    ASSERT_NE(timeout, 0u) << n;
    if (timeout != INFINITE) QivPlat::ManualClock::AdvanceMilliseconds(timeout);
  }
  EXPECT_EQ(arrived(), kFiles) << "after " << kWaits << " waits";
  EXPECT_EQ(client_->Count("GetBlob"), 0u);
  EXPECT_EQ(CountLines("|load| succeeded "), static_cast<size_t>(kFiles));
}

}  // namespace
