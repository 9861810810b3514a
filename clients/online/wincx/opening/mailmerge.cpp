// The mail merge: see mailmerge.h.
#include "clients/online/wincx/opening/mailmerge.h"

#include <algorithm>
#include <string>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/online/wincx/opening/officesuite.h"
#include "clients/online/wincx/opening/wordauto.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/scope/kt/scope.h"
#include "plat/error.h"
#include "plat/file.h"
#include "qiv/gui/base/files/dirlist.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;

// Word holds another document than the main one and the merge result.
constexpr HRESULT kChangedState = static_cast<HRESULT>(0x8000000CL);

AnsiStr Text(int32_t row, const char* english) { return GetText(row, AnsiStr(english)); }
// Only the tail of the path goes into the text, so the user sees the file without its folders.
AnsiStr FileText(int32_t row, const char* english, const AnsiStr& file) {
  return FillText(GetText(row, AnsiStr(english)), {QivGuiBase::GetPathTail(file)});
}

// Turns the thread's last Win32 error into a failing HRESULT, for example 5 (access denied) into
// 0x80070005. A last error of 0 becomes E_FAIL, because HRESULT_FROM_WIN32(0) is S_OK and the
// caller would then return success for a step that failed. Call it directly after the failed step,
// before another call can overwrite the error.
HRESULT LastError() {
  const DWORD error = GetLastError();
  return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// Kind 1 takes the Word automation path and kind 2 the office macro path. With any other kind the
// two create functions do nothing more and return S_OK.
bool IsWordDocument(const AnsiStr& extension) { return GetWordProcessorKind(extension) == 1; }
bool IsWriterDocument(const AnsiStr& extension) { return GetWordProcessorKind(extension) == 2; }

// The mailing record's own value wins. An absent record or an empty value falls back to the entry,
// so this also works for entries without a record.
AnsiStr MergeExtension(const DocEntry& entry) {
  return entry.mailingParts && entry.mailingParts->extension.GetLen() != 0 ? entry.mailingParts->extension
                                                                           : entry.extension;
}
AnsiStr MergeDatasource(const DocEntry& entry) {
  return entry.mailingParts && entry.mailingParts->datasource.GetLen() != 0 ? entry.mailingParts->datasource
                                                                            : entry.datasource;
}

// Both create functions return this before anything else, which is why the helpers they call later
// can dereference mailingParts unchecked.
HRESULT NoRecord(AnsiStr& message) {
  message = AnsiStr("The mail merge has no record of its letters");
  return E_UNEXPECTED;
}

// The record's output folder: a new "{oo}" beside the work file. Cleared on failure.
HRESULT MakeOutputFolder(DocEntry& entry, AnsiStr& message) {
  // The caller must have checked that the entry has a mailing record.
  SplitMailing& record = *entry.mailingParts;
  Directory folder = File(entry.file).GetDirectory();
  if (folder.GetName().GetLen() == 0 || !folder.AppendUnique(AnsiStr("{oo}"), true)) {
    // Read first, since building the message could change the thread's last error.
    const HRESULT result = LastError();
    message = KroBase::GetCleanErrorMessage(result, '.');
    record.directory.Clear();
    return result;
  }
  // The folder object now names the new subfolder. RunMergeMacro hands this path to the macro, and
  // ListFiles reads the results from it afterwards.
  record.directory = folder.GetName();
  return S_OK;
}

// The files of the folder by name.
std::vector<AnsiStr> ListFiles(const AnsiStr& folder) {
  std::vector<AnsiStr> files;
  // The braces matter: with parentheses this line would declare a function named list instead of
  // an object.
  QivGuiBase::FileIterator list{Directory(folder)};
  while (list.ToNext()) files.push_back(list.GetFile().GetName());
  // The order is by bytes, not by number, so "10.odt" comes before "2.odt". It decides which file
  // CreateMergedDocument takes as the result and in which order split letters are reported.
  std::sort(files.begin(), files.end(),
            [](const AnsiStr& a, const AnsiStr& b) { return std::string(a.GetStr()) < std::string(b.GetStr()); });
  return files;
}

// Needs the record's directory, so MakeOutputFolder must have succeeded before. The work file,
// data source and output folder are all converted by GetHostProgramPath before they enter the
// command.
HRESULT RunMergeMacro(AnsiStr& message, const DocEntry& entry, const char* macro) {
  AnsiStr command;
  BuildOfficeMergeCommand(command, AnsiStr(macro), GetHostProgramPath(entry.file),
                          GetHostProgramPath(MergeDatasource(entry)),
                          GetHostProgramPath(entry.mailingParts->directory));
  // An empty command means that there is no program to run, which is reported as a class that is
  // not registered.
  if (command.GetLen() == 0) {
    message = FileText(34, "To open the document \"%s\", install an associated third party application.", entry.file);
    return REGDB_E_CLASSNOTREG;
  }
  return RunOfficeCommand(command, message);
}

// The outcome of a document's last step, its error text into message on failure.
HRESULT Saved(const QivTP::OfficeDoc& document, AnsiStr& message) {
  // Only negative statuses are failures, so a success leaves the message as it was. Taking the
  // document by reference lets callers wrap the step itself, as in Saved(document.Save(),
  // message).
  if (document.GetStatus() < 0) message = document.GetMessage();
  return document.GetStatus();
}

// The outcome of the mail merge's last step, likewise.
HRESULT Merged(const QivTP::WordMailing& mailing, AnsiStr& message) {
  if (mailing.GetStatus() < 0) message = mailing.GetMessage();
  return mailing.GetStatus();
}

AnsiStr WordInterrupted() {
  return FillText(GetText(673, AnsiStr("Background instance of %1$s has been interrupted.")),
                  {QivTP::WordApp().GetName()});
}

// Word opened with the main document bound to the data source and saved.
HRESULT OpenWordMerge(QivTP::WordRun& run, QivTP::WordDoc& document, QivTP::WordMailing& mailing,
                      const DocEntry& entry, AnsiStr& message) {
  // Each step runs only if the one before succeeded. Nothing is closed here on failure: the
  // callers close the document and end the run on success and failure alike.
  run.Begin();
  document.Open(run, entry.file, false);
  HRESULT result = document.GetStatus();
  if (FAILED(result)) {
    message = document.GetMessage();
    return result;
  }
  result = Merged(mailing.Prepare(document, MergeDatasource(entry).GetStr(), false), message);
  if (SUCCEEDED(result)) result = Saved(document.Save(), message);
  return result;
}

}  // namespace

