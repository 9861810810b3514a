// Conversions of the pool: the PDF step through the document's Office application and the threads
// that keep one automated application each, and the image step through the outside renderer.
#include "clients/online/wincx/import/conversionparams.h"

#include <algorithm>
#include <new>
#include <string>

#include "clients/base/documents/pdfoptions.h"
#include "clients/base/documents/projectfiles.h"
#include "clients/base/events/monitoringmodules.h"
#include "clients/online/wincx/import/uploadstage.h"
#include "clients/online/wincx/opening/uploadprep.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "plat/com.h"
#include "qiv/etc/tp/source/tpexcel/excelauto.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpppt/pptauto.h"
#include "qiv/etc/tp/source/tprunning/runningdoc.h"
#include "qiv/etc/tp/source/tpvisio/visioauto.h"
#include "qiv/etc/tp/source/tpword/wordauto.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// The application index of an Office host (Word 0, Excel 1, PowerPoint 2, Visio 3); -1 for others.
int ConversionIndexOfHost(int host) {
  // The numbers returned here are the thread indexes that MakeOfficeThread switches on, so the two
  // switches have to change together. A file of some other host gives -1, and Convert then asks no
  // Office thread for it.
  switch (host) {
    case QivTP::ComAddIn::Server::kHostWord: return 0;
    case QivTP::ComAddIn::Server::kHostExcel: return 1;
    case QivTP::ComAddIn::Server::kHostPowerPoint: return 2;
    case QivTP::ComAddIn::Server::kHostVisio: return 3;
    default: return -1;
  }
}

// One application's thread: Run the automation session, Doc its document class; PowerPoint's
// exports hold the pool's PowerPoint lock.
template <class Run, class Doc>
class OfficeConversionThread final : public CXCommon::ConversionOfficeToolThread {
 public:
  OfficeConversionThread(CXCommon::ConversionPool& pool, const char* application, uint32_t index, int mode)
      : ConversionOfficeToolThread(pool, application, index), mode_(mode) {}

 protected:
  // EndApplication deletes run_ and sets it to null, so this delete has work only when the thread
  // object goes away without that call, for instance after a failed start.
  ~OfficeConversionThread() override { delete run_; }
  // A session whose status is negative after Begin is reported as a failed start, but run_ stays
  // set. EndApplication or the destructor deletes it later.
  HRESULT StartApplication() override {
    run_ = new (std::nothrow) Run(mode_);
    if (run_ == nullptr) return E_OUTOFMEMORY;
    run_->Begin();
    return run_->GetStatus() < 0 ? run_->GetStatus() : S_OK;
  }
  // A session must have been started, otherwise the answer is E_UNEXPECTED. S_OK means that the
  // document went through open, export and close; whether a usable PDF came out is decided in
  // ConversionParams::Convert by the size of the target file.
  HRESULT ExportDocument(CXCommon::OfficeConversionRequest& request) override {
    if (run_ == nullptr) return E_UNEXPECTED;
    const bool powerPoint = GetIndex() == 2;
    if (powerPoint) pool_.EnterPowerPointExport();
    {
      // The inner scope destroys the document object before the PowerPoint lock is given up, so
      // this export has let go of its presentation when the next one may enter.
      Doc document;
      document.Open(*run_, request.source, false);
      document.Export(request.target.GetStr(), static_cast<unsigned>(request.first),
                      static_cast<unsigned>(request.second));
      document.Close();
    }
    if (powerPoint) pool_.LeavePowerPointExport();
    return S_OK;
  }
  void EndApplication() override {
    if (run_ == nullptr) return;
    // Presentations the user has open keep PowerPoint running, and so does a count that could not be
    // read: only a count read as 0 lets it quit.
    if (GetIndex() == 2) {
      const bool readable = run_->IsValid();
      // The count is taken before GetStatus is tested below, because a failing call shows in the
      // status. A count that failed and came back as 0 would otherwise look like a PowerPoint
      // without presentations and let it quit.
      const unsigned count = readable ? run_->GetDocCount() : 0;
      if (!readable || count != 0 || run_->GetStatus() < 0) run_->Leave(0);
    }
    run_->End();
    delete run_;
    run_ = nullptr;
  }

 private:
  int mode_;
  Run* run_ = nullptr;
};

