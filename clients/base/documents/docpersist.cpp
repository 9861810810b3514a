// The entry's active-documents key, activation requests and the message memory: see docentry.h.
#include <map>
#include <mutex>
#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/docpeers.h"
#include "clients/base/documents/iooperation.h"
#include "clients/base/documents/predicates.h"
#include "clients/scope/kt/scope.h"
#include "plat/registry.h"
#include "qiv/gui/gui/native/natselect.h"

namespace CX {
namespace {

const AnsiStr kHere;

AnsiStr Iso(const datetime& date) { return QivGuiBase::DateTime2ISOStr(date, nullptr, nullptr); }
AnsiStr Flag(bool value) { return AnsiStr(value ? "true" : "false"); }

datetime LocalNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond)) return datetime{};
  return datetime{year, month, day, hour, minute, second};
}

datetime LocalModificationTime(const AnsiStr& path) {
  return QivGuiBase::GetLocalDateTime(QivGuiBase::File(path).GetModificationTime());
}

// The writers of the two item kinds: a text item is the default value of a subkey.
struct ItemWriter {
  const Registry& key;
  void Text(const char* name, const AnsiStr& value) const { key.Write(AnsiStr(name), value); }
  void Number(const char* name, unsigned long long value) const { key.Write(AnsiStr(name), value); }
  void Date(const char* name, const datetime& value) const { key.Write(AnsiStr(name), Iso(value)); }
  void Bool(const char* name, bool value) const { key.Write(AnsiStr(name), Flag(value)); }
  void Named(const char* sub, const char* name, const AnsiStr& value) const {
    key.Write(AnsiStr(sub), AnsiStr(name), value);
  }
};

struct ItemReader {
  const Registry& key;
  AnsiStr Text(const char* name) const { return key.Read(AnsiStr(name), AnsiStr()); }
  unsigned long long Number(const char* name) const { return key.Read(AnsiStr(name), 0ull); }
  datetime Date(const char* name) const {
    datetime date{};
    const AnsiStr text = Text(name);
    if (text.GetLen() == 0 || QivGuiBase::ISOStr2DateTime(text.GetStr(), date, nullptr, nullptr, nullptr) != 0)
      return datetime{};
    return date;
  }
  bool Bool(const char* name) const { return Text(name).IsEqual("true", true); }
  AnsiStr Named(const char* sub, const char* name) const { return key.Read(AnsiStr(sub), AnsiStr(name), AnsiStr()); }
};

// The message memory of the process: per document (key name and URL), the last signature of each
// message text.
struct MessageMemory {
  std::mutex lock;
  std::map<std::string, std::map<std::string, std::string>> records;
};
MessageMemory& TheMessageMemory() {
  static MessageMemory* memory = new MessageMemory;
  return *memory;
}

std::string RecordName(const AnsiStr& keyName, const AnsiStr& url) {
  return std::string(keyName.GetStr()) + ":" + url.GetStr();
}

// The full path without "." and ".." steps, in its long form.
AnsiStr CanonicalPath(const AnsiStr& path) {
  const QivGuiBase::WideStr wide(path);
  char16_t buffer[1024];
  const DWORD length = GetFullPathNameW(wide.GetStr(), 1024, buffer, nullptr);
  if (length == 0 || length >= 1024) return QivGuiBase::File::GetCanonicalName(wide.GetStr());
  return QivGuiBase::File::GetCanonicalName(buffer);
}

}  // namespace

// The base library's scope rule, read from the entry's text items: an active-documents key keeps
// "Scope" (and "IsCloud") as items, not as values of the key itself.
bool IsRelevantDocumentScope(const Registry& key) {
  const AnsiStr scope = key.Read(AnsiStr("Scope"), AnsiStr());
  if (scope.GetLen() != 0) return scope.IsEqual(scope_techname != nullptr ? scope_techname : "", true);
  if (!scope_per_user) return false;
  return key.Read(AnsiStr("IsCloud"), AnsiStr()).IsEqual("true", true);
}

Registry DocEntry::GetActiveKey() const {
  if (keyName.GetLen() == 0) return Registry();
  Registry key = ActiveDocumentsRoot();
  key.Append(keyName);
  return key;
}

