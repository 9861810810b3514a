#include "clients/monitoring/thread/monthread.h"

#include <cstdio>

#include "clients/kro/base/utility/apartment.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/system/system.h"

namespace Monitoring {

namespace {

constexpr unsigned kCategory = 4096;

void Trace(unsigned level, const char* line) { QivGuiTrace::TraceMsg(kCategory, level, __FILE__, __LINE__, line); }

void InitLock(CRITICAL_SECTION& lock) {
  if (QivGuiBase::System::GetProcessorCount() > 1) {
    InitializeCriticalSectionAndSpinCount(&lock, 4000);
  } else {
    InitializeCriticalSection(&lock);
  }
}

class Hold {
 public:
  explicit Hold(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
  ~Hold() { LeaveCriticalSection(&lock_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

void TraceIgnoring(const KroBase::WsContext& context) {
  char line[1200];
  std::snprintf(line, sizeof line, "|amTH|ignoring   |%.500s|%.500s|", context.GetDomainHref().GetStr(),
                context.GetUserId().GetStr());
  Trace(2, line);
}

}  // namespace

MonitoringThread::MonitoringThread() : QivGuiBase::Thread(AnsiStr()) {
  InitLock(hostLock_);
  InitLock(transportLock_);
  wakeup_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Trace(1, "|amTH|created    |");
}

MonitoringThread::~MonitoringThread() {
  Trace(1, "|amTH|shutdown   |");
  // Hosts of an object that never ran would otherwise keep their applications registered and their
  // persistence open for the rest of the process.
  if (!ran_) {
    for (MonitoringHost& host : hosts_) host.ExitAM(false);
  }
  if (http_) http_->Release();
  if (wakeup_) CloseHandle(wakeup_);
  DeleteCriticalSection(&hostLock_);
  DeleteCriticalSection(&transportLock_);
}

uint32_t MonitoringThread::RegisterAM(const AnsiStr& name, const AnsiStr& kind, const AnsiStr& module,
                                      const KroBase::WsContext& context, const AnsiStr& target, bool flag,
                                      Directory* support) {
  const AnsiStr url = target.IsValid() ? target : MonitoringHost::ReadTarget(context);
  const AnsiStr& href = context.GetDomainHref();
  if (url.IsInvalid() || href.IsInvalid()) {
    TraceIgnoring(context);
    return 0;
  }
  uint32_t id = 0;
  {
    Hold hold(hostLock_);
    for (MonitoringHost& host : hosts_) {
      if (host.key.IsValid() && host.key == href) {
        if (support && host.persistence) *support = host.persistence->support;
        return host.application ? host.application->GetId() : 0;
      }
    }
    hosts_.emplace_back();
    MonitoringHost& host = hosts_.back();
    id = host.InitAM(name, kind, module, context, url, flag, support);
    if (host.key.IsInvalid()) {
      host.ExitAM(false);
      hosts_.pop_back();
      id = 0;
    }
  }
  if (id == 0) {
    TraceIgnoring(context);
    return 0;
  }
  char line[1200];
  std::snprintf(line, sizeof line, "|amTH|%011ld|%.500s|%.500s|", static_cast<long>(id), href.GetStr(), url.GetStr());
  Trace(1, line);
  return id;
}

AnsiStr MonitoringThread::GetUploadTarget(unsigned index) {
  Hold hold(hostLock_);
  if (index >= hosts_.size() || !hosts_[index].persistence) return AnsiStr();
  return hosts_[index].persistence->url;
}

void MonitoringThread::Wakeup(IMonitoringHttp* http) {
  {
    Hold hold(transportLock_);
    if (!http_ && http) {
      http_ = http;
      http_->AddRef();
    }
  }
  SetEvent(wakeup_);
}

void MonitoringThread::Shutdown() {
  IMonitoringHttp* released = nullptr;
  {
    Hold hold(transportLock_);
    released = http_;
    http_ = nullptr;
    running_ = false;
  }
  // The last reference may run the process's code: not under the lock.
  if (released) released->Release();
  SetEvent(wakeup_);
}

bool MonitoringThread::IsRunning() {
  Hold hold(transportLock_);
  return running_;
}

void MonitoringThread::Execute() {
  ran_ = true;
  auto* apartment = new (std::nothrow) KroBase::SinglethreadedComContext;
  Trace(1, "|amTH|started    |");
  while (IsRunning()) {
    if (!QivGuiBase::App::Wait(true, wakeup_)) continue;
    IMonitoringHttp* http = nullptr;
    {
      Hold hold(transportLock_);
      if (!running_) continue;
      http = http_;
      if (http) http->AddRef();
    }
    ResetEvent(wakeup_);
    size_t count = 0;
    {
      Hold hold(hostLock_);
      count = hosts_.size();
    }
    for (size_t i = 0; i < count; ++i) {
      MonPersistence* persistence = nullptr;
      MonApplication* application = nullptr;
      {
        Hold hold(hostLock_);
        if (i < hosts_.size()) {
          persistence = hosts_[i].persistence;
          application = hosts_[i].application;
        }
      }
      if (!persistence || !application) continue;
      char line[80];
      while (IsRunning()) {
        const int64_t bytes = persistence->Support(http);
        if (bytes < 1) break;
        std::snprintf(line, sizeof line, "|amTH|support    |host %02u|size %lld|", static_cast<unsigned>(i),
                      static_cast<long long>(bytes));
        Trace(2, line);
      }
      if (!IsRunning()) continue;
      while (IsRunning()) {
        const int64_t bytes = persistence->Upload(application->GetId(), http, nullptr, nullptr, nullptr);
        if (bytes <= 0) break;
        std::snprintf(line, sizeof line, "|amTH|regular    |host %02u|size %lld|", static_cast<unsigned>(i),
                      static_cast<long long>(bytes));
        Trace(2, line);
      }
    }
    if (http) http->Release();
  }
  Trace(1, "|amTH|stopping   |");
  {
    Hold hold(hostLock_);
    for (MonitoringHost& host : hosts_) host.ExitAM(false);
    hosts_.clear();
  }
  // The apartment is left after the object is gone, on this thread's stack alone.
  delete this;
  delete apartment;
}

}  // namespace Monitoring
