// ReadDirectoryChangesW over inotify. A reader thread per watched handle turns the host's events into
// Windows change records, keeps them until a read is pending, fills that read's buffer and queues its
// completion to the thread that issued it.
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/file_internal.h"
#include "kernel/completion.h"
#include "kernel/pathmap.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/fileops.h"

namespace QivPlat {

struct Change {
  DWORD action;
  std::u16string name;
};

class DirectoryWatch {
 public:
  DirectoryWatch(std::string root, bool subtree, DWORD filter, DWORD capacity)
      : root_(std::move(root)), subtree_(subtree), filter_(filter), capacity_(capacity) {}
  ~DirectoryWatch() {
    if (inotify_ >= 0) close(inotify_);
    if (wake_ >= 0) close(wake_);
  }

  bool Start() {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_ < 0 || wake_ < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (!AddTree("", true)) return false;
    reader_ = std::thread([this] { Run(); });
    return true;
  }

  bool Matches(bool subtree, DWORD filter) const { return subtree == subtree_ && filter == filter_; }

  // False (ERROR_INVALID_PARAMETER) while another read is pending.
  bool Issue(void* buffer, DWORD length, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine,
             std::shared_ptr<CompletionQueue> queue) {
    std::lock_guard<std::mutex> hold(lock_);
    if (pending_) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    pending_ = true;
    buffer_ = buffer;
    length_ = length;
    overlapped_ = overlapped;
    routine_ = routine;
    queue_ = std::move(queue);
    DeliverLocked();
    return true;
  }

