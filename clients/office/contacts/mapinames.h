// A contact's structured name, written into Outlook part by part and only where a part differs, so
// that Outlook keeps names that did not change as they are.
#pragma once

#include <array>

#include "clients/office/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace OxAddIn {

class OXADDIN_API MapiNamePart {
 public:
  // The part of an Outlook name property (its dispatch id, equal to its property id); its key is
  // "M" and the eight hex digits of its Unicode string property tag.
  explicit MapiNamePart(LONG propertyId);

  // Puts the properties' text under the key (empty when it is missing or no text) into the contact;
  // true only when the contact's property was changed.
  bool Assign(const QivGuiBase::KVMap& properties, IDispatch* contact) const;

  LONG property = 0;
  QivGuiBase::AnsiStr key;
};

// Prefix, given name, middle name, surname and generation, in this order.
OXADDIN_API const std::array<MapiNamePart, 5>& MapiNameParts();

}  // namespace OxAddIn
