// Authentication objects and their pool: see authpool.h.
#include "clients/common/http/request/auth/authpool.h"

#include <strings.h>

#include <atomic>

#include "plat/thread.h"
#include "qiv/gui/base/values/uri.h"

namespace CXHttp {

HttpAuthentication::HttpAuthentication(LONG methodClass) : methodClass_(methodClass) {}

bool HttpAuthentication::Execute(DWORD attempt, DWORD supplied, const HttpAuthenticationInputData& input) {
  {
    std::unique_lock<std::mutex> hold(lock_);
    if (succeeded_) return false;
    if (running_) {
      hold.unlock();
      Activate(input);
      return false;
    }
    running_ = true;
    runner_ = GetCurrentThreadId();
  }
  bool cancelled = false, withoutAsking = false;
  const bool succeeded = Run(attempt, supplied, input, cancelled, withoutAsking);
  {
    std::lock_guard<std::mutex> hold(lock_);
    cancelled_ = cancelled_ || cancelled;
    withoutAsking_ = withoutAsking;
    succeeded_ = succeeded;
    completed_ = true;
    signalled_ = true;
    running_ = false;
  }
  completion_.notify_all();
  return true;
}

void HttpAuthentication::WaitCompleted() {
  std::unique_lock<std::mutex> hold(lock_);
  completion_.wait(hold, [this] { return signalled_; });
}

bool HttpAuthentication::Succeeded() {
  std::lock_guard<std::mutex> hold(lock_);
  return succeeded_;
}
bool HttpAuthentication::Completed() {
  std::lock_guard<std::mutex> hold(lock_);
  return completed_;
}
bool HttpAuthentication::Cancelled() {
  std::lock_guard<std::mutex> hold(lock_);
  return cancelled_;
}
bool HttpAuthentication::SuppliedWithoutAsking() {
  std::lock_guard<std::mutex> hold(lock_);
  return withoutAsking_;
}
uint64_t HttpAuthentication::GetSequence() {
  std::lock_guard<std::mutex> hold(lock_);
  return sequence_;
}
HRESULT HttpAuthentication::GetErrorCode() {
  std::lock_guard<std::mutex> hold(lock_);
  return errorCode_;
}
AnsiStr HttpAuthentication::GetErrorText() {
  std::lock_guard<std::mutex> hold(lock_);
  return errorText_;
}
void HttpAuthentication::SetError(HRESULT code, const AnsiStr& text) {
  std::lock_guard<std::mutex> hold(lock_);
  errorCode_ = code;
  errorText_ = text;
}

namespace {

std::string HostKey(const AnsiStr& url, bool everyScheme) {
  const QivGuiBase::UriReference uri(url);
  const AnsiStr host = uri.GetHost();
  std::string key(host.GetStr(), host.GetLen());
  key += ":";
  const AnsiStr port = uri.Port().GetValue();
  if (port.GetLen() > 0) {
    key.append(port.GetStr(), port.GetLen());
  } else {
    const AnsiStr scheme = uri.GetScheme();
    if (strcasecmp(scheme.GetStr(), "https") == 0)
      key += "443";
    else if (everyScheme || strcasecmp(scheme.GetStr(), "http") == 0)
      key += "80";
  }
  return key;
}

std::string ShortKey(LONG kind, const std::string& hostKey) { return std::to_string(kind) + hostKey; }

}  // namespace

std::string BuildHostKey(const AnsiStr& url) { return HostKey(url, false); }
std::string BuildHostPortKey(const AnsiStr& url) { return HostKey(url, true); }
bool PoolMayAsk(DWORD attempt, DWORD supplied) { return static_cast<DWORD>(attempt - supplied) <= 3; }

HttpAuthenticationPool::~HttpAuthenticationPool() { Clear(); }

void HttpAuthenticationPool::Put(Map& map, const std::string& key, HttpAuthentication* object) {
  object->AddRef();
  auto found = map.find(key);
  if (found != map.end()) {
    HttpAuthentication* old = found->second;
    found->second = object;
    old->Release();
  } else {
    map.emplace(key, object);
  }
}

bool HttpAuthenticationPool::TakeOut(Map& map, HttpAuthentication* object, std::string* key) {
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (it->second != object) continue;
    if (key != nullptr) *key = it->first;
    map.erase(it);
    object->Release();
    return true;
  }
  return false;
}