void DocEntry::SetFlags(uint32_t mask) {
  encrypted = encryptionKeyRef.GetLen() > 0;
  if (keyName.GetLen() == 0) return;
  const Registry key = GetActiveKey();
  if (!key.IsKey()) return;  // never brought back by a late event
  const bool withCompat = objectKey.GetLen() != 0;
  Registry compat(objectKey);
  if (withCompat) compat.Append(AnsiStr("compat"));
  // The secret goes to the credential store for each key, ahead of the registry's batch, which holds
  // the hive for its own writes only.
  if ((mask & kDocGroupDocument) && encrypted)
    for (int copy = withCompat ? 2 : 1; copy > 0; --copy)
      GetDocumentPeers().WriteServiceCredential(url, userId, encryptionKeyRef);
  // The items of both keys are one registry transaction: a reader sees the set whole, and the hive
  // commits once.
  QivPlat::RegistryBatch batch;
  WriteRegistryGroups(key, mask);
  if (withCompat) WriteRegistryGroups(compat, mask);
}

void DocEntry::WriteRegistryGroups(const Registry& key, uint32_t mask) {
  const ItemWriter w{key};
  if (mask & kDocGroupDocument) {
    w.Text("Url", url);
    w.Text("UserId", userId);
    w.Text("Extension", extension);
    w.Text("Name", name);
    w.Text("Title", title);
    w.Text("File", file);
    w.Text("Verb", verb);
    w.Text("ProjectFile", projectFile);
    w.Text("ProjectStop", projectStop);
    w.Text("ProjectFill", projectFill);
    w.Text("ProjectData", projectData);
    w.Text("ProjectSave", projectSave);
    w.Text("Scope", AnsiStr(scope_techname != nullptr ? scope_techname : ""));
    w.Number("PluginProcess", pluginProcess);
    if (pluginImage.GetLen() > 0) w.Named("PluginProcess", "Image", pluginImage);
    if (QivGuiBase::IsValidDateTime(pluginStart)) w.Named("PluginProcess", "Start", Iso(pluginStart));
    w.Bool("Encrypted", encrypted);
  }
  if (encryptedV2) w.Bool("EncryptedV2", true);
  if (mask & kDocGroupDatasource) {
    w.Named("Datasource", "keep", Flag(keepDatasource));
    w.Named("Datasource", "Url", datasourceUrl);
    w.Text("Datasource", datasource);
  }
  if (mask & kDocGroupIsProject) w.Bool("IsProject", isProject);
  if (mask & kDocGroupTransferFile) {
    w.Text("TransferFile", transferFile);
    w.Text("TransferFileConv", transferFileConv);
  }
  if (mask & kDocGroupLockToken) w.Text("LockToken", lockToken);
  if (mask & kDocGroupLockTimeout) {
    w.Number("LockTimeout", lockTimeout);
    w.Date("LockAt", lockAt);
  }
  if (mask & kDocGroupHostProcess) w.Number("HostProcess", hostProcess);
  if (mask & kDocGroupHostInstance) w.Number("HostInstance", hostInstance);
  if (mask & kDocGroupServerModifiedAt) w.Text("ServerModifiedAt", serverModifiedAt);
  if (mask & kDocGroupConflict) {
    w.Named("Conflict", "cleanpoint", conflictCleanpoint);
    w.Named("Conflict", "message", conflictMessage);
    w.Named("Conflict", "time", conflictTime);
  }
  if (mask & kDocGroupReadAt) w.Date("ReadAt", readAt);
  if (mask & kDocGroupExec) {
    w.Number("ExecProcess", execProcess);
    w.Number("ExecWindow", execWindow);
  }
  if (mask & kDocGroupLockFile) w.Text("LockFile", lockFile);
  if (mask & kDocGroupOpenAt) w.Date("OpenAt", openAt);
  if (mask & kDocGroupSaveAt) w.Date("SaveAt", saveAt);
  if (mask & kDocGroupSaveAtConv) w.Date("SaveAtConv", saveAtConv);
  if (mask & kDocGroupSaveAtConvZip) w.Date("SaveAtConvZIP", saveAtConvZip);
  if (mask & kDocGroupIsVersioned) w.Bool("IsVersioned", isVersioned);
  if (mask & kDocGroupSetFields) w.Bool("SetFields", setFields);
}

