// Document content between the sync folder and the engine: handed out for an upload (inline as text
// with its digest, or as a path, encrypted first for items of an encrypted service) and put in place
// after a download or a server-side copy, never over a document the user changed meanwhile.
#include <climits>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/online/wincx/server/cxupload.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "qiv/gui/base/values/codecs.h"
#include "qiv/oss/sec/digest/digest.h"

namespace CX {
namespace {

// The largest document handed out inline.
constexpr long long kContentInlineLimit = 524287;
// Above this a copied source registers its operation (its bulletin shows the progress).
constexpr int64_t kContentLargeCopy = 268435456;

// The clean-point file beside a download's data file: "." and the data file's name without its first
// character.
QivGuiBase::File ContentCleanPoint(const QivGuiBase::File& data) {
  const AnsiStr tail = data.GetTail();
  return QivGuiBase::File(data.GetDirectory(), KroBase::GetWscpTail(tail.GetLen() > 1 ? tail.GetTail(1) : AnsiStr()));
}

}  // namespace

bool FSStore::ReportCopyProgress(long long total, long long transferred, void* context) {
  auto* store = static_cast<FSStore*>(context);
  // The engine's counts are 32-bit: large copies are reported in coarser units.
  while (total > INT_MAX) {
    total >>= 10;
    transferred >>= 10;
  }
  store->engine_->NotifyCount(store->record_.bulletinSlot, static_cast<int32_t>(transferred),
                              static_cast<int32_t>(total), false);
  return false;
}

// ---- Content for an upload ----

HRESULT FSStore::PrepareUpload(Tyvo::MonTransaction* tx, const Tyvo::SEntry& folder, const Tyvo::SEntry& entry,
                               const Tyvo::FsSyncId&, bool inlineContent, AnsiStr& file, AnsiStr& fileText,
                               AnsiStr& secondFile, AnsiStr& secondText, bool& temporary, bool& skip) {
  skip = false;
  // 1
  EnterOperation(25, AnsiStr(), entry, false);
  // 2
  file.Clear();
  fileText.Clear();
  secondFile.Clear();
  secondText.Clear();
  temporary = false;
  AnsiStr parent;
  bool missing = false;
  HRESULT hr = TrackParent(tx, parent, folder, missing);
  AnsiStr path;
  if (SUCCEEDED(hr) && !missing) {
    path = QivGuiBase::File(Directory(parent), entry.fsname).GetName();
    hr = TrackDocument(tx, path, entry.fsid, true, missing);
  }
  skip = missing;
  if (FAILED(hr) || missing) return LeaveOperation(hr);
  const QivGuiBase::File document(path);
  // 3
  if (inlineContent) {
    if (entry.IsVornholdWS()) return LeaveOperation(E_NOTIMPL);
    const long long size = document.GetSize();
    if (size <= 0) return LeaveOperation(S_OK);
    if (size > kContentInlineLimit) return LeaveOperation(E_FAIL);
    QivGuiBase::Blob content;
    if (!ToResult(hr, content.Read(document))) return LeaveOperation(hr);
    const AnsiStr encoded = QivGuiBase::Binary2B64Str(content.GetData(), content.GetLen());
    if (!encoded.IsValid()) return LeaveOperation(E_OUTOFMEMORY);
    const AnsiStr digest = QivOssSec::CreateDigest(content.GetData(), content.GetLen(), QivOssSec::SecDigestSha1,
                                                   QivOssSec::SecEncodingHex);
    if (!digest.IsValid()) return LeaveOperation(KroBase::HrFromSystem());
    fileText = encoded;
    secondText = digest;
    return LeaveOperation(S_OK);
  }
  // The engine removes a temporary file and its companion after the upload: the document's own path
  // goes only where nothing is removed.
  if (document.GetExtension().IsEqual("docx", true)) fileText = path;
  hr = S_OK;
  if (!entry.IsVornholdWS()) {
    file = path;
    return LeaveOperation(hr);
  }
  HRESULT made = S_OK;
  AnsiStr madeError;
  const Directory sync = KroBase::CreateNatDir(AnsiStr("Sync"), &made, &madeError);
  if (FAILED(made)) {
    record_.errorTexts[1] = madeError;
    return LeaveOperation(SetErrorTextPlain(record_.errorTexts, 212, 0));
  }
  // The server id goes into the name only as the shared rule for names of that folder allows.
  const QivGuiBase::File copy(sync, AnsiStr("^^") + SyncStateKey(entry.wsid));
  bool asItIs = false;
  const HRESULT encrypted = engine_->Encrypt(tx, record_.errorTexts[1], entry.wsid, path, copy.GetName(), asItIs);
  if (FAILED(encrypted)) {
    copy.Remove(true);
    return LeaveOperation(SetErrorTextPlain(record_.errorTexts, 212, 0));
  }
  if (asItIs) {
    copy.Remove(true);
    file = path;
  } else {
    file = copy.GetName();
    temporary = true;
  }
  // 4
  return LeaveOperation(hr);
}

// ---- Content put in place ----

HRESULT FSStore::InstallContent(Tyvo::MonTransaction* tx, AnsiStr& text, const AnsiStr& sourceFile,
                                const Tyvo::SEntry& folder, Tyvo::SEntry& entry, bool& skip, bool& modifiedLocally) {
  text.Clear();
  skip = false;
  modifiedLocally = false;
  // A source inside the root is another document the server copied: it is copied and stays. Any
  // other source is a downloaded file, used up here.
  const QivGuiBase::File source(sourceFile);
  const bool copying = source.GetTail(root_).IsValid();
  // 1
  EnterOperation(30, AnsiStr(), entry, copying && source.GetSize() > kContentLargeCopy);
  // 2
  AnsiStr parent;
  bool missing = false;
  HRESULT hr = TrackParent(tx, parent, folder, missing);
  AnsiStr path;
  if (SUCCEEDED(hr) && !missing) {
    path = QivGuiBase::File(Directory(parent), entry.fsname).GetName();
    hr = TrackDocument(tx, path, entry.fsid, true, missing);
  }
  const QivGuiBase::File target(path);
  bool ready = SUCCEEDED(hr) && !missing;
  // 3
  Tyvo::SEntry copied;
  if (ready && copying) {
    if (!source.Exists()) {
      missing = true;
      ready = false;
    } else {
      uint64_t changed = 0;
      if (source.GetTimeStamps(nullptr, &changed, nullptr)) copied.fschangedat = static_cast<int64_t>(changed);
      copied.fsmeta1 = entry.fsmeta1;
      copied.wsmeta1 = entry.wsmeta1;
      ReadUserTags(sourceFile, copied);
    }
  }
  // 4
  bool encryptedFolder = false;
  if (ready) {
    hr = CheckEncrypted(Directory(parent), entry.IsVornholdWS(), encryptedFolder);
    ready = SUCCEEDED(hr);
  }
  // 5
  if (ready) {
    uint64_t changed = 0;
    if (!target.GetTimeStamps(nullptr, &changed, nullptr)) {
      hr = SetSystemErrorTextPlain(214, 0);
      ready = false;
    } else if (static_cast<int64_t>(changed) != entry.fschangedat) {
      // The user changed the document since the engine saw it: it is not overwritten.
      modifiedLocally = true;
      ready = false;
    }
  }
  // 6
  bool writeFailed = false;
  if (ready) {
    if (!target.IsWritable()) target.SetAccess(QivGuiBase::FileRead | QivGuiBase::FileWrite);
    const char* operation = nullptr;
    bool written = false;
    if (copying) {
      operation = "copy";
      written = ToResult(hr, source.Copy(target, false, &ReportCopyProgress, this));
    } else if (entry.IsVornholdWS()) {
      operation = "decrypt";
      hr = engine_->Decrypt(tx, record_.errorTexts[1], record_.errorTexts[2], entry.wsid, sourceFile, path);
      written = SUCCEEDED(hr);
      if (!written) SetErrorTextPlain(record_.errorTexts, 211, 0);
      if (record_.errorTexts[2].IsValid())
        TraceLine(QivGuiBase::FmtArgs("| FS |   decrypt !%s|", record_.errorTexts[2].GetStr()));
    } else if (encryptedFolder) {
      // A copy takes the folder's encryption; a moved file would keep its own state.
      operation = "copy";
      written = ToResult(hr, source.Copy(target, false, &ReportCopyProgress, this));
    } else {
      operation = "move";
      written = ToResult(hr, source.Move(target, false));
    }
    if (!written) {
      writeFailed = true;
      TraceLine(QivGuiBase::FmtArgs("| FS | unable to |%s|%s|", operation, record_.errorTexts[0].GetStr()));
      TraceLine(QivGuiBase::FmtArgs("| FS |    source |%s|", sourceFile.GetStr()));
      TraceLine(QivGuiBase::FmtArgs("| FS |    target |%s|", path.GetStr()));
    } else {
      // 7: a copy or a move leaves the target with the times of its source; the entry's are put back.
      WriteTimeStamps(path, entry.fscreatedat, copying ? copied.fschangedat : entry.wsdispat,
                      copying ? 0 : entry.wschangedat);
      WriteUserTags(path, copying ? copied : entry);
      bool readOnly = false;
      if (entry.IsReadonlyWS())
        readOnly = target.SetAccess(QivGuiBase::FileRead);
      else if (!target.IsWritable())
        readOnly = !target.SetAccess(QivGuiBase::FileRead | QivGuiBase::FileWrite);
      ReadUserTags(path, entry);
      hr = S_OK;
      if (!ReadTimeStamps(path, entry, true)) hr = SetSystemErrorTextPlain(214, 0);
      if (SUCCEEDED(hr)) {
        entry.fsid = target.GetIndexNumber();
        if (entry.fsid == 0) hr = SetSystemErrorTextPlain(213, 0);
      }
      if (SUCCEEDED(hr)) {
        entry.SetReadonlyFS(readOnly);
        entry.fsblobsize = target.GetSize();
        entry.fsblobhash.Clear();
        pathCache_.Learn(entry.fsid, path);
      }
    }
  }
  // 8: a download that could not be written stays for the engine's next try.
  if (!copying && !writeFailed && sourceFile.IsValid()) {
    if (source.Exists() && !source.Remove(true)) {
      AnsiStr message;
      KroBase::HrFromSystem(message);
      TraceLine(QivGuiBase::FmtArgs("| FS |source file|%s|", sourceFile.GetStr()));
      TraceLine(QivGuiBase::FmtArgs("| FS |unremovable|%s|", message.GetStr()));
    }
    const QivGuiBase::File cleanPoint = ContentCleanPoint(source);
    if (cleanPoint.Exists() && !cleanPoint.Remove(true)) {
      AnsiStr message;
      KroBase::HrFromSystem(message);
      TraceLine(QivGuiBase::FmtArgs("| FS |clean point|%s|", cleanPoint.GetName().GetStr()));
      TraceLine(QivGuiBase::FmtArgs("| FS |unremovable|%s|", message.GetStr()));
    }
  }
  // 9
  skip = missing;
  return LeaveOperation(hr);
}

}  // namespace CX
