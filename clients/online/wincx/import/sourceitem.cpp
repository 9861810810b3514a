// Import source items: binding to files and folders, the kinds, the owned scratch files, awaiting a
// conversion and the item's end. The mail steps are in sourcemail.cpp.
#include <cstring>
#include <mutex>

#include "clients/base/documents/pdfoptions.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/base/outlookclass.h"
#include "clients/online/wincx/import/importitem.h"
#include "clients/online/wincx/import/sourcepeers.h"
#include "qiv/etc/tp/source/tpdocument/docfields.h"
#include "qiv/gui/base/values/json.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// The extension is passed without its dot and compared without regard to case, so "c.VcF" matches
// "VCF". Only the last extension counts: "e.msg.txt" is no MSG item.
bool HasExtension(const AnsiStr& path, const char* extension) {
  return QivGuiBase::File(path).GetExtension().IsEqual(extension, true);
}

// A plain substring search, which works because neither option word contains the other:
// "removeparentonrelease" does not include the sequence "removeonrelease".
bool OptionsHave(const AnsiStr& options, const char* word) {
  return options.GetLen() != 0 && std::strstr(options.GetStr(), word) != nullptr;
}

// Each "/"-separated segment percent-encoded on its own, so that the segments stay.
AnsiStr EscapeRelativePath(const AnsiStr& text) {
  // Splitting before encoding keeps the slashes away from EscapeURL. "a/b" is built from the
  // escaped "a", a "/" and the escaped "b"; "a/" ends with an empty segment, so its slash
  // survives, and an empty text gives an empty result.
  AnsiStr escaped;
  const char* at = text.GetStr();
  const char* end = at + text.GetLen();
  while (true) {
    const char* slash = static_cast<const char*>(std::memchr(at, '/', static_cast<size_t>(end - at)));
    const char* stop = slash != nullptr ? slash : end;
    escaped += QivGuiBase::EscapeURL(AnsiStr(at, static_cast<unsigned>(stop - at)));
    if (slash == nullptr) break;
    escaped += "/";
    at = slash + 1;
  }
  return escaped;
}

// The local form of a file's time when it is valid.
datetime LocalTime(const datetime& universal) {
  // An invalid time is handed back unconverted, so that it can still be recognized as invalid.
  return QivGuiBase::IsValidDateTime(universal) ? QivGuiBase::GetLocalDateTime(universal) : universal;
}

// Outside the roots of the client's scratch files nothing is removed: the options that ask for it
// come with the page's source.
bool MayRemoveOwned(const AnsiStr& path) { return CXCommon::IsRemovablePath(path); }

}  // namespace

bool IsMsgItem(const AnsiStr& path) { return HasExtension(path, "MSG"); }
bool IsEmlItem(const AnsiStr& path) { return HasExtension(path, "EML"); }
bool IsVcfItem(const AnsiStr& path) { return HasExtension(path, "VCF"); }
bool IsDocxItem(const AnsiStr& path) { return HasExtension(path, "DOCX"); }

// Either rule is enough. PrepareImport gives a candidate its child list, which AwaitConversion
// later needs to attach the converted content.
bool IsConversionCandidate(const AnsiStr& path, const AnsiStr& folder, bool hasEncryptionKey, bool encrypted,
                           const QivGuiBase::Registry& workspaceKey) {
  return GetImportSourcePeers().IsAutoPdfFile(path, folder, hasEncryptionKey, encrypted, workspaceKey) ||
         IsPdfConversionAccepted(path, folder, hasEncryptionKey, encrypted, workspaceKey);
}

// The lookup runs in the constructor of a function-local static, which C++ initializes once even
// when several threads arrive together, so a later change of the registration is not seen by this
// process. Either pointer may be null; the others are filled even when Outlook is missing, the
// server text then being empty.
bool IsOutlookInstalled(AnsiStr* server, GUID* classId) {
  struct Lookup {
    Lookup() {
      const OutlookClass outlook;
      installed = outlook.GetServer().GetLen() != 0;
      server = outlook.GetServer();
      classId = outlook.GetClassId();
    }
    bool installed = false;
    AnsiStr server;
    GUID classId{};
  };
  static const Lookup once;
  if (server != nullptr) *server = once.server;
  if (classId != nullptr) *classId = once.classId;
  return once.installed;
}

