// Preparing a load and the continuations after its download: see docentry.h.
#include <cstdlib>
#include <memory>
#include <new>

#include "clients/common/options/clientoptions.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/docentry.h"
#include "clients/online/wincx/opening/datasource.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/online/wincx/opening/openingpeers.h"
#include "clients/online/wincx/opening/toolpolicy.h"
#include "clients/online/wincx/opening/toolstart.h"
#include "clients/online/wincx/opening/wordauto.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "plat/error.h"
#include "plat/shellapi.h"
#include "plat/storage.h"
#include "qiv/etc/tp/source/olestg/propsets.h"
#include "qiv/gui/gui/native/natexec.h"
#include "qiv/gui/gui/native/natselect.h"

namespace CX {
namespace {

// Call it directly after the failing function, before anything else can change the last error. A
// failure that set no code becomes E_FAIL, so the result is never a success.
HRESULT SystemFailure() {
  const DWORD error = GetLastError();
  return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// The decimal value of the text; 0 when it is no number.
uint64_t DecimalOrZero(const AnsiStr& text) {
  const char* p = text.GetStr();
  // strtoull would skip blanks and accept a sign, turning "-1" into a huge value, so the first
  // character must be a digit. The end test below rejects trailing text: "12x" gives 0.
  if (*p < '0' || *p > '9') return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(p, &end, 10);
  return end != nullptr && *end == 0 ? value : 0;
}

AnsiStr AppText(int32_t row, const char* english, const AnsiStr& app) {
  return FillText(GetText(row, AnsiStr(english)), {app});
}

// The custom document properties of a file, read before Word rewrites it and written back after.
class KeptProperties {
 public:
  // Reads everything during construction, so the object must be created before Word opens the
  // file.
  explicit KeptProperties(const AnsiStr& file) : path_(file) {
    QivTP::PropertyReadContext reader(path_, FMTID_UserDefinedProperties);
    uint32_t count = 0;
    if (SUCCEEDED(reader.Fetch(descriptions_, count, nullptr)) && count > 0) {
      data_ = std::make_unique<QivTP::PropertyDataArray>(descriptions_, count);
      uint32_t taken = 0;
      // A failed or empty read drops the array, and Restore then does nothing, so no partial set
      // is written back.
      if (FAILED(data_->Fetch(reader.GetStorage(), taken, nullptr)) || taken == 0) data_.reset();
    }
    reader.Clear(descriptions_);
    // Closed here and not at the end of the object's life, because Word opens the same file while
    // this object still exists.
    reader.Close();
  }
  // Call it only after Word has let go of the file. A failure is traced and not returned, so the
  // document still opens without its custom properties.
  void Restore() {
    if (data_ == nullptr) return;
    QivTP::PropertyWriteContext writer(path_, FMTID_UserDefinedProperties);
    const HRESULT result = data_->Store(writer.GetStorage());
    if (FAILED(result))
      Trace(kTraceError, QivGuiBase::FmtArgs("|EXEC|           |custom properties not restored (0x%08X) [%s]",
                                             static_cast<unsigned>(result), AnsiStr(path_).GetStr()));
    writer.Close();
  }

 private:
  QivGuiBase::WideStr path_;
  QivGuiBase::PtrStore<QivTP::PropertyDescArray> descriptions_;
  std::unique_ptr<QivTP::PropertyDataArray> data_;
};

// The folder of the entry's files that goes with them: a project folder, or the file's own folder
// below the work directory; empty when the file lies in a shared folder.
AnsiStr EntryFolder(const DocEntry& entry) {
  if (entry.file.GetLen() == 0) return AnsiStr();
  if (ProjectIsFolder(entry)) return entry.file;
  const QivGuiBase::Directory folder = QivGuiBase::File(entry.file).GetDirectory();
  if (!folder.IsValid()) return AnsiStr();
  const QivGuiBase::Directory work = KroBase::GetWorkDir(QivGuiBase::UriReference(entry.domainHref), entry.userId);
  const QivGuiBase::Directory parent = folder.GetDirectory();
  // Only a direct child of the work directory counts as the file's own. For work\a\report.docx the
  // folder work\a is returned; for work\report.docx the parent lies above work and the result is
  // empty. ReleaseLocalFiles removes the returned folder as a whole, so a looser test would take
  // other documents with it.
  if (parent.IsValid() && work.IsValid() && QivGuiBase::DirectoryEntry::IsEqual(parent, work)) return folder.GetName();
  return AnsiStr();
}

}  // namespace

void DocEntry::PrepareExecContext(const AnsiStr& callerPid, const AnsiStr& image, uint64_t pid, const datetime& start,
                                  uint64_t hostInstanceId, const AnsiStr& keyReference) {
  // A caller that passes its process id as text is known by that number alone, and image and start
  // time keep their previous values. Text that is no number gives process 0.
  if (callerPid.GetLen() > 0) {
    pluginProcess = DecimalOrZero(callerPid);
  } else {
    pluginImage = image;
    pluginProcess = pid;
    pluginStart = start;
  }
  hostInstance = hostInstanceId;
  hostProcess = GetCurrentProcessId();
  encryptionKeyRef = keyReference;
}

// Runs before the download: refuses bad types, detects a document that is already open, takes over
// the data source, creates the local files and registers the load. Returns 1 with alreadyOpen set
// when there is nothing to load, a failure with message, or a success code once the entry is ready
// for one of the Continue methods.
HRESULT DocEntry::PrepareExec(const Monitoring::MonTransaction& transaction, AnsiStr& message, bool& alreadyOpen,
                              bool& running, bool& tracked, const AnsiStr& dataDirectory, const AnsiStr& toolConfig,
                              const AnsiStr& datasourceText, const AnsiStr& legacyFieldsText,
                              const AnsiStr& identitiesText, const AnsiStr& fieldsText) {
  // Cleared first, so that a refusal does not leave an old value with the caller.
  alreadyOpen = false;
  HRESULT result = RefuseExtension(*this, message);
  if (result != 0) return result;

  if (!compare && !mailing && !print) {
    // For a read, IsReading also fills running and tracked, which ContinueRead takes later. The
    // edit branch does not touch them. Comparisons, mailings and prints skip the test and always
    // load afresh.
    const bool open = read ? IsReading(domainHref, userId, running, tracked) : FindActiveKey();
    if (open) {
      alreadyOpen = true;
      return 1;
    }
  }

  legacyFields = legacyFieldsText;
  identities = identitiesText;
  fields = fieldsText;

  result = CheckLegacyData(message, datasourceText);
  // CheckLegacyData returns 1 when there is no data source, so only FAILED may end the load here.
  // It runs before the document's files are created, so a bad data source leaves no working file
  // behind.
  if (FAILED(result)) return result;

  const QivGuiBase::UriReference server(domainHref);
  if (compare && !print) {
    // A comparison needs two files. The first result is checked at once because the second call
    // overwrites it; the second is checked after the whole chain.
    result = KroBase::CreateWorkFile(message, file, baseName, extension, server, userId);
    if (FAILED(result)) return result;
    result = KroBase::CreateWorkFile(message, compareFile, datasourceName, datasourcePath, server, userId);
  } else if (mailing && !print && !splitMailing) {
    result = KroBase::CreateNatFile(message, file, AnsiStr("{source}"), extension, AnsiStr("Mailing"));
  } else {
    result = KroBase::CreateWorkFile(message, file, baseName, extension, server, userId);
  }
  if (FAILED(result)) return result;

  const bool plainEdit = !read && !compare && !mailing && !print;
  if (plainEdit) {
    // Only a plain edit gets a transfer file. It is created before the registration below, so a
    // failure here does not leave the document registered as active.
    result = CreateTransferFile(transaction, message);
    if (FAILED(result)) return result;
  }

  // The browser test comes first and wins over the others, so such a type is registered neither as
  // read nor as active, whatever the options say.
  if (RunsInBrowser(extension)) {
    ResolveTypeTexts();
  } else if (compare && !print) {
    ResolveTypeTexts();
    PersistBulletinData();
  } else if (read && !compare && !mailing && !print) {
    RegisterRead(domainHref, userId);
  } else if (plainEdit) {
    RegisterActiveDocument();
  }

  if (toolConfig.GetLen() > 0) {
    QivGuiBase::Val config;
    AnsiStr error;
    // The tool configuration is optional for the load: text that cannot be parsed or a ribbon that
    // cannot be written is traced, and the load goes on.
    if (!QivGuiBase::JSON2Val(toolConfig, config, error)) {
      Trace(kTraceError, QivGuiBase::FmtArgs("|EXEC|           |tool configuration not read: %s", error.GetStr()));
    } else {
      AnsiStr ribbonMessage;
      const HRESULT ribbon = GetOpeningPeers().UpdateRibbonConfig(ribbonMessage, config, dataDirectory, wsidHead);
      if (FAILED(ribbon))
        Trace(kTraceError, QivGuiBase::FmtArgs("|EXEC|           |ribbon configuration not written (0x%08X) %s",
                                               static_cast<unsigned>(ribbon), ribbonMessage.GetStr()));
    }
  }

  if (mailing && !print) {
    // The nothrow form turns a failed allocation into E_OUTOFMEMORY instead of an exception. The
    // record copies file and datasource, so it can be filled only after the steps above have set
    // them.
    SplitMailingRef record(new (std::nothrow) SplitMailing());
    if (record == nullptr) return E_OUTOFMEMORY;
    record->parameters = toolConfig;
    record->mainFile = file;
    record->baseName = baseName;
    record->extension = extension;
    record->datasource = datasource;
    mailingParts = record;
  }
  return result;
}

HRESULT DocEntry::CheckLegacyData(AnsiStr& message, const AnsiStr& datasourceText) {
  // The qualifier is needed: inside the member, the plain name would find the member itself and
  // hide the free function.
  return CX::CheckLegacyData(*this, message, datasourceText);
}

HRESULT DocEntry::CreateTransferFile(const Monitoring::MonTransaction&, AnsiStr& message) {
  AnsiStr path;
  const HRESULT result = KroBase::CreateNatFile(message, path, baseName, extension, AnsiStr("Upload"));
  // The path goes through a local, so a failure leaves transferFile empty and not with a path from
  // an earlier attempt.
  transferFile = SUCCEEDED(result) ? path : AnsiStr();
  return result;
}

// Continues an edit after its download: project, mail merge, registration, then the tool. A null
// host only skips the bulletin here, but Exec returns E_UNEXPECTED for it at the end.
HRESULT DocEntry::ContinueEdit(const Monitoring::MonTransaction& transaction, AnsiStr& message,
                               const AnsiStr& serverModified, IUserContextMain* host) {
  if (host != nullptr) {
    host->UpdateBulletinNote(static_cast<int>(bulletin.id), AppText(227, "Opening in %1$s", bulletinApp));
    host->UpdateBulletinMeter(static_cast<int>(bulletin.id), -1, -1, false, false);
  }
  HRESULT result = GetOpeningPeers().PrepareOpenProject(*this, message);
  if (FAILED(result)) return result;

  if (isMailMerge) {
    // Declared first in the block and so destroyed last; the mail-merge work below stays within
    // the apartment's lifetime.
    KroBase::SinglethreadedComContext apartment;
    const int kind = GetWordProcessorKind(extension);
    HRESULT office = 0;
    if (kind == 1 && !keepDatasource) PrepareWordMailMerge(AnsiStr());
    else if (kind == 2) office = GetOpeningPeers().AddOfficeDataSource(message, *this);
    // The active key is marked before the office result is tested, so "IsMailMerge" is recorded
    // even when adding the data source failed.
    const Registry key = GetActiveKey();
    if (key.IsKey()) {
      key.Write(AnsiStr("IsMailMerge"), AnsiStr("true"));
      SetFlags(kDocGroupDatasource);
    }
    if (FAILED(office)) return office;
  }

  // Placed after the mail-merge step, which may rewrite the file, and before Exec starts the tool.
  RegisterDownload(serverModified, false);
  return Exec(transaction, message, host);
}

HRESULT DocEntry::ContinueView(const Monitoring::MonTransaction& transaction, AnsiStr& message,
                               IUserContextMain* host) {
  // With this setting no tool starts: the downloaded copy is removed, the read is unregistered and
  // the bulletin closed, and the call still reports success.
  if (CXCommon::RegReadConfigValue(AnsiStr("TEST_NOTOOLEXECUTION"), AnsiStr()).IsEqual("true", true)) {
    // Unregistered the way it was registered: by the object key's markers, else the "read" key, so
    // that a later load does not take the removed copy for one that is shown.
    const bool markers = objectKey.GetLen() > 0 && file.GetLen() > 0;
    if (file.GetLen() > 0) QivGuiBase::File(file).Remove(true);
    UnregisterRead(domainHref, userId, markers);
    GetOpeningPeers().CloseBulletin(host, bulletin.id, 600, AnsiStr("!! TEST !! file removed !!"));
    return 0;
  }

  if (host != nullptr) {
    host->UpdateBulletinNote(static_cast<int>(bulletin.id), AppText(227, "Opening in %1$s", bulletinApp));
    host->UpdateBulletinMeter(static_cast<int>(bulletin.id), -1, -1, false, false);
  }
  const HRESULT project = GetOpeningPeers().PrepareOpenProject(*this, message);
  if (FAILED(project)) return project;

  if (isMailMerge) {
    KroBase::SinglethreadedComContext apartment;
    const int kind = GetWordProcessorKind(extension);
    if (kind == 2) {
      const HRESULT office = GetOpeningPeers().AddOfficeDataSource(message, *this);
      if (FAILED(office)) return office;
    } else if (kind == 1 && keepDatasource) {
      // Here the document is prepared in Word and left open there. Locals are destroyed in reverse
      // order, so mailing and document go before the run, and all of them before the apartment
      // declared outside.
      InvocationWatch watch;
      QivTP::WordRun run(2);
      QivTP::WordDoc document;
      run.Begin();
      document.Open(run, file, false);
      AnsiStr wordMessage = document.GetMessage();
      QivTP::WordMailing mailing;
      if (document.IsValid()) {
        if (mailing.Prepare(document, datasource.GetStr(), false).IsValid()) {
          document.Leave(2);
          run.Leave(2);
          // Returning here skips the access change, the tool check and the tracking below. If Word
          // could not prepare the merge, the reason is traced and the file opens in the ordinary
          // way.
          return project;
        }
        wordMessage = mailing.GetMessage();
      }
      Trace(kTraceError, QivGuiBase::FmtArgs("|EXEC|           |mail merge not prepared in Word: %s",
                                             wordMessage.GetStr()));
    } else if (kind == 1) {
      PrepareWordMailMerge(datasource);
    }
  }

  // Comes after the mail-merge step because PrepareWordMailMerge still saves into the file. A
  // project is a folder and takes the directory form.
  if (ProjectIsFolder(*this)) QivGuiBase::Directory(file).SetAccess(5, 5, 5);
  else QivGuiBase::File(file).SetAccess(1, 1, 1);

  if (RunsInBrowser(extension)) {
    // A browser type is handed to the shell and gets no tracker.
    const HRESULT result = ShellOpen(transaction, message, file, AnsiStr(), verb);
    GetOpeningPeers().CloseBulletin(host, bulletin.id, 30, AppText(521, "Opened in %1$s", bulletinApp));
    return result;
  }

  HRESULT result = IsToolAllowed(file, verb, message);
  // Compared with S_OK and not tested with FAILED, so a success code other than S_OK also stops
  // the start.
  if (result != S_OK) return result;
  IOleCommandTarget* tracker = GetOpeningPeers().CreateTrackedDocument(host, *this, false);
  // Without a tracker the file is still opened, only nothing follows its application.
  if (tracker == nullptr) return ExecUntracked(transaction, message, file, verb);
  // Clears a code left by earlier calls; if NatTrack fails without setting one, SystemFailure then
  // gives E_FAIL and no unrelated error.
  SetLastError(0);
  const bool started = QivGuiGui::NatTrack(file, title, verb, tracker);
  // Taken before Release, which could change the last error. The reference is released on success
  // and on failure alike.
  result = started ? S_OK : SystemFailure();
  tracker->Release();
  if (!started)
    message = QivGuiBase::FmtArgs("Unable to track the application of [%s] (0x%08X)", file.GetStr(),
                                  static_cast<unsigned>(result));
  return result;
}

// Handles a read that PrepareExec found already open; running and tracked are the values it got
// from IsReading. False means that no tracker could be created or started.
bool DocEntry::ContinueRead(IUserContextMain* host, bool running, bool tracked, bool activate) {
  // Nothing is shown for a read that is not running, yet the request counts as handled.
  if (!running) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |Reading [%s] suppressed", GetDisplayName().GetStr()));
    return true;
  }
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |Continue with >>> [%s]", file.GetStr()));
  ShowBulletin(AppText(521, "Opened in %1$s", bulletinApp));
  // The document is open but nothing follows it yet, so a tracker is attached now. One that is
  // already tracked is at most brought forward through its "viewtracking" key.
  if (!tracked) {
    IOleCommandTarget* tracker = GetOpeningPeers().CreateTrackedDocument(host, *this, activate);
    if (tracker == nullptr) return false;
    const bool started = QivGuiGui::NatTrack(file, title, verb, tracker);
    tracker->Release();
    return started;
  }
  if (activate && objectKey.GetLen() > 0) {
    Registry tracking{objectKey};
    tracking.Append(AnsiStr("viewtracking"));
    QivGuiGui::NatActivate(tracking);
  }
  return true;
}

HRESULT DocEntry::Exec(const Monitoring::MonTransaction& transaction, AnsiStr& message, IUserContextMain* host) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |host|%p|B|%016u|%s|%s|execute and track|",
                                        static_cast<void*>(host), bulletin.id, keyName.GetStr(), wsid.GetStr()));
  if (host == nullptr) return E_UNEXPECTED;
  HRESULT result = IsToolAllowed(file, verb, message);
  // The last argument is true here and false in Track; that is the only difference in how the two
  // start the tool thread.
  if (result == S_OK) result = GetOpeningPeers().StartToolThread(*host, transaction, message, *this, true);
  // The outcome is reported under keyName for success and failure alike. Only the null-host exit
  // above reports nothing.
  RegRequestActivation(keyName, SUCCEEDED(result) ? AnsiStr("executed")
                                                  : QivGuiBase::FmtArgs("unable to execute |%s|", message.GetStr()));
  return result;
}

