// The import's upload walk and upload stage: see uploadstage.h.
#include "clients/online/wincx/import/uploadstage.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "clients/base/documents/projectfiles.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/import/requestpeers.h"
#include "clients/online/wincx/import/sourcepeers.h"
#include "clients/online/wincx/import/sourcetree.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

bool UploadHasFlags(const ImportSourceItem& item) { return item.include || item.makeUniqueName || item.enforceNewObject; }

// The holds the calling thread has of a lock it owns: glibc keeps a recursive mutex's depth beside
// its owner, and only the owner changes either, so the owner reads them safely.
unsigned UploadHoldDepth(std::recursive_mutex& lock) {
  const pthread_mutex_t* native = lock.native_handle();
  if (native->__data.__owner != static_cast<int>(gettid())) return 0;
  return native->__data.__count;
}

// Every hold of the calling thread left for the span of the object, and the same number taken back.
class UploadLockLeave {
 public:
  explicit UploadLockLeave(std::recursive_mutex& lock) : lock_(lock), depth_(UploadHoldDepth(lock)) {
    for (unsigned i = 0; i < depth_; ++i) lock_.unlock();
  }
  ~UploadLockLeave() {
    for (unsigned i = 0; i < depth_; ++i) lock_.lock();
  }
  UploadLockLeave(const UploadLockLeave&) = delete;
  UploadLockLeave& operator=(const UploadLockLeave&) = delete;

 private:
  std::recursive_mutex& lock_;
  unsigned depth_;
};

ImportUploadGroup* UploadGroupOf(CommonImport& session, const ImportSourceItem& item) {
  for (ImportUploadGroup* group : session.uploads) {
    if (group == nullptr) continue;
    for (const ImportSourceItem* member : group->items)
      if (member == &item) return group;
  }
  return nullptr;
}

// The method path's second "/"-separated part; empty without one.
AnsiStr UploadSecondPart(const AnsiStr& path) {
  const char* text = path.GetStr();
  const char* slash = std::strchr(text, '/');
  if (slash == nullptr) return AnsiStr();
  const char* end = std::strchr(slash + 1, '/');
  return end == nullptr ? AnsiStr(slash + 1) : AnsiStr(slash + 1, static_cast<unsigned>(end - slash - 1));
}

}  // namespace

// ---- The walk -----------------------------------------------------------------------------------

bool IsGroupedUpload(const ImportSourceItem& item) {
  return item.metadata.IsValid() || item.HasMethod("setpdfcontent") || item.HasMethod("setconversioncontent") ||
         item.HasMethod("importmimecontent");
}

bool IsConvertedUpload(const CommonImport& session, const ImportSourceItem& item) {
  return session.conversionTarget.GetLen() != 0 &&
         (item.HasMethod("setpdfcontent") || item.HasMethod("setconversioncontent"));
}

void SkipUpload(CommonImport&, ImportSourceItem& item) { item.LogItem(" CX ", "SKIP", AnsiStr("not uploaded")); }

void SkipSubtreeUploads(CommonImport& session, ImportSourceItem& item) {
  for (ImportSourceItem* child : item.children) {
    if (child == nullptr) continue;
    SkipSubtreeUploads(session, *child);
    SkipUpload(session, *child);
  }
}

HRESULT StartItemConversion(CommonImport&, ImportSourceItem& item, Monitoring::MonTransaction& transaction, AnsiStr& error) {
  // 1
  item.conversionScheduled = true;
  // 2
  if (item.HasMethodPath()) return S_FALSE;
  // 3-5: the pool takes the conversion settings.
  const HRESULT scheduled = GetImportSourcePeers().StartItemConversion(item, transaction, error);
  if (FAILED(scheduled)) error = KroBase::GetCleanErrorMessage(scheduled, '.');
  return scheduled;
}

void AddUpload(CommonImport& session, ImportSourceItem& item, Monitoring::MonTransaction& transaction) {
  // 1: its result does not stop the walk; the item is added all the same.
  if (!item.isCollection && !item.conversionScheduled) {
    AnsiStr error;
    const HRESULT started = StartItemConversion(session, item, transaction, error);
    if (FAILED(started)) item.LogItem(" CX ", "CONV", error);
  }
  // 2
  if (!session.uploads.empty() && session.uploads.back() != nullptr && IsGroupedUpload(item)) {
    session.uploads.back()->items.push_back(&item);
    return;
  }
  auto* group = new ImportUploadGroup;
  group->items.push_back(&item);
  session.uploads.push_back(group);
}

