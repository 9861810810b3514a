// The application table and the automation objects built on it: see officeapps.h.
#include "qiv/etc/tp/source/tprunning/officeapps.h"

#include "qiv/etc/tp/source/tpexcel/excelexport.h"
#include "qiv/etc/tp/source/tpppt/pptexport.h"
#include "qiv/etc/tp/source/tprunning/rot.h"
#include "qiv/etc/tp/source/tpvisio/visioexport.h"
#include "qiv/etc/tp/source/tpword/wordexport.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/strutil.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

constexpr unsigned long kLocale = 0x400;

// An Invocation gives its status through its conversion to long, so this is read after the Get,
// Put or Call and not before.
HRESULT StatusOf(const Invocation& call) { return static_cast<HRESULT>(static_cast<long>(call)); }

void Trace(unsigned level, const char* text) { QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text); }

// How a row passes a value: none, a bool, or a long.
enum class Kind { kNone, kBool, kLong };

// One application's member numbers, the way its values are passed and the argument counts its
// calls declare. The rows below are filled by position, so a field added or moved here shifts each
// value after it in all four rows, mostly without a type error. A 0 means "none" for security,
// activateApp, activateDoc and formatProperty; elsewhere it is a real member number, as in name or
// Visio's active.
struct Row {
  int host;
  const char16_t* progId;
  const char* fixedName;
  const char* docClass;  // the class name in the save traces
  DISPID alerts;
  Kind alertsKind;
  long alertsValue;  // false for a bool
  DISPID security;   // 0: none
  DISPID quit;
  bool quitTakesFalse;  // declared 3, the first false
  DISPID visible;
  Kind visibleKind;
  long visibleValue;
  DISPID activateApp;  // after the visibility (Word); 0 none
  DISPID documents, count, open;
  // The argument count declared for the open call, of which OfficeDoc::Open fills the first few:
  // Word declares 16 and gets 4.
  unsigned openDeclared;
  DISPID active, name, version, docApplication, saved;
  Kind savedKind;
  DISPID save, saveAs;
  unsigned saveAsDeclared;
  // False leaves the format argument out of the save-as call; it has to be false where
  // saveAsDeclared is 1.
  bool saveAsFormat;
  // Used when the path's extension is not in kFormats: Word saves "c.rtf" as 12.
  long defaultFormat;
  DISPID close;
  bool closeTakesFalse;
  DISPID activateDoc;  // Word, Excel; PowerPoint and Visio activate their own way
  DISPID directory, fileName, docName, formatProperty;
};

// Visio's save-as takes the path alone and its saved flag a bool, as its model declares them.
const Row kRows[] = {
    {kOfficeWord, u"Word.Application", "Microsoft Word", "WordDoc", 0x5E, Kind::kLong, 0, 0x1C1, 0x451, true, 0x17,
     Kind::kBool, 1, 0x181, 0x6, 0x2, 0x13, 16, 0x3, 0x0, 0x18, 0x1, 0x28, Kind::kBool, 0x6C, 0x178, 16, true, 12,
     0x451, true, 0x71, 0x3, 0x0, 0x1D, 0x3B},
    {kOfficeExcel, u"Excel.Application", "Microsoft Excel", "ExcelDoc", 0x157, Kind::kBool, 0, 0x795, 0x12E, false,
     0x22E, Kind::kBool, 1, 0, 0x23C, 0x76, 0x783, 15, 0x134, 0x6E, 0x188, 0x94, 0x12A, Kind::kBool, 0x11B, 0x11C, 11,
     true, 51, 0x115, true, 0x130, 0x123, 0x6E, 0x121, 0x120},
    {kOfficePowerPoint, u"PowerPoint.Application", "Microsoft PowerPoint", "PowerPointDoc", 0x801, Kind::kLong, 1,
     0x7FF, 0x7E5, false, 0x7EE, Kind::kLong, -1, 0, 0x7D1, 0xB, 0x7D8, 5, 0x7D5, 0x0, 0x7DE, 0x7D1, 0x7EB, Kind::kLong,
     0x7F3, 0x7F4, 3, true, 24, 0x7F7, false, 0, 0x7EA, 0x7E9, 0x7E9, 0},
    {kOfficeVisio, u"Visio.Application", "Microsoft Visio", "VisioDoc", 0x32, Kind::kLong, 1, 0, 0x9, false, 0x43,
     Kind::kBool, 1, 0, 0x4, 0x1, 0x6, 2, 0x0, 0x60020089, 0xE, 0x1, 0x60020072, Kind::kBool, 0xC, 0xD, 1, false, 1,
     0x17, false, 0, 0x14, 0x0, 0x15, 0x600200CB},
};

