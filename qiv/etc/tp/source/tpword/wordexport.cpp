// Word's export, page picture and selection: see wordexport.h.
#include "qiv/etc/tp/source/tpword/wordexport.h"

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

// Drives a Word document through late-bound calls to write it as PDF, to fetch the picture of a
// page and to find its selection. Each function answers a null document before it makes any call.
// The export reports by status and message, the picture search traces its failed pages and ends
// with an empty metafile at worst, and the selection search hands out a reference that the caller
// releases.
constexpr unsigned long kLocale = 0x400;

void Trace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

}  // namespace

long WORD_Export(AnsiStr& error, IDispatch* document, const char* file, unsigned first, unsigned last) {
  if (document == nullptr || file == nullptr || *file == '\0') return S_FALSE;
  bool locked = false;
  Invocation(document, 0x57, nullptr, 0, false, kLocale).Get(locked);
  // The refusal comes before the save call is even set up, so no file appears. No call to Word has
  // failed at this point, so the text is the system's own for access denied.
  if (locked) {
    error = QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(E_ACCESSDENIED)));
    return E_ACCESSDENIED;
  }
  const QivGuiBase::File target(file);
  Invocation save(document, 0x228, nullptr, 15, false, kLocale);
  save.Arg(1, target.GetName()).Arg(2, 17L);
  // Only last decides. First 2 with last 3 sends 3, 2 and 3 as arguments 5 to 7; first 3 with last
  // 0 sends 0 as argument 5 and ignores first.
  if (last != 0) {
    Trace(1, QivGuiBase::FmtArgs("Export[Word]: saving pages %ld..%ld to [%s]", static_cast<long>(first),
                                 static_cast<long>(last), target.GetName().GetStr()));
    save.Arg(5, 3L).Arg(6, static_cast<long>(first)).Arg(7, static_cast<long>(last));
  } else {
    Trace(1, QivGuiBase::FmtArgs("Export[Word]: saving all pages to [%s]", target.GetName().GetStr()));
    save.Arg(5, 0L);
  }
  save.Arg(9, true).Call().Msg(error);
  return save;
}

QivGuiGui::Metafile WORD_GetPage(IDispatch* document) {
  if (document == nullptr) return QivGuiGui::Metafile();
  const QivGuiBase::AutomationObject held(document);
  // Stands outside the loops so that the numbers in the trace run on across panes and windows.
  unsigned failed = 0;
  QivGuiBase::CollectionObject windows(held, 0x22);
  QivGuiBase::AutomationObject window;
  while (windows.BindNext(window)) {
    QivGuiBase::CollectionObject panes(window, 0x3);
    QivGuiBase::AutomationObject pane;
    while (panes.BindNext(pane)) {
      QivGuiBase::CollectionObject pages(pane, 0x13);
      QivGuiBase::AutomationObject page;
      while (pages.BindNext(page)) {
        Invocation picture(page, "WORD_RNG", "Metafile", 0x8, 0, false, kLocale);
        picture.Get();
        if (static_cast<long>(picture) >= 0) {
          unsigned count = 0;
          // The bytes lie in the result that picture holds, so the metafile is built from them
          // while picture still exists.
          const void* bytes = QivGuiBase::AccessRawPointer(&picture.Res(), count);
          return QivGuiGui::Metafile(static_cast<const unsigned char*>(bytes), count);
        }
        AnsiStr reason;
        picture.Msg(reason);
        Trace(4, QivGuiBase::FmtArgs("WordDoc::GetPage: [%u] failed: %s", ++failed, reason.GetStr()));
      }
    }
  }
  return QivGuiGui::Metafile();
}

bool WORD_GetActiveSelection(AnsiStr& error, IDispatch* document, IDispatch** selection) {
  if (selection == nullptr) return false;
  *selection = nullptr;
  if (document == nullptr) return false;
  IDispatch* window = nullptr;
  // No message is taken here: a document without a window is no error, it only leads to the
  // application below.
  Invocation(document, 0x2A, nullptr, 0, true, kLocale).Get(&window);
  if (window != nullptr) {
    Invocation read(window, 0x4, nullptr, 0, false, kLocale);
    read.Get(selection).Msg(error);
    window->Release();
    // A window settles the answer: when it yields no selection, the application is not asked as
    // well.
    return *selection != nullptr;
  }
  IDispatch* application = nullptr;
  {
    Invocation read(document, 0x1, nullptr, 0, false, kLocale);
    read.Get(&application).Msg(error);
  }
  if (application == nullptr) return false;
  {
    Invocation read(application, 0x5, nullptr, 0, false, kLocale);
    read.Get(selection).Msg(error);
  }
  application->Release();
  return *selection != nullptr;
}

}  // namespace QivTP