void PlanChildUploads(CommonImport& session, ImportSourceItem& item, Monitoring::MonTransaction& transaction) {
  const std::vector<ImportSourceItem*> children = item.children;
  for (ImportSourceItem* child : children)
    if (child != nullptr) child->SetParent(&item);
  // 1
  for (ImportSourceItem* child : children) {
    if (child == nullptr || child->isCollection) continue;
    if (!UploadHasFlags(*child)) {
      SkipUpload(session, *child);
      continue;
    }
    if (child->excluded || IsConvertedUpload(session, *child))
      SkipUpload(session, *child);
    else
      AddUpload(session, *child, transaction);
    PlanChildUploads(session, *child, transaction);
  }
  // 2
  for (ImportSourceItem* child : children) {
    if (child == nullptr || !child->isCollection) continue;
    if (child->hasMatch || child->excluded || IsConvertedUpload(session, *child))
      SkipUpload(session, *child);
    else
      AddUpload(session, *child, transaction);
    PlanChildUploads(session, *child, transaction);
  }
}

void PlanUploads(CommonImport& session, Monitoring::MonTransaction& transaction) {
  std::lock_guard<std::recursive_mutex> hold(session.SessionLock());
  const std::vector<ImportSourceItem*> roots = session.sourceItems;
  // 1
  for (ImportSourceItem* item : roots) {
    if (item == nullptr || item->isCollection) continue;
    if (!UploadHasFlags(*item)) {
      SkipUpload(session, *item);
      continue;
    }
    if (item->excluded || IsConvertedUpload(session, *item))
      SkipUpload(session, *item);
    else
      AddUpload(session, *item, transaction);
    if (!item->children.empty()) PlanChildUploads(session, *item, transaction);
  }
  // 2
  for (ImportSourceItem* item : roots) {
    if (item == nullptr || !item->isCollection) continue;
    if (item->hasMatch || item->excluded || IsConvertedUpload(session, *item))
      SkipUpload(session, *item);
    else
      AddUpload(session, *item, transaction);
    if (item->include)
      PlanChildUploads(session, *item, transaction);
    else
      SkipSubtreeUploads(session, *item);
  }
}

// ---- The stage ----------------------------------------------------------------------------------

uint64_t GetGroupContentSize(const ImportUploadGroup& group) {
  uint64_t sum = 0;
  for (const ImportSourceItem* item : group.items) {
    if (item == nullptr || item->isCollection || item->noContent || item->excluded || item->size < 0) continue;
    sum += static_cast<uint64_t>(item->size);
  }
  return sum;
}

uint64_t GetItemTransferRate(const ImportSourceItem& item) {
  if (item.uploadTime == 0) return 4;
  const uint64_t size = item.size < 0 ? 0 : static_cast<uint64_t>(item.size);
  return size / item.uploadTime * 4 / 10;
}

ImportSourceItem* GetCurrentUploadItem(CommonImport& session) {
  std::lock_guard<std::recursive_mutex> hold(session.SessionLock());
  if (session.uploads.empty() || session.uploads.front() == nullptr || session.uploads.front()->items.empty())
    return nullptr;
  return session.uploads.front()->items.front();
}

void UpdateItemSize(CommonImport& session, ImportSourceItem& item, int64_t size) {
  std::lock_guard<std::recursive_mutex> hold(session.SessionLock());
  const int64_t change = size - item.size;
  item.size = size;
  ImportUploadGroup* group = UploadGroupOf(session, item);
  if (group == nullptr) return;
  const int64_t total = static_cast<int64_t>(group->total) + change;
  group->total = total < 0 ? 0 : static_cast<uint64_t>(total);
}

// The table of lock modes: 1 locks the object and keeps the lock, 2 keeps a lock that is held, 4
// releases it after the request, 0 takes none.
int GetUploadLockMode(CommonImport& session) {
  std::lock_guard<std::recursive_mutex> hold(session.SessionLock());
  if (session.uploads.empty() || session.uploads.front() == nullptr || session.uploads.front()->items.empty()) return 0;
  const ImportUploadGroup& group = *session.uploads.front();
  const bool dependent = IsGroupedUpload(*group.items.front());
  if (group.items.size() > 1) return dependent ? 2 : 1;
  const bool keepsOne = session.keepLocked && session.uploads.size() == 1;
  if (dependent) return keepsOne ? 2 : 4;
  return keepsOne ? 1 : 0;
}

ImportSourceItem* NextUploadItem(CommonImport& session) {
  std::lock_guard<std::recursive_mutex> hold(session.SessionLock());
  if (!session.uploads.empty() && session.uploads.front() != nullptr && !session.uploads.front()->items.empty()) {
    ImportUploadGroup* group = session.uploads.front();
    const ImportSourceItem* finished = group->items.front();
    group->items.erase(group->items.begin());
    group->base += finished->size < 0 ? 0 : static_cast<uint64_t>(finished->size);
    if (group->items.empty()) {
      session.uploads.erase(session.uploads.begin());
      delete group;
      // A group's end, not a data block: the counters the progress reads follow the list.
      session.CountPendingFiles();
      session.SumPendingBytes();
    }
  } else if (!session.uploads.empty() && session.uploads.front() == nullptr) {
    session.uploads.erase(session.uploads.begin());
  }
  // The next request starts a new server object.
  if (GetUploadLockMode(session) < 2) session.SetObjectAddress(AnsiStr());
  return GetCurrentUploadItem(session);
}