// An unknown host, such as 7, gives null. Each function that uses a row tests for that before
// reading it.
const Row* RowOf(int host) {
  for (const Row& row : kRows)
    if (row.host == host) return &row;
  return nullptr;
}

// The kind picks the type that is sent: 0 goes out as false for kBool and as the number 0 for
// kLong. The outcome is dropped, so a refused alerts or visibility setting does not end a run.
void Put(IDispatch* target, DISPID dispid, Kind kind, long value) {
  Invocation put(target, dispid, nullptr, 1, false, kLocale);
  if (kind == Kind::kBool)
    put.Put(value != 0);
  else
    put.Put(value);
}

// A call whose outcome is not looked at.
void Method(IDispatch* target, DISPID dispid, bool takesFalse) {
  // With takesFalse three arguments are declared and the first is given; the other two arrive as
  // missing.
  Invocation call(target, dispid, nullptr, takesFalse ? 3 : 0, false, kLocale);
  if (takesFalse) call.Arg(1, false);
  call.Call();
}

// The status is not handed on, so a caller can judge the read only by the text it gets back.
AnsiStr Text(IDispatch* target, DISPID dispid) {
  AnsiStr value;
  Invocation(target, dispid, nullptr, 0, false, kLocale).Get(value);
  return value;
}

struct Format {
  int host;
  const char* extension;
  long format;
};
// Searched by host and extension together, since the numbers mean something only within one
// application: 1 belongs to PowerPoint's "ppt" and to Visio's "vsdx".
const Format kFormats[] = {{kOfficeWord, "docx", 12},       {kOfficeWord, "doc", 0},        {kOfficeWord, "docm", 13},
                           {kOfficeExcel, "xlsx", 51},      {kOfficeExcel, "xls", 56},      {kOfficeExcel, "xlsm", 52},
                           {kOfficePowerPoint, "pptx", 24}, {kOfficePowerPoint, "ppt", 1}, {kOfficePowerPoint, "pptm", 25},
                           {kOfficeVisio, "vsdx", 1},       {kOfficeVisio, "vsd", -1},      {kOfficeVisio, "vsdm", -2}};

}  // namespace

// ---- the per-application document functions ----

QivGuiBase::File OfficeGetActiveFile(int host, IDispatch* document) {
  const Row* row = RowOf(host);
  if (row == nullptr || document == nullptr) return QivGuiBase::File();
  // The path is put together from two reads. If either gives no valid text the result is an empty
  // File, not a directory without a name or a name without a directory.
  const AnsiStr directory = Text(document, row->directory);
  if (!directory.IsValid()) return QivGuiBase::File();
  const AnsiStr name = Text(document, row->fileName);
  if (!name.IsValid()) return QivGuiBase::File();
  return QivGuiBase::File(QivGuiBase::Directory(directory), name);
}

AnsiStr OfficeGetActiveName(int host, IDispatch* document) {
  const Row* row = RowOf(host);
  if (row == nullptr || document == nullptr) return AnsiStr();
  return Text(document, row->docName);
}

