// Word, Excel, PowerPoint and Visio driven late-bound by their member numbers alone: the application
// table (one row per host type, 3 Word, 4 Excel, 5 PowerPoint, 6 Visio), the application, run and
// document objects every application's classes are made of, and the per-application document
// functions (file, name, extension, save format). Each object is an automation object: a failed step
// leaves its HRESULT as the status and the application's message as the error text, and an object
// whose status is negative does nothing further. Objects are plain values of one thread.
#pragma once

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {

// The Office host numbers the automation objects choose their members by.
enum OfficeHost : int { kOfficeWord = 3, kOfficeExcel = 4, kOfficePowerPoint = 5, kOfficeVisio = 6 };

// The application object: its queries. Run objects are application objects too.
class QIVTP_API OfficeApp : public QivGuiBase::AutomationObject {
 public:
  // Open documents; 0 when invalid, on failure or for a count below 1.
  unsigned GetDocCount();
  // The application's name; its fixed name when it gives none or the call fails.
  QivGuiBase::AnsiStr GetName();
  // The leading decimal digits of the version text; 0 when invalid or on failure.
  unsigned GetVersion();
  int GetHostType() const { return host_; }

 protected:
  explicit OfficeApp(int host) : host_(host) {}
  // Run mode 0 leaves the settings alone, 1 switches alerts off, 2 also forces macro security 3;
  // saved receives the level to put back (0: nothing).
  void BeginRun(int mode, long& saved);
  void EndRun(long& saved);
  void LeaveRun(int mode, long& saved);

 private:
  void RestoreSecurity(long& saved);
  int host_;
};

// The run object of one application: run mode 0 leaves its settings alone, 1 switches its alerts
// off, 2 also forces its macro security to 3 (where it has one); the level found is put back by End
// (which also quits the application without saving) and Leave (with exit mode 2 the application
// stays visible for the user); both release it. Self is the application's own run class, which the
// members return for chaining.
template <class Self, class App>
class OfficeRunOf : public App {
 public:
  explicit OfficeRunOf(int mode) : mode_(mode) {}
  ~OfficeRunOf() override { End(); }
  Self& Begin() {
    this->BeginRun(mode_, saved_);
    return static_cast<Self&>(*this);
  }
  Self& End() {
    this->EndRun(saved_);
    return static_cast<Self&>(*this);
  }
  Self& Leave(int mode) {
    this->LeaveRun(mode, saved_);
    return static_cast<Self&>(*this);
  }
  long GetSavedSecurity() const { return saved_; }

 private:
  int mode_;
  long saved_ = 0;
};

// A document (workbook, presentation, drawing) of one application.
class QIVTP_API OfficeDoc : public QivGuiBase::AutomationObject {
 public:
  ~OfficeDoc() override;
  OfficeDoc& Open(const OfficeApp& application, const QivGuiBase::AnsiStr& file, bool readOnly);
  OfficeDoc& FromActive(const OfficeApp& application);
  // The document open under the file name (or, for Word, Outlook's editor of a special item).
  OfficeDoc& FromRunning(const char* item);
  // With a path: saved there in the format its extension chooses; without: saved in place.
  OfficeDoc& Save(const QivGuiBase::AnsiStr& path = QivGuiBase::AnsiStr());
  // As PDF; a last page of 0 exports every page.
  OfficeDoc& Export(const char* file, unsigned first, unsigned last);
  OfficeDoc& Close();
  // With exit mode 2 the document's window comes to the front; released in every case.
  OfficeDoc& Leave(int mode);
  // True for unsaved changes, also when invalid or when the saved flag cannot be read.
  bool GetDirtyFlag();
  QivGuiBase::File GetFile();
  QivGuiBase::AnsiStr GetName();
  // The document's application with a reference for the caller.
  bool GetApplication(IDispatch** application);
  int GetHostType() const { return host_; }

 protected:
  explicit OfficeDoc(int host) : host_(host) {}

 private:
  int host_;
};

// The per-application document functions, by host type; a null document gives an empty result.
QIVTP_API QivGuiBase::File OfficeGetActiveFile(int host, IDispatch* document);
QIVTP_API QivGuiBase::AnsiStr OfficeGetActiveName(int host, IDispatch* document);
// Word "doc"/"docm"/"docx", Excel "xlsm"/"xls"/"xlsx", Visio "vsdx" or empty; PowerPoint has none.
QIVTP_API QivGuiBase::AnsiStr OfficeGetExtension(int host, IDispatch* document);
// The save format of the file's extension; false with known false when the table has none.
QIVTP_API bool OfficeFormatFromExtension(int host, const QivGuiBase::File& file, long& format, bool& known);
// The document classes' saving for any document of the type, the trace lines naming the caller
// ("WordDoc", "RunningDoc[Word]"): with a path there in the format its extension chooses (Excel
// removes an existing file first), without one in place. The last call's status, its message.
QIVTP_API HRESULT OfficeSaveDocument(int host, IDispatch* document, const QivGuiBase::AnsiStr& path, const char* caller,
                                     QivGuiBase::AnsiStr& message);
// The document's saved flag, read or put; the call's status.
QIVTP_API HRESULT OfficeGetSaved(int host, IDispatch* document, bool& saved);
QIVTP_API HRESULT OfficePutSaved(int host, IDispatch* document, bool saved);

}  // namespace QivTP
