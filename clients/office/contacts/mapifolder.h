// One synchronised Outlook folder of a contact context (the context's root or one address book) with
// its four state directories shared with the desktop client's contact worker, its sinks, and the
// small file operations through which every state file of contact sync is written and read: a UTF-8
// mark and compact JSON, written in place.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/office/contacts/mapisinks.h"
#include "clients/office/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace OxAddIn {

using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::KVMap;

// A contact the collision check collected: its identity and its position among the folder's items.
struct LeafIdentity {
  AnsiStr identity;
  uint32_t position = 0;
};

// One entry of a state directory's listing.
struct MapiDirEntry {
  AnsiStr name;
  bool directory = false;
};

class OXADDIN_API MapiFolder {
 public:
  struct ListArrivals {
    std::vector<Val> folders;
    std::vector<Val> leaves;
  };
  struct ListRemovals {
    std::vector<Val> trashed;
    std::vector<Val> deleted;
  };

  MapiFolder() = default;
  MapiFolder(const MapiFolder& other) { *this = other; }
  // Lets go of the target's own sinks without unadvising them, then shares the other's.
  MapiFolder& operator=(const MapiFolder& other);
  ~MapiFolder();

  MapiFolder& Initialize(bool parentNode, const Directory& dsDir, const Directory& dcDir, const Directory& ucDir,
                         const Directory& usDir);
  HRESULT Connect(HWND window, IDispatch* folder, const AnsiStr& trashStoreId, const AnsiStr& trashEntryId);
  HRESULT Disconnect(bool unadvise);
  bool TakeEvents(ListArrivals& arrivals, ListRemovals& removals, bool& folderListChanged);

  static File KeepText(AnsiStr& error, const File& file, const AnsiStr& text);
  static File KeepDic(AnsiStr& error, const Directory& dir, const AnsiStr& fileName, const KVMap& dic);
  static File KeepNew(AnsiStr& error, const Directory& dir, const AnsiStr& fileName, const AnsiStr& extension,
                      const KVMap& dic);
  static File KeepFile(AnsiStr& error, const Directory& dir, const AnsiStr& fileName, const File& source);
  // Makes the photo the contact's only picture file of stem in dir (copied under its own name), or
  // removes them all for an empty path; the copy, or an empty file.
  // The check count of a collision check over that many items; another length starts over.
  int32_t& LeafCheckIndex(long length);
  // Starts the collision check over, required or not.
  void LeafCheckPending(bool required);
  // Whether the node's dc holds a file of that name; the file dropped when it does.
  static bool IsKnownNode(const MapiFolder& node, const AnsiStr& entry);
  static void ForgetDcFile(const MapiFolder& node, const AnsiStr& entry);
  static File UpdatePhoto(AnsiStr& error, const Directory& dir, const AnsiStr& stem, const File& photo);

  bool parent = false;
  NodeIdentity identity;
  AnsiStr name;
  Directory ds;
  Directory dc;
  Directory uc;
  Directory us;
  FolderSink* folderSink = nullptr;
  ListSink* folderListSink = nullptr;
  ListSink* itemListSink = nullptr;
  std::vector<LeafIdentity> collisionIdentities;
  uint32_t fromLength = 0;
  int32_t checkCount = 0;
  bool raceCheckRequired = false;
};

// The entry ids of one folder's contacts that share an identity, lowest first: the first is kept.
using CollisionGroup = std::vector<AnsiStr>;
// In ascending byte order: the lowest entry id first.
OXADDIN_API void SortCollisionGroup(CollisionGroup& group);
// The entry id to keep and the ones to delete, for the entry id a ".meta" record names.
OXADDIN_API void ResolveCollisionGroup(const CollisionGroup& group, const AnsiStr& recorded, AnsiStr& kept,
                                       std::vector<AnsiStr>& losers);
// The identity of a hint for the collision check: without a first part of three characters and a
// dot; empty for a hint of fewer than five characters.
OXADDIN_API AnsiStr LeafIdentityOf(const AnsiStr& hint);
// By identity in byte order, equal ones kept in their order.
OXADDIN_API void SortLeafIdentities(std::vector<LeafIdentity>& identities);

// The kind of a state entry by the last five characters of its name; shorter names are of no kind.
OXADDIN_API bool IsMetaEntry(const AnsiStr& name);
OXADDIN_API bool IsBornEntry(const AnsiStr& name);
OXADDIN_API bool IsGoneEntry(const AnsiStr& name);
OXADDIN_API bool IsHttpEntry(const AnsiStr& name);
// The name without its kind's five characters.
OXADDIN_API AnsiStr EntryStem(const AnsiStr& name);
// Copies "etag", "wsid" and "hint" where from holds them as texts.
OXADDIN_API void CopyNodeKeys(const KVMap& from, KVMap& to);

// Reads the dictionary dir\name; without mustExist a missing or empty file gives an empty one.
OXADDIN_API File ReadStateDic(AnsiStr& error, const Directory& dir, const AnsiStr& name, KVMap& dic, bool mustExist);
// The non-empty text of a key; anything else sets the error and gives the empty text.
OXADDIN_API AnsiStr GetMetaStr(AnsiStr& error, const KVMap& dic, const char* key);
// The stem of every state file of the contact whose hint + ".vcf" is name.
OXADDIN_API AnsiStr MakeStateKey(const AnsiStr& name);
// Whether dir\name describes the Outlook folder of these ids; its "wsid" when it does.
OXADDIN_API bool IsFolderStateFor(const Directory& dir, const AnsiStr& name, const AnsiStr& entryId,
                                  const AnsiStr& storeId, AnsiStr& wsid);

}  // namespace OxAddIn
