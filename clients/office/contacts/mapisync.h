// The contact-sync add-in object in Outlook: a hidden window that the desktop client's contact worker
// posts its answers to, one cycle timer, and the cycle that moves each context's changes between
// Outlook and the context's state directory. Everything runs on Outlook's user-interface thread.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/office/contacts/contactcontext.h"
#include "clients/office/contacts/contactnotify.h"
#include "clients/office/counters/factory.h"
#include "clients/office/export.h"
#include "plat/winuser.h"
#include "qiv/etc/tp/source/tpoevent/extension.h"

namespace OxAddIn {

class MapiSync;

// A sink on one opened Outlook item or one explorer; made by the event-sink part.
class OXADDIN_API ContactSink {
 public:
  virtual ~ContactSink();
  virtual bool IsLoaded() const = 0;
  virtual bool HasPendingChange() const = 0;
  virtual void Disconnect() = 0;
  virtual void Release() = 0;
  // An item sink's pending change, handed over once; false for every other sink.
  virtual bool TakeChange(MapiChangeIdentity& out);
  uint32_t serial = 0;
};

// What one local pass did, summed over its contexts.
struct LocalPassCounts {
  uint32_t folderArrivals = 0;
  uint32_t folderRepairs = 0;
  uint32_t leafArrivals = 0;
  uint32_t leafChanges = 0;
  uint32_t leafRemovals = 0;
  // The running sum each context counts its own share of (repairs are not local changes).
  uint32_t Sum() const { return folderArrivals + leafArrivals + leafChanges + leafRemovals; }
};

// The changes whose contact lives in the folder, in their order.
OXADDIN_API void FilterChanges(const MapiFolder& folder, const std::vector<MapiChangeIdentity>& all,
                               std::vector<MapiChangeIdentity>& selected);

// The parts of the contact sync that its object calls and that are built beside it: the folder tree,
// the local and remote passes, the ribbon's state and the event sinks. Each default calls the
// object's own; tests put a recording one in place.
class OXADDIN_API ContactSyncLater {
 public:
  virtual ~ContactSyncLater();
  virtual bool ConnectFolders(MapiSync& sync, ContactContext& context);
  virtual void DisconnectContext(MapiSync& sync, ContactContext& context);
  virtual void ProcessLocal(MapiSync& sync);
  virtual bool ProcessDownload(MapiSync& sync, ContactContext& context);
  virtual bool ProcessRaceCheck(MapiSync& sync, ContactContext& context);
  virtual void ProcessUpload(MapiSync& sync, ContactContext& context);
  // The context's namespace folder, created when missing; shown when `show` is set (else only when it
  // had to be created).
  virtual bool SyncRootFolder(MapiSync& sync, ContactContext& context, bool show);
  virtual void InvalidateState(MapiSync& sync);
  virtual void ComplainUnsupported(MapiSync& sync);
  // The root folder node's Outlook folder (a reference the caller releases); false to skip the context.
  virtual bool AccessRootFolder(MapiSync& sync, ContactContext& context, IDispatch** folder);
  virtual ContactSink* CreateItemSink(HWND window, uint32_t serial, IDispatch* item);
  virtual ContactSink* CreateFolderUiSink(uint32_t serial, IDispatch* explorer);
};

OXADDIN_API ContactSyncLater& GetContactSyncLater();
OXADDIN_API void SetContactSyncLater(ContactSyncLater* later);  // null puts the default back; not owned

class OXADDIN_API MapiSync : public QivTP::Office::Extension {
 public:
  static constexpr UINT_PTR kCycleTimer = 172;
  static constexpr UINT kSwitched = 1042;
  static constexpr UINT kOpen = 1064;
  static constexpr UINT kSync = 1065;
  static constexpr UINT kItemAdded = kContactItemAdded;
  static constexpr UINT kItemChanged = kContactItemChanged;
  static constexpr UINT kUnsupported = kContactUnsupported;
  static constexpr UINT kFolderDeleted = kContactFolderDeleted;
  static constexpr UINT kFolderMoved = kContactFolderMoved;
  static constexpr UINT kUploadDone = 1072;
  static constexpr UINT kUploadFailed = 1073;
  static constexpr UINT kDownloadDone = 1075;
  static constexpr UINT kDownloadFailed = 1076;
  static constexpr UINT kIdleMs = 900000;
  static constexpr UINT kBusyMs = 200;
  static constexpr ULONGLONG kHotMs = 500;
  static constexpr uint32_t kPruneEvery = 32;
  static constexpr DISPID kDispParent = 0xF001;
  static constexpr DISPID kDispName = 0x3001;
  static constexpr DISPID kDispUser2 = 0x8050;

  MapiSync();

