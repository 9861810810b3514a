// The user context's workers: see contextworkers.h.
#include "clients/online/wincx/context/contextworkers.h"

#include <iterator>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/online/wincx/context/trackedprintout.h"
#include "clients/online/wincx/context/trdoc.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/thread.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/gui/native/natexec.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

// Holds a plain pointer that is never deleted here, so an installed object must outlive its use by
// the move worker. Null selects the default object below.
std::atomic<IMoveBoxPeers*> g_movePeers{nullptr};
IMoveBoxPeers g_moveDefaultPeers;

// The server address as the context's keys and data folders name it: scheme, authority and path.
AnsiStr WorkerHref(const QivGuiBase::UriReference& url) {
  AnsiStr href = url.GetScheme();
  href += "://";
  href += url.GetAuthority();
  href += url.GetPath();
  return href;
}

}  // namespace

// Base of both workers: one thread that sleeps on wake_, runs Work() once per wake and ends when
// stop_ is set. wake_ resets itself, so several wakes during a pass merge into one further pass.
// done_ is manual-reset and stays set for every waiter once the loop has ended.
UserContextWorker::UserContextWorker(const char* name) : name_(name) {
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

UserContextWorker::~UserContextWorker() {
  // A started thread holds its own reference, so this runs only after that thread has let go,
  // possibly on the thread itself. Closing its handle there does not disturb it.
  if (wake_ != nullptr) CloseHandle(wake_);
  if (done_ != nullptr) CloseHandle(done_);
  if (thread_ != nullptr) CloseHandle(thread_);
}

void UserContextWorker::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Disabling only makes later WakeOrStartLocked calls do nothing. A running thread stays alive, and
// a wake already signalled still gets its pass.
void UserContextWorker::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> hold(lock_);
  enabled_ = enabled;
}
bool UserContextWorker::IsEnabled() {
  std::lock_guard<std::mutex> hold(lock_);
  return enabled_;
}
bool UserContextWorker::IsRunning() {
  std::lock_guard<std::mutex> hold(lock_);
  return running_;
}

void UserContextWorker::SignalIfRunningLocked() {
  if (running_) SetEvent(wake_);
}

// The caller must hold lock_. True means that this call created the thread; waking a running one
// returns false, as do a disabled or stopped worker and a failed start. Derived workers rely on
// this to count the context once per thread.
bool UserContextWorker::WakeOrStartLocked() {
  if (!enabled_) return false;
  if (running_) {
    SetEvent(wake_);
    return false;
  }
  if (wake_ == nullptr || done_ == nullptr || stop_) return false;
  // The thread's reference is taken before it exists, since it may run before CreateThread
  // returns. Run gives it back at its end.
  AddRef();
  ResetEvent(done_);
  HANDLE thread = startFails_ ? nullptr : CreateThread(nullptr, 0, &UserContextWorker::Run, this, 0, nullptr);
  if (thread == nullptr) {
    Trace(kTraceError, QivGuiBase::FmtArgs("|%s|           |thread not started|", name_));
    // The count cannot reach 0 here: the caller holds a reference.
    refs_.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  // A thread ends only when stopped, and a stopped worker starts none: this is its only one.
  if (thread_ != nullptr) CloseHandle(thread_);
  thread_ = thread;
  running_ = true;
  // The first pass runs at once.
  SetEvent(wake_);
  return true;
}

bool UserContextWorker::WakeOrStartReport() {
  std::lock_guard<std::mutex> hold(lock_);
  return WakeOrStartLocked();
}

// Ends the loop for good, because stop_ is never cleared here. It must not be called on the
// worker's own thread, which would wait for itself, nor with lock_ held, which Run needs in order
// to see stop_.
bool UserContextWorker::StopReport() {
  bool wasRunning = false;
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set before the event, so that the thread woken by it finds stop_ already true.
    stop_ = true;
    wasRunning = running_;
    if (wake_ != nullptr) SetEvent(wake_);
    thread = thread_;
  }
  if (wasRunning) WaitForSingleObject(done_, INFINITE);
  // Past done_ the thread still lets go of its reference and ends; the caller may free what it
  // touches meanwhile (the process ends after the last stop). A second Stop waits here too.
  if (thread != nullptr) WaitForSingleObject(thread, INFINITE);
  return wasRunning;
}

DWORD WINAPI UserContextWorker::Run(LPVOID self) {
  auto* worker = static_cast<UserContextWorker*>(self);
  worker->ThreadEnter();
  for (;;) {
    WaitForSingleObject(worker->wake_, INFINITE);
    {
      std::lock_guard<std::mutex> hold(worker->lock_);
      // Tested before Work, so a stop drops any pass still pending. A pass already under way
      // finishes first, and StopReport waits for it.
      if (worker->stop_) {
        worker->running_ = false;
        break;
      }
    }
    worker->Work();
    worker->passes_.fetch_add(1, std::memory_order_acq_rel);
  }
  // The order matters: the thread's own state goes first, then waiters are let through, and the
  // reference goes last because it may delete the worker. Nothing may touch worker after that.
  worker->ThreadLeave();
  SetEvent(worker->done_);
  worker->Release();
  return 0;
}

