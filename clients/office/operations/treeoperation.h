// Outlook's document-tree requests: the desktop client creates, modifies and removes the folders and
// items of an exported tree of server objects. A create hands the new node's identification keys
// back in "[000].keys.json" of the export root (a UTF-8 byte-order mark, then compact JSON).
#pragma once

#include <cstdint>

#include "clients/office/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/iterators.h"

namespace OxAddIn {

class OfficeExtension;

class OXADDIN_API TreeOperations {
 public:
  using AnsiStr = QivGuiBase::AnsiStr;
  using Values = QivGuiBase::StrValueIterator;

  // False when the request is no tree request of this host (nothing read or done). Otherwise true,
  // the failure, if any, in answer. The values stand on the request's document value. A node to
  // create under or to modify that is not there answers "Node not found"; removing a node that is
  // gone already succeeds.
  static bool Run(OfficeExtension& addIn, uint32_t code, Values& values, AnsiStr& answer);
};

}  // namespace OxAddIn