class OfficeConversionMaker final : public CXCommon::IOfficeThreadMaker {
 public:
  // Each index has to carry its own Run and Doc pair: index 2 also switches on the export lock and
  // the counting of presentations in OfficeConversionThread. An unknown index gives null, and so
  // does a failed allocation, so the caller has to expect null in both cases.
  CXCommon::ConversionOfficeToolThread* MakeOfficeThread(CXCommon::ConversionPool& pool, uint32_t index) override {
    switch (index) {
      case 0:
        return new (std::nothrow) OfficeConversionThread<QivTP::WordRun, QivTP::WordDoc>(pool, "Microsoft Word", 0, 2);
      case 1:
        return new (std::nothrow)
            OfficeConversionThread<QivTP::ExcelRun, QivTP::ExcelDoc>(pool, "Microsoft Excel", 1, 2);
      case 2:
        return new (std::nothrow)
            OfficeConversionThread<QivTP::PowerPointRun, QivTP::PowerPointDoc>(pool, "Microsoft PowerPoint", 2, 1);
      case 3:
        return new (std::nothrow)
            OfficeConversionThread<QivTP::VisioRun, QivTP::VisioDoc>(pool, "Microsoft Visio", 3, 1);
      default:
        return nullptr;
    }
  }
};

// The pool is given the address of this object and asks it for threads later, so it has static
// storage. It keeps no state, which is why it can be set on the same pool again and again.
OfficeConversionMaker g_officeConversionMaker;

// The document upload's PDF companion and page images, made at once on the uploading thread.
class ParamsUploadConversion final : public IUploadConversion {
 public:
  // The kind of the result is not handed on, so the uploader gets just a path, which may name a
  // folder, a ZIP file or a PDF. When nothing applies, the result is S_FALSE and converted stays
  // empty.
  HRESULT Convert(const UploadConversion& parameters, AnsiStr& converted) override {
    converted = AnsiStr();
    // A PDF companion goes into the images' folder; a PDF document stays what is uploaded.
    auto* params = new (std::nothrow)
        ConversionParams(parameters.file, parameters.encrypted, parameters.encryptedV2, parameters.workspaceKey,
                         parameters.notPdf, false, parameters.purpose, parameters.crypt, parameters.transaction,
                         parameters.wsidHead);
    // The new object starts with one reference, which belongs to this method. The Release after
    // Convert gives it up, so nothing of the job outlives the call.
    if (params == nullptr) return E_OUTOFMEMORY;
    uint32_t kind = 0;
    AnsiStr message;
    const HRESULT result = params->Convert(converted, kind, message, false);
    params->Release();
    if (FAILED(result))
      Trace(kTraceError, QivGuiBase::FmtArgs("|CONV|           |upload conversion of [%s]: %s", parameters.file.GetStr(),
                                             message.GetStr()));
    return result;
  }
};

ParamsUploadConversion g_paramsUploadConversion;

}  // namespace

// The text is built backwards because whether a backslash must be doubled depends on what follows
// it. Take a\"b: read from the end, b is copied, the quote is stored as quote and backslash, the
// backslash before it is doubled, then a is copied. Reversed and wrapped this gives "a\\\"b".
AnsiStr QuoteCommandArgument(const AnsiStr& argument) {
  const std::string given(argument.GetStr() != nullptr ? argument.GetStr() : "");
  // An empty argument must be quoted too, or it would vanish from the command line. A percent sign
  // is not among the listed characters, so p%d.jpg is passed on as it is.
  if (!given.empty() && given.find_first_of("\" \r\n\t\\&|()<>^") == std::string::npos) return argument;
  // Built from the end: a backslash run is doubled when a quote or the closing quote follows it.
  std::string reversed;
  reversed.reserve(given.size() * 2 + 2);
  bool beforeQuote = true;
  for (auto at = given.rbegin(); at != given.rend(); ++at) {
    const char c = *at;
    if (c == '"') {
      // The two characters are stored in reverse order, so that the backslash stands before the
      // quote once the string is turned round.
      reversed += "\"\\";
      beforeQuote = true;
    } else if (c == '\\') {
      // The flag is left alone here, so a whole run of backslashes is treated alike: each one is
      // doubled before a quote and none before another character.
      reversed += beforeQuote ? "\\\\" : "\\";
    } else {
      reversed += c;
      beforeQuote = false;
    }
  }
  std::reverse(reversed.begin(), reversed.end());
  return AnsiStr(("\"" + reversed + "\"").c_str());
}

