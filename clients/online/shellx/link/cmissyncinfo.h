// The process's link to the desktop clients of its sync roots: one connection per root folder, each
// with its invokers and a short-lived cache of the icon states the client answered, so the four
// overlay identifiers' calls for one item cost one request. Made at process attach, never destroyed.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "clients/common/invoke/invoker.h"
#include "clients/online/shellx/link/syncinfo.h"

namespace SxExt {

class SXEXT_API CMISSyncInfo final : public SyncInfo {
 public:
  CMISSyncInfo() = default;
  CMISSyncInfo(const CMISSyncInfo&) = delete;
  CMISSyncInfo& operator=(const CMISSyncInfo&) = delete;

  int32_t GetIconState(const KroBase::SyncDirContext& root, const QivGuiBase::AnsiStr& path) override;
  int32_t GetItemInfo(const KroBase::SyncDirContext& root, const QivGuiBase::AnsiStr& path, QivGuiBase::AnsiStr& object,
                      QivGuiBase::AnsiStr& errorText, int32_t& flags) override;

  class SyncConnection {
   public:
    // pending and pendingLock are the process's UI-start flag and its lock.
    SyncConnection(const KroBase::SyncDirContext& root, bool& pending, std::mutex& pendingLock);
    ~SyncConnection();
    SyncConnection(const SyncConnection&) = delete;
    SyncConnection& operator=(const SyncConnection&) = delete;

    // The icon state, or a failure after five attempts.
    HRESULT QueryIconState(const QivGuiBase::AnsiStr& path, bool useCache, int32_t& state);
    // The item information through the desktop client's shared buffer, or a failure after five
    // attempts (E_INVALIDARG for a malformed answer).
    HRESULT QueryItemInfo(const QivGuiBase::AnsiStr& path, int32_t& state, QivGuiBase::AnsiStr& object,
                          QivGuiBase::AnsiStr& errorText, int32_t& flags);
    // Under the connection lock; S_OK when the desktop client's invoker may be used.
    HRESULT SetupCXInvoke(bool force, bool& pending, std::mutex& pendingLock);

   private:
    struct Generation {
      DWORD created;
      std::unordered_map<std::string, int32_t> states;
    };
    HRESULT SetupLocked(bool force, bool& pending, std::mutex& pendingLock);
    // After a failed setup of attempts 1 to 3: a pause of 250 ms while a UI start is pending.
    void PauseWhenPending(int attempt);
    bool CachedState(const std::string& path, int32_t& state);
    void StoreState(const std::string& path, int32_t state);

    KroBase::SyncDirContext root_;
    std::unique_ptr<CX::ZorelInvoker> ui_;
    std::unique_ptr<CX::ZorelInvoker> cx_;
    std::list<Generation> generations_;  // newest first
    std::mutex lock_;
    bool* pending_;
    std::mutex* pendingLock_;
    friend class CMISSyncInfo;
  };

 private:
  SyncConnection* ConnectionOf(const KroBase::SyncDirContext& root);

  bool pending_ = false;
  std::mutex pendingLock_;
  std::mutex tableLock_;
  std::unordered_map<std::string, std::unique_ptr<SyncConnection>> connections_;
};

}  // namespace SxExt
