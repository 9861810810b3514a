// The sync-state requests and the small login and folder commands of the user context: see
// synccommands.h.
#include "clients/online/wincx/synccommands.h"

#include <cstdlib>

#include "clients/online/wincx/commandargs.h"
#include "clients/online/wincx/cxtrace.h"
#include "clients/online/wincx/cxwindow.h"
#include "clients/online/wincx/sharedbuffer.h"
#include "clients/online/wincx/usercontext.h"
#include "clients/scope/kt/scope.h"
#include "clients/sync/filesystem/engine/syncsystem.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

// Joins fields into one line, with a space before each field except when the line is still empty.
// Every field goes through ExtendedQuote, numbers included.
void AppendField(AnsiStr& line, const AnsiStr& text) {
  if (line.GetLen() > 0) line += ' ';
  line += QivGuiBase::ExtendedQuote(text);
}

void AppendNumber(AnsiStr& line, unsigned long long number) {
  AppendField(line, QivGuiBase::FmtArgs("%llu", number));
}

// Decimal, or 0 when the text is no whole number.
long long SignedOf(const AnsiStr& text) {
  // The end pointer tells a number from other text: "12x" stops at the x and gives 0, and text
  // without digits leaves end at the start. A value beyond the 64-bit range is clamped by strtoll,
  // not turned into 0.
  char* end = nullptr;
  const long long value = std::strtoll(text.GetStr(), &end, 10);
  return end != text.GetStr() && *end == 0 ? value : 0;
}

// Gives 0 for anything but a decimal that fits 32 bits: "4294967295" is kept, "4294967296" becomes
// 0. A leading minus is refused up front because strtoull negates modulo 2^64, so
// "-18446744073709551615" would otherwise pass as 1.
unsigned long UnsignedOf(const AnsiStr& text) {
  if (text.GetLen() == 0 || text.GetStr()[0] == '-') return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.GetStr(), &end, 10);
  return end != text.GetStr() && *end == 0 && value <= 0xFFFFFFFFull ? static_cast<unsigned long>(value) : 0;
}

void Waiting(const char* name, const AnsiStr& argument = AnsiStr("")) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][WAIT] %s [%s]", name, argument.GetStr()));
}

// Serves until SetSyncCommandPeers installs another object, and again after null is set. The
// installed pointer is not owned here, so its object must outlive its use.
ISyncCommandPeers defaultPeers;
ISyncCommandPeers* installedPeers = nullptr;

}  // namespace

void ISyncCommandPeers::SwitchToSelf(QrnUserContext&) { Waiting("SwitchToSelf"); }
// The failing result makes AppLoad answer 0 while no other peers are installed. SwitchToSelf
// returns nothing, so the folder commands still answer 1 with the default peers.
HRESULT ISyncCommandPeers::App2020(QrnUserContext&, const QivGuiBase::UriReference&, int64_t,
                                   const AnsiStr (&)[5], uint32_t, bool) {
  Waiting("App2020");
  return E_NOTIMPL;
}

void SetSyncCommandPeers(ISyncCommandPeers* peers) { installedPeers = peers; }
ISyncCommandPeers& GetSyncCommandPeers() { return installedPeers != nullptr ? *installedPeers : defaultPeers; }

int32_t ItemStateOfKind(uint32_t kind) {
  switch (kind) {
    case 1: return kItemPurged;
    case 2: return kItemPending;
    case 3: return kItemIdle;
    case 4: return kItemError;
    default: return kItemUnknownKind;
  }
}

// The cheap checks come first, so the file system is asked only for a non-empty root folder with
// version 1.
bool IsSyncRootPresent(const KroBase::SyncDirContext& context) {
  return context.RootFolder.GetLen() > 0 && context.Version == 1 &&
         QivGuiBase::Directory(context.RootFolder).Exists();
}