// A page count of 1 also selects the file name without a number in RenderPdfPages, so raising it
// would change the name of the preview file.
const PdfRenderSettings kPdfPreviewSettings{"objpreview", 1680, 1050, 1, 1, 80};
const PdfRenderSettings kPdfThumbnailSettings{"objthumbnailimage", 512, 512, 1, 5, 50};

namespace {

AnsiStr ConversionPathIn(const AnsiStr& folder, const AnsiStr& name) {
  AnsiStr path = folder;
  if (path.GetLen() != 0 && !path.HasSuffix('\\')) path += AnsiStr("\\");
  path += name;
  return path;
}

bool ConversionFolderHoldsAny(const AnsiStr& folder) {
  const QivGuiBase::Directory directory(folder);
  QivGuiBase::FileIterator files(directory);
  if (files.ToFirst()) return true;
  QivGuiBase::DirectoryIterator folders(directory);
  return folders.ToFirst();
}

// The full path beside the running program is used, so the renderer does not depend on the current
// directory or a search path.
AnsiStr RendererProgram() {
  return ConversionPathIn(QivGuiBase::File(QivGuiBase::App::GetPath()).GetDirectory().GetName(), AnsiStr("qrnpdfium.exe"));
}

}  // namespace

// Success is judged by the files found in the folder, not by the exit code. A picture of the same
// name left there earlier would count as made, so the folder should be a fresh one, as Convert
// provides.
bool RenderPdfPages(const AnsiStr& folder, const PdfRenderSettings& settings, const AnsiStr& pdf,
                    std::vector<AnsiStr>& produced, AnsiStr& message) {
  produced.clear();
  message = AnsiStr();
  // 1
  const uint32_t lastPage = settings.firstPage + settings.pageCount - 1;
  const bool onePage = settings.pageCount == 1;
  AnsiStr output = ConversionPathIn(folder, AnsiStr(settings.baseName));
  // This %d goes to the renderer as it stands, and the renderer puts the page number in its place.
  // The names looked for further down must therefore be built in the same way.
  if (!onePage) output += AnsiStr("%d");
  output += AnsiStr(".jpg");
  AnsiStr command = QuoteCommandArgument(RendererProgram());
  command += QivGuiBase::FmtArgs(" --jpg --jpgquality=%u --pages=%u-%u --max-width=%u --max-height=%u --out-path=",
                                 settings.quality, settings.firstPage, lastPage, settings.maxWidth, settings.maxHeight);
  // The paths are appended after the options have been formatted, so a percent sign in the pattern
  // or in a folder name is not taken for a format directive.
  command += QuoteCommandArgument(output);
  command += AnsiStr(" ");
  command += QuoteCommandArgument(pdf);
  // 2
  int exitCode = 0;
  AnsiStr standardOutput, standardError;
  const QivGuiBase::Store<AnsiStr, const AnsiStr&> environment;
  bool made = false;
  if (!QivGuiBase::System::Exec(command, exitCode, standardOutput, standardError, environment, 0)) {
    // 3
    message = AnsiStr("Cannot execute commandline");
  } else if (onePage) {
    // 4
    const AnsiStr name = QivGuiBase::FmtArgs("%s.jpg", settings.baseName);
    made = QivGuiBase::File(ConversionPathIn(folder, name)).ExistsAsFile();
    if (made) produced.push_back(name);
  } else {
    for (uint32_t page = settings.firstPage; page <= settings.pageCount; ++page) {
      const AnsiStr name = QivGuiBase::FmtArgs("%s%u.jpg", settings.baseName, page);
      // A document may have fewer pages than were asked for. With two pages and the thumbnail
      // settings, pages 1 and 2 are found, page 3 is missing and ends the loop, and the call still
      // succeeds.
      if (!QivGuiBase::File(ConversionPathIn(folder, name)).ExistsAsFile()) break;
      produced.push_back(name);
    }
    made = !produced.empty();
  }
  // A message already set by a failed start of the renderer is kept; the general text is for a
  // renderer that ran and left nothing.
  if (!made && message.GetLen() == 0) message = AnsiStr("No file generated");
  // 5
  if (!made && standardError.GetLen() != 0) {
    if (message.GetLen() != 0) message += AnsiStr("\n");
    message += standardError;
  }
  return made;
}

