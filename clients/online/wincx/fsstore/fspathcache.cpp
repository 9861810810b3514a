// The index-to-path cache of a sync root and the watcher that keeps it current.
#include "clients/online/wincx/fsstore/fspathcache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "qiv/gui/base/files/dirwatch.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/memory/array.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;

namespace {

std::string PathCacheText(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Whether the path is the name itself or lies below it.
bool PathCacheIsUnder(const std::string& path, const std::string& name) {
  return path.size() >= name.size() && path.compare(0, name.size(), name) == 0 &&
         (path.size() == name.size() || path[name.size()] == '\\');
}

}  // namespace

// A rename comes as its old name and then its new one; an old name that no new one follows left the
// root, as a removal does. Added items are found by the next walk that misses them.
class FSPathCache::Watcher final : public QivGuiBase::DirectoryWatcher {
 public:
  Watcher(FSPathCache& owner, const Directory& root) : DirectoryWatcher(root, true), owner_(owner) {}
  ~Watcher() override { Exit(); }
  bool HasEnded() const { return ended_.load(); }

  void OnChange(ChangeType type, const AnsiStr& name) override {
    std::string text = PathCacheText(name);
    if (type == ChangeRenamedNew && pending_) {
      pending_ = false;
      owner_.Renamed(oldName_, text);
      return;
    }
    if (pending_) {
      pending_ = false;
      owner_.Removed(oldName_);
    }
    if (type == ChangeRenamedOld) {
      oldName_ = std::move(text);
      pending_ = true;
    } else if (type == ChangeRemoved) {
      owner_.Removed(text);
    }
  }
  void OnError(ErrorType type) override {
    pending_ = false;
    if (type == ErrorContinue) ended_.store(true);
    owner_.Overflowed();
  }

 private:
  FSPathCache& owner_;
  std::string oldName_;
  bool pending_ = false;
  std::atomic<bool> ended_{false};
};

FSPathCache::FSPathCache() = default;

FSPathCache::~FSPathCache() { StopWatching(); }

void FSPathCache::StopWatching() {
  // Not under the lock: the watcher's thread may wait for it in a report.
  if (watcher_ != nullptr) watcher_->Exit();
  watcher_.reset();
}

void FSPathCache::Reset(const Directory& root) {
  StopWatching();
  std::lock_guard<std::mutex> hold(lock_);
  root_ = root;
  paths_.clear();
  indexes_.clear();
}

AnsiStr FSPathCache::Base() {
  AnsiStr base = root_.GetName();
  if (base.GetLen() == 0 || base.GetStr()[base.GetLen() - 1] != '\\') base += "\\";
  return base;
}

AnsiStr FSPathCache::Look(uint64_t index) {
  if (index == 0 || !root_.IsValid()) return AnsiStr();
  std::string relative;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = paths_.find(index);
    if (found == paths_.end()) return AnsiStr();
    relative = found->second;
  }
  AnsiStr path = Base();
  path += AnsiStr(relative.c_str(), static_cast<unsigned>(relative.size()));
  if (QivGuiBase::File(path).GetIndexNumber() == index) return path;
  // Gone from there: the next Find walks for it.
  std::lock_guard<std::mutex> hold(lock_);
  auto stale = paths_.find(index);
  if (stale != paths_.end() && stale->second == relative) {
    indexes_.erase(stale->second);
    paths_.erase(stale);
  }
  return AnsiStr();
}

void FSPathCache::Learn(uint64_t index, const AnsiStr& path) {
  if (index == 0 || !root_.IsValid()) return;
  const std::string base = PathCacheText(Base());
  const std::string full = PathCacheText(path);
  if (full.size() <= base.size() || full.compare(0, base.size(), base) != 0) return;
  std::string relative = full.substr(base.size());
  while (!relative.empty() && relative.back() == '\\') relative.pop_back();
  if (relative.empty()) return;
  std::lock_guard<std::mutex> hold(lock_);
  Insert(index, relative);
}