// Attaches to a document instead of executing it, so there is no IsToolAllowed call; otherwise it
// follows the same course as Exec.
HRESULT DocEntry::Track(const Monitoring::MonTransaction& transaction, AnsiStr& message, IUserContextMain* host) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |host|%p|B|%016u|%s|%s|attach and track|",
                                        static_cast<void*>(host), bulletin.id, keyName.GetStr(), wsid.GetStr()));
  if (host == nullptr) return E_UNEXPECTED;
  const HRESULT result = GetOpeningPeers().StartToolThread(*host, transaction, message, *this, false);
  RegRequestActivation(keyName, SUCCEEDED(result) ? AnsiStr("attached")
                                                  : QivGuiBase::FmtArgs("unable to attach |%s|", message.GetStr()));
  return result;
}

// Has no result: failures are traced and the caller goes on to open the document. The inner block
// matters, because Word, its document and the apartment must be gone before the properties are
// written back to the same file.
void DocEntry::PrepareWordMailMerge(const AnsiStr& datasourcePath) {
  KeptProperties kept(file);
  {
    KroBase::SinglethreadedComContext apartment;
    InvocationWatch watch;
    QivTP::WordRun run(2);
    run.Begin();
    QivTP::WordDoc document;
    document.Open(run, file, false);
    AnsiStr message = document.GetMessage();
    HRESULT result = document.GetStatus();
    QivTP::WordMailing mailing;
    // Each step runs only if the one before succeeded, and message is taken from the object that
    // failed, so the trace names the first cause.
    if (SUCCEEDED(result)) {
      result = mailing.Prepare(document, datasourcePath.GetStr(), false).GetStatus();
      if (FAILED(result)) message = mailing.GetMessage();
    }
    if (SUCCEEDED(result)) {
      document.Save();
      result = document.GetStatus();
      if (FAILED(result)) message = document.GetMessage();
    }
    if (FAILED(result))
      Trace(kTraceError, QivGuiBase::FmtArgs("|EXEC|           |mail merge not prepared (0x%08X) %s",
                                             static_cast<unsigned>(result), message.GetStr()));
  }
  // Runs after a failure too, since Word may have touched the file by then.
  kept.Restore();
}

