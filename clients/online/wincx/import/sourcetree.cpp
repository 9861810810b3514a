// An import session's sources into its tree, the requests of its items, the decision loop and the
// user's contact and mail split answers, the stop: see sourcetree.h and contextmembers.h.
#include "clients/online/wincx/import/sourcetree.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "clients/base/documents/pdfoptions.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/import/importreports.h"
#include "clients/online/wincx/import/importrequests.h"
#include "clients/online/wincx/import/importversion.h"
#include "clients/online/wincx/import/sourcepeers.h"
#include "plat/clock.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/uri.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::Val;

// ---- The seams ----------------------------------------------------------------------------------

// StartUpload answers with the upload stage (uploadstage.cpp).

HRESULT IImportTreePeers::SplitMail(const AnsiStr& path, int, IDispatch*&, SplitMailResult&, AnsiStr& error) {
  TraceWaiting("MailConversion SplitMail", path);
  error = QivGuiBase::GetErrorMessage(static_cast<DWORD>(E_NOTIMPL));
  return E_NOTIMPL;
}

bool IImportTreePeers::IsDropFolder(CommonImport& session, const AnsiStr& folder) {
  auto* context = dynamic_cast<QrnUserContext*>(session.context);
  return context != nullptr && context->GetImportDDFiles().IsPrepared(folder);
}

ImportTransaction::ImportTransaction(CommonImport& session, Monitoring::MonTransaction* given) : given_(given) {
  if (given_ != nullptr) return;
  static const KroBase::WsContext none;
  own_ = std::make_unique<Monitoring::MonTransaction>(0, session.context != nullptr ? session.context->GetWsContext() : none,
                                                       nullptr);
}

namespace {
IImportTreePeers g_treeDefaults;
std::atomic<IImportTreePeers*> g_treePeers{nullptr};
}  // namespace

void SetImportTreePeers(IImportTreePeers* peers) { g_treePeers.store(peers, std::memory_order_release); }
IImportTreePeers& GetImportTreePeers() {
  IImportTreePeers* peers = g_treePeers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : g_treeDefaults;
}

