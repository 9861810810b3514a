// What the proxy settings, the host status cache and the certificate choice show through the desktop
// client: its user texts, its message log for the user and its product name. The client registers its
// own at start-up; until then (and in programs without it) the English texts go to the trace.
#pragma once

#include <cstdint>

#include "clients/common/http/request/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CXHttp {

class ClientMessages {
 public:
  virtual ~ClientMessages() = default;
  // The user text of the row with its one argument ("%1$s") filled in; empty when the row has none.
  virtual QivGuiBase::AnsiStr GetUserText(int32_t row, const QivGuiBase::AnsiStr& english,
                                          const QivGuiBase::AnsiStr& argument) = 0;
  // One message of the given type into the user's message log.
  virtual void LogUserMessage(uint32_t type, const QivGuiBase::AnsiStr& text) = 0;
  virtual QivGuiBase::AnsiStr GetProductDisplayName() = 0;
};

// Null goes back to the default.
CXHTTPREQUEST_API void SetClientMessages(ClientMessages* messages);
CXHTTPREQUEST_API ClientMessages& GetClientMessages();

}  // namespace CXHttp