void DocEntry::ReleaseLocalFiles(const CXCommon::FileOwnerKey* owner, const Monitoring::MonTransaction&) {
  const AnsiStr folder = EntryFolder(*this);
  // With an owner, the files are only passed to UpdateOwnership and nothing is deleted; without
  // one they are removed now or later.
  if (owner != nullptr) {
    if (folder.GetLen() > 0) CXCommon::FileOwnerKey::UpdateOwnership(true, *owner, folder, false);
    if (datasource.GetLen() > 0) CXCommon::FileOwnerKey::UpdateOwnership(true, *owner, datasource, false);
    // The file is named on its own only for a mail merge or a browser type; in other cases just
    // its folder and data source are passed on.
    if ((isMailMerge || RunsInBrowser(extension)) && file.GetLen() > 0)
      CXCommon::FileOwnerKey::UpdateOwnership(true, *owner, file, false);
    return;
  }
  // A loaded entry names its files as its key says, which any program of the user can write: what
  // lies outside the client's own folders is left alone.
  if (folder.GetLen() > 0 && CXCommon::IsRemovablePath(folder))
    CXCommon::RemoveDirectoryOrDefer(QivGuiBase::Directory(folder));
  if (datasource.GetLen() > 0 && CXCommon::IsRemovablePath(datasource))
    CXCommon::RemoveFileOrDefer(QivGuiBase::File(datasource));
  // For a file in a shared folder EntryFolder returned nothing, so this line removes the file
  // alone and leaves its neighbours.
  if (file.GetLen() > 0 && CXCommon::IsRemovablePath(file)) CXCommon::RemoveFileOrDefer(QivGuiBase::File(file));
}

