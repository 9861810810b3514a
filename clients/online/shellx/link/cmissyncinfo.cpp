/*
 * Answers questions about a path by sending messages to the desktop client of its sync root, and
 * has the UI process start that client when it is not found. A query finds or makes the root's
 * connection, prepares its invokers, sends the path and tries up to five times, looking the window
 * up anew from the second attempt on. Icon states go through a short-lived cache; item information
 * is asked for each time. The connections share one flag for a UI start under way. A connection's
 * lock is taken before the flag's lock, never the other way round.
 */
#include "clients/online/shellx/link/cmissyncinfo.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "clients/common/invoke/copydata.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/process/processid.h"
#include "clients/scope/kt/scope.h"
#include "plat/clock.h"
#include "plat/sync.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/values/escape.h"

namespace SxExt {

using QivGuiBase::AnsiStr;

namespace {

std::atomic<SyncInfo*> g_syncInfo{nullptr};

// Never destroyed: Explorer's threads may still ask while the process ends.
CMISSyncInfo& ProcessSyncInfo() {
  static CMISSyncInfo* info = new CMISSyncInfo;
  return *info;
}

constexpr unsigned kCodeGetIconInfo = 1501;
constexpr unsigned kCodeGetItemInfo = 1502;
constexpr unsigned kCodeStartCX = 1504;
constexpr int kLinkAttempts = 5;
constexpr DWORD kPendingPauseMs = 250;
// An answer is reused this long; answers this close share one generation.
constexpr DWORD kStateReuseMs = 300;
// An answer takes on the age of its generation: stored 99 ms after the generation began, it can be
// reused for at most 201 ms more.
constexpr DWORD kGenerationShareMs = 100;

std::string LinkKey(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// A whole token of decimal digits, optionally signed, that fits 32 bits. The desktop client writes
// its numbers unsigned, so a negative state arrives as its 32-bit pattern and reads back as itself.
bool LinkDecimal(const AnsiStr& token, int32_t& value) {
  const char* text = token.GetStr();
  // strtoll would skip leading white space, and for an empty token its end pointer would equal the
  // token's end and pass as 0, so both are refused first.
  if (token.GetLen() == 0 || isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const long long number = strtoll(text, &end, 10);
  if (errno != 0 || end != text + token.GetLen() || number < INT32_MIN || number > static_cast<long long>(UINT32_MAX)) return false;
  // "4294967295" becomes -1 by way of the unsigned type, the same value that "-1" gives.
  value = static_cast<int32_t>(static_cast<uint32_t>(number));
  return true;
}

// The format may hold at most two %s, the href first and the user second; surplus arguments are
// ignored. Longer lines are cut at 1023 characters.
void LinkTrace(const char* format, const AnsiStr& href = AnsiStr(), const AnsiStr& user = AnsiStr()) {
  char line[1024];
  snprintf(line, sizeof line, format, href.GetStr(), user.GetStr());
  QivGuiTrace::TraceStr(4096, 1, "shellx", __FILE__, __LINE__, line);
}

// The request that has the client UI process start the desktop client of the root.
AnsiStr StartCXText(const KroBase::SyncDirContext& root) {
  AnsiStr context = root.GetDomainHref();
  context += "|";
  context += root.GetUserId();
  context += "||||||||";
  const AnsiStr empty = QivGuiBase::ExtendedQuote(AnsiStr());
  AnsiStr list = empty;
  list += " ";
  list += empty;
  list += " ";
  list += empty;
  AnsiStr text = QivGuiBase::ExtendedQuote(context);
  text += " ";
  text += QivGuiBase::ExtendedQuote(KroBase::ProcessIdentification().ToString());
  text += " ";
  // The list is already made of quoted parts and is quoted once more as a whole, so its inner
  // spaces do not split it: the message stays four parts, namely context, process, list and an
  // empty one.
  text += QivGuiBase::ExtendedQuote(list);
  text += " ";
  text += empty;
  return text;
}

}  // namespace

// Keeps only the addresses of the flag and its lock, so their owner must outlive the connection.
CMISSyncInfo::SyncConnection::SyncConnection(const KroBase::SyncDirContext& root, bool& pending, std::mutex& pendingLock)
    : pending_(&pending), pendingLock_(&pendingLock) {
  root_.AssignAll(root);
  LinkTrace("ProcessLog: <II> added [%s][%s]", root_.GetDomainHref(), root_.GetUserId());
}

CMISSyncInfo::SyncConnection::~SyncConnection() {
  LinkTrace("ProcessLog: <II> removed [%s][%s]", root_.GetDomainHref(), root_.GetUserId());
}

// For callers that do not hold lock_. The mutex is not recursive, so the query methods, which hold
// it already, call SetupLocked directly.
HRESULT CMISSyncInfo::SyncConnection::SetupCXInvoke(bool force, bool& pending, std::mutex& pendingLock) {
  std::lock_guard<std::mutex> hold(lock_);
  return SetupLocked(force, pending, pendingLock);
}

// The caller holds lock_. Without force, existing invokers are accepted without checking their
// window; a stale one shows when its message fails, and the next attempt forces the lookup.
HRESULT CMISSyncInfo::SyncConnection::SetupLocked(bool force, bool& pending, std::mutex& pendingLock) {
  if (cx_ == nullptr) {
    cx_.reset(new (std::nothrow) CX::ZorelInvoker(root_.GetDomainHref(), root_.GetUserId()));
    if (cx_ == nullptr) return E_OUTOFMEMORY;
    ui_.reset(new (std::nothrow) CX::ZorelInvoker(root_.GetDomainHref(), root_.GetUserId()));
    if (ui_ == nullptr) return E_OUTOFMEMORY;
    force = true;
  }
  // ui_ can be missing beside an existing cx_ when its allocation failed in an earlier call.
  if (ui_ == nullptr) {
    ui_.reset(new (std::nothrow) CX::ZorelInvoker(root_.GetDomainHref(), root_.GetUserId()));
    if (ui_ == nullptr) return E_OUTOFMEMORY;
  }
  if (!force) return S_OK;
  cx_->SetCXTarget();
  if (cx_->HasTargetWindow()) {
    std::lock_guard<std::mutex> holdPending(pendingLock);
    if (pending) {
      pending = false;
      LinkTrace("ProcessLog: <II> starting CX [%s][%s] finalized", root_.GetDomainHref(), root_.GetUserId());
    }
    return S_OK;
  }
  ui_->SetUITarget();
  const bool uiRuns = ui_->HasTargetWindow();
  if (!uiRuns) {
    std::lock_guard<std::mutex> holdPending(pendingLock);
    // Testing and setting the flag under one lock keeps two connections from both deciding to
    // start the UI process. The one turned away fails with E_FAIL, and its query pauses and tries
    // again.
    if (pending) {
      LinkTrace("ProcessLog: <II> starting UI suppressed");
      return E_FAIL;
    }
    pending = true;
  }
  if (!uiRuns) {
    LinkTrace("ProcessLog: <II> starting UI");
    if (!ui_->StartUIProcess()) {
      LinkTrace("ProcessLog: <II> starting UI failed");
      return E_FAIL;
    }
    LinkTrace("ProcessLog: <II> starting UI succeeded");
  }
  LinkTrace("ProcessLog: <II> starting CX [%s][%s]", root_.GetDomainHref(), root_.GetUserId());
  HWND window = ui_->GetTargetWindow();
  // The UI process may take the foreground to start a user context.
  const long long answer = window != nullptr ? CX::SendCopyData(window, kCodeStartCX, StartCXText(root_), true) : -1;
  if (answer != 1) return E_FAIL;
  std::lock_guard<std::mutex> holdPending(pendingLock);
  if (pending) {
    pending = false;
    LinkTrace("ProcessLog: <II> starting UI + CX [%s][%s] succeeded", root_.GetDomainHref(), root_.GetUserId());
  }
  // Success does not yet mean a client window: cx_ looked for it before the start. The query may
  // find none and then relies on its next, forced attempt.
  return S_OK;
}

bool CMISSyncInfo::SyncConnection::CachedState(const std::string& path, int32_t& state) {
  const DWORD now = GetTickCount();
  for (const Generation& g : generations_) {
    // The list is newest first, so the first generation that is too old ends the search. The
    // unsigned difference survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (static_cast<DWORD>(now - g.created) >= kStateReuseMs) break;
    const auto found = g.states.find(path);
    if (found != g.states.end()) {
      state = found->second;
      return true;
    }
  }
  return false;
}

void CMISSyncInfo::SyncConnection::StoreState(const std::string& path, int32_t state) {
  const DWORD now = GetTickCount();
  auto it = generations_.begin();
  while (it != generations_.end() && static_cast<DWORD>(now - it->created) < kStateReuseMs) ++it;
  generations_.erase(it, generations_.end());
  // Answers at 0, 60 and 120 ms make two generations, created at 0 and 120. A store at 310 ms
  // drops the first, while the second lasts until 420.
  if (generations_.empty() || static_cast<DWORD>(now - generations_.front().created) >= kGenerationShareMs)
    generations_.push_front(Generation{now, {}});
  generations_.front().states.emplace(path, state);
}

HRESULT CMISSyncInfo::SyncConnection::QueryIconState(const AnsiStr& path, bool useCache, int32_t& state) {
  const std::string key = LinkKey(path);
  if (useCache) {
    std::lock_guard<std::mutex> hold(lock_);
    if (CachedState(key, state)) return S_OK;
  }
  for (int attempt = 0; attempt < kLinkAttempts; ++attempt) {
    HWND window = nullptr;
    HRESULT setup = E_FAIL;
    {
      std::lock_guard<std::mutex> hold(lock_);
      setup = SetupLocked(attempt > 0, *pending_, *pendingLock_);
      if (SUCCEEDED(setup)) window = cx_->GetTargetWindow();
    }
    if (SUCCEEDED(setup)) {
      // Not under the connection lock: requests for one root may run side by side.
      const long long answer = window != nullptr ? CX::SendCopyData(window, kCodeGetIconInfo, path, false) : -1;
      // A negative answer, including the -1 for a missing window, leads to the next attempt
      // without a pause; only a failed setup pauses.
      if (answer >= 0) {
        state = static_cast<int32_t>(answer);
        std::lock_guard<std::mutex> hold(lock_);
        StoreState(key, state);
        return S_OK;
      }
      continue;
    }
    PauseWhenPending(attempt);
  }
  return E_FAIL;
}

void CMISSyncInfo::SyncConnection::PauseWhenPending(int attempt) {
  // Attempts count from 0: the first failure is retried at once, and after the last nothing
  // follows to wait for. A query thus pauses 750 ms at most.
  if (attempt < 1 || attempt > 3) return;
  bool waiting = false;
  {
    std::lock_guard<std::mutex> holdPending(*pendingLock_);
    waiting = *pending_;
  }
  // Sleeps with neither lock held, so that the thread starting the UI process can clear the flag
  // meanwhile.
  if (waiting) Sleep(kPendingPauseMs);
}

HRESULT CMISSyncInfo::SyncConnection::QueryItemInfo(const AnsiStr& path, int32_t& state, AnsiStr& object, AnsiStr& errorText,
                                                    int32_t& flags) {
  for (int attempt = 0; attempt < kLinkAttempts; ++attempt) {
    // Held through the setup, the round trip and the reading of the answer.
    std::unique_lock<std::mutex> hold(lock_);
    if (FAILED(SetupLocked(attempt > 0, *pending_, *pendingLock_))) {
      hold.unlock();
      PauseWhenPending(attempt);
      continue;
    }
    AnsiStr answer;
    if (FAILED(cx_->SendBufferToTarget(kCodeGetItemInfo, QivGuiBase::ExtendedQuote(path), answer))) continue;
    // A malformed answer is returned as a failure at once and not asked for again.
    return ParseItemInfo(answer, state, object, errorText, flags);
  }
  return E_FAIL;
}

CMISSyncInfo::SyncConnection* CMISSyncInfo::ConnectionOf(const KroBase::SyncDirContext& root) {
  std::lock_guard<std::mutex> hold(tableLock_);
  const std::string key = LinkKey(root.RootFolder);
  auto found = connections_.find(key);
  // The pointer stays valid after the table lock is released: entries are never removed, and a
  // rehash moves only the owning pointers.
  if (found != connections_.end()) return found->second.get();
  std::unique_ptr<SyncConnection> made(new (std::nothrow) SyncConnection(root, pending_, pendingLock_));
  SyncConnection* connection = made.get();
  if (connection != nullptr) connections_.emplace(key, std::move(made));
  return connection;
}

int32_t CMISSyncInfo::GetIconState(const KroBase::SyncDirContext& root, const AnsiStr& path) {
  SyncConnection* connection = ConnectionOf(root);
  if (connection == nullptr) return 0;
  int32_t state = 0;
  // 0 stands for a failure as well as for an answered state of 0.
  return SUCCEEDED(connection->QueryIconState(path, true, state)) ? state : 0;
}

int32_t CMISSyncInfo::GetItemInfo(const KroBase::SyncDirContext& root, const AnsiStr& path, AnsiStr& object, AnsiStr& errorText,
                                  int32_t& flags) {
  SyncConnection* connection = ConnectionOf(root);
  if (connection == nullptr) return 0;
  int32_t state = 0;
  AnsiStr answeredObject, answeredError;
  int32_t answeredFlags = 0;
  if (FAILED(connection->QueryItemInfo(path, state, answeredObject, answeredError, answeredFlags))) return 0;
  // The caller's variables are written only after success; on failure they keep their values.
  object = answeredObject;
  errorText = answeredError;
  flags = answeredFlags;
  return state;
}

bool ItemFlagsMatchScope(int32_t flags) { return ((flags & kItemPerUser) != 0) == scope_per_user; }

// Expects state, object, error text and flags in this order and ignores further tokens. Nothing is
// assigned until both numbers have been read.
HRESULT ParseItemInfo(const AnsiStr& answer, int32_t& state, AnsiStr& object, AnsiStr& errorText, int32_t& flags) {
  AnsiStr tokens[4];
  QivGuiBase::TokenIterator words(answer, AnsiStr(), false);
  for (AnsiStr& token : tokens) {
    if (!words.ToNext()) return E_INVALIDARG;
    token = QivGuiBase::ExtendedUnQuote(words.GetToken());
  }
  int32_t answeredState = 0, answeredFlags = 0;
  if (!LinkDecimal(tokens[0], answeredState) || !LinkDecimal(tokens[3], answeredFlags)) return E_INVALIDARG;
  state = answeredState;
  object = tokens[1];
  errorText = tokens[2];
  flags = answeredFlags;
  return S_OK;
}

bool SendToUIProcess(const AnsiStr& text, bool flag, unsigned code) {
  const AnsiStr uiClass = KroBase::GetUIClassName();
  HWND window = FindWindowW(QivGuiBase::WideStr(uiClass).GetStr(), nullptr);
  if (window == nullptr) return false;
  AnsiStr message(flag ? "1:" : "0:");
  message += text;
  COPYDATASTRUCT data{};
  data.dwData = code;
  // Counts the terminating zero: flag true and text "abc" send "1:abc" as 6 bytes.
  data.cbData = static_cast<DWORD>(message.GetLen() + 1);
  data.lpData = const_cast<char*>(message.GetStr());
  // Must be sent and not posted, since the data has to live until the receiver has handled it. The
  // reply is dropped, so true only means that a window was found.
  SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  return true;
}

SyncInfo& GetSyncInfo() {
  SyncInfo* info = g_syncInfo.load();
  return info != nullptr ? *info : ProcessSyncInfo();
}

// Stores the bare pointer, so the caller keeps ownership and must keep the object alive while it
// is set. Null brings back the process's own object.
void SetSyncInfo(SyncInfo* info) { g_syncInfo.store(info); }

void MakeProcessSyncInfo() { ProcessSyncInfo(); }

}  // namespace SxExt