void DocEntry::Load(const Registry& key, DocEntry& entry) {
  const ItemReader r{key};
  entry.extension = r.Text("Extension");
  entry.name = r.Text("Name");
  entry.title = r.Text("Title");
  entry.file = r.Text("File");
  entry.verb = r.Text("Verb");
  entry.isProject = r.Bool("IsProject");
  entry.projectFile = r.Text("ProjectFile");
  entry.projectStop = r.Text("ProjectStop");
  entry.projectFill = r.Text("ProjectFill");
  entry.projectData = r.Text("ProjectData");
  entry.projectSave = r.Text("ProjectSave");
  entry.setFields = r.Bool("SetFields");
  entry.encrypted = r.Bool("Encrypted");
  entry.encryptedV2 = r.Bool("EncryptedV2");
  entry.discard = r.Bool("Discard");
  entry.serverModifiedAt = r.Text("ServerModifiedAt");
  entry.conflictCleanpoint = r.Named("Conflict", "cleanpoint");
  entry.conflictMessage = r.Named("Conflict", "message");
  entry.conflictTime = r.Named("Conflict", "time");
  entry.transferFile = r.Text("TransferFile");
  entry.transferFileConv = r.Text("TransferFileConv");
  entry.lockToken = r.Text("LockToken");
  entry.lockTimeout = static_cast<uint32_t>(r.Number("LockTimeout"));
  entry.lockAt = r.Date("LockAt");
  entry.hostProcess = r.Number("HostProcess");
  entry.hostInstance = r.Number("HostInstance");
  entry.execProcess = r.Number("ExecProcess");
  entry.execWindow = r.Number("ExecWindow");
  entry.lockFile = r.Text("LockFile");
  entry.readAt = r.Date("ReadAt");
  entry.openAt = r.Date("OpenAt");
  entry.saveAt = r.Date("SaveAt");
  entry.saveAtConv = r.Date("SaveAtConv");
  entry.saveAtConvZip = r.Date("SaveAtConvZIP");
  entry.isMailMerge = r.Bool("IsMailMerge");
  entry.keepDatasource = r.Named("Datasource", "keep").IsEqual("true", true);
  entry.datasourceUrl = r.Named("Datasource", "Url");
  entry.datasource = r.Text("Datasource");
  entry.isVersioned = r.Bool("IsVersioned");
}

void DocEntry::RegisterActiveDocument() {
  const Registry root = ActiveDocumentsRoot();
  if (root.CreateKey()) {
    for (uint32_t n = 0;; ++n) {
      const AnsiStr candidate = QivGuiBase::FmtArgs("file_%u", n);
      if (root.IsKey(candidate)) continue;
      keyName = candidate;
      break;
    }
    if (root.CreateKey(keyName))
      SetFlags(kDocRegisterGroups);
    else
      keyName.Clear();
  }
  ResolveTypeTexts();
  PersistBulletinData();
}

void DocEntry::UnregisterActiveDocument() {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |<<<< [%s][%s]", keyName.GetStr(), objectKey.GetStr()));
  if (keyName.GetLen() == 0) return;
  GetActiveKey().RemoveKey();
}

void DocEntry::RegisterDownload(const AnsiStr& serverModified, bool toolStarted) {
  uint32_t mask = kDocGroupReadAt;
  if (serverModified.GetLen() > 0) {
    serverModifiedAt = serverModified;
    mask |= kDocGroupServerModifiedAt;
  }
  readAt = file.GetLen() > 0 ? LocalModificationTime(file) : LocalNow();
  if (toolStarted) {
    execProcess = GetCurrentProcessId();
    execWindow = 0;
    mask |= kDocGroupExec;
  }
  SetFlags(mask);
}

void DocEntry::RegisterLock(const AnsiStr& token, uint32_t timeoutSeconds) {
  uint32_t mask = kDocGroupLockTimeout;
  if (!token.IsEqual(lockToken)) mask |= kDocGroupLockToken;
  lockToken = token;
  lockTimeout = timeoutSeconds;
  lockAt = LocalNow();
  QivGuiBase::AddSeconds(lockAt, static_cast<LONG>(timeoutSeconds));
  SetFlags(mask);
}

void DocEntry::UpdateLockToken(const AnsiStr& token) {
  if (token.IsEqual(lockToken)) return;
  lockToken = token;
  lockAt = LocalNow();
  QivGuiBase::AddSeconds(lockAt, static_cast<LONG>(lockTimeout));
  SetFlags(kDocGroupLockTimeout | kDocGroupLockToken);
}

void DocEntry::RegisterSave(const datetime& saveTime, const AnsiStr& serverModified) {
  uint32_t mask = 0;
  if (pdfFile.GetLen() == 0) {
    saveAt = saveTime;
    mask = kDocGroupSaveAt;
  } else {
    mask = kDocGroupSaveAtConv;  // saveAtConv was set by the dirty detection of the companion
  }
  if (serverModified.GetLen() > 0) {
    serverModifiedAt = serverModified;
    mask |= kDocGroupServerModifiedAt;
  }
  SetFlags(mask);
}