namespace {

// The last element of a path, after its last "/" or "\".
AnsiStr TreeTail(const AnsiStr& path) {
  const char* text = path.GetStr();
  unsigned start = 0;
  for (unsigned i = 0; i < path.GetLen(); ++i)
    if (text[i] == '/' || text[i] == '\\') start = i + 1;
  return path.GetTail(start);
}

// The folder without a final separator.
AnsiStr TreeWithoutSeparator(AnsiStr path) {
  while (path.GetLen() > 1 && (path.GetStr()[path.GetLen() - 1] == '/' || path.GetStr()[path.GetLen() - 1] == '\\'))
    path.Trunc(path.GetLen() - 1);
  return path;
}

// Whether the path lies below the folder, compared by whole path elements.
bool TreeIsBelow(const AnsiStr& path, const AnsiStr& folder) {
  const AnsiStr root = TreeWithoutSeparator(folder);
  if (root.GetLen() == 0 || path.GetLen() <= root.GetLen() + 1) return false;
  if (std::memcmp(path.GetStr(), root.GetStr(), root.GetLen()) != 0) return false;
  const char next = path.GetStr()[root.GetLen()];
  return next == '/' || next == '\\';
}

// The client's scratch folder of dropped and converted files, made when missing; empty when it
// cannot be had.
AnsiStr TreeScratchFolder() {
  QivGuiBase::Directory scratch;
  if (FAILED(KroBase::CreateScratchDirectory(scratch, AnsiStr("quendrix.plugin"))) || !scratch.IsValid()) return AnsiStr();
  return TreeWithoutSeparator(scratch.GetName());
}

// Every occurrence of the word cut out of the text.
bool TreeCutWord(AnsiStr& text, const char* word) {
  bool cut = false;
  const unsigned length = static_cast<unsigned>(std::strlen(word));
  for (unsigned at = text.Find(word); at < text.GetLen(); at = text.Find(word)) {
    text.Delete(at, length);
    cut = true;
  }
  return cut;
}

AnsiStr TreeOwnerFor(const CommonImport& session, const AnsiStr& owner) {
  return owner.GetLen() != 0 ? owner : session.ownerKey;
}

// The folder part of a relative path, its last "/" included; empty without one.
AnsiStr TreeRelativeFolder(const AnsiStr& relativePath) {
  const unsigned slash = relativePath.FindLast('/');
  return slash < relativePath.GetLen() ? relativePath.GetHead(slash + 1) : AnsiStr();
}

void TreeFire(Monitoring::MonTransaction& transaction, const AnsiStr& text) {
  transaction.Fire(NativeImportModule(), 820, text);
}

// A file of the drop folders of this client: its folder lies directly in the scratch folder and is
// named "plg...".
bool TreeIsDropCopy(const AnsiStr& file) {
  const AnsiStr scratch = TreeScratchFolder();
  if (scratch.GetLen() == 0) return false;
  const QivGuiBase::Directory folder = QivGuiBase::File(file).GetDirectory();
  const AnsiStr folderName = TreeWithoutSeparator(folder.GetName());
  const AnsiStr parent = TreeWithoutSeparator(folder.GetDirectory().GetName());
  return parent == scratch && TreeTail(folderName).HasPrefix("plg");
}

// The contact item's answer "newonly": a share of the existing contact beside it.
void TreeShareAsChild(CommonImport& session, ImportSourceItem& item) {
  auto* share = new ImportSourceItem(&session, session.ownerKey);
  share->SetMethodPath(AnsiStr("importshare"));
  share->AppendMethodArgument(item.conflictObjectAddress);
  share->AppendMethodArgument(session.workspaceId);
  share->AppendMethodArgument(session.subId);
  share->noContent = true;
  if (!item.AddChild(share)) delete share;
}

// The answer "old+new": the item itself shares the existing contact into its folder.
void TreeShareInstead(CommonImport& session, ImportSourceItem& item) {
  item.SetMethodPath(AnsiStr("importshare"));
  item.SetSecondMethodPath(AnsiStr());
  item.AppendMethodArgument(item.conflictObjectAddress);
  const ImportSourceItem* folder = item.parent;
  while (folder != nullptr && !(folder->isCollection && folder->objectAddress.GetLen() != 0)) folder = folder->parent;
  if (folder != nullptr) {
    item.AppendMethodArgument(folder->objectAddress);
  } else {
    item.AppendMethodArgument(session.workspaceId);
    item.AppendMethodArgument(session.subId);
  }
  item.conflictObjectAddress = AnsiStr();
  item.noContent = true;
  item.ForgetChildren();
}

void TreeApplyContact(CommonImport& session, ImportSourceItem& item, uint32_t kind) {
  switch (kind) {
    case 0: TreeShareAsChild(session, item); break;
    case 1:
      item.MarkExcluded();
      item.ForgetChildren();
      break;
    default: TreeShareInstead(session, item); break;
  }
}

// A file of a split mail as an item of the mail's relative folder: owned, decided, sent as a new
// object and registered with its folder under the session's key.
HRESULT TreePrepareSplitFile(CommonImport& session, Monitoring::MonTransaction& transaction, ImportSourceItem& item,
                             const AnsiStr& file, const AnsiStr& folder, AnsiStr& error) {
  const HRESULT prepared = item.PrepareImport(transaction, file, folder + QivGuiBase::EscapeURL(TreeTail(file)), true,
                                              session.keptInterface, error);
  if (FAILED(prepared)) return prepared;
  item.decided = true;
  item.include = false;
  item.enforceNewObject = true;
  CXCommon::FileOwnerKey::UpdateOwnership(true, CXCommon::FileOwnerKey(session.ownerKey),
                                          QivGuiBase::File(file).GetDirectory().GetName(), false);
  return prepared;
}

bool TreeDescriptionFlag(const QivGuiBase::KVMap& entry, const char* key) {
  const Val* value = entry.GetPtr(AnsiStr(key));
  return value != nullptr && value->GetType() == QivGuiBase::VAL_BOOL && value->GetBool();
}

// Depth first through the description's entries; every file entry is tested by its name alone.
bool TreeDescriptionHasPdf(const std::vector<Val>& entries, bool hasKey, bool encrypted, const QivGuiBase::Registry& key,
                           unsigned depth) {
  if (depth > 64) return false;
  IImportSourcePeers& peers = GetImportSourcePeers();
  for (const Val& value : entries) {
    if (value.GetType() != QivGuiBase::VAL_DIC) continue;
    const QivGuiBase::KVMap entry = value.GetDic();
    const Val* name = entry.GetPtr(AnsiStr("n"));
    if (name == nullptr || name->GetType() != QivGuiBase::VAL_STR) continue;
    if (TreeDescriptionFlag(entry, "d")) {
      const Val* children = entry.GetPtr(AnsiStr("c"));
      if (children == nullptr || children->GetType() != QivGuiBase::VAL_VEC) continue;
      std::vector<Val> list;
      QivGuiBase::Array<Val> items = children->GetVec();
      for (unsigned i = 0; i < items.GetCount(); ++i) list.push_back(items[static_cast<int>(i)]);
      if (TreeDescriptionHasPdf(list, hasKey, encrypted, key, depth + 1)) return true;
      continue;
    }
    if (peers.IsAutoPdfFile(name->GetStr(), AnsiStr(), hasKey, encrypted, key)) return true;
  }
  return false;
}

bool TreeFolderHasPdf(const QivGuiBase::Directory& folder, bool hasKey, bool encrypted, const QivGuiBase::Registry& key,
                      unsigned depth) {
  if (depth > 64) return false;
  IImportSourcePeers& peers = GetImportSourcePeers();
  QivGuiBase::FileIterator files(folder);
  for (bool more = files.ToFirst(); more; more = files.ToNext())
    if (peers.IsAutoPdfFile(files.GetFile().GetName(), folder.GetName(), hasKey, encrypted, key)) return true;
  QivGuiBase::DirectoryIterator folders(folder);
  for (bool more = folders.ToFirst(); more; more = folders.ToNext())
    if (TreeFolderHasPdf(folders.GetDirectory(), hasKey, encrypted, key, depth + 1)) return true;
  return false;
}

// A request made for the item: logged, sent on a thread of its own, the creator's reference given
// up. The send's result, or TYPE_E_BADMODULEKIND without a context that sends.
template <class Request>
HRESULT TreeSend(Monitoring::MonTransaction* given, CommonImport& session, ImportSourceItem* item, Request* request,
                 HRESULT (STDMETHODCALLTYPE IHttpDAV::*verb)(const Monitoring::MonTransaction&, const AnsiStr&,
                                                             IHttpRequestProvider*, IHttpResponseProcessor*, bool, bool),
                 const AnsiStr& url, const char* tag, const char* kind) {
  if (item != nullptr) item->LogItem(tag, kind, QivGuiBase::UriReference(url).GetPath());
  IHttpDAV* dav = dynamic_cast<IHttpDAV*>(session.context);
  HRESULT sent = TYPE_E_BADMODULEKIND;
  if (dav != nullptr) {
    ImportTransaction transaction(session, given);
    sent = (dav->*verb)(transaction.Get(), url, request->AsProvider(), request->AsProcessor(), true, false);
  }
  // A request that was not handed on gives its matcher slot back as it goes.
  request->Unlink();
  return sent;
}

// A request that could not be handed on ends the import: no answer would ever come for it.
HRESULT TreeAfterSend(Monitoring::MonTransaction* transaction, CommonImport& session, HRESULT sent) {
  const HRESULT state = session.RecordRequestResult(sent, QivGuiBase::GetErrorMessage(static_cast<DWORD>(sent)));
  if (FAILED(sent)) {
    if (transaction != nullptr) TreeFire(*transaction, session.result.message);
    if (!session.answered) session.AnswerAndEnd();
  }
  return state;
}

// The matchers' skip when the session names its target object.
bool TreeSkipsMatching(CommonImport& session, ImportSourceItem* item, const char* kind) {
  if (session.GetObjectAddress().GetLen() == 0) return false;
  if (item != nullptr) item->LogItem("^WS?", kind, AnsiStr("skip"));
  if (item != nullptr && kind[0] == 'C') item->ClearMethodPaths();
  if (session.pendingMatches.load(std::memory_order_acquire) == 0) session.ContinueAfterPreparation();
  return true;
}

}  // namespace

