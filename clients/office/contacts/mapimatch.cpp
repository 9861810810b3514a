// Matching server folders to Outlook folders by name, the folder table of a context, and the
// collision check that finds contacts of one address book carrying the same hint.
#include <algorithm>
#include <cstring>

#include "clients/office/calls/oxtrace.h"
#include "clients/office/contacts/mapisync.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"

namespace OxAddIn {

namespace {

// Dispatch ids for the late-bound calls below; each is passed with the member name it belongs to,
// such as 0x3001 with "Name".
constexpr DISPID kMatchCount = 0x50;
constexpr DISPID kMatchItem = 0x51;
constexpr DISPID kMatchAdd = 0x5F;
constexpr DISPID kMatchName = 0x3001;
constexpr DISPID kMatchSave = 0xF048;
constexpr DISPID kMatchItems = 0x3100;
constexpr DISPID kMatchFolders = 0x2103;
constexpr DISPID kMatchEntryId = 0xF01E;
constexpr DISPID kMatchStoreId = 0x3108;
constexpr DISPID kMatchHint = 0x8051;
// The clock is looked at only when the number of collected identities is a multiple of 64, and the
// 500 ms run from messageStart_, not from the start of the check.
constexpr uint32_t kMatchSliceEvery = 64;
constexpr ULONGLONG kMatchSliceMs = 500;

// Whether the call worked; else its message (the first failure's) in error.
bool MatchDone(QivGuiBase::Invocation& call, AnsiStr& error) {
  if (static_cast<long>(call) >= 0) return true;
  // An error already present is kept, so a series of calls reports its first failure. If the call
  // supplies no message, the result code stands in, for example "0x80004005".
  if (!error.IsValid()) {
    call.Msg(error);
    if (!error.IsValid()) error = QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(static_cast<long>(call)));
  }
  return false;
}

// Positions start at 1. The caller owns the returned reference and must expect null, with the
// reason in error if the call failed.
IDispatch* MatchItemAt(IDispatch* list, long position, AnsiStr& error) {
  IDispatch* item = nullptr;
  QivGuiBase::Invocation get(list, kMatchItem, "Item", 1, true, LOCALE_USER_DEFAULT);
  get.Arg(1, position).Invoke(DISPATCH_METHOD | DISPATCH_PROPERTYGET).Res(&item);
  MatchDone(get, error);
  return item;
}

// Compares bytes, so case matters. The position takes no part, which makes entries with the same
// identity equal for the sort.
bool MatchLess(const LeafIdentity& a, const LeafIdentity& b) {
  return std::strcmp(a.identity.GetStr(), b.identity.GetStr()) < 0;
}

// Sorts items in place and stably. Just the left half is copied out, so the buffer needs room for
// count / 2 entries, and both recursive calls can share it because they run one after the other.
void MatchMerge(LeafIdentity* items, LeafIdentity* buffer, size_t count) {
  if (count < 2) return;
  const size_t half = count / 2;
  MatchMerge(items, buffer, half);
  MatchMerge(items + half, buffer, count - half);
  if (!MatchLess(items[half], items[half - 1])) return;  // already in order
  // With the left run saved, writing from the front cannot overwrite an unread right entry. When
  // the right run is used up, the rest of the buffer is copied back; when the left run is used up,
  // the remaining right entries are already in place.
  for (size_t i = 0; i < half; ++i) buffer[i] = items[i];
  size_t left = 0, right = half, out = 0;
  while (left < half && right < count) {
    // Equal identities keep their order: the left run's one first.
    if (MatchLess(items[right], buffer[left]))
      items[out++] = items[right++];
    else
      items[out++] = buffer[left++];
  }
  while (left < half) items[out++] = buffer[left++];
}

}  // namespace

// Strips a three-character prefix and its dot: "abc.B1234" gives "B1234", while "abcdef" is
// returned whole. Hints under five characters, such as "abc", give an empty string, which callers
// treat as no identity.
AnsiStr LeafIdentityOf(const AnsiStr& hint) {
  const char* text = hint.GetStr();
  const size_t length = std::strlen(text);
  if (length < 5) return AnsiStr();
  return text[3] == '.' ? AnsiStr(text + 4) : hint;
}