void DocEntry::MarkVersioned() {
  if (pdfFile.GetLen() > 0) return;
  isVersioned = true;
  SetFlags(kDocGroupIsVersioned);
}

void DocEntry::MarkSetFields() {
  if (fields.GetLen() == 0) return;
  setFields = true;
  SetFlags(kDocGroupSetFields);
}

void DocEntry::RegisterConflict(const AnsiStr& cleanpoint, const AnsiStr& message, const AnsiStr& time) {
  conflictCleanpoint = cleanpoint;
  conflictMessage = message;
  conflictTime = time;
  SetFlags(kDocGroupConflict);
}

void DocEntry::UnregisterHints() {
  conflictCleanpoint.Clear();
  conflictMessage.Clear();
  conflictTime.Clear();
  SetFlags(kDocGroupConflict);
}

void DocEntry::SetEncryptedV2(bool flag) {
  encryptedV2 = flag;
  if (objectKey.GetLen() > 0) EncryptionPredicates(encrypted, encryptedV2).Register(Registry(objectKey));
  if (keyName.GetLen() == 0) return;
  const Registry key = GetActiveKey();
  if (key.IsKey()) key.Write(AnsiStr("EncryptedV2"), Flag(flag));
}

void DocEntry::Activate() {
  QivGuiGui::NatActivate(static_cast<unsigned long>(execProcess), reinterpret_cast<HWND__*>(execWindow));
  RegRequestActivation(keyName, AnsiStr("activated"));
}

bool DocEntry::IsLockExpired() const {
  return QivGuiBase::IsValidDateTime(lockAt) && QivGuiBase::CompareDateTime(lockAt, LocalNow()) < 0;
}

bool DocEntry::ShouldLogMessage(uint32_t type, const AnsiStr& text) const {
  if (discard || type == 20 || type == 30) return false;
  if (type != 10 || keyName.GetLen() == 0 || url.GetLen() == 0) return true;
  const bool running =
      QivGuiGui::NatValidate(static_cast<unsigned long>(execProcess), reinterpret_cast<HWND__*>(execWindow));
  std::string signature(Iso(LocalModificationTime(file)).GetStr());
  signature += running ? "|1" : "|0";
  MessageMemory& memory = TheMessageMemory();
  std::lock_guard<std::mutex> hold(memory.lock);
  std::string& last = memory.records[RecordName(keyName, url)][text.GetStr()];
  if (last == signature) return false;
  last = signature;
  return true;
}

void DocEntry::Reset() const {
  if (keyName.GetLen() == 0 || url.GetLen() == 0) return;
  MessageMemory& memory = TheMessageMemory();
  std::lock_guard<std::mutex> hold(memory.lock);
  memory.records.erase(RecordName(keyName, url));
}

void ClearDocumentMessages() {
  MessageMemory& memory = TheMessageMemory();
  std::lock_guard<std::mutex> hold(memory.lock);
  memory.records.clear();
}

Registry RegFindOwnerKeyOfFile(const AnsiStr& file) {
  if (file.GetLen() == 0) return Registry();
  const QivGuiBase::File wanted(CanonicalPath(file));
  const Registry root = ActiveDocumentsRoot();
  for (unsigned i = 0;; ++i) {
    const AnsiStr name = root.GetKey(i);
    if (name.GetLen() == 0) break;
    Registry key(root);
    key.Append(name);
    if (!IsRelevantDocumentScope(key)) continue;
    const AnsiStr stored = key.Read(AnsiStr("File"), AnsiStr());
    if (stored.GetLen() == 0) continue;
    const QivGuiBase::File candidate(CanonicalPath(stored));
    if (QivGuiBase::DirectoryEntry::IsEqual(wanted, candidate)) return key;
  }
  return Registry();
}

bool RegRequestActivation(const AnsiStr& keyName, const AnsiStr& text) {
  if (keyName.GetLen() == 0) return false;
  Registry key = ActiveDocumentsRoot();
  key.Append(keyName);
  if (!key.IsKey()) return false;
  return key.Write(AnsiStr("tasks"), AnsiStr("activate"), text);
}

AnsiStr RegReadActivation(const AnsiStr& keyName) {
  if (keyName.GetLen() == 0) return AnsiStr();
  Registry key = ActiveDocumentsRoot();
  key.Append(keyName);
  if (!key.IsKey()) return AnsiStr();
  return key.Read(AnsiStr("tasks"), AnsiStr("activate"), AnsiStr());
}

}  // namespace CX