// ---- Free helpers -------------------------------------------------------------------------------

bool IsMailSplitServer() {
  static constexpr uint16_t kSplitAbove[4] = {12, 0, 7, 80};
  const ServerVersion version = GetImportServerVersion();
  for (int i = 0; i < 4; ++i) {
    if (version.part[i] != kSplitAbove[i]) return version.part[i] > kSplitAbove[i];
  }
  return false;
}

void CancelConversions(CommonImport& session, const std::vector<ImportSourceItem*>& items) {
  IImportSourcePeers& peers = GetImportSourcePeers();
  for (ImportSourceItem* item : items) {
    if (item == nullptr) continue;
    if (item->conversionJob != nullptr) peers.CloseConversion(*item->conversionJob);
    CancelConversions(session, item->children);
  }
}

bool IsCreatedItem(const ImportSourceItem& item) {
  return (item.include && !item.hasMatch) || item.enforceNewObject || item.makeUniqueName;
}

AnsiStr CallerOptionsForPath(const AnsiStr& options, const AnsiStr& path) {
  if (options.GetLen() == 0) return options;
  AnsiStr kept = options;
  if (std::strstr(kept.GetStr(), "removeonrelease") == nullptr && std::strstr(kept.GetStr(), "removeparentonrelease") == nullptr)
    return kept;
  const AnsiStr normalized = QivGuiBase::NormalizePath(path, true);
  if (normalized.GetLen() != 0 && TreeIsBelow(normalized, TreeScratchFolder())) return kept;
  // The longer word first: it holds no "removeonrelease" of its own.
  bool cut = TreeCutWord(kept, "removeparentonrelease");
  cut = TreeCutWord(kept, "removeonrelease") || cut;
  if (cut) Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT| CX |DATA|removal dropped, no scratch file|%s|", path.GetStr()));
  return kept;
}

