// The upload preparations: see uploadprep.h.
#include "clients/online/wincx/opening/uploadprep.h"

#include <atomic>
#include <thread>

#include "clients/common/options/clientoptions.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/base/events/monitoringmodules.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/projectfiles.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/base/documents/pdfoptions.h"
#include "clients/online/wincx/opening/wordauto.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "qiv/oss/sec/digest/digest.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

bool Valid(const datetime& date) { return QivGuiBase::IsValidDateTime(date); }

datetime LocalModificationOf(const AnsiStr& path) {
  // The file's time is universal and is turned into local time here, because the hands-off wait
  // compares it with LocalNow and the upload records it as a local time. A time that does not pass
  // Valid is not converted and comes back as datetime{}.
  const datetime universal = QivGuiBase::File(path).GetModificationTime();
  return Valid(universal) ? QivGuiBase::GetLocalDateTime(universal) : datetime{};
}

datetime LocalNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond)) return datetime{};
  // The clock call gives day, month, year, while datetime takes year, month, day, so the order is
  // swapped here. Milliseconds are dropped.
  return datetime{year, month, day, hour, minute, second};
}

// The work file copied to target with its size checked before and after; false with the failure.
bool StableCopy(const AnsiStr& source, const AnsiStr& target, const char* unstableTrace, long long sizeBefore,
                AnsiStr& message, HRESULT& result) {
  // sizeBefore comes from the caller, who may have measured it long before this call. Growth
  // between that measurement and the copy therefore counts as unstable too, not just growth during
  // the copy itself.
  const QivGuiBase::File from(source);
  if (!from.Copy(QivGuiBase::File(target), false)) {
    result = KroBase::HrFromSystem(message);
    message = KroBase::GetCleanMessage(message, '.');
    return false;
  }
  const long long sizeAfter = from.GetSize();
  if (sizeAfter != sizeBefore) {
    result = STG_E_SHAREVIOLATION;
    message = KroBase::GetCleanErrorMessage(result, '.');
    // unstableTrace is used as the format itself, so a caller's text must hold two %lld, the size
    // before first and the size after second.
    Trace(kTraceInfo, QivGuiBase::FmtArgs(unstableTrace, sizeBefore, sizeAfter));
    return false;
  }
  return true;
}

// The fallback while no conversion is set. It leaves converted empty and fails, so
// PrepareUploadPDF goes on with the file it already has, or with none when that file is the plain
// PDF of an encryptedV2 entry.
class WaitingConversion final : public IUploadConversion {
 public:
  HRESULT Convert(const UploadConversion& parameters, AnsiStr& converted) override {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][WAIT] ConversionParams::Convert [%s]", parameters.file.GetStr()));
    converted.Clear();
    return E_NOTIMPL;
  }
};

// A function-local static is built once on first use, even with several threads, and lives until
// the program ends, so the reference handed out stays valid.
WaitingConversion& Waiting() {
  static WaitingConversion waiting;
  return waiting;
}
// Not owned: whoever sets a conversion must keep it alive for as long as an upload may still use
// it. The atomic makes the exchange of the pointer itself sound between threads, but does not wait
// for a Convert that is running.
std::atomic<IUploadConversion*> gConversion{nullptr};

void Fire710(const Monitoring::MonTransaction& transaction, const AnsiStr& text, const AnsiStr& detail) {
  transaction.Fire(GetCxMonitoringModules().documents, 710, text, detail);
}

}  // namespace

void SetUploadConversion(IUploadConversion* conversion) { gConversion.store(conversion); }
IUploadConversion& GetUploadConversion() {
  // Loaded once into a local, so that the null test and the dereference see the same pointer even
  // if another thread calls SetUploadConversion in between.
  IUploadConversion* conversion = gConversion.load();
  return conversion != nullptr ? *conversion : Waiting();
}

