// The workspace change subscription of one sync root: the server keeps, under a subscription id, the
// objects the root watches and answers which of them changed since a reference time. The id and the
// time are kept in "wscsid.json" of the root's data folder (the UTF-8 mark, then compact JSON).
//
// The rescan thread checks, creates and applies it; the worker and the engine add objects,
// invalidate and drop it. Every member is used under the subscription's own lock; the server calls
// of Apply run outside it, and Apply takes the server's new time only when the reference time still
// equals what it saw, so an Invalidate or Drop in between keeps its effect. Once an error line was
// written the subscription does nothing that needs it working, until Drop.
#pragma once

#include <cstdint>

#include "clients/kro/base/utility/timer.h"
#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/export.h"
#include "plat/sync.h"
#include "qiv/gui/base/files/directory.h"

namespace Tyvo {

struct IDBStore;
struct ISyncSystem;

// Changed server objects and, at the same places, their change times.
class TYVO_API WSModifications {
 public:
  TextList ids;
  IndexList times;
  unsigned GetCount() const { return ids.GetCount(); }
  void Clear() {
    ids.Clear();
    times.Clear();
  }
  // Moves or appends the other's lists into this one; the other's count.
  unsigned Take(WSModifications& other);

 protected:
  WSModifications() = default;
  ~WSModifications() = default;
};

class TYVO_API AllModifiedObjects : public WSModifications {
 public:
  AllModifiedObjects() = default;
  // The server's change query: by subscription when an id is given, else over the known ids.
  HRESULT IdentifyModified(MonTransaction* tx, ISyncSystem* engine, IWSStore* store, const AnsiStr& id,
                           uint64_t latestChange, const TextList& known, KroBase::Timer& queryTimer,
                           uint64_t& requestSize);
};

class TYVO_API AllModifiedEntries : public WSModifications {
 public:
  AllModifiedEntries();
  // A change time at or below it: the object was removed on the server.
  const uint64_t removalLimit;
  // Marks the entries of the changed objects in one batch; 1 without ids. The lists are emptied.
  HRESULT ProcessModified(ISyncSystem* engine, IDBStore* store, IFSStore* fsStore, int& todoCount, int& moveCount);
};

class TYVO_API WsChangeSubscription {
 public:
  WsChangeSubscription();
  ~WsChangeSubscription();
  WsChangeSubscription(const WsChangeSubscription&) = delete;
  WsChangeSubscription& operator=(const WsChangeSubscription&) = delete;

  static constexpr const char* kFileName = "wscsid.json";

  void Initialize(MonTransaction* tx, ISyncSystem* engine, const QivGuiBase::Directory& dataFolder);
  void CheckCreate(MonTransaction* tx, ISyncSystem* engine, IWSStore* store);
  HRESULT Apply(MonTransaction* tx, ISyncSystem* engine, IWSStore* store, AllModifiedObjects& out);
  void AddObject(MonTransaction* tx, ISyncSystem* engine, const AnsiStr& wsid);
  void Invalidate(MonTransaction* tx, ISyncSystem* engine);
  void Drop(MonTransaction* tx, ISyncSystem* engine, IWSStore* store);
  void ReportPerf(MonTransaction* tx, ISyncSystem* engine) const;

  // What it holds now, for the engine's tests.
  AnsiStr GetId() const;
  uint64_t GetReferenceTime() const;
  AnsiStr GetError() const;
  unsigned GetPendingCount() const;

 private:
  class Hold;
  // Under the lock: true while no error was seen; without data folder the error "no configuration".
  bool WorksLocked();
  void ErrorLine(MonTransaction* tx, ISyncSystem* engine, const char* message, const AnsiStr& text);
  void StoreErrorLine(MonTransaction* tx, ISyncSystem* engine, const char* message, IWSStore* store);
  // Under the lock: the id and time out of a JSON text; false with the parser's message.
  static bool Read(const AnsiStr& text, AnsiStr& id, uint64_t& time, AnsiStr& error);
  // Under the lock: the file with the id and, unless 0, the time; false with the message.
  bool WriteLocked(uint64_t time, AnsiStr& error);
  void Write(MonTransaction* tx, ISyncSystem* engine, uint64_t time);

  mutable CRITICAL_SECTION lock_;
  QivGuiBase::Directory folder_;
  AnsiStr error_;
  AnsiStr id_;
  uint64_t changedAt_ = 0;
  TextList pending_;
  KroBase::Timer scanTimer_;
  KroBase::Timer queryTimer_;
  uint64_t requestSize_ = 0;
};

}  // namespace Tyvo
