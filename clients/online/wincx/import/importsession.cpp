// An import session's answers to the page, its failures and its end: see contextmembers.h.
#include <cstdlib>
#include <cstring>

#include "clients/common/json/jsonwriter.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/common/texts/uitexts.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/base/lentservices.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/online/wincx/doccalls/securetoken.h"
#include "clients/online/wincx/import/importitem.h"
#include "clients/online/wincx/import/importreports.h"
#include "clients/online/wincx/webapp/appload.h"
#include "plat/winuser.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// "wv" and up to 20 digits: the client's own web-view window; null for anything else.
HWND WebViewWindow(const AnsiStr& source) {
  const char* text = source.GetStr();
  if (source.GetLen() < 3 || text[0] != 'w' || text[1] != 'v' || source.GetLen() > 22) return nullptr;
  for (const char* at = text + 2; *at != 0; ++at)
    if (*at < '0' || *at > '9') return nullptr;
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(text + 2, nullptr, 10)));
}

}  // namespace

CommonImport::~CommonImport() {
  Trace(kTraceInfo, "|IMPORT| CX |DONE|destruct importer|");
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (keptInterface != nullptr) keptInterface->Release();
  keptInterface = nullptr;
  conflicts.clear();
  for (ImportSourceItem* item : sourceItems) delete item;
  sourceItems.clear();
  for (ImportUploadGroup* group : uploads) delete group;
  uploads.clear();
  if (dropFolder.GetLen() != 0) {
    const CXCommon::FileOwnerKey owner(ownerKey);
    CXCommon::FileOwnerKey::UpdateOwnership(false, owner, dropFolder, false);
    const QivGuiBase::Directory folder(dropFolder);
    // A folder that stays is owned again, so that the cleanup of owned files removes it later.
    if (!folder.Remove(true, true) && folder.Exists()) CXCommon::FileOwnerKey::UpdateOwnership(true, owner, dropFolder, false);
  }
  if (gateEvent_ != nullptr) CloseHandle(gateEvent_);
  gateEvent_ = nullptr;
}

void CommonImport::AcquireMatcherSlot() {
  std::unique_lock<std::mutex> hold(gateLock_);
  while (gateCount_ >= kMatcherSlots) {
    hold.unlock();
    WaitForSingleObject(gateEvent_, INFINITE);
    hold.lock();
  }
  if (++gateCount_ == kMatcherSlots) ResetEvent(gateEvent_);
}

void CommonImport::ReleaseMatcherSlot() {
  const std::lock_guard<std::mutex> hold(gateLock_);
  if (gateCount_ <= 0) return;
  if (gateCount_-- == kMatcherSlots) SetEvent(gateEvent_);
}

LONG CommonImport::MatcherSlotsInUse() const {
  const std::lock_guard<std::mutex> hold(gateLock_);
  return gateCount_;
}

bool CommonImport::IsMatcherGateOpen() const { return WaitForSingleObject(gateEvent_, 0) == WAIT_OBJECT_0; }

void CommonImport::Respond(const AnsiStr& json) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (source.GetLen() >= 2 && source.GetStr()[0] == 'w' && source.GetStr()[1] == 'v') {
    const HWND window = WebViewWindow(source);
    if (window == nullptr || !IsWindow(window)) return;
    // The callback name is the page's: only a function name may become script.
    if (!IsDottedIdentifier(callbackName)) {
      Trace(kTraceError, QivGuiBase::FmtArgs("|IMPORT| CX |refused callback|%s|", callbackName.GetStr()));
      return;
    }
    const AnsiStr script = callbackName + "(" + json + ")";
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|VAPP|   web view|%s|", script.GetStr()));
    AnsiStr message("{");
    CXCommon::AddJsonRaw(message, true, "method", AnsiStr("\"ExecJS\""));
    CXCommon::AddJsonMember(message, "type", kImportCallbackType);
    CXCommon::AddJsonMember(message, "outdata", script);
    message += "}";
    // The port's counted acquisition keeps the host record alive while the message is written.
    BrowserInvocationPort::Post(window, message, kMsgAppPost);
    return;
  }
  if (context != nullptr) context->ExecJS(source, sourceId, callbackName, json);
}

AnsiStr CommonImport::ResultJson() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  AnsiStr json;
  CXCommon::JsonObjectBegin(json, true, nullptr, "CB");
  result.WriteJson(json);
  CXCommon::JsonObjectEnd(json);
  return json;
}

void CommonImport::ImportDone() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  progress.currentFile = AnsiStr();
  items.clear();
  for (const ImportSourceItem* item : sourceItems) {
    AnsiStr entry;
    ImportJson::AddImportResultEntry(entry, true, *item);
    items.push_back(entry);
  }
  Respond(MakeCompletionJson(*this));
  answered = true;
}

void CommonImport::AnswerAndEnd() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!aborted) Respond(ResultJson());
  answered = true;
  // The table's lock is taken inside the session's: the one order of the two.
  if (context != nullptr) context->RemoveImport(this);
}

void CommonImport::Fail(Monitoring::MonTransaction* transaction, HRESULT failure, const AnsiStr& message) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  result.Set(failure, message);
  if (transaction != nullptr) transaction->Fire(NativeImportModule(), 820, 16, 16, result.message);
  AnswerAndEnd();
}

void CommonImport::FailWithText(Monitoring::MonTransaction* transaction, HRESULT failure, int32_t row,
                                const char* defaultText) {
  Fail(transaction, failure, GetText(row, AnsiStr(defaultText)));
}

bool CommonImport::CheckImportId(Monitoring::MonTransaction* transaction, const AnsiStr& given) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (HasFailed()) return false;
  if (given.GetLen() == secureId.GetLen() && std::memcmp(given.GetStr(), secureId.GetStr(), given.GetLen()) == 0) return true;
  FailWithText(transaction, E_FAIL, 16, "Incorrect upload ID.");
  return false;
}

bool CommonImport::HasNoSources(Monitoring::MonTransaction* transaction, const AnsiStr& given) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return CheckImportId(transaction, given) && sourceItems.empty() && ddInfo.empty();
}

void CommonImport::SetDDInfo(Monitoring::MonTransaction* transaction, const AnsiStr& given,
                             const std::vector<QivGuiBase::Val>& info) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (CheckImportId(transaction, given)) ddInfo = info;
}

}  // namespace CX