void CompleteUploadMethodPath(ImportSourceItem& item) {
  // 1
  if (item.HasMethod("importcontent") || item.HasMethod("importmimecontent") || item.HasMethod("setpdfcontent") ||
      item.HasMethod("setconversioncontent")) {
    if (item.parent != nullptr && item.parent->objectAddress.GetLen() != 0) item.AppendMethodArgument(item.parent->objectAddress);
    return;
  }
  // 2: the nearest folder above names the object the share goes to.
  if (!item.HasMethod("importshare")) return;
  for (ImportSourceItem* above = item.parent; above != nullptr; above = above->parent) {
    if (!above->isCollection) continue;
    if (above->objectAddress.GetLen() == 0) return;
    const AnsiStr part = UploadSecondPart(item.methodPath);
    item.methodPath = AnsiStr("importshare");
    if (part.GetLen() != 0) {
      item.methodPath += "/";
      item.methodPath += part;
      item.methodPath += "/";
      item.methodPath += above->objectAddress;
    }
    return;
  }
}

void StartUploadStage(CommonImport& session, Monitoring::MonTransaction* given) {
  std::lock_guard<std::recursive_mutex> hold(session.SessionLock());
  // 1
  {
    ImportTransaction transaction(session, given);
    PlanUploads(session, transaction.Get());
  }
  // 2
  uint64_t running = 0;
  for (ImportUploadGroup* group : session.uploads) {
    if (group == nullptr) continue;
    group->start = running;
    group->total = GetGroupContentSize(*group);
    running += group->total;
    group->end = running;
    group->done = 0;
  }
  // 3
  if (!session.UpdateProgress(GetCurrentUploadItem(session), true)) return;
  // 4
  UploadNextItem(session, given);
}

void UploadNextItem(CommonImport& session, Monitoring::MonTransaction* given) {
  // 1
  std::lock_guard<std::recursive_mutex> hold(session.SessionLock());
  // 2
  if (session.HasFailed()) {
    if (!session.answered) session.AnswerAndEnd();
    return;
  }
  // 4
  ImportSourceItem* item = GetCurrentUploadItem(session);
  if (item == nullptr) {
    session.ImportDone();
    session.Unregister();
    return;
  }
  // 3
  ImportUploadGroup& group = *session.uploads.front();
  const size_t children = item->children.size();
  const uint64_t contentSize = GetGroupContentSize(group);
  if (!item->isCollection) {
    ImportTransaction transaction(session, given);
    AnsiStr error;
    HRESULT prepared = S_OK;
    {
      // A conversion or Office may take long: "ImportBreak" and the page's answers get through.
      UploadLockLeave away(session.SessionLock());
      prepared = item->AwaitConversion(transaction.Get(), error, group);
    }
    if (FAILED(prepared)) item->LogItem(" CX ", "CONV", error.GetLen() != 0 ? error : KroBase::GetCleanErrorMessage(prepared, '.'));
    if (session.HasFailed()) return;
    if (item->children.size() != children) {
      const uint64_t grown = GetGroupContentSize(group);
      const int64_t total = static_cast<int64_t>(group.total) + static_cast<int64_t>(grown) - static_cast<int64_t>(contentSize);
      group.total = total < 0 ? 0 : static_cast<uint64_t>(total);
    }
  }
  if (item->metadata.IsValid())
    ImportSendMetadata(given, &session, item);
  else if (item->isCollection)
    ImportSendCollection(given, &session, item);
  else
    ImportSendFile(given, &session, item);
}

// ---- Encryption for an encrypted room -----------------------------------------------------------

