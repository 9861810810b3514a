// The running document: see runningdoc.h.
#include "qiv/etc/tp/source/tprunning/runningdoc.h"

#include "qiv/etc/tp/source/tpoutlook/attachremove.h"
#include "qiv/etc/tp/source/tpoutlook/itemexport.h"
#include "qiv/etc/tp/source/tprunning/officeapps.h"
#include "qiv/etc/tp/source/tprunning/rot.h"
#include "qiv/etc/tp/source/tpword/wordexport.h"
#include "qiv/etc/tp/source/tpword/wordinsert.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/strings/format.h"

namespace QivTP {

using QivGuiBase::AnsiStr;

namespace {

constexpr int kRunningOutlook = 2;

void RunningTrace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

const char* RunningName(int host) {
  switch (host) {
    case kOfficeWord: return "RunningDoc[Word]";
    case kOfficeExcel: return "RunningDoc[Excel]";
    case kOfficePowerPoint: return "RunningDoc[PowerPoint]";
    default: return "RunningDoc[Visio]";
  }
}

// The document class's own members over the held document for one operation; the document is
// only lent: it is let go before the lender's destructor could close it.
class LentOfficeDoc final : public OfficeDoc {
 public:
  LentOfficeDoc(int host, IDispatch* document) : OfficeDoc(host) { Init(document); }
  ~LentOfficeDoc() override { Exit(); }
};

}  // namespace

RunningDoc& RunningDoc::FromRunning(const char* item) {
  Exit();
  host_ = 1;
  IDispatch* object = nullptr;
  long status = status_;
  LookupRunningObjectTable(item, status, object, host_);
  status_ = static_cast<HRESULT>(status);
  target_ = object;
  if (object == nullptr) {
    message_ = RunningDocumentError(item, status);
    status_ = static_cast<HRESULT>(status);
  }
  return *this;
}

RunningDoc& RunningDoc::Save(const AnsiStr& path, bool flag, long number) {
  if (!IsValid() || target_ == nullptr) return *this;
  if (host_ == kRunningOutlook) {
    if (!path.IsValid()) return *this;
    const QivGuiBase::Directory directory(path);
    RunningTrace(1, QivGuiBase::FmtArgs("RunningDoc[Outlook]: saving to [%s]", directory.GetName().GetStr()));
    LONG status = status_;
    OUTL_Items(status, message_, target_, directory, false, flag, static_cast<LONG>(number), nullptr, true, nullptr,
               nullptr, nullptr, nullptr, nullptr, nullptr);
    status_ = status;
    return *this;
  }
  if (!IsOffice()) return *this;
  status_ = OfficeSaveDocument(host_, target_, path, RunningName(host_), message_);
  return *this;
}

RunningDoc& RunningDoc::Export(const char* file, unsigned first, unsigned last) {
  if (!IsValid() || target_ == nullptr || !IsOffice()) return *this;
  LentOfficeDoc document(host_, target_);
  document.Export(file, first, last);
  status_ = static_cast<HRESULT>(document.GetStatus());
  message_ = document.GetMessage();
  return *this;
}

RunningDoc& RunningDoc::Close() {
  if (target_ == nullptr) return *this;
  if (IsOffice()) {
    LentOfficeDoc document(host_, target_);
    document.Close();
  }
  Exit();
  return *this;
}

RunningDoc& RunningDoc::Leave(int mode) {
  if (target_ == nullptr) return *this;
  if (IsOffice()) {
    LentOfficeDoc document(host_, target_);
    document.Leave(mode);
  }
  Exit();
  return *this;
}

bool RunningDoc::GetDirtyFlag() {
  if (!IsOffice() || !IsValid() || target_ == nullptr) return true;
  bool saved = false;
  status_ = OfficeGetSaved(host_, target_, saved);
  return status_ < 0 || !saved;
}

RunningDoc& RunningDoc::SetDirtyFlag(bool dirty) {
  if (!IsOffice() || !IsValid() || target_ == nullptr) return *this;
  status_ = OfficePutSaved(host_, target_, !dirty);
  return *this;
}

QivGuiBase::File RunningDoc::GetFile() {
  return IsOffice() ? OfficeGetActiveFile(host_, target_) : QivGuiBase::File();
}

AnsiStr RunningDoc::GetName() { return IsOffice() ? OfficeGetActiveName(host_, target_) : AnsiStr(); }

bool RunningDoc::GetApplication(IDispatch** application) {
  if (application == nullptr) return false;
  *application = nullptr;
  if (!IsOffice() || !IsValid() || target_ == nullptr) return false;
  LentOfficeDoc document(host_, target_);
  return document.GetApplication(application);
}

QivGuiGui::Metafile RunningDoc::GetPage() {
  if (host_ != kOfficeWord || target_ == nullptr) return QivGuiGui::Metafile();
  return WORD_GetPage(target_);
}

RunningDoc& RunningDoc::RemoveAttachments() {
  if (host_ != kRunningOutlook || !IsValid() || target_ == nullptr) return *this;
  LONG status = S_FALSE;
  OUTL_RemoveAttachments(status, message_, target_);
  status_ = status;
  if (status_ < 0) RunningTrace(4, AnsiStr("Unable to remove attachments"));
  return *this;
}

RunningDoc& RunningDoc::LinkFragment(AnsiStr& out, const AnsiStr& text, bool asProperty) {
  if (host_ != kOfficeWord || !IsValid() || target_ == nullptr) return *this;
  WORD_LinkFragment(out, target_, text, asProperty);
  return *this;
}

}  // namespace QivTP
