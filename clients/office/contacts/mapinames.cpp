/*
 * Compares the name properties of a contact with the texts a dictionary holds for them and puts
 * only those that differ. The constructor derives the dictionary key from the property id, Assign
 * does the get, the comparison and the put for one part, and MapiNameParts hands out one shared,
 * constant set. A failed put is traced but reported like an unchanged part.
 */
#include "clients/office/contacts/mapinames.h"

#include <cstring>

#include "clients/office/calls/oxtrace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"

namespace OxAddIn {

using QivGuiBase::AnsiStr;
using QivGuiBase::Val;

// 0x3A06 shifted by 16 and joined with 0x001F gives 0x3A06001F, key M3A06001F. The cast to
// uint32_t keeps the shift out of signed overflow.
MapiNamePart::MapiNamePart(LONG propertyId)
    : property(propertyId),
      key(QivGuiBase::FmtArgs("M%08lX", static_cast<unsigned long>((static_cast<uint32_t>(propertyId) << 16) |
                                                                   0x001Fu))) {}

bool MapiNamePart::Assign(const QivGuiBase::KVMap& properties, IDispatch* contact) const {
  AnsiStr value;
  const Val* given = properties.GetPtr(key);
  if (given != nullptr && given->GetType() == QivGuiBase::VAL_STR) value = given->GetStr();
  AnsiStr current;
  const bool read =
      static_cast<long>(QivGuiBase::Invocation(contact, property, "name part", 0, true, LOCALE_USER_DEFAULT)
                            .Get(current)) >= 0;
  // Byte for byte: a changed letter case is a change too.
  if (read && std::strcmp(current.GetStr(), value.GetStr()) == 0) return false;
  AnsiStr message;
  QivGuiBase::Invocation put(contact, property, "name part", 1, true, LOCALE_USER_DEFAULT);
  if (static_cast<long>(put.Put(value)) < 0) {
    put.Msg(message);
    OxTraceFailure(QivGuiBase::FmtArgs("|SYMA|           |%08lX|%s|%s|", static_cast<unsigned long>(property),
                                       key.GetStr(), message.GetStr()));
    return false;
  }
  OxTrace(2, QivGuiBase::FmtArgs("|SYMA|           |%08lX|%s| {%s}=>{%s}", static_cast<unsigned long>(property),
                                 key.GetStr(), current.GetStr(), value.GetStr()));
  return true;
}

const std::array<MapiNamePart, 5>& MapiNameParts() {
  static const std::array<MapiNamePart, 5> parts{MapiNamePart(0x3A45), MapiNamePart(0x3A06), MapiNamePart(0x3A44),
                                                 MapiNamePart(0x3A11), MapiNamePart(0x3A05)};
  return parts;
}

}  // namespace OxAddIn