AnsiStr CopyMailMergeInputs(const DocEntry& entry) {
  // The registry value names the folder for diagnostic copies. If it is empty or the folder does
  // not exist, nothing is copied and the folder is not created.
  const AnsiStr log =
      QivGuiBase::Registry(AnsiStr("HKEY_COMPANY")).Read(AnsiStr("QOZCIS"), AnsiStr("LogMailMerge"), AnsiStr());
  if (log.GetLen() == 0) return AnsiStr();
  Directory folder(log);
  if (!folder.Exists()) return AnsiStr();
  const datetime now = CXCommon::GetLocalNow();
  // Zero padding keeps the names in time order: 14:05:07 ends the name with "[140507]".
  const AnsiStr name = QivGuiBase::FmtArgs("mm-[%04ld%02ld%02ld][%02ld%02ld%02ld]", static_cast<long>(now.year),
                                           static_cast<long>(now.month), static_cast<long>(now.day),
                                           static_cast<long>(now.hour), static_cast<long>(now.minute),
                                           static_cast<long>(now.second));
  if (!folder.AppendUnique(name, true)) {
    Trace(kTraceError, QivGuiBase::FmtArgs("|MAILMERGE|no diagnostic folder in [%s]", log.GetStr()));
    return AnsiStr();
  }
  // A failed copy is only traced, so the diagnostics cannot stop the merge. The copies get fixed
  // names, whatever extension the sources have.
  if (!File(entry.file).Copy(File(folder, AnsiStr("template.doc")), false))
    Trace(kTraceError, QivGuiBase::FmtArgs("|MAILMERGE|work file not copied [%s]", entry.file.GetStr()));
  const AnsiStr datasource = MergeDatasource(entry);
  if (!File(datasource).Copy(File(folder, AnsiStr("datasource.doc")), false))
    Trace(kTraceError, QivGuiBase::FmtArgs("|MAILMERGE|data source not copied [%s]", datasource.GetStr()));
  return folder.GetName();
}

void ReportMergedDocument(DocEntry& entry, IUserContextMain* main, uint32_t total, const AnsiStr& file) {
  if (!entry.mailingParts) return;
  SplitMailing& record = *entry.mailingParts;
  const int bulletin = static_cast<int>(entry.bulletin.id);
  // The note is set for the first file only, so this test has to come before the file is added to
  // the parts.
  if (record.parts.empty() && main != nullptr) {
    AnsiStr note = Text(415, "Creating");
    const AnsiStr count = MakeNumberText(total, 420, 421);
    if (count.GetLen() != 0) {
      note += " ";
      note += count;
    }
    main->UpdateBulletinNote(bulletin, note);
  }
  // The file is recorded even without a main context; only the display is skipped then. Adding it
  // before the meter update makes the meter count it: the third of five letters shows 3 of 5.
  record.parts.push_back(file);
  if (main != nullptr && total > 0)
    main->UpdateBulletinMeter(bulletin, static_cast<int64_t>(total), static_cast<int64_t>(record.parts.size()), false,
                              false);
}