AnsiStr OfficeGetExtension(int host, IDispatch* document) {
  const Row* row = RowOf(host);
  // A row without a format property, PowerPoint's, ends here before any call is made.
  if (row == nullptr || row->formatProperty == 0 || document == nullptr) return AnsiStr();
  long format = 0;
  const long status = Invocation(document, row->formatProperty, nullptr, 0, false, kLocale).Get(format);
  // The status is tested along with the value because format starts at 0: without that test a
  // failed read in Word would pass for "doc". For Word, 0 gives "doc", 13 gives "docm", and a
  // failure or another number gives "docx". Excel falls back to "xlsx" in the same way, while the
  // default branch answers with an empty text unless the format is 1.
  switch (host) {
    case kOfficeWord:
      if (status >= 0 && format == 0) return AnsiStr("doc");
      return AnsiStr(status >= 0 && format == 13 ? "docm" : "docx");
    case kOfficeExcel:
      if (status >= 0 && format == 52) return AnsiStr("xlsm");
      return AnsiStr(status >= 0 && format == 56 ? "xls" : "xlsx");
    default:
      return status >= 0 && format == 1 ? AnsiStr("vsdx") : AnsiStr();
  }
}

bool OfficeFormatFromExtension(int host, const QivGuiBase::File& file, long& format, bool& known) {
  known = false;
  const AnsiStr extension = file.GetExtension();
  for (const Format& f : kFormats) {
    // The comparison takes "DOCM" for "docm". When nothing matches, format is not written, and
    // OfficeSaveDocument relies on that to keep its default.
    if (f.host != host || !extension.IsEqual(f.extension, true)) continue;
    format = f.format;
    known = true;
    return true;
  }
  return false;
}

HRESULT OfficeSaveDocument(int host, IDispatch* document, const AnsiStr& path, const char* caller, AnsiStr& message) {
  const Row* row = RowOf(host);
  if (row == nullptr || document == nullptr) return E_INVALIDARG;
  // No path means saving in place. The document is marked as changed before the save is called,
  // and the outcome of that put is not looked at: the status and the message returned are those of
  // the save.
  if (!path.IsValid()) {
    {
      Invocation put(document, row->saved, nullptr, 1, false, kLocale);
      if (row->savedKind == Kind::kBool)
        put.Put(false);
      else
        put.Put(0L);
    }
    Invocation save(document, row->save, nullptr, 0, false, kLocale);
    save.Call();
    save.Msg(message);
    return StatusOf(save);
  }
  const QivGuiBase::File file(path);
  const AnsiStr name = file.GetName();
  if (host == kOfficeExcel) {
    // The workbook takes the place of an existing file only once that is gone: Excel would ask.
    if (!file.Exists()) {
      Trace(1, QivGuiBase::FmtArgs("%s: saving as [%s]", caller, name.GetStr()).GetStr());
    } else if (file.Remove(false)) {
      Trace(1, QivGuiBase::FmtArgs("%s: overwriting [%s]", caller, name.GetStr()).GetStr());
    } else {
      // The error code is fetched directly after the failed removal, before other calls can
      // replace it. The failure is only traced, and the save below is still tried, so the caller
      // gets Excel's own answer.
      const AnsiStr reason = QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(GetLastError()));
      Trace(4, QivGuiBase::FmtArgs("%s: removing [%s] failed: %s", caller, name.GetStr(), reason.GetStr()).GetStr());
    }
  } else {
    Trace(1, QivGuiBase::FmtArgs("%s: saving as [%s]", caller, name.GetStr()).GetStr());
  }
  long format = row->defaultFormat;
  bool known = false;
  // The return value can be ignored: for an unknown extension format still holds the row's
  // default.
  OfficeFormatFromExtension(host, file, format, known);
  Invocation saveAs(document, row->saveAs, nullptr, row->saveAsDeclared, false, kLocale);
  saveAs.Arg(1, name);
  // Visio's row declares one argument, so a second one must not be given there.
  if (row->saveAsFormat) saveAs.Arg(2, format);
  saveAs.Call();
  saveAs.Msg(message);
  return StatusOf(saveAs);
}

HRESULT OfficeGetSaved(int host, IDispatch* document, bool& saved) {
  // Set before the checks, so that a bad host or a null document reads as unsaved along with
  // E_INVALIDARG.
  saved = false;
  const Row* row = RowOf(host);
  if (row == nullptr || document == nullptr) return E_INVALIDARG;
  Invocation get(document, row->saved, nullptr, 0, false, kLocale);
  get.Get(saved);
  return StatusOf(get);
}

