// A document the user already has open, whatever its application: found in the running-object
// table, its host type (2 Outlook, 3 Word, 4 Excel, 5 PowerPoint, 6 Visio; 1 while none is known)
// chooses the members of every operation. Destroying it leaves the document open.
#pragma once

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {

class QIVTP_API RunningDoc : public QivGuiBase::AutomationObject {
 public:
  RunningDoc() = default;
  ~RunningDoc() override { Leave(0); }
  // The document (or Outlook window) of the item, of any known type.
  RunningDoc& FromRunning(const char* item);
  // Releases the document, which stays open for the user.
  RunningDoc& Leave(int mode);
  int GetHostType() const { return host_; }

 private:
  int host_ = 1;
};

}  // namespace QivTP