HRESULT EncryptDirectory(ICrypt* crypt, const Monitoring::MonTransaction& transaction, const AnsiStr& room,
                         const AnsiStr& directory, const AnsiStr& zip, AnsiStr& message) {
  // 1
  if (crypt == nullptr) return E_UNEXPECTED;
  // 2
  const QivGuiBase::Directory folder(directory);
  if (!folder.IsValid() || !folder.Exists()) {
    const HRESULT missing = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    message = KroBase::GetCleanErrorMessage(missing, '.');
    return missing;
  }
  // 3
  QivGuiBase::FileIterator files(folder);
  for (bool more = files.ToFirst(); more; more = files.ToNext()) {
    const AnsiStr path = files.GetFile().GetName();
    bool lost = false;
    AnsiStr error;
    const HRESULT encrypted = crypt->Encrypt(transaction, error, room, path, path, lost);
    if (FAILED(encrypted) || lost) {
      message = error.GetLen() != 0 ? error : KroBase::GetCleanErrorMessage(FAILED(encrypted) ? encrypted : E_FAIL, '.');
      if (lost && error.GetLen() == 0) message = AnsiStr("Import target lost encryption state while importing");
      return FAILED(encrypted) ? encrypted : E_FAIL;
    }
  }
  // 4
  QivGuiBase::DirectoryIterator folders(folder);
  for (bool more = folders.ToFirst(); more; more = folders.ToNext()) {
    const HRESULT below = EncryptDirectory(crypt, transaction, room, folders.GetDirectory().GetName(), AnsiStr(), message);
    if (FAILED(below)) return below;
  }
  // 5: a failed packing fails the step with its text, so that no broken archive is sent.
  if (zip.GetLen() == 0) return S_OK;
  const HRESULT packed = CompressDirectory(directory, zip);
  if (FAILED(packed)) message = KroBase::GetCleanErrorMessage(packed, '.');
  return packed;
}

HRESULT PrepareUploadContent(CommonImport& session, ImportSourceItem& item, AnsiStr& message, AnsiStr& content) {
  content = AnsiStr();
  // 1
  if (!session.encryption) return S_OK;
  // 2
  if (session.context == nullptr) return TYPE_E_BADMODULEKIND;
  // 3
  session.SetItemStatus(&item, false, GetText(244, AnsiStr("Encrypting")));
  // 4
  const AnsiStr source = item.path;
  const bool isFolder = QivGuiBase::Directory(source).Exists();
  const QivGuiBase::File named(source);
  const QivGuiBase::File destination =
      isFolder ? QivGuiBase::File(QivGuiBase::FileTypeUnique, named.GetBasename() + ".zip", true)
               : QivGuiBase::File(QivGuiBase::FileTypeUnique, named.GetBasename(), named.GetExtension(), true);
  if (destination.GetName().GetLen() == 0) {
    const HRESULT failure = KroBase::HrFromSystem();
    message = KroBase::GetCleanErrorMessage(failure, '.');
    return failure;
  }
  const CXCommon::FileOwnerKey owner(session.ownerKey);
  CXCommon::FileOwnerKey::UpdateOwnership(true, owner, destination.GetName(), false);
  // 5, 6: the step fails exactly when a message came back, or with a failing code of its own.
  const AnsiStr room = session.workspaceId;
  Monitoring::MonTransaction transaction(0, session.context->GetWsContext(), nullptr);
  HRESULT encrypted = S_OK;
  message = AnsiStr();
  if (isFolder) {
    encrypted = EncryptDirectory(session.context, transaction, room, source, destination.GetName(), message);
  } else {
    bool lost = false;
    encrypted = session.context->Encrypt(transaction, message, room, source, destination.GetName(), lost);
    if (lost) message = AnsiStr("Import target lost encryption state while importing");
  }
  if (message.GetLen() == 0 && FAILED(encrypted)) message = KroBase::GetCleanErrorMessage(encrypted, '.');
  // 8
  if (message.GetLen() != 0) {
    CXCommon::FileOwnerKey::UpdateOwnership(false, owner, destination.GetName(), false);
    destination.Remove(true);
    return E_FAIL;
  }
  // 7
  content = destination.GetName();
  if (GetCurrentUploadItem(session) != nullptr) UpdateItemSize(session, *GetCurrentUploadItem(session), destination.GetSize());
  return S_OK;
}

// ---- The seams' answers -------------------------------------------------------------------------

void IImportTreePeers::StartUpload(CommonImport& session, Monitoring::MonTransaction* transaction) {
  StartUploadStage(session, transaction);
}
ImportSourceItem* IImportRequestPeers::NextUploadItem(CommonImport& session) { return CX::NextUploadItem(session); }
void IImportRequestPeers::CompleteMethodPath(CommonImport&, ImportSourceItem& item) { CompleteUploadMethodPath(item); }
void IImportRequestPeers::UploadNext(CommonImport& session, Monitoring::MonTransaction* transaction) {
  UploadNextItem(session, transaction);
}
int IImportRequestPeers::GetLockMode(CommonImport& session, ImportSourceItem*) { return GetUploadLockMode(session); }
uint64_t IImportRequestPeers::GetTransferRate(ImportSourceItem& item) { return GetItemTransferRate(item); }
HRESULT IImportRequestPeers::PrepareContent(CommonImport& session, ImportSourceItem& item, AnsiStr& message,
                                            AnsiStr& content) {
  return PrepareUploadContent(session, item, message, content);
}

}  // namespace CX
