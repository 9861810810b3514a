// What the HTTP layer's proxy code and host status cache show the user through this client: its
// user texts (filled without printf), its message log and its product name.
#pragma once

#include "clients/common/http/request/proxy/clientmessages.h"

namespace CX {

class HttpClientMessages final : public CXHttp::ClientMessages {
 public:
  QivGuiBase::AnsiStr GetUserText(int32_t row, const QivGuiBase::AnsiStr& english,
                                  const QivGuiBase::AnsiStr& argument) override;
  void LogUserMessage(uint32_t type, const QivGuiBase::AnsiStr& text) override;
  QivGuiBase::AnsiStr GetProductDisplayName() override;
};

// Hands the process's one instance to the HTTP layer, with the client-certificate choice's services.
void InstallHttpClientMessages();

}  // namespace CX