HttpAuthentication* HttpAuthenticationPool::GetAuthentication(const std::string& hostKey,
                                                              const std::string& challengeKey, LONG kind,
                                                              DWORD attempt, DWORD supplied,
                                                              const HttpAuthenticationInputData& input,
                                                              bool* cancelled, bool* suppliedWithoutAsking,
                                                              HRESULT* errorCode, AnsiStr* errorText) {
  const std::string key = std::to_string(kind) + hostKey + "|" + challengeKey;
  const DWORD self = GetCurrentThreadId();
  HttpAuthentication* object = nullptr;
  {
    std::unique_lock<std::mutex> hold(lock_);
    if (closed_) return nullptr;
    for (;;) {
      auto found = obtained_.find(key);
      if (found != obtained_.end()) {
        object = found->second;
        object->AddRef();
        break;
      }
      // One authentication at a time: wait for one that runs (or is about to run) on another thread.
      HttpAuthentication* busy = nullptr;
      for (auto& [name, candidate] : obtained_) {
        std::lock_guard<std::mutex> flags(candidate->lock_);
        if (!candidate->completed_ && candidate->runner_ != self) {
          busy = candidate;
          break;
        }
      }
      if (busy == nullptr) break;
      busy->AddRef();
      hold.unlock();
      busy->WaitCompleted();
      busy->Release();
      hold.lock();
      if (closed_) return nullptr;
    }
    if (object == nullptr) {
      object = CreateAuthentication(kind);
      if (object != nullptr) Put(obtained_, key, object);
    }
  }
  if (object == nullptr) return nullptr;
  const bool ran = object->Execute(attempt, supplied, input);
  object->WaitCompleted();
  if (object->Succeeded()) {
    if (suppliedWithoutAsking != nullptr) *suppliedWithoutAsking = object->SuppliedWithoutAsking();
    if (ran) {
      std::lock_guard<std::mutex> hold(lock_);
      Put(candidates_, ShortKey(kind, hostKey), object);
    }
    return object;
  }
  if (cancelled != nullptr) *cancelled = object->Cancelled();
  if (errorCode != nullptr) *errorCode = object->GetErrorCode();
  if (errorText != nullptr) *errorText = object->GetErrorText();
  Remove(object);
  object->Release();
  return nullptr;
}

HttpAuthentication* HttpAuthenticationPool::CreateAutomaticLogon(const std::string& hostKey, LONG kind) {
  std::lock_guard<std::mutex> hold(lock_);
  if (closed_) return nullptr;
  HttpAuthentication* object = CreateAuthentication(kind);
  if (object == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> flags(object->lock_);
    object->running_ = object->completed_ = object->succeeded_ = true;
    object->withoutAsking_ = false;
    object->signalled_ = true;
  }
  object->completion_.notify_all();
  Put(candidates_, ShortKey(kind, hostKey), object);
  return object;
}

HttpAuthentication* HttpAuthenticationPool::FindConfirmed(const std::string& hostKey, LONG kind) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = confirmed_.find(ShortKey(kind, hostKey));
  if (found == confirmed_.end()) return nullptr;
  found->second->AddRef();
  return found->second;
}

void HttpAuthenticationPool::Confirm(HttpAuthentication* object) {
  if (object == nullptr) return;
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = candidates_.begin(); it != candidates_.end(); ++it) {
    if (it->second != object) continue;
    {
      std::lock_guard<std::mutex> flags(object->lock_);
      object->sequence_ = nextSequence_++;
    }
    const std::string key = it->first;
    candidates_.erase(it);
    // The candidate map's reference moves on to the confirmed map.
    auto found = confirmed_.find(key);
    if (found != confirmed_.end()) {
      HttpAuthentication* old = found->second;
      found->second = object;
      old->Release();
    } else {
      confirmed_.emplace(key, object);
    }
    return;
  }
}