// Brings equal identities next to each other, as the group search in RemoveCollisions needs. Fewer
// than seven entries are sorted by insertion without a buffer, larger lists by merging; both keep
// the order of equal entries.
void SortLeafIdentities(std::vector<LeafIdentity>& identities) {
  const size_t count = identities.size();
  if (count < 7) {
    for (size_t i = 1; i < count; ++i) {
      LeafIdentity moving = identities[i];
      size_t j = i;
      for (; j > 0 && MatchLess(moving, identities[j - 1]); --j) identities[j] = identities[j - 1];
      identities[j] = moving;
    }
    return;
  }
  std::vector<LeafIdentity> buffer(count);
  MatchMerge(identities.data(), buffer.data(), count);
}

// Puts the lowest entry id in front, where ResolveCollisionGroup picks the contact to keep.
void SortCollisionGroup(CollisionGroup& group) {
  std::sort(group.begin(), group.end(),
            [](const AnsiStr& a, const AnsiStr& b) { return std::strcmp(a.GetStr(), b.GetStr()) < 0; });
}

// Expects a sorted group. With {A1, A2, A3} and recorded A2, kept becomes A1 and the losers are A2
// and A3. If the recorded id is not in the group, the record belongs to another contact: kept
// stays the recorded id and there are no losers.
void ResolveCollisionGroup(const CollisionGroup& group, const AnsiStr& recorded, AnsiStr& kept,
                           std::vector<AnsiStr>& losers) {
  losers.clear();
  bool named = false;
  for (const AnsiStr& entry : group) named = named || std::strcmp(entry.GetStr(), recorded.GetStr()) == 0;
  if (!named || group.empty()) {
    kept = recorded;
    return;
  }
  kept = group.front();
  losers.assign(group.begin() + 1, group.end());
}

// Returns a reference to the folder's progress counter, which the caller advances. The same list
// length as last time resumes where the previous slice stopped. A different length means that
// positions may have shifted, so the collected identities are dropped and counting restarts at 0.
int32_t& MapiFolder::LeafCheckIndex(long length) {
  if (static_cast<uint32_t>(length) == fromLength) return checkCount;
  if (checkCount > 0)
    OxTraceFailure(QivGuiBase::FmtArgs("|SYMA|           |from len|%5ld|check count %ld|", static_cast<long>(fromLength),
                                       static_cast<long>(checkCount)));
  LeafCheckPending(true);
  // Must follow LeafCheckPending(), which sets fromLength back to 0.
  fromLength = static_cast<uint32_t>(length);
  return checkCount;
}

// Traces only a change of the flag, but clears the collected progress in either case.
// LeafCheckIndex depends on this to restart a check that is already pending.
void MapiFolder::LeafCheckPending(bool required) {
  if (raceCheckRequired && !required) OxTrace(1, AnsiStr("|SYMA|~    race? |<<<<<<<<|race check complete|"));
  if (!raceCheckRequired && required) OxTrace(1, AnsiStr("|SYMA|+    race? |>>>>>>>>|race check required|"));
  collisionIdentities.clear();
  fromLength = 0;
  checkCount = 0;
  raceCheckRequired = required;
}

// Finds the entry by exact name or appends one, and returns its index. Directories are set again
// for an entry that already existed, too.
bool ContactContext::GetFolder(const AnsiStr& name, unsigned& index) {
  index = static_cast<unsigned>(folders_.size());
  for (size_t i = 0; i < folders_.size(); ++i)
    if (std::strcmp(folders_[i].name.GetStr(), name.GetStr()) == 0) {
      index = static_cast<unsigned>(i);
      break;
    }
  // The size serves as the mark for "not found"; after the append the same number is the index of
  // the new entry.
  if (index == folders_.size()) folders_.emplace_back();
  folders_[index].Initialize(false, Directory(root_.ds, name), Directory(root_.dc, name), Directory(root_.uc, name),
                             Directory(root_.us, name));
  return true;
}

