// A document entry: the in-memory picture of one server document that is (or is about to be) on the
// PC, and its persistent half, the key below the active-documents root:
//
//   HKEY_CURRENT_USER\Software\Quendrix\WebClient\ActiveDocuments\file_<n>
//     text items: subkeys whose default REG_SZ value holds the text (numbers in decimal, dates in
//     ISO 8601, flags "true"/"false"); named values in the subkeys "PluginProcess" ("Image",
//     "Start"), "Datasource" ("keep", "Url"), "Conflict" ("cleanpoint", "message", "time") and
//     "tasks" ("activate"); the operation records (iooperation.h).
//
// Every flag write is repeated into the subkey "compat" of the entry's object key, but only while
// the active-documents key exists. Each IO operation holds its own copy of the entry; copies share
// their texts and the split-mailing record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clients/base/documents/objectref.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}
namespace CXCommon {
class FileOwnerKey;
}

namespace CX {

struct IUserContextMain;

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// The groups of the flag write, one bit each.
enum DocFlagGroup : uint32_t {
  kDocGroupDocument = 0x2,
  kDocGroupLockToken = 0x4,
  kDocGroupHostProcess = 0x8,
  kDocGroupExec = 0x10,
  kDocGroupReadAt = 0x20,
  kDocGroupSaveAt = 0x40,
  kDocGroupLockTimeout = 0x80,
  kDocGroupOpenAt = 0x100,
  kDocGroupLockFile = 0x200,
  kDocGroupDatasource = 0x1000,
  kDocGroupIsProject = 0x2000,
  kDocGroupTransferFile = 0x8000,
  kDocGroupServerModifiedAt = 0x10000,
  kDocGroupHostInstance = 0x20000,
  kDocGroupIsVersioned = 0x40000,
  kDocGroupSetFields = 0x100000,
  kDocGroupSaveAtConv = 0x200000,
  kDocGroupSaveAtConvZip = 0x400000,
  kDocGroupConflict = 0x1000000,
};
// The first write of a new key.
inline constexpr uint32_t kDocRegisterGroups = 0x6800E;

// The files of a mail merge split into parts. The entries of the parts and the IO operations share
// one record; its files are removed once, by the first entry that asks, and the last holder frees it.
struct SplitMailing {
  AnsiStr parameters;
  AnsiStr mainFile;
  AnsiStr baseName;
  AnsiStr extension;
  AnsiStr datasource;
  AnsiStr directory;
  std::vector<AnsiStr> parts;
  // The server addresses of the letters uploaded so far, in order.
  std::vector<AnsiStr> letterAddresses;
  int32_t index = -1;  // the current part, from 0; -1 for none
  std::atomic<bool> removed{false};
};
using SplitMailingRef = std::shared_ptr<SplitMailing>;

// The bulletin of a document: its WSID and bulletin id.
struct DocBulletin {
  AnsiStr wsid;
  uint32_t id = 0;
};

class DocEntryBase {
 public:
  ParsedOptions options;
  AnsiStr objectKey;
  AnsiStr keyName;
  AnsiStr domainHref;
  AnsiStr userId;
  AnsiStr wsidHead;
  AnsiStr wsid;
  AnsiStr uriFileName;
  AnsiStr verb;
  AnsiStr file;
  AnsiStr pdfFile;
  AnsiStr datasource;
  AnsiStr compareFile;
  AnsiStr transferFile;
  AnsiStr transferFileConv;
  AnsiStr pdfTransferFile;
  AnsiStr pdfUploadPath;
  datetime readAt{};
  datetime saveAt{};
  datetime saveAtConv{};
  bool encrypted = false;
  bool encryptedV2 = false;
  bool isProject = false;
  AnsiStr projectFile;
  AnsiStr projectStop;
  AnsiStr projectFill;
  AnsiStr projectData;
  AnsiStr projectSave;