HRESULT OfficePutSaved(int host, IDispatch* document, bool saved) {
  const Row* row = RowOf(host);
  if (row == nullptr || document == nullptr) return E_INVALIDARG;
  Invocation put(document, row->saved, nullptr, 1, false, kLocale);
  // PowerPoint's flag is a tri-state long: -1 for saved.
  if (row->savedKind == Kind::kBool)
    put.Put(saved);
  else
    put.Put(saved ? -1L : 0L);
  return StatusOf(put);
}

// ---- applications and runs ----

unsigned OfficeApp::GetDocCount() {
  const Row* row = RowOf(host_);
  if (row == nullptr || !IsValid()) return 0;
  IDispatch* documents = nullptr;
  {
    Invocation get(target_, row->documents, nullptr, 0, false, kLocale);
    get.Get(&documents);
    // The status of each read becomes the object's own, so a failure here makes the application
    // object invalid for later queries too.
    status_ = StatusOf(get);
  }
  if (documents == nullptr) return 0;
  long count = 0;
  {
    Invocation get(documents, row->count, nullptr, 0, false, kLocale);
    get.Get(count);
    status_ = StatusOf(get);
  }
  documents->Release();
  // A count of -1 becomes 0; cast directly it would turn into a huge unsigned number.
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

AnsiStr OfficeApp::GetName() {
  const Row* row = RowOf(host_);
  if (row == nullptr) return AnsiStr();
  AnsiStr name;
  if (IsValid()) {
    Invocation get(target_, row->name, nullptr, 0, false, kLocale);
    get.Get(name);
    status_ = StatusOf(get);
  }
  // The fixed name covers up a failed read in the result, but not in the object: status_ keeps the
  // failure.
  return name.IsValid() ? name : AnsiStr(row->fixedName);
}

unsigned OfficeApp::GetVersion() {
  const Row* row = RowOf(host_);
  if (row == nullptr || !IsValid()) return 0;
  AnsiStr text;
  {
    Invocation get(target_, row->version, nullptr, 0, false, kLocale);
    get.Get(text);
    status_ = StatusOf(get);
  }
  unsigned version = 0;
  // Stops at the first character that is not a digit: "16.0.1234" gives 16, "x16" and an empty
  // text give 0.
  for (unsigned i = 0; i < text.GetLen(); ++i) {
    const char c = text.GetStr()[i];
    if (c < '0' || c > '9') break;
    version = version * 10 + static_cast<unsigned>(c - '0');
  }
  return version;
}

void OfficeApp::BeginRun(int mode, long& saved) {
  // Lets go of an application still held from an earlier Begin before another one is started.
  Exit();
  const Row* row = RowOf(host_);
  if (row == nullptr) {
    status_ = E_INVALIDARG;
    return;
  }
  CLSID clsid{};
  // Fails when the application is not registered on this machine; the run then stays without a
  // target and carries this status.
  status_ = CLSIDFromProgID(row->progId, &clsid);
  if (status_ < 0) return;
  IDispatch* application = nullptr;
  status_ = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void**>(&application));
  if (status_ < 0 || application == nullptr) {
    // Success without an object is made a failure, so that the run does not look usable.
    if (status_ >= 0) status_ = E_NOINTERFACE;
    return;
  }
  // Init takes a reference of its own, so the one from CoCreateInstance is given back here. The
  // order matters: released first, the application could be gone before the run holds it.
  Init(application);
  application->Release();
  if (mode == 1 || mode == 2) Put(target_, row->alerts, row->alertsKind, row->alertsValue);
  // Where the row has no security member, mode 2 comes to the same as mode 1.
  if (mode != 2 || row->security == 0) return;
  // Documents from the server must not run their macros: a level that cannot be forced ends the
  // run rather than leaving the application's own level in force.
  long level = 3;
  long failure = E_FAIL;
  // The variable carries the wanted level in and the level to put back out. If 1 was found, saved
  // becomes 1; if the level was already 3, it becomes 0 and nothing is restored later.
  if (ModifySecurity(row->security, level, &failure)) {
    saved = level;
    return;
  }
  // The quit needs target_, so it precedes Exit. Exit sets a status of its own, so the reason for
  // the refusal is stored last.
  Method(target_, row->quit, row->quitTakesFalse);
  Exit();
  status_ = failure;
}