// Returns in node a reference the caller must release, or null on failure. Folders are searched by
// name first and created if none matches; a contact (leaf) skips the search and is always newly
// made.
void MapiSync::MatchOrCreate(const AnsiStr& name, IDispatch* list, IDispatch*& node, bool leaf, long type) {
  node = nullptr;
  AnsiStr error;
  long count = 0;
  QivGuiBase::Invocation counted(list, kMatchCount, "Count", 0, true, LOCALE_USER_DEFAULT);
  counted.Get(count);
  if (!MatchDone(counted, error)) {
    ShowError(error, "unable to create node");
    return;
  }
  for (long i = 1; !leaf && i <= count; ++i) {
    IDispatch* item = MatchItemAt(list, i, error);
    if (item == nullptr) continue;
    AnsiStr itemName;
    QivGuiBase::Invocation(item, kMatchName, "Name", 0, true, LOCALE_USER_DEFAULT).Get(itemName);
    if (AnsiStr::Compare(itemName.GetStr(), name.GetStr(), true) == 0) {
      OxTrace(1, QivGuiBase::FmtArgs("|SYMA|matched    |at %5ld|of %5ld|via {%s}|", i, count, name.GetStr()));
      node = item;
      error = AnsiStr();
      return;
    }
    item->Release();
  }
  // Forgets failures from the search. Otherwise MatchDone would keep that older message and hide
  // the reason why creating failed.
  error = AnsiStr();
  IDispatch* made = nullptr;
  // The argument count depends on the kind: a contact takes its message class, a folder its name
  // and type.
  QivGuiBase::Invocation add(list, kMatchAdd, "Add", leaf ? 1 : 2, true, LOCALE_USER_DEFAULT);
  if (leaf)
    add.Arg(1, AnsiStr("IPM.Contact"));
  else
    add.Arg(1, name).Arg(2, type);
  add.Call().Res(&made);
  if (MatchDone(add, error) && made != nullptr && leaf) {
    QivGuiBase::Invocation save(made, kMatchSave, "Save", 0, true, LOCALE_USER_DEFAULT);
    if (!MatchDone(save.Call(), error)) {
      // A contact that was never saved is not kept.
      made->Release();
      made = nullptr;
    }
  }
  if (made != nullptr) {
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|created    |at %5ld|as {%s}|", count + 1, name.GetStr()));
    node = made;
  }
  ShowError(error, "unable to create node");
}

// Turns a record's hint into an Outlook object below parent and puts the ids of that object into
// state. The record changes in memory alone; saving it is up to the caller. Without a hint node
// stays null and state is untouched.
void MapiSync::MatchNode(KVMap& state, IDispatch* parent, IDispatch*& node, bool leaf) {
  node = nullptr;
  AnsiStr hintError;
  const AnsiStr hint = GetMetaStr(hintError, state, "hint");
  if (hint.IsValid()) {
    AnsiStr error;
    IDispatch* list = nullptr;
    QivGuiBase::Invocation get(parent, leaf ? kMatchItems : kMatchFolders, leaf ? "Items" : "Folders", 0, true,
                               LOCALE_USER_DEFAULT);
    get.Get(&list);
    if (MatchDone(get, error) && list != nullptr) {
      MatchOrCreate(hint, list, node, leaf, 10);
      if (node != nullptr) {
        AnsiStr entryId, storeId;
        QivGuiBase::Invocation entry(node, kMatchEntryId, "EntryID", 0, true, LOCALE_USER_DEFAULT);
        entry.Get(entryId);
        MatchDone(entry, error);
        // The store id is read for folders only, so a contact's record gets an empty one.
        if (!leaf) {
          QivGuiBase::Invocation store(node, kMatchStoreId, "StoreID", 0, true, LOCALE_USER_DEFAULT);
          store.Get(storeId);
          MatchDone(store, error);
        }
        state.Set(AnsiStr("storeId"), Val(storeId));
        state.Set(AnsiStr("entryId"), Val(entryId));
      }
    }
    if (list != nullptr) list->Release();
    ShowError(error, "unable to get node list");
  }
  ShowError(hintError, "unable to read hint");
}

