/*
 * Sets up a user context from its domain and user, keeps the list of folder records below its data
 * directory and reports newly filed items to the desktop client. The data directory has to be set
 * before a folder is prepared, since the root is worked out from it on demand. Records are
 * addressed by their position in the list, which Prepare hands out and the lookups find again. The
 * count of filed items stays in total until WakeClient takes it.
 */
#include "clients/office/mailbox/boxcontext.h"

#include "clients/common/invoke/invoker.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/office/calls/clientcalls.h"
#include "clients/office/calls/configreaders.h"
#include "clients/office/calls/oxtrace.h"
#include "plat/error.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/strings/format.h"

namespace OxAddIn {

namespace {

AnsiStr BoxContextSystemError() {
  const DWORD code = GetLastError();
  char buffer[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                 sizeof buffer, nullptr);
  return n != 0 ? AnsiStr(buffer, n) : QivGuiBase::FmtArgs("error %lu", static_cast<unsigned long>(code));
}

}  // namespace

BoxContext& BoxContext::Initialize(const AnsiStr& domainHref, const AnsiStr& userId) {
  // The context is assigned first because the registry key below is asked of it.
  context.Assign(domainHref, userId);
  dataDirectory = KroBase::GetCXDataDir(AnsiStr("move"), domainHref, userId);
  QivGuiBase::Registry config(context.GetKey());
  config.Append(AnsiStr("config"));
  configuredApp = RegGetVappWsid(config, GetConfigSelectionPath(kSelectionContext, AnsiStr("move")));
  OxTrace(1, QivGuiBase::FmtArgs("|MOVE| lookup |%s|%s| configured app = |%s|", domainHref.GetStr(), userId.GetStr(),
                                 configuredApp.GetStr()));
  return *this;
}

QivGuiBase::Directory BoxContext::RootDirectory() const { return QivGuiBase::Directory(dataDirectory, AnsiStr("us")); }

bool BoxContext::Prepare(AnsiStr& error, const AnsiStr& entry, const AnsiStr& store, unsigned& position,
                         const AnsiStr& name) {
  position = static_cast<unsigned>(folders.size());
  const QivGuiBase::Directory rootDirectory = RootDirectory();
  root.stateDirectory = rootDirectory;
  QivGuiBase::Directory made;
  if (rootDirectory.IsValid() && (rootDirectory.Exists() || rootDirectory.Create(true, false)))
    made = QivTP::CreateUniqueDirIn(rootDirectory);
  if (!made.IsValid()) {
    // Code 0 would give the text for success, so a failure that left no code is reported as a path
    // not found.
    if (GetLastError() == 0) SetLastError(ERROR_PATH_NOT_FOUND);
    error = BoxContextSystemError();
    return false;
  }
  // Growing the vector may relocate the records, so a pointer or reference to one must not be kept
  // across this call; the position stays good.
  folders.emplace_back();
  return folders.back().Prepare(error, made, entry, store, name);
}

bool BoxContext::LookupFolder(const AnsiStr& entry, const AnsiStr& serverEntry, const AnsiStr& store,
                              unsigned& index) const {
  for (size_t i = 0; i < folders.size(); ++i)
    if (folders[i].IsEqual(entry, serverEntry, store)) {
      index = static_cast<unsigned>(i);
      return true;
    }
  // 0 is also the position of the first record, so only the return value tells a miss.
  index = 0;
  return false;
}

bool BoxContext::LookupFolderByDir(const QivGuiBase::Directory& directory, unsigned& index) const {
  for (size_t i = 0; i < folders.size(); ++i)
    if (folders[i].stateDirectory.IsValid() && QivGuiBase::DirectoryEntry::IsEqual(folders[i].stateDirectory, directory)) {
      index = static_cast<unsigned>(i);
      return true;
    }
  index = 0;
  return false;
}

void BoxContext::WakeClient(bool timer, int32_t doneCount, uint32_t eventModule, uint64_t event) {
  const int32_t filed = total;
  total = 0;
  // With nothing filed the client is still notified when the timer called or items were done:
  // filed 0 with doneCount 2 sends message 1119 with a count of 0.
  if (filed <= 0 && !timer && doneCount <= 0) return;
  CX::ZorelInvoker invoker(context.GetDomainHref(), context.GetUserId());
  // The client's move worker takes the count as the work waiting for it.
  if (invoker.NotifyWindow(1119, 0, filed)) return;
  // A start needs new items and a timer cycle; when a target window exists, no start is tried
  // although the message failed.
  if (filed <= 0 || !timer || invoker.HasTargetWindow()) return;
  const Monitoring::MonTransaction transaction(transactionModule, context, nullptr);
  clientStarted = SUCCEEDED(StartCX(context.GetDomainHref(), context.GetUserId()));
  invoker.NotifyWindow(1119, 0, filed);
  transaction.Fire(eventModule, event, 0, 0, AnsiStr("Native Client context started"));
}

}  // namespace OxAddIn