// RenderPdfPages clears the message at its start, so the message belongs to the last run made.
// When the thumbnails fail, the preview is not tried. Thumbnails already drawn stay in the folder
// when the preview fails, and removing them is up to the caller.
HRESULT RenderPdfPreviews(AnsiStr& message, const AnsiStr& pdf, const AnsiStr& folder) {
  std::vector<AnsiStr> thumbnails, preview;
  if (!RenderPdfPages(folder, kPdfThumbnailSettings, pdf, thumbnails, message)) return E_FAIL;
  return RenderPdfPages(folder, kPdfPreviewSettings, pdf, preview, message) ? S_OK : E_FAIL;
}

void JoinOfficeConversionThreads(CXCommon::ConversionPool& pool) { pool.SetOfficeThreadMaker(&g_officeConversionMaker); }

void InstallConversions() {
  SetUploadConversion(&g_paramsUploadConversion);
  GetOfficeConversionPool();
}

// The maker is set on each call, so whoever reaches the pool through this function finds the
// Office threads available. A null pool is passed on, and the caller has to check for it.
CXCommon::ConversionPool* GetOfficeConversionPool() {
  CXCommon::ConversionPool* pool = CXCommon::GetConversionPool();
  if (pool != nullptr) JoinOfficeConversionThreads(*pool);
  return pool;
}

ConversionParams::ConversionParams(const AnsiStr& source, bool noConversion, bool encryptedTarget,
                                   const QivGuiBase::Registry& optionsKey, bool keepPdf, bool skipAutoPdfCheck,
                                   const AnsiStr& workFolder, ICrypt* crypt,
                                   const Monitoring::MonTransaction* transaction, const AnsiStr& encryptionTarget)
    : source_(source),
      noConversion_(noConversion),
      encryptedTarget_(encryptedTarget),
      optionsKey_(optionsKey),
      keepPdf_(keepPdf),
      skipAutoPdfCheck_(skipAutoPdfCheck),
      workFolder_(workFolder),
      crypt_(crypt),
      encryptionTarget_(encryptionTarget) {
  // This reference is matched by the Release in the destructor, so the encryption object stays
  // usable for a job that runs after its creator has gone.
  if (crypt_ != nullptr) crypt_->AddRef();
  const AnsiStr fork = transaction != nullptr ? transaction->Fork() : AnsiStr();
  transaction_ = std::make_unique<Monitoring::MonTransaction>(GetCxMonitoringModules().client, KroBase::WsContext(),
                                                              fork.GetLen() != 0 ? fork.GetStr() : nullptr);
  const QivGuiBase::File file(source_);
  // The mark is set only when this job would itself have PowerPoint make a PDF. A presentation for
  // which no automatic PDF applies does not count as a PowerPoint job, and neither does one whose
  // check is skipped.
  if (!skipAutoPdfCheck_ &&
      IsAutoPdfFile(source_, file.GetDirectory().GetName(), noConversion_, encryptedTarget_, optionsKey_))
    powerPoint_ = QivTP::ComAddIn::Server::HostFromFile(file) == QivTP::ComAddIn::Server::kHostPowerPoint;
}

ConversionParams::~ConversionParams() {
  if (crypt_ != nullptr) crypt_->Release();
}

AnsiStr ConversionParams::GetSourceLockName() const {
  return QivGuiBase::File::GetCanonicalName(QivGuiBase::WideStr(source_).GetStr());
}

// With checkOnly, Convert stops before it creates a file or starts an application, so this answers
// the pool cheaply. Any answer other than S_FALSE is turned into S_OK.
HRESULT ConversionParams::Check() {
  AnsiStr path, message;
  uint32_t kind = 0;
  return Convert(path, kind, message, true) == S_FALSE ? S_FALSE : S_OK;
}

HRESULT ConversionParams::Convert(CXCommon::ConversionOutcome& outcome) {
  return Convert(outcome.path, outcome.kind, outcome.message, false);
}