void PrepareCopy(const DocEntry&, const datetime& modification, DWORD defaultSeconds) {
  // The configured value wins over defaultSeconds. PrepareUpload passes 0, so without a configured
  // value its uploads do not wait.
  const DWORD seconds = CXCommon::ReadConfigValue(AnsiStr("UPLOAD_handsoffseconds"), defaultSeconds);
  if (seconds == 0) return;
  // A value that is too large is not cut down to 5: 6 is traced and the upload goes on without any
  // wait.
  if (seconds > 5) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |invalid hands off configuration (%lu seconds)",
                                          static_cast<unsigned long>(seconds)));
    return;
  }
  const LONG quiet = QivGuiBase::CountSeconds(modification, LocalNow());
  // Compared as signed numbers, since quiet is negative when the file's time lies ahead of the
  // clock; as a DWORD it would look like a very long silence. The cast is harmless because seconds
  // is at most 5 here.
  if (quiet < static_cast<LONG>(seconds)) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |work unstable (silent seconds = %ld < %ld)",
                                          static_cast<long>(quiet), static_cast<long>(seconds)));
    // Just the rest of the quiet time is slept: with 3 seconds configured and 1 already silent, 2
    // remain, or 2000 milliseconds. A negative quiet counts as 0, so a file time in the future
    // costs the full time and no more.
    const LONG wait = static_cast<LONG>(seconds) - (quiet < 0 ? 0 : quiet);
    ::Sleep(static_cast<DWORD>(wait) * 1000u);
  }
}

bool PrepareUpload(DocEntry& entry, const Monitoring::MonTransaction&, AnsiStr& message, HRESULT& result,
                   const AnsiStr& target, datetime& modification, KnownContentId* known) {
  result = S_FALSE;
  // Cleared first, so that an early return cannot leave the id of an earlier copy with the caller.
  if (known != nullptr) *known = KnownContentId{};
  // Time and size are both taken before the wait. A write during the wait then shows as a size
  // change in StableCopy, or carries a later time than the one reported for this copy.
  modification = LocalModificationOf(entry.file);
  const long long sizeBefore = QivGuiBase::File(entry.file).GetSize();
  PrepareCopy(entry, modification, 0);
  // The digest reads the work file while the copy does: the two passes overlap, and the stamps show
  // whether both saw the same bytes.
  const FileStamp before = known != nullptr ? ReadFileStamp(entry.file) : FileStamp{};
  // Declared before the thread, which writes it by reference. It may be read only after the join.
  AnsiStr digest;
  std::thread digester;
  // A valid stamp also stands for known being given, since without it the stamp stays a default
  // FileStamp. The use of known further down relies on a default stamp not being valid.
  if (before.valid) {
    const AnsiStr work = entry.file;
    digester = std::thread([&digest, work] {
      digest = QivOssSec::CreateFileDigest(work, QivOssSec::SecDigestSha1, QivOssSec::SecEncodingHex);
    });
  }
  const bool copied = StableCopy(entry.file, target, "|EXEC|           |work unstable (size %lld => %lld)", sizeBefore,
                                 message, result);
  // Joined before the failure return as well: destroying a joinable std::thread ends the program,
  // and the thread still writes to the local digest.
  if (digester.joinable()) digester.join();
  if (!copied) return false;
  // Stamped before PrepareTransferFile, which may have Word save the mail-merge copy. If that save
  // changes the target, its stamp no longer equals made and the id is withheld, because the digest
  // belongs to the work file's bytes.
  const FileStamp made = before.valid ? ReadFileStamp(target) : FileStamp{};
  result = PrepareTransferFile(entry, message);
  // The id is given out when the digest succeeded, the work file still has the stamp it had before
  // the two passes, and the copy still has the stamp it had when made. Failing any of these just
  // leaves known empty; the upload itself goes on.
  if (SUCCEEDED(result) && before.valid && digest.GetLen() > 0 && ReadFileStamp(entry.file) == before &&
      made.valid && ReadFileStamp(target) == made) {
    known->id = digest;
    known->stamp = made;
  }
  return SUCCEEDED(result);
}

