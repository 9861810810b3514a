// The contact-sync worker: see symaworker.h.
#include "clients/online/wincx/context/symaworker.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/hostpath.h"
#include "plat/winuser.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

constexpr UINT kSymaInitialFailed = 1064;
constexpr UINT kSymaUploaded = 1072;
constexpr UINT kSymaUploadFailed = 1073;
constexpr UINT kSymaDownloaded = 1075;
constexpr UINT kSymaDownloadFailed = 1076;
constexpr unsigned kSymaTraceCycle = 2;

std::atomic<IContactSyncPeers*> g_symaPeers{nullptr};
IContactSyncPeers g_symaDefaultPeers;

// The CardDAV client works on the host's file system: the state folders are host paths.
std::string SymaHostPath(const AnsiStr& path) {
  const DWORD needed = GetHostPathA(path.GetStr(), nullptr, 0);
  if (needed == 0) return path.GetStr();
  std::string host(needed, '\0');
  const DWORD written = GetHostPathA(path.GetStr(), host.data(), needed);
  if (written == 0 || written >= needed) return path.GetStr();
  host.resize(written);
  return host;
}

ContactSyncPlaces MakeSymaPlaces(const QivGuiBase::UriReference& url, const AnsiStr& user) {
  ContactSyncPlaces places;
  places.hrefBase = std::string(url.GetScheme().GetStr()) + "://" + url.GetAuthority().GetStr();
  const std::string path = url.GetPath().GetStr();
  places.hrefRoot = path + "carddav/";
  const AnsiStr href((places.hrefBase + path).c_str());
  QivGuiBase::Registry objs = KroBase::GetCXRegistry(href, user);
  objs.Append(AnsiStr("objs"));
  places.objsRoot = objs.GetPath().GetStr();
  const QivGuiBase::Directory sync = KroBase::GetCXDataDir(AnsiStr("sync"), href, user);
  places.syncRoot = sync.GetName().GetStr();
  places.ds = SymaHostPath(QivGuiBase::Directory(sync, AnsiStr("ds")).GetName());
  places.dc = SymaHostPath(QivGuiBase::Directory(sync, AnsiStr("dc")).GetName());
  places.uc = SymaHostPath(QivGuiBase::Directory(sync, AnsiStr("uc")).GetName());
  places.us = SymaHostPath(QivGuiBase::Directory(sync, AnsiStr("us")).GetName());
  return places;
}

HWND FindSymaSink() {
  return FindWindowW(QivGuiBase::WideStr(KroBase::GetMapiSyncClassName()).GetStr(), nullptr);
}

const char* SymaModeText(bool stop, LPARAM upload) { return stop ? "stop" : upload != 0 ? "<UPL>" : "<DNL>"; }

}  // namespace

void SetContactSyncPeers(IContactSyncPeers* peers) { g_symaPeers.store(peers, std::memory_order_release); }
IContactSyncPeers& GetContactSyncPeers() {
  IContactSyncPeers* peers = g_symaPeers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : g_symaDefaultPeers;
}

UserContextSymaWorker::UserContextSymaWorker(const QivGuiBase::UriReference& url, const AnsiStr& user,
                                             QrnUserContext* context)
    : UserContextWorker("SYMA"), places_(MakeSymaPlaces(url, user)), context_(context) {
  Trace(kTraceInfo, FmtArgs("|SYMA| href base |%s|", places_.hrefBase.c_str()));
  Trace(kTraceInfo, FmtArgs("|SYMA| href root |%s|", places_.hrefRoot.c_str()));
  Trace(kTraceInfo, FmtArgs("|SYMA| objs root |%s|", places_.objsRoot.c_str()));
  Trace(kTraceInfo, FmtArgs("|SYMA| sync root |%s|", places_.syncRoot.c_str()));
}

UserContextSymaWorker::~UserContextSymaWorker() {
  if (books_ != nullptr) books_->Release();
  if (threadHolds_ && context_ != nullptr) context_->Release();
}

bool UserContextSymaWorker::StoreDownload(LPARAM value) {
  std::lock_guard<std::mutex> hold(lock_);
  if (context_ == nullptr || !IsEnabledLocked()) return false;
  download_ = value;
  WakeOrStartCountedLocked();
  return true;
}

void UserContextSymaWorker::WakeOrStart() {
  std::lock_guard<std::mutex> hold(lock_);
  WakeOrStartCountedLocked();
}

void UserContextSymaWorker::WakeOrStartCountedLocked() {
  if (!WakeOrStartLocked() || context_ == nullptr || threadHolds_) return;
  context_->AddRef();
  threadHolds_ = true;
}

bool UserContextSymaWorker::StoreUpload(LPARAM value) {
  std::lock_guard<std::mutex> hold(lock_);
  if (context_ == nullptr || !IsEnabledLocked()) return false;
  upload_ = value;
  SignalIfRunningLocked();
  return true;
}

LPARAM UserContextSymaWorker::GetPendingDownload() {
  std::lock_guard<std::mutex> hold(lock_);
  return download_;
}

LPARAM UserContextSymaWorker::GetUploadResult() {
  std::lock_guard<std::mutex> hold(lock_);
  return upload_;
}

bool UserContextSymaWorker::HoldsContext() {
  std::lock_guard<std::mutex> hold(lock_);
  return context_ != nullptr;
}

bool UserContextSymaWorker::HoldsBooks() {
  std::lock_guard<std::mutex> hold(lock_);
  return books_ != nullptr;
}