HRESULT ExecUntracked(const Monitoring::MonTransaction&, AnsiStr& message, const AnsiStr& file, const AnsiStr& verb) {
  // Three arguments select the overload without a transaction, so this does not call itself.
  return ExecUntracked(message, file, verb);
}

HRESULT ShellOpen(const Monitoring::MonTransaction&, AnsiStr& message, const AnsiStr& file, const AnsiStr& parameters,
                  const AnsiStr& verb) {
  // The structure below holds plain pointers into these strings, so they must live until
  // ShellExecuteExW has returned.
  const QivGuiBase::WideStr wideFile(file), wideParameters(parameters), wideVerb(verb);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpFile = file.GetLen() > 0 ? wideFile.GetStr() : nullptr;
  info.lpParameters = parameters.GetLen() > 0 ? wideParameters.GetStr() : nullptr;
  // An empty text is passed as null, not as an empty string; a null verb lets the shell use the
  // default one for the file type.
  info.lpVerb = verb.GetLen() > 0 ? wideVerb.GetStr() : nullptr;
  info.nShow = SW_SHOWNORMAL;
  SetLastError(0);
  if (ShellExecuteExW(&info)) return S_OK;
  // Read before the message is formatted and traced, as those calls could replace the last error.
  // It was cleared before the start, so a code found here belongs to this attempt.
  const HRESULT result = SystemFailure();
  message = QivGuiBase::FmtArgs("Unable to open [%s] (0x%08X)", file.GetStr(), static_cast<unsigned>(result));
  Trace(kTraceError, message);
  return result;
}

}  // namespace CX