// The kind decides between removing a folder and removing a file, so path and kind must come from
// the same conversion. The path is cleared afterwards, so a second call removes nothing. Convert
// does not return the source's own path, so the user's document is not at risk here.
void ConversionParams::DiscardResult(CXCommon::ConversionOutcome& outcome) {
  if (outcome.path.GetLen() != 0) {
    if (outcome.kind == CXCommon::ConversionOutcome::kFolder)
      CXCommon::RemoveDirectoryOrDefer(QivGuiBase::Directory(outcome.path));
    else
      CXCommon::RemoveFileOrDefer(QivGuiBase::File(outcome.path));
  }
  outcome.path = AnsiStr();
}

// The path is filled in only at the very end, after success, so a caller that sees a failure finds
// it empty. Until then the local variables hold what has been made: pdf with madePdf for the
// document, zip for the archive, folderResult for the loose images.
HRESULT ConversionParams::Convert(AnsiStr& path, uint32_t& kind, AnsiStr& message, bool checkOnly) {
  // 1
  path = AnsiStr();
  kind = CXCommon::ConversionOutcome::kPdf;
  message = AnsiStr();
  const QivGuiBase::File source(source_);
  const bool sourceIsPdf = IsPdfDocument(source_);
  // 2
  const AnsiStr folder = source.GetDirectory().GetName();
  const bool autoPdf =
      !skipAutoPdfCheck_ && IsAutoPdfFile(source_, folder, noConversion_, encryptedTarget_, optionsKey_);
  const bool accepted = IsPdfConversionAccepted(source_, folder, noConversion_, encryptedTarget_, optionsKey_);
  // Either answer is reason enough to go on: autoPdf asks for a PDF of the document, accepted asks
  // for page images. A document that is no PDF and has only the second leaves pdf empty, skips the
  // image step and ends in S_FALSE.
  if (!autoPdf && !accepted) return S_FALSE;
  // 3
  AnsiStr pdf;
  bool madePdf = false;
  bool keep = false;
  HRESULT result = S_FALSE;
  if (sourceIsPdf) {
    pdf = source_;
    keep = keepPdf_;
  } else if (autoPdf) {
    if (checkOnly) return S_OK;
    AnsiStr error;
    result = KroBase::CreateNatFile(error, pdf, source.GetBasename(), AnsiStr("pdf"), workFolder_);
    if (FAILED(result)) {
      message = error;
      return result;
    }
    // A document the user has open is exported where it is open (found only from a COM apartment,
    // which conversion threads enter for PowerPoint alone).
    QivTP::RunningDoc running;
    running.FromRunning(source_.GetStr());
    // The range test relies on the four host types from Word to Visio being numbered without a gap
    // by others.
    if (running.IsValid() && running.GetHostType() >= QivTP::kOfficeWord && running.GetHostType() <= QivTP::kOfficeVisio) {
      running.Export(pdf.GetStr(), 0, 0);
      result = running.GetStatus() < 0 ? static_cast<HRESULT>(running.GetStatus()) : S_OK;
      // The document belongs to the user, so it is left open after the export instead of being
      // closed.
      running.Leave(0);
    } else {
      const int index = ConversionIndexOfHost(QivTP::ComAddIn::Server::HostFromFile(source));
      CXCommon::ConversionPool* pool = GetOfficeConversionPool();
      if (index >= 0 && pool != nullptr)
        result = pool->ConvertWithOffice(static_cast<uint32_t>(index), source_, pdf, 0, 0);
    }
    // This catches an export that reported no error but wrote nothing. It also covers the case
    // where no thread was asked, because result then still holds the success of CreateNatFile.
    if (SUCCEEDED(result) && QivGuiBase::File(pdf).GetSize() <= 0) result = E_FAIL;
    if (FAILED(result)) {
      CXCommon::RemoveFileOrDefer(QivGuiBase::File(pdf));
      message = KroBase::GetCleanErrorMessage(result, '.');
      return result;
    }
    madePdf = true;
    // The PDF is a product of its own here, so when page images follow it travels with them as
    // pdfcontent.pdf.
    keep = true;
    result = S_OK;
  }
  // 4: the page images of an encrypted room's document.
  AnsiStr folderResult, zip;
  if (accepted && pdf.GetLen() != 0) {
    // 1
    if (checkOnly) return S_OK;
    // 2
    QivGuiBase::Directory images = KroBase::GetNatDir(AnsiStr("Convert"));
    // The suffix tells what the folder or archive holds: report.pdf gives report_images, while a
    // Word letter whose PDF goes along gives letter_contents.
    const AnsiStr suffix(keep ? "_contents" : "_images");
    // 3: images are only accepted for encrypted rooms, so this packs exactly when it encrypts.
    const bool encrypt = encryptedTarget_ && crypt_ != nullptr && encryptionTarget_.GetLen() != 0;
    // A room that is encrypted but comes without an encryption object or target gives false for
    // both flags, and the images are then returned as a plain folder.
    const bool pack = encrypt || !encryptedTarget_;
    // 4
    HRESULT step = S_OK;
    bool packed = false;
    const bool folderMade = images.IsValid() && images.AppendUnique(source.GetBasename() + suffix, AnsiStr(), true);
    if (!folderMade) {
      step = KroBase::HrFromSystem();
      message = KroBase::GetCleanErrorMessage(step, '.');
    }
    // From here to the end of the block, folder means the new image folder and hides the source's
    // directory of the same name.
    const AnsiStr folder = folderMade ? images.GetName() : AnsiStr();
    // 5
    if (SUCCEEDED(step)) {
      AnsiStr rendered;
      // The order of the steps matters. The renderer needs the PDF at its present path, so the
      // move comes later; the PDF must be in the folder before encryption to be encrypted with the
      // images; and packing comes last so that the archive holds the encrypted files.
      step = RenderPdfPreviews(rendered, pdf, folder);
      if (FAILED(step)) {
        // What the renderer said goes to the trace alone; the user gets the general text for the
        // status.
        Trace(kTraceError, QivGuiBase::FmtArgs("|CONV|           |previews of [%s]: %s", pdf.GetStr(), rendered.GetStr()));
        message = KroBase::GetCleanErrorMessage(step, '.');
      }
    }
    // 6
    if (SUCCEEDED(step) && keep) {
      if (!QivGuiBase::File(pdf).Move(QivGuiBase::File(ConversionPathIn(folder, AnsiStr("pdfcontent.pdf"))), true)) {
        step = KroBase::HrFromSystem();
        message = KroBase::GetCleanErrorMessage(step, '.');
      }
    }
    // 7
    if (SUCCEEDED(step) && encrypt)
      step = EncryptDirectory(crypt_, *transaction_, encryptionTarget_, folder, AnsiStr(), message);
    // 8
    if (SUCCEEDED(step) && pack && ConversionFolderHoldsAny(folder)) {
      AnsiStr error;
      step = KroBase::CreateNatFile(error, zip, source.GetBasename() + suffix, AnsiStr("zip"), workFolder_);
      if (FAILED(step)) {
        message = error;
      } else {
        step = CompressDirectory(folder, zip);
        if (FAILED(step)) {
          message = KroBase::GetCleanErrorMessage(step, '.');
          CXCommon::RemoveFileOrDefer(QivGuiBase::File(zip));
        }
        packed = SUCCEEDED(step);
      }
      // A failed archive has already been removed, so its name is dropped to keep the final
      // cleanup from trying again.
      if (!packed) zip = AnsiStr();
    }
    // 9: the PDF lies in the folder or the archive now.
    if (keep) {
      madePdf = false;
      pdf = AnsiStr();
    }
    // 10
    if (FAILED(step) || packed) {
      // Once packed, the folder only repeats what the archive holds, and after a failure it is
      // incomplete, so in both cases it goes.
      if (folderMade) CXCommon::RemoveDirectoryOrDefer(QivGuiBase::Directory(folder));
    } else {
      folderResult = folder;
    }
    result = step;
  }
  // 5
  if (FAILED(result)) {
    if (madePdf) CXCommon::RemoveFileOrDefer(QivGuiBase::File(pdf));
    if (zip.GetLen() != 0) CXCommon::RemoveFileOrDefer(QivGuiBase::File(zip));
    return result;
  }
  // At most one of the three results is set: a packed folder leaves only zip, an unpacked one
  // leaves only folderResult, and a PDF that went in with the images has madePdf cleared.
  if (folderResult.GetLen() != 0) {
    path = folderResult;
    kind = CXCommon::ConversionOutcome::kFolder;
    return S_OK;
  }
  if (zip.GetLen() != 0) {
    path = zip;
    kind = CXCommon::ConversionOutcome::kZip;
    return S_OK;
  }
  if (madePdf) {
    path = pdf;
    kind = CXCommon::ConversionOutcome::kPdf;
    return S_OK;
  }
  return S_FALSE;
}

}  // namespace CX