// Works in two phases: collect the identity of each contact, possibly over several calls, then
// sort, group and resolve in one go. A call that runs out of time sets stopped and leaves its
// progress in node; stopped is never set to false here, so the caller must initialise it.
void MapiSync::RemoveCollisions(MapiFolder& node, IDispatch* folder, bool check, bool& stopped) {
  AnsiStr error;
  if (!check) {
    ShowError(error, "cleanup collisions");
    return;
  }
  IDispatch* items = nullptr;
  QivGuiBase::Invocation get(folder, kMatchItems, "Items", 0, true, LOCALE_USER_DEFAULT);
  get.Get(&items);
  if (!MatchDone(get, error) || items == nullptr) {
    ShowError(error, "cleanup collisions");
    return;
  }
  long count = 0;
  QivGuiBase::Invocation counted(items, kMatchCount, "Count", 0, true, LOCALE_USER_DEFAULT);
  counted.Get(count);
  MatchDone(counted, error);
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|> race? |list len|%5ld|", count));
  // A reference into node, so advancing it below is what a later call resumes from. It has to be
  // fetched before identities is used, because a changed length clears that list.
  int32_t& checked = node.LeafCheckIndex(count);
  std::vector<LeafIdentity>& identities = node.collisionIdentities;
  if (!identities.empty())
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|> race?    |id count|%5u|", static_cast<unsigned>(identities.size())));
  while (checked < count) {
    // Advanced before the item is read, so an unreadable contact is passed over instead of being
    // tried again in the next slice. It also matches the list's positions, which start at 1.
    ++checked;
    IDispatch* item = MatchItemAt(items, checked, error);
    AnsiStr hint;
    if (item != nullptr) {
      QivGuiBase::Invocation read(item, kMatchHint, "User3", 0, true, LOCALE_USER_DEFAULT);
      read.Get(hint);
      MatchDone(read, error);
      item->Release();
    }
    const AnsiStr identity = LeafIdentityOf(hint);
    if (identity.IsValid()) {
      // The position is stored so that the contact can be fetched again for its entry id, should
      // its identity turn out to be shared.
      identities.push_back({identity, static_cast<uint32_t>(checked)});
    } else {
      // A contact without a hint is not synchronised; a hint too short for an identity is a fault.
      if (!error.IsValid() && hint.IsValid())
        error = QivGuiBase::FmtArgs("no identity at %ld {%s}", static_cast<long>(checked), hint.GetStr());
      ShowError(error, "collect identity");
    }
    if (identities.size() % kMatchSliceEvery == 0 && !identities.empty() &&
        GetTickCount64() - messageStart_ > kMatchSliceMs)
      break;
  }
  // The flag stays set and the identities stay unsorted in node. If the list has the same length
  // next time, collecting goes on at checked + 1.
  if (checked < count) {
    OxTraceFailure(QivGuiBase::FmtArgs("|SYMA|yield      |id count|%5u|", static_cast<unsigned>(identities.size())));
    stopped = true;
    items->Release();
    ShowError(error, "cleanup collisions");
    return;
  }
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|< race?    |id count|%5u|", static_cast<unsigned>(identities.size())));
  SortLeafIdentities(identities);
  // Entry ids of all groups are gathered before anything is removed, since a removal would shift
  // the stored positions.
  std::vector<CollisionGroup> groups;
  for (size_t start = 0; start < identities.size();) {
    size_t end = start + 1;
    while (end < identities.size() && identities[end].identity == identities[start].identity) ++end;
    if (end - start >= 2) {
      CollisionGroup group;
      AnsiStr runError;
      bool whole = true;
      for (size_t i = start; i < end && whole; ++i) {
        AnsiStr entryId;
        IDispatch* item = MatchItemAt(items, static_cast<long>(identities[i].position), runError);
        if (item != nullptr) {
          QivGuiBase::Invocation entry(item, kMatchEntryId, "EntryID", 0, true, LOCALE_USER_DEFAULT);
          entry.Get(entryId);
          MatchDone(entry, runError);
          item->Release();
        }
        // One missing entry id gives up the whole group: with an incomplete list, the lowest id
        // could not be determined.
        whole = entryId.IsValid();
        group.push_back(entryId);
      }
      if (whole) {
        SortCollisionGroup(group);
        groups.push_back(group);
      }
      ShowError(runError, "collect collision");
    }
    start = end;
  }
  if (!groups.empty()) {
    OxTraceFailure(QivGuiBase::FmtArgs("|SYMA| !race!    |%8u|collision count|", static_cast<unsigned>(groups.size())));
    for (const CollisionGroup& group : groups) ResolveCollisions(node, group);
  }
  // Clears the flag together with the collected identities, so the next check starts from nothing.
  node.LeafCheckPending(false);
  items->Release();
  ShowError(error, "cleanup collisions");
}

