// Object predicates: see predicates.h.
#include "clients/base/documents/predicates.h"

#include "clients/common/logs/cxtrace.h"

namespace CX {

namespace {
// Names predicate bits for the trace and merges an update into the number stored under an object's
// key. Register reads the old number, replaces the bits of its mask and writes the result only
// when it differs. Names come out in table order.
struct PredicateName {
  uint32_t bit;
  const char* name;
};
constexpr PredicateName kNames[] = {
    {kPredicateError, "Error"},     {kPredicateLocked, "Locked"},     {kPredicateParent, "Parent"},
    {kPredicateLan, "LAN"},         {kPredicateWarning, "Warning"},   {kPredicateConflict, "Conflict"},
    {kPredicateExport, "Export"},   {kPredicateSecret, "Secret"},     {kPredicateVornhold, "Vornhold"},
};
}  // namespace

// A value with none of the table's bits, such as 0x100, gives an empty text, not "none".
QivGuiBase::AnsiStr PredicateNames(uint32_t value) {
  if (value == 0) return QivGuiBase::AnsiStr("none");
  QivGuiBase::AnsiStr names;
  for (const PredicateName& entry : kNames) {
    if ((value & entry.bit) == 0) continue;
    names += '[';
    names += entry.name;
    names += ']';
  }
  return names;
}

void ObjPredicateUpdate::Register(const QivGuiBase::Registry& key) const {
  if (mask == 0 || key.GetPath().GetLen() == 0) return;
  const QivGuiBase::AnsiStr here;
  const QivGuiBase::AnsiStr name("predicates");
  const unsigned old = key.Read(here, name, 0u, true);
  // With old 0x3, mask 0xC0000000 and values 0x80000000 this gives 0x80000003. values must stay
  // within mask.
  const unsigned now = (old & ~mask) | values;
  if (now == old) return;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[PREDICATES] %s >> %s", PredicateNames(old).GetStr(), PredicateNames(now).GetStr()));
  key.Write(here, name, now, true);
}

}  // namespace CX