bool IsPlainEntryName(const AnsiStr& name) {
  const unsigned length = name.GetLen();
  if (length == 0 || name == "." || name == "..") return false;
  const char* text = name.GetStr();
  for (unsigned i = 0; i < length; ++i)
    if (text[i] == '/' || text[i] == '\\' || text[i] == 0) return false;
  return true;
}

// ---- The dispatchers ----------------------------------------------------------------------------

HRESULT ImportSendCollection(Monitoring::MonTransaction* transaction, CommonImport* session, ImportSourceItem* item) {
  if (session == nullptr) return E_UNEXPECTED;
  if (session->context == nullptr) return TYPE_E_BADMODULEKIND;
  std::lock_guard<std::recursive_mutex> hold(session->SessionLock());
  const AnsiStr url = GetImportItemUrl(*session, item);
  const HRESULT sent = TreeSend(transaction, *session, item, new ImportCollectionCreator(session, item), &IHttpDAV::MkCol,
                                url, "^WS^", "COLL");
  return TreeAfterSend(transaction, *session, sent);
}

HRESULT ImportSendFile(Monitoring::MonTransaction* transaction, CommonImport* session, ImportSourceItem* item) {
  if (session == nullptr) return E_UNEXPECTED;
  if (session->context == nullptr) return TYPE_E_BADMODULEKIND;
  std::lock_guard<std::recursive_mutex> hold(session->SessionLock());
  const AnsiStr url = GetImportItemUrl(*session, item);
  session->runningOperations.fetch_add(1, std::memory_order_acq_rel);
  const HRESULT sent =
      TreeSend(transaction, *session, item, new ImportFileUploader(session, item), &IHttpDAV::Put, url, "^WS^", "FILE");
  if (FAILED(sent)) session->runningOperations.fetch_sub(1, std::memory_order_acq_rel);
  return TreeAfterSend(transaction, *session, sent);
}

HRESULT ImportMatchContact(Monitoring::MonTransaction* transaction, CommonImport* session, ImportSourceItem* item) {
  if (session == nullptr) return E_UNEXPECTED;
  if (session->context == nullptr) return TYPE_E_BADMODULEKIND;
  std::lock_guard<std::recursive_mutex> hold(session->SessionLock());
  if (TreeSkipsMatching(*session, item, "CARD")) return 1;
  const AnsiStr url = GetImportConflictUrl(*session, item);
  // May wait at the matcher gate, with the session lock held, until an answer frees a slot.
  const HRESULT sent = TreeSend(transaction, *session, item, new ImportMatcherContact(session, item), &IHttpDAV::Post, url,
                                "^WS?", "CARD");
  return TreeAfterSend(transaction, *session, sent);
}

HRESULT ImportMatchFile(Monitoring::MonTransaction* transaction, CommonImport* session, ImportSourceItem* item, int depth) {
  if (session == nullptr) return E_UNEXPECTED;
  if (session->context == nullptr) return TYPE_E_BADMODULEKIND;
  std::lock_guard<std::recursive_mutex> hold(session->SessionLock());
  if (TreeSkipsMatching(*session, item, "FILE")) return 1;
  const AnsiStr url = GetImportItemUrl(*session, item);
  const HRESULT sent = TreeSend(transaction, *session, item, new ImportMatcherFilesys(session, item, depth),
                                &IHttpDAV::PropFind, url, "^WS?", "FILE");
  return TreeAfterSend(transaction, *session, sent);
}

HRESULT ImportSendMetadata(Monitoring::MonTransaction* transaction, CommonImport* session, ImportSourceItem* item) {
  if (session == nullptr) return E_UNEXPECTED;
  if (session->context == nullptr) return TYPE_E_BADMODULEKIND;
  std::lock_guard<std::recursive_mutex> hold(session->SessionLock());
  const AnsiStr url = GetImportMetadataUrl(*session, item);
  const HRESULT sent = TreeSend(transaction, *session, item, new ImportMetadataUploader(session, item), &IHttpDAV::Post,
                                url, "^WS^", "MAPI");
  return TreeAfterSend(transaction, *session, sent);
}