HRESULT CreateMergedDocument(AnsiStr& message, DocEntry& entry, IUserContextMain* main) {
  if (!entry.mailingParts) return NoRecord(message);
  // Has to come before the merge, because OpenWordMerge saves the main document after binding it
  // to the data source.
  CopyMailMergeInputs(entry);
  const AnsiStr extension = MergeExtension(entry);
  if (IsWordDocument(extension)) {
    AnsiStr resultFile;
    HRESULT result = KroBase::CreateNatFile(message, resultFile, AnsiStr("{result}"), extension, AnsiStr("Mailing"));
    if (FAILED(result)) return result;
    // Locals are destroyed in reverse order, so the apartment declared here outlives the Word
    // objects below. They must be released before COM is shut down on this thread.
    KroBase::SinglethreadedComContext apartment;
    InvocationWatch watch;
    QivTP::WordRun run(2);
    QivTP::WordDoc document;
    QivTP::WordMailing mailing;
    result = OpenWordMerge(run, document, mailing, entry, message);
    // One execution yields the single merged document, whereas the split variant calls Execute(i,
    // 1) for each record.
    if (SUCCEEDED(result)) result = Merged(mailing.Execute(0, 0), message);
    QivTP::WordDoc active;
    if (SUCCEEDED(result)) result = Saved(active.FromActive(run), message);
    if (SUCCEEDED(result)) {
      // Exactly two documents must be open, the main one and the merge result. With any other
      // count the active document might not be the result, and saving it would store the wrong
      // content.
      if (run.GetDocCount() == 2) {
        result = Saved(active.Save(resultFile), message);
      } else {
        message = WordInterrupted();
        result = kChangedState;
      }
    }
    active.Close();
    ReportMergedDocument(entry, main, 1, resultFile);
    document.Close();
    run.End();
    return result;
  }
  if (IsWriterDocument(extension)) {
    AnsiStr resultFile;
    HRESULT result = KroBase::CreateNatFile(message, resultFile, AnsiStr("{result}"), extension, AnsiStr("Mailing"));
    if (FAILED(result)) return result;
    ReportMergedDocument(entry, main, 1, resultFile);
    // The macro writes into a folder of its own, so whatever is found there afterwards came from
    // this merge.
    result = MakeOutputFolder(entry, message);
    if (FAILED(result)) return result;
    if (scope_per_user) {
      message = FileText(717, "Creating serial letters with LibreOffice is not supported in the Quendrix Cloud.", entry.file);
      return E_NOTIMPL;
    }
    switch (GetOfficeSuite().GetStarOfficeExtensionStatus()) {
      case kOfficeExtensionMissing:
        message = FileText(718, "The Quendrix LibreOffice extension which is required to create serial letters is "
                                "not available.", entry.file);
        return E_FAIL;
      case kOfficeExtensionDisabled:
        message = FileText(719, "The Quendrix LibreOffice extension which is required to create serial letters is "
                                "disabled.", entry.file);
        return E_FAIL;
      case kOfficeExtensionReady: {
        result = RunMergeMacro(message, entry, "Quendrix.MailMerge.DoMailMergeNewDocument");
        if (FAILED(result)) return result;
        // A successful macro call does not prove that a file was written, so the folder's content
        // decides.
        const std::vector<AnsiStr> produced = ListFiles(entry.mailingParts->directory);
        if (produced.empty()) {
          message = AnsiStr("The office suite produced no document");
          return E_FAIL;
        }
        // The first file in name order is moved to the path that was already entered in the
        // record's parts.
        if (!File(produced.front()).Move(File(resultFile), false)) {
          result = LastError();
          message = KroBase::GetCleanErrorMessage(result, '.');
        }
        return result;
      }
      default:
        return result;
    }
  }
  return S_OK;
}

