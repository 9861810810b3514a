// What the HTTP layer takes from the desktop client's start-up code: the user-interface text of a
// network error, the client description and the machine's MAC address. Each goes through a small
// interface that the client's start-up sets; without it a default answers from what this library
// and the registry hold (English, the initial description, the stored MAC choice).
#pragma once

#include "clients/common/http/request/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CXHttp {

class ClientInfo {
 public:
  virtual ~ClientInfo() = default;
  // User-interface text 88.
  virtual QivGuiBase::AnsiStr GetNetworkErrorText() = 0;
  virtual QivGuiBase::AnsiStr GetClientDescription() = 0;
  // Empty when it is not known.
  virtual QivGuiBase::AnsiStr GetMACAddress() = 0;
};

// Null goes back to the default.
CXHTTPREQUEST_API void SetClientInfo(ClientInfo* info);
CXHTTPREQUEST_API QivGuiBase::AnsiStr NetworkErrorText();
CXHTTPREQUEST_API QivGuiBase::AnsiStr ClientDescription();
CXHTTPREQUEST_API QivGuiBase::AnsiStr ClientMACAddress();

}  // namespace CXHttp
