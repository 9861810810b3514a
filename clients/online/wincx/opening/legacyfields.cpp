// The legacy fields' hand-over: see legacyfields.h.
#include "clients/online/wincx/opening/legacyfields.h"

#include "clients/common/invoke/invoker.h"
#include "clients/kro/base/names/clientnames.h"
#include "plat/thread.h"
#include "qiv/gui/base/values/escape.h"

namespace CX {

using QivGuiBase::AnsiStr;

// Quotes three texts into one request and passes it to RunActionInWindows, after the optional
// callback has heard which parts are coming. The wait comes before the send and on the calling
// thread, so the caller blocks for it.
void SendLegacyFields(const AnsiStr& file, const AnsiStr& legacyFields, const AnsiStr& identities,
                      const std::function<void(const char*)>& step) {
  if (legacyFields.GetLen() > 0) {
    const unsigned length = file.GetLen();
    // Testing the length first keeps the pointer inside the text: "a.XLS" has 5 characters and is
    // compared from offset 1, while "xls" is never compared.
    if (length >= 4 && AnsiStr(file.GetStr() + length - 4).IsEqual(".xls", true)) {
      if (step) step("await legacy format");
      Sleep(kLegacyFormatWaitMs);
    }
    if (step) step("write legacy fields");
  }
  if (identities.GetLen() > 0 && step) step("update identities");
  if (legacyFields.GetLen() == 0 && identities.GetLen() == 0) return;
  const AnsiStr request = QivGuiBase::FmtArgs("%s%s%s", QivGuiBase::ExtendedQuote(file).GetStr(),
                                              QivGuiBase::ExtendedQuote(legacyFields).GetStr(),
                                              QivGuiBase::ExtendedQuote(identities).GetStr());
  RunActionInWindows(301, KroBase::GetOXClassName(), request);
}

}  // namespace CX
