// The file-system store of one sync root: the engine's local side. Every question about the local
// folder and every change to it goes through here; before it writes, the store makes sure it still
// has the item the engine means (tracking by file index), that the volume has room and that a folder
// for encrypted items is encrypted; it supervises the root itself (moved, recycled, gone, on a drive
// that went away) and re-creates it with its marker file when the engine starts afresh.
//
// Every operation announces itself through the engine (EnterFS) with the store's operation record
// and reports its result through LeaveFS, whose answer it returns; the record's three error texts
// explain a failure. The store takes no lock: the engine calls it from its threads one at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/kro/base/utility/timer.h"
#include "clients/online/wincx/base/syncoperation.h"
#include "clients/online/wincx/fsstore/fspathcache.h"
#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "plat/comerror.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;

// The error kinds GetLastRed gives: the engine retries the first, a local rule refused the second.
inline constexpr int32_t kFSErrorRetry = 1;
inline constexpr int32_t kFSErrorBlocked = 0x10000;
// The least free space on the root's volume before content is written into it.
inline constexpr uint64_t kFSLeastFreeSpace = 268435456;

class FSStore final : public Tyvo::IUBase<Tyvo::IFSStore> {
 public:
  // Holds a reference to the engine for its life.
  explicit FSStore(Tyvo::ISyncSystem* engine);
  FSStore(const FSStore&) = delete;
  FSStore& operator=(const FSStore&) = delete;