// Checks the flagged folders of a context and returns false if time ran out, in which case it has
// to be called again. Folders finished earlier have lost their flag and are skipped then.
bool MapiSync::ProcessRaceCheck(ContactContext& context) {
  context.RaceCheckEnter();
  bool stopped = false;
  if (context.GetRootNode().dc.ExistsAsDirectory()) {
    for (MapiFolder& node : context.GetFolderTable()) {
      // Once a folder has used up the time slice, the remaining ones wait for the next call with
      // their flags still set.
      if (stopped) break;
      if (!node.raceCheckRequired) continue;
      IDispatch* folder = nullptr;
      // The folder may be set even when access reports failure, which is why the release below
      // tests the pointer by itself.
      if (AccessFolderNode(context, node, folder) && folder != nullptr) RemoveCollisions(node, folder, true, stopped);
      if (folder != nullptr) folder->Release();
    }
  }
  context.RaceCheckLeave(stopped);
  return !stopped;
}

// Looks through the address book's ".meta" records for one whose entry id is in the group, removes
// the other contacts and points the record at the one kept. Records naming an id outside the group
// pass through without change, and if no record names a member, nothing is removed.
void MapiSync::ResolveCollisions(const MapiFolder& folder, const CollisionGroup& group) {
  AnsiStr listError;
  std::vector<MapiDirEntry> entries;
  ReadDirectory(listError, folder.dc, entries);
  for (const MapiDirEntry& entry : entries) {
    if (entry.directory || !IsMetaEntry(entry.name)) continue;
    AnsiStr error;
    KVMap meta;
    if (ReadStateDic(error, folder.dc, entry.name, meta, true).GetName().IsValid()) {
      const Val* value = meta.GetPtr(AnsiStr("entryId"));
      const AnsiStr recorded =
          value != nullptr && value->GetType() == QivGuiBase::VAL_STR ? value->GetStr() : AnsiStr();
      if (recorded.IsValid()) {
        AnsiStr kept;
        std::vector<AnsiStr> losers;
        ResolveCollisionGroup(group, recorded, kept, losers);
        const bool quiet = folder.folderSink != nullptr;
        // Raised just while the losers are removed and lowered right after, so removals outside
        // this loop do not run under it.
        if (quiet) folder.folderSink->leafRemovalRunning = true;
        for (const AnsiStr& loser : losers) {
          // Each loser is looked up with a copy of the record in which just the entry id is
          // replaced, so meta stays intact for the update below.
          KVMap keys = meta;
          keys.Set(AnsiStr("entryId"), Val(loser));
          AnsiStr loserError;
          IDispatch* item = nullptr;
          if (GetSpecificDocumentNode(&item, loserError, keys, true, 0) && item != nullptr) {
            RemoveDocumentNode(item, loserError, true);
            item->Release();
          }
          ShowError(loserError, loser.GetStr());
        }
        if (quiet) folder.folderSink->leafRemovalRunning = false;
        // The file is rewritten only when the recorded contact was itself a loser: recorded A2
        // with kept A1 is saved, recorded A1 is left alone.
        if (std::strcmp(kept.GetStr(), recorded.GetStr()) != 0) {
          meta.Set(AnsiStr("entryId"), Val(kept));
          MapiFolder::KeepDic(error, folder.dc, entry.name, meta);
        }
      }
    }
    ShowError(error, entry.name.GetStr());
  }
  ShowError(listError, "failed resolve collisions");
}

}  // namespace OxAddIn