  static bool RegisterSink();
  static void UnregisterSink();
  static LRESULT CALLBACK Sink(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static bool Notify(HWND window, UINT message, const char* what);
  static void ShowError(AnsiStr& error, const char* what);
  // Seconds from 1 January 2021 00:00:00 to the local time now.
  static int64_t LoadCodeBaseNow();
  static bool ForgetState(const QivGuiBase::File& file, const char* what);
  static bool AssignContext(const AnsiStr& text, IDispatch* item);
  // Records a photo changed in Outlook in the folder's uc for upload (photoSeen: Outlook told of a
  // change of the photo attachment); 1 when a change was recorded.
  // The entries of a directory, in the system's order; 0 with the error set when it cannot be listed.
  static unsigned ReadDirectory(AnsiStr& error, const QivGuiBase::Directory& dir, std::vector<MapiDirEntry>& entries);
  // Gives the folder its state's "hint" back as its name (and its address-book role); false only when
  // a needed rename failed.
  static bool AssignFolderName(const QivGuiBase::KVMap& state, IDispatch* folder, int& renameCount);
  // The folder of that name in a Folders list (case ignored), else a new one of the type; a leaf is
  // always a new, saved contact. node holds it with a reference, or nothing.
  static void MatchOrCreate(const AnsiStr& name, IDispatch* list, IDispatch*& node, bool leaf, long type);
  // The node the state's hint names below parent, matched or made; its ids go into the state.
  static void MatchNode(QivGuiBase::KVMap& state, IDispatch* parent, IDispatch*& node, bool leaf);
  // One remote pass over a context: the server's folder and contact states of its ds directories
  // applied to Outlook; false when the pass stopped after its time budget, else the race check's result.
  bool ProcessDownload(ContactContext& context);
  // The node's folder state applied below parent; folder holds the node's Outlook folder (a reference)
  // or nothing.
  void ProcessRemoteFolderModifications(const AnsiStr& contextName, MapiFolder& node, NodeCount& created,
                                        NodeCount& removed, NodeCount& modified, IDispatch* parent, IDispatch*& folder);
  // The contact entries of the node's ds directory applied to its folder; stopped once the window
  // message has used its time budget.
  void ProcessRemoteLeafModifications(const AnsiStr& contextName, MapiFolder& node, NodeCount& created,
                                      NodeCount& removed, NodeCount& modified, IDispatch* folder, bool& stopped);
  // The folder's name given back and the state kept as dc\name; 1 when the folder was renamed.
  int MergeFolderNodeModifications(AnsiStr& error, const AnsiStr& contextName, MapiFolder& node, const AnsiStr& name,
                                   const QivGuiBase::KVMap& state, IDispatch* folder);
  // The server's state of one contact merged into it with the pending local changes; the number of
  // properties and photo saves written into the contact.
  unsigned MergeLeafNodeModifications(AnsiStr& error, const AnsiStr& contextName, const MapiFolder& node,
                                      const AnsiStr& entry, const QivGuiBase::KVMap& record, IDispatch* contact,
                                      bool born);
  // The five name parts written where they differ; true when any changed the contact.
  static bool AssignNameParts(const QivGuiBase::KVMap& properties, IDispatch* contact);
  // The upload results of every address book read and dropped; the first message goes to the context.
  void ProcessUpload(ContactContext& context);
  static void ProcessRemoteUploads(const MapiFolder& node, AnsiStr& message);
  // The context's root folder, else its namespace folder found or made; shown unless quiet (and
  // always when the namespace folder had to be looked for). False when neither could be had.
  bool SyncRootFolder(ContactContext& context, bool quiet);
  // The folder in the active explorer, else in an explorer of its own.
  void ShowFolder(IDispatch* folder);

  // The ribbon: the group "Gsync" on the Contacts tab with the context menu "Mstate", and the folder
  // context menu's button "Bhtml" that opens a synchronised folder's server object.
  WideStr GetUi(unsigned typeIndex, unsigned posIndex) override;
  WideStr GetMenuUi(const AnsiStr& id, IDispatch* context) override;
  WideStr GenerateMenu(const AnsiStr& id);
  using QivTP::ComAddIn::Server::GetControlState;
  bool GetControlState(const AnsiStr& id, const AnsiStr& tag, IDispatch* context,
                       QivTP::ComAddIn::RibbonControlState state) override;
  using QivTP::ComAddIn::Server::GetControlText;
  WideStr GetControlText(const AnsiStr& id, const AnsiStr& tag, IDispatch* context,
                         QivTP::ComAddIn::RibbonControlText kind) override;
  using QivTP::ComAddIn::Server::GetControlPict;
  long GetControlPict(const AnsiStr& id, const AnsiStr& tag, IDispatch* context, IDispatch** picture) override;
  using QivTP::ComAddIn::Server::ButtonAction;
  bool ButtonAction(const AnsiStr& id, const AnsiStr& tag, IDispatch* context) override;
  AnsiStr GetStateLabel() const;
  // The domain href and wsid of the synchronised address book that the folder is; false for none.
  bool LookupContextWsid(IDispatch* folder, AnsiStr& href, AnsiStr& wsid);
  // Office reads the "Mstate" control again (once it handed over its ribbon).
  void InvalidateState();

  // One slice of the collision check of an address book; stopped when the slice ran out of time.
  void RemoveCollisions(MapiFolder& node, IDispatch* folder, bool check, bool& stopped);
  // The collision check of every address book that needs one; true when all are complete.
  bool ProcessRaceCheck(ContactContext& context);
  // Keeps the group's first contact where a ".meta" record names one of the group; the others go.
  void ResolveCollisions(const MapiFolder& folder, const CollisionGroup& group);
  // One local pass: what the sinks saw since the last one becomes state files for the desktop
  // client, and changes contact sync cannot follow are undone.
  void ProcessLocal();
  void ProcessLocalContext(ContactContext& context, const std::vector<MapiChangeIdentity>& changes,
                           LocalPassCounts& counts);
  void ProcessLocalFolder(const AnsiStr& contextKey, const MapiFolder& folder, const MapiFolder::ListArrivals& arrivals,
                          const MapiFolder::ListRemovals& removals, bool folderListChanged,
                          const std::vector<MapiChangeIdentity>& changes, LocalPassCounts& counts);
  unsigned ProcessLocalArrivals(const AnsiStr& contextKey, const MapiFolder& folder, const std::vector<Val>& arrivals,
                                bool leaf);
  bool IsExternalArrival(const AnsiStr& contextKey, const MapiFolder& folder, const QivGuiBase::KVMap& arrival,
                         IDispatch* item, bool leaf);
  static unsigned ProcessLocalRemovals(const MapiFolder& folder, const std::vector<Val>& removals);
  unsigned ProcessLocalLeafChanges(const MapiFolder& folder, const AnsiStr& stem, IDispatch* item, bool photoSeen);
  // The box of an unsupported modification, one at a time, owned by the active explorer's window.
  void ComplainUnsupported(unsigned mainText, unsigned contentText);
  static unsigned ProcessLocalPhotoChanges(const MapiFolder& folder, const AnsiStr& stem, IDispatch* contact,
                                           bool photoSeen);

  void CreateSink();
  void RemoveSink();
  void StartSequence();
  void StopSequence();
  void ScheduleNextCycle(UINT milliseconds);
  void CancelNextCycle();
  void SyncCycle();
  void ProcessRemote();
  void AfterDownload(UINT message, int64_t code);
  void AfterUpload(int64_t code);
  void EndUserAction(UINT message);
  void AfterLocalChange();
  void UiThreadEntered();
  void UiThreadLeft();

  void InitContexts();
  void ExitContexts();
  bool LookupContextKey(const AnsiStr& key, bool reify, uint32_t& index);
  bool LookupCurrentContext(bool reify, uint32_t& index);
  bool KnownContextCode(int64_t code, uint32_t& index) const;
  bool LookupContextObject(IDispatch* folder, uint32_t& index);
  bool LookupKeyIndex(const AnsiStr& key, uint32_t& index) const;
  bool LookupNameIndex(const AnsiStr& name, uint32_t& index) const;
  bool AnyActiveContext() const;
  void ForgetClientState(ContactContext& context);
  // The node's Outlook folder by its "this.folder" state (a reference in folder); a root that the
  // user moved away or into Deleted Items makes the context forget its Outlook state.
  bool AccessFolderNode(ContactContext& context, MapiFolder& node, IDispatch*& folder);
  // The context's tree from its state directory, each node with its sinks; false when the root's
  // folder cannot be had.
  bool ConnectFolders(ContactContext& context);

  void DocumentLoad(IDispatch* item) override;
  void WindowCreate(IDispatch* window) override;

  HWND GetSinkWindow() const { return window_; }
  uint64_t GetCycleTimer() const { return cycleTimer_; }
  int64_t GetLoadCodeBase() const { return loadCodeBase_; }
  std::vector<ContactContext>& GetContexts() { return contexts_; }
  bool IsLocalChangePending() const { return localChangePending_; }
  bool IsSyncRequested() const { return syncRequested_; }
  const std::vector<ContactSink*>& GetItemSinks() const { return itemSinks_; }
  const std::vector<ContactSink*>& GetExplorerSinks() const { return explorerSinks_; }
  const AnsiStr& GetTrashStoreId() const { return trashStoreId_; }
  const AnsiStr& GetTrashEntryId() const { return trashEntryId_; }

 protected:
  ~MapiSync() override;
  long OnEnter(Transition transition) override;
  long OnLeave(Transition transition) override;

 private:
  void InitTrashIdentity();
  void ConnectExplorers();
  void DisconnectSinks();
  void HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  HWND window_ = nullptr;
  uint64_t cycleTimer_ = 0;
  ULONGLONG messageStart_ = 0;
  int64_t loadCodeBase_ = 0;
  std::vector<ContactContext> contexts_;
  AnsiStr trashStoreId_;
  AnsiStr trashEntryId_;
  bool localChangePending_ = false;
  bool syncRequested_ = false;
  std::vector<ContactSink*> itemSinks_;
  uint32_t itemSinkSerial_ = 0;
  std::vector<ContactSink*> explorerSinks_;
  uint32_t explorerSinkSerial_ = 0;
  bool complaining_ = false;
};

class OXADDIN_API MapiSyncFactory final : public Factory {
 public:
  MapiSyncFactory();
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
};

}  // namespace OxAddIn