void HttpAuthenticationPool::Remove(HttpAuthentication* object) {
  if (object == nullptr) return;
  std::lock_guard<std::mutex> hold(lock_);
  TakeOut(obtained_, object, nullptr);
  TakeOut(candidates_, object, nullptr);
  std::string key;
  if (!TakeOut(confirmed_, object, &key)) return;
  // The newest other object obtained for the same kind and host stands in.
  HttpAuthentication* newest = nullptr;
  uint64_t highest = 0;
  const std::string prefix = key + "|";
  for (auto& [name, candidate] : obtained_) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    std::lock_guard<std::mutex> flags(candidate->lock_);
    if (candidate->sequence_ > highest) {
      highest = candidate->sequence_;
      newest = candidate;
    }
  }
  if (newest != nullptr) Put(confirmed_, key, newest);
}

void HttpAuthenticationPool::Clear() {
  Map obtained, candidates, confirmed;
  {
    std::lock_guard<std::mutex> hold(lock_);
    obtained.swap(obtained_);
    candidates.swap(candidates_);
    confirmed.swap(confirmed_);
  }
  for (Map* map : {&obtained, &candidates, &confirmed})
    for (auto& [name, object] : *map) object->Release();
}

void HttpAuthenticationPool::Close() {
  std::vector<HttpAuthentication*> running;
  {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    for (auto& [name, object] : obtained_) {
      object->AddRef();
      running.push_back(object);
    }
  }
  // Cancel runs outside the pool lock: a prompt that ends may call back into the pool.
  for (HttpAuthentication* object : running) {
    {
      std::lock_guard<std::mutex> flags(object->lock_);
      object->cancelled_ = true;
    }
    object->Cancel();
    object->Release();
  }
}

size_t HttpAuthenticationPool::CountObtained() {
  std::lock_guard<std::mutex> hold(lock_);
  return obtained_.size();
}

HttpAuthentication* HttpAuthenticationPool::GetCandidate(const std::string& hostKey, LONG kind) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = candidates_.find(ShortKey(kind, hostKey));
  return found != candidates_.end() ? found->second : nullptr;
}

namespace {

struct SharedFactories {
  std::mutex lock;
  std::map<LONG, HttpAuthenticationPoolSystray::Factory> factories;
};

// Constant-initialised, so the lending at load cannot be undone by this file's own start.
constinit std::atomic<HttpAuthenticationMaker> g_clientCertificateMaker{nullptr};

// Never destroyed: a pool may make an object while the process ends.
SharedFactories& ProcessFactories() {
  static SharedFactories* shared = new SharedFactories;
  return *shared;
}

}  // namespace

HttpAuthentication* HttpAuthenticationPoolSystray::CreateAuthentication(LONG kind) {
  std::lock_guard<std::mutex> hold(factoryLock_);
  auto found = factories_.find(kind);
  if (found != factories_.end() && found->second) return found->second();
  if (found == factories_.end()) {
    Factory shared;
    {
      std::lock_guard<std::mutex> processHold(ProcessFactories().lock);
      const auto made = ProcessFactories().factories.find(kind);
      if (made != ProcessFactories().factories.end()) shared = made->second;
    }
    if (shared) return shared();
  }
  // Credentials are the prompt's and the store's unless a factory stands in for them.
  if (kind == HttpAuthenticationKindCredentials && found == factories_.end()) return CreateHttpCredentialsAuthentication();
  if (kind == HttpAuthenticationKindClientCertificate) {
    const HttpAuthenticationMaker maker = g_clientCertificateMaker.load(std::memory_order_acquire);
    return maker != nullptr ? maker() : nullptr;
  }
  return nullptr;
}

void LendClientCertificateMaker(HttpAuthenticationMaker maker) {
  g_clientCertificateMaker.store(maker, std::memory_order_release);
}

void HttpAuthenticationPoolSystray::SetProcessFactory(LONG kind, Factory factory) {
  std::lock_guard<std::mutex> hold(ProcessFactories().lock);
  if (factory) ProcessFactories().factories[kind] = std::move(factory);
  else ProcessFactories().factories.erase(kind);
}

void HttpAuthenticationPoolSystray::SetFactory(LONG kind, Factory factory) {
  std::lock_guard<std::mutex> hold(factoryLock_);
  factories_[kind] = std::move(factory);
}

}  // namespace CXHttp