  void End() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ending_ = true;
    }
    uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
    }
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> hold(lock_);
    if (pending_) CompleteLocked(static_cast<DWORD>(ERROR_OPERATION_ABORTED), 0);
  }

 private:
  // Watches a directory (and, with the subtree, every directory below it); relative is its path
  // below the root with '/' separators, empty for the root itself. With found, the entries already
  // in the directories are listed there, each directory before what it holds.
  bool AddTree(const std::string& relative, bool root, std::vector<std::pair<std::string, bool>>* found = nullptr) {
    const std::string host = relative.empty() ? root_ : root_ + "/" + relative;
    uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;
    if (filter_ & (FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE)) mask |= IN_MODIFY;
    if (filter_ & (FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SECURITY)) mask |= IN_ATTRIB;
    if (!root) mask |= IN_DONT_FOLLOW;
    const int wd = inotify_add_watch(inotify_, host.c_str(), mask);
    if (wd < 0) {
      if (root) SetPathError(errno, host);
      return false;
    }
    watches_[wd] = relative;
    if (!subtree_) return true;
    DIR* listing = opendir(host.c_str());
    if (listing == nullptr) return true;
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* entry = readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      bool directory = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st{};
        directory = lstat((host + "/" + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (directory || found != nullptr)
        entries.emplace_back(relative.empty() ? std::string(name) : relative + "/" + std::string(name), directory);
    }
    closedir(listing);
    for (const auto& [child, directory] : entries) {
      if (found != nullptr) found->emplace_back(child, directory);
      if (directory) AddTree(child, false, found);
    }
    return true;
  }

  // A directory made in the tree: what is made in it before its watch is added has no event of its
  // own, so it is reported from a listing, as a watch of the whole subtree would have seen it made.
  // Events of entries the listing saw may still be queued; they are not reported a second time.
  void AddNewTree(const std::string& relative, uint32_t mask) {
    std::vector<std::pair<std::string, bool>> found;
    AddTree(relative, false, &found);
    Add(FILE_ACTION_ADDED, relative, mask);
    for (const auto& [path, directory] : found) {
      Add(FILE_ACTION_ADDED, path, directory ? IN_ISDIR : 0);
      listed_.insert(path);
    }
  }

  // True for an event of an entry that a listing reported already (and forgets it).
  bool Listed(const std::string& relative) {
    if (listed_.empty()) return false;
    return listed_.erase(relative) != 0;
  }

  // Forgets the watches of a directory that left the tree (and of everything below it).
  void DropTree(const std::string& relative) {
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (Below(it->second, relative)) {
        inotify_rm_watch(inotify_, it->first);
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void RenameTree(const std::string& from, const std::string& to) {
    for (auto& [wd, relative] : watches_)
      if (Below(relative, from)) relative = to + relative.substr(from.size());
  }

  static bool Below(const std::string& path, const std::string& directory) {
    return path == directory || (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
                                 path[directory.size()] == '/');
  }

  bool Wanted(uint32_t mask) const {
    if (mask & (IN_MODIFY | IN_ATTRIB)) return true;  // the watch mask already chose them
    return (mask & IN_ISDIR) ? (filter_ & FILE_NOTIFY_CHANGE_DIR_NAME) != 0
                             : (filter_ & FILE_NOTIFY_CHANGE_FILE_NAME) != 0;
  }

  void Add(DWORD action, const std::string& relative, uint32_t mask) {
    if (!Wanted(mask)) return;
    if (SanitizeUtf8(relative) != relative) return;
    std::u16string name = Utf8ToUtf16(relative);
    for (char16_t& c : name)
      if (c == u'/') c = u'\\';
    std::lock_guard<std::mutex> hold(lock_);
    if (overflowed_) return;
    const size_t bytes = RecordBytes(name);
    if (queuedBytes_ + bytes > capacity_) {
      // What the caller's buffer cannot hold is lost; the next read says so.
      overflowed_ = true;
      changes_.clear();
      queuedBytes_ = 0;
    } else {
      changes_.push_back({action, std::move(name)});
      queuedBytes_ += bytes;
    }
    DeliverLocked();
  }

  void Overflow() {
    std::lock_guard<std::mutex> hold(lock_);
    overflowed_ = true;
    changes_.clear();
    queuedBytes_ = 0;
    DeliverLocked();
  }

  static size_t RecordBytes(const std::u16string& name) {
    return (offsetof(FILE_NOTIFY_INFORMATION, FileName) + name.size() * sizeof(char16_t) + 3) & ~static_cast<size_t>(3);
  }

  void DeliverLocked() {
    if (!pending_ || ending_) return;
    if (overflowed_) {
      overflowed_ = false;
      CompleteLocked(static_cast<DWORD>(ERROR_NOTIFY_ENUM_DIR), 0);
      return;
    }
    if (changes_.empty()) return;
    if (queuedBytes_ > length_) {
      changes_.clear();
      queuedBytes_ = 0;
      CompleteLocked(static_cast<DWORD>(ERROR_NOTIFY_ENUM_DIR), 0);
      return;
    }
    auto* out = static_cast<unsigned char*>(buffer_);
    size_t used = 0;
    FILE_NOTIFY_INFORMATION* last = nullptr;
    for (const Change& change : changes_) {
      auto* record = reinterpret_cast<FILE_NOTIFY_INFORMATION*>(out + used);
      record->NextEntryOffset = 0;
      record->Action = change.action;
      record->FileNameLength = static_cast<DWORD>(change.name.size() * sizeof(char16_t));
      std::memcpy(record->FileName, change.name.data(), change.name.size() * sizeof(char16_t));
      if (last != nullptr)
        last->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<unsigned char*>(record) -
                                                   reinterpret_cast<unsigned char*>(last));
      last = record;
      used += RecordBytes(change.name);
    }
    changes_.clear();
    queuedBytes_ = 0;
    CompleteLocked(ERROR_SUCCESS, static_cast<DWORD>(used));
  }

  void CompleteLocked(DWORD error, DWORD bytes) {
    pending_ = false;
    LPOVERLAPPED overlapped = overlapped_;
    LPOVERLAPPED_COMPLETION_ROUTINE routine = routine_;
    overlapped->Internal = error;
    overlapped->InternalHigh = bytes;
    QueueCompletion(queue_, [routine, error, bytes, overlapped] { routine(error, bytes, overlapped); });
    queue_.reset();
  }

  void Run() {
    alignas(struct inotify_event) char events[65536];
    struct Held {
      bool present = false;
      uint32_t cookie = 0;
      uint32_t mask = 0;
      std::string relative;
    } held;
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // The host queues an entry's event while the entry is made, so once the queue is empty no event
      // of what the listings saw is still to come.
      if (!listed_.empty()) {
        pollfd probe{inotify_, POLLIN, 0};
        if (poll(&probe, 1, 0) == 0) listed_.clear();
      }
      // A move's first half waits a moment for its second half, which the host queues right after it.
      const int ready = poll(fds, 2, held.present ? 20 : -1);
      if (ready < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      if (ready == 0 && held.present) {
        LeftTree(held.relative, held.mask);
        held.present = false;
        continue;
      }
      const ssize_t got = read(inotify_, events, sizeof events);
      if (got <= 0) continue;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          held.present = false;
          Overflow();
          continue;
        }
        if (event->mask & IN_IGNORED) {
          watches_.erase(event->wd);
          continue;
        }
        const auto watch = watches_.find(event->wd);
        if (watch == watches_.end() || event->len == 0) continue;
        const std::string name(event->name);
        const std::string relative = watch->second.empty() ? name : watch->second + "/" + name;
        if (held.present && !((event->mask & IN_MOVED_TO) && event->cookie == held.cookie)) {
          LeftTree(held.relative, held.mask);
          held.present = false;
        }
        if (event->mask & IN_MOVED_FROM) {
          Listed(relative);
          held = {true, event->cookie, event->mask, relative};
        } else if (event->mask & IN_MOVED_TO) {
          if (held.present) {
            if (held.mask & IN_ISDIR) RenameTree(held.relative, relative);
            Add(FILE_ACTION_RENAMED_OLD_NAME, held.relative, held.mask);
            Add(FILE_ACTION_RENAMED_NEW_NAME, relative, event->mask);
            held.present = false;
          } else if (!Listed(relative)) {
            if ((event->mask & IN_ISDIR) && subtree_) AddTree(relative, false);
            Add(FILE_ACTION_ADDED, relative, event->mask);
          }
        } else if (event->mask & IN_CREATE) {
          if (Listed(relative)) continue;
          if ((event->mask & IN_ISDIR) && subtree_) AddNewTree(relative, event->mask);
          else Add(FILE_ACTION_ADDED, relative, event->mask);
        } else if (event->mask & IN_DELETE) {
          Listed(relative);
          Add(FILE_ACTION_REMOVED, relative, event->mask);
        } else if (event->mask & (IN_MODIFY | IN_ATTRIB)) {
          Add(FILE_ACTION_MODIFIED, relative, event->mask);
        }
      }
    }
  }

  void LeftTree(const std::string& relative, uint32_t mask) {
    if (mask & IN_ISDIR) DropTree(relative);
    Add(FILE_ACTION_REMOVED, relative, mask);
  }

  const std::string root_;
  const bool subtree_;
  const DWORD filter_;
  const DWORD capacity_;
  int inotify_ = -1;
  int wake_ = -1;
  std::thread reader_;
  std::map<int, std::string> watches_;  // the reader's own
  std::set<std::string> listed_;        // the reader's own: entries listings reported, events maybe queued

  std::mutex lock_;
  bool ending_ = false;
  bool pending_ = false;
  void* buffer_ = nullptr;
  DWORD length_ = 0;
  LPOVERLAPPED overlapped_ = nullptr;
  LPOVERLAPPED_COMPLETION_ROUTINE routine_ = nullptr;
  std::shared_ptr<CompletionQueue> queue_;
  std::vector<Change> changes_;
  size_t queuedBytes_ = 0;
  bool overflowed_ = false;
};

