// PowerPoint's export: see pptexport.h.
#include "qiv/etc/tp/source/tpppt/pptexport.h"

#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

// Passed with each late-bound call in this file as its locale argument.
constexpr unsigned long kLocale = 0x400;

void Trace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

// Takes the pointer by reference so that it is null afterwards. A null pointer is accepted, which
// lets one clean-up sequence serve steps that were never reached: if the first read fails, range
// and ranges are still null.
void Drop(IDispatch*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

}  // namespace

long PPT_Export(AnsiStr& error, IDispatch* presentation, const char* file, unsigned first, unsigned last) {
  // S_FALSE is not a negative status, so a caller testing for failure sees none here. Nothing is
  // invoked and error is left as it was.
  if (presentation == nullptr || file == nullptr || *file == '\0') return S_FALSE;
  const QivGuiBase::File target(file);
  IDispatch* options = nullptr;
  IDispatch* ranges = nullptr;
  IDispatch* range = nullptr;
  // The last slide alone decides: first 5 with last 0 exports all slides, and first is then not
  // looked at.
  if (last != 0) {
    // A range that cannot be set up ends the export: all slides would be more than was asked for,
    // and what a failed step left in the print options would stay there.
    long status = S_OK;
    {
      Invocation read(presentation, 0x7F1, nullptr, 0, false, kLocale);
      read.Get(&options).Msg(error);
      status = read;
    }
    // A call can succeed and still hand back no object. Turning that into a failing status keeps
    // the next step from being invoked on a null pointer.
    if (status >= 0 && options == nullptr) status = E_UNEXPECTED;
    if (status >= 0) {
      Invocation read(options, 0x7DC, nullptr, 0, false, kLocale);
      read.Get(&ranges).Msg(error);
      status = read;
      if (status >= 0 && ranges == nullptr) status = E_UNEXPECTED;
    }
    if (status >= 0) {
      // Ranges already in the print options would stand beside the one added below, so they go
      // first. If this fails, nothing is added.
      Invocation clear(ranges, 0x7D3, nullptr, 0, false, kLocale);
      clear.Call().Msg(error);
      status = clear;
    }
    if (status >= 0) {
      Invocation add(ranges, 0x7D1, nullptr, 2, false, kLocale);
      add.Arg(1, static_cast<long>(first)).Arg(2, static_cast<long>(last)).Call().Res(&range).Msg(error);
      status = add;
      if (status >= 0 && range == nullptr) status = E_UNEXPECTED;
    }
    // A failed step skips the later ones, so status is still that of the step that failed.
    if (status < 0) {
      Trace(4, QivGuiBase::FmtArgs("Export[PowerPoint]: no slide range %ld..%ld for [%s]", static_cast<long>(first),
                                   static_cast<long>(last), target.GetName().GetStr()));
      Drop(range);
      Drop(ranges);
      Drop(options);
      return status;
    }
    Trace(1, QivGuiBase::FmtArgs("Export[PowerPoint]: saving pages %ld..%ld to [%s]", static_cast<long>(first),
                                 static_cast<long>(last), target.GetName().GetStr()));
  } else {
    Trace(1, QivGuiBase::FmtArgs("Export[PowerPoint]: saving all pages to [%s]", target.GetName().GetStr()));
  }
  long result;
  {
    // Sixteen arguments are declared and five are given. Arguments 8 and 9 belong together: a
    // range object goes with 4, a null one with 1.
    Invocation save(presentation, 0x830, nullptr, 16, false, kLocale);
    save.Arg(1, target.GetName()).Arg(2, 2L).Arg(8, range).Arg(9, range != nullptr ? 4L : 1L).Arg(11, true);
    save.Call().Msg(error);
    result = save;
  }
  // This needs ranges, so it comes before the releases. It runs whether or not the export
  // succeeded, and its own outcome is dropped so that result stays the export's.
  if (ranges != nullptr) {
    // The range was the export's own: the presentation's print options are left as they were.
    Invocation clear(ranges, 0x7D3, nullptr, 0, false, kLocale);
    clear.Call();
  }
  Drop(range);
  Drop(ranges);
  Drop(options);
  return result;
}

}  // namespace QivTP