TrackPlaces MakeTrackPlaces(const QivGuiBase::UriReference& url, const AnsiStr& user) {
  const AnsiStr href = WorkerHref(url);
  TrackPlaces places;
  places.objsRoot = KroBase::GetCXRegistry(href, user);
  places.objsRoot.Append(AnsiStr("objs"));
  places.folder = QivGuiBase::Directory(KroBase::GetCXDataDir(AnsiStr("track"), href, user), AnsiStr("dc"));
  return places;
}

UserContextTrackWorker::UserContextTrackWorker(const QivGuiBase::UriReference& url, const AnsiStr& user,
                                               IUserContextMain* context)
    : UserContextWorker("TRAC"), places_(MakeTrackPlaces(url, user)), context_(context) {
  Trace(kTraceInfo, FmtArgs("|TR|objsroot|%s|", places_.objsRoot.GetPath().GetStr()));
  Trace(kTraceInfo, FmtArgs("|TR|download|%s|", places_.folder.GetName().GetStr()));
}

UserContextTrackWorker::~UserContextTrackWorker() { DropPending(); }

// The context is stored uncounted until a thread starts; then one reference is taken for the
// thread's lifetime. The new thread cannot fetch the context before this is done, as TakeContext
// needs the same lock_.
void UserContextTrackWorker::WakeOrStart() {
  std::lock_guard<std::mutex> hold(lock_);
  if (context_ == nullptr) return;
  if (!WakeOrStartLocked() || threadHolds_) return;
  context_->AddRef();
  threadHolds_ = true;
}

void UserContextTrackWorker::Stop() {
  StopReport();
  DropPending();
}

// Safe to repeat: the first call clears the pointer, so later ones find nothing to release. The
// release happens outside lock_, since it may be the last one and run the context's destruction.
void UserContextTrackWorker::DropPending() {
  IUserContextMain* counted = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (threadHolds_) counted = context_;
    context_ = nullptr;
    threadHolds_ = false;
  }
  if (counted != nullptr) counted->Release();
}

bool UserContextTrackWorker::HoldsContext() {
  std::lock_guard<std::mutex> hold(lock_);
  return context_ != nullptr;
}

// Returns a counted pointer that the caller must release, or null once the context was dropped.
// The extra reference keeps the context alive through a pass even if DropPending runs meanwhile.
IUserContextMain* UserContextTrackWorker::TakeContext() {
  std::lock_guard<std::mutex> hold(lock_);
  if (context_ != nullptr) context_->AddRef();
  return context_;
}

// COM is set up per thread, so this object is created and deleted on the worker's thread, around
// all its passes.
void UserContextTrackWorker::ThreadEnter() { apartment_ = new KroBase::SinglethreadedComContext; }

void UserContextTrackWorker::ThreadLeave() {
  delete apartment_;
  apartment_ = nullptr;
}

// One pass starts at most one new printout from the ".meta" descriptions in the folder; the others
// wait for a later wake. Invalid descriptions are traced and skipped, so they do not hold up those
// behind them.
void UserContextTrackWorker::Work() {
  IUserContextMain* cx = TakeContext();
  if (cx == nullptr) return;
  QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data> records;
  places_.folder.GetContent(records);
  // A claim whose description is gone (printed, failed, or removed by hand) is forgotten.
  std::set<std::string> listed;
  for (unsigned i = 0; i < records.GetCount(); ++i) listed.insert(records.Get(static_cast<int>(i)).name.GetStr());
  // erase returns the following element, which keeps the iterator usable while entries are
  // removed.
  for (auto it = claimed_.begin(); it != claimed_.end();) it = listed.count(*it) != 0 ? std::next(it) : claimed_.erase(it);
  for (unsigned i = 0; i < records.GetCount(); ++i) {
    const QivGuiBase::DirectoryEntry::Data& record = records.Get(static_cast<int>(i));
    const std::string name = record.name.GetStr();
    // The length test keeps the subtraction from wrapping: "a1.meta" has 7 characters and is
    // compared from position 2, while "a1" is skipped.
    if (!record.isFile || name.size() < 5 || name.compare(name.size() - 5, 5, ".meta") != 0) continue;
    const TrDoc doc(places_.folder, name.c_str(), claimed_.count(name) != 0);
    if (!doc.IsValid()) {
      Trace(kTraceInfo, FmtArgs("|TR| failed |%s|", name.c_str()));
      QivGuiBase::Array<AnsiStr> reasons = doc.reasons;
      for (unsigned r = 0; r < reasons.GetCount(); ++r)
        Trace(kTraceInfo, FmtArgs("|TR| reason |%s|", reasons.Get(static_cast<int>(r)).GetStr()));
      continue;
    }
    // A description that is already claimed ends the pass, so the entries listed after it are not
    // started yet.
    if (doc.claimed) break;
    // Claimed before printing starts, so the next pass does not print the same description again
    // while it is still listed.
    claimed_.insert(name);
    QivGuiBase::Registry key(places_.objsRoot);
    key.Append(KroBase::MakeWsidKey(doc.wsid));
    auto* printout = new TrackedPrintout(cx, doc, key);
    // Clears any older error code, so that the value handed to TrackFailed does not come from an
    // earlier call.
    SetLastError(0);
    if (!QivGuiGui::NatTrack(doc.data, doc.verb, printout)) printout->TrackFailed(GetLastError());
    printout->Release();
    break;
  }
  cx->Release();
}