HRESULT PrepareTransferFile(DocEntry& entry, AnsiStr& message) {
  // The type is read from entry.file, but Word opens entry.transferFile, so the copy must already
  // be at that path when this is called.
  const AnsiStr extension = QivGuiBase::File(entry.file).GetExtension();
  const bool wordType = extension.IsEqual("doc", true) || extension.IsEqual("docx", true) ||
                        extension.IsEqual("docm", true);
  if (!entry.isMailMerge || !wordType || entry.keepDatasource) return 0;
  // The order of declaration matters: locals are destroyed in reverse, so the document is released
  // before Word, and Word before the COM apartment both live in. This also holds for the early
  // returns.
  KroBase::SinglethreadedComContext apartment;
  InvocationWatch watch;
  QivTP::WordRun word(2);
  word.Begin();
  QivTP::WordDoc document;
  document.Open(word, entry.transferFile, false);
  if (!document.IsValid()) {
    message = document.GetMessage();
    return document.GetStatus();
  }
  QivTP::WordMailing mailing;
  const HRESULT result = mailing.Prepare(document, nullptr, false).GetStatus();
  if (FAILED(result)) {
    message = mailing.GetMessage();
    return result;
  }
  document.Save();
  // Taken on success too, so a text left in message by an earlier step is replaced by the
  // document's own.
  message = document.GetMessage();
  return document.GetStatus();
}

bool PrepareUploadPDF(DocEntry& entry, const Monitoring::MonTransaction& transaction, AnsiStr& message,
                      HRESULT& result, AnsiStr& uploadFile, ICrypt* crypt, bool& encrypted) {
  result = S_FALSE;
  // A companion handed in beforehand wins over the other sources and is used in place, without
  // copy or conversion. The result stays S_FALSE.
  if (entry.pdfTransferFile.GetLen() > 0) {
    uploadFile = entry.pdfTransferFile;
    encrypted = entry.encryptedV2;
    return true;
  }
  const bool pdfDocument = IsPdfDocument(entry.file);
  bool ok = false;
  // For a PDF document that is not encryptedV2, the transfer file already is the PDF to send. If
  // it has not been made, the answer is false with S_FALSE and message untouched.
  if (pdfDocument && !entry.encryptedV2) {
    if (entry.transferFile.GetLen() == 0 || !QivGuiBase::File(entry.transferFile).ExistsAsFile()) return false;
    uploadFile = entry.transferFile;
    ok = true;
  } else {
    if (uploadFile.GetLen() == 0) uploadFile = entry.transferFile;
    const long long sizeBefore = QivGuiBase::File(entry.pdfFile).GetSize();
    if (!StableCopy(entry.pdfFile, uploadFile, "|EXEC|           |work PDF file unstable (size %lld => %lld)",
                    sizeBefore, message, result))
      return false;
    ok = true;
  }
  const Registry workspaceKey = KroBase::GetCXRegistry(entry.domainHref, entry.userId);
  if ((entry.pdfFile.GetLen() > 0 || pdfDocument) &&
      IsPdfConversionAccepted(entry.pdfFile, QivGuiBase::File(entry.pdfFile).GetDirectory().GetName(),
                              entry.encrypted, entry.encryptedV2, workspaceKey)) {
    UploadConversion parameters;
    parameters.file = uploadFile;
    parameters.encrypted = entry.encrypted;
    parameters.encryptedV2 = entry.encryptedV2;
    parameters.workspaceKey = workspaceKey;
    parameters.notPdf = !pdfDocument;
    parameters.purpose = AnsiStr("Upload");
    parameters.crypt = crypt;
    parameters.transaction = &transaction;
    parameters.wsidHead = entry.wsidHead;
    AnsiStr converted;
    // From here result is the conversion's, while ok still speaks of the file prepared above. A
    // failed conversion can thus come with a true return, and the unconverted file is sent.
    result = GetUploadConversion().Convert(parameters, converted);
    // This must come before converted is taken over: uploadFile still names the plain file here.
    // With ok reset, an encryptedV2 entry goes on only if the conversion delivered a file.
    if (entry.encryptedV2 && QivGuiBase::File(uploadFile).GetExtension().IsEqual("pdf", true)) {
      // The plain companion of an encrypted document must not be sent.
      CXCommon::RemoveFileOrDefer(QivGuiBase::File(uploadFile));
      uploadFile.Clear();
      ok = false;
    }
    // S_FALSE passes SUCCEEDED, so it is excluded by name: it means that nothing was converted,
    // and the entry must not record a conversion.
    if (SUCCEEDED(result) && result != S_FALSE && converted.GetLen() > 0) {
      entry.transferFileConv = converted;
      entry.saveAtConvZip = entry.saveAtConv;
      entry.SetFlags(0x408000);
    }
    if (converted.GetLen() > 0) {
      uploadFile = converted;
      encrypted = entry.encryptedV2;
      ok = true;
    }
  }
  return ok;
}

