// The desktop client's stores of one sync root, which the engine creates through the client and
// works on: the file-system store (the local folder) and the workspace store (the server side).
//
// Operations are virtual slots in the order declared here, after those of IUnknown; the client's
// objects implement them. Every operation that takes a transaction returns an HRESULT; the out
// flags "missing" and "skip" tell the engine to leave the item alone, "unreachable" that the server
// could not be reached. Entries are the engine's records; lists of them are Vector<SEntry, 200>.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/async/interfaces.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "plat/com.h"
#include "plat/error.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace Monitoring {
class MonTransaction;
}

namespace Tyvo {

using Monitoring::MonTransaction;

using EntryList = Vector<SEntry, 200>;
using IndexList = Vector<uint64_t, 200>;
using TextList = Vector<AnsiStr, 200>;
using TimeList = Vector<int64_t, 200>;

// E_CHANGED_STATE, as the workspace store's upload answers a file that changed while it was sent.
constexpr HRESULT kUploadFileChanged = static_cast<HRESULT>(0x8000000C);

struct IFSStore : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(const AnsiStr& rootPath, const AnsiStr& recyclePath,
                                               const FSInformation& root) = 0;
  // The red state given to the store's last failure (1 retrying or 0x10000 blocking) and its text.
  virtual HRESULT STDMETHODCALLTYPE GetLastRed(int32_t& red, AnsiStr& text) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckRoot(MonTransaction* tx, const AnsiStr& rootPath,
                                              const AnsiStr& recyclePath, const FSInformation& fsRoot,
                                              const WSInformation& wsRoot, uint32_t flagsIn,
                                              uint32_t& flagsOut) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyStates(const IndexList& becameRed, const IndexList& becameBlue,
                                                 const IndexList& becameClean) = 0;
  virtual HRESULT STDMETHODCALLTYPE NoteDropped(const SEntry& entry) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResolveTargetPath(MonTransaction* tx, AnsiStr& path, const TextList& ancestors,
                                                      const SEntry& entry, bool& hiddenOrWellKnown,
                                                      bool& busy) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResolvePath(MonTransaction* tx, AnsiStr& path, const TextList& parentNames,
                                                SEntry& entry, bool& missing) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindDocumentById(MonTransaction* tx, AnsiStr& path, const SEntry& entry,
                                                     bool& hiddenOrWellKnown, bool& skip) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFolderById(MonTransaction* tx, AnsiStr& path, const SEntry& entry,
                                                   bool& skip) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFolderId(const AnsiStr& path, FsSyncId& id) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFolderState(MonTransaction* tx, const AnsiStr& folderPath, SEntry& entry,
                                                   bool purged, bool& missing) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPinState(MonTransaction* tx, const AnsiStr& folderPath, SEntry& entry,
                                                bool pinned, bool& missing) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginCreate(MonTransaction* tx, const SEntry& folder, unsigned documents,
                                                unsigned folders) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndCreate(MonTransaction* tx, HRESULT result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDocument(MonTransaction* tx, const AnsiStr& folder, const SEntry& parent,
                                                   SEntry& child, bool& cancel, HRESULT& subResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFolder(MonTransaction* tx, const AnsiStr& folder, const SEntry& parent,
                                                 SEntry& child, bool& cancel, HRESULT& subResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveDocument(MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                                                   const SEntry& entry, bool& missing, bool& dirty,
                                                   bool rescue) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFolder(MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                                                 const SEntry& entry, bool& missing, bool& dirty, bool rescue) = 0;
  virtual HRESULT STDMETHODCALLTYPE RescueDocument(MonTransaction* tx, const AnsiStr& folderPath,
                                                   uint64_t parentFsid, const SEntry& entry, bool& missing) = 0;
  virtual HRESULT STDMETHODCALLTYPE RescueFolder(MonTransaction* tx, const AnsiStr& folderPath, uint64_t parentFsid,
                                                 const SEntry& entry, bool& missing) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveDocument(MonTransaction* tx, const AnsiStr& sourcePath,
                                                 const FsSyncId& sourceId, SEntry& entry,
                                                 const AnsiStr& targetPath, const FsSyncId& targetId,
                                                 bool& missing) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFolder(MonTransaction* tx, const AnsiStr& sourcePath,
                                               const FsSyncId& sourceId, SEntry& entry, const AnsiStr& targetPath,
                                               const FsSyncId& targetId, bool& missing, bool& refused) = 0;
  // remove: false adds the moved item to the folder's id map, true takes it out.
  virtual HRESULT STDMETHODCALLTYPE MapMovedItem(MonTransaction* tx, const AnsiStr& folderPath,
                                                 const SEntry& folder, const SEntry& moved, bool remove,
                                                 bool& missing) = 0;
  // children: the folder's entries as the engine holds them; the map is written from them.
  virtual HRESULT STDMETHODCALLTYPE ApplyIdMap(MonTransaction* tx, const AnsiStr& folderPath, const SEntry& folder,
                                               const EntryList& children, bool& missing) = 0;
  virtual HRESULT STDMETHODCALLTYPE ListFolder(MonTransaction* tx, const AnsiStr& folderPath, SEntry& folder,
                                               EntryList& children, bool& skip) = 0;
  virtual HRESULT STDMETHODCALLTYPE PrepareRename(MonTransaction* tx, const SEntry& folder, SEntry& child,
                                                  bool& skip) = 0;
  // inlineContent: the content is asked for as text (fileText, its digest in secondText) for a
  // creation; otherwise as a file (file, secondFile, and a document path in fileText), which the
  // engine removes after the upload when temporary is set.
  virtual HRESULT STDMETHODCALLTYPE PrepareUpload(MonTransaction* tx, const SEntry& folder, const SEntry& entry,
                                                  const FsSyncId& rootId, bool inlineContent, AnsiStr& file,
                                                  AnsiStr& fileText,
                                                  AnsiStr& secondFile, AnsiStr& secondText, bool& temporary,
                                                  bool& skip) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenameLocal(MonTransaction* tx, const SEntry& folder, SEntry& child,
                                                bool& skip) = 0;
  virtual HRESULT STDMETHODCALLTYPE InstallContent(MonTransaction* tx, AnsiStr& text, const AnsiStr& sourceFile,
                                                   const SEntry& folder, SEntry& entry, bool& skip,
                                                   bool& modifiedLocally) = 0;
  virtual HRESULT STDMETHODCALLTYPE ApplyPermissions(MonTransaction* tx, const SEntry& folder, SEntry& child,
                                                     bool& skip) = 0;
  virtual HRESULT STDMETHODCALLTYPE ApplyMetadata(MonTransaction* tx, const SEntry& folder, SEntry& child,
                                                  bool& skip) = 0;

 protected:
  ~IFSStore() = default;
};

// What the engine makes of a store call that reported the server unreachable through its out flag
// (the store itself may answer S_FALSE then): a failure, so that such an answer is never taken as
// done, neither as the server's state nor as a change the server made.
inline constexpr HRESULT kServerUnreachable = HRESULT_FROM_WIN32(2250);  // ERROR_NOT_CONNECTED

struct IWSStore : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(const AnsiStr& rootContext, const WSInformation& root) = 0;
  // Always blocking (0x10000), and the text of the store's last failure.
  virtual HRESULT STDMETHODCALLTYPE GetLastRed(int32_t& red, AnsiStr& text) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reconnect(MonTransaction* tx, const AnsiStr& user, const AnsiStr& userDisplayName,
                                              const WSInformation& root, WSInformation& newRoot, AnsiStr& text,
                                              TextList& inclusions, TextList& exclusions) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterDevice(MonTransaction* tx, const AnsiStr& dataLocation) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOffline(MonTransaction* tx, const SEntry& entry, bool pinned,
                                               bool& unreachable) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateChangeSubscription(MonTransaction* tx, AnsiStr& answer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChangedObjects(MonTransaction* tx, const AnsiStr& subscription,
                                                      int64_t latestChange, const TextList& known,
                                                      TextList& changed, TimeList& changedAt,
                                                      uint64_t& requestSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdateChangeSubscriptionObjects(MonTransaction* tx, const AnsiStr& subscription,
                                                                    int64_t& referenceTime, const TextList& wsids,
                                                                    uint64_t& requestSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteChangeSubscription(MonTransaction* tx, const AnsiStr& request) = 0;
  // Implemented as doing nothing by the client; the engine does not rely on it.
  virtual HRESULT STDMETHODCALLTYPE Reserved(MonTransaction* tx) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateObject(MonTransaction* tx, const SEntry& parent, SEntry& child,
                                                 const AnsiStr& fileText, const AnsiStr& secondText,
                                                 bool& skip) = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(MonTransaction* tx, const AnsiStr& parentWsid, const SEntry& entry,
                                           bool& unreachable) = 0;
  virtual HRESULT STDMETHODCALLTYPE Move(MonTransaction* tx, const AnsiStr& sourceWsid, SEntry& entry,
                                         const AnsiStr& targetWsid, bool unshare, bool& unreachable) = 0;
  // The folder's server name, change time and metadata come back refreshed after a complete listing.
  virtual HRESULT STDMETHODCALLTYPE ListChildren(MonTransaction* tx, SEntry& folder, EntryList& children,
                                                 bool& unreachable, bool& incomplete) = 0;
  // The transfer thread is asked IsCancelled while the content comes. The entry takes the answer's
  // clean point, change times and flags.
  virtual HRESULT STDMETHODCALLTYPE Download(MonTransaction* tx, const AnsiStr& lanSource, const AnsiStr& lanText,
                                             AnsiStr& temporaryFile, SEntry& entry, bool& rescue,
                                             ISyncRunning* thread) = 0;
  virtual HRESULT STDMETHODCALLTYPE Rename(MonTransaction* tx, SEntry& child, bool& skip) = 0;
  // kUploadFileChanged: the local file changed while it went up; the server kept what it had.
  virtual HRESULT STDMETHODCALLTYPE Upload(MonTransaction* tx, const AnsiStr& file, const AnsiStr& secondFile,
                                           const AnsiStr& text, SEntry& entry, bool& rescue,
                                           ISyncRunning* thread) = 0;
  virtual HRESULT STDMETHODCALLTYPE UpdateMetadata(MonTransaction* tx, SEntry& child, bool& skip) = 0;

 protected:
  ~IWSStore() = default;
};

}  // namespace Tyvo