// ---- The session's small operations -------------------------------------------------------------

HRESULT CommonImport::RecordRequestResult(HRESULT code, const AnsiStr& text) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (FAILED(code) && !HasFailed()) result.Set(code, text);
  return result.result;
}

void CommonImport::AddRootItem(ImportSourceItem* item) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (item == nullptr) return;
  item->LogItem(" CX ", "DATA", AnsiStr("import root added"));
  sourceItems.push_back(item);
}

void CommonImport::QueuePrompt(ImportSourceItem* item) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (item != nullptr) prompts.push_back(item);
}

void CommonImport::PopPrompt() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!prompts.empty()) prompts.erase(prompts.begin());
}

void CommonImport::PopOverwrite() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!conflicts.empty()) conflicts.erase(conflicts.begin());
}

void CommonImport::Unregister() {
  if (context != nullptr) context->RemoveImport(this);
}

// ---- Building the tree --------------------------------------------------------------------------

void CommonImport::ImportAdd(Monitoring::MonTransaction& transaction, const AnsiStr& given, const AnsiStr& source,
                             const AnsiStr& options, const AnsiStr& name, const AnsiStr& owner, AnsiStr& tail) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  tail = AnsiStr();
  // 1
  if (!CheckImportId(&transaction, given)) return;
  // 2
  AnsiStr path = source;
  const unsigned length = source.GetLen();
  if (length > 2 && source.GetStr()[length - 1] == '*' &&
      (source.GetStr()[length - 2] == '/' || source.GetStr()[length - 2] == '\\')) {
    path = source.GetHead(length - 2);
    const QivGuiBase::Directory folder(path);
    if (folder.ExistsAsDirectory()) {
      unsigned count = 0;
      QivGuiBase::FileIterator files(folder);
      for (bool more = files.ToFirst(); more && !HasFailed(); more = files.ToNext()) {
        const QivGuiBase::File file = files.GetFile();
        if (ImportAddFile(transaction, file.GetName(), options, file.GetTail(), owner)) ++count;
      }
      if (!HasFailed()) {
        TreeFire(transaction, QivGuiBase::FmtArgs("added from root [%s] which contains %u files without adding the root itself",
                                                  path.GetStr(), count));
      }
      return;
    }
  }
  // 3
  tail = TreeTail(TreeWithoutSeparator(path));
  // 4
  const QivGuiBase::Directory folder(path);
  if (folder.ExistsAsDirectory()) {
    auto* item = new ImportSourceItem(this, TreeOwnerFor(*this, owner));
    item->options = CallerOptionsForPath(options, path);
    item->targetName = name.GetLen() != 0 ? name : tail;
    item->PrepareCollection(path, QivGuiBase::EscapeURL(tail));
    item->doNotShare = doNotShare;
    AddRootItem(item);
    TreeFire(transaction, QivGuiBase::FmtArgs("added directory [%s], target [%s]", path.GetStr(),
                                              QivGuiBase::UnEscapeURL(item->relativePath).GetStr()));
    return;
  }
  // 5
  ImportAddFile(transaction, path, options, name, owner);
}

bool CommonImport::ImportAddFile(Monitoring::MonTransaction& transaction, const AnsiStr& path, const AnsiStr& options,
                                 const AnsiStr& name, const AnsiStr& owner) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const QivGuiBase::File file(path);
  // 1
  if (path.GetLen() == 0 || !file.ExistsAsFile()) {
    const AnsiStr shown = path.GetLen() != 0 ? path : name;
    Fail(&transaction, E_UNEXPECTED, QivGuiBase::FmtArgs(GetText(89, AnsiStr("%s: missing")).GetStr(), {shown}));
    return false;
  }
  // 2
  if (!CheckSizeLimits(&transaction, file)) return false;
  // 3
  auto* item = new ImportSourceItem(this, TreeOwnerFor(*this, owner));
  item->options = CallerOptionsForPath(options, path);
  item->targetName = name.GetLen() != 0 ? name : file.GetTail();
  // 4
  const bool owned = !item->IsRemovedOnRelease(false) && TreeIsDropCopy(file.GetName());
  // 5
  AnsiStr error;
  const HRESULT prepared =
      item->PrepareImport(transaction, file.GetName(), QivGuiBase::EscapeURL(file.GetTail()), owned, keptInterface, error);
  // 6
  if (FAILED(prepared)) {
    delete item;
    Fail(&transaction, prepared, error);
    return false;
  }
  // 7
  item->doNotShare = doNotShare;
  AddRootItem(item);
  TreeFire(transaction, QivGuiBase::FmtArgs("added file [%s], target [%s]", file.GetName().GetStr(),
                                            QivGuiBase::UnEscapeURL(item->relativePath).GetStr()));
  return true;
}