bool PrepareUploadProject(DocEntry& entry, const Monitoring::MonTransaction& transaction, AnsiStr& message,
                          HRESULT& result, const AnsiStr& target, const QivGuiBase::KVMap& tracking,
                          datetime& modification) {
  result = S_FALSE;
  AnsiStr workDirectory, workFile;
  const bool packed = ProjectIsZip(entry) || ProjectIsZipModified(entry);
  if (packed) entry.GetWorkLocation(workDirectory, workFile);
  // Without a packed folder this is an ordinary copy; tracking is not used then and no content id
  // is asked for.
  if (!packed || workDirectory.GetLen() == 0)
    return PrepareUpload(entry, transaction, message, result, target, modification);

  // With "zipmodified" the clean point limits the copy to later changes: saved 50 seconds ago, a
  // file changed 10 seconds ago goes along and one from 100 seconds ago does not. For a plain zip
  // project the empty date sets no limit.
  const datetime limit = ProjectIsZipModified(entry) ? entry.GetCleanpointUniversal() : datetime{};
  datetime latest{};
  // Read before the folder is copied, so a file written during the copy has a later time than the
  // one reported and still counts as changed afterwards.
  GetLatestModification(latest, workDirectory);
  const datetime captured = Valid(latest) ? QivGuiBase::GetLocalDateTime(latest) : datetime{};

  const QivGuiBase::Directory work(workDirectory);
  QivGuiBase::Directory upload = QivGuiBase::File(target).GetDirectory();
  if (!upload.AppendUnique(AnsiStr("[") + work.GetBasename() + AnsiStr("]"), work.GetExtension(), true)) {
    AnsiStr error;
    result = KroBase::HrFromSystem(error);
    message = AnsiStr("failed to create upload directory for work space modifications");
    Fire710(transaction, message, error);
    return false;
  }

  bool ok = false;
  DWORD directories = 0, files = 0;
  AnsiStr copyMessage;
  result = entry.CopyWorkspace(copyMessage, limit, workDirectory, upload.GetName(), directories, files);
  if (FAILED(result)) {
    message = copyMessage;
    const AnsiStr text("failed to copy work space modifications into upload directory");
    Fire710(transaction, text, message);
    TraceError(QivGuiBase::FmtArgs("|EXEC|           |%s|%s|", text.GetStr(), message.GetStr()).GetStr());
  } else {
    // The copy's count leaves out the top folder, hence the 1 added: a project with one subfolder
    // reports 2.
    const AnsiStr seen = QivGuiBase::FmtArgs("modified work space seen: directory count %u, file count %u",
                                             static_cast<unsigned>(directories + 1), static_cast<unsigned>(files));
    Fire710(transaction, seen, AnsiStr());
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |%s|", seen.GetStr()));
    // Written after the copy and before the compression, so that it lands in the archive. A
    // failure is reported as an event but does not stop the upload.
    if (tracking.IsValid()) {
      AnsiStr error;
      if (KroBase::ValPersist(error, QivGuiBase::Val(tracking), QivGuiBase::File(upload, KroBase::GetTrackingTail()))) {
        Trace(kTraceInfo, "|EXEC|           |added tracking state|");
      } else {
        Fire710(transaction, AnsiStr("failed to add tracking state to project upload"), error);
        message.Clear();
      }
    }
    result = CompressDirectory(upload.GetName(), target);
    if (FAILED(result)) {
      message = KroBase::GetCleanErrorMessage(KroBase::HrFromSystem(), '.');
      Fire710(transaction, AnsiStr("failed to compress work space modifications"), message);
    } else {
      ok = true;
      // Set on success alone; after a failure the caller's modification keeps its earlier value.
      modification = captured;
    }
  }
  // Runs after success and failure alike, once the archive no longer needs the folder. A failed
  // removal is reported without changing ok or result.
  if (!upload.Remove(true, true)) {
    const AnsiStr error = KroBase::GetCleanErrorMessage(KroBase::HrFromSystem(), '.');
    const AnsiStr text("failed to remove work space modifications from upload directory");
    Fire710(transaction, text, error);
    TraceError(QivGuiBase::FmtArgs("|EXEC|           |%s|%s|", text.GetStr(), error.GetStr()).GetStr());
  }
  return ok;
}

}  // namespace CX