  // ---- The work and its changes (worklocation.cpp) ----
  // File and stored dates are read here; "ReadAt", "SaveAt" and "SaveAtConv" hold local times, which
  // are compared with the files' times in universal time (the earlier instant of a repeated hour).
  // Where the work lies: a directory (a folder project) or a file; both empty when a folder project
  // names nothing that exists.
  void GetWorkLocation(AnsiStr& directory, AnsiStr& workFile) const;
  // The location given, and it exists.
  bool CheckWorkLocation(AnsiStr& directory, AnsiStr& workFile) const;
  bool HasWorkData() const;
  // Local time of the latest change of the work (the tree of a packed project); zero when none.
  datetime GetWorkModificationTime() const;
  // The same in universal time.
  datetime GetWorkModificationUniversal() const;
  // "SaveAt", else "ReadAt", in universal time; zero without either.
  datetime GetCleanpointUniversal() const;
  // The local time from which changes count; false when there is none.
  bool HasCleanpoint(datetime& cleanpoint) const;
  // The recorded first write of the tool right after its start (recorded here once, when due).
  bool HasSuppressedUploadCleanpoint(datetime& cleanpoint) const;
  // The seconds since the latest change after the clean point (local) below the directory, at least
  // 1; 0 without such a change; 2147483647 for any change when now (universal) is invalid.
  LONG CountSecondsDirty(const AnsiStr& directory, const datetime& cleanpoint, const datetime& now) const;
  // Whether the work holds changes the server has not received. now is universal time (invalid: the
  // ages count as 2147483647).
  bool SavePending(bool& hasData, AnsiStr& workDirectory, const datetime& now, DWORD& secondsSinceUpload,
                   DWORD& secondsQuiet);
  bool IsSavePending(bool& hasData);
  // Copies the files and folders of source changed after the universal limit (all when it is
  // invalid) into target; S_FALSE when nothing failed, else the failure with its message.
  LONG CopyWorkspace(AnsiStr& message, const datetime& limit, const AnsiStr& source, const AnsiStr& target,
                     DWORD& directories, DWORD& files) const;
};

// The latest modification (universal) of the files below the directory, well-known local files
// left out; zero when there is none or it cannot be listed.
void GetLatestModification(datetime& latest, const AnsiStr& directory);

class DocEntry : public DocEntryBase {
 public:
  DocEntry(const AnsiStr& optionText, const WsidReference& reference);
  DocEntry(const AnsiStr& optionText, const WsidReference& reference, const DocBulletin& bulletin);
  // The entry of the current part of a split mail merge; it holds the record too.
  DocEntry(const AnsiStr& optionText, const AnsiStr& domainHref, const AnsiStr& userId, const AnsiStr& partUrl,
           const DocBulletin& bulletin, const SplitMailingRef& mailingParts);
  DocEntry(const DocEntry&) = default;
  DocEntry& operator=(const DocEntry&) = default;
  ~DocEntry() = default;

  // ---- Names ----
  void AssignDocumentName(const AnsiStr& baseName, const AnsiStr& extension, const AnsiStr& displayName);
  void AssignDatasourceName(const AnsiStr& name, const AnsiStr& path);
  // The encryption key reference; an empty text clears it.
  void AssignResponseText(const AnsiStr& text) { encryptionKeyRef = text; }
  AnsiStr GetDisplayName() const;
  // Whether a living client already has the document open; its key becomes keyName.
  bool FindActiveKey();

  // ---- Clean-up steps ----
  // Removes the split mail merge's files (once for all holders) and lets go of the record.
  void RemoveMailingParts();
  // False when the data source exists and cannot be removed; the failure is reported.
  bool RemoveDatasource(const Monitoring::MonTransaction& transaction);
  // The secret of an encrypted document in the credential store; false when it could not be deleted.
  bool RemoveEncryptionSecret(const Monitoring::MonTransaction& transaction);
  // Each false after a failed removal, which is reported; what does not exist counts as removed.
  bool RemoveUploadFile(const Monitoring::MonTransaction& transaction);
  bool RemoveWorkspace(const Monitoring::MonTransaction& transaction);
  bool RemoveConversionFiles(const Monitoring::MonTransaction& transaction);
  // A clean-up step that failed: event 710 "Unable to remove <what>" with the system's message, an
  // error trace, and the failure kept.
  struct Failure {
    const Monitoring::MonTransaction* transaction;
    std::string what;
  };
  void RemoveFailed(const Monitoring::MonTransaction& transaction, const char* what);
  const std::vector<Failure>& GetFailures() const { return failures_; }

