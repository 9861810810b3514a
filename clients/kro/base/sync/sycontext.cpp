/*
 * Moves a user's sync context between memory and the registry and answers questions about its
 * identity, names and root. Values are spread over three levels: the domain key, the user key
 * below it, and below that a sync key, named by MakeSyncKey from SyncObjectId. The loading methods
 * read with defaults, so a missing value does not stop a load. The small savers update the field
 * and write one value, while SaveIntoRegistry writes the whole record. Href and user together
 * select the keys, so they must be set before a method that calls GetRegistry.
 */
#include "clients/kro/base/sync/sycontext.h"

#include <cstdio>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/sync/offlinestate.h"
#include "clients/scope/kt/scope.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/uri.h"

namespace KroBase {

namespace {

// Stands for "no sub-key": the value lies directly in the key that is passed.
const AnsiStr& NoSub() { return AnsiStr::GetEmpty(); }

// A value that is not there reads as the empty string, so callers cannot tell missing from empty.
AnsiStr Text(const Registry& key, const char* name) { return key.Read(NoSub(), AnsiStr(name), AnsiStr()); }
uint32_t Number(const Registry& key, const char* name, uint32_t def) {
  return key.Read(NoSub(), AnsiStr(name), static_cast<unsigned>(def), false);
}
bool Put(const Registry& key, const char* name, const AnsiStr& text) { return key.Write(NoSub(), AnsiStr(name), text); }
bool Put(const Registry& key, const char* name, uint32_t value) {
  return key.Write(NoSub(), AnsiStr(name), static_cast<unsigned>(value), false);
}

bool Same(const AnsiStr& a, const AnsiStr& b) { return AnsiStr::Compare(a.GetStr(), b.GetStr(), true) == 0; }

// Works on a copy, since Append changes the key it is called on and callers go on using theirs.
Registry Below(const Registry& key, const AnsiStr& sub) {
  Registry below = key;
  below.Append(sub);
  return below;
}

// Passing null for %s is undefined behaviour in snprintf, so a missing tag or prefix becomes an
// empty text.
const char* Safe(const char* text) { return text != nullptr ? text : ""; }

void Trace(const AnsiStr& line) { QivGuiTrace::TraceStr(0x1000, 1, "sycontext", __FILE__, __LINE__, line.GetStr()); }

}  // namespace

SyncDirContext::SyncDirContext() = default;

// Takes keys that are already open. The href and user passed in are fallbacks: a DomainHref or
// UserId stored in the keys replaces them.
SyncDirContext::SyncDirContext(const AnsiStr& href, const AnsiStr& user, const Registry& domainKey,
                               const Registry& userKey, const Registry& syncKey) {
  domainHref_ = domainKey.Read(NoSub(), AnsiStr("DomainHref"), href);
  userId_ = userKey.Read(NoSub(), AnsiStr("UserId"), user);
  ReadDomainValues(domainKey);
  ReadUserValues(userKey, true);
  ReadSyncValues(syncKey);
}

SyncDirContext::SyncDirContext(const AnsiStr& href, const AnsiStr& user, const Registry& settings)
    : DomainUserContext(href, user, settings) {}

void SyncDirContext::ReadDomainValues(const Registry& domainKey) {
  domainId_ = Text(domainKey, "DomainId");
  domainName_ = Text(domainKey, "DomainName");
  domainGroup_ = Text(domainKey, "DomainGroup");
  monitoringTarget_ = Text(domainKey, "DomainTelemetry");
}

// Without withMonitoring, userTelemetry_ and userFeedback_ keep the values they had instead of
// being read or reset.
void SyncDirContext::ReadUserValues(const Registry& userKey, bool withMonitoring) {
  userName_ = Text(userKey, "UserName");
  userLogName_ = Text(userKey, "UserLogName");
  userRoleArgs_ = Text(userKey, "UserRoleArgs");
  if (withMonitoring) {
    userTelemetry_ = Number(userKey, "UserTelemetry", 0);
    userFeedback_ = Number(userKey, "UserFeedback", 0);
  }
  userAccess_ = Number(userKey, "UserAccess", 0);
  StoreUseLoginToken(Number(userKey, "UseLoginToken", scope_token_default));
}

// The defaults describe a context that has not been saved yet: online, not primary, tracking on
// (0), and the same path limits as SetStrictPath(true).
void SyncDirContext::ReadSyncValues(const Registry& syncKey) {
  Version = Number(syncKey, "Version", 1);
  Primary = Number(syncKey, "Primary", 0);
  Offline = Number(syncKey, "Offline", 0);
  Tracker = Number(syncKey, "Tracker", 0);
  MaxPath = Number(syncKey, "MaxPath", 259);
  MinTail = Number(syncKey, "MinTail", 12);
  RootFolder = Text(syncKey, "RootFolder");
  RecycleBin = Text(syncKey, "RecycleBin");
  // The 0ull default selects the 64-bit read; the id would not fit the unsigned one used for the
  // other numbers.
  RootId = syncKey.Read(NoSub(), AnsiStr("RootId"), 0ull, false);
}

void SyncDirContext::AssignAll(const SyncDirContext& other) {
  if (this == &other) return;
  *this = other;
}

// Replaces the recorded root in memory without writing it. The folders found by an earlier lookup
// stay as they are until IsServiceable runs again.
void SyncDirContext::AssignRoot(uint32_t tracker, const AnsiStr& rootFolder, const AnsiStr& recycleBin,
                                uint64_t rootId) {
  Tracker = tracker;
  RootFolder = rootFolder;
  RecycleBin = recycleBin;
  RootId = rootId;
}

// Empties texts and directories but leaves the numbers alone: RootId, Offline, Tracker and the
// counters keep their values. Since the identity and SyncObjectId go too, GetRegistry and
// MakeSyncKey no longer lead to the former keys.
void SyncDirContext::ClearParticles() {
  for (AnsiStr* text : {&domainHref_, &userId_, &domainId_, &domainName_, &domainGroup_, &monitoringTarget_,
                        &userName_, &userLogName_, &userRoleArgs_, &RootFolder, &RecycleBin, &SyncObjectText,
                        &SyncObjectId, &SyncObjectName, &SyncObjectPath1, &SyncObjectPath2})
    *text = AnsiStr();
  DataLocation = Directory();
  EjectedRootFolder = DirectoryEntry();
  CheckedRootFolder = DirectoryEntry();
  RecycledFolder = Directory();
}

void SyncDirContext::LoadFromRegistry(const AnsiStr& href, const AnsiStr& user) {
  // Built from the arguments and not by GetRegistry, because the fields still hold the previous
  // identity at this point.
  const Registry userKey = GetCXRegistry(href, user);
  Registry domainKey = userKey;
  // Reduce drops the last part of the path and so turns the copied user key into the domain key.
  domainKey.Reduce();
  // SyncObjectId decides which sync key is read, so it has to be set before the call; it is not
  // loaded itself.
  const Registry syncKey = Below(userKey, MakeSyncKey(SyncObjectId));
  domainHref_ = href;
  userId_ = user;
  ReadDomainValues(domainKey);
  ReadUserValues(userKey, false);
  ReadSyncValues(syncKey);
}

// Writes the identity and settings, but not the five counters from EagerRed to Moves; those are
// stored by PersistRedBlue.
bool SyncDirContext::SaveIntoRegistry() const {
  const Registry userKey = GetRegistry();
  Registry domainKey = userKey;
  domainKey.Reduce();
  const Registry syncKey = Below(userKey, MakeSyncKey());
  // The &= operator does not short-circuit, so a failed write does not keep the later ones from
  // being tried; the result is true if all of them succeeded.
  bool all = true;
  all &= Put(domainKey, "DomainId", domainId_);
  all &= Put(domainKey, "DomainName", domainName_);
  all &= Put(domainKey, "DomainGroup", domainGroup_);
  all &= Put(domainKey, "DomainHref", domainHref_);
  all &= Put(domainKey, "DomainTelemetry", monitoringTarget_);
  all &= Put(userKey, "UserId", userId_);
  all &= Put(userKey, "UserName", userName_);
  all &= Put(userKey, "UserLogName", userLogName_);
  all &= Put(userKey, "UserRoleArgs", userRoleArgs_);
  all &= Put(userKey, "UserTelemetry", userTelemetry_);
  all &= Put(userKey, "UserFeedback", userFeedback_);
  all &= Put(userKey, "UserAccess", userAccess_);
  all &= Put(userKey, "UseLoginToken", useLoginToken_);
  all &= Put(syncKey, "Version", Version);
  all &= Put(syncKey, "Primary", Primary);
  all &= Put(syncKey, "Offline", Offline);
  all &= Put(syncKey, "Tracker", Tracker);
  all &= Put(syncKey, "MaxPath", MaxPath);
  all &= Put(syncKey, "MinTail", MinTail);
  all &= Put(syncKey, "RootFolder", RootFolder);
  all &= Put(syncKey, "RecycleBin", RecycleBin);
  all &= syncKey.Write(NoSub(), AnsiStr("RootId"), static_cast<unsigned long long>(RootId), false);
  return all;
}

// Refreshes the values that change while syncing, without touching names or the root. clientKey
// has to be the user key, since UserAccess is read from it directly and the rest from the sync key
// below.
uint32_t SyncDirContext::LoadOfflineStateSetting(const Registry& clientKey) {
  const Registry syncKey = Below(clientKey, MakeSyncKey());
  userAccess_ = Number(clientKey, "UserAccess", 0);
  Primary = Number(syncKey, "Primary", 0);
  Offline = Number(syncKey, "Offline", 0);
  EagerRed = Number(syncKey, "EagerRed", 0);
  ManualRed = Number(syncKey, "ManualRed", 0);
  Todos = Number(syncKey, "Todos", 0);
  Loads = Number(syncKey, "Loads", 0);
  Moves = Number(syncKey, "Moves", 0);
  return Offline;
}

uint32_t SyncDirContext::LoadOfflineStateSetting() { return LoadOfflineStateSetting(GetRegistry()); }

// The limits go to the caller and into the fields alike, so both agree afterwards. A missing value
// gives 259 and 12.
void SyncDirContext::LoadNameRestrictionSettings(const Registry& clientKey, uint32_t& maxPath, uint32_t& minTail) {
  const Registry syncKey = Below(clientKey, MakeSyncKey());
  maxPath = MaxPath = Number(syncKey, "MaxPath", 259);
  minTail = MinTail = Number(syncKey, "MinTail", 12);
}

// Reloads the path, bin and id, but not Tracker. The result of an earlier lookup is not updated,
// so IsServiceable has to run again before the names and state reflect the new values.
void SyncDirContext::LoadRootFolderState(const Registry& clientKey) {
  const Registry syncKey = Below(clientKey, MakeSyncKey());
  RootFolder = Text(syncKey, "RootFolder");
  RecycleBin = Text(syncKey, "RecycleBin");
  RootId = syncKey.Read(NoSub(), AnsiStr("RootId"), 0ull, false);
}

// Each counter is set in memory within the call that writes it. The results of the writes are not
// reported, so this is no way to learn whether they were stored.
void SyncDirContext::PersistRedBlue(const Registry& clientKey, uint32_t eagerRed, uint32_t manualRed, uint32_t todos,
                                    uint32_t loads, uint32_t moves) {
  const Registry syncKey = Below(clientKey, MakeSyncKey());
  Put(syncKey, "EagerRed", EagerRed = eagerRed);
  Put(syncKey, "ManualRed", ManualRed = manualRed);
  Put(syncKey, "Todos", Todos = todos);
  Put(syncKey, "Loads", Loads = loads);
  Put(syncKey, "Moves", Moves = moves);
}

// The new value is compared with the field, not with the registry: an unchanged one returns true
// without a write. SaveValueSyncOffline works the same way.
bool SyncDirContext::SavePrimaryDomainSetting(const char*, uint32_t primary) {
  if (primary == Primary) return true;
  Primary = primary;
  return Put(Below(GetRegistry(), MakeSyncKey()), "Primary", primary);
}

bool SyncDirContext::SaveValueSyncOffline(const char*, uint32_t state) {
  if (state == Offline) return true;
  Offline = state;
  return Put(Below(GetRegistry(), MakeSyncKey()), "Offline", state);
}

// Reads the registry on each call and keeps no copy in the context.
AnsiStr SyncDirContext::LoadDeviceBindingID() const { return Text(GetRegistry(), "DeviceBindingID"); }

void SyncDirContext::SaveDeviceBindingID(const AnsiStr& id) const { Put(GetRegistry(), "DeviceBindingID", id); }

// Zeros stand in for the limits when they are not strict. The change is in memory;
// SaveIntoRegistry stores it.
void SyncDirContext::SetStrictPath(bool strict) {
  MaxPath = strict ? 259 : 0;
  MinTail = strict ? 12 : 0;
}

Registry SyncDirContext::GetRegistry() const { return GetCXRegistry(domainHref_, userId_); }

AnsiStr SyncDirContext::MakeSyncKey() const { return MakeSyncKey(SyncObjectId); }

// The plain context uses "sync"; an object has its own key, so the id 42 gives "objs\42".
AnsiStr SyncDirContext::MakeSyncKey(const AnsiStr& objectId) {
  if (objectId.GetLen() == 0) return "sync";
  AnsiStr key = "objs\\";
  key += objectId;
  return key;
}

Directory SyncDirContext::MakeDataLocation() const { return GetCXDataDir(AnsiStr(), domainHref_, userId_); }

// Both parts must match: the same user in another domain is a different context.
bool SyncDirContext::CompareIdentity(const AnsiStr& href, const AnsiStr& user) const {
  return Same(href, domainHref_) && Same(user, userId_);
}

bool SyncDirContext::IsEqual(const SyncDirContext& other) const {
  return CompareIdentity(other.domainHref_, other.userId_);
}

bool SyncDirContext::IsEqualDomain(const AnsiStr& href) const { return Same(href, domainHref_); }

// An empty user matches nobody, not even another empty one, so two blank contexts are not taken
// for the same user. HasDomainGroup treats an empty group alike.
bool SyncDirContext::HasUser(const AnsiStr& user) const { return userId_.GetLen() != 0 && Same(userId_, user); }

bool SyncDirContext::HasDomainGroup(const AnsiStr& group) const {
  return domainGroup_.GetLen() != 0 && Same(domainGroup_, group);
}

// Holds for two contexts of one user in different domains of the same group. If either the user or
// the group is empty here, the answer is false.
bool SyncDirContext::IsComplementary(const SyncDirContext& other) const {
  return HasUser(other.userId_) && HasDomainGroup(other.domainGroup_) && !IsEqualDomain(other.domainHref_);
}

bool SyncDirContext::IsEqualRootFolder(const DirectoryEntry& directory, uint64_t rootId) const {
  // An id on either side settles the matter without the path: rootId 7 equals RootId 7 even after
  // a move, and rootId 0 against RootId 7 is unequal even for the same path. Paths are compared
  // when neither side has an id.
  if (rootId != 0) return rootId == RootId;
  if (RootId != 0) return false;
  // An empty directory equals a context without a root.
  if (directory.GetName().GetLen() == 0) return RootFolder.GetLen() == 0;
  return DirectoryEntry::IsEqual(directory, Directory(RootFolder));
}

AnsiStr SyncDirContext::GetDomainDisplayName() const {
  if (domainName_.GetLen() != 0) return domainName_;
  return QivGuiBase::UnEscapeURL(QivGuiBase::UriReference(domainHref_).Host().Get());
}

// Adds the id to tell domains with the same name apart: "Docs" with the id 12 becomes "Docs [12]".
// Without a name the result is "[12]", with no leading space.
AnsiStr SyncDirContext::GetUniqueDomainName() const {
  AnsiStr name = GetDomainDisplayName();
  if (domainId_.GetLen() == 0) return name;
  if (name.GetLen() != 0) name += ' ';
  name += '[';
  name += domainId_;
  name += ']';
  return name;
}

// The login name stands in when no user name is stored; the result can still be empty.
AnsiStr SyncDirContext::GetUserDisplayName() const { return userName_.GetLen() != 0 ? userName_ : userLogName_; }

// Joins href and user with a bar, so each part has to be set before the name is asked for.
WideStr SyncDirContext::GetMessageSinkName() const {
  AnsiStr name = domainHref_;
  name += '|';
  name += userId_;
  return WideStr(name);
}

AnsiStr SyncDirContext::MakeRegistryKey__LEGACY__DOESNOTWORKONUNIX(const AnsiStr& href, const AnsiStr& user) {
  // A key with one part missing would not identify a context, so the result is empty instead.
  if (href.GetLen() == 0 || user.GetLen() == 0) return AnsiStr();
  AnsiStr key = href;
  key += '|';
  key += user;
  return key;
}

AnsiStr SyncDirContext::GetContextKey__LEGACY__DOESNOTWORKONUNIX() const {
  return MakeRegistryKey__LEGACY__DOESNOTWORKONUNIX(domainHref_, userId_);
}

// Clears both outputs first, so nothing of the caller's old values survives a failure. A key with
// a first slice but no second still returns true, with user empty; callers that need both must
// check.
bool SyncDirContext::SplitRegistryKey__LEGACY__DOESNOTWORKONUNIX(const AnsiStr& key, AnsiStr& href, AnsiStr& user) {
  href.Clear();
  user.Clear();
  QivGuiBase::SliceIterator slices(key, "|");
  if (!slices.ToNext()) return false;
  href = slices.GetSlice();
  if (slices.ToNext()) user = slices.GetSlice();
  return true;
}

void SyncDirContext::LogSyncUserContext(const char* prefix, char tag) const {
  // The helpers take the tag as a string, so the character is given a terminating zero.
  const char tagText[2] = {tag, 0};
  LogCX(tagText, prefix);
  LogRoot(tagText, prefix);
  LogState(tagText, prefix, Offline, userAccess_);
}

void SyncDirContext::LogCX(const char* a, const char* b) const {
  char line[4096];
  // Arrows mark the primary context and tildes the others, which makes it easy to spot in a trace.
  // A line longer than the buffer is cut off by snprintf and stays terminated.
  snprintf(line, sizeof line, "|%s|%s| domain %s [%s|%s][%s|%s]{%s}{%s}", Safe(a), Safe(b),
           Primary == 1 ? ">>>>>>>>>>>>>" : "~~~~~~~~~~~~~", domainId_.GetStr(), userId_.GetStr(), domainHref_.GetStr(),
           userLogName_.GetStr(), domainName_.GetStr(), userName_.GetStr());
  Trace(line);
}

void SyncDirContext::LogRoot(const char* a, const char* b) const {
  char line[4096];
  snprintf(line, sizeof line, "|%s|%s| root ............... [%s][%s], path <= %u", Safe(a), Safe(b),
           DirectoryEntry::IndexNumber2Str(RootId).GetStr(), RootFolder.GetStr(), static_cast<unsigned>(MaxPath));
  Trace(line);
  // The second line appears when a recycle bin path is recorded; it does not say that the root was
  // found there.
  if (RecycleBin.GetLen() == 0) return;
  snprintf(line, sizeof line, "|%s|%s| recycled ........... [%s]", Safe(a), Safe(b), RecycleBin.GetStr());
  Trace(line);
}

void SyncDirContext::LogState(const char* a, const char* b, uint32_t offline, uint32_t access) {
  char line[1024];
  // Numbers without a text print as empty brackets, so online with access 0 gives "[][]". The
  // temporary strings live until the end of this statement, long enough for snprintf to read them.
  snprintf(line, sizeof line, "|%s|%s| state .............. [%s][%s]", Safe(a), Safe(b),
           SyncOffline2Str(offline).GetStr(), SyncUserAccess2Str(access).GetStr());
  Trace(line);
}

}  // namespace KroBase
