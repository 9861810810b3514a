// Showing server objects to the user: each object where the user can reach it, its local copy in a
// synchronised folder (the file manager opens the folder with the items selected) or, without one,
// its container in the web application with the objects selected.
#pragma once

#include <vector>

#include "clients/kro/base/uri/uriarguments.h"
#include "clients/online/wincx/base/selectionpeers.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

using QivGuiBase::AnsiStr;

class QrnUserContext;

struct SelectionRequest {
  AnsiStr folder;
  AnsiStr itemPath;
  AnsiStr container;
  AnsiStr wsid;
  // From the sync engine's local identity text of the WSID: "F" and a path, "W" and the server
  // parent, or anything else (the WSID is its own container).
  static SelectionRequest FromWsidInfo(const AnsiStr& wsid, const AnsiStr& info);
};

struct SelectionEntry {
  explicit SelectionEntry(const SelectionRequest& request);
  SelectionEntry() = default;
  // Takes the request's item when it belongs to this entry's folder or container.
  bool Accept(const SelectionRequest& request);
  bool Show(const AnsiStr& domainHref) const;
  // The entry of an object query's state, for a task of that kind letter.
  static SelectionEntry FromObjectQuery(char kind, const AnsiStr& query, const AnsiStr& parent,
                                        const AnsiStr& location);

  AnsiStr folder;
  std::vector<AnsiStr> explorerItems;
  AnsiStr container;
  std::vector<AnsiStr> webItems;
};

class SelectionList {
 public:
  void Add(const SelectionRequest& request);
  void AddEntry(const SelectionEntry& entry) { entries_.push_back(entry); }
  // Every entry is shown; true when at least one was.
  bool Show(const AnsiStr& domainHref) const;
  void Clear() { entries_.clear(); }
  const std::vector<SelectionEntry>& GetEntries() const { return entries_; }

 private:
  std::vector<SelectionEntry> entries_;
};

// The file manager on the folder with the items selected. An item whose path cannot be reached is left
// out; with none left the folder alone is shown. E_OUTOFMEMORY when the folder cannot be reached.
HRESULT OpenFolderAndSelectItems(const AnsiStr& folder, const std::vector<AnsiStr>& items);

// The web view's address is the client base library's, which the shell extension shares.
using KroBase::MakeShowWsidUrl;
HRESULT ShowWSID(const AnsiStr& domainHref, const AnsiStr& wsid, const AnsiStr& view,
                 const std::vector<AnsiStr>& items);

// The objects with a fresh task value of the task and kind in the "tasks" of the key's "objs"
// subkeys (LookupDatedEntry): their "wsid" and "wsname" values, in key order; with consume the values
// are removed, without it the walk stops at the first found. Stale ones are removed in any case.
bool ResolveTasks(const QivGuiBase::Registry& key, const char* task, char kind, std::vector<AnsiStr>& wsids,
                  std::vector<AnsiStr>& names, bool consume);

}  // namespace CX
