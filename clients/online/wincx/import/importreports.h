// The texts an import session sends to the page besides its short and final results: the
// confirmation question and the result entries of the final list.
#pragma once

#include <cstdint>

#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/import/importitem.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// "created", "updated" or "skipped", from the item's include, match and new-object flags.
const char* ImportResultState(const ImportSourceItem& item);

class ImportJson {
 public:
  // {"_":"CB", result, "importqst":{"_":"ImportQst", id, counts, size, host, the two PDF flags}}.
  static QivGuiBase::AnsiStr PromptConfirm(const CommonImport& session, uint32_t files, uint32_t folders, uint64_t bytes,
                                           bool showGeneratePdf, bool generatePdf);
  // The item's entry, first in its array or after a separator; its uncle children follow it in the
  // same array. Children are written recursively.
  static void AddImportResultEntry(QivGuiBase::AnsiStr& json, bool first, const ImportSourceItem& item);
};

}  // namespace CX