  // ---- The active-documents key ----
  // The entry's key; empty without keyName.
  Registry GetActiveKey() const;
  void SetFlags(uint32_t mask);
  void WriteRegistryGroups(const Registry& key, uint32_t mask);
  // Every item of the key except "Url" and "UserId" (the caller builds the entry from them).
  static void Load(const Registry& key, DocEntry& entry);
  void RegisterActiveDocument();
  void UnregisterActiveDocument();
  void RegisterDownload(const AnsiStr& serverModified, bool toolStarted);
  void RegisterLock(const AnsiStr& token, uint32_t timeoutSeconds);
  void UpdateLockToken(const AnsiStr& token);
  void RegisterSave(const datetime& saveTime, const AnsiStr& serverModified);
  void MarkVersioned();
  void MarkSetFields();
  void RegisterConflict(const AnsiStr& cleanpoint, const AnsiStr& message, const AnsiStr& time);
  void UnregisterHints();
  void SetEncryptedV2(bool flag);
  // Brings the tool to the front and writes the task "activated".
  void Activate();
  bool IsLockExpired() const;

  // ---- The process's message memory ----
  // Type 10 messages are logged once per signature (the file's time and whether the tool still
  // runs); types 20 and 30 and discarded entries never.
  bool ShouldLogMessage(uint32_t type, const AnsiStr& text) const;
  void Reset() const;

  // ---- Reading registration and bulletin data ----
  bool RegisterRead(const AnsiStr& domainHrefOfUser, const AnsiStr& user);
  bool UnregisterRead(const AnsiStr& domainHrefOfUser, const AnsiStr& user, bool markersOnly);
  bool IsReading(const AnsiStr& domainHrefOfUser, const AnsiStr& user, bool& running, bool& tracked);
  void ResolveTypeTexts();
  void PersistBulletinData();
  void ShowBulletin(const AnsiStr& text);

  // ---- Preparing and opening ----
  // The calling context: a caller process id text names the plug-in process (0 when it is no
  // number); without one the image, process id and start (this process's identification) do.
  void PrepareExecContext(const AnsiStr& callerPid, const AnsiStr& image, uint64_t pid, const datetime& start,
                          uint64_t hostInstanceId, const AnsiStr& keyReference);
  // Run while the caller holds the document mutex. 1 when the document is already open (alreadyOpen
  // set; running and tracked say how a read copy is shown); 0 when the entry is ready for its first
  // transfer; else the failure, with message.
  HRESULT PrepareExec(const Monitoring::MonTransaction& transaction, AnsiStr& message, bool& alreadyOpen,
                      bool& running, bool& tracked, const AnsiStr& dataDirectory, const AnsiStr& toolConfig,
                      const AnsiStr& datasourceText, const AnsiStr& legacyFieldsText, const AnsiStr& identitiesText,
                      const AnsiStr& fieldsText);
  // 1 without a data source, 0 when it was taken over, else the failure with message.
  HRESULT CheckLegacyData(AnsiStr& message, const AnsiStr& datasourceText);
  // After the download of an edit load: mail-merge preparation, the download stamp, the tool.
  HRESULT ContinueEdit(const Monitoring::MonTransaction& transaction, AnsiStr& message,
                       const AnsiStr& serverModified, IUserContextMain* host);
  // After the download of a read load.
  HRESULT ContinueView(const Monitoring::MonTransaction& transaction, AnsiStr& message, IUserContextMain* host);
  // A read copy that another load already shows: brought back or tracked anew.
  bool ContinueRead(IUserContextMain* host, bool running, bool tracked, bool activate);
  // Execute and track; attach and track.
  HRESULT Exec(const Monitoring::MonTransaction& transaction, AnsiStr& message, IUserContextMain* host);
  HRESULT Track(const Monitoring::MonTransaction& transaction, AnsiStr& message, IUserContextMain* host);
  // A new upload transfer file in the native directory "Upload" named like the working file; it
  // becomes transferFile (cleared on failure, with message).
  HRESULT CreateTransferFile(const Monitoring::MonTransaction& transaction, AnsiStr& message);
  // Binds the Word document to the data source (none when empty) and keeps its custom properties.
  void PrepareWordMailMerge(const AnsiStr& datasourcePath);
  // With an owner the entry's folder and files become its temporary files; without, they are removed
  // (or their removal deferred).
  void ReleaseLocalFiles(const CXCommon::FileOwnerKey* owner, const Monitoring::MonTransaction& transaction);