void CommonImport::ImportDescribed(ImportSourceItem* parent, const std::vector<Val>& entries) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // The description comes from the page: its depth is bounded like any outside input.
  struct Walk {
    static void Entries(CommonImport& session, ImportSourceItem* parent, const std::vector<Val>& list, unsigned depth) {
      for (const Val& value : list) {
        if (value.GetType() != QivGuiBase::VAL_DIC) continue;
        const QivGuiBase::KVMap entry = value.GetDic();
        const Val* nameValue = entry.GetPtr(AnsiStr("n"));
        const AnsiStr name = nameValue != nullptr && nameValue->GetType() == QivGuiBase::VAL_STR ? nameValue->GetStr() : AnsiStr();
        const Val* sizeValue = entry.GetPtr(AnsiStr("s"));
        const int64_t size = sizeValue != nullptr && sizeValue->GetType() == QivGuiBase::VAL_INT ? sizeValue->GetInt() : 0;
        auto* item = new ImportSourceItem(&session, session.ownerKey);
        item->targetName = name;
        item->descriptionName = name;
        item->relativePath = QivGuiBase::EscapeURL(name);
        item->isCollection = TreeDescriptionFlag(entry, "d");
        item->size = size < 0 ? 0 : size;
        if (parent != nullptr) {
          if (!parent->AddChild(item)) {
            delete item;
            continue;
          }
        } else {
          session.AddRootItem(item);
        }
        if (!item->isCollection || depth >= 64) continue;
        const Val* children = entry.GetPtr(AnsiStr("c"));
        if (children == nullptr || children->GetType() != QivGuiBase::VAL_VEC) continue;
        QivGuiBase::Array<Val> array = children->GetVec();
        if (array.GetCount() == 0) continue;
        std::vector<Val> nested;
        for (unsigned i = 0; i < array.GetCount(); ++i) nested.push_back(array[static_cast<int>(i)]);
        item->ResetChildren();
        Entries(session, item, nested, depth + 1);
      }
    }
  };
  Walk::Entries(*this, parent, entries, 0);
}

void CommonImport::ImportDroppedFiles(Monitoring::MonTransaction& transaction, const AnsiStr& given,
                                      const AnsiStr& baseFolder, const AnsiStr& owner, const AnsiStr& options,
                                      int64_t offset) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // 1
  if (!CheckImportId(&transaction, given)) return;
  // The folder is removed with all its content when the session ends: only a drop folder that this
  // process made, and has not removed yet, is taken.
  const AnsiStr folder = TreeWithoutSeparator(QivGuiBase::Directory(baseFolder).GetName());
  if (folder.GetLen() == 0 || !GetImportTreePeers().IsDropFolder(*this, folder)) {
    Fail(&transaction, E_ACCESSDENIED,
         QivGuiBase::FmtArgs("%s: %s", baseFolder.GetStr(),
                             QivGuiBase::GetErrorMessage(static_cast<DWORD>(E_ACCESSDENIED)).GetStr()));
    return;
  }
  // 2
  dropFolder = folder;
  percentOffset = offset;
  // 3
  if (owner.GetLen() != 0 && owner != ownerKey) {
    CXCommon::FileOwnerKey::UpdateOwnership(false, CXCommon::FileOwnerKey(owner), dropFolder, false);
    CXCommon::FileOwnerKey::UpdateOwnership(true, CXCommon::FileOwnerKey(ownerKey), dropFolder, false);
  }
  // 4
  const QivGuiBase::Directory base(dropFolder);
  for (ImportSourceItem* item : sourceItems) {
    // The name comes from the page: one element inside the drop folder, or nothing is read.
    const AnsiStr local =
        IsPlainEntryName(item->descriptionName)
            ? (item->isCollection ? QivGuiBase::Directory(base, item->descriptionName, QivGuiBase::OutsideNameTag{}).GetName()
                                  : QivGuiBase::File(base, item->descriptionName, QivGuiBase::OutsideNameTag{}).GetName())
            : AnsiStr();
    if (local.GetLen() == 0) {
      Fail(&transaction, E_ACCESSDENIED,
           QivGuiBase::FmtArgs("%s: %s", item->descriptionName.GetStr(),
                               QivGuiBase::GetErrorMessage(static_cast<DWORD>(E_ACCESSDENIED)).GetStr()));
      return;
    }
    item->options = CallerOptionsForPath(options, local);
    if (item->isCollection) {
      item->PrepareCollection(local, QivGuiBase::EscapeURL(item->descriptionName));
    } else {
      AnsiStr error;
      const HRESULT prepared =
          item->PrepareImport(transaction, local, QivGuiBase::EscapeURL(item->descriptionName), false, keptInterface, error);
      if (FAILED(prepared)) {
        Fail(&transaction, prepared, error);
        return;
      }
    }
    item->doNotShare = doNotShare;
  }
  // 5
  ddInfo.clear();
}

