/*
 * Drives a DirectoryWatcher over real directories and checks its reports, its start and stop, and
 * its handling of lost changes. Tests change files through host paths while the watcher sees the
 * same tree under D:. Reports arrive on the worker thread in a Recorder, which stores them under a
 * lock and wakes the waiting test. As a reference, an inotifywait child process watches the same
 * tree; its lines are parsed into the watcher's change types, and Paired and Collapsed make the
 * lists comparable.
 */
#include "qiv/gui/base/files/dirwatch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/base/testing/directoryplaces.h"

using namespace QivGuiBase;

namespace {

namespace fs = std::filesystem;
const bool g_places = (QivTest::Places(), true);

std::string Disk(const std::string& below) { return QivTest::Places().disk + below; }

using Change = std::pair<int, std::string>;
// A change as inotifywait tells it, with the cookie that pairs a move's halves.
struct PeerChange {
  Change change;
  // Equal cookies on a MOVED_FROM and a MOVED_TO mean one rename; Paired relies on this to tell a
  // rename inside the tree from a move across its edge.
  std::string cookie;
};

// Collects what the watcher reports; OnChange may be held until released.
class Recorder : public DirectoryWatcher {
 public:
  Recorder(const Directory& directory, bool subtree) : DirectoryWatcher(directory, subtree) {}
  // Exit has to run here, while the overrides and the members they use still exist; the base
  // destructor runs after lock_ and changes_ are gone.
  ~Recorder() override { Exit(); }

  // Stores and announces the change before it waits, so a test can see the report that the worker
  // is parked on. The wait gives up lock_, which lets Changes, Hold and Release go on meanwhile.
  void OnChange(ChangeType type, const AnsiStr& name) override {
    std::unique_lock<std::mutex> hold(lock_);
    changes_.emplace_back(type, name.GetStr());
    ++reports_;
    changed_.notify_all();
    released_.wait(hold, [this] { return !holding_; });
  }
  void OnError(ErrorType type) override {
    std::lock_guard<std::mutex> hold(lock_);
    errors_.push_back(type);
    ++reports_;
    changed_.notify_all();
  }

  // Waits (up to a generous limit, never asserted on) until the test holds.
  template <class Test>
  bool WaitUntil(Test test) {
    // The test runs with lock_ held, and std::mutex is not recursive, so it must use the Unlocked
    // accessors; calling Changes() inside it would lock the same mutex twice.
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return test(); });
  }
  // Takes effect at the next OnChange. Release has to come before Exit, which waits for a worker
  // that cannot end while it is parked.
  void Hold() {
    std::lock_guard<std::mutex> hold(lock_);
    holding_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    holding_ = false;
    released_.notify_all();
  }
  std::vector<Change> Changes() {
    std::lock_guard<std::mutex> hold(lock_);
    return changes_;
  }
  std::vector<int> Errors() {
    std::lock_guard<std::mutex> hold(lock_);
    return errors_;
  }
  long Reports() {
    std::lock_guard<std::mutex> hold(lock_);
    return reports_;
  }
  size_t CountUnlocked() const { return changes_.size(); }
  const std::vector<Change>& ChangesUnlocked() const { return changes_; }
  const std::vector<int>& ErrorsUnlocked() const { return errors_; }

 private:
  std::mutex lock_;
  std::condition_variable changed_, released_;
  std::vector<Change> changes_;
  std::vector<int> errors_;
  long reports_ = 0;
  bool holding_ = false;
};

class WatcherTest : public ::testing::Test {
 protected:
  // Runs before each test: they share one disk and reuse names such as /w, so entries left by one
  // would disturb the next.
  void SetUp() override { QivTest::EmptyDirectories({QivTest::Places().disk}); }
};