void OfficeApp::RestoreSecurity(long& saved) {
  const Row* row = RowOf(host_);
  // A saved level of 0 means there is nothing to put back. Clearing it at the end keeps a second
  // call from restoring again.
  if (row == nullptr || row->security == 0 || saved == 0) return;
  long level = saved;
  ModifySecurity(row->security, level);
  saved = 0;
}

void OfficeApp::EndRun(long& saved) {
  const Row* row = RowOf(host_);
  // The run's destructor calls End even after an End or a Leave. The target is null by then, so
  // nothing is quit twice, and an application handed to the user is not closed.
  if (row == nullptr || target_ == nullptr) return;
  // The level has to go back while the application still answers: before the quit, and before Exit
  // drops the target.
  RestoreSecurity(saved);
  Method(target_, row->quit, row->quitTakesFalse);
  Exit();
}

void OfficeApp::LeaveRun(int mode, long& saved) {
  const Row* row = RowOf(host_);
  if (row == nullptr || target_ == nullptr) return;
  // The user's macro level is restored before the application is shown. There is no quit on this
  // path: the run merely gives up its reference.
  RestoreSecurity(saved);
  if (mode == 2) {
    Put(target_, row->visible, row->visibleKind, row->visibleValue);
    if (row->activateApp != 0) Method(target_, row->activateApp, false);
  }
  Exit();
}

// ---- documents ----

OfficeDoc::~OfficeDoc() { Close(); }

OfficeDoc& OfficeDoc::Open(const OfficeApp& application, const AnsiStr& file, bool readOnly) {
  Exit();
  const Row* row = RowOf(host_);
  // An application whose run failed passes its status on to the document: after a refused security
  // level the document reports E_ACCESSDENIED too.
  if (!CanInitFrom(application) || row == nullptr) return *this;
  IDispatch* documents = nullptr;
  {
    Invocation get(static_cast<IDispatch*>(application), row->documents, nullptr, 0, false, kLocale);
    get.Get(&documents);
    status_ = StatusOf(get);
    get.Msg(message_);
  }
  if (status_ < 0 || documents == nullptr) {
    if (documents != nullptr) documents->Release();
    return *this;
  }
  IDispatch* document = nullptr;
  {
    Invocation open(documents, row->open, nullptr, row->openDeclared, false, kLocale);
    open.Arg(1, file);
    // Read-only goes in a different place and type for each application: the third argument as a
    // bool for Word and Excel, the second as -1 or 0 for PowerPoint, and the second as 130 or 128
    // for Visio.
    switch (host_) {
      case kOfficeWord:
        open.Arg(2, false).Arg(3, readOnly).Arg(4, false);
        break;
      case kOfficeExcel:
        open.Arg(2, false).Arg(3, readOnly);
        break;
      case kOfficePowerPoint:
        open.Arg(2, readOnly ? -1L : 0L);
        break;
      default:
        open.Arg(2, readOnly ? 130L : 128L);
        break;
    }
    open.Call().Res(&document);
    status_ = StatusOf(open);
    open.Msg(message_);
  }
  // The reference that came with the result becomes the object's own, with no AddRef. A call that
  // succeeds without a document counts as a failure.
  if (document != nullptr) {
    target_ = document;
  } else if (status_ >= 0) {
    status_ = E_UNEXPECTED;
  }
  documents->Release();
  return *this;
}

OfficeDoc& OfficeDoc::FromActive(const OfficeApp& application) {
  Exit();
  const Row* row = RowOf(host_);
  if (!CanInitFrom(application) || row == nullptr) return *this;
  IDispatch* document = nullptr;
  Invocation get(static_cast<IDispatch*>(application), row->active, nullptr, 0, true, kLocale);
  get.Get(&document);
  status_ = StatusOf(get);
  get.Msg(message_);
  // As in Open, the reference received is kept and an empty success becomes E_UNEXPECTED.
  if (document != nullptr)
    target_ = document;
  else if (status_ >= 0)
    status_ = E_UNEXPECTED;
  return *this;
}