void CommonImport::ImportStart(Monitoring::MonTransaction& transaction, const AnsiStr& given) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // 1
  if (!CheckImportId(&transaction, given)) return;
  // 2
  const bool described = !ddInfo.empty();
  if (described) ImportDescribed(nullptr, ddInfo);
  // 3
  if (sourceItems.empty()) {
    Fail(&transaction, E_UNEXPECTED, AnsiStr("Empty source list"));
    return;
  }
  // 4
  if (described) {
    confirmAfterDrop = true;
    AskConfirmation();
    return;
  }
  // 5: a copy, since an answer may come in while the list is walked.
  const std::vector<ImportSourceItem*> roots = sourceItems;
  for (ImportSourceItem* item : roots) {
    if (HasFailed()) break;
    if (IsVcfItem(item->path))
      ImportMatchContact(&transaction, this, item);
    else
      ImportMatchFile(&transaction, this, item, 0);
  }
}

// ---- The decision loop --------------------------------------------------------------------------

void CommonImport::ImportPromptNext(Monitoring::MonTransaction* transaction) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (HasFailed()) return;
  // 1
  while (!conflicts.empty()) {
    ImportSourceItem* first = conflicts.front();
    if (first->decided) {
      PopOverwrite();
      continue;
    }
    if (!first->hasMatch || !first->include) return;
    ExistingEntry existing;
    existing.fileName = first->match.name;
    existing.relativePath = first->match.href;
    existing.createdAt = first->match.createdAt;
    existing.modifiedAt = first->match.modifiedAt;
    existing.fileSize = static_cast<uint32_t>(first->match.contentLength);
    existing.isDirectory = first->match.isCollection;
    existing.address = first->match.address;
    Respond(ImportJson::PromptOverride(*this, *first, existing, answerId, conflicts.size(), sourceItems.size()));
    return;
  }
  while (true) {
    // 2
    if (prompts.empty()) {
      if (pendingMatches.load(std::memory_order_acquire) == 0) GetImportTreePeers().StartUpload(*this, transaction);
      return;
    }
    // 3
    ImportSourceItem* first = prompts.front();
    if (IsVcfItem(first->path)) {
      ContactPrompt contact;
      contact.count = matchedContacts;
      contact.existing = first->conflictObjectAddress;
      contact.readOnly = first->conflictReadOnly;
      contact.parentObject = workspaceId;
      contact.viewAttributeDefinition = subId;
      Respond(ImportJson::PromptOptions(*this, *first, contact));
      return;
    }
    if (!IsMsgItem(first->path)) {
      PopPrompt();
      continue;
    }
    MailPrompt mail;
    mail.count = queuedMails;
    mail.splitDefault = static_cast<uint32_t>(messageKind);
    Respond(ImportJson::PromptOptions(*this, *first, mail));
    return;
  }
}

void CommonImport::ImportResolveContact(Monitoring::MonTransaction& transaction, const AnsiStr& given, uint32_t answer) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (prompts.empty() || !CheckImportId(&transaction, given)) return;
  if (answer == 6 || answer > 7) {
    Fail(&transaction, E_UNEXPECTED, AnsiStr("Invalid answer returned from contact update prompt"));
    return;
  }
  if (answer == 7) {
    AnswerAndEnd();
    return;
  }
  const uint32_t kind = answer / 2;
  if (answer % 2 == 0) {
    ImportSourceItem* first = prompts.front();
    TreeApplyContact(*this, *first, kind);
    PopPrompt();
  } else {
    // Mails waiting in the same queue keep their place for their own question.
    std::vector<ImportSourceItem*> left;
    const std::vector<ImportSourceItem*> queued = prompts;
    for (ImportSourceItem* item : queued) {
      if (IsVcfItem(item->path))
        TreeApplyContact(*this, *item, kind);
      else
        left.push_back(item);
    }
    prompts = left;
  }
  ImportPromptNext(&transaction);
}