HRESULT CreateSplitMergedDocuments(AnsiStr& message, DocEntry& entry, IUserContextMain* main) {
  if (!entry.mailingParts) return NoRecord(message);
  CopyMailMergeInputs(entry);
  const AnsiStr extension = MergeExtension(entry);
  if (IsWordDocument(extension)) {
    KroBase::SinglethreadedComContext apartment;
    InvocationWatch watch;
    QivTP::WordRun run(2);
    QivTP::WordDoc document;
    QivTP::WordMailing mailing;
    HRESULT result = OpenWordMerge(run, document, mailing, entry, message);
    // Stays 0 when opening fails, so the loop below is skipped and control goes straight to
    // closing.
    uint32_t records = 0;
    if (SUCCEEDED(result)) {
      records = mailing.GetRecordCount();
      // The count itself carries no error, so the status of the mailing is checked after reading
      // it.
      result = Merged(mailing, message);
    }
    const Directory folder = File(entry.file).GetDirectory();
    // Records are numbered from 0. The first failure ends the loop, and letters reported up to
    // then stay in the record's parts.
    for (uint32_t i = 0; i < records && result >= 0; ++i) {
      result = Merged(mailing.Execute(i, 1), message);
      QivTP::WordDoc active;
      if (SUCCEEDED(result)) result = Saved(active.FromActive(run), message);
      if (SUCCEEDED(result)) {
        if (run.GetDocCount() == 2) {
          // File names count from 1: record 0 gives "mailing-{0001}". Four digits keep name order
          // equal to record order up to 9999.
          const File letter(QivGuiBase::FileTypeUnique, folder, QivGuiBase::FmtArgs("mailing-{%04u}", i + 1),
                            extension, true);
          // A file that does not exist after construction is how a failed creation shows.
          if (letter.Exists()) {
            result = Saved(active.Save(letter.GetName()), message);
            // Only saved letters are reported, with the record count as the total for the meter.
            if (SUCCEEDED(result)) ReportMergedDocument(entry, main, records, letter.GetName());
          } else {
            result = LastError();
            message = KroBase::GetCleanErrorMessage(result, '.');
          }
        } else {
          message = WordInterrupted();
          result = kChangedState;
        }
      }
      // Closing the letter leaves just the main document open, so the next execution again brings
      // the count to 2. Without it the check above would fail from the second record on.
      active.Close();
    }
    document.Close();
    run.End();
    return result;
  }
  if (IsWriterDocument(extension)) {
    HRESULT result = MakeOutputFolder(entry, message);
    if (FAILED(result)) return result;
    if (scope_per_user) return E_NOTIMPL;
    result = RunMergeMacro(message, entry, "Quendrix.MailMerge.DoMailMerge");
    if (FAILED(result)) return result;
    const std::vector<AnsiStr> produced = ListFiles(entry.mailingParts->directory);
    // The letters are reported after the macro has finished, with the number of files found as the
    // total. An empty folder reports nothing and keeps the macro's result.
    for (const AnsiStr& letter : produced)
      ReportMergedDocument(entry, main, static_cast<uint32_t>(produced.size()), letter);
    return result;
  }
  return S_OK;
}

namespace {

// Adding passes the path of the data source, while removing uses a fixed registered name and so
// does not depend on the entry's file. The entry still supplies the file name for the messages.
HRESULT OfficeDataSource(AnsiStr& message, DocEntry& entry, bool add) {
  if (scope_per_user) {
    message = FileText(717, "Creating serial letters with LibreOffice is not supported in the Quendrix Cloud.", entry.file);
    return E_NOTIMPL;
  }
  AnsiStr command;
  if (add)
    BuildOfficeDataSourceCommand(command, AnsiStr("Quendrix.MailMerge.AddDataSource"),
                                 GetHostProgramPath(MergeDatasource(entry)));
  else
    BuildOfficeDataSourceCommand(command, AnsiStr("Quendrix.MailMerge.RemoveDataSource"),
                                 AnsiStr("QRN_MailMerge_Addressees"));
  if (command.GetLen() == 0) {
    message = FileText(34, "To open the document \"%s\", install an associated third party application.", entry.file);
    return REGDB_E_CLASSNOTREG;
  }
  // The command is run only when the extension is ready. A status not listed here gives S_FALSE,
  // which SUCCEEDED treats as success although nothing was run.
  switch (GetOfficeSuite().GetStarOfficeExtensionStatus()) {
    case kOfficeExtensionMissing:
      message = FileText(718, "The Quendrix LibreOffice extension which is required to create serial letters is "
                              "not available.", entry.file);
      return E_FAIL;
    case kOfficeExtensionDisabled:
      message = FileText(719, "The Quendrix LibreOffice extension which is required to create serial letters is "
                              "disabled.", entry.file);
      return E_FAIL;
    case kOfficeExtensionReady:
      return RunOfficeCommand(command, message);
    default:
      return S_FALSE;
  }
}

}  // namespace

// Works without a mailing record, since MergeDatasource then takes the entry's own data source.
HRESULT AddOfficeDataSource(AnsiStr& message, DocEntry& entry) { return OfficeDataSource(message, entry, true); }
HRESULT RemoveOfficeDataSource(AnsiStr& message, DocEntry& entry) { return OfficeDataSource(message, entry, false); }

}  // namespace CX