  // ---- IFSStore ----
  HRESULT STDMETHODCALLTYPE Initialize(const AnsiStr& rootPath, const AnsiStr& recyclePath,
                                       const Tyvo::FSInformation& root) override;
  HRESULT STDMETHODCALLTYPE GetLastRed(int32_t& red, AnsiStr& text) override;
  HRESULT STDMETHODCALLTYPE CheckRoot(Tyvo::MonTransaction* tx, const AnsiStr& rootPath, const AnsiStr& recyclePath,
                                      const Tyvo::FSInformation& fsRoot, const Tyvo::WSInformation& wsRoot,
                                      uint32_t flagsIn, uint32_t& flagsOut) override;
  HRESULT STDMETHODCALLTYPE NotifyStates(const Tyvo::IndexList& becameRed, const Tyvo::IndexList& becameBlue,
                                         const Tyvo::IndexList& becameClean) override;
  HRESULT STDMETHODCALLTYPE NoteDropped(const Tyvo::SEntry& entry) override;
  HRESULT STDMETHODCALLTYPE ResolveTargetPath(Tyvo::MonTransaction* tx, AnsiStr& path, const Tyvo::TextList& ancestors,
                                              const Tyvo::SEntry& entry, bool& hiddenOrWellKnown, bool& busy) override;
  HRESULT STDMETHODCALLTYPE ResolvePath(Tyvo::MonTransaction* tx, AnsiStr& path, const Tyvo::TextList& parentNames,
                                        Tyvo::SEntry& entry, bool& missing) override;
  HRESULT STDMETHODCALLTYPE FindDocumentById(Tyvo::MonTransaction* tx, AnsiStr& path, const Tyvo::SEntry& entry,
                                             bool& hiddenOrWellKnown, bool& skip) override;
  HRESULT STDMETHODCALLTYPE FindFolderById(Tyvo::MonTransaction* tx, AnsiStr& path, const Tyvo::SEntry& entry,
                                           bool& skip) override;
  HRESULT STDMETHODCALLTYPE GetFolderId(const AnsiStr& path, Tyvo::FsSyncId& id) override;
  HRESULT STDMETHODCALLTYPE SetFolderState(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, Tyvo::SEntry& entry,
                                           bool purged, bool& missing) override;
  HRESULT STDMETHODCALLTYPE SetPinState(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, Tyvo::SEntry& entry,
                                        bool pinned, bool& missing) override;
  HRESULT STDMETHODCALLTYPE BeginCreate(Tyvo::MonTransaction* tx, const Tyvo::SEntry& folder, unsigned documents,
                                        unsigned folders) override;
  HRESULT STDMETHODCALLTYPE EndCreate(Tyvo::MonTransaction* tx, HRESULT result) override;
  HRESULT STDMETHODCALLTYPE CreateDocument(Tyvo::MonTransaction* tx, const AnsiStr& folder, const Tyvo::SEntry& parent,
                                           Tyvo::SEntry& child, bool& cancel, HRESULT& subResult) override;
  HRESULT STDMETHODCALLTYPE CreateFolder(Tyvo::MonTransaction* tx, const AnsiStr& folder, const Tyvo::SEntry& parent,
                                         Tyvo::SEntry& child, bool& cancel, HRESULT& subResult) override;
  HRESULT STDMETHODCALLTYPE RemoveDocument(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                                           const Tyvo::SEntry& entry, bool& missing, bool& dirty, bool rescue) override;
  HRESULT STDMETHODCALLTYPE RemoveFolder(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                                         const Tyvo::SEntry& entry, bool& missing, bool& dirty, bool rescue) override;
  HRESULT STDMETHODCALLTYPE RescueDocument(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                                           const Tyvo::SEntry& entry, bool& missing) override;
  HRESULT STDMETHODCALLTYPE RescueFolder(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                                         const Tyvo::SEntry& entry, bool& missing) override;
  HRESULT STDMETHODCALLTYPE MoveDocument(Tyvo::MonTransaction* tx, const AnsiStr& sourcePath,
                                         const Tyvo::FsSyncId& sourceId, Tyvo::SEntry& entry, const AnsiStr& targetPath,
                                         const Tyvo::FsSyncId& targetId, bool& missing) override;
  HRESULT STDMETHODCALLTYPE MoveFolder(Tyvo::MonTransaction* tx, const AnsiStr& sourcePath,
                                       const Tyvo::FsSyncId& sourceId, Tyvo::SEntry& entry, const AnsiStr& targetPath,
                                       const Tyvo::FsSyncId& targetId, bool& missing, bool& refused) override;
  HRESULT STDMETHODCALLTYPE MapMovedItem(Tyvo::MonTransaction* tx, const AnsiStr& folderPath,
                                         const Tyvo::SEntry& folder, const Tyvo::SEntry& moved, bool remove,
                                         bool& missing) override;
  HRESULT STDMETHODCALLTYPE ApplyIdMap(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, const Tyvo::SEntry& folder,
                                       const Tyvo::EntryList& children, bool& missing) override;
  HRESULT STDMETHODCALLTYPE ListFolder(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, Tyvo::SEntry& folder,
                                       Tyvo::EntryList& children, bool& skip) override;
  HRESULT STDMETHODCALLTYPE PrepareRename(Tyvo::MonTransaction* tx, const Tyvo::SEntry& folder, Tyvo::SEntry& child,
                                          bool& skip) override;
  HRESULT STDMETHODCALLTYPE PrepareUpload(Tyvo::MonTransaction* tx, const Tyvo::SEntry& folder,
                                          const Tyvo::SEntry& entry, const Tyvo::FsSyncId& rootId,
                                          bool inlineContent, AnsiStr& file,
                                          AnsiStr& fileText, AnsiStr& secondFile, AnsiStr& secondText, bool& temporary,
                                          bool& skip) override;
  HRESULT STDMETHODCALLTYPE RenameLocal(Tyvo::MonTransaction* tx, const Tyvo::SEntry& folder, Tyvo::SEntry& child,
                                        bool& skip) override;
  HRESULT STDMETHODCALLTYPE InstallContent(Tyvo::MonTransaction* tx, AnsiStr& text, const AnsiStr& sourceFile,
                                           const Tyvo::SEntry& folder, Tyvo::SEntry& entry, bool& skip,
                                           bool& modifiedLocally) override;
  HRESULT STDMETHODCALLTYPE ApplyPermissions(Tyvo::MonTransaction* tx, const Tyvo::SEntry& folder, Tyvo::SEntry& child,
                                             bool& skip) override;
  HRESULT STDMETHODCALLTYPE ApplyMetadata(Tyvo::MonTransaction* tx, const Tyvo::SEntry& folder, Tyvo::SEntry& child,
                                          bool& skip) override;

  // ---- What the operations share; public for the tests of each step ----
  // The root check's outcome besides the flags.
  struct RootCheck {
    bool unusable = false;
    bool removing = false;
    bool recreate = false;
  };

  // S_FALSE when the item is at the path, S_OK when it was followed to a new path (given back in
  // path), S_FALSE with missing set when it is gone, or a failure.
  HRESULT TrackDocument(Tyvo::MonTransaction* tx, AnsiStr& path, uint64_t index, bool check, bool& missing);
  HRESULT TrackFolder(Tyvo::MonTransaction* tx, AnsiStr& path, uint64_t index, bool check, bool& missing);
  HRESULT TrackByIndex(Tyvo::MonTransaction* tx, AnsiStr& path, uint64_t index, bool& missing);
  HRESULT CheckFreeSpace();
  HRESULT EnsureEncrypted(const Directory& folder);
  HRESULT CheckEncrypted(const Directory& folder, bool required, bool& encrypted);