void UserContextSymaWorker::Stop() {
  StopReport();
  DropPending();
}

void UserContextSymaWorker::DropPending() {
  QrnUserContext* counted = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (threadHolds_) counted = context_;
    context_ = nullptr;
    threadHolds_ = false;
  }
  if (counted != nullptr) counted->Release();
}

void UserContextSymaWorker::DropHandler() {
  IContactBooks* books = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    books = books_;
    books_ = nullptr;
  }
  if (books != nullptr) books->Release();
}

QrnUserContext* UserContextSymaWorker::TakeContext() {
  std::lock_guard<std::mutex> hold(lock_);
  if (context_ != nullptr) context_->AddRef();
  return context_;
}

void UserContextSymaWorker::ThreadEnter() { apartment_ = new KroBase::SinglethreadedComContext; }

void UserContextSymaWorker::ThreadLeave() {
  HWND sink = FindSymaSink();
  Trace(kTraceInfo, FmtArgs("|SYMA|worker     |%p|%s|%s|%s|", static_cast<void*>(sink), "stop", places_.hrefBase.c_str(),
                            places_.hrefRoot.c_str()));
  DropHandler();
  delete apartment_;
  apartment_ = nullptr;
}

void UserContextSymaWorker::Work() {
  HWND sink = FindSymaSink();
  LPARAM download = 0, upload = 0;
  bool stop = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    download = download_;
    upload = upload_;
    stop = IsStopSetLocked();
  }
  Trace(kTraceInfo, FmtArgs("|SYMA|worker     |%p|%s|%s|%s|", static_cast<void*>(sink), SymaModeText(stop, upload),
                            places_.hrefBase.c_str(), places_.hrefRoot.c_str()));
  if (upload > 0 && !stop) {
    UploadCycle(sink, upload);
    return;
  }
  DropHandler();
  // A stop set meanwhile ends the thread at the next wake, which Stop has signalled.
  if (stop) return;
  // The download stays pending for the next wake.
  if (sink == nullptr) return;
  DownloadCycle(sink, download);
}

void UserContextSymaWorker::Report(QrnUserContext* cx, const std::string& err, const std::string& annot) {
  if (err.empty() || cx == nullptr) return;
  cx->SymaLog(KroBase::Annotate(AnsiStr(err.c_str()), AnsiStr(annot.c_str())));
}

void UserContextSymaWorker::DownloadCycle(HWND sink, LPARAM value) {
  QrnUserContext* cx = TakeContext();
  std::string err, annot;
  HRESULT result = E_FAIL;
  if (cx != nullptr) {
    bool initialFailed = false;
    IContactBooks* books = nullptr;
    result = GetContactSyncPeers().Download(*cx, places_, err, annot, initialFailed, books);
    if (books != nullptr) {
      IContactBooks* old = nullptr;
      {
        std::lock_guard<std::mutex> hold(lock_);
        old = books_;
        books_ = books;
      }
      if (old != nullptr) old->Release();
    }
    if (initialFailed) PostMessageA(cx->GetMainWindow(), kSymaInitialFailed, 0, 1);
  } else {
    // The context went while the thread ran: there is no server side left to ask.
    err = "The user context is gone.";
  }
  Report(cx, err, annot);
  const UINT code = SUCCEEDED(result) ? kSymaDownloaded : kSymaDownloadFailed;
  if (PostMessageA(sink, code, 0, value) != FALSE) {
    Trace(kSymaTraceCycle, FmtArgs("|SYMA| CX ==> OX |%p|<DNL>|%lld|%s", static_cast<void*>(sink),
                                   static_cast<long long>(value), err.c_str()));
  } else {
    TraceError(FmtArgs("|SYMA| CX ==> OX |%p|", static_cast<void*>(sink)).GetStr());
  }
  if (FAILED(result)) {
    std::error_code failed;
    if (std::filesystem::is_directory(places_.ds, failed)) {
      std::filesystem::remove_all(places_.ds, failed);
      if (failed) Trace(kTraceError, FmtArgs("|SYMA|remove     |%s|", places_.ds.c_str()));
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (download_ == value) download_ = 0;
  }
  if (cx != nullptr) cx->Release();
}

void UserContextSymaWorker::UploadCycle(HWND sink, LPARAM value) {
  IContactBooks* books = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    books = books_;
    if (books != nullptr) books->AddRef();
  }
  std::string err, annot;
  // Without a download before it nothing is uploaded, which counts as success.
  HRESULT result = S_FALSE;
  if (books != nullptr) {
    result = books->SyncUp(err, annot, places_.hrefBase, places_.objsRoot);
    books->Release();
  }
  if (!err.empty()) {
    QrnUserContext* cx = TakeContext();
    Report(cx, err, annot);
    if (cx != nullptr) cx->Release();
  }
  const UINT code = SUCCEEDED(result) ? kSymaUploaded : kSymaUploadFailed;
  if (sink != nullptr && PostMessageA(sink, code, 0, value) != FALSE) {
    Trace(kSymaTraceCycle, FmtArgs("|SYMA| CX ==> OX |%p|<UPL>|%lld|%s", static_cast<void*>(sink),
                                   static_cast<long long>(value), err.c_str()));
  } else {
    TraceError(FmtArgs("|SYMA| CX ==> OX |%p|", static_cast<void*>(sink)).GetStr());
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (upload_ == value) upload_ = 0;
  }
  DropHandler();
}

}  // namespace CX
