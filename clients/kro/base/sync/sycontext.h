// One synchronised root folder of one user of one server domain: whose root it is, where it lies on
// the PC and the small state that the sync engine, the desktop client and the shell extension share
// through the registry. Loads and saves below the desktop client's key of the domain and user,
// compares contexts and forms the names and trace lines of a root.
#pragma once

#include <cstdint>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

using QivGuiBase::Directory;
using QivGuiBase::DirectoryEntry;
using QivGuiBase::WideStr;

class KROBASE_API SyncDirContext : public DomainUserContext {
 public:
  SyncDirContext();
  // The identity from "DomainHref" and "UserId" with the arguments as defaults, then the domain,
  // user and sync values of the three keys.
  SyncDirContext(const AnsiStr& href, const AnsiStr& user, const Registry& domainKey, const Registry& userKey,
                 const Registry& syncKey);
  // The domain and user part from the one recent-domain settings key; the sync fields at defaults.
  SyncDirContext(const AnsiStr& href, const AnsiStr& user, const Registry& settings);

  void AssignAll(const SyncDirContext& other);
  void AssignRoot(uint32_t tracker, const AnsiStr& rootFolder, const AnsiStr& recycleBin, uint64_t rootId);
  // Every text and directory emptied; numbers keep their values.
  void ClearParticles();

  // "UserTelemetry" and "UserFeedback" are left as they are.
  void LoadFromRegistry(const AnsiStr& href, const AnsiStr& user);
  // Every one of the 22 writes is tried; true only when all succeeded.
  bool SaveIntoRegistry() const;
  uint32_t LoadOfflineStateSetting(const Registry& clientKey);
  uint32_t LoadOfflineStateSetting();
  void LoadNameRestrictionSettings(const Registry& clientKey, uint32_t& maxPath, uint32_t& minTail);
  void LoadRootFolderState(const Registry& clientKey);
  void PersistRedBlue(const Registry& clientKey, uint32_t eagerRed, uint32_t manualRed, uint32_t todos,
                      uint32_t loads, uint32_t moves);
  bool SavePrimaryDomainSetting(const char* reason, uint32_t primary);
  bool SaveValueSyncOffline(const char* reason, uint32_t state);
  AnsiStr LoadDeviceBindingID() const;
  void SaveDeviceBindingID(const AnsiStr& id) const;
  void SetStrictPath(bool strict);
  Registry GetRegistry() const;
  AnsiStr MakeSyncKey() const;
  static AnsiStr MakeSyncKey(const AnsiStr& objectId);
  Directory MakeDataLocation() const;

  bool CompareIdentity(const AnsiStr& href, const AnsiStr& user) const;
  bool IsEqual(const SyncDirContext& other) const;
  bool IsDifferent(const SyncDirContext& other) const { return !IsEqual(other); }
  bool IsEqualDomain(const AnsiStr& href) const;
  bool HasUser(const AnsiStr& user) const;
  bool HasDomainGroup(const AnsiStr& group) const;
  // The same user on another domain of the same domain group.
  bool IsComplementary(const SyncDirContext& other) const;
  bool IsEqualRootFolder(const DirectoryEntry& directory, uint64_t rootId) const;

  AnsiStr GetDomainDisplayName() const;
  AnsiStr GetUniqueDomainName() const;
  AnsiStr GetUserDisplayName() const;
  // The title of the desktop client's main window of this domain and user.
  WideStr GetMessageSinkName() const;
  // The key form of an earlier registry layout: href '|' user.
  static AnsiStr MakeRegistryKey__LEGACY__DOESNOTWORKONUNIX(const AnsiStr& href, const AnsiStr& user);
  AnsiStr GetContextKey__LEGACY__DOESNOTWORKONUNIX() const;
  static bool SplitRegistryKey__LEGACY__DOESNOTWORKONUNIX(const AnsiStr& key, AnsiStr& href, AnsiStr& user);

  void LogSyncUserContext(const char* prefix, char tag) const;
  void LogCX(const char* a, const char* b) const;
  void LogRoot(const char* a, const char* b) const;
  static void LogState(const char* a, const char* b, uint32_t offline, uint32_t access);
  void TraceSyncUserContext(const char*, char) const {}

  // Where the recorded root is now (rootstate.cpp). The non-const check recomputes the runtime fields
  // EjectedRootFolder, CheckedRootFolder and RecycledFolder; the others only read them.
  bool IsServiceable();
  // From the runtime fields: whether the root can be used, against the other context when no root was
  // found; recycled and name (when given) get whether it lies in the recycle bin and its display name.
  bool IsServiceable(const SyncDirContext& other, bool* recycled, AnsiStr* name) const;
  // Runs the check; the directory is where the root was found, else the recorded one.
  void CheckRootFS(Directory& directory, uint64_t& rootId);
  // The offline state the runtime fields stand for: 10 ejected, 13 recycled, 12 no root, else Offline;
  // 21 in place of 0 without usable credentials.
  uint32_t GetRootFolderSyncOffline() const;
  AnsiStr GetRootFolderName() const;
  // ">>> " and the tail when the root was found elsewhere.
  AnsiStr GetCheckedRootFolderName() const;
  // The tail and the device name in parentheses.
  AnsiStr GetEjectedRootFolderName() const;
  AnsiStr GetMenuDisplay() const;

  uint32_t Version = 1;
  uint32_t Primary = 0;
  uint32_t Offline = 0;
  uint32_t Tracker = 0;
  uint32_t MaxPath = 259;
  uint32_t MinTail = 12;
  Directory DataLocation;
  AnsiStr RootFolder;
  AnsiStr RecycleBin;
  uint64_t RootId = 0;
  DirectoryEntry EjectedRootFolder;
  DirectoryEntry CheckedRootFolder;
  Directory RecycledFolder;
  AnsiStr SyncObjectText;
  AnsiStr SyncObjectId;
  AnsiStr SyncObjectName;
  AnsiStr SyncObjectPath1;
  AnsiStr SyncObjectPath2;
  uint32_t EagerRed = 0;
  uint32_t ManualRed = 0;
  uint32_t Todos = 0;
  uint32_t Loads = 0;
  uint32_t Moves = 0;

 private:
  void ReadSyncValues(const Registry& syncKey);
  void ReadDomainValues(const Registry& domainKey);
  void ReadUserValues(const Registry& userKey, bool withMonitoring);
};

// The domain href and user id of the current external context (falling back to the browser's); false,
// with both emptied, unless both are known.
KROBASE_API bool GetCurrentContextIdentity(AnsiStr& href, AnsiStr& user);

}  // namespace KroBase
