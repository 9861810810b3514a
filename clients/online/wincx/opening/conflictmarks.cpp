/*
 * Tests and clears marks stored in the registry under an object key; an empty key path returns
 * before any Registry is built from it.
 */
#include "clients/online/wincx/opening/conflictmarks.h"

#include "clients/base/documents/iooperation.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

bool HasPendingConflict(const AnsiStr& key) {
  if (key.GetLen() == 0) return false;
  // The Registry argument selects another overload, so this does not recurse.
  return HasPendingConflict(Registry(key));
}

void UnmarkConflict(const AnsiStr& key) {
  if (key.GetLen() == 0) return;
  Registry(key).RemoveKey(AnsiStr("conflict"));
}

void UnmarkDetailsAction(const AnsiStr& key) {
  if (key.GetLen() == 0) return;
  const Registry registry(key);
  registry.Delete(AnsiStr(), AnsiStr("detailsaction"));
  registry.Delete(AnsiStr(), AnsiStr("detailsactionargument"));
}

}  // namespace CX