  void CheckRootLocation(Tyvo::MonTransaction* tx, uint32_t& flags, RootCheck& check);
  bool CheckDevice(Tyvo::MonTransaction* tx, const AnsiStr& path);
  HRESULT RemoveCleanRoot();
  HRESULT CreateRoot();
  HRESULT WriteRootMarker(const Directory& folder);
  bool WriteFolderIcon(const QivGuiBase::File& marker, uint32_t iconIndex);
  bool SetFolderIcon(const QivGuiBase::File& marker, const AnsiStr& iconFile, uint32_t iconIndex);
  bool WriteSystemFile(const QivGuiBase::File& file, const AnsiStr& folderShortPath, const AnsiStr& content);

  // Foreign content of a folder: S_OK with race set when some was found (S_OK at once when race is
  // set already); IsDirtyFile and IsDirtyFolder give the item's path when it is foreign, else empty.
  HRESULT FindDirtyItems(const Directory& folder, bool& race, bool tracing);
  AnsiStr IsDirtyFile(const Directory& folder, const AnsiStr& name, bool tracing);
  AnsiStr IsDirtyFolder(const Directory& folder, const AnsiStr& name, bool tracing);

  // The path rules of the root's limits (see fsnames.cpp): true accepts the candidate; a rejection
  // sets the blocked error kind, text 0 with the numbers and the last error CO_E_PATHTOOLONG.
  bool AcceptPath(const AnsiStr& candidate, const AnsiStr& source, bool isFile);
  bool AcceptShortPath(const AnsiStr& candidate, const AnsiStr& source, bool isFile);
  // The validator the unique-name operations get with this store as context: by the engine's MaxPath.
  QivGuiBase::UniqueValidationCallback GetValidator() const;

  // The listing's filter (the store's markers and map set the folder's flags and stay out) and the
  // child entry a listed record gives.
  bool IsListedChild(const QivGuiBase::DirectoryEntry::Data& record, Tyvo::SEntry& folder);
  void FillChildEntry(Tyvo::SEntry& entry, const QivGuiBase::DirectoryEntry::Data& record,
                      const Tyvo::SEntry& folder);
  // The markers of pinned and placeholder folders; in object roots they do nothing (S_FALSE, true).
  HRESULT WritePinnedMarker(const Directory& folder);
  HRESULT RemovePinnedMarker(const Directory& folder);
  bool WritePurgeMarker(const Directory& folder);
  // Tells the shell that the item with this file index changed (found from the root on); kind is the
  // overlay it now has. False when it is not found inside the root.
  bool RefreshOverlay(uint64_t index, uint32_t kind);
  // The id map file: EF BB BF and the JSON text, hidden and system; text 125 on failure.
  HRESULT WriteIdMapFile(const QivGuiBase::File& file, const AnsiStr& json);
  bool RemovePurgeMarker(const Directory& folder);

  // Time stamps and tags of a created or written item (fscreate.cpp). ReadTimeStamps: false when
  // they cannot be read; the creation time goes into the entry only with ids that carry it. The
  // writers trace what they set and ignore failures; a change time of 0 takes the fallback.
  bool ReadTimeStamps(const AnsiStr& path, Tyvo::SEntry& entry, bool trace);
  void WriteTimeStamps(const AnsiStr& path, uint64_t createdAt, int64_t changedAt, int64_t fallbackChangedAt);
  void WriteChangeTime(const AnsiStr& path, int64_t changedAt, int64_t fallbackChangedAt);
  void WriteUserTags(const AnsiStr& path, const Tyvo::SEntry& entry);
  // The tags attribute into fsmeta1; it stays as it is when none can be read.
  void ReadUserTags(const AnsiStr& path, Tyvo::SEntry& entry);
  // The copy progress callback: the bytes copied go to the engine with the operation record.
  static bool ReportCopyProgress(long long total, long long transferred, void* context);

  const Directory& GetRootFolder() const { return root_; }
  const Directory& GetRecycleFolder() const { return recycle_; }
  uint32_t GetTracker() const { return tracker_; }
  Tyvo::FsSyncId GetRootId() const { return Tyvo::FsSyncId(rootIndex_, rootCreatedAt_); }
  const CurrentOperationFS& GetRecord() const { return record_; }
  CurrentOperationFS& GetRecord() { return record_; }
  // The paths of the root's items by index that the overlay refreshes look up.
  FSPathCache& GetPathCache() { return pathCache_; }

