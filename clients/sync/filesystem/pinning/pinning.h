// The worker's pinning state: the server's inclusion and exclusion lists as the worker knows them,
// loaded from the store's pinning-root bits after a file-system rescan, from the server on a
// reconnect and changed by the user's pin and unpin commands; and the pins tree, the folder entries
// from every listed object up to the root, from which the changes of pinning-root bits and the
// folders to pin or unpin are derived. Worker thread only.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "clients/sync/filesystem/export.h"
#include "qiv/gui/base/memory/collections.h"

namespace Tyvo {

struct IDBStore;
struct ISyncSystem;
using TextStore = QivGuiBase::Store<AnsiStr>;

// The joined label and text as monitoring event 1001 and as the line "|PINS| %-10s%s".
TYVO_API void LogPins(MonTransaction* tx, ISyncSystem* system, const char* label, const AnsiStr& text);

// Sorts a list of WSIDs ascending by their bytes.
TYVO_API void SortList(TextList& list);
TYVO_API bool ListHas(const TextList& list, const AnsiStr& wsid);
TYVO_API bool CopyList(TextList& to, const TextList& from);

// Makes current equal to next (sorted first); true when they differed. Only the first difference is
// logged under label.
TYVO_API bool CompareLists(MonTransaction* tx, ISyncSystem* system, TextList& current, TextList& next,
                           const char* label);

class TYVO_API PinsTree {
 public:
  struct Node {
    uint32_t stored = 0;
    uint32_t wanted = 0;
    uint64_t fsid = 0;
    uint64_t fsidparent = 0;
    AnsiStr wsid;
    int parent = -1;
    int group = -1;  // the index of the group's first member
    uint32_t depth = 0;
    bool handled = false;
  };
  // The fsid sets the tree's changes are derived into.
  struct Changes {
    IndexList newPinRoots;
    IndexList gonePinRoots;
    IndexList newPexRoots;
    IndexList gonePexRoots;
    IndexList make;
    IndexList take;
    bool Any() const;
  };

  void Start(ISyncSystem* system, const TextList& inclusion, const TextList& exclusion);
  // S_FALSE without touching the store when the old and new lists are all empty.
  HRESULT Update(ISyncSystem* system, IDBStore* db, const TextList& inclusion, const TextList& exclusion);
  // False with nothing derived while earlier changes are pending.
  bool Collect(Changes& changes);

  unsigned GetCount() const { return nodes_.GetCount(); }
  const Node& operator[](unsigned i) const { return nodes_[i]; }
  const Node* Find(uint64_t fsid) const;

 private:
  HRESULT AddLevel(ISyncSystem* system, EntryList& entries, unsigned& first);
  int IndexOf(uint64_t fsid) const;
  void Link();
  int NearestWanted(int node) const;

  TextList inclusion_;
  TextList exclusion_;
  Vector<Node, 64> nodes_;
  bool pending_ = false;
};

class TYVO_API PinningState {
 public:
  // After a file-system rescan, with the lists of the store's root bits; true when they differ from
  // the server's (new pinning is due).
  bool LoadFromScan(MonTransaction* tx, ISyncSystem* system, HRESULT& hr, IDBStore* db, IFSStore* fs,
                    const TextStore& inclusion, const TextStore& exclusion, bool rootDefinitionsSeen);
  // On a reconnect, with the server's lists; true when they differ from the store's.
  bool LoadFromServer(MonTransaction* tx, ISyncSystem* system, HRESULT& hr, IDBStore* db, const TextList& inclusion,
                      const TextList& exclusion);
  void ChangeFromUser(MonTransaction* tx, ISyncSystem* system, HRESULT& hr, IDBStore* db, bool pin, bool unpin,
                      const AnsiStr& wsid);
  void ApplyChanges(MonTransaction* tx, ISyncSystem* system, HRESULT& hr, IDBStore* db, IFSStore* fs, int& todoCount);

  bool IsIncluded(const AnsiStr& wsid) const { return ListHas(inclusion_, wsid); }
  bool IsExcluded(const AnsiStr& wsid) const { return ListHas(exclusion_, wsid); }
  const TextList& GetInclusion() const { return inclusion_; }
  const TextList& GetExclusion() const { return exclusion_; }
  PinsTree& GetTree() { return pins_; }

 private:
  bool fsListsSeen_ = false;
  bool wsListsSeen_ = false;
  TextList inclusion_;
  TextList exclusion_;
  PinsTree pins_;
};

}  // namespace Tyvo
