// The move-box add-in object in Outlook: mails that land in an Outlook folder connected to a server
// location are filed there by the desktop client's move worker. The object keeps one box per user
// context, owns a hidden top-level window that the desktop client and the folder sinks reach, drives
// its work with two one-shot timers, runs a monitoring thread, offers the folder context-menu
// commands, and records each filed mail in its folder's state directory. Everything but the
// monitoring thread runs on Outlook's user-interface thread and takes no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/monitoring/thread/monthread.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/office/counters/factory.h"
#include "clients/office/export.h"
#include "clients/office/mailbox/boxcontext.h"
#include "plat/winuser.h"
#include "qiv/etc/tp/source/tpoevent/extension.h"

namespace OxAddIn {

class MapiMove;

// The connection request 604 of another process: four quoted values (backslash escapes), the state
// directory of a folder record, one not used, the source folder as JSON ("entryId", "storeId") and
// the target workspace as JSON ("wsid"; "wsenc" false and "wsname" the id when left out).
struct ConnectionRequest {
  AnsiStr directory;
  AnsiStr entryId;
  AnsiStr storeId;
  AnsiStr workspace;
  bool encrypted = false;
  AnsiStr workspaceName;
};
// False with the refusal and its detail when the request names no source, no target or an invalid one.
OXADDIN_API bool ReadConnectionRequest(const AnsiStr& text, ConnectionRequest& request, AnsiStr& what,
                                       AnsiStr& detail);

// The monitoring thread of the move box; counts itself among the move-box objects.
class OXADDIN_API MapiMoveMonitor : public Monitoring::MonitoringThread {
 public:
  MapiMoveMonitor();
  ~MapiMoveMonitor() override;
  // The box's context registered for monitoring; its transaction module.
  uint32_t RegisterBox(BoxContext& box);
};

// What the move-box object calls through a seam: each default runs the move box's own operation
// below. Tests put a recording one in place.
class OXADDIN_API MoveBoxLater {
 public:
  virtual ~MoveBoxLater();
  // The connection request 604; its answer is the window procedure's.
  virtual LRESULT SetupConnection(MapiMove& move, const AnsiStr& text);
  virtual void InitBoxes(MapiMove& move);
  virtual void ExitBoxes(MapiMove& move);
  // The box of the user context's registry key, found or loaded; its position.
  virtual bool AppendContext(MapiMove& move, const AnsiStr& key, unsigned& index);
  virtual void PrepareAll(MapiMove& move);
  virtual void Cycle(MapiMove& move, bool timer, int32_t doneCount);
  virtual uint32_t RegisterBox(MapiMoveMonitor& monitor, BoxContext& box);
  virtual bool DropConnection(MapiMove& move, const Monitoring::MonTransaction& transaction, BoxFolder& record,
                              const AnsiStr& stashName, bool dropped);
  // The folder opened through its server-based store (a reference), or null with the reason.
  virtual IDispatch* OpenServerFolder(MapiMove& move, AnsiStr& error, IDispatch* folder);
};

OXADDIN_API MoveBoxLater& GetMoveBoxLater();
OXADDIN_API void SetMoveBoxLater(MoveBoxLater* later);  // null puts the default back; not owned

class OXADDIN_API MapiMove : public QivTP::Office::Extension {
 public:
  static constexpr UINT_PTR kCheckTimer = 181;
  static constexpr UINT_PTR kCycleTimer = 182;
  static constexpr UINT kCheckMs = 100;
  static constexpr UINT kCycleMs = 1000;
  static constexpr UINT kSwitched = 1042;
  static constexpr UINT kItemAdded = 1066;
  static constexpr UINT kWorkPending = 1119;
  static constexpr UINT kCheckRequest = 1120;
  static constexpr UINT kRunDone = 1121;
  static constexpr ULONG_PTR kConnectNode = 604;
  // Event numbers of the move box's monitoring.
  static constexpr uint64_t kEventSeen = 551;
  static constexpr uint64_t kEventSave = 552;
  static constexpr uint64_t kEventDrop = 553;
  static constexpr uint64_t kEventPrepareStash = 561;
  static constexpr uint64_t kEventConcludeStash = 562;
  static constexpr uint64_t kEventInitConnection = 571;
  static constexpr uint64_t kEventDropConnection = 572;
  static constexpr uint64_t kEventInitContext = 581;
  static constexpr uint64_t kEventStash = 591;
  static constexpr uint64_t kEventCycle = 592;
  // How long one handling of the sink window may keep Outlook's user interface busy.
  static constexpr uint32_t kYieldMs = 2000;
  // How many characters of a subject name a mail's data file.
  static constexpr unsigned kSubjectChars = 20;