// The field order is what the reader of the answer relies on: code, wsid, error, flags, exact. An
// exact result goes out as 1, any other as 0.
AnsiStr MakeItemInfoAnswer(int32_t code, const AnsiStr& wsid, const AnsiStr& error, uint32_t flags, bool exact) {
  AnsiStr line;
  // Numbers go out as unsigned decimal: the empty path's -1 reads as its 32-bit pattern.
  AppendNumber(line, static_cast<uint32_t>(code));
  AppendField(line, wsid);
  AppendField(line, error);
  AppendNumber(line, flags);
  AppendNumber(line, exact ? 1 : 0);
  return line;
}

// A request starting with '!' is refused. Otherwise parsing succeeds even with too few tokens:
// missing ones stay empty, which makes the numbers 0. By position, token 0 is the uri, 2 the
// number, 3 to 7 the texts and 8 the option.
bool ParseAppLoadRequest(const AnsiStr& request, AppLoadRequest& out) {
  if (request.GetLen() > 0 && request.GetStr()[0] == '!') return false;
  CommandArguments tokens(request);
  AnsiStr token[9];
  for (AnsiStr& t : token)
    if (!tokens.GetNext(t)) break;
  out.uri = token[0];
  out.number = SignedOf(token[2]);
  for (int i = 0; i < 5; ++i) out.texts[i] = token[3 + i];
  out.option = static_cast<uint32_t>(UnsignedOf(token[8]));
  return true;
}

void QrnUserContext::SetSyncEngine(Tyvo::ISyncEngine* engine) {
  // The new engine gets its reference before the old one is released, so setting the same engine
  // again cannot drop its last reference in between. Null just lets go of the current engine.
  if (engine != nullptr) engine->AddRef();
  if (syncEngine_ != nullptr) syncEngine_->Release();
  syncEngine_ = engine;
}

int32_t QrnUserContext::QueryItemState(const AnsiStr& path, bool isFile, AnsiStr& wsid, AnsiStr& error,
                                       uint32_t& flags, bool& exact) {
  // The outputs are reset first, so every early return leaves them defined.
  wsid = AnsiStr();
  error = AnsiStr();
  flags = 0;
  exact = false;
  const uint64_t index = isFile ? QivGuiBase::DirectoryEntry(QivGuiBase::File(path)).GetIndexNumber()
                                : QivGuiBase::DirectoryEntry(QivGuiBase::Directory(path)).GetIndexNumber();
  // The engine looks items up by index number, so a path without one ends here, with the system's
  // error text in error.
  if (index == 0) {
    KroBase::HrFromSystem(error);
    return kItemNoIndex;
  }
  if (syncEngine_ == nullptr) return kItemNoEngine;
  bool startedOnce = false, workerStarted = false, stopped = false;
  syncEngine_->GetLifeState(startedOnce, workerStarted, stopped);
  // The order decides the answer when several states hold: an engine that never started reports
  // that, even if it is also stopped.
  if (!startedOnce) return kItemNeverStarted;
  if (!workerStarted) return kItemWorkerNotStarted;
  if (stopped) return kItemStopped;
  uint32_t kind = 0;
  bool pinned = false, isRoot = false;
  const HRESULT hr = syncEngine_->GetTransferState(0, index, wsid, kind, pinned, isRoot, error);
  if (FAILED(hr)) return kItemQueryFailed;
  // Only folders carry a pin state, and exactly one of the two pin flags is set for them. A file
  // can get the per-user flag alone.
  if (!isFile) {
    flags |= pinned ? kItemFlagPinned : kItemFlagUnpinned;
    if (isRoot) flags |= kItemFlagRoot;
  }
  if (scope_per_user) flags |= kItemFlagPerUser;
  // Success codes other than S_OK, such as S_FALSE, still give a state but leave exact false.
  exact = hr == S_OK;
  return ItemStateOfKind(kind);
}

// Returns the state code itself, dropping the wsid, error text and flags that SyncGetItemInfo
// sends.
LRESULT QrnUserContext::SyncGetIconInfo(const AnsiStr& path) {
  if (path.GetLen() == 0) return kItemEmptyPath;
  const bool isFile = QivGuiBase::File(path).Exists();
  if (syncContext_.Version != 1) return kItemNoVersion;
  AnsiStr wsid, error;
  uint32_t flags = 0;
  bool exact = false;
  return QueryItemState(path, isFile, wsid, error, flags, exact);
}

