/*
 * Keeps the list of registry watches of this process and turns logged hive changes into signalled
 * events. Adding the first watch starts a detached thread that sleeps on an inotify descriptor and
 * an eventfd, then scans each watched hive's change log past the watches' baselines. A match, or
 * the closing of the owning handle, removes the whole group under the lock; its event is set and
 * its hive rows are deleted only after the lock is released. No path here holds the watcher's lock
 * and a hive at the same time.
 */
#include "registry/registry_notify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "plat/error.h"

namespace QivPlat {
namespace Registry {
namespace {

struct Watch {
  std::shared_ptr<WatchGroup> group;
  Hive* hive;
  std::string path;
  bool subtree;
  DWORD filter;
  // Sequence number of the last change already judged for this watch; only higher ones can fire
  // it.
  int64_t baseline;
  int64_t token;
};

// The watch rows of dropped watches, per hive.
using Dropped = std::vector<std::pair<Hive*, int64_t>>;

// Groups the tokens by hive, so that each hive gets one ForgetWatches call and one transaction
// however many watches went.
void Forget(const Dropped& dropped) {
  std::vector<Hive*> hives;
  for (const auto& [hive, token] : dropped)
    if (std::find(hives.begin(), hives.end(), hive) == hives.end()) hives.push_back(hive);
  for (Hive* hive : hives) {
    std::vector<int64_t> tokens;
    for (const auto& [h, token] : dropped)
      if (h == hive) tokens.push_back(token);
    ForgetWatches(hive, tokens);
  }
}

// Whether `path` lies strictly below `top` (folded paths, UTF-16BE with backslashes).
bool IsBelow(const std::string& path, const std::string& top) {
  if (top.empty()) return !path.empty();
  // With top "A" (00 41), "A\B" passes because 00 5C follows the prefix, while "AB" fails there.
  // The size test also rules out a path that ends at the separator.
  return path.size() > top.size() + 2 && path.compare(0, top.size(), top) == 0 && path[top.size()] == '\0' &&
         path[top.size() + 1] == '\\';
}

bool Matches(const Watch& watch, const Hive::Change& change) {
  // A deletion reaches watches on the deleted key and below it whatever their filter or subtree
  // flag.
  if ((change.kind & kChangeDeleted) != 0 && (watch.path == change.path || IsBelow(watch.path, change.path)))
    return true;
  if ((change.kind & kChangeBelowDeleted) != 0 && IsBelow(watch.path, change.path)) return true;
  if ((change.kind & watch.filter) == 0) return false;
  return watch.path == change.path || (watch.subtree && IsBelow(change.path, watch.path));
}

// A group is signalled once: its event is set and all its watches go.
class Watcher {
 public:
  bool Add(Watch watch, LONG& error) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!Start(error)) return false;
    watches_.push_back(std::move(watch));
    return true;
  }

  void SignalOwner(uintptr_t owner) {
    std::vector<HANDLE> events;
    Dropped dropped;
    {
      std::lock_guard<std::mutex> hold(lock_);
      std::vector<std::shared_ptr<WatchGroup>> fired;
      // A group with several watches is listed several times here; DropLocked still yields its
      // event once.
      for (const Watch& watch : watches_)
        if (watch.group->owner == owner) fired.push_back(watch.group);
      DropLocked(fired, events, dropped);
    }
    for (HANDLE event : events) SetEvent(event);
    Forget(dropped);
  }

  void Poke() {
    const int fd = wake_.load(std::memory_order_acquire);
    // Still -1 until Start succeeds, when there is no thread to wake.
    if (fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
  }

 private:
  // Runs under lock_. A failure leaves started_ false, so the next Add tries again.
  bool Start(LONG& error) {
    if (started_) return true;
    std::string dir;
    if (!HiveDirectory(dir)) {
      error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_ < 0 || wake < 0 ||
        inotify_add_watch(inotify_, dir.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      error = ERROR_NOT_ENOUGH_MEMORY;
      if (inotify_ >= 0) close(inotify_);
      if (wake >= 0) close(wake);
      inotify_ = -1;
      return false;
    }
    // Must precede the thread, which loads the descriptor from here.
    wake_.store(wake, std::memory_order_release);
    std::thread([this] { Run(); }).detach();
    started_ = true;
    return true;
  }

  // Ends only because both descriptors are non-blocking. The content is discarded, since Scan
  // looks at every watched hive anyway.
  static void Drain(int fd) {
    char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  }

  void Run() {
    for (;;) {
      const int wake = wake_.load(std::memory_order_acquire);
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake, POLLIN, 0}};
      // The time-out only covers a change that inotify could not report; every commit is seen at once.
      poll(fds, 2, 2000);
      // Draining comes before the scan: a change that arrives during Scan makes a descriptor
      // readable again, and the next poll returns at once.
      Drain(inotify_);
      Drain(wake);
      Scan();
    }
  }