// Hidden files are skipped, and a hidden folder is skipped with all it contains. With countFolders
// the files are passed over, so the total is 0 and the counter takes the visible subfolders,
// without the starting folder itself. The counter is added to, not reset, because the recursion
// shares it; the caller sets it to zero.
int64_t GetDirectoryTreeSize(const QivGuiBase::Directory& folder, uint32_t* counter, bool countFolders) {
  int64_t total = 0;
  QivGuiBase::FileIterator files(folder);
  for (bool more = files.ToFirst(); more; more = files.ToNext()) {
    const QivGuiBase::File file = files.GetFile();
    if (file.IsHidden() || countFolders) continue;
    total += file.GetSize();
    if (counter != nullptr) ++*counter;
  }
  QivGuiBase::DirectoryIterator folders(folder);
  for (bool more = folders.ToFirst(); more; more = folders.ToNext()) {
    const QivGuiBase::Directory sub = folders.GetDirectory();
    if (QivGuiBase::File(sub.GetName()).IsHidden()) continue;
    if (countFolders && counter != nullptr) ++*counter;
    total += GetDirectoryTreeSize(sub, counter, countFolders);
  }
  return total;
}

// The limits are exclusive and the division truncates: 1024 is still "1024 B", 1025 becomes "1
// KB", and 1048577 becomes "1 MB".
AnsiStr MailSizeText(int64_t size) {
  constexpr int64_t kKilo = 1024, kMega = 1048576, kGiga = 1073741824;
  if (size > kGiga) return QivGuiBase::FmtArgs("%lld GB", static_cast<long long>(size / kGiga));
  if (size > kMega) return QivGuiBase::FmtArgs("%lld MB", static_cast<long long>(size / kMega));
  if (size > kKilo) return QivGuiBase::FmtArgs("%lld KB", static_cast<long long>(size / kKilo));
  return QivGuiBase::FmtArgs("%lld B", static_cast<long long>(size));
}

// The children go before the item's own file, because RemoveOwnedFile may want to remove the
// containing folder, which must be empty, and children can own files in it. A conversion job still
// held here was not waited for, so it is closed at the peers before its reference is given back.
ImportSourceItem::~ImportSourceItem() {
  for (ImportSourceItem* child : children) delete child;
  children.clear();
  for (ImportSourceItem* child : forgotten) delete child;
  forgotten.clear();
  RemoveOwnedFile();
  if (conversionJob != nullptr) {
    GetImportSourcePeers().CloseConversion(*conversionJob);
    conversionJob->Release();
    conversionJob = nullptr;
  }
}

// Besides deleting the present children, this is what enables the child list: until it has run,
// AddChild refuses. Pointers to the old children, in an upload group for instance, are invalid
// afterwards.
void ImportSourceItem::ResetChildren() {
  for (ImportSourceItem* child : children) delete child;
  children.clear();
  hasChildList = true;
}

// On true the item owns the child and deletes it in its destructor. On false the ownership stays
// with the caller, which has to delete the child itself.
bool ImportSourceItem::AddChild(ImportSourceItem* child) {
  if (!hasChildList || child == nullptr) return false;
  child->SetParent(this);
  children.push_back(child);
  return true;
}

// Reaches the children present now; one added later does not inherit the mark.
void ImportSourceItem::MarkExcluded() {
  excluded = true;
  for (ImportSourceItem* child : children) child->MarkExcluded();
}

void ImportSourceItem::ClearMethodPaths() {
  methodPath = AnsiStr();
  secondMethodPath = AnsiStr();
}

bool ImportSourceItem::IsRemovedOnRelease(bool withParent) const {
  return OptionsHave(options, withParent ? "removeparentonrelease" : "removeonrelease");
}