  AnsiStr datasourceUrl;
  AnsiStr compareUrl;
  AnsiStr url;
  AnsiStr lockToken;
  uint32_t lockTimeout = 0;
  datetime lockAt{};
  AnsiStr baseName;
  AnsiStr extension;
  AnsiStr name;
  AnsiStr datasourceName;
  AnsiStr datasourcePath;
  AnsiStr bulletinIcon;
  AnsiStr bulletinDoc;
  AnsiStr bulletinApp;
  AnsiStr title;
  bool read = false;
  bool print = false;
  bool compare = false;
  bool mailing = false;
  bool splitMailing = false;
  AnsiStr pluginImage;
  uint64_t pluginProcess = 0;
  datetime pluginStart{};
  uint64_t hostInstance = 0;
  uint64_t hostProcess = 0;
  uint64_t execProcess = 0;
  uint64_t execWindow = 0;
  AnsiStr lockFile;
  bool isMailMerge = false;
  bool keepDatasource = false;
  bool setFields = false;
  AnsiStr legacyFields;
  AnsiStr identities;
  AnsiStr fields;
  // A file-name pattern whose file the tool thread waits for beside the working file; empty for none.
  AnsiStr expectedFile;
  SplitMailingRef mailingParts;
  datetime openAt{};
  datetime saveAtConvZip{};
  AnsiStr serverModifiedAt;
  AnsiStr conflictCleanpoint;
  AnsiStr conflictMessage;
  AnsiStr conflictTime;
  AnsiStr encryptionKeyRef;
  bool discard = false;
  bool isVersioned = true;
  DocBulletin bulletin;

 private:
  void TakeOptions();
  std::vector<Failure> failures_;
};

// "key", "url", "name" (base name), "dispname", "file", "state" ("None") and "size" of the entry.
void AddDocEntryMembers(QivGuiBase::KVMap& dictionary, const DocEntry& entry);

// Whether an active-documents key belongs to this build's scope (its "Scope" and "IsCloud" items).
bool IsRelevantDocumentScope(const Registry& key);
// The active-documents key of this scope whose "File" is the same file (both canonical); empty when
// none is.
Registry RegFindOwnerKeyOfFile(const AnsiStr& file);
// The value "activate" of the key's subkey "tasks".
bool RegRequestActivation(const AnsiStr& keyName, const AnsiStr& text);
AnsiStr RegReadActivation(const AnsiStr& keyName);
// Empties the process's message memory of every document (the program does so once, after its
// message loop).
void ClearDocumentMessages();

// ---- Reading markers of object keys ----
// The older "read" key of a document without object key: below the subkey kind of the user
// context's key; empty when it cannot be built.
Registry MakeReadKey(const DocEntry& entry, const AnsiStr& domainHrefOfUser, const AnsiStr& user, const char* kind);
// view: the viewer's markers ("[viewedfile]", "[viewstate]", "[vieweduri]"), else the tool's.
AnsiStr GetViewedFile(const Registry& objectKey, bool view);
bool RemoveFileMarker(const Registry& objectKey, bool view);
bool RemoveStateMarker(const Registry& objectKey, bool view);
bool SetFileMarker(const Registry& objectKey, bool view, const AnsiStr& path);
bool SetStateMarker(const Registry& objectKey, bool view, uint32_t state);

class IOOperand;
// The operands below userKey\objs whose keys carry a viewed (or tooled) file; the list owns them.
void ListOperands(std::vector<std::unique_ptr<IOOperand>>& list, const Registry& userKey, bool view);

}  // namespace CX
