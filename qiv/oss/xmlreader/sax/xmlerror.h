// The per-thread error record of the XML library: the messages a thread's parses recorded.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/oss/xmlreader/export.h"

namespace QivOssXml {

using QivGuiBase::AnsiStr;

struct QIVXML_API XmlErrorContext {
  XmlErrorContext();  // the process-wide record: carries the id of the thread that made it
  static XmlErrorContext* CreateRecord(DWORD threadId);
  static void ReleaseRecord(XmlErrorContext* record);

  uint32_t threadId;
  AnsiStr message;  // every message recorded since the record was made or cleared, joined by line feeds
  AnsiStr source;
  int32_t line;
  int32_t column;
};

// The calling thread's record, made on first use; the process-wide record when the thread cannot have
// one of its own (null only once even that is gone at process end).
QIVXML_API XmlErrorContext* GetXmlErrorContext();

// Appends the message to the thread's record (after a line feed when it holds one already), sets the
// position and the source and stores the message with SetErrorMessage. Returns the thread's last
// error as an HRESULT (0x8007AD9C).
QIVXML_API HRESULT SetXmlError(const AnsiStr& message, int line, int column, const AnsiStr& source);

// Empties the thread's record; each parse and load starts with an empty one.
QIVXML_API void ClearXmlError();

// The message text of the calling thread's record.
QIVXML_API AnsiStr CXmlGetLastErrorText();

}  // namespace QivOssXml