OfficeDoc& OfficeDoc::FromRunning(const char* item) {
  Exit();
  IDispatch* object = nullptr;
  // The lookup and the check work on these locals. The check is given both the host that was found
  // and the one wanted, and may still change status, message and object, so the members are set
  // only after it.
  int found = host_;
  long status = status_;
  LookupRunningObjectTable(item, status, object, found);
  CheckRunningDocument(item, status, message_, object, found, host_);
  status_ = status;
  target_ = object;
  return *this;
}

OfficeDoc& OfficeDoc::Save(const AnsiStr& path) {
  const Row* row = RowOf(host_);
  if (row == nullptr || !IsValid()) return *this;
  // The class name from the row heads the trace lines, as in "WordDoc: saving as [". A failed save
  // leaves its status here, and further saves or exports then do nothing.
  status_ = OfficeSaveDocument(host_, target_, path, row->docClass, message_);
  return *this;
}

OfficeDoc& OfficeDoc::Export(const char* file, unsigned first, unsigned last) {
  if (!IsValid()) return *this;
  switch (host_) {
    case kOfficeWord:
      status_ = WORD_Export(message_, target_, file, first, last);
      break;
    case kOfficeExcel:
      status_ = EXCEL_Export(message_, target_, file, first, last);
      break;
    case kOfficePowerPoint:
      status_ = PPT_Export(message_, target_, file, first, last);
      break;
    case kOfficeVisio:
      status_ = VISIO_Export(message_, target_, file, first, last);
      break;
    default:
      break;
  }
  return *this;
}

OfficeDoc& OfficeDoc::Close() {
  const Row* row = RowOf(host_);
  // Tests the target and not the status, so a document whose last call failed is still closed.
  // Once closed or left the target is null, which makes the destructor's call harmless.
  if (target_ == nullptr || row == nullptr) return *this;
  Method(target_, row->close, row->closeTakesFalse);
  Exit();
  return *this;
}

OfficeDoc& OfficeDoc::Leave(int mode) {
  const Row* row = RowOf(host_);
  // Leaving never closes the document. Since Exit clears the target, the destructor does not close
  // it later either.
  if (target_ == nullptr || row == nullptr) return *this;
  if (mode == 2) {
    if (row->activateDoc != 0) {
      Method(target_, row->activateDoc, false);
    } else if (host_ == kOfficePowerPoint) {
      // Takes the first window in the presentation's collection; when there is none, nothing is
      // activated.
      QivGuiBase::CollectionObject windows(*this, 0x7E1);
      QivGuiBase::AutomationObject window;
      if (windows.BindNext(window)) Method(window, 0x7DF, false);
    } else if (host_ == kOfficeVisio) {
      VISIO_ActivateDocumentWindow(target_);
    }
  }
  Exit();
  return *this;
}

bool OfficeDoc::GetDirtyFlag() {
  const Row* row = RowOf(host_);
  if (row == nullptr || !IsValid()) return true;
  bool saved = false;
  // The status stays in the local call and is not copied to status_, so a flag that cannot be read
  // answers true without making the document invalid.
  Invocation get(target_, row->saved, nullptr, 0, false, kLocale);
  get.Get(saved);
  return static_cast<long>(get) < 0 || !saved;
}

QivGuiBase::File OfficeDoc::GetFile() { return OfficeGetActiveFile(host_, target_); }

AnsiStr OfficeDoc::GetName() { return OfficeGetActiveName(host_, target_); }

bool OfficeDoc::GetApplication(IDispatch** application) {
  // A null out pointer is refused; otherwise the result is nulled before the other checks, so the
  // caller finds null after each failure.
  if (application == nullptr) return false;
  *application = nullptr;
  const Row* row = RowOf(host_);
  if (row == nullptr || !IsValid()) return false;
  Invocation(target_, row->docApplication, nullptr, 0, false, kLocale).Get(application);
  return *application != nullptr;
}

}  // namespace QivTP
