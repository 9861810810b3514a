#include "clients/online/wincx/opening/conflictmarks.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

bool HasPendingConflict(const AnsiStr& key) {
  if (key.GetLen() == 0) return false;
  return Registry(key).Read(AnsiStr("conflict"), AnsiStr("cleanpoint"), AnsiStr()).GetLen() > 0;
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
