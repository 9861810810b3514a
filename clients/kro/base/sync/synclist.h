// Every sync-root context of the desktop client's registry tree, one per domain and user: loaded in
// one pass, saved, asked which context owns a folder, the primary context elected, the recent domain
// and user added, and new unique root folders given to contexts that have none.
//
// The list never saves itself: callers test Modified and call SaveIntoRegistry. No locks; callers that
// change the tree hold the mutex "UpdateContextList".
#pragma once

#include <memory>
#include <vector>

#include "clients/kro/base/export.h"
#include "clients/kro/base/sync/sycontext.h"

namespace KroBase {

class KROBASE_API SyncDirContextList {
 public:
  SyncDirContextList();
  ~SyncDirContextList();
  SyncDirContextList(const SyncDirContextList&) = delete;
  SyncDirContextList& operator=(const SyncDirContextList&) = delete;

  void Clear();
  // Identities stay unique (the first wins, compared without case); a root folder already owned by
  // an earlier context is cleared in the later one, in memory only. Object roots are not loaded.
  void LoadContextList();
  bool SaveIntoRegistry() const;
  SyncDirContext* FindByIdentity(const AnsiStr& href, const AnsiStr& user) const;
  // The context whose root folder is the directory, or (not exact) contains it.
  SyncDirContext* FindByNodeFolder(const DirectoryEntry& directory, bool exact) const;
  bool GetTopContext(SyncDirContext& context) const;
  // Adds or refreshes the context of the recent domain and user (a copy goes into context) and elects
  // the primary context: at most one is primary afterwards, and an existing primary one stays.
  void ExtendByRecentDomain(SyncDirContext& context);
  // A new root folder in the profile for every context without one, under a name no context of any
  // edition records and no folder has.
  void GenerateMissingRootFolderNames();
  bool IsContextServiceable(const SyncDirContext& context, const SyncDirContext& other, bool* recycled,
                            AnsiStr* name) const;
  bool HasUniqueServiceableRootFolder(const SyncDirContext& other);

  unsigned GetCount() const { return static_cast<unsigned>(contexts_.size()); }
  SyncDirContext& Get(unsigned index) const { return *contexts_[index]; }

  bool Modified = false;

 private:
  std::vector<std::unique_ptr<SyncDirContext>> contexts_;
};

}  // namespace KroBase