TEST_F(WatcherTest, InitAndExitStates) {
  Recorder none(Directory("D:\\missing"), false);
  EXPECT_TRUE(none.Exit());
  EXPECT_FALSE(none.Init());
  EXPECT_FALSE(none.Init());  // the failed worker stays attached until Exit
  EXPECT_TRUE(none.Exit());
  fs::create_directories(Disk("/w"));
  Recorder watcher(Directory("D:\\w"), false);
  ASSERT_TRUE(watcher.Init());
  EXPECT_FALSE(watcher.Init());
  EXPECT_TRUE(watcher.Exit());
  EXPECT_TRUE(watcher.Exit());
  ASSERT_TRUE(watcher.Init());
  QivTest::WriteHostFile(Disk("/w/again"), "");
  EXPECT_TRUE(watcher.WaitUntil([&] { return watcher.CountUnlocked() >= 1; }));
  EXPECT_EQ(watcher.Changes().at(0), Change(DirectoryWatcher::ChangeAdded, "again"));
  EXPECT_TRUE(watcher.Exit());
}

// inotifywait -m -r over the same tree, its lines turned into the watcher's terms.
class InotifyWait {
 public:
  // Returns once inotifywait's watches stand, so changes made afterwards are seen. If the pipe,
  // fork or exec fails, Ready() is false.
  explicit InotifyWait(const std::string& root) : root_(root) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      // stderr joins the pipe because inotifywait prints its "Watches established" line there.
      dup2(out[1], 2);
      close(out[0]);
      execlp("inotifywait", "inotifywait", "-m", "-r", "-e", "create,delete,modify,moved_from,moved_to", "--format",
             "%e|%c|%w%f", root.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must drop its write end, or read would block for good instead of reporting end of
    // file after the child dies.
    close(out[1]);
    fd_ = out[0];
    // Ready once it says its watches are set.
    while (ReadLine().find("Watches established") == std::string::npos && !eof_) {
    }
  }
  ~InotifyWait() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  bool Ready() const { return pid_ > 0 && !eof_; }

  // Reads lines until at least count changes came (or 30 s pass).
  std::vector<Change> Until(size_t count) {
    // 3000 polls of 10 ms make the 30 s limit. count is a total since the start: Until(0) reads
    // nothing and returns what is already there, and Until(size + 1) waits for one more.
    for (int i = 0; i < 3000 && changes_.size() < count && !eof_; ++i) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      Add(ReadLine());
    }
    std::vector<Change> plain;
    for (const PeerChange& c : changes_) plain.push_back(c.change);
    return plain;
  }
  const std::vector<PeerChange>& All() const { return changes_; }

 private:
  // Reads byte by byte so that nothing past the newline is taken from the pipe. A buffer here
  // could hold whole lines while poll in Until saw an empty pipe.
  std::string ReadLine() {
    std::string line;
    char c;
    while (true) {
      const ssize_t n = read(fd_, &c, 1);
      if (n <= 0) {
        eof_ = true;
        return line;
      }
      if (c == '\n') return line;
      line += c;
    }
  }
  // With root_ "/r/w", the line "CREATE,ISDIR|0|/r/w/a/deep" becomes ChangeAdded for "a\deep" with
  // cookie "0". Lines without two bars are dropped.
  void Add(const std::string& line) {
    const size_t bar = line.find('|');
    if (bar == std::string::npos) return;
    const std::string events = line.substr(0, bar);
    const size_t bar2 = line.find('|', bar + 1);
    if (bar2 == std::string::npos) return;
    const std::string cookie = line.substr(bar + 1, bar2 - bar - 1);
    std::string name = line.substr(bar2 + 1);
    // The added slash keeps the match to entries below the root, so neither the root itself nor a
    // sibling such as /r/w2 passes.
    if (name.rfind(root_ + "/", 0) != 0) return;
    name = name.substr(root_.size() + 1);
    for (char& ch : name)
      if (ch == '/') ch = '\\';
    int type = -1;
    // Compared as a prefix because inotifywait may append flags, as in CREATE,ISDIR for a
    // directory.
    if (events.rfind("CREATE", 0) == 0) type = DirectoryWatcher::ChangeAdded;
    else if (events.rfind("DELETE", 0) == 0) type = DirectoryWatcher::ChangeRemoved;
    else if (events.rfind("MODIFY", 0) == 0) type = DirectoryWatcher::ChangeModified;
    else if (events.rfind("MOVED_FROM", 0) == 0) type = DirectoryWatcher::ChangeRenamedOld;
    else if (events.rfind("MOVED_TO", 0) == 0) type = DirectoryWatcher::ChangeRenamedNew;
    if (type >= 0) changes_.push_back({Change(type, name), cookie});
  }

  std::string root_;
  pid_t pid_ = -1;
  int fd_ = -1;
  bool eof_ = false;
  std::vector<PeerChange> changes_;
};

