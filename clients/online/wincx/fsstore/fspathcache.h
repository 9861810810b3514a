// The paths of the items below a sync root by their file index, for the overlay refreshes: finding
// an item by index otherwise means walking the whole volume each time. One walk of the root fills the
// cache; a watcher of the root keeps it current through renames and removals and drops it whole when
// it lost changes. Every answer is checked against the item's own index before it is given, so a
// report that comes late costs a walk, never a wrong path.
//
// Find runs on the store's caller, the watcher's reports on the watcher's thread; the lock guards
// the maps between them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CX {

class FSPathCache {
 public:
  FSPathCache();
  ~FSPathCache();
  FSPathCache(const FSPathCache&) = delete;
  FSPathCache& operator=(const FSPathCache&) = delete;

  // Forgets everything and stops watching; the next Find walks the new root and watches it.
  void Reset(const QivGuiBase::Directory& root);
  // The full path of the item inside the root (the root itself excluded); empty when it is not there.
  QivGuiBase::AnsiStr Find(uint64_t index);
  // The full path cached for the item when it still holds the item, without walking; empty otherwise.
  QivGuiBase::AnsiStr Look(uint64_t index);
  // Where the store itself just put or found an item (a full path inside the root; others are left
  // out), so that finding it next needs no walk.
  void Learn(uint64_t index, const QivGuiBase::AnsiStr& path);

  // The watcher's reports, names relative to the root with backslashes.
  void Renamed(const std::string& oldName, const std::string& newName);
  void Removed(const std::string& name);
  void Overflowed();

  // What the cache holds: the path below the root cached for the index (empty when none), the number
  // of entries and of walks of the root so far.
  std::string CachedPath(uint64_t index);
  size_t GetCount();
  uint64_t GetWalks();
  // Waits (up to a generous limit) until the cached path of the index is the given one; false when
  // it did not become so.
  bool WaitForPath(uint64_t index, const std::string& relative);

 private:
  class Watcher;

  QivGuiBase::AnsiStr Base();
  void Fill();
  void WalkFolder(const QivGuiBase::Directory& folder, const std::string& relative, std::vector<uint64_t>& visited);
  void Insert(uint64_t index, const std::string& relative);
  void EraseUnder(const std::string& name);
  void StopWatching();

  std::mutex lock_;
  std::condition_variable reported_;
  QivGuiBase::Directory root_;
  std::unordered_map<uint64_t, std::string> paths_;
  std::map<std::string, uint64_t> indexes_;
  uint64_t walks_ = 0;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace CX