// Appends to the options already there, separated by "|". Both words are written for withParent,
// since RemoveOwnedFile does nothing without "removeonrelease". A repeated call repeats the words,
// which the substring search tolerates.
void ImportSourceItem::SetRemoveOnRelease(bool withParent) {
  if (options.GetLen() != 0) options += "|";
  options += "removeonrelease";
  if (withParent) options += "|removeparentonrelease";
}

// Collections and files whose size cannot be had are logged with 0 bytes.
void ImportSourceItem::LogItem(const char* tag, const char* kind, const AnsiStr& text) const {
  const long long bytes = isCollection ? 0 : QivGuiBase::File(path).GetSize();
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT|%s|%s|%s|%s|%s|%lld bytes", tag, kind, path.GetStr(),
                                        targetName.GetStr(), text.GetStr(), bytes < 0 ? 0LL : bytes));
}

void ImportSourceItem::RemoveOwnedFile() {
  // 1
  if (!IsRemovedOnRelease(false) || path.GetLen() == 0) return;
  // With the parent option the ownership entry names the folder instead of the file, so the same
  // form has to be used to take the entry out and to put it back.
  const bool withParent = IsRemovedOnRelease(true);
  const CXCommon::FileOwnerKey owner(ownerKey);
  const AnsiStr folder = QivGuiBase::File(path).GetDirectory().GetName();
  // 2: the form it was registered in.
  CXCommon::FileOwnerKey::UpdateOwnership(false, owner, withParent ? folder : path, false);
  // The check comes after the entry was taken out: a path outside the scratch roots stays on disk
  // and is no longer listed as owned.
  if (!MayRemoveOwned(path)) {
    Trace(kTraceError, QivGuiBase::FmtArgs("[ZORELIMPORT] file [%s] is no scratch file: left", path.GetStr()));
    return;
  }
  // 3: a missing path counts as removed.
  const QivGuiBase::File file(path);
  // The path may be a folder, as with converted content, which is removed with what it contains.
  const QivGuiBase::Directory directory(path);
  bool removed = true;
  if (directory.ExistsAsDirectory())
    removed = directory.Remove(true, true);
  else if (file.Exists())
    removed = file.Remove(true);
  // 4
  if (!removed) {
    Trace(kTraceError, QivGuiBase::FmtArgs("[ZORELIMPORT] file [%s] cannot be removed (%s)", path.GetStr(),
                                           QivGuiBase::GetErrorMessage(GetLastError()).GetStr()));
    // What could not be removed is registered again, so that the owner key keeps naming what is
    // still on disk.
    CXCommon::FileOwnerKey::UpdateOwnership(true, owner, withParent ? folder : path, false);
    return;
  }
  // 5: the containing folder must be empty by now.
  if (!withParent) return;
  // The file is already gone here, so a failure registers just the folder again.
  const QivGuiBase::Directory container(folder);
  if (container.Exists() && !container.Remove(true, false)) {
    Trace(kTraceError, QivGuiBase::FmtArgs("[ZORELIMPORT] directory [%s] cannot be removed (%s)", folder.GetStr(),
                                           QivGuiBase::GetErrorMessage(GetLastError()).GetStr()));
    CXCommon::FileOwnerKey::UpdateOwnership(true, owner, folder, false);
  }
}

