// One domain and user of the desktop client whose address books the contact sync keeps in Outlook:
// its state directory shared with the client's contact worker, the flags of its phases and the load
// code that names it in the messages exchanged with that worker.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/office/contacts/mapifolder.h"
#include "clients/office/export.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace OxAddIn {

using QivGuiBase::AnsiStr;

// What a context asks of the desktop client; the default reaches its real windows and the client UI
// process. Tests put a recording implementation in its place.
class OXADDIN_API ContactClient {
 public:
  virtual ~ContactClient();
  // Posted to the user-context window of href and user; false when it has none or the post failed.
  virtual bool Notify(const AnsiStr& href, const AnsiStr& user, UINT code, LPARAM loadCode);
  virtual bool HasWindow(const AnsiStr& href, const AnsiStr& user);
  // The client UI process starts the user context; the failure when it did not.
  virtual HRESULT Start(const AnsiStr& href, const AnsiStr& user);
};

OXADDIN_API ContactClient& GetContactClient();
OXADDIN_API void SetContactClient(ContactClient* client);  // null puts the default back; not owned

struct NodeCount {
  uint32_t folders = 0;
  uint32_t leaves = 0;
};

class OXADDIN_API ContactContext {
 public:
  static constexpr UINT kUploadRequest = 1071;
  static constexpr UINT kDownloadRequest = 1074;
  static constexpr ULONGLONG kLoaderDiesMs = 1800000;

  ContactContext& Initialize(const AnsiStr& href, const AnsiStr& user, int64_t base, uint32_t index);
  void Log() const;
  void Log(const char* message) const;

  void LocalEnter(uint32_t count);
  void LocalLeave(uint32_t count);
  void RemoteEnter();
  void RemoteLeave(NodeCount first, NodeCount second, NodeCount third, bool more);
  void RaceCheckEnter();
  void RaceCheckLeave(bool again);

  void Request(UINT code, bool start);
  void Download();
  void DownloadFinished();
  void Upload();
  void UploadFinished(const AnsiStr& error);
  // True when the end-user action must wait for the current work to end.
  bool DelayAction(UINT message);
  bool CatchDelayedAction(UINT& message);
  bool HasState(AnsiStr& text) const;
  // The Outlook objects and sinks of the context let go: the folder table's nodes from the last,
  // then the root's, whose result it answers.
  HRESULT Disconnect();

  const AnsiStr& GetHref() const { return href_; }
  const AnsiStr& GetUser() const { return user_; }
  const AnsiStr& GetRegistryKey() const { return registryKey_; }
  const QivGuiBase::Directory& GetStateDirectory() const { return stateDirectory_; }
  const AnsiStr& GetName() const { return name_; }
  uint32_t GetIndex() const { return index_; }
  int64_t GetLoadCode() const { return loadCode_; }
  HRESULT GetStartResult() const { return startResult_; }
  bool IsDormant() const { return dormant_ != 0; }
  void SetDormant(bool dormant) { dormant_ = dormant ? 1 : 0; }
  uint32_t GetLocalChangeCount() const { return localChanges_; }
  void SetLocalChangeCount(uint32_t count) { localChanges_ = count; }
  const AnsiStr& GetErrorText() const { return errorText_; }
  void SetErrorText(const AnsiStr& text) { errorText_ = text; }
  bool IsRemotePending() const { return remotePending_; }
  bool IsRaceCheckPending() const { return raceCheckPending_; }
  bool IsBusy() const { return busy_; }
  bool IsRequestOutstanding() const { return requestOutstanding_; }
  ULONGLONG GetRequestTime() const { return requestTime_; }
  bool IsOpenDelayed() const { return delayedOpen_; }
  bool IsSyncDelayed() const { return delayedSync_; }
  bool GetShowFolder() const { return showFolder_; }
  void SetShowFolder(bool show) { showFolder_ = show; }
  const NodeCount* GetAppliedCounts() const { return applied_; }
  MapiFolder& GetRootNode() { return root_; }
  // The address book's node of that state subdirectory, appended when there is none; always true.
  bool GetFolder(const AnsiStr& name, unsigned& index);
  std::vector<MapiFolder>& GetFolderTable() { return folders_; }

 private:
  void Phase(char rule, const AnsiStr& text, bool warning) const;

  AnsiStr href_;
  AnsiStr user_;
  AnsiStr registryKey_;
  QivGuiBase::Directory stateDirectory_;
  uint32_t index_ = 0;
  int64_t loadCode_ = 0;
  AnsiStr name_;
  MapiFolder root_;
  std::vector<MapiFolder> folders_;
  HRESULT startResult_ = 1;
  uint32_t dormant_ = 0;
  uint32_t localAtEntry_ = 0;
  uint32_t localChanges_ = 0;
  NodeCount applied_[3];
  bool remotePending_ = false;
  bool raceCheckPending_ = false;
  bool busy_ = false;
  bool requestOutstanding_ = false;
  ULONGLONG requestTime_ = 0;
  AnsiStr errorText_;
  bool delayedOpen_ = false;
  bool delayedSync_ = false;
  bool showFolder_ = false;
};

}  // namespace OxAddIn
