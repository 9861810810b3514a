// The add-in server's save, touch and close requests on its host's documents.
#include <cstring>

#include "qiv/etc/tp/source/tpexcel/excelexport.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpppt/pptexport.h"
#include "qiv/etc/tp/source/tpvisio/visioexport.h"
#include "qiv/etc/tp/source/tpword/wordexport.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP::ComAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

constexpr unsigned long kSaveLocale = LOCALE_USER_DEFAULT;

void SaveTrace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

// The extension of a path's last element, without its dot; empty for none.
const char* SaveExtension(const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr || std::strpbrk(dot, "\\/") != nullptr) return "";
  return dot + 1;
}

struct SaveFormat {
  const char* extension;
  long format;
};

// The format argument of a save under a name: by extension (any case), else the first entry's.
long SaveFormatOf(const char* path, std::initializer_list<SaveFormat> formats) {
  const char* ext = SaveExtension(path);
  for (const SaveFormat& f : formats)
    if (strcasecmp(ext, f.extension) == 0) return f.format;
  return formats.begin()->format;
}

// Puts the saved flag: Word, Excel and Visio a Boolean, PowerPoint the long -1 or 0.
long SavePutFlag(Server::HostType host, IDispatch* document, bool saved, AnsiStr& error) {
  long dispid = 0;
  switch (host) {
    case Server::kHostWord:
      dispid = 40;
      break;
    case Server::kHostExcel:
      dispid = 298;
      break;
    case Server::kHostPowerPoint:
      dispid = 2027;
      break;
    case Server::kHostVisio:
      dispid = 1610743922;
      break;
    default:
      return S_FALSE;
  }
  Invocation put(document, dispid, "Saved", 1, false, kSaveLocale);
  if (host == Server::kHostPowerPoint)
    put.Put(saved ? -1L : 0L);
  else
    put.Put(saved);
  if (static_cast<long>(put) < 0) put.Msg(error);
  return put;
}

}  // namespace

void Server::TouchDocument(IDispatch* document, AnsiStr& error) {
  if (document != nullptr) SavePutFlag(hostType_, document, false, error);
}

void Server::UnTouchDocument(IDispatch* document, AnsiStr& error) {
  if (document != nullptr) SavePutFlag(hostType_, document, true, error);
}

void Server::SaveDocument(IDispatch* document, AnsiStr& error, const AnsiStr& path) {
  if (document == nullptr || (hostType_ == kHostOutlook && path.GetLen() == 0)) return;
  if (path.GetLen() == 0) {
    long save = 0;
    switch (hostType_) {
      case kHostWord:
        save = 108;
        break;
      case kHostExcel:
        save = 283;
        break;
      case kHostPowerPoint:
        save = 2035;
        break;
      case kHostVisio:
        save = 12;
        break;
      default:
        return;
    }
    // The flag goes down first so that the application really writes.
    AnsiStr ignored;
    SavePutFlag(hostType_, document, false, ignored);
    Invocation call(document, save, "Save", 0, false, kSaveLocale);
    call.Call();
    if (static_cast<long>(call) < 0) {
      call.Msg(error);
      if (error.GetLen() == 0) error = "Saving document failed";
    }
    return;
  }
  const char* p = path.GetStr();
  long dispid = 0;
  unsigned declared = 2;
  long format = -1;
  const char* host = "";
  switch (hostType_) {
    case kHostOutlook:
      dispid = 61521;
      format = SaveFormatOf(p, {{"msg", 9}, {"vcf", 6}, {"vcs", 7}, {"ics", 8}});
      host = "Outlook";
      break;
    case kHostWord:
      dispid = 376;
      declared = 16;
      format = SaveFormatOf(p, {{"docx", 12}, {"doc", 0}, {"docm", 13}});
      host = "Word";
      break;
    case kHostExcel:
      dispid = 284;
      declared = 11;
      format = SaveFormatOf(p, {{"xlsx", 51}, {"xls", 56}, {"xlsm", 52}});
      host = "Excel";
      break;
    case kHostPowerPoint:
      dispid = 2036;
      declared = 3;
      format = SaveFormatOf(p, {{"pptx", 24}, {"ppt", 1}, {"pptm", 25}});
      host = "PowerPoint";
      break;
    case kHostVisio:
      dispid = 13;
      declared = 1;
      host = "Visio";
      break;
    default:
      return;
  }
  const QivGuiBase::File file(path);
  if (hostType_ == kHostExcel && file.Exists()) {
    // Excel does not overwrite silently.
    if (file.Remove(false)) {
      SaveTrace(1, QivGuiBase::FmtArgs("Save[Excel]: overwriting [%s]", p));
    } else {
      const unsigned long last = GetLastError();
      SaveTrace(4, QivGuiBase::FmtArgs("Save[Excel]: removing [%s] failed (%lu)", p, last));
    }
  } else {
    SaveTrace(1, QivGuiBase::FmtArgs("Save[%s]: saving as [%s]", host, p));
  }
  Invocation call(document, dispid, "SaveAs", declared, false, kSaveLocale);
  call.Arg(1, path);
  if (format >= 0) call.Arg(2, format);
  call.Call();
  if (static_cast<long>(call) < 0) {
    call.Msg(error);
    if (error.GetLen() == 0) error = QivGuiBase::FmtArgs("Saving document as [%s] failed", p);
  }
}

void Server::CloseDocument(IDispatch* document, AnsiStr& error) {
  if (document == nullptr) return;
  long dispid = 0;
  unsigned declared = 0;
  switch (hostType_) {
    case kHostWord:
      dispid = 1105;
      declared = 3;
      break;
    case kHostExcel:
      dispid = 277;
      declared = 3;
      break;
    case kHostPowerPoint:
      dispid = 2039;
      break;
    case kHostVisio:
      dispid = 23;
      break;
    default:
      return;
  }
  // Without saving: Word's and Excel's first argument says so, the others close unsaved anyway.
  Invocation call(document, dispid, "Close", declared, false, kSaveLocale);
  if (declared > 0) call.Arg(1, false);
  call.Call();
  if (static_cast<long>(call) < 0) call.Msg(error);
}

void Server::ExportDocument(IDispatch* document, AnsiStr& error, const AnsiStr& path, unsigned from, unsigned to) {
  if (document == nullptr) return;
  const char* file = path.GetStr();
  switch (hostType_) {
    case kHostWord:
      QivTP::WORD_Export(error, document, file, from, to);
      break;
    case kHostExcel:
      QivTP::EXCEL_Export(error, document, file, from, to);
      break;
    case kHostPowerPoint:
      QivTP::PPT_Export(error, document, file, from, to);
      break;
    case kHostVisio:
      QivTP::VISIO_Export(error, document, file, from, to);
      break;
    default:
      break;
  }
}

}  // namespace QivTP::ComAddIn