HRESULT ImportSourceItem::PrepareImport(Monitoring::MonTransaction& transaction, const AnsiStr& localPath,
                                        const AnsiStr& defaultRelativePath, bool owned, IDispatch*& outlook,
                                        AnsiStr& error) {
  HRESULT result = S_OK;
  // 1
  if (HasMethodPath()) Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT| CX |DATA|%s|", methodPath.GetStr()));
  // 2: the previous path stays in the tree, so that an owned previous file still goes with it.
  if (path.GetLen() != 0) {
    // The copy takes the old options before step 7 adds new ones. If the item has no child list,
    // the copy is deleted at once and its destructor applies those options to the old file.
    auto* previous = new ImportSourceItem(importer, ownerKey);
    previous->path = path;
    previous->options = options;
    if (!AddChild(previous)) delete previous;
  }
  // 3
  path = localPath;
  // A target name is escaped here; the default is used as given, so the caller passes it already
  // escaped.
  relativePath = targetName.GetLen() != 0 ? EscapeRelativePath(targetName) : defaultRelativePath;
  isCollection = false;
  // 4
  const QivGuiBase::File file(path);
  const bool dropped = importer != nullptr && importer->dropFolder.GetLen() != 0;
  // An item from a drop folder keeps the creation time it has; the modification time is read from
  // the file in both cases.
  if (!dropped) createdAt = LocalTime(file.GetCreationTime());
  modifiedAt = LocalTime(file.GetModificationTime());
  bytesSent = 0;
  // A negative size is taken as 0. For a folder of converted content, step 5 replaces the value
  // with the sum of its visible files.
  size = file.GetSize();
  if (size < 0) size = 0;
  // 5
  if (methodPath == "setconversioncontent" && QivGuiBase::Directory(path).ExistsAsDirectory())
    size = GetDirectoryTreeSize(QivGuiBase::Directory(path), nullptr, false);
  // 6
  if (dropped && targetName.GetLen() == 0) {
    targetName = file.GetTail(QivGuiBase::Directory(importer->dropFolder));
    targetName.Replace('\\', '/');
  }
  // 7
  if (owned) SetRemoveOnRelease(true);
  // 8
  const KroBase::WsContext workspace(QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr("")),
                                     QivGuiBase::App::FindOptEx(AnsiStr("user"), true, AnsiStr("")));
  const QivGuiBase::Registry& workspaceKey = workspace.GetKey();
  const bool encrypted = importer != nullptr && importer->encryption;
  const bool hasKey = importer != nullptr && importer->encryptionKey.GetLen() != 0;
  // 9
  const char* kind = nullptr;
  if (IsMsgItem(path))
    kind = "MAPI";
  else if (IsVcfItem(path))
    kind = "CARD";
  else if (IsConversionCandidate(path, file.GetDirectory().GetName(), hasKey, encrypted, workspaceKey))
    kind = "CONV";
  if (kind != nullptr) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT| CX |%s|", kind));
    // PrepareMail and AwaitConversion attach their results as children, so the list has to exist
    // before either runs. The reset also deletes the copy made in step 2.
    ResetChildren();
  }
  // 10: field reading never fails the preparation.
  if (IsDocxItem(path) && !HasMethodPath() && encrypted) ReadDocumentFields();
  // 11
  if (IsMsgItem(path) && !HasMethodPath()) result = PrepareMail(transaction, owned, outlook, error, workspaceKey);
  // 12
  if (IsMsgItem(path) || IsEmlItem(path)) {
    // The path is tested again because PrepareMail may have moved the item to a converted file:
    // "X.MSG" turned into "converted.ics" is left undecided here.
    decided = true;
    include = false;
    enforceNewObject = true;
  }
  // 13
  return result;
}

void ImportSourceItem::ReadDocumentFields() {
  QivGuiBase::Array<QivGuiBase::Val> edit, bound;
  QivTP::DocumentRetrieveEditFields(path.GetStr(), edit, bound);
  // Without bound fields nothing is stored, not even the edit fields.
  if (bound.GetCount() == 0) return;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT| CX |DATA|fields|%u+%u|%s|", edit.GetCount(), bound.GetCount(),
                                        path.GetStr()));
  auto write = [](const QivGuiBase::Array<QivGuiBase::Val>& list, AnsiStr& into) {
    AnsiStr problem;
    if (!QivGuiBase::Val2JSON(QivGuiBase::Val(list), into, problem, true)) {
      Trace(kTraceError, QivGuiBase::FmtArgs("|IMPORT| CX |DATA|fields|FAILED|%s|", problem.GetStr()));
      return;
    }
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT| CX |DATA|fields|vector|%u|string|%u|", list.GetCount(), into.GetLen()));
  };
  write(edit, editFields);
  write(bound, boundFields);
}

