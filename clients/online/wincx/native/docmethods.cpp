// The document methods of the web application: see docmethods.h.
#include "clients/online/wincx/native/docmethods.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/docentry.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/online/wincx/opening/conflictmarks.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/file.h"
#include "qiv/gui/base/values/codecs.h"

namespace CX {
namespace {

using QivGuiBase::KVMap;
using QivGuiBase::Val;

constexpr uint64_t kMemoryReadLimit = 0x400000;
constexpr uint64_t kContentLimit = 0xFFFFFFFFull;

AnsiStr MemberText(const KVMap& indata, const char* name) {
  const Val* value = indata.GetPtr(AnsiStr(name));
  if (value == nullptr || value->GetType() != QivGuiBase::VAL_STR) return AnsiStr("");
  return value->GetStr();
}

// An integer member, inline or boxed; 0 for any other type.
int64_t InputInteger(const KVMap& indata, const char* name) {
  const Val* value = indata.GetPtr(AnsiStr(name));
  if (value == nullptr || value->GetType() != QivGuiBase::VAL_INT) return 0;
  return value->GetInt();
}

bool StartsWithNoCase(const AnsiStr& text, const AnsiStr& prefix) {
  if (prefix.GetLen() == 0 || text.GetLen() < prefix.GetLen()) return false;
  for (unsigned i = 0; i < prefix.GetLen(); ++i) {
    char a = text.GetStr()[i], b = prefix.GetStr()[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// A URL of the context's own server: the address itself, or below it (the address with its closing
// slash as prefix, so that a host whose name begins with the server's does not get the login).
bool IsOwnServerUrl(const AnsiStr& url, const AnsiStr& server) {
  if (server.GetLen() == 0) return false;
  if (url.GetLen() == server.GetLen() && StartsWithNoCase(url, server)) return true;
  return StartsWithNoCase(url, KroBase::TerminateUrl(server));
}

// "X-QRN-ENCRYPT" as a number of at most 20 digits; 0 when missing or not a number.
uint64_t EncryptionMark(const KVMap& headers) {
  const AnsiStr text = FindHeader(headers, AnsiStr("X-QRN-ENCRYPT"));
  uint64_t number = 0;
  if (text.GetLen() == 0 || QivGuiBase::Str2UHyper(text.GetStr(), nullptr, &number, false, 20) != 0) return 0;
  return number;
}

// The whole file; E_FAIL above 4 GiB less one byte, E_OUTOFMEMORY without memory. Small files are
// read in one go, larger ones block by block from the disk.
HRESULT ReadWhole(const AnsiStr& path, std::unique_ptr<char[]>& bytes, uint64_t& length) {
  length = 0;
  const QivGuiBase::WideStr wide(path);
  HANDLE file = CreateFileW(wide.GetStr(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    CloseHandle(file);
    return hr;
  }
  const uint64_t total = static_cast<uint64_t>(size.QuadPart);
  if (total > kContentLimit) {
    CloseHandle(file);
    return E_FAIL;
  }
  bytes.reset(new (std::nothrow) char[total == 0 ? 1 : total]);
  if (!bytes) {
    CloseHandle(file);
    return E_OUTOFMEMORY;
  }
  // Below the limit in one read, above it block by block.
  const uint64_t block = total < kMemoryReadLimit ? total : kMemoryReadLimit;
  HRESULT hr = S_OK;
  while (length < total) {
    const DWORD want = static_cast<DWORD>(total - length < block ? total - length : block);
    DWORD read = 0;
    if (!ReadFile(file, bytes.get() + length, want, &read, nullptr)) {
      hr = HRESULT_FROM_WIN32(GetLastError());
      break;
    }
    if (read == 0) break;
    length += read;
  }
  CloseHandle(file);
  return hr;
}

class WaitingHintPeers final : public IDocHintPeers {};
std::atomic<IDocHintPeers*> g_hintPeers{nullptr};

}  // namespace

int IDocHintPeers::FindPersistedEntryLocked(QrnUserContext& cx, const AnsiStr& wsid) {
  BulletinWin& list = cx.GetBulletins();
  unsigned slot = 0;
  list.Lock();
  list.FindPersistedEntry(wsid, slot);
  list.Unlock();
  return static_cast<int>(slot);
}
void SetDocHintPeers(IDocHintPeers* peers) { g_hintPeers.store(peers, std::memory_order_release); }
IDocHintPeers& GetDocHintPeers() {
  static WaitingHintPeers waiting;
  IDocHintPeers* peers = g_hintPeers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : waiting;
}

bool RunDocumentHandler(NativeHandler handler, QrnUserContext& cx, NativeArgs& args,
                        Monitoring::MonTransaction* transaction) {
  switch (handler) {
    case NativeHandler::DocLoad:
      if (transaction == nullptr) return false;
      cx.MsgSend_DocLoad(args, *transaction);
      return true;
    case NativeHandler::DocLoadGetContent: cx.MsgSend_DocLoadGetContent(args); return true;
    case NativeHandler::DocSetHints: cx.MsgSend_DocSetHints(args); return true;
    case NativeHandler::IsDocumentOpen: cx.MsgSend_IsDocumentOpen(args); return true;
    default: return false;
  }
}

void QrnUserContext::MsgSend_DocLoad(NativeArgs& args, Monitoring::MonTransaction& transaction) {
  const KVMap& in = args.indata;
  // The text is always empty: what the load does later is the user's to see, not the caller's.
  ExecTP(MemberText(in, "url"), MemberText(in, "basename"), MemberText(in, "extension"), MemberText(in, "displayname"),
         MemberText(in, "options"), MemberText(in, "jsin"), MemberText(in, "enckey"), MemberText(in, "datasource"),
         AnsiStr(""), AnsiStr(""), MemberText(in, "legacyfields"), MemberText(in, "fields"),
         InputInteger(in, "fields_aliascount"), MemberText(in, "fields_identities"), MemberText(in, "moravikbrowserpid"),
         transaction);
}

void QrnUserContext::MsgSend_DocLoadGetContent(NativeArgs& args) {
  const AnsiStr url = MemberText(args.indata, "url");
  AnsiStr address = MemberText(args.indata, "objaddress");
  if (!IsOwnServerUrl(url, workspace_.GetDomainHref())) {
    Trace(kTraceError, QivGuiBase::FmtArgs("DocLoadGetContent: [%s] is no address of this server", url.GetStr()));
    args.faildata = Val(MakeFailDataFromHr(args.request, E_ACCESSDENIED));
    return;
  }
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  transaction.Fire(NativeDocModule(), 500, 0, 0, AnsiStr("DocLoadGetContent"));
  AnsiStr error;
  AnsiStr path;
  DownloadStatistics statistics;
  HRESULT hr = sync_.HttpDownload(error, transaction, url, address, AnsiStr(""), AnsiStr(""), path, statistics);
  if (SUCCEEDED(hr) && EncryptionMark(statistics.responseHeaders) == 7) {
    if (address.GetLen() == 0)
      address = KroBase::WsidHeadFromUri(QivGuiBase::UriReference(url), nullptr, nullptr, '\0', nullptr);
    if (address.GetLen() == 0) {
      hr = E_FAIL;
      error = AnsiStr("Encrypted content: Missing object address");
    } else {
      AnsiStr failure, warning;
      CxLockHold hold(contentLock_);
      hr = Decrypt(transaction, failure, warning, address, path, path);
      if (FAILED(hr)) {
        error = failure;
        hr = E_FAIL;
      }
    }
  }
  std::unique_ptr<char[]> bytes;
  uint64_t length = 0;
  if (SUCCEEDED(hr)) hr = ReadWhole(path, bytes, length);
  if (path.GetLen() != 0) {
    const QivGuiBase::File file(path);
    if (file.Exists() && !file.Remove(true)) CXCommon::RemoveFileOrDefer(file);
  }
  if (FAILED(hr)) {
    args.faildata = Val(error.GetLen() != 0 ? MakeFailData(args.request, error) : MakeFailDataFromHr(args.request, hr));
    return;
  }
  KVMap content;
  content.SetEntry(AnsiStr("content"),
                   Val(QivGuiBase::Binary2B64Str(bytes.get(), static_cast<unsigned>(length))));
  args.outdata = Val(content);
}

void QrnUserContext::MsgSend_IsDocumentOpen(NativeArgs& args) {
  DocEntry entry(AnsiStr(""), WsidReference(false, MemberText(args.indata, "url"), user_));
  args.outdata = Val(entry.FindActiveKey());
}

void QrnUserContext::MsgSend_DocSetHints(NativeArgs& args) {
  const AnsiStr url = MemberText(args.indata, "url");
  const Val* hints = args.indata.GetPtr(AnsiStr("hints"));
  if (hints == nullptr || hints->GetType() != QivGuiBase::VAL_DIC) return;
  const KVMap dictionary = hints->GetDic();
  const Val* resolved = dictionary.GetPtr(AnsiStr("conflictresolved"));
  if (resolved == nullptr || resolved->GetType() == QivGuiBase::VAL_NIL) return;
  const DocEntry entry(AnsiStr(""), WsidReference(false, url, user_));
  const bool conflict = HasPendingConflict(entry.objectKey);
  const bool action = entry.objectKey.GetLen() != 0 &&
                      Registry(entry.objectKey).Read(AnsiStr(""), AnsiStr("detailsaction"), AnsiStr("")).GetLen() != 0;
  if (!conflict && !action) return;
  const int position = GetDocHintPeers().FindPersistedEntryLocked(*this, entry.wsid);
  if (conflict) {
    UnmarkConflict(entry.objectKey);
    bulletins_.ClearNotice(static_cast<unsigned>(position));
  }
  if (action) {
    UnmarkDetailsAction(entry.objectKey);
    bulletins_.HideDetailsAction(static_cast<unsigned>(position));
  }
}

}  // namespace CX
