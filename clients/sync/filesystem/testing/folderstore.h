// Test helper: the file-system store over a real host folder, as the desktop client's store behaves
// for the engine. Paths are host paths. An item's id is its inode and its creation time as statx
// reports it (the birth time as nanoseconds since 1601, or 0, a weak id, where the file system keeps
// none). Installed content is moved into place, or copied when it comes from another place below
// the root (a blob target). Id maps are files (".idmap", one "fsid|wsid|name" line per item) in
// their folder; rescued items go to the rescue folder, made when missing. Failures can be scripted
// per operation; every call is recorded.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/testing/doublebase.h"

namespace TyvoTest {

using QivGuiBase::AnsiStr;
using Tyvo::EntryList;
using Tyvo::FsSyncId;
using Tyvo::MonTransaction;
using Tyvo::SEntry;

class FolderStore : public Tyvo::IUBase<Tyvo::IFSStore>, public CallRecord {
 public:
  // Before any failure the last red state is retrying, with no text.
  FolderStore(const std::string& root, const std::string& rescue) : root_(root), rescue_(rescue) {
    SetLast(Tyvo::RED_RETRYING, "");
  }

  // The id of a host path; false when it cannot be read.
  static bool ReadId(const std::string& path, FsSyncId& id);
  // The name of the id map file of every folder.
  static constexpr const char* kIdMapName = ".idmap";
  // The file-manager pinning of a folder: its settings file holds "pinned", "unfirm" or "purged";
  // a listing reports it (unfirm without the file) and never lists the file itself.
  static constexpr const char* kPinningName = "desktop.ini";
  static bool WritePinning(const std::string& folder, const std::string& state);
  // The lines of a folder's id map.
  static std::vector<std::string> ReadIdMap(const std::string& folder);
  // The notes the store wrote (id map differences, dirty removals).
  std::vector<std::string> Notes() const {
    std::lock_guard<std::recursive_mutex> hold(opLock_);
    return notes_;
  }