// Repeated modifications of one entry are one change for this comparison.
std::vector<Change> Collapsed(const std::vector<Change>& changes) {
  // Added f, Modified f, Modified f, Modified g becomes Added f, Modified f, Modified g. Only
  // neighbours merge: a modification after another entry's change is kept, and repeats of other
  // types stay.
  std::vector<Change> out;
  for (const Change& c : changes)
    if (out.empty() || !(c.first == DirectoryWatcher::ChangeModified && out.back() == c)) out.push_back(c);
  return out;
}

// A move's halves as Windows reports them: both names when it stays in the tree, else a removal
// (moved out) or an addition (moved in).
std::vector<Change> Paired(const std::vector<PeerChange>& changes) {
  std::vector<Change> out;
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i].change;
    if (c.first == DirectoryWatcher::ChangeRenamedOld) {
      // Halves are joined only when adjacent and equal in cookie: old b.txt and new renamed.txt,
      // both with cookie 5, stay as two entries.
      if (i + 1 < changes.size() && changes[i + 1].change.first == DirectoryWatcher::ChangeRenamedNew &&
          changes[i + 1].cookie == changes[i].cookie) {
        out.push_back(c);
        // The increment consumes the second half, which the loop would otherwise turn into an
        // addition.
        out.push_back(changes[++i].change);
      } else {
        out.emplace_back(DirectoryWatcher::ChangeRemoved, c.second);
      }
    } else if (c.first == DirectoryWatcher::ChangeRenamedNew) {
      out.emplace_back(DirectoryWatcher::ChangeAdded, c.second);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

TEST_F(WatcherTest, ReportsWhatInotifywaitReports) {
  fs::create_directories(Disk("/w"));
  InotifyWait peer(Disk("/w"));
  ASSERT_TRUE(peer.Ready()) << "inotifywait is needed (scripts/install-deps)";
  Recorder watcher(Directory("D:\\w"), true);
  ASSERT_TRUE(watcher.Init());
  // Each step is done once both have seen the one before it, so neither races a new directory.
  const std::vector<std::pair<std::string, std::function<void()>>> script = {
      {"mkdir a", [] { fs::create_directory(Disk("/w/a")); }},
      {"create a/b.txt", [] { QivTest::WriteHostFile(Disk("/w/a/b.txt"), ""); }},
      {"write a/b.txt", [] { QivTest::WriteHostFile(Disk("/w/a/b.txt"), "some text"); }},
      {"mkdir a/deep", [] { fs::create_directory(Disk("/w/a/deep")); }},
      {"create a/deep/c", [] { QivTest::WriteHostFile(Disk("/w/a/deep/c"), ""); }},
      {"rename b.txt", [] { fs::rename(Disk("/w/a/b.txt"), Disk("/w/a/renamed.txt")); }},
      {"rename dir", [] { fs::rename(Disk("/w/a/deep"), Disk("/w/a/moved")); }},
      {"create in moved", [] { QivTest::WriteHostFile(Disk("/w/a/moved/d"), ""); }},
      {"move out", [] { fs::rename(Disk("/w/a/renamed.txt"), Disk("/gone.txt")); }},
      {"move in", [] { fs::rename(Disk("/gone.txt"), Disk("/w/back.txt")); }},
      {"delete d", [] { fs::remove(Disk("/w/a/moved/d")); }},
      {"delete c", [] { fs::remove(Disk("/w/a/moved/c")); }},
      {"rmdir moved", [] { fs::remove(Disk("/w/a/moved")); }},
      {"delete back", [] { fs::remove(Disk("/w/back.txt")); }},
  };
  // Collapsed counts after the previous step. Using them instead of raw counts keeps a repeated
  // modification from passing for the next step's change.
  size_t mine = 0, theirs = 0;
  for (const auto& [what, step] : script) {
    step();
    EXPECT_TRUE(watcher.WaitUntil([&] { return Collapsed(watcher.ChangesUnlocked()).size() > mine; })) << what;
    // The inner call waits for one more parsed change. The outer loop repeats because that change
    // may be a modification that Collapsed merges away.
    for (int i = 0; i < 300 && Collapsed(peer.Until(0)).size() <= theirs; ++i) peer.Until(peer.Until(0).size() + 1);
    mine = Collapsed(watcher.Changes()).size();
    theirs = Collapsed(peer.Until(0)).size();
  }
  // A last marker, so that both have had everything before it.
  QivTest::WriteHostFile(Disk("/w/zz-end"), "");
  const Change end(DirectoryWatcher::ChangeAdded, "zz-end");
  watcher.WaitUntil([&] { return !watcher.ChangesUnlocked().empty() && watcher.ChangesUnlocked().back() == end; });
  std::vector<Change> expected;
  for (int i = 0; i < 300; ++i) {
    expected = peer.Until(peer.Until(0).size() + 1);
    if (!expected.empty() && expected.back() == end) break;
  }
  EXPECT_TRUE(watcher.Exit());
  // Pairing goes before collapsing since it needs the cookies, which the plain changes no longer
  // carry.
  EXPECT_EQ(Collapsed(watcher.Changes()), Collapsed(Paired(peer.All())));
  EXPECT_TRUE(watcher.Errors().empty());
}

TEST_F(WatcherTest, ExitDuringAStreamOfChangesEndsTheReports) {
  fs::create_directories(Disk("/w"));
  Recorder watcher(Directory("D:\\w"), true);
  ASSERT_TRUE(watcher.Init());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) QivTest::WriteHostFile(Disk("/w/f" + std::to_string(i % 500)), "x");
  });
  ASSERT_TRUE(watcher.WaitUntil([&] { return watcher.CountUnlocked() >= 50; }));
  EXPECT_TRUE(watcher.Exit());  // false after 5 s without the worker ending
  const long after = watcher.Reports();
  // The writer keeps working for these 200 ms, so a worker that outlived Exit would have changes
  // to report.
  for (int i = 0; i < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  writer.join();
  EXPECT_EQ(watcher.Reports(), after);
}

