// Test helper: the workspace store over a tree of server objects held in memory, as the desktop
// client's store behaves for the engine. The change subscription answers the change lists a test
// scripts, one list per GetChangedObjects; the server can be made unreachable; transfers take a
// scripted number of steps, asking the transfer thread IsCancelled before each, and can be held at
// their start (the scripted delay) until the test lets them go or their thread is cancelled;
// downloads from a peer on the local network can be made to fail. Its last red state is
// always blocking (0x10000). An upload whose file changed size or time while it ran fails with
// Tyvo::kUploadFileChanged and leaves the server's content. Every call is recorded; the requests
// the store would send are kept.
#pragma once

#include <condition_variable>
#include <deque>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/testing/doublebase.h"

namespace TyvoTest {

using QivGuiBase::AnsiStr;
using Tyvo::EntryList;
using Tyvo::MonTransaction;
using Tyvo::SEntry;

class MemoryWorkspace : public Tyvo::IUBase<Tyvo::IWSStore>, public CallRecord {
 public:
  struct Object {
    std::string wsid;
    std::string parent;
    std::string name;
    uint32_t type = Tyvo::TYPE_DOCUMENT;
    std::string content;
    int64_t changedAt = 0;
    bool readonly = false;
    std::string meta;
  };
  struct Change {
    std::string wsid;
    int64_t changedAt;
  };

  // temporaryFolder: where downloads are written. objectRoot: the root is one server object, on which
  // the server-changing operations do nothing.
  MemoryWorkspace(const std::string& temporaryFolder, bool objectRoot = false)
      : temporaryFolder_(temporaryFolder), objectRoot_(objectRoot) {}

  // An object of the given kind under parent, with content for a document.
  void Put(const std::string& wsid, const std::string& parent, const std::string& name, uint32_t type,
           const std::string& content = std::string()) {
    Object object;
    object.wsid = wsid;
    object.parent = parent;
    object.name = name;
    object.type = type;
    object.content = content;
    Put(object);
  }

  void Put(const Object& object) {
    std::lock_guard<std::recursive_mutex> hold(opLock_);
    objects_[object.wsid] = object;
  }
  bool Has(const std::string& wsid) const { return objects_.count(wsid) != 0; }
  const Object& Get(const std::string& wsid) const { return objects_.at(wsid); }
  void SetUnreachable(bool unreachable) { unreachable_ = unreachable; }
  void ScriptChanges(const std::vector<Change>& changes) { changes_.push_back(changes); }
  void ScriptReferenceTime(int64_t time) { referenceTime_ = time; }
  void SetTransferSteps(unsigned steps) { transferSteps_ = steps; }
  // Transfers that begin from now on wait at their start, outside the store's lock, until
  // ReleaseTransfers or until their thread is cancelled.
  void HoldTransfers();
  void ReleaseTransfers();
  // Blocks until count transfers wait at the hold; false after 20 s (a guard against a hang).
  bool AwaitHeld(unsigned count);
  // A download given a LAN source fails (E_FAIL, "the peer failed").
  void SetLanFailure(bool fail) { lanFailure_ = fail; }
  // The server-side root text the next reconnects return (empty: none).
  void SetReconnectRootText(const std::string& text) { reconnectRootText_ = text; }
  void SetLists(const std::vector<std::string>& inclusions, const std::vector<std::string>& exclusions) {
    inclusions_ = inclusions;
    exclusions_ = exclusions;
  }
  // The texts the store would have sent to the server, in order.
  std::vector<std::string> Requests() const {
    std::lock_guard<std::recursive_mutex> hold(opLock_);
    return requests_;
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::recursive_mutex> hold(opLock_);
    return lines_;
  }

