// Visio's export and window activation: see visioexport.h.
#include "qiv/etc/tp/source/tpvisio/visioexport.h"

#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {
namespace {

using QivGuiBase::Invocation;

// Drives a late-bound Visio document through numbered members by way of Invocation, once to save
// it to a file and once to bring forward the window that shows it. The export fills a
// twelve-argument call and returns that call's own status. The activation reaches the application
// through the document, walks its windows and compares documents with IdOf; it reports nothing
// back.
constexpr unsigned long kLocale = 0x400;

// The document's identifier; false when it cannot be read or is -1 (none).
bool IdOf(IDispatch* document, long& id) {
  Invocation read(document, 0x600200C5, nullptr, 0, false, kLocale);
  read.Get(id);
  return static_cast<long>(read) >= 0 && id != -1;
}

}  // namespace

long VISIO_Export(QivGuiBase::AnsiStr& error, IDispatch* document, const char* file, unsigned first, unsigned last) {
  // S_FALSE is not negative, so a caller that tests only for a negative status takes a call
  // without document or file name as passed, with error left as it was.
  if (document == nullptr || file == nullptr || *file == '\0') return S_FALSE;
  const QivGuiBase::File target(file);
  Invocation save(document, 0x600200E2, nullptr, 12, false, kLocale);
  save.Arg(1, 1L).Arg(2, target.GetName()).Arg(3, 1L);
  const QivGuiBase::AnsiStr line =
      last != 0 ? QivGuiBase::FmtArgs("Export[Visio]: saving pages %ld..%ld to [%s]", static_cast<long>(first),
                                      static_cast<long>(last), target.GetName().GetStr())
                : QivGuiBase::FmtArgs("Export[Visio]: saving all pages to [%s]", target.GetName().GetStr());
  QivGuiTrace::TraceStr(0x1000, 1, "QIVTP", __FILE__, __LINE__, line.GetStr());
  // last alone picks the case: 2 and 4 fill arguments 4 to 6 with 1, 2, 4, while 2 and 0 ignore
  // first and set only argument 4, to 0.
  if (last != 0)
    save.Arg(4, 1L).Arg(5, static_cast<long>(first)).Arg(6, static_cast<long>(last));
  else
    save.Arg(4, 0L);
  save.Arg(9, true).Call().Msg(error);
  return save;
}

void VISIO_ActivateDocumentWindow(IDispatch* document) {
  long id = -1;
  if (document == nullptr || !IdOf(document, id)) return;
  IDispatch* application = nullptr;
  Invocation(document, 0x1, nullptr, 0, false, kLocale).Get(&application);
  if (application == nullptr) return;
  {
    const QivGuiBase::AutomationObject held(application);
    QivGuiBase::CollectionObject windows(held, 0x10);
    QivGuiBase::AutomationObject window;
    while (windows.BindNext(window)) {
      long type = 0;
      Invocation readType(window, 0x4, nullptr, 0, false, kLocale);
      readType.Get(type);
      // A window whose type cannot be read is passed over like one of another type, so one bad
      // window does not end the search.
      if (static_cast<long>(readType) < 0 || type != 1) continue;
      IDispatch* shown = nullptr;
      Invocation(window, 0x5, nullptr, 0, false, kLocale).Get(&shown);
      if (shown == nullptr) continue;
      long shownId = -1;
      const bool same = IdOf(shown, shownId) && shownId == id;
      // Released before the result is tested, so neither going on nor activating leaves this
      // reference behind.
      shown->Release();
      if (!same) continue;
      Invocation(window, 0x3, nullptr, 0, false, kLocale).Call();
      break;
    }
  }
  // The inner block has ended the lifetimes of held, windows and window before this reference is
  // given back.
  application->Release();
}

}  // namespace QivTP
