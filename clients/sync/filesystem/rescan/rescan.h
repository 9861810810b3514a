// The two rescans of a sync root. FSRescan walks the whole local root folder and brings the store in
// line with it, collecting the pinning definitions on the way; WSRescan lets the engine evaluate the
// server's change subscription and hands the changed objects to the worker, once or, on a thread of
// its own, after every sleep.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/export.h"
#include "plat/sync.h"
#include "qiv/gui/base/registry/registry.h"

namespace Tyvo {

class ContextWorkerSync;
class DBXOps;

struct IFSRescan : public IAsync {
  // Adds the walk's counts to the caller's, zeroes them and answers the move count added.
  virtual int32_t TakeCounts(int& todoCount, int& moveCount) = 0;
  // The walk's inclusion and exclusion lists into the caller's; answers the root-definitions flag.
  virtual bool TakeResults(TextStore& inclusions, TextStore& exclusions, bool& rootDefinitionsSeen) = 0;

 protected:
  ~IFSRescan() = default;
};

struct IWSRescan : public IAsync {
  // Ends the rescan's sleep at once.
  virtual void RequestWork() = 0;
  // Reports the subscription's statistics, drops the worker and ends the sleep.
  virtual void RequestClose() = 0;

 protected:
  ~IWSRescan() = default;
};

class TYVO_API FSRescan : public IUAsync<IFSRescan> {
 public:
  // A batch is written once it holds more than this many changes, or id changes, or is 2 s old.
  static constexpr uint32_t kCommitChanges = 4999;
  static constexpr DWORD kCommitAge = 1999;

  FSRescan(ISyncSystem* engine, const AnsiStr& rootPath);
  ~FSRescan() override;

  int32_t TakeCounts(int& todoCount, int& moveCount) override;
  bool TakeResults(TextStore& inclusions, TextStore& exclusions, bool& rootDefinitionsSeen) override;

  // Where the last walk spent its time: its folder steps (listing and comparison), the store's
  // transactions and the state tree's updates.
  struct StepTimes {
    uint64_t walkMicros = 0;
    uint64_t writeMicros = 0;
    uint64_t treeMicros = 0;
  };
  const StepTimes& GetStepTimes() const { return times_; }

 protected:
  // The walk; on the rescan's own thread (true) an hour's wait comes first.
  HRESULT Step(bool mode) override;
  HRESULT Prepare(bool) override { return 0; }

 private:
  HRESULT Commit(DBXOps& batch, IDBStore* db, IFSStore* fs, MonTransaction& tx);

  ISyncSystem* engine_;
  uint32_t monitoringApplication_;
  AnsiStr rootPath_;
  TextStore inclusions_;
  TextStore exclusions_;
  bool rootDefinitionsSeen_ = false;
  int todoCount_ = 0;
  int moveCount_ = 0;
  StepTimes times_;
};

class TYVO_API WSRescan : public IUAsync<IWSRescan> {
 public:
  static constexpr unsigned kDefaultSleepSeconds = 300;
  static constexpr const char* kSleepValue = "WSCSLOOP_SLEEPSECONDS";

  // worker may be null (nothing to hand to); one reference is held until the close request.
  WSRescan(ISyncSystem* engine, ContextWorkerSync* worker);
  ~WSRescan() override;

  void RequestWork() override;
  void RequestClose() override;

 protected:
  // One evaluation; on the rescan's own thread (true) the sleep comes first.
  HRESULT Step(bool mode) override;
  HRESULT Prepare(bool) override { return 0; }

 private:
  void DropWorker();

  ISyncSystem* engine_;
  ContextWorkerSync* worker_;
  CRITICAL_SECTION lock_;
  QivGuiBase::Registry key_;
  HANDLE wake_;
};

}  // namespace Tyvo