  HRESULT STDMETHODCALLTYPE Initialize(const AnsiStr& rootContext, const Tyvo::WSInformation& root) override;
  HRESULT STDMETHODCALLTYPE GetLastRed(int32_t& red, AnsiStr& text) override;
  HRESULT STDMETHODCALLTYPE Reconnect(MonTransaction* tx, const AnsiStr& user, const AnsiStr& userDisplayName,
                                      const Tyvo::WSInformation& root, Tyvo::WSInformation& newRoot, AnsiStr& text,
                                      Tyvo::TextList& inclusions, Tyvo::TextList& exclusions) override;
  HRESULT STDMETHODCALLTYPE RegisterDevice(MonTransaction* tx, const AnsiStr& dataLocation) override;
  HRESULT STDMETHODCALLTYPE SetOffline(MonTransaction* tx, const SEntry& entry, bool pinned,
                                       bool& unreachable) override;
  HRESULT STDMETHODCALLTYPE CreateChangeSubscription(MonTransaction* tx, AnsiStr& answer) override;
  HRESULT STDMETHODCALLTYPE GetChangedObjects(MonTransaction* tx, const AnsiStr& subscription, int64_t latestChange,
                                              const Tyvo::TextList& known, Tyvo::TextList& changed,
                                              Tyvo::TimeList& changedAt, uint64_t& requestSize) override;
  HRESULT STDMETHODCALLTYPE UpdateChangeSubscriptionObjects(MonTransaction* tx, const AnsiStr& subscription,
                                                            int64_t& referenceTime, const Tyvo::TextList& wsids,
                                                            uint64_t& requestSize) override;
  HRESULT STDMETHODCALLTYPE DeleteChangeSubscription(MonTransaction* tx, const AnsiStr& request) override;
  HRESULT STDMETHODCALLTYPE Reserved(MonTransaction* tx) override;
  HRESULT STDMETHODCALLTYPE CreateObject(MonTransaction* tx, const SEntry& parent, SEntry& child,
                                         const AnsiStr& fileText, const AnsiStr& secondText, bool& skip) override;
  HRESULT STDMETHODCALLTYPE Delete(MonTransaction* tx, const AnsiStr& parentWsid, const SEntry& entry,
                                   bool& unreachable) override;
  HRESULT STDMETHODCALLTYPE Move(MonTransaction* tx, const AnsiStr& sourceWsid, SEntry& entry,
                                 const AnsiStr& targetWsid, bool unshare, bool& unreachable) override;
  HRESULT STDMETHODCALLTYPE ListChildren(MonTransaction* tx, SEntry& folder, EntryList& children,
                                         bool& unreachable, bool& incomplete) override;
  HRESULT STDMETHODCALLTYPE Download(MonTransaction* tx, const AnsiStr& lanSource, const AnsiStr& lanText,
                                     AnsiStr& temporaryFile, SEntry& entry, bool& rescue,
                                     Tyvo::ISyncRunning* thread) override;
  HRESULT STDMETHODCALLTYPE Rename(MonTransaction* tx, SEntry& child, bool& skip) override;
  HRESULT STDMETHODCALLTYPE Upload(MonTransaction* tx, const AnsiStr& file, const AnsiStr& secondFile,
                                   const AnsiStr& text, SEntry& entry, bool& rescue,
                                   Tyvo::ISyncRunning* thread) override;
  HRESULT STDMETHODCALLTYPE UpdateMetadata(MonTransaction* tx, SEntry& child, bool& skip) override;

  // The server side of an entry as ListChildren gives it.
  static void Describe(const Object& object, SEntry& entry);

 private:
  // A failure: blocking, with the text.
  HRESULT Fail(HRESULT result, const std::string& text);
  // A scripted failure of operation, or the unreachable server (S_FALSE with the flag).
  bool Refused(const char* operation, HRESULT& result, bool* unreachable);
  // Steps of a transfer; E_ABORT once the thread is cancelled.
  HRESULT Transfer(Tyvo::ISyncRunning* thread);
  // The hold of a transfer's start.
  void Gate(Tyvo::ISyncRunning* thread);
  void RemoveTree(const std::string& wsid);

  std::string temporaryFolder_;
  bool objectRoot_;
  std::atomic<bool> unreachable_{false};
  std::map<std::string, Object> objects_;
  std::deque<std::vector<Change>> changes_;
  std::map<std::string, bool> subscriptions_;
  int64_t referenceTime_ = 0;
  unsigned transferSteps_ = 0;
  unsigned nextId_ = 1;
  std::vector<std::string> inclusions_;
  std::vector<std::string> exclusions_;
  std::vector<std::string> requests_;
  std::vector<std::string> lines_;
  // The engine's threads call in at once; one operation runs at a time.
  mutable std::recursive_mutex opLock_;
  std::string reconnectRootText_;
  std::mutex gateLock_;
  std::condition_variable gateChanged_;
  bool held_ = false;
  unsigned waiting_ = 0;
  std::atomic<bool> lanFailure_{false};
};

}  // namespace TyvoTest