  HRESULT STDMETHODCALLTYPE Initialize(const AnsiStr& rootPath, const AnsiStr& recyclePath,
                                       const Tyvo::FSInformation& root) override;
  HRESULT STDMETHODCALLTYPE GetLastRed(int32_t& red, AnsiStr& text) override;
  HRESULT STDMETHODCALLTYPE CheckRoot(MonTransaction* tx, const AnsiStr& rootPath, const AnsiStr& recyclePath,
                                      const Tyvo::FSInformation& fsRoot, const Tyvo::WSInformation& wsRoot,
                                      uint32_t flagsIn, uint32_t& flagsOut) override;
  HRESULT STDMETHODCALLTYPE NotifyStates(const Tyvo::IndexList& becameRed, const Tyvo::IndexList& becameBlue,
                                         const Tyvo::IndexList& becameClean) override;
  HRESULT STDMETHODCALLTYPE NoteDropped(const SEntry& entry) override;
  HRESULT STDMETHODCALLTYPE ResolveTargetPath(MonTransaction* tx, AnsiStr& path, const Tyvo::TextList& ancestors,
                                              const SEntry& entry, bool& hiddenOrWellKnown, bool& busy) override;
  HRESULT STDMETHODCALLTYPE ResolvePath(MonTransaction* tx, AnsiStr& path, const Tyvo::TextList& parentNames,
                                        SEntry& entry, bool& missing) override;
  HRESULT STDMETHODCALLTYPE FindDocumentById(MonTransaction* tx, AnsiStr& path, const SEntry& entry,
                                             bool& hiddenOrWellKnown, bool& skip) override;
  HRESULT STDMETHODCALLTYPE FindFolderById(MonTransaction* tx, AnsiStr& path, const SEntry& entry,
                                           bool& skip) override;
  HRESULT STDMETHODCALLTYPE GetFolderId(const AnsiStr& path, FsSyncId& id) override;
  HRESULT STDMETHODCALLTYPE SetFolderState(MonTransaction* tx, const AnsiStr& folderPath, SEntry& entry, bool purged,
                                           bool& missing) override;
  HRESULT STDMETHODCALLTYPE SetPinState(MonTransaction* tx, const AnsiStr& folderPath, SEntry& entry, bool pinned,
                                        bool& missing) override;
  HRESULT STDMETHODCALLTYPE BeginCreate(MonTransaction* tx, const SEntry& folder, unsigned documents,
                                        unsigned folders) override;
  HRESULT STDMETHODCALLTYPE EndCreate(MonTransaction* tx, HRESULT result) override;
  HRESULT STDMETHODCALLTYPE CreateDocument(MonTransaction* tx, const AnsiStr& folder, const SEntry& parent,
                                           SEntry& child, bool& cancel, HRESULT& subResult) override;
  HRESULT STDMETHODCALLTYPE CreateFolder(MonTransaction* tx, const AnsiStr& folder, const SEntry& parent,
                                         SEntry& child, bool& cancel, HRESULT& subResult) override;
  HRESULT STDMETHODCALLTYPE RemoveDocument(MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                                           const SEntry& entry, bool& missing, bool& dirty, bool rescue) override;
  HRESULT STDMETHODCALLTYPE RemoveFolder(MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                                         const SEntry& entry, bool& missing, bool& dirty, bool rescue) override;
  HRESULT STDMETHODCALLTYPE RescueDocument(MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                                           const SEntry& entry, bool& missing) override;
  HRESULT STDMETHODCALLTYPE RescueFolder(MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                                         const SEntry& entry, bool& missing) override;
  HRESULT STDMETHODCALLTYPE MoveDocument(MonTransaction* tx, const AnsiStr& sourcePath, const FsSyncId& sourceId,
                                         SEntry& entry, const AnsiStr& targetPath, const FsSyncId& targetId,
                                         bool& missing) override;
  HRESULT STDMETHODCALLTYPE MoveFolder(MonTransaction* tx, const AnsiStr& sourcePath, const FsSyncId& sourceId,
                                       SEntry& entry, const AnsiStr& targetPath, const FsSyncId& targetId,
                                       bool& missing, bool& refused) override;
  HRESULT STDMETHODCALLTYPE MapMovedItem(MonTransaction* tx, const AnsiStr& folderPath, const SEntry& folder,
                                         const SEntry& moved, bool remove, bool& missing) override;
  HRESULT STDMETHODCALLTYPE ApplyIdMap(MonTransaction* tx, const AnsiStr& folderPath, const SEntry& folder,
                                       const EntryList& children, bool& missing) override;
  HRESULT STDMETHODCALLTYPE ListFolder(MonTransaction* tx, const AnsiStr& folderPath, SEntry& folder,
                                       EntryList& children, bool& skip) override;
  HRESULT STDMETHODCALLTYPE PrepareRename(MonTransaction* tx, const SEntry& folder, SEntry& child,
                                          bool& skip) override;
  HRESULT STDMETHODCALLTYPE PrepareUpload(MonTransaction* tx, const SEntry& folder, const SEntry& entry,
                                          const FsSyncId& rootId, bool inlineContent, AnsiStr& file, AnsiStr& fileText,
                                          AnsiStr& secondFile, AnsiStr& secondText, bool& temporary,
                                          bool& skip) override;
  HRESULT STDMETHODCALLTYPE RenameLocal(MonTransaction* tx, const SEntry& folder, SEntry& child, bool& skip) override;
  HRESULT STDMETHODCALLTYPE InstallContent(MonTransaction* tx, AnsiStr& text, const AnsiStr& sourceFile,
                                           const SEntry& folder, SEntry& entry, bool& skip,
                                           bool& modifiedLocally) override;
  HRESULT STDMETHODCALLTYPE ApplyPermissions(MonTransaction* tx, const SEntry& folder, SEntry& child,
                                             bool& skip) override;
  HRESULT STDMETHODCALLTYPE ApplyMetadata(MonTransaction* tx, const SEntry& folder, SEntry& child,
                                          bool& skip) override;

 private:
  // The host path of the folder or document whose inode is index, searched below the root.
  bool FindById(uint64_t index, std::string& path) const;
  // A failure of the host: the red state retrying, the system's text.
  HRESULT HostFailure(int error, const std::string& what);
  HRESULT Remove(const AnsiStr& folderPath, const SEntry& entry, bool folder, bool& missing, bool& dirty,
                 bool rescue, const char* operation);
  HRESULT Rescue(const std::string& path, bool& missing);
  HRESULT Move(const AnsiStr& sourcePath, SEntry& entry, const AnsiStr& targetPath, bool folder, bool& missing,
               bool& refused, const char* operation);

  std::string root_;
  std::string rescue_;
  std::vector<std::string> notes_;
  // The engine's threads call in at once; one operation runs at a time.
  mutable std::recursive_mutex opLock_;
};

}  // namespace TyvoTest
