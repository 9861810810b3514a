// Excel's export: see excelexport.h.
#include "qiv/etc/tp/source/tpexcel/excelexport.h"

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {

// Checks the arguments, reads the workbook's protection state, and only then builds and sends the
// export call. A null workbook or an empty file name gives S_FALSE with error untouched, while a
// protected workbook gives E_ACCESSDENIED and its message text. Otherwise the call's own status is
// returned and Msg receives error.
long EXCEL_Export(QivGuiBase::AnsiStr& error, IDispatch* workbook, const char* file, unsigned first, unsigned last) {
  if (workbook == nullptr || file == nullptr || *file == '\0') return S_FALSE;
  bool locked = false;
  QivGuiBase::Invocation(workbook, 0x122, nullptr, 0, false, 0x400).Get(locked);
  if (locked) {
    error = QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(E_ACCESSDENIED)));
    return E_ACCESSDENIED;
  }
  const QivGuiBase::File target(file);
  QivGuiBase::Invocation save(workbook, 0x9BD, nullptr, 9, false, 0x400);
  save.Arg(1, 0L).Arg(2, target.GetName()).Arg(3, 1L).Arg(4, true);
  const QivGuiBase::AnsiStr line =
      last != 0 ? QivGuiBase::FmtArgs("Export[Excel]: saving pages %ld..%ld to [%s]", static_cast<long>(first),
                                      static_cast<long>(last), target.GetName().GetStr())
                : QivGuiBase::FmtArgs("Export[Excel]: saving all pages to [%s]", target.GetName().GetStr());
  QivGuiTrace::TraceStr(0x1000, 1, "QIVTP", __FILE__, __LINE__, line.GetStr());
  // A last of 0 means all pages: first is then ignored, and arguments 6 and 7 stay missing rather
  // than being sent as zeros.
  if (last != 0) save.Arg(6, static_cast<long>(first)).Arg(7, static_cast<long>(last));
  save.Call().Msg(error);
  return save;
}

}  // namespace QivTP