// The release store pairs with the acquire load in GetMoveBoxPeers, so a thread that sees the
// pointer also sees the object fully built. Null brings back the defaults.
void SetMoveBoxPeers(IMoveBoxPeers* peers) { g_movePeers.store(peers, std::memory_order_release); }
IMoveBoxPeers& GetMoveBoxPeers() {
  IMoveBoxPeers* peers = g_movePeers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : g_moveDefaultPeers;
}

MovePlaces MakeMovePlaces(const QivGuiBase::UriReference& url, const AnsiStr& user, const AnsiStr& mac) {
  MovePlaces places;
  places.uri = WorkerHref(url);
  places.origin = KroBase::MakeOriginUri(places.uri);
  places.hrefBase = url.GetScheme();
  places.hrefBase += "://";
  places.hrefBase += url.GetAuthority();
  places.hrefRoot = url.GetPath();
  // Relies on the path ending in a slash: "/app/" becomes "/app/webdav/".
  places.hrefRoot += "webdav/";
  places.mac = mac;
  const AnsiStr href = WorkerHref(url);
  QivGuiBase::Registry objs = KroBase::GetCXRegistry(href, user);
  objs.Append(AnsiStr("objs"));
  places.objsRoot = objs.GetPath();
  places.moveRoot = QivGuiBase::Directory(KroBase::GetCXDataDir(AnsiStr("move"), href, user), AnsiStr("us"));
  return places;
}

UserContextMoveWorker::UserContextMoveWorker(const QivGuiBase::UriReference& url, const AnsiStr& user,
                                             const AnsiStr& mac, QrnUserContext* context)
    : UserContextWorker("MOMA"), places_(MakeMovePlaces(url, user, mac)), context_(context) {
  Trace(kTraceInfo, FmtArgs("|MOVE|hrefbase|%s|", places_.hrefBase.GetStr()));
  Trace(kTraceInfo, FmtArgs("|MOVE|hrefroot|%s|", places_.hrefRoot.GetStr()));
  Trace(kTraceInfo, FmtArgs("|MOVE|objsroot|%s|", places_.objsRoot.GetStr()));
  Trace(kTraceInfo, FmtArgs("|MOVE|moveroot|%s|", places_.moveRoot.GetName().GetStr()));
}

UserContextMoveWorker::~UserContextMoveWorker() { DropPending(); }

// True only when this call started the thread. As in the track worker, that start takes the one
// context reference which DropPending later returns.
bool UserContextMoveWorker::Trigger() {
  std::lock_guard<std::mutex> hold(lock_);
  if (context_ == nullptr) return false;
  const bool started = WakeOrStartLocked();
  if (started && !threadHolds_) {
    context_->AddRef();
    threadHolds_ = true;
  }
  return started;
}

void UserContextMoveWorker::Stop() {
  StopReport();
  DropPending();
}

void UserContextMoveWorker::DropPending() {
  QrnUserContext* counted = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (threadHolds_) counted = context_;
    context_ = nullptr;
    threadHolds_ = false;
  }
  if (counted != nullptr) counted->Release();
}

bool UserContextMoveWorker::HoldsContext() {
  std::lock_guard<std::mutex> hold(lock_);
  return context_ != nullptr;
}

bool UserContextMoveWorker::IsSnoozing() {
  std::lock_guard<std::mutex> hold(lock_);
  return snoozing_;
}

// Swaps under one lock and returns the old value, so a caller can tell whether it changed the
// state.
bool UserContextMoveWorker::SetSnoozing(bool snoozing) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool previous = snoozing_;
  snoozing_ = snoozing;
  return previous;
}

QrnUserContext* UserContextMoveWorker::TakeContext() {
  std::lock_guard<std::mutex> hold(lock_);
  if (context_ != nullptr) context_->AddRef();
  return context_;
}

void UserContextMoveWorker::ThreadEnter() { apartment_ = new KroBase::SinglethreadedComContext; }

void UserContextMoveWorker::ThreadLeave() {
  delete apartment_;
  apartment_ = nullptr;
}

void UserContextMoveWorker::Work() {
  QrnUserContext* cx = TakeContext();
  if (cx == nullptr) return;
  // Runs without lock_, so the cycle can call this worker's locking methods. The reference from
  // TakeContext keeps cx valid until it returns.
  GetMoveBoxPeers().Cycle(*this, *cx);
  cx->Release();
}

}  // namespace CX