  MapiMove();

  static bool RegisterSink();
  static void UnregisterSink();
  static LRESULT CALLBACK Sink(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // The monitoring module of the move box's events ("KRO MAPI Move").
  static uint32_t EventModule();

  void CreateSink();
  void RemoveSink();
  void ScheduleCheck();
  void ScheduleNextCycle();
  void CancelCheck();
  void CancelCycle();
  // Message 1120 to the desktop client of every box, in box order.
  void Check();
  void CheckCurrentContext();
  void InitTrashIdentity();
  void StartupMonitor();
  void ShutdownMonitor();

  // A temporary file removed again when success is false.
  static void Cleanup(bool success, const QivGuiBase::File& file);
  void Error(const Monitoring::MonTransaction& transaction, uint64_t event, const AnsiStr& what,
             const AnsiStr& detail) const;
  static void Error(const AnsiStr& what, const AnsiStr& detail);
  void Warning(const Monitoring::MonTransaction& transaction, uint64_t event, const AnsiStr& what) const;
  void DescribeChange(const Monitoring::MonTransaction& transaction, uint64_t event, const AnsiStr& stored,
                      const AnsiStr& current, const AnsiStr& what) const;
  void DescribeFolder(const Monitoring::MonTransaction& transaction, uint64_t event, const BoxFolder& boxFolder,
                      IDispatch* folder) const;
  static void DescribeStore(IDispatch* store, AnsiStr& text);

  // True when the folder lies in Outlook's Deleted Items or has no parent at all.
  bool IsItemTrashed(AnsiStr& error, bool& noParent, IDispatch* folder) const;
  // The stash folder's name: U+2192, a blank and the box's label with the user.
  static AnsiStr GetStashNodeName(const BoxContext& box);

  // The boxes: loaded from the desktop client's user contexts at connection, one added for a user
  // context met later, their sinks released at disconnection.
  void InitBoxes();
  bool AppendContext(const AnsiStr& key, unsigned& index);
  bool InitBoxFolders(BoxContext& box);
  void ExitBoxes();
  // The processing cycle: new mails moved into their stash folders and recorded, the state files
  // worked off, the desktop client told of waiting work.
  void Cycle(bool timer, int32_t doneCount);
  bool CycleBox(BoxContext& box, bool timer, int32_t doneCount);
  void PrepareAll();
  void PrepareBox(BoxContext& box);
  void PrepareState(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* folder,
                    const AnsiStr& nodeName, int32_t& full, int32_t& read, int32_t& moved, int32_t& todo);
  void ProcessState(const Monitoring::MonTransaction& transaction, BoxFolder& record, const BoxFolder::Listing& listing,
                    unsigned& save, unsigned& busy, unsigned& done);
  // True, with the cycle timer started, once this handling has run longer than kYieldMs.
  bool UiYieldDue();

  // The connection of a folder to a workspace (request 604; its answer is always 0), its stash
  // folder (a new reference or null) and the end of the connection.
  LRESULT SetupConnection(const AnsiStr& text);
  IDispatch* PrepareNode(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* folder,
                         const AnsiStr& name, bool describe);
  IDispatch* EnsureStashNode(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* parent,
                             const AnsiStr& name, bool describe);
  // The folder opened through its store past the local cache (a reference), or null with the reason.
  IDispatch* OpenServerFolder(AnsiStr& error, IDispatch* folder);
  bool DropConnection(const Monitoring::MonTransaction& transaction, BoxFolder& record, const AnsiStr& name,
                      bool dropped);
  void ConcludeNode(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* folder,
                    const AnsiStr& name, bool dropped, bool& renamed);
  // Whether the parent holds the stash folder.
  bool RemoveStashNode(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* parent,
                       const AnsiStr& name, bool dropped, bool& renamed);
  // U+25CF, a blank and the stash name without its first two characters.
  static AnsiStr DroppedNodeName(const AnsiStr& stashName);
  bool LookupBoxFolderByDir(const AnsiStr& directory, unsigned& box, unsigned& folder) const;

  // The folder context menu's model.
  bool LookupCurrent(unsigned& index) const;
  bool LookupContextKey(const AnsiStr& key, unsigned& index) const;
  bool LookupBoxFolder(const AnsiStr& entry, const AnsiStr& serverEntry, const AnsiStr& store, unsigned& box,
                       unsigned& folder) const;
  bool IdentifyFolder(AnsiStr& reason, IDispatch* folder, AnsiStr& entry, AnsiStr& serverEntry, AnsiStr& store,
                      AnsiStr& messageClass, AnsiStr& name);
  bool LookupUiState(IDispatch* folder, AnsiStr* label);
  bool LookupWsid(IDispatch* folder, AnsiStr* label, AnsiStr* domainHref, AnsiStr* wsid);
  bool HasFolders(AnsiStr& reason, IDispatch* folder);
  bool RunTargetSelection(const BoxFolder& boxFolder, const AnsiStr& domainHref, const AnsiStr& userId,
                          const AnsiStr& application, const AnsiStr& folderName);

  // The filing of one mail: recorded after its move into the stash folder, saved into its data file
  // and handed to the move worker, deleted once the worker stored it.
  bool SeenItem(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* mail, int32_t index,
                AnsiStr& entryId);
  bool SaveItem(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* mail,
                const QivGuiBase::KVMap& item);
  bool DropItem(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* mail,
                const QivGuiBase::KVMap& item, const AnsiStr& entry);

  // The ribbon's callbacks.
  bool ButtonAction(const AnsiStr& id, IDispatch* context) override;
  WideStr GetUi(unsigned kind, unsigned position) override;
  bool GetControlState(const AnsiStr& id, const AnsiStr& tag, IDispatch* context, QivTP::ComAddIn::RibbonControlState state) override;
  WideStr GetControlText(const AnsiStr& id, const AnsiStr& tag, IDispatch* context,
                         QivTP::ComAddIn::RibbonControlText kind) override;
  long GetControlPict(const AnsiStr& id, IDispatch** picture) override;

  HWND GetSinkWindow() const { return window_; }
  uint64_t GetCheckTimer() const { return checkTimer_; }
  uint64_t GetCycleTimer() const { return cycleTimer_; }
  uint32_t GetCycleStart() const { return cycleStart_; }
  bool IsForced() const { return force_; }
  void SetForced(bool force) { force_ = force; }
  std::vector<BoxContext>& GetBoxes() { return boxes_; }
  const std::vector<BoxContext>& GetBoxes() const { return boxes_; }
  MapiMoveMonitor* GetMonitor() const { return monitor_; }
  const AnsiStr& GetTrashStoreId() const { return trashStoreId_; }
  const AnsiStr& GetTrashEntryId() const { return trashEntryId_; }
  const AnsiStr& GetTrashName() const { return trashName_; }

 protected:
  ~MapiMove() override;
  long OnEnter(Transition transition) override;
  long OnLeave(Transition transition) override;

 private:
  void StartSequence();
  void HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, bool& handled);
  // The box's selection application's window and its "source" value, when one is open.
  bool SelectionSource(const BoxContext& box, AnsiStr& source) const;
  void ShowRefusal(const BoxContext& box, const AnsiStr& content) const;
  void ClickLink(IDispatch* folder);

  HWND window_ = nullptr;
  bool force_ = true;
  AnsiStr trashStoreId_;
  AnsiStr trashEntryId_;
  AnsiStr trashName_;
  uint64_t checkTimer_ = 0;
  uint64_t cycleTimer_ = 0;
  uint32_t cycleStart_ = 0;
  std::vector<BoxContext> boxes_;
  MapiMoveMonitor* monitor_ = nullptr;
};

class OXADDIN_API MapiMoveFactory final : public Factory {
 public:
  MapiMoveFactory();
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
};

}  // namespace OxAddIn