void EndDirectoryWatch(const std::shared_ptr<DirectoryWatch>& watch) { watch->End(); }

}  // namespace QivPlat

using namespace QivPlat;

BOOL WINAPI ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD length, BOOL subtree, DWORD filter,
                                  LPDWORD bytesReturned, LPOVERLAPPED overlapped,
                                  LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (bytesReturned != nullptr) *bytesReturned = 0;
  if (overlapped == nullptr || routine == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  ObjectRef<FileObject> object = ReferenceHandleAs<FileObject>(directory, ObjectType::File);
  if (!object) return FALSE;
  if (!object->directory || buffer == nullptr || length < sizeof(FILE_NOTIFY_INFORMATION) || filter == 0 ||
      (reinterpret_cast<uintptr_t>(buffer) & 3) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<CompletionQueue> queue = CurrentCompletionQueue();
  if (!queue) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // The first read fixes what is watched and how much is kept between reads, as on Windows.
  static std::mutex creation;
  std::shared_ptr<DirectoryWatch> watch;
  {
    std::lock_guard<std::mutex> hold(creation);
    if (!object->watch) {
      std::string host;
      if (!DescriptorPath(object->fd, host)) return FALSE;
      auto made = std::make_shared<DirectoryWatch>(host, subtree != FALSE, filter, length);
      if (!made->Start()) {
        made->End();
        return FALSE;
      }
      object->watch = std::move(made);
    }
    watch = object->watch;
  }
  overlapped->Internal = 0x103u;
  overlapped->InternalHigh = 0;
  if (!watch->Issue(buffer, length, overlapped, routine, std::move(queue))) return FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
