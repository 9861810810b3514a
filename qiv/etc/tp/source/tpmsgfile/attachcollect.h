// The properties of one recipient storage or one attachment storage of a message file, gathered as
// the root's are (msgcollect.h): the caller walks the storage and hands every stream element on.
// Their property streams have an 8-byte header. The attachment's data is copied into a temporary
// file only with the content flag (an embedded message becomes a message file of its own), and
// Consolitate settles its names, its extension and the application registered for it.
#pragma once

#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/etc/tp/source/tpmsgfile/msgparts.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

class QIVTP_API StdRecipientPropertiesCollector {
 public:
  StdRecipientPropertiesCollector& Collect(IStorage* storage, const ElementDescriptor& element);
  StdRecipientPropertiesCollector& CollectFromPropertiesStream(IStorage* storage, const ElementDescriptor& element);

  PropertyReader reader;
  QivGuiBase::AnsiStr displayName;
  QivGuiBase::AnsiStr addressType;
  int32_t recipientType = -1;  // PR_RECIPIENT_TYPE; -1 when absent
  QivGuiBase::AnsiStr emailAddress;
  QivGuiBase::AnsiStr searchKey;  // only when stored as a string
  QivGuiBase::AnsiStr smtpAddress;
  QivGuiBase::AnsiStr recipientDisplayName;
  QivGuiBase::AnsiStr transmittableDisplayName;
};

class QIVTP_API StdAttachmentPropertiesCollector {
 public:
  StdAttachmentPropertiesCollector& Collect(IStorage* storage, const ElementDescriptor& element);
  StdAttachmentPropertiesCollector& CollectFromPropertiesStream(IStorage* storage, const ElementDescriptor& element);
  StdAttachmentPropertiesCollector& Consolitate();

  PropertyReader reader;
  QivGuiBase::AnsiStr displayName;
  QivGuiBase::AnsiStr longFileName;
  QivGuiBase::AnsiStr fileName;
  QivGuiBase::AnsiStr extension;
  QivGuiBase::AnsiStr classId;  // the registered application's ProgID, else its CLSID text
  QivGuiBase::AnsiStr mimeTag;
  int32_t attachFlags = 0;
  int32_t attachMethod = 0;
  bool content = false;   // copy the data into contentFile
  bool dataSeen = false;  // the data element (3701) was met
  QivGuiBase::File contentFile;
};

}  // namespace QivTP