void CommonImport::ImportResolveMailsplit(Monitoring::MonTransaction& transaction, const AnsiStr& given, uint32_t answer) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (prompts.empty() || !CheckImportId(&transaction, given)) return;
  if (answer == 9 || answer > 10) {
    Fail(&transaction, E_UNEXPECTED, AnsiStr("Invalid answer returned from mail split prompt"));
    return;
  }
  if (answer == 8) {
    AnswerAndEnd();
    return;
  }
  // 10 ("DIALOG") is no answer of the question: it keeps the mail as it is.
  if (answer % 2 == 1) messageKind = static_cast<int32_t>(answer);
  ImportSourceItem* mail = prompts.front();
  PopPrompt();
  const uint32_t kind = answer / 2;
  bool matching = false;
  if (kind >= 1 && kind <= 3) {
    static constexpr int kModes[4] = {0, 2, 4, 6};
    SplitMailResult split;
    AnsiStr error;
    const HRESULT splitResult = GetImportTreePeers().SplitMail(mail->path, kModes[kind], keptInterface, split, error);
    if (FAILED(splitResult)) {
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT| CX |MAPI|split failed, kept|%s|%s|", mail->path.GetStr(), error.GetStr()));
    } else {
      const AnsiStr folder = TreeRelativeFolder(mail->relativePath);
      if (kind != 3 && split.body.GetLen() != 0) {
        const HRESULT prepared = TreePrepareSplitFile(*this, transaction, *mail, split.body, folder, error);
        if (FAILED(prepared)) {
          Fail(&transaction, prepared, error);
          return;
        }
      }
      if (kind == 3) mail->MarkExcluded();
      if (kind != 2) {
        for (const AnsiStr& file : split.attachments) {
          auto* attachment = new ImportSourceItem(this, ownerKey);
          const HRESULT prepared = TreePrepareSplitFile(*this, transaction, *attachment, file, folder, error);
          if (FAILED(prepared)) {
            delete attachment;
            Fail(&transaction, prepared, error);
            return;
          }
          attachment->uncle = true;
          attachment->doNotShare = mail->doNotShare;
          if (!mail->AddChild(attachment)) {
            delete attachment;
            continue;
          }
          if (attachment->AsksMailSplit() && IsMailSplitServer()) {
            QueuePrompt(attachment);
            ++queuedMails;
          }
          if (IsVcfItem(attachment->path)) {
            ImportMatchContact(&transaction, this, attachment);
            matching = true;
          }
        }
      }
    }
  }
  // A contact sent to matching continues the loop with its answer.
  if (!matching) ImportPromptNext(&transaction);
}

// ---- The stop and the PDF question --------------------------------------------------------------

void CommonImport::ImportStop(Monitoring::MonTransaction& transaction, const AnsiStr& given, std::vector<Val>* created) {
  std::unique_lock<std::recursive_mutex> hold(lock_);
  // 1
  if (!CheckImportId(&transaction, given)) return;
  // 2
  if (progress.fileNumber != 0 && progress.uploadCount != 0) {
    aborted = true;
    CancelConversions(*this, sourceItems);
    // The running requests finish on their threads, which need the session lock.
    do {
      hold.unlock();
      Sleep(100);
      hold.lock();
    } while (runningOperations.load(std::memory_order_acquire) > 0);
    if (created != nullptr) {
      for (const ImportSourceItem* item : sourceItems)
        if (item->objectAddress.GetLen() != 0 && IsCreatedItem(*item)) created->push_back(Val(item->objectAddress));
    }
  } else {
    // 3
    if (!aborted) Respond(ResultJson());
    answered = true;
  }
  // 4
  Unregister();
}

void CommonImport::ImportHasPdfCandidate(bool& found, bool& enabled) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  found = false;
  const KroBase::WsContext workspace(QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr("")),
                                     QivGuiBase::App::FindOptEx(AnsiStr("user"), true, AnsiStr("")));
  const QivGuiBase::Registry& key = workspace.GetKey();
  const bool hasKey = encryptionKey.GetLen() != 0;
  enabled = false;
  for (int host : {kHostWord, kHostExcel, kHostPowerPoint, kHostVisio})
    if (RegIsPdfAutosaveEnabled(host, hasKey, encryption, key)) enabled = true;
  if (!enabled) return;
  if (!ddInfo.empty()) {
    found = TreeDescriptionHasPdf(ddInfo, hasKey, encryption, key, 0);
    return;
  }
  IImportSourcePeers& peers = GetImportSourcePeers();
  for (const ImportSourceItem* item : sourceItems) {
    const QivGuiBase::Directory folder(item->path);
    if (folder.ExistsAsDirectory()) {
      found = TreeFolderHasPdf(folder, hasKey, encryption, key, 0);
    } else {
      found = peers.IsAutoPdfFile(item->path, QivGuiBase::File(item->path).GetDirectory().GetName(), hasKey, encryption, key);
    }
    if (found) return;
  }
}

}  // namespace CX