TEST_F(WatcherTest, LostChangesAreReportedOnceAndWatchingGoesOn) {
  fs::create_directories(Disk("/w"));
  Recorder watcher(Directory("D:\\w"), false);
  ASSERT_TRUE(watcher.Init());
  // Held before the first file, the worker parks inside the first OnChange and cannot hand over
  // later changes.
  watcher.Hold();
  QivTest::WriteHostFile(Disk("/w/first"), "");
  ASSERT_TRUE(watcher.WaitUntil([&] { return watcher.CountUnlocked() >= 1; }));
  // The worker is held in OnChange while thousands of names come.
  for (int i = 0; i < 3000; ++i) QivTest::WriteHostFile(Disk("/w/a-rather-long-file-name-" + std::to_string(i)), "");
  for (int i = 0; i < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  watcher.Release();
  ASSERT_TRUE(watcher.WaitUntil([&] { return !watcher.ErrorsUnlocked().empty(); }));
  const size_t before = watcher.Changes().size();
  QivTest::WriteHostFile(Disk("/w/after"), "");
  ASSERT_TRUE(watcher.WaitUntil([&] {
    return watcher.CountUnlocked() > before && watcher.ChangesUnlocked().back().second == "after";
  }));
  EXPECT_EQ(watcher.Errors(), std::vector<int>{DirectoryWatcher::ErrorOverflow});
  EXPECT_TRUE(watcher.Exit());
}

}  // namespace