 private:
  ~FSStore() override;

  void EnterOperation(uint32_t code, const AnsiStr& text, const Tyvo::SEntry& entry, bool registerFlag);
  void EnterOperation(uint32_t code, const AnsiStr& text);
  HRESULT LeaveOperation(HRESULT result, bool drop = false);
  void TraceItem(const char* message, Tyvo::MonTransaction* tx, uint64_t index, const AnsiStr& path);
  void TraceApiError(const AnsiStr& path, const char* call);
  void TraceLine(const AnsiStr& text);
  bool ToResult(HRESULT& result, bool success);
  HRESULT SetSystemErrorTextPlain(int32_t number, uint32_t index);
  HRESULT SetSystemErrorText(int32_t number, const AnsiStr& argument, uint32_t index);
  HRESULT Track(Tyvo::MonTransaction* tx, AnsiStr& path, uint64_t index, bool check, bool folder, bool& missing);
  HRESULT ScanDirty(const Directory& folder, bool& race, bool tracing, unsigned depth);
  AnsiStr DirtyFolder(const Directory& folder, const AnsiStr& name, bool tracing, unsigned depth);
  void ClearRoot();
  bool RejectPath(uint32_t textNumber, uint32_t first, uint32_t second);
  HRESULT Rescue(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid, const Tyvo::SEntry& entry,
                 bool isFolder, bool& missing);
  HRESULT Move(Tyvo::MonTransaction* tx, const AnsiStr& sourcePath, const Tyvo::FsSyncId& sourceId,
               Tyvo::SEntry& entry, const AnsiStr& targetPath, const Tyvo::FsSyncId& targetId, bool isFolder,
               bool& missing, bool& inside);
  HRESULT CreateItem(Tyvo::MonTransaction* tx, const AnsiStr& folder, const Tyvo::SEntry& parent, Tyvo::SEntry& child,
                     bool isFolder, bool& cancel, HRESULT& subResult);
  // The parent folder of an operation found again by its index from the given path or the root.
  HRESULT TrackParent(Tyvo::MonTransaction* tx, AnsiStr& path, const Tyvo::SEntry& folder, bool& missing);
  // The path below the root, each name in turn, then the last name.
  AnsiStr BuildPath(const Tyvo::TextList& names, const AnsiStr& last) const;

  Tyvo::ISyncSystem* engine_;
  uint32_t errorKind_ = kFSErrorRetry;
  CurrentOperationFS record_;
  Directory root_;
  Directory recycle_;
  uint32_t tracker_ = 0;
  uint64_t rootIndex_ = 0;
  uint64_t rootCreatedAt_ = 0;
  bool withCreationTime_ = false;
  AnsiStr rootMarkerName_;
  AnsiStr idMapName_;
  AnsiStr pinnedMarkerName_;
  AnsiStr pendingDownloadName_;
  AnsiStr pendingRemovalName_;
  AnsiStr tagsAttributeName_;
  AnsiStr finderInfoAttributeName_;
  KroBase::Timer timers_[5];
  FSPathCache pathCache_;
};

// The local name of a server name: made safe as a file name, the extension kept apart when asked.
AnsiStr MakeLocalFileName(const AnsiStr& serverName, bool keepExtension);
// The text the n-th unique-name candidate carries: " (n + 1)".
AnsiStr UniqueSuffix(unsigned number);
// The validators for the unique-name operations; context is the FSStore.
bool CheckPathLength(const AnsiStr& candidate, const AnsiStr& source, bool isFile, void* context);
bool CheckShortPathLength(const AnsiStr& candidate, const AnsiStr& source, bool isFile, void* context);
// True when every file and subfolder below the folder fits the remaining length (names plus their
// separator, a folder also the reserve); visited holds the file indexes of the folders seen, so a link
// back up is checked once.
bool CheckTreeLength(bool shortNames, const Directory& folder, uint32_t remaining, uint32_t reserve,
                     std::vector<uint64_t>& visited);
// The length of a UTF-8 text in UTF-16 code units.
uint32_t Utf16Units(const AnsiStr& text);

// The product's full display name's desktop.ini for a folder shown with that icon; lines end in CR LF.
AnsiStr MakeDesktopIni(const AnsiStr& iconFile, uint32_t iconIndex);

}  // namespace CX