// Unlike PrepareImport, this keeps no copy of an earlier path, and it enables the child list in
// each case.
void ImportSourceItem::PrepareCollection(const AnsiStr& folder, const AnsiStr& defaultRelativePath) {
  path = folder;
  relativePath = targetName.GetLen() != 0 ? EscapeRelativePath(targetName) : defaultRelativePath;
  isCollection = true;
  const QivGuiBase::Directory directory(folder);
  if (importer == nullptr || importer->dropFolder.GetLen() == 0) createdAt = LocalTime(directory.GetCreationTime());
  modifiedAt = LocalTime(directory.GetModificationTime());
  ResetChildren();
}

HRESULT ImportSourceItem::AwaitConversion(Monitoring::MonTransaction& transaction, AnsiStr& error,
                                          ImportUploadGroup& group) {
  IImportSourcePeers& peers = GetImportSourcePeers();
  HRESULT result = S_OK;
  // 1: an item with a method path needs none.
  if (!conversionScheduled && !HasMethodPath()) {
    // Set before the start, so a start that fails is not tried again by a later call.
    conversionScheduled = true;
    result = peers.StartItemConversion(*this, transaction, error);
  }
  if (conversionJob == nullptr || FAILED(result)) return result;
  // 2, 3
  bool stopped = false;
  if (importer != nullptr) {
    {
      // The lock covers the state query alone. It is released before the wait, which can take long
      // and would otherwise block the session's other threads.
      const std::lock_guard<std::recursive_mutex> hold(importer->SessionLock());
      stopped = importer->HasFailed();
    }
    importer->SetItemStatus(this, true, GetText(655, AnsiStr("Converting")));
  }
  // 4
  ConversionPoolHandle* job = conversionJob;
  // The job is detached before the wait, so that the destructor cannot close or release it a
  // second time.
  conversionJob = nullptr;
  const ConverterResult converted = job->Wait();
  job->Release();
  // 5
  if (SUCCEEDED(converted.result) && converted.result != S_FALSE && converted.path.GetLen() != 0) {
    // A stopped session still waits for its job, because the product has to exist before it can be
    // removed.
    const bool folder = converted.kind == ConverterResult::kFolder;
    if (stopped) {
      if (folder)
        CXCommon::RemoveDirectoryOrDefer(QivGuiBase::Directory(converted.path));
      else
        CXCommon::RemoveFileOrDefer(QivGuiBase::File(converted.path));
    } else {
      // Starts without a mutex, since an item may have no importer; otherwise the lock is held
      // until the content is attached and in the group.
      std::unique_lock<std::recursive_mutex> hold;
      if (importer != nullptr) hold = std::unique_lock<std::recursive_mutex>(importer->SessionLock());
      auto* content = new ImportSourceItem(importer, ownerKey);
      // The method path must be set before PrepareImport, which reads it to choose the size
      // calculation and to skip the mail and field steps.
      content->SetMethodPath(AnsiStr(converted.kind == ConverterResult::kPdf ? "setpdfcontent" : "setconversioncontent"));
      content->SetSecondMethodPath(AnsiStr("setcontents"));
      IDispatch* none = nullptr;
      result = content->PrepareImport(transaction, converted.path, AnsiStr(""), false, none, error);
      // Without the parent option, as the converter's folder is not the item's to remove. The
      // entry registered next therefore names the product itself, the form RemoveOwnedFile looks
      // for.
      content->SetRemoveOnRelease(false);
      CXCommon::FileOwnerKey::UpdateOwnership(true, CXCommon::FileOwnerKey(ownerKey), converted.path, false);
      // If the child is refused, deleting it also removes the converted file, because the removal
      // option is already set.
      if (AddChild(content))
        peers.AppendToUploadGroup(group, *content);
      else
        delete content;
    }
  }
  // 6
  return stopped ? HRESULT_FROM_WIN32(ERROR_CANCELLED) : result;
}

}  // namespace CX