  void Scan() {
    std::vector<Hive*> hives;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (const Watch& watch : watches_) {
        bool known = false;
        for (Hive* hive : hives) known = known || hive == watch.hive;
        if (!known) hives.push_back(watch.hive);
      }
    }
    std::vector<HANDLE> events;
    Dropped dropped;
    for (Hive* hive : hives) {
      // The lowest baseline lets one read serve all watches of the hive. It stays INT64_MAX if
      // they all went since the hives were collected.
      int64_t from = INT64_MAX;
      {
        std::lock_guard<std::mutex> hold(lock_);
        for (const Watch& watch : watches_)
          if (watch.hive == hive && watch.baseline < from) from = watch.baseline;
      }
      if (from == INT64_MAX) continue;
      std::vector<Hive::Change> changes;
      bool complete = true;
      {
        Hive::Hold hold(*hive);
        // On failure the baselines stay put, so a later scan asks for the same changes.
        if (hive->Begin(false) != ERROR_SUCCESS) continue;
        const LONG error = hive->ChangesAfter(from, changes, complete);
        hive->Rollback();
        if (error != ERROR_SUCCESS) continue;
      }
      std::lock_guard<std::mutex> hold(lock_);
      std::vector<std::shared_ptr<WatchGroup>> fired;
      for (Watch& watch : watches_) {
        // With baseline 10 and 15 as the oldest change left, 11 to 14 are unknown and the watch
        // fires; with baseline 14 nothing was missed and normal matching decides.
        if (watch.hive != hive) continue;
        // Changes pruned before this process read them may have touched the key: say so.
        bool hit = !complete && !changes.empty() && changes.front().seq > watch.baseline + 1;
        for (const Hive::Change& change : changes)
          if (!hit && change.seq > watch.baseline && Matches(watch, change)) hit = true;
        if (hit) fired.push_back(watch.group);
        if (!changes.empty() && changes.back().seq > watch.baseline) watch.baseline = changes.back().seq;
      }
      DropLocked(fired, events, dropped);
    }
    for (HANDLE event : events) SetEvent(event);
    Forget(dropped);
  }

  // The caller holds lock_. A repeated group finds no watches left the second time, so its event
  // is not added again.
  void DropLocked(const std::vector<std::shared_ptr<WatchGroup>>& fired, std::vector<HANDLE>& events,
                  Dropped& dropped) {
    for (const auto& group : fired) {
      bool present = false;
      for (auto it = watches_.begin(); it != watches_.end();) {
        if (it->group == group) {
          present = true;
          dropped.emplace_back(it->hive, it->token);
          it = watches_.erase(it);
        } else {
          ++it;
        }
      }
      if (present) events.push_back(group->event);
    }
  }

  std::mutex lock_;
  std::vector<Watch> watches_;
  bool started_ = false;
  int inotify_ = -1;
  std::atomic<int> wake_{-1};
};

// Never destroyed: the thread runs until the process ends.
Watcher& TheWatcher() {
  static Watcher* watcher = new Watcher;
  return *watcher;
}

}  // namespace

int64_t NewWatchToken() {
  // Tokens start at 1; relaxed order suffices because only uniqueness within the process matters.
  static std::atomic<int64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool AddWatch(const std::shared_ptr<WatchGroup>& group, Hive* hive, const std::string& path, bool subtree,
              DWORD filter, int64_t baseline, int64_t token, LONG& error) {
  return TheWatcher().Add(Watch{group, hive, path, subtree, filter, baseline, token}, error);
}

void ForgetWatches(Hive* hive, const std::vector<int64_t>& tokens) {
  if (tokens.empty()) return;
  Hive::Hold hold(*hive);
  if (hive->BeginOwn() != ERROR_SUCCESS) return;
  if (hive->Unwatch(tokens) != ERROR_SUCCESS || hive->Commit() != ERROR_SUCCESS) hive->Rollback();
}

void SignalOwner(uintptr_t owner) { TheWatcher().SignalOwner(owner); }

void ChangesCommitted() { TheWatcher().Poke(); }

}  // namespace Registry
}  // namespace QivPlat
