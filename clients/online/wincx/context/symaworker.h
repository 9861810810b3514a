// The contact-sync worker of the user context: one thread that answers the Office add-in's download
// and upload requests with one cycle each and posts the completion to the add-in's contact-sync
// window. The requests arrive on the context's window thread (StoreDownload, StoreUpload); the cycles
// run on the worker's thread in a single-threaded apartment. The server side of a cycle (the first
// request, the CardDAV client with its address-book tree) lies above this area and is reached through
// IContactSyncPeers; its default stands with the program's wiring.
//
// The lock guards the shared fields only (context, address-book tree, both requests, stop); it is
// never held during a request or a wait. A cycle serves the request values it found when it started
// and clears a value only when no newer request replaced it meanwhile.
//
// The context owns the worker and stops it at its exit (which its destructor runs too). The worker
// counts a reference to the context only while its thread runs: a worker that was never started
// holding one would keep a context that is let go without an explicit exit alive for ever.
#pragma once

#include <string>

#include "clients/online/wincx/context/contextworkers.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/uri.h"

namespace KroBase {
class SinglethreadedComContext;
}

namespace CX {

class QrnUserContext;

// The address-book tree of a download, which the following upload works on.
class IContactBooks {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  // The upload of what the add-in queued; err and annot say what failed.
  virtual HRESULT SyncUp(std::string& err, std::string& annot, const std::string& hrefBase,
                         const std::string& objsRoot) = 0;

 protected:
  virtual ~IContactBooks() = default;
};

// Where a worker's cycles work: the server's scheme and authority, the address-book home's path, the
// text of the registry key "objs" of the context, the data folder "sync" (the layer's path) and its
// four state folders (host paths, as the CardDAV client works on them).
struct ContactSyncPlaces {
  std::string hrefBase, hrefRoot, objsRoot, syncRoot;
  std::string ds, dc, uc, us;
};

// The server side of a download cycle.
class IContactSyncPeers {
 public:
  virtual ~IContactSyncPeers() = default;
  // The home's PROPFIND through the context's first DAV request, then the download of every address
  // book into "ds". initialFailed: the first request failed (the context's window is told). books gets
  // the new tree (a reference) as soon as it is made, also when the download fails afterwards.
  virtual HRESULT Download(QrnUserContext& cx, const ContactSyncPlaces& places, std::string& err,
                           std::string& annot, bool& initialFailed, IContactBooks*& books);
};
// Null: the default.
void SetContactSyncPeers(IContactSyncPeers* peers);
IContactSyncPeers& GetContactSyncPeers();

class UserContextSymaWorker final : public UserContextWorker {
 public:
  // The places from the server address and the user, and the owning context (null allowed: requests
  // are then ignored). The thread is not started.
  UserContextSymaWorker(const QivGuiBase::UriReference& url, const QivGuiBase::AnsiStr& user, QrnUserContext* context);

  // Under the lock, when the worker still holds its context and is enabled: the value becomes the
  // pending download and the worker is woken or started. False when ignored.
  bool StoreDownload(LPARAM value);
  // The same for the upload; a running worker is signalled, a stopped one stays stopped.
  bool StoreUpload(LPARAM value);
  LPARAM GetPendingDownload();
  LPARAM GetUploadResult();
  // The wake-or-start rule without a request; a start counts the context for the thread.
  void WakeOrStart() override;

  // Stops a running thread after its cycle and then lets the context go; a worker never started
  // returns at once. Either way later requests are ignored.
  void Stop() override;
  // The context goes; later requests are ignored.
  void DropPending() override;
  // The address-book tree of the last download goes.
  void DropHandler();

  const ContactSyncPlaces& GetPlaces() const { return places_; }
  bool HoldsContext();
  bool HoldsBooks();

 private:
  ~UserContextSymaWorker() override;
  void Work() override;
  void ThreadEnter() override;
  void ThreadLeave() override;
  // Under the lock.
  void WakeOrStartCountedLocked();
  void DownloadCycle(HWND sink, LPARAM value);
  void UploadCycle(HWND sink, LPARAM value);
  // The context (a reference) for a cycle; null once dropped.
  QrnUserContext* TakeContext();
  void Report(QrnUserContext* cx, const std::string& err, const std::string& annot);

  const ContactSyncPlaces places_;
  // Guarded by lock_. threadHolds_: the running thread's reference to the context.
  QrnUserContext* context_ = nullptr;
  bool threadHolds_ = false;
  IContactBooks* books_ = nullptr;
  LPARAM download_ = 0;
  LPARAM upload_ = 0;
  // The thread's apartment, made and ended on the thread.
  KroBase::SinglethreadedComContext* apartment_ = nullptr;
};

}  // namespace CX