AnsiStr FSPathCache::Find(uint64_t index) {
  if (index == 0 || !root_.IsValid()) return AnsiStr();
  // A watcher whose watching ended is started again with the next walk.
  if (watcher_ != nullptr && watcher_->HasEnded()) StopWatching();
  const AnsiStr base = Base();
  bool walked = false;
  for (;;) {
    std::string relative;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto found = paths_.find(index);
      if (found == paths_.end()) {
        if (walked) return AnsiStr();
        Fill();
        walked = true;
        found = paths_.find(index);
        if (found == paths_.end()) return AnsiStr();
      }
      relative = found->second;
    }
    AnsiStr path = base;
    path += AnsiStr(relative.c_str(), static_cast<unsigned>(relative.size()));
    if (QivGuiBase::File(path).GetIndexNumber() == index) return path;
    if (walked) return AnsiStr();  // changed again since the walk: as good as gone
    std::lock_guard<std::mutex> hold(lock_);
    paths_.clear();
    indexes_.clear();
  }
}

void FSPathCache::Fill() {
  // The watcher starts before the walk, so that what changes during it is reported after it.
  if (watcher_ == nullptr) {
    auto watcher = std::make_unique<Watcher>(*this, root_);
    if (watcher->Init()) watcher_ = std::move(watcher);
  }
  ++walks_;
  paths_.clear();
  indexes_.clear();
  std::vector<uint64_t> visited;
  WalkFolder(root_, std::string(), visited);
  reported_.notify_all();
}

void FSPathCache::WalkFolder(const Directory& folder, const std::string& relative, std::vector<uint64_t>& visited) {
  QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data> records;
  folder.GetContent(records);  // what could be read of the level
  for (unsigned i = 0; i < records.GetCount(); ++i) {
    const QivGuiBase::DirectoryEntry::Data& record = records[static_cast<int>(i)];
    if (record.indexNumber == 0 || record.name == "." || record.name == "..") continue;
    std::string path = relative;
    if (!path.empty()) path += '\\';
    path += PathCacheText(record.name);
    Insert(record.indexNumber, path);
    if (!record.isDirectory) continue;
    // Links are not followed, and a folder seen before is not walked again.
    const Directory child(folder, record.name);
    if (child.ExistsAsSymLink()) continue;
    if (std::find(visited.begin(), visited.end(), record.indexNumber) != visited.end()) continue;
    visited.push_back(record.indexNumber);
    WalkFolder(child, path, visited);
  }
}

void FSPathCache::Insert(uint64_t index, const std::string& relative) {
  auto old = paths_.find(index);
  if (old != paths_.end()) indexes_.erase(old->second);
  auto taken = indexes_.find(relative);
  if (taken != indexes_.end()) paths_.erase(taken->second);
  paths_[index] = relative;
  indexes_[relative] = index;
}

void FSPathCache::EraseUnder(const std::string& name) {
  auto it = indexes_.lower_bound(name);
  while (it != indexes_.end() && it->first.compare(0, name.size(), name) == 0) {
    if (PathCacheIsUnder(it->first, name)) {
      paths_.erase(it->second);
      it = indexes_.erase(it);
    } else {
      ++it;
    }
  }
}

void FSPathCache::Renamed(const std::string& oldName, const std::string& newName) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::pair<std::string, uint64_t>> moved;
  for (auto it = indexes_.lower_bound(oldName);
       it != indexes_.end() && it->first.compare(0, oldName.size(), oldName) == 0; ++it)
    if (PathCacheIsUnder(it->first, oldName)) moved.emplace_back(newName + it->first.substr(oldName.size()), it->second);
  EraseUnder(oldName);
  // What the new name replaced is gone.
  EraseUnder(newName);
  for (const auto& [path, index] : moved) Insert(index, path);
  reported_.notify_all();
}

void FSPathCache::Removed(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  EraseUnder(name);
  reported_.notify_all();
}

void FSPathCache::Overflowed() {
  std::lock_guard<std::mutex> hold(lock_);
  paths_.clear();
  indexes_.clear();
  reported_.notify_all();
}

std::string FSPathCache::CachedPath(uint64_t index) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = paths_.find(index);
  return found == paths_.end() ? std::string() : found->second;
}

size_t FSPathCache::GetCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return paths_.size();
}

uint64_t FSPathCache::GetWalks() {
  std::lock_guard<std::mutex> hold(lock_);
  return walks_;
}

bool FSPathCache::WaitForPath(uint64_t index, const std::string& relative) {
  std::unique_lock<std::mutex> hold(lock_);
  return reported_.wait_for(hold, std::chrono::seconds(30), [&] {
    const auto found = paths_.find(index);
    return (found == paths_.end() ? std::string() : found->second) == relative;
  });
}

}  // namespace CX