// The answer overwrites the request in the same shared buffer. The return value tells only whether
// an answer was written: a state such as kItemNoVersion travels in the text and still returns 1.
LRESULT QrnUserContext::SyncGetItemInfo(const AnsiStr& request) {
  ZorelSharedBuffer buffer(SharedBufferPathOf(request));
  AnsiStr text;
  if (FAILED(ResolveSharedBufferArgument(text, buffer, request))) return 0;
  CommandArguments arguments(text);
  AnsiStr path;
  if (!arguments.GetNext(path)) return 0;
  const bool isFile = QivGuiBase::File(path).Exists();
  AnsiStr wsid, error;
  uint32_t flags = 0;
  bool exact = false;
  const int32_t code =
      syncContext_.Version == 1 ? QueryItemState(path, isFile, wsid, error, flags, exact) : kItemNoVersion;
  return SUCCEEDED(WriteSharedBufferArgument(buffer, MakeItemInfoAnswer(code, wsid, error, flags, exact))) ? 1 : 0;
}

LRESULT QrnUserContext::SyncGetUserInfo(const AnsiStr& request) {
  if (syncEngine_ == nullptr) return 0;
  ZorelSharedBuffer buffer(SharedBufferPathOf(request));
  AnsiStr text;
  if (FAILED(ResolveSharedBufferArgument(text, buffer, request))) return 0;
  const uint64_t* values = syncEngine_->GetRootInformation();
  AnsiStr answer;
  // Only the first value is scaled: 5 goes out as 5120. Without root information the answer is
  // four zeros, which still counts as success.
  for (int i = 0; i < 4; ++i) {
    const uint64_t value = values != nullptr ? values[i] : 0;
    AppendNumber(answer, i == 0 ? value * 1024 : value);
  }
  return SUCCEEDED(WriteSharedBufferArgument(buffer, answer)) ? 1 : 0;
}

// The sixth letter of name picks the engine call: T for ForceTouch, P for ForcePin, anything else
// for ForceUnpin. The peers are told only after the engine succeeded.
LRESULT QrnUserContext::SyncFolderCommand(const char* name, const AnsiStr& path) {
  if (syncEngine_ == nullptr) return 0;
  const HRESULT hr = name[5] == 'T'   ? syncEngine_->ForceTouch(path)
                     : name[5] == 'P' ? syncEngine_->ForcePin(path)
                                      : syncEngine_->ForceUnpin(path);
  if (FAILED(hr)) return 0;
  GetSyncCommandPeers().SwitchToSelf(*this);
  return 1;
}

LRESULT QrnUserContext::SyncFolderTouched(const AnsiStr& path) { return SyncFolderCommand("ForceTouch", path); }
LRESULT QrnUserContext::SyncFolderPin(const AnsiStr& path) { return SyncFolderCommand("ForcePin", path); }
LRESULT QrnUserContext::SyncFolderUnpin(const AnsiStr& path) { return SyncFolderCommand("ForceUnpin", path); }

bool QrnUserContext::LogMeInLegacy(const AnsiStr& text, HWND window) {
  // The login runs when the window handles the message, which frees the cell; the sender does not wait.
  auto* cell = new LoginTextCell{text};
  if (PostMessageA(window, kMsgLogHimIn, 0, reinterpret_cast<LPARAM>(cell)) != FALSE) return true;
  // Nothing was queued, so no handler will free the cell and it is still owned here.
  delete cell;
  return false;
}

LRESULT QrnUserContext::AppLoad(const AnsiStr& request) {
  AppLoadRequest load;
  if (!ParseAppLoadRequest(request, load)) return 0;
  const QivGuiBase::UriReference uri(load.uri);
  return SUCCEEDED(GetSyncCommandPeers().App2020(*this, uri, load.number, load.texts, load.option, false)) ? 1 : 0;
}

}  // namespace CX
